// In-room data dispatch: the SDK core's one handler of the session's data
// channels, CGlobal_OnTutorData.  It feeds the channels the core decodes
// itself (whiteboard, voice, screen, chat, room modes, video configuration,
// and received video when a facade makes its views, CGlobalVideoRcv.h),
// copies the packet into a recording when one runs, then hands every other
// packet to the facade's tutor forward.  Also here: the three receivers the
// handler makes on first use, the queue of members' video-status notices
// applied by SDK timer 10000, and the recording hook.
//
// Threads: CGlobal_OnTutorData runs on the session's receive workers,
// several at once; the receivers are made under the record's receiver lock
// and live until CGlobal_Destroy.  UserVideoStatus runs on the protocol
// timer thread; the queue is guarded by the video status lock.
// CGlobal_RegisterTutorChannels, the record operations and
// CGlobal_CreateEWBDataRcv run on the facade's thread.
#pragma once

#include <array>
#include <cstdint>

#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalOtherMode.h"

// The data channels of this client, in the order they are registered.
inline constexpr std::array<int32_t, 22> kCGlobalTutorChannels = {3, 2,  80, 13, 5,  1,  49, 10, 17, 15, 8,
                                                                  9, 18, 38, 14, 20, 39, 44, 43, 23, 37, 247};
// Channels the handler decodes.
inline constexpr uint32_t kCGlobalChannelWhiteboard = 1;
inline constexpr uint32_t kCGlobalChannelVideo = 2;
inline constexpr uint32_t kCGlobalChannelVideo80 = 80;
inline constexpr uint32_t kCGlobalChannelVoice = 3;
inline constexpr uint32_t kCGlobalChannelScreen = 5;
inline constexpr uint32_t kCGlobalChannelRemoteControl = 21;
inline constexpr uint32_t kCGlobalChannelVideoConfig = 35;
inline constexpr uint32_t kCGlobalChannelChat = 49;
// Video-status notices of users not known this long are dropped.
inline constexpr int32_t kCGlobalVideoStatusKeepMs = 10000;
// The answer to a video configuration request: channel 35, sub-command 8.
inline constexpr uint32_t kCGlobalCmdVideoConfig = 0x2342308;
inline constexpr size_t kCGlobalVideoConfigSize = 24;
// The tutor forward's notice that a member's video status changed.
inline constexpr uint32_t kCGlobalNoticeVideoStatus = 0;
// The source id of the server's own in-room data.
inline constexpr uint32_t kCGlobalSourceServer = 0;

// ---- Dispatch (receive workers) ----

// The session's in-room data callback: channel in the low 16 bits of
// channel_word, sub-command in the high 16.  The tutor forward's result, or
// length without a forward.
int CGlobal_OnTutorData(uint32_t source_id, uint32_t channel_word, const uint8_t* data, uint32_t length, void* socket,
                        void* user);
// Registers CGlobal_OnTutorData for kCGlobalTutorChannels, in order, with the
// core's owner key (facade's thread, once after CGlobal_Create).
void CGlobal_RegisterTutorChannels(CGlobal* global);

// ---- Receivers ----

// Makes the whiteboard receiver when there is none; the receiver, or null
// when it cannot be made.
CZVEWBData_C* CGlobal_CreateEWBDataRcv(CGlobal* global);
// The receivers' callbacks: hand the change, the frame or the chat frame to
// the facade, which uses it before returning.
void CGlobal_OnEWBRecord(I_GraphDraw* change, void* user);
void CGlobal_OnScreenFrame(I_SCREEN_DEC_FRAME* frame, void* user);
void CGlobal_OnChatFrame(I_ChatFrame* frame, void* user);
// One chat packet: byte 4 must be 0, the text length n at byte 5 and n bytes
// of text from byte 9, all present; anything else is dropped (logged).
void CGlobal_HtmlRcv_Input(CGlobalHtmlRcv* receiver, uint32_t source_id, const uint8_t* data, uint32_t length);

// ---- Room modes and video status ----

// Whether a member's other-mode command that switches local devices may be
// obeyed: from the server (source 0), from myself, from a chair or
// assistant, or from a type-15 user.  The facade's event translation asks
// the same.
bool CGlobal_IsModeSenderAllowed(CGlobal* global, uint32_t source_id);
// Channel 43 (kCGlobalChannelOtherMode, read by CGlobal_ReadOtherMode): the
// core owns operation 1 (voice activation, 2 bytes, only from an allowed
// sender: the one writer of the room's VoiceStimulated flag for this
// record) and 6 (a member's video device status, 13 bytes, queued).
void CGlobal_OnOtherMode(CGlobal* global, uint32_t source_id, const uint8_t* data, uint32_t length);
// SDK timer 10000: applies the queued notices of known users; notices of
// users still unknown stay until they are kCGlobalVideoStatusKeepMs old.
void UserVideoStatus(CGlobal* global);
// The same at a given tick (tests).
void CGlobal_UserVideoStatusAt(CGlobal* global, uint32_t now_ms);
// Channel 35: a request of exactly 1 or 5 bytes with the marker 255 for
// channel 0 or 1 gets the 24-byte video configuration.
void CGlobal_OnVideoConfigAsk(CGlobal* global, uint32_t source_id, const uint8_t* data, uint32_t length);

// ---- Recording ----

// The four letters of a recording tag in memory order as one value.
constexpr uint32_t CGlobal_RecordTag(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}
// The tag a packet of channel and sub-command is recorded under, or 0.
uint32_t CGlobal_RecordTagOf(uint32_t channel, uint32_t sub_command);
void CGlobal_SetRecordHook(CGlobal* global, CGlobalRecordHook hook, void* user);
// Opens a recording into the file (making the recorder when there is none);
// the recorder's result.
int CGlobal_StartRecord(CGlobal* global, const char* file_name);
uint8_t CGlobal_IsRecording(CGlobal* global);
// The hook's operation 1, else the recorder's WriteData with the tag's
// letters and the second value as the stream channel.
int32_t CGlobal_RecordData(CGlobal* global, uint32_t tag, int32_t value2, const uint8_t* data, int32_t length,
                           int32_t value3, int32_t value4);
int32_t CGlobal_RecordAddFile(CGlobal* global, const char* path, uint32_t value1, uint32_t value2);
void CGlobal_RecordPause(CGlobal* global, uint8_t pause);
void CGlobal_RecordSetDescription(CGlobal* global, const char* text1, const char* text2, const char* text3,
                                  const char* text4);
int64_t CGlobal_RecordGetFileLength(CGlobal* global);
uint32_t CGlobal_RecordGetLastTime(CGlobal* global);
uint8_t CGlobal_RecordIsPaused(CGlobal* global);
// Closes the recording (the forwards' counterpart of CGlobal_StartRecord).
int CGlobal_StopRecord(CGlobal* global);
