// The pen lists and what each index gives, out-of-range indexes included.
#include <gtest/gtest.h>

#include <string>

#include "app/windows/room/PenSettings.h"

namespace {

// Indexes 0 to 4 are the five colours, and 5 and -1 give no value rather than a clamped one. Every
// colour has alpha 1 and a fixed log string.
TEST(PenSettings, Colours) {
  struct Row {
    int index;
    bool exists;
    double r, g, b;
    const char* log;
  };
  const Row rows[] = {
      {0, true, 0, 1, 0, "颜色：绿"}, {1, true, 0, 0, 1, "颜色：蓝"}, {2, true, 1, 1, 0, "颜色：黄"},
      {3, true, 0, 0, 0, "颜色：黑"}, {4, true, 1, 0, 0, "颜色：红"}, {5, false, 0, 0, 0, ""},
      {-1, false, 0, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    const auto c = PenColorAt(r.index);
    ASSERT_EQ(c.has_value(), r.exists);
    if (!c) continue;
    EXPECT_EQ(c->red, r.r);
    EXPECT_EQ(c->green, r.g);
    EXPECT_EQ(c->blue, r.b);
    EXPECT_EQ(c->alpha, 1.0);
    EXPECT_EQ(std::string(c->log), r.log);
  }
  // The names come from the "lib" table (no translation here: the keys).
  EXPECT_EQ(WhiteColorItems(), (QStringList{"Green", "Blue", "Yellow", "Black", "Red"}));
}

// Widths 4, 8, 12 and 16 sit at indexes 0 to 3, and 4 and -1 give nothing. WhiteLineItems lists
// the same widths as text in the same order.
TEST(PenSettings, Lines) {
  struct Row {
    int index;
    bool exists;
    float width;
    const char* log;
  };
  const Row rows[] = {{0, true, 4, "线宽：4"},   {1, true, 8, "线宽：8"}, {2, true, 12, "线宽：12"},
                      {3, true, 16, "线宽：16"}, {4, false, 0, ""},       {-1, false, 0, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    const auto l = PenLineAt(r.index);
    ASSERT_EQ(l.has_value(), r.exists);
    if (!l) continue;
    EXPECT_EQ(l->width, r.width);
    EXPECT_EQ(std::string(l->log), r.log);
  }
  EXPECT_EQ(WhiteLineItems(), (QStringList{"4", "8", "12", "16"}));
}

}  // namespace
