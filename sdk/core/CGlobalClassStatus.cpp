/*
 * Builds the room status word from the atomic room flags and sends it. CGlobal_SendClassStatus
 * puts the word in a channel packet to one member or to the whole room; a whole-room send then
 * calls SaveClassStatus, which stores the word, with the chair bit, in the current room and its
 * room-list entry and sends it to the server. Only the chair check and the room writes take the
 * session lock, and each packet goes out after that lock is released.
 */
#include "sdk/core/CGlobalClassStatus.h"

#include <mutex>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalSend.h"

uint32_t CGlobal_RoomStatusWord(CGlobal* g, bool with_chair) {
  if (g == nullptr) return 0;
  const CGlobalRoomFlags& r = g->room;
  uint32_t word = kCGlobalRoomWordValid;
  const struct {
    bool on;
    uint32_t bit;
  } rows[] = {
      {r.StartClass.load() != 0, kCGlobalRoomStartClass},
      {r.AdminMode.load() != 0, kCGlobalRoomAdminMode},
      {r.SpeakFreeMode.load() == 0, kCGlobalRoomNotSpeakFree},
      {r.GroupDiscussMode.load() != 0, kCGlobalRoomGroupDiscuss},
      {r.BanHandup.load() != 0, kCGlobalRoomBanHandup},
      {r.StuRcvTxt.load() != 0, kCGlobalRoomStuRcvTxt},
      {r.status_bit_0x80.load() != 0, kCGlobalRoomBit0x80},
      {r.VoiceStimulated.load() != 0, kCGlobalRoomVoiceStimulated},
      {r.AllowRecord.load() != 0, kCGlobalRoomAllowRecord},
      {r.AllowWB.load() != 0, kCGlobalRoomAllowWB},
      {r.BanText.load() != 0, kCGlobalRoomBanText},
      {r.BanSendFile.load() != 0, kCGlobalRoomBanSendFile},
      {r.BanP2P.load() != 0, kCGlobalRoomBanP2P},
  };
  for (const auto& row : rows) {
    if (row.on) word |= row.bit;
  }
  // The chair bit is read only when asked for; the member notice is built with with_chair false
  // and never carries it.
  if (with_chair && g->status != nullptr) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    if (g->status->ChairUserInfo.dwUserID != 0) word |= kCGlobalRoomChairPresent;
  }
  return word;
}

void CGlobal_SendClassStatus(CGlobal* g, uint32_t user_id, uint8_t answer) {
  if (g == nullptr || g->status == nullptr) return;
  const bool whole_room = user_id == kCGlobalWholeRoom;
  // A whole-room send from a user who is neither teacher nor type 15 is dropped without a log; a
  // send to one user is not checked.
  if (whole_room && CGlobal_IsMeTeacher(g) == 0 && CGlobal_IsMeUserType15(g) == 0) return;
  const uint32_t word = CGlobal_RoomStatusWord(g, false);
  ZVByteAppender body;
  body.U8(answer != 0 ? kCGlobalOtherModeClassStatusAnswer : kCGlobalOtherModeClassStatusNotice);
  body.U32(CGlobal_OwnUserID(g));
  body.U32(word);
  if (whole_room) {
    CGlobal_SendToGroup(g, kZVRelayWholeRoom, kCGlobalCmdOtherModeData, body.b);
  } else {
    CGlobal_SendToUser(g, user_id, kCGlobalCmdOtherModeData, body.b);
  }
  ZVLog_Printf(0, "Send Status: [%X], UID[%d]", word, static_cast<int32_t>(user_id));
  // Saved after the send, with its own word built with the chair bit, so the stored word can
  // differ from the sent one by kCGlobalRoomChairPresent.
  if (whole_room) SaveClassStatus(g);
}

void SaveClassStatus(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return;
  const uint32_t word = CGlobal_RoomStatusWord(g, true);
  uint32_t room_id = 0;
  uint32_t own_id = 0;
  {
    ZVMStatus* s = g->status;
    std::scoped_lock lock(ZVMStatus_SessionLock(s));
    s->CurRoom.dwRoomStatus = word;
    room_id = s->CurRoom.dwRoomID;
    own_id = s->MyUserInfo.dwUserID;
    // The room-list entry is updated in the same hold of the lock as CurRoom, so a reader under
    // the lock sees both copies agree.
    if (ZV_SROOM* listed = CRoomList_Find(s->pRoomList, room_id)) listed->dwRoomStatus = word;
  }
  // 25 bytes in all: five 32-bit fields, one byte and one more 32-bit field (5*4 + 1 + 4).
  ZVByteAppender packet;
  packet.U32(kCGlobalCmdSaveClassStatus);
  packet.U32(room_id);
  packet.U32(own_id);
  packet.U32(0);
  packet.U32(word);
  packet.U8(0);
  packet.U32(0);
  CGlobal_Send(g, CGlobalSendPath::kCmd, packet.b);
  ZVLog_Printf(0, "SaveClassStatus: [%X]", word);
}
