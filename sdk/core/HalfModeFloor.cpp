#include "sdk/core/HalfModeFloor.h"

#include "av_com/comHelper/ZVLog.h"

namespace {

// Ticks wrap: what came first is told by the signed distance.
int32_t Since(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }

bool Within(uint32_t now, uint32_t then, uint32_t span) {
  const int32_t d = Since(now, then);
  return d >= 0 && static_cast<uint32_t>(d) < span;
}

}  // namespace

void HalfModeFloor::Restart() {
  restarts_.fetch_add(1);
  ever_held_.store(false);
}

void HalfModeFloor::Sync(HalfModeHeard heard) {
  const uint32_t restarts = restarts_.load();
  if (!started_ || restarts != seen_restarts_) {
    started_ = true;
    seen_restarts_ = restarts;
    own_loud_ever_ = false;
    packet_loud_ = false;
    // A voice heard when the cast begins began before any claim of it.
    seen_heard_ = heard.tick;
    stretches_ = 0;
    Forget();
  }
  // Only the newest loud tick is seen, a block at a time: a jump of the
  // hold time or more is a new stretch, begun at the tick seen.  A tick
  // older than the one seen (two receive workers) is no news.
  const int32_t step = Since(heard.tick, seen_heard_);
  if (step <= 0) return;
  if (static_cast<uint32_t>(step) >= kCGlobalHalfModeHoldMs) {
    stretch_since_ = heard.tick;
    stretch_from_ = heard.source;
    ++stretches_;
  }
  seen_heard_ = heard.tick;
}

void HalfModeFloor::Claim(uint32_t now) {
  claimed_ = true;
  claim_at_ = now;
  claim_stretches_ = stretches_;
  waiting_ = false;
  on_air_ = true;
  loud_out_ = now;
}

void HalfModeFloor::Forget() {
  on_air_ = false;
  claimed_ = false;
  waiting_ = false;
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
  const bool someone_heard = Within(now, heard.tick, kCGlobalHalfModeHoldMs);
  const bool talking = own_loud_ever_ && Within(now, own_loud_, kCGlobalHalfModeHoldMs);
  // A turn lasts while the own voice does: after kCGlobalHalfModeHoldMs
  // without, the others hear nobody and may claim.
  bool turn = claimed_ && Within(now, claim_at_, kCGlobalHalfModeFloorMs) && on_air_ &&
              Within(now, loud_out_, kCGlobalHalfModeHoldMs);
  if (turn && stretches_ != claim_stretches_ && Since(stretch_since_, claim_at_) < int32_t{kCGlobalHalfModeClashMs} &&
      stretch_from_ < own_id) {
    ZVLog_Printf(0, "Half mode: user[%u] claimed the floor with us, his turn comes first", stretch_from_);
    claimed_ = false;
    turn = false;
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
  }
  return true;
}

std::optional<uint32_t> HalfModeFloor::LastHeld() const {
  if (!ever_held_.load()) return std::nullopt;
  return last_held_.load();
}
