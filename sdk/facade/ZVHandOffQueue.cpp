#include "sdk/facade/ZVHandOffQueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVFairShares.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/files/CZVEWBData_C.h"
#include "sdk/platform/ZVMainQueue.h"

namespace {

// What a chat line costs the chat budget: its copied bytes and a little for
// the item itself, so a flood of empty lines is bounded too.
constexpr size_t kItemOverhead = 64;

using Kind = ZVHandOffItem::Kind;

// What the queue does with each kind: one row per kind, in the order of
// the enum.  The lane order, the budgets and the counts all read this
// table, so a kind added or changed is handled the same everywhere.
struct KindRule {
  Kind kind;
  bool chat_lane;  // in the chat lane, else in the room lane
  // A room-lane item of this kind goes before chat lines pushed before it
  // (by turns, see the header); the room lane's other kinds go in push
  // order with chat.
  bool before_chat;
  bool board;         // counted by the whiteboard budget
  bool event_budget;  // counted by the event budget
};
constexpr KindRule kKindRules[] = {
    {Kind::kMessage, false, true, false, true},   //
    {Kind::kChat, true, false, false, false},     //
    {Kind::kBoard, false, false, true, false},    //
    {Kind::kPath, false, true, false, true},      //
    {Kind::kDropped, true, false, false, false},  //
    {Kind::kReload, false, false, true, false},   //
    {Kind::kWaiting, false, true, false, false},  //
};
constexpr size_t kKindCount = std::size(kKindRules);

constexpr bool RulesInEnumOrder() {
  for (size_t i = 0; i < kKindCount; ++i) {
    if (static_cast<size_t>(kKindRules[i].kind) != i) return false;
  }
  return true;
}
static_assert(RulesInEnumOrder(), "one rule per kind, in the order of the enum");

const KindRule& Rule(Kind kind) { return kKindRules[static_cast<size_t>(kind)]; }

}  // namespace

struct ZVHandOffItem::Waiter {
  enum State { kQueued, kRunning, kDone, kAbandoned };
  ZVMutex lock;
  ZVCondition changed;
  State state ZV_GUARDED_BY(lock) = kQueued;

  // Main thread: claims the message for its handling; false once its
  // sender gave up on it.
  bool Start() {
    std::scoped_lock guard(lock);
    if (state != kQueued) return false;
    state = kRunning;
    return true;
  }
  void Finish() {
    std::scoped_lock guard(lock);
    state = kDone;
    changed.notify_all();
  }
  // A message never handled: its sender returns.
  void Abandon() {
    std::scoped_lock guard(lock);
    if (state == kQueued) state = kAbandoned;
    changed.notify_all();
  }
};

ZVHandOffItem::ZVHandOffItem() = default;
ZVHandOffItem::~ZVHandOffItem() = default;
ZVHandOffItem::ZVHandOffItem(ZVHandOffItem&&) noexcept = default;
ZVHandOffItem& ZVHandOffItem::operator=(ZVHandOffItem&&) noexcept = default;

namespace {

struct Queued {
  ZVHandOffItem item;
  uint64_t order = 0;  // push order across both lanes
  size_t cost = 0;     // the item's share of the chat bytes
};

// A chat line's place in its lane: a list's, which stays valid while lines
// before and after it come and go.
using ChatPlace = std::list<Queued>::iterator;

}  // namespace

struct ZVHandOffQueue::Core {
  Core(ZVMainQueue& m, Deliver d, ZVHandOffLimits l)
      : main(m),
        deliver(std::move(d)),
        limits(l),
        // A sender alone may fill the chat budget.
        chat_shares({l.max_items, l.max_bytes}, {l.max_items, l.max_bytes}) {}
  ZVMainQueue& main;
  Deliver deliver;
  const ZVHandOffLimits limits;

  mutable ZVMutex lock;
  // The event budget freed, or the queue stopped.
  ZVCondition room_freed;
  std::deque<Queued> room ZV_GUARDED_BY(lock);
  std::list<Queued> chat ZV_GUARDED_BY(lock);
  uint64_t next_order ZV_GUARDED_BY(lock) = 0;
  // The chat lines queued, each sender's a fair share of the budget.
  ZVFairShares<ChatPlace> chat_shares ZV_GUARDED_BY(lock);
  // Items queued, by kind: changed only where an item joins or leaves a
  // lane (Append and Forget), so they stay in step with the lanes.
  size_t queued[kKindCount] ZV_GUARDED_BY(lock) = {};
  // Room-lane items taken in a row before an older chat line.
  size_t room_run ZV_GUARDED_BY(lock) = 0;
  // The room lane's reload item, by its push order, while it holds one.
  std::optional<uint64_t> reload_order ZV_GUARDED_BY(lock);
  // The newest status change queued of each user (message 2027, by its
  // wParam): its push order.  Past the event budget his later changes join
  // it.
  std::map<intptr_t, uint64_t> status_orders ZV_GUARDED_BY(lock);
  size_t waiting_for_room ZV_GUARDED_BY(lock) = 0;
  bool drain_posted ZV_GUARDED_BY(lock) = false;
  // The "not shown" item still queued, which later dropped lines join.
  bool dropped_open ZV_GUARDED_BY(lock) = false;
  uint64_t dropped_pending ZV_GUARDED_BY(lock) = 0;
  // Whether the one line about a main thread that takes nothing up was
  // written since the budget last had room.
  bool full_logged ZV_GUARDED_BY(lock) = false;
  std::atomic<uint64_t> dropped_total{0};
  std::atomic<uint64_t> folded_total{0};
  std::atomic<uint64_t> folded_status_total{0};
  std::atomic<bool> stopped{false};

  // Items queued of the kinds the rule picks.
  template <class Pick>
  size_t Count(Pick pick) const ZV_REQUIRES(lock) {
    size_t n = 0;
    for (const KindRule& r : kKindRules) n += pick(r) ? queued[static_cast<size_t>(r.kind)] : 0;
    return n;
  }
  size_t BoardItems() const ZV_REQUIRES(lock) {
    return Count([](const KindRule& r) { return r.board; });
  }
  size_t Events() const ZV_REQUIRES(lock) {
    return Count([](const KindRule& r) { return r.event_budget; });
  }
  bool RoomGoesFirst() const ZV_REQUIRES(lock) {
    return Count([](const KindRule& r) { return !r.chat_lane && r.before_chat; }) > 0;
  }

  // The room-lane item of this push order, or null.
  Queued* FindInRoom(uint64_t order) ZV_REQUIRES(lock) {
    const auto it =
        std::lower_bound(room.begin(), room.end(), order, [](const Queued& q, uint64_t o) { return q.order < o; });
    return it != room.end() && it->order == order ? &*it : nullptr;
  }

  // A chat line dropped: counted, and shown as one "lines not shown" item
  // with those dropped after it until that item is taken up.  Returns
  // whether a drain must be posted.
  bool DropChat() ZV_REQUIRES(lock) {
    ++dropped_pending;
    dropped_total.fetch_add(1);
    if (dropped_open) return false;
    // The first line dropped since the last count was shown: the count
    // takes its place in the order.
    ZVHandOffItem count;
    count.kind = Kind::kDropped;
    dropped_open = true;
    return Append(std::move(count), 0);
  }

  // A queued line given up to make room (the chat shares no longer count
  // it): counted as dropped; the count's item takes its place when none is
  // queued.
  void DropQueuedChat(ChatPlace place) ZV_REQUIRES(lock) {
    ++dropped_pending;
    dropped_total.fetch_add(1);
    --queued[static_cast<size_t>(Kind::kChat)];
    if (dropped_open) {
      chat.erase(place);
      return;
    }
    place->item = ZVHandOffItem{};
    place->item.kind = Kind::kDropped;
    place->cost = 0;
    ++queued[static_cast<size_t>(Kind::kDropped)];
    dropped_open = true;
  }

  // What an item leaving the queue by any way undoes.
  void Forget(const Queued& q) ZV_REQUIRES(lock) {
    --queued[static_cast<size_t>(q.item.kind)];
    // Chat lines leave from the front: the oldest of their sender's.
    if (q.item.kind == Kind::kChat) chat_shares.TakeOldest(q.item.chat.sender);
    if (q.item.kind == Kind::kReload && reload_order == q.order) reload_order.reset();
    if (q.item.kind == Kind::kMessage && q.item.msg.nMsg == kZVMsgUserStatusChanged) {
      const auto it = status_orders.find(q.item.msg.wParam);
      if (it != status_orders.end() && it->second == q.order) status_orders.erase(it);
    }
  }

  // Queues the item at the end of its lane; returns whether a drain must
  // be posted.
  bool Append(ZVHandOffItem item, size_t cost) ZV_REQUIRES(lock) {
    const Kind kind = item.kind;
    ++queued[static_cast<size_t>(kind)];
    if (Rule(kind).chat_lane) {
      const uint32_t sender = item.chat.sender;
      chat.push_back(Queued{std::move(item), next_order++, cost});
      if (kind == Kind::kChat) chat_shares.Add(sender, std::prev(chat.end()), cost);
    } else {
      if (kind == Kind::kMessage && item.msg.nMsg == kZVMsgUserStatusChanged) {
        status_orders[item.msg.wParam] = next_order;
      }
      room.push_back(Queued{std::move(item), next_order++, cost});
    }
    const bool post = !drain_posted;
    drain_posted = true;
    return post;
  }

  // The next item in delivery order (see the header), taken out of its
  // lane.  Requires an item.
  ZVHandOffItem TakeNext() ZV_REQUIRES(lock) {
    bool from_room = !room.empty();
    if (from_room && !chat.empty() && chat.front().order < room.front().order) {
      // The room lane would go before an older chat line: it does while it
      // holds a kind that goes before chat, by turns.
      from_room = RoomGoesFirst() && room_run < limits.room_turn;
      room_run = from_room ? room_run + 1 : 0;
    } else {
      room_run = 0;
    }
    Queued& front = from_room ? room.front() : chat.front();
    Forget(front);
    ZVHandOffItem item = std::move(front.item);
    if (from_room) {
      room.pop_front();
    } else {
      chat.pop_front();
    }
    const Kind kind = item.kind;
    if (from_room) {
      if (Rule(kind).event_budget) {
        full_logged = false;
        if (waiting_for_room > 0) room_freed.notify_all();
      }
    } else {
      if (kind == Kind::kDropped) {
        item.dropped = dropped_pending;
        dropped_pending = 0;
        dropped_open = false;
      }
    }
    return item;
  }

  // A user's status change joins his change still queued: the window reads
  // his status word when it takes the change up, so one change naming the
  // bits of both shows what both would.  Whether it was joined.
  bool FoldStatus(const CMsgObj& msg) ZV_REQUIRES(lock) {
    if (msg.nMsg != kZVMsgUserStatusChanged) return false;
    const auto it = status_orders.find(msg.wParam);
    if (it == status_orders.end()) return false;
    Queued* queued_change = FindInRoom(it->second);
    if (queued_change == nullptr) return false;
    queued_change->item.msg.lParam |= msg.lParam;
    folded_status_total.fetch_add(1);
    return true;
  }

  // A whiteboard record past the budget, or while the room lane holds a
  // reload item: it folds into the reload item, which moves to the tail
  // when room items were queued after it.  Returns whether a drain must be
  // posted.
  bool FoldBoard(std::unique_ptr<I_GraphDraw> board) ZV_REQUIRES(lock) {
    ZVHandOffItem reload;
    const auto it = reload_order ? std::lower_bound(room.begin(), room.end(), *reload_order,
                                                    [](const Queued& q, uint64_t o) { return q.order < o; })
                                 : room.end();
    if (it != room.end() && it->item.kind == Kind::kReload) {
      Forget(*it);
      reload = std::move(it->item);
      room.erase(it);
    } else {
      reload.kind = Kind::kReload;
      reload.msg = CMsgObj{kZVMsgEWBData, 0, kZVEWBDrawRecord, 0};
    }
    std::unique_ptr<I_GraphDraw>& slot = board->type == kEWBPageChange ? reload.board : reload.repaint;
    slot = std::move(board);
    ++reload.folded;
    folded_total.fetch_add(1);
    reload_order = next_order;
    return Append(std::move(reload), 0);
  }
};

ZVHandOffQueue::ZVHandOffQueue(ZVMainQueue& main, Deliver deliver, ZVHandOffLimits limits)
    : core_(std::make_shared<Core>(main, std::move(deliver), limits)) {}

ZVHandOffQueue::~ZVHandOffQueue() { Stop(); }

bool ZVHandOffQueue::PushMessage(const CMsgObj& msg) {
  ZVHandOffItem item;
  item.kind = Kind::kMessage;
  item.msg = msg;
  return PushEvent(std::move(item), 0);
}

bool ZVHandOffQueue::PushChat(const I_ChatFrame& frame) {
  ZVHandOffItem item;
  item.kind = Kind::kChat;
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
  item.kind = Kind::kBoard;
  item.msg = CMsgObj{kZVMsgEWBData, 0, kZVEWBDrawRecord, 0};
  item.board = ZVCopyBoardRecord(change);
  return Push(std::move(item), 0);
}

bool ZVHandOffQueue::PushPath(const char* path, intptr_t lparam) {
  ZVHandOffItem item;
  item.kind = Kind::kPath;
  item.msg = CMsgObj{kZVMsgDownloadOK, 0, lparam, 0};
  if (path != nullptr) item.text = path;
  return PushEvent(std::move(item), 0);
}

bool ZVHandOffQueue::Push(ZVHandOffItem item, size_t bytes) {
  Core& c = *core_;
  if (c.stopped.load()) return false;
  bool post = false;
  {
    std::scoped_lock guard(c.lock);
    if (c.stopped.load()) return false;
    if (item.kind == Kind::kChat) {
      // In a full budget the sender who holds the most gives way: his
      // newest lines, or this one when he is its sender.
      const size_t cost = bytes + kItemOverhead;
      std::vector<ChatPlace> evicted;
      const bool fits = c.chat_shares.MakeRoom(item.chat.sender, cost, &evicted);
      for (const ChatPlace place : evicted) c.DropQueuedChat(place);
      post = fits ? c.Append(std::move(item), cost) : c.DropChat();
    } else if (item.kind == Kind::kBoard && (c.reload_order || c.BoardItems() >= c.limits.board_items)) {
      // The board model already holds the record: the window needs only
      // the newest page and one repaint, which the reload item keeps.
      post = c.FoldBoard(std::move(item.board));
    } else {
      post = c.Append(std::move(item), 0);
    }
  }
  if (post) {
    std::shared_ptr<Core> core = core_;
    c.main.Post([core] { Drain(core); });
  }
  return true;
}

bool ZVHandOffQueue::PushEvent(ZVHandOffItem item, size_t bytes) {
  Core& c = *core_;
  if (c.stopped.load()) return false;
  bool log_full = false;
  {
    std::unique_lock guard(c.lock);
    if (c.Events() >= c.limits.event_items && c.FoldStatus(item.msg)) return !c.stopped.load();
    // The main thread is the one that makes room: it never waits for
    // itself.
    if (c.Events() >= c.limits.event_items && !c.stopped.load() && !c.main.IsMainThread()) {
      ++c.waiting_for_room;
      const bool freed = c.room_freed.wait_for(guard, c.limits.full_wait, [&c]() ZV_REQUIRES(c.lock) {
        return c.stopped.load() || c.Events() < c.limits.event_items;
      });
      --c.waiting_for_room;
      log_full = !freed && !c.full_logged;
      if (log_full) c.full_logged = true;
    }
  }
  if (log_full) {
    ZVLog_Printf(0, "Hand-off: %zu room events wait for the main thread, which takes none up; queued all the same",
                 c.limits.event_items);
  }
  return Push(std::move(item), bytes);
}

bool ZVHandOffQueue::PushWaiting(const CMsgObj& msg, std::chrono::milliseconds timeout) {
  Core& c = *core_;
  if (c.main.IsMainThread()) {
    // Nobody would take it up while this thread waits.
    ZVLog_Printf(0, "Hand-off: message %d would wait on the main thread for itself; refused", msg.nMsg);
    return false;
  }
  auto waiter = std::make_shared<ZVHandOffItem::Waiter>();
  ZVHandOffItem item;
  item.kind = Kind::kWaiting;
  item.msg = msg;
  item.waiter = waiter;
  if (!Push(std::move(item), 0)) return false;
  using State = ZVHandOffItem::Waiter::State;
  ZVHandOffItem::Waiter& w = *waiter;
  std::unique_lock guard(w.lock);
  const auto settled = [&w]() ZV_REQUIRES(w.lock) { return w.state == State::kDone || w.state == State::kAbandoned; };
  if (!w.changed.wait_for(guard, timeout, settled)) {
    if (w.state == State::kQueued) {
      // Never handled later: its pointers go with this return.
      w.state = State::kAbandoned;
      return false;
    }
    // The main thread has it in hand and uses its pointers: to the end.
    w.changed.wait(guard, settled);
  }
  return w.state == State::kDone;
}

void ZVHandOffQueue::Drain(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  const auto start = std::chrono::steady_clock::now();
  for (size_t taken = 0;; ++taken) {
    ZVHandOffItem item;
    bool repost = false;
    {
      std::scoped_lock guard(c.lock);
      if (c.stopped.load() || (c.room.empty() && c.chat.empty())) {
        c.drain_posted = false;
        return;
      }
      // A turn ends after a batch or a time slice, whichever comes first:
      // a window that takes long per line still reacts between turns.  The
      // rest waits for its own turn, behind whatever the window has to do.
      repost = taken > 0 && (taken >= c.limits.batch || std::chrono::steady_clock::now() - start >= c.limits.slice);
      if (!repost) item = c.TakeNext();
    }
    if (repost) {
      // drain_posted stays set: this task's successor is the posted drain.
      c.main.Post([core] { Drain(core); });
      return;
    }
    if (item.kind == Kind::kWaiting) {
      // A sender that gave up has taken its pointers with it.
      if (!item.waiter->Start()) continue;
      c.deliver(item);
      item.waiter->Finish();
      continue;
    }
    // The frame now points at the queue's copy; a frame without text stays
    // without, for the handler to refuse as before.
    if (item.kind == Kind::kChat && item.chat.text != nullptr) item.chat.text = item.text.data();
    c.deliver(item);
  }
}

void ZVHandOffQueue::Stop() {
  Core& c = *core_;
  std::deque<Queued> doomed_room;
  std::list<Queued> doomed_chat;
  {
    std::scoped_lock guard(c.lock);
    if (c.stopped.exchange(true)) return;
    doomed_room.swap(c.room);
    doomed_chat.swap(c.chat);
    c.chat_shares.Clear();
    for (size_t& n : c.queued) n = 0;
    c.room_run = 0;
    c.reload_order.reset();
    c.status_orders.clear();
    c.dropped_open = false;
    c.room_freed.notify_all();
  }
  for (Queued& q : doomed_room) {
    if (q.item.waiter) q.item.waiter->Abandon();
  }
  const size_t count = doomed_room.size() + doomed_chat.size();
  if (count > 0) ZVLog_Printf(0, "Hand-off stopped: %zu events for the main thread dropped", count);
}

bool ZVHandOffQueue::Stopped() const { return core_->stopped.load(); }

size_t ZVHandOffQueue::Size() const {
  std::scoped_lock guard(core_->lock);
  return core_->room.size() + core_->chat.size();
}

size_t ZVHandOffQueue::BoardItems() const {
  std::scoped_lock guard(core_->lock);
  return core_->BoardItems();
}

uint64_t ZVHandOffQueue::DroppedChats() const { return core_->dropped_total.load(); }

uint64_t ZVHandOffQueue::FoldedBoardRecords() const { return core_->folded_total.load(); }

uint64_t ZVHandOffQueue::FoldedStatusChanges() const { return core_->folded_status_total.load(); }

size_t ZVHandOffQueue::WaitingForRoom() const {
  std::scoped_lock guard(core_->lock);
  return core_->waiting_for_room;
}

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
