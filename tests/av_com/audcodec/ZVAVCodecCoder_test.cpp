// G.723.1 and iLBC through libavcodec, checked against the ffmpeg tool.
#include "av_com/audcodec/ZVAVCodecCoder.h"

#include <gtest/gtest.h>

#include "AudcodecTestUtil.h"
#include "ZvTempDir.h"

namespace {

using namespace zvtest;

// Encodes 240-sample frames at 6300 bit/s, each expected to give 24 bytes. A part frame at the end
// is dropped, and the result is empty if the encoder cannot be made.
std::vector<uint8_t> EncodeG723(const std::vector<int16_t>& pcm) {
  auto enc = ZVAVCodecCoder::MakeEncoder("g723_1", 6300);
  EXPECT_TRUE(enc);
  if (!enc) return {};
  EXPECT_EQ(enc->frame_size(), 240);
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 240 <= pcm.size(); i += 240) {
    uint8_t frame[480];
    const int32_t n = enc->Encode(pcm.data() + i, 240, frame, sizeof(frame));
    EXPECT_EQ(n, 24);
    out.insert(out.end(), frame, frame + n);
  }
  return out;
}

// Decodes consecutive frame_bytes pieces, each expected to give 240 samples; a trailing part piece
// is ignored.
std::vector<int16_t> DecodeFrames(ZVAVCodecCoder& dec, const uint8_t* data, size_t size, size_t frame_bytes) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + frame_bytes <= size; i += frame_bytes) {
    int16_t pcm[240];
    const int32_t n = dec.Decode(data + i, static_cast<int32_t>(frame_bytes), pcm, 240);
    EXPECT_EQ(n, 240);
    out.insert(out.end(), pcm, pcm + n);
  }
  return out;
}

TEST(G7231Coder, FramesEqualFfmpegsEncoder) {
  ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is installed by scripts/setup.sh";
  const auto pcm = ToSamples(ReadFixture("speech_8k.s16"));
  // A whole number of frames keeps ffmpeg and the coder encoding the same samples.
  ASSERT_EQ(pcm.size() % 240, 0u);
  const auto ours = EncodeG723(pcm);
  ASSERT_EQ(ours.size(), pcm.size() / 240 * 24);

  ZvTempDir dir;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f s16le -ar 8000 -ac 1 -i " +
                         DataPath("speech_8k.s16") + " -c:a g723_1 -b:a 6300 -f g723_1 " + dir.Sub("ref.g723")));
  // The whole coded output must match ffmpeg's byte for byte.
  EXPECT_EQ(ReadFile(dir.Sub("ref.g723")), ours);
}

TEST(G7231Coder, DecodesLikeFfmpegAndKeepsTheSpeech) {
  ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is installed by scripts/setup.sh";
  const auto pcm = ToSamples(ReadFixture("speech_8k.s16"));
  const auto coded = EncodeG723(pcm);
  // G.723.1 is made with 0 as its second argument, and iLBC below with its 50-byte frame size.
  auto dec = ZVAVCodecCoder::MakeDecoder("g723_1", 0);
  ASSERT_TRUE(dec);
  const auto ours = DecodeFrames(*dec, coded.data(), coded.size(), 24);
  ASSERT_EQ(ours.size(), pcm.size());

  ZvTempDir dir;
  ASSERT_TRUE(WriteFile(dir.Sub("ours.g723"), coded.data(), coded.size()));
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f g723_1 -i " + dir.Sub("ours.g723") +
                         " -f s16le -ar 8000 -ac 1 " + dir.Sub("ref.s16")));
  EXPECT_EQ(ToSamples(ReadFile(dir.Sub("ref.s16"))), ours);

  const double corr = BestCorrelation(pcm, ours, 400);
  // The decode must match ffmpeg exactly and still resemble the original speech, with a
  // correlation above 0.85.
  EXPECT_GT(corr, 0.85) << "round trip lost the speech";
}

TEST(G7231Coder, RefusesWhatIsNotAFrame) {
  auto enc = ZVAVCodecCoder::MakeEncoder("g723_1", 6300);
  ASSERT_TRUE(enc);
  int16_t pcm[240] = {};
  uint8_t out[480];
  // 239 samples is one short of a frame, and an output room of 23 bytes is one short of a 24-byte
  // frame; both give 0.
  EXPECT_EQ(enc->Encode(pcm, 239, out, sizeof(out)), 0);
  EXPECT_EQ(enc->Encode(pcm, 240, out, 23), 0);
}

TEST(ILBCCoder, DecodesLikeFfmpeg) {
  ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is installed by scripts/setup.sh";
  const auto file = ReadFixture("ilbc30_random.lbc");
  // The file header, skipped before decoding.
  const std::string magic = "#!iLBC30\n";
  ASSERT_GT(file.size(), magic.size());
  ASSERT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(magic.size())), magic);
  // iLBC30 frames are 50 bytes, each decoding to 240 samples, which is 30 ms at 8000 Hz.
  auto dec = ZVAVCodecCoder::MakeDecoder("ilbc", 50);
  ASSERT_TRUE(dec);
  const auto ours = DecodeFrames(*dec, file.data() + magic.size(), file.size() - magic.size(), 50);
  ASSERT_EQ(ours.size(), (file.size() - magic.size()) / 50 * 240);

  ZvTempDir dir;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f ilbc -i " + DataPath("ilbc30_random.lbc") +
                         " -f s16le " + dir.Sub("ref.s16")));
  EXPECT_EQ(ToSamples(ReadFile(dir.Sub("ref.s16"))), ours);
}

// No iLBC encoder can be made here, so MakeEncoder returns null.
TEST(ILBCCoder, NoEncoderOnThisPlatform) { EXPECT_FALSE(ZVAVCodecCoder::MakeEncoder("ilbc", 13330)); }

}  // namespace
