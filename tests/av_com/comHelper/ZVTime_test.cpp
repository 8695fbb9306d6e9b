/*
 * Tests for the tick helpers and the local time. A test hook shifts the tick so that a real sleep
 * crosses the 32-bit wrap. ZVTickElapsed measures the difference by unsigned subtraction.
 * ZVGetLocalTime_C packs the date and time into bytes.
 */
#include "av_com/comHelper/ZVTime.h"

#include <gtest/gtest.h>

#include <ctime>

#include "av_com/comHelper/ZVThread.h"
#include "ComHelperTestHooks.h"

namespace {

TEST(ZVTime, TickDifferencesStayRightAcrossTheWrap) {
  // Place the tick 20 ms before the wrap, then step over it.
  const uint32_t raw = ZVGetTickCount_C();
  // The offset makes the next read land about 20 ms before zero, so the 50 ms sleep crosses the
  // wrap.
  ZVTime_SetTickOffset(0u - raw - 20u);
  const uint32_t before = ZVGetTickCount_C();
  ZVSleep_C(50);
  const uint32_t after = ZVGetTickCount_C();
  // The offset is cleared before the checks, so a failing check does not leave it set.
  ZVTime_SetTickOffset(0);
  EXPECT_GT(before, 0xFFFF0000u);
  EXPECT_LT(after, 0x10000u);  // wrapped
  // Unsigned subtraction bridges the wrap: 30 - 0xFFFFFFEC gives 50.
  EXPECT_GE(static_cast<uint32_t>(after - before), 50u);
  EXPECT_TRUE(ZVTickElapsed(after, before, 50));
  EXPECT_FALSE(ZVTickElapsed(after, before, 100000));
}

TEST(ZVTime, TickElapsedTable) {
  struct Row {
    uint32_t now, last, period;
    bool elapsed;
  };
  const Row rows[] = {
      {1000, 0, 1000, true},       {999, 0, 1000, false}, {5, 0xFFFFFFFBu, 10, true},  // 10 ms across the wrap
      {4, 0xFFFFFFFBu, 10, false}, {7, 7, 0, true},                                    // period 0 is always due
  };
  for (const Row& r : rows) EXPECT_EQ(ZVTickElapsed(r.now, r.last, r.period), r.elapsed) << r.now << " " << r.last;
}

TEST(ZVTime, LocalTimeIsPackedFieldByField) {
  time_t now = time(nullptr);
  const uint64_t packed = ZVGetLocalTime_C();
  tm local{};
  localtime_r(&now, &local);
  // Year in the low 16 bits, then one byte each for month, day, hour, minute and second, with the
  // top byte zero.
  EXPECT_EQ(packed & 0xFFFF, static_cast<uint64_t>(local.tm_year + 1900));
  EXPECT_EQ((packed >> 16) & 0xFF, static_cast<uint64_t>(local.tm_mon + 1));
  EXPECT_EQ((packed >> 24) & 0xFF, static_cast<uint64_t>(local.tm_mday));
  // Hour, minute and second are only range-checked, since the clock may move on between the two
  // reads; 60 allows a leap second.
  EXPECT_LE((packed >> 32) & 0xFF, 23u);
  EXPECT_LE((packed >> 40) & 0xFF, 59u);
  EXPECT_LE((packed >> 48) & 0xFF, 60u);
  EXPECT_EQ(packed >> 56, 0u);
}

}  // namespace
