// The whiteboard given back after the server's return: every graph the
// board holds goes to the whole room once, as the record that draws it, in
// status lists of many records each, so a board that receives them holds
// the same graphs, and the board that gave them back, sent them again,
// stays as it is.  A list the send queue refuses is sent again once the
// queue has drained, or counted and logged as lost.
#include "sdk/core/CGlobalBoardReturn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"

namespace {

using Record = std::vector<uint8_t>;

Record ToRoom(uint32_t own, const Record& body, uint32_t word = kCGlobalCmdWhiteboardList) {
  Record p = LeBytes().U32s({0x02230000u, 0xFFFFFFFD, own, word, own}).b;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// A status list: a count, each record behind its length, a closing word.
Record List(const std::vector<Record>& records) {
  LeBytes b;
  b.U32(static_cast<uint32_t>(records.size()));
  for (const Record& r : records) {
    b.U32(static_cast<uint32_t>(r.size()));
    b.b.insert(b.b.end(), r.begin(), r.end());
  }
  b.U32(0);
  return b.b;
}

// The records of the lists given back, in order; empty when a packet is
// not a list of the whole room.
std::vector<Record> RecordsOf(uint32_t own, const std::vector<Record>& packets) {
  std::vector<Record> out;
  const Record head = ToRoom(own, {});
  for (const Record& p : packets) {
    if (p.size() < head.size() + 8 || !std::equal(head.begin(), head.end(), p.begin())) return {};
    ZVByteReader r(p.data() + head.size(), p.size() - head.size());
    const uint32_t count = r.GetU32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t length = r.GetU32();
      const uint8_t* record = r.GetView(length);
      if (!r.Ok()) return {};
      out.emplace_back(record, record + length);
    }
  }
  return out;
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
  board.ReadGraphs([&out](const ZVEWBGraphList& list) {
    list.ForEach([&out](const CZVEWBGraph_C& g) {
      out.push_back(
          {g.owner, g.sequence, std::vector<uint32_t>(g.points.Data(), g.points.Data() + g.points.GetSize())});
    });
  });
  return out;
}

// From the member the record names, as the server relays a member's own.
void Apply(CZVEWBData_C& board, const Record& record) {
  ZVEWBRecordHeader header;
  ASSERT_TRUE(ZVEWBReadHeader(record.data(), record.size(), &header));
  board.EWBRcvData(header.owner, record.data(), record.size(), 0);
}

TEST(CoreBoardReturn, EveryGraphHeldIsGivenBackOnceAndRebuildsTheSameBoard) {
  CoreRoom room;
  room.Me(10, kZVUserTypeAttendee);
  room.User(20, kZVUserTypeAttendee, ST_WB);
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
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], ToRoom(10, List(records)));

  // A member whose board the returned server emptied gets the same board.
  const Record list = List(records);
  CZVEWBData_C rebuilt(nullptr, nullptr, nullptr, 1);
  rebuilt.EWBRcvData(10, list.data(), list.size(), 2);
  EXPECT_EQ(HeldBy(rebuilt), before);
  // A member who holds them, sent them again, keeps his board as it is.
  board->EWBRcvData(10, list.data(), list.size(), 2);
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

// A board of many graphs goes back in a few lists, none beyond the bound,
// the graphs in the order the board holds them.  A list the send queue
// refuses is sent again after the queue has drained; one it keeps refusing
// ends the give-back, and the graphs not sent are logged with their count.
TEST(CoreBoardReturn, ALargeBoardGoesBackInListsAndARefusedListIsTriedAgainOrCounted) {
  constexpr uint32_t kGraphs = 3000;
  struct Row {
    const char* name;
    int refused;      // sends the queue refuses in a row, from the first
    bool all_sent;    // every graph reached the room
    const char* log;  // a line the give-back writes
  };
  const Row rows[] = {
      {"the queue takes every list", 0, true, "3000 of 3000 graphs given back to the room in"},
      {"the queue is full twice, then drains", 2, true, "3000 of 3000 graphs given back to the room in"},
      {"the queue stays full", 1000, false, "3000 graphs not given back: the send queue had no room for them"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZvLogCapture log;
    CoreRoom room;
    room.Me(10, kZVUserTypeAttendee);
    for (uint32_t id : {20, 21, 22}) room.User(id, kZVUserTypeAttendee);
    CGlobal* g = &room.g();
    CZVEWBData_C* board = CGlobal_CreateEWBDataRcv(g);
    ASSERT_NE(board, nullptr);
    for (uint32_t i = 0; i < kGraphs; ++i) {
      Apply(*board, ZVEWBPackGraphRecord(Line(20 + i % 3, 100 + i, {i, i + 1, i + 2})));
    }
    const std::vector<Record> records = CGlobal_EWB_BoardRecords(*board);
    ASSERT_EQ(records.size(), kGraphs);
    room.sink.Clear();
    room.sink.RefuseNext(row.refused);

    EXPECT_EQ(CGlobal_EWB_GiveBack(g), row.all_sent ? kGraphs : 0u);
    const std::vector<Record> sent = room.sink.Bytes();
    EXPECT_TRUE(log.Contains(row.log)) << row.log;
    EXPECT_EQ(room.sink.Waits(), std::min<int>(row.refused, static_cast<int>(kCGlobalBoardListTries) - 1));
    if (row.all_sent) {
      // Many graphs a packet, each within the bound, none twice.
      EXPECT_GT(sent.size(), 1u);
      EXPECT_LT(sent.size(), kGraphs / 50);
      for (const Record& p : sent) EXPECT_LE(p.size(), ToRoom(10, {}).size() + kCGlobalBoardListBytes + 8);
      EXPECT_EQ(RecordsOf(10, sent), records);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    delete room.g().ewb_receiver;
    room.g().ewb_receiver = nullptr;
  }
}

}  // namespace
