#include "sdk/facade/ZVSyntheticCameraSource.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "av_com/comHelper/ZVLog.h"

namespace {

// BT.601 studio range, as the colour-space kernels convert RGB.
uint8_t Y601(int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
uint8_t U601(int r, int g, int b) { return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
uint8_t V601(int r, int g, int b) { return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

}  // namespace

ZVSyntheticCameraSource::ZVSyntheticCameraSource(ZVCameraFormat format)
    : format_(format), sizes_{{320, 240}, {352, 288}, {640, 480}, {1280, 720}} {}

ZVSyntheticCameraSource::~ZVSyntheticCameraSource() { Stop(); }

std::vector<std::pair<int32_t, int32_t>> ZVSyntheticCameraSource::Sizes() { return sizes_; }

bool ZVSyntheticCameraSource::Open(int32_t width, int32_t height, int32_t fps) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    ZVLog_Printf(0, "Synthetic camera: size %dx%d refused", width, height);
    return false;
  }
  const bool was_running = running_.load();
  Stop();
  width_ = width;
  height_ = height;
  fps_ = std::max(1, fps);
  ++opens_;
  if (was_running) {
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
  if (width_ == 0) return false;
  Stop();
  {
    std::scoped_lock lock(handler_lock_);
    handler_ = std::move(handler);
  }
  running_.store(true);
  thread_ = std::jthread([this](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any wake;
    const auto period = std::chrono::milliseconds(1000 / fps_);
    while (!st.stop_requested()) {
      DeliverOne();
      std::unique_lock lock(m);
      wake.wait_for(lock, st, period, [] { return false; });
    }
  });
  return true;
}

void ZVSyntheticCameraSource::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  running_.store(false);
}

void ZVSyntheticCameraSource::DeliverOne(const FrameHandler& handler) {
  FrameHandler h = handler;
  if (!h) {
    std::scoped_lock lock(handler_lock_);
    h = handler_;
  }
  if (!h || width_ == 0) return;
  const ZVCameraFrame frame = MakeFrame(format_, width_, height_, frame_++, storage_);
  h(frame);
}

void ZVSyntheticCameraSource::PatternRGB(int32_t x, int32_t y, int32_t w, int32_t h, int n, uint8_t rgb[3]) {
  // Quadrant edges and the stripe on even positions, so every 2 x 2 block
  // is flat and each format's chroma means the same colour.
  const int32_t hx = (w / 2) & ~1;
  const int32_t hy = (h / 2) & ~1;
  const int32_t stripe_w = std::max(2, (w / 16) & ~1);
  const int32_t stripe_x = ((n * (w / 8)) % std::max(1, w)) & ~1;
  if (x >= stripe_x && x < stripe_x + stripe_w) {
    rgb[0] = rgb[1] = rgb[2] = 128;
    return;
  }
  static constexpr uint8_t kQuadrants[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 220}};
  // Top left red, top right green, bottom right blue, bottom left white.
  const int q = y < hy ? (x < hx ? 0 : 1) : (x < hx ? 3 : 2);
  rgb[0] = kQuadrants[q][0];
  rgb[1] = kQuadrants[q][1];
  rgb[2] = kQuadrants[q][2];
}

ZVCameraFrame ZVSyntheticCameraSource::MakeFrame(ZVCameraFormat format, int32_t w, int32_t h, int n,
                                                 std::vector<uint8_t>& storage) {
  ZVCameraFrame f;
  f.width = w;
  f.height = h;
  f.format = format;
  const size_t W = static_cast<size_t>(w);
  const size_t H = static_cast<size_t>(h);
  uint8_t rgb[3];
  switch (format) {
    case ZVCameraFormat::kBGRA: {
      storage.assign(W * H * 4, 0);
      for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
          PatternRGB(static_cast<int32_t>(x), static_cast<int32_t>(y), w, h, n, rgb);
          uint8_t* p = &storage[(y * W + x) * 4];
          p[0] = rgb[2];
          p[1] = rgb[1];
          p[2] = rgb[0];
          p[3] = 255;
        }
      }
      f.row_bytes[0] = w * 4;
      break;
    }
    case ZVCameraFormat::kUYVY:
    case ZVCameraFormat::kYUYV: {
      const size_t row = (W + 1) / 2 * 4;
      storage.assign(row * H, 0);
      for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; x += 2) {
          PatternRGB(static_cast<int32_t>(x), static_cast<int32_t>(y), w, h, n, rgb);
          const uint8_t y0 = Y601(rgb[0], rgb[1], rgb[2]);
          const uint8_t u = U601(rgb[0], rgb[1], rgb[2]);
          const uint8_t v = V601(rgb[0], rgb[1], rgb[2]);
          uint8_t rgb1[3];
          PatternRGB(static_cast<int32_t>(std::min(x + 1, W - 1)), static_cast<int32_t>(y), w, h, n, rgb1);
          const uint8_t y1 = Y601(rgb1[0], rgb1[1], rgb1[2]);
          uint8_t* p = &storage[y * row + x * 2];
          if (format == ZVCameraFormat::kUYVY) {
            p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
          } else {
            p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
          }
        }
      }
      f.row_bytes[0] = static_cast<int32_t>(row);
      break;
    }
    case ZVCameraFormat::kNV12: {
      const size_t cw = (W + 1) / 2;
      const size_t ch = (H + 1) / 2;
      storage.assign(W * H + cw * 2 * ch, 0);
      for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
          PatternRGB(static_cast<int32_t>(x), static_cast<int32_t>(y), w, h, n, rgb);
          storage[y * W + x] = Y601(rgb[0], rgb[1], rgb[2]);
        }
      }
      uint8_t* uv = storage.data() + W * H;
      for (size_t y = 0; y < ch; ++y) {
        for (size_t x = 0; x < cw; ++x) {
          PatternRGB(static_cast<int32_t>(x * 2), static_cast<int32_t>(y * 2), w, h, n, rgb);
          uv[y * cw * 2 + x * 2] = U601(rgb[0], rgb[1], rgb[2]);
          uv[y * cw * 2 + x * 2 + 1] = V601(rgb[0], rgb[1], rgb[2]);
        }
      }
      f.row_bytes[0] = w;
      f.row_bytes[1] = static_cast<int32_t>(cw * 2);
      f.plane_rows[1] = static_cast<int32_t>(ch);
      f.plane_width[1] = static_cast<int32_t>(cw);
      f.planes[1] = uv;
      break;
    }
    case ZVCameraFormat::kOther:
      storage.assign(W * H, 0);
      f.row_bytes[0] = w;
      break;
  }
  f.planes[0] = storage.data();
  f.plane_rows[0] = h;
  f.plane_width[0] = w;
  return f;
}
