// The video decode handle: receives the video packets of one remote user's
// channel, keeps them in a short list ordered by sequence number, decodes
// them on its own thread through a video codec component and hands each
// picture to a picture callback.  It also keeps receive and loss statistics
// and raises a key-frame request that the owner passes on to the sender.
//
// Threads: OnRcvData / OnRcvDataNoDecode come from one receiving thread; the
// decode thread takes the packets and calls the picture callback with no
// lock held.  StartDec, StopDec and DestroyDec must not run on the decode
// thread (from the picture callback).  The statistics getters, SetBufferDelay
// and the key-frame request calls may come from any thread.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

class IZVAVFrameInterface_C;
struct CZVVideoDec_C;

// Called on the decode thread with each decoded picture.  param holds the
// codec mode, width and height of the open decoder.  The picture belongs to
// the handle and is released after the call: the callback must not keep it.
using ZVVideoPictureCallback = void (*)(const ZVVideoCodecParam* param, IZVAVFrameInterface_C* picture,
                                        uint32_t user_id, int32_t channel, void* user);

using ZVVideoDecTickFn = uint32_t (*)();

inline constexpr int32_t kZVVideoDecCapacity = 25;
inline constexpr int32_t kZVVideoDecDefaultDelay = 100;
inline constexpr int32_t kZVVideoDecMinDelay = 50;
// Largest picture side taken from a packet; larger ones are dropped before
// any decoder or picture is made for them.
inline constexpr int32_t kZVVideoDecMaxSide = 4096;
// Largest packet taken from the network.
inline constexpr int32_t kZVVideoDecMaxPacket = 0xA00000;
// Zeroed bytes behind every queued packet: the codec library's bit readers
// may read this far past the end of the data.
inline constexpr int32_t kZVVideoDecPadding = 64;

// Sequence number of a packet (the 32-bit value at length - 4), or -1 when
// the packet is shorter than 8 bytes or has no trailer (its eighth- and
// seventh-last bytes not both 0).
int32_t CZVVideoDec_GetPacketSeq(const uint8_t* packet, int32_t length);
// Time delta (signed 16-bit at length - 6), or 0 without a trailer.
int32_t CZVVideoDec_GetPacketDelta(const uint8_t* packet, int32_t length);

// A stopped handle.  codec_list holds ZVCodecListEntry items and must
// outlive the handle.
CZVVideoDec_C* CZVVideoDec_CreateDec(ZVComManagerInterface* registry, const CZOvaPtrArray_C* codec_list,
                                     ZVVideoPictureCallback callback, uint32_t out_format, void* user);
void CZVVideoDec_DestroyDec(CZVVideoDec_C* handle);
void CZVVideoDec_SetBufferDelay(CZVVideoDec_C* handle, int32_t ms);
bool CZVVideoDec_StartDec(CZVVideoDec_C* handle);
void CZVVideoDec_StopDec(CZVVideoDec_C* handle);
// False when the packet was not taken: handle not running, packet shorter
// than its 6-byte head or longer than the cap, or the list full.  Packets
// dropped as late or duplicate, or before the first key frame, give true.
bool CZVVideoDec_OnRcvData(CZVVideoDec_C* handle, const uint8_t* packet, int32_t length, uint32_t user_id,
                           int32_t channel, uint8_t decode_option);
// The same, but the packet only updates the statistics and the size.
bool CZVVideoDec_OnRcvDataNoDecode(CZVVideoDec_C* handle, const uint8_t* packet, int32_t length, uint32_t user_id,
                                   int32_t channel, uint8_t decode_option);
void CZVVideoDec_GetStatistics(CZVVideoDec_C* handle, int32_t* width, int32_t* height, int32_t* packets_per_second,
                               int32_t* kbps, int32_t* loss_percent);
bool CZVVideoDec_IsNeedKeyFrame(CZVVideoDec_C* handle);
void CZVVideoDec_ClearNeedKeyFrame(CZVVideoDec_C* handle);

// The wait in ms the decode thread sleeps after a picture with time delta d:
// e ms already spent on it, delay the buffering delay, pps packets per
// second, remaining packets still queued, oversleep the last wait's excess.
// Slept only when 1 to 199.
int32_t CZVVideoDec_PaceWait(int32_t delta, int32_t spent, int32_t delay, int32_t pps, int32_t remaining,
                             int32_t oversleep);

// For tests.  The tick every rule reads (ZVGetTickCount_C unless replaced).
void CZVVideoDec_SetTickSource(CZVVideoDec_C* handle, ZVVideoDecTickFn tick);
// With manual stepping set before StartDec, no decode thread is started and
// the caller runs the decode loop one pass at a time with CZVVideoDec_Step.
void CZVVideoDec_SetManualStepping(CZVVideoDec_C* handle, bool manual);
enum class ZVVideoDecStep { kEmpty, kHeld, kNotDecoded, kDecoded };
struct ZVVideoDecStepResult {
  ZVVideoDecStep step = ZVVideoDecStep::kEmpty;
  int32_t wait_ms = 0;  // the pacing wait the thread would have slept
};
// One pass of the decode loop without its waits: the gap check, one decode,
// the pacing computation and the picture callback.
ZVVideoDecStepResult CZVVideoDec_Step(CZVVideoDec_C* handle);
// Sequence numbers of the queued packets, head first (-1 for none).
int32_t CZVVideoDec_GetQueuedSequences(CZVVideoDec_C* handle, int32_t* out, int32_t max);
int32_t CZVVideoDec_GetLastDecodedSeq(CZVVideoDec_C* handle);
int32_t CZVVideoDec_GetLostCount(CZVVideoDec_C* handle);
