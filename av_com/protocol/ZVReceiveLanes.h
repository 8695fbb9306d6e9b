// The TCP receive queue of the session's dispatcher (ZVBaseProtocol.h):
// the packets the command, data and master connections deliver, in lanes
// with budgets, so that the sockets are always read and what other members
// send can neither grow the client without bound nor hold up the session.
//
// Two orders:
//  - answers: the session's answers (the master's login and room request
//    answers, the room login answer, the re-attach answer).  They are
//    taken before everything else, in the order they came: a worker that
//    is behind with a board flood takes the re-attach answer at once.  Only
//    the server sends them, once per request, so they need no budget; each
//    comes first on its connection.  The link itself is renewed by the
//    server's link detection as it arrives, before it is queued (the
//    dispatcher's arrival hook), and the socket is always read, so no
//    backlog delays it.
//  - the rest, in the order it came: session commands, in-room data (room
//    data and relays) and the close notices of connections.  Kept in one
//    order, so chat is never starved by a flood of room events, a member's
//    entry still comes before his lines, and a connection's close notice
//    comes after every packet it delivered.
//
// Budgets of the rest (ZVLaneLimits), each its own, so one kind cannot
// crowd out another:
//  - in-room data (by the source id it carries, a member's): each member
//    within his share (records or bytes), all members together within the
//    room's.  A member who floods the board loses his own records, not the
//    others'.
//  - chat lines (channel 49): a lane of their own, so the lines of a member
//    whose board flood is being dropped still come through.  A member alone
//    may fill it.
//  Both are fair shares, never first come: while there is room every packet
//  is queued; once the lane is full, the member who holds the most in it
//  gives way.  A packet of a member who would then hold less than him takes
//  the place of that member's newest, which is dropped and counted; one of
//  the member who holds the most is refused.  So the shares never add up
//  past the lane, a member who comes to a full lane always has room, and
//  nobody under his share of it loses a packet while another holds more.
//  - session commands: the server's, never dropped below the fold mark.
//    Past it, a command equal to one still queued takes that one's place
//    at the tail (the older copy goes, and leaves nothing behind): the
//    commands a member can make the server send at his own rate (his
//    status, his name, his comings and goings) say the same thing again,
//    newer.  Past the hard bound they are dropped and counted.
// Every packet costs its bytes plus kZVLaneRecordCost, so a flood of tiny
// packets is bounded too.
//
// Threads: not locked itself; its owner (the dispatcher) calls it under
// the queue's lock.  Push hands back what the caller must free, so nothing
// is freed under that lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string_view>
#include <vector>

#include "av_com/comHelper/ZVFairShares.h"

struct ZVDataBuffer;

enum class ZVLane : uint8_t {
  kAnswer,   // the session's answers
  kNotice,   // a connection's close notice: in order, never dropped
  kCommand,  // other session commands
  kMember,   // in-room data and relays but chat
  kChat,     // chat lines
};
inline constexpr int kZVLaneCount = 5;

struct ZVLaneClass {
  ZVLane lane = ZVLane::kCommand;
  // kMember and kChat: the member the packet comes from, as it says.
  uint32_t source = 0;
};

// Which lane a packet as a TCP socket delivered it goes to; size <= 0 is a
// close notice.  Reads the words of the header only, never more than size.
ZVLaneClass ZVReceiveLanes_Classify(const uint8_t* data, int32_t size);

// What a queued packet costs beyond its bytes: the record and its place.
inline constexpr size_t kZVLaneRecordCost = 64;

struct ZVLaneLimits {
  // One member's in-room data: a board replay for a joiner (the server's
  // own, at most 10 MB) fits, and so do a few seconds of any member's
  // ordinary traffic.
  size_t member_records = 4096;
  size_t member_bytes = 16u << 20;
  // All members' in-room data together.
  size_t room_records = 16384;
  size_t room_bytes = 48u << 20;
  // Chat lines, all members' together: four times what the window's own
  // chat budget shows.
  size_t chat_records = 4096;
  size_t chat_bytes = 8u << 20;
  // Session commands: folded past the mark, dropped past the bound; far
  // beyond what a server sends while the worker catches up.
  size_t command_fold_records = 4096;
  size_t command_fold_bytes = 4u << 20;
  size_t command_records = 65536;
  size_t command_bytes = 32u << 20;
};

class ZVReceiveLanes {
 public:
  enum class Verdict : uint8_t {
    kQueued,
    kFolded,   // queued; `replaced`, an equal older command, left the queue
    kDropped,  // over a budget: not queued, the caller frees the record
  };
  struct Pushed {
    Verdict verdict = Verdict::kQueued;
    ZVLaneClass what;
    // kFolded: the older copy, for the caller to free.
    ZVDataBuffer* replaced = nullptr;
    // kQueued into a full lane: the newest packets of the member who held
    // the most, taken out to make room, for the caller to free (counted as
    // dropped), and that member.
    std::vector<ZVDataBuffer*> evicted;
    uint32_t evicted_source = 0;
    // kDropped, or packets evicted: the lane's drops so far, these
    // included; kFolded: the folds so far.
    uint64_t count = 0;
  };

  explicit ZVReceiveLanes(ZVLaneLimits limits = {});
  // Frees what is still queued.
  ~ZVReceiveLanes();
  ZVReceiveLanes(const ZVReceiveLanes&) = delete;
  ZVReceiveLanes& operator=(const ZVReceiveLanes&) = delete;

  // Queues the record (owned from then on) or refuses it (Pushed says).
  Pushed Push(ZVDataBuffer* record);
  // The next record (the caller owns it), or null when none waits.
  ZVDataBuffer* Take();
  // Every record still queued, in no particular order; the lanes are empty
  // afterwards.
  std::vector<ZVDataBuffer*> TakeAll();

  size_t Count() const { return answers_.size() + rest_.size(); }
  // Packets of a member's in-room data queued now (chat not counted).
  size_t MemberCount(uint32_t source) const { return member_.Records(source); }
  // A member's chat lines queued now.
  size_t ChatCount(uint32_t source) const { return chat_.Records(source); }
  uint64_t Dropped(ZVLane lane) const { return dropped_[static_cast<int>(lane)]; }
  uint64_t Folded() const { return folded_; }

 private:
  struct Entry {
    ZVDataBuffer* record = nullptr;
    ZVLaneClass what;
    size_t cost = 0;
    bool indexed = false;  // its command's bytes are a key of index_
  };
  // The rest, in order; a packet folded or evicted leaves it at once.
  using Queue = std::list<Entry>;
  using Place = Queue::iterator;
  struct Share {
    size_t records = 0;
    size_t bytes = 0;
  };

  bool CommandAdmitted(size_t cost) const;
  // Counts a session command in (or out of) the commands' budget; other
  // entries are not counted there.
  void CountCommand(const Entry& e, bool add);
  // Takes the entry out of the queue and its lane's counts.
  void Remove(Place place);

  const ZVLaneLimits limits_;
  std::deque<Entry> answers_;
  Queue rest_;
  // Session commands queued past the fold mark, by their bytes (which the
  // record holds while queued): their place in rest_.  An ordered map of
  // what a peer wrote: no chosen bytes can make its look-ups costly.
  std::map<std::string_view, Place> index_;
  // In-room data and chat lines, each a fair share of its lane.
  ZVFairShares<Place> member_;
  ZVFairShares<Place> chat_;
  Share commands_;
  uint64_t dropped_[kZVLaneCount] = {};
  uint64_t folded_ = 0;
};
