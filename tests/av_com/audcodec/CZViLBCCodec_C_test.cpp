/*
 * Checks the iLBC codec component. It verifies the descriptor and that QueryInterface answers the
 * G.723.1 class id but not its own. It also checks that its encoder cannot open, that decoding
 * matches ffmpeg sample for sample, and that short frames are refused while output converts to the
 * 11025 Hz flag. FixtureFrames cuts the fixture into 50-byte frames after its 9-byte header.
 */
#include "av_com/audcodec/CZViLBCCodec_C.h"

#include "AudcodecTestUtil.h"
#include "CodecTestHelpers.h"
#include "ZvTempDir.h"

namespace {

using namespace zvtest;

std::vector<std::vector<uint8_t>> FixtureFrames() {
  const auto file = ReadFixture("ilbc30_random.lbc");
  std::vector<std::vector<uint8_t>> frames;
  // The 9 skipped bytes are the "#!iLBC30\n" header. Frames are 50 bytes, and a part frame at the
  // end is dropped.
  for (size_t i = 9; i + 50 <= file.size(); i += 50) frames.emplace_back(file.begin() + i, file.begin() + i + 50);
  return frames;
}

TEST(ILBCCodec, DescriptorAnswersTheG7231Identifier) {
  ComEnv env;
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZViLBCCodec);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->GetComObjInfo()->name, "iLBC Codec");
  EXPECT_EQ(c->GetComObjInfo()->category, 6u);
  void* out = nullptr;
  // The pointer returned on success carries a reference, released by hand below.
  EXPECT_EQ(c->QueryInterface(CLSID_ZViLBCCodec, &out), kZV_E_NOINTERFACE);
  ASSERT_EQ(c->QueryInterface(CLSID_ZVG7231Codec, &out), kZV_OK);
  static_cast<IZVCodecInterface_C*>(out)->Release();
}

// No library on this platform encodes iLBC: sending with it fails at open.
TEST(ILBCCodec, EncoderCannotOpen) {
  ComEnv env;
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZViLBCCodec);
  const SZVAudioCodecParam p{8, 0x10000000, 0, 13000};
  EXPECT_EQ(c->OpenEncoder(&p), 0);
  uint8_t out[480];
  // Encoding after the failed open yields no bytes.
  EXPECT_EQ(EncodeFrame(c.get(), env.Frame(std::vector<int16_t>(240), 0x10000000).get(), out), 0);
}

TEST(ILBCCodec, DecodesLikeFfmpeg) {
  ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is installed by scripts/setup.sh";
  ComEnv env;
  auto dec = env.Create<IZVCodecInterface_C>(CLSID_ZViLBCCodec);
  const SZVAudioCodecParam p{8, 0x10000000, 0x10000000, 0};
  ASSERT_EQ(dec->OpenDecoder(&p), 1);
  const auto frames = FixtureFrames();
  // The fixture holds exactly 20 whole frames.
  ASSERT_EQ(frames.size(), 20u);
  const auto ours = DecodeStream(dec.get(), frames, 0x10000000);
  ZvTempDir dir;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f ilbc -i " + DataPath("ilbc30_random.lbc") +
                         " -f s16le " + dir.Sub("ref.s16")));
  EXPECT_EQ(ToSamples(ReadFile(dir.Sub("ref.s16"))), ours);
}

TEST(ILBCCodec, RefusesShortFramesAndConverts) {
  ComEnv env;
  auto dec = env.Create<IZVCodecInterface_C>(CLSID_ZViLBCCodec);
  const SZVAudioCodecParam p{8, 0x10000000, 0x4, 0};
  ASSERT_EQ(dec->OpenDecoder(&p), 1);
  const auto frames = FixtureFrames();
  // One byte short of a 50-byte frame yields no block.
  EXPECT_FALSE(dec->Decode({.data = frames[0].data(), .length = 49, .flag = 1}).frame);
  const auto out = DecodeStream(dec.get(), frames, 0x4);
  // 20 x 240 samples at 8000 Hz are about 6615 at 11025 Hz: 27 whole blocks.
  EXPECT_EQ(out.size(), 27u * 240);
}

}  // namespace
