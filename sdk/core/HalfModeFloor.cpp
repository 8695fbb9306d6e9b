#include "sdk/core/HalfModeFloor.h"

#include <mutex>

#include "av_com/comHelper/ZVLog.h"

namespace {

// Ticks wrap: what came first is told by the signed distance.
int32_t Since(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }

bool Within(uint32_t now, uint32_t then, uint32_t span) {
  const int32_t d = Since(now, then);
  return d >= 0 && static_cast<uint32_t>(d) < span;
}

// A user's place in the order after the last holder: the ids above the
// holder's first, upwards, then those below it; the holder himself last.
uint32_t Place(uint32_t id, bool holder_known, uint32_t holder) { return holder_known ? id - holder - 1 : id; }

}  // namespace

void HalfModeFloor::Restart() {
  restarts_.fetch_add(1);
  ever_held_.store(false);
}

void HalfModeFloor::Hear(uint32_t tick, uint32_t source) {
  std::scoped_lock lock(heard_lock_);
  Voice* voice = nullptr;
  for (Voice& v : room_.voices) {
    if (v.used && v.source == source) voice = &v;
  }
  bool begins = false;
  if (voice == nullptr) {
    // A new voice, in a free place or in that of the one heard longest ago.
    voice = &room_.voices[0];
    for (Voice& v : room_.voices) {
      if (!voice->used) break;
      if (!v.used || Since(v.last, voice->last) < 0) voice = &v;
    }
    *voice = Voice{true, source, tick, tick};
    begins = true;
  } else {
    // A tick no newer than the last one (two receive workers) is no news.
    const int32_t step = Since(tick, voice->last);
    if (step <= 0) return;
    begins = static_cast<uint32_t>(step) >= kCGlobalHalfModeHoldMs;
    if (begins) voice->since = tick;
    voice->last = tick;
  }
  if (begins) {
    room_.claim_heard = true;
    room_.claim_heard_at = tick;
  }
  if (static_cast<uint32_t>(Since(tick, voice->since)) >= kCGlobalHalfModeClashMs) {
    room_.holder_heard = true;
    room_.holder = source;
    room_.holder_at = tick;
  }
}

HalfModeFloor::Room HalfModeFloor::Heard() const {
  std::scoped_lock lock(heard_lock_);
  return room_;
}

void HalfModeFloor::Sync(HalfModeHeard heard) {
  const uint32_t restarts = restarts_.load();
  if (!started_ || restarts != seen_restarts_) {
    started_ = true;
    seen_restarts_ = restarts;
    own_loud_ever_ = false;
    packet_loud_ = false;
    Forget();
  }
  if (heard.tick == seen_heard_) return;
  seen_heard_ = heard.tick;
  Hear(heard.tick, heard.source);
}

void HalfModeFloor::Claim(uint32_t now) {
  claimed_ = true;
  claim_at_ = now;
  waiting_ = false;
  on_air_ = true;
  loud_out_ = now;
}

void HalfModeFloor::Forget() {
  on_air_ = false;
  claimed_ = false;
  waiting_ = false;
}

std::optional<uint32_t> HalfModeFloor::FirstClaimWith(const Room& room, uint32_t now, uint32_t own_id) const {
  // The holder: the newer of the last heard and oneself, within a turn.
  bool holder_known = false;
  uint32_t holder = 0;
  uint32_t holder_at = 0;
  if (room.holder_heard && Within(now, room.holder_at, kCGlobalHalfModeFloorMs)) {
    holder_known = true;
    holder = room.holder;
    holder_at = room.holder_at;
  }
  if (held_floor_ && Within(now, held_floor_at_, kCGlobalHalfModeFloorMs) &&
      (!holder_known || Since(held_floor_at_, holder_at) >= 0)) {
    holder_known = true;
    holder = own_id;
  }
  const uint32_t own_place = Place(own_id, holder_known, holder);
  std::optional<uint32_t> first;
  uint32_t first_place = own_place;
  for (const Voice& v : room.voices) {
    if (!v.used || v.source == own_id || !Within(now, v.last, kCGlobalHalfModeHoldMs)) continue;
    const int32_t apart = Since(v.since, claim_at_);
    if (apart <= -int32_t{kCGlobalHalfModeClashMs} || apart >= int32_t{kCGlobalHalfModeClashMs}) continue;
    const uint32_t place = Place(v.source, holder_known, holder);
    if (place < first_place) {
      first = v.source;
      first_place = place;
    }
  }
  return first;
}

void HalfModeFloor::OwnBlock(uint32_t now, bool loud, HalfModeHeard heard) {
  Sync(heard);
  if (!loud) return;
  own_loud_ever_ = true;
  own_loud_ = now;
  packet_loud_ = true;
}

bool HalfModeFloor::MaySend(uint32_t now, bool half_mode, HalfModeHeard heard, uint32_t own_id) {
  Sync(heard);
  const bool loud_packet = packet_loud_;
  packet_loud_ = false;
  if (!half_mode) {
    Forget();
    return true;
  }
  const Room room = Heard();
  bool someone_heard = false;
  for (const Voice& v : room.voices) {
    someone_heard = someone_heard || (v.used && v.source != own_id && Within(now, v.last, kCGlobalHalfModeHoldMs));
  }
  const bool talking = own_loud_ever_ && Within(now, own_loud_, kCGlobalHalfModeHoldMs);
  // A turn lasts while the own voice does: after kCGlobalHalfModeHoldMs
  // without, the others hear nobody and may claim.
  bool turn = claimed_ && Within(now, claim_at_, kCGlobalHalfModeFloorMs) && on_air_ &&
              Within(now, loud_out_, kCGlobalHalfModeHoldMs);
  if (turn) {
    if (const std::optional<uint32_t> first = FirstClaimWith(room, now, own_id)) {
      ZVLog_Printf(0, "Half mode: user[%u] claimed the floor with us, his turn comes first", *first);
      claimed_ = false;
      turn = false;
    }
  }
  if (!turn && someone_heard) {
    if (!talking) {
      // A quiet listener is held off and waits for nothing.
      waiting_ = false;
      return false;
    }
    last_held_.store(now);
    ever_held_.store(true);
    if (!waiting_) {
      waiting_ = true;
      waiting_since_ = now;
    }
    // A claim heard meanwhile starts the wait afresh: its turn is to run
    // out before the next claim.  One heard in the last
    // kCGlobalHalfModeWaitedWithMs of the wait comes from someone who
    // waited for the same claim: this one claims with him, and the order
    // picks.
    if (room.claim_heard && Since(room.claim_heard_at, waiting_since_) > 0 && Since(now, room.claim_heard_at) >= 0 &&
        Since(waiting_since_ + kCGlobalHalfModeFloorMs, room.claim_heard_at) > int32_t{kCGlobalHalfModeWaitedWithMs}) {
      waiting_since_ = room.claim_heard_at;
    }
    const uint32_t waited = now - waiting_since_;
    if (waited < kCGlobalHalfModeFloorMs) return false;
    ZVLog_Printf(0, "Half mode: own voice held off %u ms, the floor is taken", waited);
    Claim(now);
    return true;
  }
  waiting_ = false;
  if (loud_packet) {
    if (!on_air_ || !Within(now, loud_out_, kCGlobalHalfModeHoldMs)) Claim(now);
    on_air_ = true;
    loud_out_ = now;
    // On air since the claim: the floor is held once that lasts.
    if (claimed_ && static_cast<uint32_t>(Since(now, claim_at_)) >= kCGlobalHalfModeClashMs) {
      held_floor_ = true;
      held_floor_at_ = now;
    }
  }
  return true;
}

std::optional<uint32_t> HalfModeFloor::LastHeld() const {
  if (!ever_held_.load()) return std::nullopt;
  return last_held_.load();
}
