// The whiteboard given back after the server's return: every graph the
// board holds goes to the whole room once, as the record that draws it, so
// a board that receives them holds the same graphs, and the board that
// gave them back, sent them again, stays as it is.
#include "sdk/core/CGlobalBoardReturn.h"

#include <gtest/gtest.h>

#include <vector>

#include "CoreRoomFixture.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalTutor.h"

namespace {

using Record = std::vector<uint8_t>;

Record ToRoom(uint32_t own, const Record& body) {
  Record p = LeBytes().U32s({0x02230000u, 0xFFFFFFFD, own, kCGlobalCmdWhiteboard, own}).b;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

CZVEWBGraph_C Line(uint32_t owner, uint32_t sequence, std::initializer_list<uint32_t> points) {
  CZVEWBGraph_C g(kEWBLine, 4, sequence, owner, 1);
  g.SetStyle(0xFF0000, 0, 2, 0, 0, 0);
  for (uint32_t p : points) g.points.Add(p);
  return g;
}

// Owner, sequence and points of each graph the board holds, in order.
struct Held {
  uint32_t owner;
  uint32_t sequence;
  std::vector<uint32_t> points;
  bool operator==(const Held&) const = default;
};
std::vector<Held> HeldBy(CZVEWBData_C& board) {
  std::vector<Held> out;
  board.Lock(true);
  board.GetGraphList().ForEach([&out](const CZVEWBGraph_C& g) {
    out.push_back({g.owner, g.sequence, std::vector<uint32_t>(g.points.Data(), g.points.Data() + g.points.GetSize())});
  });
  board.Lock(false);
  return out;
}

void Apply(CZVEWBData_C& board, const Record& record) { board.EWBRcvData(20, record.data(), record.size(), 0); }

TEST(CoreBoardReturn, EveryGraphHeldIsGivenBackOnceAndRebuildsTheSameBoard) {
  CoreRoom room;
  room.Me(10, kZVUserTypeAttendee);
  CGlobal* g = &room.g();
  CZVEWBData_C* board = CGlobal_CreateEWBDataRcv(g);
  ASSERT_NE(board, nullptr);
  // Another member's graph, one he took back, my own finished graph and
  // one I am still drawing.
  Apply(*board, ZVEWBPackGraphRecord(Line(20, 7, {0x00010001, 0x00050005})));
  const CZVEWBGraph_C undone = Line(20, 8, {0x00020002});
  Apply(*board, ZVEWBPackGraphRecord(undone));
  Apply(*board, ZVEWBPackDelete(undone.page, undone.owner, undone.sequence, undone.document_id));
  CGlobal_EWB_BeginGraph(g, kEWBFreehand, 3, 3);
  CGlobal_EWB_AddPoint(g, 4, 4);
  CGlobal_EWB_EndGraph(g);
  CGlobal_EWB_BeginGraph(g, kEWBLine, 9, 9);
  const std::vector<Held> before = HeldBy(*board);
  ASSERT_EQ(before.size(), 2u);
  room.sink.Clear();

  EXPECT_EQ(CGlobal_EWB_GiveBack(g), 2u);
  const std::vector<Record> records = CGlobal_EWB_BoardRecords(*board);
  ASSERT_EQ(records.size(), 2u);
  const std::vector<Record> sent = room.sink.Bytes();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(sent[i], ToRoom(10, records[i]));

  // A member whose board the returned server emptied gets the same board.
  CZVEWBData_C rebuilt(nullptr, nullptr, nullptr, 1);
  for (const Record& r : records) Apply(rebuilt, r);
  EXPECT_EQ(HeldBy(rebuilt), before);
  // A member who holds them, sent them again, keeps his board as it is.
  for (const Record& r : records) Apply(*board, r);
  EXPECT_EQ(HeldBy(*board), before);

  delete room.g().ewb_receiver;
  room.g().ewb_receiver = nullptr;
}

TEST(CoreBoardReturn, NoBoardGivesNothingBack) {
  CoreRoom room;
  room.Me(10, kZVUserTypeAttendee);
  EXPECT_EQ(CGlobal_EWB_GiveBack(&room.g()), 0u);
  EXPECT_TRUE(room.sink.Bytes().empty());
  EXPECT_EQ(CGlobal_EWB_GiveBack(nullptr), 0u);
}

}  // namespace
