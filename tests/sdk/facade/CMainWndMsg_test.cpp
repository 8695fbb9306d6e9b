// The session event translator fed directly: status events and in-room
// data as the core forwards them, against a record with a hand-made room
// and the core's recording send door, with a controller that writes down
// the messages and calls it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "sdk/core/CGlobalClassStatus.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalRecords.h"
#include "sdk/core/CGlobalStatus.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/facade/CMainWndMsg.h"
#include "sdk/facade/CMsgObj.h"

namespace {

// The local member the fixture's room is built around; kChair, kAttendee and kSpeaker are the
// other listed members.
constexpr uint32_t kMe = 1002;
constexpr uint32_t kChair = 1001;
constexpr uint32_t kAttendee = 1003;
constexpr uint32_t kSpeaker = 1004;
// The user id the mould rows expect in the translator's messages and in the video user list for
// mould streams.
constexpr uint32_t kCombined = 0xFFFFFFF0;

// One message the controller received; wait is true for SendMessageAndNotify and false for
// PostMessageAndNotify.
struct Sent {
  int32_t msg;
  intptr_t w;
  intptr_t l;
  bool wait;
  bool operator==(const Sent&) const = default;
};

// Lets gtest print mismatching Sent values readably.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.msg << ", " << s.w << ", " << s.l << (s.wait ? ", wait}" : "}");
}

// Records instead of acting: messages go to sent and other calls to calls as text, so tests
// compare them with expected vectors.
class Controller final : public IZVMainController {
 public:
  void SendMessageAndNotify(int32_t msg, intptr_t w, intptr_t l) override { Add({msg, w, l, true}); }
  void PostMessageAndNotify(int32_t msg, intptr_t w, intptr_t l) override { Add({msg, w, l, false}); }
  void SVideoCastAndViewChange(uint32_t user, uint8_t to_cast) override {
    Call("SVideoCastAndViewChange(" + std::to_string(user) + "," + std::to_string(to_cast) + ")");
  }
  void SVideoUserViewVideo(uint32_t user, uint16_t w, uint16_t h) override {
    Call("SVideoUserViewVideo(" + std::to_string(user) + "," + std::to_string(w) + "," + std::to_string(h) + ")");
  }
  void VideoRestoreLastStatus(uint32_t user) override { Call("VideoRestoreLastStatus(" + std::to_string(user) + ")"); }

  std::vector<Sent> sent;
  std::vector<std::string> calls;

 private:
  // Pushes under mutex_; tests read sent and calls directly once the call under test has returned.
  void Add(Sent s) {
    std::scoped_lock lock(mutex_);
    sent.push_back(s);
  }
  void Call(std::string c) {
    std::scoped_lock lock(mutex_);
    calls.push_back(std::move(c));
  }
  std::mutex mutex_;
};

class Translator : public ::testing::Test {
 protected:
  // log_ is declared first, so it captures everything, and msg_ last, so room_ and controller_
  // exist before the translator gets their addresses. The speaker's extra 0x100000 bits are what
  // the speaker rows rely on.
  Translator() : msg_(&room_.g(), &controller_) {
    room_.Me(kMe, kZVUserTypeAttendee);
    room_.User(kChair, kZVUserTypeChair);
    room_.User(kAttendee, kZVUserTypeAttendee);
    room_.User(kSpeaker, kZVUserTypeAttendee, 0x100000);
  }
  // The road of a session event in production: the core's action, then
  // this translator as the core's status forward.
  void Raise(uint32_t code, const std::vector<uint8_t>& data) {
    // Installed on each call, so the core's status action forwards the event to this translator;
    // the cast is there because the core takes a mutable pointer.
    CGlobal_SetProtocolStatusCallback(&room_.g(), &CMainWndMsg_StatusCallback, &msg_);
    (void)CGlobal_OnProtocolStatus(code, data.empty() ? nullptr : const_cast<uint8_t*>(data.data()),
                                   static_cast<uint32_t>(data.size()), &room_.g());
  }
  // Calls the translator directly, bypassing the core, and passes core_value through as the value
  // the translator is given.
  uint32_t Status(uint32_t code, const std::vector<uint8_t>& data, uint32_t core_value = 0) {
    return msg_.OnProtocolStatusCB(code, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()),
                                   core_value);
  }
  // Feeds in-room data straight to the translator's tutor callback, with no core dispatcher before
  // it.
  void Tutor(uint32_t source, uint16_t channel, uint16_t sub, const std::vector<uint8_t>& data) {
    CMainWndMsg_TutorCallback(source, channel, sub, data.empty() ? nullptr : data.data(),
                              static_cast<uint32_t>(data.size()), nullptr, &msg_);
  }
  // Both helpers hold the session lock that guards the current room's status word.
  void SetRoomStatus(uint32_t word) {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    room_.status()->CurRoom.dwRoomStatus = word;
  }
  uint32_t RoomStatus() {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    return room_.status()->CurRoom.dwRoomStatus;
  }

  ZvLogCapture log_;
  CoreRoom room_;
  Controller controller_;
  CMainWndMsg msg_;
};

// ---------------------------------------------------------------- status events

TEST_F(Translator, StatusEventsBecomeMessages) {
  // The chair's listed record, passed by address as event data with a size of 0.
  ZV_USERINFO* chair = CUserList_Find(room_.status()->pUserList, kChair);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    // The result the two login rows expect as the message's w.
    room_.status()->nResult = 3;
  }
  struct Row {
    const char* name;
    uint32_t code;
    const void* data;
    std::vector<uint8_t> bytes;
    std::vector<Sent> expected;
  };
  // The wait notice is a record of the core's: only its size is given.
  const CGlobalReconnectWaitNotice wait{4000, 2, 1000};
  // Zeros of the notice's size: the length passes the size check while data still points at wait,
  // giving {1003, 4000, 1000}.
  const std::vector<uint8_t> wait_bytes(sizeof wait);
  // Each row gives a code, data as a record pointer or as bytes, and the messages expected. A
  // code's high half carries a second value: 1001 | (1 << 16) posts {1001, 1}. The board refusal's
  // {0xEA, 3, 0, 0}, read little-endian, is 0x3EA = 1002, kMe.
  const Row rows[] = {
      {"user entered, his listed record", kZVEventUserIn, chair, {}, {{1008, kChair, 0, false}}},
      {"user left", kZVEventUserOut, chair, {}, {{1009, kChair, 0, false}}},
      {"a record no longer listed", kZVEventUserIn, &room_.status()->MyUserInfo, {}, {}},
      {"room login result", kZVEventRoomLogin, nullptr, {}, {{1005, 3, 0, false}}},
      {"master login result", kZVEventMasterLogin, nullptr, {}, {{1004, 3, 0, false}}},
      {"a re-login starts after a lost link", 1001 | (1u << 16), nullptr, {}, {{1001, 1, 0, false}}},
      {"the room link is lost and re-attached", kCGlobalEventLinkDown, nullptr, {}, {{1010, 0, 0, false}}},
      {"the room link is back", kCGlobalEventLinkBack, nullptr, {}, {{1011, 0, 0, false}}},
      {"a re-login failed, the next waits", kCGlobalEventReconnectWait, &wait, wait_bytes, {{1003, 4000, 1000, false}}},
      {"a wait notice of the wrong size", kCGlobalEventReconnectWait, &wait, {1, 2, 3}, {}},
      {"a chair's kick-out, limit 7",
       kZVEventKickout,
       nullptr,
       {7, 0, 0, 0},
       {{2018, 0, kCGlobalKickoutByChair, false}}},
      {"a chair's kick-out, limit 15",
       kZVEventKickout,
       nullptr,
       {15, 0, 0, 0},
       {{2018, 0, kCGlobalKickoutByChair, false}}},
      {"the server's mark: signed in elsewhere",
       kZVEventKickout | (kCGlobalKickoutTakenOver << 16),
       nullptr,
       {15, 0, 0, 0},
       {{2018, 0, kCGlobalKickoutSignedInElsewhere, false}}},
      {"kick-out notice cut short", kZVEventKickout, nullptr, {7, 0}, {}},
      {"reconnection ended by a refusal", kCGlobalEventReconnectEnded, nullptr, {9, 0, 0, 0}, {{1004, 9, 0, false}}},
      {"reconnection end cut short", kCGlobalEventReconnectEnded, nullptr, {9, 0}, {}},
      {"a member's board records refused",
       kCGlobalEventBoardRefused,
       nullptr,
       {0xEA, 3, 0, 0},
       {{2031, 1002, 0, false}}},
      {"board refusal cut short", kCGlobalEventBoardRefused, nullptr, {0xEA, 3}, {}},
      {"mould removed", kZVEventMultiCmd | (7u << 16), nullptr, {0, 0, 0, 0, 5}, {{2013, kCombined, 0x10005, false}}},
      {"mould removal cut short", kZVEventMultiCmd | (7u << 16), nullptr, {0, 0, 0, 0}, {}},
      {"common message 0x23", 97 | (0x23u << 16), nullptr, {}, {{2030, 0, 0, false}}},
      {"an unknown event", 77, nullptr, {1, 2, 3}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    controller_.sent.clear();
    // A row's record pointer wins over its bytes, and empty bytes pass null.
    const void* data = r.data != nullptr ? r.data : (r.bytes.empty() ? nullptr : r.bytes.data());
    // Every row returns the core value 5 it is given, whether or not a message follows.
    EXPECT_EQ(msg_.OnProtocolStatusCB(r.code, data, static_cast<uint32_t>(r.bytes.size()), 5), 5u);
    EXPECT_EQ(controller_.sent, r.expected);
  }
  // kZVEventUpdateInfo answers 1 even though the core value is 0.
  EXPECT_EQ(msg_.OnProtocolStatusCB(kZVEventUpdateInfo, nullptr, 0, 0), 1u);
}

TEST_F(Translator, RoomEnteredIsPostedOncePerRoomLoginAndNotWhileRecordsAreFetched) {
  // Nothing is posted before a room login.
  Status(kZVEventUserListDone, {});
  EXPECT_TRUE(controller_.sent.empty());  // no room login yet
  Status(kZVEventRoomLogin, {});
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    // A member record still being fetched holds back the room-entered message.
    room_.status()->pPendingUserIDs->Add(1009);
  }
  Status(kZVEventUserListDone, {});
  // Only the room login's 1005 so far.
  EXPECT_EQ(controller_.sent.size(), 1u);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    room_.status()->pPendingUserIDs->RemoveAll();
  }
  // The first UserListDone with nothing pending posts 1007. The second posts nothing, since 1007
  // goes out once per room login.
  Status(kZVEventUserListDone, {});
  Status(kZVEventUserListDone, {});
  const std::vector<Sent> expected = {{1005, 0, 0, false}, {1007, 0, 0, false}};
  EXPECT_EQ(controller_.sent, expected);
}

TEST_F(Translator, CommonStreamMessageChecksEveryOffset) {
  // n = 1 id, m = 1 pair; w at 4 + 8 + 26 = 38, flag byte at 42.
  auto packet = [](uint32_t n, uint32_t m, uint32_t w, bool drop_flag) {
    LeBytes b;
    // 14 zero bytes, the id count n and n ids, the pair count m, 8 × m + 4 zero bytes, the word w,
    // then the flag byte 9 unless it is dropped.
    b.Zeros(14).U32(n).Zeros(4 * n).U32(m).Zeros(8 * m + 4).U32(w).U8(9);
    if (drop_flag) b.b.pop_back();
    return b.b;
  };
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<Sent> expected;
  };
  // In w, bits 16 and up hold the kind and bits 8 to 15 the channel: 0x12D00 is kind 1, channel
  // 0x2D. Matching rows post 2030 with 1 and the flag byte 9. In the oversized row, 4 × 0x40000000
  // is 2^32, which wraps to 0 in 32-bit arithmetic; the row still expects nothing posted.
  const Row rows[] = {
      {"channel 0x2D of kind 1", packet(1, 1, 0x12D00, false), {{2030, 1, 9, false}}},
      {"channel 0x33", packet(1, 1, 0x13300, false), {{2030, 1, 9, false}}},
      {"another kind", packet(1, 1, 0x22D00, false), {}},
      {"flag byte missing", packet(1, 1, 0x12D00, true), {}},
      {"an id count beyond the packet", LeBytes().Zeros(14).U32(0x40000000).Zeros(20).b, {}},
      {"header only", std::vector<uint8_t>(10, 0), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    controller_.sent.clear();
    // Common message 0x24 in the code's high half.
    Status(97 | (0x24u << 16), r.data);
    EXPECT_EQ(controller_.sent, r.expected);
  }
}

TEST_F(Translator, MouldStreamsAreAskedForAndLetGo) {
  // Mould 3 with streams 0 (640 wide) and 1 (320 wide); the limit 400
  // picks stream 1: channel 0x301.
  ZV_MOULDINFO* mould = ZV_MOULDINFO_New(2);
  ASSERT_NE(mould, nullptr);
  mould->bMouldID = 3;
  mould->pStreams[0] = {0, 640, 480, 0};
  mould->pStreams[1] = {1, 320, 240, 0};
  ZVMStatus_SetMould(room_.status(), mould);
  room_.g().RcvVideoMaxSizeWidth = 400;
  // Byte 4 is the mould id and byte 5 is 1 to view or 0 to let go. A view binds kCombined to
  // channel 3 << 8 | 1 = 0x301.
  Status(kZVEventMultiCmd | (10u << 16), {0, 0, 0, 0, 3, 1});
  EXPECT_TRUE(CGlobal_FindVideoUser(&room_.g(), kCombined, 0x301));
  Status(kZVEventMultiCmd | (10u << 16), {0, 0, 0, 0, 3, 0});
  EXPECT_FALSE(CGlobal_FindVideoUser(&room_.g(), kCombined, 0x301));
  // Only the view posts, and it waits.
  EXPECT_EQ(controller_.sent, (std::vector<Sent>{{2013, kCombined, 0x301, true}}));
  EXPECT_EQ(room_.sink.Bytes().size(), 2u);  // view on, view off
  // No stream within the limit, an unknown mould, a short notice: nothing.
  room_.g().RcvVideoMaxSizeWidth = 100;
  Status(kZVEventMultiCmd | (10u << 16), {0, 0, 0, 0, 3, 1});
  Status(kZVEventMultiCmd | (10u << 16), {0, 0, 0, 0, 9, 1});
  // Five bytes lack the on/off byte.
  Status(kZVEventMultiCmd | (10u << 16), {0, 0, 0, 0, 3});
  // None of the three binds anything or sends anything more.
  EXPECT_TRUE(CGlobal_VideoUsers(&room_.g()).empty());
  EXPECT_EQ(room_.sink.Bytes().size(), 2u);
  EXPECT_TRUE(log_.Contains("mould[3] has no stream within width 100, ignored"));
}

// ---------------------------------------------------------------- room status

TEST_F(Translator, RoomStatusWordsChangeFlagsOnce) {
  // Stored as 1, so bit 3 turning speak-free off counts as a change.
  room_.g().room.SpeakFreeMode.store(1);
  SetRoomStatus(0x80000000);
  // Bit 3 set: speak-free off; my whiteboard bit follows nothing (already
  // clear, flag clear).
  Status(kZVEventDetectLink, LeBytes().U32(0x80000008).b);
  EXPECT_EQ(room_.g().room.SpeakFreeMode.load(), 0);
  EXPECT_EQ(RoomStatus(), 0x80000008u);
  EXPECT_EQ(controller_.sent, (std::vector<Sent>{{2011, 0, 0, true}}));
  EXPECT_TRUE(log_.Contains("DETECTLINK Change Status [80000008]"));
  EXPECT_TRUE(log_.Contains("RoomStatus SpeakFreeMode 0"));
  controller_.sent.clear();
  // The same word again changes nothing and posts nothing.
  Status(kZVEventDetectLink, LeBytes().U32(0x80000008).b);
  EXPECT_TRUE(controller_.sent.empty());
  // Without bit 31 a word is not valid; a short payload is dropped.
  Status(kZVEventDetectLink, LeBytes().U32(0x00000004).b);
  Status(kZVEventDetectLink, {4, 0});
  EXPECT_TRUE(controller_.sent.empty());
  EXPECT_EQ(RoomStatus(), 0x80000008u);
  // None of these words sends anything through the recording send door.
  EXPECT_TRUE(room_.sink.Bytes().empty());
}

TEST_F(Translator, RightsRowsMoveMyOwnBitsOnlyWhenTheyDiffer) {
  // My whiteboard bit is already set: the new room right asks nothing.
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    // 0x800 is the whiteboard bit that the rights row compares with.
    room_.status()->MyUserInfo.dwStatus |= 0x800;
  }
  // Stored as 1 with bit 3 clear in both words, so no speak-free message is expected.
  room_.g().room.SpeakFreeMode.store(1);
  msg_.ResetClassStatus(0x80000800, 0);
  EXPECT_EQ(room_.g().room.AllowWB.load(), 1);
  EXPECT_TRUE(room_.sink.Bytes().empty());
  // Recording allowed and text banned both differ from my bits; the
  // whiteboard right taken back clears my bit.
  msg_.ResetClassStatus(0x80400400, 0);
  // The bits to set go out in one packet, before the packet clearing the whiteboard bit.
  const std::vector<std::vector<uint8_t>> expected = {StatusPacket(kMe, 0x400400, 1), StatusPacket(kMe, 0x800, 0)};
  EXPECT_EQ(room_.sink.Bytes(), expected);
  EXPECT_TRUE(controller_.sent.empty());
}

TEST_F(Translator, ModeRowsSendTheirMessagesWaiting) {
  // Stored as 1 with bit 3 clear, so only the two mode messages are expected.
  room_.g().room.SpeakFreeMode.store(1);
  msg_.ResetClassStatus(0x80000014, 0);  // admin mode, group discussion
  const std::vector<Sent> expected = {{2010, 0, 0, true}, {2012, 0, 0, true}};
  EXPECT_EQ(controller_.sent, expected);
  EXPECT_EQ(room_.g().room.AdminMode.load(), 1);
  EXPECT_EQ(room_.g().room.GroupDiscussMode.load(), 1);
}

TEST_F(Translator, UserStatusBitsReachMeAndTheMembers) {
  // The bit starts clear, so setting it is a change.
  const uint32_t before = room_.MyBits();
  ASSERT_EQ(before & 0x20, 0u);
  // Bits 0x20, set flag 1, id count 3, then kMe, kAttendee and the unlisted 4242.
  Raise(kZVEventUserStatus, LeBytes().U32(0x20).U8(1).U32s({3, kMe, kAttendee, 4242}).b);
  EXPECT_EQ(room_.MyBits(), before | 0x20);
  EXPECT_EQ(room_.Bits(kAttendee) & 0x20, 0x20u);
  // My change posts 2014 with the bits and the set flag. Each listed id, mine included, posts
  // 2027; the unlisted id posts nothing.
  const std::vector<Sent> expected = {{2014, 0x20, 1, false}, {2027, kMe, 0x20, false}, {2027, kAttendee, 0x20, false}};
  EXPECT_EQ(controller_.sent, expected);
  // Applied once, by the core: one line, with my bits as they were before.
  const std::vector<std::string> lines = log_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("ResetMyStatus") != std::string::npos; }),
            1);
  // 64 chars hold the fixed text and two 32-bit hex values.
  char line[64] = {};
  snprintf(line, sizeof line, "ResetMyStatus: [%X] Set[20] [%X] [1]", before, before | 0x20);
  EXPECT_TRUE(log_.Contains(line)) << line;
  controller_.sent.clear();
  // More ids than the packet holds: nothing at all.
  Raise(kZVEventUserStatus, LeBytes().U32(0x20).U8(0).U32s({2, kMe}).b);
  EXPECT_TRUE(controller_.sent.empty());
  // The set flag 0 would have cleared the bit, so finding it still set shows nothing was applied.
  EXPECT_EQ(room_.MyBits() & 0x20, 0x20u);
  // Only strangers: nothing changed, nothing to tell.
  Raise(kZVEventUserStatus, LeBytes().U32(0x20).U8(0).U32s({1, 4242}).b);
  EXPECT_TRUE(controller_.sent.empty());
  // The session's own event, should it reach the translator, changes nothing.
  Status(kZVEventUserStatus, LeBytes().U32(0x20).U8(0).U32s({1, kMe}).b);
  EXPECT_TRUE(controller_.sent.empty());
  EXPECT_EQ(room_.MyBits() & 0x20, 0x20u);
}

// ---------------------------------------------------------------- in-room data

TEST_F(Translator, ModeChannelsObeyOnlyTheirSenders) {
  struct Row {
    const char* name;
    uint32_t source;
    uint16_t channel;
    uint16_t sub;
    std::vector<uint8_t> data;
    std::vector<Sent> expected;
  };
  // Channel and sub-command pick the operation, and the source decides whether it is obeyed; the
  // server's source is 0 and 4242 is unlisted.
  const Row rows[] = {
      {"admin mode from the chair", kChair, 20, 3, {}, {{2010, 1, 0, false}}},
      {"admin mode from an attendee", kAttendee, 20, 3, {}, {}},
      {"admin mode from the server", 0, 20, 1, {}, {{2010, 0, 0, false}}},
      {"speak-free from an unknown user", 4242, 39, 1, {}, {}},
      {"speak-free from the chair", kChair, 39, 1, {}, {{2011, 0, 0, false}}},
      {"speaker from an attendee", kAttendee, 38, 1, {}, {}},
      {"speaker from the chair", kChair, 38, 1, {}, {{2017, 0, 1, false}}},
      {"camera command from a speaker", kSpeaker, 15, 1, {}, {{2009, 0, 1, false}}},
      {"camera command from an attendee", kAttendee, 15, 1, {}, {}},
      {"voice request from a speaker", kSpeaker, 13, 1, {}, {{2019, kSpeaker, 1, false}}},
      {"voice request equal to my voice state", kChair, 13, 0, {}, {}},
      {"voice request from an attendee", kAttendee, 13, 1, {}, {}},
      {"page rotation", kAttendee, 1, 7, {1, 3}, {{2004, 3, 1, false}}},
      {"page rotation of another kind", kAttendee, 1, 7, {2, 3}, {}},
      {"page rotation cut short", kAttendee, 1, 7, {1}, {}},
      {"data view 10, sub 1", kAttendee, 10, 1, {}, {{2016, 2, 0, false}}},
      {"data view 17", kAttendee, 17, 1, {}, {{2016, 1, 0, false}}},
      {"data view 18 to the screen", kAttendee, 18, 0, {1, 2}, {{2016, 2, 0, false}}},
      {"data view 18 off", kAttendee, 18, 0, {0}, {}},
      {"data view 18 cut short", kAttendee, 18, 0, {1}, {}},
      {"camera view from a member", kAttendee, 14, 0, {}, {{2009, kAttendee, 0, false}}},
      {"second stream cut short", kAttendee, 14, 6, LeBytes().U32s({2, 1}).b, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts outside admin mode.
    room_.g().room.AdminMode.store(0);
    controller_.sent.clear();
    Tutor(r.source, r.channel, r.sub, r.data);
    EXPECT_EQ(controller_.sent, r.expected);
  }
  // The refused admin attempt is logged with the sender.
  EXPECT_TRUE(log_.Contains("admin mode from user[1003] without the right dropped"));
}

TEST_F(Translator, StreamMovesOnlyForAStreamIView) {
  struct Row {
    const char* name;
    std::vector<int32_t> viewed;  // channels of the attendee's I view before
    uint32_t kind;
    std::vector<Sent> expected;
    std::vector<int32_t> viewed_after;  // which of channels 1, 17 I view after
  };
  // The payload is {kind, 1, 17}: kind 2 announces a second stream and kind 0 moves channel 1 to
  // 17. A viewed channel of -1 stands for all of his channels.
  const Row rows[] = {
      {"second stream of a stream I view", {1}, 2, {{2020, kAttendee, 17, false}}, {}},
      {"second stream of one I view among all his", {-1}, 2, {{2020, kAttendee, 17, false}}, {1, 17}},
      {"second stream of a stream I do not view", {}, 2, {}, {}},
      {"second stream of another stream of his", {5}, 2, {}, {}},
      {"a stream I view, moved", {1}, 0, {}, {17}},
      {"a stream I do not view, moved", {}, 0, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from an empty view list.
    CGlobal_RemoveAllVideoUser(&room_.g());
    for (const int32_t channel : r.viewed) CGlobal_AddVideoUser(&room_.g(), kAttendee, channel);
    controller_.sent.clear();
    Tutor(kAttendee, 14, 6, LeBytes().U32s({r.kind, 1, 17}).b);
    EXPECT_EQ(controller_.sent, r.expected);
    std::vector<int32_t> viewed_after;
    for (const int32_t channel : {1, 17}) {
      if (CGlobal_FindVideoUser(&room_.g(), kAttendee, channel)) viewed_after.push_back(channel);
    }
    EXPECT_EQ(viewed_after, r.viewed_after);
  }
  // A move of a stream not viewed is logged as dropped.
  EXPECT_TRUE(log_.Contains("channel move 1 -> 17 from user[1003] for a stream not viewed, dropped"));
}

TEST_F(Translator, VideoCastNoticesKeepTheVideoUserList) {
  // Sub-command 1 with channel 2 adds the attendee's channel 2 to the view list.
  Tutor(kAttendee, 8, 1, LeBytes().U32(2).b);
  EXPECT_TRUE(CGlobal_FindVideoUser(&room_.g(), kAttendee, 2));
  // Sub-command 4 for me: nothing; for another viewer: stop.
  Tutor(kAttendee, 8, 4, LeBytes().U32s({2, kMe}).b);
  EXPECT_TRUE(CGlobal_FindVideoUser(&room_.g(), kAttendee, 2));
  // Sub-command 5: my id among the viewers keeps it; a count beyond the
  // packet is dropped.
  Tutor(kAttendee, 8, 5, LeBytes().U32s({2, 2, 1, kMe}).b);
  Tutor(kAttendee, 8, 5, LeBytes().U32s({2, 3, 1}).b);
  EXPECT_TRUE(CGlobal_FindVideoUser(&room_.g(), kAttendee, 2));
  // Count 1 with viewer 1, not me: the channel is removed and 2013 posted with the attendee and
  // channel 2.
  Tutor(kAttendee, 8, 5, LeBytes().U32s({2, 1, 1}).b);
  EXPECT_FALSE(CGlobal_FindVideoUser(&room_.g(), kAttendee, 2));
  EXPECT_EQ(controller_.sent, (std::vector<Sent>{{2013, kAttendee, 2, false}}));
  // Sub-command 3 switches my camera only for a sender with the right.
  Tutor(kAttendee, 8, 3, LeBytes().U32(0).U8(1).b);
  Tutor(kChair, 8, 3, LeBytes().U32(0).U8(1).b);
  // Only the chair's switch reaches the controller.
  EXPECT_EQ(controller_.calls, std::vector<std::string>{"SVideoCastAndViewChange(1001,1)"});
  // A notice without its channel is dropped.
  Tutor(kAttendee, 8, 1, {1, 2});
  // Two bytes fall short of the 4-byte channel.
  EXPECT_TRUE(log_.Contains("video cast notice from user[1003] of 2 bytes dropped"));
}

TEST_F(Translator, VideoPacketsAreNotTheTranslatorsToHandle) {
  // The core binds and decodes received video; a video packet reaching the
  // translator anyway changes nothing and says nothing.
  CGlobal_AddVideoUser(&room_.g(), kAttendee, 1);
  // Channels 2 and 80 with sub-command 0x10, each carrying video bytes.
  Tutor(kAttendee, 2, 0x10, {0, 0x40, 0x01, 9, 9});
  Tutor(kAttendee, 80, 0x10, {0, 0x40, 0x01, 9, 9});
  EXPECT_TRUE(controller_.sent.empty());
  EXPECT_TRUE(controller_.calls.empty());
  EXPECT_TRUE(room_.sink.Bytes().empty());
  // The view list keeps the one entry added beforehand.
  EXPECT_EQ(CGlobal_VideoUsers(&room_.g()).size(), 1u);
}

TEST_F(Translator, ChannelsWithoutARowNeedNothingHere) {
  // Registered for the core (audio, screen, chat, ...) or not ours at all:
  // a packet that would mean something on any row's channel does nothing.
  const std::vector<uint8_t> data = LeBytes().U8(1).U8(2).U32(kMe).U32(1).U32(kMe).b;
  // Every channel with four sub-commands, all from the chair, whom no row refuses.
  for (const uint16_t channel : {0, 2, 3, 5, 9, 23, 44, 49, 80, 0xFFFE, 0xFFFF}) {
    SCOPED_TRACE(channel);
    for (const uint16_t sub : {0, 1, 3, 7}) Tutor(kChair, channel, sub, data);
  }
  EXPECT_TRUE(controller_.sent.empty());
  EXPECT_TRUE(controller_.calls.empty());
  EXPECT_TRUE(room_.sink.Bytes().empty());
  EXPECT_TRUE(CGlobal_VideoUsers(&room_.g()).empty());
  const CGlobalRoomFlags& room = room_.g().room;
  // The translator's room flags all stay at their starting 0.
  for (const std::atomic<uint8_t>* flag : {&room.AdminMode, &room.SpeakFreeMode, &room.GroupDiscussMode,
                                           &room.VoiceStimulated, &room.StartClass, &room.BanText, &room.StuRcvTxt}) {
    EXPECT_EQ(flag->load(), 0);
  }
}

// ---------------------------------------------------------------- other mode

TEST_F(Translator, OtherModeChangesRoomStateOnlyFromAllowedSenders) {
  // Operation 7 from an attendee is refused; from the chair it sets group discussion and posts
  // 2012 once.
  Tutor(kAttendee, 43, 0, {7, 1});
  EXPECT_EQ(room_.g().room.GroupDiscussMode.load(), 0);
  Tutor(kChair, 43, 0, {7, 1});
  EXPECT_EQ(room_.g().room.GroupDiscussMode.load(), 1);
  EXPECT_EQ(controller_.sent, (std::vector<Sent>{{2012, 0, 0, false}}));
  // Operation 0 sets BanText and operation 10 sets StuRcvTxt.
  Tutor(kChair, 43, 0, {0, 1});
  EXPECT_EQ(room_.g().room.BanText.load(), 1);
  Tutor(kChair, 43, 0, {10, 1});
  EXPECT_EQ(room_.g().room.StuRcvTxt.load(), 1);
  // 37 with byte 1 set to 1 changes nothing; with 0 the half mode follows.
  room_.g().aud.half_mode.store(0);
  Tutor(kChair, 43, 0, {37, 1, 1});
  EXPECT_EQ(room_.g().aud.half_mode.load(), 0);
  Tutor(kChair, 43, 0, {37, 0, 1});
  EXPECT_EQ(room_.g().aud.half_mode.load(), 1);
  Tutor(kAttendee, 43, 0, {37, 0, 0});
  EXPECT_EQ(room_.g().aud.half_mode.load(), 1);
  // A room status notice: the stored bit 0 is kept.
  SetRoomStatus(0x80000001);
  room_.g().room.SpeakFreeMode.store(1);
  // Operation 13 carries a 4-byte id, then the word; the attendee's notice is ignored. From the
  // chair, stored 0x80000001 with notice 0x80000004 becomes 0x80000005, and admin mode turns on.
  Tutor(kAttendee, 43, 0, LeBytes().U8(13).U32(0).U32(0x80000004).b);
  EXPECT_EQ(RoomStatus(), 0x80000001u);
  Tutor(kChair, 43, 0, LeBytes().U8(13).U32(0).U32(0x80000004).b);
  EXPECT_EQ(RoomStatus(), 0x80000005u);
  EXPECT_EQ(room_.g().room.AdminMode.load(), 1);
  // Cut short: dropped.
  Tutor(kChair, 43, 0, LeBytes().U8(24).U32(0).U8(1).b);
  Tutor(kChair, 43, 0, {});
  EXPECT_EQ(RoomStatus(), 0x80000005u);
}

// A member's video devices are the core's: the translator alone stores
// none of them, whatever the record's length.
TEST_F(Translator, OtherModeSixIsLeftToTheCore) {
  // The attendee's record has 13 bytes and the chair's 17; the translator alone changes neither
  // member's device fields.
  Tutor(kAttendee, 43, 0, LeBytes().U8(6).U32s({5, 6, 7}).b);
  Tutor(kChair, 43, 0, LeBytes().U8(6).U32s({1, 2, 3, 4}).b);
  std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
  for (uint32_t id : {kAttendee, kChair}) {
    SCOPED_TRACE(id);
    const ZV_USERINFO* u = CUserList_Find(room_.status()->pUserList, id);
    EXPECT_EQ(u->dwVidCapStatus, 0u);
    EXPECT_EQ(u->nMainVidCap, 0);
    EXPECT_EQ(u->nCapCount, 0);
  }
}

// On the production road the devices are stored once, at the core's next
// video-status tick, with the device count the record's length gives: the
// word at byte 13 of a record longer than 16 bytes, else the one at 9.
TEST_F(Translator, AMembersVideoDevicesAreStoredOnceAtTheTick) {
  // A local queue and lock hooked into the record, so the core's dispatcher can queue video-status
  // notices; both are detached at the end so the record keeps no pointers to them.
  CZVLocker_C queue_lock;
  CZOvaPtrList_C queue;
  room_.g().video_status_lock = &queue_lock;
  room_.g().video_status_queue = &queue;
  CGlobal_SetTutorCallback(&room_.g(), &CMainWndMsg_TutorCallback, &msg_);
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    int32_t count;  // nCapCount after the tick
  };
  // In every row, byte 1 gives status 5 and byte 5 main device 6. The 16-byte row is 1 + 3 × 4 + 1
  // + 2 bytes, so byte 9 starts its third word, 7.
  const Row rows[] = {
      {"16 bytes: the count at 9", LeBytes().U8(6).U32s({5, 6, 7}).U8(0).U16(0).b, 7},
      {"17 bytes: the count at 13", LeBytes().U8(6).U32s({5, 6, 7, 9}).b, 9},
      {"20 bytes: the count at 13", LeBytes().U8(6).U32s({5, 6, 7, 2}).U8(0).U16(0).b, 2},
      {"13 bytes: the count at 9", LeBytes().U8(6).U32s({5, 6, 3}).b, 3},
  };
  auto user = [&] {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    return *CUserList_Find(room_.status()->pUserList, kAttendee);
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
      ZV_USERINFO* u = CUserList_Find(room_.status()->pUserList, kAttendee);
      u->dwVidCapStatus = 0;
      u->nMainVidCap = 0;
      u->nCapCount = 0;
    }
    (void)CGlobal_OnTutorData(kAttendee, 43, r.data.data(), static_cast<uint32_t>(r.data.size()), nullptr, &room_.g());
    // Nothing before the tick, so nothing changes at it either.
    EXPECT_EQ(user().nCapCount, 0);
    // The core queued exactly one notice, which the tick then consumes.
    EXPECT_EQ(queue.GetCount(), 1);
    // A tick at the current time applies the queued notice.
    CGlobal_UserVideoStatusAt(&room_.g(), ZVGetTickCount_C());
    const ZV_USERINFO after = user();
    EXPECT_EQ(after.dwVidCapStatus, 5u);
    EXPECT_EQ(after.nMainVidCap, 6);
    EXPECT_EQ(after.nCapCount, r.count);
    EXPECT_EQ(queue.GetCount(), 0);
  }
  CGlobal_SetTutorCallback(&room_.g(), nullptr, nullptr);
  room_.g().video_status_lock = nullptr;
  room_.g().video_status_queue = nullptr;
}

TEST_F(Translator, AnOtherModeRecordThroughTheCoreReachesEachOwnerOnce) {
  // The production road: the core's dispatcher acts on the record, then
  // forwards it here; each operation changes what its owner keeps.
  CZVLocker_C queue_lock;
  CZOvaPtrList_C queue;
  room_.g().video_status_lock = &queue_lock;
  room_.g().video_status_queue = &queue;
  CGlobal_SetTutorCallback(&room_.g(), &CMainWndMsg_TutorCallback, &msg_);
  // Goes through the core's dispatcher, which forwards to the translator through the tutor
  // callback set above.
  auto deliver = [&](uint32_t source, const std::vector<uint8_t>& data) {
    (void)CGlobal_OnTutorData(source, 43, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()),
                              nullptr, &room_.g());
  };
  struct Row {
    const char* name;
    uint32_t source;
    std::vector<uint8_t> data;
    uint8_t voice;        // the core's flag afterwards
    uint8_t discuss;      // the translator's flag afterwards
    int queued;           // video status notices the core queued
    uint32_t cap_status;  // the sender's devices as the translator stored them
    const char* core_line;
    const char* translator_line;
  };
  // The core stores voice activation and both sides log it. The translator stores group
  // discussion. Device records are queued by the core, so the sender's status stays 0 here. A
  // cut-short record is logged by each side with its own line; the 9-byte one is 1 + 2 × 4.
  const Row rows[] = {
      {"voice activation", kChair, {1, 1}, 1, 0, 0, 0, "AudioSetVoiceStimulated[1]", "RcvOtherMode Optr[1]"},
      {"group discussion", kChair, {7, 1}, 0, 1, 0, 0, nullptr, "RcvOtherMode Optr[7]"},
      // Queued by the core, stored at its tick (above), not here.
      {"video devices", kAttendee, LeBytes().U8(6).U32s({5, 6, 7}).b, 0, 0, 1, 0, nullptr, nullptr},
      {"voice activation cut short",
       kChair,
       {1},
       0,
       0,
       0,
       0,
       "Other mode 1 from user[1001] of 1 bytes dropped",
       "CMainWndMsg: other mode 1 from user[1001] of 1 bytes dropped"},
      {"video devices cut short", kAttendee, LeBytes().U8(6).U32s({5, 6}).b, 0, 0, 0, 0,
       "Other mode 6 from user[1003] of 9 bytes dropped",
       "CMainWndMsg: other mode 6 from user[1003] of 9 bytes dropped"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The log is cleared so each row's lines are its own, and the flags and the sender's status
    // are reset to 0.
    log_.Clear();
    room_.g().room.VoiceStimulated.store(0);
    room_.g().room.GroupDiscussMode.store(0);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
      CUserList_Find(room_.status()->pUserList, r.source)->dwVidCapStatus = 0;
    }
    deliver(r.source, r.data);
    EXPECT_EQ(room_.g().room.VoiceStimulated.load(), r.voice);
    EXPECT_EQ(room_.g().room.GroupDiscussMode.load(), r.discuss);
    EXPECT_EQ(queue.GetCount(), r.queued);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
      EXPECT_EQ(CUserList_Find(room_.status()->pUserList, r.source)->dwVidCapStatus, r.cap_status);
    }
    if (r.core_line != nullptr) {
      EXPECT_TRUE(log_.Contains(r.core_line));
    }
    if (r.translator_line != nullptr) {
      EXPECT_TRUE(log_.Contains(r.translator_line));
    }
    while (queue.GetCount() > 0) delete static_cast<CGlobalVideoStatusNotice*>(queue.RemoveHead());
  }
  CGlobal_SetTutorCallback(&room_.g(), nullptr, nullptr);
  room_.g().video_status_lock = nullptr;
  room_.g().video_status_queue = nullptr;
}

TEST_F(Translator, VoiceActivationHasTheCoreAsItsOneWriter) {
  // Fed to the translator alone, the record changes nothing here: the
  // core's dispatcher has already stored the flag and switched the voice.
  Tutor(kChair, 43, 0, {1, 1});
  EXPECT_EQ(room_.g().room.VoiceStimulated.load(), 0);
  EXPECT_TRUE(log_.Contains("RcvOtherMode Optr[1]"));
  EXPECT_TRUE(controller_.sent.empty());
}

TEST_F(Translator, EveryOtherModeOperationCutShortIsDroppedWithALine) {
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    const char* line;
  };
  // Cut-short lengths: operation 6 with two words and a 16-bit value is 1 + 8 + 2 = 11, operation
  // 13 with id, 16-bit value and byte is 1 + 4 + 2 + 1 = 8, and operation 24 with the id alone is
  // 5. Operations 13 and 24 both log as room status.
  const Row rows[] = {
      {"no operation", {}, "other mode from user[1001] of 0 bytes dropped"},
      {"0 without its value", {0}, "other mode 0 from user[1001] of 1 bytes dropped"},
      {"1 without its value", {1}, "other mode 1 from user[1001] of 1 bytes dropped"},
      {"6 without its count", LeBytes().U8(6).U32s({1, 2}).U16(3).b,
       "other mode 6 from user[1001] of 11 bytes dropped"},
      {"7 without its value", {7}, "other mode 7 from user[1001] of 1 bytes dropped"},
      {"10 without its value", {10}, "other mode 10 from user[1001] of 1 bytes dropped"},
      {"13 without its whole word", LeBytes().U8(13).U32(0).U16(4).U8(0).b,
       "other mode room status from user[1001] of 8 bytes dropped"},
      {"24 without its word", LeBytes().U8(24).U32(0).b, "other mode room status from user[1001] of 5 bytes dropped"},
      {"16 without its value", {16}, "other mode 16 from user[1001] of 1 bytes dropped"},
      {"23 without its value", {23}, "other mode 23 from user[1001] of 1 bytes dropped"},
      {"37 without its value", {37}, "other mode 37 from user[1001] of 1 bytes dropped"},
      {"37 without its mode", {37, 0}, "other mode 37 from user[1001] of 2 bytes dropped"},
  };
  // A known baseline, so any change would show.
  SetRoomStatus(0x80000000);
  room_.g().aud.half_mode.store(0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log_.Clear();
    Tutor(kChair, 43, 0, r.data);
    EXPECT_TRUE(log_.Contains(r.line));
    EXPECT_EQ(room_.g().room.BanText.load(), 0);
    EXPECT_EQ(room_.g().room.GroupDiscussMode.load(), 0);
    EXPECT_EQ(room_.g().room.StuRcvTxt.load(), 0);
    EXPECT_EQ(room_.g().room.AdminMode.load(), 0);
    EXPECT_EQ(room_.g().aud.half_mode.load(), 0);
    EXPECT_EQ(RoomStatus(), 0x80000000u);
    EXPECT_TRUE(room_.sink.Bytes().empty());
    EXPECT_TRUE(controller_.sent.empty());
    EXPECT_TRUE(controller_.calls.empty());
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    // The sender's device status stays untouched.
    EXPECT_EQ(CUserList_Find(room_.status()->pUserList, kChair)->dwVidCapStatus, 0u);
  }
}

TEST_F(Translator, TheVersionQuestionIsAnsweredToItsSender) {
  // Operation 16 with 1 asks. The reply is relayed to the sender with body 16, 0, the text's
  // 32-bit length and the text; 16 with 0 gets no answer.
  Tutor(kAttendee, 43, 0, {16, 1});
  const std::string text = CMainWndMsg::VersionText();
  // The text starts with "Ver" and contains " ]".
  EXPECT_EQ(text.rfind("Ver", 0), 0u);
  EXPECT_NE(text.find(" ]"), std::string::npos);
  LeBytes body;
  body.U8(16).U8(0).U32(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size());
  EXPECT_EQ(room_.sink.Bytes(),
            (std::vector<std::vector<uint8_t>>{CGlobal_UserRelayPacket(kMe, 0x2342B00, kAttendee, body.b)}));
  room_.sink.Clear();
  Tutor(kAttendee, 43, 0, {16, 0});
  EXPECT_TRUE(room_.sink.Bytes().empty());
}

TEST_F(Translator, TheRoomStateIsRestoredToAMemberWhoAsks) {
  room_.g().room.AdminMode.store(1);
  room_.g().room.SpeakFreeMode.store(1);
  room_.g().room.GroupDiscussMode.store(0);
  room_.g().room.VoiceStimulated.store(1);
  room_.g().room.StartClass.store(1);
  // Sub-command 3 from the attendee sends him six packets, the last carrying operation 24 with my
  // id and the core's room status word. The controller is also asked to restore his video status.
  Tutor(kAttendee, 43, 0, {23, 3});
  const uint32_t word = CGlobal_RoomStatusWord(&room_.g(), false);
  const std::vector<std::vector<uint8_t>> expected = {
      CGlobal_UserRelayPacket(kMe, 0x2341403, kAttendee),
      CGlobal_UserRelayPacket(kMe, 0x2342701, kAttendee),
      ZVRoomCmd_OtherModePacket(kMe, 7, 0, kAttendee),
      ZVRoomCmd_OtherModePacket(kMe, 1, 1, kAttendee),
      CGlobal_UserRelayPacket(kMe, 0x2342501, kAttendee),
      CGlobal_UserRelayPacket(kMe, 0x2342B00, kAttendee, LeBytes().U8(24).U32(kMe).U32(word).b),
  };
  EXPECT_EQ(room_.sink.Bytes(), expected);
  EXPECT_EQ(controller_.calls, std::vector<std::string>{"VideoRestoreLastStatus(1003)"});
  // Sub-command 4 leaves out the modes; my own id and strangers get nothing.
  room_.sink.Clear();
  controller_.calls.clear();
  Tutor(kAttendee, 43, 0, {23, 4});
  // Sub-command 4 sends three packets.
  EXPECT_EQ(room_.sink.Bytes().size(), 3u);
  room_.sink.Clear();
  // From my own id or an unlisted one: nothing is sent and no further restore call is made.
  Tutor(kMe, 43, 0, {23, 3});
  Tutor(4242, 43, 0, {23, 3});
  EXPECT_TRUE(room_.sink.Bytes().empty());
  EXPECT_EQ(controller_.calls, std::vector<std::string>{"VideoRestoreLastStatus(1003)"});
}

TEST_F(Translator, NoAutomaticRoomAndAnUnknownRoomShowTheRoomList) {
  // With no automatic room, the room list event posts 1006.
  Raise(kZVEventRoomList, {});
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(room_.status()));
    // Room 999 is unknown: its automatic entry is refused and logged, and 1006 is posted again.
    room_.g().param->m_nAutoLoginRoomID = 999;
  }
  Raise(kZVEventRoomList, {});
  EXPECT_EQ(controller_.sent, (std::vector<Sent>{{1006, 0, 0, false}, {1006, 0, 0, false}}));
  EXPECT_TRUE(log_.Contains("automatic entry of room[999] refused [11]"));
}

}  // namespace
