/*
 * C-style helpers over the user list. Every function accepts a null list and answers with nothing,
 * null, 0 or false. Lookups by id go through the key of the sorted pointer array; lookups by name,
 * by data address and by status bit scan every record in id order. Presences live in m_presence,
 * keyed by record address. They are numbered from one process-wide atomic counter, so erasing a
 * record's entry before it is freed keeps a later record at the same address from inheriting it.
 */
#include "av_com/protocol/CUserList.h"

#include <atomic>
#include <new>

#include "av_com/comHelper/ZVText.h"

namespace {

// No null or range check; every caller loops within 0..GetSize()-1.
ZV_USERINFO* UserAt(const CUserList* list, int index) {
  return static_cast<ZV_USERINFO*>(list->m_arrUsers.GetAt(index));
}

// The id -1 stands for the server acting as chair.
constexpr uint32_t kServerAsChair = 0xFFFFFFFFu;

// One count for every list of the process: a presence of an earlier
// session, or of another SDK object, is never met again.  64 bits do not
// wrap in any process's life.
std::atomic<uint64_t> g_last_presence{0};

}  // namespace

// nothrow new, so an allocation failure gives null rather than an exception.
CUserList* CUserList_Create() { return new (std::nothrow) CUserList(); }

void CUserList_Destroy(CUserList* list) {
  if (list == nullptr) return;
  CUserList_RemoveAll(list);
  delete list;
}

void CUserList_RemoveAll(CUserList* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) ZV_USERINFO_Free(UserAt(list, i));
  list->m_arrUsers.RemoveAll();
  // The presences are cleared with the records, since their keys are the addresses of records just
  // freed.
  list->m_presence.clear();
}

int CUserList_Add(CUserList* list, ZV_USERINFO* user) {
  if (list == nullptr || user == nullptr) return -1;
  return list->m_arrUsers.Add(user, user->dwUserID);
}

ZV_USERINFO* CUserList_Find(const CUserList* list, uint32_t user_id) {
  if (list == nullptr) return nullptr;
  return static_cast<ZV_USERINFO*>(list->m_arrUsers.Lookup(user_id));
}

ZV_USERINFO* CUserList_FindByName(const CUserList* list, const char* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    ZV_USERINFO* user = UserAt(list, i);
    // Compares at most the size of szUserName, so a name field without a terminator is not read
    // past its end.
    if (ZVStrNICmp_C(user->szUserName, name, sizeof user->szUserName) == 0) return user;
  }
  return nullptr;
}

ZV_USERINFO* CUserList_FindByDataAddress(const CUserList* list, uint32_t address, uint16_t port) {
  // Address 0 always gives null, even if a record carries it.
  if (list == nullptr || address == 0) return nullptr;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    ZV_USERINFO* user = UserAt(list, i);
    // Only the low 32 bits of llIP are compared. The port is compared exactly as given, with no
    // byte swap.
    if (static_cast<uint32_t>(user->llIP) == address && user->wDataPort == port) return user;
  }
  return nullptr;
}

const char* CUserList_GetName(const CUserList* list, uint32_t user_id) {
  const ZV_USERINFO* user = CUserList_Find(list, user_id);
  // The empty text is a literal, so it stays valid no matter what happens to the list later.
  return user != nullptr ? user->szUserName : "";
}

bool CUserList_IsChair(const CUserList* list, uint32_t user_id) {
  if (user_id == kServerAsChair) return true;
  return ZV_USERINFO_IsTeacher(CUserList_Find(list, user_id));
}

bool CUserList_IsSpeaker(const CUserList* list, uint32_t user_id) {
  return ZV_USERINFO_IsSpeaker(CUserList_Find(list, user_id));
}

void CUserList_GetGroupUserIDs(const CUserList* list, CZOvaDWordArray_C* ids, uint32_t group_id, uint32_t excluded_id) {
  if (ids == nullptr) return;
  ids->RemoveAll();
  // The id array is emptied before the null-list check, so a null list still leaves it empty.
  if (list == nullptr) return;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    const ZV_USERINFO* user = UserAt(list, i);
    if (user->bOnline != 0 && user->dwDiscussGroupID == group_id && user->nUserType != kZVUserTypeNotPresent &&
        user->dwUserID != excluded_id) {
      ids->Add(user->dwUserID);
    }
  }
}

void CUserList_GetUserIDs(const CUserList* list, CZOvaDWordArray_C* ids, bool all) {
  if (ids == nullptr) return;
  ids->RemoveAll();
  if (list == nullptr) return;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    const ZV_USERINFO* user = UserAt(list, i);
    // all true also takes offline users; type 15 is left out either way.
    if (user->nUserType != kZVUserTypeSpecial && (all || user->bOnline != 0)) ids->Add(user->dwUserID);
  }
}

bool CUserList_HasStatus(const CUserList* list, uint32_t user_id, uint32_t bits) {
  if (list == nullptr) return false;
  // A nonzero id looks up only that user; an unknown id gives false.
  if (user_id != 0) {
    const ZV_USERINFO* user = CUserList_Find(list, user_id);
    return user != nullptr && (user->dwStatus & bits) != 0;
  }
  // Id 0 scans every record and stops at the first one with any of the bits.
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    if ((UserAt(list, i)->dwStatus & bits) != 0) return true;
  }
  return false;
}

int CUserList_SetSpeaker(CUserList* list, uint32_t user_id, bool on) {
  ZV_USERINFO* user = CUserList_Find(list, user_id);
  if (user == nullptr) return 0;
  if (on) {
    user->dwStatus |= kZVUserStatusSpeaker;
  } else {
    user->dwStatus &= ~kZVUserStatusSpeaker;
  }
  return 1;
}

int CUserList_CountPresent(const CUserList* list) {
  if (list == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    const ZV_USERINFO* user = UserAt(list, i);
    if (user->bOnline != 0 && user->nUserType != kZVUserTypeNotPresent) ++count;
  }
  return count;
}

ZV_USERINFO* CUserList_FindType15(const CUserList* list) {
  if (list == nullptr) return nullptr;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    ZV_USERINFO* user = UserAt(list, i);
    if (user->bOnline != 0 && user->nUserType == kZVUserTypeSpecial) return user;
  }
  return nullptr;
}

bool CUserList_HasChairOnline(const CUserList* list) {
  if (list == nullptr) return false;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    const ZV_USERINFO* user = UserAt(list, i);
    // Type 15 counts as chair here, unlike in CUserList_IsChair.
    if (user->bOnline != 0 && (ZV_USERINFO_IsTeacher(user) || user->nUserType == kZVUserTypeSpecial)) return true;
  }
  return false;
}

void CUserList_RemoveIDs(CUserList* list, const CZOvaDWordArray_C* ids) {
  if (list == nullptr || ids == nullptr) return;
  for (int n = 0; n < ids->GetSize(); ++n) {
    // Find gives a single index, so each id in the array removes at most one record. An unknown id
    // is skipped.
    const int index = list->m_arrUsers.Find(ids->GetAt(n));
    if (index < 0) continue;
    // A record made later at the same address starts without a presence.
    list->m_presence.erase(UserAt(list, index));
    // The presence entry was erased first, while the pointer was still a valid key, and only then
    // is the record freed and its slot removed.
    ZV_USERINFO_Free(UserAt(list, index));
    list->m_arrUsers.RemoveAt(index);
  }
}

uint64_t CUserList_BeginPresence(CUserList* list, const ZV_USERINFO* user) {
  if (list == nullptr || user == nullptr) return 0;
  // fetch_add returns the old value, so the first presence is 1 and 0 stays free to mean none.
  // Relaxed order is enough because only the uniqueness of the number is used.
  const uint64_t presence = g_last_presence.fetch_add(1, std::memory_order_relaxed) + 1;
  // A user who already has a presence gets it overwritten by the new number.
  list->m_presence[user] = presence;
  return presence;
}

void CUserList_EndPresence(CUserList* list, const ZV_USERINFO* user) {
  if (list == nullptr || user == nullptr) return;
  list->m_presence.erase(user);
}

uint64_t CUserList_GetPresence(const CUserList* list, const ZV_USERINFO* user) {
  if (list == nullptr || user == nullptr) return 0;
  const auto found = list->m_presence.find(user);
  // A record with no entry gives 0, the same as a null argument.
  return found != list->m_presence.end() ? found->second : 0;
}
