// The join decision: which join each account kind sends for a listed room
// and for a number the web service accepted, with which arguments; and an
// IP build's login strings, read back by the engine's reader.
#include <gtest/gtest.h>

#include <string>

#include "app/windows/main/JoinDecider.h"
#include "sdk/core/ZVLoginString.h"

namespace {

// Builds a list entry with only the three fields the decision reads: number, room password and the
// own-room flag. In these rows "1" marks the account's own room, while "0" or the default empty
// text marks another room.
RoomEntry Room(const char* id, const char* pass, const char* isDefault = "") {
  RoomEntry e;
  e.roomId = QString::fromUtf8(id);
  e.roomPass = QString::fromUtf8(pass);
  e.isDefaultRoom = QString::fromUtf8(isDefault);
  return e;
}

// Expected arguments in field order: kind, company, user, account password, room number, room
// password. The nick name is left empty here because these accounts have no display name; the nick
// name is checked in its own test below.
JoinArgs Args(JoinKind kind, const char* company, const char* user, const char* password, const char* roomId,
              const char* roomPassword) {
  return {kind,
          QString::fromUtf8(company),
          QString::fromUtf8(user),
          QString::fromUtf8(password),
          QString::fromUtf8(roomId),
          QString::fromUtf8(roomPassword),
          QString()};
}

// In the rows, the demo numbers 1275 and 1276 turn a company member into a guest. A personal user
// joins his own room as owner and every other room as guest.
TEST(JoinDecider, ListJoins) {
  // The account name is "company|user", followed by the password, the kind (0 here and 1 below,
  // which the rows call company and personal) and an empty display name.
  const JoinAccount company{"acme|alice", "secret", 0, {}};
  const JoinAccount personal{"umx|bob", "bobpass", 1, {}};
  struct Row {
    const char* name;
    JoinAccount account;
    RoomEntry room;
    JoinArgs expected;
  };
  // For example, company with Room("1275","demo1") gives kGuest with company "", user "alice",
  // password "", room "1275" and room password "demo1". A guest join drops the company and the
  // account password but keeps the room password.
  const Row rows[] = {
      {"company member in demo room 1275: a guest", company, Room("1275", "demo1"),
       Args(JoinKind::kGuest, "", "alice", "", "1275", "demo1")},
      {"company member in demo room 1276: a guest", company, Room("1276", ""),
       Args(JoinKind::kGuest, "", "alice", "", "1276", "")},
      {"company member in another room: a member", company, Room("101", "rp"),
       Args(JoinKind::kEnterprise, "acme", "alice", "secret", "101", "rp")},
      {"personal user's own room: no room password", personal, Room("555", "rp", "1"),
       Args(JoinKind::kOwnRoom, "", "bob", "bobpass", "555", "")},
      {"personal user in another room: a guest", personal, Room("556", "rp", "0"),
       Args(JoinKind::kGuest, "", "bob", "", "556", "rp")},
      {"personal user in a demo room: a guest", personal, Room("1275", "d"),
       Args(JoinKind::kGuest, "", "bob", "", "1275", "d")},
      {"a ten-digit id keeps all its digits", company, Room("4294967295", ""),
       Args(JoinKind::kEnterprise, "acme", "alice", "secret", "4294967295", "")},
      {"a name without a bar is the user's, no company", JoinAccount{"carol", "c", 0, {}}, Room("101", ""),
       Args(JoinKind::kEnterprise, "", "carol", "c", "101", "")},
  };
  // SCOPED_TRACE tags any failure with the row's name. The comparison relies on JoinArgs having an
  // equality operator.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DecideListJoin(r.account, r.room), r.expected);
  }
}

// Mode 2 makes both kinds guests that keep the typed room password. Mode 1 makes a company member
// a member and a personal user the owner of his own room, which drops the room password. Mode 0
// behaves as mode 1 for a personal user.
TEST(JoinDecider, NumberJoinsByRoomLoginMode) {
  const JoinAccount company{"acme|alice", "secret", 0, {}};
  const JoinAccount personal{"umx|bob", "bobpass", 1, {}};
  struct Row {
    const char* name;
    JoinAccount account;
    int64_t mode;
    JoinArgs expected;
  };
  const Row rows[] = {
      {"mode 2, company member: a guest with the typed password", company, 2,
       Args(JoinKind::kGuest, "", "alice", "", "8888", "typed")},
      {"mode 2, personal user: a guest", personal, 2, Args(JoinKind::kGuest, "", "bob", "", "8888", "typed")},
      {"mode 1, company member: a member", company, 1,
       Args(JoinKind::kEnterprise, "acme", "alice", "secret", "8888", "typed")},
      {"mode 1, personal user: his own room", personal, 1, Args(JoinKind::kOwnRoom, "", "bob", "bobpass", "8888", "")},
      {"no mode, personal user: his own room", personal, 0, Args(JoinKind::kOwnRoom, "", "bob", "bobpass", "8888", "")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row uses the same number "8888" and typed password "typed", so only the account and
    // the mode vary.
    EXPECT_EQ(DecideNumberJoin(r.account, r.mode, "8888", "typed"), r.expected);
  }
}

// A guest join carries the account's display name, so the member shows
// under one name whichever join the room takes; the account's own joins
// leave it to his record.
TEST(JoinDecider, GuestJoinsCarryTheAccountsDisplayName) {
  // The fourth field is the display name, set here so the guest rows can be told apart from the
  // rows that leave the nick name empty.
  const JoinAccount company{"demo|bob", "bob123", 0, "Bob"};
  const JoinAccount personal{"umx|carol", "c", 1, "Carol Chen"};
  struct Row {
    const char* name;
    JoinArgs got;
    const char* nick;
  };
  // Three entry points are mixed here. Every guest join carries the display name, and every member
  // or own-room join carries an empty nick name.
  const Row rows[] = {
      {"company member, number in mode 2", DecideNumberJoin(company, 2, "102", "board"), "Bob"},
      {"company member, demo room of the list", DecideListJoin(company, Room("1275", "d")), "Bob"},
      {"company member, the other-room pane", GuestJoin(company, "102", "board"), "Bob"},
      {"personal user, another room of the list", DecideListJoin(personal, Room("556", "rp", "0")), "Carol Chen"},
      {"company member, number in mode 1", DecideNumberJoin(company, 1, "101", ""), ""},
      {"company member, a room of the list", DecideListJoin(company, Room("101", "")), ""},
      {"personal user, his own room", DecideListJoin(personal, Room("555", "", "1")), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got.nickName, QString::fromUtf8(r.nick));
  }
}

TEST(JoinDecider, AccountNamePieces) {
  struct Row {
    const char* text;
    const char* company;
    const char* user;
  };
  // The split happens at the first bar. "a|b|c" gives company "a" and user "b", so anything after
  // a second bar is dropped. Text with no bar is all user, and a leading bar gives an empty
  // company.
  const Row rows[] = {
      {"acme|alice", "acme", "alice"}, {"alice", "", "alice"}, {"", "", ""}, {"a|b|c", "a", "b"}, {"|bob", "", "bob"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const AccountName name = SplitAccountName(QString::fromUtf8(r.text));
    EXPECT_EQ(name.company, QString::fromUtf8(r.company));
    EXPECT_EQ(name.user, QString::fromUtf8(r.user));
  }
}

// The last argument decides whether "&serverUTF8=0&NameEncType=2" is appended after RoomID. With
// true it is appended, and with false the string ends at the room number.
TEST(JoinDecider, IpLoginStrings) {
  {
    ZVLoginString text;
    // Arguments in order: server address, user, password, room number, encoding flag.
    BuildIpLoginString(text, "10.0.0.1", "alice", "pw", "4294967295", true);
    EXPECT_EQ(text.Text(), "SrvIP=10.0.0.1&UserName=alice&Password=pw&RoomID=4294967295&serverUTF8=0&NameEncType=2");
  }
  {
    ZVLoginString text;
    // The '&' and '=' in the password come out as %26 and %3D. A reader that splits on '&'
    // therefore still sees one Password value.
    BuildIpLoginString(text, "10.0.0.1", "alice", "p&w=1", "12", false);
    // The password cannot add a key.
    EXPECT_EQ(text.Text(), "SrvIP=10.0.0.1&UserName=alice&Password=p%26w%3D1&RoomID=12");
  }
}

}  // namespace
