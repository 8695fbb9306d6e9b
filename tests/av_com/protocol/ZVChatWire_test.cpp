// A chat line's receipt ask, the room's number, its receipt and the
// missed-lines count on the wire: what is read from a chat body of any
// shape, and that nothing is read outside it.
#include "av_com/protocol/ZVChatWire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"

namespace {

// Builds a chat body: four zero bytes, the kind byte at offset 4, the claimed text length at
// offsets 5 to 8, the text, then one zero byte, so "hi" gives 9 + 2 + 1 = 12 bytes. The claimed
// length is written as given, which lets cases claim more text than is present.
std::vector<uint8_t> Body(const std::string& text, uint32_t claimed_length, uint8_t kind = 0) {
  ZVByteAppender b;
  b.U32(0).U8(kind).U32(claimed_length).Bytes(text.data(), text.size()).U8(0);
  return std::move(b.b);
}

TEST(ZVChatWire, TheAskIsReadOnlyAfterAWholeBodyAndExactlyAsWritten) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::optional<uint32_t> ask;
  };
  // Each variant below is a 12-byte "hi" body with one change, so each case checks one reason for
  // refusing the ask.
  std::vector<uint8_t> asked = Body("hi", 2);
  ZVChat_AppendReceiptAsk(&asked, 42);
  std::vector<uint8_t> extra = asked;
  extra.push_back(0);
  std::vector<uint8_t> cut = asked;
  cut.pop_back();
  std::vector<uint8_t> zero = Body("hi", 2);
  ZVChat_AppendReceiptAsk(&zero, 0);
  std::vector<uint8_t> other_tag = Body("hi", 2);
  ZVByteAppender wrong;
  // The same 8-byte shape as an ask, a tag word then a line word, but with a neighbouring tag
  // value.
  wrong.U32(kZVChatReceiptTag + 1).U32(42);
  other_tag.insert(other_tag.end(), wrong.b.begin(), wrong.b.end());
  // With the claimed length raised to 10, the body alone spans 9 + 10 + 1 = 20 bytes, the whole
  // buffer, so the ask's bytes are consumed as text and terminator.
  std::vector<uint8_t> long_claim = Body("hi", 2);
  ZVChat_AppendReceiptAsk(&long_claim, 42);
  // A text length that takes the ask for text: no ask.
  long_claim[5] = 10;
  // All four length bytes set to 0xFF: the case checks that a length this large, added to the
  // head's offset, yields no ask.
  std::vector<uint8_t> huge_claim = asked;
  huge_claim[5] = huge_claim[6] = huge_claim[7] = huge_claim[8] = 0xFF;
  std::vector<uint8_t> other_kind = Body("hi", 2, 1);
  ZVChat_AppendReceiptAsk(&other_kind, 42);
  const Case cases[] = {
      {"as written", asked, 42u},
      {"no ask", Body("hi", 2), std::nullopt},
      {"a byte more", extra, std::nullopt},
      {"a byte short", cut, std::nullopt},
      {"line 0", zero, std::nullopt},
      {"another tag", other_tag, std::nullopt},
      {"a text length over the ask", long_claim, std::nullopt},
      {"a text length near 2^32", huge_claim, std::nullopt},
      {"a kind other than 0", other_kind, std::nullopt},
      {"empty", {}, std::nullopt},
      {"shorter than the head", {0, 0, 0, 0, 0, 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact copy: anything read past its end shows under the sanitizer.
    const std::vector<uint8_t> exact(c.body.begin(), c.body.end());
    // The exact copy is built fresh for each case, so its size is the case's true size.
    EXPECT_EQ(ZVChat_ReceiptAsk(exact.data(), exact.size()), c.ask);
  }
  // The body size counts only head, text and terminator, 9 + 2 + 1 = 12, and leaves out the 8 ask
  // bytes after it.
  EXPECT_EQ(ZVChat_BodySize(asked.data(), asked.size()), 9u + 2 + 1);
}

// The room's number of a relayed line is read as the ask is, and neither
// is taken for the other.
TEST(ZVChatWire, TheRoomsNumberIsReadOnlyAfterAWholeBodyAndNotFromAnAsk) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::optional<uint32_t> number;
  };
  // The numbered body and the asked body carry the same value, so only the tag can tell them
  // apart.
  std::vector<uint8_t> numbered = Body("hi", 2);
  ZVChat_AppendNumber(&numbered, 0x0A0B0C0D);
  std::vector<uint8_t> asked = Body("hi", 2);
  ZVChat_AppendReceiptAsk(&asked, 0x0A0B0C0D);
  std::vector<uint8_t> zero = Body("hi", 2);
  ZVChat_AppendNumber(&zero, 0);
  std::vector<uint8_t> extra = numbered;
  extra.push_back(0);
  // Built as an exact copy one byte short, so a read of the missing byte would fall outside the
  // buffer.
  const std::vector<uint8_t> cut(numbered.begin(), numbered.end() - 1);
  std::vector<uint8_t> long_claim = numbered;
  long_claim[5] = 10;
  const Case cases[] = {
      {"as written", numbered, 0x0A0B0C0Du},
      {"an ask", asked, std::nullopt},
      {"none", Body("hi", 2), std::nullopt},
      {"number 0", zero, std::nullopt},
      {"a byte more", extra, std::nullopt},
      {"a byte short", cut, std::nullopt},
      {"a text length over the number", long_claim, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> exact(c.body.begin(), c.body.end());
    EXPECT_EQ(ZVChat_Number(exact.data(), exact.size()), c.number);
  }
  // The number's tag is not accepted as an ask either, the reverse of the "an ask" case.
  EXPECT_FALSE(ZVChat_ReceiptAsk(numbered.data(), numbered.size()));
}

TEST(ZVChatWire, ReceiptsAndMissedCountsRoundTripAndShortOnesAreRefused) {
  // Each known result survives a write and a read; the payload is 5 bytes, and the same bytes read
  // as 4 are refused.
  for (const ZVChatResult r : {ZVChatResult::kNotDelivered, ZVChatResult::kRelayed, ZVChatResult::kKept}) {
    const std::vector<uint8_t> p = ZVChat_ReceiptPayload(ZVChatReceipt{0x01020304, r});
    ASSERT_EQ(p.size(), 5u);
    const std::optional<ZVChatReceipt> back = ZVChat_ReadReceipt(p.data(), p.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->line, 0x01020304u);
    EXPECT_EQ(back->result, r);
    EXPECT_FALSE(ZVChat_ReadReceipt(p.data(), p.size() - 1));
  }
  // A result byte of 9 matches none of the three results and is refused.
  const std::vector<uint8_t> unknown = {1, 0, 0, 0, 9};
  EXPECT_FALSE(ZVChat_ReadReceipt(unknown.data(), unknown.size()));
  const std::vector<uint8_t> line0 = {0, 0, 0, 0, 1};
  EXPECT_FALSE(ZVChat_ReadReceipt(line0.data(), line0.size()));
  const std::vector<uint8_t> missed = ZVChat_MissedPayload(77);
  EXPECT_EQ(ZVChat_ReadMissed(missed.data(), missed.size()), 77u);
  // Three bytes are too few for a count, and a null pointer of length 0 is refused too.
  EXPECT_FALSE(ZVChat_ReadMissed(missed.data(), 3));
  EXPECT_FALSE(ZVChat_ReadMissed(nullptr, 0));
}

}  // namespace
