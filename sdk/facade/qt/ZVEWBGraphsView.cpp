#include "sdk/facade/qt/ZVEWBGraphsView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <memory>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/files/ZVEWBGraphList.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"

namespace {

// Font sizes a text graph may ask for; the height comes from the network.
constexpr int kMaxFontPixels = 512;

QPointF Unpack(const ZVEWBGraphsOverlay& overlay, uint32_t packed) {
  double x = 0;
  double y = 0;
  overlay.Point_L2D(ZVEWBPagePoint{static_cast<int32_t>(packed & 0xFFFF), static_cast<int32_t>(packed >> 16)}, &x, &y);
  return QPointF(x, y);
}

}  // namespace

ZVEWBGraphsView::ZVEWBGraphsView(QWidget* parent, CGlobal* global)
    : ZVEWBGraphsOverlay(global), widget_(new Widget(parent, *this)) {
  widget_->setObjectName("ZVEWBGraphsView");
  widget_->show();
}

ZVEWBGraphsView::~ZVEWBGraphsView() { delete widget_.data(); }

void ZVEWBGraphsView::SetFrame(const ZVRect& frame) {
  if (widget_ == nullptr) return;
  widget_->setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                       static_cast<int>(frame.height));
}

void ZVEWBGraphsView::setNeedsDisplay() {
  if (widget_ != nullptr) widget_->update();
}

void ZVEWBGraphsView::Paint(QPainter& painter) {
  uint32_t document_id = 0;
  int32_t page = 0;
  CGlobal_EWB_GetCurPage(m_pGlobal, &document_id, &page);
  const ZVEWBGraphList* graphs = CGlobal_EWB_GetGraphList(m_pGlobal);
  if (graphs == nullptr) return;
  painter.setRenderHint(QPainter::Antialiasing);
  CGlobal_EWB_LockGraphs(m_pGlobal, 1);
  graphs->ForEachOnPage(document_id, page, 0, [&](const CZVEWBGraph_C& g, uint64_t) {
    const CZVEWBGraph_C* graph = &g;
    QColor colour(static_cast<int>(graph->colour & 0xFF), static_cast<int>((graph->colour >> 8) & 0xFF),
                  static_cast<int>((graph->colour >> 16) & 0xFF));
    colour.setAlphaF(graph->type == kZVEWBStrokeType ? 0.5f : 1.0f);
    painter.setPen(QPen(colour, static_cast<qreal>(std::min<uint32_t>(graph->pen_width, 0xFFFF)), Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const CZOvaDWordArray_C& points = graph->points;
    const int count = points.GetSize();
    if (count == 0) return true;
    const QPointF first = Unpack(*this, points.GetAt(0));
    switch (graph->type) {
      case 2:
      case 3:
      case 16: {
        QPainterPath path(first);
        for (int p = 1; p < count; ++p) path.lineTo(Unpack(*this, points.GetAt(p)));
        painter.drawPath(path);
        break;
      }
      case 4:
      case 5:
      case 6:
      case 7: {
        if (count < 2) break;
        const QPointF second = Unpack(*this, points.GetAt(1));
        const QRectF rect(first, QSizeF(second.x() - first.x(), second.y() - first.y()));
        if (graph->type <= 5) {
          painter.drawRect(rect);
        } else {
          painter.drawEllipse(rect);
        }
        break;
      }
      case 8: {
        const std::u16string text = GraphText(graph->text);
        QFont font = painter.font();
        font.setPixelSize(std::clamp(GraphFontSize(*graph), 1, kMaxFontPixels));
        painter.setFont(font);
        // The text's top at the point, as a flipped view draws it.
        const QFontMetricsF metrics(font);
        painter.drawText(QPointF(first.x(), first.y() + metrics.ascent() + 1.0),
                         QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
        break;
      }
      default:
        break;
    }
    return true;
  });
  CGlobal_EWB_LockGraphs(m_pGlobal, 0);
}

ZVEWBGraphsView::Widget::Widget(QWidget* parent, ZVEWBGraphsView& view) : QWidget(parent), view_(view) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

void ZVEWBGraphsView::Widget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  view_.Paint(painter);
}

void ZVEWBGraphsView::Widget::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  view_.DrawGraphStart(event->position().x(), event->position().y());
}

void ZVEWBGraphsView::Widget::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  ZVLog_Printf(0, "GraphView mouseDragged");
  view_.DrawGraphMove(event->position().x(), event->position().y());
}

void ZVEWBGraphsView::Widget::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  ZVLog_Printf(0, "GraphView touchesEnded");
  view_.DrawGraphEnd(event->position().x(), event->position().y());
}

// ---------------------------------------------------------------- the factory's whiteboard part

std::unique_ptr<ZVEWBGraphsOverlay> ZVQtViewFactory::CreateEWBGraphsView(IZVImagePlatformView& image_view,
                                                                         CGlobal* global) {
  return std::make_unique<ZVEWBGraphsView>(static_cast<QWidget*>(image_view.NativeView()), global);
}

std::shared_ptr<const ZVImage> ZVQtViewFactory::LoadImageFile(const std::string& path) {
  QImage file(QString::fromStdString(path));
  if (file.isNull()) return nullptr;
  const QImage rgbx = file.convertToFormat(QImage::Format_RGBX8888);
  auto image = std::make_shared<ZVImage>();
  image->width = rgbx.width();
  image->height = rgbx.height();
  const size_t row = static_cast<size_t>(rgbx.width()) * 4;
  image->pixels.resize(row * static_cast<size_t>(rgbx.height()));
  for (int y = 0; y < rgbx.height(); ++y) {
    const uchar* line = rgbx.constScanLine(y);
    std::copy(line, line + row, image->pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(y)));
  }
  return image;
}
