// The sender of one local camera channel: owns a video encoder manager,
// keeps the channel's viewers with the size each asked for and its viewer
// group on the room server, announces casting to the room (TUT_VIDEOCAST)
// and sends every video packet to the viewer group over reliable UDP or the
// data TCP connection.
//
// Threads: pictures arrive on the camera's capture queue (InputFrame,
// InputOwnFrame);
// cast and viewer changes come from the main thread and the receive
// workers; packets leave on the encoder manager's encode thread
// (OnEncPacket).  One encoder lock serialises encoder start, stop and
// restart and the hand-over of a picture; it is never taken on the encode
// thread, because stopping the encoder joins that thread.  The viewer lists
// live under the viewer lock; group operations and sends run outside both.
// The CGlobal record must outlive the object; Destroy must not run on the
// encode thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/ZVMutex.h"

struct CGlobal;
struct CZVVideoEnc_C;
struct SVIDCONFIG;
class IZVAVFrameInterface_C;

// TUT_VIDEOCAST words (relayed to the room), each followed by the channel.
inline constexpr uint32_t kTutVideoCastStop = 0x02340800;
inline constexpr uint32_t kTutVideoCastStart = 0x02340801;
inline constexpr uint32_t kTutVideoViewOnRequest = 0x02340804;  // then a 32-bit length value
inline constexpr uint32_t kTutVideoVoiceViewers = 0x02340805;   // then count and ids
// Inner command word of a video packet, completed by the channel bits.
inline constexpr uint32_t kVideoDataWord = 0x02040200;
// The combined-stream viewer.
inline constexpr uint32_t kVideoCombinedViewer = 0xFFFFFFF0u;  // -16
// Record tag of video packets ('VIDO').
inline constexpr uint32_t kVideoRecordTag = 0x4F444956;

struct CZVVideoEncAndSend {
  CGlobal* global = nullptr;
  int32_t channel = 0;
  std::atomic<int32_t> video_group_id{0};
  std::atomic<uint8_t> casting{0};
  CZVVideoEnc_C* encoder = nullptr;  // owned
  std::atomic<uint8_t> encoder_open{0};
  int32_t encoder_channel_id = 1;
  uint8_t fixed_bandwidth = 0;
  SVIDCONFIG* config = nullptr;  // the record's; null: built-in defaults

  ZVMutex viewer_lock;
  CZOvaDWordArray_C viewer_ids ZV_GUARDED_BY(viewer_lock);
  CZOvaDWordArray_C viewer_sizes ZV_GUARDED_BY(viewer_lock);  // height << 16 | width, 0 = full size
  CZOvaDWordArray_C voice_viewers ZV_GUARDED_BY(viewer_lock);

  std::atomic<int32_t> capture_width{0};
  std::atomic<int32_t> capture_height{0};
  // The open encoder's size and bandwidth; width 0 forces a restart.
  ZVMutex encoder_lock;
  int32_t open_width ZV_GUARDED_BY(encoder_lock) = 0;
  int32_t open_height ZV_GUARDED_BY(encoder_lock) = 0;
  int32_t open_bandwidth ZV_GUARDED_BY(encoder_lock) = 0;

  std::atomic<uint8_t> group_created{0};
  uint16_t rudp_sequence = 0;  // encode thread only
  std::atomic<uint8_t> compressing{0};
  std::atomic<uint8_t> resize_logged{0};

  // Send statistics, written on the encode thread and reset by others.
  ZVMutex stats_lock;
  int32_t packets_per_second ZV_GUARDED_BY(stats_lock) = 0;
  int32_t window_packets ZV_GUARDED_BY(stats_lock) = 0;
  uint32_t window_start ZV_GUARDED_BY(stats_lock) = 0;
  int32_t kbps ZV_GUARDED_BY(stats_lock) = 0;
  int64_t window_bytes ZV_GUARDED_BY(stats_lock) = 0;

  std::atomic<int32_t> alt_h264{0};  // 1: ask for codec id 0x10003 first
};

// ---- Life (the facade's camera view, main thread) ----

// A stopped sender with its encoder manager (from the record's registry and
// video encoder codec table); null when the manager cannot be made.
CZVVideoEncAndSend* CZVVideoEncAndSend_Create(CGlobal* global, int32_t channel, SVIDCONFIG* config,
                                              uint8_t fixed_bandwidth, int32_t alt_h264, uint8_t display_flag,
                                              intptr_t display_target);
// Ends the cast (keep 0) and frees everything; null is ignored.
void CZVVideoEncAndSend_Destroy(CZVVideoEncAndSend* sender);

// ---- Casting and viewers (main thread, receive workers) ----

// Stores the flag in the channel configuration's TCP-mode byte.
void CZVVideoEncAndSend_SetTCPMode(CZVVideoEncAndSend* sender, uint8_t flag);
// Starts the encoder when needed, makes the viewer group of the room's
// members and announces the cast; 1.
int32_t CZVVideoEncAndSend_StartCast(CZVVideoEncAndSend* sender, int32_t width, int32_t height);
// Announces the end of the cast.  keep 0 (or the combined-stream viewer
// first in the list) stops the encoder and takes the members out of the
// group; otherwise the encoder runs on and the group is deleted.
void CZVVideoEncAndSend_EndCast(CZVVideoEncAndSend* sender, uint8_t keep);
// A member asks for the video at a size: false when group discussion
// forbids it or the encoder cannot start.
bool CZVVideoEncAndSend_UserViewVideo(CZVVideoEncAndSend* sender, uint32_t user_id, int32_t width, int32_t height,
                                      int32_t asked_width, int32_t asked_height);
// A member (0xFFFFFFFF: every member) stops viewing.
void CZVVideoEncAndSend_UserEndViewVideo(CZVVideoEncAndSend* sender, uint32_t user_id);
bool CZVVideoEncAndSend_HasViewers(CZVVideoEncAndSend* sender);
// Between casting to the room and sending on request only.
void CZVVideoEncAndSend_CastAndViewChange(CZVVideoEncAndSend* sender, uint8_t to_cast, int32_t length_value);
// The next picture restarts the encoder with the current configuration.
void CZVVideoEncAndSend_ResetEncoderSize(CZVVideoEncAndSend* sender);

// Re-announces a running cast to a member who came back.
struct CVideoSWnd {
  static void RestoreLastStatus(CZVVideoEncAndSend* sender, uint32_t user_id);
};

// ---- Pictures (capture queue) ----

// One planar 4:2:0 picture of width x height (width x height x 3 / 2 bytes
// at picture, luma then the two chroma planes); dropped unless compressing.
void CZVVideoEncAndSend_InputFrame(CZVVideoEncAndSend* sender, const uint8_t* picture, int32_t width, int32_t height);
// Encodes a frame (force: even when not compressing).
void CZVVideoEncAndSend_EncodeFrame(CZVVideoEncAndSend* sender, IZVAVFrameInterface_C* frame, uint8_t force);
// As InputFrame, for a picture the caller made in a frame of the record's
// frame manager (planar 4:2:0, rows of width and width / 2 bytes) and
// writes no more: the frame itself is queued, where InputFrame copies the
// caller's bytes into a new one first.  The caller keeps its reference.
void CZVVideoEncAndSend_InputOwnFrame(CZVVideoEncAndSend* sender, IZVAVFrameInterface_C* frame);

// ---- Internals, open for the tests ----

// The channel's video group id for a user id (the formula is on the wire).
uint32_t CZVVideoEncAndSend_GroupId(int32_t channel, uint32_t own_id);
// The inner command word of the channel's video packets.
uint32_t CZVVideoEncAndSend_DataWord(int32_t channel);
// The bandwidth an encoder of width opens with (configured or given B0,
// scaled by the capture width unless fixed).
int32_t CZVVideoEncAndSend_ScaleBandwidth(int32_t bandwidth, int32_t asked_bandwidth, int32_t width,
                                          int32_t capture_width, uint8_t fixed_bandwidth);
// The largest size any viewer asked for (height << 16 | width, 0 = full).
uint32_t CZVVideoEncAndSend_GetViewerSize(CZVVideoEncAndSend* sender);
// The encoder manager's packet callback (encode thread).
void CZVVideoEncAndSend_OnEncPacket(const struct ZVVideoCodecParam* param, uint8_t* buffer, int32_t header_offset,
                                    int32_t length, void* user);
// Sends one packet of length bytes from header_offset (encode thread).
void CZVVideoEncAndSend_SendPacket(CZVVideoEncAndSend* sender, uint8_t* buffer, int32_t header_offset, int32_t length);
