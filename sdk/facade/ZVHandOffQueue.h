// The bounded queue between the engine threads and the main thread for the
// room events whose data can be copied: chat lines, whiteboard records,
// downloaded page paths and the plain numbered messages.  A receive worker
// copies the event in and returns at once; it never waits for the window,
// so a busy window cannot hold up the session (its link check, its other
// members' packets) behind a row being laid out.
//
// The main thread takes the events up in turns of one posted drain task (a
// batch of events or a time slice), in the order they were pushed, and
// re-posts the drain while events remain, so the window's own events run
// between turns.
//
// Past the bound (kZVHandOffMaxItems events or kZVHandOffMaxBytes copied
// bytes), a chat line is dropped and counted: the queue then holds one
// "lines not shown" item in place, delivered with the count where the first
// dropped line would have been.  A whiteboard record is merged into the
// queued record before it when both only repaint the board (drawing and
// clear records repaint the board from the receiver's list, which already
// holds the change) or both change the page (the newer page wins).  Plain
// messages are never dropped: they are few and each changes the room's
// state.
//
// Threads: Push* and Stop on any thread; the delivery callback runs on the
// main thread only.  Stop (at quit) drops what is queued and refuses what
// comes later, so quitting never waits for the main thread to catch up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "av_com/comHelper/ZVMutex.h"
#include "sdk/core/IZVSDKFacade.h"
#include "sdk/facade/CMsgObj.h"

class ZVMainQueue;
// The whiteboard record (av_com/files/CZVEWBData_C.h), which the SDK's
// users need not see.
struct I_GraphDraw;

// 1000 lines are more than a reader takes in at once, and 8 MB keeps a
// flood of long lines from growing the process.
inline constexpr size_t kZVHandOffMaxItems = 1000;
inline constexpr size_t kZVHandOffMaxBytes = 8u << 20;
// A drain hands over at most this many events, or hands over events for at
// most this long, before it lets the main thread's other work run.
inline constexpr size_t kZVHandOffBatch = 64;
inline constexpr std::chrono::milliseconds kZVHandOffSlice{8};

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
  };
  Kind kind = Kind::kMessage;
  CMsgObj msg;
  I_ChatFrame chat{};  // every field as received; text points into `text`
  std::string text;
  std::unique_ptr<I_GraphDraw> board;
  uint64_t dropped = 0;
};

struct ZVHandOffLimits {
  size_t max_items = kZVHandOffMaxItems;
  size_t max_bytes = kZVHandOffMaxBytes;
  size_t batch = kZVHandOffBatch;
  std::chrono::milliseconds slice = kZVHandOffSlice;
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
  // at most the frame's length of text.
  bool PushMessage(const CMsgObj& msg);
  bool PushChat(const I_ChatFrame& frame);
  bool PushBoard(const I_GraphDraw& change);
  bool PushPath(const char* path, intptr_t lparam);

  // Any thread.  Drops every queued event and refuses later ones.
  void Stop();
  bool Stopped() const;

  // Any thread: queued events (the "not shown" item included) and the chat
  // lines dropped since the queue was made.
  size_t Size() const;
  uint64_t DroppedChats() const;

 private:
  struct Core;
  static void Drain(const std::shared_ptr<Core>& core);
  bool Push(ZVHandOffItem item, size_t bytes);

  // Shared with the posted drain tasks, which may run after the queue is
  // gone (they then find it stopped).
  std::shared_ptr<Core> core_;
};

// A copy of a whiteboard record's fields that the main thread reads.  The
// graph and point lists are left empty: their entries belong to the
// receiver's list and are valid only during the receiver's callback.
std::unique_ptr<I_GraphDraw> ZVCopyBoardRecord(const I_GraphDraw& change);
