// Functions of the SDK core whose areas are not built yet, with their final
// signatures, so the code that calls them is complete today.  Each does
// nothing (or answers "nothing running") until its area replaces it; one
// block per function, sorted by name.
//
// Threads: as their callers (any thread).
#pragma once

#include <cstdint>

struct CGlobal;

// Video receive: unbinds every remote video object.
void CGlobal_RVideoStopAll(CGlobal* global);
