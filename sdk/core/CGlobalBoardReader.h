// The one way the layers above read the whiteboard the core keeps: a call
// that runs the reader over a const view of the board's graphs while the
// board's lock is held, so no read can happen outside it and none can keep
// the graphs past the call.  The page views (the facade's overlay and its
// page cache) include this header, not the board's own.
//
// Any thread; the reader runs on the caller's thread.  The session's
// receive worker waits while a reader runs, so a reader does one frame's
// work at most, and it must not call the core's board functions (the lock
// is not recursive).
#pragma once

#include <functional>

#include "av_com/files/ZVEWBGraphList.h"

struct CGlobal;

using CGlobalBoardReader = std::function<void(const ZVEWBGraphList& graphs)>;

// Runs read over the board's graphs under the board's lock; false, without
// calling it, while the core has no board (before the first whiteboard
// data or drawing).
bool CGlobal_EWB_ReadBoard(CGlobal* global, const CGlobalBoardReader& read);
