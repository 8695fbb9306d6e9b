// The whiteboard overlay's kept drawing of a page (ZVEWBPageCache): drawn a
// piece budget at a time, it ends as the same image a drawing of the whole
// page at once gives, through adds, changes in place, deletes, clears and
// page changes; a new graph is drawn alone onto the kept image; a full
// redraw goes in bounded pieces while the last complete image stays shown.
// On the overlay widget: repaints asked for in a burst come as one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvGuiTest.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/files/ZVEWBGraphList.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/facade/qt/ZVEWBGraphsView.h"
#include "sdk/facade/qt/ZVEWBPageCache.h"

namespace {

constexpr int kWaitMs = 20000;

// A board of graphs the test owns, and the place they are drawn at.
struct Board {
  ~Board() { list.Clear(); }
  CZVEWBGraph_C* Add(uint32_t type, uint32_t page, uint32_t colour, uint32_t width, std::vector<uint32_t> points,
                     uint32_t document = 1) {
    graphs.push_back(std::make_unique<CZVEWBGraph_C>(type, document, next_sequence++, 7, page));
    CZVEWBGraph_C* g = graphs.back().get();
    g->SetStyle(colour, colour, width, 0, 0, 0);
    for (uint32_t p : points) g->points.Add(p);
    list.Add(g);
    return g;
  }
  // A stroke of n random points over the page.
  CZVEWBGraph_C* Stroke(uint32_t type, uint32_t page, uint32_t colour, uint32_t width, int n) {
    std::vector<uint32_t> points;
    for (int i = 0; i < n; ++i) points.push_back(ZVEWBPoint(random() % 300, random() % 200));
    return Add(type, page, colour, width, points);
  }
  std::vector<std::unique_ptr<CZVEWBGraph_C>> graphs;
  ZVEWBGraphList list;
  uint32_t next_sequence = 1;
  std::mt19937 random{7};
};

ZVEWBPagePlace Place(int32_t page, double rate = 1.0) {
  ZVEWBPagePlace place;
  place.document_id = 1;
  place.page = page;
  place.rate = rate;
  place.x = 5;
  place.y = 3;
  place.size = QSize(320, 220);
  return place;
}

ZVEWBDrawBudget Pieces(size_t n) {
  ZVEWBDrawBudget budget;
  budget.time = std::chrono::hours(1);
  budget.pieces = n;
  return budget;
}

ZVEWBDrawBudget Unlimited() { return ZVEWBDrawBudget{std::chrono::hours(1), 0, {}}; }

// Updates until the image is complete; the number of calls it took.
int Finish(ZVEWBPageCache& cache, const ZVEWBGraphList& list, const ZVEWBPagePlace& place,
           const ZVEWBDrawBudget& budget) {
  for (int frames = 1; frames < 100000; ++frames) {
    if (cache.Update(list, place, budget)) return frames;
  }
  ADD_FAILURE() << "never complete";
  return -1;
}

// The page drawn at once by a cache that saw nothing before.
QImage Whole(const ZVEWBGraphList& list, const ZVEWBPagePlace& place) {
  ZVEWBPageCache fresh;
  EXPECT_EQ(Finish(fresh, list, place, Unlimited()), 1);
  return fresh.Image();
}

// Pixels not left transparent.
int Painted(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) != 0;
  }
  return n;
}

TEST(EWBPageCache, DrawnInPiecesItEqualsThePageDrawnAtOnce) {
  // Each step changes the board (or the place) and then lets the cache draw
  // one frame of three pieces, so changes land while it is under way.
  using Step = std::function<void(Board&, ZVEWBPagePlace&)>;
  const Step add_small = [](Board& b, ZVEWBPagePlace&) {
    b.Add(3, 0, 0x0000FF, 4, {ZVEWBPoint(10, 10), ZVEWBPoint(100, 40)});
    b.Add(kZVEWBStrokeType, 0, 0x00FF00, 8, {ZVEWBPoint(20, 90), ZVEWBPoint(60, 80), ZVEWBPoint(20, 120)});
    b.Add(4, 0, 0xFF0000, 3, {ZVEWBPoint(150, 20), ZVEWBPoint(220, 90)});
    b.Add(6, 0, 0x000000, 2, {ZVEWBPoint(40, 140), ZVEWBPoint(160, 190)});
  };
  const Step add_strokes = [](Board& b, ZVEWBPagePlace&) {
    b.Stroke(2, 0, 0x336699, 6, 200);
    b.Stroke(kZVEWBStrokeType, 0, 0x993366, 10, 150);  // crosses itself, half transparent
  };
  const Step other_page = [](Board& b, ZVEWBPagePlace&) { b.Stroke(2, 1, 0x00FFFF, 5, 60); };
  const Step update = [](Board& b, ZVEWBPagePlace&) {
    CZVEWBGraph_C* g = b.graphs[0].get();
    g->points.Add(ZVEWBPoint(250, 180));
    b.list.Touch(g);
  };
  const Step delete_one = [](Board& b, ZVEWBPagePlace&) { b.list.Remove(b.graphs[1].get()); };
  const Step delete_stroke = [](Board& b, ZVEWBPagePlace&) { b.list.Remove(b.graphs[4].get()); };
  const Step clear_page = [](Board& b, ZVEWBPagePlace& place) { b.list.ClearPage(1, place.page, {}); };
  const Step turn_page = [](Board&, ZVEWBPagePlace& place) { place.page = 1; };
  const Step turn_back = [](Board&, ZVEWBPagePlace& place) { place.page = 0; };
  const Step zoom = [](Board&, ZVEWBPagePlace& place) { place.rate = 0.75; };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const Row rows[] = {
      {"adds only", {add_small, add_strokes, add_small}},
      {"adds on another page", {add_small, other_page, add_strokes}},
      {"a change in place", {add_small, add_strokes, update, add_small}},
      {"deletes of one, then of a stroke under way", {add_small, add_strokes, delete_one, add_small, delete_stroke}},
      {"a clear, then more", {add_small, add_strokes, clear_page, add_small}},
      {"page turned and back", {add_small, add_strokes, turn_page, other_page, turn_back, add_small}},
      {"zoomed while drawing", {add_small, add_strokes, zoom, add_small}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    ZVEWBPagePlace place = Place(0);
    ZVEWBPageCache cache;
    for (const Step& step : r.steps) {
      step(b, place);
      cache.Update(b.list, place, Pieces(3));
    }
    Finish(cache, b.list, place, Pieces(3));
    const QImage kept = cache.Image();
    const QImage whole = Whole(b.list, place);
    ASSERT_FALSE(whole.isNull());
    EXPECT_GT(Painted(whole), 1000);
    EXPECT_TRUE(kept == whole);
  }
}

TEST(EWBPageCache, ANewGraphIsDrawnAloneOntoTheKeptImage) {
  Board b;
  for (int i = 0; i < 50; ++i) b.Stroke(2, 0, 0x102030, 3, 5);
  ZVEWBPageCache cache;
  const ZVEWBPagePlace place = Place(0);
  ASSERT_TRUE(cache.Update(b.list, place, Unlimited()));
  EXPECT_EQ(cache.LastFrame().graphs, 50u);
  b.Stroke(2, 0, 0x405060, 3, 5);
  ASSERT_TRUE(cache.Update(b.list, place, Unlimited()));
  EXPECT_EQ(cache.LastFrame().graphs, 1u);
  EXPECT_FALSE(cache.LastFrame().redraw);
  // Nothing new: nothing drawn.
  ASSERT_TRUE(cache.Update(b.list, place, Unlimited()));
  EXPECT_EQ(cache.LastFrame().pieces, 0u);
}

// After a delete the page is drawn again, no more pieces per frame than the
// budget allows, a long stroke spread over several frames; the image shown
// meanwhile is the last complete one.
TEST(EWBPageCache, AFullRedrawGoesInBoundedPieces) {
  Board b;
  for (int i = 0; i < 100; ++i) b.Stroke(kZVEWBStrokeType, 0, 0x00AA00, 4, 5);
  CZVEWBGraph_C* long_stroke = b.Stroke(2, 0, 0xAA0000, 8, 1000);
  CZVEWBGraph_C* doomed = b.Stroke(2, 0, 0x0000AA, 8, 20);
  const ZVEWBPagePlace place = Place(0);
  ZVEWBPageCache cache;
  Finish(cache, b.list, place, Unlimited());
  const QImage before = cache.Image();

  b.list.Remove(doomed);
  constexpr size_t kBudget = 10;
  // 100 one-piece graphs, then the 999 segments of the long stroke.
  const size_t pieces = 100 + (999 + kZVEWBSegmentsPerPiece - 1) / kZVEWBSegmentsPerPiece;
  size_t drawn = 0;
  size_t graphs = 0;
  int frames = 0;
  bool done = false;
  while (!done && frames < 1000) {
    done = cache.Update(b.list, place, Pieces(kBudget));
    ++frames;
    EXPECT_TRUE(cache.LastFrame().redraw);
    EXPECT_LE(cache.LastFrame().pieces, kBudget);
    drawn += cache.LastFrame().pieces;
    graphs += cache.LastFrame().graphs;
    if (!done) {
      EXPECT_TRUE(cache.Image() == before) << "frame " << frames;
    }
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(drawn, pieces);
  EXPECT_EQ(graphs, 101u);
  EXPECT_EQ(static_cast<size_t>(frames), (pieces + kBudget - 1) / kBudget);
  EXPECT_FALSE(cache.Image() == before);
  EXPECT_TRUE(cache.Image() == Whole(b.list, place));
  (void)long_stroke;
}

// A redraw under way when the page changes again still ends, and another
// follows: a flood of changes cannot keep the page from being drawn.
TEST(EWBPageCache, ChangesDuringARedrawAreDrawnAfterIt) {
  Board b;
  for (int i = 0; i < 40; ++i) b.Stroke(2, 0, 0x00AA00, 4, 5);
  const ZVEWBPagePlace place = Place(0);
  ZVEWBPageCache cache;
  Finish(cache, b.list, place, Unlimited());
  int frames = 0;
  bool done = false;
  for (size_t i = 0; i < 30 && !done; ++i) {
    // A change in place every frame, as a member sending updates might.
    b.list.Touch(b.graphs[i].get());
    done = cache.Update(b.list, place, Pieces(4));
    ++frames;
  }
  EXPECT_FALSE(done);
  const int more = Finish(cache, b.list, place, Pieces(4));
  EXPECT_GT(more, 0);
  EXPECT_TRUE(cache.Image() == Whole(b.list, place));
}

// A stroke far longer than a frame's budget is drawn over several frames,
// a few dozen segments at a time.
TEST(EWBPageCache, ALongStrokeIsDrawnInPieces) {
  Board b;
  b.Stroke(kZVEWBStrokeType, 0, 0x0000FF, 12, 5000);
  const ZVEWBPagePlace place = Place(0);
  ZVEWBPageCache cache;
  const int frames = Finish(cache, b.list, place, Pieces(16));
  const int pieces = (4999 + kZVEWBSegmentsPerPiece - 1) / kZVEWBSegmentsPerPiece;
  EXPECT_EQ(frames, (pieces + 15) / 16);
  EXPECT_TRUE(cache.Image() == Whole(b.list, place));
}

// The overlay on a display: redraw requests (one per record) repaint once
// per frame; a page that takes several frames asks for them itself and
// ends drawn.
class OverlayFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    room_.Me(1002, kZVUserTypeAttendee);
    ewb_ = CGlobal_CreateEWBDataRcv(&room_.g());
    ASSERT_NE(ewb_, nullptr);
    page_.resize(320, 220);
    view_ = std::make_unique<ZVEWBGraphsView>(&page_, &room_.g());
    view_->SetFrame(ZVRect{0, 0, 320, 220});
    view_->SetImageView(ZVRect{0, 0, 320, 220}, 320);
  }
  void TearDown() override {
    view_.reset();
    delete room_.g().ewb_receiver;
    room_.g().ewb_receiver = nullptr;
  }
  void Receive(const CZVEWBGraph_C& g) {
    const std::vector<uint8_t> record = ZVEWBPackGraphRecord(g);
    ewb_->EWBRcvData(20, record.data(), record.size(), 0);
  }

  CoreRoom room_;
  CZVEWBData_C* ewb_ = nullptr;
  QWidget page_;
  std::unique_ptr<ZVEWBGraphsView> view_;
};

// Records come in turns of the main loop (the hand-off's drains), each
// asking for a redraw: within a frame of the last paint (a long frame here,
// the window's first paint having just been) none repaints, and the
// frame's one repaint draws all of them.
TEST_F(OverlayFrames, RedrawRequestsRepaintAtMostOncePerFrame) {
  view_->SetDrawBudget(ZVEWBDrawBudget{std::chrono::hours(1), 0, {}});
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
      CZVEWBGraph_C g(2, 0, sequence, 30, 0);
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
  ZvSaveScreenshot(page_, "EWBPageCache_RedrawRequestsRepaintAtMostOncePerFrame");
  EXPECT_EQ(view_->Paints(), before + 1);
  EXPECT_EQ(view_->PageCache().LastFrame().graphs, 200u);
}

TEST_F(OverlayFrames, APageOfManyFramesAsksForThemAndEndsDrawn) {
  view_->SetDrawBudget(Pieces(5));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  for (uint32_t i = 1; i <= 60; ++i) {
    CZVEWBGraph_C g(2, 0, i, 30, 0);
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
  ZvSaveScreenshot(page_, "EWBPageCache_APageOfManyFramesEndsDrawn");
  // The last line (x = 300) is there.
  const QColor c = shot.pixelColor(300, 100);
  EXPECT_GT(c.blue(), 200);
  EXPECT_LT(c.red(), 60);
}

// Records applied by another thread (the receive worker) while the page is
// drawn, frame by frame: adds, updates, deletes and a clear meet paints
// that lock the board only for their piece budget; in the end the kept
// drawing equals the page drawn at once.
TEST_F(OverlayFrames, RecordsFromTheReceiveThreadWhileThePageIsDrawn) {
  view_->SetDrawBudget(Pieces(6));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_, kWaitMs));
  std::atomic<bool> applied{false};
  std::jthread receiver([this, &applied] {
    std::mt19937 random(11);
    for (uint32_t i = 1; i <= 150; ++i) {
      CZVEWBGraph_C g(i % 2 == 0 ? kZVEWBStrokeType : 2, 0, i, 40, 0);
      g.SetStyle(random() & 0xFFFFFF, 0, 1 + random() % 6, 0, 0, 0);
      for (int p = 0; p < 60; ++p) g.points.Add(ZVEWBPoint(random() % 320, random() % 220));
      Receive(g);
      if (i % 10 == 0) {
        const std::vector<uint8_t> gone = ZVEWBPackDelete(0, 40, i - 5, 0);
        ewb_->EWBRcvData(20, gone.data(), gone.size(), 0);
      }
      if (i % 7 == 0) {
        CZVEWBGraph_C more(2, 0, i - 1, 40, 0);
        more.points.Add(ZVEWBPoint(random() % 320, random() % 220));
        Receive(more);
      }
      if (i == 100) {
        const std::vector<uint8_t> clear = ZVEWBPackClear(0, 0, 0);
        ewb_->EWBRcvData(20, clear.data(), clear.size(), 0);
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
  place.size = QSize(320, 220);
  place.pixel_ratio = page_.devicePixelRatioF();
  ewb_->Lock(true);
  const QImage whole = Whole(ewb_->GetGraphList(), place);
  ewb_->Lock(false);
  EXPECT_GT(Painted(whole), 1000);
  EXPECT_TRUE(view_->PageCache().Image() == whole);
  ZvSaveScreenshot(page_, "EWBPageCache_RecordsFromTheReceiveThreadWhileThePageIsDrawn");
}

}  // namespace
