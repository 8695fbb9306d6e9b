// Link supervision against the local meeting server on loopback: a real
// protocol object logs in as Bob and enters the Lobby; the server then goes
// silent, cuts or refuses connections, or ends the session, and the test
// watches the heartbeat, the link check and the re-attach from the server's
// counters, the log and the owner's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SessionTestSupport.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVDetectNet.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kBob = 1002;
constexpr uint32_t kLobby = 101;
constexpr char kLoginKey[] = "zvdemokey";
constexpr uint32_t kReattachAnswered = kZVEventMultiCmd | (1u << 16);

size_t CountLines(ZvLogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// One server and one client session (Bob in the Lobby).
class LinkSession {
 public:
  explicit LinkSession(uint32_t link_interval_ms) {
    ZVMeetingServerOptions options;
    options.fixture.link_interval_ms = link_interval_ms;
    // The data connection's openings are counted in the server's line for
    // each packet it receives.
    options.log_packets = true;
    started_ = server.Start(options);
    am = holder.am;
    if (am != nullptr) owner.Attach(am);
  }
  ~LinkSession() {
    holder.Destroy();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
    server.Stop();
  }

  // The object's own login: master, room list, room request, room login.
  ::testing::AssertionResult BobEnters() {
    if (!started_ || am == nullptr) return ::testing::AssertionFailure() << "server or object not made";
    SZVProtocolAM_SetLoginKey(kLoginKey, std::strlen(kLoginKey));
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
      ZVMParam* p = am->m_pAMParam;
      p->HttpTunnel = 0;
      p->ServerUTF8 = 1;
      std::strcpy(p->ServerListenIP, "127.0.0.1");
      p->ServerListenPort = server.MasterPort();
      std::strcpy(p->Password, "bob123");
      p->MD5Pass = 1;
      std::strcpy(am->status->MyUserInfo.szUserName, "bob");
    }
    if (SZVProtocolAM_LoginServer(am) != 1) return ::testing::AssertionFailure() << "login thread";
    if (!owner.WaitFor(kZVEventRoomList)) return ::testing::AssertionFailure() << "no room list";
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
      const ZV_SROOM* listed = CRoomList_Find(am->status->pRoomList, kLobby);
      if (listed == nullptr) return ::testing::AssertionFailure() << "no Lobby";
      lobby = *listed;
    }
    LoginRoom(am, &lobby);
    if (!owner.WaitFor(kZVEventRoomLogin)) return ::testing::AssertionFailure() << "no room login";
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
      if (am->status->nResult != 0) return ::testing::AssertionFailure() << "room login " << am->status->nResult;
    }
    if (!WaitUntil([&] { return server.HasDataConnection(kBob); })) {
      return ::testing::AssertionFailure() << "no data connection";
    }
    return ::testing::AssertionSuccess();
  }

  // The online users the client lists, and whether any id is listed twice.
  std::vector<uint32_t> ClientOnline(bool* duplicates) {
    std::vector<uint32_t> ids;
    std::set<uint32_t> seen;
    *duplicates = false;
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    CZOvaPtrArray_C& users = am->status->pUserList->m_arrUsers;
    for (int i = 0; i < users.GetSize(); ++i) {
      const auto* user = static_cast<const ZV_USERINFO*>(users.GetAt(i));
      if (!seen.insert(user->dwUserID).second) *duplicates = true;
      if (user->bOnline != 0) ids.push_back(user->dwUserID);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<uint32_t> ServerMembers() {
    std::vector<uint32_t> ids = server.RoomMembers(kLobby);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  ZVComPtr<IZVTCPSocketInterface> DataTcp() { return SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktDataTCP); }

  ZvLogCapture log;
  ZVMeetingServer server;
  ProtocolHolder holder;
  SZVProtocolAM* am = nullptr;
  FakeOwner owner;

 private:
  bool started_ = false;
};

// The period of a timer entry of the object's protocol timer (0: none).
uint32_t TimerPeriod(SZVProtocolAM* am, uint32_t id) {
  ZVTimer* timer = ZVBaseProtocol_Timer(am->dispatcher);
  if (timer == nullptr) return 0;
  std::scoped_lock lock(timer->lock);
  for (const auto& entry : timer->entries) {
    if (entry->id == id && !entry->removed) return entry->period_ms;
  }
  return 0;
}

TEST(LinkSupervision, SilentServerIsDetectedAndTheSessionReattached) {
  LinkSession s(1000);
  ASSERT_TRUE(s.BobEnters());
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerHeartbeat), 500u);
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), 1000u);
  ASSERT_TRUE(WaitUntil([&] { return s.server.Heartbeats(kBob, 0) >= 2 && s.server.Heartbeats(kBob, 1) >= 1; }));
  const size_t data_binds = CountLines(s.log, "CNT_OPEN_DATA_TCP d[0]");

  EXPECT_EQ(s.am->net_detect->running.load(), 1) << "network detection after the room login";

  s.server.SetSilentLink(true);
  ASSERT_TRUE(WaitForLine(s.log, "OnTimer: Disconnect sktCmd"));
  s.server.SetSilentLink(false);
  ASSERT_TRUE(s.owner.WaitFor(kReattachAnswered));
  EXPECT_TRUE(WaitUntil([&] { return s.am->net_detect->running.load() == 1; }))
      << "network detection again after the re-attach";
  EXPECT_TRUE(s.log.Contains("CNT_UPDATE_CMD_TCP Res[1]"));
  EXPECT_GE(s.server.Reattaches(kBob), 1);

  // The data connection is opened anew and the heartbeat goes on on both.
  const int command_beats = s.server.Heartbeats(kBob, 0);
  const int data_beats = s.server.Heartbeats(kBob, 1);
  EXPECT_TRUE(WaitUntil([&] { return CountLines(s.log, "CNT_OPEN_DATA_TCP d[0]") > data_binds; }));
  EXPECT_TRUE(WaitUntil([&] { return s.server.HasDataConnection(kBob); }));
  EXPECT_TRUE(WaitUntil(
      [&] { return s.server.Heartbeats(kBob, 0) > command_beats && s.server.Heartbeats(kBob, 1) > data_beats; }));
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), 1000u);
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
}

// The command connection breaks while the last word from the server is
// recent (a link interval of a minute): both connections down is a loss at
// once, and the session comes back on a new connection.
TEST(LinkSupervision, BothConnectionsDownIsALossEvenRightAfterTheServerSpoke) {
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  ASSERT_TRUE(WaitForLine(s.log, "CntAckLoginRoom logout Master"));
  s.server.CloseCommandConnection(kBob);
  ASSERT_TRUE(s.owner.WaitFor(kReattachAnswered));
  EXPECT_TRUE(s.log.Contains("OnTimer: Disconnect sktCmd"));
  EXPECT_TRUE(s.log.Contains("CNT_UPDATE_CMD_TCP Res[1]"));
  EXPECT_EQ(s.server.Reattaches(kBob), 1);
  // The owner heard of the loss when the re-attach began, and of its end.
  ASSERT_TRUE(s.owner.WaitFor(kZVEventLinkBack));
  EXPECT_EQ(s.owner.With(kZVEventLinkDown).size(), 1u);
  EXPECT_EQ(s.owner.With(kZVEventLinkBack).size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return s.server.HasDataConnection(kBob); }));
  ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(s.am, &SZVProtocolAM::m_sktCmd);
  ASSERT_TRUE(cmd);
  EXPECT_NE(cmd->IsConnected(), 0);
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
}

// A re-attach that the server refuses, or never answers, ends in event
// 65555 (the latter after the 10 s answer timer).
TEST(LinkSupervision, RefusedOrUnansweredReattachIsALostLink) {
  struct Row {
    const char* name;
    std::function<void(ZVMeetingServer&)> arrange;
    const char* line;
  };
  const Row rows[] = {
      {"refused with result 0", [](ZVMeetingServer& server) { server.SetReattachResult(0); },
       "CNT_UPDATE_CMD_TCP Res[0]"},
      {"refused with result 7", [](ZVMeetingServer& server) { server.SetReattachResult(7); },
       "CNT_UPDATE_CMD_TCP Res[7]"},
      {"not answered", [](ZVMeetingServer& server) { server.SetIgnoreReattach(true); }, "no answer within 10000 ms"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LinkSession s(60000);
    ASSERT_TRUE(s.BobEnters());
    r.arrange(s.server);
    s.server.CloseCommandConnection(kBob);
    ASSERT_TRUE(WaitForLine(s.log, "ReattachCmdSocket: re-attach asked"));
    ASSERT_TRUE(s.owner.WaitFor(kZVEventLinkLost, 1, 30000));
    EXPECT_TRUE(s.log.Contains(r.line));
    EXPECT_EQ(s.server.Reattaches(kBob), 0);
    EXPECT_EQ(s.owner.With(kZVEventLinkLost).size(), 1u);
    // The link timers stay stopped: the owner logs in again.
    EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), 0u);
    EXPECT_EQ(TimerPeriod(s.am, kZVTimerReattachAnswer), 0u);
  }
}

TEST(LinkSupervision, ServerLogoutRaisesEvent19AndNoReattach) {
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  // Without the master connection a closed command connection alone would
  // be a lost link.
  ASSERT_TRUE(WaitForLine(s.log, "CntAckLoginRoom logout Master"));
  s.server.SendServerLogout(kBob);
  ASSERT_TRUE(s.owner.WaitFor(kZVEventServerLogout));
  EXPECT_TRUE(s.log.Contains("m_sktCmd.Close:CNT_SRV_LOGOUT"));
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), 0u);
  // Two link-check periods and more: nothing takes the closed connection
  // for a lost one.
  EXPECT_FALSE(WaitForLine(s.log, "OnTimer: Disconnect sktCmd", 2500));
  EXPECT_EQ(s.server.Reattaches(kBob), 0);
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
}

// A server that last spoke 39 s ago keeps a 20 s link; one silent for 41 s
// loses it, and the session is re-attached.
TEST(LinkSupervision, SilenceBeyondTwoLinkIntervalsLosesTheLink) {
  LinkSession s(20000);
  ASSERT_TRUE(s.BobEnters());
  // The checks below are made by hand, and no link probe of the server
  // renews the last link time between setting it and the check.
  SZVProtocolAM_StopTimer(s.am, kZVTimerLinkCheck);
  s.server.SetSilentLink(true);
  struct Row {
    const char* name;
    uint32_t silent_ms;
    bool lost;
  };
  const Row rows[] = {{"39 s", 39000, false}, {"41 s", 41000, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(s.am->status));
      s.am->status->dwLastLinkTime = ZVGetTickCount_C() - r.silent_ms;
    }
    OnTimer(s.am);
    EXPECT_EQ(s.log.Contains("OnTimer: Disconnect sktCmd"), r.lost);
  }
  ASSERT_TRUE(s.owner.WaitFor(kReattachAnswered));
  s.server.SetSilentLink(false);
  EXPECT_EQ(s.server.Reattaches(kBob), 1);
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), kZVLinkCheckMs);
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerHeartbeat), 10000u);
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
}

// While the room server refuses every connection the re-attach tries once a
// second; a logout ends the tries at once, joins the thread and raises no
// event 65555.
TEST(LinkSupervision, LogoutEndsReattachTriesWithoutLinkLost) {
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  s.server.SetRoomPortsClosed(true);
  s.server.CloseCommandConnection(kBob);
  ASSERT_TRUE(WaitForLine(s.log, "ReattachCmdSocket: try 2 of 15"));
  ASSERT_TRUE(SZVProtocolAM_ReattachRunning(s.am));
  const auto start = std::chrono::steady_clock::now();
  SZVProtocolAM_LogoutServer(s.am);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("logout during re-attach tries returned after %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_FALSE(SZVProtocolAM_ReattachRunning(s.am));
  EXPECT_TRUE(s.log.Contains("re-attach thread ended"));
  EXPECT_LT(CountLines(s.log, "ReattachCmdSocket: try"), 15u);
  EXPECT_FALSE(s.log.Contains("ReattachCmdSocket: re-attach asked"));
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerHeartbeat), 0u);
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), 0u);
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerReattachAnswer), 0u);
  s.server.SetRoomPortsClosed(false);
}

// Destroying the object while a re-attach tries ends and joins it.
TEST(LinkSupervision, DestroyEndsAReattachInProgress) {
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  s.server.SetRoomPortsClosed(true);
  s.server.CloseCommandConnection(kBob);
  ASSERT_TRUE(WaitForLine(s.log, "ReattachCmdSocket: try 1 of 15"));
  s.holder.Destroy();
  EXPECT_TRUE(s.log.Contains("re-attach thread ended"));
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
  s.server.SetRoomPortsClosed(false);
}

// In a peer session (state 2) no heartbeat goes out and the link check does
// nothing; back in the server session both work again.
TEST(LinkSupervision, PeerSessionSendsNoHeartbeatAndChecksNoLink) {
  // A heartbeat period of 30 s: every heartbeat seen here is one the test
  // asked for.
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  ASSERT_TRUE(WaitForLine(s.log, "CntAckLoginRoom logout Master"));
  ASSERT_TRUE(WaitUntil([&] { return s.server.Heartbeats(kBob, 0) >= 1; }));
  const int command_beats = s.server.Heartbeats(kBob, 0);
  const int data_beats = s.server.Heartbeats(kBob, 1);

  SZVProtocolAM_SetLoginState(s.am, kZVLoginStatePeer);
  for (int i = 0; i < 3; ++i) SZVProtocolAM_SendHeartbeat(s.am);
  s.server.CloseCommandConnection(kBob);
  EXPECT_FALSE(WaitForLine(s.log, "OnTimer: Disconnect sktCmd", 2500));
  SZVProtocolAM_SetLoginState(s.am, kZVLoginStateServer);
  // The data connection is still up: one heartbeat there shows that the
  // three in the peer session went nowhere.
  SZVProtocolAM_SendHeartbeat(s.am);
  ASSERT_TRUE(WaitUntil([&] { return s.server.Heartbeats(kBob, 1) >= data_beats + 1; }));
  EXPECT_EQ(s.server.Heartbeats(kBob, 1), data_beats + 1);
  EXPECT_EQ(s.server.Heartbeats(kBob, 0), command_beats);
  // The lost command connection is now found and re-attached.
  ASSERT_TRUE(s.owner.WaitFor(kReattachAnswered));
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
}

// A heartbeat is its word (link group, command 0x11, the connection in the
// low byte) and the own id, least significant byte first, and nothing more.
TEST(LinkSupervision, HeartbeatsAreTheWordAndTheOwnIdByteForByte) {
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  s.server.SetTap(kBob, true);
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
  };
  const Row rows[] = {
      {"command connection", {0x00, 0x11, 0x21, 0x02, 0xEA, 0x03, 0x00, 0x00}},
      {"data connection", {0x01, 0x11, 0x21, 0x02, 0xEA, 0x03, 0x00, 0x00}},
  };
  SZVProtocolAM_SendHeartbeat(s.am);
  std::vector<ZVServerTapRecord> tap;
  auto received = [&](const std::vector<uint8_t>& packet) {
    return std::any_of(tap.begin(), tap.end(),
                       [&](const ZVServerTapRecord& r) { return !r.to_member && r.packet == packet; });
  };
  WaitUntil([&] {
    for (ZVServerTapRecord& r : s.server.TakeTap(kBob)) tap.push_back(std::move(r));
    return std::all_of(std::begin(rows), std::end(rows), [&](const Row& r) { return received(r.packet); });
  });
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(received(r.packet));
  }
}

// A master that announces a link interval of 0 gets the default: no
// heartbeat every timer tick and no link declared lost at the first check.
TEST(LinkSupervision, LinkIntervalZeroFallsBackToTheDefault) {
  LinkSession s(0);
  ASSERT_TRUE(s.BobEnters());
  EXPECT_TRUE(s.log.Contains("Link interval 0 from the server: 20000 ms used"));
  EXPECT_EQ(SZVProtocolAM_LinkIntervalMs(s.am), kZVDefaultLinkIntervalMs);
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerHeartbeat), kZVDefaultLinkIntervalMs / 2);
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), kZVLinkCheckMs);
  EXPECT_FALSE(WaitForLine(s.log, "OnTimer: Disconnect sktCmd", 2500));
  EXPECT_LE(s.server.Heartbeats(kBob, 0), 1);
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
}

// Twenty cuts of the command connection while users come and go, some of
// them while the client is cut off: after every re-attach the client lists
// exactly the server's members, each once.  The time from each cut to the
// restored session is printed.
TEST(LinkSupervision, TwentyCutsKeepTheUserListEqualToTheServers) {
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  bool duplicates = false;
  ASSERT_TRUE(WaitUntil([&] { return s.ClientOnline(&duplicates) == s.ServerMembers(); }));
  ASSERT_TRUE(WaitForLine(s.log, "CntAckLoginRoom logout Master"));
  std::vector<double> restore_ms;
  uint32_t next_id = 5000;
  std::vector<uint32_t> phantoms;
  for (int cut = 1; cut <= 20; ++cut) {
    SCOPED_TRACE(cut);
    const auto start = std::chrono::steady_clock::now();
    s.server.CloseCommandConnection(kBob);
    // News the client misses while cut off: one user comes, one goes.
    phantoms.push_back(next_id);
    s.server.AddPhantomMember(kLobby, next_id, "p" + std::to_string(next_id));
    ++next_id;
    if (phantoms.size() > 3) {
      s.server.RemovePhantomMember(phantoms.front());
      phantoms.erase(phantoms.begin());
    }
    ASSERT_TRUE(s.owner.WaitFor(kReattachAnswered, static_cast<size_t>(cut), 20000));
    restore_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // And news while connected.
    if (cut % 3 == 0) {
      phantoms.push_back(next_id);
      s.server.AddPhantomMember(kLobby, next_id, "p" + std::to_string(next_id));
      ++next_id;
    }
    ASSERT_TRUE(WaitUntil([&] { return s.ClientOnline(&duplicates) == s.ServerMembers(); }))
        << "client " << ::testing::PrintToString(s.ClientOnline(&duplicates)) << " server "
        << ::testing::PrintToString(s.ServerMembers());
    s.ClientOnline(&duplicates);
    EXPECT_FALSE(duplicates);
  }
  EXPECT_EQ(s.server.Reattaches(kBob), 20);
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
  std::sort(restore_ms.begin(), restore_ms.end());
  std::printf("cut to restored session over %zu cuts: min %.1f ms, median %.1f ms, max %.1f ms\n", restore_ms.size(),
              restore_ms.front(), restore_ms[restore_ms.size() / 2], restore_ms.back());
}

TEST(LinkSupervision, AnswerWithoutReattachIsIgnored) {
  LinkSession s(60000);
  ASSERT_TRUE(s.BobEnters());
  const uint8_t refused[] = {0};
  SZVProtocolAM_RcvUpdateCmdTcp(s.am, refused, sizeof refused);
  SZVProtocolAM_RcvUpdateCmdTcp(s.am, nullptr, 0);
  EXPECT_TRUE(s.log.Contains("without a re-attach under way, ignored"));
  EXPECT_TRUE(s.log.Contains("CNT_UPDATE_CMD_TCP of 0 bytes dropped"));
  EXPECT_TRUE(s.owner.With(kZVEventLinkLost).empty());
  EXPECT_EQ(TimerPeriod(s.am, kZVTimerLinkCheck), kZVLinkCheckMs);
}

// The room initialisation starts a one-shot timer (1 s) that asks the room
// for its last state.  A session that leaves the room and enters again
// within that second (a server logout and a quick reconnection) must not
// have it fire during the new room login: it would send room data on the
// new room connection before the login, and the server drops that
// connection.  Leaving the room ends the timer.
TEST(LinkSupervision, LeavingTheRoomEndsItsRestoreTimer) {
  constexpr uint32_t kRestoreTimer = 6;  // the session's own entry id
  LinkSession s(1000);
  ASSERT_TRUE(s.BobEnters());
  // What the SDK core does once the room's user list is in.
  LoginClassIni(s.am);
  if (TimerPeriod(s.am, kRestoreTimer) == 0) {
    GTEST_SKIP() << "the restore timer fired before the room was left (machine too slow to show the fault)";
  }
  SZVProtocolAM_LogoutSlaver(s.am);
  EXPECT_EQ(TimerPeriod(s.am, kRestoreTimer), 0u);
}

// An owner that holds the re-attach thread in its link-down event until the
// test lets it go, and notes whether the link came back or was lost.
struct ReattachGate {
  static int Callback(uint32_t code, void*, uint32_t, void* user) {
    auto* self = static_cast<ReattachGate*>(user);
    if (code == kZVEventLinkDown) {
      std::unique_lock lock(self->mutex);
      self->down = true;
      self->cond.notify_all();
      // Bounded: a test that failed earlier does not hold the thread forever.
      self->cond.wait_for(lock, std::chrono::seconds(60), [&] { return self->released; });
    }
    if (code == kZVEventLinkBack) self->back.store(true);
    if (code == kZVEventLinkLost) self->lost.store(true);
    return (code & 0xFFFF) == 1000 || (code & 0xFFFF) == 1003 ? 1 : 0;
  }
  bool WaitDown() {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(60), [&] { return down; });
  }
  void Release() {
    std::scoped_lock lock(mutex);
    released = true;
    cond.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cond;
  bool down = false;
  bool released = false;
  std::atomic<bool> back{false};
  std::atomic<bool> lost{false};
};

// The restore timer of the room initialisation fires while a lost command
// connection is being re-attached: its new connection is up and the
// re-attach request not sent yet.  The server takes a connection's first
// packet for what the connection is, and closes one that opens with room
// data as data from no member, so the request must still go first: the
// link comes back by re-attach, not by a full login.  The test stands in
// for the timer thread: it holds the timer's lock (which the re-attach
// needs before it sends) and runs the restore timer's turn itself.
TEST(LinkSupervision, NothingGoesBeforeTheReattachRequest) {
  constexpr uint32_t kRestoreTimer = 6;  // the session's own entry id
  ReattachGate gate;                     // outlives the session, whose threads call it
  LinkSession s(1000);
  ASSERT_TRUE(s.BobEnters());
  SZVProtocolAM_SetStatusCallback(s.am, &ReattachGate::Callback, &gate);
  s.server.CloseCommandConnection(kBob);
  ASSERT_TRUE(gate.WaitDown());
  ZVTimer* timer = ZVBaseProtocol_Timer(s.am->dispatcher);
  ASSERT_NE(timer, nullptr);
  {
    std::unique_lock timer_turn(timer->lock);
    gate.Release();
    // The new connection is up; the re-attach waits for the timer's lock
    // to arm its answer's time-out before it sends.
    const bool connected = WaitUntil([&] {
      ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(s.am, &SZVProtocolAM::m_sktCmd);
      return cmd && cmd->IsConnected() != 0;
    });
    if (connected) SZVProtocolAM_TimerCallback(kRestoreTimer, s.am);
    ASSERT_TRUE(connected);
  }
  ASSERT_TRUE(WaitUntil([&] { return gate.back.load() || gate.lost.load(); }, 30000));
  EXPECT_TRUE(gate.back.load());
  EXPECT_FALSE(gate.lost.load());
  EXPECT_EQ(s.server.Reattaches(kBob), 1);
  EXPECT_TRUE(s.log.Contains("Send  restore last data !!"));
  EXPECT_FALSE(s.log.Contains("proof of a member's place"));
}

// The receive worker is held up (as by a window that takes its time over
// every event, or a large board to apply) while the server keeps sending its
// link detection: the server is alive, so the session stays.  The worker
// is held inside the owner's callback for the first detection after the
// hold is armed; the later ones queue behind it.
struct HeldOwner {
  static int Callback(uint32_t code, void*, uint32_t, void* user) {
    auto* self = static_cast<HeldOwner*>(user);
    if ((code & 0xFFFF) == kZVEventDetectLink && self->armed.exchange(false)) {
      self->held.store(true);
      std::unique_lock lock(self->mutex);
      self->released_cond.wait(lock, [&] { return self->released; });
    }
    if ((code & 0xFFFF) == 19) self->link_lost.store(true);
    // Event 1000 (update information): go on; 1003: use the server.
    return (code & 0xFFFF) == 1000 || (code & 0xFFFF) == 1003 ? 1 : 0;
  }
  void Release() {
    std::scoped_lock lock(mutex);
    released = true;
    released_cond.notify_all();
  }
  std::atomic<bool> armed{false};
  std::atomic<bool> held{false};
  std::atomic<bool> link_lost{false};
  std::mutex mutex;
  std::condition_variable released_cond;
  bool released = false;
};

TEST(LinkSupervision, AHeldUpReceiveWorkerDoesNotCostTheSession) {
  HeldOwner held;       // outlives the session, whose worker calls it
  LinkSession s(1000);  // detection every 500 ms, lost after 2 s of silence
  ASSERT_TRUE(s.BobEnters());
  SZVProtocolAM_SetStatusCallback(s.am, &HeldOwner::Callback, &held);
  held.armed.store(true);
  ASSERT_TRUE(WaitUntil([&] { return held.held.load(); }));
  // Ten detections queued behind the held one: about five seconds in
  // which the link check ran several times.
  const bool queued = WaitUntil([&] { return ZVBaseProtocol_QueuedCount(s.am->dispatcher, 0) >= 10; }, 60000);
  const bool lost = s.log.Contains("OnTimer: Disconnect sktCmd");
  held.Release();
  ASSERT_TRUE(queued);
  EXPECT_FALSE(lost) << "the link check gave the session up while the server was sending";
  EXPECT_FALSE(held.link_lost.load());
}

}  // namespace
