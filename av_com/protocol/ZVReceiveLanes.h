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
//  - in-room data of one member (by the source id it carries): past his
//    share (records or bytes) his packets are dropped and counted, and so
//    are everyone's once all members' in-room data passes the room's
//    share.  A member who floods the board loses his own records, not the
//    others'.
//  - chat lines (channel 49): a budget of their own, so the lines of a
//    member whose board flood is being dropped still come through, shared
//    out evenly among the members with lines queued (a member alone has
//    all of it): one who floods chat loses his own further lines, dropped
//    and counted, not the others'.  The lane holds at most twice the
//    budget in all; past chat_senders members the rest share one share
//    together, so the bookkeeping is bounded too.
//  - session commands: the server's, never dropped below the fold mark.
//    Past it, a command equal to one still queued takes that one's place
//    at the tail (the older copy goes): the commands a member can make the
//    server send at his own rate (his status, his name, his comings and
//    goings) say the same thing again, newer.  Past the hard bound they are
//    dropped and counted.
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
#include <map>
#include <string_view>
#include <vector>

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
  // Chat lines: four times what the window's own chat budget shows.
  size_t chat_records = 4096;
  size_t chat_bytes = 8u << 20;
  // Members whose chat lines are counted one by one: more than a room's
  // members who talk at once.
  size_t chat_senders = 100;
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
    // kDropped: the lane's drops so far, this one included; kFolded: the
    // folds so far.
    uint64_t count = 0;
  };

  explicit ZVReceiveLanes(ZVLaneLimits limits = {}) : limits_(limits) {}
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

  size_t Count() const { return answers_.size() + rest_count_; }
  // Packets of a member's in-room data queued now (chat not counted).
  size_t MemberCount(uint32_t source) const;
  uint64_t Dropped(ZVLane lane) const { return dropped_[static_cast<int>(lane)]; }
  uint64_t Folded() const { return folded_; }

 private:
  struct Entry {
    ZVDataBuffer* record = nullptr;  // null once folded away
    ZVLaneClass what;
    size_t cost = 0;
    bool indexed = false;  // its command's bytes are a key of index_
    bool pooled = false;   // a chat line counted in chat_pool_
  };
  struct Share {
    size_t records = 0;
    size_t bytes = 0;
  };

  bool Admit(const ZVLaneClass& what, size_t cost) const;
  // Whether a chat line of this member counts in the pooled share (the
  // table of members is full and he is not in it).
  bool ChatPooled(uint32_t source) const;
  bool ChatWithinShare(uint32_t source, size_t cost) const;
  void Count(const Entry& e, bool add);

  const ZVLaneLimits limits_;
  std::deque<Entry> answers_;
  // The rest; entries folded away stay as holes until taken, so the
  // sequence of the front and an entry's place stay in step.
  std::deque<Entry> rest_;
  uint64_t front_seq_ = 0;
  size_t rest_count_ = 0;  // entries of rest_ that still hold a record
  // Session commands queued past the fold mark, by their bytes (which the
  // record holds while queued): their sequence in rest_.  An ordered map
  // of what a peer wrote: no chosen bytes can make its look-ups costly.
  std::map<std::string_view, uint64_t> index_;
  std::map<uint32_t, Share> members_;  // kMember only, erased at zero
  Share room_;
  Share chat_;                              // the whole chat lane
  std::map<uint32_t, Share> chat_members_;  // erased at zero
  Share chat_pool_;
  Share commands_;
  uint64_t dropped_[kZVLaneCount] = {};
  uint64_t folded_ = 0;
};
