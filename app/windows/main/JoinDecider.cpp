/*
 * Turns the signed-in account and a chosen room into one of three join requests (guest,
 * enterprise, own room) and, for IP builds, fills a login string field by field. Each public
 * decision function splits the account name and hands the parts to one of three builders in the
 * anonymous namespace. Each builder fills only the JoinArgs fields its kind uses and leaves the
 * rest empty, so two equal decisions compare equal. Nothing keeps state, so calls can come in any
 * order.
 */
#include "app/windows/main/JoinDecider.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <string_view>

#include "sdk/core/ZVLoginString.h"

namespace {

// The value goes in as UTF-8 with its byte length given explicitly, so the view covers the whole
// buffer rather than stopping at a terminator.
void AddText(ZVLoginString& text, const char* name, const QString& value) {
  QByteArray utf8 = value.toUtf8();
  text.Add(name, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  // The copy can be a password.
  std::fill(utf8.begin(), utf8.end(), '\0');
}

// A guest join names the user by the part after "|" only: for "corp|user1" it carries user "user1"
// and no company. The display name comes from the account's nickname.
JoinArgs Guest(const JoinAccount& account, const QString& roomId, const QString& roomPassword) {
  JoinArgs args;
  args.kind = JoinKind::kGuest;
  args.userName = SplitAccountName(account.accountName).user;
  args.roomId = roomId;
  args.roomPassword = roomPassword;
  args.nickName = account.nickName;
  return args;
}

// Carries both halves of the split name, the account's password and the room's password; nickName
// stays empty.
JoinArgs Enterprise(const AccountName& name, const QString& password, const QString& roomId,
                    const QString& roomPassword) {
  JoinArgs args;
  args.kind = JoinKind::kEnterprise;
  args.companyName = name.company;
  args.userName = name.user;
  args.password = password;
  args.roomId = roomId;
  args.roomPassword = roomPassword;
  return args;
}

// Carries the account's password but no room password, no company and no nickname.
JoinArgs OwnRoom(const AccountName& name, const QString& password, const QString& roomId) {
  JoinArgs args;
  args.kind = JoinKind::kOwnRoom;
  args.userName = name.user;
  args.password = password;
  args.roomId = roomId;
  return args;
}

}  // namespace

// Splits at every "|": "corp|user1" gives company "corp" and user "user1". With no "|" the whole
// text is the user and the company is empty. Pieces after the second are dropped, so "a|b|c" gives
// user "b".
AccountName SplitAccountName(const QString& accountName) {
  const QStringList pieces = accountName.split(u'|');
  if (pieces.size() < 2) return {QString(), accountName};
  return {pieces[0], pieces[1]};
}

JoinArgs DecideListJoin(const JoinAccount& account, const RoomEntry& room) {
  const AccountName name = SplitAccountName(account.accountName);
  const int64_t id = room.RoomIdValue();
  // logInStyle 0 is a company member: the two demo room ids join as a guest with the room's
  // password, and any other room joins as an enterprise member.
  if (account.logInStyle == 0) {
    if (id == kDemoRoom1 || id == kDemoRoom2) return Guest(account, room.roomId, room.roomPass);
    return Enterprise(name, account.password, room.roomId, room.roomPass);
  }
  // Any other style: a room whose default flag is non-zero joins as owner, and every other room
  // joins as a guest.
  if (room.DefaultRoomValue() != 0) return OwnRoom(name, account.password, room.roomId);
  return Guest(account, room.roomId, room.roomPass);
}

JoinArgs DecideNumberJoin(const JoinAccount& account, int64_t roomLoginMode, const QString& roomId,
                          const QString& roomPassword) {
  const AccountName name = SplitAccountName(account.accountName);
  // Mode 2 is checked before the account kind, so a company member joins such a room as a guest
  // too.
  if (roomLoginMode == 2) return Guest(account, roomId, roomPassword);
  if (account.logInStyle == 0) return Enterprise(name, account.password, roomId, roomPassword);
  return OwnRoom(name, account.password, roomId);
}

JoinArgs GuestJoin(const JoinAccount& account, const QString& roomId, const QString& roomPassword) {
  return Guest(account, roomId, roomPassword);
}

void BuildIpLoginString(ZVLoginString& text, const QString& server, const QString& userName, const QString& password,
                        const QString& roomId, bool listJoin) {
  AddText(text, "SrvIP", server);
  AddText(text, "UserName", userName);
  AddText(text, "Password", password);
  AddText(text, "RoomID", roomId);
  // Only list joins add the two encoding keys; typed numbers send the four fields alone.
  if (listJoin) {
    text.Add("serverUTF8", "0");
    text.Add("NameEncType", "2");
  }
}
