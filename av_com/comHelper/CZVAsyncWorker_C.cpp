#include "av_com/comHelper/CZVAsyncWorker_C.h"

#include <mutex>
#include <new>
#include <utility>

#include "av_com/comHelper/ZVLog.h"

namespace {

// Retires the current thread and joins every retired thread but the
// caller's own, which stays behind for a later call from another thread.
// True when a running thread was retired.
bool JoinThreads(CZVAsyncWorker_C* worker) {
  std::vector<std::jthread> to_join;
  bool retired = false;
  {
    std::scoped_lock guard(worker->lock);
    if (worker->thread.joinable()) {
      retired = true;
      worker->thread.request_stop();
      worker->leftover_threads.push_back(std::move(worker->thread));
    }
    std::vector<std::jthread> kept;
    for (std::jthread& thread : worker->leftover_threads) {
      (thread.get_id() == std::this_thread::get_id() ? kept : to_join).push_back(std::move(thread));
    }
    worker->leftover_threads.swap(kept);
  }
  // Outside the lock: a thread being joined may still want it for its queue.
  for (std::jthread& thread : to_join) ZVStopThread(&thread);
  return retired;
}

// The worker thread frees the record that its own callback destroyed.
void FinishSelfDestroy(CZVAsyncWorker_C* worker) {
  (void)JoinThreads(worker);
  // Only this thread is left; detached, it goes away on return.
  std::vector<std::jthread> left;
  {
    std::scoped_lock lock(worker->lock);
    left.swap(worker->leftover_threads);
  }
  for (std::jthread& thread : left) ZVStopThread(&thread);
  delete worker;
}

void WorkerThread(std::stop_token st, CZVAsyncWorker_C* worker) {
  std::stop_callback wake(st, [worker] { worker->wake.Set(); });
  while (!st.stop_requested()) {
    // Every post and the stop set the event, so a time-out would only wake
    // an idle worker for nothing.
    (void)worker->wake.Wait(kZVWaitForever);
    if (st.stop_requested()) break;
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
      return;
    }
    // One item per pass; the next pass must not wait.
    worker->wake.Set();
  }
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
  worker->wake.Reset();
  bool started = false;
  {
    std::scoped_lock guard(worker->lock);
    started = ZVStartThread(&worker->thread, [worker](std::stop_token st) { WorkerThread(st, worker); });
  }
  if (!started) {
    ZVLog_Printf(0, "CZVAsyncWorker_C_Start: the worker thread did not start\n");
    return 0;
  }
  return 1;
}

int CZVAsyncWorker_C_PostData(CZVAsyncWorker_C* worker, void* item) {
  if (worker == nullptr) return 0;
  std::scoped_lock guard(worker->lock);
  if (!worker->thread.joinable()) return 0;
  if (static_cast<int64_t>(worker->items.size()) >= worker->capacity) return 0;
  worker->items.push_back(item);
  // Still under the lock: the thread cannot take the item, and its callback
  // cannot destroy the worker, before this wake-up is done with the event.
  worker->wake.Set();
  return 1;
}

int CZVAsyncWorker_C_Stop(CZVAsyncWorker_C* worker) {
  if (worker == nullptr) return 0;
  // Asks the thread to stop (its stop callback wakes it) and joins it.
  if (!JoinThreads(worker)) return 0;
  // Every waiting item goes to the callback, which owns it: none is lost.
  std::scoped_lock guard(worker->lock);
  while (!worker->items.empty()) {
    void* item = worker->items.front();
    worker->items.pop_front();
    if (worker->callback != nullptr) worker->callback(item, worker->user);
  }
  return 1;
}

bool CZVAsyncWorker_C_IsRunning(CZVAsyncWorker_C* worker) {
  if (worker == nullptr) return false;
  std::scoped_lock guard(worker->lock);
  return worker->thread.joinable();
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
