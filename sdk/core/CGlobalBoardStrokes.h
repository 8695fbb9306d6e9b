// The strokes the user drew on the whiteboard, as the graphs they travel
// as.  The drawing overlay sends a long drag as a chain of short graphs,
// so the others see it grow while it is drawn; an undo must still take
// back the whole drag, as the user sees it.  The overlay opens a stroke at
// the press and closes it at the release; each graph finished in between
// is noted here by the core (its sequence numbers follow one another, as
// the board gives them out one by one), and an undo asks for the stroke a
// graph belongs to.
//
// A graph finished outside a stroke (drawn by a program, not a drag) is a
// stroke of its own.  The newest kCGlobalBoardStrokesKept strokes are
// remembered, as many as the room window's "undo all" takes back; an older
// one is undone a graph at a time.
//
// Threads: the facade's (drawing and undo); the lock only keeps a second
// caller safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "av_com/comHelper/ZVMutex.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"

inline constexpr size_t kCGlobalBoardStrokesKept = 1000;

class CGlobalBoardStrokes {
 public:
  // Sequence numbers of one stroke's graphs, first to last.
  struct Run {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const Run&) const = default;
  };

  // A press: graphs finished from now on are one stroke.
  void Open() ZV_EXCLUDES(lock_);
  // A release.
  void Close() ZV_EXCLUDES(lock_);
  // A graph finished on that document page.
  void Finished(uint32_t document_id, int32_t page, uint32_t sequence) ZV_EXCLUDES(lock_);
  // The run of the stroke that holds the graph, forgotten from now on (it
  // is being undone); none when the graph is in no stroke remembered.
  std::optional<Run> Take(uint32_t document_id, int32_t page, uint32_t sequence) ZV_EXCLUDES(lock_);
  // Forgets every stroke (the room's board is gone).
  void Clear() ZV_EXCLUDES(lock_);

 private:
  struct Stroke {
    uint32_t document_id = 0;
    int32_t page = 0;
    Run run;
    bool empty = true;  // no graph finished yet
  };

  ZVMutex lock_;
  std::deque<Stroke> strokes_ ZV_GUARDED_BY(lock_);
  bool open_ ZV_GUARDED_BY(lock_) = false;
};
