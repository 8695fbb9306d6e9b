// The detector of the synthetic camera's pattern, on pictures made from the
// camera's own pattern (as sent: scaled, with colours shifted as a codec
// and the colour conversions shift them, letterboxed in a black frame) and
// on pictures that must not count.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>

#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "tools/zvappdriver/PatternDetector.h"

namespace {

// Frame n of the pattern at w x h, each channel moved by shift (clamped).
QImage Pattern(int w, int h, int n, int shift = 0) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      ZVSyntheticCameraSource::PatternRGB(x, y, w, h, n, rgb);
      const auto moved = [shift](uint8_t v) { return std::clamp(v + shift, 0, 255); };
      image.setPixel(x, y, qRgb(moved(rgb[0]), moved(rgb[1]), moved(rgb[2])));
    }
  }
  return image;
}

// The picture centred in a black w x h frame, scaled to fit.
QImage Letterboxed(const QImage& picture, int w, int h) {
  QImage frame(w, h, QImage::Format_RGB32);
  frame.fill(Qt::black);
  const QImage scaled = picture.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter p(&frame);
  p.drawImage((w - scaled.width()) / 2, (h - scaled.height()) / 2, scaled);
  return frame;
}

QImage Filled(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

TEST(ZvAppDriverPattern, FindsThePatternAsAViewShowsIt) {
  struct Row {
    const char* name;
    QImage image;
  } const rows[] = {
      {"camera size", Pattern(320, 240, 0)},
      {"stripe elsewhere", Pattern(320, 240, 5)},
      {"colours shifted up", Pattern(352, 288, 3, 25)},
      {"colours shifted down", Pattern(352, 288, 3, -25)},
      {"scaled down to a small frame",
       Pattern(640, 480, 1).scaled(120, 90, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
      {"letterboxed in a wide frame", Letterboxed(Pattern(320, 240, 2), 400, 200)},
      {"tiny", Pattern(8, 6, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(ShowsTestPattern(r.image));
  }
}

TEST(ZvAppDriverPattern, IgnoresPicturesWithoutIt) {
  QImage mirrored = Pattern(320, 240, 0).mirrored(true, false);
  QImage three = Pattern(320, 240, 0);
  // The white quadrant painted black: three colours only.
  QPainter(&three).fillRect(0, 120, 160, 120, Qt::black);
  QImage corner = Filled(640, 480, Qt::black);
  QPainter(&corner).drawImage(0, 0, Pattern(60, 45, 0));
  struct Row {
    const char* name;
    QImage image;
  } const rows[] = {
      {"null", QImage()},
      {"black", Filled(320, 240, Qt::black)},
      {"blank grey", Filled(320, 240, QColor(128, 128, 128))},
      {"all red", Filled(320, 240, QColor(200, 30, 30))},
      {"quadrants mirrored", mirrored},
      {"three colours", three},
      {"a speck of it in a corner", corner},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(ShowsTestPattern(r.image));
  }
}

}  // namespace
