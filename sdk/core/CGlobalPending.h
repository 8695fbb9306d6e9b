// Functions of the SDK core whose areas are not built yet, with their final
// signatures: the login, status and room code calls them now, and each
// area replaces its block here when it is built.  One block per function,
// sorted by name.
//
// Threads: as the caller's (see each area); none of them does anything yet.
#pragma once

#include <cstdint>

struct CGlobal;

// Directory: the gatekeeper list of a DB-call answer (command 1008), the
// text after "OVANTICENTERDBCALL".  Session timer thread.
void CGlobal_DBCallBack_GetGKList(CGlobal* global, const char* text);

// Directory: the group list of a DB-call answer (command 1006).
void CGlobal_DBCallBack_GetGroupList(CGlobal* global, const char* text);

// Directory: the user list of a DB-call answer (command 1007).
void CGlobal_DBCallBack_GetUserList(CGlobal* global, const char* text);

// Timer 10005: the assistant powers after a teacher's room initialisation
// (roles and rights).
void CGlobal_InitAssPower(CGlobal* global);

// Whether the own user is a teacher (roles and rights).
uint8_t CGlobal_IsMeTeacher(CGlobal* global);

// Stops every remote video view (video receive).
void CGlobal_RVideoStopAll(CGlobal* global);

// The downloader's file-server list from the status block (document glue).
void CGlobal_SetFileSrvList(CGlobal* global);

// The uploader's parameters for the room just entered (document glue).
void CGlobal_SetUploadParam(CGlobal* global);

// Stops a running screen cast (screen casting).
void CGlobal_StopCastScreen(CGlobal* global);

// Stops the own voice cast: 1 when one was stopped (SDK audio path).
int CGlobal_StopVocCast(CGlobal* global);

// Room initialisation: the video device status to a user, 0 for the whole
// room (room commands).
void SendVidDevStatus(CGlobal* global, uint32_t user_id);

// Room initialisation: the first test of the directory's address (DB calls).
void TestDBCall(CGlobal* global);

// Timer 10000: applies the queued video-status notices (in-room data).
void UserVideoStatus(CGlobal* global);
