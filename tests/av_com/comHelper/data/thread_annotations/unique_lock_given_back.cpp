// A field written after its std::unique_lock has given the lock back:
// clang's analysis refuses it.
#include <mutex>

#include "av_com/comHelper/ZVMutex.h"

struct Queue {
  ZVMutex lock;
  int items ZV_GUARDED_BY(lock) = 0;
};

void Drop(Queue* q) {
  std::unique_lock lock(q->lock);
  lock.unlock();
  q->items = 0;
}
