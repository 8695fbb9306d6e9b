// The copies the SDK core hands up carry each member's presence, the one
// thing that tells two guests alike apart: the own copy that of my listed
// record, a member without one (not in the room) 0.
#include "sdk/core/CGlobalRecords.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "CoreRoomFixture.h"

namespace {

TEST(CoreRecords, CopiesCarryThePresence) {
  CoreRoom room;
  room.Me(1001, kZVUserTypeChair);
  room.User(900001, kZVUserTypeAttendee);
  room.User(900002, kZVUserTypeAttendee);
  room.User(7, kZVUserTypeAttendee, 0, false);
  uint64_t mine = 0, first = 0, second = 0;
  {
    ZVMStatus* s = room.status();
    std::scoped_lock lock(ZVMStatus_SessionLock(s));
    mine = CUserList_BeginPresence(s->pUserList, CUserList_Find(s->pUserList, 1001));
    first = CUserList_BeginPresence(s->pUserList, CUserList_Find(s->pUserList, 900001));
    second = CUserList_BeginPresence(s->pUserList, CUserList_Find(s->pUserList, 900002));
  }
  struct Row {
    const char* name;
    std::optional<CGlobalUserInfo> copy;
    uint64_t presence;
  };
  const Row rows[] = {
      {"me", CGlobal_GetMeInfo(&room.g()), mine},
      {"a guest", CGlobal_GetUserInfo(&room.g(), 900001), first},
      {"his namesake", CGlobal_GetUserInfo(&room.g(), 900002), second},
      {"one not in the room", CGlobal_GetUserInfo(&room.g(), 7), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.copy.has_value());
    EXPECT_EQ(r.copy->presence, r.presence);
  }
  EXPECT_NE(first, second);
  const std::vector<CGlobalUserInfo> all = CGlobal_GetAllUserInfo(&room.g());
  ASSERT_EQ(all.size(), 4u);
  for (const CGlobalUserInfo& u : all) {
    SCOPED_TRACE(u.dwUserID);
    EXPECT_EQ(u.presence, CGlobal_GetUserInfo(&room.g(), u.dwUserID)->presence);
  }
}

}  // namespace
