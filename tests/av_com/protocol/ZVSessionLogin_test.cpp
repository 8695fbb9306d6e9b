// The whole login against the local meeting server: master login in both
// password forms, refusals and time-outs, fail-over, the room list, the room
// login with its user list, redirects, a blocked UDP path and proxies.
#include "av_com/protocol/ZVSessionLogin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZvNetPeers.h"
#include "SessionTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "server/ZVMeetingServer.h"
#include "ProtocolTestHooks.h"

namespace {

// Room ids and Bob's user id as the local meeting server reports them.
constexpr uint32_t kLobby = 101;
constexpr uint32_t kBoard = 102;
constexpr uint32_t kBobId = 1002;
// The demo fixture's login key, shared with the local server.
const char kLoginKey[] = "zvdemokey";

// SetUp sets the key and the resend hook before starting the server, then attaches the fake owner
// and configures Bob. TearDown logs out, destroys the holder, stops the server and resets the hook
// and key, so no setting leaks into the next test.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SZVProtocolAM_SetLoginKey(kLoginKey, strlen(kLoginKey));
    ProtocolTestHooks::SetUserListResendMs(0);
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    ASSERT_NE(h_.am, nullptr);
    am_ = h_.am;
    owner_.Attach(am_);
    Configure("bob", "bob123", true);
  }
  void TearDown() override {
    if (am_ != nullptr) SZVProtocolAM_LogoutServer(am_);
    h_.Destroy();
    server_.Stop();
    ProtocolTestHooks::SetUserListResendMs(0);
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  // Every parameter change is made under the session lock. A port of 0 means the local server's
  // master port.
  void Configure(const char* user, const char* password, bool md5, uint16_t port = 0) {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    ZVMParam* p = am_->m_pAMParam;
    p->HttpTunnel = 0;
    p->ServerUTF8 = 1;
    strcpy(p->ServerListenIP, "127.0.0.1");
    p->ServerListenPort = port != 0 ? port : server_.MasterPort();
    // Clearing first means a shorter password such as "nope" keeps no tail of "bob123", and the
    // bounded copy keeps a terminator.
    memset(p->Password, 0, sizeof p->Password);
    strncpy(p->Password, password, sizeof p->Password - 1);
    p->MD5Pass = md5 ? 1 : 0;
    p->m_nAutoLoginRoomID = -1;
    strcpy(am_->status->MyUserInfo.szUserName, user);
    strcpy(am_->status->MyUserInfo.szNickName, user);
  }

  // Takes the first master-login event's 4-byte payload as the result; -1 (no event or wrong size)
  // differs from every result the tests expect.
  int32_t MasterResult() {
    std::vector<FakeOwner::Event> e = owner_.With(kZVEventMasterLogin);
    if (e.empty() || e[0].data.size() != 4) return -1;
    int32_t r = 0;
    memcpy(&r, e[0].data.data(), 4);
    return r;
  }

  int32_t StatusResult() {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    return am_->status->nResult;
  }

  // Master login until the room list; then the room request for room_id.
  void EnterRoom(uint32_t room_id) {
    ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomList));
    // The room is copied out while the lock is held, so LoginRoom runs without the lock and gets
    // no pointer into the list.
    ZV_SROOM room{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      const ZV_SROOM* r = CRoomList_Find(am_->status->pRoomList, room_id);
      ASSERT_NE(r, nullptr);
      room = *r;
    }
    LoginRoom(am_, &room);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomLogin));
  }

  // Ids of records with bOnline set, in list order.
  std::vector<uint32_t> OnlineIds() {
    std::vector<uint32_t> ids;
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    const CZOvaPtrArray_C& users = am_->status->pUserList->m_arrUsers;
    for (int i = 0; i < users.GetSize(); ++i) {
      const auto* u = static_cast<const ZV_USERINFO*>(users.GetAt(i));
      if (u->bOnline != 0) ids.push_back(u->dwUserID);
    }
    return ids;
  }

  // Complete means no ids are still waiting to be asked for and no request is waiting for an
  // answer.
  bool ListComplete() {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    return am_->status->pPendingUserIDs->GetSize() == 0 && am_->status->pAskedUserIDs->GetSize() == 0;
  }

  // Declared first, so the log capture is built before the server and holder and destroyed after
  // them.
  ZvLogCapture log_;
  ZVMeetingServer server_;
  ProtocolHolder h_;
  SZVProtocolAM* am_ = nullptr;
  FakeOwner owner_;
};

TEST_F(LoginTest, BothPasswordFormsLogInAndListTheRooms) {
  struct Row {
    const char* name;
    bool md5;
  };
  // Each row clears the owner's events and logs in again, so a wait cannot be met by the previous
  // row's events.
  for (const Row& r : {Row{"MD5 form", true}, Row{"DES form under the login key", false}}) {
    SCOPED_TRACE(r.name);
    owner_.Clear();
    Configure("bob", "bob123", r.md5);
    ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
    ASSERT_TRUE(owner_.WaitFor(kZVEventMasterLogin));
    EXPECT_EQ(MasterResult(), 0);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomList));
    EXPECT_EQ(owner_.With(kZVEventAcceptServer).size(), 1u);
    ASSERT_EQ(owner_.With(kZVEventUpdateInfo).size(), 1u);
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    EXPECT_EQ(am_->status->MyUserInfo.dwUserID, kBobId);
    EXPECT_EQ(am_->status->dwLinkInterval, 20000u);
    EXPECT_STREQ(am_->status->szDBCallAddr, "http://CONST_SERVER/dbcall");
    ASSERT_EQ(CRoomList_GetCount(am_->status->pRoomList), 2);
    const ZV_SROOM* lobby = CRoomList_Find(am_->status->pRoomList, kLobby);
    const ZV_SROOM* board = CRoomList_Find(am_->status->pRoomList, kBoard);
    ASSERT_NE(lobby, nullptr);
    ASSERT_NE(board, nullptr);
    EXPECT_STREQ(lobby->szRoomName, "Lobby");
    EXPECT_EQ(lobby->nValueK, 0) << "open room";
    EXPECT_NE(board->nValueK, 0) << "room with a password";
  }
  // Neither the password nor the login key may appear in any log line, whichever form was used.
  for (const std::string& line : log_.Lines()) {
    EXPECT_EQ(line.find("bob123"), std::string::npos) << line;
    EXPECT_EQ(line.find(kLoginKey), std::string::npos) << line;
  }
  // Only placeholder words stand for the password in the log, and both of them appear over the two
  // rows.
  EXPECT_TRUE(log_.Contains("passwd[set]"));
  EXPECT_TRUE(log_.Contains("passwd[none]"));
}

TEST_F(LoginTest, RefusalsAndFailuresGiveTheirResults) {
  struct Row {
    const char* name;
    const char* user;
    const char* password;
    int forced;  // server switch, -1 none
    bool silent;
    bool unreachable;
    int32_t result;
  };
  // A forced value of -1 leaves the server's own answer; the silent and unreachable rows give 255
  // and 1000.
  const Row rows[] = {
      {"wrong password", "bob", "nope", -1, false, false, kZVSrvLoginBadPassword},
      {"unknown user", "zed", "x", -1, false, false, kZVSrvLoginUnknownUser},
      {"upgrade demanded", "bob", "bob123", 12, false, false, 12},
      {"UTF-8 mismatch", "bob", "bob123", 40, false, false, 40},
      {"silent master", "bob", "bob123", -1, true, false, 255},
      {"no master reachable", "bob", "bob123", -1, false, true, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    owner_.Clear();
    server_.SetLoginResult(r.forced);
    server_.SetSilentMasterLogin(r.silent);
    // Port 1 of loopback: nothing listens there.
    const uint16_t port = r.unreachable ? 1 : 0;
    Configure(r.user, r.password, true, port);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      // A short login timeout keeps the silent and unreachable rows quick; the log check after the
      // loop confirms it was used.
      am_->m_pAMParam->dwLoginTimeout = 800;
    }
    ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
    ASSERT_TRUE(owner_.WaitFor(kZVEventMasterLogin));
    EXPECT_EQ(MasterResult(), r.result);
    EXPECT_TRUE(owner_.With(kZVEventRoomList).empty());
    // For result 12 the update event carries at least 10 bytes, with byte 4 being the flag.
    if (r.result == 12) {
      // The upgrade notice carries flag 1.
      const auto e = owner_.With(kZVEventUpdateInfo);
      ASSERT_EQ(e.size(), 1u);
      ASSERT_GE(e[0].data.size(), 10u);
      EXPECT_EQ(e[0].data[4], 1);
    }
  }
  // Server switches are reset so later tests start from normal answers.
  server_.SetLoginResult(-1);
  server_.SetSilentMasterLogin(false);
  EXPECT_TRUE(log_.Contains("SendLoginPack TimeOut[800]"));
}

// An owner that refuses the server at event 1003.
int RefuseServer(uint32_t code, void* data, uint32_t length, void* user) {
  // Only the low 16 bits are compared, so the event matches whatever the high bits carry.
  if ((code & 0xFFFF) == 1003) return 0;
  return FakeOwner::Callback(code, data, length, user);
}

TEST_F(LoginTest, OwnerRefusingTheServerGives16AndNoRoomList) {
  SZVProtocolAM_SetStatusCallback(am_, &RefuseServer, &owner_);
  ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
  ASSERT_TRUE(owner_.WaitFor(kZVEventMasterLogin));
  EXPECT_EQ(MasterResult(), 16);
  EXPECT_TRUE(log_.Contains("IsSeverValid: Failed"));
  EXPECT_TRUE(owner_.With(kZVEventRoomList).empty());
}

TEST_F(LoginTest, FailsOverToTheNextMaster) {
  // Port 1 refuses, the first listed master on port 2 refuses too, and only the third endpoint is
  // the real master; success proves each failure moves on.
  Configure("bob", "bob123", true, 1);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    for (uint16_t port : {uint16_t{2}, server_.MasterPort()}) {
      ZV_MASTERINFO* m = ZV_MASTERINFO_New();
      strcpy(m->szAddress, "127.0.0.1");
      // The address is stored in network byte order, while Add is given the host-order port.
      m->wPort = htons(port);
      am_->m_pAMParam->pMasterList->Add(m, port);
    }
  }
  ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
  ASSERT_TRUE(owner_.WaitFor(kZVEventMasterLogin));
  EXPECT_EQ(MasterResult(), 0);
  EXPECT_TRUE(log_.Contains("Connecting master[127.0.0.1:" + std::to_string(server_.MasterPort()) + "]..."));
}

TEST_F(LoginTest, RoomLoginAndAHundredTwentyUsersInThreeBatches) {
  // 119 guests plus Bob make 120, fetched as 50, 50 and 20, which matches the two batch sizes the
  // log shows.
  for (uint32_t i = 0; i < 119; ++i) server_.AddPhantomMember(kLobby, 5000 + i, "guest" + std::to_string(i));
  EnterRoom(kLobby);
  EXPECT_EQ(StatusResult(), 0);
  ASSERT_TRUE(WaitUntil([&] { return ListComplete() && OnlineIds().size() == 120; }));
  EXPECT_TRUE(log_.Contains("AskForUserListByID[50]"));
  EXPECT_TRUE(log_.Contains("AskForUserListByID[20]"));
  ASSERT_TRUE(owner_.WaitFor(kZVEventUserListDone | (3u << 16), 3));
  std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
  EXPECT_EQ(am_->status->CurRoom.dwRoomID, kLobby);
  EXPECT_EQ(am_->status->MyUserInfo.dwStatus & 3u, 3u);
  // Every one of the 120 users, Bob included, is queued as new.
  EXPECT_EQ(am_->status->pNewUserQueue->GetCount(), 120);
}

TEST_F(LoginTest, ALostLastBatchAnswerIsAskedAgain) {
  // 59 guests plus Bob make 60, asked for as 50 then 10. Dropping the third answer loses the
  // 10-user batch, which the 300 ms resend asks for again.
  ProtocolTestHooks::SetUserListResendMs(300);
  for (uint32_t i = 0; i < 59; ++i) server_.AddPhantomMember(kLobby, 5000 + i, "guest" + std::to_string(i));
  // Answers: 1 the ids, 2 the first batch, 3 the last batch (dropped).
  server_.DropUserListAnswer(3);
  EnterRoom(kLobby);
  ASSERT_TRUE(WaitUntil([&] { return ListComplete() && OnlineIds().size() == 60; }));
  EXPECT_TRUE(log_.Contains("AskForUserListByID - ResendCurAsk[10]"));
}

TEST_F(LoginTest, UsersEnterAndLeaveWhileTheListLoads) {
  for (uint32_t i = 0; i < 60; ++i) server_.AddPhantomMember(kLobby, 5000 + i, "guest" + std::to_string(i));
  // Answers are held so a user can enter and leave while the list is still loading; the UserIn
  // event arrives before release.
  server_.SetHoldUserListAnswers(true);
  EnterRoom(kLobby);
  ASSERT_TRUE(WaitUntil([&] { return server_.HeldUserListAnswers() == 1; }));
  server_.AddPhantomMember(kLobby, 7000, "late");
  server_.RemovePhantomMember(5001);
  ASSERT_TRUE(owner_.WaitFor(kZVEventUserIn));
  server_.SetHoldUserListAnswers(false);
  ASSERT_TRUE(WaitUntil([&] { return ListComplete(); }));
  // 60 guests plus Bob, minus 5001, plus 7000, gives 61; after 5002 leaves it is 60.
  ASSERT_TRUE(WaitUntil([&] { return OnlineIds().size() == 61; }));
  const std::vector<uint32_t> ids = OnlineIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 7000u), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), 5001u), ids.end());
  // Someone leaves once the list is complete.
  owner_.Clear();
  server_.RemovePhantomMember(5002);
  ASSERT_TRUE(owner_.WaitFor(kZVEventUserOut));
  EXPECT_EQ(OnlineIds().size(), 60u);
}

TEST_F(LoginTest, RedirectToTheSecondRoomServer) {
  // The log names the second room port, and the server then lists Bob as the room's only member.
  server_.SetRedirect(true);
  EnterRoom(kLobby);
  ASSERT_TRUE(WaitUntil([&] { return owner_.With(kZVEventRoomLogin).size() >= 1 && StatusResult() == 0; }));
  EXPECT_TRUE(log_.Contains("RedirectSalver Port[" + std::to_string(server_.RoomPort(1)) + "]"));
  ASSERT_TRUE(WaitUntil([&] { return server_.RoomMembers(kLobby) == std::vector<uint32_t>{kBobId}; }));
}

TEST_F(LoginTest, UdpCallOpenOrBlockedFallingBackToTcp) {
  struct Row {
    const char* name;
    bool block;
  };
  for (const Row& r : {Row{"UDP open", false}, Row{"UDP blocked", true}}) {
    SCOPED_TRACE(r.name);
    // The previous row left the session in the room, so it logs out before entering again.
    SZVProtocolAM_LogoutServer(am_);  // out of the previous row's room
    owner_.Clear();
    log_.Clear();
    server_.SetBlockUdpProbes(r.block);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      // UDP is requested both ways. When blocked, bUDPCallOK stays 0, the server is told to switch
      // to TCP and ReceiveProtocol falls back to 0.
      am_->m_pAMParam->ReceiveProtocol = 1;
      am_->m_pAMParam->SendProtocol = 1;
    }
    EnterRoom(kLobby);
    EXPECT_EQ(StatusResult(), 0);
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    EXPECT_EQ(am_->status->bUDPCallOK, r.block ? 0 : 1);
    EXPECT_EQ(log_.Contains("Notify Server UDP2TCP"), r.block);
    EXPECT_EQ(am_->m_pAMParam->ReceiveProtocol, r.block ? 0 : 1);
  }
}

TEST_F(LoginTest, RoomLoginRefusalsAndTimeOut) {
  // A room the master does not know.
  ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
  ASSERT_TRUE(owner_.WaitFor(kZVEventRoomList));
  ZV_SROOM unknown{};
  unknown.dwRoomID = 999;
  LoginRoom(am_, &unknown);
  ASSERT_TRUE(owner_.WaitFor(kZVEventRoomLogin));
  // A room id the master does not know is refused with its own code, not a time-out.
  EXPECT_EQ(StatusResult(), kZVSrvRoomUnknown);
  // A silent room server.
  owner_.Clear();
  server_.SetSilentRoomLogin(true);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    am_->m_pAMParam->dwLoginTimeout = 800;
  }
  EnterRoom(kLobby);
  // A silent room server times out with 255, the same value a silent master gives.
  EXPECT_EQ(StatusResult(), 255);
  server_.SetSilentRoomLogin(false);
}

TEST_F(LoginTest, ThroughSocks5AndHttpProxies) {
  struct Row {
    const char* name;
    int32_t type;
    std::string user;
    std::string password;
  };
  const Row rows[] = {
      {"SOCKS5 (microsocks) with user and password", kZVProxySocks5, "zvuser", "zvsecret"},
      {"SOCKS5 (microsocks) without authentication", kZVProxySocks5, "", ""},
      {"HTTP CONNECT (tinyproxy)", kZVProxyHttp, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    owner_.Clear();
    log_.Clear();
    // Both helpers live for one row only, and only the one matching the row's type is started.
    ZvMicrosocks socks;
    ZvTinyproxy http;
    const bool started = r.type == kZVProxySocks5 ? socks.Start(r.user, r.password) : http.Start();
    ASSERT_TRUE(started);
    const uint16_t proxy_port = r.type == kZVProxySocks5 ? socks.port() : http.port();
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      ZVMParam* p = am_->m_pAMParam;
      p->Connect = r.type;
      // The room server is reached through the proxy from the first try.
      p->bProxyFirst = 1;
      strcpy(p->ProxyServerIP, "127.0.0.1");
      p->ProxyServerPort = proxy_port;
      strcpy(p->ProxyServerUSERNAME, r.user.c_str());
      strcpy(p->ProxyServerPASSWORD, r.password.c_str());
    }
    EnterRoom(kLobby);
    EXPECT_EQ(StatusResult(), 0);
    // Both the master connection and the room connection are made with the proxy type as NetType.
    EXPECT_TRUE(log_.Contains("CreateTcpCntSocket[1]: 127.0.0.1[" + std::to_string(server_.MasterPort()) +
                              "] NetType[" + std::to_string(r.type) + "]"));
    EXPECT_TRUE(log_.Contains("CreateTcpCntSocket[1]: 127.0.0.1[" + std::to_string(server_.RoomPort(0)) + "] NetType[" +
                              std::to_string(r.type) + "]"));
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      EXPECT_EQ(am_->m_pAMParam->bRoomProxyUsed, 1);
    }
    // With credentials, the proxy password must not show up in any log line.
    if (!r.password.empty()) {
      for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(r.password), std::string::npos) << line;
    }
    // Logs out before the row's proxy objects go out of scope, so the next row starts outside any
    // room.
    SZVProtocolAM_LogoutServer(am_);
  }
}

}  // namespace
