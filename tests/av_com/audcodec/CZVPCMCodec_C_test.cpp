/*
 * Tests the PCM codec, whose frames are raw 8000 Hz 16-bit samples. Input in other formats is
 * resampled and reblocked into 240-sample frames on encoding. Decoding converts those frames back
 * to the requested output format.
 */
#include "av_com/audcodec/CZVPCMCodec_C.h"

#include "CodecTestHelpers.h"

namespace {

using namespace zvtest;

TEST(PCMCodec, PassesSamplesThrough) {
  ComEnv env;
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZVPCMCodec);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->GetComObjInfo()->name, "PCM Codec");
  EXPECT_EQ(c->GetComObjInfo()->category, 6u);
  const SZVAudioCodecParam p{kZVVoiceCodecPCM, 0x10000000, 0x10000000, 128000};
  ASSERT_EQ(c->OpenEncoder(&p), 1);
  ASSERT_EQ(c->OpenDecoder(&p), 1);
  std::vector<int16_t> pcm(240);
  for (int i = 0; i < 240; ++i) pcm[i] = static_cast<int16_t>(i * 100 - 12000);
  uint8_t out[480];
  // At 8000 Hz, encoding copies the 480 bytes unchanged.
  ASSERT_EQ(EncodeFrame(c.get(), env.Frame(pcm, 0x10000000).get(), out), 480);
  EXPECT_EQ(std::memcmp(out, pcm.data(), 480), 0);
  auto block = FramePtr::Adopt(c->Decode({.data = out, .length = 480, .flag = 1}).frame);
  ASSERT_TRUE(block);
  EXPECT_EQ(Samples(block.get()), pcm);
  // 479 bytes are less than a frame, so no block is produced.
  EXPECT_FALSE(c->Decode({.data = out, .length = 479, .flag = 1}).frame) << "shorter than a frame";
}

TEST(PCMCodec, ReblocksOtherFormats) {
  ComEnv env;
  auto enc = env.Create<IZVCodecInterface_C>(CLSID_ZVPCMCodec);
  const SZVAudioCodecParam ep{kZVVoiceCodecPCM, 0x10000000, 0, 128000};
  ASSERT_EQ(enc->OpenEncoder(&ep), 1);
  const std::vector<int16_t> block(240, 1234);  // 11025 Hz: about 174 samples at 8000 Hz
  // 2640 samples at 11025 Hz are about 1915 at 8000 Hz, so 7 whole frames; the check computes the
  // same with integer division.
  const auto frames = EncodeStream(env, enc.get(), std::vector<int16_t>(240 * 11, 1234), 240, 0x4);
  EXPECT_EQ(frames.size(), 240u * 11 * 8000 / 11025 / 240);
  auto dec = env.Create<IZVCodecInterface_C>(CLSID_ZVPCMCodec);
  const SZVAudioCodecParam dp{kZVVoiceCodecPCM, 0x10000000, 0x4, 0};
  ASSERT_EQ(dec->OpenDecoder(&dp), 1);
  // The decoder converts back to 11025 Hz, and a constant input stays 1234 through both
  // conversions.
  const auto out = DecodeStream(dec.get(), frames, 0x4);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), 1234);
  const SZVAudioCodecParam bad{kZVVoiceCodecPCM, 0x1, 0x4, 0};
  // A second field of 0x1 is refused when the decoder opens.
  EXPECT_EQ(dec->OpenDecoder(&bad), 0) << "8-bit formats are not 16-bit samples";
}

}  // namespace
