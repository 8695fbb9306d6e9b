// A function that needs its caller to hold the lock, called without it:
// clang's analysis refuses it.
#include "av_com/comHelper/ZVMutex.h"

struct Record {
  ZVMutex own_lock;
  int own ZV_GUARDED_BY(own_lock) = 0;
};

void Bump(Record* r) ZV_REQUIRES(r->own_lock) { ++r->own; }

void Caller(Record* r) { Bump(r); }
