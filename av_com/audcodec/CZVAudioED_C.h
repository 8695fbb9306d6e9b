// The voice channel: captured PCM frames in, voice packets out, and received
// voice packets in, PCM frames out, one decoder per remote source.
//
// Voice packet, little-endian:
//   0        1      format index << 4 | codec id
//   1        1      frame count N (the codec's frames per packet)
//   2        2      frame length L (every frame of the packet has it)
//   4        N x L  this packet's frames, oldest first
//   4+N x L  N x L  with redundancy: the previous packet's frames (the first
//                   packet after OpenEncoder carries its own twice)
// The 4-bit sequence number travels beside the packet, not in it.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"

class IZVAVFrameInterface_C;
struct CZVAudioED_C;

inline constexpr int32_t kZVVoiceHeaderRoom = 256;  // room for the sender's own headers
inline constexpr int32_t kZVVoicePacketHeaderSize = 4;
inline constexpr int32_t kZVVoiceRecordHeaderSize = 6;
inline constexpr int32_t kZVVoiceMaxRecordFrameBytes = 10234;  // frames of one received-packet record
inline constexpr int32_t kZVVoiceMaxSlots = 32;
inline constexpr int32_t kZVVoiceMaxConcealedPackets = 5;
inline constexpr uint32_t kZVVoiceDefaultDecodeFlag = 0x20000000;  // 16000 Hz mono 16-bit

// The packet occupies send_buffer[header_room .. header_room + length - 1];
// the bytes before it are the callee's for its own header.  Called on the
// thread that calls CZVAudioED_Encode.
using ZVVoicePacketCallback = void (*)(const SZVAudioCodecParam* param, uint8_t* send_buffer, int32_t header_room,
                                       int32_t length, int32_t sequence, void* user);
// One decoded 480-byte block; the channel releases it after the call.
using ZVVoiceDecodeCallback = void (*)(IZVAVFrameInterface_C* frame, uint32_t source_id, void* user);
// One received-packet record (6 + N x L bytes) for each half decoded.
using ZVVoiceRcvPacketCallback = void (*)(int32_t slot, uint32_t source_id, const uint8_t* record, int32_t length,
                                          void* user);

// Frames per packet of a voice codec id.
int32_t CZVAudioED_FramesPerPacket(int32_t codec_id);
// PCM flag of a format index; 0x10000000 (8000 Hz mono) above 12.
uint32_t CZVAudioED_IndexToFormat(int32_t index);
// Format index of a PCM flag; 0 for a flag outside the table.
int32_t CZVAudioED_FormatToIndex(uint32_t flag);

// audio_codecs is the list of {codec id, class identifier} entries
// (ZVCodecListEntry); both it and the registry must outlive the channel.
CZVAudioED_C* CZVAudioED_Create(ZVComManagerInterface* registry, const CZOvaPtrArray_C* audio_codecs,
                                uint8_t redundancy);
void CZVAudioED_Destroy(CZVAudioED_C* channel);

// Encoder side: the capture thread's.  OpenEncoder starts a stream at
// sequence 0; an encoder open before is released first.
[[nodiscard]] bool CZVAudioED_OpenEncoder(CZVAudioED_C* channel, ZVVoicePacketCallback callback, void* user,
                                          int32_t codec_id, uint32_t pcm_flag, int32_t bitrate);
int32_t CZVAudioED_CloseEncoder(CZVAudioED_C* channel);
// 0 without an encoder, else 1.
int32_t CZVAudioED_Encode(CZVAudioED_C* channel, IZVAVFrameInterface_C* frame);

// Receiving side: set before packets arrive, or under the receive thread.
void CZVAudioED_SetDecodeFormat(CZVAudioED_C* channel, uint32_t pcm_flag);
void CZVAudioED_SetDecodeCallback(CZVAudioED_C* channel, ZVVoiceDecodeCallback callback, void* user);
void CZVAudioED_SetRcvPacketCallback(CZVAudioED_C* channel, ZVVoiceRcvPacketCallback callback, void* user);

// Decodes one received packet of a source; sequence is the 4-bit number the
// sender gave it.  N x L when the packet was decoded, else 0 (malformed,
// duplicate or late packet, or no decoder).  Holds the channel's lock for
// the whole call, callbacks included.
int32_t CZVAudioED_OnRcvData(CZVAudioED_C* channel, uint32_t source_id, const uint8_t* packet, int32_t length,
                             int32_t sequence);
