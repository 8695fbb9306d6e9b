#include "av_com/files/CZVEWBData_C.h"

#include <gtest/gtest.h>

#include <string>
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
  std::vector<uint32_t> old_points;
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
         std::vector<uint32_t>(change->points.Data(), change->points.Data() + change->points.GetSize()),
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

int CountGraphs(CZVEWBData_C& wb) { return wb.GetGraphList()->GetSize(); }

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
  EXPECT_EQ(seen[1].old_points, (std::vector<uint32_t>{10, 20}));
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
    const auto* g = static_cast<const CZVEWBGraph_C*>(wb.GetGraphList()->GetAt(0));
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
  // The keep flag is not on the wire: it is set on the received graph below.
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 2, 2, {1})));
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 3, 3, {1})));
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 4, 2, {1}, 6)));
  static_cast<CZVEWBGraph_C*>(wb.GetGraphList()->GetAt(0))->keep = 1;
  Apply(wb, ZVEWBPackGraphRecord(Freehand(9, 5, 2, {1})));
  ASSERT_EQ(CountGraphs(wb), 4);
  Apply(wb, ZVEWBPackClear(2, 5, 0));
  EXPECT_EQ(CountGraphs(wb), 3);  // seq 5 gone; kept seq 2, page 3, other document stay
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
  static_cast<CZVEWBGraph_C*>(wb.GetGraphList()->GetAt(0))->keep = 1;
  wb.BeginGraph(4, kEWBFreehand, 1, 1);
  wb.AddGraphPoint(2, 2);
  wb.EndGraph();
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
  EXPECT_EQ(seen[0].old_points, (std::vector<uint32_t>{0}));
  EXPECT_EQ(seen[0].graph_points, (std::vector<uint32_t>{0, ZVEWBPoint(50, 60)}));
  EXPECT_EQ(CountGraphs(wb), 0);  // the pointer is never in the list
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
    if (s.type == kEWBText) local.GetDrawingGraph()->text = "note";
    local.EndGraph();
    Apply(remote, ZVEWBPackGraphRecord(*local.GetDrawingGraph()), 9);
  }
  ASSERT_EQ(CountGraphs(local), CountGraphs(remote));
  for (int i = 0; i < CountGraphs(local); ++i) {
    SCOPED_TRACE(i);
    auto* a = static_cast<CZVEWBGraph_C*>(local.GetGraphList()->GetAt(i));
    auto* b = static_cast<CZVEWBGraph_C*>(remote.GetGraphList()->GetAt(i));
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

}  // namespace
