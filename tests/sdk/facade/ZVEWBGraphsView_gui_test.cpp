// The whiteboard overlay on a display (Xvfb under scripts/test.sh): a page
// with a line, a rectangle, an ellipse, a type-16 stroke and a text graph
// (its stored text holding 0xFF 0xFF) grabbed, colours checked at known
// points, half alpha for type 16; a mouse drag adds graphs to the core's
// list and sends them; redraw requests (one per record) repaint once per
// frame; a page that takes several frames asks for them itself and ends
// drawn, also while another thread applies records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CoreRoomFixture.h"
#include "EWBPageCacheSupport.h"
#include "ZvGuiTest.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/facade/qt/ZVEWBGraphsView.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr uint32_t kMe = 1002;
constexpr uint32_t kDrawer = 30;
constexpr uint32_t kChairDrawer = 40;

class GraphsOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    room_.Me(kMe, kZVUserTypeAttendee);
    // The members whose records come: each speaks for himself, and the
    // chair's clear takes every graph.
    room_.User(kDrawer, kZVUserTypeAttendee);
    room_.User(kChairDrawer, kZVUserTypeChair);
    ewb_ = CGlobal_CreateEWBDataRcv(&room_.g());
    ASSERT_NE(ewb_, nullptr);
    page_.resize(400, 300);
    QPalette white = page_.palette();
    white.setColor(QPalette::Window, Qt::white);
    page_.setPalette(white);
    page_.setAutoFillBackground(true);
    view_ = std::make_unique<ZVEWBGraphsView>(&page_, &room_.g());
    view_->SetFrame(ZVRect{0, 0, 400, 300});
    view_->SetImageView(ZVRect{0, 0, 400, 300}, 400);
  }
  void TearDown() override {
    view_.reset();
    delete room_.g().ewb_receiver;
    room_.g().ewb_receiver = nullptr;
  }
  // A graph of mine on the current page, as the receiver keeps it.
  CZVEWBGraph_C* Add(uint32_t type, uint32_t colour, uint32_t width,
                     std::initializer_list<std::array<uint32_t, 2>> points) {
    auto it = points.begin();
    ewb_->BeginGraph(kMe, type, (*it)[0], (*it)[1]);
    ewb_->SetGraphStyle(colour, colour, width, 0, 0, 0);
    for (++it; it != points.end(); ++it) ewb_->AddGraphPoint((*it)[0], (*it)[1]);
    CZVEWBGraph_C* graph = ewb_->GetDrawingGraph();
    ewb_->EndGraph();
    return graph;
  }
  void Receive(const CZVEWBGraph_C& g) {
    const std::vector<uint8_t> record = ZVEWBPackGraphRecord(g);
    // Relayed from the member it names.
    ewb_->EWBRcvData(g.owner, record.data(), record.size(), 0);
  }
  int ListSize() {
    int n = 0;
    (void)CGlobal_EWB_ReadBoard(&room_.g(), [&n](const ZVEWBGraphList& list) { n = static_cast<int>(list.Size()); });
    return n;
  }

  CoreRoom room_;
  CZVEWBData_C* ewb_ = nullptr;
  QWidget page_;
  std::unique_ptr<ZVEWBGraphsView> view_;
};

TEST_F(GraphsOnScreen, EveryGraphTypeAsDrawn) {
  Add(3, 0x0000FF, 6, {{20, 20}, {180, 20}});                    // red line
  Add(4, 0xFF0000, 4, {{20, 60}, {120, 120}});                   // blue rectangle
  Add(6, 0x000000, 4, {{200, 60}, {300, 120}});                  // black ellipse
  Add(kZVEWBStrokeType, 0x00FF00, 10, {{20, 200}, {180, 200}});  // green stroke, half alpha
  // "HI" in UTF-16 little-endian, each zero byte stored as 0xFF 0xFF, from
  // another member.
  CZVEWBGraph_C text(kEWBText, 0, 1, 20, 0);
  text.SetStyle(0x0000FF, 0x0000FF, 1, 0, 0, 0);
  text.AddFirstPoint(220, 160);
  text.SetText(
      "H\xFF\xFF"
      "I\xFF\xFF");
  std::array<uint8_t, kEWBTextBlockSize> block{};
  const int32_t height = -60;  // the absolute value is the size
  for (int i = 0; i < 4; ++i)
    block[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  text.SetTextBlock(block.data());
  Receive(text);
  // A graph of another page is not drawn.
  ewb_->SetCurPage(5);
  Add(3, 0x0000FF, 6, {{20, 280}, {380, 280}});
  ewb_->SetCurPage(0);

  // A paint draws a frame's budget: on a busy machine the page takes more
  // than one, as it does here with a graph a paint.
  view_->SetDrawBudget(ewbdraw::Pieces(1));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view_->Drawn(); }, kWaitMs));
  const QImage shot = page_.grab().toImage();
  ZvSaveScreenshot(page_, "EWBGraphsView_EveryGraphTypeAsDrawn");
  auto near = [](QColor c, int r, int g, int b) {
    return std::abs(c.red() - r) <= 6 && std::abs(c.green() - g) <= 6 && std::abs(c.blue() - b) <= 6;
  };
  EXPECT_TRUE(near(shot.pixelColor(100, 20), 255, 0, 0)) << "line";
  EXPECT_TRUE(near(shot.pixelColor(20, 90), 0, 0, 255)) << "rectangle edge";
  EXPECT_TRUE(near(shot.pixelColor(70, 90), 255, 255, 255)) << "rectangle inside";
  EXPECT_TRUE(near(shot.pixelColor(250, 60), 0, 0, 0)) << "ellipse top";
  EXPECT_TRUE(near(shot.pixelColor(202, 61), 255, 255, 255)) << "rectangle corner outside the ellipse";
  EXPECT_TRUE(near(shot.pixelColor(100, 200), 127, 255, 127)) << "type 16 at half alpha over white";
  EXPECT_TRUE(near(shot.pixelColor(200, 280), 255, 255, 255)) << "graph of another page";
  int red_text = 0;
  for (int y = 160; y < 240; ++y) {
    for (int x = 220; x < 320; ++x) red_text += near(shot.pixelColor(x, y), 255, 0, 0) ? 1 : 0;
  }
  EXPECT_GT(red_text, 50) << "text";
}

// While another member's graph changes, so that the page is drawn again
// a few pieces a paint, the member's own line shows at the very next
// paint.
TEST_F(GraphsOnScreen, OwnLineShowsAtTheNextPaintWhateverAnotherChanges) {
  constexpr uint32_t kOther = 40;
  constexpr uint32_t kGreen = 0x00AA00;
  // Another member's record about his graph of that sequence.
  struct Row {
    const char* name;
    std::vector<uint8_t> (*record)(uint32_t sequence);
  };
  const Row rows[] = {
      {"points added to another's graph",
       [](uint32_t sequence) {
         CZVEWBGraph_C more(2, 0, sequence, kOther, 0);
         more.SetStyle(kGreen, 0, 3, 0, 0, 0);
         more.points.Add(ZVEWBPoint(390, 290));
         return ZVEWBPackGraphRecord(more);
       }},
      {"another's graph in another colour",
       [](uint32_t sequence) {
         CZVEWBGraph_C more(2, 0, sequence, kOther, 0);
         more.SetStyle(0x00FFFF, 0, 3, 0, 0, 0);
         more.points.Add(ZVEWBPoint(390, 290));
         return ZVEWBPackGraphRecord(more);
       }},
      {"another's graph deleted", [](uint32_t sequence) { return ZVEWBPackDelete(0, kOther, sequence, 0); }},
  };
  view_->SetDrawBudget(ewbdraw::Pieces(3));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  std::mt19937 random(5);
  uint32_t sequence = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ewb_->ClearRoom();
    // Another member's strokes, two pieces each: the page drawn again
    // takes dozens of paints.
    const uint32_t first = sequence + 1;
    for (int i = 0; i < 40; ++i) {
      CZVEWBGraph_C g(2, 0, ++sequence, kOther, 0);
      g.SetStyle(kGreen, 0, 3, 0, 0, 0);
      for (int p = 0; p < 60; ++p) g.points.Add(ZVEWBPoint(random() % 400, random() % 300));
      Receive(g);
    }
    const int before = view_->Paints();
    view_->setNeedsDisplay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->Paints() > before && view_->Drawn(); }, kWaitMs));

    const std::vector<uint8_t> change = r.record(first);
    ewb_->EWBRcvData(20, change.data(), change.size(), 0);
    Add(3, 0x0000FF, 10, {{40, 150}, {360, 150}});  // my red line
    const int paints = view_->Paints();
    const QImage shot = page_.grab().toImage();
    EXPECT_EQ(view_->Paints(), paints + 1);
    EXPECT_EQ(shot.pixelColor(200, 150), QColor(255, 0, 0));
    ZvSaveScreenshot(page_, "EWBGraphsView_OwnLineShowsAtTheNextPaintWhateverAnotherChanges");
  }
}

TEST_F(GraphsOnScreen, AMouseDragAddsGraphsToTheCoresList) {
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  auto* widget = static_cast<QWidget*>(view_->NativeView());
  ASSERT_NE(widget, nullptr);
  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(10, 250));
  for (int i = 1; i <= 9; ++i) {
    const QPointF at(10 + 20 * i, 250 - 5 * i);
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
  }
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_GE(ListSize(), 2);
  EXPECT_EQ(room_.sink.Packets().size(), static_cast<size_t>(ListSize()));
  EXPECT_FALSE(view_->IsDrawing());

  // Drawing not allowed: a drag adds nothing.
  const int before = ListSize();
  view_->SetCanDraw(false);
  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(ListSize(), before);
}

// Records come in turns of the main loop (the hand-off's drains), each
// asking for a redraw: within a frame of the last paint (a long frame here,
// the window's first paint having just been) none repaints, and the
// frame's one repaint draws all of them.
TEST_F(GraphsOnScreen, RedrawRequestsRepaintAtMostOncePerFrame) {
  view_->SetDrawBudget(ewbdraw::Unlimited());
  view_->SetFrameInterval(std::chrono::minutes(1));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view_->Paints() > 0; }, kWaitMs));
  QApplication::processEvents();
  const int before = view_->Paints();
  uint32_t sequence = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 10; ++i) {
      ++sequence;
      CZVEWBGraph_C g(2, 0, sequence, kDrawer, 0);
      g.SetStyle(0xFF, 0, 3, 0, 0, 0);
      g.points.Add(ZVEWBPoint(sequence, 10));
      g.points.Add(ZVEWBPoint(sequence, 100));
      Receive(g);
      view_->setNeedsDisplay();
    }
    QApplication::processEvents();
  }
  EXPECT_EQ(view_->Paints(), before);
  // The frame's repaint (here forced) draws the 200 graphs since.
  ZvSaveScreenshot(page_, "EWBGraphsView_RedrawRequestsRepaintAtMostOncePerFrame");
  EXPECT_EQ(view_->Paints(), before + 1);
  EXPECT_EQ(view_->PageCache().LastFrame().graphs, 200u);
}

TEST_F(GraphsOnScreen, APageOfManyFramesAsksForThemAndEndsDrawn) {
  view_->SetDrawBudget(ewbdraw::Pieces(5));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  for (uint32_t i = 1; i <= 60; ++i) {
    CZVEWBGraph_C g(2, 0, i, kDrawer, 0);
    g.SetStyle(0xFF0000, 0, 2, 0, 0, 0);
    g.points.Add(ZVEWBPoint(5 * i, 10));
    g.points.Add(ZVEWBPoint(5 * i, 200));
    Receive(g);
  }
  const int before = view_->Paints();
  view_->setNeedsDisplay();
  // 60 graphs at 5 a frame: 12 frames, each asking for the next.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view_->Paints() >= before + 12; }, kWaitMs));
  EXPECT_LE(view_->PageCache().LastFrame().pieces, 5u);
  const QImage shot = page_.grab().toImage();
  ZvSaveScreenshot(page_, "EWBGraphsView_APageOfManyFramesEndsDrawn");
  // The last line (x = 300) is there.
  const QColor c = shot.pixelColor(300, 100);
  EXPECT_GT(c.blue(), 200);
  EXPECT_LT(c.red(), 60);
}

// Records applied by another thread (the receive worker) while the page is
// drawn, frame by frame: adds, updates, deletes and a clear meet paints
// that lock the board only for their piece budget; in the end the kept
// drawing equals the page drawn at once.
TEST_F(GraphsOnScreen, RecordsFromTheReceiveThreadWhileThePageIsDrawn) {
  view_->SetDrawBudget(ewbdraw::Pieces(6));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  std::atomic<bool> applied{false};
  std::jthread receiver([this, &applied] {
    std::mt19937 random(11);
    for (uint32_t i = 1; i <= 150; ++i) {
      CZVEWBGraph_C g(i % 2 == 0 ? kZVEWBStrokeType : 2, 0, i, kChairDrawer, 0);
      g.SetStyle(random() & 0xFFFFFF, 0, 1 + random() % 6, 0, 0, 0);
      for (int p = 0; p < 60; ++p) g.points.Add(ZVEWBPoint(random() % 400, random() % 300));
      Receive(g);
      if (i % 10 == 0) {
        const std::vector<uint8_t> gone = ZVEWBPackDelete(0, kChairDrawer, i - 5, 0);
        ewb_->EWBRcvData(kChairDrawer, gone.data(), gone.size(), 0);
      }
      if (i % 7 == 0) {
        CZVEWBGraph_C more(2, 0, i - 1, kChairDrawer, 0);
        more.points.Add(ZVEWBPoint(random() % 400, random() % 300));
        Receive(more);
      }
      if (i == 100) {
        const std::vector<uint8_t> clear = ZVEWBPackClear(0, 0, 0);
        ewb_->EWBRcvData(kChairDrawer, clear.data(), clear.size(), 0);
      }
      QMetaObject::invokeMethod(
          &page_, [this] { view_->setNeedsDisplay(); }, Qt::QueuedConnection);
    }
    applied.store(true);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied.load(); }, kWaitMs));
  receiver.join();
  // A paint after the last record, and as many more as the page needs.
  const int paints = view_->Paints();
  view_->setNeedsDisplay();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view_->Paints() > paints && view_->Drawn(); }, kWaitMs));
  ZVEWBPagePlace place;
  place.size = QSize(400, 300);
  place.pixel_ratio = page_.devicePixelRatioF();
  QImage whole;
  ewb_->ReadGraphs([&](const ZVEWBGraphList& list) { whole = ewbdraw::Whole(list, place); });
  EXPECT_GT(ewbdraw::Painted(whole), 1000);
  EXPECT_TRUE(view_->PageCache().Image() == whole);
  ZvSaveScreenshot(page_, "EWBGraphsView_RecordsFromTheReceiveThreadWhileThePageIsDrawn");
}

}  // namespace
