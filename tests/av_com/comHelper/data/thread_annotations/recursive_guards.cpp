// The recursive lock held by a std::scoped_lock over two and three locks
// at once and by a std::unique_lock given back around a call: clang's
// analysis follows each and accepts it.
#include <mutex>

#include "av_com/comHelper/CZVLocker_C.h"

struct Socket {
  CZVLocker_C receive_lock;
  CZVLocker_C io_lock;
  CZVLocker_C send_lock;
  int queued ZV_GUARDED_BY(send_lock) = 0;
  int in_flight ZV_GUARDED_BY(io_lock) = 0;
  int pending ZV_GUARDED_BY(receive_lock) = 0;
};

void Call() {}

int Busy(Socket* s) {
  std::scoped_lock lock(s->io_lock, s->send_lock);
  return s->queued + s->in_flight;
}

void Close(Socket* s) {
  std::scoped_lock lock(s->receive_lock, s->io_lock, s->send_lock);
  s->queued = 0;
  s->in_flight = 0;
  s->pending = 0;
}

int Send(Socket* s) {
  std::unique_lock lock(s->send_lock);
  ++s->queued;
  lock.unlock();
  Call();
  lock.lock();
  return s->queued;
}
