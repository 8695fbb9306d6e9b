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

QColor OpaqueColour(const CZVEWBGraph_C& graph) {
  return QColor(static_cast<int>(graph.colour & 0xFF), static_cast<int>((graph.colour >> 8) & 0xFF),
                static_cast<int>((graph.colour >> 16) & 0xFF));
}

QPointF At(const ZVEWBPagePlace& place, uint32_t packed) {
  return QPointF(static_cast<double>(packed & 0xFFFF) * place.rate + place.x,
                 static_cast<double>(packed >> 16) * place.rate + place.y);
}

QSize DeviceSize(const ZVEWBPagePlace& place) {
  return QSize(static_cast<int>(std::ceil(place.size.width() * place.pixel_ratio)),
               static_cast<int>(std::ceil(place.size.height() * place.pixel_ratio)));
}

QImage EmptyImage(const ZVEWBPagePlace& place) {
  const QSize device = DeviceSize(place);
  if (device.isEmpty()) return QImage();
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(place.pixel_ratio);
  image.fill(Qt::transparent);
  return image;
}

}  // namespace

void ZVEWBPageCache::Reset(Canvas& canvas, const ZVEWBPagePlace& place, uint64_t revision) {
  const QSize device = DeviceSize(place);
  if (canvas.image.size() == device && !device.isEmpty()) {
    // The same size again: the memory is reused.
    canvas.image.setDevicePixelRatio(place.pixel_ratio);
    canvas.image.fill(Qt::transparent);
  } else {
    canvas.image = EmptyImage(place);
  }
  canvas.place = place;
  canvas.valid = true;
  canvas.revision = revision;
  canvas.next = 0;
  canvas.next_piece = 0;
}

bool ZVEWBPageCache::Update(const ZVEWBGraphList& graphs, const ZVEWBPagePlace& place, const ZVEWBDrawBudget& budget) {
  stats_ = ZVEWBFrameStats{};
  const ZVEWBGraphList::PageState state = graphs.StateOf(place.document_id, place.page);
  if (!front_.valid || !(front_.place == place)) {
    // Another page or another look: nothing drawn so far is of use.
    Reset(front_, place, state.revision);
    redrawing_ = false;
  } else if (!redrawing_ && front_.revision != state.revision) {
    Reset(back_, place, state.revision);
    redrawing_ = true;
  }
  if (!redrawing_) return Draw(graphs, front_, budget);
  stats_.redraw = true;
  if (!Draw(graphs, back_, budget)) return false;
  std::swap(front_, back_);
  redrawing_ = false;
  // Changed again while it was drawn: the next call draws it once more.
  return front_.revision == state.revision;
}

bool ZVEWBPageCache::Draw(const ZVEWBGraphList& graphs, Canvas& canvas, const ZVEWBDrawBudget& budget) {
  if (canvas.image.isNull()) return true;  // nothing to draw on
  const auto now = [&budget] { return budget.clock ? budget.clock() : std::chrono::steady_clock::now(); };
  const auto start = now();
  QPainter painter(&canvas.image);
  painter.setRenderHint(QPainter::Antialiasing);
  bool done = true;
  graphs.ForEachOnPage(
      canvas.place.document_id, canvas.place.page, canvas.next, [&](const CZVEWBGraph_C& graph, uint64_t arrival) {
        int piece = arrival == canvas.next ? canvas.next_piece : 0;
        // A line under way whose graph went leaves nothing behind.
        if (piece == 0) ClearLayer();
        for (;;) {
          const bool spent = (budget.pieces != 0 && stats_.pieces >= budget.pieces) || now() - start >= budget.time;
          if (stats_.pieces > 0 && spent) {
            canvas.next = arrival;
            canvas.next_piece = piece;
            done = false;
            return false;
          }
          const bool more = DrawPiece(painter, graph, piece, canvas.place);
          ++stats_.pieces;
          ++piece;
          if (!more) break;
        }
        if (HalfTransparent(graph)) FlushLayer(painter);
        ++stats_.graphs;
        canvas.next = arrival + 1;
        canvas.next_piece = 0;
        return true;
      });
  return done;
}

bool ZVEWBPageCache::DrawPiece(QPainter& painter, const CZVEWBGraph_C& graph, int piece, const ZVEWBPagePlace& place) {
  const auto& points = graph.points;
  const int count = points.GetSize();
  if (count == 0) return false;
  const QColor colour = OpaqueColour(graph);
  const auto width = static_cast<qreal>(std::min(graph.pen_width, kMaxPenWidth));
  switch (graph.type) {
    case 2:
    case 3:
    case 16: {
      const int segments = count - 1;
      const int from = piece * kZVEWBSegmentsPerPiece;
      if (from >= segments) return false;
      const int to = std::min(from + kZVEWBSegmentsPerPiece, segments);
      const bool layered = HalfTransparent(graph);
      QPainter layer_painter;
      if (layered) {
        const QImage* device = static_cast<const QImage*>(painter.device());
        if (layer_.size() != device->size()) {
          layer_ = QImage(device->size(), QImage::Format_ARGB32_Premultiplied);
          layer_.fill(Qt::transparent);
          layer_dirty_ = QRect();
        }
        layer_.setDevicePixelRatio(device->devicePixelRatio());
        layer_painter.begin(&layer_);
        layer_painter.setRenderHint(QPainter::Antialiasing);
      }
      QPainter& p = layered ? layer_painter : painter;
      p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      p.setBrush(Qt::NoBrush);
      // Where the piece drew (a point has no size, so no QRectF union).
      QPointF low = At(place, points.GetAt(from));
      QPointF high = low;
      for (int i = from; i < to; ++i) {
        const QPointF a = At(place, points.GetAt(i));
        const QPointF b = At(place, points.GetAt(i + 1));
        p.drawLine(a, b);
        low = QPointF(std::min(low.x(), b.x()), std::min(low.y(), b.y()));
        high = QPointF(std::max(high.x(), b.x()), std::max(high.y(), b.y()));
      }
      // Round caps and joins: a dot of the pen's width at each point, each
      // point once (the last point of a piece is the next piece's first).
      if (width >= 2) {
        const qreal radius = width / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        const int last = to == segments ? to : to - 1;
        for (int i = from; i <= last; ++i) p.drawEllipse(At(place, points.GetAt(i)), radius, radius);
      }
      if (layered) {
        const qreal margin = width / 2 + 2;
        layer_dirty_ |= QRectF(low, high).adjusted(-margin, -margin, margin, margin).toAlignedRect();
      }
      return to < segments;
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

void ZVEWBPageCache::FlushLayer(QPainter& painter) {
  if (layer_dirty_.isEmpty()) return;
  const qreal ratio = layer_.devicePixelRatio();
  const QRectF source(layer_dirty_.x() * ratio, layer_dirty_.y() * ratio, layer_dirty_.width() * ratio,
                      layer_dirty_.height() * ratio);
  painter.save();
  painter.setOpacity(0.5);
  painter.drawImage(QRectF(layer_dirty_), layer_, source);
  painter.restore();
  ClearLayer();
}

void ZVEWBPageCache::ClearLayer() {
  if (layer_dirty_.isEmpty() || layer_.isNull()) {
    layer_dirty_ = QRect();
    return;
  }
  QPainter clear(&layer_);
  clear.setCompositionMode(QPainter::CompositionMode_Source);
  clear.fillRect(layer_dirty_, Qt::transparent);
  layer_dirty_ = QRect();
}
