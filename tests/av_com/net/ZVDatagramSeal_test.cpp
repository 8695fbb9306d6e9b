// The seal of a datagram between a member and the room server: its layout,
// a tag that no changed byte keeps, the sequence numbers a receiver takes
// once each, and the receiving end that opens only the one sender's seals
// under its key.
#include "av_com/net/ZVDatagramSeal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

const ZVSipKey kKey{0x0123456789abcdefull, 0x0fedcba987654321ull};

TEST(DatagramSeal, LayoutAndParts) {
  const std::vector<uint8_t> inner = {'A', 1, 2, 3};
  std::vector<uint8_t> sealed = ZVSeal_Wrap(kKey, 1002, 7, inner.data(), inner.size());
  ASSERT_EQ(sealed.size(), kZVSealHeaderSize + inner.size());
  EXPECT_EQ(sealed[0], 'S');
  // Sender and sequence number, little-endian, behind the 8-byte tag.
  EXPECT_EQ(std::vector<uint8_t>(sealed.begin() + 9, sealed.begin() + 21),
            (std::vector<uint8_t>{0xEA, 0x03, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  ZVSealed parts;
  ASSERT_TRUE(ZVSeal_Parse(sealed.data(), sealed.size(), &parts));
  EXPECT_EQ(parts.sender, 1002u);
  EXPECT_EQ(parts.sequence, 7u);
  EXPECT_EQ(std::vector<uint8_t>(parts.inner, parts.inner + parts.inner_length), inner);
  EXPECT_TRUE(ZVSeal_TagHolds(kKey, sealed.data(), sealed.size(), parts.tag));
}

TEST(DatagramSeal, WhatIsNoSealIsNotRead) {
  const std::vector<uint8_t> inner = {'C', 'C', 0, 0, 0};
  const std::vector<uint8_t> whole = ZVSeal_Wrap(kKey, 5, 1, inner.data(), inner.size());
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> other_letter = whole;
  other_letter[0] = 'U';
  const Row rows[] = {
      {"header only", std::vector<uint8_t>(whole.begin(), whole.begin() + kZVSealHeaderSize)},
      {"cut inside the header", std::vector<uint8_t>(whole.begin(), whole.begin() + 12)},
      {"another letter", other_letter},
      {"sequence number 0", ZVSeal_Wrap(kKey, 5, 0, inner.data(), inner.size())},
      {"one byte", {'S'}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> b = r.bytes;
    ZVSealed parts;
    EXPECT_FALSE(ZVSeal_Parse(b.data(), b.size(), &parts));
  }
  ZVSealed parts;
  EXPECT_FALSE(ZVSeal_Parse(nullptr, 30, &parts));
  EXPECT_FALSE(ZVSeal_TagHolds(kKey, whole.data(), kZVSealHeaderSize, 0));
}

// Any byte changed behind the tag, or the tag itself, or another key: the
// tag does not hold.
TEST(DatagramSeal, EveryChangedByteBreaksTheTag) {
  const std::vector<uint8_t> inner = {0xCB, 0xAD, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<uint8_t> sealed = ZVSeal_Wrap(kKey, 1002, 99, inner.data(), inner.size());
  ZVSealed parts;
  std::vector<uint8_t> copy = sealed;
  ASSERT_TRUE(ZVSeal_Parse(copy.data(), copy.size(), &parts));
  const uint64_t tag = parts.tag;
  for (size_t at = 1; at < sealed.size(); ++at) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> changed = sealed;
    changed[at] ^= 0x01;
    ZVSealed p;
    ASSERT_TRUE(ZVSeal_Parse(changed.data(), changed.size(), &p));
    // A changed tag is the one read; elsewhere the tag is the one made.
    EXPECT_FALSE(ZVSeal_TagHolds(kKey, changed.data(), changed.size(), p.tag));
  }
  EXPECT_FALSE(ZVSeal_TagHolds(ZVSipKey{kKey.k0 ^ 1, kKey.k1}, sealed.data(), sealed.size(), tag));
  std::vector<uint8_t> longer = sealed;
  longer.push_back(0);
  EXPECT_FALSE(ZVSeal_TagHolds(kKey, longer.data(), longer.size(), tag));
}

TEST(ReplayWindow, EachNumberOnceAndNoneTooOld) {
  struct Step {
    uint64_t seq;
    bool fresh;
  };
  const uint64_t span = ZVReplayWindow::kSpan;
  const Step steps[] = {
      {0, false},  // never a sequence number
      {1, true},
      {1, false},  // once
      {3, true},
      {2, true},  // overtaken by one, still taken
      {2, false},
      {3, false},
      {1000, true},
      {500, true},               // far behind the newest, within the span
      {1000 + span, true},       // the span moves on
      {1000, false},             // now as old as the span
      {1001, true},              // just within it
      {1001 + 10 * span, true},  // a jump beyond the span forgets everything
      {1002, false},
      {1001 + 10 * span - 1, true},
      {1001 + 10 * span, false},
  };
  ZVReplayWindow window;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.seq);
    EXPECT_EQ(window.Fresh(s.seq), s.fresh);
    if (s.fresh) window.Take(s.seq);
  }
}

// One receiving end, fed the rows in order: only the sender's seal under
// the key opens, each sequence number once and none older than the window;
// what does not open says why.
TEST(SealOpening, OnlyTheSendersSealOpensAndEachNumberOnce) {
  const ZVSipKey other_key{kKey.k0, kKey.k1 ^ 1};
  const std::vector<uint8_t> inner = {0xCB, 0xAD, 1, 2, '0', 5, 6, 7};
  const auto seal = [&](uint64_t seq, const ZVSipKey& key = kKey, uint32_t sender = 0) {
    return ZVSeal_Wrap(key, sender, seq, inner.data(), inner.size());
  };
  const std::vector<uint8_t> third = seal(3);
  const std::vector<uint8_t> cut(third.begin(), third.begin() + kZVSealSequenceAt + 2);
  const std::vector<uint8_t> header(third.begin(), third.begin() + kZVSealHeaderSize);
  std::vector<uint8_t> bad_tag = seal(4);
  bad_tag[kZVSealTagAt] ^= 0x80;
  const uint64_t span = ZVReplayWindow::kSpan;
  struct Row {
    const char* name;
    std::vector<uint8_t> datagram;
    ZVSealVerdict verdict;
  };
  const Row rows[] = {
      {"good", seal(1), ZVSealVerdict::kOpened},
      {"unsealed", inner, ZVSealVerdict::kUnsealed},
      {"empty", {}, ZVSealVerdict::kUnsealed},
      {"wrong key", seal(2, other_key), ZVSealVerdict::kWrongKey},
      {"a tag changed", bad_tag, ZVSealVerdict::kWrongKey},
      {"another sender under the key", seal(2, kKey, 1002), ZVSealVerdict::kWrongKey},
      {"truncated inside the header", cut, ZVSealVerdict::kCutShort},
      {"a header with nothing inside", header, ZVSealVerdict::kCutShort},
      {"sequence number 0", seal(0), ZVSealVerdict::kCutShort},
      {"good, the number not taken by the refusals", seal(2), ZVSealVerdict::kOpened},
      {"replayed", seal(1), ZVSealVerdict::kReplayed},
      {"a replayed one under a wrong key costs no tag", seal(1, other_key), ZVSealVerdict::kReplayed},
      {"far ahead", seal(5000), ZVSealVerdict::kOpened},
      {"old beyond the window", seal(5000 - span), ZVSealVerdict::kReplayed},
      {"old, just within the window", seal(5001 - span), ZVSealVerdict::kOpened},
      {"the same again", seal(5001 - span), ZVSealVerdict::kReplayed},
  };
  ZVSealOpening opening(kKey, 0);
  ZVSealRefusals counted;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> b = r.datagram;
    ZVSealed parts;
    const ZVSealVerdict verdict = opening.Open(b.data(), b.size(), &parts);
    EXPECT_EQ(static_cast<int>(verdict), static_cast<int>(r.verdict));
    counted.Count(verdict);
    if (verdict == ZVSealVerdict::kOpened) {
      EXPECT_EQ(std::vector<uint8_t>(parts.inner, parts.inner + parts.inner_length), inner);
    }
  }
  EXPECT_EQ(counted.unsealed, 2u);
  EXPECT_EQ(counted.wrong_key, 3u);
  EXPECT_EQ(counted.cut_short, 3u);
  EXPECT_EQ(counted.replayed, 4u);
  EXPECT_EQ(counted.Total(), 12u);
  EXPECT_TRUE(opening.Same(kKey, 0));
  EXPECT_FALSE(opening.Same(kKey, 1002));
  EXPECT_FALSE(opening.Same(other_key, 0));
}

}  // namespace
