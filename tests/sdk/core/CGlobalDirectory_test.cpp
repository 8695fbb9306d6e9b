// The directory's answer readers (groups 1006, users 1007, gatekeepers
// 1008) over records made by hand: what lands in the lists, which error
// lines are logged, the relay-group packets when my group changes, the
// gatekeeper list packet; the verification answers; and the hardware
// identifier over interface tables.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <mutex>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvLogCapture.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/core/CGlobalRoomCmd.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// Holds the sub code of each event that reaches the room's forward hook on the tutor-notice
// channel. The rows compare these codes, such as {3, 2}, in arrival order. The lock guards subs
// between the hook and the test's reads.
struct Notices {
  std::mutex lock;
  std::vector<uint32_t> subs;
  // The hook's last argument is the Notices object set as tutor_forward_user. Events on other
  // channels are ignored, and the hook returns 0 for each call.
  static int Forward(uint32_t, uint32_t channel, uint32_t sub, const uint8_t*, uint32_t, void*, void* user) {
    auto* self = static_cast<Notices*>(user);
    std::scoped_lock l(self->lock);
    if (channel == kCGlobalEventTutorNotice) self->subs.push_back(sub);
    return 0;
  }
};

// A room with me (id 7) and two members, and the directory's lists.
class DirectoryRoom : public CoreRoom {
 public:
  // The group list is created with ascending sort, so Groups() reports ids in that order. User 7
  // is the caller's own user, and tutor notices are routed into notices.
  DirectoryRoom() {
    g().groups = new CZOvaPtrArray_C(kZVSortAscending);
    Me(7, kZVUserTypeAttendee);
    User(8, kZVUserTypeAttendee);
    User(9, kZVUserTypeChair);
    g().tutor_forward = &Notices::Forward;
    g().tutor_forward_user = &notices;
  }
  // The group lists are cleared while groups still exists; only then is the list deleted. The
  // pointer is set to null so that nothing later holds a freed list.
  ~DirectoryRoom() {
    CGlobal_ClearGroupLists(&g());
    delete g().groups;
    g().groups = nullptr;
  }
  // Returns the ids in list order, which is ascending given how the list was created.
  std::vector<uint32_t> Groups() {
    std::vector<uint32_t> ids;
    for (int i = 0; i < g().groups->GetSize(); ++i)
      ids.push_back(static_cast<ZV_GROUPINFO*>(g().groups->GetAt(i))->dwGroupID);
    return ids;
  }
  // Returns the stored pairs as (user, group), the reverse of the group|user order in the answer
  // text.
  std::vector<std::pair<uint32_t, uint32_t>> Pairs() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < g().user_groups->GetSize(); ++i) {
      const auto* p = static_cast<ZV_USERGROUP*>(g().user_groups->GetAt(i));
      out.emplace_back(p->dwUserID, p->dwGroupID);
    }
    return out;
  }
  // The bytes of leaving and joining a group, as the room commands send them.
  Packets Moves(uint32_t leave, uint32_t join) {
    Packets out;
    {
      // The temporary sink takes the room's sends only inside this block. That keeps the expected
      // bytes out of room.sink.
      CoreRecordingSink other(&g());
      CZOvaDWordArray_C me;
      me.Add(7);
      if (leave != 0) CGlobal_RemoveGroupMembers(&g(), leave, &me);
      if (join != 0) CGlobal_AddGroupMembers(&g(), join, &me);
      out = other.Bytes();
    }
    // Hands sending back to the room's own sink, so the reader's packets under test land there.
    CGlobal_SetSendSink(&g(), &sink);
    return out;
  }
  Notices notices;
};

// Each row feeds one group answer to the reader. In the first row, "2;" counts two groups, each
// written as id|name|leader| with a closing ";". The next "2;" counts the user-group pairs, each
// written as group|user, so "5|7" is stored as the pair (7, 5). Because user 7 is me, my group
// moves from 0 to 5: one join of 5 and no leave.
TEST(CoreDirectory, GroupAnswerFillsTheListsAndMovesMe) {
  struct Row {
    const char* name;
    const char* text;
    uint32_t my_group_before;
    std::vector<uint32_t> groups;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // user, group
    uint32_t my_group_after;
    uint32_t leave, join;  // the relay-group moves expected (0: none)
    const char* log;
    std::vector<uint32_t> notices;
  };
  // The notices show when each stage is reached. 3 follows the group section even when it fails,
  // while 2 comes only once a user-group count has been read; "group without id bar" stops before
  // that and gets {3}. My group changes only in rows where pairs were read: with no count, 4 stays
  // 4.
  const Row rows[] = {
      {"two groups, me into 5",
       "2;5|Red|8|;6|Blue|9|;2;5|7;6|8",
       0,
       {5, 6},
       {{7, 5}, {8, 6}},
       5,
       0,
       5,
       nullptr,
       {3, 2}},
      {"me from 6 into 5", "1;5|Red|8|;1;5|7", 6, {5}, {{7, 5}}, 5, 6, 5, nullptr, {3, 2}},
      {"me named with my group: no move", "1;5|Red|8|;1;5|7", 5, {5}, {{7, 5}}, 5, 0, 0, nullptr, {3, 2}},
      {"me not named: leave", "1;5|Red|8|;1;5|8", 5, {5}, {{8, 5}}, 0, 5, 0, nullptr, {3, 2}},
      {"group without leader bar dropped",
       "2;5|Red|8|;6|Blue|;0",
       0,
       {5},
       {},
       0,
       0,
       0,
       "CGlobal_DBCallBack_GetGroupList Find LeaderID Error!",
       {3, 2}},
      {"group without name bar",
       "1;5|Red;0",
       0,
       {},
       {},
       0,
       0,
       0,
       "CGlobal_DBCallBack_GetGroupList Find Name Error!",
       {3, 2}},
      {"group without id bar", "1;5", 0, {}, {}, 0, 0, 0, "CGlobal_DBCallBack_GetGroupList Find ID Error!", {3}},
      {"count beyond the groups",
       "3;5|Red|8|",
       0,
       {5},
       {},
       0,
       0,
       0,
       "CGlobal_DBCallBack_GetGroupList Find ; Error!",
       {3}},
      {"no user-group count",
       "1;5|Red|8|",
       4,
       {5},
       {},
       4,
       0,
       0,
       "CGlobal_DBCallBack_GetGroupList Find UserGroup Count Error!",
       {3}},
      {"pair count beyond the pairs",
       "0;2;5|7",
       0,
       {},
       {{7, 5}},
       5,
       0,
       5,
       "CGlobal_DBCallBack_GetGroupList Find UserGroup Error!",
       {3, 2}},
      {"pair without bar",
       "0;1;57",
       0,
       {},
       {},
       0,
       0,
       0,
       "CGlobal_DBCallBack_GetGroupList Find UserGroup ID Error!",
       {3, 2}},
      {"empty text", "", 0, {}, {}, 0, 0, 0, "CGlobal_DBCallBack_GetGroupList Find UserGroup Count Error!", {3}},
  };
  // Each row builds a fresh room, so no lists, sends or notices carry over from one row to the
  // next.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DirectoryRoom room;
    // The expected moves are built before my group is set and before the log capture starts. This
    // keeps those setup commands out of both the comparison and the checked log.
    const Packets expected = room.Moves(r.leave, r.join);
    room.status()->MyUserInfo.dwDiscussGroupID = r.my_group_before;
    ZvLogCapture log;
    // The reader returns 0 even on the rows that log an error. The effect of a bad answer shows
    // only in the lists, the log and the notices.
    EXPECT_EQ(CGlobal_DBCallBack_GetGroupList(&room.g(), r.text), 0);
    EXPECT_EQ(room.Groups(), r.groups);
    EXPECT_EQ(room.Pairs(), r.pairs);
    EXPECT_EQ(room.status()->MyUserInfo.dwDiscussGroupID, r.my_group_after);
    EXPECT_EQ(room.sink.Bytes(), expected);
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    }
    EXPECT_EQ(room.notices.subs, r.notices);
  }
}

// The code-page conversions write nothing on this platform: the local form
// keeps the UTF-8 text and the wide form stays empty.
TEST(CoreDirectory, GroupNamesAreKeptAsReceived) {
  DirectoryRoom room;
  // The answer names group 5 with leader 8 and places user 8 into group 5.
  ASSERT_EQ(CGlobal_DBCallBack_GetGroupList(&room.g(), "1;5|Gr\xC3\xBCn|8|;1;5|8"), 0);
  // Lookup finds the group by its id, not by its position in the list.
  const auto* group = static_cast<const ZV_GROUPINFO*>(room.g().groups->Lookup(5));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->dwLeaderID, 8u);
  EXPECT_EQ(group->bFlag, 1);
  EXPECT_EQ(std::string(group->szName), "Gr\xC3\xBCn");
  EXPECT_EQ(group->wszName[0], u'\0');
  EXPECT_EQ(CUserList_Find(room.status()->pUserList, 8)->dwDiscussGroupID, 5u);
}

// Each user is written as id|user name|nick name|flag. A user is added only if the id is not 0,
// not my own 7 and not already listed, and only if the name is not empty.
TEST(CoreDirectory, UserAnswerAddsOnlyNewMembers) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<uint32_t> added;
    const char* log;
  };
  const Row rows[] = {
      {"two new users", "2;20|ann|Ann|0;21|bob|Bob|1", {20, 21}, "CGlobal_DBCallBack_GetUserList [20 - ann - 0]"},
      {"my own id", "1;7|me|Me|0", {}, nullptr},
      {"a listed id", "1;8|x|X|0", {}, nullptr},
      {"id 0 and an empty name", "2;0|zero|Z|0;22||E|0", {}, nullptr},
      {"missing nickname bar", "1;20|ann|Ann", {}, "CGlobal_DBCallBack_GetUserList Find NickName Error!"},
      {"missing name bar", "1;20|ann", {}, "CGlobal_DBCallBack_GetUserList Find UserName Error!"},
      {"missing id bar", "1;20", {}, "CGlobal_DBCallBack_GetUserList Find ID Error!"},
      {"count beyond the text", "2;20|ann|Ann|0", {20}, "CGlobal_DBCallBack_GetUserList Find ; Error!"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DirectoryRoom room;
    const int before = CUserList_CountPresent(room.status()->pUserList);
    ZvLogCapture log;
    EXPECT_EQ(CGlobal_DBCallBack_GetUserList(&room.g(), r.text), 0);
    for (uint32_t id : r.added) EXPECT_NE(CUserList_Find(room.status()->pUserList, id), nullptr) << id;
    // Ids 0 and 22 must be missing after every row, not just the rows that name them.
    EXPECT_EQ(CUserList_Find(room.status()->pUserList, 0), nullptr);
    EXPECT_EQ(CUserList_Find(room.status()->pUserList, 22), nullptr);
    (void)before;
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    }
    // Every row, including the rows with errors, ends with exactly one notice, sub 1.
    EXPECT_EQ(room.notices.subs, std::vector<uint32_t>{1});
  }
}

// The answer is count;id|name;... and the last entry may lack its ";". The list then holds only
// the answer's entries, each offline. Each answer sends one data packet of 17 + 4n bytes: the
// command and my id 7, a sequence at bytes 8–11, byte 12 set to 4, then the count and each id as
// 32-bit little-endian values from byte 13. Two entries give 25 bytes.
TEST(CoreDirectory, GatekeeperAnswerSendsTheList) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::pair<int32_t, std::string>> entries;
  };
  const Row rows[] = {
      {"two, the last without ;", "2;11|gk one;12|gk two", {{11, "gk one"}, {12, "gk two"}}},
      {"name cut to 31", "1;13|0123456789012345678901234567890123456789", {{13, "0123456789012345678901234567890"}}},
      {"count beyond the text", "3;11|a;12", {{11, "a"}}},
      {"no ;", "2", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DirectoryRoom room;
    // Gatekeeper 99 starts online (third field 1). After the answer, IsAnyGKOnline returns 0,
    // which shows that 99 was dropped, not kept.
    room.g().gatekeepers->Add(new CGlobalGatekeeper{99, "old", 1, 0, 0}, 99);
    EXPECT_EQ(CGlobal_DBCallBack_GetGKList(&room.g(), r.text), 0);
    ASSERT_EQ(room.g().gatekeepers->GetSize(), static_cast<int>(r.entries.size()));
    for (size_t i = 0; i < r.entries.size(); ++i) {
      const auto* gk = static_cast<const CGlobalGatekeeper*>(room.g().gatekeepers->GetAt(static_cast<int>(i)));
      EXPECT_EQ(gk->id, r.entries[i].first);
      EXPECT_EQ(std::string(gk->name), r.entries[i].second);
      EXPECT_EQ(gk->online, 0);
    }
    EXPECT_EQ(CGlobal_IsAnyGKOnline(&room.g()), 0);
    const std::vector<CoreSentPacket> sent = room.sink.Packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, CGlobalSendPath::kData);
    const std::vector<uint8_t>& p = sent[0].bytes;
    // With no ";" in the text, the packet still goes out with a count of 0 and 17 bytes.
    ASSERT_EQ(p.size(), 17 + 4 * r.entries.size());
    LeBytes head;
    head.U32s({kCGlobalCmdGKList, 7});
    EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), p.begin()));
    EXPECT_EQ(p[12], 4);
    LeBytes tail;
    tail.U32(static_cast<uint32_t>(r.entries.size()));
    for (const auto& e : r.entries) tail.U32(static_cast<uint32_t>(e.first));
    EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), p.begin() + 13));
  }
}

// The sequence field is read little-endian from bytes 8–11, and the second packet's value must be
// the first one's plus one.
TEST(CoreDirectory, GatekeeperSequenceCountsUp) {
  DirectoryRoom room;
  ASSERT_EQ(CGlobal_DBCallBack_GetGKList(&room.g(), "0"), 0);
  ASSERT_EQ(CGlobal_DBCallBack_GetGKList(&room.g(), "0"), 0);
  const Packets sent = room.sink.Bytes();
  ASSERT_EQ(sent.size(), 2u);
  auto seq = [](const std::vector<uint8_t>& p) {
    return static_cast<uint32_t>(p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24);
  };
  EXPECT_EQ(seq(sent[1]), seq(sent[0]) + 1);
}

// Copies the listed bytes into the start of mac. The test rows always give six.
CGlobalNetInterface Nic(const char* name, std::initializer_list<uint8_t> mac, bool loopback = false) {
  CGlobalNetInterface i;
  i.name = name;
  i.loopback = loopback;
  std::copy(mac.begin(), mac.end(), i.mac);
  return i;
}

// Rows show the choice order: eth0, then en0, then eth1, then any other name that is not loopback.
// A zero MAC is passed over. The six MAC bytes form the result high byte first: 00 1C 42 00 00 08
// gives 0x001C42000008, and with no usable interface the result is 0.
TEST(CoreDirectory, HardwareIdentifierTakesInterfacesInOrder) {
  struct Row {
    const char* name;
    std::vector<CGlobalNetInterface> interfaces;
    uint64_t hid;
  };
  const Row rows[] = {
      {"only en1", {Nic("lo", {0, 0, 0, 0, 0, 0}, true), Nic("en1", {0x00, 0x1C, 0x42, 0, 0, 8})}, 0x001C42000008},
      {"eth0 before en0", {Nic("en0", {2, 0, 0, 0, 0, 1}), Nic("eth0", {2, 0, 0, 0, 0, 2})}, 0x020000000002},
      {"en0 before eth1", {Nic("eth1", {2, 0, 0, 0, 0, 3}), Nic("en0", {2, 0, 0, 0, 0, 1})}, 0x020000000001},
      {"zero MAC skipped", {Nic("eth0", {0, 0, 0, 0, 0, 0}), Nic("eth1", {2, 0, 0, 0, 0, 5})}, 0x020000000005},
      {"fallback to another name",
       {Nic("lo", {1, 2, 3, 4, 5, 6}, true), Nic("wlp2s0", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})},
       0xAABBCCDDEEFF},
      {"only loopback", {Nic("lo", {1, 2, 3, 4, 5, 6}, true)}, 0},
      {"none", {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_HIDFromInterfaces(r.interfaces), r.hid);
  }
}

}  // namespace

namespace {

// One row on a real interface list: a network namespace of its own with a
// veth pair named "eth3"/"peer3" (this kernel has no dummy interfaces) and a
// set MAC, read through getifaddrs in a child process.
TEST(CoreDirectory, HardwareIdentifierReadsTheMachinesInterfaces) {
  // The child runs in its own process so that unshare and the new interfaces never touch the test
  // runner's network.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 77 tells the parent to skip rather than fail.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (system("ip link add eth3 type veth peer name peer3 && ip link set eth3 address 00:1c:42:00:00:08 && "
               "ip link set peer3 address 00:00:00:00:00:00 2>/dev/null; true") != 0) {
      _exit(78);
    }
    // Since peer3's MAC is zeroed, eth3's address is the only usable one, and the child exits 0
    // only when GetHID returns it.
    _exit(CGlobal_GetHID() == 0x001C42000008 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Codes 77 and 78 mark a machine that cannot build the setup. Every other code counts as a test
  // result.
  if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) GTEST_SKIP() << "no network namespace or veth here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Gatekeeper 11 is offline; 12 and 13 are online. An asked id of 0 picks the first online entry,
// 12. A named id works only if it is listed and online. The return value is 1 when a packet is
// sent and 0 otherwise, and a failure logs the count of 3.
TEST(CoreDirectory, PhoneInviteTakesTheFirstOnlineGatekeeper) {
  struct Row {
    const char* name;
    uint32_t asked;
    bool sent;
    int32_t via;
  };
  const Row rows[] = {
      {"id 0: the first online", 0, true, 12},
      {"a named online gatekeeper", 13, true, 13},
      {"a named offline gatekeeper", 11, false, 0},
      {"an unknown gatekeeper", 50, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DirectoryRoom room;
    room.g().gatekeepers->Add(new CGlobalGatekeeper{11, "off", 0, 0, 0}, 11);
    room.g().gatekeepers->Add(new CGlobalGatekeeper{12, "gk12", 1, 0, 0x1234}, 12);
    room.g().gatekeepers->Add(new CGlobalGatekeeper{13, "gk13", 1, 0, 0x5678}, 13);
    ZvLogCapture log;
    EXPECT_EQ(CGlobal_PhoneInvite2(&room.g(), r.asked, "5551234", "Ann"), r.sent ? 1 : 0);
    const std::vector<std::vector<uint8_t>> sent = room.sink.Bytes();
    ASSERT_EQ(sent.size(), r.sent ? 1u : 0u);
    if (!r.sent) {
      EXPECT_TRUE(log.Contains("CGlobal_PhoneInvite2 Failed  GK[" + std::to_string(r.asked) + "] GKCount[ 3]"));
      continue;
    }
    EXPECT_TRUE(log.Contains("CGlobal_CallUserPhone  GK[gk" + std::to_string(r.via) + ":" + std::to_string(r.via) +
                             "], Phone[5551234]  Name[Ann]"));
    // The request after the service header: length, word, own id, number,
    // a 32-byte name (the server speaks no UTF-8 here), 32 zeros, room.
    const std::vector<uint8_t>& p = sent[0];
    // The request's last 112 bytes are 12 header bytes, a 32-byte number from offset 12, a 32-byte
    // name from 44, 32 zero bytes, and the 4-byte room: 12 + 32 + 32 + 32 + 4.
    ASSERT_GE(p.size(), 112u);
    const size_t at = p.size() - 112;
    LeBytes request;
    request.U32s({112, kCGlobalCmdPhoneCall, 7});
    EXPECT_TRUE(std::equal(request.b.begin(), request.b.end(), p.begin() + static_cast<long>(at)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[at + 12])), "5551234");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[at + 44])), "Ann");
    // p[size - 4] is the low byte of the room field, which is compared against kRoom.
    EXPECT_EQ(p[p.size() - 4], CoreRoom::kRoom);
  }
}

// The logged failure names PhoneInvite2 with GK[0]. So an empty gatekeeper list under PhoneInvite
// is expected to end on that path with id 0.
TEST(CoreDirectory, PhoneInviteWithoutGatekeepers) {
  DirectoryRoom room;
  ZvLogCapture log;
  EXPECT_EQ(CGlobal_PhoneInvite(&room.g(), "5551234", "Ann"), 0);
  EXPECT_TRUE(log.Contains("CGlobal_PhoneInvite2 Failed  GK[0] GKCount[ 0]"));
}

// The text between two five-hash markers is read. In step 0 the first bar splits it, so "a|b|c"
// gives page "a" and service "b|c"; a missing bar, a missing marker or an empty middle is refused.
// In step 1, only the low byte of the number counts: 257 gives 1 and is accepted, while 512 gives
// 0 and is refused.
TEST(CoreVerifyAnswer, MarkersBarAndNumber) {
  struct Row {
    const char* name;
    int step;
    std::string answer;
    int result;
    std::string page;
    std::string service;
  };
  // With 300 page bytes plus the markers and the service, the text runs past the 255 bytes that
  // are kept. The closing marker is cut off, and the answer is refused.
  const std::string long_page(300, 'p');
  const Row rows[] = {
      {"two addresses", 0, "<b>#####http://a/p|http://w/s#####</b>", kCGlobalVerifyOK, "http://a/p", "http://w/s"},
      {"first bar splits", 0, "#####a|b|c#####", kCGlobalVerifyOK, "a", "b|c"},
      {"no bar", 0, "#####a#####", kCGlobalVerifyRefused, "", ""},
      {"one marker", 0, "#####a|b", kCGlobalVerifyRefused, "", ""},
      {"no markers", 0, "a|b", kCGlobalVerifyRefused, "", ""},
      {"ten hashes: empty between", 0, "##########", kCGlobalVerifyRefused, "", ""},
      {"an empty answer", 0, "", kCGlobalVerifyRefused, "", ""},
      {"the text is cut at 255", 0, "#####" + long_page + "|w#####", kCGlobalVerifyRefused, "", ""},
      {"accepted", 1, "#####1#####", kCGlobalVerifyOK, "", ""},
      {"low byte 0", 1, "#####512#####", kCGlobalVerifyRefused, "", ""},
      {"low byte of 257", 1, "#####257#####", kCGlobalVerifyOK, "", ""},
      {"not a number", 1, "#####yes#####", kCGlobalVerifyRefused, "", ""},
      {"no markers in step 1", 1, "1", kCGlobalVerifyRefused, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const CGlobalVerifyAnswer read = CGlobal_ReadVerifyAnswer(r.step, r.answer);
    EXPECT_EQ(read.result, r.result);
    EXPECT_EQ(read.page, r.page);
    EXPECT_EQ(read.service, r.service);
  }
}

}  // namespace
