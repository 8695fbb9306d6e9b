// The SDK core's road from a filled parameter block to a room and back:
// master login, room entry, room initialisation, logout, and the automatic
// login again after the link to the servers is lost; the SDK timers (ids
// 10000 + n of the protocol object's timer), the two dispatcher handlers
// and the answers given to the smart bandwidth control.
//
// Threads: CGlobal_LoginServer, CGlobal_LoginRoom and CGlobal_LogoutServer
// run on the facade's thread (CGlobal_LoginRoom also on the thread that
// delivers the room list); the dispatcher handlers on the dispatcher
// thread; CGlobal_OnTimer on the protocol object's timer thread under the
// timer's lock (it only posts or does short work); the bandwidth callbacks
// on the bandwidth control's thread.  The reconnection itself runs on the
// record's reconnect thread: the dispatcher holds its lock while a handler
// runs, and a new login joins session threads that may be posting to it.
//
// Login state: one atomic of the record (CGlobalLoginState), so the login
// string is refused while a login reads the parameter block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sdk/core/CGlobalEvents.h"
#include "av_com/comHelper/ZVMutex.h"

struct CGlobal;
class CGlobalReconnectThread;

enum class CGlobalLoginState : int32_t {
  kIdle = 0,
  kMasterLogin = 1,
  kRoomChoice = 2,
  kRoomLogin = 3,
  kInRoom = 4,
  kReconnecting = 5,
};

// Dispatcher messages of the SDK core.
inline constexpr uint32_t kCGlobalMsgReconnect = 1;
inline constexpr uint32_t kCGlobalMsgLoginRoomInit = 2001;
// lParam of message 1 when the back-off timer posted it.
inline constexpr int32_t kCGlobalReconnectFromTimer = 1;

// SDK timers: n of the ids 10000 + n.
inline constexpr uint32_t kCGlobalTimerBase = 10000;
inline constexpr uint32_t kCGlobalTimerMaxN = 1000;
inline constexpr uint32_t kCGlobalTimerVideoStatus = 0;
inline constexpr uint32_t kCGlobalTimerVoiceCheck = 1;  // voice activation, every kCGlobalVoiceCheckMs
inline constexpr uint32_t kCGlobalTimerUnused3 = 3;
inline constexpr uint32_t kCGlobalTimerAudioWatchdog = 4;
inline constexpr uint32_t kCGlobalTimerAssPower = 5;
inline constexpr uint32_t kCGlobalTimerReconnect = 6;
inline constexpr uint32_t kCGlobalTimerHalfMode = 7;
// Ends a lost session's restoration give_up_ms after the loss.
inline constexpr uint32_t kCGlobalTimerGiveUp = 8;

// CGlobal_LoginRoom results.
inline constexpr int32_t kCGlobalLoginRoomStarted = 0;
inline constexpr int32_t kCGlobalLoginRoomBadPassword = 9;
inline constexpr int32_t kCGlobalLoginRoomUnknown = 11;

// Smallest upload bandwidth the control may set, kbit/s.
inline constexpr int32_t kCGlobalMinUploadKbps = 64;

// The back-off between the re-logins of one reconnection: the first re-login
// goes at once, a failed one is tried again after first_ms, then after
// twice as long each time, up to max_ms, and never later than give_up_ms
// after the loss.  Entering the room ends the reconnection, so the next
// loss starts again at once.  give_up_ms after the loss (the link found
// down, or the server's logout) the restoration ends with the last failure
// (0: it goes on until the user leaves): a re-attach or a wait ends then,
// but a re-login due then or already sent is made and answered first, and
// the end follows only if it fails.  Tests shorten them; netcfg.dat
// [NETWORK] ReconnectGiveUpMs sets give_up_ms.
struct CGlobalReconnectIntervals {
  uint32_t first_ms = 1000;
  uint32_t max_ms = 30000;
  uint32_t give_up_ms = 300000;
};

// The record's share of this file.  Flags are atomics; the rest is guarded
// by lock, which serialises the logins, the logout and the reconnection.
struct CGlobalLoginFields {
  std::atomic<int32_t> state{static_cast<int32_t>(CGlobalLoginState::kIdle)};
  ZVMutex lock;
  CGlobalReconnectIntervals intervals ZV_GUARDED_BY(lock);
  uint32_t attempts ZV_GUARDED_BY(lock) = 0;       // re-logins of this reconnection
  bool backoff_armed ZV_GUARDED_BY(lock) = false;  // timer 10006 waits
  // The give-up timer (10008) runs from the loss, which may come before the
  // reconnection (the re-attach is tried first): loss_tick is its tick.
  bool give_up_armed ZV_GUARDED_BY(lock) = false;
  uint32_t loss_tick ZV_GUARDED_BY(lock) = 0;
  // The failure of the last re-login of this reconnection, which a give-up
  // reports (none yet: the server was not reached).
  int32_t last_failure ZV_GUARDED_BY(lock) = 0;
  std::atomic<int32_t> backoff_sub_code{0};
  // A reconnection runs: from a loss until the room is entered again, the
  // attempts end, or a login or logout of the application.  Read by the
  // status handlers, which must not take lock.
  std::atomic<bool> series{false};
  // The number of the re-login under way; a failure names it, so that a
  // late report of an earlier one changes nothing.
  std::atomic<uint32_t> attempt_id{0};
  // Tick at which the waiting re-login goes (while backoff_armed).
  std::atomic<uint32_t> next_try_tick{0};
  // The server put the user out (kick-out): no loss starts a reconnection
  // until the application logs in again.  Set by a status handler without
  // lock, so a loss handled after it finds it whatever thread it came on.
  std::atomic<bool> put_out{false};
  std::unique_ptr<CGlobalReconnectThread> thread;

  CGlobalLoginFields();
  ~CGlobalLoginFields();
  CGlobalLoginFields(const CGlobalLoginFields&) = delete;
  CGlobalLoginFields& operator=(const CGlobalLoginFields&) = delete;
};

CGlobalLoginState CGlobal_GetLoginState(const CGlobal* global);
void CGlobal_SetLoginState(CGlobal* global, CGlobalLoginState state);
// Sets to only while the state is from; false (and nothing set) otherwise.
bool CGlobal_AdvanceLoginState(CGlobal* global, CGlobalLoginState from, CGlobalLoginState to);
// Whether the parameter block may be rewritten now (idle, room choice or in
// a room: no login thread reads it).
bool CGlobal_CanTakeLoginParams(const CGlobal* global);

// ---- Set-up (CGlobal_Create / destruction) ----

// Registers the two dispatcher handlers and starts the reconnect thread.
void CGlobal_AddLoginHandlers(CGlobal* global);
// Joins the reconnect thread; after the dispatcher is gone and before the
// protocol object goes.
void CGlobal_StopLoginThread(CGlobal* global);
// Posts a dispatcher message of the SDK core through the record's worker,
// so the caller never waits for the dispatcher's lock.  Any thread.
void CGlobal_PostFromCore(CGlobal* global, uint32_t id, int32_t wparam, int32_t lparam);
// Test seam: the back-off intervals.
void CGlobal_SetReconnectIntervals(CGlobal* global, const CGlobalReconnectIntervals& intervals);
// The setting of how long a reconnection tries (give_up_ms).
void CGlobal_SetReconnectGiveUpMs(CGlobal* global, uint32_t give_up_ms);

// ---- Reconnection (any thread) ----

// Failure codes of a re-login that the session reports without a server's
// word: no answer in time, and the server not reached or the connection
// closed before the answer.
inline constexpr int32_t kCGlobalReloginNoAnswer = 255;
inline constexpr int32_t kCGlobalReloginUnreachable = 1000;
// Whether a refusal ends a reconnection: one that waiting cannot change
// (wrong user or password, wrong or old version, hardware number, wrong
// room password, kicked out, room gone or unusable, application or
// account not allowed).  Every other failure is tried again.
[[nodiscard]] bool CGlobal_IsFinalRefusal(int32_t code);
// Whether a reconnection runs (a loss was seen and the room is not entered
// again yet).
[[nodiscard]] bool CGlobal_IsReconnecting(const CGlobal* global);
// Milliseconds until the waiting re-login goes (0 when it is due), or -1
// when none waits.
[[nodiscard]] int64_t CGlobal_ReconnectNextTryMs(const CGlobal* global);
// A re-login of the reconnection under way failed with code (a status
// handler's report); true when the reconnection took it over, so the
// failure is not the application's to report.  Any thread.
bool CGlobal_OnReloginFailed(CGlobal* global, int32_t code);
// The room was entered: a reconnection under way is over.
void CGlobal_OnRoomEntered(CGlobal* global);
// The room link was found down (event 1010: the re-attach begins) or came
// back (1011).  The give-up clock starts at the first loss and stops when
// the link or the room is back.  A status handler's call; the work runs on
// the record's worker.
void CGlobal_OnLinkDown(CGlobal* global);
void CGlobal_OnLinkBack(CGlobal* global);
// The server put the user out of the room (kick-out): every reconnection
// ends, a re-login already started by a loss included, and no later loss
// starts one.  A status handler's call; the logout runs on the record's
// worker.
void CGlobal_OnPutOut(CGlobal* global);

// ---- Operations ----

void CGlobal_LoginServer(CGlobal* global);
// The facade's thread, before a master login: 0 when the name of the login
// string last taken fits the server's name field (CGlobalNames.h), or the
// own user is a guest; otherwise one log line and kCGlobalLoginNameTooLong.
[[nodiscard]] int32_t CGlobal_CheckLoginName(CGlobal* global);
[[nodiscard]] int32_t CGlobal_LoginRoom(CGlobal* global, uint32_t room_id);
// 9 when the decrypted stored block is not empty, the block is not empty
// and the texts differ (case-sensitive), else 0.  stored: the enciphered
// block (length bytes, at most 256 are read; whole 8-byte blocks are
// deciphered).  Without the room-password key nothing can be compared: 9.
[[nodiscard]] int32_t CGlobal_VerifyRoomPassword(void* unused, const uint8_t* stored, size_t length, const char* given);
void CGlobal_LogoutServer(CGlobal* global);

// ---- Dispatcher handlers (dispatcher thread) ----

int32_t On_ICMD_RecntServer(uint32_t id, int32_t sub_code, int32_t lparam, void* pointer);
int32_t On_ICMD_LoginRoomInit(uint32_t id, int32_t wparam, int32_t lparam, void* pointer);

// ---- SDK timers ----

void CGlobal_SetTimer(CGlobal* global, uint32_t n, uint32_t period_ms);
void CGlobal_KillTimer(CGlobal* global, uint32_t n);
using CGlobalTimerCallback = void (*)(uint32_t id, void* user);
void CGlobal_SetTimerEx(CGlobal* global, uint32_t n, uint32_t period_ms, CGlobalTimerCallback callback, void* user);
// Protocol timer thread, under its lock.
void CGlobal_OnTimer(uint32_t id, void* user);

// ---- Bandwidth control ----

uint8_t CGlobal_On_SmartNetCtrl_Detect_Upload_BW(CGlobal* global, uint8_t decrease, int32_t suggested_kbps,
                                                 int32_t* applied_kbps);
