// The hand-off queue between the engine threads and the main thread, on a
// headless main queue: copies in order, the order between the room lane and
// the chat lane, each lane's budget (chat lines counted in one "not shown"
// line, whiteboard records folded into one reload, room events holding
// their sender back), waiting messages in their place, and the stop at
// quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZvWait.h"
#include "av_com/files/CZVEWBData_C.h"
#include "sdk/facade/ZVHandOffQueue.h"
#include "sdk/platform/HeadlessMainQueue.h"

namespace {

// Runs the main queue until nothing is left: a drain that used up its time
// slice (a loaded machine) posts itself again, which one RunPending leaves.
void RunAll(HeadlessMainQueue& main) {
  while (main.RunPending() > 0) {
  }
}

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
      case ZVHandOffItem::Kind::kReload:
        lines.push_back("reload " +
                        (item.board ? std::to_string(item.board->page) + "," + item.board->page_name : "-") + " " +
                        (item.repaint ? std::to_string(item.repaint->type) : "-"));
        return;
      case ZVHandOffItem::Kind::kWaiting:
        lines.push_back("waiting " + std::to_string(item.msg.nMsg) + "," + std::to_string(item.msg.wParam));
        return;
    }
  }
};

// A queue whose items the main queue hands to seen.
struct SeenQueue {
  explicit SeenQueue(ZVHandOffLimits limits)
      : q(
            main, [this](ZVHandOffItem& item) { seen.Take(item); }, limits) {}
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q;  // last: it hands its items to the two above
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
  // The room lane (message, record, path) goes before the chat lines while
  // it holds a room event or a path.
  const std::vector<std::string> want = {"msg 1008,1002", "board 14,3,101/7_5_1.jpg", "path /tmp/zv/7_5_1.jpg,4",
                                         "chat 1002,64,hello", "chat 1003,0,ab"};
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
    SeenQueue s(r.limits);
    std::string text(r.line_size, 'x');
    for (int i = 0; i < r.lines; ++i) ASSERT_TRUE(s.q.PushChat(Chat(text, 7)));
    const int dropped = r.lines - r.shown;
    const size_t want_lines = static_cast<size_t>(r.shown) + (dropped > 0 ? 1 : 0);
    ASSERT_TRUE(s.main.RunUntil([&] { return s.seen.lines.size() >= want_lines; }, std::chrono::seconds(30)));
    s.main.RunPending();
    ASSERT_EQ(s.seen.lines.size(), want_lines);
    EXPECT_EQ(s.seen.lines.front(), "chat 7,0," + text);
    if (dropped > 0) {
      EXPECT_EQ(s.seen.lines.back(), "not shown " + std::to_string(dropped));
    }
    EXPECT_EQ(s.q.DroppedChats(), static_cast<uint64_t>(dropped));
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
  q.PushMessage(CMsgObj{1009, 5, 0, 0});  // messages are never dropped, nor held behind chat
  q.PushChat(Chat(d, 1));                 // dropped: joins the count
  main.RunPending();
  q.PushChat(Chat(d, 1));  // room again
  main.RunPending();
  const std::vector<std::string> want = {"msg 1009,5", "chat 1,0,a", "chat 1,0,b", "not shown 2", "chat 1,0,d"};
  EXPECT_EQ(seen.lines, want);
}

// One member's flood used to fill the shared chat budget, and then every
// other member's lines were dropped with his.  Past his share only his own
// lines go.
TEST(ZVHandOffQueue, AChatFloodDropsOnlyTheFloodersLines) {
  struct Row {
    const char* name;
    ZVHandOffLimits limits;
  };
  constexpr size_t kLine = 100;
  ZVHandOffLimits by_lines{10, 1u << 20, 1u << 20, std::chrono::hours(1)};
  ZVHandOffLimits by_bytes{1000, 10 * (kLine + 64), 1u << 20, std::chrono::hours(1)};
  const Row rows[] = {{"by lines", by_lines}, {"by bytes", by_bytes}};
  constexpr int kFlood = 1000;
  constexpr int kOthers = 5;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SeenQueue s(r.limits);
    std::string flood(kLine, 'f');
    std::vector<std::string> others;
    for (int i = 0; i < kFlood; ++i) {
      ASSERT_TRUE(s.q.PushChat(Chat(flood, 1002)));
      if (i % (kFlood / kOthers) == kFlood / kOthers - 1) {
        others.push_back(std::string(kLine - 1, 'o') + std::to_string(others.size()));
        ASSERT_TRUE(s.q.PushChat(Chat(others.back(), 1003)));
      }
    }
    RunAll(s.main);
    std::vector<std::string> others_seen;
    size_t flood_seen = 0;
    for (const std::string& line : s.seen.lines) {
      if (line.rfind("chat 1003,0,", 0) == 0) others_seen.push_back(line.substr(12));
      if (line.rfind("chat 1002,0,", 0) == 0) ++flood_seen;
    }
    EXPECT_EQ(others_seen, others);
    // The flooder had the whole budget while alone; each of the others'
    // lines took the place of his newest; the rest is counted.
    EXPECT_EQ(flood_seen, static_cast<size_t>(10 - kOthers));
    EXPECT_EQ(s.q.DroppedChats(), static_cast<uint64_t>(kFlood - 10 + kOthers));
    EXPECT_NE(std::find(s.seen.lines.begin(), s.seen.lines.end(), "not shown " + std::to_string(kFlood - 10 + kOthers)),
              s.seen.lines.end());
  }
}

// Members flood chat until the budget is full, one after another or in
// turn, and keep flooding while a newcomer sends ten lines among theirs.
// The lane never holds more than its budget (and the one count of lines
// not shown), and every line of the newcomer, who holds less than any of
// them, is shown: the flooders' shares used to add up past the budget, and
// a member coming to it then had no room.
TEST(ZVHandOffQueue, AFullChatBudgetAlwaysHasRoomForASenderUnderHisShare) {
  constexpr size_t kLine = 100;
  ZVHandOffLimits by_lines{100, 1u << 20, 1u << 20, std::chrono::hours(1)};
  ZVHandOffLimits by_bytes{1000, 100 * (kLine + 64), 1u << 20, std::chrono::hours(1)};
  ZVHandOffLimits crowd{400, 1u << 20, 1u << 20, std::chrono::hours(1)};
  struct Row {
    const char* name;
    ZVHandOffLimits limits;
    int flooders;
    bool in_turn;  // else one after another, each until refused
    size_t budget;
    int quiet = 0;  // senders with one line each queued before the flood
  };
  const Row rows[] = {
      {"four flooders one after another", by_lines, 4, false, 100},
      {"five flooders one after another", by_lines, 5, false, 100},
      {"five flooders in turn", by_lines, 5, true, 100},
      {"by bytes: five flooders one after another", by_bytes, 5, false, 100},
      {"five flooders after 150 senders with a line each", crowd, 5, false, 400, 150},
  };
  constexpr uint32_t kFirstFlooder = 2001;
  constexpr uint32_t kNewcomer = 3001;
  constexpr uint32_t kFirstQuiet = 4001;
  constexpr int kFlood = 600;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SeenQueue s(r.limits);
    std::string quiet = std::string(kLine, 'q');
    for (int q = 0; q < r.quiet; ++q) ASSERT_TRUE(s.q.PushChat(Chat(quiet, kFirstQuiet + static_cast<uint32_t>(q))));
    std::string flood(kLine, 'f');
    size_t most = 0;
    const auto push = [&](uint32_t from, std::string& text) {
      ASSERT_TRUE(s.q.PushChat(Chat(text, from)));
      most = std::max(most, s.q.Size());
    };
    for (int f = 0; f < r.flooders; ++f) {
      for (int i = 0; i < kFlood && !r.in_turn; ++i) push(kFirstFlooder + static_cast<uint32_t>(f), flood);
    }
    for (int i = 0; i < kFlood && r.in_turn; ++i) {
      for (int f = 0; f < r.flooders; ++f) push(kFirstFlooder + static_cast<uint32_t>(f), flood);
    }
    std::vector<std::string> lines;
    for (int k = 0; k < 10; ++k) {
      lines.push_back(std::string(kLine - 1, 'n') + std::to_string(k));
      push(kNewcomer, lines.back());
      for (int f = 0; f < r.flooders; ++f) push(kFirstFlooder + static_cast<uint32_t>(f), flood);
    }
    RunAll(s.main);
    EXPECT_LE(most, r.budget + 1);
    std::vector<std::string> seen;
    size_t quiet_seen = 0;
    for (const std::string& line : s.seen.lines) {
      if (line.rfind("chat 3001,0,", 0) == 0) seen.push_back(line.substr(12));
      if (line.find(",0," + quiet) != std::string::npos) ++quiet_seen;
    }
    EXPECT_EQ(seen, lines);
    EXPECT_EQ(quiet_seen, static_cast<size_t>(r.quiet));
  }
}

// Limits with the given budgets and a batch no test reaches in one turn.
ZVHandOffLimits Budgets(size_t chat_items, size_t board_items, size_t event_items = kZVHandOffEventItems) {
  ZVHandOffLimits l;
  l.max_items = chat_items;
  l.batch = 1u << 20;
  l.slice = std::chrono::hours(1);
  l.board_items = board_items;
  l.event_items = event_items;
  return l;
}

TEST(ZVHandOffQueue, PastTheBudgetBoardRecordsFoldIntoOneReload) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q(
      main, [&](ZVHandOffItem& item) { seen.Take(item); }, Budgets(2, 2));
  q.PushBoard(Board(5, 0));  // two records fill the budget
  q.PushBoard(Board(5, 0));
  // The rest fold: the newest page and the newest other record are kept.
  for (int i = 0; i < 400; ++i) q.PushBoard(Board(5, 0));
  q.PushBoard(Board(kEWBClear, 0));
  q.PushBoard(Board(kEWBPageChange, 1, "p1"));
  q.PushBoard(Board(kEWBPageChange, 2, "p2"));
  q.PushBoard(Board(5, 2));
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.FoldedBoardRecords(), 404u);
  // A record after a room event goes behind the event: the reload moves
  // there with it, so none goes before the event and the lane keeps one
  // reload.
  q.PushMessage(CMsgObj{2016, 2, 0, 0});
  q.PushBoard(Board(kEWBPageChange, 3, "p3"));
  EXPECT_EQ(q.BoardItems(), 3u);
  RunAll(main);
  const std::vector<std::string> want = {"board 5,0,", "board 5,0,", "msg 2016,2", "reload 3,p3 5"};
  EXPECT_EQ(seen.lines, want);
  EXPECT_EQ(q.DroppedChats(), 0u);
}

// Page changes alternating with repaints never merged with the record
// before them: the queue grew by two items a pair.  Now it stays at the
// budget and the window gets the newest page.
TEST(ZVHandOffQueue, PagesAlternatingWithRepaintsStayBoundedAndTheNewestPageArrives) {
  constexpr int kPairs = 100000;
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q(main, [&](ZVHandOffItem& item) { seen.Take(item); });
  size_t most = 0;
  std::thread engine([&] {
    for (int i = 0; i < kPairs; ++i) {
      const std::string name = "77/9_" + std::to_string(i);
      q.PushBoard(Board(kEWBPageChange, i, name.c_str()));
      q.PushBoard(Board(kEWBPointer, i));
      most = std::max(most, q.Size());
    }
  });
  engine.join();
  EXPECT_LE(most, kZVHandOffBoardItems + 1);
  EXPECT_EQ(q.BoardItems(), kZVHandOffBoardItems + 1);
  ASSERT_TRUE(main.RunUntil([&] { return q.Size() == 0; }, std::chrono::seconds(30)));
  ASSERT_EQ(seen.lines.size(), kZVHandOffBoardItems + 1);
  EXPECT_EQ(seen.lines.back(), "reload " + std::to_string(kPairs - 1) + ",77/9_" + std::to_string(kPairs - 1) + " " +
                                   std::to_string(kEWBPointer));
  EXPECT_EQ(q.FoldedBoardRecords(), 2u * kPairs - kZVHandOffBoardItems);
}

// A whiteboard replay used to fill the bound it shared with chat, so the
// lines that came meanwhile were dropped.
TEST(ZVHandOffQueue, ABoardFloodDropsNoChatLine) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q(main, [&](ZVHandOffItem& item) { seen.Take(item); });
  std::string text = "private line";
  for (int i = 0; i < 5000; ++i) {
    q.PushBoard(Board(i % 2 == 0 ? kEWBPageChange : 5u, i));
    if (i % 500 == 499) {
      ASSERT_TRUE(q.PushChat(Chat(text, 1002, 1)));
    }
  }
  ASSERT_TRUE(main.RunUntil([&] { return q.Size() == 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(q.DroppedChats(), 0u);
  EXPECT_EQ(std::count(seen.lines.begin(), seen.lines.end(), "chat 1002,1,private line"), 10);
}

// Which lane goes first: a room event never waits behind chat lines; the
// room lane keeps its own order whatever kind; board records and chat go
// in push order while no event waits.
TEST(ZVHandOffQueue, RoomEventsGoBeforeChatLinesAndKeepTheRoomLanesOrder) {
  struct Row {
    const char* name;
    std::vector<const char*> pushes;  // c<text> chat, b<page> page change, m<w> message 2016, p<path> path
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"a kick-out behind chat lines", {"c1", "c2", "m7"}, {"msg 2016,7", "chat 1,0,1", "chat 1,0,2"}},
      {"a chat line after an event follows it", {"m7", "c1"}, {"msg 2016,7", "chat 1,0,1"}},
      {"an event stays behind the records before it",
       {"c1", "b3", "m7", "c2"},
       {"board 14,3,", "msg 2016,7", "chat 1,0,1", "chat 1,0,2"}},
      {"records and chat in push order",
       {"c1", "b3", "c2", "b4"},
       {"chat 1,0,1", "board 14,3,", "chat 1,0,2", "board 14,4,"}},
      {"a path goes with the room lane", {"c1", "p/x.jpg", "b4"}, {"path /x.jpg,0", "chat 1,0,1", "board 14,4,"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HeadlessMainQueue main;
    Seen seen;
    ZVHandOffQueue q(main, [&](ZVHandOffItem& item) { seen.Take(item); });
    std::vector<std::string> texts;
    texts.reserve(r.pushes.size());
    for (const char* push : r.pushes) {
      texts.emplace_back(push + 1);
      std::string& arg = texts.back();
      switch (push[0]) {
        case 'c':
          q.PushChat(Chat(arg, 1));
          break;
        case 'b':
          q.PushBoard(Board(kEWBPageChange, std::stoi(arg)));
          break;
        case 'm':
          q.PushMessage(CMsgObj{2016, std::stoi(arg), 0, 0});
          break;
        case 'p':
          q.PushPath(arg.c_str(), 0);
          break;
      }
    }
    RunAll(main);
    EXPECT_EQ(seen.lines, r.want);
  }
}

// A kick-out that comes behind a full chat budget of long lines used to
// wait for all of them.
TEST(ZVHandOffQueue, AKickOutBehindAFullChatBudgetIsDeliveredFirst) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffQueue q(main, [&](ZVHandOffItem& item) { seen.Take(item); });
  std::string text(8000, 'x');
  std::thread engine([&] {
    for (size_t i = 0; i < kZVHandOffMaxItems + 10; ++i) q.PushChat(Chat(text, 1002));
    q.PushMessage(CMsgObj{kZVMsgLogoutServer, 0, 7});
  });
  engine.join();
  RunAll(main);
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.front(), "msg 2018,0");
}

// Room events are never dropped: past their budget the sender waits for
// the window to take one up, so the queue stays within the budget.
TEST(ZVHandOffQueue, EventsPastTheirBudgetHoldTheirSenderBack) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffLimits limits = Budgets(kZVHandOffMaxItems, kZVHandOffBoardItems, 4);
  limits.full_wait = std::chrono::hours(1);
  ZVHandOffQueue q(
      main, [&](ZVHandOffItem& item) { seen.Take(item); }, limits);
  std::atomic<int> pushed{0};
  std::thread engine([&] {
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(q.PushMessage(CMsgObj{1008, 100 + i, 0, 0}));
      pushed.store(i + 1);
    }
  });
  const bool held = ZvWaitUntil([&] { return q.WaitingForRoom() == 1; });
  EXPECT_TRUE(held) << "the sender went on past the budget";
  EXPECT_EQ(pushed.load(), 4);
  EXPECT_EQ(q.Size(), 4u);
  const bool all = main.RunUntil([&] { return seen.lines.size() == 6; }, std::chrono::seconds(30));
  engine.join();
  ASSERT_TRUE(all && held);
  const std::vector<std::string> want = {"msg 1008,100", "msg 1008,101", "msg 1008,102",
                                         "msg 1008,103", "msg 1008,104", "msg 1008,105"};
  EXPECT_EQ(seen.lines, want);

  // Stop frees a sender that waits for room; its event is refused.
  for (int i = 0; i < 4; ++i) q.PushMessage(CMsgObj{1009, i, 0, 0});
  std::atomic<int> refused{-1};
  std::thread late([&] { refused.store(q.PushMessage(CMsgObj{1009, 9, 0, 0}) ? 0 : 1); });
  EXPECT_TRUE(ZvWaitUntil([&] { return q.WaitingForRoom() == 1; }));
  q.Stop();
  late.join();
  EXPECT_EQ(refused.load(), 1);
}

// A message whose sender waits (a screen frame) takes its place behind
// the events queued before it: a data view switch queued earlier cannot
// undo it afterwards.
TEST(ZVHandOffQueue, AWaitingMessageKeepsItsPlaceAndItsSenderWaitsForIt) {
  HeadlessMainQueue main;
  Seen seen;
  std::atomic<bool> returned{false};
  bool returned_at_delivery = true;
  ZVHandOffQueue q(main, [&](ZVHandOffItem& item) {
    if (item.kind == ZVHandOffItem::Kind::kWaiting) returned_at_delivery = returned.load();
    seen.Take(item);
  });
  std::string text = "x";
  for (int i = 0; i < 100; ++i) q.PushChat(Chat(text, 1));
  q.PushMessage(CMsgObj{kZVMsgShowDataView, kZVDataViewWhiteboard, 0, 0});
  bool handled = false;
  std::thread engine([&] {
    handled = q.PushWaiting(CMsgObj{kZVMsgScreenData, 0x2000, 0, 1}, std::chrono::hours(1));
    returned.store(true);
  });
  // Queued behind the rest before the main thread runs.
  const bool queued = ZvWaitUntil([&] { return q.Size() == 102; });
  EXPECT_TRUE(queued) << "the screen frame was not queued";
  const bool all = queued && main.RunUntil([&] { return seen.lines.size() == 102; }, std::chrono::seconds(30));
  if (!all) {
    // Frees the sender, wherever it waits.
    q.Stop();
    main.CancelWaiters();
  }
  engine.join();
  ASSERT_TRUE(all);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(returned_at_delivery);
  ASSERT_GE(seen.lines.size(), 2u);
  EXPECT_EQ(seen.lines[0], "msg 2016,1");
  EXPECT_EQ(seen.lines[1], "waiting 2005,8192");
}

TEST(ZVHandOffQueue, AWaitingMessageNotTakenUpInTimeNeverRuns) {
  struct Row {
    const char* name;
    bool stop;  // the queue stops while the sender waits
  };
  for (const Row& r : {Row{"its time passes", false}, Row{"the queue stops", true}}) {
    SCOPED_TRACE(r.name);
    HeadlessMainQueue main;
    Seen seen;
    ZVHandOffQueue q(main, [&](ZVHandOffItem& item) { seen.Take(item); });
    std::atomic<int> handled{-1};
    std::thread engine([&] {
      handled.store(
          q.PushWaiting(CMsgObj{kZVMsgCreateRVideoView, 0, 0, 1},
                        r.stop ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(1))
              ? 1
              : 0);
    });
    if (r.stop) {
      const bool queued = ZvWaitUntil([&] { return q.Size() == 1; });
      EXPECT_TRUE(queued) << "not queued";
      q.Stop();
      if (!queued) main.CancelWaiters();  // frees a sender waiting elsewhere
    }
    engine.join();
    EXPECT_EQ(handled.load(), 0);
    main.RunPending();
    EXPECT_TRUE(seen.lines.empty());
  }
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
    SeenQueue s(r.limits);
    std::string text = "x";
    for (int i = 0; i < 35; ++i) s.q.PushChat(Chat(text, 1));
    s.main.RunPending();
    EXPECT_EQ(s.seen.lines.size(), r.per_turn);
    s.main.RunPending();
    EXPECT_EQ(s.seen.lines.size(), 2 * r.per_turn);
    ASSERT_TRUE(s.main.RunUntil([&] { return s.seen.lines.size() == 35; }, std::chrono::seconds(15)));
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

// The whiteboard budget held only while no other room item came between
// the records: each record after one made a reload item of its own.
TEST(ZVHandOffQueue, TheBoardBudgetHoldsWithRoomItemsInBetween) {
  struct Row {
    const char* name;
    std::vector<const char*> pushes;  // b<page> page change, r repaint, m<w> message 2016, p<path> path
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"four records, a path, a record",
       {"b1", "b2", "b3", "b4", "p/x.jpg", "b5"},
       {"board 14,1,", "board 14,2,", "board 14,3,", "path /x.jpg,0", "reload 5, -"}},
      {"a repaint after an event keeps the page folded before it",
       {"b1", "b2", "b3", "b4", "m7", "r"},
       {"board 14,1,", "board 14,2,", "board 14,3,", "msg 2016,7", "reload 4, 5"}},
      {"events and records alternating",
       {"b1", "m1", "b2", "m2", "b3", "m3", "b4", "m4", "b5", "m5", "b6"},
       {"board 14,1,", "msg 2016,1", "board 14,2,", "msg 2016,2", "board 14,3,", "msg 2016,3", "msg 2016,4",
        "msg 2016,5", "reload 6, -"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HeadlessMainQueue main;
    Seen seen;
    ZVHandOffQueue q(
        main, [&](ZVHandOffItem& item) { seen.Take(item); }, Budgets(kZVHandOffMaxItems, 3));
    size_t most = 0;
    for (const char* push : r.pushes) {
      const std::string arg = push + 1;
      switch (push[0]) {
        case 'b':
          q.PushBoard(Board(kEWBPageChange, std::stoi(arg)));
          break;
        case 'r':
          q.PushBoard(Board(5, 0));
          break;
        case 'm':
          q.PushMessage(CMsgObj{2016, std::stoi(arg), 0, 0});
          break;
        case 'p':
          q.PushPath(arg.c_str(), 0);
          break;
      }
      most = std::max(most, q.BoardItems());
    }
    EXPECT_LE(most, 4u);
    RunAll(main);
    EXPECT_EQ(seen.lines, r.want);
  }
}

// While the room lane held any event it went first: a steady flood of
// room events kept every chat line back, and the window dropped them.
TEST(ZVHandOffQueue, ChatLinesTakeTurnsWithARoomEventFlood) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffLimits limits = Budgets(kZVHandOffMaxItems, kZVHandOffBoardItems);
  limits.batch = 100;
  ZVHandOffQueue q(
      main, [&](ZVHandOffItem& item) { seen.Take(item); }, limits);
  std::string text = "during the flood";
  q.PushChat(Chat(text, 1002));
  // Each turn of the main thread takes up one batch while twice as many
  // events come.
  constexpr int kTurns = 20;
  int shown_at = -1;
  for (int turn = 0; turn < kTurns && shown_at < 0; ++turn) {
    for (int i = 0; i < 2 * 100; ++i) q.PushMessage(CMsgObj{2016, i & 1, 0, 0});
    main.RunPending();
    const auto it = std::find(seen.lines.begin(), seen.lines.end(), "chat 1002,0,during the flood");
    if (it != seen.lines.end()) shown_at = static_cast<int>(it - seen.lines.begin());
  }
  ASSERT_GE(shown_at, 0) << "the chat line waited behind all " << seen.lines.size() << " events";
  // It went after one turn of room events.
  EXPECT_EQ(shown_at, static_cast<int>(kZVHandOffTurnItems));
}

// Past the event budget a member's status changes held the receive
// worker back like any room event, one wait each, while the window showed
// one change after another of the same member.
TEST(ZVHandOffQueue, StatusChangesPastTheBudgetJoinTheQueuedOneOfTheirUser) {
  HeadlessMainQueue main;
  Seen seen;
  ZVHandOffLimits limits = Budgets(kZVHandOffMaxItems, kZVHandOffBoardItems, 4);
  limits.full_wait = std::chrono::milliseconds(200);
  ZVHandOffQueue q(
      main, [&](ZVHandOffItem& item) { seen.Take(item); }, limits);
  std::thread engine([&] {
    q.PushMessage(CMsgObj{kZVMsgUserStatusChanged, 7, 0x20, 0});
    q.PushMessage(CMsgObj{kZVMsgUserStatusChanged, 8, 0x4, 0});
    q.PushMessage(CMsgObj{1008, 9, 0, 0});
    q.PushMessage(CMsgObj{kZVMsgUserStatusChanged, 7, 0x20, 0});  // under the budget: an item of its own
    // A hand raised and lowered as fast as the server relays.
    for (int i = 0; i < 1000; ++i) {
      q.PushMessage(CMsgObj{kZVMsgUserStatusChanged, 7, 0x20, 0});
      q.PushMessage(CMsgObj{kZVMsgUserStatusChanged, 8, i % 2 == 0 ? 0x4 : 0x8, 0});
    }
  });
  engine.join();
  EXPECT_EQ(q.Size(), 4u);
  RunAll(main);
  const std::vector<std::string> want = {"msg 2027,7", "msg 2027,8", "msg 1008,9", "msg 2027,7"};
  EXPECT_EQ(seen.lines, want);
}

}  // namespace
