// The login road of the SDK core on a record without a server: room
// passwords, the once-only room initialisation from events 4 and 13 on two
// threads, the reconnection rows of event 19, the bandwidth answers and the
// transport switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/CZVMsgDispatcher_C.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalTransport.h"

namespace {

struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};
using Record = std::unique_ptr<CGlobal, RecordDeleter>;

struct Event {
  uint32_t code;
  std::vector<uint8_t> data;
};

class Events {
 public:
  static int Forward(uint32_t code, void* data, uint32_t length, void* user, int32_t answer) {
    auto* self = static_cast<Events*>(user);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::scoped_lock lock(self->mutex_);
    self->events_.push_back(
        {code, bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>()});
    return answer;
  }
  std::vector<Event> With(uint32_t code) {
    std::scoped_lock lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.code == code) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Messages the dispatcher handled, seen by a handler of the test's own id:
// everything posted through the record's worker before it has been handled.
constexpr uint32_t kSentinel = 9999;
std::atomic<int> g_sentinels{0};
int32_t Sentinel(uint32_t, int32_t, int32_t, void*) {
  g_sentinels.fetch_add(1);
  return 0;
}

class CoreLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_.reset(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr));
    ASSERT_NE(g_, nullptr);
    CGlobal_SetProtocolStatusCallback(g_.get(), &Events::Forward, &events_);
    CZVMsgDispatcher_C_AddHandler(g_->dispatcher, kSentinel, &Sentinel);
  }
  size_t LinesWith(const std::string& text) {
    const auto lines = log_.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Waits until everything the core posted so far has been handled.
  void Drain() {
    const int before = g_sentinels.load();
    CGlobal_PostFromCore(g_.get(), kSentinel, 0, 0);
    ASSERT_TRUE(ZvWaitUntil([&] { return g_sentinels.load() > before; }));
  }

  ProgramDir program_;
  ZvTempDir work_;
  ZvLogCapture log_;
  Events events_;
  Record g_;
};

std::vector<uint8_t> Encipher(const std::string& text) {
  uint8_t plain[32] = {};
  memcpy(plain, text.data(), std::min(text.size(), sizeof plain - 1));
  std::vector<uint8_t> block(32);
  EXPECT_EQ(ZVDES_CryptWithDefaultKey(block.data(), plain, sizeof plain, 1), 1);
  return block;
}

TEST_F(CoreLoginTest, VerifyRoomPasswordIsCaseSensitive) {
  const std::vector<uint8_t> board = Encipher("board");
  const std::vector<uint8_t> empty_text = Encipher("");
  const std::vector<uint8_t> zero(32, 0);
  struct Row {
    const char* name;
    const std::vector<uint8_t>* block;
    const char* given;
    int32_t result;
  };
  const Row rows[] = {
      {"same text", &board, "board", 0},
      {"differs only in case", &board, "Board", 9},
      {"other text", &board, "", 9},
      {"empty block", &zero, "anything", 0},
      {"block of an empty text", &empty_text, "anything", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_VerifyRoomPassword(nullptr, r.block->data(), r.block->size(), r.given), r.result);
  }
}

TEST_F(CoreLoginTest, LoginRoomRefusesUnknownRoomsAndWrongPasswords) {
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    ZV_SROOM* room = ZV_SROOM_New();
    room->dwRoomID = 102;
    room->nValueK = 1;
    const std::vector<uint8_t> block = Encipher("board");
    memcpy(room->szPassword, block.data(), block.size());
    ASSERT_GE(CRoomList_Add(g_->status->pRoomList, room), 0);
    strcpy(g_->param->ClassPwd, "BOARD");
  }
  EXPECT_EQ(CGlobal_LoginRoom(g_.get(), 999), kCGlobalLoginRoomUnknown);
  EXPECT_EQ(CGlobal_LoginRoom(g_.get(), 102), kCGlobalLoginRoomBadPassword);
  EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kIdle);
  EXPECT_FALSE(log_.Contains("board"));
}

// Events 4 and 13 race on two threads: the room is initialised once, so
// message 2001 runs once and event 1007 is raised once.
TEST_F(CoreLoginTest, RoomInitialisedOnceFromTwoThreads) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    g_->room_initialised.store(0);
    CGlobal_SetLoginState(g_.get(), CGlobalLoginState::kRoomLogin);  // as CGlobal_LoginRoom leaves it
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->nResult = 0;
      g_->param->bWantMemberList = 0;
    }
    std::atomic<bool> go{false};
    std::thread a([&] {
      while (!go.load()) {
      }
      CGlobal_OnProtocolStatus(kZVEventRoomLogin, nullptr, 0, g_.get());
    });
    std::thread b([&] {
      while (!go.load()) {
      }
      CGlobal_OnProtocolStatus(kZVEventUserListDone, nullptr, 0, g_.get());
    });
    go = true;
    a.join();
    b.join();
    Drain();
    EXPECT_EQ(events_.With(kCGlobalEventRoomReady).size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(g_->room.SpeakFreeMode.load(), 1);
  }
}

TEST_F(CoreLoginTest, RoomInitialisationWaitsForTheUserList) {
  CGlobal_SetLoginState(g_.get(), CGlobalLoginState::kRoomLogin);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    g_->status->nResult = 0;
    g_->param->bWantMemberList = 1;
    g_->status->pPendingUserIDs->Add(5000);
  }
  CGlobal_OnProtocolStatus(kZVEventRoomLogin, nullptr, 0, g_.get());
  CGlobal_OnProtocolStatus(kZVEventUserListDone, nullptr, 0, g_.get());
  Drain();
  EXPECT_TRUE(events_.With(kCGlobalEventRoomReady).empty());
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    g_->status->pPendingUserIDs->RemoveAll();
  }
  CGlobal_OnProtocolStatus(kZVEventUserListDone, nullptr, 0, g_.get());
  CGlobal_OnProtocolStatus(kZVEventUserListDone, nullptr, 0, g_.get());
  Drain();
  EXPECT_EQ(events_.With(kCGlobalEventRoomReady).size(), 1u);
  EXPECT_TRUE(log_.Contains("On_ICMD_LoginRoomInit"));
}

// The master's answer is told by the session's login thread, after the
// reader that took it in has asked for the room list: the room list may
// have started a room login by then, the room may even be entered, or a
// refused automatic entry may have logged out.  The late answer moves only
// a login still waiting for it on to the room choice.
TEST_F(CoreLoginTest, ALateMasterAnswerMovesOnlyAWaitingLogin) {
  struct Row {
    CGlobalLoginState before;
    CGlobalLoginState after;
  };
  const Row rows[] = {
      {CGlobalLoginState::kMasterLogin, CGlobalLoginState::kRoomChoice},
      {CGlobalLoginState::kRoomLogin, CGlobalLoginState::kRoomLogin},
      {CGlobalLoginState::kInRoom, CGlobalLoginState::kInRoom},
      {CGlobalLoginState::kIdle, CGlobalLoginState::kIdle},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.before));
    CGlobal_SetLoginState(g_.get(), r.before);
    const int initialised = r.before == CGlobalLoginState::kInRoom ? 1 : 0;
    g_->room_initialised.store(initialised);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->nResult = 0;
    }
    const int32_t result = 0;
    CGlobal_OnProtocolStatus(kZVEventMasterLogin, const_cast<int32_t*>(&result), sizeof result, g_.get());
    EXPECT_EQ(CGlobal_GetLoginState(g_.get()), r.after);
    // A room entered before the answer was told is not initialised again.
    EXPECT_EQ(g_->room_initialised.load(), initialised);
  }
}

// A lost link while the own status bits are 0 posts nothing, a server
// logout always posts; an idle record takes no reconnection.
TEST_F(CoreLoginTest, LostLinkOfASessionNeverInPostsNothing) {
  CGlobal_OnProtocolStatus(kZVEventLinkLost, nullptr, 0, g_.get());
  Drain();
  EXPECT_FALSE(log_.Contains("On_ICMD_RecntServer"));
  // Sub-codes 0 and 2 post whatever the status bits (and the idle record
  // then declines).
  for (uint32_t sub : {0u, 2u}) {
    CGlobal_OnProtocolStatus((sub << 16) | kZVEventServerLogout, nullptr, 0, g_.get());
    const std::string line = "On_ICMD_RecntServer[" + std::to_string(sub) + "]: logged out, no reconnection";
    ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains(line); })) << line;
  }
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    g_->status->MyUserInfo.dwStatus = kZVUserStatusLoggedIn;
  }
  CGlobal_OnProtocolStatus(kZVEventLinkLost, nullptr, 0, g_.get());
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("On_ICMD_RecntServer[1]: logged out, no reconnection"); }));
  EXPECT_TRUE(events_.With(kCGlobalEventReconnect | (1u << 16)).empty());
}

// Event 19 posts message 1; the reconnection takes the current room as the
// automatic room only when there is one, raises 1001 with the sub-code and
// logs in again at once.  The re-login finds no server here: its failure
// does not reach the forward as a login result but as a wait for the next
// try.
TEST_F(CoreLoginTest, ReconnectionKeepsTheRoomOfTheFirstLoss) {
  struct Row {
    uint32_t sub_code;
    uint32_t current_room;
    int32_t auto_room;
  };
  const Row rows[] = {{0, 102, 102}, {1, 0, 102}, {2, 0, 102}};
  CGlobal_SetReconnectIntervals(g_.get(), {3600000, 3600000});
  size_t waits = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sub_code);
    // Each row is a loss of its own, not a retry of the row before.
    CGlobal_LogoutServer(g_.get());
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->MyUserInfo.dwStatus = kZVUserStatusLoggedIn | kZVUserStatusInRoom;
      g_->status->CurRoom.dwRoomID = r.current_room;
    }
    CGlobal_SetLoginState(g_.get(), CGlobalLoginState::kInRoom);
    const uint32_t reconnect = (r.sub_code << 16) | kCGlobalEventReconnect;
    CGlobal_OnProtocolStatus((r.sub_code << 16) | kZVEventServerLogout, nullptr, 0, g_.get());
    ASSERT_TRUE(ZvWaitUntil([&] { return !events_.With(reconnect).empty(); }));
    ASSERT_TRUE(ZvWaitUntil([&] { return events_.With(kCGlobalEventReconnectWait).size() > waits; }, 60000));
    waits = events_.With(kCGlobalEventReconnectWait).size();
    EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kReconnecting);
    EXPECT_TRUE(events_.With(kZVEventMasterLogin).empty());
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    EXPECT_EQ(g_->param->m_nAutoLoginRoomID, r.auto_room);
    EXPECT_TRUE(log_.Contains("On_ICMD_RecntServer[" + std::to_string(r.sub_code) + "] RoomID:102"));
  }
  EXPECT_EQ(g_->reconnecting.load(), 1);
}

// A failed re-login waits its back-off step (the notice says how long, for
// which try and why), a loss meanwhile adds nothing, and entering the room
// ends the reconnection: the next loss logs in again at once.  A login of
// the application ends a waiting one too.
TEST_F(CoreLoginTest, BackOffStartsAgainAtEachRoomEntry) {
  // No give-up: the step itself is under test, not its cut to the time left.
  CGlobal_SetReconnectIntervals(g_.get(), {3600000, 3600000, 0});
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    g_->status->MyUserInfo.dwStatus = kZVUserStatusLoggedIn;
  }
  for (size_t loss = 1; loss <= 2; ++loss) {
    SCOPED_TRACE(loss);
    CGlobal_SetLoginState(g_.get(), CGlobalLoginState::kInRoom);
    CGlobal_OnProtocolStatus(kZVEventServerLogout, nullptr, 0, g_.get());
    ASSERT_TRUE(ZvWaitUntil([&] { return events_.With(kCGlobalEventReconnect).size() == loss; }));
    // The re-login finds no server here.
    ASSERT_TRUE(ZvWaitUntil([&] { return events_.With(kCGlobalEventReconnectWait).size() == loss; }, 60000));
    const Event wait = events_.With(kCGlobalEventReconnectWait).back();
    ASSERT_EQ(wait.data.size(), sizeof(CGlobalReconnectWaitNotice));
    CGlobalReconnectWaitNotice notice;
    memcpy(&notice, wait.data.data(), sizeof notice);
    EXPECT_EQ(notice.wait_ms, 3600000u);
    EXPECT_EQ(notice.attempt, 2u);
    EXPECT_EQ(notice.code, kCGlobalReloginUnreachable);
    EXPECT_TRUE(CGlobal_IsReconnecting(g_.get()));
    EXPECT_GT(CGlobal_ReconnectNextTryMs(g_.get()), 0);
    EXPECT_EQ(CGlobal_GetLoginState(g_.get()), CGlobalLoginState::kReconnecting);

    CGlobal_OnProtocolStatus(kZVEventServerLogout, nullptr, 0, g_.get());
    ASSERT_TRUE(ZvWaitUntil([&] { return LinesWith("a reconnection is already waiting") == loss; }));
    EXPECT_EQ(events_.With(kCGlobalEventReconnect).size(), loss);

    CGlobal_OnRoomEntered(g_.get());
    Drain();
    EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
    EXPECT_EQ(CGlobal_ReconnectNextTryMs(g_.get()), -1);
    std::scoped_lock lock(g_->login.lock);
    EXPECT_FALSE(g_->login.backoff_armed);
    EXPECT_EQ(g_->login.attempts, 0u);
  }

  CGlobal_SetLoginState(g_.get(), CGlobalLoginState::kInRoom);
  CGlobal_OnProtocolStatus(kZVEventServerLogout, nullptr, 0, g_.get());
  ASSERT_TRUE(ZvWaitUntil([&] { return events_.With(kCGlobalEventReconnectWait).size() == 3; }, 60000));
  CGlobal_LoginServer(g_.get());
  {
    std::scoped_lock lock(g_->login.lock);
    EXPECT_FALSE(g_->login.backoff_armed);
    EXPECT_EQ(g_->login.attempts, 0u);
  }
  EXPECT_FALSE(CGlobal_IsReconnecting(g_.get()));
  // That login finds no server here; its result, the application's own,
  // reaches the forward.
  ASSERT_TRUE(ZvWaitUntil([&] { return !events_.With(kZVEventMasterLogin).empty(); }, 60000));
}

// The refusals that end a reconnection; everything else is tried again.
TEST_F(CoreLoginTest, FinalRefusals) {
  for (int32_t code : {1, 3, 5, 9, 10, 11, 12, 17, 18, 19}) EXPECT_TRUE(CGlobal_IsFinalRefusal(code)) << code;
  for (int32_t code : {0, 2, 4, 6, 7, 8, 13, 14, 15, 16, 20, 22, 40, 255, 1000, -1}) {
    EXPECT_FALSE(CGlobal_IsFinalRefusal(code)) << code;
  }
}

TEST_F(CoreLoginTest, BandwidthAnswers) {
  int32_t applied = 0;
  EXPECT_EQ(CGlobal_OnSmartNetBWCtrl(1, 1, 30, &applied, g_.get()), 1);
  EXPECT_EQ(applied, 64);
  EXPECT_EQ(CGlobal_OnSmartNetBWCtrl(1, 1, 30, &applied, g_.get()), 1);
  EXPECT_EQ(CGlobal_OnSmartNetBWCtrl(0, 1, 500, &applied, g_.get()), 1);
  EXPECT_EQ(applied, 500);
  const auto notices = events_.With(kCGlobalEventBandwidth);
  ASSERT_EQ(notices.size(), 2u);
  const int32_t kbps64 = 64;
  std::vector<uint8_t> first = {1, 1, 0, 0, 0, 0};
  memcpy(first.data() + 2, &kbps64, 4);
  EXPECT_EQ(notices[0].data, first);
  EXPECT_EQ(notices[1].data[0], 1);
  EXPECT_EQ(notices[1].data[1], 0);
  EXPECT_TRUE(log_.Contains("on_SmartNetBWCtrl_Status nSuggestBW == nRealSetBW"));

  // Download: a suggestion other than 0 is not taken and raises nothing.
  EXPECT_EQ(CGlobal_OnSmartNetBWCtrl(1, 0, 100, &applied, g_.get()), 0);
  EXPECT_EQ(events_.With(kCGlobalEventBandwidth).size(), 2u);
  EXPECT_EQ(CGlobal_OnSmartNetBWCtrl(1, 0, 0, &applied, g_.get()), 1);
  const auto all = events_.With(kCGlobalEventBandwidth);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].data, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
}

TEST_F(CoreLoginTest, TransportSwitches) {
  CGlobal_SetNetSendProtocol(g_.get(), 2, 5);
  EXPECT_EQ(CGlobal_GetNetSendProtocol(g_.get(), 2), 1);
  CGlobal_SetNetSendProtocol(g_.get(), 0, 0);
  for (int kind = 0; kind <= 3; ++kind) EXPECT_EQ(CGlobal_GetNetSendProtocol(g_.get(), kind), 0) << kind;
  EXPECT_EQ(g_->status->MyUserInfo.nSendProtocol, 0);
  CGlobal_SetNetSendProtocol(g_.get(), 1, 1);
  EXPECT_EQ(CGlobal_GetNetSendProtocol(g_.get(), 0), 1);
  EXPECT_EQ(CGlobal_GetNetSendProtocol(g_.get(), 3), 0);
  EXPECT_EQ(CGlobal_GetNetSendProtocol(g_.get(), 4), -1);
  EXPECT_EQ(CGlobal_GetNetRcvProtocol(g_.get(), -1), -1);

  CGlobal_SetNetRcvProtocol(g_.get(), 0, 0);
  CGlobal_SetNetRcvProtocol(g_.get(), 3, 7);
  EXPECT_EQ(CGlobal_GetNetRcvProtocol(g_.get(), 3), 1);
  EXPECT_EQ(CGlobal_GetNetRcvProtocol(g_.get(), 1), 0);
  CGlobal_SetNetRcvProtocol(g_.get(), 4, 1);
  EXPECT_EQ(CGlobal_GetNetRcvProtocol(g_.get(), 0), 0);
  EXPECT_TRUE(log_.Contains("SetNetRcvProtocol-> RcvProtocol[A:0 V:0 S:1], SendProtocol:[A:0 V:1 S:0]"));
}

TEST_F(CoreLoginTest, TimersAboveTheirRangeAreIgnored) {
  CGlobal_SetTimer(g_.get(), 1001, 1000);
  CGlobal_SetTimer(g_.get(), 7, 60000);
  ZVTimer* timer = ZVBaseProtocol_Timer(g_->protocol->dispatcher);
  ASSERT_NE(timer, nullptr);
  auto has = [&](uint32_t id) {
    std::scoped_lock lock(timer->lock);
    return std::any_of(timer->entries.begin(), timer->entries.end(),
                       [&](const auto& e) { return e->id == id && !e->removed; });
  };
  EXPECT_FALSE(has(11001));
  EXPECT_TRUE(has(10007));
  CGlobal_KillTimer(g_.get(), 7);
  CGlobal_KillTimer(g_.get(), 7);
  EXPECT_FALSE(has(10007));
}

}  // namespace
