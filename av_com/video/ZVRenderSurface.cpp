/*
 * Passes pictures between threads through the display record: PutPicture packs three stride-padded
 * planes into the pending picture under picture_lock_, and TakePicture swaps it out, so a put
 * before the take overwrites it.
 */
#include "av_com/video/ZVRenderSurface.h"

#include <cstring>
#include <utility>

namespace {

// Rows of row_bytes each from src (stride bytes apart) into a packed plane.
void CopyPlane(std::vector<uint8_t>& dst, const uint8_t* src, int32_t stride, int32_t row_bytes, int32_t rows) {
  dst.resize(static_cast<size_t>(row_bytes) * static_cast<size_t>(rows));
  for (int32_t row = 0; row < rows; ++row) {
    std::memcpy(dst.data() + static_cast<size_t>(row) * static_cast<size_t>(row_bytes),
                src + static_cast<size_t>(row) * static_cast<size_t>(stride), static_cast<size_t>(row_bytes));
  }
}

}  // namespace

void vout_display_sys_t_::PutPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t y_stride,
                                     int32_t uv_stride) {
  std::scoped_lock lock(picture_lock_);
  pending_.width = width;
  pending_.height = height;
  CopyPlane(pending_.y, y, y_stride, width, height);
  // Chroma planes are half size: a 640 x 480 record copies 320 x 240 bytes each, and odd sizes
  // round down.
  CopyPlane(pending_.u, u, uv_stride, width / 2, height / 2);
  CopyPlane(pending_.v, v, uv_stride, width / 2, height / 2);
  has_pending_ = true;
}

bool vout_display_sys_t_::TakePicture(ZVRenderPicture& into) {
  std::scoped_lock lock(picture_lock_);
  if (!has_pending_) return false;
  // Swapping hands the taker's old buffers back to pending_ for the next put to reuse.
  std::swap(into, pending_);
  has_pending_ = false;
  return true;
}
