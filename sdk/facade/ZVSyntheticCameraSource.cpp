/*
 * Produces camera frames of a four-quadrant test pattern crossed by a moving grey stripe, in BGRA,
 * UYVY, YUYV or NV12. Frames come from a capture thread at the opened rate, or one at a time
 * through DeliverOne. Open fixes the size and rate and restarts delivery if it was running. Start
 * needs an earlier Open; it stops any old thread, stores the handler and runs a loop that delivers
 * a frame and then waits one period. Render keeps a stripe-free base picture per size and format
 * and, each frame, moves only the stripe within storage_, while MakeFrame paints the same pattern
 * pixel by pixel.
 */
#include "sdk/facade/ZVSyntheticCameraSource.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// BT.601 studio range, as the colour-space kernels convert RGB.
uint8_t Y601(int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// For the stripe grey 128, Y601 gives ((220 * 128 + 128) >> 8) + 16 = 126, and U601 and V601 give
// 128, because each chroma row's coefficients sum to zero.
uint8_t U601(int r, int g, int b) { return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
uint8_t V601(int r, int g, int b) { return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

}  // namespace

// Open does not check a requested size against this list; only Sizes reports it.
ZVSyntheticCameraSource::ZVSyntheticCameraSource(ZVCameraFormat format)
    : format_(format), sizes_{{320, 240}, {352, 288}, {640, 480}, {1280, 720}} {}

ZVSyntheticCameraSource::~ZVSyntheticCameraSource() { Stop(); }

std::vector<std::pair<int32_t, int32_t>> ZVSyntheticCameraSource::Sizes() { return sizes_; }

bool ZVSyntheticCameraSource::Open(int32_t width, int32_t height, int32_t fps) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    ZVLog_Printf(0, "Synthetic camera: size %dx%d refused", width, height);
    return false;
  }
  // Read before Stop, which clears running_.
  const bool was_running = running_.load();
  Stop();
  width_ = width;
  height_ = height;
  // A rate below 1 becomes 1; the capture period is 1000 / fps_ ms, so 15 gives 66 ms.
  fps_ = std::max(1, fps);
  ++opens_;
  if (was_running) {
    // The handler is copied out under the lock, so Start can take it and store it again.
    FrameHandler handler;
    {
      std::scoped_lock lock(handler_lock_);
      handler = handler_;
    }
    return Start(std::move(handler));
  }
  return true;
}

bool ZVSyntheticCameraSource::Start(FrameHandler handler) {
  // Without a successful Open there is no size to render.
  if (width_ == 0) return false;
  // The old thread is joined first, so only one thread at a time renders into storage_ and the
  // handler is replaced only after that thread has stopped.
  Stop();
  {
    std::scoped_lock lock(handler_lock_);
    handler_ = std::move(handler);
  }
  running_.store(true);
  thread_ = std::jthread([this](std::stop_token st) {
    ZVMutex m;
    std::condition_variable_any wake;
    // fps_ is read when the thread starts; a later Open restarts the thread to change it.
    const auto period = std::chrono::milliseconds(1000 / fps_);
    while (!st.stop_requested()) {
      DeliverOne();
      std::unique_lock lock(m);
      // The predicate is always false, so the wait ends only when the period runs out or a stop is
      // requested, and the stop token wakes it at once.
      wake.wait_for(lock, st, period, [] { return false; });
    }
  });
  return true;
}

void ZVSyntheticCameraSource::Stop() {
  // The explicit join keeps running_ true until the thread is gone, so IsRunning never reports a
  // stopped source while a frame may still be delivered.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  running_.store(false);
}

void ZVSyntheticCameraSource::DeliverOne(const FrameHandler& handler) {
  // A handler passed in takes precedence; otherwise handler_ is copied under the lock, so the call
  // itself runs without the lock held.
  FrameHandler h = handler;
  if (!h) {
    std::scoped_lock lock(handler_lock_);
    h = handler_;
  }
  if (!h || width_ == 0) return;
  h(Render(frame_++));
}

ZVSyntheticCameraSource::Stripe ZVSyntheticCameraSource::StripeOf(int32_t w, int n) {
  // On even positions, so every 2 x 2 block is flat and each format's
  // chroma means the same colour.  64-bit: the frame number of a long run
  // times the step would overflow 32 bits.
  const int64_t step = static_cast<int64_t>(n) * (w / 8);
  // For example, w 640 and n 9 give step 9 * 80 = 720, x = 720 % 640 = 80 and width max(2, 40) =
  // 40; the cleared low bit keeps both even.
  return {static_cast<int32_t>((step % std::max(1, w)) & ~int64_t{1}), std::max(2, (w / 16) & ~1)};
}

void ZVSyntheticCameraSource::PatternRGB(int32_t x, int32_t y, int32_t w, int32_t h, int n, uint8_t rgb[3]) {
  const Stripe stripe = StripeOf(w, n);
  // The stripe covers whole columns and takes priority over the quadrants.
  if (x >= stripe.x && x < stripe.x + stripe.width) {
    rgb[0] = rgb[1] = rgb[2] = kStripeGrey;
    return;
  }
  QuadrantRGB(x, y, w, h, rgb);
}

void ZVSyntheticCameraSource::QuadrantRGB(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t rgb[3]) {
  // Quadrant edges on even positions, as the stripe's.
  const int32_t hx = (w / 2) & ~1;
  const int32_t hy = (h / 2) & ~1;
  static constexpr uint8_t kQuadrants[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 220}};
  // Top left red, top right green, bottom right blue, bottom left white.
  const int q = y < hy ? (x < hx ? 0 : 1) : (x < hx ? 3 : 2);
  rgb[0] = kQuadrants[q][0];
  rgb[1] = kQuadrants[q][1];
  rgb[2] = kQuadrants[q][2];
}

ZVCameraFrame ZVSyntheticCameraSource::MakeFrame(ZVCameraFormat format, int32_t w, int32_t h, int n,
                                                 std::vector<uint8_t>& storage) {
  return Paint(format, w, h, storage,
               [w, h, n](int32_t x, int32_t y, uint8_t rgb[3]) { PatternRGB(x, y, w, h, n, rgb); });
}

template <typename ColourAt>
ZVCameraFrame ZVSyntheticCameraSource::Paint(ZVCameraFormat format, int32_t w, int32_t h, std::vector<uint8_t>& storage,
                                             ColourAt colour_at) {
  const size_t W = static_cast<size_t>(w);
  const size_t H = static_cast<size_t>(h);
  uint8_t rgb[3];
  // Every format asks colour_at for the same pixels, so the painter decides the pattern and the
  // switch decides only the byte layout.
  auto at = [&](size_t x, size_t y) { colour_at(static_cast<int32_t>(x), static_cast<int32_t>(y), rgb); };
  switch (format) {
    case ZVCameraFormat::kBGRA: {
      storage.assign(W * H * 4, 0);
      for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
          at(x, y);
          uint8_t* p = &storage[(y * W + x) * 4];
          p[0] = rgb[2];
          p[1] = rgb[1];
          p[2] = rgb[0];
          p[3] = 255;
        }
      }
      break;
    }
    case ZVCameraFormat::kUYVY:
    case ZVCameraFormat::kYUYV: {
      // Two pixels share one 4-byte group whose chroma comes from the left pixel; for an odd width
      // the last pair repeats the last column, so W 5 gives 12-byte rows.
      const size_t row = (W + 1) / 2 * 4;
      storage.assign(row * H, 0);
      for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; x += 2) {
          at(x, y);
          const uint8_t y0 = Y601(rgb[0], rgb[1], rgb[2]);
          const uint8_t u = U601(rgb[0], rgb[1], rgb[2]);
          const uint8_t v = V601(rgb[0], rgb[1], rgb[2]);
          at(std::min(x + 1, W - 1), y);
          const uint8_t y1 = Y601(rgb[0], rgb[1], rgb[2]);
          uint8_t* p = &storage[y * row + x * 2];
          if (format == ZVCameraFormat::kUYVY) {
            p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
          } else {
            p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
          }
        }
      }
      break;
    }
    case ZVCameraFormat::kNV12: {
      const size_t cw = (W + 1) / 2;
      const size_t ch = (H + 1) / 2;
      // A W * H luma plane followed by ch rows of cw U, V pairs; 5x3 gives 15 + 3 * 2 * 2 = 27
      // bytes.
      storage.assign(W * H + cw * 2 * ch, 0);
      for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
          at(x, y);
          storage[y * W + x] = Y601(rgb[0], rgb[1], rgb[2]);
        }
      }
      uint8_t* uv = storage.data() + W * H;
      for (size_t y = 0; y < ch; ++y) {
        for (size_t x = 0; x < cw; ++x) {
          // Chroma is taken from each 2x2 block's top-left pixel, which matches the whole block
          // because the stripe and quadrant edges lie on even positions.
          at(x * 2, y * 2);
          uv[y * cw * 2 + x * 2] = U601(rgb[0], rgb[1], rgb[2]);
          uv[y * cw * 2 + x * 2 + 1] = V601(rgb[0], rgb[1], rgb[2]);
        }
      }
      break;
    }
    case ZVCameraFormat::kOther:
      // Unpainted: one zero byte per pixel.
      storage.assign(W * H, 0);
      break;
  }
  return Layout(format, w, h, storage);
}

ZVCameraFrame ZVSyntheticCameraSource::Layout(ZVCameraFormat format, int32_t w, int32_t h,
                                              const std::vector<uint8_t>& storage) {
  ZVCameraFrame f;
  f.width = w;
  f.height = h;
  f.format = format;
  f.planes[0] = storage.data();
  f.plane_rows[0] = h;
  f.plane_width[0] = w;
  // Only NV12 sets a second plane; row_bytes uses the same rounding as Paint, so the planes match
  // the storage just painted.
  switch (format) {
    case ZVCameraFormat::kBGRA:
      f.row_bytes[0] = w * 4;
      break;
    case ZVCameraFormat::kUYVY:
    case ZVCameraFormat::kYUYV:
      f.row_bytes[0] = (w + 1) / 2 * 4;
      break;
    case ZVCameraFormat::kNV12: {
      const int32_t cw = (w + 1) / 2;
      f.row_bytes[0] = w;
      f.row_bytes[1] = cw * 2;
      f.plane_rows[1] = (h + 1) / 2;
      f.plane_width[1] = cw;
      f.planes[1] = storage.data() + static_cast<size_t>(w) * static_cast<size_t>(h);
      break;
    }
    case ZVCameraFormat::kOther:
      f.row_bytes[0] = w;
      break;
  }
  return f;
}

std::vector<ZVSyntheticCameraSource::StripePlane> ZVSyntheticCameraSource::StripePlanes(ZVCameraFormat format) {
  // Per plane: bytes per pixel column and the stripe's grey as the
  // plane's repeating byte pattern.  A stripe starts on an even column, so
  // every pattern starts in phase.
  const uint8_t g = kStripeGrey;
  // The grey's luma and chroma bytes, computed as Paint would compute them for a stripe pixel.
  const uint8_t y = Y601(g, g, g);
  const uint8_t u = U601(g, g, g);
  const uint8_t v = V601(g, g, g);
  switch (format) {
    case ZVCameraFormat::kBGRA:
      return {{0, 4, {g, g, g, 255}}};
    case ZVCameraFormat::kUYVY:
      return {{0, 2, {u, y, v, y}}};
    case ZVCameraFormat::kYUYV:
      return {{0, 2, {y, u, y, v}}};
    case ZVCameraFormat::kNV12:
      // In the UV plane a U, V byte pair covers two luma columns, so the byte offset of an even
      // luma column equals the column itself, hence 1 byte per column.
      return {{0, 1, {y, y, y, y}}, {1, 1, {u, v, u, v}}};
    case ZVCameraFormat::kOther:
      break;
  }
  return {};
}

const ZVCameraFrame& ZVSyntheticCameraSource::Render(int n) {
  // An empty base_ forces the build on the first call, whatever the stored size and format.
  if (base_format_ != format_ || base_width_ != width_ || base_height_ != height_ || base_.empty()) {
    // The quadrants, pixel by pixel, once per size and format.
    const int32_t w = width_;
    const int32_t h = height_;
    (void)Paint(format_, w, h, base_, [w, h](int32_t x, int32_t y, uint8_t rgb[3]) { QuadrantRGB(x, y, w, h, rgb); });
    base_format_ = format_;
    base_width_ = width_;
    base_height_ = height_;
    // storage_ starts as a plain copy of the base, so there is no stripe to restore.
    storage_ = base_;
    frame_view_ = Layout(format_, width_, height_, storage_);
    stripe_planes_ = StripePlanes(format_);
    painted_ = std::nullopt;
  }
  const Stripe stripe = StripeOf(width_, n);
  // Per frame only the stripe moves: its old place gets the quadrants back
  // from the base picture, its new place gets the grey.
  for (const StripePlane& plane : stripe_planes_) {
    const int32_t row_bytes = frame_view_.row_bytes[plane.index];
    const size_t offset = static_cast<size_t>(frame_view_.planes[plane.index] - storage_.data());
    auto span = [&](const Stripe& s) {
      // Cut to the row: for BGRA at w 640, a stripe at x 624, 40 wide, gives bytes 2496 to
      // min(2656, 2560) = 2560.
      const int32_t begin = std::min(s.x * plane.column_bytes, row_bytes);
      const int32_t end = std::min((s.x + s.width) * plane.column_bytes, row_bytes);
      return std::pair<size_t, size_t>(static_cast<size_t>(begin), static_cast<size_t>(std::max(begin, end)));
    };
    const auto [begin, end] = span(stripe);
    // One row of the stripe, copied into every row.
    grey_row_.resize(end - begin);
    // begin is an even column times column_bytes, so i % 4 stays in phase with each pattern.
    for (size_t i = begin; i < end; ++i) grey_row_[i - begin] = plane.pattern[i % plane.pattern.size()];
    for (int32_t row = 0; row < frame_view_.plane_rows[plane.index]; ++row) {
      const size_t start = offset + static_cast<size_t>(row) * static_cast<size_t>(row_bytes);
      // The old stripe is restored from base_ before the new one is drawn, so where the two
      // overlap the grey stays.
      if (painted_) {
        const auto [old_begin, old_end] = span(*painted_);
        std::memcpy(storage_.data() + start + old_begin, base_.data() + start + old_begin, old_end - old_begin);
      }
      std::memcpy(storage_.data() + start + begin, grey_row_.data(), grey_row_.size());
    }
  }
  // Recorded so the next frame knows which columns to restore.
  painted_ = stripe;
  return frame_view_;
}
