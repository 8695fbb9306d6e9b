// A camera: what the camera view takes its frames from.  The desktop
// application's is the first V4L2 capture device (ZVV4L2CameraSource),
// tests and programs without windows use a synthetic test pattern
// (ZVSyntheticCameraSource); the view factory gives one of them.
//
// Threads: Open, Start, Stop and the questions on the main thread.  Frames
// arrive on the source's own capture thread (one at a time, in order);
// the frame's planes are valid only during the call.  Stop returns once no
// frame callback runs any more; the source must not be destroyed from its
// own callback.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The pixel formats a source may deliver.
enum class ZVCameraFormat : uint8_t {
  kBGRA,  // 32-bit B, G, R, A (or unused)
  kUYVY,  // packed 4:2:2, U Y V Y
  kYUYV,  // packed 4:2:2, Y U Y V
  kNV12,  // plane 0 Y, plane 1 interleaved U and V
  kOther,
};

// One camera frame; planes[1] only for the two-plane format.
struct ZVCameraFrame {
  int32_t width = 0;
  int32_t height = 0;
  ZVCameraFormat format = ZVCameraFormat::kOther;
  const uint8_t* planes[2] = {nullptr, nullptr};
  int32_t row_bytes[2] = {0, 0};
  // Rows and samples (pairs for interleaved chroma) a row holds, per plane.
  int32_t plane_rows[2] = {0, 0};
  int32_t plane_width[2] = {0, 0};
};

class IZVCameraSource {
 public:
  using FrameHandler = std::function<void(const ZVCameraFrame&)>;
  virtual ~IZVCameraSource() = default;

  // Number of capture devices present (0: no camera).
  virtual int32_t DeviceCount() = 0;
  // The frame sizes the source accepts.
  virtual std::vector<std::pair<int32_t, int32_t>> Sizes() = 0;
  // Prepares capture at this size and rate; false (one log line) when the
  // device cannot.  A running source is stopped first.
  virtual bool Open(int32_t width, int32_t height, int32_t fps) = 0;
  // Starts delivering frames to handler on the capture thread.
  virtual bool Start(FrameHandler handler) = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() = 0;
};
