#include "sdk/core/CGlobalLogin.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <stop_token>
#include <thread>

#include "av_com/comHelper/CZVMsgDispatcher_C.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/comHelper/ZVTimer.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVMtDownloadFile.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/core/CGlobalNames.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/CZVScrCapEncSend.h"
#include "av_com/comHelper/ZVMutex.h"

// The record's own worker: the reconnection, and the SDK core's posts to
// its dispatcher.  Session threads (receive workers, the timer thread under
// the timer's lock, the re-attach thread) raise the events that ask for a
// post; handing the post over here takes only this queue's short lock, so
// none of them ever waits for the dispatcher while a handler waits for
// them.  Tasks run one at a time in the order given.
class CGlobalReconnectThread {
 public:
  CGlobalReconnectThread() = default;
  ~CGlobalReconnectThread() { Stop(); }
  CGlobalReconnectThread(const CGlobalReconnectThread&) = delete;
  CGlobalReconnectThread& operator=(const CGlobalReconnectThread&) = delete;

  // Once, before any Post; false when the system has no thread to give.
  [[nodiscard]] bool Start() {
    return ZVStartThread(&thread_, [this](std::stop_token stop) { Run(stop); });
  }
  // Any thread.  Dropped once stopping has begun.
  void Post(std::function<void()> task) {
    {
      std::scoped_lock lock(lock_);
      if (stopped_) return;
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  // Joins the thread; a task that runs is finished, waiting ones are dropped.
  void Stop() {
    {
      std::scoped_lock lock(lock_);
      stopped_ = true;
    }
    ZVStopThread(&thread_);
  }

 private:
  void Run(std::stop_token stop) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, stop, [this]() ZV_REQUIRES(lock_) { return !tasks_.empty(); });
        if (stop.stop_requested()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  ZVMutex lock_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> tasks_ ZV_GUARDED_BY(lock_);
  bool stopped_ ZV_GUARDED_BY(lock_) = false;
  std::jthread thread_;  // last: joined before the members it uses go
};

CGlobalLoginFields::CGlobalLoginFields() = default;
CGlobalLoginFields::~CGlobalLoginFields() = default;

namespace {

using State = CGlobalLoginState;

ZVTimer* SessionTimer(CGlobal* g) {
  return g != nullptr && g->protocol != nullptr ? ZVBaseProtocol_Timer(g->protocol->dispatcher) : nullptr;
}

// Empties the room and user lists (the new-user queue points into the user
// list, so it goes first) and, with clear_own, the own status bits.
void EmptyLists(CGlobal* g, bool clear_own) {
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  {
    std::scoped_lock queue(*g->status->pNewUserLock);
    g->status->pNewUserQueue->RemoveAll();
  }
  CRoomList_RemoveAll(g->status->pRoomList);
  CUserList_RemoveAll(g->status->pUserList);
  if (clear_own) g->status->MyUserInfo.dwStatus = 0;
}

// The master login itself; the caller holds the login lock.
void StartMasterLogin(CGlobal* g) {
  CGlobal_SetLoginState(g, State::kMasterLogin);
  EmptyLists(g, false);
  // The board stays through a reconnection's re-login: the members still
  // see it, and give it back once the room is entered again, since a
  // restarted server knows none of it.  A board sent again is not doubled
  // (CZVEWBData_C leaves a graph it holds as it is).
  g->board_give_back.store(false);
  g->room_initialised.store(0);
  g->db_call_tested = 0;
  if (g->downloader != nullptr) ZVMtDownloadFile_Reset(g->downloader, g->protocol->m_socketManager);
  if (SZVProtocolAM_LoginServer(g->protocol) != 1) {
    ZVLog_Printf(0, "CGlobal_LoginServer: the login thread did not start");
    CGlobal_SetLoginState(g, State::kIdle);
  }
}

void CancelBackoff(CGlobal* g) ZV_REQUIRES(g->login.lock) {
  g->login.backoff_armed = false;
  g->login.next_try_tick.store(0);
  CGlobal_KillTimer(g, kCGlobalTimerReconnect);
}

// The time a lost session has left to be restored (0 when it is up), and
// 0xFFFFFFFF without a limit; the caller holds the login lock.
uint32_t GiveUpLeftMs(CGlobal* g) ZV_REQUIRES(g->login.lock) {
  const uint32_t limit = g->login.intervals.give_up_ms;
  if (limit == 0 || !g->login.give_up_armed) return 0xFFFFFFFFu;
  const uint32_t since = ZVGetTickCount_C() - g->login.loss_tick;
  return since < limit ? limit - since : 0;
}

// Starts the give-up clock at the first loss (a later one of the same
// restoration keeps the first's time) and sets the timer for what is left
// of it; the caller holds the login lock.
void ArmGiveUp(CGlobal* g) ZV_REQUIRES(g->login.lock) {
  if (!g->login.give_up_armed) {
    g->login.give_up_armed = true;
    g->login.loss_tick = ZVGetTickCount_C();
    g->login.last_failure = kCGlobalReloginUnreachable;
  }
  const uint32_t left = GiveUpLeftMs(g);
  if (left == 0xFFFFFFFFu) return;
  CGlobal_SetTimer(g, kCGlobalTimerGiveUp, std::max<uint32_t>(left, 1));
}

void DisarmGiveUp(CGlobal* g) ZV_REQUIRES(g->login.lock) {
  g->login.give_up_armed = false;
  CGlobal_KillTimer(g, kCGlobalTimerGiveUp);
}

// Ends a reconnection; the caller holds the login lock.
void EndSeries(CGlobal* g) ZV_REQUIRES(g->login.lock) {
  g->login.series.store(false);
  g->login.attempts = 0;
  CancelBackoff(g);
  DisarmGiveUp(g);
}

// Everything of the session goes; the caller holds the login lock.
void LogOutLocked(CGlobal* g) ZV_REQUIRES(g->login.lock);

// The wait after the failed-th failed re-login in a row (failed >= 1).
uint32_t BackoffMs(const CGlobalReconnectIntervals& iv, uint32_t failed) {
  const uint32_t shift = std::min<uint32_t>(failed > 0 ? failed - 1 : 0, 31);
  const uint64_t ms = static_cast<uint64_t>(iv.first_ms) << shift;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, iv.max_ms));
}

// What a failed re-login leads to, told to the facade after unlocking.
struct Outcome {
  enum class Kind { kNone, kWait, kEnded } kind = Kind::kNone;
  CGlobalReconnectWaitNotice wait;
  int32_t code = 0;
};

// One re-login of the reconnection; the caller holds the login lock, which
// is let go while the facade hears of it.
void StartRelogin(CGlobal* g, int32_t sub_code) ZV_REQUIRES(g->login.lock) {
  g->login.attempts = std::min<uint32_t>(g->login.attempts + 1, 64);
  const uint32_t attempt = g->login.attempt_id.fetch_add(1) + 1;
  g->login.backoff_sub_code.store(sub_code);

  uint32_t room_id = 0;
  {
    std::scoped_lock session(ZVMStatus_SessionLock(g->status));
    room_id = g->status->CurRoom.dwRoomID;
    // A second loss before the room was entered again keeps the room of
    // the first.
    if (room_id != 0) {
      g->param->m_nAutoLoginRoomID = static_cast<int32_t>(room_id);
    } else {
      room_id = static_cast<uint32_t>(g->param->m_nAutoLoginRoomID);
    }
  }
  ZVLog_Printf(0, "On_ICMD_RecntServer[%d] RoomID:%u re-login %u", sub_code, room_id, g->login.attempts);
  g->reconnecting.store(1);
  CGlobal_SetLoginState(g, State::kReconnecting);
  // The facade learns of it outside the lock: its handling may log out.
  g->login.lock.unlock();
  CGlobal_OnProtocolStatus((static_cast<uint32_t>(sub_code) << 16) | kCGlobalEventReconnect, nullptr, 0, g);
  g->login.lock.lock();
  if (CGlobal_GetLoginState(g) != State::kReconnecting || g->login.backoff_armed || !g->login.series.load() ||
      g->login.attempt_id.load() != attempt || g->login.put_out.load()) {
    ZVLog_Printf(0, "On_ICMD_RecntServer[%d]: logged out meanwhile", sub_code);
    return;
  }
  StartMasterLogin(g);
  CGlobal_KillTimer(g, kCGlobalTimerVideoStatus);
  CGlobal_KillTimer(g, kCGlobalTimerAssPower);
}

// A re-login failed with code; the caller holds the login lock.  A final
// refusal ends the reconnection, anything else is tried again after the
// back-off.
Outcome FailRelogin(CGlobal* g, int32_t code) ZV_REQUIRES(g->login.lock) {
  const int32_t sub_code = g->login.backoff_sub_code.load();
  Outcome out;
  out.code = code;
  if (CGlobal_IsFinalRefusal(code)) {
    ZVLog_Printf(0, "On_ICMD_RecntServer[%d]: refused [%d], reconnection ends", sub_code, code);
    EndSeries(g);
    out.kind = Outcome::Kind::kEnded;
    return out;
  }
  g->login.last_failure = code;
  const uint32_t left = GiveUpLeftMs(g);
  if (left == 0) {
    ZVLog_Printf(0, "On_ICMD_RecntServer[%d]: failed [%d] after %u ms of tries, reconnection ends", sub_code, code,
                 g->login.intervals.give_up_ms);
    EndSeries(g);
    out.kind = Outcome::Kind::kEnded;
    return out;
  }
  // A step that would end after the give-up is cut to it: the last re-login
  // goes then, and the reconnection ends only if that one fails too (the
  // give-up timer, due at the same moment, lets it go first).
  const uint32_t delay = std::min(BackoffMs(g->login.intervals, g->login.attempts), left);
  g->login.backoff_armed = true;
  g->login.next_try_tick.store(ZVGetTickCount_C() + delay);
  CGlobal_SetLoginState(g, State::kReconnecting);
  CGlobal_SetTimer(g, kCGlobalTimerReconnect, delay);
  ZVLog_Printf(0, "On_ICMD_RecntServer[%d]: re-login failed [%d], reconnection %u in %u ms", sub_code, code,
               g->login.attempts + 1, delay);
  out.kind = Outcome::Kind::kWait;
  out.wait.wait_ms = delay;
  out.wait.attempt = g->login.attempts + 1;
  out.wait.code = code;
  return out;
}

// Tells the facade; no lock held.
void Announce(CGlobal* g, Outcome out) {
  if (out.kind == Outcome::Kind::kWait) {
    CGlobal_OnProtocolStatus(kCGlobalEventReconnectWait, &out.wait, static_cast<uint32_t>(sizeof out.wait), g);
  } else if (out.kind == Outcome::Kind::kEnded) {
    // Nothing of the session stays behind a reconnection that ended (a
    // master login may stand after a refused room entry).
    CGlobal_LogoutServer(g);
    CGlobal_OnProtocolStatus(kCGlobalEventReconnectEnded, &out.code, static_cast<uint32_t>(sizeof out.code), g);
  }
}

// A loss (message 1), on the record's worker.  from_timer: the back-off
// timer's turn has come.
void Reconnect(CGlobal* g, int32_t sub_code, bool from_timer) {
  if (g->alive.load() == 0) return;
  std::unique_lock lock(g->login.lock);
  if (g->login.put_out.load()) {
    ZVLog_Printf(0, "On_ICMD_RecntServer[%d]: put out of the room, no reconnection", sub_code);
    return;
  }
  if (CGlobal_GetLoginState(g) == State::kIdle) {
    ZVLog_Printf(0, "On_ICMD_RecntServer[%d]: logged out, no reconnection", sub_code);
    return;
  }
  if (from_timer) {
    if (!g->login.backoff_armed || !g->login.series.load()) return;  // cancelled meanwhile
    g->login.backoff_armed = false;
    g->login.next_try_tick.store(0);
    StartRelogin(g, g->login.backoff_sub_code.load());
    return;
  }
  if (g->login.backoff_armed) {
    ZVLog_Printf(0, "On_ICMD_RecntServer[%d]: a reconnection is already waiting", sub_code);
    return;
  }
  if (!g->login.series.load()) {
    // A loss after the room was entered: the first re-login goes at once.
    g->login.series.store(true);
    g->login.attempts = 0;
    // A loss the re-attach could not mend keeps the time of its link-down.
    ArmGiveUp(g);
    StartRelogin(g, sub_code);
    return;
  }
  // A loss while a re-login runs (its room request found no master
  // connection, or its new session broke before the room was entered):
  // that re-login failed.
  const Outcome out = FailRelogin(g, kCGlobalReloginUnreachable);
  lock.unlock();
  Announce(g, out);
}

// A failed re-login reported by a status handler, on the record's worker.
void ReloginFailed(CGlobal* g, int32_t code, uint32_t attempt) {
  if (g->alive.load() == 0) return;
  std::unique_lock lock(g->login.lock);
  if (!g->login.series.load() || g->login.attempt_id.load() != attempt || CGlobal_GetLoginState(g) == State::kIdle) {
    return;
  }
  // A loss handled first may have set the re-login's retry already; a final
  // refusal of that re-login ends the reconnection all the same.
  if (g->login.backoff_armed && !CGlobal_IsFinalRefusal(code)) return;
  const Outcome out = FailRelogin(g, code);
  lock.unlock();
  Announce(g, out);
}

// Whether a re-login of the reconnection has been sent and not yet
// answered; the caller holds the login lock.  Its own time-outs (the
// master's and the room's answer) bound it, and its end is reported.
bool ReloginUnderWay(CGlobal* g) ZV_REQUIRES(g->login.lock) {
  if (!g->login.series.load() || g->login.backoff_armed) return false;
  const State state = CGlobal_GetLoginState(g);
  return state == State::kMasterLogin || state == State::kRoomChoice || state == State::kRoomLogin;
}

// The give-up timer's turn, on the record's worker.  A re-login announced
// for this moment (the last back-off step is cut to the limit, and its
// timer reaches the worker by a longer road) goes now, and one already
// sent runs to its answer: the user was told a try would come, and a
// server back just in time must get it.  The reconnection then ends when
// that try fails (FailRelogin finds no time left).  Anything else under
// way, the re-attach included, ends now with the last failure.
void GiveUp(CGlobal* g) {
  if (g->alive.load() == 0) return;
  std::unique_lock lock(g->login.lock);
  if (!g->login.give_up_armed) return;  // the link or the room is back, or a logout came
  const uint32_t left = GiveUpLeftMs(g);
  if (left == 0xFFFFFFFFu) return;
  if (left > 0) {
    // A timer set for an earlier loss, or set again meanwhile.
    CGlobal_SetTimer(g, kCGlobalTimerGiveUp, left);
    return;
  }
  const bool reattaching = g->protocol != nullptr && SZVProtocolAM_ReattachRunning(g->protocol);
  if (!g->login.series.load() && !reattaching) {
    // Between the re-attach that gave up and the reconnection it starts, or
    // a loss that nothing restores: the clock stays, and the reconnection,
    // if one comes, ends at once.
    return;
  }
  if (g->login.series.load() && g->login.backoff_armed) {
    ZVLog_Printf(0, "On_ICMD_RecntServer: %u ms after the loss; the re-login announced for now goes, the last",
                 g->login.intervals.give_up_ms);
    g->login.backoff_armed = false;
    g->login.next_try_tick.store(0);
    CGlobal_KillTimer(g, kCGlobalTimerReconnect);
    StartRelogin(g, g->login.backoff_sub_code.load());
    return;
  }
  if (ReloginUnderWay(g)) {
    ZVLog_Printf(0, "On_ICMD_RecntServer: %u ms after the loss; the re-login under way is the last",
                 g->login.intervals.give_up_ms);
    return;
  }
  ZVLog_Printf(0, "On_ICMD_RecntServer: nothing restored %u ms after the loss (%s), reconnection ends [%d]",
               g->login.intervals.give_up_ms, reattaching ? "re-attaching" : "re-logging in", g->login.last_failure);
  EndSeries(g);
  Outcome out;
  out.kind = Outcome::Kind::kEnded;
  out.code = g->login.last_failure;
  lock.unlock();
  Announce(g, out);
}

void LinkDown(CGlobal* g) {
  if (g->alive.load() == 0) return;
  std::scoped_lock lock(g->login.lock);
  if (g->login.put_out.load() || CGlobal_GetLoginState(g) == State::kIdle) return;
  ArmGiveUp(g);
}

void LinkBack(CGlobal* g) {
  if (g->alive.load() == 0) return;
  std::scoped_lock lock(g->login.lock);
  if (!g->login.series.load()) DisarmGiveUp(g);
}

}  // namespace

// ---- Login state ----

CGlobalLoginState CGlobal_GetLoginState(const CGlobal* g) {
  return g != nullptr ? static_cast<State>(g->login.state.load()) : State::kIdle;
}

void CGlobal_SetLoginState(CGlobal* g, CGlobalLoginState state) {
  if (g == nullptr) return;
  g->login.state.store(static_cast<int32_t>(state));
}

bool CGlobal_AdvanceLoginState(CGlobal* g, CGlobalLoginState from, CGlobalLoginState to) {
  if (g == nullptr) return false;
  int32_t expected = static_cast<int32_t>(from);
  return g->login.state.compare_exchange_strong(expected, static_cast<int32_t>(to));
}

bool CGlobal_CanTakeLoginParams(const CGlobal* g) {
  const State s = CGlobal_GetLoginState(g);
  return s == State::kIdle || s == State::kRoomChoice || s == State::kInRoom;
}

// ---- Set-up ----

void CGlobal_AddLoginHandlers(CGlobal* g) {
  if (g == nullptr || g->dispatcher == nullptr) return;
  g->login.thread = std::make_unique<CGlobalReconnectThread>();
  if (!g->login.thread->Start()) {
    // Without it there is no reconnection, and the core's posts are dropped.
    ZVLog_Printf(0, "CGlobal_AddLoginHandlers: the reconnect thread did not start");
    g->login.thread.reset();
  }
  CZVMsgDispatcher_C_AddHandler(g->dispatcher, kCGlobalMsgReconnect, &On_ICMD_RecntServer);
  CZVMsgDispatcher_C_AddHandler(g->dispatcher, kCGlobalMsgLoginRoomInit, &On_ICMD_LoginRoomInit);
}

void CGlobal_StopLoginThread(CGlobal* g) {
  if (g == nullptr || !g->login.thread) return;
  g->login.thread->Stop();
  g->login.thread.reset();
}

void CGlobal_SetReconnectIntervals(CGlobal* g, const CGlobalReconnectIntervals& intervals) {
  if (g == nullptr) return;
  std::scoped_lock lock(g->login.lock);
  g->login.intervals = intervals;
}

// ---- Reconnection ----

bool CGlobal_IsFinalRefusal(int32_t code) {
  // By the refusal table: 1 wrong user name or password, 3 wrong version,
  // 5 hardware number, 9 wrong password, 10 kicked out, 11 room cannot be
  // used, 12 version too old, 17 application not allowed, 18 balance, 19
  // illegal code.  The rest (a busy or full server, the user still
  // online, a database fault, no answer, no connection) may pass.
  switch (code) {
    case 1:
    case 3:
    case 5:
    case 9:
    case 10:
    case 11:
    case 12:
    case 17:
    case 18:
    case 19:
      return true;
    default:
      return false;
  }
}

bool CGlobal_IsReconnecting(const CGlobal* g) { return g != nullptr && g->login.series.load(); }

int64_t CGlobal_ReconnectNextTryMs(const CGlobal* g) {
  if (g == nullptr) return -1;
  const uint32_t at = g->login.next_try_tick.load();
  if (at == 0 || !g->login.series.load()) return -1;
  const auto left = static_cast<int32_t>(at - ZVGetTickCount_C());
  return left > 0 ? left : 0;
}

bool CGlobal_OnReloginFailed(CGlobal* g, int32_t code) {
  if (g == nullptr || !g->login.thread || !g->login.series.load()) return false;
  const uint32_t attempt = g->login.attempt_id.load();
  g->login.thread->Post([g, code, attempt] { ReloginFailed(g, code, attempt); });
  return true;
}

void CGlobal_OnRoomEntered(CGlobal* g) {
  if (g == nullptr || !g->login.series.exchange(false) || !g->login.thread) return;
  ZVLog_Printf(0, "On_ICMD_RecntServer: the room is entered again, reconnection done");
  // The give-back names what the user took off; nothing is left to send
  // again for a re-attach.
  g->board_erasures.Clear();
  g->board_give_back.store(true);
  g->login.thread->Post([g] {
    std::scoped_lock lock(g->login.lock);
    // A loss that came meanwhile has started a reconnection of its own.
    if (g->login.series.load()) return;
    g->login.attempts = 0;
    CancelBackoff(g);
    DisarmGiveUp(g);
  });
}

void CGlobal_OnLinkDown(CGlobal* g) {
  if (g == nullptr || !g->login.thread) return;
  g->login.thread->Post([g] { LinkDown(g); });
}

void CGlobal_OnLinkBack(CGlobal* g) {
  if (g == nullptr || !g->login.thread) return;
  g->login.thread->Post([g] { LinkBack(g); });
}

void CGlobal_OnPutOut(CGlobal* g) {
  if (g == nullptr) return;
  // First, without the login lock (a status handler must not wait for it):
  // a loss handled from now on starts nothing, and a re-login that is
  // between its steps stops at the next.
  g->login.put_out.store(true);
  g->login.attempt_id.fetch_add(1);
  const bool reconnecting = g->login.series.exchange(false);
  ZVLog_Printf(0, "CGlobal_OnPutOut: put out of the room%s", reconnecting ? ", reconnection ends" : "");
  if (!g->login.thread) return;
  // The rest on the record's worker, after the reconnection's steps that
  // run there now.  The kicked-out session has left room and master
  // already; a re-login that a loss started has a session of its own by
  // now, and that goes too.
  g->login.thread->Post([g, reconnecting] {
    std::scoped_lock lock(g->login.lock);
    if (!g->login.put_out.load()) return;  // the application logged in again
    const State state = CGlobal_GetLoginState(g);
    const bool relogin = reconnecting || g->login.series.load() || (state != State::kInRoom && state != State::kIdle);
    EndSeries(g);
    if (relogin && g->protocol != nullptr) {
      LogOutLocked(g);
    } else {
      CGlobal_SetLoginState(g, State::kIdle);
    }
  });
}

void CGlobal_SetReconnectGiveUpMs(CGlobal* g, uint32_t give_up_ms) {
  if (g == nullptr) return;
  std::scoped_lock lock(g->login.lock);
  g->login.intervals.give_up_ms = give_up_ms;
}

void CGlobal_PostFromCore(CGlobal* g, uint32_t id, int32_t wparam, int32_t lparam) {
  if (g == nullptr) return;
  if (!g->login.thread) {
    (void)CGlobal_PostMessage(g, id, wparam, lparam, g);
    return;
  }
  g->login.thread->Post([g, id, wparam, lparam] { (void)CGlobal_PostMessage(g, id, wparam, lparam, g); });
}

// ---- Operations ----

int32_t CGlobal_CheckLoginName(CGlobal* g) {
  if (g == nullptr || g->param == nullptr || g->status == nullptr) return 0;
  size_t bytes = 0;
  bool utf8 = false;
  bool guest = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    bytes = g->login_name_bytes;
    utf8 = g->param->ServerUTF8 != 0;
    guest = g->param->AnonymousUser != 0;
  }
  const size_t most = CGlobal_LoginNameMaxBytes(utf8);
  if (guest || bytes <= most) return 0;
  ZVLog_Printf(0,
               "CGlobal_LoginServer: login name of %zu bytes, this server's name field carries %zu (ServerUTF8[%d]); "
               "not sent [%d]",
               bytes, most, utf8 ? 1 : 0, kCGlobalLoginNameTooLong);
  return kCGlobalLoginNameTooLong;
}

void CGlobal_LoginServer(CGlobal* g) {
  if (g == nullptr || g->protocol == nullptr) return;
  int32_t refusal = 0;
  {
    std::scoped_lock lock(g->login.lock);
    // The application's own login ends a reconnection, and may follow a
    // kick-out.  It is a new sign-in, which takes the account's place
    // wherever it is held, not the return of this client to a place it
    // held: it presents no proof of one.
    g->login.put_out.store(false);
    SZVProtocolAM_ForgetPlace(g->protocol);
    EndSeries(g);
    refusal = CGlobal_CheckLoginName(g);
    if (refusal == 0) {
      // The application's own login starts with no board; a room entered
      // after a logout or a kick-out holds none of an earlier one.
      CGlobal_EWB_ClearRoom(g);
      StartMasterLogin(g);
      return;
    }
    CGlobal_SetLoginState(g, State::kIdle);
  }
  // Told as a refused master login, by the road of the session's answer.
  CGlobal_OnProtocolStatus(kCGlobalEventLoginRefused, &refusal, static_cast<uint32_t>(sizeof refusal), g);
}

int32_t CGlobal_LoginRoom(CGlobal* g, uint32_t room_id) {
  if (g == nullptr || g->protocol == nullptr) return kCGlobalLoginRoomUnknown;
  ZV_SROOM room{};
  char class_pwd[sizeof g->param->ClassPwd + 1] = {};
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    const ZV_SROOM* listed = CRoomList_Find(g->status->pRoomList, room_id);
    if (listed != nullptr) room = *listed;
    memcpy(class_pwd, g->param->ClassPwd, sizeof g->param->ClassPwd);
    if (listed == nullptr) room.dwRoomID = 0;
  }
  if (room.dwRoomID == 0 || room.dwRoomID != room_id) {
    ZVLog_Printf(0, "CGlobal_LoginRoom: room[%u] is not in the room list", room_id);
    explicit_bzero(class_pwd, sizeof class_pwd);
    return kCGlobalLoginRoomUnknown;
  }
  if (room.nValueK != 0) {
    const int32_t verdict = CGlobal_VerifyRoomPassword(nullptr, room.szPassword, sizeof room.szPassword, class_pwd);
    explicit_bzero(class_pwd, sizeof class_pwd);
    explicit_bzero(room.szPassword, sizeof room.szPassword);
    if (verdict != 0) {
      ZVLog_Printf(0, "CGlobal_LoginRoom: room[%u] ClassPwd does not match", room_id);
      return kCGlobalLoginRoomBadPassword;
    }
  }
  explicit_bzero(class_pwd, sizeof class_pwd);
  CGlobal_SetLoginState(g, State::kRoomLogin);
  LoginRoom(g->protocol, &room);
  explicit_bzero(&room, sizeof room);
  return kCGlobalLoginRoomStarted;
}

int32_t CGlobal_VerifyRoomPassword(void* unused, const uint8_t* stored, size_t length, const char* given) {
  (void)unused;
  constexpr size_t kMax = 256;
  if (stored == nullptr) return 0;
  length = std::min(length, kMax);
  if (std::all_of(stored, stored + length, [](uint8_t b) { return b == 0; })) return 0;
  const size_t whole = length / 8 * 8;
  uint8_t plain[kMax + 1] = {};
  if (whole == 0 || ZVDES_CryptWithDefaultKey(plain, stored, whole, 0) != 1) {
    ZVLog_Printf(0, "CGlobal_VerifyRoomPassword: the stored password cannot be deciphered; refused");
    return kCGlobalLoginRoomBadPassword;
  }
  plain[whole] = 0;
  const char* text = reinterpret_cast<const char*>(plain);
  const int32_t verdict =
      text[0] != 0 && strcmp(text, given != nullptr ? given : "") != 0 ? kCGlobalLoginRoomBadPassword : 0;
  explicit_bzero(plain, sizeof plain);
  return verdict;
}

void CGlobal_LogoutServer(CGlobal* g) {
  if (g == nullptr || g->protocol == nullptr) return;
  ZVLog_Printf(0, "CGlobal_LogoutServer");
  std::scoped_lock lock(g->login.lock);
  LogOutLocked(g);
}

namespace {

void LogOutLocked(CGlobal* g) ZV_REQUIRES(g->login.lock) {
  CGlobal_SetLoginState(g, State::kIdle);
  EndSeries(g);
  CGlobal_KillTimer(g, kCGlobalTimerUnused3);
  CGlobal_KillTimer(g, kCGlobalTimerVideoStatus);
  CGlobal_KillTimer(g, kCGlobalTimerAssPower);
  CGlobal_KillTimer(g, kCGlobalTimerVoiceCheck);
  CGlobal_KillTimer(g, kCGlobalTimerAudioWatchdog);
  (void)CGlobal_StopVocCast(g);
  CGlobal_AudioLeaveVoiceActivated(g);
  CGlobal_StopCastScreen(g);
  SZVProtocolAM_LogoutServer(g->protocol);
  CGlobal_RVideoStopAll(g);
  EmptyLists(g, true);
  CGlobal_EWB_ClearRoom(g);
  if (g->uploader != nullptr) CZVFileUpload_Stop(g->uploader);
  CGlobal_StopDBCallTest(g);
}

}  // namespace

// ---- Dispatcher handlers ----

int32_t On_ICMD_RecntServer(uint32_t id, int32_t sub_code, int32_t lparam, void* pointer) {
  (void)id;
  auto* g = static_cast<CGlobal*>(pointer);
  if (g == nullptr || !g->login.thread) return 0;
  const bool from_timer = lparam == kCGlobalReconnectFromTimer;
  g->login.thread->Post([g, sub_code, from_timer] { Reconnect(g, sub_code, from_timer); });
  return 0;
}

int32_t On_ICMD_LoginRoomInit(uint32_t id, int32_t wparam, int32_t lparam, void* pointer) {
  (void)id;
  (void)wparam;
  (void)lparam;
  auto* g = static_cast<CGlobal*>(pointer);
  if (g == nullptr || g->protocol == nullptr) return 0;
  ZVLog_Printf(0, "On_ICMD_LoginRoomInit");
  if (CGlobal_GetLoginState(g) == State::kIdle) {
    ZVLog_Printf(0, "On_ICMD_LoginRoomInit: logged out meanwhile");
    return 0;
  }
  LoginClassIni(g->protocol);
  SendVidDevStatus(g, 0);
  TestDBCall(g);
  CGlobal_SetTimer(g, kCGlobalTimerVideoStatus, 1000);
  CGlobal_EWB_GiveBackIfDue(g);
  CGlobal_OnProtocolStatus(kCGlobalEventRoomReady, nullptr, 0, g);
  if (CGlobal_IsMeTeacher(g) != 0) CGlobal_SetTimer(g, kCGlobalTimerAssPower, 5000);
  return 0;
}

// ---- SDK timers ----

void CGlobal_SetTimerEx(CGlobal* g, uint32_t n, uint32_t period_ms, CGlobalTimerCallback callback, void* user) {
  if (n > kCGlobalTimerMaxN) return;
  if (ZVTimer* timer = SessionTimer(g)) ZVTimer_AddTimer(timer, kCGlobalTimerBase + n, period_ms, callback, user);
}

void CGlobal_SetTimer(CGlobal* g, uint32_t n, uint32_t period_ms) {
  CGlobal_SetTimerEx(g, n, period_ms, &CGlobal_OnTimer, g);
}

void CGlobal_KillTimer(CGlobal* g, uint32_t n) {
  if (n > kCGlobalTimerMaxN) return;
  if (ZVTimer* timer = SessionTimer(g)) ZVTimer_RemoveTimer(timer, kCGlobalTimerBase + n);
}

void CGlobal_OnTimer(uint32_t id, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr || id < kCGlobalTimerBase) return;
  switch (id - kCGlobalTimerBase) {
    case kCGlobalTimerVideoStatus:
      UserVideoStatus(g);
      break;
    case kCGlobalTimerAssPower:
      CGlobal_KillTimer(g, kCGlobalTimerAssPower);
      CGlobal_InitAssPower(g);
      break;
    case kCGlobalTimerReconnect:
      // Message 1 again, through the worker: never the dispatcher's lock
      // under the timer's.
      CGlobal_KillTimer(g, kCGlobalTimerReconnect);
      CGlobal_PostFromCore(g, kCGlobalMsgReconnect, g->login.backoff_sub_code.load(), kCGlobalReconnectFromTimer);
      break;
    case kCGlobalTimerGiveUp:
      // The logout it may lead to joins session threads: on the worker.
      CGlobal_KillTimer(g, kCGlobalTimerGiveUp);
      if (g->login.thread) g->login.thread->Post([g] { GiveUp(g); });
      break;
    default:
      break;
  }
}

// ---- Bandwidth control ----

namespace {

void RaiseBandwidth(CGlobal* g, uint8_t direction, uint8_t change, int32_t kbps) {
  uint8_t notice[kCGlobalBandwidthNoticeSize] = {direction, change};
  memcpy(notice + 2, &kbps, sizeof kbps);  // host byte order, as the notice is defined
  CGlobal_OnProtocolStatus(kCGlobalEventBandwidth, notice, sizeof notice, g);
}

}  // namespace

uint8_t CGlobal_On_SmartNetCtrl_Detect_Upload_BW(CGlobal* g, uint8_t decrease, int32_t suggested_kbps,
                                                 int32_t* applied_kbps) {
  const int32_t value = std::max(suggested_kbps, kCGlobalMinUploadKbps);
  if (applied_kbps != nullptr && value == *applied_kbps) {
    ZVLog_Printf(0, "on_SmartNetBWCtrl_Status nSuggestBW == nRealSetBW");
    *applied_kbps = value;
    return 1;
  }
  // The video encoder's bandwidth: this platform's encoder reports 0 and
  // takes no new value.
  const int32_t old_kbps = 0;
  if (applied_kbps != nullptr) *applied_kbps = value;
  ZVLog_Printf(0, "CGlobal_On_SmartNetCtrl_Detect_Upload_BW [%d] to [%d]", old_kbps, value);
  RaiseBandwidth(g, 1, decrease, value);
  return 1;
}

uint8_t CGlobal_OnSmartNetBWCtrl(uint8_t decrease, uint8_t upload, int32_t suggested_kbps, int32_t* applied_kbps,
                                 void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr) return 0;
  if (upload != 0) {
    if (decrease != 0) {
      ZVLog_Printf(0, "SmartNetBWCtrl decrease upload bindwidth to %d", suggested_kbps);
    } else {
      ZVLog_Printf(0, "SmartNetBWCtrl increase upload bindwidth to %d", suggested_kbps);
    }
    (void)CGlobal_On_SmartNetCtrl_Detect_Upload_BW(g, decrease, suggested_kbps, applied_kbps);
    return 1;
  }
  if (decrease != 0) ZVLog_Printf(0, "SmartNetBWCtrl decrease download bindwidth to %d", suggested_kbps);
  if (suggested_kbps != 0) return 0;
  RaiseBandwidth(g, 0, 1, 0);
  return 1;
}
