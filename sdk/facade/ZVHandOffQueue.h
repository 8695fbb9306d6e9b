// The bounded queue between the engine threads and the main thread for the
// room's events: chat lines, whiteboard records, downloaded page paths, the
// plain numbered messages, and the messages whose sender waits for their
// handling (a screen frame, a new remote view).  A receive worker copies
// the event in and returns at once; it never waits for the window, so a
// busy window cannot hold up the session (its link check, its other
// members' packets) behind a row being laid out.
//
// The main thread takes the events up in turns of one posted drain task (a
// batch of events or a time slice) and re-posts the drain while events
// remain, so the window's own events run between turns.
//
// Two lanes, one order.  Every item says its kind (ZVHandOffItem::Kind),
// and one rule per kind says its lane, whether it goes before chat and
// which budget counts it.  The room lane holds everything but chat: plain
// messages, whiteboard records, page paths and waiting messages.  Its
// items contradict each other when they change places (a data view switch
// against a whiteboard record, which shows the whiteboard, or a screen
// frame, which shows the screen; a rotation against the page it turns; a
// kick-out, whose leaving clears the board, against the records before it;
// a member who leaves against his entry), so the room lane is delivered in
// the order it was pushed, whatever kind (the reload item below is the one
// exception).  The chat lane holds chat lines and the "lines not shown"
// count, in the order pushed.  Between the lanes items go in push order,
// except that while the room lane holds a kind that goes before chat (a
// room event, a path, a waiting message; not whiteboard records), the
// room lane goes first, by turns: after limits.room_turn room items taken
// ahead of an older chat line, that line goes.  So a room event waits
// behind at most one chat line per room_turn room items pushed before it,
// and a sustained flood of room events does not starve chat.  A chat line
// pushed after a room event still follows it.
//
// Budgets, each lane's own, so one kind cannot crowd out another:
//  - chat (max_items lines or max_bytes copied bytes), a fair share per
//    sender (ZVFairShares): a member alone may fill it; once it is full,
//    the sender who holds the most gives way, so one who floods loses his
//    own lines while the others' still come through, and a member who
//    comes to a full budget always has room.  A line of the sender who
//    holds the most is dropped, or his newest queued line gives way to a
//    sender who holds less; either is counted, and the lane then holds one
//    "lines not shown" item, delivered with the count where the first
//    dropped line was or would have been.
//  - whiteboard (board_items records): past it a record folds into the
//    room lane's one reload item, and so does every record that comes
//    while the lane holds that item.  The receive worker has already
//    applied every record to the board model, so the window needs only the
//    newest page change and one repaint: the reload item keeps the newest
//    page change and the newest other record it took in, and is delivered
//    as those two records, page first (message 2004: the page view loads
//    the page; the repaint draws the page's graphs from the board model).
//    When room items were queued after the reload item, it moves to the
//    tail with the newest record, so no record goes before an event pushed
//    before it; the records it folded before are then shown after those
//    events, as the newest record shows the board.  So the lane holds at
//    most board_items + 1 board items, however records alternate with
//    other items.
//  - room events and paths (event_items): never dropped.  Past the budget
//    a user's status change (message 2027) joins his change still queued,
//    since the window reads his status word when it takes the change up;
//    for any other event the pushing thread waits, up to limits.full_wait,
//    for the main thread to take some up, then queues its event all the
//    same: a flood of room events is held back at its source (a receive
//    worker that waits leaves its packets in the session's receive queue,
//    whose own budgets fold or drop them), and a main thread that does not
//    run at all still gets every event, one wait apart.
//  - waiting messages: their senders wait, so there are never more than
//    engine threads; they take no budget.
//
// Threads: Push*, Stop and the counts on any thread; PushWaiting not on the
// main thread; the delivery callback runs on the main thread only.  Stop
// (at quit) drops what is queued, frees every waiting sender and refuses
// what comes later, so quitting never waits for the main thread to catch
// up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/core/IZVSDKFacade.h"
#include "sdk/facade/CMsgObj.h"

class ZVMainQueue;
// The whiteboard record (av_com/files/CZVEWBData_C.h), which the SDK's
// users need not see.
struct I_GraphDraw;

// The chat budget: 1000 lines are more than a reader takes in at once, and
// 8 MB keeps a flood of long lines from growing the process.
inline constexpr size_t kZVHandOffMaxItems = 1000;
inline constexpr size_t kZVHandOffMaxBytes = 8u << 20;
// A drain hands over at most this many events, or hands over events for at
// most this long, before it lets the main thread's other work run.
inline constexpr size_t kZVHandOffBatch = 64;
inline constexpr std::chrono::milliseconds kZVHandOffSlice{8};
// The whiteboard budget: a window a few turns behind, not a replay's worth
// of page loads (each page change may load a picture on the main thread).
inline constexpr size_t kZVHandOffBoardItems = 256;
// The budget of room events and paths: far more than a room raises while a
// window is busy (about 150 bytes each), few enough that a flood is held
// back within a megabyte.
inline constexpr size_t kZVHandOffEventItems = 4096;
// How long a sender waits for room past the event budget: as long as a
// waiting message waits for the main thread.
inline constexpr std::chrono::milliseconds kZVHandOffFullWait{5000};
// Room items taken ahead of an older chat line before that line gets its
// turn: room events stay ahead of a chat flood, and chat moves during a
// room-event flood.
inline constexpr size_t kZVHandOffTurnItems = 16;

// One queued event.  The copies are owned by the item; the delivery gets
// them valid for the call only.
struct ZVHandOffItem {
  // Out of line, where the whiteboard record is complete.
  ZVHandOffItem();
  ~ZVHandOffItem();
  ZVHandOffItem(ZVHandOffItem&&) noexcept;
  ZVHandOffItem& operator=(ZVHandOffItem&&) noexcept;

  enum class Kind : uint8_t {
    kMessage,  // msg only
    kChat,     // msg 2008; chat is a frame over text
    kBoard,    // msg 2004; board holds the record's fields
    kPath,     // msg 2006; text is the path, msg.lParam the file type
    kDropped,  // chat lines not shown; dropped is their count
    // Whiteboard records folded past the budget: board holds the newest
    // page change (null when none was folded), repaint the newest other
    // record (null when none); folded counts them.
    kReload,
    // A message whose sender waits until it was handled (msg, pointers
    // valid while the sender waits).
    kWaiting,
  };
  Kind kind = Kind::kMessage;
  CMsgObj msg;
  I_ChatFrame chat{};  // every field as received; text points into `text`
  std::string text;
  std::unique_ptr<I_GraphDraw> board;
  std::unique_ptr<I_GraphDraw> repaint;
  uint64_t dropped = 0;
  uint64_t folded = 0;
  // kWaiting: shared with the waiting sender.
  struct Waiter;
  std::shared_ptr<Waiter> waiter;
};

struct ZVHandOffLimits {
  // The chat budget, a fair share per sender.
  size_t max_items = kZVHandOffMaxItems;
  size_t max_bytes = kZVHandOffMaxBytes;
  size_t batch = kZVHandOffBatch;
  std::chrono::milliseconds slice = kZVHandOffSlice;
  size_t board_items = kZVHandOffBoardItems;
  size_t event_items = kZVHandOffEventItems;
  std::chrono::milliseconds full_wait = kZVHandOffFullWait;
  size_t room_turn = kZVHandOffTurnItems;
};

class ZVHandOffQueue {
 public:
  // Main thread.
  using Deliver = std::function<void(ZVHandOffItem& item)>;

  // main: outlives the queue's posted drains or drops them when it goes.
  ZVHandOffQueue(ZVMainQueue& main, Deliver deliver, ZVHandOffLimits limits = {});
  // Stops the queue; drains already posted do nothing.
  ~ZVHandOffQueue();
  ZVHandOffQueue(const ZVHandOffQueue&) = delete;
  ZVHandOffQueue& operator=(const ZVHandOffQueue&) = delete;

  // Any thread.  Copy the event and return; false when the queue is
  // stopped.  PushChat copies every field of the frame (reserved too) and
  // at most the frame's length of text.  PushMessage and PushPath may wait
  // for room (above).
  bool PushMessage(const CMsgObj& msg);
  bool PushChat(const I_ChatFrame& frame);
  bool PushBoard(const I_GraphDraw& change);
  bool PushPath(const char* path, intptr_t lparam);

  // Any thread but the main one.  Queues the message in the room lane and
  // waits until the main thread has handled it, at most `timeout`.  False
  // when it was not handled: the queue stopped, or the time passed before
  // the main thread took it up (it then never runs).  One the main thread
  // has started is waited for to its end.
  bool PushWaiting(const CMsgObj& msg, std::chrono::milliseconds timeout);

  // Any thread.  Drops every queued event, frees every waiting sender and
  // refuses later events.
  void Stop();
  bool Stopped() const;

  // Any thread: queued events (the "not shown" and reload items included),
  // the whiteboard records among them, the chat lines dropped, the
  // whiteboard records and status changes folded since the queue was made,
  // and the senders now waiting for room past the event budget.
  size_t Size() const;
  size_t BoardItems() const;
  uint64_t DroppedChats() const;
  uint64_t FoldedBoardRecords() const;
  uint64_t FoldedStatusChanges() const;
  size_t WaitingForRoom() const;

 private:
  struct Core;
  static void Drain(const std::shared_ptr<Core>& core);
  // Queues the item in its lane; false when stopped.
  bool Push(ZVHandOffItem item, size_t bytes);
  bool PushEvent(ZVHandOffItem item, size_t bytes);

  // Shared with the posted drain tasks, which may run after the queue is
  // gone (they then find it stopped).
  std::shared_ptr<Core> core_;
};

// A copy of a whiteboard record's fields that the main thread reads.  The
// graph and point lists are left empty: their entries belong to the
// receiver's list and are valid only during the receiver's callback.
std::unique_ptr<I_GraphDraw> ZVCopyBoardRecord(const I_GraphDraw& change);
