// The whiteboard overlay's widget-free part: text graphs decoded, the
// worked coordinate example both ways, strokes from the mouse points as
// chains of short graphs in the core's list and at its send door, pen,
// undo and forbidden drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/facade/ZVEWBGraphsOverlay.h"

namespace {

constexpr uint32_t kMe = 1002;

TEST(ZVEWBGraphsOverlayText, PairsOfFFAreZeroBytesAndTheTextEndsWithTheStoredBytes) {
  struct Row {
    const char* name;
    std::string stored;
    std::u16string text;
  };
  const Row rows[] = {
      {"ASCII letters",
       std::string("A\xFF\xFF"
                   "B\xFF\xFF"),
       u"AB"},
      {"zero low byte", std::string("\xFF\xFF\x4E"), std::u16string(1, u'\u4E00')},
      {"Chinese, no zero byte", std::string("\x2D\x4E\x87\x65"), u"\u4E2D\u6587"},
      {"odd last byte dropped",
       std::string("A\xFF\xFF"
                   "B"),
       u"A"},
      {"a lone FF is a byte",
       std::string("\xFF"
                   "A"),
       std::u16string(1, static_cast<char16_t>(0x41FF))},
      {"empty", std::string(), u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVEWBGraphsOverlay::GraphText(r.stored), r.text);
  }
}

// An overlay without a window part: counts its redraws.
class CountingOverlay final : public ZVEWBGraphsOverlay {
 public:
  using ZVEWBGraphsOverlay::ZVEWBGraphsOverlay;
  void SetFrame(const ZVRect& frame) override { frame_ = frame; }
  void setNeedsDisplay() override { ++redraws; }
  void* NativeView() override { return this; }
  int redraws = 0;

 private:
  ZVRect frame_;
};

TEST(ZVEWBGraphsOverlayCoordinates, ThePartsExampleAndBack) {
  CountingOverlay overlay(nullptr);
  EXPECT_DOUBLE_EQ(overlay.GetRate(), 1.0);  // no picture yet
  // A picture 800 pixels wide shown 400 wide, its image view at (0, 50).
  overlay.SetImageView(ZVRect{0, 50, 400, 300}, 800);
  EXPECT_DOUBLE_EQ(overlay.GetRate(), 0.5);
  double x = 0;
  double y = 0;
  overlay.Point_L2D(ZVEWBPagePoint{200, 200}, &x, &y);
  EXPECT_DOUBLE_EQ(x, 100);
  EXPECT_DOUBLE_EQ(y, 150);
  // A click there is that page point again; left of and above the picture
  // clamps to 0.
  EXPECT_EQ(overlay.Point_D2L(100, 150), (ZVEWBPagePoint{200, 200}));
  EXPECT_EQ(overlay.Point_D2L(-10, 20), (ZVEWBPagePoint{0, 0}));
}

// The overlay on a record with a whiteboard receiver and a send door.
class StrokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_.Me(kMe, kZVUserTypeAttendee, ST_WB);
    ewb_ = CGlobal_CreateEWBDataRcv(&room_.g());
    ASSERT_NE(ewb_, nullptr);
    overlay_.SetImageView(ZVRect{0, 0, 800, 600}, 800);
  }
  void TearDown() override {
    delete room_.g().ewb_receiver;
    room_.g().ewb_receiver = nullptr;
  }
  // Points of my graphs in the list, in order.
  std::vector<std::vector<uint32_t>> Graphs() {
    std::vector<std::vector<uint32_t>> out;
    (void)CGlobal_EWB_ReadBoard(&room_.g(), [&out](const ZVEWBGraphList& list) {
      list.ForEach([&out](const CZVEWBGraph_C& graph) {
        std::vector<uint32_t> points;
        for (int p = 0; p < graph.points.GetSize(); ++p) points.push_back(graph.points.GetAt(p));
        EXPECT_EQ(graph.type, kZVEWBStrokeType);
        EXPECT_EQ(graph.colour, kZVEWBDefaultPen);
        EXPECT_EQ(graph.pen_width, static_cast<uint32_t>(kZVEWBDefaultLine));
        out.push_back(points);
      });
    });
    return out;
  }
  size_t Sent() { return room_.sink.Packets().size(); }

  CoreRoom room_;
  CZVEWBData_C* ewb_ = nullptr;
  CountingOverlay overlay_{&room_.g()};
};

TEST_F(StrokeTest, ALongStrokeTravelsAsAChainOfShortGraphs) {
  overlay_.DrawGraphStart(10, 10);
  for (int i = 1; i <= 10; ++i) overlay_.DrawGraphMove(10 + i, 10 + 2 * i);
  overlay_.DrawGraphEnd(30, 40);
  const auto graphs = Graphs();
  ASSERT_GE(graphs.size(), 3u);
  for (size_t i = 0; i + 1 < graphs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(graphs[i].size(), static_cast<size_t>(kZVEWBStrokeMaxPoints));
    // Each starts where the one before ended.
    EXPECT_EQ(graphs[i + 1].front(), graphs[i].back());
  }
  EXPECT_EQ(graphs.front().front(), ZVEWBPoint(10, 10));
  EXPECT_EQ(graphs.back().back(), ZVEWBPoint(30, 40));
  EXPECT_EQ(Sent(), graphs.size());
  EXPECT_FALSE(overlay_.IsDrawing());
}

TEST_F(StrokeTest, AShortStrokeIsOneGraphAndForbiddenDrawingNothing) {
  overlay_.DrawGraphStart(5, 5);
  overlay_.DrawGraphMove(6, 7);
  overlay_.DrawGraphMove(7, 9);
  overlay_.DrawGraphEnd(8, 11);
  auto graphs = Graphs();
  ASSERT_EQ(graphs.size(), 1u);
  EXPECT_EQ(graphs[0].size(), 4u);
  EXPECT_EQ(Sent(), 1u);

  overlay_.SetCanDraw(false);
  overlay_.DrawGraphStart(5, 5);
  overlay_.DrawGraphMove(6, 7);
  overlay_.DrawGraphEnd(8, 11);
  EXPECT_EQ(Graphs().size(), 1u);
  EXPECT_EQ(Sent(), 1u);

  // Undo takes my graph back and sends its deletion; the overlay redraws.
  const int redraws = overlay_.redraws;
  overlay_.Undo();
  EXPECT_TRUE(Graphs().empty());
  EXPECT_EQ(Sent(), 2u);
  EXPECT_EQ(overlay_.redraws, redraws + 1);
  overlay_.Undo();  // nothing left: nothing sent, no redraw
  EXPECT_EQ(Sent(), 2u);
  EXPECT_EQ(overlay_.redraws, redraws + 1);
}

// A drag travels as a chain of graphs, and one undo takes the whole drag
// back, here and, in one delete record naming every graph of it, in the
// room; the drag before stays for the next undo.  A release where the last
// graph of the chain ended (the pointer's last move) adds no graph of that
// one point again, which an undo would take back without a visible change.
TEST_F(StrokeTest, OneUndoTakesBackTheWholeDrag) {
  overlay_.DrawGraphStart(5, 5);
  overlay_.DrawGraphEnd(9, 9);
  ASSERT_EQ(Graphs().size(), 1u);
  const std::vector<uint32_t> first = Graphs()[0];

  overlay_.DrawGraphStart(10, 10);
  for (int i = 1; i <= 12; ++i) overlay_.DrawGraphMove(10 + i, 10 + 2 * i);
  overlay_.DrawGraphEnd(22, 34);  // where the last move was
  const auto graphs = Graphs();
  ASSERT_GE(graphs.size(), 4u);
  for (size_t i = 1; i < graphs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(graphs[i].front(), graphs[i].back()) << "a graph that draws nothing";
  }
  const size_t drag = graphs.size() - 1;
  room_.sink.Clear();

  overlay_.Undo();
  ASSERT_EQ(Graphs().size(), 1u);
  EXPECT_EQ(Graphs()[0], first);
  const auto sent = room_.sink.Bytes();
  ASSERT_EQ(sent.size(), 1u);
  // The relay head (20 bytes), the record's header (24), then n pairs.
  ASSERT_GE(sent[0].size(), 48u);
  EXPECT_EQ(ZVByteReader::U32At(sent[0].data(), sent[0].size(), 20 + 20), static_cast<uint32_t>(kEWBDelete));
  EXPECT_EQ(ZVByteReader::U32At(sent[0].data(), sent[0].size(), 44), drag);
  EXPECT_EQ(sent[0].size(), 48u + 8 * drag);

  overlay_.Undo();
  EXPECT_TRUE(Graphs().empty());
}

// While the room cannot be reached (the link found down, a give-back of
// the board due or under way) no stroke starts, one under way ends, and an
// undo or a clear changes nothing and sends nothing; once it can, they do.
TEST_F(StrokeTest, NothingChangesTheBoardWhileTheRoomCannotBeReached) {
  struct Row {
    const char* name;
    std::atomic<bool> CGlobal::*flag;
  };
  const Row rows[] = {
      {"the link is down", &CGlobal::link_down},
      {"a give-back is due", &CGlobal::board_give_back},
      {"a give-back runs", &CGlobal::board_giving_back},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CGlobal_EWB_ClearRoom(&room_.g());
    overlay_.DrawGraphStart(5, 5);
    overlay_.DrawGraphMove(7, 7);
    (room_.g().*row.flag).store(true);
    overlay_.DrawGraphMove(8, 8);
    overlay_.DrawGraphEnd(9, 9);
    EXPECT_FALSE(overlay_.IsDrawing());
    EXPECT_TRUE(Graphs().empty());
    overlay_.DrawGraphStart(5, 5);
    overlay_.DrawGraphEnd(9, 9);
    EXPECT_TRUE(Graphs().empty());

    (room_.g().*row.flag).store(false);
    overlay_.DrawGraphStart(5, 5);
    overlay_.DrawGraphEnd(9, 9);
    ASSERT_EQ(Graphs().size(), 1u);
    room_.sink.Clear();
    (room_.g().*row.flag).store(true);
    overlay_.Undo();
    overlay_.FlushAll();
    EXPECT_EQ(Graphs().size(), 1u);
    EXPECT_TRUE(room_.sink.Bytes().empty());

    (room_.g().*row.flag).store(false);
    overlay_.Undo();
    EXPECT_TRUE(Graphs().empty());
    EXPECT_EQ(room_.sink.Bytes().size(), 1u);
  }
}

TEST_F(StrokeTest, PenColourAndWidth) {
  overlay_.SetColor(1.0, 0.5, 0.0, 1.0);
  EXPECT_EQ(overlay_.Pen(), 0x7FFFu);
  overlay_.SetLine(3.9f);
  EXPECT_EQ(overlay_.Line(), 3);
  overlay_.DrawGraphStart(1, 1);
  overlay_.DrawGraphEnd(2, 2);
  int graphs = 0;
  ASSERT_TRUE(CGlobal_EWB_ReadBoard(&room_.g(), [&graphs](const ZVEWBGraphList& list) {
    list.ForEach([&graphs](const CZVEWBGraph_C& g) {
      if (graphs++ > 0) return;
      EXPECT_EQ(g.colour, 0x7FFFu);
      EXPECT_EQ(g.pen_width, 3u);
    });
  }));
  EXPECT_GT(graphs, 0);
}

}  // namespace
