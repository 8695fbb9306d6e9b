// The camera source's MJPEG path: recorded MJPEG frames (FFmpeg's encoder,
// 4:2:0 and 4:2:2 chroma, data/make-mjpeg-fixtures.sh) decode to NV12
// frames whose pixels match the known pattern; frames that are cut short,
// damaged or of another size are dropped, never half delivered.  And the
// source's choice of format: uncompressed first, MJPEG when it alone
// offers the wanted size.
#include "sdk/facade/ZVMjpegConverter.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sdk/facade/ZVV4L2CameraSource.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(ZV_TEST_DATA_DIR) + "/sdk/facade/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The JPEG images of an MJPEG stream, split at each start-of-image marker.
std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xD8 && stream[i + 2] == 0xFF) starts.push_back(i);
  }
  std::vector<std::vector<uint8_t>> frames;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                        stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return frames;
}

struct Yuv {
  int y, u, v;
};

// The pattern's colours in full-range BT.601 (JPEG's YCbCr): red, green,
// blue, white; quarter q of frame n shows colour (q + n) % 4, quarters
// numbered left to right, top to bottom.
const Yuv kColours[] = {{76, 85, 255}, {150, 44, 21}, {29, 255, 107}, {255, 128, 128}};

// The mean of a plane's samples in a rectangle (its edges left out, where
// JPEG blurs one quarter into the next).
int Mean(const uint8_t* plane, int32_t row_bytes, int32_t x0, int32_t y0, int32_t w, int32_t h, int step, int offset) {
  long sum = 0;
  long n = 0;
  for (int32_t y = y0; y < y0 + h; ++y) {
    for (int32_t x = x0; x < x0 + w; ++x) {
      sum += plane[y * row_bytes + x * step + offset];
      ++n;
    }
  }
  return static_cast<int>(sum / n);
}

TEST(ZVMjpegConverter, RecordedFramesDecodeToThePattern) {
  for (const char* fixture : {"camera_quarters_420.mjpeg", "camera_quarters_422.mjpeg"}) {
    SCOPED_TRACE(fixture);
    const std::vector<std::vector<uint8_t>> frames = SplitFrames(ReadFixture(fixture));
    ASSERT_EQ(frames.size(), 3u);
    ZVMjpegConverter converter;
    for (size_t n = 0; n < frames.size(); ++n) {
      SCOPED_TRACE(n);
      const std::optional<ZVCameraFrame> f = converter.Convert(frames[n].data(), frames[n].size(), kWidth, kHeight);
      ASSERT_TRUE(f.has_value());
      ASSERT_EQ(f->format, ZVCameraFormat::kNV12);
      ASSERT_EQ(f->width, kWidth);
      ASSERT_EQ(f->height, kHeight);
      ASSERT_EQ(f->plane_rows[1], kHeight / 2);
      for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        const Yuv want = kColours[(q + static_cast<int>(n)) % 4];
        const int32_t x = (q % 2) * kWidth / 2;
        const int32_t y = (q / 2) * kHeight / 2;
        // Luma inside the quarter, 4 samples in from each edge; chroma at
        // half resolution, 2 in.
        EXPECT_NEAR(Mean(f->planes[0], f->row_bytes[0], x + 4, y + 4, kWidth / 2 - 8, kHeight / 2 - 8, 1, 0), want.y,
                    4);
        const int32_t cx = x / 2 + 2;
        const int32_t cy = y / 2 + 2;
        const int32_t cw = kWidth / 4 - 4;
        const int32_t ch = kHeight / 4 - 4;
        EXPECT_NEAR(Mean(f->planes[1], f->row_bytes[1], cx, cy, cw, ch, 2, 0), want.u, 4);
        EXPECT_NEAR(Mean(f->planes[1], f->row_bytes[1], cx, cy, cw, ch, 2, 1), want.v, 4);
      }
    }
  }
}

// The fuzz harness's seeds are whole frames of its size, so the fuzzer
// starts from inputs that reach the scan: each decodes to a full frame.
TEST(ZVMjpegConverter, TheFuzzSeedsDecodeWhole) {
  for (const char* seed : {"yuv420.jpg", "yuv422.jpg", "restart_markers.jpg", "no_huffman_tables.jpg"}) {
    SCOPED_TRACE(seed);
    std::ifstream in(std::string(ZV_TEST_DATA_DIR) + "/../fuzz/sdk/facade/seeds/mjpeg/" + seed, std::ios::binary);
    const std::vector<uint8_t> jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_GT(jpeg.size(), 200u);
    EXPECT_LT(jpeg.size(), 4096u) << "a seed stays small";
    ZVMjpegConverter converter;
    const std::optional<ZVCameraFrame> f = converter.Convert(jpeg.data(), jpeg.size(), kWidth, kHeight);
    EXPECT_TRUE(f.has_value());
    if (!f) continue;
    EXPECT_EQ(f->width, kWidth);
    EXPECT_EQ(f->height, kHeight);
  }
}

TEST(ZVMjpegConverter, BrokenFramesAreDroppedAndTheNextOneDecodes) {
  const std::vector<std::vector<uint8_t>> frames = SplitFrames(ReadFixture("camera_quarters_422.mjpeg"));
  ASSERT_EQ(frames.size(), 3u);
  const std::vector<uint8_t>& good = frames[0];
  std::vector<uint8_t> garbage(good.size());
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> damaged_header = good;
  for (size_t i = 2; i < 40 && i < damaged_header.size(); ++i) damaged_header[i] ^= 0x5A;

  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    int32_t width;
    int32_t height;
  };
  const Row rows[] = {
      {"empty", {}, kWidth, kHeight},
      {"start marker only", {good.begin(), good.begin() + 2}, kWidth, kHeight},
      {"cut inside the headers", {good.begin(), good.begin() + 100}, kWidth, kHeight},
      {"cut before the end of the scan", {good.begin(), good.end() - 60}, kWidth, kHeight},
      {"no JPEG at all", garbage, kWidth, kHeight},
      {"damaged headers", damaged_header, kWidth, kHeight},
      {"another size than negotiated", good, 320, 240},
      {"odd size", good, 63, 48},
      {"absurd size", good, 1 << 20, 48},
  };
  ZVMjpegConverter converter;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A copy of its own, so that any read past its end shows under ASan.
    std::vector<uint8_t> bytes = r.data;
    const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
    const std::optional<ZVCameraFrame> f = converter.Convert(data, bytes.size(), r.width, r.height);
    // A decoder may conceal a short scan; what it may not do is deliver a
    // frame of a size other than the negotiated one.
    if (f.has_value()) {
      EXPECT_EQ(r.width, kWidth);
      EXPECT_EQ(f->width, kWidth);
      EXPECT_EQ(f->height, kHeight);
    }
    // The stream goes on: the next good frame decodes.
    EXPECT_TRUE(converter.Convert(frames[1].data(), frames[1].size(), kWidth, kHeight).has_value());
  }
}

TEST(ZVChooseCameraFormat, UncompressedFirstMjpegWhenOnlyItFits) {
  const auto discrete = [](uint32_t fourcc, uint32_t w, uint32_t h) { return ZVCameraOffer{fourcc, w, w, 1, h, h, 1}; };
  struct Row {
    const char* name;
    std::vector<ZVCameraOffer> offers;
    int32_t width;
    int32_t height;
    std::optional<uint32_t> chosen;
  };
  const Row rows[] = {
      {"YUYV and MJPEG at the size: YUYV",
       {discrete(V4L2_PIX_FMT_MJPEG, 640, 480), discrete(V4L2_PIX_FMT_YUYV, 640, 480)},
       640,
       480,
       V4L2_PIX_FMT_YUYV},
      {"720p only as MJPEG: MJPEG",
       {discrete(V4L2_PIX_FMT_YUYV, 640, 480), discrete(V4L2_PIX_FMT_MJPEG, 640, 480),
        discrete(V4L2_PIX_FMT_MJPEG, 1280, 720)},
       1280,
       720,
       V4L2_PIX_FMT_MJPEG},
      {"MJPEG-only camera: MJPEG", {discrete(V4L2_PIX_FMT_MJPEG, 1280, 720)}, 1280, 720, V4L2_PIX_FMT_MJPEG},
      {"size nobody offers: first uncompressed, nearest size",
       {discrete(V4L2_PIX_FMT_MJPEG, 640, 480), discrete(V4L2_PIX_FMT_UYVY, 640, 480)},
       352,
       288,
       V4L2_PIX_FMT_UYVY},
      {"stepwise NV12 range covering the size",
       {discrete(V4L2_PIX_FMT_MJPEG, 1280, 720), ZVCameraOffer{V4L2_PIX_FMT_NV12, 16, 1920, 16, 16, 1080, 8}},
       1280,
       720,
       V4L2_PIX_FMT_NV12},
      {"stepwise range whose steps miss the size",
       {discrete(V4L2_PIX_FMT_MJPEG, 1280, 720), ZVCameraOffer{V4L2_PIX_FMT_NV12, 16, 1920, 64, 16, 1080, 8}},
       1280,
       720,
       V4L2_PIX_FMT_MJPEG},
      {"nothing usable", {discrete(V4L2_PIX_FMT_H264, 1280, 720)}, 1280, 720, std::nullopt},
      {"nothing listed", {}, 640, 480, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVChooseCameraFormat(r.offers, r.width, r.height), r.chosen);
  }
}

}  // namespace
