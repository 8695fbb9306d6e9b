// Plain joinable threads, sleeping and 64-bit atomic steps.
#pragma once

#include <cstdint>

// Pointer-sized handle of a thread started by ZVCreateThread_C; 0 means none.
using ZVThreadHandle = uintptr_t;
using ZVThreadProc = void* (*)(void* arg);

// Starts a joinable thread running proc(arg).  Returns 1 with *handle set, or
// 0 with *handle set to 0 (the caller logs and goes on without the thread).
int ZVCreateThread_C(ZVThreadProc proc, void* arg, ZVThreadHandle* handle);

// Joins the thread behind *handle without limit and clears the handle.  The
// time-out is accepted for the callers' sake only: a join never gives up, so
// nothing the thread still uses can be freed under it.  A 0 handle is a no-op.
// A thread must never pass its own handle: that is logged and only detaches.
void ZVWaitForThreadExit_C(ZVThreadHandle* handle, uint32_t timeout_ms);

// Sleeps for ms milliseconds; always returns 1.
int ZVSleep_C(uint32_t ms);

// 64-bit steps with a full barrier; Increment and Decrement return the new
// value, Exchange the old one.
int64_t ZVInterlockedIncrement_C(volatile int64_t* value);
int64_t ZVInterlockedDecrement_C(volatile int64_t* value);
int64_t ZVInterlockedExchange_C(volatile int64_t* value, int64_t new_value);
