// The session command word, the packet kinds as they arrive, and the relay,
// direct and service headers written in front of relayed and in-room data.
//
// A session packet is the payload of one packer frame; it starts with the
// 32-bit little-endian command word:
//   bits 0-7 parameter (d), 8-15 command id (data channel for kind 4),
//   16-19 kind, 20-23 group, 24-31 version.
#pragma once

#include <cstddef>
#include <cstdint>

// Packet kinds.
inline constexpr uint8_t kZVKindCommand = 1;     // session command
inline constexpr uint8_t kZVKindUserRelay = 2;   // relayed to one user
inline constexpr uint8_t kZVKindGroupRelay = 3;  // relayed to a group
inline constexpr uint8_t kZVKindData = 4;        // in-room data

// Groups: session commands of the command and master connections, and the
// link-level commands (heartbeat, relay groups, network probe, group relays).
inline constexpr uint8_t kZVGroupSession = 3;
inline constexpr uint8_t kZVGroupLink = 2;

inline constexpr uint8_t kZVSessionVersion = 2;
inline constexpr uint8_t kZVEnvelopeVersion = 1;  // the peer endpoint's JSON envelope

// Relay destination that addresses every user of the room (-3).
inline constexpr uint32_t kZVRelayWholeRoom = 0xFFFFFFFDu;

// Header sizes.
inline constexpr size_t kZVGroupHeadSize = 20;
inline constexpr size_t kZVUserHeadSize = 20;
inline constexpr size_t kZVDirectHeadSize = 8;
inline constexpr size_t kZVServiceHeadSize = 33;

// Largest packet the session accepts.
inline constexpr size_t kZVMaxSessionPacket = 0xA00000;

constexpr uint32_t ZVMakeCmdWord(uint8_t version, uint8_t group, uint8_t kind, uint8_t command, uint8_t param) {
  return (static_cast<uint32_t>(version) << 24) | (static_cast<uint32_t>(group & 0x0F) << 20) |
         (static_cast<uint32_t>(kind & 0x0F) << 16) | (static_cast<uint32_t>(command) << 8) | param;
}
constexpr uint8_t ZVCmdWord_Param(uint32_t word) { return static_cast<uint8_t>(word); }
constexpr uint8_t ZVCmdWord_Command(uint32_t word) { return static_cast<uint8_t>(word >> 8); }
constexpr uint8_t ZVCmdWord_Kind(uint32_t word) { return static_cast<uint8_t>((word >> 16) & 0x0F); }
constexpr uint8_t ZVCmdWord_Group(uint32_t word) { return static_cast<uint8_t>((word >> 20) & 0x0F); }
constexpr uint8_t ZVCmdWord_Version(uint32_t word) { return static_cast<uint8_t>(word >> 24); }
// What the receiver dispatches on: parameter and command id.
constexpr uint16_t ZVCmdWord_Dispatch(uint32_t word) { return static_cast<uint16_t>(word); }

// Words of the three families the client sends: group-3 session commands
// (0x0231....), group-2 link commands (0x0221....) and in-room data
// (0x0234.... : kind 4, group 3).
constexpr uint32_t ZVSessionCmdWord(uint8_t command, uint8_t param) {
  return ZVMakeCmdWord(kZVSessionVersion, kZVGroupSession, kZVKindCommand, command, param);
}
constexpr uint32_t ZVLinkCmdWord(uint8_t command, uint8_t param) {
  return ZVMakeCmdWord(kZVSessionVersion, kZVGroupLink, kZVKindCommand, command, param);
}
constexpr uint32_t ZVDataWord(uint8_t channel, uint8_t sub_command) {
  return ZVMakeCmdWord(kZVSessionVersion, kZVGroupSession, kZVKindData, channel, sub_command);
}

static_assert(ZVSessionCmdWord(0x61, 0x24) == 0x02316124);
static_assert(ZVLinkCmdWord(0x06, 0) == 0x02210600);
static_assert(ZVDataWord(0x2B, 0) == 0x02342B00);

// Where a received packet goes.
enum class ZVPacketRoute {
  kDrop,     // bad kind, bad inner kind, too short or too long
  kCommand,  // to the command handler
  kData,     // to the in-room data handlers
};

// A received packet taken apart; the pointers point into the caller's
// buffer.
struct ZVSessionPacketView {
  ZVPacketRoute route = ZVPacketRoute::kDrop;
  uint32_t outer_word = 0;
  // The word that decides: the packet's own, or the inner word of a relay.
  uint32_t word = 0;
  bool relayed = false;
  // Relays only: bytes 4-7.
  uint32_t destination_id = 0;
  // In-room data: the source user id (bytes 4-7, or 16-19 of a relay).
  // Relayed commands: the sender id of bytes 16-19.
  uint32_t source_id = 0;
  const uint8_t* payload = nullptr;
  size_t payload_length = 0;
};

// Takes a received packet apart by its kind (and, for relays, by the inner
// kind).  Packets of another kind, relays whose inner kind is neither 1 nor
// 4, and packets too short for their layout or longer than
// kZVMaxSessionPacket are dropped with one log line.  Reads nothing outside
// data[0, length).  Any thread.
ZVSessionPacketView ZVSessionPacket_Classify(const uint8_t* data, size_t length);

// The headers below append to buffer[0, capacity) at *position and advance
// it; false (nothing written, position kept) when they do not fit.  own_id is
// the first field of the own user record.

// Group relay: outer word = (inner AND 0xFF000000) OR 0x00230000, group id
// (kZVRelayWholeRoom for the room), own id, inner word, own id.
bool SZVProtocolAM_PackGroupHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                 uint32_t inner_word, uint32_t group_id);
// User relay: outer word = (inner AND 0xFFF00000) OR 0x00020000, destination
// user id, own id, inner word, own id.
bool SZVProtocolAM_PackUserHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                uint32_t inner_word, uint32_t user_id);
// Direct: inner word and own id (in-room data for the server to distribute).
bool SZVProtocolAM_PackDirectHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                  uint32_t inner_word);
// Service header in front of the phone-call request: 0x02316124, own id, 2,
// byte 8, 1, request_length, 1, then 64 bits of value (low) and 4 (high).
bool SZVProtocolAM_PackServiceHead(uint8_t* buffer, size_t capacity, size_t* position, uint32_t own_id,
                                   uint32_t request_length, uint32_t value);
