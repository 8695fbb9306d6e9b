// The whiteboard overlay's kept drawing of a page (ZVEWBPageCache): drawn a
// piece budget at a time, it ends as the same image a drawing of the whole
// page at once gives, through adds, changes in place, deletes, clears and
// page changes; a new graph is drawn alone onto the kept image; a full
// redraw goes in bounded pieces while the last complete image stays shown.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "EWBPageCacheSupport.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/files/ZVEWBGraphList.h"
#include "sdk/facade/ZVEWBGraphsOverlay.h"
#include "sdk/facade/qt/ZVEWBPageCache.h"

namespace {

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
      cache.Update(b.list, place, ewbdraw::Pieces(3));
    }
    ewbdraw::Finish(cache, b.list, place, ewbdraw::Pieces(3));
    const QImage kept = cache.Image();
    const QImage whole = ewbdraw::Whole(b.list, place);
    ASSERT_FALSE(whole.isNull());
    EXPECT_GT(ewbdraw::Painted(whole), 1000);
    EXPECT_TRUE(kept == whole);
  }
}

TEST(EWBPageCache, ANewGraphIsDrawnAloneOntoTheKeptImage) {
  Board b;
  for (int i = 0; i < 50; ++i) b.Stroke(2, 0, 0x102030, 3, 5);
  ZVEWBPageCache cache;
  const ZVEWBPagePlace place = Place(0);
  ASSERT_TRUE(cache.Update(b.list, place, ewbdraw::Unlimited()));
  EXPECT_EQ(cache.LastFrame().graphs, 50u);
  b.Stroke(2, 0, 0x405060, 3, 5);
  ASSERT_TRUE(cache.Update(b.list, place, ewbdraw::Unlimited()));
  EXPECT_EQ(cache.LastFrame().graphs, 1u);
  EXPECT_FALSE(cache.LastFrame().redraw);
  // Nothing new: nothing drawn.
  ASSERT_TRUE(cache.Update(b.list, place, ewbdraw::Unlimited()));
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
  ewbdraw::Finish(cache, b.list, place, ewbdraw::Unlimited());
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
    done = cache.Update(b.list, place, ewbdraw::Pieces(kBudget));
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
  EXPECT_TRUE(cache.Image() == ewbdraw::Whole(b.list, place));
  (void)long_stroke;
}

// A redraw under way when the page changes again still ends, and another
// follows: a flood of changes cannot keep the page from being drawn.
TEST(EWBPageCache, ChangesDuringARedrawAreDrawnAfterIt) {
  Board b;
  for (int i = 0; i < 40; ++i) b.Stroke(2, 0, 0x00AA00, 4, 5);
  const ZVEWBPagePlace place = Place(0);
  ZVEWBPageCache cache;
  ewbdraw::Finish(cache, b.list, place, ewbdraw::Unlimited());
  int frames = 0;
  bool done = false;
  for (size_t i = 0; i < 30 && !done; ++i) {
    // A change in place every frame, as a member sending updates might.
    b.list.Touch(b.graphs[i].get());
    done = cache.Update(b.list, place, ewbdraw::Pieces(4));
    ++frames;
  }
  EXPECT_FALSE(done);
  const int more = ewbdraw::Finish(cache, b.list, place, ewbdraw::Pieces(4));
  EXPECT_GT(more, 0);
  EXPECT_TRUE(cache.Image() == ewbdraw::Whole(b.list, place));
}

// A stroke far longer than a frame's budget is drawn over several frames,
// a few dozen segments at a time.
TEST(EWBPageCache, ALongStrokeIsDrawnInPieces) {
  Board b;
  b.Stroke(kZVEWBStrokeType, 0, 0x0000FF, 12, 5000);
  const ZVEWBPagePlace place = Place(0);
  ZVEWBPageCache cache;
  const int frames = ewbdraw::Finish(cache, b.list, place, ewbdraw::Pieces(16));
  const int pieces = (4999 + kZVEWBSegmentsPerPiece - 1) / kZVEWBSegmentsPerPiece;
  EXPECT_EQ(frames, (pieces + 15) / 16);
  EXPECT_TRUE(cache.Image() == ewbdraw::Whole(b.list, place));
}

}  // namespace
