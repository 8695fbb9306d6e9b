// The hand-off queue between the engine threads and the main thread, on a
// headless main queue: copies in order, the bound with its one "not shown"
// line, the merging of whiteboard records, and the stop at quit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZvWait.h"
#include "av_com/files/CZVEWBData_C.h"
#include "sdk/facade/ZVHandOffQueue.h"
#include "sdk/platform/HeadlessMainQueue.h"

namespace {

// What the main thread was handed, one line per item.
struct Seen {
  std::vector<std::string> lines;
  void Take(ZVHandOffItem& item) {
    switch (item.kind) {
      case ZVHandOffItem::Kind::kMessage:
        lines.push_back("msg " + std::to_string(item.msg.nMsg) + "," + std::to_string(item.msg.wParam));
        return;
      case ZVHandOffItem::Kind::kChat:
        lines.push_back("chat " + std::to_string(item.chat.sender) + "," + std::to_string(item.chat.reserved) + "," +
                        std::string(item.chat.text, static_cast<size_t>(item.chat.length)));
        return;
      case ZVHandOffItem::Kind::kBoard:
        lines.push_back("board " + std::to_string(item.board->type) + "," + std::to_string(item.board->page) + "," +
                        item.board->page_name);
        return;
      case ZVHandOffItem::Kind::kPath:
        lines.push_back("path " + item.text + "," + std::to_string(item.msg.lParam));
        return;
      case ZVHandOffItem::Kind::kDropped:
        lines.push_back("not shown " + std::to_string(item.dropped));
        return;
    }
  }
};

I_ChatFrame Chat(std::string& text, uint32_t sender, int32_t reserved = 0) {
  return I_ChatFrame{reserved, text.data(), static_cast<int32_t>(text.size()), sender};
}

I_GraphDraw Board(uint32_t type, int32_t page, const char* name = "") {
  I_GraphDraw g;
  g.type = type;
  g.page = page;
  std::strncpy(g.page_name, name, sizeof g.page_name - 1);
  return g;
}

TEST(ZVHandOffQueue, CopiesArriveInOrderAndTheSenderNeverWaits) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q(main, [&](ZVHandOffItem& item) { seen.Take(item); });
  std::string text = "hello";
  std::thread engine([&] {
    EXPECT_TRUE(q.PushMessage(CMsgObj{1008, 1002, 0, 1}));
    // Every field of the frame travels, a flag in `reserved` too.
    EXPECT_TRUE(q.PushChat(Chat(text, 1002, 0x40)));
    EXPECT_TRUE(q.PushBoard(Board(kEWBPageChange, 3, "101/7_5_1.jpg")));
    EXPECT_TRUE(q.PushPath("/tmp/zv/7_5_1.jpg", 4));
    // A chat frame's text is read up to its length only.
    char no_end[3] = {'a', 'b', 'c'};
    EXPECT_TRUE(q.PushChat(I_ChatFrame{0, no_end, 2, 1003}));
  });
  // The engine thread returns while the main thread has not run.
  engine.join();
  EXPECT_TRUE(seen.lines.empty());
  // The sender's own buffer may change or go at once.
  text = "xxxxx";
  ASSERT_TRUE(main.RunUntil([&] { return seen.lines.size() >= 5; }, std::chrono::seconds(15)));
  const std::vector<std::string> want = {"msg 1008,1002", "chat 1002,64,hello", "board 14,3,101/7_5_1.jpg",
                                         "path /tmp/zv/7_5_1.jpg,4", "chat 1003,0,ab"};
  EXPECT_EQ(seen.lines, want);
  EXPECT_EQ(q.Size(), 0u);
}

TEST(ZVHandOffQueue, PastTheBoundChatLinesAreCountedInOneLine) {
  struct Row {
    const char* name;
    ZVHandOffLimits limits;
    int lines;
    size_t line_size;
    int shown;
  };
  const Row rows[] = {
      {"under the bound", {10, 1u << 20, 4}, 10, 8, 10},
      {"by count", {10, 1u << 20, 4}, 25, 8, 10},
      {"by bytes", {1000, 4096, 4}, 40, 1000, 3},
      {"thirty thousand short lines", {kZVHandOffMaxItems, kZVHandOffMaxBytes, kZVHandOffBatch}, 30000, 100, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HeadlessMainQueue main;
    Seen seen;
    ZVHandOffQueue q(
        main, [&](ZVHandOffItem& item) { seen.Take(item); }, r.limits);
    std::string text(r.line_size, 'x');
    for (int i = 0; i < r.lines; ++i) ASSERT_TRUE(q.PushChat(Chat(text, 7)));
    const int dropped = r.lines - r.shown;
    const size_t want_lines = static_cast<size_t>(r.shown) + (dropped > 0 ? 1 : 0);
    ASSERT_TRUE(main.RunUntil([&] { return seen.lines.size() >= want_lines; }, std::chrono::seconds(30)));
    main.RunPending();
    ASSERT_EQ(seen.lines.size(), want_lines);
    EXPECT_EQ(seen.lines.front(), "chat 7,0," + text);
    if (dropped > 0) {
      EXPECT_EQ(seen.lines.back(), "not shown " + std::to_string(dropped));
    }
    EXPECT_EQ(q.DroppedChats(), static_cast<uint64_t>(dropped));
  }
}

TEST(ZVHandOffQueue, ACountShownStartsAnewAndLinesFollowInOrder) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q(
      main, [&](ZVHandOffItem& item) { seen.Take(item); }, ZVHandOffLimits{2, 1u << 20, 8, std::chrono::hours(1)});
  std::string a = "a", b = "b", c = "c", d = "d";
  q.PushChat(Chat(a, 1));
  q.PushChat(Chat(b, 1));
  q.PushChat(Chat(c, 1));                 // dropped: the count's line takes its place
  q.PushMessage(CMsgObj{1009, 5, 0, 0});  // messages are never dropped
  q.PushChat(Chat(d, 1));                 // dropped: joins the count
  main.RunPending();
  q.PushChat(Chat(d, 1));  // room again
  main.RunPending();
  const std::vector<std::string> want = {"chat 1,0,a", "chat 1,0,b", "not shown 2", "msg 1009,5", "chat 1,0,d"};
  EXPECT_EQ(seen.lines, want);
}

TEST(ZVHandOffQueue, PastTheBoundBoardRecordsMergeAndAreNeverLost) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q(
      main, [&](ZVHandOffItem& item) { seen.Take(item); }, ZVHandOffLimits{2, 1u << 20, 8, std::chrono::hours(1)});
  q.PushBoard(Board(5, 0));  // two records fill the queue
  q.PushBoard(Board(5, 0));
  // Repaints merge into the last queued one; a clear repaints too.
  for (int i = 0; i < 400; ++i) q.PushBoard(Board(5, 0));
  q.PushBoard(Board(kEWBClear, 0));
  q.PushBoard(Board(kEWBPageChange, 1, "p1"));  // a page: kept
  q.PushBoard(Board(kEWBPageChange, 2, "p2"));  // the newer page wins
  q.PushBoard(Board(5, 2));                     // a repaint after the page: kept
  main.RunPending();
  main.RunPending();
  const std::vector<std::string> want = {"board 5,0,", "board 11,0,", "board 14,2,p2", "board 5,2,"};
  EXPECT_EQ(seen.lines, want);
  EXPECT_EQ(q.DroppedChats(), 0u);
}

TEST(ZVHandOffQueue, TheMainThreadTakesItUpInTurns) {
  // Each drain hands over one batch, or what its time slice allows (at
  // least one event), and leaves the rest to its next turn, so the
  // window's own events run in between.
  struct Row {
    const char* name;
    ZVHandOffLimits limits;
    size_t per_turn;
  };
  const Row rows[] = {
      {"a batch per turn", {100, 1u << 20, 10, std::chrono::hours(1)}, 10},
      {"a slice used up at once: one event per turn", {100, 1u << 20, 64, std::chrono::milliseconds(0)}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HeadlessMainQueue main;
    Seen seen;
    ZVHandOffQueue q(
        main, [&](ZVHandOffItem& item) { seen.Take(item); }, r.limits);
    std::string text = "x";
    for (int i = 0; i < 35; ++i) q.PushChat(Chat(text, 1));
    main.RunPending();
    EXPECT_EQ(seen.lines.size(), r.per_turn);
    main.RunPending();
    EXPECT_EQ(seen.lines.size(), 2 * r.per_turn);
    ASSERT_TRUE(main.RunUntil([&] { return seen.lines.size() == 35; }, std::chrono::seconds(15)));
  }
}

TEST(ZVHandOffQueue, StopDropsWhatIsQueuedAndRefusesMore) {
  struct Row {
    const char* name;
    bool from_delivery;  // stopped by the main thread while it delivers
  };
  for (const Row& r : {Row{"at quit, from another thread", false}, Row{"from a handler", true}}) {
    SCOPED_TRACE(r.name);
    HeadlessMainQueue main;
    Seen seen;
    std::unique_ptr<ZVHandOffQueue> q;
    q = std::make_unique<ZVHandOffQueue>(main, [&](ZVHandOffItem& item) {
      seen.Take(item);
      if (r.from_delivery) q->Stop();
    });
    std::string text = "line";
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(q->PushChat(Chat(text, 1)));
    if (!r.from_delivery) {
      std::thread quitter([&] { q->Stop(); });
      quitter.join();
    }
    main.RunPending();
    EXPECT_EQ(seen.lines.size(), r.from_delivery ? 1u : 0u);
    EXPECT_TRUE(q->Stopped());
    EXPECT_EQ(q->Size(), 0u);
    EXPECT_FALSE(q->PushChat(Chat(text, 1)));
    EXPECT_FALSE(q->PushMessage(CMsgObj{1008, 1, 0, 0}));
    q.reset();
    main.RunPending();
  }
}

}  // namespace
