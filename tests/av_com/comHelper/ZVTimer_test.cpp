#include "av_com/comHelper/ZVTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A tick the test moves by hand.
struct FakeClock {
  uint32_t now = 1000;
  static uint32_t Read(void* user) { return static_cast<FakeClock*>(user)->now; }
};

// The ids that fired, in order; the callbacks' user is the log.
struct FiringLog {
  std::vector<uint32_t> ids;
  static void Record(uint32_t id, void* user) { static_cast<FiringLog*>(user)->ids.push_back(id); }
};

class ManualTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    timer_ = ZVTimer_CreateManual(&FakeClock::Read, &clock_);
    ASSERT_NE(timer_, nullptr);
  }
  void TearDown() override { ZVTimer_Destroy(timer_); }

  void CheckAt(uint32_t now) {
    clock_.now = now;
    ASSERT_EQ(ZVTimer_CheckTimers(timer_), 1);
  }

  FakeClock clock_;
  FiringLog log_;
  ZVTimer* timer_ = nullptr;
};

TEST_F(ManualTimer, FiresOncePerPeriodFromTheTimeItWasAdded) {
  ZVTimer_AddTimer(timer_, 1, 100, &FiringLog::Record, &log_);
  struct Row {
    uint32_t now;
    size_t firings;
  };
  const Row rows[] = {{1099, 0}, {1100, 1}, {1150, 1}, {1199, 1}, {1200, 2}, {1350, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.now);
    CheckAt(r.now);
    EXPECT_EQ(log_.ids.size(), r.firings);
  }
}

TEST_F(ManualTimer, LateCheckFiresOnlyOnce) {
  ZVTimer_AddTimer(timer_, 1, 10, &FiringLog::Record, &log_);
  CheckAt(1000 + 5000);
  EXPECT_EQ(log_.ids.size(), 1u);
  CheckAt(1000 + 5005);
  EXPECT_EQ(log_.ids.size(), 1u);
}

TEST_F(ManualTimer, AddWithExistingIdReplacesAndRestartsThePeriod) {
  FiringLog other;
  ZVTimer_AddTimer(timer_, 7, 100, &FiringLog::Record, &log_);
  ZVTimer_AddTimer(timer_, 8, 1000, &FiringLog::Record, &log_);
  clock_.now = 1080;
  ZVTimer_AddTimer(timer_, 7, 50, &FiringLog::Record, &other);
  EXPECT_EQ(ZVTimer_GetCount(timer_), 2);
  // The old period would have fired at 1100; the new one counts from 1080.
  CheckAt(1120);
  EXPECT_TRUE(other.ids.empty());
  CheckAt(1130);
  EXPECT_EQ(other.ids, std::vector<uint32_t>{7});
  EXPECT_TRUE(log_.ids.empty());
  // The replaced entry kept its place: still before id 8.
  ASSERT_EQ(timer_->entries.size(), 2u);
  EXPECT_EQ(timer_->entries[0]->id, 7u);
}

TEST_F(ManualTimer, RemoveUnknownIdChangesNothing) {
  ZVTimer_AddTimer(timer_, 1, 10, &FiringLog::Record, &log_);
  ZVTimer_RemoveTimer(timer_, 2);
  EXPECT_EQ(ZVTimer_GetCount(timer_), 1);
  ZVTimer_RemoveTimer(timer_, 1);
  EXPECT_EQ(ZVTimer_GetCount(timer_), 0);
  CheckAt(2000);
  EXPECT_TRUE(log_.ids.empty());
}

TEST_F(ManualTimer, RemoveFirstEntryId) {
  ZVTimer_AddTimer(timer_, 4, 10, &FiringLog::Record, &log_);
  ZVTimer_AddTimer(timer_, 5, 10, &FiringLog::Record, &log_);
  ZVTimer_RemoveTimer(timer_, kZVTimerFirstEntry);
  CheckAt(1010);
  EXPECT_EQ(log_.ids, std::vector<uint32_t>{5});
}

TEST_F(ManualTimer, PeriodZeroFiresAtEveryCheck) {
  ZVTimer_AddTimer(timer_, 3, 0, &FiringLog::Record, &log_);
  CheckAt(1000);
  CheckAt(1000);
  CheckAt(1001);
  EXPECT_EQ(log_.ids.size(), 3u);
}

TEST_F(ManualTimer, KeepsItsPeriodAcrossTheTickWrap) {
  clock_.now = 0xFFFFFF00u;
  ZVTimer_AddTimer(timer_, 1, 100, &FiringLog::Record, &log_);
  size_t expected = 0;
  for (uint32_t step = 1; step <= 8; ++step) {
    const uint32_t now = 0xFFFFFF00u + step * 50;  // wraps after step 5
    SCOPED_TRACE(now);
    CheckAt(now);
    if (step % 2 == 0) ++expected;
    EXPECT_EQ(log_.ids.size(), expected);
  }
}

// A callback that removes the entries named in its plan while the list is
// being walked.
struct Remover {
  ZVTimer* timer;
  std::vector<uint32_t> to_remove;
  FiringLog* log;
  static void Fire(uint32_t id, void* user) {
    auto* self = static_cast<Remover*>(user);
    self->log->ids.push_back(id);
    for (uint32_t victim : self->to_remove) ZVTimer_RemoveTimer(self->timer, victim);
    self->to_remove.clear();
  }
};

TEST_F(ManualTimer, CallbackMayRemoveEntriesDuringTheWalk) {
  struct Row {
    const char* name;
    std::vector<uint32_t> remove;  // removed by entry 2's callback
    std::vector<uint32_t> fired;
    int left;
  };
  const Row rows[] = {
      {"its own entry", {2}, {1, 2, 3, 4}, 3},
      {"the next entry", {3}, {1, 2, 4}, 3},
      {"an earlier entry", {1}, {1, 2, 3, 4}, 3},
      {"the next two and itself", {3, 4, 2}, {1, 2}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVTimer* timer = ZVTimer_CreateManual(&FakeClock::Read, &clock_);
    FiringLog log;
    Remover remover{timer, r.remove, &log};
    clock_.now = 0;
    ZVTimer_AddTimer(timer, 1, 10, &FiringLog::Record, &log);
    ZVTimer_AddTimer(timer, 2, 10, &Remover::Fire, &remover);
    ZVTimer_AddTimer(timer, 3, 10, &FiringLog::Record, &log);
    ZVTimer_AddTimer(timer, 4, 10, &FiringLog::Record, &log);
    clock_.now = 10;
    ASSERT_EQ(ZVTimer_CheckTimers(timer), 1);
    EXPECT_EQ(log.ids, r.fired);
    EXPECT_EQ(ZVTimer_GetCount(timer), r.left);
    EXPECT_EQ(static_cast<int>(timer->entries.size()), r.left);  // swept after the walk
    ZVTimer_Destroy(timer);
  }
}

struct ReAdder {
  ZVTimer* timer;
  FiringLog* log;
  static void Fire(uint32_t id, void* user) {
    auto* self = static_cast<ReAdder*>(user);
    self->log->ids.push_back(id);
    // Removed and added again under the same id during the walk: the new
    // entry lives, the old one goes.
    ZVTimer_RemoveTimer(self->timer, 9);
    ZVTimer_AddTimer(self->timer, 9, 100, &FiringLog::Record, self->log);
    ZVTimer_AddTimer(self->timer, 10, 5, &FiringLog::Record, self->log);
  }
};

TEST_F(ManualTimer, CallbackMayRemoveAndAddDuringTheWalk) {
  ReAdder re_adder{timer_, &log_};
  ZVTimer_AddTimer(timer_, 1, 10, &ReAdder::Fire, &re_adder);
  ZVTimer_AddTimer(timer_, 9, 10, &FiringLog::Record, &log_);
  CheckAt(1010);
  // Neither the removed 9 nor the new entries fire in this pass.
  EXPECT_EQ(log_.ids, std::vector<uint32_t>{1});
  EXPECT_EQ(ZVTimer_GetCount(timer_), 3);
  log_.ids.clear();
  ZVTimer_RemoveTimer(timer_, 1);
  CheckAt(1015);
  EXPECT_EQ(log_.ids, std::vector<uint32_t>{10});
  CheckAt(1110);
  EXPECT_EQ(log_.ids, (std::vector<uint32_t>{10, 9, 10}));
}

struct SelfDestroyer {
  ZVTimer* timer;
  FiringLog* log;
  // An atomic, not an event: the test may end before an event's Set returns.
  std::atomic<bool>* done;
  static void Fire(uint32_t id, void* user) {
    auto* self = static_cast<SelfDestroyer*>(user);
    self->log->ids.push_back(id);
    ZVTimer_Destroy(self->timer);
    ZVTimer_Destroy(self->timer);  // a second call while stopping is left alone
    if (self->done != nullptr) self->done->store(true);
  }
};

TEST(ZVTimer, DestroyFromACallbackStopsTheWalkAndFreesAfterIt) {
  FakeClock clock;
  FiringLog log;
  ZVTimer* timer = ZVTimer_CreateManual(&FakeClock::Read, &clock);
  SelfDestroyer destroyer{timer, &log, nullptr};
  ZVTimer_AddTimer(timer, 1, 0, &SelfDestroyer::Fire, &destroyer);
  ZVTimer_AddTimer(timer, 2, 0, &FiringLog::Record, &log);
  EXPECT_EQ(ZVTimer_CheckTimers(timer), 0);  // gone: nothing may touch it now
  EXPECT_EQ(log.ids, std::vector<uint32_t>{1});
}

struct CountingFire {
  CZVEvent_C fired;
  std::atomic<std::thread::id> thread{};
  static void Fire(uint32_t, void* user) {
    auto* self = static_cast<CountingFire*>(user);
    self->thread.store(std::this_thread::get_id());
    self->fired.Set();
  }
};

TEST_F(ManualTimer, NextDueIsTheNearestEntrysRestOfPeriod) {
  struct Row {
    const char* name;
    uint32_t now;
    uint32_t due;
  };
  EXPECT_EQ(ZVTimer_NextDueMs(timer_), kZVTimerNoneDue);
  ZVTimer_AddTimer(timer_, 1, 100, &FiringLog::Record, &log_);
  ZVTimer_AddTimer(timer_, 2, 30, &FiringLog::Record, &log_);
  const Row rows[] = {
      {"just added: the shorter period", 1000, 30},
      {"part of it gone", 1020, 10},
      {"overdue", 1040, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    clock_.now = r.now;
    EXPECT_EQ(ZVTimer_NextDueMs(timer_), r.due);
  }
  // Entry 2 fires at 1040 and is next due at 1070; entry 1 at 1100.
  CheckAt(1040);
  EXPECT_EQ(ZVTimer_NextDueMs(timer_), 30u);
  ZVTimer_RemoveTimer(timer_, 2);
  EXPECT_EQ(ZVTimer_NextDueMs(timer_), 60u);
  // Replacing restarts the period from now.
  ZVTimer_AddTimer(timer_, 1, 500, &FiringLog::Record, &log_);
  EXPECT_EQ(ZVTimer_NextDueMs(timer_), 500u);
  ZVTimer_RemoveTimer(timer_, 1);
  EXPECT_EQ(ZVTimer_NextDueMs(timer_), kZVTimerNoneDue);
}

TEST_F(ManualTimer, NextDueAcrossTheTickWrap) {
  clock_.now = 0xFFFFFFF0u;
  ZVTimer_AddTimer(timer_, 1, 40, &FiringLog::Record, &log_);
  clock_.now = 0x00000008u;  // 24 ms later
  EXPECT_EQ(ZVTimer_NextDueMs(timer_), 16u);
}

// An empty timer's thread sleeps with no time-out at all: only the wake of
// AddTimer can make it fire the entry.
TEST(ZVTimer, AddingToASleepingTimerWakesItsThread) {
  ZVTimer* timer = ZVTimer_Create();
  ASSERT_NE(timer, nullptr);
  CountingFire counter;
  ZVTimer_AddTimer(timer, 1, 0, &CountingFire::Fire, &counter);
  ASSERT_TRUE(counter.fired.Wait(10000));
  ZVTimer_RemoveTimer(timer, 1);
  // Asleep again for good; a second entry must wake it once more.
  ZVTimer_AddTimer(timer, 2, 0, &CountingFire::Fire, &counter);
  counter.fired.Reset();
  EXPECT_TRUE(counter.fired.Wait(10000));
  ZVTimer_Destroy(timer);
}

TEST(ZVTimer, ThreadFiresEntriesOnItsOwnThread) {
  ZVTimer* timer = ZVTimer_Create();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->thread.joinable());
  CountingFire counter;
  ZVTimer_AddTimer(timer, 1, 0, &CountingFire::Fire, &counter);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(counter.fired.Wait(10000));
  EXPECT_NE(counter.thread.load(), std::this_thread::get_id());
  ZVTimer_Destroy(timer);
}

TEST(ZVTimer, DestroyFromItsOwnThreadNeverJoinsItself) {
  ZVTimer* timer = ZVTimer_Create();
  ASSERT_NE(timer, nullptr);
  FiringLog log;
  std::atomic<bool> done{false};
  SelfDestroyer destroyer{timer, &log, &done};
  ZVTimer_AddTimer(timer, 1, 0, &SelfDestroyer::Fire, &destroyer);
  for (int i = 0; i < 10000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done.load());
  // The detached thread frees the timer as it leaves; give it the moment it
  // needs before the leak check at exit looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.ids, std::vector<uint32_t>{1});
}

TEST(ZVTimer, NullTimerIsIgnored) {
  ZVTimer_AddTimer(nullptr, 1, 1, &FiringLog::Record, nullptr);
  ZVTimer_RemoveTimer(nullptr, 1);
  EXPECT_EQ(ZVTimer_CheckTimers(nullptr), 0);
  EXPECT_EQ(ZVTimer_GetCount(nullptr), 0);
  ZVTimer_Destroy(nullptr);
}

}  // namespace
