// The chat lines a room keeps, once for the whole room, for the members who
// may be owed them.  Every line the room server relays is numbered (the
// number goes with it, av_com/protocol/ZVChatWire.h) and kept here for the
// silent-link window: a member whose link died without a word may not have
// had it, and his re-attach brings again what was relayed to him in that
// time; his client takes each number once.  A member who is owed more has
// a place here, the number of the first line he is owed: one whose link is
// known to be down while his place in the room is kept, and one whose
// output fell so far behind that lines were held back from him.  The keep
// holds what the earliest place needs, within bounds for the whole room:
// past them the sender holding the most loses his oldest line first (never
// one who holds less than his share), and every member owed that line
// counts it as missed.  No sender keeps more than kZVChatResentPerSender
// lines, his newest: as many as a client remembers of each sender.
//
// Threads: the server's loop thread only.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "av_com/protocol/ZVChatWire.h"

// Per room: more than a room types while a link mends (the silent-link
// window is about a minute), few enough that a room of members away costs
// the server little, however many they are.
inline constexpr size_t kZVChatKeepLines = 4096;
inline constexpr size_t kZVChatKeepBytes = 4u << 20;

struct ZVChatKeepLimits {
  size_t lines = kZVChatKeepLines;
  size_t bytes = kZVChatKeepBytes;
  size_t sender_lines = kZVChatResentPerSender;
};

class ZVChatKeep {
 public:
  // A member by his id and his stay in the room (new at each room login):
  // a guest's id may be another's after he has left.
  struct Member {
    uint32_t id = 0;
    uint64_t stay = 0;
    auto operator<=>(const Member&) const = default;  // NOLINT(modernize-use-nullptr)
  };
  using Packet = std::shared_ptr<const std::vector<uint8_t>>;
  struct Line {
    uint64_t number = 0;  // from Number()
    uint64_t at = 0;      // when it was relayed (ms, any monotonic origin)
    Member sender;
    // The sender's place when he sent it: a later word on the line goes to
    // that place only, not to whoever holds his id by then.
    uint64_t sender_place = 0;
    // The sender's number of a line to one member whose receipt he asked;
    // 0 for none.
    uint32_t receipt = 0;
    // For the whole room as it was (every member whose stay had begun by
    // `stays`), or for the members in `to`; never for its sender.
    bool to_room = false;
    uint64_t stays = 0;
    std::vector<Member> to;
    Packet packet;  // as relayed, number included
    bool For(const Member& m) const;
  };
  using Limits = ZVChatKeepLimits;
  // A member's place: he is owed the lines for him from `from` on; those
  // from `kept_from` on were kept for him rather than sent.
  struct Place {
    Member member;
    uint64_t from = 0;
    uint64_t kept_from = 0;
    uint64_t missed = 0;  // lines he was owed that were pushed out
  };
  // What Keep did: whether the line is kept, and the lines it pushed out.
  struct Kept {
    bool kept = false;
    std::vector<Line> dropped;
  };
  // What a member is given: the packets in order, and the lines he was
  // owed that were pushed out.
  struct Taken {
    std::vector<Packet> packets;
    uint64_t missed = 0;
  };

  // first_number: the first line's number; a room starts where no earlier
  // run of the server (whose numbers a re-attached client may remember)
  // is likely to have been.
  explicit ZVChatKeep(Limits limits = {}, uint64_t first_number = RandomStart());

  // A number for the next line: never 0 in its low 32 bits (the wire's).
  uint64_t Number();
  // Keeps the line, pushing out what the bounds ask (the sender's own
  // oldest past his line bound; else the oldest of the sender holding the
  // most).  A line larger than the whole keep, or one whose sender alone
  // holds the most and has nothing older to give up, is not kept.  The
  // places owed a line that goes (or is not kept) count it as missed; a
  // place owed the new line is to be taken before it is kept (Owe).
  Kept Keep(Line line);
  // Lines that came before `before` (ms) and no place needs any more go.
  void Trim(uint64_t before);

  // The first line kept that came at or after `since` (ms), or the next
  // number when none did.
  uint64_t FirstSince(uint64_t since) const;
  uint64_t Next() const { return next_; }

  // The member is owed the lines for him from `from` on (an earlier place
  // of his stays), those from `kept_from` on kept for him.
  void Owe(const Member& m, uint64_t from, uint64_t kept_from);
  const Place* PlaceOf(uint32_t id) const;
  const std::map<uint32_t, Place>& Places() const { return places_; }
  // The lines for m from his place, or from `from` when that is earlier or
  // he has none, in order; his place is given up.
  Taken Take(const Member& m, uint64_t from);
  // His place is given up without the lines: those kept for him (from his
  // kept_from on) whose senders asked a receipt.
  std::vector<Line> Drop(uint32_t id);

  // Somewhere in the first 2^32 numbers, by chance.
  static uint64_t RandomStart();

  size_t Lines() const { return lines_.size(); }
  size_t Bytes() const { return bytes_; }
  size_t LinesOf(const Member& sender) const;
  // Lines kept for the member since his place began (0 without one).
  size_t KeptFor(uint32_t id) const;

 private:
  struct Holding {
    size_t bytes = 0;
    std::deque<uint64_t> numbers;  // his lines, oldest first
  };
  static size_t Cost(const Line& line);
  // The sender holding the most bytes (or lines), counting `extra` for s.
  Member Heaviest(bool by_bytes, const Member& s, size_t extra_bytes) const;
  // Takes the line out; it is counted as missed by the places owed it when
  // pushed out.
  Line Remove(uint64_t number, bool pushed_out);
  // A line owed to places is lost to them.
  void CountMissed(const Line& line);

  Limits limits_;
  uint64_t next_;
  std::map<uint64_t, Line> lines_;
  size_t bytes_ = 0;
  std::map<Member, Holding> senders_;
  // The senders by what they hold, for the heaviest at once.
  std::set<std::pair<size_t, Member>> by_bytes_;
  std::set<std::pair<size_t, Member>> by_lines_;
  std::map<uint32_t, Place> places_;
};
