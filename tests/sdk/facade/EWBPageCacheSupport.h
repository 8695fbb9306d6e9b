// Helpers of the whiteboard overlay's drawing tests: piece budgets, a page
// drawn to the end, the same page drawn at once by a fresh cache, what a
// cache shows, and how much of an image is drawn on.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstddef>

#include "av_com/files/ZVEWBGraphList.h"
#include "sdk/facade/qt/ZVEWBPageCache.h"

namespace ewbdraw {

inline ZVEWBDrawBudget Pieces(size_t n) {
  ZVEWBDrawBudget budget;
  budget.time = std::chrono::hours(1);
  budget.pieces = n;
  return budget;
}

inline ZVEWBDrawBudget Unlimited() { return ZVEWBDrawBudget{std::chrono::hours(1), 0, {}}; }

// Updates until the image is complete; the number of calls it took.
inline int Finish(ZVEWBPageCache& cache, const ZVEWBGraphList& list, const ZVEWBPagePlace& place,
                  const ZVEWBDrawBudget& budget) {
  for (int frames = 1; frames < 100000; ++frames) {
    if (cache.Update(list, place, budget)) return frames;
  }
  ADD_FAILURE() << "never complete";
  return -1;
}

// The page drawn at once by a cache that saw nothing before.
inline QImage Whole(const ZVEWBGraphList& list, const ZVEWBPagePlace& place) {
  ZVEWBPageCache fresh;
  EXPECT_EQ(Finish(fresh, list, place, Unlimited()), 1);
  return fresh.Image();
}

// What the cache shows at the place of its last Update, as the overlay
// paints it.
inline QImage Shown(const ZVEWBPageCache& cache, const ZVEWBPagePlace& place) {
  QImage shown(QSize(static_cast<int>(place.size.width() * place.pixel_ratio),
                     static_cast<int>(place.size.height() * place.pixel_ratio)),
               QImage::Format_ARGB32_Premultiplied);
  shown.setDevicePixelRatio(place.pixel_ratio);
  shown.fill(Qt::transparent);
  QPainter painter(&shown);
  cache.Paint(painter);
  return shown;
}

// Pixels not left transparent.
inline int Painted(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) != 0;
  }
  return n;
}

}  // namespace ewbdraw
