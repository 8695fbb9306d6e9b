// The user's erasures on the whiteboard (undos and clears) that may not
// have reached the room.  An erasure sent in the moment before the session
// notices a lost link may have gone into a dead connection, and the room
// would keep what the user sees gone.  Each is kept, as the keys it took
// off, for as long as a lost link can take to be noticed (two link
// intervals of silence and the next check); when a loss is noticed, those
// sent in that time are unsure, and once the link is re-attached they go
// again as deletes (a delete of a graph already gone changes nothing).
// After a new room entry the give-back carries them instead
// (CGlobalBoardReturn.h).
//
// Threads: the facade's (erasures), the status thread (losses and
// re-attaches); the lock keeps the list whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVMutex.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"

// Pairs a delete record names at most: a clear of thousands of graphs goes
// as several records, each well inside one packet.
inline constexpr size_t kCGlobalBoardDeletePairs = 1000;
// Kept at most: an erasure older than the loss window goes anyway.
inline constexpr size_t kCGlobalBoardErasuresKept = 1000;
// The check that notices a silent link runs once a second.
inline constexpr uint32_t kCGlobalBoardLossCheckMs = 2000;

class CGlobalBoardErasures {
 public:
  struct Erasure {
    uint32_t document_id = 0;
    uint32_t page = 0;
    // (owner, sequence) of each graph taken off.
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    uint32_t at = 0;  // tick when sent
  };

  // An erasure sent now; the window is how long a loss can take to be
  // noticed, after which older erasures are sure.  One sent after a loss
  // was noticed (it passed the check just before) is unsure at once.
  void Sent(Erasure erasure, uint32_t now, uint32_t window_ms) ZV_EXCLUDES(lock_);
  // The link was found lost now: what was sent within the window before
  // is to go again once it is back.
  void Lost(uint32_t now, uint32_t window_ms) ZV_EXCLUDES(lock_);
  // The link is back: the unsure erasures, handed over once.
  std::vector<Erasure> TakeUnsure() ZV_EXCLUDES(lock_);
  // A new room entry or a leave: the give-back carries what was unsure.
  void Clear() ZV_EXCLUDES(lock_);

 private:
  ZVMutex lock_;
  std::deque<Erasure> sent_ ZV_GUARDED_BY(lock_);
  std::vector<Erasure> unsure_ ZV_GUARDED_BY(lock_);
  bool lost_ ZV_GUARDED_BY(lock_) = false;  // from Lost to TakeUnsure
};

// The delete records that name the keys on that document, in order, at
// most kCGlobalBoardDeletePairs a record.
std::vector<std::vector<uint8_t>> CGlobal_EWB_DeleteRecords(uint32_t page, uint32_t document_id,
                                                            const std::vector<std::pair<uint32_t, uint32_t>>& keys);
