#include "av_com/video/ZVColorSpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZvTempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};

// One packed RGB layout: our csp value, FFmpeg's name for the same bytes
// and how a pixel is written.
struct RgbFormat {
  const char* name;
  uint32_t csp;
  const char* ffmpeg;
  int bpp;
  // FFmpeg's direct path from 16-bit RGB to YUV scales 5-bit white to 248
  // (Y 229); through 24 bits it expands white to 255 as we do (Y 235).
  const char* ffmpeg_via;
};
const RgbFormat kRgbFormats[] = {
    {"BGRA", kZVCspBGRA, "bgra", 4, ""},
    {"ABGR", kZVCspABGR, "abgr", 4, ""},
    {"RGBA", kZVCspRGBA, "rgba", 4, ""},
    {"ARGB", kZVCspARGB, "argb", 4, ""},
    {"BGR", kZVCspBGR, "bgr24", 3, ""},
    {"RGB555", kZVCspRGB555, "rgb555le", 2, "bgr24"},
    {"RGB565", kZVCspRGB565, "rgb565le", 2, "bgr24"},
};

void PutPixel(const RgbFormat& f, Rgb c, uint8_t* p) {
  switch (f.csp) {
    case kZVCspBGRA: p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255; break;
    case kZVCspABGR: p[0] = 255, p[1] = c.b, p[2] = c.g, p[3] = c.r; break;
    case kZVCspRGBA: p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255; break;
    case kZVCspARGB: p[0] = 255, p[1] = c.r, p[2] = c.g, p[3] = c.b; break;
    case kZVCspBGR: p[0] = c.b, p[1] = c.g, p[2] = c.r; break;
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

Rgb GetPixel(const RgbFormat& f, const uint8_t* p) {
  switch (f.csp) {
    case kZVCspBGRA: return {p[2], p[1], p[0]};
    case kZVCspABGR: return {p[3], p[2], p[1]};
    case kZVCspRGBA: return {p[0], p[1], p[2]};
    case kZVCspARGB: return {p[1], p[2], p[3]};
    case kZVCspBGR: return {p[2], p[1], p[0]};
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
  return {};
}

// The colour channels of a packed RGB picture, R G B per pixel (alpha and
// the unused bit of RGB555 left out).
Bytes RgbChannels(const RgbFormat& f, const Bytes& picture) {
  Bytes out;
  for (size_t i = 0; i + f.bpp <= picture.size(); i += f.bpp) {
    const Rgb c = GetPixel(f, &picture[i]);
    out.insert(out.end(), {c.r, c.g, c.b});
  }
  return out;
}

// Smooth gradients with soft diagonal bands: what a camera sees, with no
// hard chroma edges that different chroma filters would treat apart.
Rgb Pattern(int x, int y, int w, int h) {
  const double fx = static_cast<double>(x) / (w - 1);
  const double fy = static_cast<double>(y) / (h - 1);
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
    inputs += " -f rawvideo -pix_fmt " + j.in_fmt + " -s " + std::to_string(j.w) + "x" +
              std::to_string(j.h) + " -i " + in_path;
    // Accurate rounding: FFmpeg's fast path is off by one even for white.
    outputs += " -map " + std::to_string(i) + ":v -sws_flags accurate_rnd";
    if (!j.via.empty()) outputs += " -vf format=" + j.via;
    outputs += " -f rawvideo -pix_fmt " + j.out_fmt + " " +
               dir.Sub("out" + std::to_string(i) + ".raw");
  }
  const std::string cmd = ffmpeg + " -nostdin -v error -y" + inputs + outputs;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<Bytes> results;
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::ifstream file(dir.Sub("out" + std::to_string(i) + ".raw"), std::ios::binary);
    results.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return results;
}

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

void ExpectPlanesClose(const Bytes& ours, const Bytes& ref, int w, int h, double min_db) {
  ASSERT_EQ(ours.size(), ref.size());
  const size_t luma = static_cast<size_t>(w) * h;
  EXPECT_GE(Psnr(Slice(ours, 0, luma), Slice(ref, 0, luma)), min_db) << "Y plane";
  EXPECT_GE(Psnr(Slice(ours, luma, luma / 4), Slice(ref, luma, luma / 4)), min_db) << "U plane";
  EXPECT_GE(Psnr(Slice(ours, luma * 5 / 4, luma / 4), Slice(ref, luma * 5 / 4, luma / 4)), min_db)
      << "V plane";
}

constexpr int kW = 128;
constexpr int kH = 96;

TEST(ZVColorSpace, RgbToI420MatchesFfmpeg) {
  std::vector<FfmpegJob> jobs;
  for (const RgbFormat& f : kRgbFormats) jobs.push_back({MakeRgb(f, kW, kH, Pattern), f.ffmpeg, "yuv420p", kW, kH, f.ffmpeg_via});
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const RgbFormat& f = kRgbFormats[i];
    SCOPED_TRACE(f.name);
    Bytes ours(kW * kH * 3 / 2);
    EXPECT_EQ(ZVColorSpace_ToI420(jobs[i].in.data(), ours.data(), kW, kH, f.csp), 1);
    ExpectPlanesClose(ours, refs[i], kW, kH, 40);
  }
}

TEST(ZVColorSpace, Packed422ToI420MatchesFfmpeg) {
  struct Row {
    const char* name;
    uint32_t csp;
    const char* ffmpeg;
  };
  const Row rows[] = {{"YUY2", kZVCspYUY2, "yuyv422"}, {"UYVY", kZVCspUYVY, "uyvy422"},
                      {"YVYU", kZVCspYVYU, "yvyu422"}};
  const Bytes yuy2 = MakeYuy2(kW, kH);
  std::vector<FfmpegJob> jobs;
  for (const Row& r : rows) jobs.push_back({Reorder422(yuy2, r.csp), r.ffmpeg, "yuv420p", kW, kH});
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    Bytes ours(kW * kH * 3 / 2);
    ZVColorSpace_ToI420(jobs[i].in.data(), ours.data(), kW, kH, rows[i].csp);
    ExpectPlanesClose(ours, refs[i], kW, kH, 40);
  }
}

TEST(ZVColorSpace, I420ToRgbMatchesFfmpeg) {
  Bytes i420(kW * kH * 3 / 2);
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
    const RgbFormat& ref_format = f.bpp == 2 ? kRgbFormats[4] : f;
    Bytes ref = RgbChannels(ref_format, refs[i]);
    if (f.bpp == 2) {
      // Quantise the reference the way the 16-bit layout keeps it.
      const int green_bits = f.csp == kZVCspRGB565 ? 6 : 5;
      for (size_t k = 0; k < ref.size(); ++k) {
        const int bits = (k % 3 == 1) ? green_bits : 5;
        ref[k] = static_cast<uint8_t>((ref[k] >> (8 - bits)) << (8 - bits));
      }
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
  const Row rows[] = {{"YUY2", kZVCspYUY2, "yuyv422"}, {"UYVY", kZVCspUYVY, "uyvy422"},
                      {"YVYU", kZVCspYVYU, "yvyu422"}};
  Bytes i420(kW * kH * 3 / 2);
  ZVColorSpace_ToI420(MakeRgb(kRgbFormats[0], kW, kH, Pattern).data(), i420.data(), kW, kH, kZVCspBGRA);
  std::vector<FfmpegJob> jobs;
  for (const Row& r : rows) jobs.push_back({i420, "yuv420p", r.ffmpeg, kW, kH});
  const std::vector<Bytes> refs = Ffmpeg(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    Bytes ours(static_cast<size_t>(kW) * kH * 2);
    ZVColorSpace_FromI420(ours.data(), i420.data(), kW, kH, rows[i].csp);
    EXPECT_GE(Psnr(ours, refs[i]), 40);
  }
}

int MaxDiff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

struct FlatRow {
  const char* name;
  Rgb colour;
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
      const size_t luma = b * kBlock * w;
      const size_t chroma = (b * (kBlock / 2) + 2) * (w / 2);  // interior chroma rows
      const size_t chroma_len = (kBlock / 2 - 4) * (w / 2);
      const size_t u = static_cast<size_t>(w) * h;
      const size_t v = u + u / 4;
      EXPECT_LE(MaxDiff(Slice(ours, luma, kBlock * w), Slice(refs[i], luma, kBlock * w)), r.tolerance);
      EXPECT_LE(MaxDiff(Slice(ours, u + chroma, chroma_len), Slice(refs[i], u + chroma, chroma_len)),
                r.tolerance);
      EXPECT_LE(MaxDiff(Slice(ours, v + chroma, chroma_len), Slice(refs[i], v + chroma, chroma_len)),
                r.tolerance);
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
    EXPECT_GE(Psnr(RgbChannels(f, back), RgbChannels(f, rgb)), f.bpp == 2 ? 30 : 38);
  }
}

}  // namespace
