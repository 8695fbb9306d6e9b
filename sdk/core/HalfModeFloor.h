// Half mode's floor: which voice packets of a user go out while others are
// heard, so that two people talking at once are heard in clean turns.
//
// Nothing on the wire says who has the floor: each side sees only its own
// voice and the loud voice it receives, a link delay late.  "Hold while a
// loud block was heard in the last 500 ms" alone lets the first talker keep
// the floor for good, and two talkers who start within a link delay of
// each other hold each other off together, are released together by the
// silence that makes, and so on, in bursts.  The rule here:
//  - A claim: the own loud voice going out after kCGlobalHalfModeHoldMs
//    without, while nobody is heard, or after waiting
//    kCGlobalHalfModeFloorMs while hearing another.  A claim is kept for a
//    turn of kCGlobalHalfModeFloorMs, whatever is heard.
//  - A voice that begins within kCGlobalHalfModeClashMs of a claim comes
//    from someone who made his own claim before he heard this one, and he
//    sees this one begin within his turn as well: both keep the turn of
//    the lower user id, the other waits.  This holds while the round trip
//    between them stays below kCGlobalHalfModeClashMs.
//  - Outside a turn, a talker who hears another waits; once he has waited
//    kCGlobalHalfModeFloorMs he claims.  By then the other's turn is over,
//    so the other waits in his turn when the claim reaches him.
//  - A listener whose own blocks are quiet is held off and never claims.
// A hand-over thus overlaps by one link delay, the time the claim takes to
// reach the one who had the floor.
//
// Threads: Restart on any thread (casting control); OwnBlock and MaySend on
// the capture thread, which alone keeps the floor's state; LastHeld on any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

// A decoded block louder than the loud level holds off sending in half mode
// for this long; a stretch of voice, own or heard, ends after this long
// without a loud block.
inline constexpr uint32_t kCGlobalHalfModeHoldMs = 500;
// A claim's turn, and how long a talker waits before he claims while
// another is heard.
inline constexpr uint32_t kCGlobalHalfModeFloorMs = 3000;
// A voice that begins this soon after a claim is a claim made at the same
// time (see above).
inline constexpr uint32_t kCGlobalHalfModeClashMs = 1000;

// The last loud block received: its tick and its source user.
struct HalfModeHeard {
  uint32_t tick = 0;
  uint32_t source = 0;
};

class HalfModeFloor {
 public:
  // Any thread: the next block starts afresh, with no turn and nothing
  // waited (a new cast).
  void Restart();
  // Capture thread: an own block captured while casting, before it is
  // encoded; loud: louder than the loud level.
  void OwnBlock(uint32_t now, bool loud, HalfModeHeard heard);
  // Capture thread: whether the voice packet made now goes out; always
  // true without half mode.
  bool MaySend(uint32_t now, bool half_mode, HalfModeHeard heard, uint32_t own_id);
  // Any thread: when the own voice was last held off while the user
  // talked; nullopt when it has not been since the restart.
  std::optional<uint32_t> LastHeld() const;

 private:
  void Sync(HalfModeHeard heard);
  void Claim(uint32_t now);
  void Forget();

  std::atomic<uint32_t> restarts_{0};
  std::atomic<bool> ever_held_{false};
  std::atomic<uint32_t> last_held_{0};

  // ---- Capture thread only ----
  bool started_ = false;
  uint32_t seen_restarts_ = 0;
  // The last loud own block, and whether one came since the last packet.
  bool own_loud_ever_ = false;
  uint32_t own_loud_ = 0;
  bool packet_loud_ = false;
  // The heard voice: the last loud tick seen, the start of its present
  // stretch, whose it is, and how many stretches began since the restart.
  uint32_t seen_heard_ = 0;
  uint32_t stretch_since_ = 0;
  uint32_t stretch_from_ = 0;
  uint32_t stretches_ = 0;
  // The own loud voice on air: the last loud packet sent.
  bool on_air_ = false;
  uint32_t loud_out_ = 0;
  // The present claim: when, and how many heard stretches had begun then.
  bool claimed_ = false;
  uint32_t claim_at_ = 0;
  uint32_t claim_stretches_ = 0;
  // Waiting for the floor since.
  bool waiting_ = false;
  uint32_t waiting_since_ = 0;
};
