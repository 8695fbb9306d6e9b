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

// The colour of the widget's pixel at pos as its window shows it (a
// transparent widget shows what lies under it).
QColor DriverPixel(QWidget* widget, const QPoint& pos);
