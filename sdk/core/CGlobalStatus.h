// The SDK core's share of the session's status events: the actions for the
// users entering and leaving, their status bits, document notices, the
// kick-out, nickname changes, the server's network report, the gatekeeper
// status and the update information.  CGlobal_OnProtocolStatus runs the
// row of an event through CGlobal_OnStatusRow before it calls the facade's
// forward.
//
// The core is the one place these events change the session's records;
// where the layers above must hear of a change, the core raises a notice of
// its own (CGlobalEvents.h) with what changed, and the session's event
// itself still reaches the facade's forward.  The automatic entry of the
// room the login string named is decided here too, when the facade hands
// on the room list (CGlobal_AutoEnterRoom).
//
// Every payload is checked against the bytes present before it is read; a
// payload too short for its action has the action skipped with one log
// line, and the forward still sees the event.
//
// Threads: whichever thread raises the event (receive workers, login
// threads, the status-event thread); several may run at once.  Records and
// lists are changed under the session lock, logs written after unlocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct CGlobal;
struct ZV_USERINFO;

// The forwarded room commands the core acts on, named beside the session's
// own events (SZVProtocolAM.h): a member's status bits, a room command
// (sub-code 5: a document notice), a nickname change and a service command
// (sub-code 35: a gatekeeper status).
inline constexpr uint32_t kZVEventUserStatus = 20;
inline constexpr uint32_t kZVEventRoomCommand = 22;
inline constexpr uint32_t kZVEventNickName = 50;
inline constexpr uint32_t kZVEventServiceCommand = 97;

// Sub-codes with an action.
inline constexpr uint32_t kCGlobalRoomCmdFileNotify = 5;    // event 22
inline constexpr uint32_t kCGlobalMultiCmdLossReport = 38;  // event 82 ('&')
inline constexpr uint32_t kCGlobalServiceGKStatus = 35;     // event 97
// Longest document path of a notice.
inline constexpr uint32_t kCGlobalFileNotifyPathMax = 256;
// Smallest gatekeeper entry: the online word ends at byte 63.
inline constexpr uint32_t kCGlobalGKEntryMin = 63;
// Room kept behind an update text for the server addresses put into it.
inline constexpr uint32_t kCGlobalUpdateInfoSpare = 128;
// The voice watch of the loss report: no voice for this long asks the
// server for audio over transport 0.
inline constexpr uint32_t kCGlobalVoiceSilenceMs = 5000;

// Runs the core's action for the event of code (event in the low 16 bits,
// sub-code in the high 16).  Events without a row do nothing.
void CGlobal_OnStatusRow(CGlobal* global, uint32_t code, void* data, uint32_t length);

// ---- The rows (also called by tests) ----

// Event 3: the listed record of a user who entered takes his discussion
// group from the user-group list.
void CGlobal_OnUserEnter(CGlobal* global, const ZV_USERINFO* user);
// Event 20: bits (32), set flag (8), count n (32), n user ids.  Applies the
// bits to the listed users and my own record, then raises
// kCGlobalEventUserStatusApplied when a listed user changed.  A packet with
// more ids than it holds changes nothing.
void ResetMyStatus(CGlobal* global, const uint8_t* data, uint32_t length);
// On the room list (event 11; the facade calls it from its forward, so a
// record without a facade enters no room by itself): enters the room the
// login string named (m_nAutoLoginRoomID, neither 0 nor -1); when there is
// none or the core refuses it (a wrong room password, an unknown room),
// raises kCGlobalEventShowRoomList so the user chooses.
void CGlobal_AutoEnterRoom(CGlobal* global);
// A document notice of event 22, sub-code 5.
struct CGlobalFileNotice {
  std::string path;
  uint8_t type = 0;
};
// The notice when the payload carries every field and a path of at most
// kCGlobalFileNotifyPathMax bytes, else nullopt.
std::optional<CGlobalFileNotice> CGlobal_ReadFileNotice(const uint8_t* data, uint32_t length);
void CGlobal_OnFileNotify(CGlobal* global, uint32_t sub_code, const uint8_t* data, uint32_t length);
// Event 24: the session has already left room and master.
void CGlobal_OnKickedOut(CGlobal* global);
// Event 50: 32-bit, user id, 32 bytes nickname.
void CGlobal_OnNickNameChanged(CGlobal* global, const uint8_t* data, uint32_t length);
// Event 82, sub-code 38: a signed 32-bit loss value.
void CGlobal_OnNetDetectReport(CGlobal* global, uint32_t sub_code, const uint8_t* data, uint32_t length);
// Event 97, sub-code 35: 32-bit, entry size S, count n, n entries of S bytes.
void CGlobal_OnGKStatus(CGlobal* global, uint32_t sub_code, const uint8_t* data, uint32_t length);
// Event 1000: value (32), flag (8), text length L (32), L bytes of text.
void CGlobal_OnUpdateInfo(CGlobal* global, const uint8_t* data, uint32_t length);
