// The room's words on the wire, each named once: a member's status bits, the
// bits of the room status word, channel 43 (the other-mode channel) and the
// operations of its records.  The SDK core exports this header to the
// facade and the application, and every unit of theirs that reads or sends
// one of these values uses the name here; scripts/status-words.py (run by
// CI) refuses a second definition anywhere else.  The local meeting server
// keeps its own copy, as a peer would; the session below the core keeps
// the three bits it handles itself (CGlobalStatusWords.cpp pins those
// copies to the names here).
//
// Any thread: constants only, so any unit may include it beside any other.
#pragma once

#include <cstdint>

// ---- A member's status bits (the user record's 32-bit status word) ----
// 0x1 (logged in) and 0x2 (inside the room) are the session's own.  Every
// change goes to the room server, which tells every member (CGlobalRights.h).
inline constexpr uint32_t ST_VOICECAST = 0x4;    // sends voice to the room
inline constexpr uint32_t ST_VIDEOCAST = 0x8;    // casts video
inline constexpr uint32_t ST_HANDUP = 0x20;      // raises a hand
inline constexpr uint32_t ST_SCREENCAST = 0x40;  // casts a screen
inline constexpr uint32_t ST_RECORD = 0x400;     // may record (the room's AllowRecord)
inline constexpr uint32_t ST_WB = 0x800;         // may draw on the whiteboard
// The chair's five transferable powers (0x1000 to 0x10000); the data-share
// power is one of them.
inline constexpr uint32_t ST_POWERS = 0x1F000;
inline constexpr uint32_t ST_DATASHARE = 0x8000;
inline constexpr uint32_t ST_SPEAKER = 0x100000;  // the speaker; the session sets it too
inline constexpr uint32_t ST_BANTEXT = 0x400000;  // text chat banned
inline constexpr uint32_t ST_CAMERA = 0x800000;   // has a camera to view
inline constexpr uint32_t ST_BANSENDFILE = 0x8000000;
inline constexpr uint32_t ST_BANP2P = 0x10000000;  // private chat banned

// ---- The room status word ----
// Built from the record's room flags (CGlobalClassStatus.h), sent on
// channel 43 and saved at the room server.  A room-wide right is the same
// bit as the members' bit of that right: a member's bit follows the word.
inline constexpr uint32_t kCGlobalRoomChairPresent = 0x1;  // only in the saved word
inline constexpr uint32_t kCGlobalRoomStartClass = 0x2;
inline constexpr uint32_t kCGlobalRoomAdminMode = 0x4;
inline constexpr uint32_t kCGlobalRoomNotSpeakFree = 0x8;  // set while SpeakFreeMode is 0
inline constexpr uint32_t kCGlobalRoomGroupDiscuss = 0x10;
inline constexpr uint32_t kCGlobalRoomBanHandup = 0x20;
inline constexpr uint32_t kCGlobalRoomStuRcvTxt = 0x40;
inline constexpr uint32_t kCGlobalRoomBit0x80 = 0x80;  // kept and sent back, read by nobody here
inline constexpr uint32_t kCGlobalRoomVoiceStimulated = 0x200;
inline constexpr uint32_t kCGlobalRoomAllowRecord = ST_RECORD;
inline constexpr uint32_t kCGlobalRoomAllowWB = ST_WB;
inline constexpr uint32_t kCGlobalRoomBanText = ST_BANTEXT;
inline constexpr uint32_t kCGlobalRoomBanSendFile = ST_BANSENDFILE;
inline constexpr uint32_t kCGlobalRoomBanP2P = ST_BANP2P;
// Set in every word sent; a word without it is not a room status word.
inline constexpr uint32_t kCGlobalRoomWordValid = 0x80000000;

// ---- Channel 43, the other-mode channel ----
inline constexpr uint32_t kCGlobalChannelOtherMode = 43;
// Its data to one member or the room: relay command 0x234, channel in byte 1.
inline constexpr uint32_t kCGlobalCmdOtherModeData = 0x2342B00;
// The operations, byte 0 of a record (CGlobalOtherMode.h reads them).
inline constexpr uint8_t kCGlobalOtherModeBanText = 0;
inline constexpr uint8_t kCGlobalOtherModeVoice = 1;        // voice activation
inline constexpr uint8_t kCGlobalOtherModeVideoStatus = 6;  // a member's video devices
inline constexpr uint8_t kCGlobalOtherModeGroupDiscuss = 7;
inline constexpr uint8_t kCGlobalOtherModeStuRcvTxt = 10;
inline constexpr uint8_t kCGlobalOtherModeClassStatusNotice = 13;  // the room status word, told
inline constexpr uint8_t kCGlobalOtherModeVersion = 16;
inline constexpr uint8_t kCGlobalOtherModeRestore = 23;
inline constexpr uint8_t kCGlobalOtherModeClassStatusAnswer = 24;  // the word, asked for
inline constexpr uint8_t kCGlobalOtherModeDataBlock = 34;
inline constexpr uint8_t kCGlobalOtherModeAudioHalfMode = 37;
