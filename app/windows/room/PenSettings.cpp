/*
 * Maps the whiteboard pen's combo-box indexes to colours and line widths. The item lists and the
 * lookup tables share one order, so item i of WhiteColorItems names kColors[i] and item i of
 * WhiteLineItems names kLines[i].
 */
#include "app/windows/room/PenSettings.h"

#include <array>

#include "app/AppText.h"

namespace {

constexpr std::array<PenColor, 5> kColors{{
    {0, 1, 0, 1, "颜色：绿"},
    {0, 0, 1, 1, "颜色：蓝"},
    {1, 1, 0, 1, "颜色：黄"},
    {0, 0, 0, 1, "颜色：黑"},
    {1, 0, 0, 1, "颜色：红"},
}};
constexpr std::array<PenLine, 4> kLines{{
    {4.0F, "线宽：4"},
    {8.0F, "线宽：8"},
    {12.0F, "线宽：12"},
    {16.0F, "线宽：16"},
}};

}  // namespace

QStringList WhiteColorItems() {
  // Through the "lib" table like every text of the room window: the
  // English interface showed the Chinese names.
  return {LibText("Green"), LibText("Blue"), LibText("Yellow"), LibText("Black"), LibText("Red")};
}

QStringList WhiteLineItems() {
  return {QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("12"), QStringLiteral("16")};
}

std::optional<PenColor> PenColorAt(int index) {
  // Any negative index gives nullopt, as does 5 or more for colours here (4 or more for lines
  // below).
  if (index < 0 || index >= static_cast<int>(kColors.size())) return std::nullopt;
  return kColors[static_cast<size_t>(index)];
}

std::optional<PenLine> PenLineAt(int index) {
  if (index < 0 || index >= static_cast<int>(kLines.size())) return std::nullopt;
  return kLines[static_cast<size_t>(index)];
}
