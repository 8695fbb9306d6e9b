/*
 * Splits a received session packet into a command or in-room data view by the kind nibble of its
 * first word, unwrapping user and group relays to their inner word. It also writes the fixed-size
 * headers that go in front of outgoing packets. Each rejected packet goes through Drop, which logs
 * one line and returns a default view routed kDrop. Each header writer goes through PutHeader,
 * which advances the position only after a successful write.
 */
#include "av_com/protocol/ZVSessionPacket.h"

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

ZVSessionPacketView Drop(const char* why, uint32_t word, size_t length) {
  ZVLog_Printf(0, "Session packet dropped: %s (word %08X, %zu bytes)", why, word, length);
  return ZVSessionPacketView{};
}

// Writes a header through fill only when all of its size fits, so a failed
// call leaves the caller's buffer and position as they were.
template <typename Fill>
bool PutHeader(uint8_t* buffer, size_t capacity, size_t* position, size_t size, Fill fill) {
  // Checking *position > capacity first keeps capacity - *position from wrapping, and comparing
  // the remainder with size avoids overflowing *position + size.
  if (buffer == nullptr || position == nullptr || *position > capacity || capacity - *position < size) return false;
  ZVByteWriter w(buffer + *position, size);
  fill(w);
  if (!w.Ok()) return false;
  *position += size;
  return true;
}

}  // namespace

ZVSessionPacketView ZVSessionPacket_Classify(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 4) return Drop("no command word", 0, length);
  ZVByteReader r(data, length);
  // The word is read before the length limit check so that the drop log can show it.
  const uint32_t word = r.GetU32();
  if (length > kZVMaxSessionPacket) return Drop("longer than the packet limit", word, length);

  ZVSessionPacketView view;
  view.outer_word = word;
  view.word = word;
  switch (ZVCmdWord_Kind(word)) {
    case kZVKindCommand:
      view.route = ZVPacketRoute::kCommand;
      view.payload = data + 4;
      view.payload_length = length - 4;
      return view;
    case kZVKindData:
      // Kind 4 carries the source user id in bytes 4-7, so its payload starts at byte 8.
      if (length < 8) return Drop("in-room data without its source id", word, length);
      view.route = ZVPacketRoute::kData;
      view.source_id = r.GetU32();
      view.payload = data + 8;
      view.payload_length = length - 8;
      return view;
    case kZVKindUserRelay:
    case kZVKindGroupRelay: {
      if (length < kZVUserHeadSize) return Drop("relay shorter than its header", word, length);
      view.relayed = true;
      view.destination_id = r.GetU32();
      r.Skip(4);  // the sender id of the outer header; the inner one is used
      // The inner word sits at bytes 12-15 and the inner sender id at bytes 16-19, matching the
      // order that SZVProtocolAM_PackUserHead and SZVProtocolAM_PackGroupHead write.
      view.word = r.GetU32();
      view.source_id = r.GetU32();
      view.payload = data + kZVUserHeadSize;
      view.payload_length = length - kZVUserHeadSize;
      // Only command and data inner kinds are routed, so a relay nested inside a relay is dropped.
      const uint8_t inner_kind = ZVCmdWord_Kind(view.word);
      if (inner_kind == kZVKindCommand) {
        view.route = ZVPacketRoute::kCommand;
      } else if (inner_kind == kZVKindData) {
        view.route = ZVPacketRoute::kData;
      } else {
        return Drop("relay of an unknown inner kind", view.word, length);
      }
      return view;
    }
    default:
      return Drop("unknown kind", word, length);
  }
}

bool SZVProtocolAM_PackGroupHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                 uint32_t inner_word, uint32_t group_id) {
  // For example, inner word 0x02342B00 gives outer word 0x02230000: version 2, group 2, kind 3,
  // and zero command and parameter.
  return PutHeader(buffer, capacity, position, kZVGroupHeadSize, [&](ZVByteWriter& w) {
    // A group relay always travels as group 2 with the inner word's version.
    w.PutU32((inner_word & 0xFF000000u) | 0x00230000u);
    w.PutU32(group_id);
    w.PutU32(own_id);
    w.PutU32(inner_word);
    w.PutU32(own_id);
  });
}

bool SZVProtocolAM_PackUserHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                uint32_t inner_word, uint32_t user_id) {
  return PutHeader(buffer, capacity, position, kZVUserHeadSize, [&](ZVByteWriter& w) {
    // Keeps the inner word's version and group and sets kind 2, so inner word 0x02342B00 becomes
    // 0x02320000.
    w.PutU32((inner_word & 0xFFF00000u) | 0x00020000u);
    w.PutU32(user_id);
    w.PutU32(own_id);
    w.PutU32(inner_word);
    w.PutU32(own_id);
  });
}

bool SZVProtocolAM_PackDirectHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                  uint32_t inner_word) {
  return PutHeader(buffer, capacity, position, kZVDirectHeadSize, [&](ZVByteWriter& w) {
    // Same layout that Classify expects for kind 4, with the source id in bytes 4-7.
    w.PutU32(inner_word);
    w.PutU32(own_id);
  });
}

bool SZVProtocolAM_PackServiceHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                   uint32_t request_length, uint32_t value) {
  return PutHeader(buffer, capacity, position, kZVServiceHeadSize, [&](ZVByteWriter& w) {
    // The fields add up to 4+4+4+1+4+4+4+8 = 33 bytes, which is kZVServiceHeadSize.
    w.PutU32(ZVSessionCmdWord(0x61, 0x24));
    w.PutU32(own_id);
    w.PutU32(2);
    w.PutU8(8);
    w.PutU32(1);
    w.PutU32(request_length);
    w.PutU32(1);
    // With value 7, for example, the 64-bit field is 0x0000000400000007.
    w.PutU64((uint64_t{4} << 32) | value);
  });
}
