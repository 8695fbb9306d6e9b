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

// Directory: the gatekeeper list of a DB-call answer (command 1008), the
// text after "OVANTICENTERDBCALL".  Session timer thread.
void CGlobal_DBCallBack_GetGKList(CGlobal* global, const char* text);

// Directory: the group list of a DB-call answer (command 1006).
void CGlobal_DBCallBack_GetGroupList(CGlobal* global, const char* text);

// Directory: the user list of a DB-call answer (command 1007).
void CGlobal_DBCallBack_GetUserList(CGlobal* global, const char* text);

// Data sockets (document glue): makes or replaces the data TCP sockets.
void CGlobal_DataTcpSocketCreate(CGlobal* global);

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

// Data sockets (document glue): one packet on a data TCP socket; the
// socket's send result, 0 when dropped.
int32_t CGlobal_SendDataTcp(CGlobal* global, const uint8_t* data, int32_t length);

// The downloader's file-server list from the status block (document glue).
void CGlobal_SetFileSrvList(CGlobal* global);

// The uploader's parameters for the room just entered (document glue).
void CGlobal_SetUploadParam(CGlobal* global);

// Screen casting: stops a running screen cast.
void CGlobal_StopCastScreen(CGlobal* global);

// Audio path: stops voice casting; 1 when it was casting, else 0.
int CGlobal_StopVocCast(CGlobal* global);

// Room initialisation: the first test of the directory's address (DB calls).
void TestDBCall(CGlobal* global);
