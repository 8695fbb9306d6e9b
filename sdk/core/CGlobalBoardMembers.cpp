#include "sdk/core/CGlobalBoardMembers.h"

#include <mutex>

#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "sdk/core/CGlobalUserInfo.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

// The record's user in the room: his type and bits from record, his
// presence from the list (0 when he has none), own_stay the user's own.
ZVEWBMember Member(const ZV_USERINFO& record, uint64_t presence, uint64_t own_stay) {
  ZVEWBMember m;
  const bool guest = (record.bFlagsHigh & kCGlobalUserFlagGuest) != 0;
  if (presence == 0) return m;  // not in the room
  m.keeps_id = !guest;
  m.holder = guest ? kCGlobalBoardGuestHolder | (own_stay & 0x0FFFFFFFu) << 32 | record.dwUserID
                   : kCGlobalBoardAccountHolder | record.dwUserID;
  const int32_t type = record.nUserType;
  if (type == kZVUserTypeChair || type == kZVUserTypeAssistant || type == kZVUserTypeSpecial) {
    m.erase = ZVEWBErase::kAny;
  } else if ((record.dwStatus & (ST_WB | ST_SPEAKER)) != 0) {
    m.erase = ZVEWBErase::kOwn;
  }
  return m;
}

}  // namespace

ZVEWBMember CGlobal_EWB_MemberOf(ZVMStatus* status, uint32_t user_id) {
  if (status == nullptr || user_id == 0) return {};
  std::scoped_lock lock(ZVMStatus_SessionLock(status));
  const CUserList* list = status->pUserList;
  if (list == nullptr) return {};
  const ZV_USERINFO* listed = CUserList_Find(list, user_id);
  if (listed == nullptr) return {};
  const uint64_t presence = CUserList_GetPresence(list, listed);
  const ZV_USERINFO* own = CUserList_Find(list, status->MyUserInfo.dwUserID);
  const uint64_t own_stay = own != nullptr ? CUserList_GetPresence(list, own) : 0;
  // The own record stands apart from the list and holds the own bits.
  const ZV_USERINFO& record = user_id == status->MyUserInfo.dwUserID ? status->MyUserInfo : *listed;
  return Member(record, presence, own_stay);
}

ZVEWBMember CGlobal_EWB_Me(ZVMStatus* status) {
  if (status == nullptr) return {};
  uint32_t own = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(status));
    own = status->MyUserInfo.dwUserID;
  }
  return CGlobal_EWB_MemberOf(status, own);
}
