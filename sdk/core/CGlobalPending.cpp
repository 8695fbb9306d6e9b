#include "sdk/core/CGlobalPending.h"

// Audio path.
void AudioSetVoiceStimulated(CGlobal* global, uint8_t on) {
  (void)global;
  (void)on;
}

// Directory.
void CGlobal_DBCallBack_GetGKList(CGlobal* global, const char* text) {
  (void)global;
  (void)text;
}

// Directory.
void CGlobal_DBCallBack_GetGroupList(CGlobal* global, const char* text) {
  (void)global;
  (void)text;
}

// Directory.
void CGlobal_DBCallBack_GetUserList(CGlobal* global, const char* text) {
  (void)global;
  (void)text;
}

// Data sockets.
void CGlobal_DataTcpSocketCreate(CGlobal* global) { (void)global; }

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

// Document glue.
int32_t CGlobal_SendDataTcp(CGlobal* global, const uint8_t* data, int32_t length) {
  (void)global;
  (void)data;
  (void)length;
  return 0;
}

// Document glue.
void CGlobal_SetFileSrvList(CGlobal* global) { (void)global; }

// Document glue.
void CGlobal_SetUploadParam(CGlobal* global) { (void)global; }

// Screen casting.
void CGlobal_StopCastScreen(CGlobal* global) { (void)global; }

// Audio path.
int CGlobal_StopVocCast(CGlobal* global) {
  (void)global;
  return 0;
}

// DB calls.
void TestDBCall(CGlobal* global) { (void)global; }
