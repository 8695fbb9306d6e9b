// Video packets for the receive tests: synthetic pictures coded with H.264
// by the encoder manager, one packet per picture as it travels behind the
// relay header (codec byte, size, frame type, data, trailer), made on the
// calling thread with a test clock so the stream is the same every run.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "av_com/comHelper/ZVCodecList.h"
#include "av_com/vidcodec/CZVVideoEnc_C.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

struct VideoWirePacket {
  bool key = false;
  std::vector<uint8_t> bytes;
};

class VideoStream {
 public:
  // n pictures of w x h (vidtest::MakePicture(w, h, first + i)), a key frame
  // every key_interval pictures.
  static std::vector<VideoWirePacket> Make(VidRegistry& reg, int w, int h, int n, int key_interval = 30,
                                           int first = 0) {
    ZVCodecListEntry entry{3, CLSID_ZVVideoCodec2396};
    CZOvaPtrArray_C list;
    list.Add(&entry, 3);
    Clock() = 700000;
    VideoStream out;
    CZVVideoEnc_C* enc = CZVVideoEnc_Create(reg.registry(), &list);
    CZVVideoEnc_SetTickSource(enc, &Tick);
    if (CZVVideoEnc_StartEnc(enc, w, h) &&
        CZVVideoEnc_AddCapChannel(enc, 1, &OnPacket, &out, 3, key_interval, 60, w, h, 25, 1024, 2, 0x00421F02)) {
      for (int i = 0; i < n; ++i) {
        Clock() += 40;
        std::vector<uint8_t> pic = vidtest::MakePicture(w, h, first + i);
        auto frame = reg.Wrap(pic, w, h, 1000 + 40 * i);
        CZVVideoEnc_EncodeFrame(enc, frame.get());
      }
    }
    CZVVideoEnc_Destroy(enc);
    return std::move(out.packets_);
  }

 private:
  static std::atomic<uint32_t>& Clock() {
    static std::atomic<uint32_t> tick{700000};
    return tick;
  }
  static uint32_t Tick() { return Clock().load(); }
  static void OnPacket(const ZVVideoCodecParam*, uint8_t* buffer, int32_t offset, int32_t length, void* user) {
    // The placeholder byte at the offset never travels.
    std::vector<uint8_t> bytes(buffer + offset + 1, buffer + offset + length);
    const bool key = bytes.size() > kZVVideoFrameTypeAt && bytes[kZVVideoFrameTypeAt] == kZVVideoKeyFrameType;
    static_cast<VideoStream*>(user)->packets_.push_back({key, std::move(bytes)});
  }

  std::vector<VideoWirePacket> packets_;
};
