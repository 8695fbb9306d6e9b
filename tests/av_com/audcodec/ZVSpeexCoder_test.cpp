// Speex through libspeex, checked against speexenc, speexdec and FFmpeg.
#include "av_com/audcodec/ZVSpeexCoder.h"

#include <gtest/gtest.h>

#include "AudcodecTestUtil.h"
#include "SpeexOgg.h"
#include "ZvTempDir.h"

namespace {

using namespace zvtest;

// Each rate maps to one Speex mode whose frame is 20 ms of samples (8000 × 0.02 = 160, 16000 ×
// 0.02 = 320, 32000 × 0.02 = 640). The encoder may lower the bitrate it was asked for but never
// raise it, and it never reaches zero.
TEST(SpeexCoder, ModesByRate) {
  struct Row {
    const char* name;
    int32_t rate;
    int32_t frame;
    int32_t bitrate_asked;
  };
  const Row rows[] = {
      {"narrowband", 8000, 160, 8000},
      {"wideband", 16000, 320, 24000},
      {"ultra-wideband", 32000, 640, 42000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto enc = ZVSpeexCoder::MakeEncoder(r.rate, r.bitrate_asked);
    auto dec = ZVSpeexCoder::MakeDecoder(r.rate);
    ASSERT_TRUE(enc);
    ASSERT_TRUE(dec);
    EXPECT_EQ(enc->frame_size(), r.frame);
    EXPECT_EQ(dec->frame_size(), r.frame);
    EXPECT_GT(enc->bitrate(), 0);
    EXPECT_LE(enc->bitrate(), r.bitrate_asked);
  }
  // Every rate other than the three mode rates is refused by both factories, including zero, a
  // rate just below 8000, and common rates such as 44100 and 48000.
  for (int32_t rate : {0, 7949, 11025, 22050, 44100, 48000}) {
    SCOPED_TRACE(rate);
    EXPECT_FALSE(ZVSpeexCoder::MakeEncoder(rate, 24000));
    EXPECT_FALSE(ZVSpeexCoder::MakeDecoder(rate));
  }
}

// A file made by speexenc decodes with our decoder exactly as speexdec
// decodes it (speexdec may trim the coder's look-ahead at the start).
TEST(SpeexCoder, DecodesSpeexencFileLikeSpeexdec) {
  // A missing speexdec fails the test rather than skipping it.
  ASSERT_TRUE(HaveTool("speexdec")) << "speex is installed by scripts/setup.sh";
  SpeexOggFile file;
  ASSERT_TRUE(ReadSpeexOgg(ReadFixture("speech_wb_speexenc.spx"), &file));
  ASSERT_EQ(file.rate, 16000);
  // With one frame per Ogg packet, each packet below decodes into exactly one frame_size buffer.
  ASSERT_EQ(file.frames_per_packet, 1);
  // Guards against an empty or near-empty fixture, and bounds the comparison window below.
  ASSERT_GT(file.packets.size(), 100u);
  auto dec = ZVSpeexCoder::MakeDecoder(file.rate);
  ASSERT_TRUE(dec);
  std::vector<int16_t> ours;
  for (const auto& p : file.packets) {
    // A fresh buffer of one frame for each packet, which is 320 samples at 16 kHz.
    std::vector<int16_t> frame(static_cast<size_t>(dec->frame_size()));
    ASSERT_TRUE(dec->Decode(p.data(), static_cast<int32_t>(p.size()), frame.data()));
    ours.insert(ours.end(), frame.begin(), frame.end());
  }
  ZvTempDir dir;
  ASSERT_TRUE(RunCommand("speexdec " + DataPath("speech_wb_speexenc.spx") + " " + dir.Sub("ref.raw") + " 2>/dev/null"));
  const auto ref = ToSamples(ReadFile(dir.Sub("ref.raw")));
  // ours holds more than 100 × 320 = 32000 samples, so ref holds more than 16000. That keeps
  // ref.size() - 640 from wrapping around as an unsigned value.
  ASSERT_GT(ref.size(), ours.size() / 2);
  // Two 320-sample frames are left out at each end of ref. A non-negative offset means a stretch
  // that matches exactly was found.
  EXPECT_GE(ExactOffset(ref, ours, 640, ref.size() - 640), 0);
}

// A single encode pass serves both the interop checks and the round-trip check.
struct Encoded {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> decoded;  // by our decoder
};

// Only whole frames are encoded, so a tail shorter than a frame is dropped. decoded therefore
// matches pcm in size only when pcm is a whole number of frames. One decoder runs across all
// packets so its state follows the encoder's.
Encoded EncodeSpeech(int32_t rate, int32_t bitrate, const std::vector<int16_t>& pcm) {
  Encoded e;
  auto enc = ZVSpeexCoder::MakeEncoder(rate, bitrate);
  auto dec = ZVSpeexCoder::MakeDecoder(rate);
  EXPECT_TRUE(enc && dec);
  // A failed factory is recorded as a test failure and an empty result is returned.
  if (!enc || !dec) return e;
  const size_t frame = static_cast<size_t>(enc->frame_size());
  for (size_t i = 0; i + frame <= pcm.size(); i += frame) {
    // Encode is told the buffer's size, 480 bytes, which bounds each packet.
    uint8_t out[480];
    const int32_t n = enc->Encode(pcm.data() + i, out, sizeof(out));
    EXPECT_GT(n, 0);
    e.packets.emplace_back(out, out + n);
    std::vector<int16_t> back(frame);
    EXPECT_TRUE(dec->Decode(out, n, back.data()));
    e.decoded.insert(e.decoded.end(), back.begin(), back.end());
  }
  return e;
}

// Our frames, wrapped in Ogg, decode with speexdec exactly as with our
// decoder, and with FFmpeg's own Speex decoder to the same speech.
TEST(SpeexCoder, OurFramesDecodeWithSpeexdecAndFfmpeg) {
  ASSERT_TRUE(HaveTool("speexdec")) << "speex is installed by scripts/setup.sh";
  ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is installed by scripts/setup.sh";
  const auto pcm = ToSamples(ReadFixture("speech_16k.s16"));
  const Encoded e = EncodeSpeech(16000, 24000, pcm);
  // Equal sizes show that the fixture is a whole number of 320-sample frames.
  ASSERT_EQ(e.decoded.size(), pcm.size());
  // Lossy coding cannot reproduce the input exactly, so the round trip is judged by correlation
  // with the source.
  EXPECT_GT(BestCorrelation(pcm, e.decoded, 800), 0.85);

  ZvTempDir dir;
  // The Ogg headers carry the wideband mode and 320-sample frames to match the 16 kHz encoder.
  const auto ogg = WriteSpeexOgg(16000, SPEEX_MODEID_WB, 320, e.packets);
  ASSERT_TRUE(WriteFile(dir.Sub("ours.spx"), ogg.data(), ogg.size()));
  ASSERT_TRUE(RunCommand("speexdec " + dir.Sub("ours.spx") + " " + dir.Sub("speexdec.raw") + " 2>/dev/null"));
  const auto by_speexdec = ToSamples(ReadFile(dir.Sub("speexdec.raw")));
  // Keeps by_speexdec.size() - 640 positive, as in the previous test.
  ASSERT_GT(by_speexdec.size(), pcm.size() / 2);
  EXPECT_GE(ExactOffset(by_speexdec, e.decoded, 640, by_speexdec.size() - 640), 0);

  // Putting -c:a speex before -i selects FFmpeg's decoder for the input. The output is raw mono
  // 16-bit at 16 kHz, which ToSamples reads.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -c:a speex -i " + dir.Sub("ours.spx") +
                         " -f s16le -ac 1 -ar 16000 " + dir.Sub("ffmpeg.raw")));
  const auto by_ffmpeg = ToSamples(ReadFile(dir.Sub("ffmpeg.raw")));
  ASSERT_GT(by_ffmpeg.size(), pcm.size() / 2);
  // The bar here is stricter than the one against the source, because two decoders of the same
  // packets should agree closely even when not bit for bit.
  EXPECT_GT(BestCorrelation(by_ffmpeg, e.decoded, 800), 0.95);
}

TEST(SpeexCoder, RefusesCorruptAndShortFrames) {
  const auto pcm = ToSamples(ReadFixture("speech_16k.s16"));
  // Exactly 20 frames of 320 samples, so exactly 20 packets.
  const Encoded e = EncodeSpeech(16000, 24000, std::vector<int16_t>(pcm.begin(), pcm.begin() + 320 * 20));
  ASSERT_EQ(e.packets.size(), 20u);
  auto dec = ZVSpeexCoder::MakeDecoder(16000);
  ASSERT_TRUE(dec);
  std::vector<int16_t> out(320);
  const auto& p = e.packets[10];
  // A truncated packet is refused rather than decoded.
  EXPECT_FALSE(dec->Decode(p.data(), static_cast<int32_t>(p.size()) / 2, out.data())) << "half a frame";
  EXPECT_FALSE(dec->Decode(p.data(), 0, out.data()));
  // Submode 15 of the narrowband layer is reserved: a decoding error.
  const uint8_t bad[] = {0x7F, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(dec->Decode(bad, sizeof(bad), out.data()));
  // After the three refusals the same decoder still decodes a whole packet, so a failed call
  // leaves it usable.
  EXPECT_TRUE(dec->Decode(p.data(), static_cast<int32_t>(p.size()), out.data()));
}

}  // namespace
