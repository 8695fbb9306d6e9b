/*
 * Tests the resample filter component, which converts PCM frames between rates and between mono
 * and stereo. SetParam stores a copy of a ZVResampleParam record, and Open builds the resampler
 * from it and enables the filter. Convert then returns a new frame in the output format. A filter
 * that is unopened, closed or has no resampler hands back the input frame unchanged.
 */
#include "av_com/audcodec/CZVResampleFilter_C.h"

#include <gtest/gtest.h>

#include "AudcodecComEnv.h"

namespace {

using namespace zvtest;
using FilterPtr = ZVComPtr<IZVAVFilterInterface_C>;
using FramePtr = ZVComPtr<IZVAVFrameInterface_C>;

ZVResampleParam Param(int32_t out_ch, int32_t in_ch, int32_t out_rate, int32_t in_rate, uint32_t in_flag,
                      uint32_t out_flag) {
  // Field order is record size, output and input channels, output and input rates, input and
  // output flags, then an extra-data size of 0 and a null extra pointer.
  return {sizeof(ZVResampleParam), out_ch, in_ch, out_rate, in_rate, in_flag, out_flag, 0, nullptr};
}

FilterPtr OpenFilter(const ComEnv& env, const ZVResampleParam& p) {
  auto f = env.Create<IZVAVFilterInterface_C>(CLSID_ZVAudioResample);
  EXPECT_TRUE(f);
  if (!f) return f;
  EXPECT_EQ(f->SetParam(&p, sizeof(p)), 1);
  EXPECT_EQ(f->Open(0, 0), 1);
  return f;
}

TEST(ResampleFilter, DescriptorAndParameters) {
  ComEnv env;
  auto f = env.Create<IZVAVFilterInterface_C>(CLSID_ZVAudioResample);
  ASSERT_TRUE(f);
  const ZV_COM_OBJ_INFO_* info = f->GetComObjInfo();
  EXPECT_STREQ(info->name, "zVAudio Resample filter");
  EXPECT_EQ(info->category, 5u);
  EXPECT_EQ(info->version, 1u);
  // The filter reports type 30 and stays disabled until it is opened.
  EXPECT_EQ(f->GetFilterType(), 30);
  EXPECT_EQ(f->IsEnabled(), 0);

  const uint8_t extra[3] = {1, 2, 3};
  ZVResampleParam p = Param(1, 1, 8000, 16000, 0x20000000, 0x10000000);
  p.extra_size = sizeof(extra);
  p.extra = extra;
  EXPECT_EQ(f->SetParam(&p, sizeof(p)), 1);
  int32_t size = 0;
  const auto* stored = static_cast<const ZVResampleParam*>(f->GetParam(&size));
  // The stored record is 40 bytes, and any size below that is refused.
  EXPECT_EQ(size, 40);
  EXPECT_EQ(stored->out_rate, 8000);
  EXPECT_EQ(stored->in_rate, 16000);
  ASSERT_NE(stored->extra, nullptr);
  // The extra bytes are copied into storage the filter keeps, not referenced.
  EXPECT_NE(stored->extra, static_cast<const void*>(extra)) << "extra data is copied";
  EXPECT_EQ(std::memcmp(stored->extra, extra, 3), 0);
  // Passing back the filter's own stored copy must work even though source and destination are the
  // same record.
  EXPECT_EQ(f->SetParam(stored, 40), 1) << "its own stored copy";
  EXPECT_EQ(f->SetParam(&p, 39), 0) << "a short record would be read past its end";
}

TEST(ResampleFilter, ClosedFilterPassesTheFrameOn) {
  ComEnv env;
  auto f = env.Create<IZVAVFilterInterface_C>(CLSID_ZVAudioResample);
  const std::vector<int16_t> in(240, 7);
  auto frame = env.Frame(in, 0x20000000);
  // An unopened filter returns the input frame from both Convert and Process.
  auto out = FramePtr::Adopt(f->Convert(frame.get()));
  EXPECT_EQ(out.get(), frame.get());
  auto same = FramePtr::Adopt(f->Process(frame.get()));
  EXPECT_EQ(same.get(), frame.get());
}

TEST(ResampleFilter, ConvertsFrames) {
  ComEnv env;
  std::vector<int16_t> in(480);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 10);
  {
    SCOPED_TRACE("16000 to 8000: pairs averaged, 480 samples give 240");
    auto f = OpenFilter(env, Param(1, 1, 8000, 16000, 0x20000000, 0x10000000));
    auto out = FramePtr::Adopt(f->Convert(env.Frame(in, 0x20000000).get()));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetPCMFlag(), 0x10000000u);
    const auto s = Samples(out.get());
    ASSERT_EQ(s.size(), 240u);
    // in[i] = 10i, so the first output is (0 + 10) / 2 = 5 and the last is (4780 + 4790) / 2 =
    // 4785.
    EXPECT_EQ(s[0], 5);
    EXPECT_EQ(s[239], (4780 + 4790) / 2);
  }
  {
    SCOPED_TRACE("8000 to 16000: 2n - 2 samples, then 2n");
    auto f = OpenFilter(env, Param(1, 1, 16000, 8000, 0x10000000, 0x20000000));
    auto first = FramePtr::Adopt(f->Convert(env.Frame(in, 0x10000000).get()));
    auto second = FramePtr::Adopt(f->Convert(env.Frame(in, 0x10000000).get()));
    // 480 samples give 958 on the first call (1916 bytes) and 960 afterwards (1920 bytes).
    EXPECT_EQ(first->GetLength(), (2 * 480 - 2) * 2);
    EXPECT_EQ(second->GetLength(), 2 * 480 * 2);
    // in[479] = 4790 carries over as the first sample of the next call.
    EXPECT_EQ(Samples(second.get())[0], 4790) << "the last sample of the call before";
  }
  {
    SCOPED_TRACE("stereo to mono at one rate");
    auto f = OpenFilter(env, Param(1, 2, 11025, 11025, 0x8, 0x4));
    auto out = FramePtr::Adopt(f->Convert(env.Frame(std::vector<int16_t>{100, 201, -3, -4}, 0x8).get()));
    // Stereo pairs are averaged with rounding down: (100 + 201) / 2 gives 150 and (-3 - 4) / 2
    // gives -4.
    EXPECT_EQ(Samples(out.get()), (std::vector<int16_t>{150, -4}));
  }
}

// A block too short for the customary size estimate (one sample, 11025 to
// 8000 Hz, estimates 0 bytes) still gets room for what the resampler writes.
TEST(ResampleFilter, ShortBlocksNeverOverrunTheirFrame) {
  ComEnv env;
  for (int32_t in_rate : {11025, 16000, 22050, 44100, 48000}) {
    SCOPED_TRACE(in_rate);
    auto f = OpenFilter(env, Param(2, 1, 8000, in_rate, 0x4, 0x10000000));
    // Blocks of 1 to 7 samples probe the smallest sizes at each input rate.
    for (int n = 1; n < 8; ++n) {
      std::vector<int16_t> in(static_cast<size_t>(n), 1000);
      auto out = FramePtr::Adopt(f->Convert(env.Frame(in, 0x4).get()));
      ASSERT_TRUE(out);
      // The written length must fit within the frame's allocated data size.
      EXPECT_LE(static_cast<uint32_t>(out->GetLength()), out->GetDataSize());
    }
  }
}

TEST(ResampleFilter, ThreeInputChannelsCannotOpen) {
  ComEnv env;
  auto f = env.Create<IZVAVFilterInterface_C>(CLSID_ZVAudioResample);
  const ZVResampleParam p = Param(1, 3, 8000, 8000, 0, 0x10000000);
  ASSERT_EQ(f->SetParam(&p, sizeof(p)), 1);
  testing::internal::CaptureStdout();
  // Opening with three input channels fails, prints the message, and leaves the filter disabled.
  EXPECT_EQ(f->Open(0, 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Resampling with input channels greater than 2 unsupported."),
            std::string::npos);
  EXPECT_EQ(f->IsEnabled(), 0);
}

TEST(ResampleFilter, CloseStopsConverting) {
  ComEnv env;
  auto f = OpenFilter(env, Param(1, 1, 8000, 16000, 0x20000000, 0x10000000));
  EXPECT_EQ(f->IsEnabled(), 1);
  // Close disables the filter, after which frames pass through unchanged.
  EXPECT_EQ(f->Close(), 1);
  EXPECT_EQ(f->IsEnabled(), 0);
  auto frame = env.Frame(std::vector<int16_t>(4, 1), 0x20000000);
  auto out = FramePtr::Adopt(f->Convert(frame.get()));
  EXPECT_EQ(out.get(), frame.get());
  f->SetEnable(1);  // enabled, but without a resampler: still passes through
  auto again = FramePtr::Adopt(f->Convert(frame.get()));
  EXPECT_EQ(again.get(), frame.get());
}

}  // namespace
