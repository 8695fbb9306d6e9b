// How members are named where names show: guests marked, namesakes told
// apart by id, the same member known by id, names and guest bit, and a
// received chat line shown with its sender's label.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/windows/room/MemberNames.h"

namespace {

ZVSDK_UserInfo Member(uint32_t id, const char* nick, bool guest = false, const char* login = nullptr) {
  ZVSDK_UserInfo u{};
  u.dwUserID = id;
  std::strncpy(u.szNickName, nick, sizeof u.szNickName - 1);
  std::strncpy(u.szUserName, login != nullptr ? login : nick, sizeof u.szUserName - 1);
  if (guest) u.bFlagsHigh = kCGlobalUserFlagGuest;
  return u;
}

std::vector<ZVSDK_User> Room(const std::vector<ZVSDK_UserInfo>& members) {
  std::vector<ZVSDK_User> room;
  for (const ZVSDK_UserInfo& u : members) room.push_back(ZVSDK_User{u});
  return room;
}

const ZVSDK_UserInfo kAlice = Member(1001, "Alice", false, "alice");
const ZVSDK_UserInfo kFakeAlice = Member(900002, "Alice", true, "al");
const ZVSDK_UserInfo kIvy = Member(900000, "Ivy", true);
const ZVSDK_UserInfo kHal5 = Member(5, "Hal");
const ZVSDK_UserInfo kHal6 = Member(6, "Hal");
const ZVSDK_UserInfo kBob = Member(7, "Bob");

TEST(MemberNames, Labels) {
  struct Row {
    const char* name;
    ZVSDK_UserInfo user;
    std::vector<ZVSDK_UserInfo> room;
    const char* label;
  };
  const Row rows[] = {
      {"a member alone under his name", kBob, {kAlice, kBob}, "Bob"},
      {"his own entry is no namesake", kAlice, {kAlice}, "Alice"},
      {"a guest is marked", kIvy, {kAlice, kIvy}, "Ivy (guest)"},
      {"a guest not yet listed is marked", kIvy, {}, "Ivy (guest)"},
      {"the chair beside a guest of her name", kAlice, {kAlice, kFakeAlice}, "Alice (ID 1001)"},
      {"a guest with the chair's name", kFakeAlice, {kAlice, kFakeAlice}, "Alice (guest, ID 900002)"},
      {"two members of one name, first", kHal5, {kHal5, kHal6}, "Hal (ID 5)"},
      {"two members of one name, second", kHal6, {kHal5, kHal6}, "Hal (ID 6)"},
      {"a name with a place marker stays as typed", Member(8, "a%2b", true), {}, "a%2b (guest)"},
      {"names differ in case", Member(9, "alice"), {kAlice}, "alice"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(MemberLabel(r.user, Room(r.room)).toStdString(), r.label);
  }
}

TEST(MemberNames, SameMemberIsIdNamesAndGuestBit) {
  ZVSDK_UserInfo renamed = kBob;
  std::strcpy(renamed.szNickName, "Bobby");
  ZVSDK_UserInfo other_login = kBob;
  std::strcpy(other_login.szUserName, "bob2");
  ZVSDK_UserInfo turned_guest = kBob;
  turned_guest.bFlagsHigh = kCGlobalUserFlagGuest;
  ZVSDK_UserInfo other_bits = kBob;
  other_bits.bFlagsHigh = 0x4;
  struct Row {
    const char* name;
    ZVSDK_UserInfo a, b;
    bool same;
  };
  const Row rows[] = {
      {"the same record", kBob, kBob, true},
      {"other high flags than the guest bit", kBob, other_bits, true},
      {"another id", kHal5, kHal6, false},
      {"the id handed to another guest", kIvy, Member(900000, "Jay", true), false},
      {"another display name", kBob, renamed, false},
      {"another login name", kBob, other_login, false},
      {"a guest now", kBob, turned_guest, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SameMember(r.a, r.b), r.same);
  }
}

TEST(MemberNames, ChatLinesShowTheSendersLabel) {
  const std::vector<ZVSDK_UserInfo> room = {kAlice, kFakeAlice, kIvy, kBob};
  struct Row {
    const char* name;
    ZVSDK_UserInfo sender;
    const char* line;
    const char* shown;
  };
  const Row rows[] = {
      {"a member to all", kBob, "Bob: hi", "Bob: hi"},
      {"a member's line without his name", kBob, "plaintext", "plaintext"},
      {"a guest to all", kIvy, "Ivy: hi", "Ivy (guest): hi"},
      {"a guest to me", kIvy, "Ivy==>Bob: hi", "Ivy (guest)==>Bob: hi"},
      {"the chair beside her namesake", kAlice, "Alice: hi", "Alice (ID 1001): hi"},
      {"a guest in the chair's name", kFakeAlice, "Alice: hi", "Alice (guest, ID 900002): hi"},
      {"a guest writing another's name", kIvy, "Alice: hi", "Ivy (guest): Alice: hi"},
      {"a guest writing a longer name", kIvy, "Ivyy: hi", "Ivy (guest): Ivyy: hi"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(LabelChatSender(QString::fromUtf8(r.line), r.sender, Room(room)).toStdString(), r.shown);
  }
}

}  // namespace
