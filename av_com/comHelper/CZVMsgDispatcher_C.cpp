#include "av_com/comHelper/CZVMsgDispatcher_C.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "av_com/comHelper/ZVLog.h"

namespace {

// Stops a thread that is not the caller's own, joins it and frees everything
// (queued messages are dropped undispatched).
void Free(CZVMsgDispatcher_C* dispatcher) {
  ZVStopThread(&dispatcher->thread);
  delete dispatcher;
}

// Enter and Leave bracket every handler call; the caller holds the lock.
void Enter(CZVMsgDispatcher_C* dispatcher) ZV_REQUIRES(dispatcher->lock) {
  if (dispatcher->handler_depth++ == 0) dispatcher->handler_thread.store(std::this_thread::get_id());
}

// True when a handler destroyed the dispatcher and this was the outermost
// handler call: the caller frees it after unlocking.
bool Leave(CZVMsgDispatcher_C* dispatcher) ZV_REQUIRES(dispatcher->lock) {
  if (--dispatcher->handler_depth > 0) return false;
  dispatcher->handler_thread.store(std::thread::id());
  return dispatcher->destroy_pending;
}

// A handler may change the handler list while we walk it, so the walk runs
// over a copy, refreshed only when the list has changed.  A handler removed
// by an earlier handler of the same message still sees that message.
class HandlerSnapshot {
 public:
  void Refresh(const CZVMsgDispatcher_C& dispatcher) ZV_REQUIRES(dispatcher.lock) {
    if (valid_ && generation_ == dispatcher.handlers_generation) return;
    handlers_ = dispatcher.handlers;
    generation_ = dispatcher.handlers_generation;
    valid_ = true;
  }
  // Stops early when a handler destroyed the dispatcher.
  void Call(CZVMsgDispatcher_C* dispatcher, const ZVMsg& msg) const {
    for (const ZVMsgHandlerEntry& entry : handlers_) {
      if (msg.id < entry.first_id || msg.id > entry.last_id || entry.handler == nullptr) continue;
      entry.handler(msg.id, msg.wparam, msg.lparam, msg.pointer);
      if (dispatcher->destroy_pending) return;
    }
  }

 private:
  std::vector<ZVMsgHandlerEntry> handlers_;
  uint64_t generation_ = 0;
  bool valid_ = false;
};

// Dispatches every queued message, those posted by the handlers meanwhile
// included.  Returns false when a handler destroyed the dispatcher (it is
// freed here).
bool DispatchQueued(CZVMsgDispatcher_C* dispatcher, const std::stop_token& st) {
  bool free_now = false;
  {
    std::scoped_lock guard(dispatcher->lock);
    if (dispatcher->destroy_pending) return true;
    Enter(dispatcher);
    HandlerSnapshot snapshot;
    // A Destroy from another thread stops the thread while a handler runs:
    // what is still queued then is dropped, not dispatched.
    while (!dispatcher->queue.empty() && !dispatcher->destroy_pending && !st.stop_requested()) {
      const ZVMsg msg = dispatcher->queue.front();
      dispatcher->queue.pop_front();
      snapshot.Refresh(*dispatcher);
      snapshot.Call(dispatcher, msg);
    }
    // Posts from other threads wait for the lock, so none is lost here.
    if (dispatcher->queue.empty()) dispatcher->wake.Reset();
    free_now = Leave(dispatcher);
  }
  if (free_now) {
    Free(dispatcher);
    return false;
  }
  return true;
}

void RunDispatcher(std::stop_token st, CZVMsgDispatcher_C* dispatcher) {
  std::stop_callback wake(st, [dispatcher] { dispatcher->wake.Set(); });
  while (!st.stop_requested()) {
    // Every post and the stop set the event, so a time-out would only wake
    // an idle dispatcher for nothing.
    (void)dispatcher->wake.Wait(kZVWaitForever);
    if (st.stop_requested()) break;
    if (!DispatchQueued(dispatcher, st)) return;  // freed by a handler's Destroy
  }
}

int RemoveExact(CZVMsgDispatcher_C* dispatcher, uint32_t first_id, uint32_t last_id) ZV_REQUIRES(dispatcher->lock) {
  const auto removed = std::erase_if(dispatcher->handlers, [&](const ZVMsgHandlerEntry& entry) {
    return entry.first_id == first_id && entry.last_id == last_id;
  });
  if (removed == 0) return 0;
  ++dispatcher->handlers_generation;
  return 1;
}

}  // namespace

CZVMsgDispatcher_C* CZVMsgDispatcher_C_Create() {
  auto* dispatcher = new (std::nothrow) CZVMsgDispatcher_C();
  if (dispatcher == nullptr) return nullptr;
  if (!ZVStartThread(&dispatcher->thread, [dispatcher](std::stop_token st) { RunDispatcher(st, dispatcher); })) {
    ZVLog_Printf(0, "CZVMsgDispatcher_C_Create: the dispatcher thread did not start\n");
    delete dispatcher;
    return nullptr;
  }
  return dispatcher;
}

int CZVMsgDispatcher_C_AddRangeHandler(CZVMsgDispatcher_C* dispatcher, uint32_t first_id, uint32_t last_id,
                                       ZVMsgHandler handler) {
  if (dispatcher == nullptr) return 0;
  std::scoped_lock guard(dispatcher->lock);
  RemoveExact(dispatcher, first_id, last_id);
  dispatcher->handlers.push_back({first_id, last_id, handler});
  ++dispatcher->handlers_generation;
  return 1;
}

int CZVMsgDispatcher_C_RemoveRangeHandler(CZVMsgDispatcher_C* dispatcher, uint32_t first_id, uint32_t last_id) {
  if (dispatcher == nullptr) return 0;
  std::scoped_lock guard(dispatcher->lock);
  return RemoveExact(dispatcher, first_id, last_id);
}

int CZVMsgDispatcher_C_AddHandler(CZVMsgDispatcher_C* dispatcher, uint32_t id, ZVMsgHandler handler) {
  return CZVMsgDispatcher_C_AddRangeHandler(dispatcher, id, id, handler);
}

int CZVMsgDispatcher_C_RemoveHandler(CZVMsgDispatcher_C* dispatcher, uint32_t id) {
  return CZVMsgDispatcher_C_RemoveRangeHandler(dispatcher, id, id);
}

int CZVMsgDispatcher_C_PostMessage(CZVMsgDispatcher_C* dispatcher, uint32_t id, int32_t wparam, int32_t lparam,
                                   void* pointer) {
  if (dispatcher == nullptr) return 0;
  std::scoped_lock guard(dispatcher->lock);
  dispatcher->queue.push_back({id, wparam, lparam, pointer});
  // Still under the lock: no handler of this message can destroy the
  // dispatcher before this wake-up is done with the event.
  dispatcher->wake.Set();
  return 1;
}

int CZVMsgDispatcher_C_SendMessage(CZVMsgDispatcher_C* dispatcher, uint32_t id, int32_t wparam, int32_t lparam,
                                   void* pointer) {
  if (dispatcher == nullptr) return 0;
  bool free_now = false;
  {
    std::scoped_lock guard(dispatcher->lock);
    if (dispatcher->destroy_pending) return 0;
    Enter(dispatcher);
    HandlerSnapshot snapshot;
    snapshot.Refresh(*dispatcher);
    snapshot.Call(dispatcher, {id, wparam, lparam, pointer});
    free_now = Leave(dispatcher);
  }
  if (free_now) Free(dispatcher);
  return 0;
}

int CZVMsgDispatcher_C_GetQueuedCount(CZVMsgDispatcher_C* dispatcher) {
  if (dispatcher == nullptr) return 0;
  std::scoped_lock guard(dispatcher->lock);
  return static_cast<int>(dispatcher->queue.size());
}

void CZVMsgDispatcher_C_Destroy(CZVMsgDispatcher_C* dispatcher) {
  if (dispatcher == nullptr) return;
  // Not under the lock first: a handler may hold it while the owner destroys
  // the dispatcher from another thread, and the lock would then never come.
  if (dispatcher->handler_thread.load() == std::this_thread::get_id()) {
    // Inside a handler: this thread holds the (recursive) lock already.
    std::scoped_lock guard(dispatcher->lock);
    if (dispatcher->destroy_pending) return;
    dispatcher->destroy_pending = true;
    // On the dispatcher's own thread this only asks and detaches: the
    // thread goes away when the handler returns.
    if (dispatcher->thread.get_id() == std::this_thread::get_id()) ZVStopThread(&dispatcher->thread);
    return;
  }
  Free(dispatcher);
}
