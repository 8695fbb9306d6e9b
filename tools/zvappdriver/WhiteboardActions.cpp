/*
 * Drives and reads the whiteboard. DriverDrag sends a press, moves with the button held and a
 * release to a widget. The readers walk the graphs of the shown page through
 * ForEachGraphOfThePage, which gets the current page from the core and maps each packed page point
 * through the overlay into view coordinates. DriverSendWhiteboardText builds a text graph in the
 * stored text form and sends it to the room, and DriverPixel grabs one pixel of the window.
 */
#include "tools/zvappdriver/WhiteboardActions.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/dARazaravARA.h"
#include "tools/zvappdriver/DriverWait.h"

namespace {

constexpr int kMaxCoordinate = 65535;

// The overlay's widget exists only once the room window made the page
// view, so asking for the view then makes none.
bool HasWhiteboard() {
  // Searches every widget of the application by objectName, visible or not, and stops at the first
  // overlay widget.
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == QLatin1String("ZVEWBGraphsView")) return true;
  }
  return false;
}

// A packed page point (x low, y high) in the view's coordinates.
QPoint ViewPoint(const ZVEWBGraphsOverlay& overlay, uint32_t packed) {
  double x = 0;
  double y = 0;
  // Example: packed 0x00C80064 gives page point (100, 200); Point_L2D gives doubles, which are
  // rounded to the nearest pixel.
  overlay.Point_L2D(ZVEWBPagePoint{static_cast<int32_t>(packed & 0xFFFF), static_cast<int32_t>(packed >> 16)}, &x, &y);
  return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

// Calls visit for each graph of the page the whiteboard shows, with the
// graph list locked.
template <typename Visit>
void ForEachGraphOfThePage(Visit visit) {
  dARazaravARA& sdk = dARazaravARA::getCurrentSDK();
  CGlobal* g = sdk.Global();
  // Without a global or an overlay widget nothing is visited, so the readers give empty lists or
  // 0.
  if (g == nullptr || !HasWhiteboard()) return;
  ZVEWBView* view = sdk.EWBViewCreate();
  if (view == nullptr) return;
  const ZVEWBGraphsOverlay& overlay = view->GraphView();
  uint32_t document_id = 0;
  int32_t page = 0;
  // The document id and page number of the shown page, which select the graphs below.
  CGlobal_EWB_GetCurPage(g, &document_id, &page);
  (void)CGlobal_EWB_ReadBoard(g, [&](const ZVEWBGraphList& graphs) {
    // The visitor returns true for every graph, and the uint64_t that comes with each graph is
    // ignored.
    graphs.ForEachOnPage(document_id, page, 0, [&](const CZVEWBGraph_C& graph, uint64_t) {
      visit(graph, overlay);
      return true;
    });
  });
}

}  // namespace

std::optional<std::vector<QPoint>> DriverParsePoints(const QString& text, size_t fewest) {
  std::vector<QPoint> points;
  // Runs of spaces are skipped; each pair must be exactly two integers joined by one comma, so
  // "3,4,5" or "3" rejects the whole text. Example: "10,20 30,40" gives (10,20) and (30,40).
  for (const QString& pair : text.split(u' ', Qt::SkipEmptyParts)) {
    const QStringList xy = pair.split(u',');
    bool x_ok = false;
    bool y_ok = false;
    // A pair of the wrong shape leaves both flags false and is rejected below.
    const int x = xy.size() == 2 ? xy[0].toInt(&x_ok) : 0;
    const int y = xy.size() == 2 ? xy[1].toInt(&y_ok) : 0;
    if (!x_ok || !y_ok || x < 0 || y < 0 || x > kMaxCoordinate || y > kMaxCoordinate) return std::nullopt;
    points.emplace_back(x, y);
  }
  // An empty text gives no points and is refused even when fewest is 0.
  if (points.empty() || points.size() < fewest) return std::nullopt;
  return points;
}

void DriverDrag(QWidget* widget, const std::vector<QPoint>& points) {
  const QPointer<QWidget> guard(widget);
  // With one point the press and the release are both at it; with two points there are no moves.
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, points.front());
  for (size_t i = 1; i + 1 < points.size() && guard; ++i) {
    const QPointF at(points[i]);
    // Reports no button change, with the left button held, as a real drag does.
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
  }
  if (guard) QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, points.back());
  DriverSettle();
}

std::vector<QPoint> DriverWhiteboardPoints() {
  std::vector<QPoint> out;
  ForEachGraphOfThePage([&out](const CZVEWBGraph_C& graph, const ZVEWBGraphsOverlay& overlay) {
    for (int p = 0; p < graph.points.GetSize(); ++p) {
      const QPoint at = ViewPoint(overlay, graph.points.GetAt(p));
      // Only consecutive repeats are merged; a point seen earlier but not just before is added
      // again.
      if (out.empty() || out.back() != at) out.push_back(at);
    }
  });
  return out;
}

size_t DriverWhiteboardGraphCount() {
  size_t count = 0;
  ForEachGraphOfThePage([&count](const CZVEWBGraph_C&, const ZVEWBGraphsOverlay&) { ++count; });
  return count;
}

bool DriverSendWhiteboardText(const QPoint& pos, const QString& text) {
  dARazaravARA& sdk = dARazaravARA::getCurrentSDK();
  CGlobal* g = sdk.Global();
  if (g == nullptr || !HasWhiteboard() || text.isEmpty()) return false;
  // Stored as UTF-16 little-endian, each zero byte as 0xFF 0xFF.
  std::string stored;
  for (const QChar c : text) {
    if (c.unicode() == 0x00FF || c.unicode() == 0xFFFF) return false;
    // Low byte first: 'A' (0x0041) gives 0x41, then its zero high byte as 0xFF 0xFF.
    for (const uint8_t byte : {static_cast<uint8_t>(c.unicode() & 0xFF), static_cast<uint8_t>(c.unicode() >> 8)}) {
      if (byte == 0) {
        stored += "\xFF\xFF";
      } else {
        stored.push_back(static_cast<char>(byte));
      }
    }
  }
  ZVEWBView* view = sdk.EWBViewCreate();
  if (view == nullptr) return false;
  const ZVEWBGraphsOverlay& overlay = view->GraphView();
  const ZVEWBPagePoint at = overlay.Point_D2L(pos.x(), pos.y());
  uint32_t document_id = 0;
  int32_t page = 0;
  CGlobal_EWB_GetCurPage(g, &document_id, &page);
  // A sequence of its own, far from the ones the overlay's strokes count.
  static uint32_t sequence = 0x7FFF0000;
  CZVEWBGraph_C graph(kEWBText, document_id, ++sequence, CGlobal_OwnUserID(g), static_cast<uint32_t>(page));
  graph.SetStyle(overlay.Pen(), 0, 1, 0, 0, 0);
  graph.SetText(stored);
  // The font record's first int is the font height (negative: the
  // character height), little-endian.
  std::array<uint8_t, kEWBTextBlockSize> block{};
  // The bytes of -24 in two's complement go low byte first into the block's first four bytes; the
  // rest stay zero.
  const uint32_t height = static_cast<uint32_t>(-24);
  for (int i = 0; i < 4; ++i) block[static_cast<size_t>(i)] = static_cast<uint8_t>(height >> (8 * i));
  graph.SetTextBlock(block.data());
  // The converted page point is the text's only point, its top left corner.
  graph.AddFirstPoint(static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y));
  CGlobal_EWB_SendAddGraph(g, page, document_id, &graph);
  // The send gives no result here, so true only means the graph was handed over.
  return true;
}

std::vector<DriverWhiteboardText> DriverWhiteboardTexts() {
  std::vector<DriverWhiteboardText> out;
  ForEachGraphOfThePage([&out](const CZVEWBGraph_C& graph, const ZVEWBGraphsOverlay& overlay) {
    // Texts without a point are skipped, because the point is where the text sits.
    if (graph.type != kEWBText || graph.points.GetSize() < 1) return;
    const std::u16string text = ZVEWBGraphsOverlay::GraphText(graph.Text());
    out.push_back({ViewPoint(overlay, graph.points.GetAt(0)),
                   QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))});
  });
  return out;
}

QColor DriverPixel(QWidget* widget, const QPoint& pos) {
  QWidget* window = widget->window();
  // A 1×1 grab of the window, not of the widget, gives what the window draws there; pos is first
  // mapped into the window's coordinates.
  const QImage shot = window->grab(QRect(widget->mapTo(window, pos), QSize(1, 1))).toImage();
  // An empty grab gives an invalid QColor.
  return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}
