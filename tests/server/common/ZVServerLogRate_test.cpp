// The log bound of one kind of event, on a clock of the test's own: at most
// the set lines per window, the rest counted and handed back once when the
// next window opens or a flush finds the window over.
#include "server/common/ZVServerLogRate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using Clock = ZVServerLogRate::Clock;
using std::chrono::milliseconds;

TEST(ServerLogRate, LinesPerWindowThenACount) {
  struct Row {
    const char* name;
    int events;                // at 1 ms apart from t0
    int later_ms;              // one more event this long after t0 (0: none)
    uint32_t logged;           // lines admitted in all
    uint64_t summary_on_late;  // the count the late event hands back
  };
  const Row rows[] = {
      {"fewer than the bound", 5, 0, 5, 0},
      {"exactly the bound", 20, 0, 20, 0},
      {"a sweep: 20 lines, the rest counted", 46226, 0, 20, 0},
      {"the next window tells the count first", 100, 10000, 21, 80},
      {"inside the window nothing is told yet", 100, 9999, 20, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVServerLogRate rate(20, milliseconds(10000));
    const Clock::time_point t0{};
    uint32_t logged = 0;
    uint64_t told = 0;
    for (int i = 0; i < r.events; ++i) {
      const ZVServerLogRate::Verdict v = rate.Admit(t0 + milliseconds(i % 2));
      logged += v.log ? 1 : 0;
      told += v.suppressed;
    }
    EXPECT_EQ(told, 0u);
    if (r.later_ms != 0) {
      const ZVServerLogRate::Verdict v = rate.Admit(t0 + milliseconds(r.later_ms));
      logged += v.log ? 1 : 0;
      EXPECT_EQ(v.suppressed, r.summary_on_late);
    }
    EXPECT_EQ(logged, r.logged);
  }
}

TEST(ServerLogRate, AFlushTellsAnEndedWindowsCountOnce) {
  ZVServerLogRate rate(2, milliseconds(100));
  const Clock::time_point t0{};
  EXPECT_EQ(rate.Flush(t0), 0u) << "no window yet";
  for (int i = 0; i < 7; ++i) (void)rate.Admit(t0);
  EXPECT_EQ(rate.Flush(t0 + milliseconds(99)), 0u) << "the window runs";
  EXPECT_EQ(rate.Flush(t0 + milliseconds(100)), 5u);
  EXPECT_EQ(rate.Flush(t0 + milliseconds(500)), 0u) << "told once";
  // A new window after the flush starts with its full bound again.
  EXPECT_TRUE(rate.Admit(t0 + milliseconds(600)).log);
  EXPECT_TRUE(rate.Admit(t0 + milliseconds(601)).log);
  const ZVServerLogRate::Verdict third = rate.Admit(t0 + milliseconds(602));
  EXPECT_FALSE(third.log);
  EXPECT_EQ(third.suppressed, 0u);
}

}  // namespace
