// The video encoder manager: turns captured pictures into video packets on
// its own thread.  Each encode channel holds one encoder of the video codec
// component, a packet buffer with room for the sender's headers, and the
// pacing state that keeps it at its frame rate and, when asked, inside its
// bandwidth.
//
// Threads: the encode thread is the only one that encodes; it holds the
// channel lock while it encodes one frame on all channels, so channel
// changes and key-frame requests from other threads wait for that frame.
// Every function may be called from any thread except Destroy and StopEnc,
// which must not run on the encode thread (from a packet callback).
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

class IZVAVFrameInterface_C;
struct CZVVideoEnc_C;

// Called on the encode thread with each finished packet.  length counts from
// header_offset: placeholder, codec, width, height, frame type, data,
// trailer.  The buffer is the channel's and is reused for the next packet.
using ZVVideoPacketCallback = void (*)(const ZVVideoCodecParam* param, uint8_t* buffer, int32_t header_offset,
                                       int32_t length, void* user);

// Output callback an encoder may deliver pieces through (option 3).
using ZVVideoOutputCallback = void (*)(const uint8_t* data, int32_t length, int64_t time_stamp, int32_t frame_type,
                                       void* channel);
struct ZVVideoOutputCallbackRecord {
  ZVVideoOutputCallback callback;
  void* channel;
};

// Encoder option codes used by the manager.
inline constexpr int32_t kZVEncOptUsesOutputCallback = 1;  // GetOption
inline constexpr int32_t kZVEncOptSetOutputCallback = 3;   // SetOption(record)
inline constexpr int32_t kZVEncOptCanDisplay = 5;          // GetOption
inline constexpr int32_t kZVEncOptDisplayTarget = 6;       // SetOption(rect record)
inline constexpr int32_t kZVEncOptAddRect = 7;
inline constexpr int32_t kZVEncOptSetRect = 8;

// Rectangle record of options 6 to 8.
#pragma pack(push, 1)
struct ZVVideoRectRecord {
  uint32_t target;  // low 32 bits of the display target (option 6 only)
  uint16_t index;
  uint16_t a;
  uint16_t c;
  uint16_t b;
  uint16_t d;
};
#pragma pack(pop)
static_assert(sizeof(ZVVideoRectRecord) == 14);

using ZVVideoTickFn = uint32_t (*)();

// A stopped manager.  codec_list holds ZVCodecListEntry items and must
// outlive the manager.
CZVVideoEnc_C* CZVVideoEnc_Create(ZVComManagerInterface* registry, const CZOvaPtrArray_C* codec_list);
void CZVVideoEnc_Destroy(CZVVideoEnc_C* manager);
bool CZVVideoEnc_StartEnc(CZVVideoEnc_C* manager, int32_t width, int32_t height);
void CZVVideoEnc_StopEnc(CZVVideoEnc_C* manager);
bool CZVVideoEnc_AddCapChannel(CZVVideoEnc_C* manager, int32_t channel_id, ZVVideoPacketCallback callback, void* user,
                               int32_t codec_id, int32_t key_frame_interval, int32_t quality, int32_t width,
                               int32_t height, int32_t frame_rate, int32_t bandwidth, int32_t encode_mode,
                               uint32_t h264_options);
int32_t CZVVideoEnc_RemoveEncodeChannel(CZVVideoEnc_C* manager, int32_t channel_id);
// False while a frame is still waiting: the caller keeps (and drops) its
// frame.  Otherwise the manager takes a reference of its own.
bool CZVVideoEnc_InputFrame(CZVVideoEnc_C* manager, IZVAVFrameInterface_C* frame);
int32_t CZVVideoEnc_GetQueueCount(CZVVideoEnc_C* manager);
// Channel id -1 asks every channel for a key frame.
void CZVVideoEnc_SetToKeyFrame(CZVVideoEnc_C* manager, int32_t channel_id);
void CZVVideoEnc_SetDisplay(CZVVideoEnc_C* manager, uint8_t flag, intptr_t target);
uint8_t CZVVideoEnc_GetDisplay(CZVVideoEnc_C* manager);
void CZVVideoEnc_SetDisplayRect(CZVVideoEnc_C* manager, int32_t index, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
int32_t CZVVideoEnc_AddDisplayRect(CZVVideoEnc_C* manager, uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// The tick that pacing reads (ZVGetTickCount_C unless replaced; tests
// replace it before adding channels).
void CZVVideoEnc_SetTickSource(CZVVideoEnc_C* manager, ZVVideoTickFn tick);
// Runs one frame through every channel on the calling thread, as the encode
// thread does; tests use it to drive pacing with their own tick.
void CZVVideoEnc_EncodeFrame(CZVVideoEnc_C* manager, IZVAVFrameInterface_C* frame);
// The frame rate a channel runs at for an asked rate.
int32_t CZVVideoEnc_ChannelFrameRate(int32_t asked);
