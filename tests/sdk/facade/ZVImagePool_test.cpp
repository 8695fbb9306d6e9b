#include "sdk/facade/ZVImagePool.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ImagePool, ABufferComesBackOnceItsLastHolderLetsGo) {
  ZVImagePool pool;
  std::shared_ptr<ZVImage> first = pool.Take(64, 48);
  ASSERT_EQ(first->pixels.size(), 64u * 48u * 4u);
  const uint8_t* buffer = first->pixels.data();
  std::shared_ptr<const ZVImage> shown = first;  // the view holds it too
  first.reset();
  std::shared_ptr<ZVImage> second = pool.Take(64, 48);
  EXPECT_NE(second->pixels.data(), buffer) << "still shown: never handed out twice";
  const uint8_t* second_buffer = second->pixels.data();
  shown.reset();
  second.reset();
  // Both came back; the next picture of the size reuses one of them.
  std::shared_ptr<ZVImage> third = pool.Take(64, 48);
  EXPECT_TRUE(third->pixels.data() == buffer || third->pixels.data() == second_buffer);
  EXPECT_EQ(third->width, 64);
  EXPECT_EQ(third->height, 48);
}

TEST(ImagePool, SizesAndKeepLimit) {
  struct Row {
    const char* name;
    int32_t w;
    int32_t h;
  };
  const Row rows[] = {{"same size", 32, 16}, {"larger", 640, 480}, {"smaller", 8, 8}, {"empty", 0, 0}};
  ZVImagePool pool(1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::shared_ptr<ZVImage> image = pool.Take(r.w, r.h);
    EXPECT_EQ(image->width, r.w);
    EXPECT_EQ(image->height, r.h);
    EXPECT_EQ(image->pixels.size(), static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 4u);
  }
}

// A picture let go on another thread after the pool is gone: its buffer is
// freed there (the leak check at exit and the sanitizers see the rest).
TEST(ImagePool, PictureMayOutliveThePool) {
  std::shared_ptr<const ZVImage> kept;
  {
    ZVImagePool pool;
    kept = pool.Take(16, 16);
  }
  std::thread([image = std::move(kept)]() mutable { image.reset(); }).join();
}

}  // namespace
