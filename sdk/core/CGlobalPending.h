// Functions of the SDK core whose areas are not built yet, with their final
// signatures, so the code that calls them is complete today.  Each does
// nothing (or answers "nothing running") until its area replaces it; one
// block per function, sorted by name.
//
// Threads: as their callers (any thread).
#pragma once

#include <cstdint>

struct CGlobal;

// Audio path: sets voice-activated sending on or off.
void AudioSetVoiceStimulated(CGlobal* global, uint8_t on);

// Screen casting: whether the own screen cast runs (0 without one).
uint8_t CGlobal_IsCastingScreen(CGlobal* global);

// Audio path: one received voice packet; the voice channel's result, 0
// without one.
int CGlobal_OnRcvAudioData(CGlobal* global, uint32_t source_id, const uint8_t* packet, uint32_t length,
                           uint32_t sequence);

// Video receive: unbinds every remote video object.
void CGlobal_RVideoStopAll(CGlobal* global);

// Screen casting: a remote-control packet for the own screen cast.
void CGlobal_ScreenRcvRemoteControl(CGlobal* global, const uint8_t* data, uint32_t length);

// Screen casting: stops a running screen cast.
void CGlobal_StopCastScreen(CGlobal* global);

// Audio path: stops voice casting; 1 when it was casting, else 0.
int CGlobal_StopVocCast(CGlobal* global);
