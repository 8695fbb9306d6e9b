// Functions of the SDK core whose areas are not built yet, with their final
// signatures, so the code that calls them is complete today.  Each does
// nothing (or answers "nothing running") until its area replaces it; one
// block per function, sorted by name.
//
// Threads: as their callers (any thread).
#pragma once

#include <cstdint>

struct CGlobal;

// Screen casting: whether the own screen cast runs (0 without one).
uint8_t CGlobal_IsCastingScreen(CGlobal* global);

// Video receive: unbinds every remote video object.
void CGlobal_RVideoStopAll(CGlobal* global);

// Document transfer glue: starts the download of a document file ("acz"
// names become "jpg" in place).
void CGlobal_StartDownload(CGlobal* global, char* file_name, uint32_t file_type);

// Screen casting: stops a running screen cast.
void CGlobal_StopCastScreen(CGlobal* global);

// Audio path: stops voice casting; 1 when it was casting, else 0.
int CGlobal_StopVocCast(CGlobal* global);
