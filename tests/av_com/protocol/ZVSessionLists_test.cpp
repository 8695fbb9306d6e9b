/*
 * Tests the session's user list and room list through their C functions. A fixture builds six
 * users out of id order, and the tests then check the stored order, lookup by id and by name, and
 * how an equal id is placed. They also cover chair and speaker rules, id filters by group and
 * presence, status bits and removal. Smaller tests cover the single user record's predicates and
 * field copy. The last test covers the room list's sorted insert, bounds-checked access and
 * per-room user counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"

namespace {

// One row of fixture data that MakeUser turns into a list record.
struct UserSpec {
  uint32_t id;
  const char* name;
  int32_t type;
  bool online;
  uint32_t group;
  uint32_t status;
};

// Builds a record from a spec; the name copy stops one byte short of the buffer, so an overlong
// name cannot overwrite its last byte.
ZV_USERINFO* MakeUser(const UserSpec& s) {
  ZV_USERINFO* u = ZV_USERINFO_New();
  u->dwUserID = s.id;
  strncpy(u->szUserName, s.name, sizeof u->szUserName - 1);
  u->nUserType = s.type;
  u->bOnline = s.online ? 1 : 0;
  u->dwDiscussGroupID = s.group;
  u->dwStatus = s.status;
  return u;
}

// Copies an id array into a vector, so EXPECT_EQ can compare and print the whole list at once.
std::vector<uint32_t> Ids(const CZOvaDWordArray_C& a) {
  std::vector<uint32_t> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(a.GetAt(i));
  return out;
}

// Reads m_arrUsers directly, so the tests see the stored order rather than what a lookup returns.
std::vector<uint32_t> ListOrder(const CUserList* list) {
  std::vector<uint32_t> out;
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    out.push_back(static_cast<ZV_USERINFO*>(list->m_arrUsers.GetAt(i))->dwUserID);
  }
  return out;
}

class UserListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = CUserList_Create();
    // Inserted out of order on purpose, with 0x90000000 (negative if read as signed), an online
    // user of not-present type, an offline user with status bit 0x8 and a special-type user.
    const UserSpec users[] = {
        {40, "Dora", kZVUserTypeAttendee, true, 7, 0},
        {10, "Chair", kZVUserTypeChair, true, 7, kZVUserStatusSpeaker},
        {0x90000000, "high", kZVUserTypeAttendee, true, 8, 0},
        {30, "ghost", kZVUserTypeNotPresent, true, 7, 0},
        {20, "Bob", kZVUserTypeAttendee, false, 7, 0x8},
        {50, "mcu", kZVUserTypeSpecial, true, 7, 0},
    };
    for (const UserSpec& s : users) CUserList_Add(list_, MakeUser(s));
  }
  void TearDown() override { CUserList_Destroy(list_); }

  CUserList* list_ = nullptr;
};

TEST_F(UserListTest, KeepsAscendingIdOrderAndFinds) {
  // 0x90000000 sorts last, so ids are ordered as unsigned values.
  EXPECT_EQ(ListOrder(list_), (std::vector<uint32_t>{10, 20, 30, 40, 50, 0x90000000}));
  ASSERT_NE(CUserList_Find(list_, 40), nullptr);
  EXPECT_STREQ(CUserList_Find(list_, 40)->szUserName, "Dora");
  EXPECT_EQ(CUserList_Find(list_, 0x90000000)->dwUserID, 0x90000000u);  // ids compare unsigned
  EXPECT_EQ(CUserList_Find(list_, 41), nullptr);
}

TEST_F(UserListTest, EqualIdGoesBeforeTheListedOne) {
  ZV_USERINFO* second = MakeUser({20, "Bob2", kZVUserTypeAttendee, true, 0, 0});
  // The second id 20 lands at index 1, ahead of the existing Bob, and Add returns that index.
  EXPECT_EQ(CUserList_Add(list_, second), 1);
  EXPECT_EQ(ListOrder(list_), (std::vector<uint32_t>{10, 20, 20, 30, 40, 50, 0x90000000}));
  EXPECT_EQ(list_->m_arrUsers.GetAt(1), second);
  ASSERT_NE(CUserList_Find(list_, 20), nullptr);
  EXPECT_EQ(CUserList_Find(list_, 20)->dwUserID, 20u);
  // A null record is refused with -1 instead of an index.
  EXPECT_EQ(CUserList_Add(list_, nullptr), -1);
}

TEST_F(UserListTest, NamesAndChairs) {
  // Lowercase "bob" finds "Bob", so the name match ignores case; it returns the same pointer as
  // the id lookup.
  EXPECT_EQ(CUserList_FindByName(list_, "bob"), CUserList_Find(list_, 20));
  EXPECT_EQ(CUserList_FindByName(list_, "nobody"), nullptr);
  EXPECT_STREQ(CUserList_GetName(list_, 40), "Dora");
  ASSERT_NE(CUserList_GetName(list_, 99), nullptr);
  // An unknown id gives an empty string, not null, so callers can print the result directly.
  EXPECT_STREQ(CUserList_GetName(list_, 99), "");

  struct Row {
    const char* name;
    uint32_t id;
    bool chair;
  };
  // 0xFFFFFFFF counts as chair without being listed, id 10 counts by its chair type, and an
  // attendee or an unknown id does not.
  const Row rows[] = {
      {"the -1 id", 0xFFFFFFFF, true}, {"type 1", 10, true}, {"attendee", 40, false}, {"unknown id", 99, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CUserList_IsChair(list_, r.id), r.chair);
  }
  CUserList* empty = CUserList_Create();
  EXPECT_TRUE(CUserList_IsChair(empty, 0xFFFFFFFF));  // no lookup needed
  CUserList_Destroy(empty);
}

TEST_F(UserListTest, IdListsAndStatus) {
  CZOvaDWordArray_C ids;
  // Group 7 with id 40 excluded; 0x90000000 is also missing because it is in group 8.
  CUserList_GetGroupUserIDs(list_, &ids, 7, 40);
  EXPECT_EQ(Ids(ids), (std::vector<uint32_t>{10, 50}));  // 20 offline, 30 type 4, 40 excluded
  // With true the offline user 20 is included and with false it is dropped; the special-type user
  // 50 appears in neither.
  CUserList_GetUserIDs(list_, &ids, true);
  EXPECT_EQ(Ids(ids), (std::vector<uint32_t>{10, 20, 30, 40, 0x90000000}));
  CUserList_GetUserIDs(list_, &ids, false);
  EXPECT_EQ(Ids(ids), (std::vector<uint32_t>{10, 30, 40, 0x90000000}));

  // Any one matching bit is enough: status 0x8 tested against 0x8|0x1 is true.
  EXPECT_TRUE(CUserList_HasStatus(list_, 20, 0x8 | 0x1));
  EXPECT_FALSE(CUserList_HasStatus(list_, 40, 0x8));
  // Id 0 is not a listed user, yet it answers true for 0x8 and false for 0x4, unlike the unknown
  // id 99 below.
  EXPECT_TRUE(CUserList_HasStatus(list_, 0, 0x8));
  EXPECT_FALSE(CUserList_HasStatus(list_, 0, 0x4));
  EXPECT_FALSE(CUserList_HasStatus(list_, 99, 0xFFFFFFFF));

  EXPECT_TRUE(CUserList_IsSpeaker(list_, 10));
  // SetSpeaker returns 1 when the id is found and 0 when it is not, both when setting and
  // clearing.
  EXPECT_EQ(CUserList_SetSpeaker(list_, 40, true), 1);
  EXPECT_TRUE(CUserList_IsSpeaker(list_, 40));
  EXPECT_EQ(CUserList_SetSpeaker(list_, 10, false), 1);
  EXPECT_FALSE(CUserList_IsSpeaker(list_, 10));
  EXPECT_EQ(CUserList_SetSpeaker(list_, 99, true), 0);
}

TEST_F(UserListTest, PresenceQueriesAndRemoval) {
  // User 20 is offline and user 30 has the not-present type, so neither is counted; the
  // special-type user 50 is.
  EXPECT_EQ(CUserList_CountPresent(list_), 4);  // 10, 40, 50, 0x90000000
  ASSERT_NE(CUserList_FindType15(list_), nullptr);
  EXPECT_EQ(CUserList_FindType15(list_)->dwUserID, 50u);
  EXPECT_TRUE(CUserList_HasChairOnline(list_));

  CZOvaDWordArray_C gone;
  gone.Add(10);
  gone.Add(50);
  gone.Add(12345);
  // 12345 is not listed and is skipped; removing chair 10 leaves no online chair, and removing 50
  // leaves no type-15 user.
  CUserList_RemoveIDs(list_, &gone);
  EXPECT_EQ(ListOrder(list_), (std::vector<uint32_t>{20, 30, 40, 0x90000000}));
  EXPECT_FALSE(CUserList_HasChairOnline(list_));
  EXPECT_EQ(CUserList_FindType15(list_), nullptr);

  CUserList_RemoveAll(list_);
  EXPECT_EQ(list_->m_arrUsers.GetSize(), 0);
}

TEST(UserRecord, Predicates) {
  // A null record gives false rather than being dereferenced.
  EXPECT_FALSE(ZV_USERINFO_IsTeacher(nullptr));
  ZV_USERINFO u{};
  struct Row {
    int32_t type;
    bool teacher;
    bool type15;
  };
  // Types 1 and 3 count as teacher; only type 15 passes the type-15 check.
  const Row rows[] = {{1, true, false}, {2, false, false}, {3, true, false}, {4, false, false}, {15, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    u.nUserType = r.type;
    EXPECT_EQ(ZV_USERINFO_IsTeacher(&u), r.teacher);
    EXPECT_EQ(ZV_USERINFO_IsType15(&u), r.type15);
  }
  // Bit 0x100000 alone marks a speaker; all twenty bits below it set together still do not.
  u.dwStatus = 0x100000;
  EXPECT_TRUE(ZV_USERINFO_IsSpeaker(&u));
  u.dwStatus = 0x0FFFFF;
  EXPECT_FALSE(ZV_USERINFO_IsSpeaker(&u));
}

TEST(UserRecord, ReplacingKeepsTheApplicationPointer) {
  int app_object = 0;
  ZV_USERINFO known{};
  known.dwUserID = 5;
  known.pAppData = &app_object;
  strcpy(known.szUserName, "old");
  ZV_USERINFO newer{};
  newer.dwUserID = 5;
  strcpy(newer.szUserName, "new");
  newer.dwStatus = 0x3;
  // Name and status come from newer, but known keeps its own pAppData even though newer's is null.
  ZV_USERINFO_CopyOver(&known, &newer);
  EXPECT_STREQ(known.szUserName, "new");
  EXPECT_EQ(known.dwStatus, 0x3u);
  EXPECT_EQ(known.pAppData, &app_object);
  ZV_USERINFO_CopyOver(&known, nullptr);  // ignored
  EXPECT_STREQ(known.szUserName, "new");
}

TEST(RoomList, OrderLookupAndCounts) {
  CRoomList* list = CRoomList_Create();
  // Inserted as 300, 100, 200 and read back ascending by GetAt.
  for (uint32_t id : {300u, 100u, 200u}) {
    ZV_SROOM* room = ZV_SROOM_New();
    room->dwRoomID = id;
    CRoomList_Add(list, room);
  }
  ASSERT_EQ(CRoomList_GetCount(list), 3);
  EXPECT_EQ(CRoomList_GetAt(list, 0)->dwRoomID, 100u);
  EXPECT_EQ(CRoomList_GetAt(list, 2)->dwRoomID, 300u);
  // Indexes past either end give null instead of reading outside the list.
  EXPECT_EQ(CRoomList_GetAt(list, 3), nullptr);
  EXPECT_EQ(CRoomList_GetAt(list, -1), nullptr);
  EXPECT_EQ(CRoomList_Find(list, 200), CRoomList_GetAt(list, 1));
  EXPECT_EQ(CRoomList_Find(list, 201), nullptr);

  // Adding with true opens the room; adding with false only raises the count, so two adds give a
  // count of 2.
  EXPECT_EQ(CRoomList_AddUser(list, 200, true), 1);
  EXPECT_EQ(CRoomList_AddUser(list, 200, false), 1);
  EXPECT_EQ(CRoomList_Find(list, 200)->nUserCount, 2);
  EXPECT_EQ(CRoomList_Find(list, 200)->bOpen, 1);
  // Removing with false leaves the room open; removing with true brings the count to 0 and closes
  // it.
  EXPECT_EQ(CRoomList_RemoveUser(list, 200, false), 1);
  EXPECT_EQ(CRoomList_Find(list, 200)->bOpen, 1);
  EXPECT_EQ(CRoomList_RemoveUser(list, 200, true), 1);
  EXPECT_EQ(CRoomList_Find(list, 200)->nUserCount, 0);
  EXPECT_EQ(CRoomList_Find(list, 200)->bOpen, 0);
  // An unknown room id returns 0 and changes nothing.
  EXPECT_EQ(CRoomList_AddUser(list, 999, true), 0);

  // Index 1 holds room 200 after sorting, so that room goes; index 7 is out of range.
  CRoomList_RemoveAt(list, 1);
  CRoomList_RemoveAt(list, 7);  // outside: nothing
  EXPECT_EQ(CRoomList_GetCount(list), 2);
  EXPECT_EQ(CRoomList_Find(list, 200), nullptr);

  // Add returns the insert index, 0 here, because an equal id goes ahead of the listed room.
  ZV_SROOM* twin = ZV_SROOM_New();
  twin->dwRoomID = 100;
  EXPECT_EQ(CRoomList_Add(list, twin), 0);  // before the listed room of the same id
  EXPECT_EQ(CRoomList_GetAt(list, 0), twin);
  CRoomList_Destroy(list);
}

}  // namespace
