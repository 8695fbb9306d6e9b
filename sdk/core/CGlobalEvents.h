// Status events the SDK core raises itself through CGlobal_OnProtocolStatus,
// so that they reach the facade's status forward by the same road as the
// session's own events (code = event OR sub-code << 16).
//
// Threads: constants and plain records only.
#pragma once

#include <cstdint>
#include <vector>

// A reconnection starts; the sub-code is that of the server-logout event
// that caused it (0 server logout, 1 lost link, 2 new login needed).  No
// data.  Raised on the record's worker before each re-login, the first (at
// once after the loss) and every retry after its wait.
inline constexpr uint32_t kCGlobalEventReconnect = 1001;
// The room is ready: its initialisation ran.  No data.  Dispatcher thread.
inline constexpr uint32_t kCGlobalEventRoomReady = 1007;
// Bandwidth notice: byte direction (1 upload, 0 download), byte change (0
// increase, 1 decrease), 32-bit bandwidth in host byte order.  The
// bandwidth control's thread.
inline constexpr uint32_t kCGlobalEventBandwidth = 1013;
inline constexpr uint32_t kCGlobalBandwidthNoticeSize = 6;

// The session's own events that reach the facade's status forward, under
// the core's names so the layers above need no session header (the values
// are the session's; CGlobal.cpp checks them against it).
inline constexpr uint32_t kCGlobalEventUserIn = 3;  // data: the listed user record
inline constexpr uint32_t kCGlobalEventRoomLogin = 4;
inline constexpr uint32_t kCGlobalEventUserOut = 5;  // data: the listed user record
inline constexpr uint32_t kCGlobalEventRoomList = 11;
inline constexpr uint32_t kCGlobalEventUserListDone = 13;
inline constexpr uint32_t kCGlobalEventDetectLink = 18;
inline constexpr uint32_t kCGlobalEventKickout = 24;
// The kick-out event's sub-code when another client of the same account
// took the place in the room.  Only the server sets it; the event's data
// (a 32-bit value) is the chair's limit time otherwise, any number he
// chose, so it cannot tell the two apart.
inline constexpr uint32_t kCGlobalKickoutTakenOver = 15;
// Why the server put me out, as the SDK tells it (the delegate's
// OnKickedOut): the refusal codes "Had been kick out" (a chair's, or a
// special user's, kick-out) and "User already Online" (another client of
// my account took my place).
inline constexpr uint32_t kCGlobalKickoutByChair = 10;
inline constexpr uint32_t kCGlobalKickoutSignedInElsewhere = 15;
inline constexpr uint32_t kCGlobalEventMultiCmd = 82;
inline constexpr uint32_t kCGlobalEventUpdateInfo = 1000;
inline constexpr uint32_t kCGlobalEventMasterLogin = 1004;
// The room link is lost and the session re-attaches it (a reconnection,
// 1001, follows only when that fails); the link is back by re-attach.  No
// data.
inline constexpr uint32_t kCGlobalEventLinkDown = 1010;
inline constexpr uint32_t kCGlobalEventLinkBack = 1011;

// Members' status bits changed (event 20, applied by the core to the user
// records and my own record once).  Data: a CGlobalUserStatusNotice that
// is valid during the call.  The thread of event 20.
inline constexpr uint32_t kCGlobalEventUserStatusApplied = 1101;
struct CGlobalUserStatusNotice {
  uint32_t bits = 0;
  uint8_t set = 0;              // 1: the bits were set, 0: cleared
  bool mine = false;            // my own record was among them
  std::vector<uint32_t> users;  // listed users changed, in the packet's order
};
// The room list came and no automatic room entry was started: the list is
// for the user to choose from.  No data.  The thread of event 11.
inline constexpr uint32_t kCGlobalEventShowRoomList = 1102;
// A re-login of a reconnection failed and the next one waits.  Data: a
// CGlobalReconnectWaitNotice, valid during the call.  The failed login's
// own result event (1004 or 4) does not reach the forward: the core tries
// again.  The record's worker.
inline constexpr uint32_t kCGlobalEventReconnectWait = 1103;
struct CGlobalReconnectWaitNotice {
  uint32_t wait_ms = 0;  // until the next re-login
  uint32_t attempt = 0;  // the number of the next re-login (2 for the first retry)
  int32_t code = 0;      // the failed one's result: the server's refusal, 255 no answer, 1000 not reached or closed
};
// The reconnection ends: a refusal that waiting cannot change
// (CGlobal_IsFinalRefusal).  Data: the 32-bit refusal code, host byte
// order.  The core has logged the session out and tries no more; the
// facade reports the code to its delegate as a login error.  The record's
// worker.
inline constexpr uint32_t kCGlobalEventReconnectEnded = 1104;
// The application's login was refused by the core before anything was sent
// (a login name the server's name field cannot carry,
// kCGlobalLoginNameTooLong).  Data: the 32-bit refusal code, host byte
// order.  The facade reports it to its delegate as a refused master login.
// The facade's thread, inside CGlobal_LoginServer.
inline constexpr uint32_t kCGlobalEventLoginRefused = 1105;
// One of my chat lines did not reach the room, or waits for a member whose
// link is down (CGlobalChatDelivery.h).  Data: a CGlobalChatLineNotice,
// valid during the call.  The thread that learnt it: a receive worker, the
// thread of the session's loss events, or the sender's own.
inline constexpr uint32_t kCGlobalEventChatLine = 1106;
enum class CGlobalChatFate : uint8_t {
  // It went into a link found lost before the room had it, or the link did
  // not take it.
  kNotDelivered = 0,
  // The room server says it reached nobody: its member is not in the room,
  // or the server keeps no more lines for him while his link is down.
  kRefused = 1,
  // Its member's link is down: the server keeps it for his re-attach.
  kKept = 2,
};
struct CGlobalChatLineNotice {
  uint32_t line = 0;  // as CGlobal_SendChatLine numbered it
  CGlobalChatFate fate = CGlobalChatFate::kNotDelivered;
};
// Chat lines meant for me that the room server could not keep while my
// link was down.  Data: the 32-bit count, host byte order.  Receive worker.
inline constexpr uint32_t kCGlobalEventChatMissed = 1107;
// A member's whiteboard records are no longer kept: his graphs reached his
// own bound, or his fair share of a full board (ZVEWBBoardBudget), never
// while he holds less than that share.  Data: the member's 32-bit user
// id, host byte order.
// Once per member while the client stays in the room.  The receive worker.
inline constexpr uint32_t kCGlobalEventBoardRefused = 1108;
