// The TCP receive queue's lanes: which lane a packet goes to, the
// session's answers ahead of everything, each member's share of in-room
// data, chat on its own budget, and session commands folded past their
// mark.
#include "av_com/protocol/ZVReceiveLanes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "ZvHeapInUse.h"
#include "ZvRawPeer.h"
#include "av_com/comHelper/ZVDataBuffer.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kCarol = 1003;
constexpr uint8_t kChat = 49;
constexpr uint8_t kBoard = 1;

Bytes Command(uint8_t id, uint8_t d, const Bytes& body = {}) {
  return Pkt(ZVSessionCmdWord(id, d)).Raw(body.data(), body.size()).b;
}
Bytes RoomData(uint8_t channel, uint32_t from, size_t body = 8) {
  return Pkt(ZVDataWord(channel, 0)).U32(from).Zeros(body).b;
}
Bytes GroupRelay(uint32_t inner, uint32_t from, size_t body = 8) {
  return Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(from).U32(inner).U32(from).Zeros(body).b;
}

ZVDataBuffer* Record(const Bytes& b) {
  ZVDataBuffer* r = ZVDataBuffer_Create();
  ZVDataBuffer_SetData(r, b.data(), static_cast<int32_t>(b.size()));
  return r;
}

// Pushes; frees what the lanes give back or refuse.  The verdict.
ZVReceiveLanes::Verdict Push(ZVReceiveLanes& lanes, const Bytes& b) {
  ZVDataBuffer* r = Record(b);
  const ZVReceiveLanes::Pushed p = lanes.Push(r);
  ZVDataBuffer_Destroy(p.replaced);
  for (ZVDataBuffer* evicted : p.evicted) ZVDataBuffer_Destroy(evicted);
  if (p.verdict == ZVReceiveLanes::Verdict::kDropped) ZVDataBuffer_Destroy(r);
  return p.verdict;
}

// What Take hands out, in order, as the packets' bytes.
std::vector<Bytes> TakeAll(ZVReceiveLanes& lanes) {
  std::vector<Bytes> out;
  while (ZVDataBuffer* r = lanes.Take()) {
    out.push_back(r->size > 0 ? Bytes(r->data, r->data + r->size) : Bytes{});
    ZVDataBuffer_Destroy(r);
  }
  return out;
}

TEST(ZVReceiveLanes, EachPacketGoesToItsLane) {
  struct Row {
    const char* name;
    Bytes packet;
    ZVLane lane;
    uint32_t source;
  };
  const Row rows[] = {
      {"a close notice", {}, ZVLane::kNotice, 0},
      {"the link detection", Command(CNT_DETECT_LINK, 0, {1, 2, 3, 4}), ZVLane::kCommand, 0},
      {"the re-attach answer", Command(CNT_MULTI_CMD, CNT_UPDATE_CMD_TCP, {1}), ZVLane::kAnswer, 0},
      {"the room login answer", Command(CNT_ACK_LOGINCLS, 0, Bytes(16)), ZVLane::kAnswer, 0},
      {"the master login answer", Command(CNT_SRV_C2M_ACK, 0, Bytes(8)), ZVLane::kAnswer, 0},
      {"the room request answer", Command(CNT_SRV_C2M_LOGINCLASS_ACK, 0, Bytes(8)), ZVLane::kAnswer, 0},
      {"a server logout", Command(CNT_SRV_LOGOUT, 0), ZVLane::kCommand, 0},
      {"a kick-out", Command(CNT_KICKOUT, 0, Bytes(4)), ZVLane::kCommand, 0},
      {"another multi command", Command(CNT_MULTI_CMD, RedirectSalver, Bytes(8)), ZVLane::kCommand, 0},
      {"a member's status", Command(CNT_SET_USER_STATUS, 0, Bytes(13)), ZVLane::kCommand, 0},
      {"a member comes", Command(CNT_LOGINCLS, 0, Bytes(40)), ZVLane::kCommand, 0},
      {"a link-group command", Pkt(ZVLinkCmdWord(CNT_HEARTBEAT, 0)).U32(1).b, ZVLane::kCommand, 0},
      {"three bytes", {1, 2, 3}, ZVLane::kCommand, 0},
      {"room data on the board", RoomData(kBoard, kAlice), ZVLane::kMember, kAlice},
      {"room data without its source", Pkt(ZVDataWord(kBoard, 0)).U16(7).b, ZVLane::kMember, 0},
      {"a chat line as room data", RoomData(kChat, kCarol), ZVLane::kChat, kCarol},
      {"a chat line relayed", GroupRelay(ZVDataWord(kChat, 0), kAlice), ZVLane::kChat, kAlice},
      {"a board record relayed", GroupRelay(ZVDataWord(kBoard, 0), kAlice), ZVLane::kMember, kAlice},
      {"a relayed link detection", GroupRelay(ZVSessionCmdWord(CNT_DETECT_LINK, 0), kCarol), ZVLane::kMember, kCarol},
      {"a relay cut in its header", Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).b, ZVLane::kMember, 0},
      {"an unknown kind", Pkt(0x02250000).U32(kAlice).b, ZVLane::kCommand, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ZVLaneClass c = ZVReceiveLanes_Classify(r.packet.data(), static_cast<int32_t>(r.packet.size()));
    EXPECT_EQ(c.lane, r.lane);
    EXPECT_EQ(c.source, r.source);
  }
}

// The session's answers go before everything queued, and keep their own
// order; the rest keeps the order it came in, a connection's close notice
// behind all it delivered.
TEST(ZVReceiveLanes, AnswersGoFirstAndTheRestKeepsItsOrder) {
  ZVReceiveLanes lanes;
  const Bytes board1 = RoomData(kBoard, kAlice, 1);
  const Bytes status = Command(CNT_SET_USER_STATUS, 0, Bytes(13));
  const Bytes chat = RoomData(kChat, kAlice);
  const Bytes board2 = RoomData(kBoard, kAlice, 2);
  const Bytes link = Command(CNT_DETECT_LINK, 0, {1, 0, 0, 0});
  const Bytes answer = Command(CNT_MULTI_CMD, CNT_UPDATE_CMD_TCP, {1});
  const Bytes login = Command(CNT_ACK_LOGINCLS, 0, Bytes(16));
  for (const Bytes* b : {&board1, &status, &chat, &answer, &board2, &link, &login}) {
    ASSERT_EQ(Push(lanes, *b), ZVReceiveLanes::Verdict::kQueued);
  }
  ASSERT_EQ(Push(lanes, Bytes{}), ZVReceiveLanes::Verdict::kQueued);  // the connection's close
  EXPECT_EQ(lanes.Count(), 8u);
  const std::vector<Bytes> want = {answer, login, board1, status, chat, board2, link, Bytes{}};
  EXPECT_EQ(TakeAll(lanes), want);
  EXPECT_EQ(lanes.Count(), 0u);
}

// A member past his share loses his own in-room data, nobody else's, and
// never his chat lines.
TEST(ZVReceiveLanes, AMemberPastHisShareLosesHisOwnDataOnly) {
  ZVLaneLimits limits;
  limits.member_records = 10;
  limits.room_records = 25;
  ZVReceiveLanes lanes(limits);
  struct Step {
    const char* name;
    Bytes packet;
    int times;
    int queued;
  };
  const Step steps[] = {
      {"alice's board flood, past her share", RoomData(kBoard, kAlice), 30, 10},
      {"carol's records", RoomData(kBoard, kCarol), 5, 5},
      {"alice's chat lines", RoomData(kChat, kAlice), 5, 5},
      {"alice's relayed records", GroupRelay(ZVDataWord(kBoard, 0), kAlice), 3, 0},
      {"the server's commands", Command(CNT_SET_USER_STATUS, 0, Bytes(13)), 3, 3},
      {"a third member, up to the room's share", RoomData(kBoard, 1004), 20, 10},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    int queued = 0;
    for (int i = 0; i < s.times; ++i) queued += Push(lanes, s.packet) == ZVReceiveLanes::Verdict::kQueued ? 1 : 0;
    EXPECT_EQ(queued, s.queued);
  }
  EXPECT_EQ(lanes.MemberCount(kAlice), 10u);
  EXPECT_EQ(lanes.Dropped(ZVLane::kMember), 20u + 3u + 10u);
  EXPECT_EQ(lanes.Dropped(ZVLane::kChat), 0u);
  // Taken up, her share is hers again.
  EXPECT_EQ(TakeAll(lanes).size(), 10u + 5u + 5u + 3u + 10u);
  EXPECT_EQ(Push(lanes, RoomData(kBoard, kAlice)), ZVReceiveLanes::Verdict::kQueued);
}

// One member's chat flood used to fill the lane's one budget, and then the
// others' lines were dropped with his.  Past his share only his own go.
TEST(ZVReceiveLanes, AChatFloodDropsOnlyTheFloodersLines) {
  constexpr size_t kBody = 100;
  ZVLaneLimits by_records;
  by_records.chat_records = 10;
  ZVLaneLimits by_bytes;
  by_bytes.chat_bytes = 10 * (kBody + 8 + kZVLaneRecordCost);
  const struct {
    const char* name;
    ZVLaneLimits limits;
  } rows[] = {{"by records", by_records}, {"by bytes", by_bytes}};
  constexpr int kFlood = 1000;
  constexpr int kOthers = 5;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ZVReceiveLanes lanes(r.limits);
    const Bytes flood = RoomData(kChat, kAlice, kBody);
    const Bytes other = RoomData(kChat, kCarol, kBody);
    int flood_queued = 0;
    int others_queued = 0;
    for (int i = 0; i < kFlood; ++i) {
      flood_queued += Push(lanes, flood) == ZVReceiveLanes::Verdict::kQueued ? 1 : 0;
      if (i % (kFlood / kOthers) == kFlood / kOthers - 1) {
        others_queued += Push(lanes, other) == ZVReceiveLanes::Verdict::kQueued ? 1 : 0;
      }
    }
    // Alice had the whole lane while alone; Carol's lines all come, each
    // in the place of Alice's newest.
    EXPECT_EQ(flood_queued, 10);
    EXPECT_EQ(others_queued, kOthers);
    EXPECT_EQ(lanes.Dropped(ZVLane::kChat), static_cast<uint64_t>(kFlood - 10 + kOthers));
    const std::vector<Bytes> taken = TakeAll(lanes);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), other), kOthers);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), flood), 10 - kOthers);
    // Taken up, the budget is whole again.
    EXPECT_EQ(Push(lanes, flood), ZVReceiveLanes::Verdict::kQueued);
  }
}

// Members flood a shared lane until it is full, one after another or in
// turn, and keep flooding while a newcomer sends ten packets among theirs.
// The lane never holds more than it may, and every packet of the newcomer,
// who holds less than any of them, is queued and taken: the flooders' shares
// used to add up past the lane, and a member coming to it then had no room.
TEST(ZVReceiveLanes, AFullLaneAlwaysHasRoomForAMemberUnderHisShare) {
  constexpr size_t kBody = 100;
  constexpr size_t kCost = kBody + 8 + kZVLaneRecordCost;
  ZVLaneLimits chat;
  chat.chat_records = 100;
  ZVLaneLimits chat_bytes;
  chat_bytes.chat_bytes = 100 * kCost;
  ZVLaneLimits chat_crowd;
  chat_crowd.chat_records = 400;
  ZVLaneLimits room;
  room.room_records = 100;
  room.member_records = 60;
  ZVLaneLimits room_bytes;
  room_bytes.room_bytes = 100 * kCost;
  room_bytes.member_bytes = 60 * kCost;
  struct Row {
    const char* name;
    ZVLaneLimits limits;
    uint8_t channel;
    int flooders;
    bool in_turn;  // else one after another, each until refused
    size_t lane_records;
    int quiet = 0;  // members with one packet each queued before the flood
  };
  const Row rows[] = {
      {"chat: four flooders one after another", chat, kChat, 4, false, 100},
      {"chat: five flooders one after another", chat, kChat, 5, false, 100},
      {"chat: five flooders in turn", chat, kChat, 5, true, 100},
      {"chat by bytes: five flooders one after another", chat_bytes, kChat, 5, false, 100},
      {"chat: five flooders after 150 members with a line each", chat_crowd, kChat, 5, false, 400, 150},
      {"room data: five flooders one after another", room, kBoard, 5, false, 100},
      {"room data by bytes: five flooders in turn", room_bytes, kBoard, 5, true, 100},
  };
  constexpr uint32_t kFirstFlooder = 2001;
  constexpr uint32_t kNewcomer = 3001;
  constexpr uint32_t kFirstQuiet = 4001;
  constexpr int kFlood = 600;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVReceiveLanes lanes(r.limits);
    for (int q = 0; q < r.quiet; ++q) {
      ASSERT_EQ(Push(lanes, RoomData(r.channel, kFirstQuiet + static_cast<uint32_t>(q), kBody)),
                ZVReceiveLanes::Verdict::kQueued);
    }
    size_t most = 0;
    const auto flood = [&](uint32_t from) {
      Push(lanes, RoomData(r.channel, from, kBody));
      most = std::max(most, lanes.Count());
    };
    for (int f = 0; f < r.flooders; ++f) {
      for (int i = 0; i < kFlood && !r.in_turn; ++i) flood(kFirstFlooder + static_cast<uint32_t>(f));
    }
    for (int i = 0; i < kFlood && r.in_turn; ++i) {
      for (int f = 0; f < r.flooders; ++f) flood(kFirstFlooder + static_cast<uint32_t>(f));
    }
    const Bytes line = RoomData(r.channel, kNewcomer, kBody);
    int queued = 0;
    for (int k = 0; k < 10; ++k) {
      queued += Push(lanes, line) == ZVReceiveLanes::Verdict::kQueued ? 1 : 0;
      most = std::max(most, lanes.Count());
      for (int f = 0; f < r.flooders; ++f) flood(kFirstFlooder + static_cast<uint32_t>(f));
    }
    EXPECT_EQ(queued, 10);
    EXPECT_LE(most, r.lane_records);
    const std::vector<Bytes> taken = TakeAll(lanes);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), line), 10);
    for (int q = 0; q < r.quiet; ++q) {
      const Bytes quiet = RoomData(r.channel, kFirstQuiet + static_cast<uint32_t>(q), kBody);
      EXPECT_EQ(std::count(taken.begin(), taken.end(), quiet), 1) << "member " << q;
    }
  }
}

// Who gives way in a full lane of 100: the member who holds the most, line
// by line, until the sender would hold as much; the member who holds the
// most is refused; a member under his share loses nothing.
TEST(ZVReceiveLanes, InAFullLaneTheMemberWhoHoldsTheMostGivesWay) {
  constexpr uint32_t kBob = 1002;
  constexpr uint32_t kDave = 1004;
  struct Step {
    const char* name;
    uint32_t from;
    int times;
    int queued;
    size_t alice, bob, carol, dave;  // queued after the step, of the lane's 100
  };
  const Step steps[] = {
      {"alice alone", kAlice, 60, 60, 60, 0, 0, 0},
      {"bob, while there is room", kBob, 30, 30, 60, 30, 0, 0},
      {"carol: the last ten in alice's place", kCarol, 20, 20, 50, 30, 20, 0},
      {"bob: in alice's place until he holds as much", kBob, 30, 10, 40, 40, 20, 0},
      {"alice, who would hold the most, is refused", kAlice, 10, 0, 40, 40, 20, 0},
      {"dave: in the places of alice's and bob's", kDave, 6, 6, 37, 37, 20, 6},
      {"carol, under her share, again", kCarol, 5, 5, 35, 34, 25, 6},
  };
  for (const ZVLane lane : {ZVLane::kChat, ZVLane::kMember}) {
    SCOPED_TRACE(lane == ZVLane::kChat ? "chat" : "room data");
    ZVLaneLimits limits;
    limits.chat_records = 100;
    limits.room_records = 100;
    limits.member_records = 100;
    ZVReceiveLanes lanes(limits);
    const auto count = [&](uint32_t from) {
      return lane == ZVLane::kChat ? lanes.ChatCount(from) : lanes.MemberCount(from);
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      int queued = 0;
      for (int i = 0; i < s.times; ++i) {
        const Bytes packet = RoomData(lane == ZVLane::kChat ? kChat : kBoard, s.from);
        queued += Push(lanes, packet) == ZVReceiveLanes::Verdict::kQueued ? 1 : 0;
      }
      EXPECT_EQ(queued, s.queued);
      EXPECT_EQ(count(kAlice), s.alice);
      EXPECT_EQ(count(kBob), s.bob);
      EXPECT_EQ(count(kCarol), s.carol);
      EXPECT_EQ(count(kDave), s.dave);
    }
    EXPECT_EQ(lanes.Count(), 100u);
  }
}

TEST(ZVReceiveLanes, BudgetsCountBytesToo) {
  struct Row {
    const char* name;
    ZVLaneLimits limits;
    Bytes packet;
    int queued;  // of 10
  };
  ZVLaneLimits member;
  member.member_bytes = 3 * (1000 + 8 + kZVLaneRecordCost);
  ZVLaneLimits chat;
  chat.chat_bytes = 4 * (1000 + 8 + kZVLaneRecordCost);
  ZVLaneLimits commands;
  commands.command_bytes = 5 * (1000 + 4 + kZVLaneRecordCost);
  const Row rows[] = {
      {"a member's bytes", member, RoomData(kBoard, kAlice, 1000), 3},
      {"chat bytes", chat, RoomData(kChat, kAlice, 1000), 4},
      {"commands' bytes", commands, Command(CNT_CLSINFO, 0, Bytes(1000)), 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVReceiveLanes lanes(r.limits);
    int queued = 0;
    for (int i = 0; i < 10; ++i) {
      // Distinct commands: none folds into another.
      Bytes b = r.packet;
      ASSERT_FALSE(b.empty());
      b.back() = static_cast<uint8_t>(i);
      queued += Push(lanes, b) == ZVReceiveLanes::Verdict::kQueued ? 1 : 0;
    }
    EXPECT_EQ(queued, r.queued);
  }
}

// Past the mark a command equal to one still queued takes its place at the
// tail: a hand raised and lowered a million times leaves two commands, the
// newest last.
TEST(ZVReceiveLanes, CommandsPastTheMarkFoldIntoTheirNewestCopy) {
  ZVLaneLimits limits;
  limits.command_fold_records = 4;
  limits.command_records = 8;
  ZVReceiveLanes lanes(limits);
  const Bytes name = Command(0x32, 0, Bytes{'x'});
  const Bytes raise = Command(CNT_SET_USER_STATUS, 0, Pkt().U32(0x20).U8(1).U32(1).U32(kAlice).b);
  const Bytes lower = Command(CNT_SET_USER_STATUS, 0, Pkt().U32(0x20).U8(0).U32(1).U32(kAlice).b);
  const Bytes chat = RoomData(kChat, kCarol);
  // Under the mark nothing folds.
  for (const Bytes* b : {&raise, &lower, &raise, &lower}) ASSERT_EQ(Push(lanes, *b), ZVReceiveLanes::Verdict::kQueued);
  ASSERT_EQ(Push(lanes, chat), ZVReceiveLanes::Verdict::kQueued);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NE(Push(lanes, i % 2 == 0 ? raise : lower), ZVReceiveLanes::Verdict::kDropped) << i;
  }
  ASSERT_EQ(Push(lanes, name), ZVReceiveLanes::Verdict::kQueued);
  EXPECT_EQ(lanes.Folded(), 998u);
  EXPECT_EQ(lanes.Count(), 4u + 1u + 2u + 1u);
  const std::vector<Bytes> want = {raise, lower, raise, lower, chat, raise, lower, name};
  EXPECT_EQ(TakeAll(lanes), want);

  // Distinct commands past the bound are dropped and counted.
  for (int i = 0; i < 12; ++i) Push(lanes, Command(0x32, 0, Bytes{static_cast<uint8_t>(i)}));
  EXPECT_EQ(lanes.Count(), 8u);
  EXPECT_EQ(lanes.Dropped(ZVLane::kCommand), 4u);
  EXPECT_EQ(TakeAll(lanes).size(), 8u);
  EXPECT_EQ(Push(lanes, raise), ZVReceiveLanes::Verdict::kQueued);
}

// Folding keeps memory to the queue's bound however often a member repeats
// himself while nothing is taken: a folded command used to leave its place
// behind until the worker reached it (40 bytes each, 5,000,000 repeats:
// 167 MB).
TEST(ZVReceiveLanes, FoldedCommandsLeaveNothingBehind) {
  struct Row {
    const char* name;
    std::vector<Bytes> repeated;  // sent in turn
  };
  const Bytes raise = Command(CNT_SET_USER_STATUS, 0, Pkt().U32(0x20).U8(1).U32(1).U32(kAlice).b);
  const Bytes lower = Command(CNT_SET_USER_STATUS, 0, Pkt().U32(0x20).U8(0).U32(1).U32(kAlice).b);
  const Row rows[] = {
      {"a hand raised and lowered", {raise, lower}},
      {"one name said again", {Command(0x32, 0, Bytes(40, 'n'))}},
  };
  constexpr int kRepeats = 1'000'000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVLaneLimits limits;
    limits.command_fold_records = 64;
    ZVReceiveLanes lanes(limits);
    for (int i = 0; i < 64; ++i) Push(lanes, Command(0x32, 0, Bytes{static_cast<uint8_t>(i)}));
    for (int i = 0; i < 1000; ++i) Push(lanes, r.repeated[i % r.repeated.size()]);
    const size_t before = ZvHeapInUse();
    for (int i = 0; i < kRepeats; ++i) Push(lanes, r.repeated[i % r.repeated.size()]);
    const size_t after = ZvHeapInUse();
    EXPECT_LT(after, before + (1u << 20)) << "the heap grew by " << (after - before) << " bytes";
    EXPECT_EQ(lanes.Count(), 64u + r.repeated.size());
    EXPECT_EQ(TakeAll(lanes).size(), 64u + r.repeated.size());
  }
}

TEST(ZVReceiveLanes, TakeAllEmptiesEveryLaneAndItsCounts) {
  ZVLaneLimits limits;
  limits.member_records = 2;
  limits.command_fold_records = 1;
  ZVReceiveLanes lanes(limits);
  for (int i = 0; i < 3; ++i) Push(lanes, Command(CNT_SET_USER_STATUS, 0, Bytes{1}));
  Push(lanes, RoomData(kBoard, kAlice));
  Push(lanes, RoomData(kBoard, kAlice));
  Push(lanes, Command(CNT_DETECT_LINK, 0));
  std::vector<ZVDataBuffer*> all = lanes.TakeAll();
  EXPECT_EQ(all.size(), 2u + 2u + 1u);
  for (ZVDataBuffer* r : all) ZVDataBuffer_Destroy(r);
  EXPECT_EQ(lanes.Count(), 0u);
  EXPECT_EQ(lanes.Take(), nullptr);
  EXPECT_EQ(Push(lanes, RoomData(kBoard, kAlice)), ZVReceiveLanes::Verdict::kQueued);
  // The mark counts anew: one under it, one past it, then folds.
  EXPECT_EQ(Push(lanes, Command(CNT_SET_USER_STATUS, 0, Bytes{1})), ZVReceiveLanes::Verdict::kQueued);
  EXPECT_EQ(Push(lanes, Command(CNT_SET_USER_STATUS, 0, Bytes{1})), ZVReceiveLanes::Verdict::kQueued);
  EXPECT_EQ(Push(lanes, Command(CNT_SET_USER_STATUS, 0, Bytes{1})), ZVReceiveLanes::Verdict::kFolded);
  EXPECT_EQ(TakeAll(lanes).size(), 3u);
}

}  // namespace
