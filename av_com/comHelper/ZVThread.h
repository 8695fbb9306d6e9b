// Threads, sleeping and 64-bit atomic steps.  The engine's own threads are
// std::jthread members started with ZVStartThread and stopped with
// ZVStopThread: the loop tests its stop token, and a std::stop_callback in
// the loop sets whatever event it sleeps on.  ZVCreateThread_C and
// ZVWaitForThreadExit_C remain for callers at the C boundary.
#pragma once

#include <cstdint>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

// Pointer-sized handle of a thread started by ZVCreateThread_C; 0 means none.
using ZVThreadHandle = uintptr_t;
using ZVThreadProc = void* (*)(void* arg);

// Starts a joinable thread running proc(arg).  Returns 1 with *handle set, or
// 0 with *handle set to 0 (the caller logs and goes on without the thread).
int ZVCreateThread_C(ZVThreadProc proc, void* arg, ZVThreadHandle* handle);

// Joins the thread behind *handle and clears the handle.  A join never
// gives up (so it takes no time-out): nothing the thread still uses can be
// freed under it.  A 0 handle is a no-op.  A thread must never pass its own
// handle: that is logged and only detaches.
void ZVWaitForThreadExit_C(ZVThreadHandle* handle);

// Starts fn (which takes a std::stop_token) on *thread; false, with nothing
// started, when the system has no thread to give.  *thread must not be
// running.  Any thread.
template <class Fn>
[[nodiscard]] bool ZVStartThread(std::jthread* thread, Fn&& fn) noexcept {
  try {
    *thread = std::jthread(std::forward<Fn>(fn));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Asks *thread to stop and waits until it has ended.  Called on that thread
// itself (a loop that ends its own owner), it only asks and detaches: a
// thread cannot join itself, and it ends when it returns.  Nothing when the
// thread is not running.  Inline, so that code which links none of our
// libraries (the call library stand-ins) can use it too.
inline void ZVStopThread(std::jthread* thread) {
  if (thread == nullptr || !thread->joinable()) return;
  thread->request_stop();
  if (thread->get_id() == std::this_thread::get_id()) {
    thread->detach();
    return;
  }
  thread->join();
}

// Waits until *thread has ended by itself, without asking it to stop (a
// thread that still has to report what it found); on that thread itself it
// only detaches, as ZVStopThread does.  Nothing when it is not running.
inline void ZVJoinThread(std::jthread* thread) {
  if (thread == nullptr || !thread->joinable()) return;
  if (thread->get_id() == std::this_thread::get_id()) {
    thread->detach();
    return;
  }
  thread->join();
}

// Sleeps for ms milliseconds; always returns 1.
int ZVSleep_C(uint32_t ms);

// 64-bit steps with a full barrier; Increment and Decrement return the new
// value, Exchange the old one.
int64_t ZVInterlockedIncrement_C(volatile int64_t* value);
int64_t ZVInterlockedDecrement_C(volatile int64_t* value);
int64_t ZVInterlockedExchange_C(volatile int64_t* value, int64_t new_value);
