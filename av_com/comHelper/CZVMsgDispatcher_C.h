// Message queue with one thread and handlers registered by message id or id
// range.  The SDK core posts its commands (reconnect, room-state restore) to
// one, to be handled on the dispatcher thread, or sends them to be handled at
// once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVThread.h"

// Runs with the dispatcher's lock held, so handlers never run concurrently
// with each other.  It may post, send, add and remove handlers.  Its result
// is not passed on.
using ZVMsgHandler = int32_t (*)(uint32_t id, int32_t wparam, int32_t lparam, void* pointer);

struct ZVMsg {
  uint32_t id;
  int32_t wparam;
  int32_t lparam;
  void* pointer;
};

// A handler for one id has first == last == that id.
struct ZVMsgHandlerEntry {
  uint32_t first_id;
  uint32_t last_id;
  ZVMsgHandler handler;
};

struct CZVMsgDispatcher_C {
  CZVEvent_C wake;
  std::deque<ZVMsg> queue ZV_GUARDED_BY(lock);
  CZVLocker_C lock;
  // In registration order.
  std::vector<ZVMsgHandlerEntry> handlers ZV_GUARDED_BY(lock);

  // Guarded by lock.  Handlers run on one thread at a time (the lock's
  // holder); these let a Destroy from inside a handler put the freeing off
  // until the outermost handler call on that thread has returned.
  int handler_depth ZV_GUARDED_BY(lock) = 0;
  // Written only under the lock, read without it: only the thread inside a
  // handler can find its own id here.
  std::atomic<std::thread::id> handler_thread{};
  bool destroy_pending = false;
  // Bumped by every change of the handler list, so a dispatch copies the list
  // only after a change.
  uint64_t handlers_generation = 0;
  // Last: stopped and joined before the members it uses go.
  std::jthread thread;
};

// A running dispatcher, or null when its thread cannot be started.
CZVMsgDispatcher_C* CZVMsgDispatcher_C_Create();

// Removes a handler registered for exactly that single id, then appends the
// new one; 1.  Any thread.
int CZVMsgDispatcher_C_AddHandler(CZVMsgDispatcher_C* dispatcher, uint32_t id, ZVMsgHandler handler);
// Removes the handler whose range is exactly that single id: 1, or 0 when
// there was none.
int CZVMsgDispatcher_C_RemoveHandler(CZVMsgDispatcher_C* dispatcher, uint32_t id);
// The same for a range, matched exactly.
int CZVMsgDispatcher_C_AddRangeHandler(CZVMsgDispatcher_C* dispatcher, uint32_t first_id, uint32_t last_id,
                                       ZVMsgHandler handler);
int CZVMsgDispatcher_C_RemoveRangeHandler(CZVMsgDispatcher_C* dispatcher, uint32_t first_id, uint32_t last_id);

// Appends the message and wakes the thread; 1, or 0 without a dispatcher.  A
// message posted by a handler is handled in the same pass.
int CZVMsgDispatcher_C_PostMessage(CZVMsgDispatcher_C* dispatcher, uint32_t id, int32_t wparam, int32_t lparam,
                                   void* pointer);
// Runs the handlers at once on the caller's thread, under the dispatcher's
// lock; returns 0 (the handlers' results are not returned).
int CZVMsgDispatcher_C_SendMessage(CZVMsgDispatcher_C* dispatcher, uint32_t id, int32_t wparam, int32_t lparam,
                                   void* pointer);

// Number of messages waiting.
int CZVMsgDispatcher_C_GetQueuedCount(CZVMsgDispatcher_C* dispatcher);

// Stops and joins the thread and frees the dispatcher; messages still queued
// are dropped without being dispatched.  From inside a handler it never joins
// its own thread and never frees what the handler's caller still uses: the
// dispatch stops after that handler, and the dispatcher is freed once the
// outermost handler call has returned.
void CZVMsgDispatcher_C_Destroy(CZVMsgDispatcher_C* dispatcher);
