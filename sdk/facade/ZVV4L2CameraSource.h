// The desktop's camera: the first V4L2 capture device (/dev/video0 unless
// another node is given), at the wanted size and rate, read through
// memory-mapped buffers on a capture thread of its own.  Formats: YUYV,
// NV12, UYVY, 32-bit BGRX, and MJPEG, decoded to NV12 on the capture
// thread (ZVMjpegConverter).  The uncompressed formats come first; MJPEG is
// taken when it is the only one offered at the wanted size (common at 720p
// and above) or the only one at all.  A device that offers none of these
// fails to open with one log line.
//
// Threads: as IZVCameraSource.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/facade/IZVCameraSource.h"
#include "sdk/facade/ZVMjpegConverter.h"

// One format and size a device offers (VIDIOC_ENUM_FMT and
// VIDIOC_ENUM_FRAMESIZES); a range of sizes (stepwise or continuous) is
// min..max in steps, a discrete size has min == max.
struct ZVCameraOffer {
  uint32_t fourcc = 0;
  uint32_t min_width = 0;
  uint32_t max_width = 0;
  uint32_t step_width = 1;
  uint32_t min_height = 0;
  uint32_t max_height = 0;
  uint32_t step_height = 1;
};

// The format to ask the device for at width x height: the first of YUYV,
// NV12, UYVY, BGRX, MJPEG offered at exactly that size; when none is, the
// first of them offered at all (the driver then gives its nearest size).
// Nothing when the device offers none of them.
std::optional<uint32_t> ZVChooseCameraFormat(const std::vector<ZVCameraOffer>& offers, int32_t width, int32_t height);

class ZVV4L2CameraSource final : public IZVCameraSource {
 public:
  explicit ZVV4L2CameraSource(std::string device = "/dev/video0");
  ~ZVV4L2CameraSource() override;

  int32_t DeviceCount() override;
  std::vector<std::pair<int32_t, int32_t>> Sizes() override;
  bool Open(int32_t width, int32_t height, int32_t fps) override;
  bool Start(FrameHandler handler) override;
  void Stop() override;
  bool IsRunning() override { return running_.load(); }

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  bool OpenDevice(int32_t width, int32_t height, int32_t fps);
  bool SetFormat(uint32_t fourcc, int32_t width, int32_t height);
  std::vector<ZVCameraOffer> Offers();
  // The capture thread's handling of one filled buffer.
  void Deliver(const uint8_t* data, size_t length, size_t used, const FrameHandler& handler);
  void Close();
  void Run(std::stop_token st, FrameHandler handler);

  const std::string device_;
  int fd_ = -1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t row_bytes_ = 0;
  uint32_t fourcc_ = 0;
  std::vector<Buffer> buffers_;
  FrameHandler handler_;    // main thread: the handler of the last Start
  ZVMjpegConverter mjpeg_;  // the capture thread's
  std::atomic<bool> running_{false};
  std::jthread thread_;  // last: stopped before the buffers go
};
