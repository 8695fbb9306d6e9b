// The image data view's fitting, the screen view's assembly of decoded
// rectangles (with the checks that keep every copy inside the screen and
// the frame) and its redraw, driven by a headless main queue's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ZvLogCapture.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/ZVImageDataView.h"
#include "sdk/facade/ZVScreenView.h"
#include "sdk/platform/HeadlessMainQueue.h"

namespace {

// Each row makes a fresh 400 x 300 view and sets a picture size. Mode 0 fits the side that limits:
// 800 x 400 has ratio 2, wider than 4/3, so the scale is 400 / 800 = 0.5, the height is 200 and y
// = (300 - 200) / 2 = 50. Mode 1 fits the width even when that overflows: 400 x 600 keeps scale 1,
// so y = (300 - 600) / 2 = -150. Mode 2 fits the height: 800 x 400 scales by 0.75 to 600 wide, so
// x = -100.
TEST(ImageDataView, CalcShowRectFitsThePicture) {
  struct Row {
    const char* name;
    int w, h, mode;
    ZVRect want;
  };
  // View 400 x 300 throughout.
  const Row rows[] = {
      {"wide picture, mode 0 fits the width", 800, 400, 0, {0, 50, 400, 200}},
      {"tall picture, mode 0 fits the height", 400, 600, 0, {100, 0, 200, 300}},
      {"equal ratios choose the height", 800, 600, 0, {0, 0, 400, 300}},
      {"no picture yet: the bounds", 0, 0, 0, {0, 0, 400, 300}},
      {"zero height: the bounds", 800, 0, 1, {0, 0, 400, 300}},
      {"mode 1 on a tall picture overflows", 400, 600, 1, {0, -150, 400, 600}},
      {"mode 2 on a wide picture overflows", 800, 400, 2, {-100, 0, 600, 300}},
      {"other mode: own size, centred", 200, 100, 3, {100, 100, 200, 100}},
      {"single precision",
       3,
       7,
       0,
       {static_cast<double>((400.0f - 3.0f * (300.0f / 7.0f)) * 0.5f), 0, static_cast<double>(3.0f * (300.0f / 7.0f)),
        300}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new factory per row keeps one row's recorded view from showing through in the next.
    ZVHeadlessViewFactory factory;
    ZVImageDataView view(factory.CreateImageView("ZVImageDataView"), {0, 0, 400, 300}, nullptr);
    view.ResetImageSizeWidth(r.w, r.h);
    EXPECT_EQ(view.CalcShowRect(r.mode), r.want);
  }
}

// The factory's record shows the rectangle that was last fitted. After the frame becomes 200 x
// 300, the 800 x 400 picture scales by 0.25 to 200 x 100 and y = (300 - 100) / 2 = 100. The
// frame's own origin (10, 10) is not added, so image_rect is relative to the view.
TEST(ImageDataView, PictureRectangleFollowsSizeAndFrame) {
  ZVHeadlessViewFactory factory;
  ZVImageDataView view(factory.CreateImageView("ZVImageDataView"), {0, 0, 400, 300}, nullptr);
  view.ResetImageSizeWidth(800, 400);
  EXPECT_EQ(factory.Views()[0].image_rect, (ZVRect{0, 50, 400, 200}));
  view.setFrame({10, 10, 200, 300});
  EXPECT_EQ(factory.Views()[0].image_rect, (ZVRect{0, 100, 200, 100}));
}

// A decoded frame over bytes the test owns.
struct Frame {
  std::vector<uint8_t> bytes;
  I_SCREEN_DEC_FRAME f{};
  // cx and cy give the screen size, x and y the rectangle's origin on it, w and h its size.
  // pixel_bytes is the buffer length itself, so a row can hand in fewer bytes than the rectangle
  // needs.
  Frame(int32_t cx, int32_t cy, int32_t x, int32_t y, int32_t w, int32_t h, int32_t bpp, size_t size) : bytes(size) {
    f.valid = 1;
    f.width = cx;
    f.height = cy;
    f.x = x;
    f.y = y;
    f.region_width = w;
    f.region_height = h;
    f.bits_per_pixel = bpp;
    f.pixel_bytes = static_cast<int32_t>(size);
    f.pixels = bytes.data();
  }
};

// RGB555 of 5-bit components.
uint16_t Rgb555(int r, int g, int b) { return static_cast<uint16_t>((r << 10) | (g << 5) | b); }

// The queue reads its time from now, so a test moves the clock by adding to it before it runs the
// pending tasks.
struct Screen {
  Screen() : queue([this] { return now; }), view(factory.CreateImageView("ZVScreenView"), {}, nullptr, queue) {}
  // The pixel R, G, B, 0 at (x, y), or all 0xEE outside the buffer.
  std::vector<uint8_t> Pixel(int x, int y) {
    const std::vector<uint8_t> bits = view.ScreenBits();
    // The pixels are 4 bytes each, row after row. On an 8-wide screen, (1, 2) starts at (2 * 8 +
    // 1) * 4 = 68.
    const size_t at = (static_cast<size_t>(y) * view.ScreenWidth() + x) * 4;
    // The 0xEE marker also covers a view that has no buffer at all, where ScreenBits is empty.
    if (at + 4 > bits.size()) return {0xEE, 0xEE, 0xEE, 0xEE};
    return {bits[at], bits[at + 1], bits[at + 2], bits[at + 3]};
  }
  // Members are built in declaration order, so now and factory exist before the queue's clock and
  // the view use them.
  std::chrono::steady_clock::time_point now{};
  ZVHeadlessViewFactory factory;
  HeadlessMainQueue queue;
  ZVScreenView view;
};

// Each row feeds one frame to a fresh screen. It then checks the return value, the buffer's size,
// the Changed flag and chosen pixels, and optionally a log line.
TEST(ScreenView, RectanglesLandInTheScreenBuffer) {
  struct Px {
    int x, y;
    std::vector<uint8_t> rgb0;
  };
  struct Row {
    const char* name;
    std::function<Frame()> make;
    bool taken;
    int cx, cy;  // buffer size afterwards (0: none)
    std::vector<Px> pixels;
    const char* log;  // a line the frame leaves, or ""
  };
  const Row rows[] = {
      {"24 bits: B, G, R becomes R, G, B, 0",
       [] {
         // A 2 x 2 rectangle at (1, 1) whose source rows are 6 bytes apart. Pixel (1, 2) reads
         // bytes 6 to 8 (values 7, 8, 9) and shows them as 9, 8, 7.
         Frame fr(8, 4, 1, 1, 2, 2, 24, 2 * 2 * 3);
         const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
         std::memcpy(fr.bytes.data(), src, sizeof src);
         return fr;
       },
       true,
       8,
       4,
       {{1, 1, {3, 2, 1, 0}}, {2, 1, {6, 5, 4, 0}}, {1, 2, {9, 8, 7, 0}}, {0, 0, {0, 0, 0, 0}}},
       ""},
      {"24 bits, width 7: source rows of 24 bytes",
       [] {
         // With width 7, the rows are 24 bytes apart rather than 21. Row two therefore starts at
         // byte 24, and bytes 21 to 23 are never read.
         Frame fr(8, 2, 0, 0, 7, 2, 24, 24 * 2);
         fr.bytes[24] = 30;      // second row's first pixel: B
         fr.bytes[24 + 2] = 90;  // R
         fr.bytes[21] = 77;      // the padding pixel of row one: never shown
         return fr;
       },
       true,
       8,
       2,
       {{0, 1, {90, 0, 30, 0}}, {7, 0, {0, 0, 0, 0}}},
       ""},
      {"16 bits: bottom-up RGB555 turned top-down",
       [] {
         // 16-bit rows here are 4 bytes apart. Offset 6 is memory row 1, column 1, which is the
         // top row. A 5-bit value of 31 shows as 0xF8, which is 31 << 3.
         Frame fr(4, 4, 0, 0, 2, 2, 16, 2 * 2 * 2);
         const uint16_t bottom_left = Rgb555(31, 0, 0);
         const uint16_t top_right = Rgb555(0, 0, 31);
         std::memcpy(fr.bytes.data(), &bottom_left, 2);  // memory row 0 is the bottom row
         std::memcpy(fr.bytes.data() + 6, &top_right, 2);
         return fr;
       },
       true,
       4,
       4,
       {{0, 1, {0xF8, 0, 0, 0}}, {1, 0, {0, 0, 0xF8, 0}}},
       ""},
      {"rectangle half outside is clipped",
       [] {
         // On an 8 x 4 screen, only columns 6 and 7 of row 3 lie inside. Row 4 and columns 8 and 9
         // are dropped, and (5, 3) keeps its 0.
         Frame fr(8, 4, 6, 3, 4, 2, 24, 4 * 2 * 3);
         for (size_t i = 0; i < fr.bytes.size(); ++i) fr.bytes[i] = 200;
         return fr;
       },
       true,
       8,
       4,
       {{6, 3, {200, 200, 200, 0}}, {7, 3, {200, 200, 200, 0}}, {5, 3, {0, 0, 0, 0}}},
       "clipped to the screen 8x4"},
      {"rectangle left of and above the screen is clipped",
       [] {
         // Only source pixel (1, 1) lands on the screen, at (0, 0). Its bytes start at 1 * 6 + 1 *
         // 3 = 9, with R at 11.
         Frame fr(4, 4, -1, -1, 2, 2, 24, 2 * 2 * 3);
         fr.bytes[9] = 0;
         fr.bytes[9 + 2] = 123;  // the kept pixel (second row, second column): R
         return fr;
       },
       true,
       4,
       4,
       {{0, 0, {123, 0, 0, 0}}, {1, 0, {0, 0, 0, 0}}},
       "clipped"},
      {"screen wider than 16384 is refused",
       [] { return Frame(16385, 10, 0, 0, 2, 2, 24, 12); },
       false,
       0,
       0,
       {},
       "screen size 16385x10 refused"},
      {"screen of no height is refused",
       [] { return Frame(100, 0, 0, 0, 2, 2, 24, 12); },
       false,
       0,
       0,
       {},
       "screen size 100x0 refused"},
      {"too few pixel bytes is refused",
       [] { return Frame(8, 8, 0, 0, 7, 2, 24, 24 * 2 - 1); },
       false,
       0,
       0,
       {},
       "needs 48 bytes, frame has 47"},
      {"another depth copies nothing",
       [] { return Frame(4, 4, 0, 0, 2, 2, 8, 4); },
       true,
       4,
       4,
       {{0, 0, {0, 0, 0, 0}}},
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The capture is made before the screen, so it sees every line the view logs for this row.
    ZvLogCapture log;
    Screen s;
    Frame fr = r.make();
    EXPECT_EQ(s.view.OnDrawDataToBits(&fr.f), r.taken);
    EXPECT_EQ(s.view.ScreenWidth(), r.cx);
    EXPECT_EQ(s.view.ScreenHeight(), r.cy);
    // A refused frame leaves Changed false and allocates nothing. An accepted frame sets Changed
    // even when its depth copies no pixels.
    EXPECT_EQ(s.view.Changed(), r.taken);
    // An accepted frame sizes the buffer from the frame's screen size, at 4 bytes a pixel. A
    // refused one leaves it at 0 bytes.
    EXPECT_EQ(s.view.ScreenBits().size(), static_cast<size_t>(r.cx) * r.cy * 4);
    for (const Px& p : r.pixels) {
      SCOPED_TRACE(::testing::Message() << "pixel " << p.x << "," << p.y);
      EXPECT_EQ(s.Pixel(p.x, p.y), p.rgb0);
    }
    if (r.log[0] != '\0') {
      EXPECT_TRUE(log.Contains(r.log)) << r.log;
    }
  }
}

// The second frame's 6 x 2 screen replaces the 4 x 4 buffer. The first frame's pixel at (0, 0)
// reads 0 afterwards instead of 100.
TEST(ScreenView, ANewScreenSizeDiscardsTheOldPicture) {
  Screen s;
  Frame first(4, 4, 0, 0, 2, 1, 24, 6);
  first.bytes.assign(6, 100);
  ASSERT_TRUE(s.view.OnDrawDataToBits(&first.f));
  EXPECT_EQ(s.Pixel(0, 0), (std::vector<uint8_t>{100, 100, 100, 0}));
  Frame second(6, 2, 1, 1, 2, 1, 24, 6);
  second.bytes.assign(6, 50);
  ASSERT_TRUE(s.view.OnDrawDataToBits(&second.f));
  EXPECT_EQ(s.view.ScreenWidth(), 6);
  EXPECT_EQ(s.Pixel(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(s.Pixel(1, 1), (std::vector<uint8_t>{50, 50, 50, 0}));
}

// No image is set without a changed rectangle. After the rectangle at t = 500 there is none at
// 999, one at 1000, and none again until another rectangle arrives.
TEST(ScreenView, RedrawsEvery500MsOnlyAfterAChange) {
  using std::chrono::milliseconds;
  Screen s;
  // The 400 x 300 frame is what the 800 x 400 screen gets fitted into: scale 0.5, height 200, y =
  // 50.
  s.view.setFrame({0, 0, 400, 300});
  auto images = [&] { return s.factory.Views()[0].images_set; };
  auto tick = [&](milliseconds by) {
    s.now += by;
    s.queue.RunPending();
  };
  tick(milliseconds(500));
  EXPECT_EQ(images(), 0) << "no rectangle yet";
  Frame fr(800, 400, 0, 0, 2, 1, 24, 6);
  fr.bytes.assign(6, 9);
  ASSERT_TRUE(s.view.OnDrawDataToBits(&fr.f));
  tick(milliseconds(499));
  EXPECT_EQ(images(), 0) << "not before the period";
  tick(milliseconds(1));
  ASSERT_EQ(images(), 1);
  const ZVHeadlessViewState shown = s.factory.Views()[0];
  ASSERT_NE(shown.image, nullptr);
  EXPECT_EQ(shown.image->width, 800);
  EXPECT_EQ(shown.image->height, 400);
  // Every source byte is 9, so the first pixel's R byte is 9 after the swap from B, G, R.
  EXPECT_EQ(shown.image->pixels[0], 9);
  EXPECT_EQ(shown.image_rect, (ZVRect{0, 50, 400, 200}));
  // The redraw clears Changed, which is why the next two periods show nothing new.
  EXPECT_FALSE(s.view.Changed());
  tick(milliseconds(500));
  tick(milliseconds(500));
  EXPECT_EQ(images(), 1) << "no change, no new image";
  ASSERT_TRUE(s.view.OnDrawDataToBits(&fr.f));
  tick(milliseconds(500));
  EXPECT_EQ(images(), 2);
}

// The queue and factory outlive the view. The factory's record stays readable after the view is
// gone, and must still show no image set.
TEST(ScreenView, DestroyingTheViewCancelsItsRedraw) {
  std::chrono::steady_clock::time_point now{};
  HeadlessMainQueue queue([&] { return now; });
  ZVHeadlessViewFactory factory;
  {
    ZVScreenView view(factory.CreateImageView("ZVScreenView"), {}, nullptr, queue);
    Frame fr(4, 4, 0, 0, 2, 1, 24, 6);
    ASSERT_TRUE(view.OnDrawDataToBits(&fr.f));
  }
  now += std::chrono::milliseconds(1000);
  queue.RunPending();  // the cancelled redraw must not reach the gone view
  EXPECT_EQ(factory.Views()[0].images_set, 0);
}

}  // namespace
