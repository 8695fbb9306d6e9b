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
