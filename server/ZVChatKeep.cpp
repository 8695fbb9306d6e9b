/*
 * Keeps relayed lines in a map ordered by number, next to a record of each sender's holding
 * (bytes, and numbers oldest first) and two sets ordering senders by bytes and by lines, so the
 * heaviest sender is the last element. Keep first enforces the sender's own line bound, then
 * pushes out the heaviest sender's oldest lines until the room's line and byte bounds fit. Remove
 * keeps lines_, bytes_, senders_ and both sets in step. Places mark where each owed member's lines
 * start: Trim stops at the earliest place, Take and Drop hand lines over and erase the place, and
 * CountMissed charges each place for the lines pushed out.
 */
#include "server/ZVChatKeep.h"

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

namespace {

// What a line costs beyond its packet and its members: its record and its
// place in the indexes.
constexpr size_t kLineOverhead = 160;

}  // namespace

bool ZVChatKeep::Line::For(const Member& m) const {
  if (m == sender) return false;
  // Stay 0 is never a recipient, so with stays=7 a member of stay 5 is owed the line and one of
  // stay 9 is not.
  if (to_room) return m.stay != 0 && m.stay <= stays;
  return std::find(to.begin(), to.end(), m) != to.end();
}

ZVChatKeep::ZVChatKeep(Limits limits, uint64_t first_number) : limits_(limits), next_(first_number) {}

uint64_t ZVChatKeep::RandomStart() {
  std::random_device random;
  // Adding one keeps the start away from 0.
  return static_cast<uint64_t>(random()) + 1;
}

uint64_t ZVChatKeep::Number() {
  // Skips numbers whose low 32 bits are zero: a next_ of 2^32 gives 2^32+1.
  if (static_cast<uint32_t>(next_) == 0) ++next_;
  return next_++;
}

size_t ZVChatKeep::Cost(const Line& line) {
  return (line.packet ? line.packet->size() : 0) + line.to.size() * sizeof(Member) + kLineOverhead;
}

ZVChatKeep::Member ZVChatKeep::Heaviest(bool by_bytes, const Member& s, size_t extra_bytes) const {
  const auto& order = by_bytes ? by_bytes_ : by_lines_;
  const auto own = senders_.find(s);
  const size_t own_bytes = (own == senders_.end() ? 0 : own->second.bytes) + extra_bytes;
  // The +1 counts the line Keep is about to add.
  const size_t own_lines = (own == senders_.end() ? 0 : own->second.numbers.size()) + 1;
  const size_t own_amount = by_bytes ? own_bytes : own_lines;
  // Ties go to s, and s also wins when his own set entry is the top, since that entry is below
  // own_amount.
  if (order.empty() || order.rbegin()->first <= own_amount) return s;
  return order.rbegin()->second;
}

ZVChatKeep::Line ZVChatKeep::Remove(uint64_t number, bool pushed_out) {
  auto it = lines_.find(number);
  Line line = std::move(it->second);
  lines_.erase(it);
  const size_t cost = Cost(line);
  bytes_ -= cost;
  Holding& h = senders_[line.sender];
  std::erase(h.numbers, number);
  // The set still holds his count from before the erase, which is size()+1.
  by_lines_.erase({h.numbers.size() + 1, line.sender});
  if (!h.numbers.empty()) by_lines_.insert({h.numbers.size(), line.sender});
  // The sets are keyed by amount, so the old entry goes before the amount changes.
  by_bytes_.erase({h.bytes, line.sender});
  h.bytes -= cost;
  if (h.numbers.empty()) {
    senders_.erase(line.sender);
  } else {
    by_bytes_.insert({h.bytes, line.sender});
  }
  if (pushed_out) CountMissed(line);
  return line;
}

void ZVChatKeep::CountMissed(const Line& line) {
  for (auto& [id, place] : places_) {
    if (line.number >= place.from && line.For(place.member)) ++place.missed;
  }
}

ZVChatKeep::Kept ZVChatKeep::Keep(Line line) {
  Kept result;
  const size_t cost = Cost(line);
  if (cost > limits_.bytes || limits_.lines == 0 || limits_.sender_lines == 0) {
    CountMissed(line);
    return result;
  }
  const Member sender = line.sender;
  if (const auto own = senders_.find(sender); own != senders_.end()) {
    while (own->second.numbers.size() >= limits_.sender_lines) {
      result.dropped.push_back(Remove(own->second.numbers.front(), true));
      // Remove erases the holding along with his last line, which leaves `own` dangling.
      if (senders_.count(sender) == 0) break;
    }
  }
  while (lines_.size() + 1 > limits_.lines || bytes_ + cost > limits_.bytes) {
    // The bound that is exceeded decides the measure used to choose the victim.
    const bool by_bytes = bytes_ + cost > limits_.bytes;
    const Member victim = Heaviest(by_bytes, sender, cost);
    const auto held = senders_.find(victim);
    // The sender himself holds the most and has nothing older: his line is
    // the one that does not fit.
    if (held == senders_.end()) {
      CountMissed(line);
      return result;
    }
    result.dropped.push_back(Remove(held->second.numbers.front(), true));
  }
  bytes_ += cost;
  Holding& h = senders_[sender];
  // Both erases find nothing for a sender new to the keep.
  by_bytes_.erase({h.bytes, sender});
  by_lines_.erase({h.numbers.size(), sender});
  h.bytes += cost;
  h.numbers.push_back(line.number);
  by_bytes_.insert({h.bytes, sender});
  by_lines_.insert({h.numbers.size(), sender});
  const uint64_t number = line.number;
  lines_.emplace(number, std::move(line));
  result.kept = true;
  return result;
}

void ZVChatKeep::Trim(uint64_t before) {
  uint64_t needed = std::numeric_limits<uint64_t>::max();
  for (const auto& [id, place] : places_) needed = std::min(needed, place.from);
  // Only front lines go, so a line that is old in time but sits behind a newer one stays, and a
  // line some place still needs stops the loop.
  while (!lines_.empty() && lines_.begin()->second.at < before && lines_.begin()->first < needed) {
    Remove(lines_.begin()->first, false);
  }
}

uint64_t ZVChatKeep::FirstSince(uint64_t since) const {
  for (const auto& [number, line] : lines_) {
    if (line.at >= since) return number;
  }
  return next_;
}

void ZVChatKeep::Owe(const Member& m, uint64_t from, uint64_t kept_from) {
  // An id now held by another stay replaces the place, missed count included; the same member only
  // moves his starts earlier.
  auto [it, fresh] = places_.try_emplace(m.id, Place{m, from, kept_from, 0});
  if (fresh) return;
  Place& p = it->second;
  if (p.member != m) {
    p = Place{m, from, kept_from, 0};
    return;
  }
  p.from = std::min(p.from, from);
  p.kept_from = std::min(p.kept_from, kept_from);
}

const ZVChatKeep::Place* ZVChatKeep::PlaceOf(uint32_t id) const {
  const auto it = places_.find(id);
  return it == places_.end() ? nullptr : &it->second;
}

ZVChatKeep::Taken ZVChatKeep::Take(const Member& m, uint64_t from) {
  Taken taken;
  if (const auto it = places_.find(m.id); it != places_.end()) {
    if (it->second.member == m) {
      from = std::min(from, it->second.from);
      taken.missed = it->second.missed;
    }
    // A place left by an earlier stay of the id goes too, without giving its lines.
    places_.erase(it);
  }
  for (auto it = lines_.lower_bound(from); it != lines_.end(); ++it) {
    if (it->second.For(m)) taken.packets.push_back(it->second.packet);
  }
  return taken;
}

std::vector<ZVChatKeep::Line> ZVChatKeep::Drop(uint32_t id) {
  std::vector<Line> asked;
  const auto it = places_.find(id);
  if (it == places_.end()) return asked;
  const Place place = it->second;
  places_.erase(it);
  for (auto l = lines_.lower_bound(place.kept_from); l != lines_.end(); ++l) {
    const Line& line = l->second;
    if (line.receipt == 0 || !line.For(place.member)) continue;
    Line copy = line;
    // Only the line's record is returned, without its packet bytes.
    copy.packet.reset();
    asked.push_back(std::move(copy));
  }
  return asked;
}

size_t ZVChatKeep::LinesOf(const Member& sender) const {
  const auto it = senders_.find(sender);
  return it == senders_.end() ? 0 : it->second.numbers.size();
}

size_t ZVChatKeep::KeptFor(uint32_t id) const {
  const Place* place = PlaceOf(id);
  if (place == nullptr) return 0;
  size_t n = 0;
  for (auto it = lines_.lower_bound(place->kept_from); it != lines_.end(); ++it) n += it->second.For(place->member);
  return n;
}
