#include "av_com/comHelper/ZVTime.h"

#include <time.h>

#include <atomic>

namespace {
std::atomic<uint32_t> g_tick_offset{0};
}

uint32_t ZVGetTickCount_C() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + g_tick_offset.load(std::memory_order_relaxed);
}

uint32_t ZVTimeGetTime_C(void*) { return ZVGetTickCount_C(); }

// Moves the tick by a fixed amount, so tests can run code across the 2^32
// wrap; production never calls it.  Declared for tests in
// ComHelperTestHooks.h, not in a production header.
void ZVTime_SetTickOffset(uint32_t offset);
void ZVTime_SetTickOffset(uint32_t offset) { g_tick_offset.store(offset, std::memory_order_relaxed); }

uint64_t ZVGetLocalTime_C() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<uint64_t>(local.tm_year + 1900) | static_cast<uint64_t>(local.tm_mon + 1) << 16 |
         static_cast<uint64_t>(local.tm_mday) << 24 | static_cast<uint64_t>(local.tm_hour) << 32 |
         static_cast<uint64_t>(local.tm_min) << 40 | static_cast<uint64_t>(local.tm_sec) << 48;
}
