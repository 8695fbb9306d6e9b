#include "sdk/facade/qt/ZVEWBPageCache.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/facade/ZVEWBGraphsOverlay.h"

namespace {

// Font sizes a text graph may ask for; the height comes from the network.
constexpr int kMaxFontPixels = 512;
// The widest pen drawn; the width comes from the network.
constexpr uint32_t kMaxPenWidth = 0xFFFF;

bool HalfTransparent(const CZVEWBGraph_C& graph) { return graph.type == kZVEWBStrokeType; }

bool IsLine(const CZVEWBGraph_C& graph) { return graph.type == 2 || graph.type == 3 || graph.type == 16; }

// Points a shape or text needs before it shows (it shows nothing more for
// later ones); 0 for types not drawn.
int PointsShown(const CZVEWBGraph_C& graph) {
  if (graph.type >= 4 && graph.type <= 7) return 2;
  return graph.type == 8 ? 1 : 0;
}

int Pieces(const CZVEWBGraph_C& graph) {
  if (!IsLine(graph)) return 1;
  const int segments = graph.points.GetSize() - 1;
  return std::max(1, (segments + kZVEWBSegmentsPerPiece - 1) / kZVEWBSegmentsPerPiece);
}

QColor OpaqueColour(const CZVEWBGraph_C& graph) {
  return QColor(static_cast<int>(graph.colour & 0xFF), static_cast<int>((graph.colour >> 8) & 0xFF),
                static_cast<int>((graph.colour >> 16) & 0xFF));
}

qreal PenWidth(const CZVEWBGraph_C& graph) { return static_cast<qreal>(std::min(graph.pen_width, kMaxPenWidth)); }

QPointF At(const ZVEWBPagePlace& place, uint32_t packed) {
  return QPointF(static_cast<double>(packed & 0xFFFF) * place.rate + place.x,
                 static_cast<double>(packed >> 16) * place.rate + place.y);
}

QSize DeviceSize(const ZVEWBPagePlace& place) {
  return QSize(static_cast<int>(std::ceil(place.size.width() * place.pixel_ratio)),
               static_cast<int>(std::ceil(place.size.height() * place.pixel_ratio)));
}

QImage EmptyImage(QSize device, double pixel_ratio) {
  if (device.isEmpty()) return QImage();
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(pixel_ratio);
  image.fill(Qt::transparent);
  return image;
}

// The page's graph of that arrival number, or null once it went.
const CZVEWBGraph_C* GraphAt(const ZVEWBGraphList& graphs, const ZVEWBPagePlace& place, uint64_t arrival) {
  const CZVEWBGraph_C* found = nullptr;
  graphs.ForEachOnPage(place.document_id, place.page, arrival, [&](const CZVEWBGraph_C& graph, uint64_t at) {
    if (at == arrival) found = &graph;
    return false;
  });
  return found;
}

}  // namespace

bool ZVEWBPageCache::Slice::Spent() const {
  if (drawn < floor) return false;
  if (max_pieces != 0 && drawn >= max_pieces) return true;
  return (clock ? clock() : std::chrono::steady_clock::now()) >= deadline;
}

void ZVEWBPageCache::Reset(Canvas& canvas, const ZVEWBPagePlace& place, uint64_t revision,
                           const ZVEWBGraphList& graphs) {
  const QSize device = DeviceSize(place);
  if (canvas.image.size() == device && !device.isEmpty()) {
    // The same size again: the memory is reused.
    canvas.image.setDevicePixelRatio(place.pixel_ratio);
    canvas.image.fill(Qt::transparent);
  } else {
    canvas.image = EmptyImage(device, place.pixel_ratio);
  }
  canvas.place = place;
  canvas.valid = true;
  canvas.revision = revision;
  canvas.exact = true;
  canvas.next = 0;
  canvas.next_piece = 0;
  canvas.top = 0;
  // Growths before now are in the points the pass will draw.
  canvas.growths = graphs.GrowthStamp();
  canvas.appends.clear();
  canvas.append_under_way = 0;
  canvas.ahead.clear();
  ClearLayer(canvas.layer);
}

bool ZVEWBPageCache::Update(const ZVEWBGraphList& graphs, const ZVEWBPagePlace& place, const ZVEWBDrawBudget& budget) {
  stats_ = ZVEWBFrameStats{};
  place_ = place;
  const ZVEWBGraphList::PageState state = graphs.StateOf(place.document_id, place.page);
  const bool same_page =
      front_.valid && front_.place.document_id == place.document_id && front_.place.page == place.page;
  if (!same_page) {
    // Nothing drawn so far is of use; the new page shows as it is drawn.
    Reset(front_, place, state.revision, graphs);
    redrawing_ = false;
  } else if (front_.place == place) {
    // Back at the shown place: a redraw for another is of no use.
    if (redrawing_ && !(back_.place == place)) redrawing_ = false;
  } else if (!redrawing_ || !(back_.place == place)) {
    // Another scale, origin or size: the shown image stays, moved and
    // scaled, until the page is drawn at the new place.
    Reset(back_, place, state.revision, graphs);
    redrawing_ = true;
  }
  // A canvas with nothing on it yet is as the page is at any revision (the
  // page made since it began, say).
  for (Canvas* c : {&front_, &back_}) {
    if (c->valid && c->top == 0 && c->appends.empty()) {
      c->revision = state.revision;
      c->exact = true;
    }
  }
  const auto faithful = [&state](const Canvas& c) { return c.exact && c.revision == state.revision; };

  const auto start = budget.clock ? budget.clock() : std::chrono::steady_clock::now();
  Slice shown{budget.clock, start + budget.time, budget.pieces, 1, 0};
  if (redrawing_) {
    // Half for the shown image, so that a flood of new graphs cannot hold
    // the redraw back.
    shown.deadline = start + budget.time / 2;
    if (budget.pieces != 0) shown.max_pieces = (budget.pieces + 1) / 2;
  }
  const bool front_done = Draw(graphs, front_, shown, owner_);
  stats_.shown = shown.drawn;
  stats_.pieces = shown.drawn;
  if (front_done && !redrawing_ && !faithful(front_)) {
    Reset(back_, place, state.revision, graphs);
    redrawing_ = true;
  }
  if (!redrawing_) return front_done && faithful(front_);

  stats_.redraw = true;
  if (budget.pieces != 0 && shown.drawn >= budget.pieces) return false;
  Slice rest{budget.clock, start + budget.time, budget.pieces == 0 ? 0 : budget.pieces - shown.drawn, 1, 0};
  const bool back_done = Draw(graphs, back_, rest, 0);
  stats_.pieces += rest.drawn;
  if (!back_done) return false;
  // Everything the shown image holds is in the new one too: new graphs
  // came in order, added points with the growth log.
  std::swap(front_, back_);
  redrawing_ = false;
  // Changed again while it was drawn: the next call draws it once more.
  return faithful(front_);
}

void ZVEWBPageCache::ReadGrowths(const ZVEWBGraphList& graphs, Canvas& canvas) {
  const bool kept = graphs.GrowthsSince(canvas.place.document_id, canvas.place.page, canvas.growths,
                                        [&canvas](uint64_t arrival, int32_t before) {
                                          // A graph not drawn yet is drawn with all its points when its turn
                                          // comes, as is the one under way.
                                          if (arrival >= canvas.next && !canvas.ahead.contains(arrival)) return;
                                          auto [it, made] = canvas.appends.try_emplace(arrival, before);
                                          if (!made) it->second = std::min(it->second, before);
                                        });
  // Fallen behind the log: added points are missing until the page is
  // drawn again.
  if (!kept) canvas.exact = false;
  canvas.growths = graphs.GrowthStamp();
}

bool ZVEWBPageCache::Draw(const ZVEWBGraphList& graphs, Canvas& canvas, Slice& slice, uint32_t owner) {
  if (canvas.image.isNull()) return true;  // nothing to draw on
  ReadGrowths(graphs, canvas);
  QPainter painter(&canvas.image);
  painter.setRenderHint(QPainter::Antialiasing);
  // What stopped within its pieces ends first: a half-transparent line
  // under way holds the layer.
  if (canvas.next_piece > 0 && !DrawInOrder(graphs, canvas, painter, slice, true)) return false;
  if (canvas.append_under_way != 0 && !DrawAppends(graphs, canvas, painter, slice, true)) return false;
  if (owner != 0 && !DrawOwnAhead(graphs, canvas, painter, slice, owner)) return false;
  // Added points before new graphs: a graph growing on top of the page
  // stays on top, which needs no redraw.
  if (!DrawAppends(graphs, canvas, painter, slice, false)) return false;
  return DrawInOrder(graphs, canvas, painter, slice, false);
}

bool ZVEWBPageCache::DrawInOrder(const ZVEWBGraphList& graphs, Canvas& canvas, QPainter& painter, Slice& slice,
                                 bool one) {
  bool done = true;
  graphs.ForEachOnPage(canvas.place.document_id, canvas.place.page, canvas.next,
                       [&](const CZVEWBGraph_C& graph, uint64_t arrival) {
                         int piece = arrival == canvas.next ? canvas.next_piece : 0;
                         if (one && piece == 0) return false;  // the graph under way went
                         if (canvas.ahead.erase(arrival) > 0) {
                           canvas.next = arrival + 1;
                           canvas.next_piece = 0;
                           return true;
                         }
                         // A line under way whose graph went leaves nothing behind.
                         if (piece == 0) ClearLayer(canvas.layer);
                         for (;;) {
                           if (slice.Spent()) {
                             canvas.next = arrival;
                             canvas.next_piece = piece;
                             done = false;
                             return false;
                           }
                           canvas.top = arrival;
                           const bool more = DrawPiece(painter, canvas, graph, piece);
                           ++slice.drawn;
                           ++piece;
                           if (!more) break;
                         }
                         if (HalfTransparent(graph)) FlushLayer(painter, canvas.layer);
                         ++stats_.graphs;
                         canvas.next = arrival + 1;
                         canvas.next_piece = 0;
                         return !one;
                       });
  if (one && done && canvas.next_piece > 0) {
    // The graph under way went, and nothing follows it.
    canvas.next_piece = 0;
    ClearLayer(canvas.layer);
  }
  return done;
}

bool ZVEWBPageCache::DrawOwnAhead(const ZVEWBGraphList& graphs, Canvas& canvas, QPainter& painter, Slice& slice,
                                  uint32_t owner) {
  const ZVEWBPagePlace& place = canvas.place;
  // The graph the pass in arrival order draws next.
  const auto first_in_order = [&] {
    uint64_t first = 0;
    graphs.ForEachOnPage(place.document_id, place.page, canvas.next, [&](const CZVEWBGraph_C&, uint64_t arrival) {
      if (canvas.ahead.contains(arrival)) return true;
      first = arrival;
      return false;
    });
    return first;
  };
  uint64_t first = first_in_order();
  bool done = true;
  graphs.ForEachOfOwner(place.document_id, place.page, owner, canvas.next,
                        [&](const CZVEWBGraph_C& graph, uint64_t arrival) {
                          if (canvas.ahead.contains(arrival)) return true;
                          // A long one waits for its turn: the layer holds one line at a time.
                          if (Pieces(graph) > 1) return false;
                          if (slice.Spent()) {
                            done = false;
                            return false;
                          }
                          ClearLayer(canvas.layer);
                          canvas.top = arrival;
                          DrawPiece(painter, canvas, graph, 0);
                          ++slice.drawn;
                          if (HalfTransparent(graph)) FlushLayer(painter, canvas.layer);
                          ++stats_.graphs;
                          if (arrival == first) {
                            // Its turn anyway: drawn in order (with the own graphs drawn
                            // ahead before it).
                            canvas.next = arrival + 1;
                            std::erase_if(canvas.ahead, [&canvas](uint64_t a) { return a < canvas.next; });
                            first = first_in_order();
                          } else {
                            canvas.ahead.insert(arrival);
                            canvas.exact = false;
                          }
                          return true;
                        });
  return done;
}

bool ZVEWBPageCache::DrawAppends(const ZVEWBGraphList& graphs, Canvas& canvas, QPainter& painter, Slice& slice,
                                 bool one) {
  auto it = one ? canvas.appends.find(canvas.append_under_way) : canvas.appends.begin();
  if (one && it == canvas.appends.end()) {
    canvas.append_under_way = 0;
    ClearLayer(canvas.layer);
    return true;
  }
  while (it != canvas.appends.end()) {
    const CZVEWBGraph_C* graph = GraphAt(graphs, canvas.place, it->first);
    if (graph == nullptr) {
      // Went since: the revision says the page needs drawing again.
      if (canvas.append_under_way == it->first) {
        canvas.append_under_way = 0;
        ClearLayer(canvas.layer);
      }
    } else if (!DrawAppend(canvas, painter, *graph, it->first, it->second, slice)) {
      return false;
    }
    it = canvas.appends.erase(it);
    if (one) break;
  }
  return true;
}

bool ZVEWBPageCache::DrawAppend(Canvas& canvas, QPainter& painter, const CZVEWBGraph_C& graph, uint64_t arrival,
                                int32_t& from, Slice& slice) {
  const int count = graph.points.GetSize();
  if (!IsLine(graph)) {
    // A shape or text shows once it has its points, and changes no more.
    if (from >= PointsShown(graph) || count < PointsShown(graph)) return true;
    if (slice.Spent()) return false;
    if (canvas.top != arrival) canvas.exact = false;
    canvas.top = arrival;
    DrawPiece(painter, canvas, graph, 0);
    ++slice.drawn;
    ++stats_.appends;
    return true;
  }
  const int segments = count - 1;
  int first = std::max(from - 1, 0);
  if (first >= segments) return true;
  if (canvas.append_under_way != arrival) {
    if (slice.Spent()) return false;
    // Drawn on top of the page, the new segments lie where a drawing of
    // the whole page puts them only when nothing was drawn over the graph
    // since, and, for a half-transparent line, when none of it was drawn
    // yet (its layer is gone).
    const bool in_place = canvas.top == arrival && (!HalfTransparent(graph) || first == 0);
    if (!in_place) canvas.exact = false;
    canvas.top = arrival;
    ClearLayer(canvas.layer);
  }
  while (first < segments) {
    if (slice.Spent()) {
      from = first + 1;
      canvas.append_under_way = arrival;
      return false;
    }
    const int last = std::min(first + kZVEWBSegmentsPerPiece, segments);
    DrawSegments(painter, canvas, graph, first, last);
    ++slice.drawn;
    first = last;
  }
  if (HalfTransparent(graph)) FlushLayer(painter, canvas.layer);
  canvas.append_under_way = 0;
  from = count;
  ++stats_.appends;
  return true;
}

bool ZVEWBPageCache::DrawPiece(QPainter& painter, Canvas& canvas, const CZVEWBGraph_C& graph, int piece) {
  const auto& points = graph.points;
  const int count = points.GetSize();
  if (count == 0) return false;
  const ZVEWBPagePlace& place = canvas.place;
  const QColor colour = OpaqueColour(graph);
  const qreal width = PenWidth(graph);
  switch (graph.type) {
    case 2:
    case 3:
    case 16: {
      const int segments = count - 1;
      const int first = piece * kZVEWBSegmentsPerPiece;
      if (first >= segments) return false;
      const int last = std::min(first + kZVEWBSegmentsPerPiece, segments);
      DrawSegments(painter, canvas, graph, first, last);
      return last < segments;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
      if (count < 2) return false;
      painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      const QPointF first = At(place, points.GetAt(0));
      const QPointF second = At(place, points.GetAt(1));
      const QRectF rect(first, QSizeF(second.x() - first.x(), second.y() - first.y()));
      if (graph.type <= 5) {
        painter.drawRect(rect);
      } else {
        painter.drawEllipse(rect);
      }
      return false;
    }
    case 8: {
      std::u16string text = ZVEWBGraphsOverlay::GraphText(graph.Text());
      if (text.size() > static_cast<size_t>(kZVEWBMaxTextUnits)) text.resize(kZVEWBMaxTextUnits);
      QFont font = painter.font();
      font.setPixelSize(std::clamp(ZVEWBGraphsOverlay::GraphFontSize(graph), 1, kMaxFontPixels));
      painter.setFont(font);
      painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // The text's top at the point, as a flipped view draws it.
      const QPointF first = At(place, points.GetAt(0));
      const QFontMetricsF metrics(font);
      painter.drawText(QPointF(first.x(), first.y() + metrics.ascent() + 1.0),
                       QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
      return false;
    }
    default:
      return false;
  }
}

void ZVEWBPageCache::DrawSegments(QPainter& painter, Canvas& canvas, const CZVEWBGraph_C& graph, int first, int last) {
  const auto& points = graph.points;
  const ZVEWBPagePlace& place = canvas.place;
  const qreal width = PenWidth(graph);
  const bool layered = HalfTransparent(graph);
  QPainter layer_painter;
  if (layered) {
    Layer& layer = canvas.layer;
    const QImage* device = static_cast<const QImage*>(painter.device());
    if (layer.image.size() != device->size()) {
      layer.image = QImage(device->size(), QImage::Format_ARGB32_Premultiplied);
      layer.image.fill(Qt::transparent);
      layer.dirty = QRect();
    }
    layer.image.setDevicePixelRatio(device->devicePixelRatio());
    layer_painter.begin(&layer.image);
    layer_painter.setRenderHint(QPainter::Antialiasing);
  }
  QPainter& p = layered ? layer_painter : painter;
  const QColor colour = OpaqueColour(graph);
  const QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  p.setBrush(colour);
  // Round caps and joins: a dot of the pen's width at each point, drawn
  // right after the segment that reaches it (the first point's before the
  // first segment), so the order of what is drawn is the same however the
  // line is cut into pieces or grows.
  const bool dots = width >= 2;
  const qreal radius = width / 2;
  QPointF a = At(place, points.GetAt(first));
  if (dots && first == 0) {
    p.setPen(Qt::NoPen);
    p.drawEllipse(a, radius, radius);
  }
  // Where the segments drew (a point has no size, so no QRectF union).
  QPointF low = a;
  QPointF high = a;
  for (int i = first; i < last; ++i) {
    const QPointF b = At(place, points.GetAt(i + 1));
    // One at a time: drawn together, overlapping segments would blend
    // once, and a line drawn as its points come would differ.
    p.setPen(pen);
    p.drawLine(a, b);
    if (dots) {
      p.setPen(Qt::NoPen);
      p.drawEllipse(b, radius, radius);
    }
    low = QPointF(std::min(low.x(), b.x()), std::min(low.y(), b.y()));
    high = QPointF(std::max(high.x(), b.x()), std::max(high.y(), b.y()));
    a = b;
  }
  if (layered) {
    const qreal margin = width / 2 + 2;
    canvas.layer.dirty |= QRectF(low, high).adjusted(-margin, -margin, margin, margin).toAlignedRect();
  }
}

void ZVEWBPageCache::FlushLayer(QPainter& painter, Layer& layer) {
  if (layer.dirty.isEmpty()) return;
  const qreal ratio = layer.image.devicePixelRatio();
  const QRectF source(layer.dirty.x() * ratio, layer.dirty.y() * ratio, layer.dirty.width() * ratio,
                      layer.dirty.height() * ratio);
  painter.save();
  painter.setOpacity(0.5);
  painter.drawImage(QRectF(layer.dirty), layer.image, source);
  painter.restore();
  ClearLayer(layer);
}

void ZVEWBPageCache::ClearLayer(Layer& layer) {
  if (layer.dirty.isEmpty() || layer.image.isNull()) {
    layer.dirty = QRect();
    return;
  }
  QPainter clear(&layer.image);
  clear.setCompositionMode(QPainter::CompositionMode_Source);
  clear.fillRect(layer.dirty, Qt::transparent);
  layer.dirty = QRect();
}

void ZVEWBPageCache::Paint(QPainter& painter) const {
  if (!front_.valid || front_.image.isNull()) return;
  const ZVEWBPagePlace& drawn = front_.place;
  if (drawn == place_ || drawn.rate <= 0 || place_.rate <= 0) {
    painter.drawImage(QPointF(0, 0), front_.image);
    return;
  }
  // A page point p lies at p * rate + origin in both: the drawn image maps
  // to the new place by the ratio of the rates.
  const double scale = place_.rate / drawn.rate;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.translate(place_.x - drawn.x * scale, place_.y - drawn.y * scale);
  painter.scale(scale, scale);
  painter.drawImage(QPointF(0, 0), front_.image);
  painter.restore();
}
