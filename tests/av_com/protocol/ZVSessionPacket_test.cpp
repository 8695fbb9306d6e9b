/*
 * Checks the session protocol's command words, head packers and packet classifier against fixed
 * little-endian bytes. A command word holds the version in its top byte, then group and kind as
 * two nibbles, then a command byte and a param byte. The packers write relay, direct and service
 * heads at a caller's position, and they write only when the whole head fits.
 * ZVSessionPacket_Classify reads a received packet and unwraps one level of relay. It returns a
 * view with the route, the word, the source and the payload, and for a relay also the outer word
 * and the destination. Rejected packets come back as kDrop with a null payload and a log line.
 */
#include "av_com/protocol/ZVSessionPacket.h"

#include <gtest/gtest.h>

#include <string>

#include "WireBytes.h"
#include "ZvLogCapture.h"

namespace {

TEST(CommandWord, FieldsAndFamilies) {
  // 0x02316124 splits into version 0x02, group 3, kind 1, command 0x61 and param 0x24. Dispatch is
  // the low 16 bits, which are the command and param bytes together.
  const uint32_t word = 0x02316124;
  EXPECT_EQ(ZVCmdWord_Param(word), 0x24);
  EXPECT_EQ(ZVCmdWord_Command(word), 0x61);
  EXPECT_EQ(ZVCmdWord_Kind(word), 1);
  EXPECT_EQ(ZVCmdWord_Group(word), 3);
  EXPECT_EQ(ZVCmdWord_Version(word), 2);
  EXPECT_EQ(ZVCmdWord_Dispatch(word), 0x6124);
  EXPECT_EQ(ZVMakeCmdWord(1, 2, 1, 0x53, 0), 0x01215300u);  // the peer envelope
  // The session builder fixes version 2, group 3 and kind 1, and its two arguments fill the
  // command and param bytes.
  EXPECT_EQ(ZVSessionCmdWord(0x14, 0), 0x02311400u);
  // The link builder differs only in group 2, so (0x11, 1) gives 0x02211101.
  EXPECT_EQ(ZVLinkCmdWord(0x11, 1), 0x02211101u);
  // Data words are version 2, group 3, kind 4, so (2, 5) gives 0x02340205.
  EXPECT_EQ(ZVDataWord(2, 5), 0x02340205u);
}

TEST(SessionHeaders, GoldenBytes) {
  struct Row {
    const char* name;
    Bytes expected;
    bool (*pack)(uint8_t*, size_t, size_t*);
  };
  // Each head is a run of little-endian fields. A group or user relay head holds the outer word,
  // the destination, the sender id (42), the inner word as passed and the sender id again. The
  // outer word keeps only version, group and kind, with kind 3 for a group relay and kind 2 for a
  // user relay. For example, inner 0x01210500 gives outer 0x01220000.
  const Row rows[] = {
      // Group relay of an inner word of group 3, version 2: outer 0x02230000.
      {"group relay to the room", Hex("00002302 FDFFFFFF 2A000000 052B3402 2A000000"),
       [](uint8_t* b, size_t c, size_t* p) {
         return SZVProtocolAM_PackGroupHead(b, c, p, 42, 0x02342B05, 0xFFFFFFFD);
       }},
      // Whatever the inner group, the outer word says group 2 and keeps the version.
      {"group relay keeps version, forces group 2", Hex("00002301 07000000 2A000000 00025401 2A000000"),
       [](uint8_t* b, size_t c, size_t* p) { return SZVProtocolAM_PackGroupHead(b, c, p, 42, 0x01540200, 7); }},
      // User relay keeps the inner group and version: 0x02342B00 -> 0x02320000.
      {"user relay", Hex("00003202 E8030000 2A000000 002B3402 2A000000"),
       [](uint8_t* b, size_t c, size_t* p) { return SZVProtocolAM_PackUserHead(b, c, p, 42, 0x02342B00, 1000); }},
      {"user relay of group 2", Hex("00002201 E8030000 2A000000 00052101 2A000000"),
       [](uint8_t* b, size_t c, size_t* p) { return SZVProtocolAM_PackUserHead(b, c, p, 42, 0x01210500, 1000); }},
      {"direct", Hex("05023402 2A000000"),
       [](uint8_t* b, size_t c, size_t* p) { return SZVProtocolAM_PackDirectHead(b, c, p, 42, 0x02340205); }},
      // 0x02316124, own id, 2, byte 8, 1, length 0x64, 1, value 0x11223344 | 4 << 32.
      {"service", Hex("24613102 2A000000 02000000 08 01000000 64000000 01000000 44332211 04000000"),
       [](uint8_t* b, size_t c, size_t* p) { return SZVProtocolAM_PackServiceHead(b, c, p, 42, 100, 0x11223344); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Appended after 3 bytes the caller already wrote.
    Bytes buffer(3 + r.expected.size() + 4, 0xEE);
    size_t position = 3;
    // Capacity is the whole buffer, so the head must fit between position and the end.
    ASSERT_TRUE(r.pack(buffer.data(), buffer.size(), &position));
    EXPECT_EQ(position, 3 + r.expected.size());
    EXPECT_EQ(Bytes(buffer.begin() + 3, buffer.begin() + static_cast<long>(position)), r.expected);
    EXPECT_EQ(buffer[position], 0xEE);

    // One byte short: nothing written, position kept.
    Bytes tight(3 + r.expected.size() - 1, 0xEE);
    size_t tight_position = 3;
    EXPECT_FALSE(r.pack(tight.data(), tight.size(), &tight_position));
    EXPECT_EQ(tight_position, 3u);
    EXPECT_EQ(tight, Bytes(tight.size(), 0xEE));
  }
  // These sizes match the golden rows: 5 x 4, 5 x 4, 2 x 4, and 4+4+4+1+4+4+4+8 = 33 for the
  // service head.
  EXPECT_EQ(kZVGroupHeadSize, 20u);
  EXPECT_EQ(kZVUserHeadSize, 20u);
  EXPECT_EQ(kZVDirectHeadSize, 8u);
  EXPECT_EQ(kZVServiceHeadSize, 33u);
}

TEST(PacketClassifier, RoutesByKind) {
  struct Row {
    const char* name;
    Bytes packet;
    ZVPacketRoute route;
    uint32_t word;
    uint32_t source;
    size_t payload_offset;
  };
  // The kind nibble picks the route. Kind 1 is a command whose payload follows the 4-byte word.
  // Kind 4 is data with a 4-byte source before its payload. Kinds 2 and 3 are relays, whose
  // 20-byte head ends with the inner word and inner source, and there the inner kind decides. Any
  // other kind, a relay of a relay and any packet too short for its fixed part are dropped.
  const Row rows[] = {
      {"session command", Hex("00833102 AABB"), ZVPacketRoute::kCommand, 0x02318300, 0, 4},
      {"session command without payload", Hex("00133102"), ZVPacketRoute::kCommand, 0x02311300, 0, 4},
      {"in-room data", Hex("00023402 07000000 CC"), ZVPacketRoute::kData, 0x02340200, 7, 8},
      {"in-room data without data", Hex("00023402 07000000"), ZVPacketRoute::kData, 0x02340200, 7, 8},
      {"user relay of a command", Hex("00003202 01000000 02000000 05143102 09000000 DD"), ZVPacketRoute::kCommand,
       0x02311405, 9, 20},
      {"group relay of data", Hex("00002302 FDFFFFFF 02000000 002B3402 0B000000 0117"), ZVPacketRoute::kData,
       0x02342B00, 11, 20},
      {"kind 0", Hex("00000002 00"), ZVPacketRoute::kDrop, 0, 0, 0},
      {"kind 5", Hex("00000502 00"), ZVPacketRoute::kDrop, 0, 0, 0},
      {"kind 15", Hex("00000F02 00"), ZVPacketRoute::kDrop, 0, 0, 0},
      {"relay of a relay (inner kind 2)", Hex("00002302 FDFFFFFF 02000000 00003202 0B000000"), ZVPacketRoute::kDrop, 0,
       0, 0},
      {"relay of a relay (inner kind 3)", Hex("00003202 01000000 02000000 00002302 0B000000"), ZVPacketRoute::kDrop, 0,
       0, 0},
      {"relay of inner kind 0", Hex("00003202 01000000 02000000 00000002 0B000000"), ZVPacketRoute::kDrop, 0, 0, 0},
      {"relay one byte short of its header", Hex("00003202 01000000 02000000 00143102 0B0000"), ZVPacketRoute::kDrop, 0,
       0, 0},
      {"data one byte short of its source", Hex("00023402 070000"), ZVPacketRoute::kDrop, 0, 0, 0},
      {"three bytes", Hex("001331"), ZVPacketRoute::kDrop, 0, 0, 0},
      {"nothing", Bytes{}, ZVPacketRoute::kDrop, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    // Word and source come from the inner head of a relay, so the group relay row reports source
    // 11 and not the sender id 2.
    const ZVSessionPacketView v = ZVSessionPacket_Classify(r.packet.data(), r.packet.size());
    EXPECT_EQ(v.route, r.route);
    // A drop must leave the payload null and write a log line, while a routed packet must log
    // nothing.
    if (r.route == ZVPacketRoute::kDrop) {
      EXPECT_EQ(v.payload, nullptr);
      EXPECT_TRUE(log.Contains("Session packet dropped"));
      continue;
    }
    EXPECT_EQ(v.word, r.word);
    EXPECT_EQ(v.source_id, r.source);
    // The payload points into the caller's buffer at the offset, and payload_length covers the
    // rest of the packet, so it is 0 for a bare word.
    EXPECT_EQ(v.payload, r.packet.data() + r.payload_offset);
    EXPECT_EQ(v.payload_length, r.packet.size() - r.payload_offset);
    // relayed is true exactly for the 20-byte relay heads.
    EXPECT_EQ(v.relayed, r.payload_offset == 20);
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(PacketClassifier, RelayKeepsItsDestination) {
  const Bytes packet = Hex("00003202 E8030000 02000000 00143102 09000000");
  const ZVSessionPacketView v = ZVSessionPacket_Classify(packet.data(), packet.size());
  // The outer destination (0x3E8 = 1000) and the outer word survive in the view next to the inner
  // word.
  EXPECT_EQ(v.destination_id, 1000u);
  EXPECT_EQ(v.outer_word, 0x02320000u);
}

TEST(PacketClassifier, DropsPacketsOverTheLimit) {
  Bytes big(kZVMaxSessionPacket + 1, 0);
  // The packet is a valid session command word, so length is the only reason to drop it. At
  // exactly kZVMaxSessionPacket bytes the same packet routes as a command.
  PutLE(big, 0, 0x02311300, 4);
  ZvLogCapture log;
  EXPECT_EQ(ZVSessionPacket_Classify(big.data(), big.size()).route, ZVPacketRoute::kDrop);
  EXPECT_TRUE(log.Contains("longer than the packet limit"));
  big.resize(kZVMaxSessionPacket);
  EXPECT_EQ(ZVSessionPacket_Classify(big.data(), big.size()).route, ZVPacketRoute::kCommand);
}

}  // namespace
