// A bound that the members of a room share as a fair share, not first
// come: the bookkeeping of a queue's lane whose packets belong to members
// (the session's receive lanes, the chat lines waiting for the window).
// While the lane has room every packet is taken; once it is full, the
// member who holds the most gives way.  A packet of a member who would then
// still hold less than him takes the place of that member's newest; a
// packet of the member who holds the most is refused.  So the shares never
// add up past the lane, a member who comes to a full lane always has room,
// and nobody under his share loses a packet while another holds more.
// Each member may also be held to a share of his own, below the lane.
//
// Place is how the owner finds a packet again in its queue (an iterator of
// a std::list, which stays valid while others come and go); the owner
// takes the places handed back out of its queue.  What a packet costs is
// the owner's measure (its bytes and a little for the record), counted
// against the lane's bytes; every packet counts one against its records.
//
// Every member here holds a packet, so the bookkeeping is bounded by the
// lane.  The members are ordered maps keyed by the id the packet carries:
// no chosen ids make a look-up costly.
//
// Threads: not locked itself; the owner calls it under its queue's lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

template <class Place>
class ZVFairShares {
 public:
  struct Bound {
    size_t records = 0;
    size_t bytes = 0;
  };

  // lane: all members together; each: any one member.
  ZVFairShares(Bound lane, Bound each) : lane_(lane), each_(each) {}

  // The member's packets counted now.
  size_t Records(uint32_t member) const {
    const auto it = members_.find(member);
    return it == members_.end() ? 0 : it->second.held.records;
  }
  Bound Total() const { return total_; }

  // Whether a packet of the member's of `cost` may be added.  To make room
  // in a full lane, the newest packets of the member who holds the most
  // are no longer counted: their places are appended to *evicted, for the
  // caller to take out of its queue (and to count as dropped).
  bool MakeRoom(uint32_t member, size_t cost, std::vector<Place>* evicted) {
    const auto it = members_.find(member);
    const Bound held = it != members_.end() ? it->second.held : Bound{};
    // His own share first: past it nobody else's packets give way.
    if (!Fits(held, cost, each_) || !Fits(Bound{}, cost, lane_)) return false;
    if (Fits(total_, cost, lane_)) return true;
    // Nobody gives way for nothing: what those who hold more than he would
    // can give before they come down to him must cover what is missing.
    size_t records = 0;
    size_t bytes = 0;
    for (auto most = by_bytes_.rbegin(); most != by_bytes_.rend() && most->first > held.bytes + cost; ++most) {
      if (most->second == member) continue;
      records += members_.at(most->second).held.records;
      bytes += most->first - (held.bytes + cost);
    }
    if (total_.records - std::min(records, total_.records) >= lane_.records ||
        total_.bytes - std::min(bytes, total_.bytes) + cost > lane_.bytes) {
      return false;
    }
    while (!Fits(total_, cost, lane_)) {
      // The one who holds the most but him gives way while he holds more
      // than the sender would with this packet; else the sender is the one
      // who holds the most, and his packet is refused.
      auto most = by_bytes_.rbegin();
      if (most != by_bytes_.rend() && most->second == member) ++most;
      if (most == by_bytes_.rend() || most->first <= held.bytes + cost) return false;
      evicted->push_back(Take(most->second, End::kNewest));
    }
    return true;
  }

  // Counts a packet MakeRoom admitted, the member's newest.
  void Add(uint32_t member, Place place, size_t cost) {
    Member& m = members_[member];
    if (m.held.records > 0) by_bytes_.erase({m.held.bytes, member});
    ++m.held.records;
    m.held.bytes += cost;
    ++total_.records;
    total_.bytes += cost;
    m.places.push_back(Held{place, cost});
    by_bytes_.emplace(m.held.bytes, member);
  }

  // The member's oldest packet has left the owner's queue.
  void TakeOldest(uint32_t member) { (void)Take(member, End::kOldest); }

  void Clear() {
    members_.clear();
    by_bytes_.clear();
    total_ = Bound{};
  }

 private:
  struct Held {
    Place place;
    size_t cost = 0;
  };
  struct Member {
    Bound held;
    std::list<Held> places;  // oldest first
  };
  enum class End : uint8_t { kOldest, kNewest };

  static bool Fits(const Bound& held, size_t cost, const Bound& bound) {
    return held.records < bound.records && held.bytes + cost <= bound.bytes;
  }

  // The member's oldest or newest place, no longer counted.
  Place Take(uint32_t member, End end) {
    const auto it = members_.find(member);
    Member& m = it->second;
    const Held h = end == End::kOldest ? m.places.front() : m.places.back();
    if (end == End::kOldest) {
      m.places.pop_front();
    } else {
      m.places.pop_back();
    }
    by_bytes_.erase({m.held.bytes, member});
    --m.held.records;
    m.held.bytes -= h.cost;
    --total_.records;
    total_.bytes -= h.cost;
    if (m.held.records == 0) {
      members_.erase(it);
    } else {
      by_bytes_.emplace(m.held.bytes, member);
    }
    return h.place;
  }

  Bound lane_;
  Bound each_;
  Bound total_;
  std::map<uint32_t, Member> members_;  // erased when they hold nothing
  // (bytes held, member): who holds the most is the last.
  std::set<std::pair<size_t, uint32_t>> by_bytes_;
};
