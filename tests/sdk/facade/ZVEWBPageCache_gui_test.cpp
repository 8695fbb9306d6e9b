// The whiteboard overlay's kept drawing of a page (ZVEWBPageCache): drawn a
// piece budget at a time, it ends as the same image a drawing of the whole
// page at once gives, through adds, points added, changes in place,
// deletes, clears, page changes, zooms and resizes; a new graph is drawn
// alone onto the kept image, and so are added points; a full redraw goes
// in bounded pieces while the image shown keeps what was drawn and takes
// new graphs at once; a zoom shows the old picture scaled meanwhile.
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

constexpr uint32_t kOther = 7;
constexpr uint32_t kMe = 9;

// A board of graphs the test owns, and the place they are drawn at.
struct Board {
  ~Board() { list.Clear(); }
  CZVEWBGraph_C* Add(uint32_t type, uint32_t page, uint32_t colour, uint32_t width, std::vector<uint32_t> points,
                     uint32_t document = 1, uint32_t owner = kOther) {
    graphs.push_back(std::make_unique<CZVEWBGraph_C>(type, document, next_sequence++, owner, page));
    CZVEWBGraph_C* g = graphs.back().get();
    g->SetStyle(colour, colour, width, 0, 0, 0);
    for (uint32_t p : points) g->points.Add(p);
    list.Add(g);
    return g;
  }
  // A stroke of n random points over the page.
  CZVEWBGraph_C* Stroke(uint32_t type, uint32_t page, uint32_t colour, uint32_t width, int n, uint32_t owner = kOther) {
    std::vector<uint32_t> points;
    for (int i = 0; i < n; ++i) points.push_back(ZVEWBPoint(random() % 300, random() % 200));
    return Add(type, page, colour, width, points, 1, owner);
  }
  // n random points added to the graph, as a record that adds points does.
  void Grow(CZVEWBGraph_C* g, int n) {
    const int before = g->points.GetSize();
    for (int i = 0; i < n; ++i) g->points.Add(ZVEWBPoint(random() % 300, random() % 200));
    list.Grew(g, before);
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
  const Step resize = [](Board&, ZVEWBPagePlace& place) { place.size = QSize(280, 240); };
  const Step add_line_stroke = [](Board& b, ZVEWBPagePlace&) { b.Stroke(2, 0, 0x3366CC, 5, 40); };
  const Step grow_last = [](Board& b, ZVEWBPagePlace&) { b.Grow(b.graphs.back().get(), 90); };
  const Step grow_under = [](Board& b, ZVEWBPagePlace&) { b.Grow(b.graphs[0].get(), 30); };
  const Step grow_highlighter = [](Board& b, ZVEWBPagePlace&) { b.Grow(b.graphs[5].get(), 40); };
  const Step own_behind_others = [](Board& b, ZVEWBPagePlace&) {
    for (int i = 0; i < 20; ++i) b.Stroke(2, 0, 0x808000, 3, 40);
    for (int i = 0; i < 3; ++i) b.Stroke(kZVEWBStrokeType, 0, 0x00C000, 6, 5, kMe);
  };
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
      {"zoomed while drawn again", {add_small, add_strokes, delete_one, zoom, add_small}},
      {"resized", {add_small, add_strokes, resize, add_small}},
      {"points added to the newest graph", {add_small, add_line_stroke, grow_last, grow_last, add_small}},
      {"points added under later graphs", {add_small, add_strokes, grow_under, add_small}},
      {"points added to a half-transparent line", {add_small, add_strokes, grow_highlighter}},
      {"own graphs behind others'", {add_small, own_behind_others, add_small}},
      {"points added while drawn again", {add_small, add_strokes, update, grow_under, grow_highlighter}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    ZVEWBPagePlace place = Place(0);
    ZVEWBPageCache cache;
    cache.SetOwner(kMe);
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

// The issue of a page drawn again: graphs arrive while the page also
// changes in a way that needs it drawn again.  After every slice the page
// shown holds what was drawn so far, never less than the slice before, and
// in the end the page as a drawing at once gives it.
TEST(EWBPageCache, APageDrawnAgainShowsWhatIsDrawnSoFarAfterEverySlice) {
  using Change = std::function<void(Board&, ZVEWBPagePlace&)>;
  struct Row {
    const char* name;
    Change change;
  };
  const Row rows[] = {
      {"a graph changed in place", [](Board& b, ZVEWBPagePlace&) { b.list.Touch(b.graphs[0].get()); }},
      {"a graph deleted", [](Board& b, ZVEWBPagePlace&) { b.list.Remove(b.graphs[1].get()); }},
      {"points added under later graphs", [](Board& b, ZVEWBPagePlace&) { b.Grow(b.graphs[0].get(), 20); }},
      {"another page shown", [](Board&, ZVEWBPagePlace& place) { place.page = 1; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    b.Add(3, 0, 0x0000FF, 4, {ZVEWBPoint(10, 10), ZVEWBPoint(100, 40)});
    b.Add(3, 0, 0x00FF00, 4, {ZVEWBPoint(10, 40), ZVEWBPoint(100, 70)});
    for (int i = 0; i < 20; ++i) b.Stroke(2, 1, 0x446688, 3, 100);
    ZVEWBPagePlace place = Place(0);
    ZVEWBPageCache cache;
    ewbdraw::Finish(cache, b.list, place, ewbdraw::Unlimited());
    const int two_lines = ewbdraw::Painted(ewbdraw::Shown(cache, place));
    // 300 strokes of 1,000 points, at scale.
    for (int i = 0; i < 30; ++i) b.Stroke(2, 0, 0x102030 * (i % 7 + 1), 3, 100);
    const uint32_t shown_page = static_cast<uint32_t>(place.page);
    r.change(b, place);
    int before = static_cast<uint32_t>(place.page) == shown_page ? two_lines : 0;
    int slices = 0;
    for (bool done = false; !done && slices < 10000; ++slices) {
      done = cache.Update(b.list, place, ewbdraw::Pieces(4));
      if (done) break;
      // The first slice's strokes are there at once, and nothing drawn
      // goes away until the page drawn again replaces it.
      const int painted = ewbdraw::Painted(ewbdraw::Shown(cache, place));
      if (slices == 0) {
        ASSERT_GT(painted, before);
      } else {
        ASSERT_GE(painted, before) << "slice " << slices;
      }
      before = painted;
    }
    EXPECT_GT(slices, 10);
    EXPECT_TRUE(cache.Image() == ewbdraw::Whole(b.list, place));
    EXPECT_TRUE(ewbdraw::Shown(cache, place) == ewbdraw::Whole(b.list, place));
  }
}

// A graph added while the page is drawn again is on the page shown after
// the next slice, also behind a backlog of others' graphs when it is the
// member's own.
TEST(EWBPageCache, AGraphAddedDuringARedrawIsShownAtTheNextSlice) {
  struct Row {
    const char* name;
    uint32_t owner;
    int others_before;  // others' long strokes added just before it
  };
  const Row rows[] = {
      {"another's graph", kOther, 0},
      {"own graph", kMe, 0},
      {"own graph behind others' strokes", kMe, 30},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    for (int i = 0; i < 60; ++i) b.Stroke(2, 0, 0x00AA00, 3, 100);
    const ZVEWBPagePlace place = Place(0);
    ZVEWBPageCache cache;
    cache.SetOwner(kMe);
    ewbdraw::Finish(cache, b.list, place, ewbdraw::Unlimited());
    b.list.Remove(b.graphs[3].get());
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(cache.Update(b.list, place, ewbdraw::Pieces(4)));
      EXPECT_TRUE(cache.LastFrame().redraw);
    }
    for (int i = 0; i < r.others_before; ++i) b.Stroke(2, 0, 0x808080, 3, 200);
    b.Add(3, 0, 0x0000FF, 10, {ZVEWBPoint(40, 100), ZVEWBPoint(260, 100)}, 1, r.owner);
    EXPECT_FALSE(cache.Update(b.list, place, ewbdraw::Pieces(4)));
    // Along the red line's middle (page y 100), but where the pieces drawn
    // after it in the slice cross it (nothing else is red).
    const QImage shown = ewbdraw::Shown(cache, place);
    int red = 0;
    for (int x = 50; x <= 250; ++x) red += shown.pixelColor(5 + x, 3 + 100) == QColor(255, 0, 0) ? 1 : 0;
    EXPECT_GT(red, 60);
    ewbdraw::Finish(cache, b.list, place, ewbdraw::Pieces(4));
    EXPECT_TRUE(cache.Image() == ewbdraw::Whole(b.list, place));
  }
}

// Points added to a graph are drawn alone, from where its drawing ended,
// in slices of the budget; on top of the page they need no redraw and
// give the page a drawing at once gives.  Under later graphs or on a
// half-transparent line they show at once, and a redraw puts the page
// right after.
TEST(EWBPageCache, AddedPointsAreDrawnAloneFromWhereTheGraphEnded) {
  struct Row {
    const char* name;
    uint32_t type;
    int points_before;
    bool under_later;  // a graph drawn after it
    int points_added;
    bool redraw;  // the page is drawn again afterwards
  };
  const Row rows[] = {
      {"a line on top", 2, 40, false, 20000, false},
      {"a two-point line on top", 3, 2, false, 100, false},
      {"a half-transparent line begun with one point", kZVEWBStrokeType, 1, false, 200, false},
      {"a half-transparent line", kZVEWBStrokeType, 40, false, 200, true},
      {"a line under a later graph", 2, 40, true, 200, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    for (int i = 0; i < 20; ++i) b.Stroke(2, 0, 0x00AA00, 3, 30);
    CZVEWBGraph_C* grown = b.Stroke(r.type, 0, 0xAA0000, 4, r.points_before);
    if (r.under_later) b.Stroke(2, 0, 0x0000AA, 6, 30);
    const ZVEWBPagePlace place = Place(0);
    ZVEWBPageCache cache;
    ewbdraw::Finish(cache, b.list, place, ewbdraw::Unlimited());
    const QImage before = cache.Image();

    b.Grow(grown, r.points_added);
    const QImage whole = ewbdraw::Whole(b.list, place);
    constexpr size_t kBudget = 8;
    const size_t pieces = (r.points_added + kZVEWBSegmentsPerPiece - 1) / kZVEWBSegmentsPerPiece;
    size_t drawn = 0;
    int slices = 0;
    bool done = false;
    // The new points, alone, in slices; every slice shows them as far as
    // they are drawn.
    while (!done && drawn < pieces && slices < 10000) {
      done = cache.Update(b.list, place, ewbdraw::Pieces(kBudget));
      ++slices;
      EXPECT_LE(cache.LastFrame().pieces, kBudget);
      drawn += cache.LastFrame().shown;
    }
    EXPECT_EQ(drawn, pieces);
    EXPECT_EQ(static_cast<size_t>(slices), (pieces + kBudget - 1) / kBudget);
    EXPECT_EQ(cache.LastFrame().appends, 1u);
    EXPECT_EQ(done, !r.redraw);
    if (r.redraw) {
      // Shown at once all the same.
      EXPECT_FALSE(ewbdraw::Shown(cache, place) == before);
      ewbdraw::Finish(cache, b.list, place, ewbdraw::Pieces(kBudget));
    } else {
      EXPECT_FALSE(cache.LastFrame().redraw);
      EXPECT_EQ(cache.LastFrame().graphs, 0u);
    }
    EXPECT_TRUE(cache.Image() == whole);
  }
}

// Another scale, origin or size, also while the page is drawn again: until
// the page is drawn at the new place, the old picture is shown moved and
// scaled to it, the newest graph where it belongs.
TEST(EWBPageCache, AZoomOrResizeShowsTheOldPictureScaledUntilTheNewOneIsDrawn) {
  using Change = std::function<void(ZVEWBPagePlace&)>;
  struct Row {
    const char* name;
    bool redrawing;  // a delete is being drawn when the place changes
    Change change;
  };
  const Row rows[] = {
      {"zoomed out", false, [](ZVEWBPagePlace& p) { p.rate = 0.5; }},
      {"zoomed in and moved", false,
       [](ZVEWBPagePlace& p) {
         p.rate = 1.25;
         p.x = -20;
         p.y = 10;
       }},
      {"resized", false, [](ZVEWBPagePlace& p) { p.size = QSize(400, 300); }},
      {"zoomed while drawn again", true, [](ZVEWBPagePlace& p) { p.rate = 0.5; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    for (int i = 0; i < 60; ++i) b.Stroke(2, 0, 0x00AA00, 3, 100);
    b.Add(3, 0, 0xFF0000, 12, {ZVEWBPoint(40, 100), ZVEWBPoint(260, 100)});
    ZVEWBPagePlace place = Place(0);
    ZVEWBPageCache cache;
    ewbdraw::Finish(cache, b.list, place, ewbdraw::Unlimited());
    if (r.redrawing) {
      b.list.Remove(b.graphs[0].get());
      EXPECT_FALSE(cache.Update(b.list, place, ewbdraw::Pieces(4)));
    }
    r.change(place);
    const int whole_painted = ewbdraw::Painted(ewbdraw::Whole(b.list, place));
    for (int slice = 0; slice < 5; ++slice) {
      ASSERT_FALSE(cache.Update(b.list, place, ewbdraw::Pieces(4)));
      const QImage shown = ewbdraw::Shown(cache, place);
      // The newest graph, a blue line from page point (40, 100) to (260, 100).
      const QColor middle =
          shown.pixelColor(static_cast<int>(150 * place.rate + place.x), static_cast<int>(100 * place.rate + place.y));
      EXPECT_GT(middle.blue(), 200) << "slice " << slice;
      EXPECT_LT(middle.red(), 60) << "slice " << slice;
      EXPECT_GT(ewbdraw::Painted(shown), whole_painted / 4) << "slice " << slice;
    }
    ewbdraw::Finish(cache, b.list, place, ewbdraw::Pieces(4));
    EXPECT_TRUE(cache.Image() == ewbdraw::Whole(b.list, place));
    EXPECT_TRUE(ewbdraw::Shown(cache, place) == cache.Image());
  }
}

}  // namespace
