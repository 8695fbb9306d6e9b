// A field read under another lock than the one it names: clang's analysis
// refuses it.
#include <mutex>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVMutex.h"

struct Record {
  CZVLocker_C queue_lock;
  ZVMutex list_lock;
  int queued ZV_GUARDED_BY(queue_lock) = 0;
};

int Read(Record* r) {
  std::scoped_lock lock(r->list_lock);
  return r->queued;
}
