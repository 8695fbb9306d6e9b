#include "av_com/audcodec/CZVResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace {
constexpr int32_t kOne = 65536;  // 1.0 in 16.16 fixed point
}  // namespace

std::unique_ptr<CZVResampler> CZVResampler::Make(int32_t out_channels, int32_t in_channels, int32_t out_rate,
                                                 int32_t in_rate) {
  if (in_channels > 2) {
    std::printf("Resampling with input channels greater than 2 unsupported.\n");
    std::fflush(stdout);
    return nullptr;
  }
  // A rate or channel count of 0 would divide by zero below, and no PCM
  // format of the system has one or asks for more than two output channels.
  if (in_channels < 1 || out_channels < 1 || out_channels > 2 || in_rate <= 0 || out_rate <= 0) return nullptr;
  std::unique_ptr<CZVResampler> r(new (std::nothrow) CZVResampler());
  if (!r) {
    std::printf("Can't allocate memory for resample context.\n");
    std::fflush(stdout);
    return nullptr;
  }
  r->ratio_ = static_cast<float>(out_rate) / static_cast<float>(in_rate);
  r->in_channels_ = in_channels;
  r->out_channels_ = out_channels;
  r->filter_channels_ = std::min({in_channels, out_channels, 2});
  const float inverse = 1.0f / r->ratio_;
  const float floor_inverse = std::floor(inverse);
  // Beyond these ratios a 32-bit decimation sum could overflow or the step
  // would round to 0 and never advance; no PCM format pair comes near.
  if (!(floor_inverse <= 65536.0f) || inverse * 65536.0f < 1.0f) return nullptr;
  int32_t decimation = static_cast<int32_t>(floor_inverse);
  if (decimation == 0) decimation = 1;
  for (Channel& ch : r->channels_) {
    ch.decimation = decimation;
    ch.step = static_cast<int32_t>(inverse / static_cast<float>(decimation) * static_cast<float>(kOne));
    ch.fraction = kOne;
    ch.last = 0;
    ch.countdown = decimation;
    ch.sum = 0;
    ch.scale = kOne / decimation;
  }
  return r;
}

int64_t CZVResampler::MaxOutputPerChannel(int64_t n) const {
  if (n <= 0) return 0;
  if (in_channels_ == out_channels_ && ratio_ == 1.0f) return n;
  const Channel& ch = channels_[0];
  // Decimation emits one sample per D inputs, plus one for a carried-over
  // partial group.
  const int64_t m = ch.decimation >= 2 ? n / ch.decimation + 1 : n;
  if (ch.step == kOne) return m;
  // Each emit advances the fraction by step; the call ends once the fraction
  // has crossed m whole samples past its start, so at most
  // (m + 1) x 65536 / step + 1 emits fit in between.
  const int64_t step = std::max<int64_t>(ch.step, 1);
  return (m + 1) * kOne / step + 2;
}

int64_t CZVResampler::RunChannel(Channel& ch, const int16_t* in, int32_t n, int16_t* out, int64_t capacity) {
  std::vector<int16_t> decimated;
  const int16_t* src = in;
  int64_t m = n;
  if (ch.decimation >= 2) {
    decimated.reserve(static_cast<size_t>(n / ch.decimation + 1));
    for (int32_t i = 0; i < n; ++i) {
      ch.sum += in[i];
      if (--ch.countdown == 0) {
        // Keeps the low 16 bits, as the fixed-point average always fits them.
        decimated.push_back(static_cast<int16_t>((static_cast<int64_t>(ch.sum) * ch.scale) >> 16));
        ch.sum = 0;
        ch.countdown = ch.decimation;
      }
    }
    src = decimated.data();
    m = static_cast<int64_t>(decimated.size());
  }
  if (ch.step == kOne) {
    const int64_t count = std::min(m, capacity);
    std::copy(src, src + count, out);
    return count;
  }
  if (m == 0) return 0;

  int64_t written = 0;
  int64_t next = 1;  // index of the sample after the current one
  int32_t prev = ch.last;
  int32_t cur = src[0];
  for (;;) {
    if (written >= capacity) break;
    const int64_t mix = static_cast<int64_t>(kOne - ch.fraction) * prev + static_cast<int64_t>(ch.fraction) * cur;
    out[written++] = static_cast<int16_t>(mix >> 16);
    ch.fraction += ch.step;
    bool used_up = false;
    while (ch.fraction >= kOne) {
      ch.fraction -= kOne;
      if (next >= m) {
        used_up = true;
        break;
      }
      prev = cur;
      cur = src[next++];
    }
    if (used_up) break;
  }
  ch.last = cur;
  return written;
}

int32_t CZVResampler::Resample(const int16_t* in, int32_t n, int16_t* out, int64_t out_capacity) {
  if (in == nullptr || out == nullptr || n <= 0 || out_capacity <= 0) return 0;
  if (in_channels_ == out_channels_ && ratio_ == 1.0f) {
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(n) * in_channels_, out_capacity);
    std::copy(in, in + count, out);
    return static_cast<int32_t>(count / in_channels_);
  }

  // Channel preparation: the filter channels as separate sample runs.
  std::vector<int16_t> filter_in[2];
  if (in_channels_ == 2 && out_channels_ == 1) {
    filter_in[0].resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) filter_in[0][i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
  } else if (in_channels_ == 1) {
    filter_in[0].assign(in, in + n);
  } else {
    filter_in[0].resize(static_cast<size_t>(n));
    filter_in[1].resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      filter_in[0][i] = in[2 * i];
      filter_in[1][i] = in[2 * i + 1];
    }
  }

  // Each output sample of a filter channel lands in out_channels_ places (or
  // two, interleaved, for stereo), so the per-channel room is the capacity
  // divided by the output channels.
  const int64_t per_channel_room = out_capacity / out_channels_;
  std::vector<int16_t> filter_out[2];
  int64_t produced = 0;
  for (int32_t c = 0; c < filter_channels_; ++c) {
    filter_out[c].resize(static_cast<size_t>(std::min(MaxOutputPerChannel(n), per_channel_room)));
    produced = RunChannel(channels_[c], filter_in[c].data(), n, filter_out[c].data(),
                          static_cast<int64_t>(filter_out[c].size()));
  }

  if (filter_channels_ == 2) {
    for (int64_t i = 0; i < produced; ++i) {
      out[2 * i] = filter_out[0][i];
      out[2 * i + 1] = filter_out[1][i];
    }
  } else if (out_channels_ == 2) {
    for (int64_t i = 0; i < produced; ++i) out[2 * i] = out[2 * i + 1] = filter_out[0][i];
  } else {
    std::copy(filter_out[0].begin(), filter_out[0].begin() + produced, out);
  }
  return static_cast<int32_t>(produced);
}
