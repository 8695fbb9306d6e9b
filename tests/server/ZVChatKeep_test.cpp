// The room server's keep of chat lines for members whose link is down:
// bounded per member in lines and bytes, given back in the order kept, and
// once.
#include "server/ZVChatKeep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

ZVChatKeep::Line LineOf(const std::string& text, uint32_t sender = 1001, uint32_t receipt = 0) {
  return ZVChatKeep::Line{std::vector<uint8_t>(text.begin(), text.end()), sender, 0xABCDu, receipt};
}

std::vector<std::string> Texts(const ZVChatKeep::Taken& taken) {
  std::vector<std::string> out;
  for (const ZVChatKeep::Line& l : taken.lines) out.emplace_back(l.packet.begin(), l.packet.end());
  return out;
}

TEST(ZVChatKeep, GivesBackInOrderOnceAndCountsWhatPassedTheBound) {
  struct Case {
    const char* name;
    ZVChatKeep::Limits limits;
    std::vector<std::string> kept;  // in the order they come
    std::vector<std::string> back;  // what Take gives
    uint64_t missed;
  };
  const std::string big(100, 'x');
  const Case cases[] = {
      {"nothing kept", {}, {}, {}, 0},
      {"in the order they came", {}, {"one", "two", "three"}, {"one", "two", "three"}, 0},
      {"past the line bound", {2, 1000}, {"a", "b", "c", "d"}, {"a", "b"}, 2},
      {"past the byte bound", {10, 10}, {"12345", "6789", "ab", "c"}, {"12345", "6789", "c"}, 1},
      {"one line larger than the bound", {10, 50}, {big, "small"}, {"small"}, 1},
      {"exactly at the byte bound", {10, 6}, {"abc", "def", "g"}, {"abc", "def"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZVChatKeep keep(c.limits);
    for (const std::string& t : c.kept) keep.Keep(7, LineOf(t));
    const ZVChatKeep::Taken taken = keep.Take(7);
    EXPECT_EQ(Texts(taken), c.back);
    EXPECT_EQ(taken.missed, c.missed);
    // Once: nothing is left, not even the count.
    const ZVChatKeep::Taken again = keep.Take(7);
    EXPECT_TRUE(again.lines.empty());
    EXPECT_EQ(again.missed, 0u);
    EXPECT_EQ(keep.Members(), 0u);
    EXPECT_EQ(keep.Bytes(7), 0u);
  }
}

TEST(ZVChatKeep, EachMemberHasABoundOfHisOwnAndLinesKeepTheirSenders) {
  ZVChatKeep keep(ZVChatKeep::Limits{2, 1000});
  EXPECT_TRUE(keep.Keep(7, LineOf("to 7 a", 1001, 5)));
  EXPECT_TRUE(keep.Keep(8, LineOf("to 8 a", 1002)));
  EXPECT_TRUE(keep.Keep(7, LineOf("to 7 b", 1003, 9)));
  // 7 is full; 8 is not.
  EXPECT_FALSE(keep.Keep(7, LineOf("to 7 c")));
  EXPECT_TRUE(keep.Keep(8, LineOf("to 8 b")));
  EXPECT_EQ(keep.Lines(7), 2u);
  EXPECT_EQ(keep.Lines(8), 2u);
  EXPECT_EQ(keep.Bytes(7), 12u);

  const ZVChatKeep::Taken seven = keep.Take(7);
  ASSERT_EQ(seven.lines.size(), 2u);
  EXPECT_EQ(seven.missed, 1u);
  EXPECT_EQ(seven.lines[0].sender, 1001u);
  EXPECT_EQ(seven.lines[0].receipt, 5u);
  EXPECT_EQ(seven.lines[1].sender, 1003u);
  EXPECT_EQ(seven.lines[1].receipt, 9u);
  EXPECT_EQ(seven.lines[1].sender_place, 0xABCDu);
  // 8's lines are still there, and 7 starts afresh.
  EXPECT_EQ(keep.Lines(8), 2u);
  EXPECT_TRUE(keep.Keep(7, LineOf("to 7 d")));
  EXPECT_EQ(Texts(keep.Take(7)), (std::vector<std::string>{"to 7 d"}));
  EXPECT_EQ(Texts(keep.Take(8)), (std::vector<std::string>{"to 8 a", "to 8 b"}));
}

}  // namespace
