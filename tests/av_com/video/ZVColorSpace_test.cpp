/*
 * Converts between packed RGB or packed 4:2:2 layouts and I420 planes, judged mostly against
 * FFmpeg's command-line tool, which is found on PATH and run once per test with all of that test's
 * conversions. Test pictures are built by PutPixel or MakeYuy2 and read back through GetPixel and
 * RgbChannels. The two outputs are then compared with Psnr for whole pictures or MaxDiff for exact
 * values. Further cases pin the flip and interlaced flags, planar chroma order, strides, odd
 * sizes, unknown csp values and the colour-space component's own entry points.
 */
#include "av_com/video/ZVColorSpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "ZvTempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};

// One packed RGB layout: our csp value, FFmpeg's name for the same bytes
// and how a pixel is written.
struct RgbFormat {
  // name is shown by SCOPED_TRACE, csp is passed to our converter, ffmpeg is the matching -pix_fmt
  // and bpp is the bytes per pixel.
  const char* name;
  uint32_t csp;
  const char* ffmpeg;
  int bpp;
  // FFmpeg's direct path from 16-bit RGB to YUV scales 5-bit white to 248
  // (Y 229); through 24 bits it expands white to 255 as we do (Y 235).
  const char* ffmpeg_via;
};
// Later tests index this table directly: 0 is BGRA, 3 is ARGB and 4 is BGR.
const RgbFormat kRgbFormats[] = {
    {"BGRA", kZVCspBGRA, "bgra", 4, ""},
    {"ABGR", kZVCspABGR, "abgr", 4, ""},
    {"RGBA", kZVCspRGBA, "rgba", 4, ""},
    {"ARGB", kZVCspARGB, "argb", 4, ""},
    {"BGR", kZVCspBGR, "bgr24", 3, ""},
    {"RGB555", kZVCspRGB555, "rgb555le", 2, "bgr24"},
    {"RGB565", kZVCspRGB565, "rgb565le", 2, "bgr24"},
};

// The 16-bit layouts keep the top 5 or 6 bits of each channel, stored little-endian; the top bit
// of RGB555 stays 0. White in RGB555 is therefore 0x7FFF.
void PutPixel(const RgbFormat& f, Rgb c, uint8_t* p) {
  switch (f.csp) {
    case kZVCspBGRA:
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
      break;
    case kZVCspABGR:
      p[0] = 255, p[1] = c.b, p[2] = c.g, p[3] = c.r;
      break;
    case kZVCspRGBA:
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      break;
    case kZVCspARGB:
      p[0] = 255, p[1] = c.r, p[2] = c.g, p[3] = c.b;
      break;
    case kZVCspBGR:
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
      break;
    case kZVCspRGB555: {
      const int v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case kZVCspRGB565: {
      const int v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
  }
}

// 5- and 6-bit channels are widened by a shift alone, without repeating the high bits, so 5-bit 31
// reads back as 248 (0xF8) rather than 255.
Rgb GetPixel(const RgbFormat& f, const uint8_t* p) {
  switch (f.csp) {
    case kZVCspBGRA:
      return {p[2], p[1], p[0]};
    case kZVCspABGR:
      return {p[3], p[2], p[1]};
    case kZVCspRGBA:
      return {p[0], p[1], p[2]};
    case kZVCspARGB:
      return {p[1], p[2], p[3]};
    case kZVCspBGR:
      return {p[2], p[1], p[0]};
    case kZVCspRGB555: {
      const int v = p[0] | (p[1] << 8);
      return {static_cast<uint8_t>(((v >> 10) & 31) << 3), static_cast<uint8_t>(((v >> 5) & 31) << 3),
              static_cast<uint8_t>((v & 31) << 3)};
    }
    case kZVCspRGB565: {
      const int v = p[0] | (p[1] << 8);
      return {static_cast<uint8_t>(((v >> 11) & 31) << 3), static_cast<uint8_t>(((v >> 5) & 63) << 2),
              static_cast<uint8_t>((v & 31) << 3)};
    }
  }
  // A csp outside the table reads as black.
  return {};
}

// The colour channels of a packed RGB picture, R G B per pixel (alpha and
// the unused bit of RGB555 left out).
Bytes RgbChannels(const RgbFormat& f, const Bytes& picture) {
  Bytes out;
  // Trailing bytes too few for a whole pixel are skipped.
  for (size_t i = 0; i + f.bpp <= picture.size(); i += f.bpp) {
    const Rgb c = GetPixel(f, &picture[i]);
    out.insert(out.end(), {c.r, c.g, c.b});
  }
  return out;
}

// Smooth gradients with soft diagonal bands: what a camera sees, with no
// hard chroma edges that different chroma filters would treat apart.
Rgb Pattern(int x, int y, int w, int h) {
  // Red runs from 0 at x = 0 to 255 at x = w - 1 and green likewise down the rows.
  const double fx = static_cast<double>(x) / (w - 1);
  const double fy = static_cast<double>(y) / (h - 1);
  // band lies between 0 and 1, so blue ranges from 40 to 220.
  const double band = 0.5 + 0.5 * std::sin((x + y) * 0.08);
  return {static_cast<uint8_t>(std::lround(255 * fx)), static_cast<uint8_t>(std::lround(255 * fy)),
          static_cast<uint8_t>(std::lround(40 + 180 * band))};
}

Bytes MakeRgb(const RgbFormat& f, int w, int h, Rgb (*colour)(int, int, int, int)) {
  Bytes out(static_cast<size_t>(w) * h * f.bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) PutPixel(f, colour(x, y, w, h), &out[(static_cast<size_t>(y) * w + x) * f.bpp]);
  return out;
}

// Packed 4:2:2 in YUY2 order from smooth Y, U and V gradients.
Bytes MakeYuy2(int w, int h) {
  Bytes out(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 2];
      p[0] = static_cast<uint8_t>(16 + 219 * x / w);
      p[1] = static_cast<uint8_t>(16 + 224 * y / h);
      p[2] = static_cast<uint8_t>(16 + 219 * (x + 1) / w);
      p[3] = static_cast<uint8_t>(240 - 224 * (x + y) / (w + h));
    }
  return out;
}

// The same pixels in another 4:2:2 byte order.
Bytes Reorder422(const Bytes& yuy2, uint32_t csp) {
  Bytes out(yuy2.size());
  for (size_t i = 0; i < yuy2.size(); i += 4) {
    const uint8_t y0 = yuy2[i], u = yuy2[i + 1], y1 = yuy2[i + 2], v = yuy2[i + 3];
    if (csp == kZVCspUYVY) out[i] = u, out[i + 1] = y0, out[i + 2] = v, out[i + 3] = y1;
    if (csp == kZVCspYVYU) out[i] = y0, out[i + 1] = v, out[i + 2] = y1, out[i + 3] = u;
    if (csp == kZVCspYUY2) out[i] = y0, out[i + 1] = u, out[i + 2] = y1, out[i + 3] = v;
  }
  return out;
}

// Tries each ':'-separated PATH entry in order and returns the first executable ffmpeg, or an
// empty string. The last entry ends at the string's end, after which start passes the size and the
// loop stops; an unset PATH tries "/ffmpeg" once.
std::string FindFfmpeg() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/ffmpeg";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// One conversion for FFmpeg's command-line tool, the reference.
struct FfmpegJob {
  Bytes in;
  std::string in_fmt;
  std::string out_fmt;
  int w;
  int h;
  // Optional intermediate format FFmpeg converts through first.
  std::string via = {};
};

// Runs all jobs in one ffmpeg process (each start costs most of a second).
std::vector<Bytes> Ffmpeg(const std::vector<FfmpegJob>& jobs) {
  const std::string ffmpeg = FindFfmpeg();
  EXPECT_FALSE(ffmpeg.empty()) << "ffmpeg is not on PATH (scripts/setup.sh installs it)";
  if (ffmpeg.empty()) return std::vector<Bytes>(jobs.size());
  ZvTempDir dir;
  std::string inputs;
  std::string outputs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const FfmpegJob& j = jobs[i];
    const std::string in_path = dir.Sub("in" + std::to_string(i) + ".raw");
    std::ofstream(in_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(j.in.data()), static_cast<std::streamsize>(j.in.size()));
    inputs += " -f rawvideo -pix_fmt " + j.in_fmt + " -s " + std::to_string(j.w) + "x" + std::to_string(j.h) + " -i " +
              in_path;
    // Accurate rounding: FFmpeg's fast path is off by one even for white.
    outputs += " -map " + std::to_string(i) + ":v -sws_flags accurate_rnd";
    // The output is converted to via first and then to out_fmt.
    if (!j.via.empty()) outputs += " -vf format=" + j.via;
    outputs += " -f rawvideo -pix_fmt " + j.out_fmt + " " + dir.Sub("out" + std::to_string(i) + ".raw");
  }
  const std::string cmd = ffmpeg + " -nostdin -v error -y" + inputs + outputs;
  // A nonzero exit is recorded with the full command, and outputs are read anyway; a missing file
  // reads as empty.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<Bytes> results;
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::ifstream file(dir.Sub("out" + std::to_string(i) + ".raw"), std::ios::binary);
    results.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return results;
}

// Unequal or empty inputs give 0, so any threshold fails; identical inputs give 99. If every byte
// is off by one, the result is 10 * log10(65025), about 48 dB.
double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// I420 planes sit back to back. At 128 x 96 luma is 12288, U is the next 3072 bytes and V starts
// at 12288 * 5 / 4 = 15360.
void ExpectPlanesClose(const Bytes& ours, const Bytes& ref, int w, int h, double min_db) {
  ASSERT_EQ(ours.size(), ref.size());
  const size_t luma = static_cast<size_t>(w) * h;
  EXPECT_GE(Psnr(Slice(ours, 0, luma), Slice(ref, 0, luma)), min_db) << "Y plane";
  EXPECT_GE(Psnr(Slice(ours, luma, luma / 4), Slice(ref, luma, luma / 4)), min_db) << "U plane";
  EXPECT_GE(Psnr(Slice(ours, luma * 5 / 4, luma / 4), Slice(ref, luma * 5 / 4, luma / 4)), min_db) << "V plane";
}

constexpr int kW = 128;
constexpr int kH = 96;

TEST(ZVColorSpace, RgbToI420MatchesFfmpeg) {
  std::vector<FfmpegJob> jobs;
  for (const RgbFormat& f : kRgbFormats)
    jobs.push_back({MakeRgb(f, kW, kH, Pattern), f.ffmpeg, "yuv420p", kW, kH, f.ffmpeg_via});
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const RgbFormat& f = kRgbFormats[i];
    SCOPED_TRACE(f.name);
    Bytes ours(kW * kH * 3 / 2);
    EXPECT_EQ(ZVColorSpace_ToI420(jobs[i].in.data(), ours.data(), kW, kH, f.csp), 1);
    // Each plane must reach 40 dB against FFmpeg.
    ExpectPlanesClose(ours, refs[i], kW, kH, 40);
  }
}

TEST(ZVColorSpace, Packed422ToI420MatchesFfmpeg) {
  struct Row {
    const char* name;
    uint32_t csp;
    const char* ffmpeg;
  };
  const Row rows[] = {
      {"YUY2", kZVCspYUY2, "yuyv422"}, {"UYVY", kZVCspUYVY, "uyvy422"}, {"YVYU", kZVCspYVYU, "yvyu422"}};
  const Bytes yuy2 = MakeYuy2(kW, kH);
  std::vector<FfmpegJob> jobs;
  for (const Row& r : rows) jobs.push_back({Reorder422(yuy2, r.csp), r.ffmpeg, "yuv420p", kW, kH});
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    Bytes ours(kW * kH * 3 / 2);
    // Only the planes are compared here; the return value is not checked.
    ZVColorSpace_ToI420(jobs[i].in.data(), ours.data(), kW, kH, rows[i].csp);
    ExpectPlanesClose(ours, refs[i], kW, kH, 40);
  }
}

TEST(ZVColorSpace, I420ToRgbMatchesFfmpeg) {
  Bytes i420(kW * kH * 3 / 2);
  // Both this test and FFmpeg start from the same I420, produced by our own BGRA conversion, so
  // only the output side differs.
  ZVColorSpace_ToI420(MakeRgb(kRgbFormats[0], kW, kH, Pattern).data(), i420.data(), kW, kH, kZVCspBGRA);
  std::vector<FfmpegJob> jobs;
  for (const RgbFormat& f : kRgbFormats) {
    // 16-bit outputs are compared through 24 bits: FFmpeg dithers when it
    // writes 5- and 6-bit channels.
    jobs.push_back({i420, "yuv420p", f.bpp == 2 ? "bgr24" : f.ffmpeg, kW, kH});
  }
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const RgbFormat& f = kRgbFormats[i];
    SCOPED_TRACE(f.name);
    Bytes ours(static_cast<size_t>(kW) * kH * f.bpp);
    EXPECT_EQ(ZVColorSpace_FromI420(ours.data(), i420.data(), kW, kH, f.csp), 1);
    // kRgbFormats[4] is BGR, the layout of the bgr24 reference used for 16-bit rows.
    const RgbFormat& ref_format = f.bpp == 2 ? kRgbFormats[4] : f;
    Bytes ref = RgbChannels(ref_format, refs[i]);
    if (f.bpp == 2) {
      // Quantise the reference the way the 16-bit layout keeps it.
      const int green_bits = f.csp == kZVCspRGB565 ? 6 : 5;
      for (size_t k = 0; k < ref.size(); ++k) {
        const int bits = (k % 3 == 1) ? green_bits : 5;
        ref[k] = static_cast<uint8_t>((ref[k] >> (8 - bits)) << (8 - bits));
      }
      // The 16-bit outputs get a lower threshold than the 40 dB used for 24- and 32-bit outputs.
      EXPECT_GE(Psnr(RgbChannels(f, ours), ref), 35);
    } else {
      EXPECT_GE(Psnr(RgbChannels(f, ours), ref), 40);
    }
  }
}

TEST(ZVColorSpace, I420ToPacked422MatchesFfmpeg) {
  struct Row {
    const char* name;
    uint32_t csp;
    const char* ffmpeg;
  };
  const Row rows[] = {
      {"YUY2", kZVCspYUY2, "yuyv422"}, {"UYVY", kZVCspUYVY, "uyvy422"}, {"YVYU", kZVCspYVYU, "yvyu422"}};
  Bytes i420(kW * kH * 3 / 2);
  ZVColorSpace_ToI420(MakeRgb(kRgbFormats[0], kW, kH, Pattern).data(), i420.data(), kW, kH, kZVCspBGRA);
  std::vector<FfmpegJob> jobs;
  for (const Row& r : rows) jobs.push_back({i420, "yuv420p", r.ffmpeg, kW, kH});
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    Bytes ours(static_cast<size_t>(kW) * kH * 2);
    ZVColorSpace_FromI420(ours.data(), i420.data(), kW, kH, rows[i].csp);
    // Compares the whole packed 4:2:2 buffer, luma and chroma bytes together.
    EXPECT_GE(Psnr(ours, refs[i]), 40);
  }
}

int MaxDiff(const Bytes& a, const Bytes& b) {
  // A size mismatch returns 256, above any tolerance used.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

struct FlatRow {
  const char* name;
  Rgb colour;
  // Grey 128 maps to 16 + 219 * 128 / 255, about 125.9, hence 126.
  int y, u, v;  // expected; -1 where only FFmpeg's value is checked
  int tolerance;
};
const FlatRow kFlatRows[] = {
    {"white", {255, 255, 255}, 235, 128, 128, 0}, {"black", {0, 0, 0}, 16, 128, 128, 0},
    {"grey", {128, 128, 128}, 126, 128, 128, 0},  {"red", {255, 0, 0}, -1, -1, -1, 1},
    {"green", {0, 255, 0}, -1, -1, -1, 1},        {"blue", {0, 0, 255}, -1, -1, -1, 1},
    {"orange", {240, 130, 20}, -1, -1, -1, 1},
};
constexpr int kBlock = 16;

// One 16 x 16 block of each flat colour, stacked.  FFmpeg's chroma filter
// reaches a few rows into the next block, so chroma is compared away from
// the block edges.
Rgb FlatBlocks(int, int y, int, int) { return kFlatRows[y / kBlock].colour; }

// White, black and grey come out exactly as FFmpeg's (and as BT.601
// limited range says); saturated colours may differ by one step, the
// rounding of libyuv's integer coefficients.
TEST(ZVColorSpace, FlatColoursGiveFfmpegsValues) {
  constexpr int w = 16;
  // Seven rows of 16 x 16 blocks: 16 wide and 112 high.
  constexpr int h = kBlock * static_cast<int>(std::size(kFlatRows));
  std::vector<FfmpegJob> jobs;
  for (const RgbFormat& f : kRgbFormats) {
    jobs.push_back({MakeRgb(f, w, h, FlatBlocks), f.ffmpeg, "yuv420p", w, h, f.ffmpeg_via});
  }
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const RgbFormat& f = kRgbFormats[i];
    Bytes ours(w * h * 3 / 2);
    ZVColorSpace_ToI420(jobs[i].in.data(), ours.data(), w, h, f.csp);
    ASSERT_EQ(refs[i].size(), ours.size());
    for (size_t b = 0; b < std::size(kFlatRows); ++b) {
      const FlatRow& r = kFlatRows[b];
      // 5- and 6-bit channels hold only white and black exactly.
      if (f.bpp == 2 && r.y != 16 && r.y != 235) continue;
      SCOPED_TRACE(std::string(r.name) + " " + f.name);
      // Block b starts at luma byte b * 16 * 16. Its chroma rows run b * 8 to b * 8 + 7, and the
      // check covers rows b * 8 + 2 to b * 8 + 5: 4 rows of 8 samples. For b = 1 that starts at (8
      // + 2) * 8 = 80 within each plane.
      const size_t luma = b * kBlock * w;
      const size_t chroma = (b * (kBlock / 2) + 2) * (w / 2);  // interior chroma rows
      const size_t chroma_len = (kBlock / 2 - 4) * (w / 2);
      // U starts at 16 * 112 = 1792 and V at 1792 + 448 = 2240.
      const size_t u = static_cast<size_t>(w) * h;
      const size_t v = u + u / 4;
      EXPECT_LE(MaxDiff(Slice(ours, luma, kBlock * w), Slice(refs[i], luma, kBlock * w)), r.tolerance);
      EXPECT_LE(MaxDiff(Slice(ours, u + chroma, chroma_len), Slice(refs[i], u + chroma, chroma_len)), r.tolerance);
      EXPECT_LE(MaxDiff(Slice(ours, v + chroma, chroma_len), Slice(refs[i], v + chroma, chroma_len)), r.tolerance);
      // Exact values are checked only for the rows that give them; the others rely on the
      // tolerance against FFmpeg.
      if (r.y >= 0) {
        EXPECT_EQ(ours[luma], r.y);
        EXPECT_EQ(ours[u + chroma], r.u);
        EXPECT_EQ(ours[v + chroma], r.v);
      }
    }
  }
}

TEST(ZVColorSpace, RoundTripThroughI420KeepsThePicture) {
  for (const RgbFormat& f : kRgbFormats) {
    SCOPED_TRACE(f.name);
    const Bytes rgb = MakeRgb(f, kW, kH, Pattern);
    Bytes i420(kW * kH * 3 / 2);
    Bytes back(rgb.size());
    ZVColorSpace_ToI420(rgb.data(), i420.data(), kW, kH, f.csp);
    ZVColorSpace_FromI420(back.data(), i420.data(), kW, kH, f.csp);
    // Requires 38 dB for 24- and 32-bit layouts and 30 dB for the 16-bit ones, which lose bits on
    // the way back.
    EXPECT_GE(Psnr(RgbChannels(f, back), RgbChannels(f, rgb)), f.bpp == 2 ? 30 : 38);
  }
}

// Reverses row order. row_bytes is the width times bytes per pixel, with no padding.
Bytes FlipRows(const Bytes& picture, size_t row_bytes) {
  Bytes out(picture.size());
  const size_t rows = picture.size() / row_bytes;
  for (size_t r = 0; r < rows; ++r)
    std::copy_n(picture.begin() + r * row_bytes, row_bytes, out.begin() + (rows - 1 - r) * row_bytes);
  return out;
}

// A bottom-up picture with the flip bit converts to the same planes as the
// top-down picture without it, for every packed layout and both ways.
TEST(ZVColorSpace, FlipBitReadsAndWritesBottomUp) {
  const Bytes yuy2 = MakeYuy2(kW, kH);
  struct Row {
    const char* name;
    uint32_t csp;
    Bytes top_down;
    int bpp;
  };
  std::vector<Row> rows;
  for (const RgbFormat& f : kRgbFormats) rows.push_back({f.name, f.csp, MakeRgb(f, kW, kH, Pattern), f.bpp});
  rows.push_back({"YUY2", kZVCspYUY2, yuy2, 2});
  rows.push_back({"UYVY", kZVCspUYVY, Reorder422(yuy2, kZVCspUYVY), 2});
  rows.push_back({"YVYU", kZVCspYVYU, Reorder422(yuy2, kZVCspYVYU), 2});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Built by flipping the top-down picture, so both conversions below see the same pixels.
    const Bytes bottom_up = FlipRows(r.top_down, static_cast<size_t>(kW) * r.bpp);
    Bytes straight(kW * kH * 3 / 2);
    // Filled with 1 rather than 0, so any byte the flipped conversion left unwritten differs from
    // straight.
    Bytes flipped(kW * kH * 3 / 2, 1);
    ZVColorSpace_ToI420(r.top_down.data(), straight.data(), kW, kH, r.csp);
    ZVColorSpace_ToI420(bottom_up.data(), flipped.data(), kW, kH, r.csp | kZVCspVFlip);
    EXPECT_EQ(flipped, straight);
    Bytes out_straight(r.top_down.size());
    Bytes out_flipped(r.top_down.size());
    ZVColorSpace_FromI420(out_straight.data(), straight.data(), kW, kH, r.csp);
    ZVColorSpace_FromI420(out_flipped.data(), straight.data(), kW, kH, r.csp | kZVCspVFlip);
    EXPECT_EQ(out_flipped, FlipRows(out_straight, static_cast<size_t>(kW) * r.bpp));
  }
  // FourCC 0 at 24 bits is a bottom-up BGR picture: it converts right side up.
  const Bytes bgr = MakeRgb(kRgbFormats[4], kW, kH, Pattern);
  Bytes expected(kW * kH * 3 / 2);
  Bytes got(kW * kH * 3 / 2);
  ZVColorSpace_ToI420(bgr.data(), expected.data(), kW, kH, kZVCspBGR);
  // The csp returned for FourCC 0 at 24 bits reads the rows bottom-up: the flipped BGR picture
  // gives the same planes as the upright one.
  ZVColorSpace_ToI420(FlipRows(bgr, kW * 3).data(), got.data(), kW, kH, ZVColorSpace_FourCCToCsp(0, 24));
  EXPECT_EQ(got, expected);
}

// Rows alternate between two colours, as a moving object combs in an
// interlaced picture.  Field by field, the top field's chroma lands in the
// even chroma rows and the bottom field's in the odd ones, unmixed.
Rgb Combed(int, int y, int, int) { return y % 2 == 0 ? Rgb{250, 20, 20} : Rgb{20, 20, 250}; }

TEST(ZVColorSpace, InterlacedBitConvertsEachFieldApart) {
  constexpr int w = 16;
  // Twelve rows is three four-row groups, so the whole picture takes the interlaced path.
  constexpr int h = 12;  // three groups of four rows
  for (const RgbFormat& f : kRgbFormats) {
    SCOPED_TRACE(f.name);
    const Bytes combed = MakeRgb(f, w, h, Combed);
    // References: each field's flat colour converted on its own.
    const Bytes top = MakeRgb(
        f, w, 2, +[](int, int, int, int) {
          return Rgb{250, 20, 20};
        });
    const Bytes bottom = MakeRgb(
        f, w, 2, +[](int, int, int, int) {
          return Rgb{20, 20, 250};
        });
    Bytes top_yuv(w * 2 * 3 / 2);
    Bytes bottom_yuv(w * 2 * 3 / 2);
    ZVColorSpace_ToI420(top.data(), top_yuv.data(), w, 2, f.csp);
    ZVColorSpace_ToI420(bottom.data(), bottom_yuv.data(), w, 2, f.csp);
    // In a 16 x 2 picture U starts right after 32 luma bytes, at w * 2.
    const uint8_t top_u = top_yuv[w * 2];
    const uint8_t bottom_u = bottom_yuv[w * 2];
    // Without distinct chroma the two fields could not be told apart below.
    ASSERT_NE(top_u, bottom_u);

    Bytes out(w * h * 3 / 2);
    ZVColorSpace_ToI420(combed.data(), out.data(), w, h, f.csp | kZVCspInterlaced);
    // Chroma row r starts at w * h + r * (w / 2); even rows must hold the top field's U and odd
    // rows the bottom's.
    for (int row = 0; row < h / 2; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(out[w * h + row * (w / 2)], row % 2 == 0 ? top_u : bottom_u);
    }
    // Luma is not mixed: row 0 is the top colour's Y and row 1 the bottom's.
    EXPECT_EQ(out[0], top_yuv[0]);
    EXPECT_EQ(out[w], bottom_yuv[0]);
    // Progressive conversion blends the two fields' chroma instead.
    Bytes progressive(w * h * 3 / 2);
    ZVColorSpace_ToI420(combed.data(), progressive.data(), w, h, f.csp);
    // Progressive chroma from rows 0 and 1 mixes red and blue, so it cannot equal the red field's
    // U.
    EXPECT_NE(progressive[w * h], top_u);

    // Output the mirror way: the fields come back to their own rows; ARGB
    // output has only the progressive form and ignores the bit.
    Bytes back(combed.size());
    ZVColorSpace_FromI420(back.data(), out.data(), w, h, f.csp | kZVCspInterlaced);
    if (f.csp == kZVCspARGB) {
      Bytes plain(combed.size());
      ZVColorSpace_FromI420(plain.data(), out.data(), w, h, f.csp);
      EXPECT_EQ(back, plain);
      continue;
    }
    // After interlaced output row 0 must stay mostly red and row 1 mostly blue.
    const Rgb even = GetPixel(f, &back[0]);
    const Rgb odd = GetPixel(f, &back[static_cast<size_t>(w) * f.bpp]);
    EXPECT_GT(even.r, even.b);
    EXPECT_GT(odd.b, odd.r);
  }
}

// Six rows is one four-row group plus two rows left over, and the last two rows are converted
// progressively. Chroma row 2, from picture rows 4 and 5, equals the plain progressive result.
// Rows 0 and 1 still hold the two fields apart.
TEST(ZVColorSpace, InterlacedHeightNotAMultipleOfFourConvertsTheRestProgressively) {
  constexpr int w = 8;
  constexpr int h = 6;
  const Bytes combed = MakeRgb(kRgbFormats[0], w, h, Combed);
  std::vector<uint8_t> y(w * h, 0), u(w * h / 4, 0), v(w * h / 4, 0);
  ZVColorSpace_InputToPlanes(combed.data(), w, 0, y.data(), u.data(), v.data(), w, w / 2, w, h,
                             kZVCspBGRA | kZVCspInterlaced);
  Bytes i420(w * h * 3 / 2);
  ZVColorSpace_ToI420(combed.data(), i420.data(), w, h, kZVCspBGRA);
  // The last chroma row (rows 4 and 5) is the progressive blend.
  EXPECT_EQ(u[2 * (w / 2)], i420[w * h + 2 * (w / 2)]);
  EXPECT_NE(u[0], u[w / 2]);
}

// I420 layout: Y 0..15, U 100.., V 200.. for a 4 x 4 picture.
Bytes NumberedI420(int w, int h) {
  Bytes b(static_cast<size_t>(w) * h * 3 / 2);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) b[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < static_cast<size_t>(w) * h / 4; ++i) {
    b[w * h + i] = static_cast<uint8_t>(100 + i);
    b[w * h * 5 / 4 + i] = static_cast<uint8_t>(200 + i);
  }
  return b;
}

// The plain function and the component differ on csp values 2 and 4, as the rows show. A flipped
// I420 source puts the last Y row first (12) and the last chroma row first (102, 202).
TEST(ZVColorSpace, PlanarValuesCopyPlanesInTheirOrder) {
  constexpr int w = 4;
  constexpr int h = 4;
  const Bytes src = NumberedI420(w, h);
  ZVComPtr<IZVColorSpaceInterface_C> cs;
  ASSERT_EQ(ZVColorSpace_CreateInstance(nullptr, CLSID_ZVColorSpace, cs.OutPtr()), kZV_OK);
  struct Row {
    const char* name;
    bool component;
    uint32_t csp;
    bool swapped;
    bool flipped;
  };
  const Row rows[] = {
      {"function, I420", false, kZVCspI420, false, false},
      {"function, YV12 exchanges chroma", false, kZVCspYV12, true, false},
      {"function, flipped I420", false, kZVCspI420 | kZVCspVFlip, false, true},
      // The component's own to-I420 takes 2 as V then U and 4 as U then V.
      {"component, csp 2 reads a YV12 source", true, kZVCspI420, true, false},
      {"component, csp 4 reads an I420 source", true, kZVCspYV12, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Filled with 0xEE so a plane that was never written fails the checks.
    Bytes out(src.size(), 0xEE);
    if (r.component) {
      EXPECT_EQ(cs->ToI420(src.data(), out.data(), w, h, r.csp), 1);
    } else {
      EXPECT_EQ(ZVColorSpace_ToI420(src.data(), out.data(), w, h, r.csp), 1);
    }
    EXPECT_EQ(out[0], r.flipped ? 12 : 0);
    EXPECT_EQ(out[w * h], r.swapped ? 200 : (r.flipped ? 102 : 100));
    EXPECT_EQ(out[w * h * 5 / 4], r.swapped ? 100 : (r.flipped ? 202 : 200));
  }
  // Output mirrors input: YV12 output writes V first.
  Bytes out(src.size());
  // YV12 output writes V before U, so the V samples (200) land first.
  ZVColorSpace_FromI420(out.data(), src.data(), w, h, kZVCspYV12);
  EXPECT_EQ(out[w * h], 200);
  EXPECT_EQ(out[w * h * 5 / 4], 100);
}

TEST(ZVColorSpace, NoPictureValueAndUnknownFourCCLeaveTheDestinationAlone) {
  const Bytes bgra = MakeRgb(kRgbFormats[0], 16, 16, Pattern);
  // MJPG maps to kZVCspNull.
  const uint32_t mjpg = ZVColorSpace_FourCCToCsp(ZVMakeFourCC('M', 'J', 'P', 'G'), 24);
  EXPECT_EQ(mjpg, kZVCspNull);
  for (uint32_t csp : {mjpg, 0x1000u, 0x80004000u}) {
    SCOPED_TRACE(csp);
    Bytes out(16 * 16 * 3 / 2, 0xEE);
    // Each of these csp values returns 1 yet leaves every destination byte at 0xEE, in both
    // directions.
    EXPECT_EQ(ZVColorSpace_ToI420(bgra.data(), out.data(), 16, 16, csp), 1);
    EXPECT_EQ(out, Bytes(out.size(), 0xEE));
    Bytes picture(bgra.size(), 0xEE);
    EXPECT_EQ(ZVColorSpace_FromI420(picture.data(), out.data(), 16, 16, csp), 1);
    EXPECT_EQ(picture, Bytes(picture.size(), 0xEE));
  }
}

TEST(ZVColorSpace, ArgbConvertsLikeTheOther32BitLayouts) {
  constexpr int w = 16;
  constexpr int h = 8;
  // Checked progressive and interlaced: ARGB input must give byte-for-byte the BGRA result.
  for (uint32_t flags : {0u, kZVCspInterlaced}) {
    SCOPED_TRACE(flags);
    Bytes from_bgra(w * h * 3 / 2);
    Bytes from_argb(w * h * 3 / 2);
    ZVColorSpace_ToI420(MakeRgb(kRgbFormats[0], w, h, Combed).data(), from_bgra.data(), w, h, kZVCspBGRA | flags);
    ZVColorSpace_ToI420(MakeRgb(kRgbFormats[3], w, h, Combed).data(), from_argb.data(), w, h, kZVCspARGB | flags);
    EXPECT_EQ(from_argb, from_bgra);
  }
}

// Odd sizes: every buffer is exactly as large as its layout says, so ASan
// catches any write or read past it.
TEST(ZVColorSpace, OddSizesStayInsideTheirBuffers) {
  struct Row {
    const char* name;
    int w, h;
  };
  const Row rows[] = {{"odd width", 5, 4}, {"odd height", 4, 5}, {"both odd", 7, 3}, {"one pixel", 1, 1}};
  for (const Row& r : rows) {
    for (const RgbFormat& f : kRgbFormats) {
      SCOPED_TRACE(std::string(r.name) + " " + f.name);
      const Bytes rgb = MakeRgb(f, r.w, r.h, Pattern);
      const size_t luma = static_cast<size_t>(r.w) * r.h;
      // Rounds chroma down as a packed I420 buffer of that size would: 5 x 4 gives luma 20 and 5
      // bytes per chroma plane, 30 in all.
      Bytes i420(luma + 2 * (luma / 4));
      ZVColorSpace_ToI420(rgb.data(), i420.data(), r.w, r.h, f.csp);
      Bytes back(rgb.size());
      ZVColorSpace_FromI420(back.data(), i420.data(), r.w, r.h, f.csp);
      // With strides that have room for the odd edge (as the frame manager
      // sizes frames), the whole picture converts.
      const int cw = (r.w + 1) / 2;
      const int ch = (r.h + 1) / 2;
      Bytes y(luma, 0xEE), u(static_cast<size_t>(cw) * ch, 0xEE), v(static_cast<size_t>(cw) * ch, 0xEE);
      ZVColorSpace_InputToPlanes(rgb.data(), r.w, 0, y.data(), u.data(), v.data(), r.w, cw, r.w, r.h,
                                 f.csp | kZVCspInterlaced);
      ZVColorSpace_InputToPlanes(rgb.data(), r.w, 0, y.data(), u.data(), v.data(), r.w, cw, r.w, r.h, f.csp);
      // The last luma byte and the last chroma byte are both written, so the odd edge is
      // converted.
      EXPECT_NE(y[luma - 1], 0xEE);
      EXPECT_NE(u.back(), 0xEE);
      ZVColorSpace_PlanesToOutput(back.data(), r.w, 0, y.data(), u.data(), v.data(), r.w, cw, r.w, r.h, f.csp);
    }
  }
}

TEST(ZVColorSpace, GivenStridesLeavePaddingUntouched) {
  constexpr int w = 8;
  constexpr int h = 4;
  // 8 pixels of 4 bytes fill 32 bytes of each 40-byte row, leaving 8 bytes of padding.
  constexpr int stride = w * 4 + 8;
  Bytes i420 = NumberedI420(w, h);
  Bytes picture(static_cast<size_t>(stride) * h, 0xEE);
  ZVColorSpace_FromI420Stride(picture.data(), stride, i420.data(), w, h, kZVCspBGRA);
  for (int row = 0; row < h; ++row) {
    for (int pad = w * 4; pad < stride; ++pad) EXPECT_EQ(picture[row * stride + pad], 0xEE);
  }
  Bytes again(i420.size());
  // Reading the padded picture back with the same stride must equal converting a packed copy of
  // it.
  ZVColorSpace_ToI420Stride(picture.data(), stride, again.data(), w, h, kZVCspBGRA);
  Bytes packed(static_cast<size_t>(w) * 4 * h);
  ZVColorSpace_FromI420(packed.data(), i420.data(), w, h, kZVCspBGRA);
  Bytes direct(i420.size());
  ZVColorSpace_ToI420(packed.data(), direct.data(), w, h, kZVCspBGRA);
  EXPECT_EQ(again, direct);
}

TEST(ZVColorSpace, Rgb555ToRgb32FlipTurnsTheRegionUpright) {
  // Two rows, stored bottom-up: the last stored row is the top of the picture.
  const uint16_t pixels[2][2] = {{0x7C00, 0x03E0}, {0x001F, 0x7FFF}};
  Bytes src(8);
  std::memcpy(src.data(), pixels, 8);
  Bytes dst(2 * 2 * 4, 0xEE);
  ZVColorSpace_RGB555ToRGB32Flip(src.data(), dst.data(), 2, 2, 2, 2);
  // Output bytes are B, G, R, 0 per pixel, each 5-bit 31 widened to 0xF8, with the rows turned
  // upright.
  const Bytes expected = {0x00, 0x00, 0xF8, 0, 0xF8, 0xF8, 0xF8, 0,   // top: blue, white
                          0xF8, 0x00, 0x00, 0, 0x00, 0xF8, 0x00, 0};  // bottom: red, green
  EXPECT_EQ(dst, expected);
}

TEST(ZVColorSpace, ComponentAnswersItsIdentity) {
  ZVComPtr<IZVColorSpaceInterface_C> cs;
  ASSERT_EQ(ZVColorSpace_CreateInstance(nullptr, CLSID_ZVColorSpace, cs.OutPtr()), kZV_OK);
  const ZV_COM_OBJ_INFO_* info = cs->GetComObjInfo();
  EXPECT_STREQ(info->name, "zVVideo ColorSpace");
  EXPECT_EQ(info->clsid, CLSID_ZVColorSpace);
  EXPECT_EQ(info->category, 1u);
  EXPECT_EQ(info->version, 1u);
  EXPECT_EQ(cs->SetOption(3, 4), 0);
  EXPECT_EQ(cs->GetOption(3), 0);
  // Init answers 1; setting option 3 still leaves GetOption(3) at 0.
  EXPECT_EQ(cs->Init(), 1);
  EXPECT_EQ(cs->FourCCToCsp(ZVMakeFourCC('Y', 'U', 'Y', '2'), 16), kZVCspYUY2);
  void* out = nullptr;
  EXPECT_EQ(cs->QueryInterface(CLSID_ZVColorSpace, &out), kZV_OK);
  // The successful QueryInterface added a reference, which this Release balances.
  static_cast<IZVColorSpaceInterface_C*>(out)->Release();
  EXPECT_EQ(cs->QueryInterface(CLSID_ZVComManager, &out), kZV_E_NOINTERFACE);
  // The component's planar-free operations are the plain functions.
  const Bytes bgra = MakeRgb(kRgbFormats[0], 16, 8, Pattern);
  Bytes a(16 * 8 * 3 / 2), b(16 * 8 * 3 / 2);
  EXPECT_EQ(cs->ToI420(bgra.data(), a.data(), 16, 8, kZVCspBGRA), 1);
  // For 16 x 8, Y takes 128 bytes, U the next 32 and V starts at 160, so these pointers describe
  // the same layout as the I420 buffer.
  EXPECT_EQ(cs->ToPlanes(bgra.data(), b.data(), b.data() + 128, b.data() + 160, 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(a, b);
  Bytes c(bgra.size()), d(bgra.size());
  EXPECT_EQ(cs->FromI420(c.data(), a.data(), 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(cs->FromPlanes(d.data(), a.data(), a.data() + 128, a.data() + 160, 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(c, d);
  EXPECT_EQ(cs->Output(d.data(), 16, 0, a.data(), a.data() + 128, a.data() + 160, 16, 8, 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(c, d);
  EXPECT_EQ(cs->Input(bgra.data(), 16, 0, b.data(), b.data() + 128, b.data() + 160, 16, 8, 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(a, b);
  // A stride of 64 is 16 pixels of 4 bytes, the packed row, so the stride calls must equal the
  // packed ones.
  EXPECT_EQ(cs->FromI420Stride(d.data(), 64, a.data(), 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(c, d);
  EXPECT_EQ(cs->ToI420Stride(bgra.data(), 64, b.data(), 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(a, b);
}

}  // namespace
