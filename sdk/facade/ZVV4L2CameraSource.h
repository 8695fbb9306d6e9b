// The desktop's camera: the first V4L2 capture device (/dev/video0 unless
// another node is given), asked for YUYV, NV12, UYVY, then 32-bit BGRX at
// the wanted size and rate, read through memory-mapped buffers on a
// capture thread of its own.  A device that offers none of these formats
// (an MJPEG-only camera) fails to open with one log line.
//
// Threads: as IZVCameraSource.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/facade/IZVCameraSource.h"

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
  void Close();
  void Run(std::stop_token st, FrameHandler handler);

  const std::string device_;
  int fd_ = -1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t row_bytes_ = 0;
  uint32_t fourcc_ = 0;
  std::vector<Buffer> buffers_;
  std::atomic<bool> running_{false};
  std::jthread thread_;  // last: stopped before the buffers go
};
