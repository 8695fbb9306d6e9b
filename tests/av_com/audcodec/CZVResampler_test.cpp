/*
 * Tests the resampler that CZVResampler::Make builds. It checks the per-channel state Make sets up
 * for several rate pairs and the exact averaging and interpolation Resample produces, including
 * samples carried between calls. It also checks stereo/mono mixing, which arguments Make refuses,
 * and that output never goes past the room MaxOutputPerChannel reports. Last, a 300 Hz sine keeps
 * its frequency across a rate change. Feed sizes each output buffer with MaxOutputPerChannel and
 * trims it to the frame count Resample returns.
 */
#include "av_com/audcodec/CZVResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The input is interleaved, so n is frames per channel. Resample takes the buffer length in
// samples across all output channels and returns frames per channel, which is why the result is
// multiplied back by out_channels.
std::vector<int16_t> Feed(CZVResampler& r, const std::vector<int16_t>& in) {
  const int32_t n = static_cast<int32_t>(in.size()) / r.in_channels();
  std::vector<int16_t> out(static_cast<size_t>(r.MaxOutputPerChannel(n) * r.out_channels()));
  const int32_t produced = r.Resample(in.data(), n, out.data(), static_cast<int64_t>(out.size()));
  out.resize(static_cast<size_t>(produced) * r.out_channels());
  return out;
}

// Values truncate to int16_t. For example, Ramp(3, -2000, 7) gives -2000, -1993, -1986.
std::vector<int16_t> Ramp(int n, int start, int stride) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + i * stride);
  return v;
}

TEST(Resampler, StateAfterMaking) {
  struct Row {
    const char* name;
    int32_t out_rate, in_rate, decimation, step, scale;
  };
  // The rows fit scale ≈ 65536 / decimation and step ≈ (in_rate / decimation) / out_rate × 65536,
  // truncated. For 44100 to 8000: 44100 / 5 = 8820, 8820 / 8000 × 65536 = 72253.4 → 72253, and
  // 65536 / 5 → 13107. For 11025 to 8000 with no decimation: 90316.8 → 90316.
  const Row rows[] = {
      {"16000 to 8000", 8000, 16000, 2, 65536, 32768}, {"8000 to 16000", 16000, 8000, 1, 32768, 65536},
      {"44100 to 8000", 8000, 44100, 5, 72253, 13107}, {"11025 to 8000", 8000, 11025, 1, 90316, 65536},
      {"equal rates", 8000, 8000, 1, 65536, 65536},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto rs = CZVResampler::Make(1, 1, r.out_rate, r.in_rate);
    ASSERT_TRUE(rs);
    const auto& ch = rs->channel(0);
    EXPECT_EQ(ch.decimation, r.decimation);
    EXPECT_EQ(ch.step, r.step);
    EXPECT_EQ(ch.scale, r.scale);
    // Every row starts with fraction at 65536, countdown equal to decimation and last at 0.
    EXPECT_EQ(ch.fraction, 65536);
    EXPECT_EQ(ch.countdown, r.decimation);
    EXPECT_EQ(ch.last, 0);
  }
}

TEST(Resampler, HalvingAveragesPairs) {
  auto r = CZVResampler::Make(1, 1, 8000, 16000);
  ASSERT_TRUE(r);
  const auto in = Ramp(480, -2000, 7);
  const auto out = Feed(*r, in);
  ASSERT_EQ(out.size(), 240u);
  for (size_t i = 0; i < out.size(); ++i) {
    // (sum x 32768) >> 16 is the floor of the mean.
    const int sum = in[2 * i] + in[2 * i + 1];
    // The first pair traces as -2000 + -1993 = -3993, and (-3993 × 32768) >> 16 = floor(-1996.5) =
    // -1997.
    ASSERT_EQ(out[i], static_cast<int16_t>((sum * 32768) >> 16)) << i;
  }
}

TEST(Resampler, HalvingCarriesAnOddSampleToTheNextCall) {
  auto r = CZVResampler::Make(1, 1, 8000, 16000);
  ASSERT_TRUE(r);
  // 100 and 200 average to 150, and 300 waits. The next call pairs it with 500 to give 400, then
  // 1000 with 1000 gives 1000.
  EXPECT_EQ(Feed(*r, {100, 200, 300}), (std::vector<int16_t>{150}));
  EXPECT_EQ(Feed(*r, {500, 1000, 1000}), (std::vector<int16_t>{400, 1000}));
}

TEST(Resampler, DoublingInterpolatesAcrossCalls) {
  auto r = CZVResampler::Make(1, 1, 16000, 8000);
  ASSERT_TRUE(r);
  // Three inputs give four outputs: each sample followed by the midpoint to the next (100, 150,
  // 200, 300). 400 is held until the next call.
  EXPECT_EQ(Feed(*r, {100, 200, 400}), (std::vector<int16_t>{100, 150, 200, 300}));
  // The last sample of a call opens the next call's output: 2n afterwards.
  EXPECT_EQ(Feed(*r, {0, -100, 50}), (std::vector<int16_t>{400, 200, 0, -50, -100, -25}));
  const auto in = Ramp(240, 10, 3);
  // After the first call every call yields exactly twice its input, here 240 → 480.
  EXPECT_EQ(Feed(*r, in).size(), 480u);
}

TEST(Resampler, ChannelLayouts) {
  struct Row {
    const char* name;
    int32_t out_ch, in_ch;
    std::vector<int16_t> in, out;
  };
  // The shift floors, so (-3 + -4) >> 1 = -4. The pair -32768, -32768 stays -32768 rather than
  // wrapping.
  const Row rows[] = {
      {"stereo to mono, (L + R) >> 1", 1, 2, {100, 201, -3, -4, -32768, -32768}, {150, -4, -32768}},
      {"mono to stereo copies each sample", 2, 1, {7, -8, 9}, {7, 7, -8, -8, 9, 9}},
      {"stereo unchanged", 2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"mono unchanged", 1, 1, {5, 6, 7}, {5, 6, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Equal rates leave only the channel layout to act.
    auto r = CZVResampler::Make(row.out_ch, row.in_ch, 11025, 11025);
    ASSERT_TRUE(r);
    EXPECT_EQ(Feed(*r, row.in), row.out);
  }
}

TEST(Resampler, StereoDoublingKeepsChannelsApart) {
  auto r = CZVResampler::Make(2, 2, 16000, 8000);
  ASSERT_TRUE(r);
  // Each channel interpolates alone: left 100, 300 gives 100, 200, and right -100, -300 gives
  // -100, -200. The last frame is held for the next call.
  EXPECT_EQ(Feed(*r, {100, -100, 300, -300}), (std::vector<int16_t>{100, -100, 200, -200}));
}

TEST(Resampler, RefusesWhatItCannotDo) {
  testing::internal::CaptureStdout();
  // The refusal prints this exact line to stdout.
  EXPECT_FALSE(CZVResampler::Make(1, 3, 8000, 8000));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Resampling with input channels greater than 2 unsupported.\n");
  EXPECT_FALSE(CZVResampler::Make(1, 1, 8000, 0));
  EXPECT_FALSE(CZVResampler::Make(0, 1, 8000, 8000));
  EXPECT_FALSE(CZVResampler::Make(6, 1, 8000, 8000));
  EXPECT_FALSE(CZVResampler::Make(1, 1, 1, 1 << 30)) << "decimation sum could overflow";
  EXPECT_FALSE(CZVResampler::Make(1, 1, 1 << 30, 1)) << "step would be 0";
}

// Whatever the rates and block sizes, the output never passes the room the
// resampler asked for, and a small room is never overrun.
TEST(Resampler, NeverWritesPastItsRoom) {
  const int32_t rates[] = {7949, 8000, 11025, 16000, 22050, 32000, 44100, 48000};
  for (int32_t from : rates) {
    for (int32_t to : rates) {
      // Mono in, stereo out, so the room is two samples per output frame. 7949 adds a rate that
      // divides none of the others.
      auto r = CZVResampler::Make(2, 1, to, from);
      ASSERT_TRUE(r);
      for (int32_t n : {1, 2, 3, 5, 160, 240, 241}) {
        const auto in = Ramp(n, 0, 100);
        const int64_t room = r->MaxOutputPerChannel(n) * 2;
        // Eight guard samples past the room hold a pattern that must survive the call.
        std::vector<int16_t> out(static_cast<size_t>(room) + 8, 0x5A5A);
        const int32_t produced = r->Resample(in.data(), n, out.data(), room);
        ASSERT_LE(produced * 2, room) << from << "->" << to << " n=" << n;
        for (size_t i = static_cast<size_t>(room); i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A);
        std::vector<int16_t> tiny(3, 0x5A5A);
        // A room of 2 samples fits one stereo frame, and the third element must stay untouched.
        // This call also advances the resampler's state for the next block.
        r->Resample(in.data(), n, tiny.data(), 2);
        ASSERT_EQ(tiny[2], 0x5A5A);
      }
    }
  }
}

// A sine converted 11025 -> 8000 keeps its frequency: the output matches a
// sine at the new rate closely.
TEST(Resampler, KeepsASineASine) {
  auto r = CZVResampler::Make(1, 1, 8000, 11025);
  ASSERT_TRUE(r);
  std::vector<int16_t> all;
  for (int block = 0; block < 10; ++block) {
    std::vector<int16_t> in(240);
    for (int i = 0; i < 240; ++i) {
      // The phase runs on across blocks through block × 240 + i, so the ten blocks form one
      // continuous tone of amplitude 10000.
      in[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 300 * (block * 240 + i) / 11025.0));
    }
    const auto out = Feed(*r, in);
    all.insert(all.end(), out.begin(), out.end());
  }
  // 2400 inputs at 11025 Hz correspond to about 2400 × 8000 / 11025 ≈ 1741 outputs.
  ASSERT_GT(all.size(), 1700u);
  double worst = 0;
  // The first ten outputs are skipped as start-up. The rest are compared with an ideal sine at
  // 8000 Hz with no phase offset, and the bound of 600 is 6% of the amplitude.
  for (size_t i = 10; i < all.size(); ++i) {
    const double want = 10000 * std::sin(2 * M_PI * 300 * i / 8000.0);
    worst = std::max(worst, std::abs(all[i] - want));
  }
  EXPECT_LT(worst, 600);
}

}  // namespace
