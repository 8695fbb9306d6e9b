/*
 * Handles the status events the protocol raises. CGlobal_OnStatusRow splits a code into an event
 * (low 16 bits) and a sub-code (high 16 bits), finds the event's row in a fixed table and runs its
 * action. The actions parse payloads with a bounds-checked byte reader, log and drop short ones,
 * and then update the user list, the own status, gatekeeper entries or the stored update text
 * under the session lock. Follow-up events and downloads are started only after that lock is
 * released. A kick-out first marks the user as put out, stops the core's media and then empties
 * the lists.
 */
#include "sdk/core/CGlobalStatus.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalDownload.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalText.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/CZVScrCapEncSend.h"

namespace {

// One log format for every malformed payload, naming event, sub-code and length.
void LogShort(uint32_t event, uint32_t sub_code, uint32_t length, const char* what) {
  ZVLog_Printf(0, "Status event %u sub[%u]: %s in %u bytes, action skipped", event, sub_code, what, length);
}

// The listed record the event carries, or null when it is no longer in the
// list (the list is emptied at a kick-out while other workers still raise
// user events).  Session lock held.
ZV_USERINFO* Listed(ZVMStatus* s, const void* record) ZV_REQUIRES(s->pSessionLock) {
  // The match is by address, so another record carrying the same user id does not count.
  const CZOvaPtrArray_C& users = s->pUserList->m_arrUsers;
  for (int i = 0; i < users.GetSize(); ++i) {
    if (users.GetAt(i) == record) return static_cast<ZV_USERINFO*>(users.GetAt(i));
  }
  return nullptr;
}

// One table entry: an event number and the action it runs, which gets the sub-code, the payload
// and its length.
struct StatusRow {
  uint32_t event;
  void (*action)(CGlobal* g, uint32_t sub_code, void* data, uint32_t length);
};

// The first row whose event matches runs; events not listed are dropped without a word. The
// multi-command row feeds both the loss report and the chat notice, each of which keeps only its
// own sub-code.
const StatusRow kRows[] = {
    {kZVEventUserIn,
     [](CGlobal* g, uint32_t, void* data, uint32_t) { CGlobal_OnUserEnter(g, static_cast<const ZV_USERINFO*>(data)); }},
    {kZVEventUserOut, [](CGlobal* g, uint32_t, void* data,
                         uint32_t) { CGlobal_OnUserLogout(g, static_cast<const ZV_USERINFO*>(data)); }},
    {kZVEventUserStatus, [](CGlobal* g, uint32_t, void* data,
                            uint32_t length) { ResetMyStatus(g, static_cast<const uint8_t*>(data), length); }},
    {kZVEventRoomCommand,
     [](CGlobal* g, uint32_t sub, void* data, uint32_t length) {
       CGlobal_OnFileNotify(g, sub, static_cast<const uint8_t*>(data), length);
     }},
    {kZVEventKickout, [](CGlobal* g, uint32_t, void*, uint32_t) { CGlobal_OnKickedOut(g); }},
    {kZVEventNickName,
     [](CGlobal* g, uint32_t, void* data, uint32_t length) {
       CGlobal_OnNickNameChanged(g, static_cast<const uint8_t*>(data), length);
     }},
    {kZVEventMultiCmd,
     [](CGlobal* g, uint32_t sub, void* data, uint32_t length) {
       CGlobal_OnNetDetectReport(g, sub, static_cast<const uint8_t*>(data), length);
       CGlobal_OnChatServerNotice(g, sub, static_cast<const uint8_t*>(data), length);
     }},
    {kZVEventServiceCommand,
     [](CGlobal* g, uint32_t sub, void* data, uint32_t length) {
       CGlobal_OnGKStatus(g, sub, static_cast<const uint8_t*>(data), length);
     }},
    {kZVEventUpdateInfo, [](CGlobal* g, uint32_t, void* data,
                            uint32_t length) { CGlobal_OnUpdateInfo(g, static_cast<const uint8_t*>(data), length); }},
};

}  // namespace

void CGlobal_OnStatusRow(CGlobal* g, uint32_t code, void* data, uint32_t length) {
  if (g == nullptr || g->status == nullptr) return;
  // For example, code 0x00050012 gives event 0x12 and sub-code 5.
  const uint32_t event = code & 0xFFFF;
  for (const StatusRow& row : kRows) {
    if (row.event == event) {
      // A length without data is no payload at all.
      row.action(g, code >> 16, data, data != nullptr ? length : 0);
      return;
    }
  }
}

// Copies the user's discussion group id from the group map onto the listed record; a record no
// longer listed, or a user with no group entry, is left as it is.
void CGlobal_OnUserEnter(CGlobal* g, const ZV_USERINFO* user) {
  if (g == nullptr || g->status == nullptr || user == nullptr) return;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  ZV_USERINFO* listed = Listed(g->status, user);
  if (listed == nullptr || g->user_groups == nullptr) return;
  if (const auto* group = static_cast<const ZV_USERGROUP*>(g->user_groups->Lookup(listed->dwUserID))) {
    listed->dwDiscussGroupID = group->dwGroupID;
  }
}

// Payload: 32-bit bits, a set byte, a 32-bit count, then count 32-bit ids.
void ResetMyStatus(CGlobal* g, const uint8_t* data, uint32_t length) {
  if (g == nullptr || g->status == nullptr) return;
  ZVByteReader r(data, length);
  const uint32_t bits = r.GetU32();
  const uint8_t set = r.GetU8();
  const uint32_t count = r.GetU32();
  // Dividing the remainder instead of multiplying the count cannot overflow. For example, length
  // 20 leaves 11 bytes after the 9-byte head; 11 / 4 = 2 is less than a count of 3, so the notice
  // is refused.
  if (!r.Ok() || r.Remaining() / 4 < count) {
    LogShort(kZVEventUserStatus, 0, length, "status bits for more ids than present");
    return;
  }
  CGlobalUserStatusNotice notice;
  notice.bits = bits;
  notice.set = set;
  uint32_t old_bits = 0;
  uint32_t new_bits = 0;
  {
    ZVMStatus* s = g->status;
    std::scoped_lock lock(ZVMStatus_SessionLock(s));
    // Ids not in the user list are skipped and left out of the notice. A repeated id is applied
    // again, which changes nothing, and is listed twice.
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = r.GetU32();
      ZV_USERINFO* u = CUserList_Find(s->pUserList, id);
      if (u == nullptr) continue;
      // A nonzero set byte ORs the bits in; zero clears them.
      u->dwStatus = set != 0 ? (u->dwStatus | bits) : (u->dwStatus & ~bits);
      // The own record is kept in two places, the list entry and MyUserInfo, and both get the new
      // bits.
      if (id == s->MyUserInfo.dwUserID) {
        notice.mine = true;
        old_bits = s->MyUserInfo.dwStatus;
        new_bits = u->dwStatus;
        s->MyUserInfo.dwStatus = new_bits;
      }
      notice.users.push_back(id);
    }
  }
  if (notice.mine) ZVLog_Printf(0, "ResetMyStatus: [%X] Set[%X] [%X] [%d]", old_bits, bits, new_bits, set);
  if (!notice.users.empty()) {
    // The notice is passed by address and lives only for this call; it is raised only when at
    // least one id matched.
    CGlobal_OnProtocolStatus(kCGlobalEventUserStatusApplied, &notice, static_cast<uint32_t>(sizeof notice), g);
  }
}

// The auto-login room id and the last result are read under the lock. A room id of 0 or -1 means
// no automatic entry, and the room list is shown.
void CGlobal_AutoEnterRoom(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return;
  int32_t room_id = 0;
  int32_t result = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    room_id = g->param != nullptr ? g->param->m_nAutoLoginRoomID : 0;
    result = g->status->nResult;
  }
  ZVLog_Printf(0, "ASK Class list res:%d \n", result);
  if (room_id != 0 && room_id != -1) {
    // The core's own password test decides, case-sensitively, so a
    // password that differs only in case is refused here, where the
    // application still hears of it, rather than without a word later.
    const int32_t refused = CGlobal_LoginRoom(g, static_cast<uint32_t>(room_id));
    // A started login ends the work here; the room list is shown only after a refusal that the
    // relogin failure handling does not take.
    if (refused == kCGlobalLoginRoomStarted) return;
    ZVLog_Printf(0, "CGlobal_AutoEnterRoom: automatic entry of room[%d] refused [%d]", room_id, refused);
    // A reconnection whose room is gone or now wants another password
    // ends there: the list is not the user's to choose from in a meeting.
    if (CGlobal_OnReloginFailed(g, refused)) return;
  }
  CGlobal_OnProtocolStatus(kCGlobalEventShowRoomList, nullptr, 0, g);
}

// Layout: 8 skipped bytes, 32-bit path length, the path, 4 skipped bytes, a type byte, a 16-bit
// length and that many trailing bytes. Any field cut short gives no notice.
std::optional<CGlobalFileNotice> CGlobal_ReadFileNotice(const uint8_t* data, uint32_t length) {
  ZVByteReader r(data, length);
  r.Skip(8);
  const uint32_t path_length = r.GetU32();
  // An over-long path length is refused before any path byte is read.
  if (!r.Ok() || path_length > kCGlobalFileNotifyPathMax) return std::nullopt;
  const uint8_t* path = r.GetView(path_length);
  r.Skip(4);
  const uint8_t type = r.GetU8();
  const uint16_t more = r.GetU16();
  r.Skip(more);
  if (!r.Ok()) return std::nullopt;
  CGlobalFileNotice notice;
  // The path ends at its first zero byte, as the zero-terminated copy does.
  if (path_length > 0) {
    const auto* text = reinterpret_cast<const char*>(path);
    notice.path.assign(text, strnlen(text, path_length));
  }
  notice.type = type;
  return notice;
}

void CGlobal_OnFileNotify(CGlobal* g, uint32_t sub_code, const uint8_t* data, uint32_t length) {
  if (g == nullptr || sub_code != kCGlobalRoomCmdFileNotify) return;
  std::optional<CGlobalFileNotice> notice = CGlobal_ReadFileNotice(data, length);
  if (!notice) {
    LogShort(kZVEventRoomCommand, sub_code, length, "document notice without every field or with a path over 256");
    return;
  }
  // The buffer is one byte longer than the largest path and zeroed, so the copied path stays
  // zero-terminated for the log and the download.
  char path[kCGlobalFileNotifyPathMax + 1] = {};
  memcpy(path, notice->path.data(), notice->path.size());
  ZVLog_Printf(0, "CGlobal_OnFileNotify [%s] type[%u]", ZVLog_Escape(path).c_str(), notice->type);
  CGlobal_StartDownload(g, path, notice->type);
}

void CGlobal_OnKickedOut(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return;
  // Before anything else: a loss that follows, or one that came first and
  // started a re-login, must not bring the user back.
  CGlobal_OnPutOut(g);
  CGlobal_OnChatLinkLost(g);
  // The session has left room and master already; only the core's own
  // media and lists remain.
  CGlobal_StopVocCast(g);
  CGlobal_StopCastScreen(g);
  CGlobal_RVideoStopAll(g);
  {
    ZVMStatus* s = g->status;
    std::scoped_lock lock(ZVMStatus_SessionLock(s));
    {
      // The queue points into the user list, which goes now.
      std::scoped_lock queue_lock(*s->pNewUserLock);
      s->pNewUserQueue->RemoveAll();
    }
    CRoomList_RemoveAll(s->pRoomList);
    CUserList_RemoveAll(s->pUserList);
    s->MyUserInfo.dwStatus = 0;
  }
  ZVLog_Printf(0, "CGlobal_OnKickedOut: room and user lists emptied");
}

// Payload: 4 skipped bytes, 32-bit user id, 32 name bytes. The 33-byte buffer keeps the name
// zero-terminated.
void CGlobal_OnNickNameChanged(CGlobal* g, const uint8_t* data, uint32_t length) {
  if (g == nullptr || g->status == nullptr) return;
  ZVByteReader r(data, length);
  r.Skip(4);
  const uint32_t user_id = r.GetU32();
  char nick[33] = {};
  r.GetBytes(nick, 32);
  if (!r.Ok()) {
    LogShort(kZVEventNickName, 0, length, "nickname notice");
    return;
  }
  bool found = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    ZV_USERINFO* u = CUserList_Find(g->status->pUserList, user_id);
    if (u != nullptr) {
      found = true;
      // From a UTF-8 server, the wide name comes from UTF-8 and the narrow name from a local
      // conversion, with at most 31 bytes copied. Otherwise the raw bytes become the narrow name
      // and the wide name is converted from them.
      if (g->param != nullptr && g->param->ServerUTF8 != 0) {
        ZVUTF8ToUnicode_C(nick, u->wszNickName, static_cast<int>(std::size(u->wszNickName)));
        char local[32] = {};
        // A conversion that writes nothing keeps the text as it came.
        if (ZVUTF8ToAnsi_C(nick, local, sizeof local) > 0) {
          memset(u->szNickName, 0, sizeof u->szNickName);
          memcpy(u->szNickName, local, sizeof local - 1);
        } else {
          memset(u->szNickName, 0, sizeof u->szNickName);
          memcpy(u->szNickName, nick, sizeof nick);
        }
      } else {
        memset(u->szNickName, 0, sizeof u->szNickName);
        memcpy(u->szNickName, nick, sizeof nick);
        ZVAnsiToUnicode_C(nick, u->wszNickName, static_cast<int>(std::size(u->wszNickName)), 0);
      }
    }
  }
  // A user who is not listed changes nothing and is logged as NULL.
  ZVLog_Printf(0, "User[%u] Changed NickName[%s]", user_id, found ? ZVLog_Escape(nick).c_str() : "NULL");
}

void CGlobal_OnNetDetectReport(CGlobal* g, uint32_t sub_code, const uint8_t* data, uint32_t length) {
  if (g == nullptr || g->status == nullptr || sub_code != kCGlobalMultiCmdLossReport) return;
  ZVByteReader r(data, length);
  const auto loss = static_cast<int32_t>(r.GetU32());
  if (!r.Ok()) {
    LogShort(kZVEventMultiCmd, sub_code, length, "loss report");
    return;
  }
  // A loss of -1 or of 1000 and more is ignored, and so is any loss while voice arrived within the
  // silence window.
  if (loss == -1 || loss >= 1000) return;
  if (ZVGetTickCount_C() - g->last_voice_receive.load() <= kCGlobalVoiceSilenceMs) return;
  uint32_t own_id = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // Only a user whose receive protocol is 1 is switched; returning here releases the lock.
    if (g->status->MyUserInfo.nRcvProtocol != 1) return;
    own_id = g->status->MyUserInfo.dwUserID;
  }
  // Audio by transport 0 for the voice group (-5), as
  // SZVProtocolAM_NotifyRcvProtocol(protocol, 0, -5) sends it.
  const std::vector<uint8_t> packet = ZVRoomCmd_RcvProtocolPacket(own_id, static_cast<uint32_t>(-5), 0);
  CGlobal_Send(g, CGlobalSendPath::kCmd, packet, kCGlobalStatusCmdOptions);
  ZVLog_Printf(0, "CGlobal_OnNetDetectReport: loss[%d] and no voice for over %u ms, audio asked by transport 0", loss,
               kCGlobalVoiceSilenceMs);
}

// Payload: 4 skipped bytes, 32-bit entry size, 32-bit count, then count entries of that size from
// byte 12. Within an entry the id is at 11, value32 at 19, value64 at 37 and online at 59, so an
// entry needs 63 bytes; shorter ones fail their reader and are skipped.
void CGlobal_OnGKStatus(CGlobal* g, uint32_t sub_code, const uint8_t* data, uint32_t length) {
  if (g == nullptr || g->status == nullptr || sub_code != kCGlobalServiceGKStatus) return;
  ZVByteReader r(data, length);
  r.Skip(4);
  const uint32_t size = r.GetU32();
  const uint32_t count = r.GetU32();
  // count times size is formed in 64 bits, so a huge count cannot wrap past the remaining length.
  if (!r.Ok() || size < kCGlobalGKEntryMin ||
      static_cast<uint64_t>(count) * size > static_cast<uint64_t>(r.Remaining())) {
    LogShort(kZVEventServiceCommand, sub_code, length, "gatekeeper status entries");
    return;
  }
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  if (g->gatekeepers == nullptr) return;
  for (uint32_t k = 0; k < count; ++k) {
    ZVByteReader e(data + 12 + static_cast<size_t>(k) * size, size);
    e.Skip(11);
    const auto id = static_cast<int32_t>(e.GetU32());
    e.Skip(4);
    const uint32_t value32 = e.GetU32();
    e.Skip(14);
    const uint64_t value64 = e.GetU64();
    e.Skip(14);
    const auto online = static_cast<int32_t>(e.GetU32());
    if (!e.Ok()) continue;
    auto* gk = static_cast<CGlobalGatekeeper*>(g->gatekeepers->Lookup(static_cast<uint32_t>(id)));
    // Entries for gatekeepers not in the map are skipped.
    if (gk == nullptr) continue;
    gk->value32 = value32;
    gk->value64 = value64;
    gk->online = online;
  }
}

// Payload: 5 skipped bytes, a 32-bit length and the text, which is cut at its first zero.
// "CONST_SERVER" is replaced by the master address in dotted form.
void CGlobal_OnUpdateInfo(CGlobal* g, const uint8_t* data, uint32_t length) {
  if (g == nullptr || g->status == nullptr) return;
  ZVByteReader r(data, length);
  r.Skip(5);
  const uint32_t text_length = r.GetU32();
  const uint8_t* text = r.GetView(text_length);
  if (!r.Ok()) {
    LogShort(kZVEventUpdateInfo, 0, length, "update text");
    return;
  }
  uint32_t master = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    if (g->param != nullptr) master = static_cast<uint32_t>(g->param->llMasterPeerIP);
  }
  // The buffer is zeroed, and the replacement is limited to room - 1 bytes, so the stored text
  // always ends in a zero. When the result does not fit, the text is stored as sent.
  const size_t room = static_cast<size_t>(text_length) + kCGlobalUpdateInfoSpare;
  auto* stored = static_cast<char*>(calloc(room, 1));
  if (stored == nullptr) {
    ZVLog_Printf(0, "CGlobal_OnUpdateInfo: no memory for %u bytes of update text", text_length);
    return;
  }
  const auto* chars = reinterpret_cast<const char*>(text);
  const std::string_view given = text_length > 0 ? std::string_view(chars, strnlen(chars, text_length)) : "";
  const std::optional<std::string> replaced =
      CGlobal_ReplaceString(given, "CONST_SERVER", ZVInetNtoa_C(master), room - 1);
  if (replaced) {
    memcpy(stored, replaced->data(), replaced->size());
  } else {
    memcpy(stored, given.data(), given.size());
    ZVLog_Printf(0, "CGlobal_OnUpdateInfo: server address does not fit the update text of %u bytes, kept as sent",
                 text_length);
  }
  // The old text is swapped out under the lock and freed after it is released.
  char* old = nullptr;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    old = g->update_info;
    g->update_info = stored;
  }
  free(old);
}
