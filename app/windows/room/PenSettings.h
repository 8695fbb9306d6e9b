// The whiteboard pen of the meeting room window: the colour and line width
// lists of its two combo boxes, and what an index of each gives.  The
// chosen indexes live in the settings ("whiteColor", "whiteLine") as
// decimal texts, so the next room window draws with the same pen.
//
// Pure data and functions; any thread.
#pragma once

#include <QStringList>

#include <optional>

struct PenColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  const char* log = "";  // the log text ("颜色：绿")
};
struct PenLine {
  float width = 0;
  const char* log = "";  // the log text ("线宽：4")
};

// "绿", "蓝", "黄", "黑", "红".
QStringList WhiteColorItems();
// "4", "8", "12", "16".
QStringList WhiteLineItems();

// Pure green, blue, yellow, black and red (the drawing overlay starts pure
// green, so an unchosen pen and the first item agree); nullopt outside 0
// to 4.
std::optional<PenColor> PenColorAt(int index);
// 4, 8, 12 and 16; nullopt outside 0 to 3.
std::optional<PenLine> PenLineAt(int index);
