// Which of my chat lines reached the room: with a server that gives
// receipts, by them; with one that gives none, by whether the link spoke
// after the line went; and every line without its fate when the link is
// found lost did not reach the room.
#include "sdk/core/CGlobalChatDelivery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string Fates(const std::vector<CGlobalChatLineNotice>& notices) {
  std::string out;
  for (const CGlobalChatLineNotice& n : notices) {
    out += std::to_string(n.line) + ":" + std::to_string(static_cast<int>(n.fate)) + " ";
  }
  return out;
}

constexpr int kLost = static_cast<int>(CGlobalChatFate::kNotDelivered);
constexpr int kRefused = static_cast<int>(CGlobalChatFate::kRefused);
constexpr int kKept = static_cast<int>(CGlobalChatFate::kKept);

// One step of a session: a line sent at a tick (with the link's last sign
// of life then), a receipt, or the link found lost (last sign of life).
struct Step {
  enum Kind { kSend, kReceipt, kLoss, kRoomEntered } kind;
  uint32_t a = 0;  // send: tick; receipt: line; loss: last alive
  uint32_t b = 0;  // send: last alive; receipt: result
};

TEST(CGlobalChatDelivery, TellsEveryLineThatDidNotReachTheRoomAndNoOther) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string told;  // every notice in order, "line:fate "
  };
  using S = Step;
  const Case cases[] = {
      {"receipts: relayed lines are not told, the lost one is",
       {{S::kSend, 100, 90},
        {S::kSend, 110, 90},
        {S::kReceipt, 1, 1},
        {S::kSend, 120, 90},
        {S::kReceipt, 2, 1},
        {S::kLoss, 500}},
       "3:" + std::to_string(kLost) + " "},
      {"receipts: a link that spoke after the line proves nothing once receipts are known",
       {{S::kSend, 100, 90}, {S::kReceipt, 1, 1}, {S::kSend, 200, 150}, {S::kLoss, 400}},
       "2:" + std::to_string(kLost) + " "},
      {"receipts: refused and kept are told as such",
       {{S::kSend, 100, 90}, {S::kSend, 101, 90}, {S::kReceipt, 1, 0}, {S::kReceipt, 2, 2}, {S::kLoss, 500}},
       "1:" + std::to_string(kRefused) + " 2:" + std::to_string(kKept) + " "},
      {"receipts: a kept line refused later (its member's place went) is told again",
       {{S::kSend, 100, 90}, {S::kReceipt, 1, 2}, {S::kReceipt, 1, 0}},
       "1:" + std::to_string(kKept) + " 1:" + std::to_string(kRefused) + " "},
      {"a receipt of a line never numbered is nobody's",
       {{S::kSend, 100, 90}, {S::kReceipt, 7, 0}, {S::kReceipt, 1, 1}},
       ""},
      {"no receipts: a line the link spoke after reached the room",
       {{S::kSend, 100, 90}, {S::kSend, 200, 150}, {S::kLoss, 150}},
       "2:" + std::to_string(kLost) + " "},
      {"no receipts: a word in the very tick of the send is no proof",
       {{S::kSend, 100, 90}, {S::kLoss, 100}},
       "1:" + std::to_string(kLost) + " "},
      {"no receipts: lines settled by life are forgotten when the next goes",
       {{S::kSend, 100, 90}, {S::kSend, 300, 250}, {S::kLoss, 250}},
       "2:" + std::to_string(kLost) + " "},
      {"a new room's server is asked anew whether it gives receipts",
       {{S::kSend, 100, 90}, {S::kReceipt, 1, 1}, {S::kRoomEntered}, {S::kSend, 200, 190}, {S::kLoss, 300}},
       ""},
      {"ticks that wrap", {{S::kSend, 0xFFFFFFF0u, 0xFFFFFFE0u}, {S::kLoss, 0x10}}, ""},
      {"a loss with nothing waiting tells nothing; the next line is told",
       {{S::kSend, 100, 90}, {S::kReceipt, 1, 1}, {S::kLoss, 200}, {S::kSend, 300, 290}, {S::kLoss, 400}},
       "2:" + std::to_string(kLost) + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGlobalChatDelivery d;
    std::vector<CGlobalChatLineNotice> told;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::kSend:
          d.Sent(s.a, s.b, &told);
          break;
        case Step::kReceipt:
          if (auto n = d.Receipt(s.a, static_cast<uint8_t>(s.b))) told.push_back(*n);
          break;
        case Step::kLoss:
          for (const CGlobalChatLineNotice& n : d.LinkLost(s.a)) told.push_back(n);
          break;
        case Step::kRoomEntered:
          d.RoomEntered();
          break;
      }
    }
    EXPECT_EQ(Fates(told), c.told);
  }
}

TEST(CGlobalChatDelivery, LinesAreNumberedFromOneAndALineNotSentIsToldAndForgotten) {
  CGlobalChatDelivery d;
  EXPECT_EQ(d.Sent(10, 0, nullptr), 1u);
  EXPECT_EQ(d.Sent(11, 0, nullptr), 2u);
  const CGlobalChatLineNotice unsent = d.Unsent(2);
  EXPECT_EQ(unsent.line, 2u);
  EXPECT_EQ(unsent.fate, CGlobalChatFate::kNotDelivered);
  EXPECT_EQ(d.Pending(), 1u);
  // Not told twice: the loss finds only the first.
  EXPECT_EQ(Fates(d.LinkLost(5)), "1:" + std::to_string(kLost) + " ");
  EXPECT_EQ(d.Pending(), 0u);
}

TEST(CGlobalChatDelivery, PastItsBoundTheOldestWaitingLineIsGivenUpAsNotDelivered) {
  CGlobalChatDelivery d;
  // A server known to give receipts: nothing settles by life.
  d.Sent(1, 0, nullptr);
  d.Receipt(1, 1);
  std::vector<CGlobalChatLineNotice> given_up;
  for (size_t i = 0; i < kCGlobalChatPendingMax + 3; ++i) d.Sent(10, 100, &given_up);
  EXPECT_EQ(d.Pending(), kCGlobalChatPendingMax);
  EXPECT_EQ(Fates(given_up), "2:0 3:0 4:0 ");
}

}  // namespace
