#include "sdk/core/CGlobalUserInfo.h"

#include <cstring>

#include "av_com/protocol/ZVSessionRecords.h"

namespace {

// Fixed text fields of the session records may be full: the copy stops at
// the field's end and stays terminated.
template <size_t N, size_t M>
void CopyText(char (&to)[N], const char (&from)[M]) {
  static_assert(N >= M);
  const size_t n = strnlen(from, M < N ? M : N - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

CGlobalUserInfo CGlobal_UserCopy(const ZV_USERINFO& u, uint64_t presence) {
  CGlobalUserInfo c;
  c.dwUserID = u.dwUserID;
  CopyText(c.szUserName, u.szUserName);
  CopyText(c.szNickName, u.szNickName);
  c.nUserType = u.nUserType;
  c.bOnline = u.bOnline;
  c.dwStatus = u.dwStatus;
  c.dwVidCapStatus = u.dwVidCapStatus;
  c.nMainVidCap = u.nMainVidCap;
  c.nCapCount = u.nCapCount;
  c.dwDiscussGroupID = u.dwDiscussGroupID;
  c.UserTypeEx = u.UserTypeEx;
  c.bFlagsHigh = u.bFlagsHigh;
  c.presence = presence;
  return c;
}
