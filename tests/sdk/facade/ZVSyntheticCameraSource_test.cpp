#include "sdk/facade/ZVSyntheticCameraSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The bytes a frame shows, plane after plane, row by row.
std::vector<uint8_t> Bytes(const ZVCameraFrame& f) {
  std::vector<uint8_t> out;
  for (int p = 0; p < 2; ++p) {
    if (f.planes[p] == nullptr) continue;
    for (int32_t row = 0; row < f.plane_rows[p]; ++row) {
      const uint8_t* start = f.planes[p] + static_cast<size_t>(row) * static_cast<size_t>(f.row_bytes[p]);
      out.insert(out.end(), start, start + f.row_bytes[p]);
    }
  }
  return out;
}

// The source keeps its base picture and moves only the stripe; every frame
// must still equal the pattern drawn pixel by pixel, including frames whose
// stripe runs past the right edge and sizes with odd sides.
TEST(SyntheticCamera, EveryFrameEqualsThePixelByPixelPattern) {
  struct Row {
    const char* name;
    ZVCameraFormat format;
    int32_t w;
    int32_t h;
  };
  const Row rows[] = {
      {"NV12 640x480", ZVCameraFormat::kNV12, 640, 480}, {"NV12 odd sides", ZVCameraFormat::kNV12, 35, 17},
      {"BGRA", ZVCameraFormat::kBGRA, 64, 48},           {"BGRA odd sides", ZVCameraFormat::kBGRA, 33, 9},
      {"UYVY", ZVCameraFormat::kUYVY, 64, 48},           {"UYVY odd width", ZVCameraFormat::kUYVY, 37, 12},
      {"YUYV", ZVCameraFormat::kYUYV, 64, 48},           {"YUYV odd width", ZVCameraFormat::kYUYV, 21, 6},
      {"other", ZVCameraFormat::kOther, 16, 8},          {"narrowest", ZVCameraFormat::kNV12, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVSyntheticCameraSource source(r.format);
    ASSERT_TRUE(source.Open(r.w, r.h, 25));
    // Twenty frames take the stripe across the whole width twice and more.
    for (int n = 0; n < 20; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      std::vector<uint8_t> got;
      source.DeliverOne([&](const ZVCameraFrame& f) { got = Bytes(f); });
      std::vector<uint8_t> storage;
      ASSERT_EQ(got, Bytes(ZVSyntheticCameraSource::MakeFrame(r.format, r.w, r.h, n, storage)));
    }
  }
}

// A new size or format draws the base picture again.
TEST(SyntheticCamera, NewSizeOrFormatRedrawsTheBase) {
  ZVSyntheticCameraSource source(ZVCameraFormat::kNV12);
  ASSERT_TRUE(source.Open(64, 48, 25));
  struct Step {
    const char* name;
    ZVCameraFormat format;
    int32_t w;
    int32_t h;
  };
  const Step steps[] = {
      {"first size", ZVCameraFormat::kNV12, 64, 48},
      {"larger", ZVCameraFormat::kNV12, 320, 240},
      {"other format", ZVCameraFormat::kBGRA, 320, 240},
      {"smaller, packed", ZVCameraFormat::kUYVY, 32, 24},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    source.SetFormat(s.format);
    ASSERT_TRUE(source.Open(s.w, s.h, 25));
    for (int i = 0; i < 3; ++i, ++n) {
      std::vector<uint8_t> got;
      source.DeliverOne([&](const ZVCameraFrame& f) { got = Bytes(f); });
      std::vector<uint8_t> storage;
      ASSERT_EQ(got, Bytes(ZVSyntheticCameraSource::MakeFrame(s.format, s.w, s.h, n, storage)));
    }
  }
}

}  // namespace
