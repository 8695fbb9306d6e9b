/*
 * Tests the session command table. Each (group, id) pair must appear once, ids must rise within a
 * group, and each entry needs a direction and a "CNT_" name. The tests also check what receipt
 * does with every possible id, and the lookups of names, directions and command words.
 */
#include "av_com/protocol/ZVSessionCommands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "av_com/protocol/ZVSessionPacket.h"

namespace {

TEST(CommandTable, EntriesAreUniqueAndInIdOrder) {
  int count = 0;
  // The table is returned by pointer and its length written through count.
  const ZVSessionCommandInfo* table = ZVSessionCommand_Table(&count);
  ASSERT_GT(count, 0);
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].name);
    // insert returns false as its second value when the pair was seen already.
    EXPECT_TRUE(seen.insert({table[i].group, table[i].id}).second);
    EXPECT_NE(table[i].directions, 0);
    // rfind starting at 0 is a prefix test.
    EXPECT_EQ(std::string(table[i].name).rfind("CNT_", 0), 0u);
    // Only neighbours of one group are compared, so a change of group starts a new run.
    if (i > 0 && table[i - 1].group == table[i].group) {
      EXPECT_LT(table[i - 1].id, table[i].id);
    }
  }
}

TEST(CommandTable, WhatReceiptDoesWithEachId) {
  const std::set<int> forwarded = {0x14, 0x16, 0x17, 0x19, 0x20, 0x21, 0x22, 0x24,
                                   0x27, 0x30, 0x31, 0x32, 0x5A, 0x61, 0x8F};
  const std::set<int> handled = {0x03, 0x04, 0x05, 0x0D, 0x0F, 0x10, 0x12, 0x13, 0x18, 0x1C,
                                 0x1E, 0x51, 0x52, 0x53, 0x82, 0x83, 0x84, 0x86, 0x88, 0x8D};
  // All 256 byte values are probed; ids in neither set must give null.
  for (int id = 0; id < 256; ++id) {
    SCOPED_TRACE(id);
    const ZVSessionCommandInfo* info = ZVSessionCommand_OnReceipt(static_cast<uint8_t>(id));
    if (forwarded.count(id) != 0) {
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->handling, ZVCmdHandling::kForwarded);
    } else if (handled.count(id) != 0) {
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->handling, ZVCmdHandling::kHandled);
    } else {
      EXPECT_EQ(info, nullptr);  // ignored, the client-only ids among them
    }
  }
}

TEST(CommandTable, NamesAndWords) {
  struct Row {
    uint8_t group;
    uint8_t id;
    const char* name;
    uint8_t directions;
  };
  const Row rows[] = {
      {kZVGroupSession, 0x83, "CNT_SRV_C2M_ACK", kZVDirMasterToClient},
      {kZVGroupSession, 0x85, "CNT_SRV_C2M_ASK_CLASSLIST", kZVDirClientToMaster},
      {kZVGroupSession, 0x03, "CNT_LOGINCLS", kZVDirClientToServer | kZVDirServerToClient},
      {kZVGroupSession, 0x52, "CNT_MULTI_CMD", kZVDirClientToServer | kZVDirServerToClient},
      {kZVGroupLink, 0x11, "CNT_HEARTBEAT", kZVDirClientToServer},
      {kZVGroupLink, 0x06, "CNT_CREATE_GROUP", kZVDirClientToServer},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ZVSessionCommandInfo* info = ZVSessionCommand_Find(r.group, r.id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, r.name);
    EXPECT_EQ(info->directions, r.directions);
    EXPECT_STREQ(ZVSessionCommand_Name(r.group, r.id), r.name);
  }
  EXPECT_STREQ(ZVSessionCommand_Name(kZVGroupSession, 0x01), "CNT_UNKNOWN");
  // 0x83 exists in the session group but not in the link group, so the lookup is keyed on both.
  EXPECT_EQ(ZVSessionCommand_Find(kZVGroupLink, 0x83), nullptr);
  // The id sits in byte 1 and the sub-command in byte 0; the link and session builders differ in
  // byte 2 here (0x21 against 0x31).
  EXPECT_EQ(ZVLinkCmdWord(CNT_CREATE_GROUP, 0), 0x02210600u);
  EXPECT_EQ(ZVSessionCmdWord(CNT_CHANGE_RCV_PROTOCOL, 0), 0x02312E00u);
  EXPECT_EQ(RedirectSalver, 2);
  EXPECT_EQ(CNT_UPDATE_CMD_TCP, 1);
}

}  // namespace
