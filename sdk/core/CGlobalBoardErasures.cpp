/*
 * Keeps the user's recent whiteboard erasures so they can go again after a lost link. Sent stamps
 * each with its tick and queues it in sent_. Lost moves those still inside the window to unsure_
 * and sets lost_, after which Sent puts new ones straight into unsure_. TakeUnsure hands the list
 * over and ends that state. All state is under lock_.
 */
#include "sdk/core/CGlobalBoardErasures.h"

#include "av_com/files/CZVEWBGraph_C.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

namespace {

// Whether the tick lies within window before now (ticks wrap).
bool Within(uint32_t at, uint32_t now, uint32_t window_ms) { return now - at <= window_ms; }

}  // namespace

void CGlobalBoardErasures::Sent(Erasure erasure, uint32_t now, uint32_t window_ms) {
  std::scoped_lock lock(lock_);
  erasure.at = now;
  if (lost_) {
    if (unsure_.size() < kCGlobalBoardErasuresKept) unsure_.push_back(std::move(erasure));
    return;
  }
  // sent_ is in send order, so the front is the oldest; popping stops at the first one inside the
  // window once there is room under the cap.
  while (!sent_.empty() && (!Within(sent_.front().at, now, window_ms) || sent_.size() >= kCGlobalBoardErasuresKept)) {
    sent_.pop_front();
  }
  sent_.push_back(std::move(erasure));
}

void CGlobalBoardErasures::Lost(uint32_t now, uint32_t window_ms) {
  std::scoped_lock lock(lock_);
  for (Erasure& e : sent_) {
    if (Within(e.at, now, window_ms)) unsure_.push_back(std::move(e));
  }
  sent_.clear();
  lost_ = true;
}

std::vector<CGlobalBoardErasures::Erasure> CGlobalBoardErasures::TakeUnsure() {
  std::scoped_lock lock(lock_);
  lost_ = false;
  return std::exchange(unsure_, {});
}

void CGlobalBoardErasures::Clear() {
  std::scoped_lock lock(lock_);
  sent_.clear();
  unsure_.clear();
  lost_ = false;
}

std::vector<std::vector<uint8_t>> CGlobal_EWB_DeleteRecords(uint32_t page, uint32_t document_id,
                                                            const std::vector<std::pair<uint32_t, uint32_t>>& keys) {
  std::vector<std::vector<uint8_t>> records;
  // Keys go in slices of at most kCGlobalBoardDeletePairs; 2500 keys give records of 1000, 1000
  // and 500.
  for (size_t first = 0; first < keys.size(); first += kCGlobalBoardDeletePairs) {
    const size_t n = std::min(kCGlobalBoardDeletePairs, keys.size() - first);
    records.push_back(ZVEWBPackDelete(page, document_id, std::span(keys).subspan(first, n)));
  }
  return records;
}
