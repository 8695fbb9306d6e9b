// The whiteboard overlay's drawing of one page, kept in an image between
// paints, so a paint costs what changed, not the whole board:
//
//   - graphs added to the page since the image was drawn are drawn onto it
//     (the page's newest arrival number says which);
//   - once the page's revision moves (a graph went or changed in place),
//     the page is drawn again into a second image while the first is still
//     shown; the second replaces it when done, and a later move of the
//     revision draws once more;
//   - another page, scale, offset or size starts the drawing afresh.
//
// Each call draws at most a budget's worth (a time, and for tests a number
// of pieces) and says whether it is done, so the caller holds the board's
// lock for one frame's work at most and asks again on the next frame.  A
// long stroke is drawn in pieces of a few dozen segments and may span
// frames.
//
// How graphs look (as the overlay has always drawn them): lines (types 2,
// 3, 16) through every point, rectangles (4, 5) and ellipses (6, 7) in the
// rectangle of the first two points, texts (8) at the first point; round
// caps and joins, the graph's colour and width, half transparent for type
// 16.  Lines are drawn as segments with flat caps plus a round dot at each
// point: Qt's raster engine strokes a round-capped antialiased path of a
// thousand random points in seconds, flat-capped segments in a few
// milliseconds.  A half-transparent line is drawn opaque into a layer and
// laid over the page at half alpha when complete, so where it crosses
// itself it is no darker.
//
// GUI thread only (QPainter on QImage); the caller holds the board's lock
// during Update.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

class CZVEWBGraph_C;
class QPainter;
class ZVEWBGraphList;

// Where the page's graphs go: the document page shown, the page picture's
// scale and origin in the overlay (a page point p lies at p * rate +
// origin), the overlay's size and its device pixel ratio.
struct ZVEWBPagePlace {
  uint32_t document_id = 0;
  int32_t page = 0;
  double rate = 1.0;
  double x = 0;
  double y = 0;
  QSize size;
  double pixel_ratio = 1.0;
  bool operator==(const ZVEWBPagePlace&) const = default;
};

// How much one Update may draw.  At least one piece is drawn per call, so
// drawing always moves on.
struct ZVEWBDrawBudget {
  // Half a 60 Hz frame: the other half is the window's own.
  std::chrono::microseconds time{8000};
  size_t pieces = 0;  // 0: no limit by count
  // Null: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// What the last Update drew.
struct ZVEWBFrameStats {
  size_t graphs = 0;    // graphs finished
  size_t pieces = 0;    // pieces drawn (a graph has one or more)
  bool redraw = false;  // into the second image (the page drawn again)
};

// Segments of a line per piece: a piece of random long segments at the
// widest pen still takes a few milliseconds.
inline constexpr int kZVEWBSegmentsPerPiece = 32;
// A text graph shows at most this many UTF-16 units: a record can carry
// megabytes of text, and one line of it is laid out in one piece.
inline constexpr int kZVEWBMaxTextUnits = 4096;

class ZVEWBPageCache {
 public:
  // Draws what the page needs, within the budget.  True when the image
  // shows the page as the board holds it now.
  bool Update(const ZVEWBGraphList& graphs, const ZVEWBPagePlace& place, const ZVEWBDrawBudget& budget);
  // The image to show (transparent where nothing is drawn); null before
  // the first Update.
  const QImage& Image() const { return front_.image; }
  const ZVEWBFrameStats& LastFrame() const { return stats_; }

 private:
  struct Canvas {
    QImage image;
    ZVEWBPagePlace place;
    bool valid = false;
    uint64_t revision = 0;  // the page's revision it was begun at
    uint64_t next = 0;      // arrival number of the next graph to draw
    int next_piece = 0;     // pieces of that graph drawn already
  };
  // Starts the canvas empty for the place at the revision.
  void Reset(Canvas& canvas, const ZVEWBPagePlace& place, uint64_t revision);
  // Draws from the canvas's next graph on; true when the page is drawn.
  bool Draw(const ZVEWBGraphList& graphs, Canvas& canvas, const ZVEWBDrawBudget& budget);
  // Draws piece number piece of the graph; true when more pieces follow.
  bool DrawPiece(QPainter& painter, const CZVEWBGraph_C& graph, int piece, const ZVEWBPagePlace& place);
  // The half-transparent line under way, laid over the canvas and cleared.
  void FlushLayer(QPainter& painter);
  void ClearLayer();

  Canvas front_;
  Canvas back_;
  bool redrawing_ = false;  // back_ is being drawn
  // Opaque drawing of the half-transparent line under way, and where it
  // drew.
  QImage layer_;
  QRect layer_dirty_;
  ZVEWBFrameStats stats_;
};
