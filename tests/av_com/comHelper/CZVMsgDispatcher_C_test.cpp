/*
 * Tests a message dispatcher that owns a worker thread and a list of handlers keyed by single ids
 * or id ranges. PostMessage queues a message for the worker, which handles messages in posting
 * order and, for each one, calls every handler whose range covers the id in the order the handlers
 * were added. SendMessage instead calls the handlers at once on the caller's thread. A done marker
 * lets a test wait until everything posted before it has run, and holding the dispatcher's lock
 * keeps the worker from starting a pass, so several posts land in one pass.
 */
#include "av_com/comHelper/CZVMsgDispatcher_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bounds each wait on the worker so that a hang fails the test rather than blocking it.
constexpr uint32_t kWaitMs = 10000;

// What the handlers saw, as "handler:id" strings.  Every message carries the
// record as its pointer.
struct Record {
  // Guards calls and threads, which are written on the worker thread and read on the test thread.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  CZVEvent_C done;  // set by the handler of kDoneId
  // Set last by a handler that destroyed the dispatcher: an atomic, as the
  // test may end before an event's Set returns on the freed thread.
  std::atomic<bool> destroyed{false};
  // Lets handlers reach the dispatcher, since each handler receives only the record through the
  // message pointer.
  CZVMsgDispatcher_C* dispatcher = nullptr;

  void Add(const std::string& call) {
    std::scoped_lock lock(mutex);
    calls.push_back(call);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> Calls() {
    std::scoped_lock lock(mutex);
    return calls;
  }
};

constexpr uint32_t kDoneId = 999;

// Recovers the record from the pointer every message carries.
Record& R(void* pointer) { return *static_cast<Record*>(pointer); }

int32_t HandlerA(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("A:" + std::to_string(id));
  return 0;
}
int32_t HandlerB(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("B:" + std::to_string(id));
  return 0;
}
int32_t HandlerC(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("C:" + std::to_string(id));
  return 0;
}
int32_t DoneHandler(uint32_t, int32_t, int32_t, void* p) {
  R(p).done.Set();
  return 0;
}

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = CZVMsgDispatcher_C_Create();
    ASSERT_NE(dispatcher_, nullptr);
    record_.dispatcher = dispatcher_;
    // Registered in every fixture test so that Drain works; the ids the tests use stay below
    // kDoneId.
    CZVMsgDispatcher_C_AddHandler(dispatcher_, kDoneId, &DoneHandler);
  }
  void TearDown() override { CZVMsgDispatcher_C_Destroy(dispatcher_); }

  // Posts the done marker and waits until everything before it is handled.
  void Drain() {
    CZVMsgDispatcher_C_PostMessage(dispatcher_, kDoneId, 0, 0, &record_);
    // Messages are handled in posting order, so the marker's Set means every earlier post has run.
    ASSERT_TRUE(record_.done.Wait(kWaitMs));
  }
  void Post(uint32_t id, int32_t wparam = 0) {
    // PostMessage answers 1 once the message is queued.
    EXPECT_EQ(CZVMsgDispatcher_C_PostMessage(dispatcher_, id, wparam, 0, &record_), 1);
  }

  CZVMsgDispatcher_C* dispatcher_ = nullptr;
  Record record_;
};

TEST_F(Dispatcher, SingleAndRangeHandlersRunInRegistrationOrder) {
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 5, &HandlerA);
  CZVMsgDispatcher_C_AddRangeHandler(dispatcher_, 1, 10, &HandlerB);
  Post(5);
  Post(7);
  Post(11);  // no handler covers it: dropped silently
  Drain();
  // Id 5 runs A and then B in registration order, while 7 matches only the 1..10 range.
  EXPECT_EQ(record_.Calls(), (std::vector<std::string>{"A:5", "B:5", "B:7"}));
}

TEST_F(Dispatcher, AddHandlerAgainReplacesOnlyTheSingleIdHandler) {
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 5, &HandlerA);
  CZVMsgDispatcher_C_AddRangeHandler(dispatcher_, 5, 5, &HandlerB);  // same exact range: replaces A
  CZVMsgDispatcher_C_AddRangeHandler(dispatcher_, 1, 10, &HandlerC);
  EXPECT_EQ(CZVMsgDispatcher_C_AddHandler(dispatcher_, 5, &HandlerA), 1);
  Post(5);
  Drain();
  // B was the 5..5 handler and went; the new A comes after C.
  EXPECT_EQ(record_.Calls(), (std::vector<std::string>{"C:5", "A:5"}));
}

TEST_F(Dispatcher, RemoveMatchesRangesExactly) {
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 5, &HandlerA);
  CZVMsgDispatcher_C_AddRangeHandler(dispatcher_, 1, 10, &HandlerB);
  struct Row {
    const char* name;
    uint32_t first, last;
    int result;
  };
  const Row rows[] = {
      {"range that only overlaps", 1, 9, 0},
      {"single id inside a range", 7, 7, 0},
      {"the range itself", 1, 10, 1},
      {"the range again", 1, 10, 0},
      {"the single id", 5, 5, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removal needs first and last to equal a registered range: 1..9 and 7..7 match nothing, and a
    // range cannot be removed twice.
    EXPECT_EQ(CZVMsgDispatcher_C_RemoveRangeHandler(dispatcher_, r.first, r.last), r.result);
  }
  // The 5..5 row already removed the single-id handler, so nothing is left to remove.
  EXPECT_EQ(CZVMsgDispatcher_C_RemoveHandler(dispatcher_, 5), 0);
  Post(5);
  Drain();
  EXPECT_TRUE(record_.Calls().empty());
}

int32_t Sequence(uint32_t, int32_t wparam, int32_t, void* p) {
  R(p).Add(std::to_string(wparam));
  return 0;
}

TEST_F(Dispatcher, PostedMessagesAreHandledInOrderOnTheDispatcherThread) {
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 1, &Sequence);
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    Post(1, i);
    expected.push_back(std::to_string(i));
  }
  Drain();
  EXPECT_EQ(record_.Calls(), expected);
  // Posted messages never run on the posting thread.
  for (const auto& thread : record_.threads) EXPECT_NE(thread, std::this_thread::get_id());
}

int32_t PostsTwo(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("posts:" + std::to_string(id));
  // Posts while the worker is mid-pass, so the new message lands behind the ones already queued.
  CZVMsgDispatcher_C_PostMessage(R(p).dispatcher, 2, 0, 0, p);
  return 0;
}

TEST_F(Dispatcher, PostFromAHandlerJoinsTheQueueBeingWalked) {
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 1, &PostsTwo);
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 2, &HandlerA);
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 3, &HandlerA);
  {
    // Holding the lock keeps the thread from starting a pass until all
    // three are queued, so they are walked in one pass.
    std::scoped_lock hold(dispatcher_->lock);
    Post(1);
    Post(3);
    CZVMsgDispatcher_C_PostMessage(dispatcher_, kDoneId, 0, 0, &record_);
  }
  ASSERT_TRUE(record_.done.Wait(kWaitMs));
  // 2 joined the queue behind the done marker and runs right after it in the
  // same pass, so it may land just after the marker wakes us: wait for it.
  for (int i = 0; i < 1000 && record_.Calls().size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Message 3 was queued before 2 was posted, so A:3 precedes A:2.
  EXPECT_EQ(record_.Calls(), (std::vector<std::string>{"posts:1", "A:3", "A:2"}));
}

int32_t SendsTwo(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("enter:" + std::to_string(id));
  // The nested send runs handler A to completion before this handler resumes.
  EXPECT_EQ(CZVMsgDispatcher_C_SendMessage(R(p).dispatcher, 2, 0, 0, p), 0);
  R(p).Add("leave:" + std::to_string(id));
  return 7;
}

TEST_F(Dispatcher, SendRunsAtOnceOnTheCallersThreadAndNests) {
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 1, &SendsTwo);
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 2, &HandlerA);
  // SendMessage answers 0 even though SendsTwo returns 7, so a handler's return value is not
  // passed back.
  EXPECT_EQ(CZVMsgDispatcher_C_SendMessage(dispatcher_, 1, 0, 0, &record_), 0);
  EXPECT_EQ(record_.Calls(), (std::vector<std::string>{"enter:1", "A:2", "leave:1"}));
  // Sent messages, including the nested one, run on the calling thread.
  for (const auto& thread : record_.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

int32_t AddsHandlers(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("adds:" + std::to_string(id));
  // Changes the list while the worker is walking it, so the second queued message finds only B on
  // id 1.
  CZVMsgDispatcher_C_RemoveHandler(R(p).dispatcher, 1);
  CZVMsgDispatcher_C_AddHandler(R(p).dispatcher, 1, &HandlerB);
  return 0;
}

TEST_F(Dispatcher, HandlerMayChangeTheHandlerList) {
  CZVMsgDispatcher_C_AddHandler(dispatcher_, 1, &AddsHandlers);
  {
    std::scoped_lock hold(dispatcher_->lock);
    // Both posts are queued before the pass starts, so the second one sees the list the first one
    // changed.
    Post(1);
    Post(1);
  }
  Drain();
  EXPECT_EQ(record_.Calls(), (std::vector<std::string>{"adds:1", "B:1"}));
}

int32_t DestroysDispatcher(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("destroys:" + std::to_string(id));
  CZVMsgDispatcher_C_Destroy(R(p).dispatcher);
  CZVMsgDispatcher_C_Destroy(R(p).dispatcher);  // already stopping: left alone
  R(p).destroyed.store(true);
  return 0;
}

TEST(DispatcherLifetime, DestroyFromAHandlerDropsTheRestAndNeverSelfJoins) {
  Record record;
  record.dispatcher = CZVMsgDispatcher_C_Create();
  ASSERT_NE(record.dispatcher, nullptr);
  CZVMsgDispatcher_C_AddHandler(record.dispatcher, 1, &DestroysDispatcher);
  CZVMsgDispatcher_C_AddHandler(record.dispatcher, 2, &HandlerA);
  {
    std::scoped_lock hold(record.dispatcher->lock);
    CZVMsgDispatcher_C_PostMessage(record.dispatcher, 1, 0, 0, &record);
    CZVMsgDispatcher_C_PostMessage(record.dispatcher, 2, 0, 0, &record);
  }
  // Polls for up to about 10 seconds for the handler to finish.
  for (int i = 0; i < 10000 && !record.destroyed.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(record.destroyed.load());
  // The detached thread frees the dispatcher as it leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Message 2 was queued behind message 1 but was dropped once the dispatcher was destroyed.
  EXPECT_EQ(record.Calls(), std::vector<std::string>{"destroys:1"});
}

TEST(DispatcherLifetime, DestroyFromASentHandlerFreesAfterTheSend) {
  Record record;
  record.dispatcher = CZVMsgDispatcher_C_Create();
  ASSERT_NE(record.dispatcher, nullptr);
  // Registration order runs A:1 first, then the destroying handler, with B last.
  CZVMsgDispatcher_C_AddRangeHandler(record.dispatcher, 1, 3, &HandlerA);
  CZVMsgDispatcher_C_AddHandler(record.dispatcher, 1, &DestroysDispatcher);
  CZVMsgDispatcher_C_AddRangeHandler(record.dispatcher, 0, 2, &HandlerB);
  // The send returns normally even though its handler destroyed the dispatcher during the call.
  EXPECT_EQ(CZVMsgDispatcher_C_SendMessage(record.dispatcher, 1, 0, 0, &record), 0);
  // The handlers after the one that destroyed the dispatcher do not run.
  EXPECT_EQ(record.Calls(), (std::vector<std::string>{"A:1", "destroys:1"}));
}

int32_t QueuesAndWaitsForStop(uint32_t id, int32_t, int32_t, void* p) {
  R(p).Add("queues:" + std::to_string(id));
  // Queues five id 2 messages behind the running one, so they are still pending when Destroy is
  // called.
  for (int i = 0; i < 5; ++i) CZVMsgDispatcher_C_PostMessage(R(p).dispatcher, 2, 0, 0, p);
  R(p).done.Set();  // the test now destroys the dispatcher
  // Keeps the worker inside this handler until Destroy has requested a stop, so the queued
  // messages cannot run first.
  for (int i = 0; i < 10000 && !R(p).dispatcher->thread.get_stop_token().stop_requested(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

TEST(DispatcherLifetime, DestroyDropsQueuedMessagesUndispatched) {
  Record record;
  record.dispatcher = CZVMsgDispatcher_C_Create();
  ASSERT_NE(record.dispatcher, nullptr);
  CZVMsgDispatcher_C_AddHandler(record.dispatcher, 1, &QueuesAndWaitsForStop);
  CZVMsgDispatcher_C_AddHandler(record.dispatcher, 2, &HandlerA);
  CZVMsgDispatcher_C_PostMessage(record.dispatcher, 1, 0, 0, &record);
  ASSERT_TRUE(record.done.Wait(kWaitMs));
  // Requests the stop that the handler is polling for.
  CZVMsgDispatcher_C_Destroy(record.dispatcher);
  // None of the five queued id 2 messages reached handler A.
  EXPECT_EQ(record.Calls(), std::vector<std::string>{"queues:1"});
}

TEST(DispatcherLifetime, NullDispatcherIsRefused) {
  EXPECT_EQ(CZVMsgDispatcher_C_AddHandler(nullptr, 1, &HandlerA), 0);
  EXPECT_EQ(CZVMsgDispatcher_C_RemoveHandler(nullptr, 1), 0);
  EXPECT_EQ(CZVMsgDispatcher_C_PostMessage(nullptr, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(CZVMsgDispatcher_C_SendMessage(nullptr, 1, 0, 0, nullptr), 0);
  // Destroy on null must return without effect.
  CZVMsgDispatcher_C_Destroy(nullptr);
}

}  // namespace
