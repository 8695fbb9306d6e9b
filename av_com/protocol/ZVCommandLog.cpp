/*
 * Throttles the per-command log lines with a table of 256 windows, one per possible id byte,
 * shared by all threads under one mutex. Counting happens under the lock; the lines are printed
 * after it is released.
 */
#include "av_com/protocol/ZVCommandLog.h"

#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

struct Window {
  uint32_t start = 0;
  uint32_t lines = 0;
  uint64_t left_out = 0;
};

std::mutex g_lock;
Window g_windows[256];

}  // namespace

void ZVCommandLog_Received(uint8_t id, const char* name) {
  if (!ZVLog_IsVerbose()) {
    uint64_t left_out = 0;
    uint32_t length = 0;
    bool log = false;
    {
      std::scoped_lock lock(g_lock);
      Window& w = g_windows[id];
      const uint32_t now = ZVGetTickCount_C();
      // A first use or an expired window starts afresh, and unsigned subtraction keeps the age
      // right across tick wrap. With 25 arrivals in one window, 20 are logged and 5 counted, and
      // the next window's first arrival prints that 5.
      if (w.lines == 0 || now - w.start >= kZVCommandLogWindowMs) {
        left_out = w.left_out;
        length = now - w.start;
        w = Window{now, 0, 0};
      }
      log = w.lines < kZVCommandLinesPerWindow;
      if (log) {
        ++w.lines;
      } else {
        ++w.left_out;
      }
    }
    if (left_out > 0) {
      if (name != nullptr) {
        ZVLog_Printf(0, "RcvConnectCmd : %s %llu more not logged in %u ms", name,
                     static_cast<unsigned long long>(left_out), length);
      } else {
        ZVLog_Printf(0, "RcvConnectCmd : ID[%d] %llu more not logged in %u ms", static_cast<int>(id),
                     static_cast<unsigned long long>(left_out), length);
      }
    }
    if (!log) return;
  }
  if (name != nullptr) {
    ZVLog_Printf(0, "RcvConnectCmd : %s", name);
  } else {
    ZVLog_Printf(0, "RcvConnectCmd : ID[%d]", static_cast<int>(id));
  }
}
