// The drawer's frame rule and the conversion of y-up frames into Qt's
// screen coordinates: pure arithmetic, no display.
#include <gtest/gtest.h>

#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

#include "app/widgets/BRDrawer.h"
#include "app/widgets/SpecGeometry.h"

namespace {

// Formats a rect for failure messages; std::to_string prints doubles with six decimals.
std::string Show(const QRectF& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + ", " +
         std::to_string(r.height()) + ")";
}

// Every edge is checked closed and open, with and without an offset. The left and bottom edges
// apply the offset only when open, moving the drawer back toward the parent: left 20 → 30, bottom
// 140 → 150. The right and top edges apply it only when closed, pushing the drawer outward: right
// 420 → 430, top 440 → 450. Edge 7 matches no named edge, so the frame stays centred.
TEST(BRDrawerFrame, EveryEdgeClosedAndOpen) {
  // Parent (100, 200, 400, 300), drawer 80 x 60: centred at (260, 320).
  const QRectF parent(100, 200, 400, 300);
  const QSizeF content(80, 60);
  struct Row {
    const char* name;
    // A plain integer so that a row can carry 7, a value none of the named edges has.
    std::uint64_t edge;
    bool closed;
    double offset;
    QRectF want;
  };
  const Row rows[] = {
      {"left closed", BRDrawer::kLeftEdge, true, 0, {100, 320, 80, 60}},
      {"left open", BRDrawer::kLeftEdge, false, 0, {20, 320, 80, 60}},
      {"left open overlaps by the offset", BRDrawer::kLeftEdge, false, 10, {30, 320, 80, 60}},
      {"left closed ignores the offset", BRDrawer::kLeftEdge, true, 10, {100, 320, 80, 60}},
      {"bottom closed", BRDrawer::kBottomEdge, true, 0, {260, 200, 80, 60}},
      {"bottom open", BRDrawer::kBottomEdge, false, 0, {260, 140, 80, 60}},
      {"bottom open overlaps by the offset", BRDrawer::kBottomEdge, false, 10, {260, 150, 80, 60}},
      {"right closed", BRDrawer::kRightEdge, true, 0, {420, 320, 80, 60}},
      {"right closed sticks out by the offset", BRDrawer::kRightEdge, true, 10, {430, 320, 80, 60}},
      {"right open", BRDrawer::kRightEdge, false, 0, {500, 320, 80, 60}},
      {"right open ignores the offset", BRDrawer::kRightEdge, false, 10, {500, 320, 80, 60}},
      {"top closed", BRDrawer::kTopEdge, true, 0, {260, 440, 80, 60}},
      {"top closed sticks out by the offset", BRDrawer::kTopEdge, true, 10, {260, 450, 80, 60}},
      {"top open", BRDrawer::kTopEdge, false, 0, {260, 500, 80, 60}},
      {"unknown edge stays centred, closed", 7, true, 10, {260, 320, 80, 60}},
      {"unknown edge stays centred, open", 7, false, 10, {260, 320, 80, 60}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QRectF got = BRDrawer::contentWindowFrame(parent, content, r.offset, r.edge, r.closed);
    EXPECT_EQ(got, r.want) << Show(got);
  }
}

TEST(BRDrawerFrame, LoginWindowDrawer) {
  const QRectF parent(770, 350, 400, 300);
  const QSizeF content(280, 100);
  // Centred at 770 + (400 − 280) / 2 = 830. When closed the drawer sits at the parent's y of 350;
  // when open it sits 100 lower, at 250.
  EXPECT_EQ(BRDrawer::contentWindowFrame(parent, content, 0, BRDrawer::kBottomEdge, true), QRectF(830, 350, 280, 100));
  EXPECT_EQ(BRDrawer::contentWindowFrame(parent, content, 0, BRDrawer::kBottomEdge, false), QRectF(830, 250, 280, 100));
}

TEST(BRDrawerFrame, RightEdgeOffsetSticksOutBeyondTheParent) {
  const QRectF parent(770, 350, 400, 300);
  const QRectF closed = BRDrawer::contentWindowFrame(parent, QSizeF(280, 100), 10, BRDrawer::kRightEdge, true);
  // The closed right-edge frame ends at 770 + 400 + 10 = 1180, so its x is 1180 − 280 = 900.
  EXPECT_DOUBLE_EQ(closed.x() + closed.width(), parent.x() + parent.width() + 10);
}

// x is kept and y becomes screenBottom − y − height. For example 1024 − 250 − 100 = 674, and for
// the screen starting at 100 the bottom is 700, so 700 − 20 − 40 = 640. The four checks also
// require both directions to round-trip exactly.
TEST(SpecGeometry, FlipsAboutThePrimaryScreensBottom) {
  struct Row {
    const char* name;
    QRect screen;
    QRectF yUp;
    QRectF qt;
  };
  const Row rows[] = {
      {"the login drawer on 1280 x 1024", {0, 0, 1280, 1024}, {830, 250, 280, 100}, {830, 674, 280, 100}},
      {"a window at the origin sits on the bottom", {0, 0, 1280, 1024}, {0, 0, 100, 50}, {0, 974, 100, 50}},
      {"a screen that does not start at 0", {0, 100, 800, 600}, {10, 20, 30, 40}, {10, 640, 30, 40}},
      {"below the primary screen", {0, 0, 1280, 1024}, {5, -200, 10, 100}, {5, 1124, 10, 100}},
      {"fractions are kept", {0, 0, 1000, 1000}, {1.5, 2.25, 3, 4}, {1.5, 993.75, 3, 4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const SpecGeometry geometry(r.screen);
    EXPECT_EQ(geometry.toQt(r.yUp), r.qt) << Show(geometry.toQt(r.yUp));
    EXPECT_EQ(geometry.fromQt(r.qt), r.yUp);
    EXPECT_EQ(geometry.fromQt(geometry.toQt(r.yUp)), r.yUp);
    EXPECT_EQ(geometry.toQt(geometry.fromQt(r.qt)), r.qt);
  }
}

TEST(SpecGeometry, WindowGeometryIsRoundedToPixels) {
  const SpecGeometry geometry(QRect(0, 0, 1000, 1000));
  // 10.4 is expected to become 10, and y becomes 1000 − 20 − 40 = 940.
  EXPECT_EQ(geometry.toQtRect(QRectF(10.4, 20.0, 30.0, 40.0)), QRect(10, 940, 30, 40));
}

}  // namespace
