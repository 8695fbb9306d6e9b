#include "sdk/facade/ZVEWBGraphsOverlay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalRoomCmd.h"

ZVEWBGraphsOverlay::ZVEWBGraphsOverlay(CGlobal* global) : m_pGlobal(global) {}

void ZVEWBGraphsOverlay::SetImageView(const ZVRect& image_rect, double image_width) {
  image_rect_ = image_rect;
  image_width_ = image_width;
}

double ZVEWBGraphsOverlay::GetRate() const {
  if (image_width_ <= 0 || image_rect_.width <= 0) return 1.0;
  return image_rect_.width / image_width_;
}

ZVEWBPagePoint ZVEWBGraphsOverlay::Point_D2L(double x, double y) const {
  const double rate = GetRate();
  const double page_x = std::max(0.0, (x - image_rect_.x) / rate);
  const double page_y = std::max(0.0, (y - image_rect_.y) / rate);
  // Page points travel as 16 bits each.
  return ZVEWBPagePoint{static_cast<int32_t>(std::min(page_x, 65535.0)),
                        static_cast<int32_t>(std::min(page_y, 65535.0))};
}

void ZVEWBGraphsOverlay::Point_L2D(ZVEWBPagePoint point, double* x, double* y) const {
  const double rate = GetRate();
  *x = point.x * rate + image_rect_.x;
  *y = point.y * rate + image_rect_.y;
}

void ZVEWBGraphsOverlay::SetPen() {
  // The width goes in the pen-width slot: one place later, in the style
  // slot, every stroke would reach the room 0 wide.
  CGlobal_EWB_SetPen(m_pGlobal, m_crPen, m_crPen, static_cast<uint32_t>(std::max(m_nLine, 0)), 0, 0, 0);
}

void ZVEWBGraphsOverlay::BeginStroke(ZVEWBPagePoint at) {
  CGlobal_EWB_BeginGraph(m_pGlobal, kZVEWBStrokeType, static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y));
  SetPen();
  segment_open_ = true;
}

bool ZVEWBGraphsOverlay::RoomUnreachable() const {
  return m_pGlobal != nullptr && !CGlobal_EWB_CanReachRoom(m_pGlobal);
}

void ZVEWBGraphsOverlay::AbandonStroke() {
  // The graph under way is left unfinished: it is in no list, and the next
  // stroke discards it.  What was sent of the stroke stays.
  ZVLog_Printf(0, "GraphView: the room cannot be reached now; the stroke ends here");
  m_bDrawing = 0;
  segment_open_ = false;
  CGlobal_EWB_EndStroke(m_pGlobal);
}

void ZVEWBGraphsOverlay::DrawGraphStart(double x, double y) {
  if (m_bCanDraw == 0) return;
  if (RoomUnreachable()) {
    ZVLog_Printf(0, "GraphView: the room cannot be reached now; no stroke");
    return;
  }
  m_bDrawing = 1;
  CGlobal_EWB_BeginStroke(m_pGlobal);
  last_ = Point_D2L(x, y);
  BeginStroke(last_);
}

void ZVEWBGraphsOverlay::DrawGraphMove(double x, double y) {
  if (m_bCanDraw == 0 || m_bDrawing == 0) return;
  if (RoomUnreachable()) {
    AbandonStroke();
    return;
  }
  const ZVEWBPagePoint at = Point_D2L(x, y);
  // The next graph of the chain starts at the first move after the last
  // one was sent, where that one ended: a release there then adds none.
  if (!segment_open_) BeginStroke(last_);
  CGlobal_EWB_AddPoint(m_pGlobal, static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y));
  last_ = at;
  const CZVEWBGraph_C* graph = CGlobal_EWB_GetCurGraph(m_pGlobal);
  if (graph == nullptr || graph->points.GetSize() <= kZVEWBStrokeMaxPoints) return;
  // A long stroke travels as a chain of short graphs, each starting where
  // the one before ended, so the others see it grow while it is drawn.
  CGlobal_EWB_EndGraph(m_pGlobal);
  segment_open_ = false;
  setNeedsDisplay();
}

void ZVEWBGraphsOverlay::DrawGraphEnd(double x, double y) {
  if (m_bCanDraw == 0 || m_bDrawing == 0) return;
  if (RoomUnreachable()) {
    AbandonStroke();
    return;
  }
  m_bDrawing = 0;
  const ZVEWBPagePoint at = Point_D2L(x, y);
  // A release where the last graph sent ended adds nothing to see: a graph
  // of that one point again would only be an undo that changes nothing.
  if (segment_open_ || at != last_) {
    if (!segment_open_) BeginStroke(last_);
    CGlobal_EWB_AddPoint(m_pGlobal, static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y));
    CGlobal_EWB_EndGraph(m_pGlobal);
  }
  segment_open_ = false;
  CGlobal_EWB_EndStroke(m_pGlobal);
  setNeedsDisplay();
}

void ZVEWBGraphsOverlay::FlushAll() {
  uint32_t document_id = 0;
  int32_t page = 0;
  CGlobal_EWB_GetCurPage(m_pGlobal, &document_id, &page);
  CGlobal_EWB_FlushAll(m_pGlobal, document_id, page);
  setNeedsDisplay();
}

void ZVEWBGraphsOverlay::Undo() {
  // My last stroke, whole; the graph handed back is freed when it goes out
  // of scope.
  if (CGlobal_EWB_Undo(m_pGlobal) != nullptr) setNeedsDisplay();
}

void ZVEWBGraphsOverlay::SetLine(float width) {
  m_nLine = std::isfinite(width) ? static_cast<int32_t>(std::clamp(width, 0.0f, 65535.0f)) : 0;
  SetPen();
}

void ZVEWBGraphsOverlay::SetColor(double red, double green, double blue, double alpha) {
  auto byte = [](double c) { return static_cast<uint32_t>(std::isfinite(c) ? std::clamp(c, 0.0, 1.0) * 255 : 0); };
  m_crPen = byte(red) | byte(green) << 8 | byte(blue) << 16;
  ZVLog_Printf(0, "SetColor(%f %f %f %f)", red, green, blue, alpha);
  SetPen();
}

std::u16string ZVEWBGraphsOverlay::GraphText(std::string_view stored) {
  std::string bytes;
  bytes.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (static_cast<uint8_t>(stored[i]) == 0xFF && i + 1 < stored.size() &&
        static_cast<uint8_t>(stored[i + 1]) == 0xFF) {
      bytes.push_back('\0');
      ++i;
    } else {
      bytes.push_back(stored[i]);
    }
  }
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // UTF-16 units, least significant byte first; an odd last byte is dropped.
  ZVByteReader r(bytes.data(), bytes.size() & ~size_t{1});
  while (r.Remaining() > 0) text.push_back(static_cast<char16_t>(r.GetU16()));
  return text;
}

int32_t ZVEWBGraphsOverlay::GraphFontSize(const CZVEWBGraph_C& graph) {
  const uint8_t* block = graph.TextBlock();
  if (block == nullptr) return 0;
  const auto height = static_cast<int32_t>(ZVByteReader::U32At(block, kEWBTextBlockSize, 0));
  // The absolute value of the most negative int does not fit.
  return height == INT32_MIN ? INT32_MAX : std::abs(height);
}
