// Converts PCM frames between the formats of the PCM flag table through the
// resample filter, and keeps the rings that re-block samples so a coder
// always sees whole coder frames and callers always get 480-byte blocks.
// Owned by one codec object and used by one thread at a time.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZVRingBuffer_C.h"
#include "av_com/comHelper/IZVAVFilterInterface_C.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"

// Every ring of the adapter holds this many bytes.
inline constexpr int32_t kZVPCMAdapterRingSize = 2400;

class CZVPCMAdapter_C {
 public:
  // The frame manager is the registry's shared one; it also leads to the
  // registry that makes rings and filters.
  explicit CZVPCMAdapter_C(IZVAVFrameManagerInterface_C* frames) : frames_(frames) {}
  CZVPCMAdapter_C(const CZVPCMAdapter_C&) = delete;
  CZVPCMAdapter_C& operator=(const CZVPCMAdapter_C&) = delete;

  IZVAVFrameManagerInterface_C* frames() const { return frames_; }

  // 1 when the ring exists or was made and created with capacity bytes.
  int32_t EnsureEncodeRing(int32_t capacity) { return EnsureRing(encode_, capacity); }
  int32_t EnsureDecodeRing(int32_t capacity) { return EnsureRing(decode_, capacity); }
  IZVRingBufferInterface_C* encode_ring() const { return encode_.ring.get(); }
  IZVRingBufferInterface_C* decode_ring() const { return decode_.ring.get(); }

  // The frame in the target format, holding one reference for the caller
  // (the same frame when it already is in that format), or null for a flag
  // outside the table or a filter that cannot be made.
  IZVAVFrameInterface_C* ConvertEncode(IZVAVFrameInterface_C* frame, uint32_t target) {
    return Convert(encode_, frame, target);
  }
  IZVAVFrameInterface_C* ConvertDecode(IZVAVFrameInterface_C* frame, uint32_t target) {
    return Convert(decode_, frame, target);
  }

  // Releases a direction's filter and forgets its source format, so the
  // next conversion sets a new filter up; the ring stays.
  void ReleaseEncodeFilter() { ReleaseFilter(encode_); }
  void ReleaseDecodeFilter() { ReleaseFilter(decode_); }

 private:
  struct Direction {
    ZVComPtr<IZVRingBufferInterface_C> ring;
    ZVComPtr<IZVAVFilterInterface_C> filter;
    uint32_t source_flag = 0;  // the format the filter was set up for; 0 = none
    uint32_t target_flag = 0;  // and the format it makes
  };

  int32_t EnsureRing(Direction& d, int32_t capacity);
  IZVAVFrameInterface_C* Convert(Direction& d, IZVAVFrameInterface_C* frame, uint32_t target);
  static void ReleaseFilter(Direction& d) {
    d.filter.reset();
    d.source_flag = 0;
    d.target_flag = 0;
  }

  IZVAVFrameManagerInterface_C* frames_;
  Direction encode_;
  Direction decode_;
};
