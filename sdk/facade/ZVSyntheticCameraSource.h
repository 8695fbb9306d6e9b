// A camera without a device: a test pattern of four flat quadrants (red,
// green, blue, white, from the top left, clockwise) with a grey stripe
// that moves one eighth of the width a frame, in any of the four formats
// and at any size.  The quadrants are drawn once per size and format; a
// frame then only moves the stripe, so a frame costs a few row copies.  Its capture thread takes a frame every 1000 /
// fps ms of an injectable tick; DeliverOne hands one frame to the handler on the caller's thread (tests drive the frame
// path with it).
//
// Threads: as IZVCameraSource.  DeliverOne on any one thread while the
// capture thread is not running.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sdk/facade/IZVCameraSource.h"
#include "av_com/comHelper/ZVMutex.h"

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
  // Frame n of the pattern in a format, made pixel by pixel (planes point
  // into storage): the reference the source's frames equal.
  static ZVCameraFrame MakeFrame(ZVCameraFormat format, int32_t w, int32_t h, int n, std::vector<uint8_t>& storage);

 private:
  static constexpr uint8_t kStripeGrey = 128;
  struct Stripe {
    int32_t x;
    int32_t width;
  };
  // Where the stripe of frame n lies; the part past the right edge is cut.
  static Stripe StripeOf(int32_t w, int n);
  static void QuadrantRGB(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t rgb[3]);
  template <typename ColourAt>
  static ZVCameraFrame Paint(ZVCameraFormat format, int32_t w, int32_t h, std::vector<uint8_t>& storage,
                             ColourAt colour_at);
  static ZVCameraFrame Layout(ZVCameraFormat format, int32_t w, int32_t h, const std::vector<uint8_t>& storage);
  // How the stripe shows in one plane of a format.
  struct StripePlane {
    int index;
    int32_t column_bytes;
    std::array<uint8_t, 4> pattern;
  };
  static std::vector<StripePlane> StripePlanes(ZVCameraFormat format);
  // Frame n in storage_: the base picture of the size and format is made
  // once, after that only the stripe moves.  Capture thread (or DeliverOne's).
  const ZVCameraFrame& Render(int n);

  ZVCameraFormat format_;
  std::vector<std::pair<int32_t, int32_t>> sizes_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t fps_ = 15;
  int opens_ = 0;
  int32_t devices_ = 1;
  int frame_ = 0;
  std::vector<uint8_t> storage_;
  // The quadrants without the stripe, for the size and format below.
  std::vector<uint8_t> base_;
  ZVCameraFormat base_format_ = ZVCameraFormat::kOther;
  int32_t base_width_ = 0;
  int32_t base_height_ = 0;
  ZVCameraFrame frame_view_;
  std::vector<StripePlane> stripe_planes_;
  std::vector<uint8_t> grey_row_;
  // Where storage_ holds the stripe now; none right after the base.
  std::optional<Stripe> painted_;
  ZVMutex handler_lock_;
  FrameHandler handler_ ZV_GUARDED_BY(handler_lock_);
  std::atomic<bool> running_{false};
  std::jthread thread_;  // last: stopped before the rest goes
};
