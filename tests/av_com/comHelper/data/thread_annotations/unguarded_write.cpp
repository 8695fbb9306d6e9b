// A field written without the lock it names: clang's analysis refuses it.
#include "av_com/comHelper/CZVLocker_C.h"

struct Record {
  CZVLocker_C* shared_lock = nullptr;
  int shared ZV_GUARDED_BY(shared_lock) = 0;
};

void Set(Record* r) { r->shared = 1; }
