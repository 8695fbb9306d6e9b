// A bound on how many lines one kind of event writes to a server's log: at
// most `lines` in each window of `window` (the first event opens a window),
// the rest only counted, and the count written once as a summary when the
// next window opens or the owner flushes.  A sweep of refused probes then
// costs a few dozen lines, not one per datagram, and the log still says
// how many there were.
//
// Not thread-safe: one owner thread (the server's loop thread).  The clock
// is the caller's, so tests need not wait.
#pragma once

#include <chrono>
#include <cstdint>

class ZVServerLogRate {
 public:
  using Clock = std::chrono::steady_clock;

  ZVServerLogRate(uint32_t lines, Clock::duration window) : lines_(lines), window_(window) {}

  struct Verdict {
    bool log = false;         // write this event's line
    uint64_t suppressed = 0;  // events left out of the window that ended: write the summary first
  };
  // One event at now.
  Verdict Admit(Clock::time_point now);
  // The count left out of a window that has ended by now (then reset), or
  // 0; for a summary when no event comes to open the next window.
  uint64_t Flush(Clock::time_point now);

 private:
  uint32_t lines_;
  Clock::duration window_;
  bool open_ = false;
  Clock::time_point start_{};
  uint32_t logged_ = 0;
  uint64_t suppressed_ = 0;
};
