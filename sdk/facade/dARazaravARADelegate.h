// The SDK object's delegate: the application's window controller that
// takes the meeting events.  One is set at a time (dARazaravARA::SetDelegate);
// it is not owned.  Every method has an empty default, so a delegate
// implements only what it wants; IsCanRcvNewVideo answers false, which
// refuses a new stream.
//
// Threads: IsCanRcvNewVideo and OnStartRcvVideo run on a receive worker;
// everything else on the main thread, unless an application call on another
// thread triggers it directly (OnStopRcvVideo, ExitMeeting).  A call on an
// engine thread holds the SDK object's delegate lock, which SetDelegate and
// a delegate's destruction take too, so a delegate never dies during such
// a call.  A method must not wait for the main thread.
//
// A delegate that is destroyed while set clears the SDK object's slot.  A
// subclass whose members an engine-thread call may use calls
// DetachFromSDK() first thing in its own destructor (the base destructor
// comes too late for them).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/IZVSDKFacade.h"
#include "av_com/comHelper/ZVMutex.h"

class ZVDelegateSlot;

class dARazaravARADelegate {
 public:
  dARazaravARADelegate() = default;
  virtual ~dARazaravARADelegate();
  dARazaravARADelegate(const dARazaravARADelegate&) = delete;
  dARazaravARADelegate& operator=(const dARazaravARADelegate&) = delete;

  virtual void OnLoginError(int32_t code) {}
  virtual void OnLoginRoomOK() {}
  virtual void OnRoomList() {}
  virtual void OnUserLogin(uint32_t user_id) {}
  virtual void OnUserLogout(uint32_t user_id) {}
  // count: remote video views that exist.  Receive worker.
  virtual bool IsCanRcvNewVideo(uint32_t user_id, int32_t channel, int32_t count) { return false; }
  // Receive worker.
  virtual void OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) {}
  virtual void OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) {}
  // The record is valid only during the call.
  virtual void OnRcvChat(const I_ChatFrame* frame) {}
  // count chat lines came while the window was too far behind and are not
  // shown; called where the first of them would have been.
  virtual void OnRcvChatDropped(uint64_t count) {}
  // One of my lines (the number SendChatData gave) did not reach the room:
  // it went into a link found lost (kNotDelivered) or reached nobody
  // (kRefused); or it waits at the server for its member, whose link is
  // down (kKept).  A line that reached the room is not told.
  virtual void OnChatLineFate(uint32_t line, CGlobalChatFate fate) {}
  // The server could not keep count lines meant for me while my link was
  // down: they are lost.
  virtual void OnChatLinesMissed(uint32_t count) {}
  virtual void OnUserViewMyVideo(uint32_t user_id, int32_t channel, uint8_t view) {}
  virtual void OnUserCastMyVideo(uint32_t user_id, int32_t channel, uint8_t cast) {}
  virtual void OnUserCastMyAudio(uint32_t user_id, uint8_t cast) {}
  virtual void OnAdminModeChanged(uint8_t admin_mode) {}
  virtual void OnSpeakFreeModeChanged(uint8_t speak_free) {}
  virtual void OnGroupDiscussModeChanged(uint8_t group_discuss) {}
  virtual void OnStatusChanged(uint32_t bits, uint8_t set) {}
  virtual void OnSetAsSpeaker(uint8_t speaker) {}
  virtual void OnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set) {}
  // 2 after the application's own logout, 0 after a kick-out.
  virtual void ExitMeeting(int32_t code) {}
  // The server put me out of the meeting, and why (CGlobalEvents.h):
  // kCGlobalKickoutSignedInElsewhere, another client of my account took my
  // place; kCGlobalKickoutByChair, a chair's kick-out.  ExitMeeting(0)
  // follows.
  virtual void OnKickedOut(uint32_t reason) {}
  // The link to the room server is lost and the session re-attaches it
  // quietly; it is back (OnLinkBack), or the re-attach failed and
  // OnReconnecting follows.
  virtual void OnLinkDown() {}
  virtual void OnLinkBack() {}
  // The whiteboard keeps no more of this member's drawings: they reached
  // his own bound, or his fair share of a full board.  Once per member
  // while in the room.
  virtual void OnBoardRecordsRefused(uint32_t user_id) {}
  // The session was lost and the SDK logs in again, now: before every
  // attempt.  sub_code: 0 server logout, 1 lost link, 2 new login needed.
  // The session is back with OnLoginRoomOK; the attempts end with one
  // OnLoginError.
  virtual void OnReconnecting(int32_t sub_code) {}
  // An attempt failed with code, one that waiting may change; the next
  // comes after wait_ms.
  virtual void OnReconnectWait(uint32_t wait_ms, int32_t code) {}

  // Clears every SDK slot that holds this delegate, waiting for a call in
  // progress on an engine thread.  Idempotent.
  void DetachFromSDK();

 private:
  friend class ZVDelegateSlot;
  ZVMutex link_lock_;
  std::vector<std::weak_ptr<ZVDelegateSlot>> slots_ ZV_GUARDED_BY(link_lock_);
};

// The SDK object's one delegate place, shared with the delegates set in it
// so that either side may go first.  The lock is recursive: a delegate
// method may set another delegate.
class ZVDelegateSlot : public std::enable_shared_from_this<ZVDelegateSlot> {
 public:
  // Any thread.
  void Set(dARazaravARADelegate* delegate);
  // Clears the place when it holds this delegate.
  void Clear(const dARazaravARADelegate* delegate);

  // The lock to hold around a call on an engine thread.
  std::recursive_mutex& Lock() { return lock_; }
  // Under Lock().
  dARazaravARADelegate* Current() const { return current_; }

 private:
  std::recursive_mutex lock_;
  // Guarded by lock_, which the analysis does not know: a library may call
  // back on the thread that holds it, so it is recursive.
  dARazaravARADelegate* current_ = nullptr;
};
