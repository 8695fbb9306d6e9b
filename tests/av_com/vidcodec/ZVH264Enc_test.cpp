/*
 * Checks how the H.264 encoder wrapper turns an opening parameter block into its settings, and how
 * its command entry point behaves. Each test opens an encoder through the Opened holder, which
 * closes it at scope end. It then either reads the chosen settings back with ZVH264Enc_GetChoice
 * or drives pictures through ZVH264Enc_Command with an encode block. Tables of rows pair inputs
 * with expected values, and SCOPED_TRACE names the row that fails.
 */
#include "av_com/vidcodec/ZVH264Enc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "VidTestUtil.h"

namespace {

// Fills a ZVH264EncParam with frame rate 25, key interval 100 and the caller's size, rate control,
// quantiser, bitrate and option word, then opens the encoder on it; enc is null when opening
// fails.
struct Opened {
  ZVH264EncParam param;
  ZVH264Enc* enc = nullptr;
  explicit Opened(int w, int h, uint32_t options, int rc = 0, int q = 20, int kbps = 512) {
    param.width = w;
    param.height = h;
    param.frame_rate = 25;
    param.key_frame_interval = 100;
    param.rate_control = rc;
    param.quantizer = q;
    param.bitrate_kbps = kbps;
    param.options = options;
    enc = ZVH264Enc_Open(&param);
  }
  ~Opened() { ZVH264Enc_Close(enc); }
};

TEST(ZVH264Enc, OptionsWordPicksPresetProfileAndDenoise) {
  struct Row {
    const char* name;
    int w, h;
    uint32_t options;
    const char* preset;
    const char* profile;
    int noise;
  };
  // As the rows show, the complexity part of the option word picks the preset, but complexity 0
  // depends on size (ultrafast at 1920x1080, veryfast at 1280x720); denoise 5 becomes
  // noise_reduction 50, a denoise above 100 stops at 1000, and an unknown profile byte falls back
  // to baseline.
  const Row rows[] = {
      {"complexity 2 baseline", 352, 288, 0x00421F02, "veryfast", "baseline", 0},
      {"complexity 3 main", 352, 288, 0x004D1F03, "faster", "main", 0},
      {"complexity 4 high", 352, 288, 0x00581F04, "fast", "high", 0},
      {"denoise 5", 352, 288, 0x05421F02, "veryfast", "baseline", 50},
      {"denoise above 100", 352, 288, 0xC8421F02, "veryfast", "baseline", 1000},
      {"complexity 0 at 1920x1080", 1920, 1080, 0x00420000, "ultrafast", "baseline", 0},
      {"complexity 0 at 1280x720", 1280, 720, 0x00420000, "veryfast", "baseline", 0},
      {"complexity 7", 352, 288, 0x00420007, "superfast", "baseline", 0},
      {"unknown profile byte", 352, 288, 0x00101F02, "veryfast", "baseline", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Opened o(r.w, r.h, r.options);
    ASSERT_NE(o.enc, nullptr);
    ZVH264EncChoice c = ZVH264Enc_GetChoice(o.enc);
    EXPECT_STREQ(c.preset, r.preset);
    EXPECT_STREQ(c.profile, r.profile);
    EXPECT_EQ(c.noise_reduction, r.noise);
    EXPECT_EQ(c.option_failures, 0);
    // Every row expects a slice size cap of 1400 bytes and no failed option, whatever the option
    // word.
    EXPECT_EQ(c.slice_max_size, 1400);
    const bool baseline = std::string(r.profile) == "baseline";
    EXPECT_EQ(c.bframes, baseline ? 0 : 1);
    // Baseline has no B-frames and so no delay; the main and high profiles
    // hold back the one picture their B-frame needs, not the twelve of
    // x264's trellis decision that the option words ask for.
    EXPECT_EQ(c.delayed_frames, baseline ? 0 : 1);
  }
}

// Output lags input by the delay: none under baseline, one picture under
// main and high, at every thread count the width gives.
TEST(ZVH264Enc, OutputLagsOnePictureUnderMainAndHigh) {
  struct Row {
    const char* name;
    int w, h;
    uint32_t options;
    int first_output;  // index of the first picture whose encode returns data
  };
  const Row rows[] = {
      {"baseline", 352, 288, 0x00421F02, 0},
      {"main, one thread", 352, 288, 0x004D1F03, 1},
      {"high, one thread", 352, 288, 0x00581F04, 1},
      {"main, two threads", 640, 480, 0x004D1F03, 1},
      {"high, three threads", 1024, 576, 0x00581F02, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rate control 1 at 512 kbps; widths 640 and 1024 give two and three threads, so the lag is
    // checked with more than one thread too.
    Opened o(r.w, r.h, r.options, 1, 20, 512);
    ASSERT_NE(o.enc, nullptr);
    std::vector<uint8_t> out(4000000);
    int first = -1;
    // Stops at the first picture that yields data; if none of four does, first stays -1 and the
    // check fails.
    for (int i = 0; i < 4 && first < 0; ++i) {
      auto pic = vidtest::MakePicture(r.w, r.h, i);
      ZVH264EncBlock b;
      b.data = pic.data();
      b.output = out.data();
      b.output_capacity = static_cast<int32_t>(out.size());
      int32_t result = 0;
      ASSERT_EQ(ZVH264Enc_Command(o.enc, kZVH264CmdEncode, &b, &result), 0);
      if (b.output_length > 0) first = i;
    }
    EXPECT_EQ(first, r.first_output);
  }
}

TEST(ZVH264Enc, ThreadsByWidth) {
  struct Row {
    int w, h, threads;
  };
  // Threads step with width: 320 gives 1, 640 and 800 give 2, 1024 and 1280 give 3, 1920 gives 4.
  for (const Row& r : {Row{320, 240, 1}, Row{640, 480, 2}, Row{800, 600, 2}, Row{1024, 768, 3}, Row{1280, 720, 3},
                       Row{1920, 1080, 4}}) {
    SCOPED_TRACE(r.w);
    Opened o(r.w, r.h, 0x00421F00);
    ASSERT_NE(o.enc, nullptr);
    EXPECT_EQ(ZVH264Enc_GetChoice(o.enc).threads, r.threads);
  }
}

TEST(ZVH264Enc, QuantiserAndRateControl) {
  // A low value is raised (10 becomes 19), while 25 and 30 pass unchanged.
  EXPECT_EQ(ZVH264Enc_QuantizerFor(10), 19);
  EXPECT_EQ(ZVH264Enc_QuantizerFor(30), 30);
  EXPECT_EQ(ZVH264Enc_QuantizerFor(25), 25);
  {
    // Rate control 0 selects constant quantiser, and the qp used is QuantizerFor of the given 10,
    // that is 19.
    Opened o(352, 288, 0x00421F02, 0, 10);
    ZVH264EncChoice c = ZVH264Enc_GetChoice(o.enc);
    EXPECT_EQ(c.rc_method, 0);  // constant quantiser
    EXPECT_EQ(c.qp_constant, 19);
  }
  struct Row {
    int kbps, qp_min;
  };
  // Under average bitrate the lowest allowed qp falls as the rate rises, from 30 at 256 and 512
  // kbps down to 10 at 8000 kbps.
  for (const Row& r : {Row{256, 30}, Row{512, 30}, Row{1000, 25}, Row{2000, 20}, Row{4096, 16}, Row{8000, 10}}) {
    SCOPED_TRACE(r.kbps);
    Opened o(352, 288, 0x00421F02, 1, 20, r.kbps);
    ZVH264EncChoice c = ZVH264Enc_GetChoice(o.enc);
    EXPECT_EQ(c.rc_method, 2);  // average bitrate
    EXPECT_EQ(c.bitrate_kbps, r.kbps);
    EXPECT_EQ(c.qp_min, r.qp_min);
  }
}

TEST(ZVH264Enc, PadsToWholeMacroblocks) {
  {
    Opened o(352, 288, 0x00421F02);
    EXPECT_EQ(ZVH264Enc_GetChoice(o.enc).padded_width, 352);
    EXPECT_EQ(ZVH264Enc_GetChoice(o.enc).padded_height, 288);
  }
  // Sizes round up to a multiple of 16: 360 is 22.5 macroblocks and becomes 368, 200 is 12.5 and
  // becomes 208.
  Opened o(360, 200, 0x00421F02);
  ASSERT_NE(o.enc, nullptr);
  EXPECT_EQ(ZVH264Enc_GetChoice(o.enc).padded_width, 368);
  EXPECT_EQ(ZVH264Enc_GetChoice(o.enc).padded_height, 208);
}

TEST(ZVH264Enc, FirstOutputCarriesNoIdentificationText) {
  Opened o(176, 144, 0x00421F02);
  ASSERT_NE(o.enc, nullptr);
  std::vector<uint8_t> out(200000);
  int outputs = 0;
  for (int i = 0; i < 3; ++i) {
    auto pic = vidtest::MakePicture(176, 144, i);
    ZVH264EncBlock b;
    b.data = pic.data();
    b.output = out.data();
    b.output_capacity = static_cast<int32_t>(out.size());
    int32_t result = 0;
    ASSERT_EQ(ZVH264Enc_Command(o.enc, kZVH264CmdEncode, &b, &result), 0);
    if (b.output_length <= 0) continue;
    ++outputs;
    ASSERT_GE(b.output_length, 4);
    // Every unit starts with a 4-byte start code.
    EXPECT_EQ(0, memcmp(out.data(), "\0\0\0\1", 4));
    std::string text(reinterpret_cast<char*>(out.data()), static_cast<size_t>(b.output_length));
    if (outputs == 1) {
      // Searching the first output's bytes as text confirms that neither the encoder name nor an
      // options string is embedded in it.
      EXPECT_EQ(text.find("x264"), std::string::npos);
      EXPECT_EQ(text.find("options:"), std::string::npos);
      EXPECT_EQ(b.key_frame, 1);
    }
  }
  EXPECT_EQ(outputs, 3);
}

TEST(ZVH264Enc, ForcedIdrAndTooSmallOutput) {
  Opened o(176, 144, 0x00421F02);
  std::vector<uint8_t> out(200000);
  std::vector<int> keys;
  for (int i = 0; i < 6; ++i) {
    auto pic = vidtest::MakePicture(176, 144, i);
    ZVH264EncBlock b;
    b.data = pic.data();
    b.output = out.data();
    b.output_capacity = static_cast<int32_t>(out.size());
    // Only the fifth picture asks for an IDR; the key interval of 100 cannot add a key frame
    // within six pictures, so the keys are exactly the first and the forced one.
    b.force_idr = i == 4;
    int32_t result = 0;
    ASSERT_EQ(ZVH264Enc_Command(o.enc, kZVH264CmdEncode, &b, &result), 0);
    keys.push_back(b.key_frame);
  }
  EXPECT_EQ(keys, (std::vector<int>{1, 0, 0, 0, 1, 0}));

  // A picture that does not fit the room is dropped, and nothing past the
  // room is touched.
  std::vector<uint8_t> small(64, 0xEE);
  auto pic = vidtest::MakePicture(176, 144, 9);
  ZVH264EncBlock b;
  b.data = pic.data();
  b.output = small.data();
  // The room is 32 of the 64 bytes; the 0xEE bytes after it reveal any write past output_capacity.
  b.output_capacity = 32;
  b.force_idr = 1;
  int32_t result = 0;
  ASSERT_EQ(ZVH264Enc_Command(o.enc, kZVH264CmdEncode, &b, &result), 0);
  EXPECT_EQ(b.output_length, 0);
  EXPECT_TRUE(std::all_of(small.begin() + 32, small.end(), [](uint8_t v) { return v == 0xEE; }));
}

TEST(ZVH264Enc, CommandTable) {
  struct Row {
    const char* name;
    int32_t command;
    bool wrapper, block, result;
    int32_t code;
  };
  Opened o(176, 144, 0x00421F02);
  ZVH264EncBlock block;
  int32_t res = 0;
  // A null wrapper, block or result where the command needs one gives code 3, as does unknown
  // command 7; Nothing needs a block but no result and returns 0.
  const Row rows[] = {
      {"open without block", kZVH264CmdOpen, false, false, false, 3},
      {"encode without wrapper", kZVH264CmdEncode, false, true, true, 3},
      {"encode without result", kZVH264CmdEncode, true, true, false, 3},
      {"nothing", kZVH264CmdNothing, true, true, false, 0},
      {"nothing without block", kZVH264CmdNothing, true, false, false, 3},
      {"close without wrapper", kZVH264CmdClose, false, false, false, 3},
      {"unknown", 7, true, true, true, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVH264Enc_Command(r.wrapper ? o.enc : nullptr, r.command, r.block ? &block : nullptr,
                                r.result ? &res : nullptr),
              r.code);
  }
}

}  // namespace
