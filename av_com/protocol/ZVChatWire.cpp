/*
 * Builds and parses what a chat body carries past its text, and the receipt and missed-count
 * payloads. The tag readers rest on ZVChat_BodySize: only a tail of exactly eight bytes after the
 * text's zero, with a matching tag and a non-zero value, is accepted; the appenders write that
 * same tail.
 */
#include "av_com/protocol/ZVChatWire.h"

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"

namespace {

// 32-bit 0, byte kind, 32-bit text length.
constexpr size_t kHead = 9;

// The ask and the number share one form: exactly eight bytes after a whole
// body, the tag and a value that is not 0.
static_assert(kZVChatReceiptAskSize == 8 && kZVChatNumberSize == 8);

// BodySize answers at most size, so size - proper cannot wrap. Example: text length 3 gives proper
// 9 + 3 + 1 = 13, so only size 21 passes, with the tag at 13 and the value at 17.
std::optional<uint32_t> Tagged(const uint8_t* body, size_t size, uint32_t wanted) {
  const size_t proper = ZVChat_BodySize(body, size);
  if (proper == 0 || size - proper != 8) return std::nullopt;
  const uint32_t tag = ZVByteReader::U32At(body, size, proper);
  const uint32_t value = ZVByteReader::U32At(body, size, proper + 4);
  if (tag != wanted || value == 0) return std::nullopt;
  return value;
}

void AppendTagged(std::vector<uint8_t>* body, uint32_t tag, uint32_t value) {
  ZVByteAppender tail;
  tail.U32(tag).U32(value);
  body->insert(body->end(), tail.b.begin(), tail.b.end());
}

}  // namespace

size_t ZVChat_BodySize(const uint8_t* body, size_t size) {
  // A body shorter than nine bytes leaves the reader not Ok, so the function answers 0 rather than
  // reading past size.
  ZVByteReader r(body, size);
  r.Skip(4);
  const uint8_t kind = r.GetU8();
  const uint32_t length = r.GetU32();
  // The text and its zero, in 64 bits: a length near 2^32 cannot wrap.
  if (!r.Ok() || kind != 0 || static_cast<uint64_t>(r.Remaining()) < static_cast<uint64_t>(length) + 1) return 0;
  return kHead + static_cast<size_t>(length) + 1;
}

std::optional<uint32_t> ZVChat_ReceiptAsk(const uint8_t* body, size_t size) {
  return Tagged(body, size, kZVChatReceiptTag);
}

void ZVChat_AppendReceiptAsk(std::vector<uint8_t>* body, uint32_t line) { AppendTagged(body, kZVChatReceiptTag, line); }

std::optional<uint32_t> ZVChat_Number(const uint8_t* body, size_t size) { return Tagged(body, size, kZVChatNumberTag); }

void ZVChat_AppendNumber(std::vector<uint8_t>* body, uint32_t number) { AppendTagged(body, kZVChatNumberTag, number); }

std::vector<uint8_t> ZVChat_ReceiptPayload(const ZVChatReceipt& receipt) {
  ZVByteAppender out;
  out.U32(receipt.line).U8(static_cast<uint8_t>(receipt.result));
  return std::move(out.b);
}

std::optional<ZVChatReceipt> ZVChat_ReadReceipt(const uint8_t* payload, size_t size) {
  ZVByteReader r(payload, size);
  const uint32_t line = r.GetU32();
  const uint8_t result = r.GetU8();
  if (!r.Ok() || line == 0 || result > static_cast<uint8_t>(ZVChatResult::kKept)) return std::nullopt;
  return ZVChatReceipt{line, static_cast<ZVChatResult>(result)};
}

std::vector<uint8_t> ZVChat_MissedPayload(uint32_t count) {
  ZVByteAppender out;
  out.U32(count);
  return std::move(out.b);
}

std::optional<uint32_t> ZVChat_ReadMissed(const uint8_t* payload, size_t size) {
  ZVByteReader r(payload, size);
  const uint32_t count = r.GetU32();
  // Only a short payload fails; bytes past the first four are not looked at.
  if (!r.Ok()) return std::nullopt;
  return count;
}
