#include "av_com/comHelper/ZVTimer.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

uint32_t MonotonicTick(void*) { return ZVGetTickCount_C(); }

uint32_t Now(const ZVTimer* timer) { return timer->clock(timer->clock_user); }

// The first live entry with that id (any id for kZVTimerFirstEntry).
ZVTimerEntry* FindEntry(ZVTimer* timer, uint32_t id) ZV_REQUIRES(timer->lock) {
  for (const auto& entry : timer->entries) {
    if (entry->removed) continue;
    if (id == kZVTimerFirstEntry || entry->id == id) return entry.get();
  }
  return nullptr;
}

// Drops the entries removed during a walk.  Caller holds the lock and no
// walk is under way.
void Sweep(ZVTimer* timer) ZV_REQUIRES(timer->lock) {
  std::erase_if(timer->entries, [](const auto& entry) { return entry->removed; });
}

// Stops a thread that is not the caller's own, then frees everything.
void Free(ZVTimer* timer) {
  ZVStopThread(&timer->thread);
  delete timer;
}

// The thread sleeps until the next entry is due instead of checking every
// tick: an idle client's timers have periods of seconds, and a 5 ms poll
// woke the process 200 times a second for nothing.  The tick stays the
// resolution: two checks are never closer than one tick, so a period-0
// entry still fires every tick and never spins.  AddTimer wakes the thread
// so that a new or shortened period is planned at once.
void RunTimer(std::stop_token st, ZVTimer* timer) {
  std::stop_callback wake(st, [timer] { timer->wake.Set(); });
  while (!st.stop_requested()) {
    const uint32_t due = ZVTimer_NextDueMs(timer);
    (void)timer->wake.Wait(due == kZVTimerNoneDue ? kZVWaitForever : std::max(due, kZVTimerTickMs));
    // Several AddTimer calls while asleep need one new plan, not one each.
    (void)timer->wake.Reset();
    if (st.stop_requested()) break;
    // 0: a callback destroyed the timer, which is already freed.
    if (ZVTimer_CheckTimers(timer) == 0) return;
  }
}

ZVTimer* NewTimer(ZVTickSource clock, void* clock_user) {
  auto* timer = new (std::nothrow) ZVTimer();
  if (timer == nullptr) return nullptr;
  timer->clock = clock != nullptr ? clock : &MonotonicTick;
  timer->clock_user = clock_user;
  return timer;
}

}  // namespace

ZVTimer* ZVTimer_Create() {
  ZVTimer* timer = NewTimer(nullptr, nullptr);
  if (timer == nullptr) return nullptr;
  if (!ZVStartThread(&timer->thread, [timer](std::stop_token st) { RunTimer(st, timer); })) {
    ZVLog_Printf(0, "ZVTimer_Create: the timer thread did not start, the timer never fires\n");
  }
  return timer;
}

ZVTimer* ZVTimer_CreateManual(ZVTickSource clock, void* clock_user) { return NewTimer(clock, clock_user); }

void ZVTimer_AddTimer(ZVTimer* timer, uint32_t id, uint32_t period_ms, ZVTimerCallback callback, void* user) {
  if (timer == nullptr) return;
  std::scoped_lock guard(timer->lock);
  const uint32_t now = Now(timer);
  // Matched by exact id: the first-entry id only means something to Remove.
  const auto same_id = std::find_if(timer->entries.begin(), timer->entries.end(),
                                    [id](const auto& entry) { return !entry->removed && entry->id == id; });
  if (same_id != timer->entries.end()) {
    ZVTimerEntry* entry = same_id->get();
    entry->period_ms = period_ms;
    entry->callback = callback;
    entry->user = user;
    entry->last_firing = now;
  } else {
    auto entry =
        std::unique_ptr<ZVTimerEntry>(new (std::nothrow) ZVTimerEntry{id, period_ms, now, callback, user, false});
    if (entry == nullptr) return;
    timer->entries.push_back(std::move(entry));
  }
  // The sleeping thread planned its wake-up without this entry.  A callback
  // on the timer thread needs no wake: the thread plans again after its walk.
  if (timer->thread.joinable() && timer->thread.get_id() != std::this_thread::get_id()) (void)timer->wake.Set();
}

void ZVTimer_RemoveTimer(ZVTimer* timer, uint32_t id) {
  if (timer == nullptr) return;
  std::scoped_lock guard(timer->lock);
  ZVTimerEntry* entry = FindEntry(timer, id);
  if (entry == nullptr) return;
  // Only the walking thread can get here during a walk (it holds the lock),
  // and its walk still holds a place in the list: mark now, free later.
  entry->removed = true;
  if (timer->walk_depth == 0) Sweep(timer);
}

int ZVTimer_CheckTimers(ZVTimer* timer) {
  if (timer == nullptr) return 0;
  const uint32_t now = Now(timer);
  bool free_now = false;
  {
    std::scoped_lock guard(timer->lock);
    if (timer->destroy_pending) return 1;
    ++timer->walk_depth;
    const std::thread::id outer_walker = timer->walker.load();
    timer->walker.store(std::this_thread::get_id());
    // Indexes, not iterators: a callback may append entries, which moves the
    // vector's storage but never an entry itself.
    for (size_t i = 0; i < timer->entries.size() && !timer->destroy_pending; ++i) {
      ZVTimerEntry* entry = timer->entries[i].get();
      if (entry->removed) continue;
      // Signed, so an entry re-armed after this pass read the tick (its last
      // firing is then ahead of now) waits, and the tick's wrap is harmless.
      const auto elapsed = static_cast<int32_t>(now - entry->last_firing);
      if (elapsed < static_cast<int32_t>(entry->period_ms)) continue;
      entry->last_firing = now;
      if (entry->callback != nullptr) entry->callback(entry->id, entry->user);
    }
    timer->walker.store(outer_walker);
    if (--timer->walk_depth == 0) {
      Sweep(timer);
      free_now = timer->destroy_pending;
    }
  }
  if (free_now) {
    Free(timer);
    return 0;
  }
  return 1;
}

uint32_t ZVTimer_NextDueMs(ZVTimer* timer) {
  if (timer == nullptr) return kZVTimerNoneDue;
  std::scoped_lock guard(timer->lock);
  const uint32_t now = Now(timer);
  uint32_t next = kZVTimerNoneDue;
  for (const auto& entry : timer->entries) {
    if (entry->removed) continue;
    // The same signed reading as the check, so the plan and the check agree
    // across the tick's wrap and for an entry re-armed after a check.
    const auto elapsed = static_cast<int32_t>(now - entry->last_firing);
    const auto period = static_cast<int32_t>(entry->period_ms);
    const uint32_t left = elapsed >= period ? 0 : static_cast<uint32_t>(static_cast<int64_t>(period) - elapsed);
    next = std::min(next, left);
  }
  return next;
}

int ZVTimer_GetCount(ZVTimer* timer) {
  if (timer == nullptr) return 0;
  std::scoped_lock guard(timer->lock);
  return static_cast<int>(
      std::count_if(timer->entries.begin(), timer->entries.end(), [](const auto& entry) { return !entry->removed; }));
}

void ZVTimer_Destroy(ZVTimer* timer) {
  if (timer == nullptr) return;
  // Not under the lock first: another thread's Destroy only needs to stop
  // and join, and must not wait on a walk to check.
  if (timer->walker.load() == std::this_thread::get_id()) {
    // Called from one of our callbacks (this thread holds the recursive lock):
    // the walk up the stack still uses the timer, so it stops there and frees
    // the timer after the walk.
    std::scoped_lock guard(timer->lock);
    if (timer->destroy_pending) return;
    timer->destroy_pending = true;
    // On the timer's own thread this only asks and detaches: the thread goes
    // away when the walk returns.  A callback run by a manual check on
    // another thread stops the thread at the free after the walk.
    if (timer->thread.get_id() == std::this_thread::get_id()) ZVStopThread(&timer->thread);
    return;
  }
  Free(timer);
}
