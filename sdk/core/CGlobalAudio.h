// The SDK core's audio path: the audio device, the voice channel and the
// mixer of the record's audio control block (CAudControl.h), voice casting,
// the send of each voice packet to the room, the playback of received voice
// and voice-activated sending.
//
// Threads: device creation, destruction and interruption, casting control
// and the codec setting run on the facade's thread; the capture and send
// routines on the device's mixing thread; received voice (and the play and
// record routines inside it) on the session's receive workers; the
// voice-activation check on the session timer thread, under the timer lock,
// where it only looks and sends.  The voice channel is replaced only under
// the control block's channel lock and the device only under its device
// lock, so nothing calls into an object that is being released.
// Before any call: the record exists (CGlobal_Create) and its codec tables
// are built (CGlobal_InitCodecTables).
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"
#include "sdk/core/HalfModeFloor.h"
#include "sdk/core/CGlobalStatusWords.h"

struct CGlobal;
struct CZVAudioED_C;

// Voice packets go out as in-room data of channel 3 (this word OR the
// voice channel's 4-bit sequence); the stop notice is channel 9, no body.
inline constexpr uint32_t kCGlobalVoiceWord = 0x02140300;
inline constexpr uint32_t kCGlobalVoiceStopWord = 0x02340900;
// The room's audio group, which the server relays to every member but the
// sender; -1 sends to the single target user instead.
inline constexpr int32_t kCGlobalRoomAudioGroup = -5;
inline constexpr int32_t kCGlobalVoiceToUser = -1;
// A block louder than this is voice: received, it holds off sending in half
// mode; captured, it makes a claim to the floor (HalfModeFloor.h).
inline constexpr int16_t kCGlobalLoudLevel = 2500;
// How often the held-off state is told to the room through the own
// ST_VOICECAST (cleared while the voice is held off, set again once it goes out).
inline constexpr uint32_t kCGlobalHalfModeCheckMs = 500;
// Voice activation: the check's period, and how long after the last
// captured block the own ST_VOICECAST is set or cleared.
inline constexpr uint32_t kCGlobalVoiceCheckMs = 1000;
inline constexpr uint32_t kCGlobalVoiceSetWithinMs = 100;
inline constexpr uint32_t kCGlobalVoiceClearAfterMs = 3000;
// The audio watchdog's session command words (command 0x52, parameters 37
// and 35) and its timing.
inline constexpr uint32_t kCGlobalAudioRcvWatchWord = 0x02315225;
inline constexpr uint32_t kCGlobalAudioSendWatchWord = 0x02315223;
inline constexpr uint32_t kCGlobalAudioWatchdogMs = 2000;
// The device classes of the device-creation fall-back.
inline constexpr GUID kCGlobalSqeAudioDevice = {
    0x79B13EA1, 0x83FB, 0x5864, {0xAB, 0xCD, 0x78, 0x89, 0xC5, 0x84, 0x11, 0x33}};
inline constexpr GUID kCGlobalDxAudioDevice = {
    0x79B13EA1, 0x83FB, 0x5864, {0xAB, 0xCD, 0x78, 0x89, 0xC5, 0x84, 0x11, 0x11}};

// Level of a block of 16-bit samples: 0 below 2 bytes; twice the mean of
// the positive samples, saturated at the 16-bit limit; the last sample when
// none is positive.  Any thread.
int16_t CGlobal_AudioBlockLevel(const uint8_t* data, size_t length);

// ---- Voice channel and device (facade's thread) ----

CZVAudioED_C* CGlobal_CreateAudioED(CGlobal* global);
// Destroys any voice channel and makes a new one; true when one exists.
bool CGlobal_ResetAudioED(CGlobal* global);
// 1, or 0 when the device class fails to load or open.  A null or all-zero
// class makes only the mixer.
int CGlobal_CreateAudioDev(CGlobal* global, void* owner, const GUID* clsid);
// Returns only once the device's threads no longer call in and no PlayData
// runs on it; 1.
int CGlobal_DestroyAudioDev(CGlobal* global);
// Re-creates device and mixer, recording again when it was; 0 when no
// device was ever created.
int CGlobal_OnAudioDevInterrupted(CGlobal* global);
void CGlobal_ApplyAudioConfig(CGlobal* global);
// Opens the encoder of AUDIO_CODEC_INDEX[VocCmpMode] (clamped to 0..4).
bool OpenAudioEncoder(CGlobal* global);

// ---- Casting (facade's thread) ----

int CGlobal_StartVocCast(CGlobal* global);
// Stops casting and always closes the encoder; 1 when the stop notice could
// be sent, 0 without a channel, without casting or without a command
// connection.
int CGlobal_StopVocCast(CGlobal* global);
uint8_t CGlobal_IsVocCast(CGlobal* global);
// Whether the user waits for the floor at tick now: casting in half mode,
// his voice held off while he talks (HalfModeFloor.h) within the last
// kCGlobalHalfModeCheckMs, and nothing of it sent since.  Any thread.
bool CGlobal_IsVoiceHeld(CGlobal* global, uint32_t now);
void AudioSetVoiceStimulated(CGlobal* global, uint8_t on);
// The logout's part: leaves voice-activated mode without telling the room
// (the session is going): recording stops and the encoder closes.
void CGlobal_AudioLeaveVoiceActivated(CGlobal* global);

// ---- Received voice (receive workers) ----

int CGlobal_OnRcvAudioData(CGlobal* global, uint32_t source_id, const uint8_t* packet, uint32_t length,
                           uint32_t sequence);

// ---- Timers (session timer thread) ----

// The voice-activation check and the audio watchdog at tick now.
void CGlobal_AudioVoiceCheck(CGlobal* global, uint32_t now);
// While casting in half mode: clears the own voice bit once the voice has
// been held off for kCGlobalHalfModeCheckMs and sets it again once it goes
// out; it never sets a bit it did not clear.
void CGlobal_AudioHalfModeCheck(CGlobal* global, uint32_t now);
void CGlobal_AudioWatchdogCheck(CGlobal* global, uint32_t now);
// The clock of the audio path's stamps and checks (null: the monotonic
// tick).  Set before the path runs.
void CGlobal_SetAudioClock(CGlobal* global, uint32_t (*tick)());
uint32_t CGlobal_AudioTick(CGlobal* global);
