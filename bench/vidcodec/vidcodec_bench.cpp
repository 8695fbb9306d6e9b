// H.264 encoding through the video codec component against x264 called
// directly with the same parameters, H.264 decoding with the picture copied
// into a frame of the pool (the old way) against the decoder's buffer
// handed on, and H.263 / MPEG-4 part 2 encode and decode rates.  Frames per second are reported as items per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/vidcodec/ZVH264Enc.h"
#include "av_com/vidcodec/ZVDecodedPicture.h"
#include "av_com/vidcodec/ZVVideoPacket.h"
#include "av_com/vidcodec/xavcodec.h"

namespace {

// Each benchmark cycles through this many pictures by taking index i % 16, so the coder never sees
// the same input twice in a row; BM_Decode also uses it as its key frame interval.
constexpr int kDistinctPictures = 16;

// Installed as the console hook at the start of each benchmark and cleared to nullptr at the end,
// so that log output is not part of the timed cost.
void QuietLog(const char*, size_t) {}

// Each picture is laid out as I420: Y is w*h bytes, followed by U and V of w*h/4 bytes each, as
// the plane offsets in BM_H264Direct assume.
std::vector<std::vector<uint8_t>> Pictures(int w, int h) {
  std::vector<std::vector<uint8_t>> pics;
  for (int i = 0; i < kDistinctPictures; ++i) pics.push_back(vidtest::MakePicture(w, h, i));
  return pics;
}

// The frame rate, key frame interval, bandwidth and options here must stay equal to the block in
// BM_H264Direct, or the two H.264 rows stop measuring the same encode.
ZVVideoCodecParam H264Param(int w, int h) {
  ZVVideoCodecParam p{};
  p.codec_mode = kZVVideoCodecH264;
  p.width = w;
  p.height = h;
  p.key_frame_interval = 120;
  p.quality = 60;
  p.frame_rate = 25;
  p.bandwidth = 1024;
  p.encode_mode = 0;
  p.h264_options = 0x00421F02;
  return p;
}

// The component, as the encoder manager drives it.
void BM_H264Component(benchmark::State& state) {
  ZVLog_SetConsoleHook(QuietLog);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  VidRegistry reg;
  // OpenEncoder reports success as 1, and only that value is accepted.
  auto codec = reg.Create(CLSID_ZVVideoCodec2396);
  ZVVideoCodecParam p = H264Param(w, h);
  if (codec->OpenEncoder(&p) != 1) state.SkipWithError("open failed");
  auto pics = Pictures(w, h);
  std::vector<ZVComPtr<IZVAVFrameInterface_C>> frames;
  for (auto& pic : pics) frames.push_back(reg.Wrap(pic, w, h));
  // Encoded data is written after kZVVideoHeaderOffset plus kZVVideoPacketHeaderSize bytes, which
  // leaves that space free in front of the body inside a buffer sized for the whole packet.
  std::vector<uint8_t> out(static_cast<size_t>(ZVVideoPacketBufferSize(w, h)));
  int64_t i = 0, bytes = 0;
  for (auto _ : state) {
    ZVCodecEncodeArgs a;
    a.frame = frames[static_cast<size_t>(i % kDistinctPictures)].get();
    a.output = out.data() + kZVVideoHeaderOffset + kZVVideoPacketHeaderSize;
    // Steps of 40 match the 25 fps in the parameters; frame 2, for example, gets stamp 81.
    a.time_stamp = static_cast<int32_t>(40 * i + 1);
    // Encode returns the encoded size in bytes; the sum feeds the bytes/frame counter, the mean
    // over every call.
    bytes += codec->Encode(a);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(i));
  // The codec is released before the hook is cleared, so that output from its teardown is dropped
  // as well.
  codec.reset();
  ZVLog_SetConsoleHook(nullptr);
}

// x264 alone with the parameters the component opens it with.
void BM_H264Direct(benchmark::State& state) {
  ZVLog_SetConsoleHook(QuietLog);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  ZVH264EncParam block;
  block.width = w;
  block.height = h;
  block.frame_rate = 25;
  block.key_frame_interval = 120;
  // Rate control 1 with bitrate_kbps 1024 stands for the component's bandwidth of 1024; the
  // quantizer stands for its quality setting.
  block.rate_control = 1;
  block.quantizer = 24;
  block.bitrate_kbps = 1024;
  block.options = 0x00421F02;
  x264_param_t param;
  ZVH264EncChoice choice;
  // ZVH264Enc_FillParam translates the block into x264's parameters; the choice it also fills is
  // not used here.
  if (!ZVH264Enc_FillParam(&block, &param, &choice)) state.SkipWithError("param failed");
  x264_t* enc = x264_encoder_open(&param);
  // x264_encoder_open keeps its own copy of the parameters, so the structure's allocations can be
  // freed at once.
  x264_param_cleanup(&param);
  auto pics = Pictures(w, h);
  int64_t i = 0, bytes = 0;
  for (auto _ : state) {
    x264_picture_t pic, out;
    x264_picture_init(&pic);
    pic.i_pts = i;
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    uint8_t* data = pics[static_cast<size_t>(i % kDistinctPictures)].data();
    // For 640x480, U starts at byte 307200 and V at 384000, and each chroma row is 320 bytes wide.
    pic.img.plane[0] = data;
    pic.img.plane[1] = data + w * h;
    pic.img.plane[2] = data + w * h * 5 / 4;
    pic.img.i_stride[0] = w;
    pic.img.i_stride[1] = w / 2;
    pic.img.i_stride[2] = w / 2;
    x264_nal_t* nals;
    int n;
    // While x264 fills its lookahead it can return 0 bytes for a picture, so bytes/frame averages
    // over buffered frames as well as emitted ones.
    bytes += x264_encoder_encode(enc, &nals, &n, &pic, &out);
    ++i;
  }
  x264_encoder_close(enc);
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(i));
  ZVLog_SetConsoleHook(nullptr);
}

// Settings for the H.263 and MPEG-4 part 2 coders; mode selects which one the component opens.
ZVVideoCodecParam LibParam(int mode, int w, int h) {
  ZVVideoCodecParam p{};
  p.codec_mode = mode;
  p.width = w;
  p.height = h;
  p.key_frame_interval = 120;
  p.quality = 70;
  p.frame_rate = 25;
  p.bandwidth = 512;
  p.encode_mode = 2;
  p.out_csp = kZVCspI420;
  return p;
}

void BM_Encode(benchmark::State& state) {
  ZVLog_SetConsoleHook(QuietLog);
  const int mode = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1));
  const int h = static_cast<int>(state.range(2));
  VidRegistry reg;
  auto codec = reg.Create(CLSID_ZVVideoCodec2494);
  ZVVideoCodecParam p = LibParam(mode, w, h);
  if (codec->OpenEncoder(&p) != 1) state.SkipWithError("open failed");
  auto pics = Pictures(w, h);
  std::vector<ZVComPtr<IZVAVFrameInterface_C>> frames;
  for (auto& pic : pics) frames.push_back(reg.Wrap(pic, w, h));
  // Unlike the H.264 component rows, the output starts at offset 0 of a buffer sized by
  // ZVVideoPacketRoom.
  std::vector<uint8_t> out(static_cast<size_t>(ZVVideoPacketRoom(w, h)));
  int64_t i = 0;
  for (auto _ : state) {
    ZVCodecEncodeArgs a;
    a.frame = frames[static_cast<size_t>(i % kDistinctPictures)].get();
    a.output = out.data();
    a.time_stamp = static_cast<int32_t>(40 * i + 1);
    benchmark::DoNotOptimize(codec->Encode(a));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  codec.reset();
  ZVLog_SetConsoleHook(nullptr);
}

void BM_Decode(benchmark::State& state) {
  ZVLog_SetConsoleHook(QuietLog);
  const int mode = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1));
  const int h = static_cast<int>(state.range(2));
  VidRegistry reg;
  // Encoder and decoder are two separate instances of the same component, opened with the same
  // parameters.
  auto enc = reg.Create(CLSID_ZVVideoCodec2494);
  auto dec = reg.Create(CLSID_ZVVideoCodec2494);
  ZVVideoCodecParam p = LibParam(mode, w, h);
  // With the interval at 16, the 16 encoded packets form exactly one group, so when the loop wraps
  // from packet 15 back to 0 it lands on a key frame.
  p.key_frame_interval = kDistinctPictures;
  if (enc->OpenEncoder(&p) != 1 || dec->OpenDecoder(&p) != 1) state.SkipWithError("open failed");
  // One group of pictures that starts with a key frame, decoded in a loop.
  std::vector<std::vector<uint8_t>> packets;
  auto pics = Pictures(w, h);
  std::vector<uint8_t> out(static_cast<size_t>(ZVVideoPacketRoom(w, h)));
  for (int i = 0; i < kDistinctPictures; ++i) {
    auto frame = reg.Wrap(pics[static_cast<size_t>(i)], w, h);
    ZVCodecEncodeArgs a;
    a.frame = frame.get();
    a.output = out.data();
    a.time_stamp = 40 * i + 1;
    int32_t n = enc->Encode(a);
    // Only the first n bytes are copied out, because out is reused for the next picture.
    packets.emplace_back(out.begin(), out.begin() + n);
  }
  int64_t i = 0;
  for (auto _ : state) {
    const auto& pkt = packets[static_cast<size_t>(i % kDistinctPictures)];
    ZVCodecDecodeArgs a;
    a.data = pkt.data();
    a.length = static_cast<int32_t>(pkt.size());
    ZVCodecDecodeResult r = dec->Decode(a);
    // Each decoded frame is released straight away, so the decoder's frames do not pile up across
    // iterations.
    if (r.frame != nullptr) r.frame->Release();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  enc.reset();
  dec.reset();
  ZVLog_SetConsoleHook(nullptr);
}

// H.264 decoding as the codec component hands pictures out: copied into a
// frame of the pool (the old way, kept as the baseline) or, shared, in the
// decoder's own packed buffer.  One group of pictures, decoded in a loop.
void BM_H264Decode(benchmark::State& state, bool shared) {
  ZVLog_SetConsoleHook(QuietLog);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  VidRegistry reg;
  auto enc = reg.Create(CLSID_ZVVideoCodec2396);
  ZVVideoCodecParam p = H264Param(w, h);
  p.threads = 1;
  if (enc->OpenEncoder(&p) != 1) state.SkipWithError("open failed");
  std::vector<std::vector<uint8_t>> bodies;
  auto pics = Pictures(w, h);
  std::vector<uint8_t> out(static_cast<size_t>(ZVVideoPacketBufferSize(w, h)));
  for (int i = 0; i < kDistinctPictures; ++i) {
    auto frame = reg.Wrap(pics[static_cast<size_t>(i)], w, h);
    ZVCodecEncodeArgs a;
    a.frame = frame.get();
    a.output = out.data();
    // The first body is forced to be a key frame so that each pass over the bodies starts from
    // one.
    a.force_key_frame = i == 0 ? 1 : 0;
    a.time_stamp = 40 * i + 1;
    const int32_t n = enc->Encode(a);
    // An Encode call that returns no bytes adds no body, so there may be fewer than 16 bodies; the
    // loop indexes by bodies.size().
    if (n > 0) bodies.emplace_back(out.begin(), out.begin() + n);
  }
  // The decoder is driven directly through the xavcodec calls, not through the component, so both
  // hand-out paths share one decoder.
  XAVDecoder* dec = XAVDec_Create();
  if (!XAVDec_Open(dec, kZVVideoCodecH264, w, h)) state.SkipWithError("open failed");
  int64_t i = 0;
  int64_t pictures = 0;
  for (auto _ : state) {
    const auto& b = bodies[static_cast<size_t>(i % static_cast<int64_t>(bodies.size()))];
    ++i;
    // When a body yields no picture, the iteration still counts but adds nothing to the pictures
    // counter.
    if (!XAVDec_DecodePicture(dec, b.data(), static_cast<int32_t>(b.size()), w, h, false, false)) continue;
    ZVComPtr<IZVAVFrameInterface_C> picture;
    // If sharing returns no buffer, the picture goes through the pool copy below, so the shared
    // row can still include copies.
    const XAVSharedPicture held = shared ? XAVDec_SharePicture(dec) : XAVSharedPicture{};
    if (held.buffer != nullptr) {
      picture = ZVComPtr<IZVAVFrameInterface_C>::Adopt(ZVDecodedPicture_Wrap(held.buffer, held.data, w, h, kZVCspI420));
    } else {
      // Adopt takes over the reference that GetVideoFrame returns, and the decoded picture is then
      // copied into that frame's data.
      picture = ZVComPtr<IZVAVFrameInterface_C>::Adopt(reg.frames()->GetVideoFrame(w, h, kZVCspI420, 0, 0));
      if (picture) {
        (void)XAVDec_CopyPicture(dec, picture->GetData(), static_cast<int32_t>(picture->GetDataSize()));
      }
    }
    benchmark::DoNotOptimize(picture.get());
    pictures += picture ? 1 : 0;
  }
  if (pictures == 0) state.SkipWithError("nothing decoded");
  // Items are counted as pictures actually produced, not iterations, so items/s is the decoded
  // picture rate.
  state.SetItemsProcessed(pictures);
  XAVDec_Destroy(dec);
  enc.reset();
  ZVLog_SetConsoleHook(nullptr);
}

}  // namespace

// Interleaved so that both H.264 paths run in the same conditions.
// x264 runs threads of its own: count the whole process's CPU time, which a
// busy machine disturbs less than wall time.
BENCHMARK(BM_H264Direct)->Args({640, 480})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_H264Component)->Args({640, 480})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_H264Direct)->Args({1280, 720})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_H264Component)->Args({1280, 720})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
// The decode rows use the default timer, the calling thread's CPU time, with copied and shared run
// side by side at each size.
BENCHMARK_CAPTURE(BM_H264Decode, copied, false)->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_H264Decode, shared, true)->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_H264Decode, copied, false)->Args({1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_H264Decode, shared, true)->Args({1280, 720})->Unit(benchmark::kMicrosecond);
// H.263 runs at 352x288 and the two MPEG-4 part 2 modes at 640x480; the first argument is the
// codec mode passed to LibParam.
BENCHMARK(BM_Encode)
    ->Args({kZVVideoCodecH263, 352, 288})
    ->Args({kZVVideoCodecMP42, 640, 480})
    ->Args({kZVVideoCodecMP43, 640, 480})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)
    ->Args({kZVVideoCodecH263, 352, 288})
    ->Args({kZVVideoCodecMP42, 640, 480})
    ->Args({kZVVideoCodecMP43, 640, 480})
    ->Unit(benchmark::kMillisecond);
