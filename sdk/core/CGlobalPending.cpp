#include "sdk/core/CGlobalPending.h"

// Screen casting.
uint8_t CGlobal_IsCastingScreen(CGlobal* global) {
  (void)global;
  return 0;
}

// Mini-MCU.
void CGlobal_MiniMCURelayAudio(CGlobal* global, const uint8_t* packet, int32_t length, uint8_t flags,
                               uint32_t source_id) {
  (void)global;
  (void)packet;
  (void)length;
  (void)flags;
  (void)source_id;
}

// Screen casting.
void CGlobal_ScreenRcvRemoteControl(CGlobal* global, const uint8_t* data, uint32_t length) {
  (void)global;
  (void)data;
  (void)length;
}

// Screen casting.
void CGlobal_StopCastScreen(CGlobal* global) { (void)global; }
