/*
 * Wraps pthread creation and joining and nanosleep for callers at the C boundary, and GCC atomic
 * builtins for 64-bit counters.
 */
#include "av_com/comHelper/ZVThread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "av_com/comHelper/ZVLog.h"

int ZVCreateThread_C(ZVThreadProc proc, void* arg, ZVThreadHandle* handle) {
  if (handle == nullptr) return 0;
  *handle = 0;
  if (proc == nullptr) return 0;
  pthread_t tid{};
  if (pthread_create(&tid, nullptr, proc, arg) != 0) return 0;
  *handle = static_cast<ZVThreadHandle>(tid);
  return 1;
}

void ZVWaitForThreadExit_C(ZVThreadHandle* handle) {
  if (handle == nullptr || *handle == 0) return;
  const auto tid = static_cast<pthread_t>(*handle);
  *handle = 0;
  if (pthread_equal(tid, pthread_self())) {
    // Joining oneself would deadlock; the thread is detached so its
    // resources still go back when it returns.
    ZVLog_Printf(0, "ZVWaitForThreadExit_C: a thread cannot join itself, detached\n");
    pthread_detach(tid);
    return;
  }
  pthread_join(tid, nullptr);
}

int ZVSleep_C(uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left into req, so after a signal the loop sleeps only the
  // rest.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
  return 1;
}

int64_t ZVInterlockedIncrement_C(volatile int64_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

int64_t ZVInterlockedDecrement_C(volatile int64_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

int64_t ZVInterlockedExchange_C(volatile int64_t* value, int64_t new_value) {
  return __atomic_exchange_n(value, new_value, __ATOMIC_SEQ_CST);
}
