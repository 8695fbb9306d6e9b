/*
 * Allocates and frees the session's plain records and answers small questions about a user record.
 * Each New uses nothrow new with value-initialisation, so a record comes back zero-filled or as
 * null when memory runs out. A mould owns a separately allocated stream table, so
 * ZV_MOULDINFO_Free releases that table before the mould itself.
 */
#include "av_com/protocol/ZVSessionRecords.h"

#include <new>

ZV_USERINFO* ZV_USERINFO_New() { return new (std::nothrow) ZV_USERINFO(); }
void ZV_USERINFO_Free(ZV_USERINFO* user) { delete user; }

bool ZV_USERINFO_IsTeacher(const ZV_USERINFO* user) {
  return user != nullptr && (user->nUserType == kZVUserTypeChair || user->nUserType == kZVUserTypeAssistant);
}

bool ZV_USERINFO_IsType15(const ZV_USERINFO* user) { return user != nullptr && user->nUserType == kZVUserTypeSpecial; }

bool ZV_USERINFO_IsSpeaker(const ZV_USERINFO* user) {
  return user != nullptr && (user->dwStatus & kZVUserStatusSpeaker) != 0;
}

// Null records and self-assignment are ignored. The whole record is copied, then the known
// record's pAppData is put back, so the SDK core's pointer survives the update.
void ZV_USERINFO_CopyOver(ZV_USERINFO* known, const ZV_USERINFO* newer) {
  if (known == nullptr || newer == nullptr || known == newer) return;
  void* const app_data = known->pAppData;
  *known = *newer;
  known->pAppData = app_data;
}

ZV_SROOM* ZV_SROOM_New() { return new (std::nothrow) ZV_SROOM(); }
void ZV_SROOM_Free(ZV_SROOM* room) { delete room; }

ZV_MASTERINFO* ZV_MASTERINFO_New() { return new (std::nothrow) ZV_MASTERINFO(); }
void ZV_MASTERINFO_Free(ZV_MASTERINFO* master) { delete master; }

ZV_GROUPINFO* ZV_GROUPINFO_New() { return new (std::nothrow) ZV_GROUPINFO(); }
void ZV_GROUPINFO_Free(ZV_GROUPINFO* group) { delete group; }

ZV_USERGROUP* ZV_USERGROUP_New() { return new (std::nothrow) ZV_USERGROUP(); }
void ZV_USERGROUP_Free(ZV_USERGROUP* membership) { delete membership; }

// With a stream_count of 0 no table is allocated and pStreams stays null from the zeroing.
ZV_MOULDINFO* ZV_MOULDINFO_New(uint8_t stream_count) {
  ZV_MOULDINFO* mould = new (std::nothrow) ZV_MOULDINFO();
  if (mould == nullptr) return nullptr;
  if (stream_count != 0) {
    mould->pStreams = new (std::nothrow) ZV_MOULDSTREAM[stream_count]();
    // If the table cannot be allocated, the mould is freed as well, so a caller never gets a mould
    // whose count promises streams it does not have.
    if (mould->pStreams == nullptr) {
      delete mould;
      return nullptr;
    }
  }
  mould->bStreamCount = stream_count;
  return mould;
}

void ZV_MOULDINFO_Free(ZV_MOULDINFO* mould) {
  if (mould == nullptr) return;
  // delete[] on a null table does nothing, so a mould with no streams is freed the same way.
  delete[] mould->pStreams;
  delete mould;
}
