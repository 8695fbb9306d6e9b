// The SDK core's login road against the local meeting server: the login
// string, master login, room entry and room initialisation (1007); a lost
// link and a server logout bring the record back into the same room (1001
// with the sub-code first); repeated reconnections back off; a logout ends
// a reconnection that waits; room passwords; the receive-transport notice
// reaches the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVTimer.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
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

// Server logouts: 1001 with sub-code 0; the second in a row waits for the
// back-off timer, the third twice as long.
TEST_F(CoreLoginServerTest, RepeatedServerLogoutsBackOff) {
  CGlobal_SetReconnectIntervals(g_.get(), {200, 400, 3600000});
  LogIn();
  Enter(kLobby);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    WaitForMasterClosed(static_cast<size_t>(round));
    server_.SendServerLogout(kBob);
    ASSERT_TRUE(events_.WaitFor(kCGlobalEventReconnect, static_cast<size_t>(round)));
    ASSERT_TRUE(events_.WaitFor(kZVEventRoomList, static_cast<size_t>(round) + 1));
    Enter(kLobby, static_cast<size_t>(round) + 1);
  }
  EXPECT_FALSE(log_.Contains("reconnection 1 in"));
  EXPECT_TRUE(log_.Contains("On_ICMD_RecntServer[0]: reconnection 2 in 200 ms"));
  EXPECT_TRUE(log_.Contains("On_ICMD_RecntServer[0]: reconnection 3 in 400 ms"));
}

TEST_F(CoreLoginServerTest, LogoutEndsAWaitingReconnection) {
  CGlobal_SetReconnectIntervals(g_.get(), {3600000, 3600000, 3600000});
  LogIn();
  Enter(kLobby);
  WaitForMasterClosed(1);
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(events_.WaitFor(kZVEventRoomList, 2));
  Enter(kLobby, 2);
  WaitForMasterClosed(2);
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("reconnection 2 in 3600000 ms"); }, kLongWaitMs));
  EXPECT_TRUE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerReconnect));
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kReconnecting);
  CGlobal_LogoutServer(g_.get());
  EXPECT_FALSE(HasTimer(g_.get(), kCGlobalTimerBase + kCGlobalTimerReconnect));
  // The timer's message, had it come, finds nothing to do.
  CGlobal_PostFromCore(g_.get(), kCGlobalMsgReconnect, 0, kCGlobalReconnectFromTimer);
  CGlobal_PostFromCore(g_.get(), kCGlobalMsgReconnect, 0, 0);
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("On_ICMD_RecntServer[0]: logged out, no reconnection"); }));
  EXPECT_EQ(events_.Count(kCGlobalEventReconnect), 1u);
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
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

}  // namespace
