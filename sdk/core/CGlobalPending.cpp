#include "sdk/core/CGlobalPending.h"

// Mini-MCU.
void CGlobal_MiniMCURelayAudio(CGlobal* global, const uint8_t* packet, int32_t length, uint8_t flags,
                               uint32_t source_id) {
  (void)global;
  (void)packet;
  (void)length;
  (void)flags;
  (void)source_id;
}

// Video receive.
void CGlobal_RVideoStopAll(CGlobal* global) { (void)global; }
