// The whiteboard overlay's drawing of one page, kept in an image between
// paints, so a paint costs what changed, not the whole board:
//
//   - graphs added to the page since the image was drawn are drawn onto it
//     in arrival order (the page's arrival numbers say which), the
//     member's own (SetOwner) ahead of a backlog of others';
//   - points a graph gained at its end (the list's growth log) are drawn
//     onto it alone, from the point where its drawing ended;
//   - where that cannot give what a drawing of the whole page at once
//     gives (a graph went or changed in place, points added to a graph
//     under later ones or to a half-transparent line, own graphs drawn
//     ahead), the page is drawn again into a second image while the first
//     is still shown and kept up to date with what arrives; the second
//     replaces it when done;
//   - another scale, origin or size: the page is drawn at the new place
//     into the second image, and meanwhile the first is shown moved and
//     scaled to it (Paint);
//   - another page starts the drawing afresh, shown as far as it got.
//
// So what is shown never waits for a redraw: new graphs and new points
// show at the next paint, and a redraw only puts the layering right.
//
// Each call draws at most a budget's worth (a time, and for tests a number
// of pieces) and says whether it is done, so the caller holds the board's
// lock for one frame's work at most and asks again on the next frame.
// While the page is drawn again the shown image gets at most half the
// budget, so a flood of new graphs cannot hold a redraw back.  A long
// stroke, or many points added to one, is drawn in pieces of a few dozen
// segments and may span frames.
//
// How graphs look (as the overlay has always drawn them): lines (types 2,
// 3, 16) through every point, rectangles (4, 5) and ellipses (6, 7) in the
// rectangle of the first two points, texts (8) at the first point; round
// caps and joins, the graph's colour and width, half transparent for type
// 16.  Lines are drawn as segments with flat caps plus a round dot at each
// point: Qt's raster engine strokes a round-capped antialiased path of a
// thousand random points in seconds, flat-capped segments in a few
// milliseconds.  Each segment and its end's dot are drawn one at a time,
// in the order of the points, so a line gives the same pixels whether it
// is drawn at once, in pieces or as its points come.  A half-transparent
// line is drawn opaque into a layer and laid over the page at half alpha
// when complete, so where it crosses itself it is no darker.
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
#include <map>
#include <unordered_set>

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
  size_t shown = 0;     // of them onto the image shown
  size_t appends = 0;   // graphs whose added points were drawn to the end
  bool redraw = false;  // the page is being drawn again into the second image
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
  // shows the page at the place as the board holds it now.
  bool Update(const ZVEWBGraphList& graphs, const ZVEWBPagePlace& place, const ZVEWBDrawBudget& budget);
  // Paints the page as drawn so far at the place of the last Update, in
  // overlay coordinates: the kept image, or while the page is drawn again
  // for another scale, origin or size, the last image moved and scaled to
  // the new place.
  void Paint(QPainter& painter) const;
  // New graphs of this owner (the member at this window) are drawn ahead
  // of others' not yet drawn; 0 for none.
  void SetOwner(uint32_t owner) { owner_ = owner; }
  // The image shown (transparent where nothing is drawn), at its own
  // place; null before the first Update.
  const QImage& Image() const { return front_.image; }
  const ZVEWBFrameStats& LastFrame() const { return stats_; }

 private:
  // Opaque drawing of a half-transparent line under way, and where it drew.
  struct Layer {
    QImage image;
    QRect dirty;
  };
  struct Canvas {
    QImage image;
    ZVEWBPagePlace place;
    bool valid = false;
    uint64_t revision = 0;  // the page's revision it was begun at
    // Drawn as a drawing of the whole page at once would be, but for the
    // changes the revision counts.
    bool exact = true;
    uint64_t next = 0;     // the pass in arrival order: the next graph
    int next_piece = 0;    // pieces of that graph drawn already
    uint64_t top = 0;      // arrival number of the graph drawn last
    uint64_t growths = 0;  // the list's growth log read up to here
    // Graphs drawn that gained points since: the first point not drawn.
    std::map<uint64_t, int32_t> appends;
    uint64_t append_under_way = 0;  // stopped within its pieces
    // Own graphs drawn ahead of the pass in arrival order, which skips them.
    std::unordered_set<uint64_t> ahead;
    Layer layer;
  };
  // Pieces drawn against a share of the budget.
  struct Slice {
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::chrono::steady_clock::time_point deadline;
    size_t max_pieces = 0;  // 0: no limit by count
    size_t floor = 1;       // pieces drawn whatever the time
    size_t drawn = 0;
    bool Spent() const;
  };

  // Starts the canvas empty for the place at the revision.
  void Reset(Canvas& canvas, const ZVEWBPagePlace& place, uint64_t revision, const ZVEWBGraphList& graphs);
  // Reads the growth log into the canvas's appends.
  static void ReadGrowths(const ZVEWBGraphList& graphs, Canvas& canvas);
  // Brings the canvas up to date within the slice; true when done.
  bool Draw(const ZVEWBGraphList& graphs, Canvas& canvas, Slice& slice, uint32_t owner);
  // The pass in arrival order, from the canvas's next graph; with one, it
  // stops after the graph under way.  True when it got to the end.
  bool DrawInOrder(const ZVEWBGraphList& graphs, Canvas& canvas, QPainter& painter, Slice& slice, bool one);
  // The owner's graphs not drawn yet, each of one piece, ahead of others'.
  bool DrawOwnAhead(const ZVEWBGraphList& graphs, Canvas& canvas, QPainter& painter, Slice& slice, uint32_t owner);
  // The points a graph gained; from: its first point not drawn, moved on
  // as pieces are drawn.  True when drawn to the end.
  bool DrawAppend(Canvas& canvas, QPainter& painter, const CZVEWBGraph_C& graph, uint64_t arrival, int32_t& from,
                  Slice& slice);
  bool DrawAppends(const ZVEWBGraphList& graphs, Canvas& canvas, QPainter& painter, Slice& slice, bool one);
  // Draws piece number piece of the graph; true when more pieces follow.
  static bool DrawPiece(QPainter& painter, Canvas& canvas, const CZVEWBGraph_C& graph, int piece);
  // Segments first to last - 1 of a line (segment i joins points i and
  // i + 1).
  static void DrawSegments(QPainter& painter, Canvas& canvas, const CZVEWBGraph_C& graph, int first, int last);
  // The half-transparent line under way, laid over the canvas and cleared.
  static void FlushLayer(QPainter& painter, Layer& layer);
  static void ClearLayer(Layer& layer);

  Canvas front_;
  Canvas back_;
  bool redrawing_ = false;  // back_ is being drawn
  ZVEWBPagePlace place_;    // of the last Update
  uint32_t owner_ = 0;
  ZVEWBFrameStats stats_;
};
