/*
 * Tests the codec layer's encoder and decoder entry points. They cover how quality, rate mode and
 * bandwidth become encoder settings, which modes and sizes are accepted, and the packet layout.
 * They also cover how the decoder treats counters, missing key frames, sizes that do not fit,
 * garbage and shared pictures. Enc and Dec each own one coder for a test's scope, and EncodeFrames
 * feeds numbered test pictures to build packet bodies. A body is a type byte (255 for a key frame,
 * otherwise a counter), the coded data, and an 8-byte trailer.
 */
#include "av_com/vidcodec/xavcodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VidTestUtil.h"
#include "ZvLogCapture.h"

namespace {

constexpr uint32_t kYV12 = kXAVFourCCYV12;

// Open fixes the YV12 FourCC, the 12, the 25 and the trailing 1 and null arguments, so tests vary
// only mode, size, key interval, quality, rate mode, bandwidth and option word.
struct Enc {
  XAVEncoder* e = XAVEnc_Create(nullptr);
  ~Enc() { XAVEnc_Destroy(e); }
  bool Open(int mode, int w, int h, int keyint = 120, int quality = 60, int mode_rc = 2, int kbps = 256,
            uint32_t opts = 0x00421F02) {
    return XAVEnc_Open(e, mode, kYV12, 12, w, h, keyint, quality, 25, kbps, mode_rc, opts, 1, nullptr, nullptr);
  }
};

struct Dec {
  XAVDecoder* d = XAVDec_Create();
  ~Dec() { XAVDec_Destroy(d); }
};

// Encodes n pictures and returns the packet bodies (type, data, trailer).
std::vector<std::vector<uint8_t>> EncodeFrames(XAVEncoder* e, int w, int h, int n, int first_index = 0) {
  std::vector<std::vector<uint8_t>> bodies;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int i = 0; i < n; ++i) {
    auto pic = vidtest::MakePicture(w, h, first_index + i);
    // Timestamps step by 40 from 1000, which the trailer records as a delta of 40; calls that
    // return no data add no body, so fewer than n bodies may come back.
    int32_t len = XAVEnc_Encode(e, pic.data(), out.data(), static_cast<int32_t>(out.size()), false, 1000 + 40 * i);
    if (len > 0) bodies.emplace_back(out.begin(), out.begin() + len);
  }
  return bodies;
}

TEST(XAVCodec, QuantiserFromQuality) {
  // The pairs fit a scale falling from 50 (fixed) and 40 (H.264) at quality 0 to 1 at quality 100,
  // e.g. quality 40 gives 50 - 20 = 30 and 40 - 16 = 24.
  EXPECT_EQ(XAV_FixedQuantizer(40), 30);
  EXPECT_EQ(XAV_H264Quantizer(40), 24);
  EXPECT_EQ(XAV_FixedQuantizer(100), 1);
  EXPECT_EQ(XAV_H264Quantizer(100), 1);
  EXPECT_EQ(XAV_FixedQuantizer(0), 50);
  EXPECT_EQ(XAV_H264Quantizer(0), 40);
}

TEST(XAVCodec, CodecIdsMapByCodecNotNumber) {
  struct Row {
    const char* name;
    int32_t mode;
    bool known;
  };
  // Known ids are modes 0 to 3, the MP42 FourCC row and raw ids 5, 16, 17 and 28; 27, 13, 99 and
  // -1 give a negative library codec.
  const Row rows[] = {
      {"H.263", 0, true},
      {"MP42", 1, true},
      {"MP42 FourCC", 0x3234504D, true},
      {"MP43", 2, true},
      {"H.264", 3, true},
      {"raw H.263", 5, true},
      {"raw MSMPEG4v2", 16, true},
      {"raw MSMPEG4v3", 17, true},
      {"raw H.264", 28, true},
      {"linked H.264 number", 27, false},
      {"raw MPEG-4", 13, false},
      {"anything", 99, false},
      {"negative", -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(XAV_LibraryCodecFor(r.mode) >= 0, r.known);
  }
  // Raw id 28 and mode 3 reach the same library codec.
  EXPECT_EQ(XAV_LibraryCodecFor(28), XAV_LibraryCodecFor(3));
  Enc enc;
  ZvLogCapture log;
  // An unknown mode makes Open fail and logs the mode number.
  EXPECT_FALSE(enc.Open(27, 176, 144));
  EXPECT_TRUE(log.Contains("unknown codec mode 27"));
  Dec dec;
  EXPECT_FALSE(XAVDec_Open(dec.d, 99, 176, 144));
}

TEST(XAVCodec, H263OnlyAtItsFiveSizes) {
  struct Row {
    int w, h;
    bool ok;
  };
  ZvLogCapture log;
  // H.263 accepts 128x96, 176x144, 352x288 and 704x576 here, refuses 320x240 and 640x480, and logs
  // the refused size.
  for (const Row& r : {Row{128, 96, true}, Row{176, 144, true}, Row{352, 288, true}, Row{704, 576, true},
                       Row{320, 240, false}, Row{640, 480, false}}) {
    SCOPED_TRACE(r.w);
    Enc enc;
    EXPECT_EQ(enc.Open(0, r.w, r.h), r.ok);
  }
  EXPECT_TRUE(log.Contains("H.263 cannot code 320x240"));
  // The Microsoft variants take other sizes.
  Enc mp42;
  EXPECT_TRUE(mp42.Open(1, 320, 240));
}

TEST(XAVCodec, EncodeModesAndRateSettings) {
  {
    Enc enc;
    // Rate mode 0 at 256 kbps gives a bit_rate of 256*1024 = 262144, a buffer one larger, a
    // tolerance of a tenth rounded up (26214.4 to 26215), a minimum rate of half and an equal
    // maximum; quality 60 gives quantiser 20 with the full 1 to 31 range.
    ASSERT_TRUE(enc.Open(0, 176, 144, 120, 60, 0, 256));
    XAVEncSettings s = XAVEnc_GetSettings(enc.e);
    EXPECT_EQ(s.bit_rate, 262144);
    EXPECT_EQ(s.rc_buffer_size, 262145);
    EXPECT_EQ(s.bit_rate_tolerance, 26215);
    EXPECT_EQ(s.rc_min_rate, 131072);
    EXPECT_EQ(s.rc_max_rate, 262144);
    EXPECT_EQ(s.fixed_quantizer, 20);
    EXPECT_EQ(s.qmin, 1);
    EXPECT_EQ(s.qmax, 31);
  }
  {
    Enc enc;
    // Rate mode 2 pins qmin and qmax to the fixed quantiser (30 at quality 40) and sets bit_rate
    // to 400000 whatever bandwidth is asked.
    ASSERT_TRUE(enc.Open(1, 176, 144, 120, 40, 2, 256));
    XAVEncSettings s = XAVEnc_GetSettings(enc.e);
    EXPECT_EQ(s.fixed_quantizer, 30);
    EXPECT_EQ(s.qmin, 30);
    EXPECT_EQ(s.qmax, 30);
    EXPECT_EQ(s.bit_rate, 400000);
  }
  {
    Enc enc;
    ASSERT_TRUE(enc.Open(3, 176, 144, 120, 40, 1, 256));
    EXPECT_EQ(XAVEnc_GetSettings(enc.e).h264_quantizer, 24);
    EXPECT_TRUE(XAVEnc_GetSettings(enc.e).key_frames_on_request);
  }
  {
    // Bandwidth 0 counts as 2048 kbit/s.
    Enc enc;
    ASSERT_TRUE(enc.Open(2, 176, 144, 120, 40, 0, 0));
    EXPECT_EQ(XAVEnc_GetSettings(enc.e).bit_rate, 2048 * 1024);
  }
  {
    // Quantiser 50 lies beyond the coder's scale; the library clips it.
    Enc enc;
    // Quality 0 gives quantiser 50, stored as is, and two pictures still encode.
    ASSERT_TRUE(enc.Open(0, 176, 144, 120, 0, 2));
    EXPECT_EQ(XAVEnc_GetSettings(enc.e).fixed_quantizer, 50);
    EXPECT_EQ(EncodeFrames(enc.e, 176, 144, 2).size(), 2u);
  }
  Enc bad;
  // Rate mode 3 is refused on H.263 but accepted on H.264; a non-YV12 FourCC is refused.
  EXPECT_FALSE(bad.Open(0, 176, 144, 120, 60, 3));
  Enc h264;
  EXPECT_TRUE(h264.Open(3, 176, 144, 120, 60, 3));  // the H.264 path does not check the mode
  Enc fourcc;
  EXPECT_FALSE(
      XAVEnc_Open(fourcc.e, 1, 0x30323449 /* I420 */, 12, 176, 144, 120, 60, 25, 256, 1, 0, 1, nullptr, nullptr));
}

TEST(XAVCodec, FrameTypeCounterAndKeyFrames) {
  struct Row {
    const char* name;
    int mode;
    int keyint;
    int frames;
  };
  // Key frames carry 255; other pictures count 1 to 200 and wrap to 1, restarting after each key.
  // With interval 250, picture 200 carries 200, 201 carries 1 and 249 carries 49; with interval
  // 120, keys fall at 0, 120 and 240.
  const Row rows[] = {
      {"interval 120", 0, 120, 250},
      {"interval 250", 1, 250, 260},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Enc enc;
    ASSERT_TRUE(enc.Open(r.mode, 128, 96, r.keyint, 30, 2));
    auto bodies = EncodeFrames(enc.e, 128, 96, r.frames);
    ASSERT_EQ(static_cast<int>(bodies.size()), r.frames);
    int expected = 1;
    for (int i = 0; i < r.frames; ++i) {
      SCOPED_TRACE(i);
      if (i % r.keyint == 0) {
        EXPECT_EQ(bodies[i][0], 255);
        expected = 1;
      } else {
        EXPECT_EQ(bodies[i][0], expected);
        expected = expected == 200 ? 1 : expected + 1;
      }
      // Trailer: 0, 0, delta, sequence.
      const auto& b = bodies[i];
      // The trailer is the last 8 bytes: two zero bytes, a little-endian 16-bit timestamp delta (0
      // for the first picture, then 40) and a little-endian 32-bit sequence equal to the picture
      // index.
      size_t t = b.size() - 8;
      EXPECT_EQ(b[t], 0);
      EXPECT_EQ(b[t + 1], 0);
      EXPECT_EQ(b[t + 2] | (b[t + 3] << 8), i == 0 ? 0 : 40);
      EXPECT_EQ(static_cast<int>(b[t + 4] | (b[t + 5] << 8) | (b[t + 6] << 16) | (b[t + 7] << 24)), i);
    }
    if (r.keyint == 250) {
      EXPECT_EQ(bodies[200][0], 200);
      EXPECT_EQ(bodies[201][0], 1);
      EXPECT_EQ(bodies[249][0], 49);
    }
  }
}

TEST(XAVCodec, ForcedKeyFrameAndH264KeysOnRequest) {
  Enc enc;
  // Forcing a key frame on picture 3 gives 255 and restarts the counter, so types run 255, 1, 2,
  // 255, 1; each baseline picture yields data at once.
  ASSERT_TRUE(enc.Open(3, 176, 144, 120, 60, 2, 256, 0x00421F02));
  std::vector<uint8_t> out(176 * 144 * 3);
  std::vector<int> types;
  for (int i = 0; i < 5; ++i) {
    auto pic = vidtest::MakePicture(176, 144, i);
    int32_t n = XAVEnc_Encode(enc.e, pic.data(), out.data(), static_cast<int32_t>(out.size()), i == 3, 40 * i + 1);
    ASSERT_GT(n, 0);
    types.push_back(out[0]);
  }
  EXPECT_EQ(types, (std::vector<int>{255, 1, 2, 255, 1}));
}

TEST(XAVCodec, OutputNeverExceedsItsRoom) {
  for (int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    Enc enc;
    // Quality 100 means quantiser 1 and a key frame too large for 100 bytes, so Encode returns 0,
    // logs the drop and leaves bytes 100 to 255 at 0xEE.
    ASSERT_TRUE(enc.Open(mode, 176, 144, 120, 100, 2));
    auto pic = vidtest::MakePicture(176, 144, 0);
    std::vector<uint8_t> out(256, 0xEE);
    ZvLogCapture log;
    EXPECT_EQ(XAVEnc_Encode(enc.e, pic.data(), out.data(), 100, true, 1), 0);
    EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](uint8_t v) { return v == 0xEE; }));
    EXPECT_TRUE(log.Contains("dropped"));
  }
}

TEST(XAVCodec, DecoderFrameCounterCheck) {
  Enc enc;
  ASSERT_TRUE(enc.Open(0, 128, 96, 120, 60, 2));
  auto bodies = EncodeFrames(enc.e, 128, 96, 5);
  ASSERT_EQ(bodies.size(), 5u);
  ASSERT_EQ(bodies[3][0], 3);
  // The encoder's types run 255, 1, 2, 3, 4; rewriting the fourth to 4 leaves a counter gap after
  // 2.
  std::vector<uint8_t> four = bodies[3];
  four[0] = 4;  // types 255, 1, 2, 4: a gap
  const std::vector<std::vector<uint8_t>> stream = {bodies[0], bodies[1], bodies[2], four, bodies[4]};
  std::vector<uint8_t> out(128 * 96 * 3 / 2);
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    Dec dec;
    ASSERT_TRUE(XAVDec_Open(dec.d, 0, 128, 96));
    std::vector<int> got;
    for (const auto& b : stream) {
      got.push_back(XAVDec_Decode(dec.d, b.data(), static_cast<int32_t>(b.size()), 128, 96, out.data(),
                                  static_cast<int32_t>(out.size()), check, false) > 0);
    }
    // With the check on, the gap picture and the one after it decode to nothing; with it off,
    // every packet decodes.
    if (check) {
      EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 0, 0}));
    } else {
      EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 1, 1}));
    }
  }
}

TEST(XAVCodec, DecoderWaitsForKeyFrameAndHonoursSkip) {
  Enc enc;
  ASSERT_TRUE(enc.Open(1, 160, 120, 120, 60, 2));
  auto bodies = EncodeFrames(enc.e, 160, 120, 3);
  std::vector<uint8_t> out(160 * 120 * 3 / 2);
  Dec dec;
  ASSERT_TRUE(XAVDec_Open(dec.d, 1, 160, 120));
  auto decode = [&](const std::vector<uint8_t>& b, bool skip) {
    return XAVDec_Decode(dec.d, b.data(), static_cast<int32_t>(b.size()), 160, 120, out.data(),
                         static_cast<int32_t>(out.size()), false, skip);
  };
  // A delta before any key frame returns 0; after the key frame decodes (160*120*3/2 = 28800
  // bytes), a skipped delta returns 0 and the next delta still decodes.
  EXPECT_EQ(decode(bodies[1], false), 0);  // no key frame seen yet
  EXPECT_EQ(decode(bodies[0], false), 160 * 120 * 3 / 2);
  EXPECT_EQ(decode(bodies[1], true), 0);
  EXPECT_EQ(decode(bodies[2], false), 160 * 120 * 3 / 2);
}

TEST(XAVCodec, TrailerIsCutOnlyWhenPresent) {
  Enc enc;
  ASSERT_TRUE(enc.Open(0, 176, 144, 120, 60, 2));
  auto bodies = EncodeFrames(enc.e, 176, 144, 1);
  ASSERT_EQ(bodies.size(), 1u);
  std::vector<uint8_t> with = bodies[0];
  // The same packet without its 8-byte trailer must give an identical picture.
  std::vector<uint8_t> without(with.begin(), with.end() - 8);
  std::vector<uint8_t> a(176 * 144 * 3 / 2), b(176 * 144 * 3 / 2);
  Dec d1, d2;
  ASSERT_TRUE(XAVDec_Open(d1.d, 0, 176, 144));
  ASSERT_TRUE(XAVDec_Open(d2.d, 0, 176, 144));
  EXPECT_GT(XAVDec_Decode(d1.d, with.data(), static_cast<int32_t>(with.size()), 176, 144, a.data(),
                          static_cast<int32_t>(a.size()), false, false),
            0);
  EXPECT_GT(XAVDec_Decode(d2.d, without.data(), static_cast<int32_t>(without.size()), 176, 144, b.data(),
                          static_cast<int32_t>(b.size()), false, false),
            0);
  EXPECT_EQ(a, b);
}

TEST(XAVCodec, DecoderRefusesWhatDoesNotFit) {
  Enc enc;
  ASSERT_TRUE(enc.Open(0, 176, 144, 120, 60, 2));
  auto bodies = EncodeFrames(enc.e, 176, 144, 1);
  const auto& body = bodies[0];
  struct Row {
    const char* name;
    int open_w, open_h;  // size the decoder is opened at
    int new_w, new_h;    // size named in the packet header
    int out_size;
    bool picture;
  };
  // 176*144*3/2 is 38016 bytes. Each decode gets out_size as room, followed by 64 guard bytes that
  // must stay 0xEE. A 176x144 stream is refused by a decoder opened at 352x288 even with ample
  // room.
  const Row rows[] = {
      {"fits", 176, 144, 176, 144, 176 * 144 * 3 / 2, true},
      {"buffer one byte short", 176, 144, 176, 144, 176 * 144 * 3 / 2 - 1, false},
      {"stream size differs from the open size", 352, 288, 352, 288, 352 * 288 * 3, false},
      {"header names a huge width", 176, 144, 100000, 144, 176 * 144 * 3 / 2, false},
      {"header names a zero height", 176, 144, 176, 0, 176 * 144 * 3 / 2, false},
  };
  ZvLogCapture log;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Dec dec;
    ASSERT_TRUE(XAVDec_Open(dec.d, 0, r.open_w, r.open_h));
    std::vector<uint8_t> out(static_cast<size_t>(r.out_size) + 64, 0xEE);
    int32_t n = XAVDec_Decode(dec.d, body.data(), static_cast<int32_t>(body.size()), r.new_w, r.new_h, out.data(),
                              r.out_size, false, false);
    EXPECT_EQ(n > 0, r.picture);
    EXPECT_TRUE(std::all_of(out.begin() + r.out_size, out.end(), [](uint8_t v) { return v == 0xEE; }));
  }
  EXPECT_TRUE(log.Contains("refused picture size 100000x144"));
}

TEST(XAVCodec, DecoderReopensOnNewSizeAndCutsGarbage) {
  Enc small, big;
  ASSERT_TRUE(small.Open(0, 128, 96, 120, 60, 2));
  ASSERT_TRUE(big.Open(0, 176, 144, 120, 60, 2));
  auto a = EncodeFrames(small.e, 128, 96, 1);
  auto b = EncodeFrames(big.e, 176, 144, 2);
  Dec dec;
  ASSERT_TRUE(XAVDec_Open(dec.d, 0, 128, 96));
  std::vector<uint8_t> out(176 * 144 * 3 / 2);
  // The decoder opened at 128x96 then takes a 176x144 key frame, returns a full 176x144 picture
  // and reports the new width.
  EXPECT_GT(XAVDec_Decode(dec.d, a[0].data(), static_cast<int32_t>(a[0].size()), 128, 96, out.data(),
                          static_cast<int32_t>(out.size()), true, false),
            0);
  EXPECT_EQ(XAVDec_Decode(dec.d, b[0].data(), static_cast<int32_t>(b[0].size()), 176, 144, out.data(),
                          static_cast<int32_t>(out.size()), true, false),
            176 * 144 * 3 / 2);
  EXPECT_EQ(XAVDec_GetWidth(dec.d), 176);
  // Garbage after a key frame decodes to nothing and never crashes.
  for (int len : {1, 2, 9, 50}) {
    std::vector<uint8_t> junk(static_cast<size_t>(len), 0x5A);
    // A type byte of 1 makes each junk packet look like the next delta; results are ignored, as
    // only not crashing is checked.
    junk[0] = 1;
    (void)XAVDec_Decode(dec.d, junk.data(), len, 176, 144, out.data(), static_cast<int32_t>(out.size()), false, false);
  }
  EXPECT_EQ(XAVDec_Decode(dec.d, nullptr, 10, 176, 144, out.data(), 10, false, false), 0);
}

TEST(XAVCodec, DecoderThreadsByWidth) {
  struct Row {
    int w, h, threads;
  };
  // Only counts above one are checked; 704 wide is expected to use one thread.
  for (const Row& r : {Row{704, 576, 1}, Row{1280, 720, 2}, Row{1920, 1088, 4}}) {
    SCOPED_TRACE(r.w);
    Dec dec;
    ASSERT_TRUE(XAVDec_Open(dec.d, 3, r.w, r.h));
    if (r.threads > 1) {
      EXPECT_EQ(XAVDec_GetThreadCount(dec.d), r.threads);
    }
  }
}

}  // namespace

namespace {

// H.264 pictures of a size whose rows meet the library's alignment lie
// packed in the decoder's own buffer and are shared as they are; others
// are not.  A shared picture holds the pixels the copy gives, in order,
// and keeps them while held, however many pictures the decoder makes
// meanwhile (its buffer is not reused under the holder).
TEST(XAVCodec, AlignedH264PicturesAreSharedUnchangedWhileHeld) {
  struct Row {
    const char* name;
    int w, h;
    bool shared;
  };
  const Row rows[] = {
      {"640 x 480", 640, 480, true},
      {"1280 x 720", 1280, 720, true},
      {"352 x 288: chroma rows off the alignment", 352, 288, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Enc enc;
    // Ten H.264 pictures at 1024 kbps; at least eight packets are needed.
    ASSERT_TRUE(enc.Open(3, r.w, r.h, 120, 60, 2, 1024));
    const auto bodies = EncodeFrames(enc.e, r.w, r.h, 10);
    ASSERT_GE(bodies.size(), 8u);
    Dec dec;
    ASSERT_TRUE(XAVDec_Open(dec.d, 3, r.w, r.h));
    const size_t size = static_cast<size_t>(r.w) * r.h * 3 / 2;
    std::vector<XAVSharedPicture> held;
    std::vector<std::vector<uint8_t>> copies;
    for (const auto& b : bodies) {
      ASSERT_TRUE(XAVDec_DecodePicture(dec.d, b.data(), static_cast<int32_t>(b.size()), r.w, r.h, false, false));
      std::vector<uint8_t> copy(size);
      ASSERT_EQ(XAVDec_CopyPicture(dec.d, copy.data(), static_cast<int32_t>(copy.size())), static_cast<int32_t>(size));
      // A buffer comes back only for aligned sizes, and a row is shared for all its pictures or
      // none, so held[i] lines up with copies[i].
      const XAVSharedPicture shared = XAVDec_SharePicture(dec.d);
      EXPECT_EQ(shared.buffer != nullptr, r.shared);
      if (shared.buffer != nullptr) held.push_back(shared);
      copies.push_back(std::move(copy));
    }
    // The copies are the pictures fed, in order.
    for (size_t i = 0; i < copies.size(); ++i) {
      const auto source = vidtest::MakePicture(r.w, r.h, static_cast<int>(i));
      // PSNR above 30 dB against source i shows the copies come out in input order, none skipped
      // or reordered.
      EXPECT_GT(vidtest::LumaPsnr(copies[i].data(), source.data(), r.w, r.h), 30.0) << "picture " << i;
    }
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_TRUE(std::equal(copies[i].begin(), copies[i].end(), held[i].data)) << "picture " << i;
    }
    // Also after the decoder is gone.
    XAVDec_Destroy(dec.d);
    // Cleared so Dec's destructor does not destroy the decoder a second time; the held buffers
    // must stay valid after this.
    dec.d = nullptr;
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_TRUE(std::equal(copies[i].begin(), copies[i].end(), held[i].data)) << "picture " << i;
      XAVDec_ReleasePicture(held[i].buffer);
    }
  }
}

}  // namespace
