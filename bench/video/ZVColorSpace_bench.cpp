// Packed pictures to I420 through the colour-space component, against
// libyuv called directly (the component's own overhead), FFmpeg's libswscale
// and a memcpy of the same source bytes (the memory-bandwidth floor); and the
// split of NV12's interleaved chroma (a camera's second plane) against the
// sample-by-sample loop the camera view used before.
// Compare the bytes_per_second of rows with the same format and size.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "av_com/comHelper/ZVFFmpegPtr.h"
#include "av_com/video/ZVColorSpace.h"

namespace {

struct Format {
  uint32_t csp;
  int bpp;
  AVPixelFormat av;
  int (*direct)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
};

const Format kBGRA = {kZVCspBGRA, 4, AV_PIX_FMT_BGRA, libyuv::ARGBToI420};
const Format kRGB24 = {kZVCspBGR, 3, AV_PIX_FMT_BGR24, libyuv::RGB24ToI420};
const Format kYUY2 = {kZVCspYUY2, 2, AV_PIX_FMT_YUYV422, libyuv::YUY2ToI420};

// A busy picture, so no kernel profits from constant input.
std::vector<uint8_t> Source(int w, int h, int bpp) {
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * bpp);
  uint32_t x = 12345;
  for (auto& b : src) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return src;
}

void SetCounters(benchmark::State& state, int w, int h, int bpp) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * bpp);
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * w * h, benchmark::Counter::kIsRate);
}

void BM_Component(benchmark::State& state, const Format& f) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = Source(w, h, f.bpp);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 / 2);
  ZVComPtr<IZVColorSpaceInterface_C> cs;
  ZVColorSpace_CreateInstance(nullptr, CLSID_ZVColorSpace, cs.OutPtr());
  // Through the component's table, as media components call it.
  for (auto _ : state) {
    cs->ToI420(src.data(), dst.data(), w, h, f.csp);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, w, h, f.bpp);
}

void BM_Libyuv(benchmark::State& state, const Format& f) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = Source(w, h, f.bpp);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = dst.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  for (auto _ : state) {
    f.direct(src.data(), w * f.bpp, y, w, u, w / 2, v, w / 2, w, h);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, w, h, f.bpp);
}

void BM_Swscale(benchmark::State& state, const Format& f) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = Source(w, h, f.bpp);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 / 2);
  // Same size in and out: only the colour conversion and chroma
  // subsampling run.  Bilinear is swscale's usual choice.
  ZVSwsContextPtr ctx(sws_getContext(w, h, f.av, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!ctx) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int in_stride[4] = {w * f.bpp, 0, 0, 0};
  uint8_t* out[4] = {dst.data(), dst.data() + w * h, dst.data() + w * h * 5 / 4, nullptr};
  const int out_stride[4] = {w, w / 2, w / 2, 0};
  for (auto _ : state) {
    sws_scale(ctx.get(), in, in_stride, 0, h, out, out_stride);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, w, h, f.bpp);
}

void BM_Memcpy(benchmark::State& state, const Format& f) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = Source(w, h, f.bpp);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, w, h, f.bpp);
}

// The interleaved chroma of a w x h NV12 picture into U and V planes.
void BM_SplitChroma(benchmark::State& state, bool loop) {
  const int cw = static_cast<int>(state.range(0)) / 2;
  const int ch = static_cast<int>(state.range(1)) / 2;
  const std::vector<uint8_t> uv = Source(cw * 2, ch, 1);
  std::vector<uint8_t> u(static_cast<size_t>(cw) * ch);
  std::vector<uint8_t> v(u.size());
  for (auto _ : state) {
    if (loop) {
      for (int r = 0; r < ch; ++r) {
        const uint8_t* src = uv.data() + static_cast<size_t>(r) * cw * 2;
        for (int k = 0; k < cw; ++k) {
          u[static_cast<size_t>(r) * cw + k] = src[2 * k];
          v[static_cast<size_t>(r) * cw + k] = src[2 * k + 1];
        }
      }
    } else {
      ZVColorSpace_SplitChroma(uv.data(), cw * 2, u.data(), v.data(), cw, cw, ch);
    }
    benchmark::DoNotOptimize(u.data());
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, cw * 2, ch, 1);
}

#define ZV_SIZES ->Args({640, 480})->Args({1280, 720})

BENCHMARK_CAPTURE(BM_Component, BGRA, kBGRA) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Libyuv, BGRA, kBGRA) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Swscale, BGRA, kBGRA) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Memcpy, BGRA, kBGRA) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Component, RGB24, kRGB24) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Libyuv, RGB24, kRGB24) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Swscale, RGB24, kRGB24) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Memcpy, RGB24, kRGB24) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Component, YUY2, kYUY2) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Libyuv, YUY2, kYUY2) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Swscale, YUY2, kYUY2) ZV_SIZES;
BENCHMARK_CAPTURE(BM_Memcpy, YUY2, kYUY2) ZV_SIZES;
BENCHMARK_CAPTURE(BM_SplitChroma, loop, true) ZV_SIZES;
BENCHMARK_CAPTURE(BM_SplitChroma, libyuv, false) ZV_SIZES;

}  // namespace
