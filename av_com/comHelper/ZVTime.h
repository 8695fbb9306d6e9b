// Millisecond tick and packed local time.
#pragma once

#include <cstdint>

// The engine's millisecond tick: 32 bits, wrapping modulo 2^32.  It comes from
// the monotonic clock, so time-outs survive changes of the wall clock; every
// period is a difference of two ticks taken as unsigned 32-bit, which stays
// right across the wrap.
uint32_t ZVGetTickCount_C();
uint32_t ZVTimeGetTime_C(void* ignored = nullptr);

// Local time packed into 64 bits: year in bits 0-15, month 16-23, day 24-31,
// hour 32-39, minute 40-47, second 48-55, bits 56-63 zero.
uint64_t ZVGetLocalTime_C();

// Whether a tick period has run out: (now - last) >= period, unsigned.
inline bool ZVTickElapsed(uint32_t now, uint32_t last, uint32_t period) {
  return static_cast<uint32_t>(now - last) >= period;
}
