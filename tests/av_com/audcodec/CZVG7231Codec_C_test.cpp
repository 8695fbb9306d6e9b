/*
 * Exercises the G.723.1 component through its codec interface: descriptor and options, encoding
 * that must match ffmpeg's frames, rate conversion with queuing, decoding to a requested format,
 * and refusal of truncated frames. The two helpers create a component from the test's ComEnv and
 * open it as an encoder or a decoder. EncodeFrame returns the bytes written, 24 for each frame
 * here, or 0 when no frame is ready. Calling it with a null frame asks for pending output without
 * adding input, so the tests use it to prove nothing is left queued.
 */
#include "av_com/audcodec/CZVG7231Codec_C.h"

#include "AudcodecTestUtil.h"
#include "CodecTestHelpers.h"
#include "ZvTempDir.h"
#include "av_com/audcodec/ZVAVCodecCoder.h"

namespace {

using namespace zvtest;

CodecPtr OpenEncoder(const ComEnv& env) {
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZVG7231Codec);
  // The 8000 Hz flag 0x10000000 goes in the second field; the encoder leaves the third field 0,
  // where the decoder helper puts its requested output format.
  const SZVAudioCodecParam p{0, 0x10000000, 0, 6400};
  EXPECT_TRUE(c);
  if (c) {
    // EXPECT rather than ASSERT lets the helper still return the pointer, so a failed open shows
    // up again in the caller's own checks.
    EXPECT_EQ(c->OpenEncoder(&p), 1);
  }
  return c;
}

CodecPtr OpenDecoder(const ComEnv& env, uint32_t out_flag) {
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZVG7231Codec);
  const SZVAudioCodecParam p{0, 0x10000000, out_flag, 0};
  EXPECT_TRUE(c);
  if (c) {
    EXPECT_EQ(c->OpenDecoder(&p), 1);
  }
  return c;
}

TEST(G7231Codec, Descriptor) {
  ComEnv env;
  auto c = env.Create<IZVCodecInterface_C>(CLSID_ZVG7231Codec);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->GetComObjInfo()->name, "G723.1 Codec");
  EXPECT_EQ(c->GetComObjInfo()->category, 6u);
  EXPECT_EQ(c->GetComObjInfo()->version, 1u);
  // Options are unsupported: setting and reading them both give 0.
  EXPECT_EQ(c->SetOption(3, 4), 0);
  EXPECT_EQ(c->GetOption(3), 0);
  uint8_t out[480];
  // Before any Open call, encoding yields no bytes and decoding yields no frame.
  EXPECT_EQ(EncodeFrame(c.get(), nullptr, out), 0) << "no encoder open";
  EXPECT_FALSE(c->Decode({.data = out, .length = 24, .flag = 1}).frame) << "no decoder open";
}

// Through the component, 8000 Hz blocks of 480 bytes code to exactly the
// frames ffmpeg's G.723.1 encoder makes.
TEST(G7231Codec, FramesEqualFfmpeg) {
  // The test fails, rather than skipping, when ffmpeg is not on the path.
  ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is installed by scripts/setup.sh";
  ComEnv env;
  auto enc = OpenEncoder(env);
  const auto pcm = ToSamples(ReadFixture("speech_8k.s16"));
  uint8_t out[480];
  EXPECT_EQ(EncodeFrame(enc.get(), nullptr, out), 0) << "fresh encoder";
  std::vector<uint8_t> ours;
  // Only whole 240-sample blocks are fed, so a tail shorter than 240 samples is never encoded.
  for (size_t i = 0; i + 240 <= pcm.size(); i += 240) {
    auto f = env.Frame(pcm.data() + i, 240, 0x10000000);
    // Each direct 8000 Hz block gives one 24-byte frame at once, and the null call after it shows
    // nothing stayed in the queue.
    ASSERT_EQ(EncodeFrame(enc.get(), f.get(), out), 24);
    ASSERT_EQ(EncodeFrame(enc.get(), nullptr, out), 0);
    ours.insert(ours.end(), out, out + 24);
  }
  ZvTempDir dir;
  // ffmpeg encodes the same fixture at 6300 bit/s into raw G.723.1 frames, which are compared byte
  // for byte with the concatenated output.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f s16le -ar 8000 -ac 1 -i " +
                         DataPath("speech_8k.s16") + " -c:a g723_1 -b:a 6300 -f g723_1 " + dir.Sub("ref.g723")));
  EXPECT_EQ(ReadFile(dir.Sub("ref.g723")), ours);
}

TEST(G7231Codec, ConvertsOtherRatesAndQueues) {
  ComEnv env;
  auto enc = OpenEncoder(env);
  // 16000 Hz blocks of 480 bytes halve to 240 bytes: a frame every second block.
  const std::vector<int16_t> block(240, 300);
  std::vector<int32_t> results;
  for (int i = 0; i < 6; ++i) {
    uint8_t out[480];
    results.push_back(EncodeFrame(enc.get(), env.Frame(block, 0x20000000).get(), out));
  }
  // Two 16000 Hz blocks make 120 + 120 = 240 samples, one frame, so every second call returns 24.
  EXPECT_EQ(results, (std::vector<int32_t>{0, 24, 0, 24, 0, 24}));
  uint8_t out[480];
  // After six blocks nothing is queued, so the 0 here shows an unknown input flag yields no frame.
  EXPECT_EQ(EncodeFrame(enc.get(), env.Frame(block, 0x12345).get(), out), 0) << "flag outside the table";
}

// An 8000 Hz block of 480 bytes that arrives while converted bytes wait in
// the ring joins the queue behind them instead of overtaking them.
TEST(G7231Codec, DirectBlocksNeverOvertakeQueuedBytes) {
  ComEnv env;
  std::vector<int16_t> wide(240);  // 16000 Hz, halves to 120 samples at 8000 Hz
  std::vector<int16_t> narrow(240);
  for (int i = 0; i < 240; ++i) {
    wide[i] = static_cast<int16_t>((i % 20) * 400 - 4000);
    narrow[i] = static_cast<int16_t>((i % 33) * 300 - 5000);
  }
  auto enc = OpenEncoder(env);
  uint8_t out[480];
  // The wide block alone gives only 120 samples at 8000 Hz, so no frame yet.
  ASSERT_EQ(EncodeFrame(enc.get(), env.Frame(wide, 0x20000000).get(), out), 0);
  // The narrow block completes the frame with its first 120 samples.
  ASSERT_EQ(EncodeFrame(enc.get(), env.Frame(narrow, 0x10000000).get(), out), 24);
  const std::vector<uint8_t> got(out, out + 24);

  // What the coder makes of the queued order: the 120 converted samples,
  // then the first 120 of the direct block.
  std::vector<int16_t> expected_pcm;
  // Pairs are averaged with an arithmetic shift, e.g. wide[0] = -4000 and wide[1] = -3600 give
  // -3800.
  for (int i = 0; i < 120; ++i) expected_pcm.push_back(static_cast<int16_t>((wide[2 * i] + wide[2 * i + 1]) >> 1));
  expected_pcm.insert(expected_pcm.end(), narrow.begin(), narrow.begin() + 120);
  // A reference coder encodes the expected order directly at 6300 bit/s.
  auto coder = ZVAVCodecCoder::MakeEncoder("g723_1", 6300);
  ASSERT_TRUE(coder);
  uint8_t want[24];
  ASSERT_EQ(coder->Encode(expected_pcm.data(), 240, want, 24), 24);
  EXPECT_EQ(got, std::vector<uint8_t>(want, want + 24));
  // The other 120 samples of the narrow block stay queued, short of a frame.
  EXPECT_EQ(EncodeFrame(enc.get(), nullptr, out), 0) << "120 samples still wait";
}

TEST(G7231Codec, DecodesToTheAskedFormat) {
  ComEnv env;
  const auto pcm = ToSamples(ReadFixture("speech_8k.s16"));
  auto enc = OpenEncoder(env);
  const auto frames =
      EncodeStream(env, enc.get(), std::vector<int16_t>(pcm.begin(), pcm.begin() + 2400), 240, 0x10000000);
  ASSERT_EQ(frames.size(), 10u);
  // The reference is decoded straight through the coder, 240 samples per 24-byte frame.
  auto coder = ZVAVCodecCoder::MakeDecoder("g723_1", 0);
  std::vector<int16_t> reference;
  for (const auto& f : frames) {
    int16_t s[240];
    ASSERT_EQ(coder->Decode(f.data(), 24, s, 240), 240);
    reference.insert(reference.end(), s, s + 240);
  }
  {
    SCOPED_TRACE("8000 Hz: one 480-byte block per frame, at once");
    auto dec = OpenDecoder(env, 0x10000000);
    auto block = FramePtr::Adopt(dec->Decode({.data = frames[0].data(), .length = 24, .flag = 1}).frame);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetLength(), 480);
    // A frame passed with flag 0 gives no block back, and the test treats that as valid.
    EXPECT_FALSE(dec->Decode({.data = frames[1].data(), .length = 24, .flag = 0}).frame) << "valid flag 0";
    block.reset();
    auto dec2 = OpenDecoder(env, 0x10000000);
    // A fresh decoder fed the whole stream must reproduce the reference exactly.
    EXPECT_EQ(DecodeStream(dec2.get(), frames, 0x10000000), reference);
  }
  {
    SCOPED_TRACE("16000 Hz: blocks after enough converted samples gathered");
    auto dec = OpenDecoder(env, 0x20000000);
    const auto out = DecodeStream(dec.get(), frames, 0x20000000);
    // Each frame's 240 samples double to 480, with 2 fewer in total: 4798 samples. Whole
    // 240-sample blocks give 19 × 240 = 4560.
    EXPECT_EQ(out.size(), (10u * 480 - 2) / 240 * 240) << "2n - 2 samples, handed out in whole blocks";
  }
}

TEST(G7231Codec, RefusesInputShorterThanItsFrame) {
  ComEnv env;
  auto dec = OpenDecoder(env, 0x10000000);
  // The two low bits of the first byte pick the G.723.1 frame type: 0 needs 24 bytes, 1 needs 20
  // and 2 needs 4. Each row refused here is one byte short of its type's size.
  const uint8_t frame[24] = {0x00};
  struct Row {
    const char* name;
    uint8_t first;
    int32_t length;
    bool decoded;
  };
  const Row rows[] = {
      {"6.3 kbit/s frame of 23 bytes", 0x00, 23, false},
      {"6.3 kbit/s frame of 24 bytes", 0x00, 24, true},
      {"5.3 kbit/s frame of 19 bytes", 0x01, 19, false},
      {"comfort noise of 3 bytes", 0x02, 3, false},
      {"one byte", 0x00, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from a fresh copy, sets the type byte and then truncates to the row's
    // length.
    std::vector<uint8_t> data(frame, frame + 24);
    data[0] = r.first;
    data.resize(static_cast<size_t>(r.length));
    auto block = FramePtr::Adopt(dec->Decode({.data = data.data(), .length = r.length, .flag = 1}).frame);
    EXPECT_EQ(static_cast<bool>(block), r.decoded);
  }
}

}  // namespace
