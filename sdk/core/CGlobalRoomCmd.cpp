/*
 * Builds and sends the room's commands: relay packets to one member or a group, room modes,
 * kick-outs, chat, video view and cast requests, group changes, nickname changes, tutor packets
 * and the whiteboard's acts. Most senders frame a body with ZVByteAppender and pass it to the send
 * door, either as a relay through SendTo or as a whole packet on the command or data path.
 * Whiteboard acts work on the board held in ewb_receiver, then send records to the whole room.
 * Undos and clears are also kept in board_erasures, so CGlobal_EWB_LinkLost and
 * CGlobal_EWB_SendUnsure can send them again after a lost link. Undos and clears are refused while
 * a give-back after a return is due or running, or while the link is down or reconnecting. Chat
 * lines go through chat_delivery, reached by a SessionChatLink built for each call.
 */
#include "sdk/core/CGlobalRoomCmd.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVChatWire.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalBoardErasures.h"
#include "sdk/core/CGlobalBoardMembers.h"
#include "sdk/core/CGlobalBoardReturn.h"
#include "sdk/core/CGlobalChatDelivery.h"
#include "sdk/core/CGlobalChatSeen.h"
#include "sdk/core/CGlobalClassStatus.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalSend.h"

namespace {

// The rights test for the room's governing commands (room modes and kick-outs): a teacher or a
// type-15 user, with no data-share path as in CGlobal_MayChangeOthers.
bool MayGovernRoom(CGlobal* g) { return CGlobal_IsMeTeacher(g) != 0 || CGlobal_IsMeUserType15(g) != 0; }

// Only the low byte of each part counts. Example: channel 0x125 and sub_command 0x301 keep 0x25
// and 0x01, giving kCGlobalCmdUserCmd + 0x2500 + 0x01.
uint32_t UserCmdWord(uint32_t channel, uint32_t sub_command) {
  return kCGlobalCmdUserCmd + ((channel & 0xFF) << 8) + (sub_command & 0xFF);
}

// The count goes first, then each id; a null array writes only a count of 0.
void PutIds(ZVByteAppender& out, const CZOvaDWordArray_C* ids) {
  const int count = ids != nullptr ? ids->GetSize() : 0;
  out.U32(static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) out.U32(ids->GetAt(i));
}

// A null array gives an empty vector, which the group packets send with a count of 0.
std::vector<uint32_t> IdsOf(const CZOvaDWordArray_C* ids) {
  std::vector<uint32_t> out;
  for (int i = 0; ids != nullptr && i < ids->GetSize(); ++i) out.push_back(ids->GetAt(i));
  return out;
}

// To one user, or with to_group to a group (0: the whole room).
int32_t SendTo(CGlobal* g, bool to_group, uint32_t id, uint32_t word, std::span<const uint8_t> body,
               CGlobalSendPath path = CGlobalSendPath::kCmd) {
  // My own id is the sender in either relay packet; the result is CGlobal_Send's, and the chat
  // link counts anything above 0 as sent.
  const uint32_t own = CGlobal_OwnUserID(g);
  const std::vector<uint8_t> packet = to_group
                                          ? CGlobal_GroupRelayPacket(own, word, id == 0 ? kZVRelayWholeRoom : id, body)
                                          : CGlobal_UserRelayPacket(own, word, id, body);
  return CGlobal_Send(g, path, packet);
}

// Every whiteboard record goes to the whole room under the one whiteboard word.
void SendWhiteboard(CGlobal* g, const std::vector<uint8_t>& record) {
  CGlobal_SendToGroup(g, kZVRelayWholeRoom, kCGlobalCmdWhiteboard, record);
}

// The group packets come from ZVRoomCmd already complete, so they skip the relay framing and go on
// the data path with the room command options.
void SendGroupCmd(CGlobal* g, const std::vector<uint8_t>& packet) {
  CGlobal_Send(g, CGlobalSendPath::kData, packet, kCGlobalRoomCmdOptions);
}

// A null session or an unset receiver gives null, and each board function below then does nothing.
// The lock covers only reading the pointer.
CZVEWBData_C* Whiteboard(CGlobal* g) {
  if (g == nullptr) return nullptr;
  std::scoped_lock lock(g->receiver_lock);
  return g->ewb_receiver;
}

// How long a lost link can go unnoticed: two link intervals of silence and
// the check after them.
uint32_t LossWindowMs(CGlobal* g) {
  // Without a status block the interval stays 0, and the window is only the check time. Example:
  // an interval of 3000 ms gives 6000 + kCGlobalBoardLossCheckMs.
  uint32_t interval = 0;
  if (g->status != nullptr) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    interval = g->status->dwLinkInterval;
  }
  return 2 * interval + kCGlobalBoardLossCheckMs;
}

// Sends the user's erasure of those keys as deletes, and keeps it until
// it has surely reached the server.  A clear has gone as a clear already:
// deletes then only go later, should the link turn out lost.
void SendErasure(CGlobal* g, uint32_t document_id, uint32_t page, std::vector<std::pair<uint32_t, uint32_t>> keys,
                 bool send_now) {
  // With no keys nothing is sent and nothing is kept.
  if (keys.empty()) return;
  // send_now is false only for a clear with the chair's powers, whose clear record has already
  // gone out.
  if (send_now) {
    for (const std::vector<uint8_t>& record : CGlobal_EWB_DeleteRecords(page, document_id, keys)) {
      SendWhiteboard(g, record);
    }
  }
  CGlobalBoardErasures::Erasure erasure;
  erasure.document_id = document_id;
  erasure.page = page;
  erasure.keys = std::move(keys);
  // Kept with the send tick and the loss window; CGlobal_EWB_LinkLost and CGlobal_EWB_SendUnsure
  // later work on what board_erasures holds.
  g->board_erasures.Sent(std::move(erasure), ZVGetTickCount_C(), LossWindowMs(g));
}

// The give-back's deletes: every key the board took off, by document, at
// most kCGlobalBoardDeletePairs a record.  The server takes off what is
// the user's, anything with the chair's powers, and of others' graphs
// those no member holds: a member who missed their going gives them back
// after a server's return that forgot it, and only the members who saw
// them go can tell.
std::vector<std::vector<uint8_t>> ErasureRecords(const std::vector<ZVEWBTombstones::Entry>& gone) {
  // The std::map orders documents by id, and each document gets its own delete records with page
  // 0. Example: (doc 7, owner 5, seq 1), (doc 3, owner 5, seq 2) and (doc 7, owner 9, seq 4) give
  // doc 3's record with one key first, then doc 7's with two keys.
  std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> by_document;
  for (const ZVEWBTombstones::Entry& e : gone) by_document[e.document_id].emplace_back(e.owner, e.sequence);
  std::vector<std::vector<uint8_t>> records;
  for (const auto& [document_id, keys] : by_document) {
    for (std::vector<uint8_t>& r : CGlobal_EWB_DeleteRecords(0, document_id, keys)) records.push_back(std::move(r));
  }
  return records;
}

// Whether the user may take anything off the board: the whiteboard right,
// the speaker's or the chair's powers.
ZVEWBErase MyErase(CGlobal* g, const char* what) {
  // The right comes from the status block; a null session passes a null block. The one log line
  // names the caller through what.
  const ZVEWBErase erase = CGlobal_EWB_Me(g != nullptr ? g->status : nullptr).erase;
  if (erase == ZVEWBErase::kNothing) {
    ZVLog_Printf(0, "%s: without the whiteboard right nothing is taken off", what);
  }
  return erase;
}

}  // namespace

// Reports the local video channels, to one user or, with user_id 0, to the whole room. Each
// channel i sets bit i, and bit 24+i as well while casting. Example: two channels being cast would
// give 0x03000003. At most 24 entries of five bytes are written.
void SendVidDevStatus(CGlobal* g, uint32_t user_id) {
  if (g == nullptr) return;
  // The local capture channels: this client never fills them, so n is 0.
  const int count = g->local_capture_channels != nullptr ? g->local_capture_channels->GetSize() : 0;
  const uint8_t cast = count > 0 ? CGlobal_IsCastVideo(g, 0) : 0;
  const uint8_t preview = count > 0 ? CGlobal_IsSVideoPreview(g) : 0;
  uint32_t bits = 0;
  ZVByteAppender entries;
  for (int i = 0; i < count && i < 24; ++i) {
    bits |= 1u << i;
    if (cast != 0) bits |= 1u << (24 + i);
    entries.U8(static_cast<uint8_t>(i));
    entries.U8(0);
    entries.U8(cast);
    entries.U8(preview);
    entries.U8(0);
  }
  ZVByteAppender body;
  body.U8(kCGlobalOtherModeVideoStatus);
  body.U32(bits);
  body.U32(0);
  body.U32(static_cast<uint32_t>(count));
  body.U32(0);
  body.U16(0xABAB);
  body.U16(5);
  body.Bytes(entries.b.data(), entries.b.size());
  // user_id 0 makes SendTo relay to the whole room; any other id goes to that user alone.
  SendTo(g, user_id == 0, user_id, kCGlobalCmdOtherModeData, body.b);
  ZVLog_Printf(0, "SendVidDevStatus [%X], UID[%d]", bits, static_cast<int32_t>(user_id));
}

// Only a teacher or type-15 user may send. The room flag is stored before sending: the other-mode
// channel stores value and sends sub_mode and value as the body, while speak-free and admin store
// sub_command and send an empty body. Any other channel stores nothing but is still sent.
// SaveClassStatus runs after every send.
void CGlobal_SendRoomMode(CGlobal* g, uint32_t channel, uint32_t sub_command, uint8_t sub_mode, uint8_t value) {
  if (g == nullptr || !MayGovernRoom(g)) return;
  ZVByteAppender body;
  if (channel == kCGlobalChannelOtherMode) {
    g->room.GroupDiscussMode.store(value);
    body.U8(sub_mode);
    body.U8(value);
    ZVLog_Printf(0, "CGlobal_SendRoomMode  OtherMode[%d - %d]", sub_mode, value);
  } else if (channel == kCGlobalModeSpeakFree) {
    g->room.SpeakFreeMode.store(static_cast<uint8_t>(sub_command));
    ZVLog_Printf(0, "CGlobal_SendRoomMode  SetSpeakFreeMode[%d]", static_cast<int>(sub_command));
  } else if (channel == kCGlobalModeAdmin) {
    g->room.AdminMode.store(static_cast<uint8_t>(sub_command));
    ZVLog_Printf(0, "CGlobal_SendRoomMode  SetAdminMode[%d]", static_cast<int>(sub_command));
  }
  CGlobal_SendToGroup(g, kZVRelayWholeRoom, UserCmdWord(channel, sub_command), body.b);
  SaveClassStatus(g);
}

// No rights test here; the body is only the video channel, and cast picks the cast or stop word.
void CGlobal_CastUserVideoByChannel(CGlobal* g, uint32_t user_id, uint32_t video_channel, uint8_t cast) {
  if (g == nullptr) return;
  ZVByteAppender body;
  body.U32(video_channel);
  CGlobal_SendToUser(g, user_id, cast != 0 ? kCGlobalCmdCastVideo : kCGlobalCmdStopVideo, body.b);
  ZVLog_Printf(0, "CastUserVideoByChannel[%u-%d-%d]", user_id, static_cast<int32_t>(video_channel), cast);
}

void CGlobal_CastUserAudio(CGlobal* g, uint32_t user_id, uint8_t cast) {
  // My own id is refused, so this never changes my own audio bit.
  if (g == nullptr || user_id == CGlobal_OwnUserID(g)) return;
  if (!CGlobal_MayChangeOthers(g)) {
    ZVLog_Printf(0, "CGlobal_CastUserAudio[%u]: no right to change other members, nothing sent", user_id);
    return;
  }
  // The member gets the voice-cast command first; the status bit goes through the room server, and
  // the members' copies change only when its notice comes back.
  CGlobal_SendUserCmd(g, user_id, kCGlobalChannelVoiceCast, cast);
  CGlobal_SetUserStatus(g, user_id, ST_VOICECAST, cast);
}

// An empty-body relay whose word carries the channel and the sub-command.
void CGlobal_SendUserCmd(CGlobal* g, uint32_t user_id, uint32_t channel, uint32_t sub_command) {
  if (g != nullptr) CGlobal_SendToUser(g, user_id, UserCmdWord(channel, sub_command));
}

void CGlobal_KickOutUser(CGlobal* g, const CZOvaDWordArray_C* user_ids, uint32_t limit_time) {
  if (g == nullptr) return;
  if (!MayGovernRoom(g)) {
    ZVLog_Printf(0, "Failed to KickOut User, I am not teacher!");
    return;
  }
  ZVByteAppender packet;
  packet.U32(kCGlobalCmdKickOut);
  packet.U32(limit_time);
  PutIds(packet, user_ids);
  ZVLog_Printf(0, "KickOut User[%d]", user_ids != nullptr ? user_ids->GetSize() : 0);
  CGlobal_Send(g, CGlobalSendPath::kCmd, packet.b);
}

// The layout is a zero word, a zero byte, the length, the text and a trailing zero. Example: "hi"
// gives 12 bytes with a length field of 2.
std::vector<uint8_t> CGlobal_ChatBody(const char* text) {
  const size_t length = text != nullptr ? strlen(text) : 0;
  ZVByteAppender body;
  body.U32(0);
  body.U8(0);
  body.U32(static_cast<uint32_t>(length));
  if (text != nullptr) body.Bytes(text, length);
  body.U8(0);  // the terminating zero travels, uncounted
  return std::move(body.b);
}

// Sent directly with no receipt and no line number, unlike CGlobal_SendChatLine.
void CGlobal_SendChatData(CGlobal* g, uint8_t to_group, uint32_t id, const char* text) {
  if (g == nullptr || text == nullptr) return;
  SendTo(g, to_group != 0, id, kCGlobalCmdChat, CGlobal_ChatBody(text));
}

namespace {

// The chat delivery's way into the session: the link's last sign of life
// from the status block, lines out through the command link, events to
// the facade.
class SessionChatLink final : public CGlobalChatLink {
 public:
  // Built on the stack for each call; it holds the session pointer only for that call.
  explicit SessionChatLink(CGlobal* g) : g_(g) {}

  // 0 when there is no status block; otherwise the last link time is read under the session lock.
  uint32_t LastAlive() override {
    if (g_->status == nullptr) return 0;
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    return g_->status->dwLastLinkTime;
  }
  // Appends the receipt request for the line number to the chat body; the result is true when the
  // send door returned more than 0.
  bool Send(uint8_t to_group, uint32_t id, const char* text, uint32_t line) override {
    std::vector<uint8_t> body = CGlobal_ChatBody(text);
    ZVChat_AppendReceiptAsk(&body, line);
    return SendTo(g_, to_group != 0, id, kCGlobalCmdChat, body) > 0;
  }
  // Delivery events reach the facade as protocol status events of this session.
  void Raise(uint32_t event, void* data, uint32_t length) override {
    CGlobal_OnProtocolStatus(event, data, length, g_);
  }

 private:
  CGlobal* g_;
};

}  // namespace

// Returns 0 without a delivery object or text; otherwise it returns whatever SendLine returns.
uint32_t CGlobal_SendChatLine(CGlobal* g, uint8_t to_group, uint32_t id, const char* text) {
  if (g == nullptr || text == nullptr || g->chat_delivery == nullptr) return 0;
  SessionChatLink link(g);
  return g->chat_delivery->SendLine(link, to_group, id, text);
}

void CGlobal_OnChatServerNotice(CGlobal* g, uint32_t sub_code, const uint8_t* data, uint32_t length) {
  if (g == nullptr || g->chat_delivery == nullptr) return;
  SessionChatLink link(g);
  g->chat_delivery->OnServerNotice(link, sub_code, data, length);
}

void CGlobal_OnChatLinkLost(CGlobal* g) {
  if (g == nullptr || g->chat_delivery == nullptr) return;
  SessionChatLink link(g);
  g->chat_delivery->OnLinkLost(link);
}

// Entering a room resets the delivery and makes the seen record forget earlier lines.
void CGlobal_OnChatRoomEntered(CGlobal* g) {
  if (g == nullptr) return;
  if (g->chat_delivery != nullptr) g->chat_delivery->RoomEntered();
  if (g->chat_seen != nullptr) g->chat_seen->Forget();
}

// Keeps bits 0-1 of the channel, moves bits 8-11 to bits 4-7, and sets the top 24 bits. Example:
// channel 0x0302 gives 2 | 0x30, that is 0xFFFFFF32; bits 2-7 of the channel are dropped.
uint32_t CGlobal_McuViewId(uint32_t video_channel) {
  return (video_channel & 3) | ((video_channel >> 4) & 0xF0) | 0xFFFFFF00;
}

void CGlobal_SendViewUserVideo(CGlobal* g, uint32_t user_id, uint32_t video_channel, uint8_t add) {
  if (g == nullptr) return;
  // The MCU gets a whole command packet with the view id, a count of 1 and my own id, rather than
  // a relay to a member.
  if (user_id == kCGlobalMcuUser) {
    const uint32_t view = CGlobal_McuViewId(video_channel);
    ZVByteAppender packet;
    packet.U32(add != 0 ? kCGlobalCmdViewMcuAdd : kCGlobalCmdViewMcuRemove);
    packet.U32(view);
    packet.U32(1);
    packet.U32(CGlobal_OwnUserID(g));
    CGlobal_Send(g, CGlobalSendPath::kCmd, packet.b);
    ZVLog_Printf(0, "View MCU View GID[%X] bAdd[%d]", view, add);
    return;
  }
  ZVByteAppender body;
  // Adding puts 13 zero bytes before the channel; stopping sends the channel alone.
  if (add != 0) body.Zeros(13);
  body.U32(video_channel);
  CGlobal_SendToUser(g, user_id, add != 0 ? kCGlobalCmdViewVideo : kCGlobalCmdStopViewVideo, body.b);
}

void CGlobal_SendMonVideoNotice(CGlobal* g, uint32_t user_id, uint32_t video_channel, uint32_t value, uint32_t kind) {
  if (g == nullptr) return;
  ZVByteAppender body;
  // The body's order is kind, channel, value.
  body.U32(kind);
  body.U32(video_channel);
  body.U32(value);
  CGlobal_SendToUser(g, user_id, kCGlobalCmdMonVideo, body.b);
}

void CGlobal_SendMultiCmd(CGlobal* g, uint8_t sub_command) {
  if (g == nullptr) return;
  ZVByteAppender packet;
  // sub_command is added to the base word, so values above 255 cannot occur.
  packet.U32(kCGlobalCmdMulti + sub_command);
  packet.U32(CGlobal_OwnUserID(g));
  CGlobal_Send(g, CGlobalSendPath::kCmd, packet.b);
}

// ---------------------------------------------------------------- groups

void CGlobal_CreateGroup(CGlobal* g, uint32_t group_id, const CZOvaDWordArray_C* user_ids) {
  // The ids are copied out of the array first; a null array creates the group with no members.
  const std::vector<uint32_t> ids = IdsOf(user_ids);
  SendGroupCmd(g, ZVRoomCmd_GroupPacket(CNT_CREATE_GROUP, group_id, ids.data(), static_cast<uint32_t>(ids.size())));
}

void CGlobal_DeleteGroup(CGlobal* g, uint32_t group_id) { SendGroupCmd(g, ZVRoomCmd_DeleteGroupPacket(group_id)); }

void CGlobal_AddGroupMembers(CGlobal* g, uint32_t group_id, const CZOvaDWordArray_C* user_ids) {
  const std::vector<uint32_t> ids = IdsOf(user_ids);
  SendGroupCmd(g, ZVRoomCmd_GroupPacket(CNT_ADD_GROUP_MEMBER, group_id, ids.data(), static_cast<uint32_t>(ids.size())));
}

void CGlobal_RemoveGroupMembers(CGlobal* g, uint32_t group_id, const CZOvaDWordArray_C* user_ids) {
  const std::vector<uint32_t> ids = IdsOf(user_ids);
  SendGroupCmd(g, ZVRoomCmd_GroupPacket(CNT_DEL_GROUP_MEMBER, group_id, ids.data(), static_cast<uint32_t>(ids.size())));
}

void CGlobal_SendOtherMode(CGlobal* g, uint32_t user_id, uint8_t mode, uint8_t value) {
  if (g == nullptr) return;
  // Unlike the group commands, this packet goes on the command path with the status options.
  CGlobal_Send(g, CGlobalSendPath::kCmd, ZVRoomCmd_OtherModePacket(CGlobal_OwnUserID(g), mode, value, user_id),
               kCGlobalStatusCmdOptions);
}

// ---------------------------------------------------------------- further

void ChangedMyNickName(CGlobal* g, uint32_t user_id, const char* nickname, int32_t kind) {
  // Needs the status block. The UTF-8 flag and the room id are read together under the session
  // lock; without param the flag counts as 0.
  if (g == nullptr || g->status == nullptr) return;
  const char* given = nickname != nullptr ? nickname : "";
  uint8_t utf8 = 0;
  uint32_t room_id = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    utf8 = g->param != nullptr ? g->param->ServerUTF8 : 0;
    room_id = g->status->CurRoom.dwRoomID;
  }
  char field[33] = {};
  char converted[129] = {};
  // Conversion happens for kind 0 toward a UTF-8 server (ANSI to UTF-8) and for kind 1 toward a
  // non-UTF-8 server (UTF-8 to ANSI). Any other kind leaves the field all zero but still sends it.
  const bool convert = (utf8 != 0 && kind == 0) || (utf8 == 0 && kind == 1);
  if (kind == 0 || kind == 1) {
    int n = 0;
    if (convert) {
      n = utf8 != 0 ? ZVAnsiToUTF8_C(given, converted, sizeof converted - 1, 0)
                    : ZVUTF8ToAnsi_C(given, converted, sizeof converted - 1);
    }
    // A conversion that writes nothing keeps the name as given.
    const char* name = n > 0 ? converted : given;
    // At most 32 bytes, before a whole character.
    memcpy(field, name, ZVText_Utf8Fit(name, strnlen(name, 33), 32));
  }
  ZVByteAppender packet;
  packet.U32(kCGlobalCmdNickName);
  packet.U32(room_id);
  packet.U32(user_id);
  // Always 32 bytes. Example: a 40-byte ASCII name is measured up to 33 bytes and cut at 32; a
  // shorter one is zero padded.
  packet.Bytes(field, 32);
  CGlobal_Send(g, CGlobalSendPath::kData, packet.b);
  ZVLog_Printf(0, "ChangedMyNickName[%s]", ZVLog_Escape(given).c_str());
}

void CastUserVideo(CGlobal* g, uint32_t user_id, uint8_t cast) {
  // My own id is refused; the cast flag is added to the word, so 0 and 1 pick two different words.
  if (g == nullptr || user_id == CGlobal_OwnUserID(g)) return;
  CGlobal_SendToUser(g, user_id, 0x2340F00 + cast);
  ZVLog_Printf(0, "CastUserVideo[%u-%d]", user_id, cast);
}

void CGlobal_SendPanCmd(CGlobal* g, uint32_t user_id, uint8_t value_a, uint8_t value_b) {
  if (g == nullptr) return;
  // The body puts value_b first, then value_a.
  const uint8_t body[] = {value_b, value_a};
  CGlobal_SendToUser(g, user_id, kCGlobalCmdPan, body);
  ZVLog_Printf(0, "CGlobal_SendPanCmd [%u]", user_id);
}

void CGlobal_SVideoSendPrePos(CGlobal* g, uint32_t user_id, int32_t video_channel) {
  if (g == nullptr) return;
  const SVIDCONFIG* v = CGlobal_GetVideoConfig(g, video_channel);
  ZVByteAppender body;
  body.U8(3);
  body.U32(1);
  char name[32] = {};
  // The preset name is copied as a fixed 32-byte field, whether or not it ends in a zero.
  memcpy(name, v->pan_preset_name, sizeof name);
  body.Bytes(name, sizeof name);
  CGlobal_SendToUser(g, user_id, kCGlobalCmdPanPreset, body.b);
  ZVLog_Printf(0, "CGlobal_SVideoSendPrePos [%u]", user_id);
}

void CGlobal_SendListCmd(CGlobal* g, uint32_t value, const CZOvaDWordArray_C* user_ids, uint8_t sub_command) {
  if (g == nullptr) return;
  ZVByteAppender packet;
  // sub_command goes into the word's second byte; the id list follows value.
  packet.U32(kCGlobalCmdList + (static_cast<uint32_t>(sub_command) << 8));
  packet.U32(value);
  PutIds(packet, user_ids);
  CGlobal_Send(g, CGlobalSendPath::kCmd, packet.b);
}

int CGlobal_SendTutorPacket(CGlobal* g, uint32_t id, const uint8_t* packet, uint32_t length, uint8_t to_group) {
  // The packet needs at least its head: the first word is the channel and byte 4 the sub-command,
  // both going into the relay word.
  if (g == nullptr || packet == nullptr || length < kCGlobalTutorPacketHead) {
    ZVLog_Printf(0, "CGlobal_SendTutorPacket: packet of %u bytes shorter than its head, refused", length);
    return 0;
  }
  const uint32_t channel = ZVByteReader::U32At(packet, length, 0);
  const uint32_t word = kCGlobalCmdUserCmd + ((channel & 0xFF) << 8) + packet[4];
  SendTo(g, to_group != 0, id, word, std::span<const uint8_t>(packet + kCGlobalTutorPacketHead, length - 5),
         CGlobalSendPath::kData);
  // Returns 1 once the packet is passed to SendTo, whatever the send door reports.
  return 1;
}

void CGlobal_SendOtherModeData(CGlobal* g, uint32_t id, uint8_t value, const uint8_t* data, uint32_t length,
                               uint8_t to_group) {
  // A null data pointer is accepted only with length 0, which sends the mode byte, value and a
  // zero length.
  if (g == nullptr || (data == nullptr && length != 0)) return;
  ZVByteAppender body;
  body.U8(kCGlobalOtherModeDataBlock);
  body.U8(value);
  body.U32(length);
  if (length > 0) body.Bytes(data, length);
  SendTo(g, to_group != 0, id, kCGlobalCmdOtherModeData, body.b, CGlobalSendPath::kData);
}

int32_t CGlobal_SendRawData(CGlobal* g, const uint8_t* packet, uint32_t length) {
  if (g == nullptr || packet == nullptr) return 0;
  // The bytes go out on the data path exactly as given, with no relay framing.
  return CGlobal_Send(g, CGlobalSendPath::kData, std::span<const uint8_t>(packet, length));
}

// ---------------------------------------------------------------- whiteboard

void CGlobal_SendPageNum(CGlobal* g, int32_t page, uint32_t document_id, const char* page_name) {
  if (g == nullptr) return;
  // A null page name goes out as an empty name.
  const std::string name = page_name != nullptr ? page_name : "";
  ZVLog_Printf(0, "CGlobal_SendPageNum [%u - %d] [%s]", document_id, page, ZVLog_Escape(name).c_str());
  SendWhiteboard(g, ZVEWBPackPageChange(static_cast<uint32_t>(page), document_id, name));
}

void CGlobal_EWB_SendAddGraph(CGlobal* g, int32_t page, uint32_t document_id, const CZVEWBGraph_C* graph) {
  if (g == nullptr || graph == nullptr) return;
  ZVLog_Printf(0, "CGlobal_EWB_SendAddGraph [%u]", graph->sequence);
  // The graph carries the page and document it was drawn on; a caller's
  // other page or document is not the graph's and is logged.
  if (graph->page != static_cast<uint32_t>(page) || graph->document_id != document_id) {
    ZVLog_Printf(0, "CGlobal_EWB_SendAddGraph: graph of page %u document %u sent for page %d document %u", graph->page,
                 graph->document_id, page, document_id);
  }
  // The graph is sent even after the mismatch is logged.
  SendWhiteboard(g, ZVEWBPackGraphRecord(*graph));
}

void CGlobal_EWB_SendDelGraph(CGlobal* g, const CZVEWBGraph_C* graph) {
  if (g == nullptr || graph == nullptr) return;
  ZVLog_Printf(0, "CGlobal_EWB_SendDelGraph [%u]", graph->sequence);
  // The delete uses the graph's own page, owner, sequence and document, not the current page.
  SendWhiteboard(g, ZVEWBPackDelete(graph->page, graph->owner, graph->sequence, graph->document_id));
}

void CGlobal_EWB_SendFlush(CGlobal* g, int32_t page, uint32_t document_id, uint8_t mode) {
  if (g == nullptr) return;
  ZVLog_Printf(0, "CGlobal_EWB_SendFlush [%u]", mode);
  // mode is passed through into the clear record.
  SendWhiteboard(g, ZVEWBPackClear(static_cast<uint32_t>(page), document_id, mode));
}

uint32_t CGlobal_EWB_GiveBack(CGlobal* g) {
  CZVEWBData_C* board = Whiteboard(g);
  if (board == nullptr) return 0;
  std::vector<std::vector<uint8_t>> records = CGlobal_EWB_BoardRecords(*board);
  // The number of graph records is taken before the deletes are added, so the logs can tell the
  // two apart.
  const size_t graphs = records.size();
  // Behind the graphs, what the board took off: a member who missed the
  // delete gives the graph back too, and the delete must reach the room
  // again after him.  Without the right to take anything off, nothing.
  if (CGlobal_EWB_Me(g != nullptr ? g->status : nullptr).erase != ZVEWBErase::kNothing) {
    // The deletes come after every graph record, so a member who gives a removed graph back sees
    // it taken off again.
    for (std::vector<uint8_t>& r : ErasureRecords(board->Tombstones())) records.push_back(std::move(r));
  }
  // The records are packed into whiteboard lists, and CGlobal_EWB_SendLists drives the sending
  // through the three callbacks below.
  const std::vector<CGlobalBoardList> lists = CGlobal_EWB_BoardLists(records);
  CGlobalGiveBackPath path;
  path.send = [g](std::span<const uint8_t> list) {
    // A list counts as sent when the group send returns more than 0.
    return CGlobal_SendToGroup(g, kZVRelayWholeRoom, kCGlobalCmdWhiteboardList, list) > 0;
  };
  path.wait_for_room = [g](uint32_t wait_ms) { CGlobal_WaitSendDrained(g, wait_ms); };
  // A loss meanwhile: the next return gives the board back again.
  path.in_room = [g] { return !CGlobal_IsReconnecting(g) && !g->link_down.load(); };
  const CGlobalGiveBackResult r = CGlobal_EWB_SendLists(lists, path);
  ZVLog_Printf(0, "CGlobal_EWB_GiveBack: %u of %zu graphs given back to the room in %u lists", r.graphs_sent,
               records.size(), r.lists_sent);
  if (records.size() > graphs) {
    ZVLog_Printf(0, "CGlobal_EWB_GiveBack: %zu of those records name graphs taken off", records.size() - graphs);
  }
  if (r.graphs_lost > 0) {
    ZVLog_Printf(
        0, "CGlobal_EWB_GiveBack: %u graphs not given back: %s", r.graphs_lost,
        r.room_lost ? "the room was lost again (they go at the next return)" : "the send queue had no room for them");
  }
  // Only the records sent count in the result, not those lost to a full queue or another loss.
  return r.graphs_sent;
}

void CGlobal_EWB_GiveBackIfDue(CGlobal* g) {
  if (g == nullptr) return;
  // Marked before the due flag is taken, so a board act never finds both
  // clear while the give-back is still to come.
  g->board_giving_back.store(true);
  // exchange clears the due flag and reads it in one step, so of two callers only one runs the
  // give-back.
  if (g->board_give_back.exchange(false)) (void)CGlobal_EWB_GiveBack(g);
  g->board_giving_back.store(false);
}

bool CGlobal_EWB_CanReachRoom(CGlobal* g) {
  if (g == nullptr) return false;
  // The due flag first: it is cleared only after the running one is set.
  if (g->board_give_back.load() || g->board_giving_back.load()) return false;
  // With no give-back pending, the room counts as reachable only when the link is up and not
  // reconnecting.
  return !CGlobal_IsReconnecting(g) && !g->link_down.load();
}

void CGlobal_EWB_GetCurPage(CGlobal* g, uint32_t* document_id, int32_t* page) {
  // Without a board the outputs are left unchanged.
  if (CZVEWBData_C* ewb = Whiteboard(g)) ewb->GetCurDirPage(document_id, page);
}

CZVEWBGraph_C* CGlobal_EWB_GetCurGraph(CGlobal* g) {
  CZVEWBData_C* ewb = Whiteboard(g);
  return ewb != nullptr ? ewb->GetDrawingGraph() : nullptr;
}

void CGlobal_EWB_BeginGraph(CGlobal* g, uint32_t type, uint32_t x, uint32_t y) {
  // A new graph is always begun with my own id as its owner.
  if (CZVEWBData_C* ewb = Whiteboard(g)) ewb->BeginGraph(CGlobal_OwnUserID(g), type, x, y);
}

void CGlobal_EWB_SetPen(CGlobal* g, uint32_t colour, uint32_t fill_colour, uint32_t pen_width, uint32_t style,
                        uint32_t fill_mode, uint32_t keep) {
  if (CZVEWBData_C* ewb = Whiteboard(g)) ewb->SetGraphStyle(colour, fill_colour, pen_width, style, fill_mode, keep);
}

void CGlobal_EWB_AddPoint(CGlobal* g, uint32_t x, uint32_t y) {
  if (CZVEWBData_C* ewb = Whiteboard(g)) ewb->AddGraphPoint(x, y);
}

void CGlobal_EWB_EndGraph(CGlobal* g) {
  CZVEWBData_C* ewb = Whiteboard(g);
  if (ewb == nullptr) return;
  // The graph is ended before the page is read and the drawing graph fetched, so what is recorded
  // and sent is the finished graph.
  ewb->EndGraph();
  uint32_t document_id = 0;
  int32_t page = 0;
  ewb->GetCurDirPage(&document_id, &page);
  const CZVEWBGraph_C* graph = ewb->GetDrawingGraph();
  if (graph != nullptr)
    g->board_strokes.Finished(graph->document_id, static_cast<int32_t>(graph->page), graph->sequence);
  CGlobal_EWB_SendAddGraph(g, page, document_id, graph);
}

void CGlobal_EWB_BeginStroke(CGlobal* g) {
  // Opens a stroke in board_strokes; CGlobal_EWB_EndStroke closes it.
  if (g != nullptr) g->board_strokes.Open();
}

void CGlobal_EWB_EndStroke(CGlobal* g) {
  if (g != nullptr) g->board_strokes.Close();
}

std::unique_ptr<CZVEWBGraph_C> CGlobal_EWB_Undo(CGlobal* g) {
  CZVEWBData_C* ewb = Whiteboard(g);
  if (ewb == nullptr) return nullptr;
  if (!CGlobal_EWB_CanReachRoom(g)) {
    // Undone here and not in the room, it would come back with the
    // others' boards after the return.
    ZVLog_Printf(0, "CGlobal_EWB_Undo: the room cannot be reached now; nothing undone");
    return nullptr;
  }
  if (MyErase(g, "CGlobal_EWB_Undo") == ZVEWBErase::kNothing) return nullptr;
  uint32_t document_id = 0;
  int32_t page = 0;
  ewb->GetCurDirPage(&document_id, &page);
  // The board takes only what is held for me (CZVEWBData_C): my id may
  // have been another's before a server's return.
  const uint32_t own = CGlobal_OwnUserID(g);
  std::unique_ptr<CZVEWBGraph_C> graph = ewb->UndoGraph(document_id, page, own);
  if (!graph) return nullptr;
  // The rest of its stroke goes with it, in the same delete record, so
  // every member sees the drag go at one press.
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  if (const std::optional<CGlobalBoardStrokes::Run> run =
          g->board_strokes.Take(graph->document_id, static_cast<int32_t>(graph->page), graph->sequence)) {
    for (const std::unique_ptr<CZVEWBGraph_C>& other :
         ewb->TakeGraphs(graph->document_id, static_cast<int32_t>(graph->page), graph->owner, run->first, run->last)) {
      keys.emplace_back(other->owner, other->sequence);
    }
  }
  keys.emplace_back(graph->owner, graph->sequence);
  ZVLog_Printf(0, "CGlobal_EWB_SendDelGraph [%u] with %zu graphs", graph->sequence, keys.size());
  SendErasure(g, graph->document_id, graph->page, std::move(keys), true);
  // The undone graph passes to the caller; the other graphs of its run are freed when the loop
  // ends.
  return graph;
}

namespace {

// A clear of the page (mode 0) or the document (1): with the chair's
// powers every graph, as the record says; with the whiteboard right only
// what the user drew, named in deletes, so that no member's board (an
// older one too) takes another's graphs for it.
void Clear(CGlobal* g, uint32_t document_id, int32_t page, uint8_t mode, const char* what) {
  // Both clears go through here: mode 0 clears the page, mode 1 the document.
  CZVEWBData_C* ewb = Whiteboard(g);
  if (ewb == nullptr) return;
  if (!CGlobal_EWB_CanReachRoom(g)) {
    ZVLog_Printf(0, "%s: the room cannot be reached now; nothing cleared", what);
    return;
  }
  const ZVEWBErase erase = MyErase(g, what);
  if (erase == ZVEWBErase::kNothing) return;
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  if (erase == ZVEWBErase::kAny) {
    // The board gives back the keys of what it removed, page or document by mode.
    for (const ZVEWBTombstones::Entry& e : mode == 0 ? ewb->ClearPage(document_id, page) : ewb->ClearDir(document_id)) {
      keys.emplace_back(e.owner, e.sequence);
    }
    // The clear record goes out first; the removed keys are then only kept (send_now false), in
    // case the link turns out lost.
    CGlobal_EWB_SendFlush(g, page, document_id, mode);
    SendErasure(g, document_id, static_cast<uint32_t>(page), std::move(keys), false);
    return;
  }
  for (const std::unique_ptr<CZVEWBGraph_C>& taken :
       ewb->TakeHeldGraphs(document_id, mode == 0 ? page : -1, CGlobal_OwnUserID(g), mode != 0)) {
    keys.emplace_back(taken->owner, taken->sequence);
  }
  ZVLog_Printf(0, "%s: %zu graphs of my own taken off", what, keys.size());
  // With the whiteboard right alone, the deletes are the only record and are sent at once.
  SendErasure(g, document_id, static_cast<uint32_t>(page), std::move(keys), true);
}

}  // namespace

void CGlobal_EWB_FlushAll(CGlobal* g, uint32_t document_id, int32_t page) {
  // Mode 0, the current page's clear.
  Clear(g, document_id, page, 0, "CGlobal_EWB_FlushAll");
}

bool CGlobal_EWB_OnlyOwnBeforeReturn(CGlobal* g) {
  CZVEWBData_C* ewb = Whiteboard(g);
  if (ewb == nullptr) return false;
  uint32_t document_id = 0;
  int32_t page = 0;
  ewb->GetCurDirPage(&document_id, &page);
  const CZVEWBData_C::OwnOnPage own = ewb->OwnGraphs(document_id, page, CGlobal_OwnUserID(g));
  return own.now == 0 && own.before > 0;
}

void CGlobal_EWB_ClearRoom(CGlobal* g) {
  if (g != nullptr) {
    // The stroke runs and kept erasures are cleared too, so nothing from the old room can be
    // undone or sent again.
    g->board_strokes.Clear();
    g->board_erasures.Clear();
  }
  if (CZVEWBData_C* ewb = Whiteboard(g)) ewb->ClearRoom();
}

void CGlobal_EWB_ClearDocument(CGlobal* g, uint32_t document_id, int32_t page) {
  // Mode 1: the whole document, whatever page is given.
  Clear(g, document_id, page, 1, "CGlobal_EWB_ClearDocument");
}

void CGlobal_EWB_LinkLost(CGlobal* g) {
  // The loss is marked with the current tick and the same window used when the erasures were sent.
  if (g != nullptr) g->board_erasures.Lost(ZVGetTickCount_C(), LossWindowMs(g));
}

void CGlobal_EWB_SendUnsure(CGlobal* g) {
  if (g == nullptr) return;
  // The unsure erasures are taken out of board_erasures, then each is sent again as deletes and
  // kept again.
  const std::vector<CGlobalBoardErasures::Erasure> unsure = g->board_erasures.TakeUnsure();
  size_t records = 0;
  for (const CGlobalBoardErasures::Erasure& e : unsure) {
    for (const std::vector<uint8_t>& record : CGlobal_EWB_DeleteRecords(e.page, e.document_id, e.keys)) {
      SendWhiteboard(g, record);
      ++records;
    }
    // Sent again into a link that could still turn out lost.
    g->board_erasures.Sent(e, ZVGetTickCount_C(), LossWindowMs(g));
  }
  // Logged only when something was sent again.
  if (!unsure.empty()) {
    ZVLog_Printf(0, "CGlobal_EWB_SendUnsure: %zu undos or clears sent again after the link came back (%zu records)",
                 unsure.size(), records);
  }
}
