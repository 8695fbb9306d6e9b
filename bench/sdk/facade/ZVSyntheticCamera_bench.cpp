// What one frame of the synthetic camera costs on its capture thread.
//
//  - BM_PixelByPixel: the baseline, every pixel of the frame drawn from the
//    pattern (what the source did for each frame before it kept a base).
//  - BM_SourceFrame: the source's own frame, its base picture drawn once
//    per size and format and then only the stripe moved; the frame goes to
//    a handler that does nothing.
//
// Both per format at 640x480 (the benchmark client's capture size) and
// 1280x720; the time per iteration is the time per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "sdk/facade/ZVSyntheticCameraSource.h"

namespace {

void BM_PixelByPixel(benchmark::State& state, ZVCameraFormat format) {
  const auto w = static_cast<int32_t>(state.range(0));
  const auto h = static_cast<int32_t>(state.range(1));
  std::vector<uint8_t> storage;
  int n = 0;
  for (auto _ : state) {
    const ZVCameraFrame f = ZVSyntheticCameraSource::MakeFrame(format, w, h, n++, storage);
    benchmark::DoNotOptimize(f.planes[0]);
    benchmark::ClobberMemory();
  }
}

void BM_SourceFrame(benchmark::State& state, ZVCameraFormat format) {
  const auto w = static_cast<int32_t>(state.range(0));
  const auto h = static_cast<int32_t>(state.range(1));
  ZVSyntheticCameraSource source(format);
  if (!source.Open(w, h, 25)) {
    state.SkipWithError("the source refused the size");
    return;
  }
  const IZVCameraSource::FrameHandler handler = [](const ZVCameraFrame& f) {
    benchmark::DoNotOptimize(f.planes[0]);
    benchmark::ClobberMemory();
  };
  source.DeliverOne(handler);  // the base picture, once per size
  for (auto _ : state) source.DeliverOne(handler);
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond); }

}  // namespace

BENCHMARK_CAPTURE(BM_PixelByPixel, nv12, ZVCameraFormat::kNV12)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_SourceFrame, nv12, ZVCameraFormat::kNV12)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PixelByPixel, bgra, ZVCameraFormat::kBGRA)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_SourceFrame, bgra, ZVCameraFormat::kBGRA)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PixelByPixel, uyvy, ZVCameraFormat::kUYVY)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_SourceFrame, uyvy, ZVCameraFormat::kUYVY)->Apply(Sizes);
