// The SDK core's rows of the status events over a room made by hand: each
// event reaches the forward with the core's answer, changes what its row
// changes, logs what its row logs, and a payload one byte short of what
// its action reads is dropped with one line while the forward still sees
// it.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalStatus.h"

namespace {

struct ForwardCall {
  uint32_t code;
  void* data;
  uint32_t length;
  int32_t answer;
};

// The facade's status forward: records each call and answers with the
// core's answer, or with override when set.
struct Forward {
  // Records the arguments with the core's answer and returns override_answer when set, otherwise
  // the core's answer.
  static int Call(uint32_t code, void* data, uint32_t length, void* user, int32_t answer) {
    auto* self = static_cast<Forward*>(user);
    self->calls.push_back({code, data, length, answer});
    return self->override_answer.value_or(answer);
  }
  std::vector<ForwardCall> calls;
  // std::nullopt lets the core's answer through.
  std::optional<int> override_answer;
};

class StatusRows : public ::testing::Test {
 protected:
  // Registers the forward with the room's CGlobal so every raised event is recorded.
  void SetUp() override { CGlobal_SetProtocolStatusCallback(&room_.g(), &Forward::Call, &forward_); }

  int Raise(uint32_t code, std::vector<uint8_t> payload) {
    // The payload is kept in a member so the pointer handed to the core stays valid after the
    // call, and a test can compare it with the pointer the forward saw. An empty payload is passed
    // as nullptr.
    payload_ = std::move(payload);
    return CGlobal_OnProtocolStatus(code, payload_.empty() ? nullptr : payload_.data(),
                                    static_cast<uint32_t>(payload_.size()), &room_.g());
  }
  size_t LinesWith(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : log_.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  // Declared before the room, so the capture is built before it and destroyed after it.
  ZvLogCapture log_;
  CoreRoom room_;
  Forward forward_;
  std::vector<uint8_t> payload_;
};

std::vector<uint8_t> UserStatusPayload(uint32_t bits, uint8_t set, std::vector<uint32_t> ids) {
  LeBytes b;
  // Layout: the bits, one set-or-clear byte, the id count, then the ids. For two ids that is 4 + 1
  // + 4 + 8 = 17 bytes.
  b.U32(bits).U8(set).U32(static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) b.U32(id);
  return b.b;
}

std::vector<uint8_t> FileNotice(const std::string& path, uint8_t type, const std::string& more = "x") {
  // Three 32-bit words (the third is the path length), the path without a terminator, a word, the
  // type byte, and a 16-bit length with its text.
  return LeBytes()
      .U32s({7, 8, static_cast<uint32_t>(path.size())})
      .Raw(path.data(), path.size())
      .U32(9)
      .U8(type)
      .U16(static_cast<uint16_t>(more.size()))
      .Raw(more.data(), more.size())
      .b;
}

std::vector<uint8_t> NickPayload(uint32_t id, const std::string& nick) {
  LeBytes b;
  b.U32s({0, id});
  std::string field = nick;
  // Pads to exactly 32 bytes, so a 32-character nickname arrives with no terminator.
  field.resize(32, '\0');
  b.Raw(field.data(), 32);
  return b.b;
}

std::vector<uint8_t> UpdatePayload(const std::string& text) {
  // The text goes with its length and without a terminator.
  return LeBytes().U32(3).U8(1).U32(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size()).b;
}

// One gatekeeper entry of size 63 with its fields at the bytes the status
// names.
std::vector<uint8_t> GKPayload(int32_t id, uint32_t value32, uint64_t value64, int32_t online) {
  LeBytes b;
  b.U32s({0, 63, 1});
  // The entry is 11+4+4+4+14+8+14+4 = 63 bytes: the id at entry offset 11, value32 at 19, value64
  // at 37 and online at 59.
  b.Zeros(11).U32(static_cast<uint32_t>(id)).Zeros(4).U32(value32).Zeros(14).U64(value64).Zeros(14);
  b.U32(static_cast<uint32_t>(online));
  return b.b;
}

TEST_F(StatusRows, EveryEventReachesTheForwardWithTheCoreAnswer) {
  struct Row {
    const char* name;
    uint32_t code;
    std::optional<int> override_answer;
    int want;
  };
  const Row rows[] = {
      {"update information goes on", kZVEventUpdateInfo, std::nullopt, 1},
      {"server accepted", kZVEventAcceptServer, std::nullopt, 1},
      {"forward refuses the update", kZVEventUpdateInfo, 0, 0},
      {"forward refuses the server", kZVEventAcceptServer, 0, 0},
      {"user status", kZVEventUserStatus, std::nullopt, 0},
      {"kick-out", kZVEventKickout, std::nullopt, 0},
      {"unknown event", 777, std::nullopt, 0},
      {"forward answers another event", kZVEventNickName, 5, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    forward_.calls.clear();
    forward_.override_answer = r.override_answer;
    const std::vector<uint8_t> payload = {1, 2, 3};
    EXPECT_EQ(Raise(r.code, payload), r.want);
    ASSERT_EQ(forward_.calls.size(), 1u);
    EXPECT_EQ(forward_.calls[0].code, r.code);
    EXPECT_EQ(forward_.calls[0].data, payload_.data());
    EXPECT_EQ(forward_.calls[0].length, 3u);
    // The core answers 1 only for update info and server accepted. Every other code, unknown ones
    // included, gets 0, and a set override replaces either answer.
    const int core = r.code == kZVEventUpdateInfo || r.code == kZVEventAcceptServer ? 1 : 0;
    EXPECT_EQ(forward_.calls[0].answer, core);
  }
  // With no forward set, the core's own answer comes back unchanged.
  CGlobal_SetProtocolStatusCallback(&room_.g(), nullptr, nullptr);
  EXPECT_EQ(Raise(kZVEventAcceptServer, {}), 1);
  EXPECT_EQ(Raise(kZVEventKickout, {}), 0);
}

TEST_F(StatusRows, UserStatusChangesOnlyKnownUsersAndBothOwnCopies) {
  room_.Me(10, kZVUserTypeAttendee, 0x2);
  room_.User(11, kZVUserTypeAttendee, 0x800);
  // Unknown id 99 is skipped. Id 10 is mine, so both its list record and MyUserInfo gain 0x100800,
  // giving 0x1 | 0x2 | 0x100800 = 0x100803 as logged.
  Raise(kZVEventUserStatus, UserStatusPayload(ST_SPEAKER | ST_WB, 1, {99, 10}));
  EXPECT_EQ(room_.Bits(10), 0x1u | 0x2 | ST_SPEAKER | ST_WB);
  EXPECT_EQ(room_.MyBits(), 0x1u | 0x2 | ST_SPEAKER | ST_WB);
  EXPECT_EQ(room_.Bits(11), 0x1u | 0x800);
  EXPECT_TRUE(log_.Contains("ResetMyStatus: [3] Set[100800] [100803] [1]"));
  log_.Clear();
  // A change to another member leaves my bits alone and logs no ResetMyStatus line.
  Raise(kZVEventUserStatus, UserStatusPayload(ST_WB, 0, {11}));
  EXPECT_EQ(room_.Bits(11), 0x1u);
  EXPECT_EQ(room_.MyBits(), 0x1u | 0x2 | ST_SPEAKER | ST_WB);
  EXPECT_FALSE(log_.Contains("ResetMyStatus"));
}

TEST_F(StatusRows, NicknameOfAKnownUserChangesAndAnUnknownOneLogsNull) {
  room_.User(12, kZVUserTypeAttendee);
  Raise(kZVEventNickName, NickPayload(12, "Robert"));
  // An unknown id changes nothing and logs its nickname as NULL.
  Raise(kZVEventNickName, NickPayload(77, "Ghost"));
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    EXPECT_STREQ(CUserList_Find(room_.status()->pUserList, 12)->szNickName, "Robert");
  }
  EXPECT_TRUE(log_.Contains("User[12] Changed NickName[Robert]"));
  EXPECT_TRUE(log_.Contains("User[77] Changed NickName[NULL]"));
  // A full 32-byte nickname stays terminated.
  Raise(kZVEventNickName, NickPayload(12, std::string(32, 'N')));
  std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
  EXPECT_EQ(std::string(CUserList_Find(room_.status()->pUserList, 12)->szNickName), std::string(32, 'N'));
}

TEST_F(StatusRows, DocumentNoticesStartOnlyForSubCodeFiveAndShortPaths) {
  struct Row {
    const char* name;
    uint32_t sub_code;
    std::vector<uint8_t> payload;
    bool starts;
  };
  const Row rows[] = {
      {"notice", 5, FileNotice("doc/1.jpg", 2), true},
      {"notice without trailing text", 5, FileNotice("doc/2.jpg", 0, ""), true},
      {"path of 256", 5, FileNotice(std::string(256, 'p'), 1), true},
      {"another sub-code", 3, FileNotice("doc/3.jpg", 2), false},
      {"path of 300", 5, FileNotice(std::string(300, 'p'), 1), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log_.Clear();
    // The sub-code sits from bit 16 of the event code. Only sub-code 5 starts a notice, and a path
    // of 256 still does while 300 does not.
    Raise(kZVEventRoomCommand | (r.sub_code << 16), r.payload);
    EXPECT_EQ(LinesWith("CGlobal_OnFileNotify ["), r.starts ? 1u : 0u);
  }
  const std::vector<uint8_t> notice = FileNotice("doc/1.jpg", 2);
  // Reads the same notice outside the event path, returning its path and type.
  const auto read = CGlobal_ReadFileNotice(notice.data(), static_cast<uint32_t>(notice.size()));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->path, "doc/1.jpg");
  EXPECT_EQ(read->type, 2);
}

TEST_F(StatusRows, LossReportAsksForVoiceOnlyAfterFiveSilentSeconds) {
  room_.Me(10, kZVUserTypeAttendee);
  room_.status()->MyUserInfo.nRcvProtocol = 1;
  const uint32_t now = ZVGetTickCount_C();
  struct Row {
    const char* name;
    int32_t loss;
    uint32_t silent_ms;
    int32_t transport;
    bool sends;
  };
  const Row rows[] = {
      {"loss -1", -1, 6000, 1, false},
      {"loss 1000", 1000, 6000, 1, false},
      {"voice 1 s ago", 10, 1000, 1, false},
      {"receives by another transport", 10, 6000, 2, false},
      {"loss and 6 s without voice", 10, 6000, 1, true},
      {"negative loss", -5, 6000, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    room_.sink.Clear();
    // Sets the last voice time silent_ms before now, so silence over 5 s, as in the 6000 ms rows,
    // allows a request.
    room_.g().last_voice_receive.store(now - r.silent_ms);
    room_.status()->MyUserInfo.nRcvProtocol = r.transport;
    Raise(kZVEventMultiCmd | (38u << 16), LeBytes().U32(static_cast<uint32_t>(r.loss)).b);
    if (r.sends) {
      ASSERT_EQ(room_.sink.Packets().size(), 1u);
      // The request is one packet from me to 0xFFFFFFFB with a zero byte, sent with importance 2.
      EXPECT_EQ(room_.sink.Packets()[0].bytes, LeBytes().U32s({0x02312E00, 10, 0xFFFFFFFB}).U8(0).b);
      EXPECT_EQ(room_.sink.Packets()[0].options.importance, 2);
    } else {
      EXPECT_TRUE(room_.sink.Packets().empty());
    }
  }
  // Another sub-code of the same command is not a loss report.
  room_.sink.Clear();
  Raise(kZVEventMultiCmd | (37u << 16), LeBytes().U32(10).b);
  EXPECT_TRUE(room_.sink.Packets().empty());
}

TEST_F(StatusRows, UpdateTextGetsTheMasterAddressForEveryPlaceholder) {
  room_.g().param->llMasterPeerIP = inet_addr("10.1.2.3");
  Raise(kZVEventUpdateInfo, UpdatePayload("http://CONST_SERVER/a;http://CONST_SERVER/b"));
  ASSERT_NE(room_.g().update_info, nullptr);
  EXPECT_STREQ(room_.g().update_info, "http://10.1.2.3/a;http://10.1.2.3/b");
  // The next one replaces it.
  Raise(kZVEventUpdateInfo, UpdatePayload("none"));
  EXPECT_STREQ(room_.g().update_info, "none");
  // 50 addresses of 15 characters grow the text by 150 bytes, more than the
  // 128 kept spare: the text stays as sent.
  room_.g().param->llMasterPeerIP = inet_addr("255.255.255.254");
  std::string many;
  for (int i = 0; i < 50; ++i) many += "CONST_SERVER";
  Raise(kZVEventUpdateInfo, UpdatePayload(many));
  EXPECT_EQ(std::string(room_.g().update_info), many);
  EXPECT_TRUE(log_.Contains("kept as sent"));
}

TEST_F(StatusRows, GatekeeperStatusFillsKnownGatekeepersOnly) {
  auto* gk = new CGlobalGatekeeper{};
  gk->id = 42;
  room_.g().gatekeepers->Add(gk, 42);
  Raise(kZVEventServiceCommand | (35u << 16), GKPayload(42, 0x1234, 0x1122334455667788ull, 1));
  // Id 43 is unknown and sub-code 34 is not the status, so neither call changes gatekeeper 42.
  Raise(kZVEventServiceCommand | (35u << 16), GKPayload(43, 9, 9, 9));
  Raise(kZVEventServiceCommand | (34u << 16), GKPayload(42, 7, 7, 7));
  EXPECT_EQ(gk->value32, 0x1234u);
  EXPECT_EQ(gk->value64, 0x1122334455667788ull);
  EXPECT_EQ(gk->online, 1);
  // An entry size below 63 cannot hold the online word.
  std::vector<uint8_t> small = GKPayload(42, 5, 5, 0);
  // Byte 4 is the low byte of the entry-size word, so the entry size becomes 62 and the online
  // word of 0 is not read.
  small[4] = 62;
  Raise(kZVEventServiceCommand | (35u << 16), small);
  EXPECT_EQ(gk->online, 1);
}

TEST_F(StatusRows, AUserWhoEntersTakesHisDiscussionGroup) {
  ZV_USERINFO* listed = room_.User(15, kZVUserTypeAttendee);
  ZV_USERGROUP* membership = ZV_USERGROUP_New();
  membership->dwGroupID = 6;
  membership->dwUserID = 15;
  room_.g().user_groups->Add(membership, 15);
  ZV_USERINFO* other = room_.User(16, kZVUserTypeAttendee);
  // The discussion group is looked up by user id: 15 has group 6, and 16 has no entry and keeps 0.
  CGlobal_OnProtocolStatus(kZVEventUserIn, listed, 0, &room_.g());
  CGlobal_OnProtocolStatus(kZVEventUserIn, other, 0, &room_.g());
  EXPECT_EQ(listed->dwDiscussGroupID, 6u);
  EXPECT_EQ(other->dwDiscussGroupID, 0u);
  // A record no longer listed is not touched.
  ZV_USERINFO stray{};
  stray.dwUserID = 15;
  // This record carries a listed id but is not the listed record, so it is not touched.
  CGlobal_OnProtocolStatus(kZVEventUserIn, &stray, 0, &room_.g());
  EXPECT_EQ(stray.dwDiscussGroupID, 0u);
}

TEST_F(StatusRows, KickOutEmptiesTheListsAndMyBits) {
  room_.Me(10, kZVUserTypeAttendee, ST_SPEAKER | 0x2);
  room_.User(11, kZVUserTypeChair);
  // The kick-out sends nothing and reaches the forward once, while clearing users, rooms, my bits
  // and the new-user queue.
  Raise(kZVEventKickout, LeBytes().U32(0).b);
  std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
  EXPECT_EQ(room_.status()->pUserList->m_arrUsers.GetSize(), 0);
  EXPECT_EQ(CRoomList_GetCount(room_.status()->pRoomList), 0);
  EXPECT_EQ(room_.status()->MyUserInfo.dwStatus, 0u);
  EXPECT_EQ(room_.status()->pNewUserQueue->GetCount(), 0);
  EXPECT_TRUE(room_.sink.Packets().empty());
  EXPECT_EQ(forward_.calls.size(), 1u);
}

TEST_F(StatusRows, APayloadOneByteShortIsDroppedAndStillForwarded) {
  room_.Me(10, kZVUserTypeAttendee, 0x2);
  room_.status()->MyUserInfo.nRcvProtocol = 1;
  // Sixty seconds of silence and transport 1 let the full loss report send its request.
  room_.g().last_voice_receive.store(ZVGetTickCount_C() - 60000);
  auto* gk = new CGlobalGatekeeper{};
  gk->id = 42;
  room_.g().gatekeepers->Add(gk, 42);
  room_.g().param->llMasterPeerIP = inet_addr("10.1.2.3");
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> payload;
    std::function<bool()> acted;
  };
  const Row rows[] = {
      {"user status", kZVEventUserStatus, UserStatusPayload(ST_WB, 1, {10, 10}),
       [&] { return (room_.MyBits() & ST_WB) != 0; }},
      {"document notice", kZVEventRoomCommand | (5u << 16), FileNotice("doc/1.jpg", 2),
       [&] { return log_.Contains("CGlobal_OnFileNotify ["); }},
      {"nickname", kZVEventNickName, NickPayload(10, "Me"), [&] { return log_.Contains("Changed NickName"); }},
      {"loss report", kZVEventMultiCmd | (38u << 16), LeBytes().U32(10).b,
       [&] { return !room_.sink.Packets().empty(); }},
      {"gatekeeper status", kZVEventServiceCommand | (35u << 16), GKPayload(42, 1, 1, 1),
       [&] { return gk->online == 1; }},
      {"update text", kZVEventUpdateInfo, UpdatePayload("u"), [&] { return room_.g().update_info != nullptr; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log_.Clear();
    forward_.calls.clear();
    std::vector<uint8_t> short_payload = r.payload;
    // Dropping the last byte makes each payload one byte shorter than its action reads.
    short_payload.pop_back();
    Raise(r.code, short_payload);
    EXPECT_FALSE(r.acted());
    // The action is skipped with exactly one line, yet the forward is still called once.
    EXPECT_EQ(LinesWith("action skipped"), 1u);
    EXPECT_EQ(forward_.calls.size(), 1u);
    // The whole payload acts.
    log_.Clear();
    // The same row with its whole payload acts and logs no skip, which shows the short payload was
    // refused only for its length.
    Raise(r.code, r.payload);
    EXPECT_TRUE(r.acted());
    EXPECT_EQ(LinesWith("action skipped"), 0u);
  }
}

}  // namespace
