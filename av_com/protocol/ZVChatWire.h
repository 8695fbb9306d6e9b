// Chat lines on the wire beyond their text: the receipt a sender may ask of
// the room server, the server's receipt, and its count of lines it could
// not keep for a member while his link was down.
//
// A chat body (in-room data of channel 49, sub-command 0, after the relay
// header and the inner word) is 32-bit 0, byte 0, 32-bit text length n, the
// n bytes of text and a zero.  A sender that wants to know whether the line
// reached the room appends eight bytes after that zero: kZVChatReceiptTag
// and the line's number (never 0).  Receivers read the text by its length
// and pass the rest by, so a server that knows nothing of the ask relays it
// harmlessly; one that knows it takes it off before it relays the line and
// answers the sender on his command connection with CNT_MULTI_CMD d =
// kZVMultiChatReceipt: 32-bit line number, byte result.  Only a sender that
// asked gets a receipt, so an older client never sees one.
//
// A member whose link was down while his place was kept gets, after his
// re-attach, the lines the server kept for him, then, when it could not
// keep them all, CNT_MULTI_CMD d = kZVMultiChatMissed: 32-bit count of the
// lines it had to drop.
//
// Every line the server relays carries, after the text's zero, the number
// the room gave it there (whatever the sender wrote after the zero is not
// relayed): kZVChatNumberTag and the 32-bit number, never 0.  The same
// line may reach a member twice: a re-attach brings again what was relayed
// to him while his link may have been silently down, and a member whose
// output fell behind is brought up to date once he has caught up.  He takes
// each number once.
//
// Pure functions; any thread.  The readers read nothing outside the bytes
// given and answer nothing for a short or malformed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr uint8_t kZVChatChannel = 49;
// "ZVRQ" in memory order.
inline constexpr uint32_t kZVChatReceiptTag = 0x5152565A;
inline constexpr size_t kZVChatReceiptAskSize = 8;
// "ZVRN" in memory order.
inline constexpr uint32_t kZVChatNumberTag = 0x4E52565A;
inline constexpr size_t kZVChatNumberSize = 8;
// The most lines of one sender the room server keeps to bring again, his
// newest: a member who remembers that many of each sender's numbers knows
// every line that can come again.
inline constexpr size_t kZVChatResentPerSender = 256;

// What became of a line whose receipt was asked.
enum class ZVChatResult : uint8_t {
  kNotDelivered = 0,  // it reached nobody: its member is not in the room, or the server keeps no more for him
  kRelayed = 1,       // relayed to everyone it was meant for who is in the room
  kKept = 2,          // its member's link is down; kept for his re-attach
};

struct ZVChatReceipt {
  uint32_t line = 0;
  ZVChatResult result = ZVChatResult::kNotDelivered;
};

// The size of the chat body proper at body[0, size): through the text's
// terminating zero; 0 when the body is shorter than its text length says
// or its kind byte is not 0.
size_t ZVChat_BodySize(const uint8_t* body, size_t size);
// The line number of a receipt asked after the body proper, or nothing
// (no ask, another tag, line 0, or bytes beyond the eight).
std::optional<uint32_t> ZVChat_ReceiptAsk(const uint8_t* body, size_t size);
// Appends the ask for line (not 0) to a chat body proper.
void ZVChat_AppendReceiptAsk(std::vector<uint8_t>* body, uint32_t line);
// The room's number of a relayed line, or nothing (none, another tag,
// number 0, or bytes beyond the eight).
std::optional<uint32_t> ZVChat_Number(const uint8_t* body, size_t size);
// Appends the room's number (not 0) to a chat body proper.
void ZVChat_AppendNumber(std::vector<uint8_t>* body, uint32_t number);

// The payloads after the command word, and their readers.
std::vector<uint8_t> ZVChat_ReceiptPayload(const ZVChatReceipt& receipt);
std::optional<ZVChatReceipt> ZVChat_ReadReceipt(const uint8_t* payload, size_t size);
std::vector<uint8_t> ZVChat_MissedPayload(uint32_t count);
std::optional<uint32_t> ZVChat_ReadMissed(const uint8_t* payload, size_t size);
