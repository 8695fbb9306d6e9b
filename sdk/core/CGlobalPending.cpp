#include "sdk/core/CGlobalPending.h"

// Audio path.
void AudioSetVoiceStimulated(CGlobal* global, uint8_t on) {
  (void)global;
  (void)on;
}

// Screen casting.
uint8_t CGlobal_IsCastingScreen(CGlobal* global) {
  (void)global;
  return 0;
}

// Audio path.
int CGlobal_OnRcvAudioData(CGlobal* global, uint32_t source_id, const uint8_t* packet, uint32_t length,
                           uint32_t sequence) {
  (void)global;
  (void)source_id;
  (void)packet;
  (void)length;
  (void)sequence;
  return 0;
}

// Video receive.
void CGlobal_RVideoStopAll(CGlobal* global) { (void)global; }

// Screen casting.
void CGlobal_ScreenRcvRemoteControl(CGlobal* global, const uint8_t* data, uint32_t length) {
  (void)global;
  (void)data;
  (void)length;
}

// Screen casting.
void CGlobal_StopCastScreen(CGlobal* global) { (void)global; }

// Audio path.
int CGlobal_StopVocCast(CGlobal* global) {
  (void)global;
  return 0;
}
