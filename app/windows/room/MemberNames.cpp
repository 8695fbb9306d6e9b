/*
 * Builds display names and labels from SDK member records, and decides whether a record chosen
 * earlier still stands for a member of a given room. FindMember scans the room once: the first
 * record that SameMember accepts wins outright, while a look-alike seen without such a match
 * leaves the answer uncertain. FindMemberNow runs that scan over a fresh list from the SDK.
 */
#include "app/windows/room/MemberNames.h"

#include <QStringView>

#include <cstring>

#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/TextCodec.h"

namespace {

template <size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
  // Bounded by the array size, so a field that fills its array without a terminator compares no
  // further than its array.
  return std::strncmp(a, b, N) == 0;
}

}  // namespace

QString MemberName(const ZVSDK_UserInfo& user) {
  return ZVApp_EngineText(QByteArrayView(user.szNickName, strnlen(user.szNickName, sizeof user.szNickName)));
}

bool MemberIsGuest(const ZVSDK_UserInfo& user) { return (user.bFlagsHigh & kCGlobalUserFlagGuest) != 0; }

QString MemberLabel(const ZVSDK_UserInfo& user, bool namesake) {
  const QString name = MemberName(user);
  const QString id = QString::number(user.dwUserID);
  // The two-argument arg() substitutes in one pass: a name holding "%2"
  // stays as typed.
  if (MemberIsGuest(user)) {
    return namesake ? LibText("%1 (guest, ID %2)").arg(name, id) : LibText("%1 (guest)").arg(name);
  }
  return namesake ? LibText("%1 (ID %2)").arg(name, id) : name;
}

bool SameMember(const ZVSDK_UserInfo& a, const ZVSDK_UserInfo& b) {
  // A presence of zero never matches by presence, so an unknown stay is not taken for another.
  if (a.presence != 0 && a.presence == b.presence) return true;
  if (MemberIsGuest(a) || MemberIsGuest(b)) return false;
  return a.dwUserID == b.dwUserID && SameText(a.szUserName, b.szUserName) && SameText(a.szNickName, b.szNickName);
}

bool LookAlike(const ZVSDK_UserInfo& a, const ZVSDK_UserInfo& b) {
  return SameText(a.szUserName, b.szUserName) && SameText(a.szNickName, b.szNickName) &&
         MemberIsGuest(a) == MemberIsGuest(b);
}

MemberFound FindMember(const ZVSDK_UserInfo& chosen, const std::vector<ZVSDK_User>& room) {
  MemberFound found;
  for (const ZVSDK_User& u : room) {
    if (SameMember(u.pUser, chosen)) return MemberFound{MemberNow::kHere, u.pUser};
    if (LookAlike(u.pUser, chosen)) found.now = MemberNow::kUncertain;
  }
  return found;
}

MemberFound FindMemberNow(ISdk& sdk, const ZVSDK_UserInfo& chosen) {
  std::vector<ZVSDK_User> room;
  sdk.GetAllUserInfo(room);
  return FindMember(chosen, room);
}

QString LabelChatSender(const QString& line, const ZVSDK_UserInfo& sender, bool namesake) {
  const QString name = MemberName(sender);
  const QString label = MemberLabel(sender, namesake);
  // An empty name is skipped, since every line starts with it.
  if (!name.isEmpty() && line.startsWith(name)) {
    const QStringView rest = QStringView(line).mid(name.size());
    if (rest.startsWith(u": ") || rest.startsWith(u"==>")) return label + rest.toString();
  }
  // Neither a guest nor a namesake: the line stays as it came.
  if (label == name) return line;
  return label + QStringLiteral(": ") + line;
}
