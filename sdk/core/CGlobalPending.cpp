#include "sdk/core/CGlobalPending.h"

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

// Roles and rights.
void CGlobal_InitAssPower(CGlobal* global) { (void)global; }

// Roles and rights.
uint8_t CGlobal_IsMeTeacher(CGlobal* global) {
  (void)global;
  return 0;
}

// Video receive.
void CGlobal_RVideoStopAll(CGlobal* global) { (void)global; }

// Document glue.
void CGlobal_SetFileSrvList(CGlobal* global) { (void)global; }

// Document glue.
void CGlobal_SetUploadParam(CGlobal* global) { (void)global; }

// Screen casting.
void CGlobal_StopCastScreen(CGlobal* global) { (void)global; }

// SDK audio path.
int CGlobal_StopVocCast(CGlobal* global) {
  (void)global;
  return 0;
}

// Room commands.
void SendVidDevStatus(CGlobal* global, uint32_t user_id) {
  (void)global;
  (void)user_id;
}

// DB calls.
void TestDBCall(CGlobal* global) { (void)global; }

// In-room data.
void UserVideoStatus(CGlobal* global) { (void)global; }
