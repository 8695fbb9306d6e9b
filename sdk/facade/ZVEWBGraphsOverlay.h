// The whiteboard's drawing overlay without its window part: the pen, the
// permission to draw, the stroke in progress, the page picture's place
// and scale, and the core calls behind them.  It lies over the whiteboard
// page view (ZVEWBView), which owns it.  The window part subclasses it:
// ZVEWBGraphsView (sdk/facade/qt) paints the graphs with QPainter and
// turns mouse drags into strokes; the headless overlay (tests, programs
// without windows) counts the redraws it was asked for.
//
// Coordinates: the overlay covers the page view, origin at the top left, y
// downwards, as the page picture's own pixels.  Point_D2L is therefore
// (point - picture origin) / GetRate, each part at least 0; drawing maps a
// page point back with page x scale + origin.
//
// Main thread only.  The core's graph list is shared with the receive
// thread: a painter walks it only inside CGlobal_EWB_ReadBoard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/facade/IZVViewFactory.h"

struct CGlobal;
class CZVEWBGraph_C;

// The pen at creation: green (0x00BBGGRR) and 8 pixels wide.
inline constexpr uint32_t kZVEWBDefaultPen = 0xFF00;
inline constexpr int32_t kZVEWBDefaultLine = 8;
// The type of a freehand graph drawn with the mouse.
inline constexpr uint32_t kZVEWBStrokeType = 16;
// A stroke graph holding more points than this is sent and a new one starts
// at the next move.  The graphs of one drag are one stroke to the core,
// which an undo takes back whole.
inline constexpr int kZVEWBStrokeMaxPoints = 4;

struct ZVEWBPagePoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const ZVEWBPagePoint&) const = default;
};

class ZVEWBGraphsOverlay {
 public:
  // The record is not owned; null makes every core call a no-op.
  explicit ZVEWBGraphsOverlay(CGlobal* global);
  virtual ~ZVEWBGraphsOverlay() = default;
  ZVEWBGraphsOverlay(const ZVEWBGraphsOverlay&) = delete;
  ZVEWBGraphsOverlay& operator=(const ZVEWBGraphsOverlay&) = delete;

  // ---- The window part ----
  // The overlay's frame in the page view (the page view's bounds).
  virtual void SetFrame(const ZVRect& frame) = 0;
  // The overlay draws again (setNeedsDisplay: YES).
  virtual void setNeedsDisplay() = 0;
  // QWidget* under Qt; the headless record otherwise.
  virtual void* NativeView() = 0;

  // ---- The overlay's operations ----
  void SetCanDraw(bool can_draw) { m_bCanDraw = can_draw ? 1 : 0; }
  bool IsCanDraw() const { return m_bCanDraw != 0; }
  // Where the page picture lies in the overlay and its width in pixels (0
  // while there is none): SetImageView of the page view's image view.
  void SetImageView(const ZVRect& image_rect, double image_width);
  // View pixels per page pixel; 1 without a picture.
  double GetRate() const;
  ZVEWBPagePoint Point_D2L(double x, double y) const;
  // Where a page point lies in the overlay.
  void Point_L2D(ZVEWBPagePoint point, double* x, double* y) const;

  // A mouse stroke, points in overlay coordinates; ignored while drawing is
  // not allowed.  While the core cannot reach the room (a reconnection)
  // none starts, and one under way ends at the next point: the room would
  // not see it (CGlobal_EWB_CanReachRoom).
  void DrawGraphStart(double x, double y);
  void DrawGraphMove(double x, double y);
  void DrawGraphEnd(double x, double y);

  void drawGraph() { setNeedsDisplay(); }
  void FlushAll();
  void Undo();
  void SetLine(float width);
  // Components 0 to 1.
  void SetColor(double red, double green, double blue, double alpha);

  // A text graph's stored text as UTF-16: each 0xFF 0xFF pair stands for a
  // zero byte; the text ends with the stored bytes (an odd last byte is
  // dropped).
  static std::u16string GraphText(std::string_view stored);
  // A text graph's font size in pixels: the absolute font height, the first
  // int of its font record; 0 without one.
  static int32_t GraphFontSize(const CZVEWBGraph_C& graph);

  uint32_t Pen() const { return m_crPen; }
  int32_t Line() const { return m_nLine; }
  bool IsDrawing() const { return m_bDrawing != 0; }

 protected:
  CGlobal* m_pGlobal;

 private:
  void SetPen();
  // Begins the next graph of the stroke at the page point.
  void BeginStroke(ZVEWBPagePoint at);
  bool RoomUnreachable() const;
  void AbandonStroke();

  uint32_t m_crPen = kZVEWBDefaultPen;
  int32_t m_nLine = kZVEWBDefaultLine;
  char m_bCanDraw = 1;
  char m_bDrawing = 0;
  // The stroke's graph under way is begun (false between the send of one
  // graph of the chain and the next move), and the stroke's last point.
  bool segment_open_ = false;
  ZVEWBPagePoint last_;
  ZVRect image_rect_;
  double image_width_ = 0;
};
