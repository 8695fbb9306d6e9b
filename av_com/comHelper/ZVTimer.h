// Timer thread with a 5 ms resolution that calls registered callbacks at
// their periods, sleeping until the next one is due.  The session protocol, the network detection, the bandwidth
// control and the SDK each own one; every owner picks its own entry ids.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVThread.h"

// Called on the timer thread with the timer's lock held: keep it short (post
// work or set a flag).  It may add timers and remove any entry, its own too.
using ZVTimerCallback = void (*)(uint32_t id, void* user);

// Source of the millisecond tick.  Production reads ZVGetTickCount_C; tests
// hand in a clock they move by hand so no test waits for a real period.
using ZVTickSource = uint32_t (*)(void* user);

inline constexpr uint32_t kZVTimerTickMs = 5;
// ZVTimer_NextDueMs when the timer holds no entry.
inline constexpr uint32_t kZVTimerNoneDue = 0xFFFFFFFFu;
// RemoveTimer with this id removes the first entry, whatever its id.
inline constexpr uint32_t kZVTimerFirstEntry = 0xFFFFFFFFu;

struct ZVTimerEntry {
  uint32_t id;
  uint32_t period_ms;
  uint32_t last_firing;
  ZVTimerCallback callback;
  void* user;
  // Set when the entry is removed while the list is being walked; the entry
  // is freed once the walk is over, so the walk never steps onto freed memory.
  bool removed;
};

struct ZVTimer {
  CZVEvent_C wake;
  // Unsorted, in the order added.
  std::vector<std::unique_ptr<ZVTimerEntry>> entries ZV_GUARDED_BY(lock);
  CZVLocker_C lock;

  ZVTickSource clock = nullptr;
  void* clock_user = nullptr;
  // Guarded by lock.  Walks nest only when a callback runs a check itself.
  int walk_depth ZV_GUARDED_BY(lock) = 0;
  // Written under the lock, read without it: only the walking thread can find
  // its own id here.
  std::atomic<std::thread::id> walker{};
  bool destroy_pending = false;
  // Last: stopped and joined before the members it uses go.  Not running for
  // a manual timer or when the system gave no thread.
  std::jthread thread;
};

// A running timer whose thread has started.  When the thread cannot start,
// the timer is still returned but never fires.
ZVTimer* ZVTimer_Create();

// A timer without a thread that reads the given clock: the caller drives it
// with ZVTimer_CheckTimers.  For tests; production uses ZVTimer_Create.
ZVTimer* ZVTimer_CreateManual(ZVTickSource clock, void* clock_user);

// Adds an entry, or, when an entry with that id exists, replaces its period,
// callback and user in place.  Either way the entry's last firing becomes now,
// so the first call comes one period later.  Any thread.
void ZVTimer_AddTimer(ZVTimer* timer, uint32_t id, uint32_t period_ms, ZVTimerCallback callback, void* user);

// Removes the entry with that id (kZVTimerFirstEntry: the first entry);
// nothing when there is none.  Any thread, a callback of this timer too.
void ZVTimer_RemoveTimer(ZVTimer* timer, uint32_t id);

// One pass over the entries, as the thread makes every tick: every entry
// whose period has run out since its last firing fires once.  Returns 0 when
// a callback destroyed the timer during the pass (the timer is gone), else 1.
int ZVTimer_CheckTimers(ZVTimer* timer);

// Milliseconds until the next entry is due by the timer's clock (0: one is
// due now), or kZVTimerNoneDue without entries.  The thread sleeps that
// long, never less than one tick.  Any thread.
uint32_t ZVTimer_NextDueMs(ZVTimer* timer);

// Number of live entries.
int ZVTimer_GetCount(ZVTimer* timer);

// Stops and joins the thread, frees every entry and the timer.  Called from a
// callback of this timer, it never joins its own thread: the timer stops
// walking, and the timer thread frees it once the callback has returned.
void ZVTimer_Destroy(ZVTimer* timer);
