// Our coders against FFmpeg's own tools: what we encode must decode with
// ffmpeg, and what ffmpeg encodes must decode with us exactly as ffmpeg
// decodes it (same library, so the pictures are bit-identical).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "VidTestUtil.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVFFmpegPtr.h"
#include "av_com/vidcodec/xavcodec.h"

namespace {

void RequireTools() {
  // The tools are the peers of these tests: their absence is a failure.
  ASSERT_TRUE(vidtest::ToolPresent("ffmpeg")) << "ffmpeg is not on PATH";
  ASSERT_TRUE(vidtest::ToolPresent("ffprobe")) << "ffprobe is not on PATH";
}

struct EncodeRow {
  const char* id;  // test name suffix
  const char* name;
  int mode;
  int w, h;
  uint32_t options;  // H.264 only
  const char* file;  // raw stream, or .avi for the Microsoft variants
  const char* avi_fourcc;
  const char* profile;  // ffprobe's name, H.264 only
  double psnr_floor;    // luma dB, set from a first run with margin
  int held_back;        // pictures the encoder may still hold at the end
};

class FfmpegDecodes : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(FfmpegDecodes, WhatWeEncode) {
  RequireTools();
  const EncodeRow& r = GetParam();
  constexpr int kFrames = 25;
  constexpr int kKeyInterval = 10;
  ZvTempDir dir;
  XAVEncoder* enc = XAVEnc_Create(nullptr);
  ASSERT_TRUE(XAVEnc_Open(enc, r.mode, kXAVFourCCYV12, 12, r.w, r.h, kKeyInterval, 80, 25, 512, 2, r.options, 1,
                          nullptr, nullptr));
  std::vector<uint8_t> stream;
  vidtest::AviWriter avi(r.w, r.h, 25, r.avi_fourcc != nullptr ? r.avi_fourcc : "XXXX");
  std::vector<uint8_t> out(static_cast<size_t>(r.w) * r.h * 3);
  int key_packets = 0;
  std::vector<std::vector<uint8_t>> sources;
  for (int i = 0; i < kFrames; ++i) {
    auto pic = vidtest::MakePicture(r.w, r.h, i);
    sources.push_back(pic);
    int32_t n = XAVEnc_Encode(enc, pic.data(), out.data(), static_cast<int32_t>(out.size()), false, 40 * i + 1);
    if (n <= 0) continue;
    if (out[0] == 255) ++key_packets;
    // The payload is what sits between the type byte and the trailer.
    stream.insert(stream.end(), out.begin() + 1, out.begin() + n - 8);
    avi.Add(out.data() + 1, static_cast<size_t>(n - 9), out[0] == 255);
  }
  XAVEnc_Destroy(enc);
  const std::string file = dir.Sub(r.file);
  vidtest::WriteFile(file, r.avi_fourcc != nullptr ? avi.Finish() : stream);

  // Key frames where we put them: every kKeyInterval pictures.
  std::string probe =
      vidtest::Run("ffprobe -v error -threads 1 -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + file);
  std::vector<std::string> keys;
  for (const std::string& k : vidtest::Lines(probe)) keys.push_back(k.substr(0, k.find(',')));
  ASSERT_GE(keys.size(), static_cast<size_t>(kFrames - r.held_back));
  const bool h264 = r.profile != nullptr;
  int probed_keys = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    probed_keys += keys[i] == "1";
    if (!h264) {
      EXPECT_EQ(keys[i], i % kKeyInterval == 0 ? "1" : "0");
    }
  }
  if (h264) {
    // x264 may put a key frame at a scene cut and counts its interval
    // from there, but never lets more than the interval pass.
    size_t last_key = 0;
    EXPECT_EQ(keys.at(0), "1");
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != "1") continue;
      EXPECT_LE(i - last_key, static_cast<size_t>(kKeyInterval));
      last_key = i;
    }
  }
  // Every key frame the decoder sees was marked 255 in its packet.
  EXPECT_EQ(key_packets, probed_keys);
  if (r.profile != nullptr) {
    std::string profile = vidtest::Run(
        "ffprobe -v error -threads 1 -select_streams v:0 -show_entries stream=profile -of csv=p=0 " + file);
    EXPECT_EQ(vidtest::Lines(profile).at(0), r.profile);
    std::string size = vidtest::Run(
        "ffprobe -v error -threads 1 -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + file);
    // Pictures are coded at whole macroblocks.
    EXPECT_EQ(vidtest::Lines(size).at(0), std::to_string((r.w + 15) & ~15) + "," + std::to_string((r.h + 15) & ~15));
  }

  // Decode with ffmpeg and compare with the source.
  const std::string yuv = dir.Sub("dec.yuv");
  int status = 0;
  vidtest::Run("ffmpeg -v error -threads 1 -y -i " + file + " -f rawvideo -pix_fmt yuv420p " + yuv, &status);
  ASSERT_EQ(status, 0);
  std::vector<uint8_t> decoded = vidtest::ReadFile(yuv);
  const int cw = (r.profile != nullptr) ? (r.w + 15) & ~15 : r.w;
  const int ch = (r.profile != nullptr) ? (r.h + 15) & ~15 : r.h;
  const size_t frame_size = static_cast<size_t>(cw) * ch * 3 / 2;
  const size_t count = decoded.size() / frame_size;
  ASSERT_GE(count, static_cast<size_t>(kFrames - r.held_back));
  double worst = 99;
  // A picture still held back by the encoder may be one that comes before
  // the last one decoded (a B-frame waits for the picture after it): only
  // the pictures before that gap match their sources by index.
  const size_t compared = count - static_cast<size_t>(r.held_back);
  for (size_t i = 0; i < compared; ++i) {
    // Take the picture's own area out of the coded area.
    std::vector<uint8_t> y(static_cast<size_t>(r.w) * r.h);
    for (int row = 0; row < r.h; ++row) {
      std::copy_n(decoded.begin() + static_cast<ptrdiff_t>(i * frame_size + static_cast<size_t>(row) * cw), r.w,
                  y.begin() + static_cast<ptrdiff_t>(row) * r.w);
    }
    worst = std::min(worst, vidtest::LumaPsnr(y.data(), sources[i].data(), r.w, r.h));
    if (cw != r.w || ch != r.h) {
      // The padding is black.
      const uint8_t* f = decoded.data() + i * frame_size;
      EXPECT_LT(f[static_cast<size_t>(ch - 1) * cw + (cw - 1)], 24);
    }
  }
  EXPECT_GT(worst, r.psnr_floor);
  printf("[ %s ] worst luma PSNR %.2f dB over %zu frames\n", r.name, worst, count);
}

const EncodeRow kEncodeRows[] = {
    {"H264Baseline", "H.264 baseline", 3, 176, 144, 0x00421F02, "out.h264", nullptr, "Constrained Baseline", 42, 0},
    {"H264Main", "H.264 main", 3, 176, 144, 0x004D1F03, "out.h264", nullptr, "Main", 42, 1},
    {"H264High", "H.264 high", 3, 176, 144, 0x00581F04, "out.h264", nullptr, "High", 42, 1},
    {"H264Padded360x200", "H.264 padded 360x200", 3, 360, 200, 0x00421F02, "out.h264", nullptr, "Constrained Baseline",
     42, 0},
    {"H263", "H.263", 0, 176, 144, 0, "out.h263", nullptr, nullptr, 36, 0},
    {"MP42", "MPEG-4 part 2 v2", 1, 160, 120, 0, "out.avi", "MP42", nullptr, 36, 0},
    {"MP43", "MPEG-4 part 2 v3", 2, 160, 120, 0, "out.avi", "MP43", nullptr, 36, 0},
};
std::string EncodeRowName(const ::testing::TestParamInfo<EncodeRow>& p) { return p.param.id; }
INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegDecodes, ::testing::ValuesIn(kEncodeRows), EncodeRowName);

// Decodes every video packet of a file with our decoder and returns the MD5
// of each picture, as ffmpeg's framemd5 prints them.
std::vector<std::string> DecodeWithOurs(const std::string& file, int mode, int w, int h) {
  std::vector<std::string> sums;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) < 0) return sums;
  const ZVAVFormatInputPtr fmt(opened);
  avformat_find_stream_info(fmt.get(), nullptr);
  XAVDecoder* dec = XAVDec_Create();
  EXPECT_TRUE(XAVDec_Open(dec, mode, w, h));
  const ZVAVPacketPtr packet(av_packet_alloc());
  AVPacket* pkt = packet.get();
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
  int counter = 0;
  while (av_read_frame(fmt.get(), pkt) >= 0) {
    std::vector<uint8_t> body(static_cast<size_t>(pkt->size) + 1);
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    counter = key ? 0 : (counter >= 200 ? 1 : counter + 1);
    body[0] = static_cast<uint8_t>(key ? 255 : counter);
    std::copy_n(pkt->data, pkt->size, body.begin() + 1);
    int32_t n = XAVDec_Decode(dec, body.data(), static_cast<int32_t>(body.size()), w, h, out.data(),
                              static_cast<int32_t>(out.size()), true, false);
    if (n > 0) {
      uint8_t md5[16];
      av_md5_sum(md5, out.data(), n);
      char hex[33];
      for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", md5[i]);
      sums.emplace_back(hex);
    }
    av_packet_unref(pkt);
  }
  XAVDec_Destroy(dec);
  return sums;
}

struct FfmpegRow {
  const char* id;
  int mode;
  int w, h;
  const char* encoder_args;
  const char* file;
};

class OursDecodes : public ::testing::TestWithParam<FfmpegRow> {};

TEST_P(OursDecodes, WhatFfmpegEncodesBitExactly) {
  RequireTools();
  const FfmpegRow& r = GetParam();
  constexpr int kFrames = 15;
  ZvTempDir dir;
  const std::string file = dir.Sub(r.file);
  int status = 0;
  vidtest::Run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + std::to_string(r.w) + "x" +
                   std::to_string(r.h) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                   " -threads 1 -pix_fmt yuv420p " + r.encoder_args + " " + file,
               &status);
  ASSERT_EQ(status, 0);
  std::string md5 = vidtest::Run("ffmpeg -v error -threads 1 -i " + file + " -f framemd5 -pix_fmt yuv420p -");
  std::vector<std::string> theirs;
  for (const std::string& line : vidtest::Lines(md5)) {
    if (line[0] == '#') continue;
    theirs.push_back(line.substr(line.rfind(' ') + 1));
  }
  ASSERT_EQ(theirs.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(DecodeWithOurs(file, r.mode, r.w, r.h), theirs);
}

const FfmpegRow kFfmpegRows[] = {
    {"H264", 3, 176, 144, "-c:v libx264 -bf 0 -g 10 -preset veryfast", "in.h264"},
    {"H264ByRawId", 28, 320, 240, "-c:v libx264 -bf 0 -g 10 -profile:v main", "in.h264"},
    {"H263", 0, 176, 144, "-c:v h263 -g 10 -q:v 4", "in.h263"},
    {"MP42", 1, 160, 120, "-c:v msmpeg4v2 -g 10 -q:v 4", "in.avi"},
    {"MP43", 2, 160, 120, "-c:v msmpeg4 -g 10 -q:v 4", "in.avi"},
};
std::string FfmpegRowName(const ::testing::TestParamInfo<FfmpegRow>& p) { return p.param.id; }
INSTANTIATE_TEST_SUITE_P(Codecs, OursDecodes, ::testing::ValuesIn(kFfmpegRows), FfmpegRowName);

}  // namespace
