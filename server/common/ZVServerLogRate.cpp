/*
 * Admit logs each event or only counts it, per window, and hands back the last window's count when
 * a new one opens. Flush hands back an expired window's count when no event follows.
 */
#include "server/common/ZVServerLogRate.h"

ZVServerLogRate::Verdict ZVServerLogRate::Admit(Clock::time_point now) {
  Verdict v;
  if (!open_ || now - start_ >= window_) {
    v.suppressed = suppressed_;
    open_ = true;
    start_ = now;
    logged_ = 0;
    suppressed_ = 0;
  }
  if (logged_ < lines_) {
    ++logged_;
    v.log = true;
  } else {
    ++suppressed_;
  }
  return v;
}

uint64_t ZVServerLogRate::Flush(Clock::time_point now) {
  if (!open_ || now - start_ < window_) return 0;
  const uint64_t left_out = suppressed_;
  open_ = false;
  suppressed_ = 0;
  logged_ = 0;
  return left_out;
}
