#include "sdk/facade/ZVMjpegConverter.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include "av_com/comHelper/ZVLog.h"

namespace {

// Larger than any camera mode (8K), so a bogus size cannot make the
// converter allocate without bound.
constexpr int32_t kMaxSide = 8192;

}  // namespace

std::optional<ZVCameraFrame> ZVMjpegConverter::Convert(const uint8_t* jpeg, size_t size, int32_t width,
                                                       int32_t height) {
  const auto fail = [this](const char* why, int32_t w, int32_t h) -> std::optional<ZVCameraFrame> {
    if (!failing_) ZVLog_Printf(0, "Camera MJPEG frame dropped: %s (%dx%d)", why, w, h);
    failing_ = true;
    return std::nullopt;
  };
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || (width % 2) != 0 || (height % 2) != 0) {
    return fail("unusable frame size", width, height);
  }
  // The header's size first: the decoder itself would clip or pad a
  // frame of another size rather than refuse it.
  int image_width = 0;
  int image_height = 0;
  if (jpeg == nullptr || size < 4 || libyuv::MJPGSize(jpeg, size, &image_width, &image_height) != 0) {
    return fail("not a JPEG image", width, height);
  }
  if (image_width != width || image_height != height) return fail("image of another size", image_width, image_height);

  // Through I420: libyuv decodes 4:2:0, 4:2:2, 4:4:4 and grey JPEG images
  // to it (its NV12 path takes fewer kinds), and the camera view takes NV12.
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const int32_t half = width / 2;
  i420_.resize(luma / 2);
  nv12_.resize(luma + luma / 2);
  uint8_t* y = nv12_.data();
  uint8_t* uv = y + luma;
  uint8_t* u = i420_.data();
  uint8_t* v = u + luma / 4;
  if (libyuv::MJPGToI420(jpeg, size, y, width, u, half, v, half, width, height, width, height) != 0) {
    return fail("JPEG data cannot be decoded", width, height);
  }
  libyuv::MergeUVPlane(u, half, v, half, uv, width, half, height / 2);
  failing_ = false;
  ZVCameraFrame f;
  f.width = width;
  f.height = height;
  f.format = ZVCameraFormat::kNV12;
  f.planes[0] = y;
  f.planes[1] = uv;
  f.row_bytes[0] = width;
  f.row_bytes[1] = width;
  f.plane_rows[0] = height;
  f.plane_rows[1] = height / 2;
  f.plane_width[0] = width;
  f.plane_width[1] = width / 2;
  return f;
}
