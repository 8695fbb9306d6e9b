// Records against the local meeting server: a record made in a temporary
// HOME logs in, enters the Lobby and is destroyed cleanly with its files
// written back, also while events and bandwidth questions keep coming; two
// records log in from one process; without a login key a DES login fails
// at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/platform/ZVXdgDirs.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;

std::string Base64(const std::string& text) {
  char out[256] = {};
  const size_t n = ZVBase64_Encode(text.data(), text.size(), out, sizeof out);
  return std::string(out, n);
}

class CoreServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{})); }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  // netcfg.dat of a user of the demo fixture, for the work folder.
  std::string NetConfig(const std::string& user, const char* extra = "") {
    return MemberNetConfig(server_.MasterPort(), user, extra);
  }

  // Master login; the result of the status block after event 1004.
  int32_t LogIn(CGlobal* g, CoreEvents* events) {
    CGlobal_SetProtocolStatusCallback(g, &CoreEvents::Forward, events);
    {
      // What the login string asks for (WantMemberlist): the room's user list.
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      g->param->bWantMemberList = 1;
    }
    EXPECT_EQ(SZVProtocolAM_LoginServer(g->protocol), 1);
    if (!events->WaitFor(1004)) return -1000;
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    return g->status->nResult;
  }

  void EnterLobby(CGlobal* g, CoreEvents* events) {
    ASSERT_TRUE(events->WaitFor(11));
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      const ZV_SROOM* listed = CRoomList_Find(g->status->pRoomList, kLobby);
      ASSERT_NE(listed, nullptr);
      lobby = *listed;
    }
    LoginRoom(g->protocol, &lobby);
    ASSERT_TRUE(events->WaitFor(4));
    ASSERT_TRUE(events->WaitFor(13));
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
};

TEST_F(CoreServerTest, LogsInFromATemporaryHomeAndWritesBackAtDestruction) {
  TempHome home;
  ProgramDir program;
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  ASSERT_TRUE(dirs.has_value());
  // First start: the program folder's netcfg.dat is copied into the
  // configuration folder.
  WriteFile(program.Path("netcfg.dat"), NetConfig("bob"));
  ZVMemorySecretStore store;
  ASSERT_EQ(store.Write(kCGlobalSecretPassword, Base64("bob123")), ZVSecretStatus::kOk);
  CoreEvents events;
  {
    Record g(CGlobal_Create(dirs->ConfigDir().c_str(), dirs->CacheDir().c_str(), nullptr, &store));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(LogIn(g.get(), &events), 0);
    EnterLobby(g.get(), &events);
    EXPECT_TRUE(ZvWaitUntil([&] {
      const auto members = server_.RoomMembers(kLobby);
      return std::find(members.begin(), members.end(), 1002u) != members.end();
    }));
  }
  EXPECT_TRUE(log_.Contains("CGlobal_Destroy End"));
  const std::string n = dirs->ConfigDir() + "netcfg.dat";
  const std::string a = dirs->ConfigDir() + "aclient.dat";
  EXPECT_EQ(IniValue(n, "NETWORK", "Username"), "bob");
  EXPECT_EQ(IniValue(n, "NETWORK", "ServerListenPort"), std::to_string(server_.MasterPort()));
  EXPECT_EQ(IniValue(n, "NETWORK", "Password"), "");
  EXPECT_EQ(IniValue(a, "Format", "VideoWidth0"), "352");
  EXPECT_EQ(FileMode(n), 0600u);
  EXPECT_EQ(FileMode(a), 0600u);
  EXPECT_EQ(store.Read(kCGlobalSecretPassword).secret, Base64("bob123"));
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("bob123"), std::string::npos) << line;
}

TEST_F(CoreServerTest, DestroyWhileEventsAndBandwidthQuestionsFlow) {
  ProgramDir program;
  ZvTempDir work;
  WriteFile(work.Sub("netcfg.dat"), NetConfig("bob"));
  ZVMemorySecretStore store;
  ASSERT_EQ(store.Write(kCGlobalSecretPassword, Base64("bob123")), ZVSecretStatus::kOk);
  CoreEvents events;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr, &store));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(LogIn(g.get(), &events), 0);
  EnterLobby(g.get(), &events);

  // Members keep entering and leaving, so user events keep coming.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> rounds{0};
  std::thread churn([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      server_.AddPhantomMember(kLobby, 5000 + i % 8, "phantom");
      server_.RemovePhantomMember(5000 + (i + 4) % 8);
      (void)server_.RoomMembers(kLobby);  // waits for the loop, so requests never pile up
      rounds.fetch_add(1);
    }
  });
  // The bandwidth control asks every 3 s.
  EXPECT_TRUE(ZvWaitUntil([&] { return events.Count(3) >= 5 && g->bw_loss_queries.load() >= 1; }));
  g.reset();  // every thread that raises events is joined here
  const size_t after = events.Total();
  // The server goes on announcing members to the closed session.
  const uint32_t at_destroy = rounds.load();
  EXPECT_TRUE(ZvWaitUntil([&] { return rounds.load() >= at_destroy + 20; }));
  stop = true;
  churn.join();
  EXPECT_EQ(events.Total(), after);
  EXPECT_EQ(IniValue(work.Sub("netcfg.dat"), "NETWORK", "Username"), "bob");
}

TEST_F(CoreServerTest, TwoRecordsLogInFromOneProcess) {
  ProgramDir program;
  ZvTempDir work1;
  ZvTempDir work2;
  WriteFile(work1.Sub("netcfg.dat"), NetConfig("alice"));
  WriteFile(work2.Sub("netcfg.dat"), NetConfig("bob"));
  ZVMemorySecretStore store1;
  ZVMemorySecretStore store2;
  ASSERT_EQ(store1.Write(kCGlobalSecretPassword, Base64("alice123")), ZVSecretStatus::kOk);
  ASSERT_EQ(store2.Write(kCGlobalSecretPassword, Base64("bob123")), ZVSecretStatus::kOk);
  CoreEvents events1;
  CoreEvents events2;
  Record one(CGlobal_Create(work1.path().c_str(), work1.Sub("tmp").c_str(), nullptr, &store1));
  Record two(CGlobal_Create(work2.path().c_str(), work2.Sub("tmp").c_str(), nullptr, &store2));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(LogIn(one.get(), &events1), 0);
  EXPECT_EQ(LogIn(two.get(), &events2), 0);
  EnterLobby(one.get(), &events1);
  EnterLobby(two.get(), &events2);
  EXPECT_TRUE(ZvWaitUntil([&] {
    const auto members = server_.RoomMembers(kLobby);
    return std::find(members.begin(), members.end(), 1001u) != members.end() &&
           std::find(members.begin(), members.end(), 1002u) != members.end();
  }));
  one.reset();
  two.reset();
}

TEST_F(CoreServerTest, WithoutALoginKeyADesLoginFailsAtOnce) {
  ProgramDir program("[Keys]\nRoomPasswordKey=zvdemoroomkey15\n");
  ZvTempDir work;
  WriteFile(work.Sub("netcfg.dat"), NetConfig("bob", "MD5Pass=0\n"));
  ZVMemorySecretStore store;
  ASSERT_EQ(store.Write(kCGlobalSecretPassword, Base64("bob123")), ZVSecretStatus::kOk);
  CoreEvents events;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr, &store));
  ASSERT_NE(g, nullptr);
  EXPECT_NE(LogIn(g.get(), &events), 0);
  EXPECT_TRUE(log_.Contains("no login key set"));
  EXPECT_FALSE(log_.Contains("SendLoginPack TimeOut"));
  EXPECT_EQ(events.Count(11), 0u);
}

}  // namespace
