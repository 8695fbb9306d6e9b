#include "sdk/core/CGlobalPending.h"

// Screen casting.
uint8_t CGlobal_IsCastingScreen(CGlobal* global) {
  (void)global;
  return 0;
}

// Video receive.
void CGlobal_RVideoStopAll(CGlobal* global) { (void)global; }

// Document transfer glue.
void CGlobal_StartDownload(CGlobal* global, char* file_name, uint32_t file_type) {
  (void)global;
  (void)file_name;
  (void)file_type;
}

// Screen casting.
void CGlobal_StopCastScreen(CGlobal* global) { (void)global; }

// Audio path.
int CGlobal_StopVocCast(CGlobal* global) {
  (void)global;
  return 0;
}
