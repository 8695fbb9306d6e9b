/*
 * Builds the copy of a session user record that the layers above see: each field is copied under
 * its own name, both names go through CGlobal_CopyText, and the caller's presence is attached.
 */
#include "sdk/core/CGlobalUserInfo.h"

#include "av_com/protocol/ZVSessionRecords.h"
#include "sdk/core/CGlobalCopyText.h"

CGlobalUserInfo CGlobal_UserCopy(const ZV_USERINFO& u, uint64_t presence) {
  CGlobalUserInfo c;
  c.dwUserID = u.dwUserID;
  CGlobal_CopyText(c.szUserName, u.szUserName);
  CGlobal_CopyText(c.szNickName, u.szNickName);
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
