// The chat lines the room server keeps for members whose link is down while
// their places are kept: a line meant for such a member would otherwise
// go nowhere, and his re-attach brings them to him, in the order they
// came, once.  Each member's keep is bounded in lines and bytes; a line
// past the bound is not kept but counted, so he can be told how many he
// missed.
//
// Threads: the server's loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

// Per member: more than anyone types while a link mends, few enough that
// a room of cut-off members stays small.
inline constexpr size_t kZVChatKeepLines = 64;
inline constexpr size_t kZVChatKeepBytes = 256 * 1024;

class ZVChatKeep {
 public:
  struct Line {
    std::vector<uint8_t> packet;  // as it is relayed
    uint32_t sender = 0;
    // The sender's place when he sent it: a later word on the line goes to
    // that place only, not to whoever holds his id by then.
    uint64_t sender_place = 0;
    // The sender's number of a line to this member alone whose receipt he
    // asked; 0 for none (or for a line to more members).
    uint32_t receipt = 0;
  };
  struct Limits {
    size_t lines = kZVChatKeepLines;
    size_t bytes = kZVChatKeepBytes;
  };
  // What a member's keep held: its lines, oldest first, and the lines that
  // passed its bound.
  struct Taken {
    std::vector<Line> lines;
    uint64_t missed = 0;
  };

  ZVChatKeep() = default;
  explicit ZVChatKeep(Limits limits) : limits_(limits) {}

  // Keeps the line for member; false when that would pass his bound (the
  // line is then counted as missed).
  bool Keep(uint32_t member, Line line);
  // Everything kept for member, and his keep is forgotten.
  Taken Take(uint32_t member);

  size_t Lines(uint32_t member) const;
  size_t Bytes(uint32_t member) const;
  // Members with lines kept or missed.
  size_t Members() const { return members_.size(); }

 private:
  struct Member {
    std::deque<Line> lines;
    size_t bytes = 0;
    uint64_t missed = 0;
  };
  Limits limits_;
  std::unordered_map<uint32_t, Member> members_;
};
