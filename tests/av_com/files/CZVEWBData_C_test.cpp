#include "av_com/files/CZVEWBData_C.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZvLogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one change callback saw, copied while the change record is valid.
struct Seen {
  uint32_t type;
  uint32_t document_id;
  int32_t page;
  int32_t page_count;
  uint8_t replay;
  std::string page_name;
  uint8_t update;
  int32_t points_before;
  std::vector<uint32_t> graph_points;  // of the first changed graph
  int graphs;
  uint32_t sender;
};

void Record(I_GraphDraw* change, void* user) {
  auto* seen = static_cast<std::vector<Seen>*>(user);
  Seen s{change->type,
         change->document_id,
         change->page,
         change->page_count,
         change->replay,
         change->page_name,
         change->update,
         change->points_before,
         {},
         change->graphs.GetSize(),
         change->sender_id};
  if (change->graphs.GetSize() > 0) {
    auto* g = static_cast<CZVEWBGraph_C*>(change->graphs.GetAt(0));
    s.graph_points.assign(g->points.Data(), g->points.Data() + g->points.GetSize());
  }
  seen->push_back(s);
}

CZVEWBGraph_C Freehand(uint32_t owner, uint32_t sequence, uint32_t page, std::initializer_list<uint32_t> points,
                       uint32_t document = 5) {
  CZVEWBGraph_C g(kEWBFreehand, document, sequence, owner, page);
  g.SetStyle(1, 0, 2, 0, 0, 0);
  for (uint32_t p : points) g.points.Add(p);
  return g;
}

void Apply(CZVEWBData_C& wb, const Bytes& record, uint32_t sender = 77) {
  wb.EWBRcvData(sender, record.data(), record.size(), 0);
}

int CountGraphs(CZVEWBData_C& wb) {
  int n = 0;
  wb.ReadGraphs([&n](const ZVEWBGraphList& list) { n = static_cast<int>(list.Size()); });
  return n;
}

// The graphs held, oldest first.
std::vector<CZVEWBGraph_C*> Held(CZVEWBData_C& wb) {
  std::vector<CZVEWBGraph_C*> out;
  wb.ReadGraphs([&out](const ZVEWBGraphList& list) {
    list.ForEach([&out](const CZVEWBGraph_C& g) { out.push_back(const_cast<CZVEWBGraph_C*>(&g)); });
  });
  return out;
}

// (owner, sequence) of the graphs on a document page, oldest first.
std::vector<std::pair<uint32_t, uint32_t>> PageKeys(CZVEWBData_C& wb, uint32_t document, int32_t page) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  wb.ReadGraphs([&](const ZVEWBGraphList& list) {
    list.ForEachOnPage(document, page, 0, [&out](const CZVEWBGraph_C& g, uint64_t) {
      out.emplace_back(g.owner, g.sequence);
      return true;
    });
  });
  return out;
}

// A local graph with the keep flag on the current page; its sequence.
uint32_t DrawKept(CZVEWBData_C& wb, uint32_t owner) {
  wb.BeginGraph(owner, kEWBFreehand, 1, 1);
  wb.SetGraphStyle(1, 0, 2, 0, 0, 1);
  wb.AddGraphPoint(2, 2);
  wb.EndGraph();
  return wb.GetDrawingGraph()->sequence;
}

TEST(CZVEWBData, NewGraphThenUpdateOfTheSameOwnerAndSequence) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 1, 0, {10, 20})));
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 1, 0, {30})));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].update, 0);
  EXPECT_EQ(seen[0].graph_points, (std::vector<uint32_t>{10, 20}));
  EXPECT_EQ(seen[0].sender, 77u);
  EXPECT_EQ(seen[1].update, 1);
  // The graph's first two points are those it had before.
  EXPECT_EQ(seen[1].points_before, 2);
  EXPECT_EQ(seen[1].graph_points, (std::vector<uint32_t>{10, 20, 30}));
  EXPECT_EQ(CountGraphs(wb), 1);
}

// A graph held, sent again as it stands (the room's board on a re-entry, a
// member's give-back after the server's return), leaves the graph and the
// views as they are: its points are not appended twice.  A record that
// adds to the graph still adds.
TEST(CZVEWBData, AGraphSentAgainAsHeldIsLeftAsItIs) {
  struct Row {
    const char* name;
    Bytes again;
    uint32_t sub_command;
    std::vector<uint32_t> points;
    size_t changes;
  };
  const Bytes held = ZVEWBPackGraphRecord(Freehand(9, 1, 0, {10, 20}));
  Bytes list = {1, 0, 0, 0, static_cast<uint8_t>(held.size()), 0, 0, 0};
  list.insert(list.end(), held.begin(), held.end());
  list.insert(list.end(), {0, 0, 0, 0});
  const Row rows[] = {
      {"the same record again", held, 0, {10, 20}, 0},
      {"the same record in a status list", list, 2, {10, 20}, 0},
      {"a record that adds a point", ZVEWBPackGraphRecord(Freehand(9, 1, 0, {30})), 0, {10, 20, 30}, 1},
      {"the held points and one more",
       ZVEWBPackGraphRecord(Freehand(9, 1, 0, {10, 20, 30})),
       0,
       {10, 20, 10, 20, 30},
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Seen> seen;
    CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
    Apply(wb, held);
    seen.clear();
    wb.EWBRcvData(77, r.again.data(), r.again.size(), r.sub_command);
    EXPECT_EQ(seen.size(), r.changes);
    ASSERT_EQ(CountGraphs(wb), 1);
    const CZVEWBGraph_C* g = Held(wb).front();
    EXPECT_EQ(std::vector<uint32_t>(g->points.Data(), g->points.Data() + g->points.GetSize()), r.points);
  }
}

TEST(CZVEWBData, StatusListAppliesEachRecordAsReplay) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  Bytes list = {3, 0, 0, 0};
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    const Bytes r = ZVEWBPackGraphRecord(Freehand(9, seq, 0, {seq}));
    const uint32_t n = static_cast<uint32_t>(r.size());
    list.insert(list.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0});
    list.insert(list.end(), r.begin(), r.end());
  }
  list.insert(list.end(), {0, 0, 0, 0});  // trailing word, read and not used
  wb.EWBRcvData(5, list.data(), list.size(), 2);
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].replay, 1);
    EXPECT_EQ(seen[i].graph_points, (std::vector<uint32_t>{static_cast<uint32_t>(i + 1)}));
  }
  // An entry that runs past the data ends the list.
  seen.clear();
  Bytes cut = list;
  cut[4] = 0xFF;  // first entry claims 255 + more bytes than there are
  cut[5] = 0xFF;
  wb.EWBRcvData(5, cut.data(), cut.size(), 2);
  EXPECT_TRUE(seen.empty());
}

TEST(CZVEWBData, ClearPageKeepsKeptGraphsAndOtherPages) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  // The keep flag is not on the wire: only a local graph has it.
  Apply(wb, ZVEWBPackPageChange(2, 5, "/1/5_4_2.acz"));
  DrawKept(wb, 9);
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 3, 3, {1})));
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 4, 2, {1}, 6)));
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 5, 2, {1})));
  ASSERT_EQ(CountGraphs(wb), 4);
  Apply(wb, ZVEWBPackClear(2, 5, 0));
  EXPECT_EQ(CountGraphs(wb), 3);  // seq 5 gone; the kept graph, page 3, other document stay
  Apply(wb, ZVEWBPackClear(0, 5, 1));
  EXPECT_EQ(CountGraphs(wb), 1);  // the whole document, kept or not
  Apply(wb, ZVEWBPackClear(0, 6, 9));
  EXPECT_EQ(CountGraphs(wb), 1);  // unknown mode does nothing
}

// Leaving a room forgets its board: graphs of every document and page (a
// kept one too), the page turned to, an unfinished local stroke; the next
// room's records and the next local stroke start from nothing.
TEST(CZVEWBData, ClearRoomForgetsEverythingOfTheRoomLeft) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  Apply(wb, ZVEWBPackPageChange(3, 12, "/101/12_4_1.acz"));
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 2, 3, {1}, 12)));
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 3, 0, {1}, 0)));
  DrawKept(wb, 4);                       // a finished local graph, kept
  wb.BeginGraph(4, kEWBFreehand, 5, 5);  // under way when the room is left
  ASSERT_EQ(CountGraphs(wb), 3);

  wb.ClearRoom();
  EXPECT_EQ(CountGraphs(wb), 0);
  EXPECT_EQ(wb.GetDrawingGraph(), nullptr);
  uint32_t document = 99;
  int32_t page = 99;
  wb.GetCurDirPage(&document, &page);
  EXPECT_EQ(document, 0u);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(wb.UndoGraph(12, 3, 9), nullptr);
  EXPECT_EQ(wb.UndoGraph(0, 0, 4), nullptr);

  // The next room: its own graph, and a local stroke on its first page
  // with a sequence never used before.
  Apply(wb, ZVEWBPackGraphRecord(Freehand(8, 2, 0, {7}, 0)));
  wb.BeginGraph(4, kEWBFreehand, 1, 1);
  wb.EndGraph();
  ASSERT_EQ(CountGraphs(wb), 2);
  EXPECT_EQ(wb.GetDrawingGraph()->page, 0u);
  EXPECT_EQ(wb.GetDrawingGraph()->document_id, 0u);
  EXPECT_EQ(wb.GetDrawingGraph()->sequence, 1002u);
  wb.ClearRoom();  // twice in a row is harmless
  wb.ClearRoom();
  EXPECT_EQ(CountGraphs(wb), 0);
}

TEST(CZVEWBData, DeleteRemovesNamedGraphsAndDestroysThemAfterTheCallback) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  for (uint32_t seq = 1; seq <= 3; ++seq) Apply(wb, ZVEWBPackGraphRecord(Freehand(9, seq, 0, {seq})));
  Bytes del = {0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 5, 0, 0, 0, 9, 0,
               0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0,    0,    9, 0, 0, 0, 3, 0, 0, 0};
  seen.clear();
  Apply(wb, del);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].graphs, 2);
  EXPECT_EQ(CountGraphs(wb), 1);
  // Deleting what is not there still calls back, with nothing changed.
  Apply(wb, ZVEWBPackDelete(0, 9, 99, 5));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].graphs, 0);
  // A count beyond the record is dropped without a callback.
  Bytes hostile = ZVEWBPackDelete(0, 9, 2, 5);
  hostile[24] = 0xFF;
  Apply(wb, hostile);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(CountGraphs(wb), 1);
}

// Delete records name one graph or many; a clear takes the page (kept
// graphs stay) or the document.  What stays is listed per page in the order
// it came.
TEST(CZVEWBData, ClearsAndDeletesOfOneOrMany) {
  using Keys = std::vector<std::pair<uint32_t, uint32_t>>;
  // Page 1 of document 5: sequences 1..6 of owner 9 and a kept graph of
  // owner 4 in the middle; page 2: sequence 7; document 6 page 1: 8.
  auto build = [](CZVEWBData_C& wb) {
    Apply(wb, ZVEWBPackPageChange(1, 5, "/1/5_4_1.acz"));
    for (uint32_t seq = 1; seq <= 3; ++seq) Apply(wb, ZVEWBPackGraphRecord(Freehand(9, seq, 1, {seq})));
    DrawKept(wb, 4);
    for (uint32_t seq = 4; seq <= 6; ++seq) Apply(wb, ZVEWBPackGraphRecord(Freehand(9, seq, 1, {seq})));
    Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 7, 2, {7})));
    Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 8, 1, {8}, 6)));
  };
  auto del = [](std::initializer_list<uint32_t> sequences) {
    Bytes r = ZVEWBPackDelete(1, 9, 0, 5);
    r.resize(24);
    const auto n = static_cast<uint32_t>(sequences.size());
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (uint32_t seq : sequences) {
      for (uint32_t word : {9u, seq}) {
        for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(word >> (8 * i)));
      }
    }
    return r;
  };
  const uint32_t kept = 1000;  // the first local sequence
  struct Row {
    const char* name;
    Bytes record;
    Keys page1;
    Keys page2;
    Keys other_document;
    int deleted;     // graphs handed to the callback
    uint32_t again;  // a sequence gone, sent again
  };
  const Row rows[] = {
      {"delete of one", del({3}), {{9, 1}, {9, 2}, {4, kept}, {9, 4}, {9, 5}, {9, 6}}, {{9, 7}}, {{9, 8}}, 1, 3},
      {"delete of two", del({1, 6}), {{9, 2}, {9, 3}, {4, kept}, {9, 4}, {9, 5}}, {{9, 7}}, {{9, 8}}, 2, 6},
      {"delete of many across pages", del({2, 7, 4, 5}), {{9, 1}, {9, 3}, {4, kept}, {9, 6}}, {}, {{9, 8}}, 4, 7},
      {"delete naming one twice and one unknown",
       del({5, 5, 99}),
       {{9, 1}, {9, 2}, {9, 3}, {4, kept}, {9, 4}, {9, 6}},
       {{9, 7}},
       {{9, 8}},
       1,
       5},
      {"clear of the page keeps the kept graph", ZVEWBPackClear(1, 5, 0), {{4, kept}}, {{9, 7}}, {{9, 8}}, 0, 2},
      {"clear of another page",
       ZVEWBPackClear(2, 5, 0),
       {{9, 1}, {9, 2}, {9, 3}, {4, kept}, {9, 4}, {9, 5}, {9, 6}},
       {},
       {{9, 8}},
       0,
       7},
      {"clear of the document, kept graph too", ZVEWBPackClear(1, 5, 1), {}, {}, {{9, 8}}, 0, 1},
      {"clear of the document, mode 2", ZVEWBPackClear(7, 5, 2), {}, {}, {{9, 8}}, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Seen> seen;
    CZVEWBData_C wb(nullptr, &Record, &seen, kept);
    build(wb);
    seen.clear();
    Apply(wb, r.record);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].graphs, r.deleted);
    EXPECT_EQ(PageKeys(wb, 5, 1), r.page1);
    EXPECT_EQ(PageKeys(wb, 5, 2), r.page2);
    EXPECT_EQ(PageKeys(wb, 6, 1), r.other_document);
    // A graph gone stays gone: sent again (by a member who missed the
    // delete, or in his give-back), it is refused.
    Apply(wb, ZVEWBPackGraphRecord(Freehand(9, r.again, 1, {42})));
    EXPECT_EQ(PageKeys(wb, 5, 1), r.page1);
    EXPECT_EQ(wb.RecordsRefused(), 1u);
  }
}

// Undo takes the owner's newest graph on the document page, whatever came
// after it from others or on other pages, and then the one before.
TEST(CZVEWBData, UndoTakesTheOwnersNewestOnThePage) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 100);
  Apply(wb, ZVEWBPackPageChange(1, 5, "/1/5_4_1.acz"));
  auto draw = [&wb](int32_t page) {
    wb.SetCurPage(page);
    wb.BeginGraph(4, kEWBFreehand, 1, 1);
    wb.EndGraph();
    return wb.GetDrawingGraph()->sequence;
  };
  const uint32_t first = draw(1);
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 1, 1, {1})));
  const uint32_t kept = DrawKept(wb, 4);
  const uint32_t second = draw(1);
  draw(2);
  Apply(wb, ZVEWBPackGraphRecord(Freehand(4, 555, 1, {1}, 6)));  // my id, another document
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 2, 1, {1})));
  struct Row {
    const char* name;
    uint32_t sequence;  // 0: nothing left
  };
  const Row rows[] = {{"newest", second}, {"the kept one before it", kept}, {"the first", first}, {"none left", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<CZVEWBGraph_C> undone = wb.UndoGraph(5, 1, 4);
    if (r.sequence == 0) {
      EXPECT_EQ(undone, nullptr);
    } else {
      ASSERT_NE(undone, nullptr);
      EXPECT_EQ(undone->sequence, r.sequence);
    }
  }
  EXPECT_EQ(PageKeys(wb, 5, 1), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 1}, {9, 2}}));
  EXPECT_EQ(PageKeys(wb, 5, 2).size(), 1u);
  EXPECT_EQ(PageKeys(wb, 6, 1).size(), 1u);
}

// A status list is applied record by record; once the session is being
// stopped or left, the records not yet applied are dropped, with a line.
TEST(CZVEWBData, AStatusListStopsAtAStopRequest) {
  constexpr uint32_t kCount = 50;
  Bytes list;
  auto put = [&list](uint32_t v) {
    for (int i = 0; i < 4; ++i) list.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(kCount);
  for (uint32_t seq = 1; seq <= kCount; ++seq) {
    const Bytes r = ZVEWBPackGraphRecord(Freehand(9, seq, 0, {seq}));
    put(static_cast<uint32_t>(r.size()));
    list.insert(list.end(), r.begin(), r.end());
  }
  put(0);
  struct Row {
    const char* name;
    size_t stop_after;  // records applied before the stop is asked for
    size_t applied;
  };
  const Row rows[] = {
      {"stopped before the first", 0, 0},
      {"stopped after seven", 7, 7},
      {"never stopped", kCount + 1, kCount},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    std::vector<Seen> seen;
    CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
    wb.EWBRcvData(5, list.data(), list.size(), 2, [&] { return seen.size() >= r.stop_after; });
    EXPECT_EQ(seen.size(), r.applied);
    EXPECT_EQ(CountGraphs(wb), static_cast<int>(r.applied));
    EXPECT_EQ(log.Contains("status list stopped after"), r.applied < kCount);
  }
}

// Without a verbose log, records are counted: a line for the first and one
// per 10000; with it, a line each as before.
TEST(CZVEWBData, RecordsAreLoggedByCountUnlessVerbose) {
  struct Row {
    const char* name;
    bool verbose;
    uint32_t records;
    size_t lines;
  };
  const Row rows[] = {
      {"quiet, one record", false, 1, 1},
      {"quiet, 25000 records", false, 25000, 3},
      {"verbose, 20 records", true, 20, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Seen> seen;
    CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000);
    const Bytes record = ZVEWBPackGraphRecord(Freehand(9, 1, 0, {1}));
    ZVLog_SetVerbose(r.verbose);
    size_t lines = 0;
    {
      ZvLogCapture log;
      for (uint32_t i = 0; i < r.records; ++i) Apply(wb, record);
      for (const std::string& line : log.Lines()) lines += line.find("EWBRcvData") != std::string::npos;
    }
    ZVLog_SetVerbose(false);
    EXPECT_EQ(lines, r.lines);
    EXPECT_EQ(wb.RecordsReceived(), r.records);
  }
}

// A stroke that grows a point per record holds every point in order, and
// each record says how many it had before.
TEST(CZVEWBData, AStrokeGrownPointByPointKeepsEveryPoint) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  constexpr uint32_t kPoints = 3000;
  for (uint32_t p = 0; p < kPoints; ++p) Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 1, 0, {p})));
  ASSERT_EQ(seen.size(), kPoints);
  EXPECT_EQ(seen.back().points_before, static_cast<int32_t>(kPoints - 1));
  EXPECT_EQ(seen.back().update, 1);
  const CZVEWBGraph_C* g = Held(wb).front();
  ASSERT_EQ(g->points.GetSize(), static_cast<int>(kPoints));
  for (uint32_t p = 0; p < kPoints; ++p) ASSERT_EQ(g->points.GetAt(static_cast<int>(p)), p);
}

// A record that only adds points to a graph that looks as before leaves
// the page's revision (views draw the new points alone) and logs the
// growth with the points the graph had; one that changes how it looks, or
// a text, is a change in place.
TEST(CZVEWBData, AnUpdateThatOnlyAddsPointsIsAGrowth) {
  struct Row {
    const char* name;
    uint32_t type;
    uint32_t colour;
    uint32_t width;
    bool growth;
  };
  const Row rows[] = {
      {"points added", kEWBFreehand, 1, 2, true},
      {"points added to a line", kEWBLine, 1, 2, true},
      {"another colour", kEWBFreehand, 3, 2, false},
      {"another width", kEWBFreehand, 1, 5, false},
      {"a text", kEWBText, 1, 2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Seen> seen;
    CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
    const auto graph = [&r](uint32_t colour, uint32_t width, std::initializer_list<uint32_t> points) {
      CZVEWBGraph_C g(r.type, 5, 1, 9, 0);
      g.SetStyle(colour, 0, width, 0, 0, 0);
      for (uint32_t p : points) g.points.Add(p);
      if (r.type == kEWBText) g.SetText("a");
      return ZVEWBPackGraphRecord(g);
    };
    Apply(wb, graph(1, 2, {10, 20}));
    ZVEWBGraphList::PageState before;
    uint64_t stamp = 0;
    wb.ReadGraphs([&](const ZVEWBGraphList& list) {
      before = list.StateOf(5, 0);
      stamp = list.GrowthStamp();
    });
    Apply(wb, graph(r.colour, r.width, {30, 40}));
    std::vector<std::pair<uint64_t, int32_t>> growths;
    wb.ReadGraphs([&](const ZVEWBGraphList& list) {
      EXPECT_EQ(list.StateOf(5, 0).revision == before.revision, r.growth);
      EXPECT_TRUE(list.GrowthsSince(
          5, 0, stamp, [&growths](uint64_t arrival, int32_t points) { growths.emplace_back(arrival, points); }));
    });
    if (r.growth) {
      EXPECT_EQ(growths, (std::vector<std::pair<uint64_t, int32_t>>{{before.last_arrival, 2}}));
    } else {
      EXPECT_TRUE(growths.empty());
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].points_before, 2);
    EXPECT_EQ(seen[1].graph_points, (std::vector<uint32_t>{10, 20, 30, 40}));
  }
}

// A graph past a million points grown by records of many points: its
// points move to larger storage made before the lock, and it keeps every
// point in order, as does a record that adds one point to it.  (The
// member's share is raised past the graph's 10 MB of points.)
TEST(CZVEWBData, ALongGraphGrownByLargeRecordsKeepsEveryPoint) {
  ZVEWBBoardBudget::Bounds bounds;
  bounds.room_bytes = 64u << 20;
  bounds.member_bytes = 64u << 20;
  CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000, bounds);
  constexpr uint32_t kPerRecord = 300000;
  constexpr uint32_t kRecords = 8;
  uint32_t next = 0;
  for (uint32_t r = 0; r < kRecords; ++r) {
    CZVEWBGraph_C g(kEWBFreehand, 5, 1, 9, 0);
    g.SetStyle(1, 0, 2, 0, 0, 0);
    for (uint32_t p = 0; p < kPerRecord; ++p) g.points.Add(next++);
    Apply(wb, ZVEWBPackGraphRecord(g));
  }
  for (uint32_t r = 0; r < 3; ++r) Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 1, 0, {next++})));
  const std::vector<CZVEWBGraph_C*> held = Held(wb);
  ASSERT_EQ(held.size(), 1u);
  const ZVEWBPoints& points = held.front()->points;
  ASSERT_EQ(points.GetSize(), static_cast<int>(next));
  for (uint32_t p = 0; p < next; ++p) ASSERT_EQ(points.GetAt(static_cast<int>(p)), p);
}

TEST(CZVEWBData, PageChangeSetsCurrentPageDocumentAndName) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  Apply(wb, ZVEWBPackPageChange(3, 12, "docs\\4711_9_3.jpg"));
  uint32_t document = 0;
  int32_t page = 0;
  wb.GetCurDirPage(&document, &page);
  EXPECT_EQ(document, 12u);
  EXPECT_EQ(page, 3);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].page_name, "docs\\4711_9_3.jpg");
  EXPECT_EQ(seen[0].page_count, 9);
  // Name length 0 leaves the name empty.
  Bytes empty_name = ZVEWBPackPageChange(4, 12, "");
  Apply(wb, empty_name);
  EXPECT_EQ(seen.back().page_name, "");
  // A length beyond the record leaves the name empty too, without overread.
  Bytes lying = ZVEWBPackPageChange(4, 12, "abc");
  lying[28] = 200;
  Apply(wb, lying);
  EXPECT_EQ(seen.back().page_name, "");
  // Records without the extension take the current document.
  CZVEWBGraph_C g = Freehand(1, 1, 4, {5});
  Bytes plain = {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  Bytes body(g.Pack(nullptr));
  g.Pack(body.data());
  plain.insert(plain.end(), body.begin(), body.end());
  Apply(wb, plain);
  EXPECT_EQ(seen.back().document_id, 12u);
}

TEST(CZVEWBData, PointerRecordsMoveTheSharedPointer) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  EXPECT_EQ(wb.PointerGraph().colour, 255u);
  EXPECT_EQ(wb.PointerGraph().fill_mode, 17u);
  CZVEWBGraph_C p(kEWBPointer, 5, 1, 9, 0);
  p.points.Add(ZVEWBPoint(50, 60));
  Apply(wb, ZVEWBPackGraphRecord(p));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].points_before, 1);  // its point (0, 0) at creation
  EXPECT_EQ(seen[0].graph_points, (std::vector<uint32_t>{0, ZVEWBPoint(50, 60)}));
  EXPECT_EQ(CountGraphs(wb), 0);  // the pointer is never in the list
}

// A member moving the pointer all meeting long: the pointer keeps its
// newest points, in order, and no more than its bound, and every change
// record still says where the record's own points begin.
TEST(CZVEWBData, ThePointerKeepsItsNewestPointsOnly) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  uint32_t next = 1;
  int most = 0;
  for (int record = 0; record < 3 * kEWBPointerPointsKept / 100; ++record) {
    CZVEWBGraph_C p(kEWBPointer, 5, 1, 9, 0);
    for (int i = 0; i < 100; ++i) p.points.Add(next++);
    Apply(wb, ZVEWBPackGraphRecord(p));
    ASSERT_EQ(seen.size(), 1u);
    const Seen& change = seen.back();
    ASSERT_EQ(change.graph_points.size(), static_cast<size_t>(change.points_before) + 100);
    EXPECT_EQ(change.graph_points[static_cast<size_t>(change.points_before)], next - 100) << "record " << record;
    seen.clear();
    most = std::max(most, wb.PointerGraph().points.GetSize());
  }
  EXPECT_LE(most, kEWBPointerPointsKept + 100);
  const ZVEWBPoints& kept = wb.PointerGraph().points;
  EXPECT_EQ(kept.GetAt(kept.GetSize() - 1), next - 1);
  for (int i = 1; i < kept.GetSize(); ++i)
    ASSERT_EQ(kept.GetAt(i), kept.GetAt(i - 1) + 1) << "in order, none lost between";
}

TEST(CZVEWBData, ShortRecordsAreDroppedWithALogLine) {
  ZvLogCapture log;
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1000);
  const Bytes full = ZVEWBPackGraphRecord(Freehand(9, 1, 0, {1, 2, 3}));
  for (size_t cut = 0; cut < full.size(); ++cut) {
    Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    Apply(wb, part);
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(CountGraphs(wb), 0);
  EXPECT_TRUE(log.Contains("too short"));
}

TEST(CZVEWBData, LocalDrawingUndoAndSequences) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 5000);
  wb.BeginGraph(9, kEWBLine, 1, 1);
  EXPECT_EQ(wb.GetDrawingGraph()->sequence, 5000u);  // the tick at creation
  wb.BeginGraph(9, kEWBFreehand, 1, 1);              // discards the unfinished line
  wb.SetGraphStyle(3, 4, 5, 6, 7, 0);
  wb.AddGraphPoint(2, 2);
  wb.EndGraph();
  EXPECT_EQ(CountGraphs(wb), 1);
  CZVEWBGraph_C* drawn = wb.GetDrawingGraph();
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->sequence, 5001u);
  EXPECT_EQ(drawn->colour, 3u);
  EXPECT_EQ(drawn->points.GetSize(), 2);
  EXPECT_EQ(wb.UndoGraph(0, 1, 9), nullptr);  // other page
  auto undone = wb.UndoGraph(0, 0, 9);
  ASSERT_NE(undone, nullptr);
  EXPECT_EQ(undone->sequence, 5001u);
  EXPECT_EQ(wb.GetDrawingGraph(), nullptr);  // no dangling pointer after undo
  EXPECT_EQ(CountGraphs(wb), 0);
}

TEST(CZVEWBData, SessionAppliedFromRecordsEqualsTheSessionDrawnLocally) {
  CZVEWBData_C local(nullptr, nullptr, nullptr, 100);
  std::vector<Seen> seen;
  CZVEWBData_C remote(nullptr, &Record, &seen, 900);
  struct Stroke {
    uint32_t type;
    std::vector<std::pair<uint32_t, uint32_t>> points;
  };
  const Stroke strokes[] = {
      {kEWBFreehand, {{1, 1}, {2, 3}, {5, 8}}},
      {kEWBLine, {{10, 10}, {20, 20}, {30, 40}}},
      {5, {{0, 0}, {100, 50}}},
      {kEWBMark32, {{7, 7}}},
      {kEWBText, {{3, 3}, {60, 20}}},
  };
  for (const Stroke& s : strokes) {
    local.BeginGraph(9, s.type, s.points[0].first, s.points[0].second);
    local.SetGraphStyle(0xFF0000, 0x00FF00, 3, 1, 2, 0);
    for (size_t i = 1; i < s.points.size(); ++i) local.AddGraphPoint(s.points[i].first, s.points[i].second);
    if (s.type == kEWBText) local.GetDrawingGraph()->SetText("note");
    local.EndGraph();
    Apply(remote, ZVEWBPackGraphRecord(*local.GetDrawingGraph()), 9);
  }
  const std::vector<CZVEWBGraph_C*> drawn = Held(local);
  const std::vector<CZVEWBGraph_C*> received = Held(remote);
  ASSERT_EQ(drawn.size(), received.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(i);
    const CZVEWBGraph_C* a = drawn[i];
    const CZVEWBGraph_C* b = received[i];
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->owner, b->owner);
    EXPECT_EQ(a->sequence, b->sequence);
    Bytes pa(a->Pack(nullptr)), pb(b->Pack(nullptr));
    a->Pack(pa.data());
    b->Pack(pb.data());
    EXPECT_EQ(pa, pb);
  }
}

TEST(CZVEWBData, PageNameAndTextHelpers) {
  struct Row {
    const char* name;
    int32_t base, count, index;
  };
  const Row rows[] = {
      {"x\\12_5_3.jpg", 12, 5, 3},
      {"a/b/7_2", 7, 2, 0},
      {"a\\b/9_1_1", 0, 1, 1},  // after the last backslash: "b/9_1_1"
      {"noseparator_1_2", 0, 0, 0},
      {"d/99999999999_1_1", INT32_MAX, 1, 1},
      // A directory id above 2^31 (a tick count) keeps its bits.
      {"d/3000000000_3_1.jpg", static_cast<int32_t>(3000000000u), 3, 1},
      {"d/4294967295_1_1", -1, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ZVEWBPageName n = CZVEWBData_C_ParsePageName(r.name);
    EXPECT_EQ(n.base, r.base);
    EXPECT_EQ(n.page_count, r.count);
    EXPECT_EQ(n.page_index, r.index);
  }
  char text[] = "a\\b\\c";
  ZVStrReplaceChar(text, '\\', '/');
  EXPECT_STREQ(text, "a/b/c");
  EXPECT_STREQ(ZVStrFindChar(text, '/', true), "/c");
  EXPECT_STREQ(ZVStrFindChar(text, '/', false), "/b/c");
  EXPECT_EQ(ZVStrFindChar(text, 'z', false), nullptr);
}

// ---------------------------------------------------------------- bounds

// A board with its own bounds, the members it named and its graphs by
// owner.  Every record's owner is the member who sends it; every id is a
// member in the room, with the chair's powers, holding by his id.
class Bounded {
 public:
  explicit Bounded(const ZVEWBBoardBudget::Bounds& bounds) : wb_(nullptr, &Record, &seen_, 1, bounds) {
    wb_.SetMemberOf([](uint32_t id) { return ZVEWBMember{1000 + uint64_t{id}, ZVEWBErase::kAny, true}; });
    wb_.SetBoundNotice([this](uint32_t member) { told.push_back(member); });
  }
  // A new graph of the member with points 0 .. points-1, on page.
  void Graph(uint32_t member, uint32_t page = 0, uint32_t points = 1) {
    CZVEWBGraph_C g(kEWBFreehand, 5, ++sequence_, member, page);
    for (uint32_t i = 0; i < points; ++i) g.points.Add(i);
    Apply(wb_, ZVEWBPackGraphRecord(g), member);
  }
  // More points to the member's graph of that sequence.
  void Grow(uint32_t member, uint32_t sequence, uint32_t points) {
    CZVEWBGraph_C g(kEWBFreehand, 5, sequence, member, 0);
    for (uint32_t i = 0; i < points; ++i) g.points.Add(i);
    Apply(wb_, ZVEWBPackGraphRecord(g), member);
  }
  std::map<uint32_t, size_t> KeptByOwner() {
    std::map<uint32_t, size_t> out;
    for (const CZVEWBGraph_C* g : Held(wb_)) ++out[g->owner];
    return out;
  }
  CZVEWBData_C& wb() { return wb_; }
  uint32_t Sequence() const { return sequence_; }
  std::vector<uint32_t> told;

 private:
  std::vector<Seen> seen_;
  CZVEWBData_C wb_;
  uint32_t sequence_ = 0;
};

ZVEWBBoardBudget::Bounds Loose() { return {1u << 30, 1u << 20, 1u << 30, 1u << 20}; }

// Past his share, or past the room's, a member's records are not kept and
// he is named once however many follow; the others' records are still kept
// while the room has room.
TEST(CZVEWBData, PastTheBoundsAMembersRecordsAreNotKeptAndHeIsNamedOnce) {
  struct Row {
    const char* name;
    ZVEWBBoardBudget::Bounds bounds;
    std::function<void(Bounded&)> flood;
    std::map<uint32_t, size_t> kept;
    std::vector<uint32_t> told;
  };
  const Row rows[] = {
      {"his graphs",
       [] {
         ZVEWBBoardBudget::Bounds b = Loose();
         b.member_graphs = 10;
         return b;
       }(),
       [](Bounded& b) {
         for (int i = 0; i < 15; ++i) b.Graph(21);
         for (int i = 0; i < 5; ++i) b.Graph(22);
         for (int i = 0; i < 5; ++i) b.Graph(21);
       },
       {{21, 10}, {22, 5}},
       {21}},
      {"his bytes, one stroke grown record by record",
       [] {
         ZVEWBBoardBudget::Bounds b = Loose();
         b.member_bytes = ZVEWBBoardBudget::BytesOf(1000, false, 0);
         return b;
       }(),
       [](Bounded& b) {
         b.Graph(21);
         const uint32_t stroke = b.Sequence();
         for (int i = 0; i < 20; ++i) b.Grow(21, stroke, 100);
         b.Graph(21, 0, 200);
         b.Graph(22, 0, 900);
       },
       {{21, 1}, {22, 1}},
       {21}},
      {"the room's graphs: the member holding the most is refused",
       [] {
         ZVEWBBoardBudget::Bounds b = Loose();
         b.member_graphs = 12;
         b.room_graphs = 12;
         return b;
       }(),
       [](Bounded& b) {
         for (int i = 0; i < 10; ++i) b.Graph(21);
         // Past the room's 12, under his share of 6.
         for (int i = 0; i < 5; ++i) b.Graph(22);
         for (int i = 0; i < 3; ++i) b.Graph(21);
       },
       {{21, 10}, {22, 5}},
       {21}},
      {"the room's bytes: a page counts for the member whose graph opened it",
       [&] {
         ZVEWBBoardBudget::Bounds b = Loose();
         b.room_bytes = 2000;
         return b;
       }(),
       [](Bounded& b) {
         // Each of his graphs on a page of its own: his pages fill the
         // room, and are his.
         for (uint32_t i = 0; i < 20; ++i) b.Graph(21, 10 + i);
         for (int i = 0; i < 3; ++i) b.Graph(22, 10);
       },
       {{21, 7}, {22, 3}},
       {21}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bounded b(r.bounds);
    r.flood(b);
    EXPECT_EQ(b.KeptByOwner(), r.kept);
    EXPECT_EQ(b.told, r.told);
    EXPECT_GT(b.wb().RecordsRefused(), 0u);
  }
}

// Four members fill the room within their own bounds; a filler, an
// account and the chair then each hold less than the room's bound over
// the members holding, and all they draw is kept.  Only a member past
// that share (one of the four, drawing on) is refused and named.
TEST(CZVEWBData, OnceTheRoomIsFullAMemberUnderHisShareIsStillKept) {
  ZVEWBBoardBudget::Bounds bounds = Loose();
  bounds.room_graphs = 400;
  bounds.member_graphs = 100;
  Bounded b(bounds);
  for (uint32_t guest = 31; guest <= 34; ++guest) {
    for (int i = 0; i < 100; ++i) b.Graph(guest);
  }
  ASSERT_EQ(b.wb().RoomUsage().graphs, 400u);
  for (int i = 0; i < 50; ++i) b.Graph(35);  // the filler: under 400 / 5
  for (int i = 0; i < 20; ++i) b.Graph(40);  // an account: under 400 / 6
  for (int i = 0; i < 20; ++i) b.Graph(41);  // the chair: under 400 / 7
  for (int i = 0; i < 10; ++i) b.Graph(31);  // past his share
  EXPECT_EQ(b.KeptByOwner(),
            (std::map<uint32_t, size_t>{{31, 100}, {32, 100}, {33, 100}, {34, 100}, {35, 50}, {40, 20}, {41, 20}}));
  EXPECT_EQ(b.told, (std::vector<uint32_t>{31}));
}

// The room's bound grows by members under their share only up to its
// ceiling: there the board takes nothing more.
TEST(CZVEWBData, PastItsCeilingTheRoomKeepsNothingMore) {
  ZVEWBBoardBudget::Bounds bounds = Loose();
  bounds.room_graphs = 10;
  bounds.member_graphs = 10;
  Bounded b(bounds);
  for (int i = 0; i < 10; ++i) b.Graph(21);
  // Each kept up to 10 over the members holding: 5, 3, 2 ... until the
  // room holds twice its bound.
  for (uint32_t member = 22; member < 30; ++member) {
    for (int i = 0; i < 5; ++i) b.Graph(member);
  }
  EXPECT_EQ(b.wb().RoomUsage().graphs, ZVEWBBoardBudget::kCeiling * 10);
  EXPECT_EQ(b.KeptByOwner()[22], 5u);
  EXPECT_EQ(b.KeptByOwner()[23], 3u);
}

// A stroke grown past his share keeps what was kept before it: the record
// that would pass the bound is not applied in part.
TEST(CZVEWBData, AGraphGrownPastTheBoundKeepsWhatItHad) {
  ZVEWBBoardBudget::Bounds bounds = Loose();
  bounds.member_bytes = ZVEWBBoardBudget::BytesOf(250, false, 0);
  Bounded b(bounds);
  b.Graph(21);
  const uint32_t stroke = b.Sequence();
  for (int i = 0; i < 5; ++i) b.Grow(21, stroke, 100);
  const std::vector<CZVEWBGraph_C*> held = Held(b.wb());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->points.GetSize(), 201);
  // The page his graph opened counts for him too.
  EXPECT_EQ(b.wb().MemberUsage(21).bytes, ZVEWBBoardBudget::BytesOf(201, false, 0) + ZVEWBBoardBudget::kPageBytes);
  EXPECT_EQ(b.told, (std::vector<uint32_t>{21}));
}

// What goes gives its room back: after a clear, a delete or an undo the
// member's records are kept again, and he is not named a second time.
TEST(CZVEWBData, WhatGoesGivesItsRoomBack) {
  ZVEWBBoardBudget::Bounds bounds = Loose();
  bounds.member_graphs = 3;
  Bounded b(bounds);
  for (int i = 0; i < 5; ++i) b.Graph(21);
  ASSERT_EQ(b.KeptByOwner()[21], 3u);
  Apply(b.wb(), ZVEWBPackDelete(0, 21, 1, 5), 21);
  b.Graph(21);
  EXPECT_EQ(b.KeptByOwner()[21], 3u);
  Apply(b.wb(), ZVEWBPackClear(0, 5, 0), 21);
  EXPECT_EQ(b.wb().MemberUsage(21), ZVEWBBoardBudget::Usage{});
  EXPECT_EQ(b.wb().RoomUsage(), ZVEWBBoardBudget::Usage{});
  for (int i = 0; i < 3; ++i) b.Graph(21);
  b.Graph(21);
  EXPECT_EQ(b.KeptByOwner()[21], 3u);
  EXPECT_EQ(b.told, (std::vector<uint32_t>{21}));
  // Another room: counted afresh, and told afresh.
  b.wb().ClearRoom();
  EXPECT_EQ(b.wb().RoomUsage(), ZVEWBBoardBudget::Usage{});
  for (int i = 0; i < 4; ++i) b.Graph(21);
  EXPECT_EQ(b.KeptByOwner()[21], 3u);
  EXPECT_EQ(b.told, (std::vector<uint32_t>{21, 21}));
}

// The user's own drawing counts but is never refused.
TEST(CZVEWBData, TheUsersOwnDrawingIsNeverRefused) {
  ZVEWBBoardBudget::Bounds bounds = Loose();
  bounds.member_graphs = 2;
  bounds.room_graphs = 2;
  Bounded b(bounds);
  for (int i = 0; i < 4; ++i) {
    b.wb().BeginGraph(4, kEWBFreehand, 1, 1);
    b.wb().EndGraph();
  }
  EXPECT_EQ(b.KeptByOwner()[4], 4u);
  EXPECT_EQ(b.wb().RoomUsage().graphs, 4u);
  b.Graph(21);
  EXPECT_EQ(b.KeptByOwner().count(21), 0u);
  EXPECT_EQ(b.told, (std::vector<uint32_t>{21}));
}

// A text graph of 780 kB keeps what a view shows of it, and counts that
// much; sent again, it is the graph as held.
TEST(CZVEWBData, ALongTextIsKeptAsFarAsItIsShown) {
  std::vector<Seen> seen;
  CZVEWBData_C wb(nullptr, &Record, &seen, 1);
  CZVEWBGraph_C text(kEWBText, 5, 1, 21, 0);
  text.AddFirstPoint(10, 10);
  text.SetText(std::string(780000, 'a'));
  const Bytes record = ZVEWBPackGraphRecord(text);
  Apply(wb, record, 21);
  Apply(wb, record, 21);
  const std::vector<CZVEWBGraph_C*> held = Held(wb);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->Text().size(), 2 * kEWBTextUnitsShown);
  EXPECT_EQ(held[0]->points.GetSize(), 2);
  EXPECT_EQ(seen.size(), 1u);  // the second was the graph as held
  EXPECT_EQ(wb.RoomUsage().bytes,
            ZVEWBBoardBudget::BytesOf(2, true, 2 * kEWBTextUnitsShown) + ZVEWBBoardBudget::kPageBytes);
  EXPECT_LT(wb.RoomUsage().bytes, 10000u);
}

}  // namespace
