// How the main window enters a room: from the account kind, the room and,
// for a typed number, the web service's "roomLoginMode", which of the join
// service's three joins (JoinService) is sent and with what; and, in an IP
// build, the login string the window writes itself.
//
// Pure functions; any thread.
#pragma once

#include <QString>

#include <cstdint>

#include "app/windows/main/RoomEntry.h"

class ZVLoginString;

enum class JoinKind { kGuest, kEnterprise, kOwnRoom };

// The signed-in account: "username" and "password" of the login record, the
// account kind (0 company member, 1 personal user) and the record's
// "nickname", the name the account shows under.
struct JoinAccount {
  QString accountName;
  QString password;
  int logInStyle = 0;
  QString nickName;
};

// The account name split at "|": the company, then the user.  A name
// without "|" is the user's own, with an empty company.
struct AccountName {
  QString company;
  QString user;
};
AccountName SplitAccountName(const QString& accountName);

struct JoinArgs {
  JoinKind kind = JoinKind::kGuest;
  QString companyName;
  QString userName;
  QString password;  // the account's (enterprise and own-room joins)
  QString roomId;
  QString roomPassword;  // guest and enterprise joins
  // Guest joins: the account's own display name, so that the member shows
  // under the same name as when he enters with his account (a guest's
  // record is named by what his join says).
  QString nickName;
  bool operator==(const JoinArgs&) const = default;
};

// A room of the lists: a company member enters the demo rooms as a guest
// and every other room as a member; a personal user enters his own room
// (isDefaultRoom) as its owner and every other room as a guest.
JoinArgs DecideListJoin(const JoinAccount& account, const RoomEntry& room);
// A typed number the web service accepted: mode 2 is a guest join with the
// typed password; otherwise the company member's join or the personal
// user's own-room join.
JoinArgs DecideNumberJoin(const JoinAccount& account, int64_t roomLoginMode, const QString& roomId,
                          const QString& roomPassword);
// The other-room pane: always a guest.
JoinArgs GuestJoin(const JoinAccount& account, const QString& roomId, const QString& roomPassword);

// An IP build's login string: server address, user name, password and room
// id; a room of the list adds "serverUTF8=0" and "NameEncType=2" (sent with
// LoginServer and ServerUTF8 NO).
void BuildIpLoginString(ZVLoginString& text, const QString& server, const QString& userName, const QString& password,
                        const QString& roomId, bool listJoin);
