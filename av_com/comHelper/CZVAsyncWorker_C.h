// Bounded queue of items with one worker thread that hands each item to a
// callback.  The remote-video display passes its decoded pictures to its
// windows through one (capacity 3); the H.323 call manager queues its call
// events in one (capacity 100).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVThread.h"

// Receives ownership of the item, on the worker thread (without the lock) and
// at Stop (on the stopping thread, with the lock held) alike.
using ZVAsyncWorkerCallback = void (*)(void* item, void* user);

struct CZVAsyncWorker_C {
  // The most items queued at once.
  int32_t capacity = 0;
  ZVAsyncWorkerCallback callback = nullptr;
  void* user = nullptr;
  CZVEvent_C wake;
  // Unsorted, oldest first.
  std::deque<void*> items ZV_GUARDED_BY(lock);
  CZVLocker_C lock;
  // 0: the thread takes an item whenever one is queued.
  int32_t threshold = 0;

  // The running worker; each Start gives it a stop token of its own, so a
  // thread left over from an earlier run (one stopped from its own callback)
  // sees its own stop and ends.  Guarded by lock.
  std::jthread thread ZV_GUARDED_BY(lock);
  // The worker thread while it is inside the callback, so Stop and Destroy
  // called from the callback know not to join their own thread.
  std::atomic<std::thread::id> callback_thread{};
  // Threads of earlier runs not joined yet: a Stop from the worker's own
  // callback cannot join its own thread, so the next Stop, Start or Destroy
  // from another thread does.  Guarded by lock.
  std::vector<std::jthread> leftover_threads ZV_GUARDED_BY(lock);
  // Set by Destroy from the worker's own callback: the worker thread frees
  // the record once the callback has returned.
  bool destroy_pending = false;
};

// A stopped worker with an empty queue, or null.
CZVAsyncWorker_C* CZVAsyncWorker_C_Create(int32_t capacity, ZVAsyncWorkerCallback callback, void* user);

// Stops any running thread first, clears the event and starts the thread: 1,
// or 0 (the worker stays stopped) when it cannot start.
int CZVAsyncWorker_C_Start(CZVAsyncWorker_C* worker);

// Queues the item and wakes the thread when the worker runs and holds fewer
// than capacity items: 1.  Otherwise 0, and the item stays with the caller.
// Any thread; never waits for a callback.
int CZVAsyncWorker_C_PostData(CZVAsyncWorker_C* worker, void* item);

// When running: asks the thread to stop, wakes and joins it, then hands every
// item still queued to the callback, in order, and empties the queue; 1, or 0
// when it was not running.  From the worker's own callback the thread is not
// joined: it ends after the callback returns and the next Stop, Start or
// Destroy from another thread joins it.
int CZVAsyncWorker_C_Stop(CZVAsyncWorker_C* worker);

// True between a successful Start and the next Stop.  Any thread.
bool CZVAsyncWorker_C_IsRunning(CZVAsyncWorker_C* worker);

// Number of items waiting.
int CZVAsyncWorker_C_GetCount(CZVAsyncWorker_C* worker);

// Stop, then frees the worker; 1.  From the worker's own callback the record
// is freed by the worker thread once the callback has returned.  The callback
// must not destroy the worker while Stop hands it the queued items.
int CZVAsyncWorker_C_Destroy(CZVAsyncWorker_C* worker);
