// How members are named where names show: guests marked, namesakes told
// apart by id, the same member known by his presence or his account, a
// member chosen earlier found again, and a received chat line shown with
// its sender's label.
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

ZVSDK_UserInfo Stay(ZVSDK_UserInfo u, uint64_t presence) {
  u.presence = presence;
  return u;
}

// Two guests "Sam" differ in nothing but their presence; a member signed
// in to an account is his account, also in a new stay after a return.
TEST(MemberNames, SameMemberIsThePresenceOrTheAccount) {
  const ZVSDK_UserInfo sam = Stay(Member(900002, "Sam", true), 1);
  ZVSDK_UserInfo sam_renamed = sam;
  std::strcpy(sam_renamed.szNickName, "Samuel");
  struct Row {
    const char* name;
    ZVSDK_UserInfo a, b;
    bool same;
  };
  const Row rows[] = {
      {"a guest in the same stay", sam, sam, true},
      {"a guest who renamed himself in his stay", sam, sam_renamed, true},
      {"another guest alike under his id", sam, Stay(sam, 2), false},
      {"guests alike, neither in the room", Stay(sam, 0), Stay(sam, 0), false},
      {"a member back in a new stay", Stay(kBob, 1), Stay(kBob, 2), true},
      {"a member under another id in a new stay", Stay(kHal5, 1), Stay(Member(5, "Hal", false, "hal2"), 2), false},
      {"a guest and a member alike", Stay(kBob, 1), Stay(Member(7, "Bob", true), 2), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SameMember(r.a, r.b), r.same);
    EXPECT_EQ(SameMember(r.b, r.a), r.same);
  }
}

// Where a member chosen earlier stands in the room now: here (as whom he
// is now), maybe the one alike who is here, or gone.
TEST(MemberNames, AMemberChosenIsFoundAgainOnlyWhenHeIsKnown) {
  const ZVSDK_UserInfo sam1 = Stay(Member(900001, "Sam", true), 11);
  const ZVSDK_UserInfo sam2 = Stay(Member(900002, "Sam", true), 12);
  const ZVSDK_UserInfo bob = Stay(kBob, 13);
  struct Row {
    const char* name;
    ZVSDK_UserInfo chosen;
    std::vector<ZVSDK_UserInfo> room;
    MemberNow now;
    uint64_t found;  // the presence of the record found (kHere)
  };
  const Row rows[] = {
      {"a guest beside his namesake", sam2, {sam1, sam2}, MemberNow::kHere, 12},
      {"guests' ids swapped by a return", sam2, {Stay(sam1, 21), Stay(sam2, 22)}, MemberNow::kUncertain, 0},
      {"a guest left, a namesake stays", sam2, {sam1}, MemberNow::kUncertain, 0},
      {"a guest left, nobody alike", sam2, {bob}, MemberNow::kGone, 0},
      {"a member back after a return", bob, {Stay(kBob, 23)}, MemberNow::kHere, 23},
      {"a member's id taken by a guest of his name", bob, {Stay(Member(7, "Bob", true), 24)}, MemberNow::kGone, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const MemberFound found = FindMember(r.chosen, Room(r.room));
    EXPECT_EQ(found.now, r.now);
    EXPECT_EQ(found.record.has_value(), r.now == MemberNow::kHere);
    if (found.record) {
      EXPECT_EQ(found.record->presence, r.found);
    }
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
