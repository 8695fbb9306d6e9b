// The integer resampler behind the "zVAudio Resample filter": converts
// 16-bit PCM between sample rates and between mono and stereo, keeping its
// interpolation state between calls so a stream cut into blocks converts as
// one continuous signal.
#pragma once

#include <cstdint>
#include <memory>

class CZVResampler {
 public:
  // Null (after printing the reason on standard output) for more than two
  // input channels, rates that are not positive, or no memory.
  static std::unique_ptr<CZVResampler> Make(int32_t out_channels, int32_t in_channels, int32_t out_rate,
                                            int32_t in_rate);

  // The most samples per channel one Resample call can write for n input
  // samples per channel, given the state the resampler is in now.
  int64_t MaxOutputPerChannel(int64_t n) const;

  // Resamples n interleaved samples per channel from in into out, which has
  // room for out_capacity samples in all (channels interleaved).  Returns the
  // samples per channel written; never writes past out_capacity.
  int32_t Resample(const int16_t* in, int32_t n, int16_t* out, int64_t out_capacity);

  int32_t out_channels() const { return out_channels_; }
  int32_t in_channels() const { return in_channels_; }

  // Per filter channel: 16.16 fixed-point step and fraction, the last input
  // sample kept from the call before, and the decimation state.
  struct Channel {
    int32_t step;
    int32_t fraction;
    int32_t last;
    int32_t decimation;
    int32_t countdown;
    int32_t sum;
    int32_t scale;
  };
  const Channel& channel(int i) const { return channels_[i]; }

 private:
  CZVResampler() = default;

  // Decimates and interpolates one filter channel; returns samples written.
  int64_t RunChannel(Channel& ch, const int16_t* in, int32_t n, int16_t* out, int64_t capacity);

  float ratio_ = 1.0f;
  int32_t in_channels_ = 1;
  int32_t out_channels_ = 1;
  int32_t filter_channels_ = 1;
  Channel channels_[2] = {};
};
