// The room server's keep of chat lines: kept once for the room, given to a
// member from his place on (only the lines that were for him, in order,
// once), bounded for the room with a fair share per sender, and counting
// for each place the lines it was owed that were pushed out.
#include "server/ZVChatKeep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Member = ZVChatKeep::Member;

const Member kAlice{1001, 1};
const Member kBob{1002, 2};
const Member kCarol{1003, 3};
const Member kDave{1004, 4};

// A line of `text` from sender, relayed at `at` ms: to the whole room as it
// was when stays had been handed out, or to the members named.
ZVChatKeep::Line LineOf(ZVChatKeep& keep, const std::string& text, const Member& sender, uint64_t at,
                        std::vector<Member> to = {}, uint64_t stays = 4, uint32_t receipt = 0) {
  ZVChatKeep::Line line;
  line.number = keep.Number();
  line.at = at;
  line.sender = sender;
  line.sender_place = 0xABCD;
  line.receipt = receipt;
  line.to_room = to.empty();
  line.stays = stays;
  line.to = std::move(to);
  line.packet = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
  return line;
}

std::vector<std::string> Texts(const ZVChatKeep::Taken& taken) {
  std::vector<std::string> out;
  for (const ZVChatKeep::Packet& p : taken.packets) out.emplace_back(p->begin(), p->end());
  return out;
}

TEST(ZVChatKeep, AMemberGetsTheLinesForHimFromHisPlaceInOrderOnce) {
  ZVChatKeep keep;
  const uint64_t first = keep.Next();
  keep.Keep(LineOf(keep, "to all from alice", kAlice, 10));
  keep.Keep(LineOf(keep, "to bob from alice", kAlice, 20, {kBob}));
  keep.Keep(LineOf(keep, "to carol from alice", kAlice, 30, {kCarol}));
  const uint64_t third = keep.Next();
  keep.Keep(LineOf(keep, "to all from bob", kBob, 40));
  // Dave's stay began after the first lines to the room.
  keep.Keep(LineOf(keep, "to all from carol, dave there", kCarol, 50, {}, 5));
  struct Row {
    const char* name;
    Member member;
    uint64_t from;
    std::vector<std::string> given;
  };
  const Row rows[] = {
      {"bob from the start", kBob, first, {"to all from alice", "to bob from alice", "to all from carol, dave there"}},
      {"carol from the fourth", kCarol, third, {"to all from bob"}},
      {"alice: nothing of her own", kAlice, first, {"to all from bob", "to all from carol, dave there"}},
      {"dave, who came after the first lines", Member{1004, 5}, first, {"to all from carol, dave there"}},
      {"another guest under bob's id", Member{1002, 9}, first, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Texts(keep.Take(r.member, r.from)), r.given);
  }
  EXPECT_EQ(keep.FirstSince(35), third);
  EXPECT_EQ(keep.FirstSince(60), keep.Next());
}

TEST(ZVChatKeep, APlaceHoldsWhatItNeedsAndIsGivenOnce) {
  ZVChatKeep keep;
  keep.Keep(LineOf(keep, "old", kAlice, 10));
  // Bob's link went down: he is owed lines from now on, kept for him.
  keep.Owe(kBob, keep.Next(), keep.Next());
  keep.Keep(LineOf(keep, "while away 1", kAlice, 20, {kBob}, 4, 77));
  keep.Keep(LineOf(keep, "while away 2", kCarol, 30));
  EXPECT_EQ(keep.KeptFor(kBob.id), 2u);
  // Long after: what no place needs goes, what Bob's needs stays.
  keep.Trim(1000);
  EXPECT_EQ(keep.Lines(), 2u);
  const ZVChatKeep::Taken taken = keep.Take(kBob, keep.Next());
  EXPECT_EQ(Texts(taken), (std::vector<std::string>{"while away 1", "while away 2"}));
  EXPECT_EQ(taken.missed, 0u);
  EXPECT_EQ(keep.PlaceOf(kBob.id), nullptr);
  keep.Trim(1000);
  EXPECT_EQ(keep.Lines(), 0u);

  // A place given up with its lines untaken names the kept lines whose
  // senders asked a receipt.
  keep.Owe(kDave, keep.Next(), keep.Next());
  keep.Keep(LineOf(keep, "to dave, asked", kAlice, 2000, {kDave}, 4, 91));
  keep.Keep(LineOf(keep, "to dave, not asked", kAlice, 2001, {kDave}));
  keep.Keep(LineOf(keep, "to carol, asked", kAlice, 2002, {kCarol}, 4, 92));
  const std::vector<ZVChatKeep::Line> asked = keep.Drop(kDave.id);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].receipt, 91u);
  EXPECT_EQ(asked[0].sender, kAlice);
  EXPECT_EQ(asked[0].sender_place, 0xABCDu);
  EXPECT_EQ(keep.PlaceOf(kDave.id), nullptr);
}

// When the room's keep is full, the sender holding the most loses his
// oldest line first, never one holding less than his share; no sender
// keeps more than his own bound; a place owed a line pushed out counts it.
TEST(ZVChatKeep, PastItsBoundsTheSenderHoldingTheMostLosesFirst) {
  struct Row {
    const char* name;
    ZVChatKeep::Limits limits;
    int flood;  // alice's lines, one after the other
    size_t flood_size;
    size_t alice_kept;
    size_t others_kept;  // of bob's and carol's two lines each, sent before the flood
  };
  const Row rows[] = {
      {"line bound: the flooder keeps the rest", {10, 1u << 20, 256}, 40, 10, 6, 4},
      {"byte bound: the flooder keeps the rest", {1000, 3000, 256}, 40, 200, 6, 4},
      {"the sender's own bound below the room's", {100, 1u << 20, 5}, 40, 10, 5, 4},
      {"a line larger than the keep is not kept", {100, 1000, 256}, 1, 5000, 0, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVChatKeep keep(r.limits);
    keep.Owe(kDave, keep.Next(), keep.Next());
    for (const Member& m : {kBob, kCarol}) {
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(keep.Keep(LineOf(keep, "quiet", m, 1)).kept);
    }
    size_t dropped = 0;
    for (int i = 0; i < r.flood; ++i) {
      const ZVChatKeep::Kept kept = keep.Keep(LineOf(keep, std::string(r.flood_size, 'f'), kAlice, 2));
      for (const ZVChatKeep::Line& line : kept.dropped) {
        EXPECT_EQ(line.sender, kAlice) << "a quiet sender's line was pushed out";
        ++dropped;
      }
      dropped += kept.kept ? 0 : 1;
    }
    EXPECT_EQ(keep.LinesOf(kAlice), r.alice_kept);
    EXPECT_EQ(keep.LinesOf(kBob) + keep.LinesOf(kCarol), r.others_kept);
    EXPECT_EQ(dropped, static_cast<size_t>(r.flood) - r.alice_kept);
    EXPECT_LE(keep.Lines(), r.limits.lines);
    EXPECT_LE(keep.Bytes(), r.limits.bytes);
    // Dave, owed every line, counts those pushed out or never kept.
    const ZVChatKeep::Taken taken = keep.Take(kDave, keep.Next());
    EXPECT_EQ(taken.packets.size(), r.alice_kept + r.others_kept);
    EXPECT_EQ(taken.missed, dropped);
  }
}

TEST(ZVChatKeep, NumbersNeverEndInZeroOnTheWire) {
  ZVChatKeep keep({}, 0xFFFFFFFFull);
  EXPECT_EQ(keep.Number(), 0xFFFFFFFFull);
  const uint64_t next = keep.Number();
  EXPECT_NE(static_cast<uint32_t>(next), 0u);
  EXPECT_GT(next, 0xFFFFFFFFull);
}

}  // namespace
