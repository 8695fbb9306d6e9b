// The camera source's MJPEG frames as NV12: many cameras offer only MJPEG
// at 720p and above (USB 2 cannot carry the raw frames), so the source
// decodes each frame (libyuv over libjpeg-turbo) before the camera view
// sees it (libyuv's MJPGToI420, then the chroma planes interleaved).  A frame that is no whole JPEG image of the
// negotiated size (a torn transfer, a size change behind our back) is dropped, never half drawn; the first failure
// after a good frame is logged, so a broken stream does not flood the log at the frame rate.
//
// Threads: one owner, the capture thread; the frame returned by Convert
// points into the converter and is valid until the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/facade/IZVCameraSource.h"

class ZVMjpegConverter {
 public:
  // The NV12 frame of one JPEG image of width x height, or nothing.
  std::optional<ZVCameraFrame> Convert(const uint8_t* jpeg, size_t size, int32_t width, int32_t height);

 private:
  std::vector<uint8_t> i420_;  // the decoder's chroma planes
  std::vector<uint8_t> nv12_;
  bool failing_ = false;  // a failure was logged and no frame has decoded since
};
