// Roles, rights and room modes: the user types and status bits, the tests
// the facade and the other core functions ask, and the rules by which the
// speaker right, the data-share right and the chair's transferable powers
// move between members.
//
// Every change of a member's bits goes to the room server (CNT_SET_USER_STATUS
// through the core's send door, CGlobalSend.h); the members' own copies
// change when the server's notice comes back (event 20).  Only taking
// powers for myself also ORs them into my own bits at once.
//
// Threads: the facade's thread, the receive workers (a user leaving) and the
// timer thread (the assistant powers).  Each function copies what it needs
// of the user list under the session lock and sends after unlocking; the
// room flags are atomics.
//
// Rights: changing another member's bits, speaker or audio needs the right
// that CGlobal_MayChangeOthers tests (a teacher, a type-15 user or the
// data-share holder); without it nothing is sent and one line is logged.
// The room server checks the same for status bits on its side.
#pragma once

#include <cstdint>

#include "sdk/core/CGlobalStatusWords.h"

struct CGlobal;
struct ZV_USERINFO;

// The empty commands relayed to one member: speaker off and on, and the
// stop notice of CGlobal_ClearUsersStatus (plus channel x 256; channel 34
// stops a screen cast).
inline constexpr uint32_t kCGlobalCmdSpeakerOff = 0x2342600;
inline constexpr uint32_t kCGlobalCmdSpeakerOn = 0x2342601;
inline constexpr uint32_t kCGlobalCmdUserChannel = 0x2340000;
inline constexpr uint32_t kCGlobalScreenStopChannel = 34;

// The user's id when no assistant qualifies (CGlobal_GetFirstAssistant).
inline constexpr uint32_t kCGlobalNoAssistant = 0xFFFFFFFF;
// The tutor forward's notice that the assistant powers were taken.
inline constexpr uint32_t kCGlobalNoticeAssPower = 4;

// ---- Tests (any thread; read the status block under the session lock) ----

uint8_t CGlobal_IsMeTeacher(CGlobal* global);
uint8_t CGlobal_IsMeSpeaker(CGlobal* global);
uint8_t CGlobal_IsMeUserType15(CGlobal* global);
// 0 for a user not in the user list.
uint8_t CGlobal_IsUserTeacher(CGlobal* global, uint32_t user_id);
uint8_t CGlobal_IsUserSpeaker(CGlobal* global, uint32_t user_id);
uint8_t CGlobal_IsAdminMode(CGlobal* global);
uint8_t CGlobal_IsSpeakFreeMode(CGlobal* global);
// 1 when an online user holds ST_VOICECAST.
uint8_t CGlobal_IsAnyUserVoiceCast(CGlobal* global);
// A teacher: speaker and ST_DATASHARE.  Anyone else: the first online
// speaker in list order decides (me: 1); with none, 1 when no chair,
// assistant or type-15 user is online.
uint8_t CGlobal_IsMeHaveDataSharePower(CGlobal* global);
// The one rights test for changing another member's bits, speaker or
// audio: a teacher, a type-15 user or the data-share holder.
bool CGlobal_MayChangeOthers(CGlobal* global);

// ---- Changes ----

// CNT_SET_USER_STATUS for one user (0 sends nothing); the fifth argument is
// not used.
void CGlobal_SetUserStatus(CGlobal* global, uint32_t user_id, uint32_t bits, uint8_t set, int32_t ignored = 0);
uint8_t CGlobal_LetMeTryGetDataSharePower(CGlobal* global);
void CGlobal_LetMeReleaseDataSharePower(CGlobal* global);
// Teachers get the speaker bit; every other speaker but kept_user_id loses
// it and is sent speaker-off.  Needs the right.
void CGlobal_RecallSpeaker(CGlobal* global, uint32_t kept_user_id);
void CGlobal_SetSpeaker(CGlobal* global, uint32_t user_id, uint8_t set);
// user_id 0: a room-wide right (teachers and type 15 only), sent with the
// room status word; else the user's bits (needs the right).
void CGlobal_SetUserPower(CGlobal* global, uint32_t user_id, uint32_t bits, uint8_t set);
void CGlobal_StopScreenCasts(CGlobal* global, uint8_t all);
void CGlobal_ClearUsersStatus(CGlobal* global, uint32_t bits, uint32_t channel);

// ---- Transferable powers ----

// ST_POWERS less what other online teachers hold; *speaker_seen: an online
// non-teacher holds the speaker bit.
uint32_t CGlobal_GetFreeAssPower(CGlobal* global, uint8_t* speaker_seen);
void CGlobal_TakeAssPower(CGlobal* global, uint32_t bits);
void CGlobal_ClearAssPower(CGlobal* global, uint32_t bits, uint32_t except_user_id);
void CGlobal_RecallAllAssPower(CGlobal* global);
void CGlobal_SetAssPower(CGlobal* global, uint32_t user_id, uint32_t bits, uint8_t set);
// SDK timer 10005, 5 s after a teacher's room initialisation.
void CGlobal_InitAssPower(CGlobal* global);
// The online assistant with the lowest id other than excluded_id, or
// kCGlobalNoAssistant.
uint32_t CGlobal_GetFirstAssistant(CGlobal* global, uint32_t excluded_id);

// ---- A member leaves (event 5, receive worker) ----

// leaving is the listed record the event carries; one no longer listed
// (the list was emptied meanwhile) is ignored.
void CGlobal_OnUserLogout(CGlobal* global, const ZV_USERINFO* leaving);
void CGlobal_OnUserLeavePower(CGlobal* global, const ZV_USERINFO* leaving);
