// Two SDK core records in one process on the local meeting server, the
// chair Alice (1001) and the attendee Bob (1002), both in the Lobby.  The
// chair makes Bob speaker (Bob's own copy of his bits follows the server's
// notice) and then kicks him out, which ends Bob's session once and leaves
// his lists empty.  Room modes, chat and strokes travel between them; Bob's
// forged voice activation is dropped at Alice's, and a recording at Bob's
// keeps the channels it records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "CoreSendSink.h"
#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTutor.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;

// The facade's hand-offs of chat frames and whiteboard changes, as copies.
class FakeFacade final : public IZVSDKFacade {
 public:
  void SendMsg_EWBData(I_GraphDraw*) override { ++changes; }
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME*) override {}
  void SendMsg_ChatData(I_ChatFrame* frame) override {
    std::scoped_lock lock(mutex);
    chats.emplace_back(frame->sender, std::string(frame->text, static_cast<size_t>(frame->length)));
  }
  void SendMsg_DownloadOK(const char*, void*, uint32_t, const char*) override {}
  uint8_t IsCastVideo(int32_t) override { return 0; }
  uint8_t SVideoIsPreview() override { return 0; }
  bool IsCanRcvNewVideo(uint32_t, int32_t, int32_t) override { return false; }
  void CreateRVideoView() override {}
  void OnStartRcvVideo(uint32_t, int32_t, int32_t) override {}
  void OnStopRcvVideo(uint32_t, int32_t, int32_t) override {}
  std::vector<std::pair<uint32_t, std::string>> Chats() {
    std::scoped_lock lock(mutex);
    return chats;
  }

  std::atomic<int> changes{0};
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> chats;
};

// The tutor forward: in-room data by source, channel and sub-command.
class Tutor {
 public:
  static int Forward(uint32_t source, uint32_t channel, uint32_t sub, const uint8_t*, uint32_t, void*, void* user) {
    auto* self = static_cast<Tutor*>(user);
    std::scoped_lock lock(self->mutex_);
    self->seen_.push_back({source, channel, sub});
    return 0;
  }
  bool WaitFor(uint32_t source, uint32_t channel, uint32_t sub) {
    return WaitForRecord([&](const Record& r) { return r == Record{source, channel, sub}; });
  }
  // Whether a record of the source on the channel with a sub-command other
  // than these came.
  bool WaitForOther(uint32_t source, uint32_t channel, std::initializer_list<uint32_t> subs) {
    return WaitForRecord([&](const Record& r) {
      return r[0] == source && r[1] == channel && std::find(subs.begin(), subs.end(), r[2]) == subs.end();
    });
  }

 private:
  using Record = std::array<uint32_t, 3>;  // source, channel, sub-command
  template <typename Match>
  bool WaitForRecord(const Match& match) {
    return ZvWaitUntil([&] {
      std::scoped_lock lock(mutex_);
      return std::any_of(seen_.begin(), seen_.end(), match);
    });
  }

  std::mutex mutex_;
  std::vector<Record> seen_;
};

// A member of the Lobby: his record, logged in and entered.
struct Member {
  ZvTempDir work;
  ZVMemorySecretStore store;
  CoreEvents events;
  FakeFacade facade;
  Tutor tutor;
  Record g;
};

class RightsOnServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{})); }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 60);
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  void Enter(Member& m, const std::string& user, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(CreateMemberRecord(m.g, m.work, m.store, server_.MasterPort(), user, password));
    CGlobal_SetProtocolStatusCallback(m.g.get(), &CoreEvents::Forward, &m.events);
    m.g->facade = &m.facade;
    CGlobal_SetTutorCallback(m.g.get(), &Tutor::Forward, &m.tutor);
    CGlobal_RegisterTutorChannels(m.g.get());
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
      m.g->param->bWantMemberList = 1;
    }
    ASSERT_NO_FATAL_FAILURE(CoreLoginServer(m.g.get(), m.events));
    ASSERT_NO_FATAL_FAILURE(CoreEnterRoom(m.g.get(), m.events, kLobby));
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
  size_t LinesWith(const std::string& text) { return LogLinesWith(log_, text); }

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

// Whether the file holds the four letters.
bool FileHolds(const std::string& path, const char* tag) { return ReadFile(path).find(tag) != std::string::npos; }

TEST_F(RightsOnServer, ModesChatStrokesAndRecordingBetweenTwoMembers) {
  ProgramDir program;
  Member alice;
  Member bob;
  Enter(alice, "alice", "alice123");
  Enter(bob, "bob", "bob123");
  ASSERT_TRUE(ZvWaitUntil([&] { return Lists(alice.g.get(), kBob) && Lists(bob.g.get(), kAlice); }));
  server_.SetTap(kAlice, true);

  // The chair's speak-free mode reaches Bob, in the bytes the room command
  // gives.
  CGlobal_SendRoomMode(alice.g.get(), 39, 1, 0, 0);
  ASSERT_TRUE(bob.tutor.WaitFor(kAlice, 39, 1));
  const std::vector<uint8_t> mode = LeBytes().U32s({0x02230000, 0xFFFFFFFD, kAlice, 0x02342701, kAlice}).b;
  bool tapped = false;
  for (const ZVServerTapRecord& r : server_.TakeTap(kAlice)) tapped = tapped || (!r.to_member && r.packet == mode);
  EXPECT_TRUE(tapped);

  // Voice activation: Bob's own mode 1 is forged as far as Alice goes; the
  // chair's is obeyed.
  CGlobal_SendOtherMode(bob.g.get(), 0, 1, 1);
  ASSERT_TRUE(alice.tutor.WaitFor(kBob, 43, 0));
  EXPECT_EQ(alice.g->room.VoiceStimulated.load(), 0);
  // The forward may see the packet before the refusal is logged.
  EXPECT_TRUE(ZvWaitUntil([&] { return log_.Contains("Other mode 1 [1] from user[1002] without the right dropped"); }));
  CGlobal_SendOtherMode(alice.g.get(), 0, 1, 1);
  EXPECT_TRUE(ZvWaitUntil([&] { return bob.g->room.VoiceStimulated.load() == 1; }));

  // A recording at Bob's: whiteboard directory, page and status
  // sub-commands are left out, chat is kept.
  const std::string first = bob.work.Sub("first.rec");
  ASSERT_EQ(CGlobal_StartRecord(bob.g.get(), first.c_str()), 1);
  for (uint8_t sub : {3, 4, 6}) {
    ASSERT_TRUE(server_.InjectRoomData(kBob, kAlice, 1, sub, {1, 2, 3, 4}, ZVServerTransport::kTcp));
    ASSERT_TRUE(bob.tutor.WaitFor(kAlice, 1, sub));
  }
  CGlobal_SendChatData(alice.g.get(), 1, 0, "hello bob");
  ASSERT_TRUE(ZvWaitUntil([&] { return !bob.facade.Chats().empty(); }));
  EXPECT_EQ(bob.facade.Chats()[0], std::make_pair(kAlice, std::string("hello bob")));
  CGlobal_StopRecord(bob.g.get());
  EXPECT_TRUE(FileHolds(first, "HTML"));
  EXPECT_FALSE(FileHolds(first, "EWBR"));

  // A stroke drawn at Alice's appears in Bob's graph list, and in his
  // second recording.
  const std::string second = bob.work.Sub("second.rec");
  ASSERT_EQ(CGlobal_StartRecord(bob.g.get(), second.c_str()), 1);
  ASSERT_NE(CGlobal_CreateEWBDataRcv(alice.g.get()), nullptr);
  CGlobal_EWB_BeginGraph(alice.g.get(), kEWBLine, 10, 10);
  CGlobal_EWB_AddPoint(alice.g.get(), 40, 40);
  CGlobal_EWB_EndGraph(alice.g.get());
  const uint32_t sequence = CGlobal_EWB_GetCurGraph(alice.g.get())->sequence;
  EXPECT_TRUE(ZvWaitUntil([&] {
    bool found = false;
    (void)CGlobal_EWB_ReadBoard(bob.g.get(), [&](const ZVEWBGraphList& list) {
      list.ForEach(
          [&](const CZVEWBGraph_C& graph) { found = found || (graph.owner == kAlice && graph.sequence == sequence); });
    });
    return found;
  }));
  // The board shows a record before the recording takes it, and the
  // forward comes after both: a stop at once could come in between.
  EXPECT_TRUE(bob.tutor.WaitForOther(kAlice, 1, {3, 4, 6}));
  CGlobal_StopRecord(bob.g.get());
  EXPECT_TRUE(FileHolds(second, "EWBR"));
}

}  // namespace
