// Half mode's floor: which voice packets of a user go out while others are
// heard, so that people talking at once are heard in clean turns.
//
// Nothing on the wire says who has the floor: each side sees only its own
// voice and the loud voices it receives, each a link delay late, and not
// those who wait (their voice is held off).  "Hold while a loud block was
// heard in the last 500 ms" alone lets the first talker keep the floor for
// good, and talkers who start within a link delay of each other hold each
// other off together, are released together by the silence that makes,
// and so on, in bursts.  The rule here:
//  - A claim: the own loud voice going out after kCGlobalHalfModeHoldMs
//    without, while nobody is heard, or after waiting
//    kCGlobalHalfModeFloorMs while hearing others.  A claim is kept for a
//    turn of kCGlobalHalfModeFloorMs, whatever is heard.
//  - Each voice heard is followed on its own: a stretch of it begins after
//    kCGlobalHalfModeHoldMs without.  A stretch that begins within
//    kCGlobalHalfModeClashMs of a claim, before or after it, is a claim
//    made at the same time, and its talker sees this one the same way: all
//    who claimed together keep the turn of the first among them in the
//    order below, the others wait.  This holds while the round trip
//    between them stays below kCGlobalHalfModeClashMs.
//  - The order: user ids upwards, starting after the last holder (the one
//    last heard, or oneself, on air for more than kCGlobalHalfModeClashMs
//    within the last kCGlobalHalfModeFloorMs), who comes last; without
//    one, the lower id first.  All who claimed together heard the same
//    holder, so they agree; and the floor goes round all who wait.
//  - Outside a turn, a talker who hears another waits; once he has waited
//    kCGlobalHalfModeFloorMs since the last claim he heard began, he
//    claims.  By then that claim's turn is over, so its talker waits in
//    his turn when the new claims reach him.  Those who waited for the
//    same claim claim together, a link delay or a packet apart: a claim
//    heard in the last kCGlobalHalfModeWaitedWithMs of a wait is one of
//    theirs and does not start the wait afresh, and the order picks one.
//    That span is shorter than kCGlobalHalfModeClashMs by more than a
//    round trip and a packet, so that both see the two claims as made
//    together.
//  - A listener whose own blocks are quiet is held off and never claims.
// A hand-over thus overlaps by one link delay, the time the claim takes to
// reach the one who had the floor.
//
// Threads: Restart on any thread (casting control); Hear on the receive
// workers; OwnBlock and MaySend on the capture thread, which alone keeps
// the own voice's state; LastHeld on any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "av_com/comHelper/ZVMutex.h"

// A decoded block louder than the loud level holds off sending in half mode
// for this long; a stretch of voice, own or heard, ends after this long
// without a loud block.
inline constexpr uint32_t kCGlobalHalfModeHoldMs = 500;
// A claim's turn, and how long a talker waits before he claims while
// another is heard.
inline constexpr uint32_t kCGlobalHalfModeFloorMs = 3000;
// A voice that begins this soon after a claim is a claim made at the same
// time (see above); a voice on air this long has held the floor.
inline constexpr uint32_t kCGlobalHalfModeClashMs = 1000;
// A claim heard this soon before a wait is out is one made by someone who
// waited for the same claim (see above).
inline constexpr uint32_t kCGlobalHalfModeWaitedWithMs = 500;

// The last loud block received: its tick and its source user.
struct HalfModeHeard {
  uint32_t tick = 0;
  uint32_t source = 0;
};

class HalfModeFloor {
 public:
  // Any thread: the next block starts afresh, with no turn and nothing
  // waited (a new cast).  What was heard of the others is kept.
  void Restart();
  // A receive worker: a decoded block of source louder than the loud level,
  // at tick.
  void Hear(uint32_t tick, uint32_t source);
  // Capture thread: an own block captured while casting, before it is
  // encoded; loud: louder than the loud level.  heard: the last loud block
  // received as the audio path keeps it, taken as heard too (Hear may not
  // have been told of it).
  void OwnBlock(uint32_t now, bool loud, HalfModeHeard heard);
  // Capture thread: whether the voice packet made now goes out; always
  // true without half mode.
  bool MaySend(uint32_t now, bool half_mode, HalfModeHeard heard, uint32_t own_id);
  // Any thread: when the own voice was last held off while the user
  // talked; nullopt when it has not been since the restart.
  std::optional<uint32_t> LastHeld() const;

 private:
  // One voice heard: its source, the start of its present stretch and its
  // last loud tick.
  struct Voice {
    bool used = false;
    uint32_t source = 0;
    uint32_t since = 0;
    uint32_t last = 0;
  };
  // The talkers of a room: those heard within a turn matter.
  static constexpr size_t kVoices = 8;
  // What was heard, as the capture thread reads it.
  struct Room {
    std::array<Voice, kVoices> voices{};
    // The start of the newest stretch heard: the last claim.
    bool claim_heard = false;
    uint32_t claim_heard_at = 0;
    // The last voice heard on air for kCGlobalHalfModeClashMs or more.
    bool holder_heard = false;
    uint32_t holder = 0;
    uint32_t holder_at = 0;
  };

  void Sync(HalfModeHeard heard);
  Room Heard() const;
  void Claim(uint32_t now);
  void Forget();
  // The first other who claimed with the present claim and comes before
  // own_id in the order; nullopt when there is none.
  std::optional<uint32_t> FirstClaimWith(const Room& room, uint32_t now, uint32_t own_id) const;

  std::atomic<uint32_t> restarts_{0};
  std::atomic<bool> ever_held_{false};
  std::atomic<uint32_t> last_held_{0};

  mutable ZVMutex heard_lock_;
  Room room_ ZV_GUARDED_BY(heard_lock_);

  // ---- Capture thread only ----
  bool started_ = false;
  uint32_t seen_restarts_ = 0;
  // The last loud own block, and whether one came since the last packet.
  bool own_loud_ever_ = false;
  uint32_t own_loud_ = 0;
  bool packet_loud_ = false;
  // The last loud tick received that was handed in, so that the same one
  // is not heard again.
  uint32_t seen_heard_ = 0;
  // The own loud voice on air: the last loud packet sent.
  bool on_air_ = false;
  uint32_t loud_out_ = 0;
  // The present claim.
  bool claimed_ = false;
  uint32_t claim_at_ = 0;
  // The own voice last on air in a stretch of kCGlobalHalfModeClashMs or
  // more (the own part of the holder).
  bool held_floor_ = false;
  uint32_t held_floor_at_ = 0;
  // Waiting for the floor since.
  bool waiting_ = false;
  uint32_t waiting_since_ = 0;
};
