// The session object logging in to the local meeting server through the
// HTTP tunnel: straight to the server, with the HTTP proxy type and no
// proxy host (CONNECT, then the tunnel request, both answered by the
// server), and through tinyproxy; then it enters the Lobby and exchanges
// in-room data with a raw member.  A refused or unanswered tunnel fails
// the login.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SessionTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvNetPeers.h"
#include "ZvRawRoomMember.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kLobby = 101;
// The session and the server share this key: SetUp hands it to the protocol before any login, and
// TearDown resets it to an empty key so later tests do not inherit it.
constexpr char kLoginKey[] = "zvdemokey";
// An in-room channel no module of the session uses.
constexpr uint8_t kTestChannel = 60;

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SZVProtocolAM_SetLoginKey(kLoginKey, strlen(kLoginKey));
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    ASSERT_NE(h_.am, nullptr);
    am_ = h_.am;
    owner_.Attach(am_);
    // Registers the recorder for kTestChannel only, so ExchangeData finds Alice's bytes in rec_
    // without traffic from other channels.
    SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, kTestChannel, &TutorRecorder::Callback,
                                        rec_.User(kTestChannel));
  }
  void TearDown() override {
    // Logs out before the holder is destroyed and the server stopped, so the session's connections
    // close first.
    if (am_ != nullptr) SZVProtocolAM_LogoutServer(am_);
    h_.Destroy();
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  // Bob's session with the HTTP tunnel on and the given proxy settings.
  void Configure(int32_t connect_type, const std::string& proxy_host, uint16_t proxy_port) {
    // The parameters and user info are written under the session lock, since the session's own
    // threads read them.
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    ZVMParam* p = am_->m_pAMParam;
    p->HttpTunnel = 1;
    p->ServerUTF8 = 1;
    strcpy(p->ServerListenIP, "127.0.0.1");
    p->ServerListenPort = server_.MasterPort();
    strcpy(p->Password, "bob123");
    p->MD5Pass = 1;
    p->m_nAutoLoginRoomID = -1;
    p->dwLoginTimeout = 3000;
    p->Connect = connect_type;
    p->bProxyFirst = 1;
    strcpy(p->ProxyServerIP, proxy_host.c_str());
    p->ProxyServerPort = proxy_port;
    strcpy(am_->status->MyUserInfo.szUserName, "bob");
    strcpy(am_->status->MyUserInfo.szNickName, "bob");
  }

  // Reads the first master-login event's 4-byte payload as the result; a missing event or any
  // other size gives -1, which the refusal test treats as a failure like any nonzero result.
  int32_t MasterResult() {
    std::vector<FakeOwner::Event> e = owner_.With(kZVEventMasterLogin);
    if (e.empty() || e[0].data.size() != 4) return -1;
    int32_t r = 0;
    memcpy(&r, e[0].data.data(), 4);
    return r;
  }

  // Master login, room list, room login into the Lobby.
  void EnterLobby() {
    // A return of 1 only starts the login; the master result, room list and room login arrive
    // later as owner events.
    ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomList));
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      // The record is copied while the lock is held, so LoginRoom gets a copy that does not depend
      // on the room list after the lock is released.
      const ZV_SROOM* r = CRoomList_Find(am_->status->pRoomList, kLobby);
      ASSERT_NE(r, nullptr);
      lobby = *r;
    }
    LoginRoom(am_, &lobby);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomLogin));
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    ASSERT_EQ(am_->status->nResult, 0);
  }

  // In-room data both ways between Bob's session and a raw member.
  void ExchangeData(ZvRawRoomMember& alice) {
    // Bob must be a member of the Lobby before he sends, or the server could relay his data before
    // his entry and Alice would never see it.
    ASSERT_TRUE(WaitUntil([&] {
      const auto members = server_.RoomMembers(kLobby);
      return std::find(members.begin(), members.end(), kBob) != members.end();
    }));
    const Bytes from_bob = {'t', 'u', 'n'};
    // The head plus 8 bytes leaves room for the 3-byte payload appended below.
    uint8_t buffer[kZVGroupHeadSize + 8];
    size_t position = 0;
    ASSERT_TRUE(SZVProtocolAM_PackGroupHead(buffer, sizeof buffer, &position, kBob, ZVDataWord(kTestChannel, 0),
                                            kZVRelayWholeRoom));
    memcpy(buffer + position, from_bob.data(), from_bob.size());
    position += from_bob.size();
    EXPECT_GT(SZVProtocolAM_SendData(am_, buffer, static_cast<int32_t>(position), 1, 0, 1, 1), 0);
    // Alice receives the whole relay frame with Bob's payload at its end, so only its last 3 bytes
    // are compared.
    auto got = alice.cmd().ReadWord(0x02230000, 15000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Bytes(got->end() - 3, got->end()), from_bob);

    const Bytes from_alice = {'x', 'y'};
    // A group relay to the whole room: target, sender, data word with the test channel, sender
    // again, then the payload.
    alice.cmd().Send(Pkt(0x02230000)
                         .U32(kZVRelayWholeRoom)
                         .U32(kAlice)
                         .U32(ZVDataWord(kTestChannel, 0))
                         .U32(kAlice)
                         .Raw(from_alice.data(), from_alice.size()));
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& d : rec_.Got()) {
        if (d.channel == kTestChannel && d.bytes == from_alice) return true;
      }
      return false;
    }));
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  ProtocolHolder h_;
  SZVProtocolAM* am_ = nullptr;
  FakeOwner owner_;
  TutorRecorder rec_;
};

TEST_F(TunnelTest, SessionLogsInAndRelaysThroughTheTunnel) {
  struct Row {
    const char* name;
    int32_t connect_type;
    bool tinyproxy;
    // 2 when a CONNECT comes before the tunnel request; only then is "HTTP CONNECT of" expected in
    // the log.
    int answers;  // tunnel answers the server gives per connection
  };
  const Row rows[] = {
      {"direct", kZVProxyNone, false, 1},
      {"HTTP proxy type without a proxy host", kZVProxyHttp, false, 2},
      {"through tinyproxy", kZVProxyHttp, true, 1},
  };
  // Alice enters once and stays in the Lobby through all rows, so each row exercises only Bob's
  // path.
  ZvRawRoomMember alice(kAlice, "alice", "alice123");
  ASSERT_TRUE(alice.Enter(server_.MasterPort(), server_.RoomPort(0), kLobby));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Events and log lines are cleared per row, so WaitFor and Contains see only this row's login.
    owner_.Clear();
    log_.Clear();
    ZvTinyproxy proxy;
    if (r.tinyproxy) {
      ASSERT_TRUE(proxy.Start());
    }
    // Without tinyproxy the proxy host is empty and its port 0; for example, the second row sets
    // the HTTP proxy type with no host.
    Configure(r.connect_type, r.tinyproxy ? "127.0.0.1" : "", r.tinyproxy ? proxy.port() : 0);
    EnterLobby();
    EXPECT_TRUE(log_.Contains("HttpTunnel[1]"));
    EXPECT_TRUE(log_.Contains("HTTP GET of"));
    EXPECT_EQ(log_.Contains("HTTP CONNECT of"), r.answers == 2);
    ExchangeData(alice);
    SZVProtocolAM_LogoutServer(am_);
    // Waits for Bob to leave the Lobby, or the next row's membership wait in ExchangeData could
    // pass on his previous entry.
    ASSERT_TRUE(WaitUntil([&] {
      const auto members = server_.RoomMembers(kLobby);
      return std::find(members.begin(), members.end(), kBob) == members.end();
    }));
  }
}

TEST_F(TunnelTest, RefusedOrUnansweredTunnelFailsTheLogin) {
  struct Row {
    const char* name;
    int status;
    bool silent;
  };
  const Row rows[] = {
      {"status 407", 407, false},
      {"no answer", 200, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    owner_.Clear();
    server_.SetTunnelStatus(r.status);
    // A 200 status with silent set leaves the tunnel request unanswered instead of accepting it.
    server_.SetSilentTunnel(r.silent);
    Configure(kZVProxyNone, "", 0);
    ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
    ASSERT_TRUE(owner_.WaitFor(kZVEventMasterLogin));
    EXPECT_NE(MasterResult(), 0);
    // With the tunnel refused, no room list follows the failed master login.
    EXPECT_TRUE(owner_.With(kZVEventRoomList).empty());
    // Logging out each row lets the next Configure and login start from a closed session.
    SZVProtocolAM_LogoutServer(am_);
  }
}

}  // namespace
