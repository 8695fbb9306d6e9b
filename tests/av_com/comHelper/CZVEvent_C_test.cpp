#include "av_com/comHelper/CZVEvent_C.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(CZVEvent, TwoSetsLetTwoWaitsReturnAtOnce) {
  CZVEvent_C event;
  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(CZVEvent, ResetDiscardsCountedSignals) {
  CZVEvent_C event;
  event.Set();
  event.Set();
  event.Reset();
  EXPECT_EQ(event.Count(), 0);
  EXPECT_FALSE(event.Wait(20));
}

TEST(CZVEvent, WaitWithZeroTimeoutAndNoSignalReturnsFalse) {
  CZVEvent_C event;
  EXPECT_FALSE(event.Wait(0));
}

TEST(CZVEvent, TimedWaitLastsAtLeastItsTimeout) {
  CZVEvent_C event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(60));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(CZVEvent, SetFromAnotherThreadWakesTheWaiter) {
  CZVEvent_C event;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  EXPECT_TRUE(event.Wait(10000));
  setter.join();
  EXPECT_EQ(event.Count(), 0);
}

TEST(CZVEvent, RecordFormHandlesNullAndCounts) {
  CZVEvent_C* event = CZVEvent_C_Create(0, 0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(CZVEvent_C_Set(event), 1);
  EXPECT_TRUE(CZVEvent_C_Wait(event, 0));
  EXPECT_FALSE(CZVEvent_C_Wait(nullptr, 0));
  EXPECT_EQ(CZVEvent_C_Set(nullptr), 0);
  EXPECT_EQ(CZVEvent_C_Destroy(event), 1);
}

}  // namespace
