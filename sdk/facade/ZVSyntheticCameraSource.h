// A camera without a device: a test pattern of four flat quadrants (red,
// green, blue, white, from the top left, clockwise) with a grey stripe
// that moves one eighth of the width a frame, in any of the four formats
// and at any size.  Its capture thread takes a frame every 1000 / fps ms
// of an injectable tick; DeliverOne hands one frame to the handler on the
// caller's thread (tests drive the frame path with it).
//
// Threads: as IZVCameraSource.  DeliverOne on any one thread while the
// capture thread is not running.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/facade/IZVCameraSource.h"

class ZVSyntheticCameraSource final : public IZVCameraSource {
 public:
  explicit ZVSyntheticCameraSource(ZVCameraFormat format = ZVCameraFormat::kNV12);
  ~ZVSyntheticCameraSource() override;

  int32_t DeviceCount() override { return devices_; }
  std::vector<std::pair<int32_t, int32_t>> Sizes() override;
  bool Open(int32_t width, int32_t height, int32_t fps) override;
  bool Start(FrameHandler handler) override;
  void Stop() override;
  bool IsRunning() override { return running_.load(); }

  // Tests: the format and the accepted sizes; the frame number n's pattern.
  void SetFormat(ZVCameraFormat format) { format_ = format; }
  void SetDeviceCount(int32_t devices) { devices_ = devices; }
  void SetSizes(std::vector<std::pair<int32_t, int32_t>> sizes) { sizes_ = std::move(sizes); }
  // One frame of the opened size, given to the handler set by Start (or
  // the one given here); the frame number advances.
  void DeliverOne(const FrameHandler& handler = nullptr);
  int32_t OpenWidth() const { return width_; }
  int32_t OpenHeight() const { return height_; }
  int Opens() const { return opens_; }

  // The pattern's colour at (x, y) of frame n of a w-wide picture, as R, G, B.
  static void PatternRGB(int32_t x, int32_t y, int32_t w, int32_t h, int n, uint8_t rgb[3]);
  // A frame of the pattern in a format (planes point into storage).
  static ZVCameraFrame MakeFrame(ZVCameraFormat format, int32_t w, int32_t h, int n, std::vector<uint8_t>& storage);

 private:
  ZVCameraFormat format_;
  std::vector<std::pair<int32_t, int32_t>> sizes_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t fps_ = 15;
  int opens_ = 0;
  int32_t devices_ = 1;
  int frame_ = 0;
  std::vector<uint8_t> storage_;
  std::mutex handler_lock_;
  FrameHandler handler_;  // guarded by handler_lock_
  std::atomic<bool> running_{false};
  std::jthread thread_;  // last: stopped before the rest goes
};
