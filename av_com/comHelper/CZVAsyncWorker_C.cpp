#include "av_com/comHelper/CZVAsyncWorker_C.h"

#include <pthread.h>

#include <mutex>
#include <new>

#include "av_com/comHelper/ZVLog.h"

namespace {

bool IsOwnThread(ZVThreadHandle handle) {
  return handle != 0 && pthread_equal(static_cast<pthread_t>(handle), pthread_self()) != 0;
}

struct ThreadStart {
  CZVAsyncWorker_C* worker;
  uint64_t run;
};

bool StillMine(const CZVAsyncWorker_C* worker, uint64_t run) {
  return worker->running.load() && worker->run.load() == run;
}

// Retires the current thread and joins every retired thread but the
// caller's own, which stays behind for a later call from another thread.
void JoinThreads(CZVAsyncWorker_C* worker) {
  std::vector<ZVThreadHandle> to_join;
  {
    std::scoped_lock guard(worker->lock);
    if (worker->thread != 0) worker->leftover_threads.push_back(worker->thread);
    worker->thread = 0;
    std::vector<ZVThreadHandle> kept;
    for (ZVThreadHandle handle : worker->leftover_threads) {
      (IsOwnThread(handle) ? kept : to_join).push_back(handle);
    }
    worker->leftover_threads.swap(kept);
  }
  // Outside the lock: a thread being joined may still want it for its queue.
  for (ZVThreadHandle& handle : to_join) ZVWaitForThreadExit_C(&handle);
}

// The worker thread frees the record that its own callback destroyed.
void FinishSelfDestroy(CZVAsyncWorker_C* worker) {
  JoinThreads(worker);
  // Only this thread's handle is left; detached, it goes away on return.
  for (ZVThreadHandle handle : worker->leftover_threads) pthread_detach(static_cast<pthread_t>(handle));
  delete worker;
}

void* WorkerThread(void* arg) {
  const ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  CZVAsyncWorker_C* worker = start.worker;
  while (StillMine(worker, start.run)) {
    worker->wake.Wait(kZVAsyncWorkerWaitMs);
    if (!StillMine(worker, start.run)) break;
    void* item = nullptr;
    bool took = false;
    {
      std::scoped_lock guard(worker->lock);
      if (static_cast<int64_t>(worker->items.size()) > worker->threshold) {
        item = worker->items.front();
        worker->items.pop_front();
        took = true;
      } else {
        // Under the lock, so a post that lands after the check still finds
        // its wake-up counted.
        worker->wake.Reset();
      }
    }
    if (!took) continue;
    worker->callback_thread.store(std::this_thread::get_id());
    if (worker->callback != nullptr) worker->callback(item, worker->user);
    worker->callback_thread.store(std::thread::id());
    if (worker->destroy_pending) {
      FinishSelfDestroy(worker);
      return nullptr;
    }
    // One item per pass; the next pass must not wait.
    worker->wake.Set();
  }
  return nullptr;
}

bool InOwnCallback(const CZVAsyncWorker_C* worker) {
  return worker->callback_thread.load() == std::this_thread::get_id();
}

}  // namespace

CZVAsyncWorker_C* CZVAsyncWorker_C_Create(int32_t capacity, ZVAsyncWorkerCallback callback, void* user) {
  auto* worker = new (std::nothrow) CZVAsyncWorker_C();
  if (worker == nullptr) return nullptr;
  worker->capacity = capacity;
  worker->callback = callback;
  worker->user = user;
  return worker;
}

int CZVAsyncWorker_C_Start(CZVAsyncWorker_C* worker) {
  if (worker == nullptr) return 0;
  CZVAsyncWorker_C_Stop(worker);
  const uint64_t run = worker->run.fetch_add(1) + 1;
  worker->running.store(true);
  worker->wake.Reset();
  auto* start = new (std::nothrow) ThreadStart{worker, run};
  ZVThreadHandle thread = 0;
  if (start == nullptr || ZVCreateThread_C(&WorkerThread, start, &thread) == 0) {
    delete start;
    worker->running.store(false);
    ZVLog_Printf(0, "CZVAsyncWorker_C_Start: the worker thread did not start\n");
    return 0;
  }
  std::scoped_lock guard(worker->lock);
  worker->thread = thread;
  return 1;
}

int CZVAsyncWorker_C_PostData(CZVAsyncWorker_C* worker, void* item) {
  if (worker == nullptr) return 0;
  std::scoped_lock guard(worker->lock);
  if (!worker->running.load()) return 0;
  if (static_cast<int64_t>(worker->items.size()) >= worker->capacity) return 0;
  worker->items.push_back(item);
  // Still under the lock: the thread cannot take the item, and its callback
  // cannot destroy the worker, before this wake-up is done with the event.
  worker->wake.Set();
  return 1;
}

int CZVAsyncWorker_C_Stop(CZVAsyncWorker_C* worker) {
  if (worker == nullptr) return 0;
  const bool was_running = worker->running.exchange(false);
  if (was_running) worker->wake.Set();
  JoinThreads(worker);
  if (!was_running) return 0;
  // Every waiting item goes to the callback, which owns it: none is lost.
  std::scoped_lock guard(worker->lock);
  while (!worker->items.empty()) {
    void* item = worker->items.front();
    worker->items.pop_front();
    if (worker->callback != nullptr) worker->callback(item, worker->user);
  }
  return 1;
}

int CZVAsyncWorker_C_GetCount(CZVAsyncWorker_C* worker) {
  if (worker == nullptr) return 0;
  std::scoped_lock guard(worker->lock);
  return static_cast<int>(worker->items.size());
}

int CZVAsyncWorker_C_Destroy(CZVAsyncWorker_C* worker) {
  if (worker == nullptr) return 0;
  CZVAsyncWorker_C_Stop(worker);
  if (InOwnCallback(worker)) {
    // The callback's caller, the worker thread, still uses the record.
    worker->destroy_pending = true;
    return 1;
  }
  delete worker;
  return 1;
}
