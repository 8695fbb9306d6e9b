// A plain lock held by std::unique_lock, given back around a call and taken
// again, and a wait on ZVCondition whose predicate reads the guarded field:
// clang's analysis follows each step and accepts it.
#include <mutex>

#include "av_com/comHelper/ZVMutex.h"

struct Queue {
  ZVMutex lock;
  ZVCondition changed;
  int items ZV_GUARDED_BY(lock) = 0;
};

void Call() {}

int Take(Queue* q) {
  std::unique_lock lock(q->lock);
  q->changed.wait(lock, [q]() ZV_REQUIRES(q->lock) { return q->items > 0; });
  --q->items;
  lock.unlock();
  Call();
  lock.lock();
  return q->items;
}

int Peek(Queue* q) {
  std::unique_lock lock(q->lock, std::defer_lock);
  lock.lock();
  return q->items;
}
