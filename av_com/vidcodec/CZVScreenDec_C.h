// The screen decoder: queues received screen packets, orders those of
// codec 3 by their sequence number, and on its own thread decodes every
// region of a packet with the codec component of the packet's codec id,
// handing each decoded region to a frame callback.
//
// Threads: InputData comes from the receiving thread; the decode thread
// decodes and calls back with no lock held.  Destroy must not run on the
// decode thread (from the frame callback).
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/video/ZVScreenPacket.h"

struct CZVScreenDec_C;

struct I_RGBQUAD {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};
static_assert(sizeof(I_RGBQUAD) == 4);

// One decoded region.  The pixels and the palette belong to the decoder and
// are valid only during the frame callback.
struct I_SCREEN_DEC_FRAME {
  int32_t valid;
  int32_t width;  // of the shared area
  int32_t height;
  uint8_t* pixels;
  int32_t pixel_bytes;  // region width x height x 3
  int32_t x;
  int32_t y;
  int32_t region_width;
  int32_t region_height;
  int32_t bits_per_pixel;
  I_RGBQUAD* palette;  // 256 entries
  int32_t palette_count;
  uint32_t source_id;
};

using ZVScreenFrameCallback = void (*)(I_SCREEN_DEC_FRAME* frame, void* user);

inline constexpr int32_t kZVScreenQueueLimit = 40;
// With this many packets queued a gap in codec-3 sequence numbers is
// accepted instead of waited out.
inline constexpr int32_t kZVScreenGapAcceptCount = 30;
inline constexpr uint8_t kZVScreenCodecSequenced = 3;
// Largest packet taken from the network.
inline constexpr int32_t kZVScreenMaxPacket = 0xA00000;

// Sequence number of a codec-3 packet (the 32-bit value at length - 4 when
// the two bytes at length - 8 are 0), else -1.
int32_t CZVScreenDec_GetPacketSeq(const uint8_t* packet, int32_t length);

// codec_list holds ZVCodecListEntry items and must outlive the decoder.
CZVScreenDec_C* CZVScreenDec_Create(ZVComManagerInterface* registry, const CZOvaPtrArray_C* codec_list,
                                    ZVScreenFrameCallback callback, void* user);
// Queues one packet (starting the decode thread when it does not run).
// False when the packet was dropped: no head, too long, queue full or a
// duplicate of a queued codec-3 packet.
bool CZVScreenDec_InputData(CZVScreenDec_C* decoder, uint32_t source_id, const uint8_t* packet, int32_t length,
                            int32_t value);
void CZVScreenDec_Destroy(CZVScreenDec_C* decoder);

// For tests and the fuzz target.  With manual stepping set before the
// first packet no thread is started; the caller runs the decode loop one
// pass at a time with CZVScreenDec_Step.
void CZVScreenDec_SetManualStepping(CZVScreenDec_C* decoder, bool manual);
enum class ZVScreenDecStep { kEmpty, kHeld, kDecoded };
ZVScreenDecStep CZVScreenDec_Step(CZVScreenDec_C* decoder);
// Sequence numbers of the queued packets, front first.
int32_t CZVScreenDec_GetQueuedSequences(CZVScreenDec_C* decoder, int32_t* out, int32_t max);
