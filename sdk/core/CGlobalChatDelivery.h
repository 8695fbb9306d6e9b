// Which of my chat lines reached the room.  A line goes out with a number
// and the ask for the room server's receipt (av_com/protocol/ZVChatWire.h).
// A server that gives receipts says for each line whether it was relayed,
// kept for a member whose link is down, or reached nobody; a line still
// without its receipt when the link is found lost went into a link that
// was already dead, and did not reach the room.
//
// A server that gives no receipts (one from before them) is known by never
// having given one in the session.  Then a line counts as having reached
// the room once the link has shown a sign of life after the line was sent
// (the session's last link time, renewed by every link detection from the
// server on the command connection): a link that is silent from the send
// on, until it is found lost, took the line nowhere.  Only a line that
// went out in the moment before the server's last word could be counted
// wrongly so; with receipts, none is.
//
// What the facade hears (kCGlobalEventChatLine) is a line's fate when it
// did not reach the room, or when it was kept for a member away; a line
// relayed as asked is not told.
//
// Threads: any thread; each object locks itself.
// The session's headers stay behind the core: the receipt's result comes
// as its byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "av_com/comHelper/ZVMutex.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"
#include "sdk/core/CGlobalEvents.h"

// Lines waiting for their fate at most: more than anyone types into a dead
// link before it is found lost.  Past it the oldest is given up as not
// delivered rather than forgotten.
inline constexpr size_t kCGlobalChatPendingMax = 256;

// What the delivery needs of the session, and no more: the link's last
// sign of life, the way a numbered line goes out, and the facade's ear.
// The session record gives it (CGlobalRoomCmd.h), so the delivery knows
// nothing of that record.
class CGlobalChatLink {
 public:
  // The tick of the link's last sign of life (0 without a session).
  virtual uint32_t LastAlive() = 0;
  // Hands the text to the command link with the ask for the receipt of
  // line; false when the link did not take it.
  virtual bool Send(uint8_t to_group, uint32_t id, const char* text, uint32_t line) = 0;
  // Raises a status event (CGlobalEvents.h) for the facade.
  virtual void Raise(uint32_t event, void* data, uint32_t length) = 0;

 protected:
  ~CGlobalChatLink() = default;
};

class CGlobalChatDelivery {
 public:
  // A line about to be sent at tick now, while the link's last sign of
  // life was at last_alive: its number (never 0).  Lines that have to make
  // room (kCGlobalChatPendingMax) are appended to given_up.
  uint32_t Sent(uint32_t now, uint32_t last_alive, std::vector<CGlobalChatLineNotice>* given_up);
  // The line could not be handed to the link at all.
  CGlobalChatLineNotice Unsent(uint32_t line);
  // The server's receipt for line, with its result byte (ZVChatResult of
  // av_com/protocol/ZVChatWire.h: 0 reached nobody, 1 relayed, 2 kept for a
  // member away).  Nothing for a line this object did not number, or for
  // one relayed as asked.
  std::optional<CGlobalChatLineNotice> Receipt(uint32_t line, uint8_t result);
  // The link is found lost; its last sign of life was at last_alive.  The
  // lines that did not reach the room, oldest first; none waits after it.
  std::vector<CGlobalChatLineNotice> LinkLost(uint32_t last_alive);
  // A room was entered by a login: whether its server gives receipts is
  // learnt again.
  void RoomEntered();

  // ---- The session's lines, through its link ----

  // Sends a chat text, numbered, with the ask for its receipt: the line's
  // number.  A line the link does not take is told not delivered at once
  // (kCGlobalEventChatLine), as are lines given up to make room.
  uint32_t SendLine(CGlobalChatLink& link, uint8_t to_group, uint32_t id, const char* text);
  // Event 82 of the room server: its receipts (d kZVMultiChatReceipt) and
  // its count of lines it could not keep for me (d kZVMultiChatMissed).
  void OnServerNotice(CGlobalChatLink& link, uint32_t sub_code, const uint8_t* data, uint32_t length);
  // The link is found lost: lines without their fate did not reach the
  // room, and are told so.
  void OnLinkLost(CGlobalChatLink& link);

  size_t Pending() const;
  bool ReceiptsSeen() const;

 private:
  struct Line {
    uint32_t number = 0;
    uint32_t sent_at = 0;
  };
  // Lines before the link's last sign of life, without receipts, reached
  // the room.
  void SettleByLife(uint32_t last_alive) ZV_REQUIRES(lock_);

  mutable ZVMutex lock_;
  uint32_t next_ ZV_GUARDED_BY(lock_) = 1;
  bool receipts_seen_ ZV_GUARDED_BY(lock_) = false;
  std::deque<Line> pending_ ZV_GUARDED_BY(lock_);
};
