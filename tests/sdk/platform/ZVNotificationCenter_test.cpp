/*
 * Tests a notification center keyed by name. Observers added with AddObserver are called on the
 * posting thread, in the order added, for exact name matches, and get the payload as a std::any.
 * The returned token owns the registration, and resetting or destroying it removes the observer.
 * Removal waits for a call running on another thread, but not for the observer's own call. An
 * observer added during a post is first called on the next post. A token may be reset after the
 * center is gone.
 */
#include "sdk/platform/ZVNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ZVNotificationCenter, ObserversGetOnlyTheirNamesInTheOrderAdded) {
  ZVNotificationCenter center;
  std::vector<std::string> log;
  ZVObserverToken a = center.AddObserver("reload", [&](const std::any&) { log.push_back("reload 1"); });
  ZVObserverToken b = center.AddObserver("reloadMoney", [&](const std::any&) { log.push_back("money"); });
  ZVObserverToken c = center.AddObserver("reload", [&](const std::any&) { log.push_back("reload 2"); });

  center.Post("reload");
  center.Post("Reload");  // names compare exactly
  center.Post("nobody listens");
  center.Post("reloadMoney");
  // Each post reaches only the observers of its own name, so "reload" adds two entries and
  // "reloadMoney" adds one.
  EXPECT_EQ(log, (std::vector<std::string>{"reload 1", "reload 2", "money"}));
}

TEST(ZVNotificationCenter, PayloadsKeepTheirTypes) {
  struct Message {
    int number;
    const void* pointer;
  };
  ZVNotificationCenter center;
  std::vector<std::string> got;
  ZVObserverToken token = center.AddObserver("ZOVANTI_MSG_IOS", [&](const std::any& payload) {
    if (!payload.has_value()) {
      got.push_back("none");
    } else if (const int* n = std::any_cast<int>(&payload)) {
      got.push_back("int " + std::to_string(*n));
    } else if (const std::string* s = std::any_cast<std::string>(&payload)) {
      got.push_back("text " + *s);
    } else if (const Message* m = std::any_cast<Message>(&payload)) {
      // Comparing against the address of got shows that the record arrives with its pointer value
      // intact.
      got.push_back("message " + std::to_string(m->number) + (m->pointer == &got ? " ptr" : " ?"));
    }
  });
  const struct {
    const char* name;
    std::any payload;
    const char* expected;
  } rows[] = {
      {"no payload", std::any(), "none"},
      {"number", std::any(2028), "int 2028"},
      {"text", std::any(std::string("OnLoginRoomOK")), "text OnLoginRoomOK"},
      {"record holding a pointer", std::any(Message{2004, &got}), "message 2004 ptr"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    got.clear();
    center.Post("ZOVANTI_MSG_IOS", row.payload);
    // Exactly one entry after each post shows that the observer ran before Post returned.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], row.expected);
  }
}

TEST(ZVNotificationCenter, ObserverRunsOnThePostingThread) {
  ZVNotificationCenter center;
  std::thread::id called_on;
  ZVObserverToken token = center.AddObserver("n", [&](const std::any&) { called_on = std::this_thread::get_id(); });
  std::thread::id poster;
  std::jthread([&] {
    poster = std::this_thread::get_id();
    center.Post("n");
  }).join();
  EXPECT_EQ(called_on, poster);
}

TEST(ZVNotificationCenter, DroppedTokenRemovesTheObserver) {
  ZVNotificationCenter center;
  int calls = 0;
  ZVObserverToken token = center.AddObserver("n", [&](const std::any&) { ++calls; });
  center.Post("n");
  token.Reset();
  EXPECT_FALSE(token.Active());
  center.Post("n");
  {
    // The token is destroyed at the end of this block, so this observer is gone before the next
    // post and calls stays at 1.
    ZVObserverToken scoped = center.AddObserver("n", [&](const std::any&) { ++calls; });
  }
  center.Post("n");
  EXPECT_EQ(calls, 1);
}

TEST(ZVNotificationCenter, RemovalWaitsForTheCallRunningOnAnotherThread) {
  ZVNotificationCenter center;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  ZVObserverToken token = center.AddObserver("n", [&](const std::any&) {
    ++calls;
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  // The poster stays blocked inside the observer until release is set. The loop below waits until
  // that call has begun.
  std::jthread poster([&] { center.Post("n"); });
  while (!inside) std::this_thread::yield();

  std::atomic<bool> removed{false};
  std::jthread remover([&] {
    token.Reset();
    removed = true;
    // The observer sets finished just before it returns, so seeing it here means Reset did not
    // return partway through the call.
    EXPECT_TRUE(finished) << "removal returned while the observer still ran";
  });
  release = true;
  remover.join();
  poster.join();
  EXPECT_TRUE(removed);
  center.Post("n");
  // This post finds no observer, so calls keeps only the count from the first post.
  EXPECT_EQ(calls, 1);
}

TEST(ZVNotificationCenter, ObserverMayDropItsOwnAndOthersTokensWhileCalled) {
  ZVNotificationCenter center;
  std::vector<std::string> log;
  ZVObserverToken first;
  ZVObserverToken second;
  first = center.AddObserver("n", [&](const std::any&) {
    log.push_back("first");
    first.Reset();   // its own: must not wait for itself
    second.Reset();  // a later one in this very post: not called any more
  });
  second = center.AddObserver("n", [&](const std::any&) { log.push_back("second"); });
  center.Post("n");
  center.Post("n");
  // The first observer resets second before its turn comes and also removes itself, so the second
  // post calls no one.
  EXPECT_EQ(log, std::vector<std::string>{"first"});
}

TEST(ZVNotificationCenter, ObserverAddedDuringAPostWaitsForTheNextOne) {
  ZVNotificationCenter center;
  int added_calls = 0;
  ZVObserverToken added;
  ZVObserverToken adder = center.AddObserver("n", [&](const std::any&) {
    if (!added.Active()) added = center.AddObserver("n", [&](const std::any&) { ++added_calls; });
  });
  center.Post("n");
  // The observer added during the first post is not called by that post.
  EXPECT_EQ(added_calls, 0);
  center.Post("n");
  EXPECT_EQ(added_calls, 1);
}

TEST(ZVNotificationCenter, TokensMayOutliveTheCenter) {
  ZVObserverToken token;
  {
    ZVNotificationCenter center;
    token = center.AddObserver("n", [](const std::any&) {});
  }
  // The center is already destroyed here. Reset still returns and leaves the token inactive.
  token.Reset();
  EXPECT_FALSE(token.Active());
}

TEST(ZVNotificationCenter, ManyThreadsPostAndRemoveAtOnce) {
  ZVNotificationCenter center;
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::jthread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      while (!stop) center.Post("n", 1);
    });
  }
  // Each round adds and removes an observer while three threads keep posting without pause.
  for (int round = 0; round < 200; ++round) {
    auto counted = std::make_unique<std::atomic<int>>(0);
    ZVObserverToken token = center.AddObserver("n", [&calls, p = counted.get()](const std::any&) {
      ++*p;  // freed right after Reset: ASan reports a call after removal
      ++calls;
    });
    std::this_thread::yield();
    token.Reset();
    counted.reset();
  }
  // The posters are jthreads and are joined when their vector is destroyed after stop is set. The
  // center is declared first, so it outlives them.
  stop = true;
}

}  // namespace
