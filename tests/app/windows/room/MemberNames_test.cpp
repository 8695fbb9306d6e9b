// How members are named where names show: guests marked, namesakes told
// apart by id (by the index of names the member list keeps as members come
// and go, renamed, are refilled in another order), the same member known by
// his presence or his account, a member chosen earlier found again, and a
// received chat line shown with its sender's label.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/windows/room/MemberNames.h"
#include "app/windows/room/MemberRoll.h"

namespace {

// Starts from a value-initialised record, so every field not set here, presence included, is zero.
// strncpy copies at most size-1 bytes, so the last byte keeps its zero and a long nick is cut, not
// left unterminated.
ZVSDK_UserInfo Member(uint32_t id, const char* nick, bool guest = false, const char* login = nullptr) {
  ZVSDK_UserInfo u{};
  u.dwUserID = id;
  std::strncpy(u.szNickName, nick, sizeof u.szNickName - 1);
  // With no login given, the login equals the nick, so two records built from one nick and id
  // match in both names.
  std::strncpy(u.szUserName, login != nullptr ? login : nick, sizeof u.szUserName - 1);
  if (guest) u.bFlagsHigh = kCGlobalUserFlagGuest;
  return u;
}

// Wraps each record in a ZVSDK_User in the given order; the labels and which namesake counts as
// first follow that order.
std::vector<ZVSDK_User> Room(const std::vector<ZVSDK_UserInfo>& members) {
  std::vector<ZVSDK_User> room;
  for (const ZVSDK_UserInfo& u : members) room.push_back(ZVSDK_User{u});
  return room;
}

// kAlice and kFakeAlice share only the nick, differing in id, login and guest bit; kHal5 and kHal6
// differ only in id, so each is the other's namesake.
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
  // Each row builds a fresh roll from its own room. The labelled user need not be in it, as the
  // empty-room guest row shows.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(MemberRoll(Room(r.room)).Label(r.user).toStdString(), r.label);
  }
}

// Whether another member bears one's name, by brute force.
bool ScanForNamesake(const ZVSDK_UserInfo& user, const std::vector<ZVSDK_User>& room) {
  // Nicks are compared byte for byte, so "alice" and "Alice" differ. An entry with the member's
  // own id is skipped, so nobody is his own namesake.
  for (const ZVSDK_User& other : room) {
    if (other.pUser.dwUserID != user.dwUserID && std::strcmp(other.pUser.szNickName, user.szNickName) == 0) return true;
  }
  return false;
}

ZVSDK_UserInfo Renamed(ZVSDK_UserInfo u, const char* nick) {
  // strncpy with size-1 leaves the last byte untouched; the memset clears it first, so the renamed
  // nick is always terminated.
  std::memset(u.szNickName, 0, sizeof u.szNickName);
  std::strncpy(u.szNickName, nick, sizeof u.szNickName - 1);
  return u;
}

// The member list's index of names through entries, exits, renames and
// refills in another order: after every step each member listed, and one
// not listed, has a namesake exactly when another member bears his name.
TEST(MemberNames, TheIndexOfNamesFollowsTheList) {
  // The three Sams differ only in id. The outsider shares the nick but is never added, to test
  // HasNamesake for someone not listed.
  const ZVSDK_UserInfo sam1 = Member(900001, "Sam", true);
  const ZVSDK_UserInfo sam2 = Member(900002, "Sam", true);
  const ZVSDK_UserInfo sam3 = Member(900003, "Sam", true);
  const ZVSDK_UserInfo outsider = Member(42, "Sam");
  struct Step {
    const char* name;
    std::function<void(MemberRoll&)> change;
    std::vector<std::string> labels;  // of the list, in order, after it
  };
  const Step steps[] = {
      {"filled",
       [&](MemberRoll& r) {
         // Assign replaces the whole list. The first step's roll holds a single Sam, so his label
         // carries no id.
         r.Assign(Room({kAlice, kHal5, sam1, kBob}));
       },
       {"Alice", "Hal", "Sam (guest)", "Bob"}},
      {"a namesake enters",
       [&](MemberRoll& r) { r.Append(sam2); },
       {"Alice", "Hal", "Sam (guest, ID 900001)", "Bob", "Sam (guest, ID 900002)"}},
      {"a third enters",
       [&](MemberRoll& r) { r.Append(sam3); },
       {"Alice", "Hal", "Sam (guest, ID 900001)", "Bob", "Sam (guest, ID 900002)", "Sam (guest, ID 900003)"}},
      {"the first of them leaves",
       [&](MemberRoll& r) { r.Erase(2); },
       {"Alice", "Hal", "Bob", "Sam (guest, ID 900002)", "Sam (guest, ID 900003)"}},
      {"one renames himself",
       [&](MemberRoll& r) { r.Replace(4, Renamed(sam3, "Samuel")); },
       {"Alice", "Hal", "Bob", "Sam (guest)", "Samuel (guest)"}},
      {"a member takes the chair's name",
       [&](MemberRoll& r) { r.Replace(2, Renamed(kBob, "Alice")); },
       {"Alice (ID 1001)", "Hal", "Alice (ID 7)", "Sam (guest)", "Samuel (guest)"}},
      {"a refill in another order, a namesake of Hal's among them",
       [&](MemberRoll& r) {
         // The new order must rebuild the index: kHal6 first and kHal5 fourth both get their ids,
         // while sam2, now the only Sam, loses his.
         r.Assign(Room({kHal6, sam2, kAlice, kHal5, Renamed(sam3, "Samuel")}));
       },
       {"Hal (ID 6)", "Sam (guest)", "Alice", "Hal (ID 5)", "Samuel (guest)"}},
      {"a refill that changes nothing",
       [&](MemberRoll& r) {
         r.Assign(Room({kHal6, sam2, kAlice, kHal5, Renamed(sam3, "Samuel")}));
       },
       {"Hal (ID 6)", "Sam (guest)", "Alice", "Hal (ID 5)", "Samuel (guest)"}},
      {"a shorter refill",
       [&](MemberRoll& r) {
         r.Assign(Room({kHal5, sam2}));
       },
       {"Hal", "Sam (guest)"}},
      {"the last leaves", [&](MemberRoll& r) { r.Erase(1); }, {"Hal"}},
      {"nobody is left", [&](MemberRoll& r) { r.Erase(0); }, {}},
      {"a place past the end changes nothing",
       [&](MemberRoll& r) {
         // On the empty roll, index 3 is past the end, and both calls must leave the labels empty.
         r.Erase(3);
         r.Replace(3, kBob);
       },
       {}},
  };
  // One roll lives through every step, so each step starts from the list the previous one left.
  // For example, after Erase(2) the list is Alice, Hal, Bob, sam2, sam3; renaming index 4 then
  // leaves sam2 as the lone "Sam (guest)".
  MemberRoll roll;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(roll);
    std::vector<std::string> labels;
    for (const ZVSDK_User& u : roll) {
      labels.push_back(roll.Label(u.pUser).toStdString());
      // After each step, the roll's index must agree with the brute-force scan for every listed
      // member.
      EXPECT_EQ(roll.HasNamesake(u.pUser), ScanForNamesake(u.pUser, roll.users())) << u.pUser.dwUserID;
    }
    EXPECT_EQ(labels, step.labels);
    // The outsider has a namesake while any Sam is listed, as after "filled", and none once
    // "nobody is left".
    EXPECT_EQ(roll.HasNamesake(outsider), ScanForNamesake(outsider, roll.users()));
  }
}

// Member leaves presence zero on both records. These rows show SameMember then compares the id,
// both names and the guest bit, ignoring other bits of bFlagsHigh such as 0x4.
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

// Copies the record and sets only its presence, the per-stay value the next tests vary.
ZVSDK_UserInfo Stay(ZVSDK_UserInfo u, uint64_t presence) {
  u.presence = presence;
  return u;
}

// Two guests "Sam" differ in nothing but their presence; a member signed
// in to an account is his account, also in a new stay after a return.
TEST(MemberNames, SameMemberIsThePresenceOrTheAccount) {
  // For guests the stay decides: the same presence matches even after a rename, while another
  // presence does not. Zero on both counts as no match. A signed-in member matches across stays
  // unless his login or guest bit differs.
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
    // Every row is checked both ways, so SameMember must give the same answer whichever record
    // comes first.
    EXPECT_EQ(SameMember(r.b, r.a), r.same);
  }
}

// Where a member chosen earlier stands in the room now: here (as whom he
// is now), maybe the one alike who is here, or gone.
TEST(MemberNames, AMemberChosenIsFoundAgainOnlyWhenHeIsKnown) {
  // Presences 11, 12 and 13 are the stays at the moment of choosing; rows using 21 to 24 stand for
  // the room after a return.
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
  // FindMember looks up the chosen member in the room as it is now. Bob chosen in stay 13 is found
  // as the record of stay 23, while a guest Bob under id 7 counts as gone.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const MemberFound found = FindMember(r.chosen, Room(r.room));
    EXPECT_EQ(found.now, r.now);
    // Only kHere carries a record. Uncertain and gone give none, so a caller has no member to act
    // on.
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
    // HasNamesake decides whether the id enters the label: kAlice and kFakeAlice share "Alice", so
    // both lines get ids. A line that does not begin with the sender's nick gets his label in
    // front, and "Ivyy" does not count as "Ivy".
    const MemberRoll roll(Room(room));
    EXPECT_EQ(LabelChatSender(QString::fromUtf8(r.line), r.sender, roll.HasNamesake(r.sender)).toStdString(), r.shown);
  }
}

}  // namespace
