#include "av_com/protocol/ZVChatWire.h"

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"

namespace {

// 32-bit 0, byte kind, 32-bit text length.
constexpr size_t kHead = 9;

}  // namespace

size_t ZVChat_BodySize(const uint8_t* body, size_t size) {
  ZVByteReader r(body, size);
  r.Skip(4);
  const uint8_t kind = r.GetU8();
  const uint32_t length = r.GetU32();
  // The text and its zero, in 64 bits: a length near 2^32 cannot wrap.
  if (!r.Ok() || kind != 0 || static_cast<uint64_t>(r.Remaining()) < static_cast<uint64_t>(length) + 1) return 0;
  return kHead + static_cast<size_t>(length) + 1;
}

std::optional<uint32_t> ZVChat_ReceiptAsk(const uint8_t* body, size_t size) {
  const size_t proper = ZVChat_BodySize(body, size);
  if (proper == 0 || size - proper != kZVChatReceiptAskSize) return std::nullopt;
  const uint32_t tag = ZVByteReader::U32At(body, size, proper);
  const uint32_t line = ZVByteReader::U32At(body, size, proper + 4);
  if (tag != kZVChatReceiptTag || line == 0) return std::nullopt;
  return line;
}

void ZVChat_AppendReceiptAsk(std::vector<uint8_t>* body, uint32_t line) {
  ZVByteAppender ask;
  ask.U32(kZVChatReceiptTag).U32(line);
  body->insert(body->end(), ask.b.begin(), ask.b.end());
}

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
  if (!r.Ok()) return std::nullopt;
  return count;
}
