// A chair's rights reach an attendee through the local meeting server: two
// records in one process, the chair Alice (1001) and the attendee Bob
// (1002), both in the Lobby.  The chair makes Bob speaker (Bob's own copy
// of his bits follows the server's notice) and then kicks him out, which
// ends Bob's session once and leaves his lists empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalSend.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;

struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};
using Record = std::unique_ptr<CGlobal, RecordDeleter>;

// The facade's side of the status forward: counts events by their low half.
class Events {
 public:
  static int Forward(uint32_t code, void*, uint32_t, void* user, int32_t answer) {
    auto* self = static_cast<Events*>(user);
    std::scoped_lock lock(self->mutex_);
    self->codes_.push_back(code & 0xFFFF);
    return answer;
  }
  size_t Count(uint32_t event) {
    std::scoped_lock lock(mutex_);
    return static_cast<size_t>(std::count(codes_.begin(), codes_.end(), event));
  }
  bool WaitFor(uint32_t event, size_t count = 1) {
    return ZvWaitUntil([&] { return Count(event) >= count; });
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> codes_;
};

// A member of the Lobby: his record, logged in and entered.
struct Member {
  ZvTempDir work;
  ZVMemorySecretStore store;
  Events events;
  Record g;
};

class RightsOnServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{})); }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  void Enter(Member& m, const std::string& user, const std::string& password) {
    WriteFile(m.work.Sub("netcfg.dat"),
              "[NETWORK]\nServerListenIP=127.0.0.1\nServerListenPort=" + std::to_string(server_.MasterPort()) +
                  "\nUsername=" + user + "\nServerUTF8=1\nHttpTunnel=0\n");
    char block[128] = {};
    const size_t n = ZVBase64_Encode(password.data(), password.size(), block, sizeof block);
    ASSERT_EQ(m.store.Write(kCGlobalSecretPassword, std::string(block, n)), ZVSecretStatus::kOk);
    m.g.reset(CGlobal_Create(m.work.path().c_str(), m.work.Sub("tmp").c_str(), nullptr, &m.store));
    ASSERT_NE(m.g, nullptr);
    CGlobal_SetProtocolStatusCallback(m.g.get(), &Events::Forward, &m.events);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
      m.g->param->bWantMemberList = 1;
    }
    ASSERT_EQ(SZVProtocolAM_LoginServer(m.g->protocol), 1);
    ASSERT_TRUE(m.events.WaitFor(11));
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
      ASSERT_EQ(m.g->status->nResult, 0);
      const ZV_SROOM* listed = CRoomList_Find(m.g->status->pRoomList, kLobby);
      ASSERT_NE(listed, nullptr);
      lobby = *listed;
    }
    LoginRoom(m.g->protocol, &lobby);
    ASSERT_TRUE(m.events.WaitFor(13));
  }

  // Whether the record lists the user online.
  static bool Lists(CGlobal* g, uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, user_id);
    return u != nullptr && u->bOnline != 0;
  }
  static uint32_t MyBits(CGlobal* g) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    return g->status->MyUserInfo.dwStatus;
  }
  size_t LinesWith(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : log_.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
};

TEST_F(RightsOnServer, TheChairMakesTheAttendeeSpeakerAndKicksHimOut) {
  ProgramDir program;
  Member alice;
  Member bob;
  Enter(alice, "alice", "alice123");
  Enter(bob, "bob", "bob123");
  ASSERT_TRUE(ZvWaitUntil([&] { return Lists(alice.g.get(), kBob) && Lists(bob.g.get(), kAlice); }));
  ASSERT_EQ(CGlobal_IsMeTeacher(alice.g.get()), 1);

  // The attendee has no right over the chair: nothing reaches the server.
  const size_t bob_status_events = bob.events.Count(20);
  CGlobal_SetSpeaker(bob.g.get(), kAlice, 1);
  EXPECT_TRUE(log_.Contains("CGlobal_SetSpeaker[1001]: user[1002] of type 2 has no right"));

  CGlobal_SetSpeaker(alice.g.get(), kBob, 1);
  ASSERT_TRUE(bob.events.WaitFor(20, bob_status_events + 1));
  EXPECT_TRUE(ZvWaitUntil([&] { return (MyBits(bob.g.get()) & ST_SPEAKER) != 0; }));
  EXPECT_EQ(CGlobal_IsMeSpeaker(bob.g.get()), 1);
  EXPECT_EQ(server_.UserStatus(kBob) & ST_SPEAKER, ST_SPEAKER);
  EXPECT_EQ(server_.UserStatus(kAlice) & ST_SPEAKER, 0u);
  EXPECT_TRUE(ZvWaitUntil([&] { return CGlobal_IsUserSpeaker(alice.g.get(), kBob) == 1; }));

  // The kick-out request as the room commands send it: limit 0, one id.
  const std::vector<uint8_t> kick = LeBytes().U32s({0x02311801, 0, 1, kBob}).b;
  ASSERT_GT(CGlobal_Send(alice.g.get(), CGlobalSendPath::kCmd, kick), 0);
  ASSERT_TRUE(bob.events.WaitFor(24));
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(bob.g->status));
    EXPECT_EQ(bob.g->status->pUserList->m_arrUsers.GetSize(), 0);
    EXPECT_EQ(CRoomList_GetCount(bob.g->status->pRoomList), 0);
    EXPECT_EQ(bob.g->status->MyUserInfo.dwStatus, 0u);
  }
  EXPECT_TRUE(ZvWaitUntil([&] { return !Lists(alice.g.get(), kBob); }));
  // Every thread of Bob's session ends with his record: one logout, the
  // session's own.
  bob.g.reset();
  EXPECT_EQ(LinesWith("SZVProtocolAM_LogoutServer"), 1u);
  EXPECT_EQ(LinesWith("CGlobal_OnKickedOut"), 1u);
}

}  // namespace
