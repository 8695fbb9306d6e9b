/*
 * Assembles decoded screen rectangles into one whole-screen picture and hands it to the image view
 * on a fixed period, but only after a change. OnDrawDataToBits checks a frame, clips its rectangle
 * to the screen, converts 16- or 24-bit pixels into the 4-byte-per-pixel buffer and sets the
 * change flag. OnDrawChange, run by the repeating main-queue task, gives the buffer to the view
 * and clears the flag. m_lock guards the buffer, its size and the flag on both paths. The task
 * reaches the timer only through a weak pointer, so destroying the view ends the chain.
 */
#include "sdk/facade/ZVScreenView.h"

#include <algorithm>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "av_com/video/ZVColorSpace.h"

ZVScreenView::ZVScreenView(std::unique_ptr<IZVImagePlatformView> view, const ZVRect& frame, CGlobal* global,
                           ZVMainQueue& queue)
    : ZVImageDataView(std::move(view), frame, global), queue_(queue) {
  initData();
}

ZVScreenView::~ZVScreenView() {
  // Clearing alive makes a callback that still runs return at once; Cancel drops the posted task.
  m_timer->alive = false;
  m_timer->next.Cancel();
}

void ZVScreenView::initData() {
  ZVImageDataView::initData();
  // The timer must exist before ScheduleRedraw, which stores the posted task's handle in
  // m_timer->next.
  m_timer = std::make_shared<Timer>();
  ScheduleRedraw();
}

void ZVScreenView::ScheduleRedraw() {
  std::weak_ptr<Timer> weak = m_timer;
  m_timer->next = queue_.PostDelayed(kZVScreenRedrawPeriod, [this, weak] {
    // Main thread: the view dies on this thread too, so a live timer
    // means a live view.
    const std::shared_ptr<Timer> timer = weak.lock();
    if (timer == nullptr || !timer->alive) return;
    OnDrawChange();
    // Each run posts the next one, so one task is pending per period; alive is checked again so a
    // timer cleared during the draw posts nothing more.
    if (timer->alive) ScheduleRedraw();
  });
}

void ZVScreenView::OnDrawData(const I_SCREEN_DEC_FRAME* frame) { (void)OnDrawDataToBits(frame); }

bool ZVScreenView::OnDrawDataToBits(const I_SCREEN_DEC_FRAME* frame) {
  if (frame == nullptr) return false;
  const int32_t cx = frame->width;
  const int32_t cy = frame->height;
  // The side limit bounds the buffer at 16384 * 16384 * 4 bytes, which is 1 GiB.
  if (cx <= 0 || cy <= 0 || cx > kZVScreenMaxSide || cy > kZVScreenMaxSide) {
    ZVLog_Printf(0, "ScreenView: screen size %dx%d refused", cx, cy);
    return false;
  }
  const int32_t bpp = frame->bits_per_pixel;
  const int64_t rw = frame->region_width;
  const int64_t rh = frame->region_height;
  // Source rows hold the rectangle's width rounded up to an even number of
  // pixels.
  const int64_t row_pixels = (rw + 1) / 2 * 2;
  // At any other depth bytes_per_pixel is 0: the size check and the copy are skipped, but the
  // buffer is still sized and the change flag set.
  const int64_t bytes_per_pixel = bpp == 16 ? 2 : bpp == 24 ? 3 : 0;
  const int64_t row_bytes = row_pixels * bytes_per_pixel;
  if (bytes_per_pixel != 0 && rw > 0 && rh > 0) {
    // For example, rw 5 and rh 3 at 24 bits give row_pixels 6, row_bytes 18, and 54 bytes are
    // needed.
    if (frame->pixels == nullptr || frame->pixel_bytes < 0 || row_bytes * rh > frame->pixel_bytes) {
      ZVLog_Printf(0, "ScreenView: rectangle %lldx%lld at %d bits needs %lld bytes, frame has %d; refused",
                   static_cast<long long>(rw), static_cast<long long>(rh), bpp, static_cast<long long>(row_bytes * rh),
                   frame->pixel_bytes);
      return false;
    }
  }
  // The part of the rectangle inside the screen, in rectangle coordinates.
  const int64_t x = frame->x;
  const int64_t y = frame->y;
  // For example, on a 100x100 screen a 30x20 rectangle at (-10, 90) gives c0 10, r0 0, c1 30 and
  // r1 10: 20x10 pixels are kept, drawn from screen (0, 90).
  const int64_t c0 = std::max<int64_t>(0, -x);
  const int64_t r0 = std::max<int64_t>(0, -y);
  const int64_t c1 = std::min<int64_t>(rw, static_cast<int64_t>(cx) - x);
  const int64_t r1 = std::min<int64_t>(rh, static_cast<int64_t>(cy) - y);
  const bool clipped = c0 != 0 || r0 != 0 || c1 != rw || r1 != rh;
  if (clipped && bytes_per_pixel != 0) {
    ZVLog_Printf(0, "ScreenView: rectangle %lldx%lld at (%lld,%lld) clipped to the screen %dx%d",
                 static_cast<long long>(rw), static_cast<long long>(rh), static_cast<long long>(x),
                 static_cast<long long>(y), cx, cy);
  }

  std::scoped_lock lock(m_lock);
  // A new screen size drops the old picture; the new buffer starts all zero.
  if (!m_lpScreenBits.empty() && (m_sizeScreen_cx != cx || m_sizeScreen_cy != cy)) m_lpScreenBits.clear();
  if (m_lpScreenBits.empty()) {
    m_lpScreenBits.assign(static_cast<size_t>(cx) * static_cast<size_t>(cy) * 4, 0);
    m_sizeScreen_cx = cx;
    m_sizeScreen_cy = cy;
  }
  if (bytes_per_pixel != 0 && c1 > c0 && r1 > r0) {
    const int64_t width = c1 - c0;
    const int64_t height = r1 - r0;
    // The destination is the screen pixel (x + c0, y + r0), 4 bytes per pixel and cx pixels per
    // row.
    uint8_t* dst = m_lpScreenBits.data() + ((y + r0) * cx + (x + c0)) * 4;
    if (bpp == 16) {
      // Bottom-up rows: the lowest kept row comes first in memory.
      const uint8_t* src = frame->pixels + (rh - r1) * row_bytes + c0 * 2;
      ZVColorSpace_RGB555ToRGB32Flip(src, dst, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                     static_cast<int32_t>(row_pixels), cx);
    } else {
      // 24-bit rows are read top-down from row r0, and each pixel's three bytes go into the buffer
      // in reverse order.
      for (int64_t r = 0; r < height; ++r) {
        const uint8_t* s = frame->pixels + (r0 + r) * row_bytes + c0 * 3;
        uint8_t* d = dst + r * cx * 4;
        for (int64_t c = 0; c < width; ++c) {
          d[c * 4] = s[c * 3 + 2];
          d[c * 4 + 1] = s[c * 3 + 1];
          d[c * 4 + 2] = s[c * 3];
          d[c * 4 + 3] = 0;
        }
      }
    }
  }
  // Set even when nothing was copied, for example when the rectangle lies wholly off screen.
  m_bChange = 1;
  return true;
}

void ZVScreenView::OnDrawChange() {
  std::scoped_lock lock(m_lock);
  // Nothing is handed to the view while the picture is unchanged.
  if (m_bChange == 0) return;
  ResetImageSizeWidth(m_sizeScreen_cx, m_sizeScreen_cy);
  auto image = std::make_shared<ZVImage>();
  image->width = m_sizeScreen_cx;
  image->height = m_sizeScreen_cy;
  image->pixels = m_lpScreenBits;
  m_viewImage->SetImage(std::move(image));
  m_bChange = 0;
}

void ZVScreenView::setFrame(const ZVRect& frame) {
  ZVImageDataView::setFrame(frame);
  ZVLog_Printf(0, "Screen MoveWindow %f %f %f %f", frame.x, frame.y, frame.width, frame.height);
}

int32_t ZVScreenView::ScreenWidth() {
  std::scoped_lock lock(m_lock);
  return m_sizeScreen_cx;
}
int32_t ZVScreenView::ScreenHeight() {
  std::scoped_lock lock(m_lock);
  return m_sizeScreen_cy;
}
bool ZVScreenView::Changed() {
  std::scoped_lock lock(m_lock);
  return m_bChange != 0;
}
// Returned by value, so the caller's vector is a copy taken under the lock.
std::vector<uint8_t> ZVScreenView::ScreenBits() {
  std::scoped_lock lock(m_lock);
  return m_lpScreenBits;
}
