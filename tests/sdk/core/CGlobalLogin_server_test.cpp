// The SDK core's login road against the local meeting server: the login
// string, master login, room entry and room initialisation (1007); a lost
// link and a server logout bring the record back into the same room (1001
// with the sub-code first), each time at once after the room was entered;
// a master that closes before its answer is tried again after the back-off
// step; a final refusal ends the reconnection; a kick-out or a final
// refusal ends it whatever comes first; a logout ends one that waits; a restarted server, with its room ports kept or
// changed, is entered again; the give-up time runs from the loss, whatever is under way, but the re-login
// announced for it is made first; room passwords; the
// receive-transport notice reaches the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/CZVMsgDispatcher_C.h"
#include "av_com/comHelper/ZVTimer.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalStatus.h"
#include "sdk/core/CGlobalTransport.h"
#include "sdk/core/ZVLoginString.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kBoard = 102;
constexpr uint32_t kBob = 1002;
constexpr int kLongWaitMs = 60000;

class Events {
 public:
  static int Forward(uint32_t code, void*, uint32_t, void* user, int32_t answer) {
    auto* self = static_cast<Events*>(user);
    std::scoped_lock lock(self->mutex_);
    self->codes_.push_back(code);
    return answer;
  }
  // Events with exactly this code (sub-code included).
  size_t Count(uint32_t code) {
    std::scoped_lock lock(mutex_);
    return static_cast<size_t>(std::count(codes_.begin(), codes_.end(), code));
  }
  bool WaitFor(uint32_t code, size_t count = 1, int timeout_ms = kLongWaitMs) {
    return ZvWaitUntil([&] { return Count(code) >= count; }, timeout_ms);
  }
  // Codes in the order they came.
  std::vector<uint32_t> Codes() {
    std::scoped_lock lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> codes_;
};

bool HasTimer(CGlobal* g, uint32_t id) {
  ZVTimer* timer = ZVBaseProtocol_Timer(g->protocol->dispatcher);
  if (timer == nullptr) return false;
  std::scoped_lock lock(timer->lock);
  return std::any_of(timer->entries.begin(), timer->entries.end(),
                     [&](const auto& e) { return e->id == id && !e->removed; });
}

class CoreLoginServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    WriteFile(work_.Sub("netcfg.dat"), "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    g_.reset(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr));
    ASSERT_NE(g_, nullptr);
    CGlobal_SetProtocolStatusCallback(g_.get(), &Events::Forward, &events_);
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 120);
    g_.reset();
    server_.Stop();
  }

  // The facade's road: the login string, then the master login.
  void LogIn(const std::string& class_pwd = "") {
    ZVLoginString s;
    s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
    s.Add("Password", "bob123").Add("WantMemberlist", 1).Add("MultiPort", 0);
    if (!class_pwd.empty()) s.Add("ClassPwd", class_pwd);
    ASSERT_EQ(CGlobal_AnalyseParam(g_.get(), s.Text().c_str(), '&', 0), 1);
    CGlobal_LoginServer(g_.get());
    ASSERT_TRUE(events_.WaitFor(kZVEventMasterLogin));
    ASSERT_TRUE(events_.WaitFor(kZVEventRoomList));
    EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kRoomChoice);
  }
  // Enters the room and waits for the room initialisation (1007).
  void Enter(uint32_t room, size_t ready_count = 1) {
    ASSERT_EQ(CGlobal_LoginRoom(g_.get(), room), kCGlobalLoginRoomStarted);
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, ready_count));
    EXPECT_TRUE(InRoom(room));
  }
  bool InRoom(uint32_t room) {
    return ZvWaitUntil(
        [&] {
          const auto members = server_.RoomMembers(room);
          return std::find(members.begin(), members.end(), kBob) != members.end();
        },
        kLongWaitMs);
  }
  // The master connection is closed after a room login; until then a
  // closed command connection is not yet a server logout.
  void WaitForMasterClosed(size_t count = 1) {
    ASSERT_TRUE(ZvWaitUntil(
        [&] {
          const auto lines = log_.Lines();
          return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return l.find("CntAckLoginRoom logout Master") != std::string::npos;
                 })) >= count;
        },
        kLongWaitMs));
  }

  ZvLogCapture log_;
  ProgramDir program_;
  ZvTempDir work_;
  ZVMeetingServer server_;
  Events events_;
  Record g_;
};

TEST_F(CoreLoginServerTest, LogsInEntersTheRoomAndInitialisesItOnce) {
  LogIn();
  Enter(kLobby);
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kInRoom);
  EXPECT_TRUE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerVideoStatus));

  CGlobal_LogoutServer(g_.get());
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
  EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerVideoStatus));
  EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerAssPower));
  std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
  EXPECT_EQ(CRoomList_GetCount(g_->status->pRoomList), 0);
  EXPECT_EQ(g_->status->pUserList->m_arrUsers.GetSize(), 0);
  EXPECT_EQ(g_->status->MyUserInfo.dwStatus, 0u);
}

TEST_F(CoreLoginServerTest, RoomPasswordsCompareCaseSensitively) {
  LogIn("BOARD");
  EXPECT_EQ(CGlobal_LoginRoom(g_.get(), 999), kCGlobalLoginRoomUnknown);
  EXPECT_EQ(CGlobal_LoginRoom(g_.get(), kBoard), kCGlobalLoginRoomBadPassword);
  {
    // A room marked as having a password but with an empty block is open.
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    ZV_SROOM* lobby = CRoomList_Find(g_->status->pRoomList, kLobby);
    ASSERT_NE(lobby, nullptr);
    lobby->nValueK = 1;
    memset(lobby->szPassword, 0, sizeof lobby->szPassword);
  }
  Enter(kLobby);
}

TEST_F(CoreLoginServerTest, RightRoomPasswordEnters) {
  LogIn("board");
  Enter(kBoard);
}

// A lost link that the re-attach cannot mend: 65555, then 1001 with
// sub-code 1 before the new login, and the same room again.
TEST_F(CoreLoginServerTest, LostLinkReentersTheSameRoom) {
  LogIn();
  Enter(kLobby);
  server_.SetReattachResult(0);
  server_.CloseCommandConnection(kBob);
  ASSERT_TRUE(events_.WaitFor(kZVEventLinkLost));
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnect | (1u << 16)));
  ASSERT_TRUE(events_.WaitFor(kZVEventRoomList, 2));
  // The automatic room is entered as the facade does on the room list.
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    EXPECT_EQ(g_->param->m_nAutoLoginRoomID, static_cast<int32_t>(kLobby));
  }
  EXPECT_EQ(g_->reconnecting.load(), 1);
  Enter(kLobby, 2);
  const auto codes = events_.Codes();
  const auto reconnect = std::find(codes.begin(), codes.end(), kCGlobalEventReconnect | (1u << 16));
  const auto second_list = std::find(reconnect, codes.end(), kZVEventRoomList);
  EXPECT_NE(second_list, codes.end());
}

TEST_F(CoreLoginServerTest, ReceiveTransportNoticeReachesTheServer) {
  LogIn();
  Enter(kLobby);
  CGlobal_SetNetRcvProtocol(g_.get(), 2, 5);
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("MeetingServer: user[1002] receives by transport 1 (kind -5)"); },
                          kLongWaitMs));
  EXPECT_EQ(CGlobal_GetNetRcvProtocol(g_.get(), 2), 1);
  CGlobal_SetNetRcvProtocol(g_.get(), 4, 0);
  EXPECT_TRUE(log_.Contains("SetNetRcvProtocol-> RcvProtocol[A:1"));
}

// ---- Reconnection ----

// A record whose status forward does what the facade does on the room list
// (the automatic room entry), so a re-login enters the room by itself, and
// keeps each event's arrival time and the reconnection notices' data.
class ReconnectEvents {
 public:
  struct Seen {
    uint32_t code;
    std::chrono::steady_clock::time_point at;
    CGlobalReconnectWaitNotice wait;
    int32_t ended;
  };
  static int Forward(uint32_t code, void* data, uint32_t length, void* user, int32_t answer) {
    auto* self = static_cast<ReconnectEvents*>(user);
    Seen seen{code, std::chrono::steady_clock::now(), {}, 0};
    if (code == kCGlobalEventReconnectWait && data != nullptr && length == sizeof seen.wait) {
      memcpy(&seen.wait, data, sizeof seen.wait);
    }
    if (code == kCGlobalEventReconnectEnded && data != nullptr && length == sizeof seen.ended) {
      memcpy(&seen.ended, data, sizeof seen.ended);
    }
    {
      std::scoped_lock lock(self->mutex_);
      self->seen_.push_back(seen);
    }
    if (code == kZVEventRoomList && self->record_ != nullptr) CGlobal_AutoEnterRoom(self->record_);
    return answer;
  }
  void AutoEnter(CGlobal* g) { record_ = g; }
  std::vector<Seen> With(uint32_t code) {
    std::scoped_lock lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& e : seen_) {
      if (e.code == code) out.push_back(e);
    }
    return out;
  }
  bool WaitFor(uint32_t code, size_t count = 1) {
    return ZvWaitUntil([&] { return With(code).size() >= count; }, kLongWaitMs);
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
  CGlobal* record_ = nullptr;
};

// A dispatcher message of the test's own, which the record's worker hands
// on after everything posted before it.
constexpr uint32_t kDrainMessage = 9999;
std::atomic<int> g_drained{0};
int32_t Drained(uint32_t, int32_t, int32_t, void*) {
  g_drained.fetch_add(1);
  return 0;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A back-off step no test waits out: a re-login that waited for it would
// not come within the tests' bounds.
constexpr uint32_t kHour = 3600000;

class CoreReconnectServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVMeetingServerOptions options;
    options.bind_address = Address();
    ASSERT_TRUE(server_.Start(options));
    WriteFile(work_.Sub("netcfg.dat"), "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    g_.reset(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr));
    ASSERT_NE(g_, nullptr);
    events_.AutoEnter(g_.get());
    CGlobal_SetProtocolStatusCallback(g_.get(), &ReconnectEvents::Forward, &events_);
    CZVMsgDispatcher_C_AddHandler(g_->dispatcher, kDrainMessage, &Drained);
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 150);
    g_.reset();
    server_.Stop();
  }
  // Logs in with the room in the login string and waits until the room is
  // ready.
  void LogInTo(uint32_t room, const std::string& class_pwd = "") {
    ZVLoginString s;
    s.Add("SrvIP", Address()).Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
    s.Add("Password", "bob123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", room);
    if (!class_pwd.empty()) s.Add("ClassPwd", class_pwd);
    ASSERT_EQ(CGlobal_AnalyseParam(g_.get(), s.Text().c_str(), '&', 0), 1);
    CGlobal_LoginServer(g_.get());
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady));
    ASSERT_TRUE(InRoom(room));
  }
  bool InRoom(uint32_t room) {
    return ZvWaitUntil(
        [&] {
          const auto members = server_.RoomMembers(room);
          return std::find(members.begin(), members.end(), kBob) != members.end();
        },
        kLongWaitMs);
  }
  // The session hands its master connection back after the room login;
  // the server's logout is taken for one only once it is gone.
  void WaitForMasterClosed(size_t count) {
    ASSERT_TRUE(ZvWaitUntil([&] { return LogLinesWith(log_, "CntAckLoginRoom logout Master") >= count; }, kLongWaitMs));
  }
  // The reconnection's events so far.
  struct Counts {
    size_t ready = 0;
    size_t relogins = 0;
    size_t waits = 0;
    size_t ended = 0;
  };
  // Logs out and enters the Lobby again with back-off steps of an hour,
  // its master connection handed back; *before: the reconnection's events
  // counted before this entry.  A cut has a minute to mend, however loaded
  // the machine: a give-up limit under test is set only after this.
  void EnterAgainWithHourSteps(Counts* before) {
    CGlobal_LogoutServer(g_.get());
    server_.SetCloseMasterLogin(false);
    CGlobal_SetReconnectIntervals(g_.get(), {kHour, kHour, 60000});
    *before = Counts{events_.With(kCGlobalEventRoomReady).size(), events_.With(kCGlobalEventReconnect).size(),
                     events_.With(kCGlobalEventReconnectWait).size(), events_.With(kCGlobalEventReconnectEnded).size()};
    const size_t closed = LogLinesWith(log_, "CntAckLoginRoom logout Master");
    ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, before->ready + 1));
    ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(closed + 1));
  }
  // The reconnection's work so far is done: everything posted to the
  // record's worker before has run.
  void DrainWorker() {
    const int before = g_drained.load();
    CGlobal_PostFromCore(g_.get(), kDrainMessage, 0, 0);
    ASSERT_TRUE(ZvWaitUntil([&] { return g_drained.load() > before; }));
  }
  void ReportDelay(const std::string& what, double seconds) {
    RecordProperty(what, std::to_string(seconds));
    std::printf("[ figure   ] %s: %.3f s\n", what.c_str(), seconds);
  }
  // The meeting server's address, the master's in the login string.
  virtual const char* Address() const { return "127.0.0.60"; }

  ZvLogCapture log_;
  ProgramDir program_;
  ZvTempDir work_;
  ZVMeetingServer server_;
  ReconnectEvents events_;
  Record g_;
};

// Three server logouts, each after the room was entered again: every one
// logs in again at once into the same room (a back-off of an hour would
// hold any of them past the wait), one 1001 with sub-code 0 per logout,
// and no failed re-login in between.
TEST_F(CoreReconnectServerTest, EachServerLogoutLogsInAgainAtOnce) {
  CGlobal_SetReconnectIntervals(g_.get(), {kHour, kHour});
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  for (size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(round));
    server_.SendServerLogout(kBob);
    ASSERT_TRUE(events_.WaitFor(kZVEventServerLogout, round));
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnect, round));
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, round + 1));
    EXPECT_TRUE(InRoom(kLobby));
    const auto delay =
        events_.With(kCGlobalEventReconnect)[round - 1].at - events_.With(kZVEventServerLogout)[round - 1].at;
    ReportDelay("logout " + std::to_string(round) + " to re-login", Seconds(delay));
    // Well under the back-off step: the re-login did not wait one.
    EXPECT_LT(delay, std::chrono::minutes(30));
  }
  EXPECT_TRUE(events_.With(kCGlobalEventReconnectWait).empty());
  EXPECT_EQ(events_.With(kCGlobalEventReconnect).size(), 3u);
  EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kInRoom);
}

// A cut link that the re-attach cannot mend, after an earlier reconnection:
// the master login goes as soon as the re-attach gives up (65555).
TEST_F(CoreReconnectServerTest, CutLinkLogsInAgainAsSoonAsTheReattachGivesUp) {
  CGlobal_SetReconnectIntervals(g_.get(), {kHour, kHour});
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(1));
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, 2));
  ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(2));

  server_.SetReattachResult(0);
  server_.CloseCommandConnection(kBob);
  ASSERT_TRUE(events_.WaitFor(kZVEventLinkLost));
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnect | (1u << 16)));
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, 3));
  // The loss was told when the re-attach began, before it gave up.
  ASSERT_EQ(events_.With(kCGlobalEventLinkDown).size(), 1u);
  EXPECT_LE(events_.With(kCGlobalEventLinkDown)[0].at, events_.With(kZVEventLinkLost)[0].at);
  EXPECT_TRUE(events_.With(kCGlobalEventLinkBack).empty());
  EXPECT_TRUE(InRoom(kLobby));
  const auto delay = events_.With(kCGlobalEventReconnect | (1u << 16))[0].at - events_.With(kZVEventLinkLost)[0].at;
  ReportDelay("re-attach given up to re-login", Seconds(delay));
  EXPECT_LT(delay, std::chrono::minutes(30));
  EXPECT_TRUE(events_.With(kCGlobalEventReconnectWait).empty());
}

// A master that closes the connection instead of answering fails the
// re-login at once (not after the answer time-out, here an hour): it is
// tried again after the first back-off step, then after twice that, and
// enters the room once the master answers again.  The failed logins never
// reach the forward as login results.
TEST_F(CoreReconnectServerTest, MasterClosingBeforeItsAnswerIsTriedAgainAfterTheBackOffStep) {
  CGlobal_SetReconnectIntervals(g_.get(), {200, 30000});
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    g_->param->dwLoginTimeout = kHour;
  }
  ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(1));
  server_.SetCloseMasterLogin(true);
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectWait, 2));
  server_.SetCloseMasterLogin(false);
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, 2));
  EXPECT_TRUE(InRoom(kLobby));

  const auto waits = events_.With(kCGlobalEventReconnectWait);
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[0].wait.code, kCGlobalReloginUnreachable);
  EXPECT_EQ(waits[0].wait.wait_ms, 200u);
  EXPECT_EQ(waits[0].wait.attempt, 2u);
  EXPECT_EQ(waits[1].wait.code, kCGlobalReloginUnreachable);
  EXPECT_EQ(waits[1].wait.wait_ms, 400u);
  EXPECT_EQ(waits[1].wait.attempt, 3u);
  const auto relogins = events_.With(kCGlobalEventReconnect);
  ASSERT_GE(relogins.size(), 3u);
  EXPECT_EQ(relogins.size(), waits.size() + 1);
  ReportDelay("closed master: first re-login to its failure", Seconds(waits[0].at - relogins[0].at));
  ReportDelay("closed master: failure to the next re-login", Seconds(relogins[1].at - waits[0].at));
  // Each failure came long before the answer time-out, and each retry
  // waited its step rather than going at once.  The step runs from the
  // core's own clock reading, taken just before the wait event reaches the
  // recorder, so the times seen here may be short of it by that delivery.
  constexpr auto kDelivery = std::chrono::milliseconds(50);
  EXPECT_LT(waits[0].at - relogins[0].at, std::chrono::minutes(30));
  EXPECT_GE(relogins[1].at - waits[0].at, std::chrono::milliseconds(200) - kDelivery);
  EXPECT_GE(relogins[2].at - waits[1].at, std::chrono::milliseconds(400) - kDelivery);
  // Only the two successful master logins reached the forward.
  EXPECT_EQ(events_.With(kZVEventMasterLogin).size(), 2u);
  EXPECT_TRUE(log_.Contains("SendLoginPack: the master closed the connection before its answer"));
  EXPECT_FALSE(log_.Contains("SendLoginPack TimeOut"));
}

// A refusal that waiting cannot change ends the reconnection after one
// re-login: one 1104 with the refusal, the session logged out, no timer,
// nothing more to come.  The refusal comes from the master or from the
// core's own automatic room entry (the room password no longer matches).
TEST_F(CoreReconnectServerTest, FinalRefusalEndsTheReconnection) {
  struct Row {
    const char* name;
    int master_result;    // -1: the master accepts
    bool wrong_room_pwd;  // the room password changed meanwhile
    int32_t refusal;
  };
  const Row rows[] = {
      {"master refuses with 9", 9, false, 9},
      {"master refuses with 11", 11, false, 11},
      {"room password no longer matches", -1, true, kCGlobalLoginRoomBadPassword},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CGlobal_LogoutServer(g_.get());
    server_.SetLoginResult(-1);
    // A retry, were there one, would come at once.
    CGlobal_SetReconnectIntervals(g_.get(), {1, 1});
    const size_t ready = events_.With(kCGlobalEventRoomReady).size();
    const size_t relogins = events_.With(kCGlobalEventReconnect).size();
    const size_t ended = events_.With(kCGlobalEventReconnectEnded).size();
    const size_t closed = LogLinesWith(log_, "CntAckLoginRoom logout Master");
    ASSERT_NO_FATAL_FAILURE(LogInTo(kBoard, "board"));
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, ready + 1));
    ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(closed + 1));
    if (r.master_result >= 0) server_.SetLoginResult(r.master_result);
    if (r.wrong_room_pwd) {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      snprintf(g_->param->ClassPwd, sizeof g_->param->ClassPwd, "%s", "BOARD");
    }
    server_.SendServerLogout(kBob);
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectEnded, ended + 1));
    ASSERT_NO_FATAL_FAILURE(DrainWorker());
    EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded).size(), ended + 1);
    EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded).back().ended, r.refusal);
    EXPECT_EQ(events_.With(kCGlobalEventReconnect).size(), relogins + 1);
    EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
    EXPECT_EQ(CGlobal_ReconnectNextTryMs(g_.get()), -1);
    EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
    EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerReconnect));
  }
  EXPECT_TRUE(events_.With(kCGlobalEventReconnectWait).empty());
}

// A kick-out ends every reconnection at once, whether the record hears of
// it before the link loss that follows it or after that loss has started a
// re-login; a final refusal of a re-login does too when a loss was handled
// before it.  Each time nothing brings the user back: no re-login is under
// way or waits, and the record is logged out.  The kick-out comes as the
// session's dispatch handles it on receipt, and each event at the point in
// the other's course that the row names, so the order is the row's.
TEST_F(CoreReconnectServerTest, KickOutAndFinalRefusalEndTheReconnectionWhateverComesFirst) {
  enum class Order { kKickOutThenLoss, kLossThenKickOut, kLossThenFinalRefusal };
  struct Row {
    const char* name;
    Order order;
    size_t relogins;  // 1001s the row brings
  };
  const Row rows[] = {
      {"kick-out, then the loss", Order::kKickOutThenLoss, 0},
      {"loss, its re-login under way, a second loss, then a final refusal", Order::kLossThenFinalRefusal, 1},
      {"loss, its re-login under way, then the kick-out", Order::kLossThenKickOut, 1},
  };
  // A retry, were there one, would not come within the test.
  CGlobal_SetReconnectIntervals(g_.get(), {kHour, kHour});
  const auto kick_out = [&] {
    const uint8_t limit[4] = {0, 0, 0, 0};
    RcvConnectCmd(g_->protocol, static_cast<uint16_t>(CNT_KICKOUT << 8), limit, sizeof limit, ZVPacketOrigin{});
  };
  // The loss's re-login has begun its master login, which the silent
  // master leaves unanswered.
  const auto loss_with_relogin = [&](size_t relogins) {
    server_.SetSilentMasterLogin(true);
    server_.SendServerLogout(kBob);
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnect, relogins + 1));
    ASSERT_TRUE(ZvWaitUntil([&] { return CGlobal_GetLoginState(g_.get()) == CGlobalLoginState::kMasterLogin; }));
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CGlobal_LogoutServer(g_.get());
    server_.SetSilentMasterLogin(false);
    const size_t ready = events_.With(kCGlobalEventRoomReady).size();
    const size_t closed = LogLinesWith(log_, "CntAckLoginRoom logout Master");
    ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, ready + 1));
    ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(closed + 1));
    const size_t relogins = events_.With(kCGlobalEventReconnect).size();
    const size_t waits = events_.With(kCGlobalEventReconnectWait).size();
    const size_t ended = events_.With(kCGlobalEventReconnectEnded).size();
    switch (r.order) {
      case Order::kKickOutThenLoss:
        kick_out();
        // The server's logout as the session raises it.
        CGlobal_OnProtocolStatus(kZVEventServerLogout, nullptr, 0, g_.get());
        break;
      case Order::kLossThenKickOut:
        ASSERT_NO_FATAL_FAILURE(loss_with_relogin(relogins));
        kick_out();
        break;
      case Order::kLossThenFinalRefusal:
        ASSERT_NO_FATAL_FAILURE(loss_with_relogin(relogins));
        // The re-login's new session breaks: it waits for its retry.
        CGlobal_PostFromCore(g_.get(), kCGlobalMsgReconnect, 1, 0);
        ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectWait, waits + 1));
        // Then the master's refusal of that re-login is reported.
        EXPECT_TRUE(CGlobal_OnReloginFailed(g_.get(), 9));
        ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectEnded, ended + 1));
        EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded).back().ended, 9);
        break;
    }
    // Whatever the handling posted has run, and so has what that posted.
    ASSERT_NO_FATAL_FAILURE(DrainWorker());
    ASSERT_NO_FATAL_FAILURE(DrainWorker());
    EXPECT_EQ(events_.With(kCGlobalEventReconnect).size(), relogins + r.relogins);
    EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
    EXPECT_EQ(CGlobal_ReconnectNextTryMs(g_.get()), -1);
    EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
    EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerReconnect));
  }
  // The application's own login after a kick-out enters the room.
  CGlobal_LogoutServer(g_.get());
  server_.SetSilentMasterLogin(false);
  const size_t ready = events_.With(kCGlobalEventRoomReady).size();
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, ready + 1));
}

// A reconnection whose re-logins keep failing ends with the last failure
// once it has tried for the time netcfg.dat allows it.
TEST_F(CoreReconnectServerTest, ReconnectionGivesUpAfterItsTime) {
  g_.reset();
  WriteFile(work_.Sub("netcfg.dat"),
            "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\nReconnectGiveUpMs=1000\n");
  g_.reset(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr));
  ASSERT_NE(g_, nullptr);
  events_.AutoEnter(g_.get());
  CGlobal_SetProtocolStatusCallback(g_.get(), &ReconnectEvents::Forward, &events_);
  {
    std::scoped_lock lock(g_->login.lock);
    EXPECT_EQ(g_->login.intervals.give_up_ms, 1000u);
    g_->login.intervals.first_ms = 100;
    g_->login.intervals.max_ms = 100;
  }
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(1));
  server_.SetCloseMasterLogin(true);
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectEnded));
  EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded)[0].ended, kCGlobalReloginUnreachable);
  EXPECT_GE(events_.With(kCGlobalEventReconnectWait).size(), 1u);
  const auto tried = events_.With(kCGlobalEventReconnectEnded)[0].at - events_.With(kZVEventServerLogout)[0].at;
  ReportDelay("re-logins tried until the end", Seconds(tried));
  EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
}

// The give-up time runs from the loss, whatever the restoration is doing
// when it is over: the re-attach of a link to a server that is gone, or a
// re-login that waits for its back-off step (an hour here, which the time
// left cuts short).  Either way the reconnection ends with one 1104 soon
// after the limit, not after the re-attach's tries or a step that runs
// past it.  The times are reported, not asserted: the wait only has to end
// long before the hour-long step would.
TEST_F(CoreReconnectServerTest, ReconnectionEndsAtItsTimeAfterTheLossWhateverIsUnderWay) {
  enum class Loss { kServerLogoutMasterCloses, kServerStopped };
  struct Row {
    const char* name;
    Loss loss;
  };
  const Row rows[] = {
      {"server's logout, the master closes: a re-login waits its step", Loss::kServerLogoutMasterCloses},
      {"server stopped: the re-attach is under way", Loss::kServerStopped},
  };
  constexpr uint32_t kGiveUpMs = 3000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Counts before;
    ASSERT_NO_FATAL_FAILURE(EnterAgainWithHourSteps(&before));
    const size_t ended = before.ended;
    // A cut that the re-attach mends stops the clock it started: the loss
    // below gets its whole time.
    const size_t back = events_.With(kCGlobalEventLinkBack).size();
    server_.CloseCommandConnection(kBob);
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventLinkBack, back + 1));
    ASSERT_NO_FATAL_FAILURE(DrainWorker());
    EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerGiveUp));
    CGlobal_SetReconnectGiveUpMs(g_.get(), kGiveUpMs);
    const auto lost = std::chrono::steady_clock::now();
    if (r.loss == Loss::kServerStopped) {
      server_.Stop();
    } else {
      server_.SetCloseMasterLogin(true);
      server_.SendServerLogout(kBob);
    }
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectEnded, ended + 1));
    const auto end = events_.With(kCGlobalEventReconnectEnded).back();
    ReportDelay(std::string(r.name) + ": loss to the end (limit 3 s)", Seconds(end.at - lost));
    const auto downs = events_.With(kCGlobalEventLinkDown);
    if (!downs.empty() && downs.back().at >= lost) {
      ReportDelay(std::string(r.name) + ": link found down to the end", Seconds(end.at - downs.back().at));
    }
    EXPECT_EQ(end.ended, kCGlobalReloginUnreachable);
    ASSERT_NO_FATAL_FAILURE(DrainWorker());
    EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded).size(), ended + 1);
    EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
    EXPECT_FALSE(SZVProtocolAM_ReattachRunning(g_->protocol));
    EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
    EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerReconnect));
    EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerGiveUp));
  }
}

// The last back-off step is cut to the give-up, so its re-login is due
// with the give-up timer: that re-login, announced to the user, is made.
// A master back before it (here it stops closing the connection at once)
// lets the record into its room again; one still closing fails it, and
// only then does the reconnection end.  The step of an hour is cut to the
// few seconds left, so nothing waits it out.
class CoreGiveUpServerTest : public CoreReconnectServerTest {
 protected:
  const char* Address() const override { return "127.0.0.160"; }
};

TEST_F(CoreGiveUpServerTest, TheReloginAnnouncedForTheGiveUpIsMadeBeforeTheEnd) {
  struct Row {
    const char* name;
    bool master_back;  // the master answers again before the limit
  };
  const Row rows[] = {
      {"master back before the limit: the room is entered again", true},
      {"master still closing: the reconnection ends after that re-login", false},
  };
  constexpr uint32_t kGiveUpMs = 3000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Counts before;
    ASSERT_NO_FATAL_FAILURE(EnterAgainWithHourSteps(&before));
    const size_t ready = before.ready;
    const size_t relogins = before.relogins;
    const size_t waits = before.waits;
    const size_t ended = before.ended;
    CGlobal_SetReconnectGiveUpMs(g_.get(), kGiveUpMs);
    server_.SetCloseMasterLogin(true);
    server_.SendServerLogout(kBob);
    // The first re-login fails at once; the next is announced for the
    // limit, not for an hour later.
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectWait, waits + 1));
    const ReconnectEvents::Seen wait = events_.With(kCGlobalEventReconnectWait)[waits];
    EXPECT_LE(wait.wait.wait_ms, kGiveUpMs);
    if (r.master_back) server_.SetCloseMasterLogin(false);
    if (r.master_back) {
      ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, ready + 2));
      EXPECT_TRUE(InRoom(kLobby));
      ASSERT_NO_FATAL_FAILURE(DrainWorker());
      EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded).size(), ended) << "the meeting did not end";
      EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
      EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kInRoom);
      EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerGiveUp));
    } else {
      ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectEnded, ended + 1));
      ASSERT_NO_FATAL_FAILURE(DrainWorker());
      EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded).back().ended, kCGlobalReloginUnreachable);
      EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
    }
    // The announced re-login was made: the loss's and the limit's.
    const auto made = events_.With(kCGlobalEventReconnect);
    ASSERT_EQ(made.size(), relogins + 2);
    ReportDelay(std::string(r.name) + ": announced wait", wait.wait.wait_ms / 1000.0);
    ReportDelay(std::string(r.name) + ": announcement to the re-login", Seconds(made.back().at - wait.at));
    if (!r.master_back) {
      EXPECT_LE(made.back().at, events_.With(kCGlobalEventReconnectEnded).back().at) << "the end came after the try";
    }
  }
}

// The give-up is the deployment's: the first netcfg.dat of the shipped
// files' order that holds it counts, the program folder's (a driver's
// --config folder) before the record's own copy, which keeps what an
// earlier run left there.
TEST_F(CoreReconnectServerTest, GiveUpSettingComesFromTheProgramFolderFirst) {
  const std::string base = "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n";
  struct Row {
    const char* name;
    const char* program;  // the program folder's netcfg.dat lines; null: no file
    const char* own;      // the record's own copy's
    uint32_t give_up_ms;
  };
  const Row rows[] = {
      {"program folder's, own copy without it", "ReconnectGiveUpMs=20000\n", "", 20000},
      {"program folder's over an earlier run's copy", "ReconnectGiveUpMs=20000\n", "ReconnectGiveUpMs=300000\n", 20000},
      {"program folder's 0: never", "ReconnectGiveUpMs=0\n", "ReconnectGiveUpMs=20000\n", 0},
      {"own copy's when the program folder has none", "", "ReconnectGiveUpMs=2000\n", 2000},
      {"own copy's when the program folder has no file", nullptr, "ReconnectGiveUpMs=2000\n", 2000},
      {"neither: five minutes", "", "", 300000},
  };
  g_.reset();
  TempHome home;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::remove(program_.Path("netcfg.dat").c_str());
    if (r.program != nullptr) WriteFile(program_.Path("netcfg.dat"), base + r.program);
    WriteFile(work_.Sub("netcfg.dat"), base + r.own);
    Record g(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr));
    ASSERT_NE(g, nullptr);
    std::scoped_lock lock(g->login.lock);
    EXPECT_EQ(g->login.intervals.give_up_ms, r.give_up_ms);
  }
  std::remove(program_.Path("netcfg.dat").c_str());
}

// A driver's run: its program folder says 1 s, the settings folder's copy
// from an earlier run says nothing; the reconnection ends after that second,
// not after five minutes.
TEST_F(CoreReconnectServerTest, ReconnectionGivesUpAfterTheProgramFoldersTime) {
  g_.reset();
  TempHome home;
  WriteFile(program_.Path("netcfg.dat"), "[NETWORK]\nReconnectGiveUpMs=1000\n");
  WriteFile(work_.Sub("netcfg.dat"), "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
  g_.reset(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr));
  std::remove(program_.Path("netcfg.dat").c_str());
  ASSERT_NE(g_, nullptr);
  events_.AutoEnter(g_.get());
  CGlobal_SetProtocolStatusCallback(g_.get(), &ReconnectEvents::Forward, &events_);
  {
    std::scoped_lock lock(g_->login.lock);
    g_->login.intervals.first_ms = 100;
    g_->login.intervals.max_ms = 100;
  }
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(1));
  server_.SetCloseMasterLogin(true);
  server_.SendServerLogout(kBob);
  // Well below the five minutes of the default, well above the second.
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectEnded));
  EXPECT_EQ(events_.With(kCGlobalEventReconnectEnded)[0].ended, kCGlobalReloginUnreachable);
  EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
}

// A logout ends a reconnection whose re-login waits: the timer goes and its
// message, had it come, finds nothing to do.
TEST_F(CoreReconnectServerTest, LogoutEndsAWaitingReconnection) {
  CGlobal_SetReconnectIntervals(g_.get(), {kHour, kHour});
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(1));
  server_.SetLoginResult(8);  // a server fault: worth another try
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnectWait));
  EXPECT_EQ(events_.With(kCGlobalEventReconnectWait)[0].wait.code, 8);
  EXPECT_TRUE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerReconnect));
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kReconnecting);
  EXPECT_TRUE(CGlobal_IsReconnecting(g_.get()));
  const int64_t next = CGlobal_ReconnectNextTryMs(g_.get());
  EXPECT_GT(next, 0);
  EXPECT_LE(next, static_cast<int64_t>(kHour));

  CGlobal_LogoutServer(g_.get());
  EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerReconnect));
  EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
  CGlobal_PostFromCore(g_.get(), kCGlobalMsgReconnect, 0, kCGlobalReconnectFromTimer);
  CGlobal_PostFromCore(g_.get(), kCGlobalMsgReconnect, 0, 0);
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("On_ICMD_RecntServer[0]: logged out, no reconnection"); }));
  EXPECT_EQ(events_.With(kCGlobalEventReconnect).size(), 1u);
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
}

// The meeting server stops and starts again: with its room ports kept the
// re-attach reaches the new server, which refuses it, and the re-login goes
// at once; with new room ports the re-attach finds nothing there while the
// master answers again, gives up, and the re-login follows.  Either way
// the record is back in its room.
TEST_F(CoreReconnectServerTest, RestartedServerIsEnteredAgain) {
  struct Row {
    const char* name;
    ZVMeetingServer::RoomPorts ports;
  };
  const Row rows[] = {{"room ports kept", ZVMeetingServer::RoomPorts::kKeep},
                      {"room ports changed", ZVMeetingServer::RoomPorts::kChange}};
  CGlobal_SetReconnectIntervals(g_.get(), {200, 30000});
  ASSERT_NO_FATAL_FAILURE(LogInTo(kLobby));
  size_t round = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(WaitForMasterClosed(round));
    const uint16_t master = server_.MasterPort();
    const uint16_t room = server_.RoomPort(0);
    const auto stopped = std::chrono::steady_clock::now();
    const size_t tries = LogLinesWith(log_, "ReattachCmdSocket: try 1 of 15");
    server_.Stop();
    // Down until the record has found the room server gone once.
    ASSERT_TRUE(ZvWaitUntil([&] { return LogLinesWith(log_, "ReattachCmdSocket: try 1 of 15") > tries; }, kLongWaitMs));
    ASSERT_TRUE(server_.StartAgain(r.ports));
    EXPECT_EQ(server_.MasterPort(), master);
    if (r.ports == ZVMeetingServer::RoomPorts::kKeep) {
      EXPECT_EQ(server_.RoomPort(0), room);
    } else {
      EXPECT_NE(server_.RoomPort(0), room);
    }
    ++round;
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventRoomReady, round));
    EXPECT_TRUE(InRoom(kLobby));
    ReportDelay(std::string("restart, ") + r.name + ", to the room ready",
                Seconds(events_.With(kCGlobalEventRoomReady)[round - 1].at - stopped));
  }
}

}  // namespace
