#include "sdk/facade/ZVHandOffQueue.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBData_C.h"
#include "sdk/platform/ZVMainQueue.h"

namespace {

// How a whiteboard record changes the window: page changes load a page,
// every other record repaints the board from the receiver's list.
enum class BoardEffect { kPage, kRepaint };

BoardEffect EffectOf(const I_GraphDraw& change) {
  return change.type == kEWBPageChange ? BoardEffect::kPage : BoardEffect::kRepaint;
}

// What an item costs the bound: its copied bytes and a little for the
// item itself, so a flood of empty lines is bounded too.
constexpr size_t kItemOverhead = 64;

}  // namespace

ZVHandOffItem::ZVHandOffItem() = default;
ZVHandOffItem::~ZVHandOffItem() = default;
ZVHandOffItem::ZVHandOffItem(ZVHandOffItem&&) noexcept = default;
ZVHandOffItem& ZVHandOffItem::operator=(ZVHandOffItem&&) noexcept = default;

struct ZVHandOffQueue::Core {
  Core(ZVMainQueue& m, Deliver d, ZVHandOffLimits l) : main(m), deliver(std::move(d)), limits(l) {}
  ZVMainQueue& main;
  Deliver deliver;
  const ZVHandOffLimits limits;

  mutable ZVMutex lock;
  std::deque<ZVHandOffItem> items ZV_GUARDED_BY(lock);
  std::deque<size_t> costs ZV_GUARDED_BY(lock);  // each item's share of bytes
  size_t bytes ZV_GUARDED_BY(lock) = 0;
  bool drain_posted ZV_GUARDED_BY(lock) = false;
  // The "not shown" item still queued, which later dropped lines join.
  bool dropped_open ZV_GUARDED_BY(lock) = false;
  uint64_t dropped_pending ZV_GUARDED_BY(lock) = 0;
  std::atomic<uint64_t> dropped_total{0};
  std::atomic<bool> stopped{false};
};

ZVHandOffQueue::ZVHandOffQueue(ZVMainQueue& main, Deliver deliver, ZVHandOffLimits limits)
    : core_(std::make_shared<Core>(main, std::move(deliver), limits)) {}

ZVHandOffQueue::~ZVHandOffQueue() { Stop(); }

bool ZVHandOffQueue::PushMessage(const CMsgObj& msg) {
  ZVHandOffItem item;
  item.kind = ZVHandOffItem::Kind::kMessage;
  item.msg = msg;
  return Push(std::move(item), 0);
}

bool ZVHandOffQueue::PushChat(const I_ChatFrame& frame) {
  ZVHandOffItem item;
  item.kind = ZVHandOffItem::Kind::kChat;
  item.msg = CMsgObj{kZVMsgChatData, 0, 0, 0};
  // Every field travels as received: flags in `reserved` mean something to
  // the window.
  item.chat = frame;
  if (frame.text != nullptr && frame.length > 0) item.text.assign(frame.text, static_cast<size_t>(frame.length));
  // Never left pointing at the sender's buffer, which goes with the call.
  if (item.chat.text != nullptr) item.chat.text = item.text.data();
  const size_t bytes = item.text.size();
  return Push(std::move(item), bytes);
}

bool ZVHandOffQueue::PushBoard(const I_GraphDraw& change) {
  ZVHandOffItem item;
  item.kind = ZVHandOffItem::Kind::kBoard;
  item.msg = CMsgObj{kZVMsgEWBData, 0, kZVEWBDrawRecord, 0};
  item.board = ZVCopyBoardRecord(change);
  return Push(std::move(item), sizeof(I_GraphDraw));
}

bool ZVHandOffQueue::PushPath(const char* path, intptr_t lparam) {
  ZVHandOffItem item;
  item.kind = ZVHandOffItem::Kind::kPath;
  item.msg = CMsgObj{kZVMsgDownloadOK, 0, lparam, 0};
  if (path != nullptr) item.text = path;
  const size_t bytes = item.text.size();
  return Push(std::move(item), bytes);
}

bool ZVHandOffQueue::Push(ZVHandOffItem item, size_t bytes) {
  Core& c = *core_;
  if (c.stopped.load()) return false;
  const size_t cost = bytes + kItemOverhead;
  bool post = false;
  {
    std::scoped_lock guard(c.lock);
    if (c.stopped.load()) return false;
    const bool full = c.items.size() >= c.limits.max_items || c.bytes + cost > c.limits.max_bytes;
    if (full && item.kind == ZVHandOffItem::Kind::kChat) {
      ++c.dropped_pending;
      c.dropped_total.fetch_add(1);
      if (c.dropped_open) return true;
      // The first line dropped since the last count was shown: the count
      // takes its place in the order.
      item = ZVHandOffItem{};
      item.kind = ZVHandOffItem::Kind::kDropped;
      c.dropped_open = true;
      c.items.push_back(std::move(item));
      c.costs.push_back(0);
    } else if (full && item.kind == ZVHandOffItem::Kind::kBoard && !c.items.empty() &&
               c.items.back().kind == ZVHandOffItem::Kind::kBoard &&
               EffectOf(*c.items.back().board) == EffectOf(*item.board)) {
      // The newer record does to the window what the queued one does (a
      // repaint, or the newer page): it replaces it.
      c.items.back().board = std::move(item.board);
      return true;
    } else {
      c.items.push_back(std::move(item));
      c.costs.push_back(cost);
      c.bytes += cost;
    }
    post = !c.drain_posted;
    c.drain_posted = true;
  }
  if (post) {
    std::shared_ptr<Core> core = core_;
    c.main.Post([core] { Drain(core); });
  }
  return true;
}

void ZVHandOffQueue::Drain(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  const auto start = std::chrono::steady_clock::now();
  for (size_t taken = 0;; ++taken) {
    ZVHandOffItem item;
    bool repost = false;
    {
      std::scoped_lock guard(c.lock);
      if (c.stopped.load() || c.items.empty()) {
        c.drain_posted = false;
        return;
      }
      // A turn ends after a batch or a time slice, whichever comes first:
      // a window that takes long per line still reacts between turns.  The
      // rest waits for its own turn, behind whatever the window has to do.
      repost = taken > 0 && (taken >= c.limits.batch || std::chrono::steady_clock::now() - start >= c.limits.slice);
      if (!repost) {
        item = std::move(c.items.front());
        c.items.pop_front();
        c.bytes -= c.costs.front();
        c.costs.pop_front();
        if (item.kind == ZVHandOffItem::Kind::kDropped) {
          item.dropped = c.dropped_pending;
          c.dropped_pending = 0;
          c.dropped_open = false;
        }
      }
    }
    if (repost) {
      // drain_posted stays set: this task's successor is the posted drain.
      c.main.Post([core] { Drain(core); });
      return;
    }
    // The frame now points at the queue's copy; a frame without text stays
    // without, for the handler to refuse as before.
    if (item.kind == ZVHandOffItem::Kind::kChat && item.chat.text != nullptr) item.chat.text = item.text.data();
    c.deliver(item);
  }
}

void ZVHandOffQueue::Stop() {
  Core& c = *core_;
  std::deque<ZVHandOffItem> doomed;
  size_t count = 0;
  {
    std::scoped_lock guard(c.lock);
    if (c.stopped.exchange(true)) return;
    count = c.items.size();
    doomed.swap(c.items);
    c.costs.clear();
    c.bytes = 0;
    c.dropped_open = false;
  }
  if (count > 0) ZVLog_Printf(0, "Hand-off stopped: %zu events for the main thread dropped", count);
}

bool ZVHandOffQueue::Stopped() const { return core_->stopped.load(); }

size_t ZVHandOffQueue::Size() const {
  std::scoped_lock guard(core_->lock);
  return core_->items.size();
}

uint64_t ZVHandOffQueue::DroppedChats() const { return core_->dropped_total.load(); }

std::unique_ptr<I_GraphDraw> ZVCopyBoardRecord(const I_GraphDraw& change) {
  auto copy = std::make_unique<I_GraphDraw>();
  copy->type = change.type;
  copy->document_id = change.document_id;
  copy->page = change.page;
  copy->page_count = change.page_count;
  copy->replay = change.replay;
  std::memcpy(copy->page_name, change.page_name, sizeof copy->page_name);
  copy->page_name[sizeof copy->page_name - 1] = 0;
  copy->clear_mode = change.clear_mode;
  copy->update = change.update;
  copy->sender_id = change.sender_id;
  return copy;
}
