// Room commands the SDK core sends for the facade: room modes, casting and
// viewing requests, kick-outs, chat, whiteboard records and drawing, relay
// groups and the video device status.  Each operation builds one packet and
// sends it through the core's send door (CGlobalSend.h): to the server with
// its command word, or to members behind a relay header.  The room status
// word and its save packet are CGlobalClassStatus.h's.
//
// Rights: room modes and kick-outs need a teacher or a type-15 user; voice
// for another member needs the core's rights test (CGlobalRights.h).
// Without the right nothing is sent.
//
// Threads: the caller's (mostly the facade's thread; the dispatcher thread
// for the video device status; the receive workers for viewing requests).
// Packets are private to the call; the room flags are atomics.
#pragma once

#include <cstdint>
#include <vector>
#include <memory>

#include "av_com/comHelper/CZOvaDWordArray_C.h"

struct CGlobal;
class CZVEWBGraph_C;

// Command words.
inline constexpr uint32_t kCGlobalCmdUserCmd = 0x2340000;  // + channel x 256 + sub-command
inline constexpr uint32_t kCGlobalCmdCastVideo = 0x2340F04;
inline constexpr uint32_t kCGlobalCmdStopVideo = 0x2340F05;
inline constexpr uint32_t kCGlobalCmdKickOut = 0x2311801;
inline constexpr uint32_t kCGlobalCmdChat = 0x2143100;
inline constexpr uint32_t kCGlobalCmdViewVideo = 0x2340E01;
inline constexpr uint32_t kCGlobalCmdStopViewVideo = 0x2340E00;
inline constexpr uint32_t kCGlobalCmdViewMcuAdd = 0x2310800;
inline constexpr uint32_t kCGlobalCmdViewMcuRemove = 0x2310900;
inline constexpr uint32_t kCGlobalCmdMonVideo = 0x2340E06;
inline constexpr uint32_t kCGlobalCmdWhiteboard = 0x2240100;
// A status list of whiteboard records (sub-command 2), as a joiner is sent
// the board: a count, each record behind its length, a closing word.
inline constexpr uint32_t kCGlobalCmdWhiteboardList = 0x2240102;
inline constexpr uint32_t kCGlobalCmdMulti = 0x2315200;  // + sub-command
inline constexpr uint32_t kCGlobalCmdNickName = 0x2313200;
inline constexpr uint32_t kCGlobalCmdPan = 0x2342900;
inline constexpr uint32_t kCGlobalCmdPanPreset = 0x2342901;
inline constexpr uint32_t kCGlobalCmdList = 0x2310000;  // + sub-command x 256
// The combined stream of the server's mixing unit, as a user id.
inline constexpr uint32_t kCGlobalMcuUser = 0xFFFFFFF0;  // -16
// Room-mode channels (and kCGlobalChannelOtherMode, CGlobalStatusWords.h).
inline constexpr uint32_t kCGlobalModeAdmin = 20;
inline constexpr uint32_t kCGlobalModeSpeakFree = 39;
// The voice cast command's channel (0x2340D00 + cast).
inline constexpr uint32_t kCGlobalChannelVoiceCast = 13;
// The head of a tutor packet handed to CGlobal_SendTutorPacket: 32-bit
// channel and a sub-command byte.
inline constexpr uint32_t kCGlobalTutorPacketHead = 5;

void SendVidDevStatus(CGlobal* global, uint32_t user_id);
void CGlobal_SendRoomMode(CGlobal* global, uint32_t channel, uint32_t sub_command, uint8_t sub_mode, uint8_t value);
void CGlobal_CastUserVideoByChannel(CGlobal* global, uint32_t user_id, uint32_t video_channel, uint8_t cast);
void CGlobal_CastUserAudio(CGlobal* global, uint32_t user_id, uint8_t cast);
void CGlobal_SendUserCmd(CGlobal* global, uint32_t user_id, uint32_t channel, uint32_t sub_command);
void CGlobal_KickOutUser(CGlobal* global, const CZOvaDWordArray_C* user_ids, uint32_t limit_time);
// to_group: the group relay to id (0: the whole room); else to user id.
void CGlobal_SendChatData(CGlobal* global, uint8_t to_group, uint32_t id, const char* text);
// The chat body of a text: 32-bit 0, byte 0, 32-bit length, the text and
// its zero (null: an empty text).
std::vector<uint8_t> CGlobal_ChatBody(const char* text);
// Sends a chat text as CGlobal_SendChatData does, with the ask for its
// receipt (CGlobalChatDelivery.h): the line's number, or 0 when there is no
// text.  A line the link does not take is told not delivered at once
// (kCGlobalEventChatLine).
uint32_t CGlobal_SendChatLine(CGlobal* global, uint8_t to_group, uint32_t id, const char* text);
// Event 82 of the room server: its chat receipts and its count of lines it
// could not keep for me.
void CGlobal_OnChatServerNotice(CGlobal* global, uint32_t sub_code, const uint8_t* data, uint32_t length);
// The link is found lost (a re-attach starts, the server ended the session,
// I was put out): lines without their fate did not reach the room.
void CGlobal_OnChatLinkLost(CGlobal* global);
// A room was entered by a login: whether its server gives receipts is
// learnt again, and the room's line numbers start anew.
void CGlobal_OnChatRoomEntered(CGlobal* global);
void CGlobal_SendViewUserVideo(CGlobal* global, uint32_t user_id, uint32_t video_channel, uint8_t add);
void CGlobal_SendMonVideoNotice(CGlobal* global, uint32_t user_id, uint32_t video_channel, uint32_t value,
                                uint32_t kind);
// The 8-byte server packet of the audio path's questions (35, 37).
void CGlobal_SendMultiCmd(CGlobal* global, uint8_t sub_command);
// The combined-stream view id of a video channel.
uint32_t CGlobal_McuViewId(uint32_t video_channel);

// ---- Relay groups and the other-mode message ----

void CGlobal_CreateGroup(CGlobal* global, uint32_t group_id, const CZOvaDWordArray_C* user_ids);
void CGlobal_DeleteGroup(CGlobal* global, uint32_t group_id);
void CGlobal_AddGroupMembers(CGlobal* global, uint32_t group_id, const CZOvaDWordArray_C* user_ids);
void CGlobal_RemoveGroupMembers(CGlobal* global, uint32_t group_id, const CZOvaDWordArray_C* user_ids);
void CGlobal_SendOtherMode(CGlobal* global, uint32_t user_id, uint8_t mode, uint8_t value);

// ---- Further operations the facade does not call ----

void ChangedMyNickName(CGlobal* global, uint32_t user_id, const char* nickname, int32_t kind);
void CastUserVideo(CGlobal* global, uint32_t user_id, uint8_t cast);
void CGlobal_SendPanCmd(CGlobal* global, uint32_t user_id, uint8_t value_a, uint8_t value_b);
void CGlobal_SVideoSendPrePos(CGlobal* global, uint32_t user_id, int32_t video_channel);
void CGlobal_SendListCmd(CGlobal* global, uint32_t value, const CZOvaDWordArray_C* user_ids, uint8_t sub_command);
// packet: {32-bit channel, sub-command byte, data}; one shorter than its
// 5-byte head is refused (0).  1 when handed on.
int CGlobal_SendTutorPacket(CGlobal* global, uint32_t id, const uint8_t* packet, uint32_t length, uint8_t to_group);
void CGlobal_SendOtherModeData(CGlobal* global, uint32_t id, uint8_t value, const uint8_t* data, uint32_t length,
                               uint8_t to_group);
int32_t CGlobal_SendRawData(CGlobal* global, const uint8_t* packet, uint32_t length);

// ---- Whiteboard records (to the whole room) ----

void CGlobal_SendPageNum(CGlobal* global, int32_t page, uint32_t document_id, const char* page_name);
void CGlobal_EWB_SendAddGraph(CGlobal* global, int32_t page, uint32_t document_id, const CZVEWBGraph_C* graph);
void CGlobal_EWB_SendDelGraph(CGlobal* global, const CZVEWBGraph_C* graph);
void CGlobal_EWB_SendFlush(CGlobal* global, int32_t page, uint32_t document_id, uint8_t mode);
// After a return of the meeting server (CGlobalBoardReturn.h): sends the
// board held to the whole room in status lists; a list the send queue
// refuses is tried again once it has drained, and graphs that still cannot
// go are logged with their count.  Returns how many graphs were sent.
// Nothing without a board.  The record's dispatcher thread (the room
// initialisation), which it holds while the queue drains.
uint32_t CGlobal_EWB_GiveBack(CGlobal* global);
// The room initialisation's step: the give-back when a reconnection has
// entered the room again (CGlobal.h board_give_back).
void CGlobal_EWB_GiveBackIfDue(CGlobal* global);
// Whether a board act reaches the room now: no reconnection runs, the
// link is not down, and no give-back is due or under way (an act before
// it ends could be undone by another member's give-back).  An undo or a
// clear the room cannot be told of is refused, so the board never shows
// what the room does not.  Any thread.
[[nodiscard]] bool CGlobal_EWB_CanReachRoom(CGlobal* global);

// ---- Whiteboard drawing (facade's thread; nothing without a receiver) ----

void CGlobal_EWB_GetCurPage(CGlobal* global, uint32_t* document_id, int32_t* page);
// The board's graphs are read through CGlobal_EWB_ReadBoard
// (CGlobalBoardReader.h).
CZVEWBGraph_C* CGlobal_EWB_GetCurGraph(CGlobal* global);
void CGlobal_EWB_BeginGraph(CGlobal* global, uint32_t type, uint32_t x, uint32_t y);
void CGlobal_EWB_SetPen(CGlobal* global, uint32_t colour, uint32_t fill_colour, uint32_t pen_width, uint32_t style,
                        uint32_t fill_mode, uint32_t keep);
void CGlobal_EWB_AddPoint(CGlobal* global, uint32_t x, uint32_t y);
void CGlobal_EWB_EndGraph(CGlobal* global);
// A drag's press and release: the graphs finished in between are one
// stroke, which an undo takes back whole (CGlobalBoardStrokes.h).
void CGlobal_EWB_BeginStroke(CGlobal* global);
void CGlobal_EWB_EndStroke(CGlobal* global);
// The own newest graph taken back (the caller owns it) with the rest of
// its stroke (freed here), all named in one delete record; or null with
// nothing sent, also while the room cannot be reached or without the
// whiteboard right.  Only what is held for the user goes: after a
// server's return a guest's drawings before it are nobody's
// (CGlobalBoardMembers.h).
std::unique_ptr<CZVEWBGraph_C> CGlobal_EWB_Undo(CGlobal* global);
// A clear of the page (FlushAll) or of the document: with the chair's
// powers every graph, sent as the clear record; with the whiteboard right
// only what the user drew, sent as deletes.  Both refused (nothing
// cleared, nothing sent) without the right or while the room cannot be
// reached.
void CGlobal_EWB_FlushAll(CGlobal* global, uint32_t document_id, int32_t page);
// Whether the shown page holds graphs the user drew before a return of the
// meeting server and none he drew since: a guest's drawings from then are
// nobody's now (CGlobalBoardMembers.h), so an undo or a clear no longer
// takes them, and the user is to be told why.  Any thread.
[[nodiscard]] bool CGlobal_EWB_OnlyOwnBeforeReturn(CGlobal* global);
void CGlobal_EWB_ClearDocument(CGlobal* global, uint32_t document_id, int32_t page);
// The room link was found lost: undos and clears sent shortly before may
// not have reached it (CGlobalBoardErasures.h).  Status thread.
void CGlobal_EWB_LinkLost(CGlobal* global);
// The link was re-attached: those undos and clears go again as deletes.
// Status thread.
void CGlobal_EWB_SendUnsure(CGlobal* global);
// Forgets the board of the room the client leaves or enters again (the
// room sends its current board to whoever enters); nothing is sent.  Any
// thread.
void CGlobal_EWB_ClearRoom(CGlobal* global);
