/*
 * Groups consecutive graph sequences into strokes between Open and Close, so Take can return a
 * whole drag's run. Strokes sit in a deque capped at kCGlobalBoardStrokesKept, oldest dropped
 * first.
 */
#include "sdk/core/CGlobalBoardStrokes.h"

#include <mutex>

void CGlobalBoardStrokes::Open() {
  std::scoped_lock lock(lock_);
  open_ = true;
  strokes_.emplace_back();
  if (strokes_.size() > kCGlobalBoardStrokesKept) strokes_.pop_front();
}

void CGlobalBoardStrokes::Close() {
  std::scoped_lock lock(lock_);
  open_ = false;
  // A press that finished no graph leaves no stroke behind.
  if (!strokes_.empty() && strokes_.back().empty) strokes_.pop_back();
}

void CGlobalBoardStrokes::Finished(uint32_t document_id, int32_t page, uint32_t sequence) {
  std::scoped_lock lock(lock_);
  if (!open_ || strokes_.empty()) return;
  Stroke& s = strokes_.back();
  if (s.empty) {
    s = Stroke{document_id, page, Run{sequence, sequence}, false};
  } else if (s.document_id == document_id && s.page == page && sequence - s.run.last == 1) {
    s.run.last = sequence;
  } else {
    // The page turned under the drag, or a graph of another source came
    // between: what follows is a stroke of its own.
    strokes_.push_back(Stroke{document_id, page, Run{sequence, sequence}, false});
    if (strokes_.size() > kCGlobalBoardStrokesKept) strokes_.pop_front();
  }
}

std::optional<CGlobalBoardStrokes::Run> CGlobalBoardStrokes::Take(uint32_t document_id, int32_t page,
                                                                  uint32_t sequence) {
  std::scoped_lock lock(lock_);
  for (auto it = strokes_.rbegin(); it != strokes_.rend(); ++it) {
    const Stroke& s = *it;
    if (s.empty || s.document_id != document_id || s.page != page) continue;
    // One unsigned test covers both ends: for run 10..14, sequence 12 gives 2 ≤ 4, while 9 wraps
    // to 0xFFFFFFFF and is skipped.
    if (sequence - s.run.first > s.run.last - s.run.first) continue;
    const Run run = s.run;
    // next(it).base() is the forward iterator to the same element the reverse iterator points at.
    strokes_.erase(std::next(it).base());
    return run;
  }
  return std::nullopt;
}

void CGlobalBoardStrokes::Clear() {
  std::scoped_lock lock(lock_);
  strokes_.clear();
  open_ = false;
}
