#include "tools/zvappdriver/PatternDetector.h"

#include <QImage>

#include <algorithm>
#include <array>

namespace {

// Samples per side at most: enough for quadrants, cheap every 20 ms.
constexpr int kGrid = 64;
// Each colour's share of the samples; a quadrant is a quarter less the
// stripe and the edges the scaling blurs.
constexpr double kMinShare = 0.06;

enum Colour { kRed, kGreen, kBlue, kWhite, kColours };

struct Tally {
  long count = 0;
  double x = 0;
  double y = 0;
};

// The class of one pixel, or kColours for none.
int Classify(QRgb p) {
  const int r = qRed(p);
  const int g = qGreen(p);
  const int b = qBlue(p);
  const int hi = std::max({r, g, b});
  const int lo = std::min({r, g, b});
  if (lo >= 170 && hi - lo <= 45) return kWhite;
  if (hi < 110 || hi - lo < 70) return kColours;
  // One channel well above both others.
  if (r == hi && r - std::max(g, b) >= 70) return kRed;
  if (g == hi && g - std::max(r, b) >= 70) return kGreen;
  if (b == hi && b - std::max(r, g) >= 70) return kBlue;
  return kColours;
}

}  // namespace

bool ShowsTestPattern(const QImage& image) {
  if (image.isNull() || image.width() < 4 || image.height() < 4) return false;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const int w = rgb.width();
  const int h = rgb.height();
  const int cols = std::min(kGrid, w);
  const int rows = std::min(kGrid, h);
  std::array<Tally, kColours> tally{};
  for (int j = 0; j < rows; ++j) {
    // Sample centres, so the picture's outer rows and columns count as
    // much as the others.
    const int y = static_cast<int>((j + 0.5) * h / rows);
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int i = 0; i < cols; ++i) {
      const int x = static_cast<int>((i + 0.5) * w / cols);
      const int c = Classify(line[x]);
      if (c == kColours) continue;
      Tally& t = tally[static_cast<size_t>(c)];
      ++t.count;
      t.x += static_cast<double>(x) / w;
      t.y += static_cast<double>(y) / h;
    }
  }
  const double samples = static_cast<double>(cols) * rows;
  for (Tally& t : tally) {
    if (t.count < kMinShare * samples) return false;
    t.x /= static_cast<double>(t.count);
    t.y /= static_cast<double>(t.count);
  }
  const Tally& red = tally[kRed];
  const Tally& green = tally[kGreen];
  const Tally& blue = tally[kBlue];
  const Tally& white = tally[kWhite];
  // Left of the middle or right of it, above or below it.
  const auto left = [](const Tally& t) { return t.x < 0.5; };
  const auto top = [](const Tally& t) { return t.y < 0.5; };
  return left(red) && top(red) && !left(green) && top(green) && !left(blue) && !top(blue) && left(white) && !top(white);
}
