// The whiteboard as a user draws on it and sees it: a drag of the pointer
// through given points, the strokes of the shown page where the whiteboard
// draws them, and the colour of a pixel as the window shows it.
//
// GUI thread only, inside the application's run.
#pragma once

#include <QColor>
#include <QPoint>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class QWidget;

// "x,y x,y ..." in a widget's own coordinates: at least `fewest` points,
// each within 0..65535; nothing when the text is not that.
std::optional<std::vector<QPoint>> DriverParsePoints(const QString& text, size_t fewest);

// The left button pressed at the first point, the pointer moved through
// every following point with the button held, released at the last.
void DriverDrag(QWidget* widget, const std::vector<QPoint>& points);

// Every point of the graphs of the whiteboard's current page, in the order
// the core lists them, where the drawing overlay puts them (its own
// coordinates, rounded); a point repeating the one before (a graph starts
// where the last one ended) counts once.  Empty without a whiteboard.
std::vector<QPoint> DriverWhiteboardPoints();

// How many graphs the core holds for the whiteboard's current page (0
// without a whiteboard): what a flood of records left of the page.
size_t DriverWhiteboardGraphCount();

// Sends a text graph to the room with its top left corner at pos of the
// drawing overlay (its own coordinates), as a client with a text tool
// sends one: the pen's colour, a font 24 pixels high.  False without a
// whiteboard, or for an empty text or one that holds U+00FF or U+FFFF
// (their bytes cannot be told from the stored form of a zero byte).
bool DriverSendWhiteboardText(const QPoint& pos, const QString& text);

struct DriverWhiteboardText {
  QPoint at;  // where the overlay puts the text's point
  QString text;
};
// The text graphs of the whiteboard's current page, in the order the core
// lists them.
std::vector<DriverWhiteboardText> DriverWhiteboardTexts();

// The colour of the widget's pixel at pos as its window shows it (a
// transparent widget shows what lies under it).
QColor DriverPixel(QWidget* widget, const QPoint& pos);
