// The room's user list: the id request, the record requests in stamped
// batches of at most 50, the answers, and the users who enter and leave
// while the session is in the room.
//
// The steps work on the status and parameter blocks and reach the rest of
// the session through ZVUserListHost (send, timer 1, events, the tick), so
// they can be driven by the protocol object and by tests alike.  Each step
// takes the session lock while it changes the lists and raises its events
// after unlocking; timer calls are made outside the session lock too (the
// timer thread holds its own lock while it calls back into these steps).
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"

// Timer 1 of the protocol object: resend the current record request.
inline constexpr uint32_t kZVTimerUserListResend = 1;
inline constexpr uint32_t kZVUserListResendMs = 30000;
// At most this many ids per record request.
inline constexpr int kZVUserListBatch = 50;

// Status events of the user list: a user entered, a user left, a list
// answer was handled.
inline constexpr uint32_t kZVUserListEventIn = 3;
inline constexpr uint32_t kZVUserListEventOut = 5;
inline constexpr uint32_t kZVUserListEventDone = 13;

class ZVUserListHost {
 public:
  // Sends a user-list request on the command path (SZVProtocolAM_SendCmd
  // with framing 1, rate 0, importance 2, second option 1).
  virtual int32_t SendUserListCmd(const uint8_t* packet, int32_t length) = 0;
  virtual void StartTimer(uint32_t id, uint32_t period_ms) = 0;
  virtual void StopTimer(uint32_t id) = 0;
  // Raises an event on the calling thread.
  virtual int NotifyStatus(uint32_t code, void* data, uint32_t length) = 0;
  // Queues an event for the event thread (the data is copied).
  virtual void PostStatus(uint32_t code, const void* data, uint32_t length) = 0;
  // The millisecond tick of the stamps.
  virtual uint32_t Tick() = 0;
  // Period of timer 1; tests shorten it.
  virtual uint32_t UserListResendMs() { return kZVUserListResendMs; }

 protected:
  ~ZVUserListHost() = default;
};

// Asks the room server for the ids of the users present (d = 1).
void ZVUserList_AskIds(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param);

// Asks for the next batch of records, or (resend) the current batch again.
// A resend asks the current batch again whenever its answer is missing,
// also when no further ids are pending, so the last batch is never lost.
void ZVUserList_AskBatch(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param, bool resend);

// CNT_ACK_CLSUSERLIST with parameter d.  An answer whose mode differs from
// d, or that fails a length check, is dropped whole with one log line.
void ZVUserList_OnAnswer(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param, uint8_t d, const uint8_t* payload,
                         size_t length);

// CNT_LOGINCLS from the room server: a user entered.  A user who logs in
// under the name of a listed user with another id (match-by-name) takes
// over that record, which moves to his id's place in the list.
void ZVUserList_OnUserLogin(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param, const uint8_t* payload,
                            size_t length);

// CNT_LOGOUTCLS: one user left.
void ZVUserList_OnLogout(ZVUserListHost& host, ZVMStatus* status, const uint8_t* payload, size_t length);

// CNT_MULTI_LOGOUTCLS: event 5 for each known id other than the own one;
// the records stay as they are.
void ZVUserList_OnMultiLogout(ZVUserListHost& host, ZVMStatus* status, const uint8_t* payload, size_t length);
