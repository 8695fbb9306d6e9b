/*
 * Keeps the room's user list in the session status up to date from the room server's packets: the
 * id request, batched record requests with their answers, and users who log in or out. An id
 * answer puts every id that is not listed online into the pending array and starts
 * ZVUserList_AskBatch. That call moves up to kZVUserListBatch ids into the asked array, stamps the
 * request and arms the resend timer. A stamped answer whose stamp matches clears the asked batch
 * and asks for the next batch. Records are parsed without the lock and merged under the session
 * lock, and events are raised after it is released.
 */
#include "av_com/protocol/ZVRoomUserList.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

// Mode 1 marks an answer that carries ids rather than records, and it is also the d of the id
// request.
constexpr uint32_t kModeIds = 1;
// Encoding 3 selects compact records, which are read one after another; any other encoding is read
// as fixed slots of size bytes.
constexpr uint32_t kEncodingCompact = 3;

// Reads count records from records[0, length): compact ones follow each
// other, fixed ones start every size bytes.  false when any does not fit.
bool ReadRecords(const uint8_t* records, size_t length, uint32_t size, uint32_t count, bool compact, int width,
                 bool utf8, std::vector<ZV_USERINFO>* out) {
  out->clear();
  if (!compact) {
    // The smallest fixed record is a 4-byte id, two name fields of width bytes each, and the tail;
    // with width 32 that is 68 bytes plus the tail.
    const size_t least = 4 + 2 * static_cast<size_t>(width) + kZVUserWireTail;
    if ((count > 0 && size < least) || (size > 0 && length / size < count)) {
      ZVLog_Printf(0, "Ack Room User list: %u records of %u bytes do not fit %zu bytes, dropped", count, size, length);
      return false;
    }
  } else if (count > length / (4 + 2 + 2 + kZVUserWireTail)) {
    ZVLog_Printf(0, "Ack Room User list: %u compact records cannot fit %zu bytes, dropped", count, length);
    return false;
  }
  out->reserve(count);
  size_t position = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ZV_USERINFO user{};
    if (compact) {
      // One position runs through the whole buffer, so each compact record starts where the one
      // before it ended.
      if (!SZVProtocolAM_ReadUserRecord(records, length, &position, &user, width, false, utf8)) return false;
    } else {
      // at restarts at 0 in every slot, so any bytes in a slot after its record are skipped.
      size_t at = 0;
      const size_t offset = static_cast<size_t>(i) * size;
      // A record that fails to parse stops the loop with out only partly filled; the caller drops
      // the whole answer.
      if (!SZVProtocolAM_ReadUserRecord(records + offset, size, &at, &user, width, true, utf8)) return false;
    }
    out->push_back(user);
  }
  return true;
}

// Puts a newer record of a user into the list under the session lock and
// returns the listed record.  known may be a record listed under another
// id (match by name): it then leaves its place and is listed again under
// the new id, so the list stays in id order and every pointer to the
// record (new-user queue, the SDK core's) stays valid.
ZV_USERINFO* PutKnown(CUserList* list, ZV_USERINFO* known, const ZV_USERINFO& newer, bool keep_preserved) {
  const uint32_t preserved = known->dwPreserved;
  if (known->dwUserID != newer.dwUserID) {
    // Find works on the old id, so the record must be removed before the copy gives it the new id.
    // The scan goes forward from that index to the exact pointer, and it does not run when Find
    // returns -1.
    const int index = list->m_arrUsers.Find(known->dwUserID);
    for (int i = index; i >= 0 && i < list->m_arrUsers.GetSize(); ++i) {
      if (list->m_arrUsers.GetAt(i) == known) {
        list->m_arrUsers.RemoveAt(i);
        break;
      }
    }
    // The copy comes before Add so the record is put at the place of the new id.
    ZV_USERINFO_CopyOver(known, &newer);
    CUserList_Add(list, known);
  } else {
    ZV_USERINFO_CopyOver(known, &newer);
  }
  if (keep_preserved) known->dwPreserved = preserved;
  return known;
}

// Whether a list answer's record is the user already in the room under
// that id, as far as the record can tell: the same names and flags.  Any
// difference makes him a newcomer, with a presence of his own.
bool SamePresence(const CUserList* list, const ZV_USERINFO& known, const ZV_USERINFO& newer) {
  // Names are compared only up to the size of their fields, so fields without a terminating zero
  // still compare within bounds.
  return known.bOnline != 0 && CUserList_GetPresence(list, &known) != 0 &&
         strncmp(known.szUserName, newer.szUserName, sizeof known.szUserName) == 0 &&
         strncmp(known.szNickName, newer.szNickName, sizeof known.szNickName) == 0 &&
         known.bFlagsHigh == newer.bFlagsHigh;
}

}  // namespace

void ZVUserList_AskIds(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param) {
  (void)param;
  // The packet holds the command word, the own id and the room id. It is built under the lock and
  // sent after the lock is released; param is not used.
  ZVByteAppender packet;
  {
    std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
    packet.U32(ZVSessionCmdWord(CNT_ASK_CLSUSERLIST, kModeIds));
    packet.U32(status->MyUserInfo.dwUserID);
    packet.U32(status->CurRoom.dwRoomID);
  }
  host.SendUserListCmd(packet.b.data(), static_cast<int32_t>(packet.b.size()));
  ZVLog_Printf(0, "Ask Room user list ");
}

void ZVUserList_AskBatch(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param, bool resend) {
  host.StopTimer(kZVTimerUserListResend);
  ZVByteAppender packet;
  int asked = 0;
  {
    std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
    CZOvaDWordArray_C& pending = *status->pPendingUserIDs;
    CZOvaDWordArray_C& batch = *status->pAskedUserIDs;
    if (resend) {
      // Asked again whatever is still pending: the answer to the last batch
      // can be lost too, and the room is only complete once it arrives.
      if (batch.GetSize() == 0) return;
    } else {
      // For example, with 120 ids pending, this batch takes 50 and leaves 70; the next two
      // matching answers ask for 50 and then 20.
      batch.RemoveAll();
      if (pending.GetSize() == 0) return;
      const int n = std::min(pending.GetSize(), kZVUserListBatch);
      for (int i = 0; i < n; ++i) batch.Add(pending.GetAt(i));
      pending.RemoveAt(0, n);
    }
    const uint32_t own_id = status->MyUserInfo.dwUserID;
    // The answer is matched to this request only by an equal stamp. The tick is shifted into the
    // upper bits and ORed with the own id, and the whole 32-bit value is compared.
    status->dwAskStamp = (host.Tick() << 16) | own_id;
    asked = batch.GetSize();
    // The d of the request is AskUserType cut to 8 bits.
    packet.U32(ZVSessionCmdWord(CNT_ASK_CLSUSERLIST, static_cast<uint8_t>(param->AskUserType)));
    packet.U32(own_id);
    packet.U32(status->CurRoom.dwRoomID);
    packet.U32(status->dwAskStamp);
    packet.U32(static_cast<uint32_t>(asked));
    for (int i = 0; i < asked; ++i) packet.U32(batch.GetAt(i));
  }
  if (resend) {
    ZVLog_Printf(0, "AskForUserListByID - ResendCurAsk[%u]", static_cast<uint32_t>(asked));
  } else {
    ZVLog_Printf(0, "AskForUserListByID[%u]", static_cast<uint32_t>(asked));
  }
  // The timer is armed on every send, resends included, so a batch that gets no answer is asked
  // again every UserListResendMs.
  host.StartTimer(kZVTimerUserListResend, host.UserListResendMs());
  host.SendUserListCmd(packet.b.data(), static_cast<int32_t>(packet.b.size()));
}

void ZVUserList_OnAnswer(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param, uint8_t d, const uint8_t* payload,
                         size_t length) {
  ZVByteReader r(payload, length);
  r.Skip(4);
  const uint32_t mode = r.GetU32();
  if (!r.Ok()) {
    ZVLog_Printf(0, "Ack Room User list: answer of %zu bytes cut short, dropped", length);
    return;
  }
  // d comes from the command word. An answer whose mode disagrees with it is dropped before
  // anything is parsed.
  if (mode != d) {
    ZVLog_Printf(0, "Ack Room User list: mode %u differs from d %u, ignored", mode, d);
    return;
  }
  // For example, d 2 gives 13 | 0x20000.
  const uint32_t code = kZVUserListEventDone | (static_cast<uint32_t>(d) << 16);

  if (mode == kModeIds) {
    r.Skip(8);
    const uint32_t count = r.GetU32();
    // Checking the remaining bytes divided by 4 guarantees that each of the count reads below
    // succeeds, without multiplying count by 4.
    if (!r.Ok() || r.Remaining() / 4 < count) {
      ZVLog_Printf(0, "! Ack Room User ASK_ULIST_UID: %u ids do not fit %zu bytes, dropped", count, length);
      return;
    }
    int pending = 0;
    {
      std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
      CZOvaDWordArray_C& ids = *status->pPendingUserIDs;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = r.GetU32();
        const ZV_USERINFO* user = CUserList_Find(status->pUserList, id);
        // An id is queued only when it is unknown or offline and not already pending, so a
        // duplicate in the answer is queued once.
        if ((user == nullptr || user->bOnline == 0) && ids.Find(id) < 0) ids.Add(id);
      }
      pending = ids.GetSize();
    }
    ZVLog_Printf(0, "! Ack Room User ASK_ULIST_UID[%u - %u] ", count, static_cast<uint32_t>(pending));
    // pending also counts ids left over from earlier answers, so AskBatch may start even when this
    // answer added nothing.
    if (pending > 0) {
      ZVUserList_AskBatch(host, status, param, false);
    } else {
      host.NotifyStatus(code, nullptr, 0);
    }
    return;
  }

  uint32_t stamp = 0;
  uint32_t encoding = mode;
  // Modes without a stamp take the mode as their encoding. That is never 3 here, so those answers
  // are read as fixed records.
  const bool stamped = mode == 2 || mode == 3;
  if (stamped) {
    stamp = r.GetU32();
    encoding = r.GetU32();
  }
  const uint32_t size = r.GetU32();
  const uint32_t count = r.GetU32();
  if (!r.Ok()) {
    ZVLog_Printf(0, "Ack Room User list: answer of %zu bytes cut short, dropped", length);
    return;
  }
  const int width = ZVLogin_NameWidth(param);
  std::vector<ZV_USERINFO> records;
  // On failure nothing is merged and no event is raised. The asked batch stays as it is, so the
  // resend timer asks for it again.
  if (!ReadRecords(payload + r.Position(), r.Remaining(), size, count, encoding == kEncodingCompact, width,
                   param->ServerUTF8 != 0, &records)) {
    return;
  }
  bool next_batch = false;
  if (stamped) {
    std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
    // An answer to an older stamp is still merged, but it does not move on to the next batch.
    if (stamp == status->dwAskStamp) {
      status->pAskedUserIDs->RemoveAll();
      next_batch = true;
    }
  }
  // The next batch is asked for outside the lock, because AskBatch takes the session lock itself.
  if (next_batch) ZVUserList_AskBatch(host, status, param, false);

  ZVLog_Printf(0, "Ack Room User list[%u], dwInfoSize=%d, nCount:%d", static_cast<uint32_t>(d), static_cast<int>(size),
               static_cast<int>(count));
  {
    std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
    const uint32_t own_id = status->MyUserInfo.dwUserID;
    for (ZV_USERINFO& user : records) {
      user.bOnline = 1;
      user.dwStatus |= kZVUserStatusLoggedIn;
      // The own record keeps the status bits the session holds, not those sent by the server.
      if (user.dwUserID == own_id) user.dwStatus = status->MyUserInfo.dwStatus;
      ZV_USERINFO* listed = CUserList_Find(status->pUserList, user.dwUserID);
      if (listed != nullptr) {
        // Asked again while in the room (a lost answer asked anew), he
        // keeps his presence; back after leaving, or another under his
        // id, he enters.
        const bool stays = SamePresence(status->pUserList, *listed, user);
        // stays is computed before the copy, because the copy would make the names and flags
        // equal.
        ZV_USERINFO_CopyOver(listed, &user);
        if (!stays) CUserList_BeginPresence(status->pUserList, listed);
      } else {
        listed = ZV_USERINFO_New();
        // A record that cannot be allocated is skipped, and the rest of the answer is still
        // merged.
        if (listed == nullptr) continue;
        *listed = user;
        listed->pAppData = nullptr;
        CUserList_Add(status->pUserList, listed);
        CUserList_BeginPresence(status->pUserList, listed);
      }
      if (listed->nUserType == kZVUserTypeChair) ZV_USERINFO_CopyOver(&status->ChairUserInfo, listed);
      // The queue lock is taken inside the session lock, in that order.
      std::lock_guard<CZVLocker_C> queue_lock(*status->pNewUserLock);
      status->pNewUserQueue->AddTail(listed, listed->dwUserID);
    }
  }
  ZVLog_Printf(0, "CNT_ACK_CLSUSERLIST, count:%d", static_cast<int>(count));
  // Done is posted to the event thread, unlike the Notify used when there are no pending ids.
  host.PostStatus(code, nullptr, 0);
}

void ZVUserList_OnUserLogin(ZVUserListHost& host, ZVMStatus* status, ZVMParam* param, const uint8_t* payload,
                            size_t length) {
  ZV_USERINFO user{};
  size_t position = 0;
  // The whole payload is read as one fixed record slot.
  if (!SZVProtocolAM_ReadUserRecord(payload, length, &position, &user, ZVLogin_NameWidth(param), true,
                                    param->ServerUTF8 != 0)) {
    return;  // the reader logged it
  }
  ZV_USERINFO* listed = nullptr;
  bool was_online = false;
  {
    std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
    const uint32_t own_id = status->MyUserInfo.dwUserID;
    const bool own = user.dwUserID == own_id;
    if (own) user.dwStatus = status->MyUserInfo.dwStatus;
    ZV_USERINFO* known = CUserList_Find(status->pUserList, user.dwUserID);
    // A lookup by name happens only when the id is unknown and match-by-name is on.
    if (known == nullptr && param->bMatchByName != 0) known = CUserList_FindByName(status->pUserList, user.szUserName);
    if (known != nullptr) {
      // A record that was already online and is not the own one gets an Out event first, so
      // listeners see the old presence leave before the new one enters.
      was_online = known->bOnline != 0 && !own;
      listed = PutKnown(status->pUserList, known, user, true);
    } else {
      listed = ZV_USERINFO_New();
      // If allocation fails, the lock is released and no event is raised.
      if (listed == nullptr) return;
      *listed = user;
      listed->pAppData = nullptr;
      CUserList_Add(status->pUserList, listed);
    }
    listed->dwStatus |= kZVUserStatusLoggedIn;
    listed->bOnline = 1;
    // Every reported entry is a new presence, also one under a listed id:
    // the server may have handed the id to someone else.
    CUserList_BeginPresence(status->pUserList, listed);
    if (listed->nUserType == kZVUserTypeChair) ZV_USERINFO_CopyOver(&status->ChairUserInfo, listed);
  }
  // Records are never freed while the session is in the room, so the
  // listed record outlives the events.
  if (was_online) host.NotifyStatus(kZVUserListEventOut, listed, 0);
  host.NotifyStatus(kZVUserListEventIn, listed, 0);
  ZVLog_Printf(0, "UserLogin:[%s-%s] utp[%u]",
               ZVLog_Escape({user.szUserName, strnlen(user.szUserName, sizeof user.szUserName)}).c_str(),
               ZVLog_Escape({user.szNickName, strnlen(user.szNickName, sizeof user.szNickName)}).c_str(),
               static_cast<uint32_t>(user.nUserType));
}

void ZVUserList_OnLogout(ZVUserListHost& host, ZVMStatus* status, const uint8_t* payload, size_t length) {
  ZVByteReader r(payload, length);
  // The first 4 bytes hold the id of the user who left.
  const uint32_t id = r.GetU32();
  if (!r.Ok()) {
    ZVLog_Printf(0, "CNT_LOGOUTCLS: payload of %zu bytes cut short, dropped", length);
    return;
  }
  ZV_USERINFO* user = nullptr;
  bool chair = false;
  char name[128] = {};
  {
    std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
    user = CUserList_Find(status->pUserList, id);
    // An unknown id changes nothing and raises no event.
    if (user == nullptr) return;
    user->bOnline = 0;
    user->bLeftMark = 0;
    user->cReserved3[0] = 0;
    CUserList_EndPresence(status->pUserList, user);
    chair = user->nUserType == kZVUserTypeChair;
    if (chair) memset(&status->ChairUserInfo, 0, sizeof status->ChairUserInfo);
    // At most 127 bytes are copied, so name always ends with a zero.
    memcpy(name, user->szUserName, sizeof name - 1);
  }
  ZVLog_Printf(0, chair ? "Tch Logout:[%s]" : "UserLogout:[%s]", ZVLog_Escape(name).c_str());
  // user is used after the lock is released. The record is only marked offline, not taken out of
  // the list.
  host.NotifyStatus(kZVUserListEventOut, user, 0);
}

void ZVUserList_OnMultiLogout(ZVUserListHost& host, ZVMStatus* status, const uint8_t* payload, size_t length) {
  ZVByteReader r(payload, length);
  const uint32_t count = r.GetU32();
  // Fewer than one id, or a count that does not fit in 4 bytes per id, drops the packet.
  if (!r.Ok() || count < 1 || r.Remaining() / 4 < count) {
    ZVLog_Printf(0, "CNT_MULTI_LOGOUTCLS: %u ids in %zu bytes, ignored", count, length);
    return;
  }
  std::vector<ZV_USERINFO*> gone;
  {
    std::lock_guard<CZVLocker_C> lock(ZVMStatus_SessionLock(status));
    const uint32_t own_id = status->MyUserInfo.dwUserID;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = r.GetU32();
      // The own id never raises a leave event.
      if (id == own_id) continue;
      if (ZV_USERINFO* user = CUserList_Find(status->pUserList, id)) gone.push_back(user);
    }
  }
  // The events are raised after the lock is released, and the records themselves are not changed.
  for (ZV_USERINFO* user : gone) host.NotifyStatus(kZVUserListEventOut, user, 0);
}
