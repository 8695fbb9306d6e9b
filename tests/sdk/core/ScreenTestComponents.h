// Components the screen casting tests bring, since the system has no screen
// capture and no screen compressor of its own:
//  - a capture component that sends frame sets of synthetic pictures from
//    a thread of its own when the test asks, and records what reaches its
//    re-sync and remote-control operations;
//  - a screen encoder that packs a rectangle's pixels in the LZMA SDK's
//    in-memory format with liblzma (LZMA1, with or without the x86 branch
//    filter), which the system's LZMA codec unpacks at the other member.
// Register them with RegisterScreenTestComponents; the capture component of
// the last Create is reachable through ScreenTestCapture::Last().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "av_com/comHelper/IZVCodecInterface_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/video/IZVScreenCapInterface_C.h"

inline constexpr GUID kTestScreenCapClsid = {
    0x5C2EE7A0, 0x41D1, 0x4B7E, {0x9A, 0x10, 0x00, 0x00, 0x5C, 0xA0, 0x00, 0x01}};
inline constexpr GUID kTestScreenLzmaClsid = {
    0x5C2EE7A0, 0x41D1, 0x4B7E, {0x9A, 0x10, 0x00, 0x00, 0x5C, 0xA0, 0x00, 0x02}};
inline constexpr GUID kTestScreenLzmaX86Clsid = {
    0x5C2EE7A0, 0x41D1, 0x4B7E, {0x9A, 0x10, 0x00, 0x00, 0x5C, 0xA0, 0x00, 0x03}};

void RegisterScreenTestComponents(ZVComManagerInterface* registry);

// The packed form of bytes (filter byte, LZMA1 properties, 64-bit size,
// raw LZMA1 stream); empty when liblzma refuses.
std::vector<uint8_t> ScreenTestPack(const uint8_t* data, size_t length, bool x86);

// A synthetic picture of one rectangle: its bitmap (40-byte header,
// palette, pixels) and the pixels alone.
struct ScreenTestPicture {
  std::vector<uint8_t> bitmap;
  std::vector<uint8_t> pixels;
};
// 24 bits per pixel, or 8 with a palette of colours entries (0: 256); the
// pixels follow a pattern of the seed.
ScreenTestPicture MakeScreenTestPicture(int32_t width, int32_t height, int bits, uint32_t colours, uint32_t seed);

// One frame set's content, owned.
struct ScreenTestFrames {
  int32_t codec_id = 2;
  std::vector<ZVScreenRect> rects;
  std::vector<ScreenTestPicture> pictures;
  ZVScreenRect area{0, 0, 0, 0};
  uint8_t key_frame = 0;
};

class ScreenTestCapture final : public ZVComponent<ScreenTestCapture, IZVScreenCapInterface_C> {
 public:
  // The capture component the registry made last (one reference for the
  // caller), or null.
  static ZVComPtr<ScreenTestCapture> Last();
  static ZVHRESULT Create(ZVComManagerInterface*, const GUID&, void** out);

  int32_t Start(const ZVScreenCapStartParam& param) override;
  void Stop() override;
  void ReSync(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t value5) override;
  void RemoteControl(uint8_t type, const uint8_t* data, uint32_t length) override;

  // The test's side (any thread).
  void Refuse(bool refuse);
  // Hands the frame set to the capture thread; false when not started.
  bool Emit(ScreenTestFrames frames);
  // Waits until the capture thread has delivered everything emitted.
  bool WaitDelivered();
  ZVScreenCapStartParam LastStart();
  int Starts();
  int Stops();
  struct Control {
    uint8_t type;
    std::vector<uint8_t> data;
  };
  std::vector<Control> Controls();
  std::vector<uint32_t> LastReSync();

 private:
  friend class ZVComponent<ScreenTestCapture, IZVScreenCapInterface_C>;
  ScreenTestCapture();
  ~ScreenTestCapture();
  void Run(std::stop_token st);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable delivered_;
  std::deque<ScreenTestFrames> pending_;
  int in_flight_ = 0;
  bool refuse_ = false;
  bool started_ = false;
  ZVScreenCapStartParam start_{};
  int starts_ = 0;
  int stops_ = 0;
  std::vector<Control> controls_;
  std::vector<uint32_t> resync_;
  std::jthread thread_;
};
