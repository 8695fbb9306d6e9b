/*
 * Drives the Speex codec component through its COM interface. It checks which PCM rate flags both
 * open calls accept and how 480-byte input blocks regroup into 640-byte coder frames. The frames
 * must match a ZVSpeexCoder fed the same samples, decode exactly with speexdec, and a speexenc
 * file must decode to 11025 Hz blocks that track the resample filter's output. Corrupt or partial
 * frames must queue nothing. Open creates and opens a component in one step, reporting an open
 * failure without aborting the test.
 */
#include "av_com/audcodec/CZVSpeexCodec_C.h"

#include "AudcodecTestUtil.h"
#include "CodecTestHelpers.h"
#include "SpeexOgg.h"
#include "ZvTempDir.h"
#include "av_com/audcodec/ZVSpeexCoder.h"

namespace {

using namespace zvtest;

// flag is the input PCM rate flag and out_flag the flag decoded blocks must carry. 14 is passed as
// the parameter's first field unchanged. The component is returned even if opening failed, so the
// caller's next check shows what went wrong.
CodecPtr Open(const ComEnv& env, bool encoder, uint32_t flag, uint32_t out_flag, int32_t bitrate) {
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZVSpeexCodec);
  const SZVAudioCodecParam p{14, flag, out_flag, bitrate};
  EXPECT_TRUE(c);
  if (c) {
    EXPECT_EQ(encoder ? c->OpenEncoder(&p) : c->OpenDecoder(&p), 1);
  }
  return c;
}

TEST(SpeexCodec, DescriptorAndRates) {
  ComEnv env;
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZVSpeexCodec);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->GetComObjInfo()->name, "zVSpeex Codec");
  EXPECT_EQ(c->GetComObjInfo()->category, 6u);
  struct Row {
    const char* name;
    uint32_t flag;
    int32_t ok;
  };
  // Only the three Speex band rates open. The other rates and a value outside the table are
  // refused by encoder and decoder alike.
  const Row rows[] = {
      {"8000 Hz narrowband", 0x10000000, 1},
      {"16000 Hz wideband", 0x20000000, 1},
      {"32000 Hz ultra-wideband", 0x1000000, 1},
      {"11025 Hz", 0x4, 0},
      {"48000 Hz", 0x4000, 0},
      {"flag outside the table", 0x3, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const SZVAudioCodecParam p{14, r.flag, 0x4, 24000};
    EXPECT_EQ(c->OpenEncoder(&p), r.ok);
    EXPECT_EQ(c->OpenDecoder(&p), r.ok);
  }
  // A null parameter is refused.
  EXPECT_EQ(c->OpenEncoder(nullptr), 0);
}

// Opened at 16000 Hz and 24 kbit/s the encoder codes 640-byte blocks, and
// its frames are the library's own for the same samples.
TEST(SpeexCodec, CodesWidebandBlocks) {
  ComEnv env;
  auto enc = Open(env, true, 0x20000000, 0, 24000);
  const auto pcm = ToSamples(ReadFixture("speech_16k.s16"));
  std::vector<int32_t> sizes;
  // Eight blocks of 240 samples, 480 bytes each.
  const std::vector<int16_t> first(pcm.begin(), pcm.begin() + 240 * 8);
  for (int i = 0; i < 8; ++i) {
    uint8_t out[480];
    sizes.push_back(EncodeFrame(enc.get(), env.Frame(first.data() + 240 * i, 240, 0x20000000).get(), out));
  }
  // 480-byte blocks against 640-byte coder frames: three frames from every
  // four blocks, one per call (the caller drains the rest with null).
  const std::vector<bool> coded = {false, true, true, true, false, true, true, true};
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i] > 0, coded[i]) << i;

  auto enc2 = Open(env, true, 0x20000000, 0, 24000);
  // EncodeStream drains with null after each block, so every frame is collected in order.
  const auto frames = EncodeStream(env, enc2.get(), pcm, 240, 0x20000000);
  auto coder = ZVSpeexCoder::MakeEncoder(16000, 24000);
  ASSERT_TRUE(coder);
  // One frame per 320 samples; a trailing part frame never forms one.
  ASSERT_EQ(frames.size(), pcm.size() / 320);
  for (size_t i = 0; i < frames.size(); ++i) {
    uint8_t want[480];
    // The reference coder sees the same 320-sample slices from the start, so its state matches and
    // the bytes must be identical.
    const int32_t n = coder->Encode(pcm.data() + 320 * i, want, sizeof(want));
    ASSERT_EQ(frames[i], std::vector<uint8_t>(want, want + n)) << i;
  }
}

// The component's frames, put in an Ogg file, decode with speexdec exactly
// as with the component.
TEST(SpeexCodec, FramesDecodeWithSpeexdec) {
  ASSERT_TRUE(HaveTool("speexdec")) << "speex is installed by scripts/setup.sh";
  ComEnv env;
  const auto pcm = ToSamples(ReadFixture("speech_16k.s16"));
  auto enc = Open(env, true, 0x20000000, 0, 24000);
  const auto frames = EncodeStream(env, enc.get(), pcm, 240, 0x20000000);
  auto dec = Open(env, false, 0x20000000, 0x20000000, 0);
  const auto ours = DecodeStream(dec.get(), frames, 0x20000000);
  // Each frame is 320 samples, handed out only in whole 240-sample blocks. For example, 10 frames
  // give 3200 samples, 3200 / 240 = 13 blocks, so 3120 samples.
  ASSERT_EQ(ours.size(), frames.size() * 320 / 240 * 240);

  ZvTempDir dir;
  // One 320-sample frame per packet sets the granule step in the Ogg file.
  const auto ogg = WriteSpeexOgg(16000, SPEEX_MODEID_WB, 320, frames);
  ASSERT_TRUE(WriteFile(dir.Sub("ours.spx"), ogg.data(), ogg.size()));
  ASSERT_TRUE(RunCommand("speexdec " + dir.Sub("ours.spx") + " " + dir.Sub("ref.raw") + " 2>/dev/null"));
  const auto ref = ToSamples(ReadFile(dir.Sub("ref.raw")));
  ASSERT_GT(ref.size(), 1000u);
  // speexdec drops the coder's look-ahead at the start and keeps the tail
  // that our whole-block hand-out still holds back.
  const std::vector<int16_t> ref_head(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(ref.size() - 640));
  EXPECT_GE(ExactOffset(ref_head, ours, 640, ref_head.size() - 640), 0);
}

// The speexenc file decodes through the component to 11025 Hz blocks that
// follow speexdec's output resampled the same way.
TEST(SpeexCodec, DecodesSpeexencFileToTheDeviceFormat) {
  ComEnv env;
  SpeexOggFile file;
  ASSERT_TRUE(ReadSpeexOgg(ReadFixture("speech_wb_speexenc.spx"), &file));
  auto dec = Open(env, false, 0x20000000, 0x4, 0);
  const auto out = DecodeStream(dec.get(), file.packets, 0x4);
  // Packets × 320 samples at 16000 Hz scaled to 11025 Hz, allowing two blocks either way. For
  // example, 100 packets give 32000 × 11025 / 16000 = 22050.
  const size_t expected = file.packets.size() * 320 * 11025 / 16000;
  EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(expected), 480.0);
  auto dec16 = Open(env, false, 0x20000000, 0x20000000, 0);
  const auto wide = DecodeStream(dec16.get(), file.packets, 0x20000000);
  // Compare at 11025 Hz: the wideband output resampled by a fresh filter.
  auto f = env.Create<IZVAVFilterInterface_C>(CLSID_ZVAudioResample);
  // 40 appears both in the parameter and as the size given to SetParam. The rates and flags name
  // 16000 Hz in and 11025 Hz out.
  const ZVResampleParam p{40, 1, 1, 11025, 16000, 0x20000000, 0x4, 0, nullptr};
  ASSERT_EQ(f->SetParam(&p, 40), 1);
  ASSERT_EQ(f->Open(0, 0), 1);
  auto conv = FramePtr::Adopt(f->Convert(env.Frame(wide, 0x20000000).get()));
  const auto want = Samples(conv.get());
  // The last 400 samples of the shorter output are left out. Correlation is taken at lag 0, so
  // both paths must line up with no delay.
  const size_t n = std::min(want.size(), out.size()) - 400;
  EXPECT_GT(CorrelationAt(std::vector<int16_t>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n)), out, 0),
            0.99);
}

TEST(SpeexCodec, CorruptFramesQueueNothing) {
  ComEnv env;
  auto dec = Open(env, false, 0x20000000, 0x20000000, 0);
  // Four bytes that do not parse as a frame produce no block.
  const uint8_t bad[] = {0x7F, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(dec->Decode({.data = bad, .length = 4, .flag = 1}).frame);
  // A null-data call only drains queued blocks, and there are none.
  EXPECT_FALSE(dec->Decode({.length = 4, .flag = 1}).frame) << "nothing was queued";
  const auto pcm = ToSamples(ReadFixture("speech_16k.s16"));
  auto enc = Open(env, true, 0x20000000, 0, 24000);
  const auto frames =
      EncodeStream(env, enc.get(), std::vector<int16_t>(pcm.begin(), pcm.begin() + 3200), 320, 0x20000000);
  ASSERT_GE(frames.size(), 5u);
  const auto& f = frames[4];
  // Frame 4 of the ten produced from 3200 samples is a real coded frame. Half of it is refused,
  // while the whole of it yields one block.
  EXPECT_FALSE(dec->Decode({.data = f.data(), .length = static_cast<int32_t>(f.size()) / 2, .flag = 1}).frame)
      << "half a frame";
  auto block =
      FramePtr::Adopt(dec->Decode({.data = f.data(), .length = static_cast<int32_t>(f.size()), .flag = 1}).frame);
  EXPECT_TRUE(block) << "640 bytes queued give one 480-byte block";
}

}  // namespace
