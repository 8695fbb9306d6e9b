// What one room member sends the others, written byte by byte for the raw
// member of ZvRawRoomMember.h: relays to the whole room or to one member,
// the session commands the room server passes on to the members, and the
// records of the in-room data channels a client acts on (chat, whiteboard,
// other mode, video casts and views, data views).  The layouts are the
// protocol's, written out here rather than taken from the client's own
// writers, so a test through them checks the client's readers against the
// wire, not against themselves.  Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZvRawPeer.h"

// The whole room as a relay group.
inline constexpr uint32_t kZvWholeRoom = 0xFFFFFFFDu;

// In-room data words (kind 4): version 2, the channel and its sub-command.
// Chat travels in group 1, everything else in group 3.
inline constexpr uint32_t ZvDataWord(uint8_t channel, uint8_t sub = 0) {
  return 0x02340000u | (static_cast<uint32_t>(channel) << 8) | sub;
}
inline constexpr uint32_t kZvChatWord = 0x02143100u;

// Session commands to the room server (kind 1, group 3).
inline constexpr uint32_t ZvSessionWord(uint8_t command, uint8_t d = 0) {
  return 0x02310000u | (static_cast<uint32_t>(command) << 8) | d;
}

// A group relay to the whole room: outer word (kind 3, group 2, the inner
// word's version), the group, the sender, the inner word, the sender, and
// the data.
inline Bytes ZvToRoom(uint32_t from, uint32_t inner, const Bytes& body) {
  Pkt p((inner & 0xFF000000u) | 0x00230000u);
  p.U32(kZvWholeRoom).U32(from).U32(inner).U32(from).Raw(body.data(), body.size());
  return p.b;
}

// A relay to one member: outer word (kind 2, the inner word's group and
// version), the member, the sender, the inner word, the sender, the data.
inline Bytes ZvToUser(uint32_t from, uint32_t to, uint32_t inner, const Bytes& body) {
  Pkt p((inner & 0xFFF00000u) | 0x00020000u);
  p.U32(to).U32(from).U32(inner).U32(from).Raw(body.data(), body.size());
  return p.b;
}

// ---------------------------------------------------------------- chat

// A chat record: a zero word, kind 0, the length and the text with its
// terminating zero (which the length leaves out).
inline Bytes ZvChatBody(const std::string& text) {
  Pkt p(0);
  p.U8(0).U32(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size()).U8(0);
  return p.b;
}

inline Bytes ZvChatToRoom(uint32_t from, const std::string& text) {
  return ZvToRoom(from, kZvChatWord, ZvChatBody(text));
}

inline Bytes ZvChatToUser(uint32_t from, uint32_t to, const std::string& text) {
  return ZvToUser(from, to, kZvChatWord, ZvChatBody(text));
}

// ---------------------------------------------------------------- whiteboard

// Whiteboard records go to the room on channel 1, sub-command 0.
inline constexpr uint32_t kZvBoardWord = 0x02240100u;
// Graph types and control records.
inline constexpr uint32_t kZvBoardFreehand = 2;
inline constexpr uint32_t kZvBoardText = 8;
inline constexpr uint32_t kZvBoardDelete = 9;
inline constexpr uint32_t kZvBoardClear = 11;
inline constexpr uint32_t kZvBoardPageChange = 14;
inline constexpr uint32_t kZvBoardPointer = 19;

// A page point: x in the low half, y in the high half.
inline constexpr uint32_t ZvBoardPoint(uint16_t x, uint16_t y) {
  return static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16);
}

// The header every client writes (the 0xFFFF form, which names the
// document), then the body.
inline Bytes ZvBoardRecord(uint32_t page, uint32_t owner, uint32_t sequence, uint32_t document, uint32_t type,
                           const Bytes& body) {
  Pkt p(page);
  p.U32(owner).U32(sequence).U32(0xFFFF).U32(document).U32(type).Raw(body.data(), body.size());
  return p.b;
}

// A freehand graph: colour, pen width, style, the points.
inline Bytes ZvFreehandBody(uint32_t colour, uint8_t width, const std::vector<uint32_t>& points) {
  Pkt p(colour);
  p.U8(width).U8(0).U32(static_cast<uint32_t>(points.size()));
  for (uint32_t point : points) p.U32(point);
  return p.b;
}

// A text graph: colour, pen width, style, fill colour, fill mode, the
// 80-byte font block (zeros: the default font), its two corners, then the
// text and its closing 0.
inline Bytes ZvTextBody(uint16_t x, uint16_t y, const std::string& text) {
  Pkt p(0x000000);
  p.U8(1).U8(0).U32(0).U8(0).Zeros(80).U32(2).U32(ZvBoardPoint(x, y));
  p.U32(ZvBoardPoint(static_cast<uint16_t>(x + 200), static_cast<uint16_t>(y + 40)));
  p.Raw(text.data(), text.size()).U8(0);
  return p.b;
}

// The shared pointer: colour, pen width, style, fill colour, fill mode,
// its two points.
inline Bytes ZvPointerBody(uint16_t x, uint16_t y) {
  Pkt p(0x0000FF);
  p.U8(1).U8(0).U32(0).U8(0).U32(2).U32(ZvBoardPoint(x, y));
  p.U32(ZvBoardPoint(static_cast<uint16_t>(x + 8), static_cast<uint16_t>(y + 8)));
  return p.b;
}

// A clear: one mode byte (0 the page, keeping kept graphs; 1 and 2 the
// whole document).
inline Bytes ZvClearBody(uint8_t mode) { return Bytes{mode}; }

// A delete: the count, then (owner, sequence) of each graph.
inline Bytes ZvDeleteBody(const std::vector<std::pair<uint32_t, uint32_t>>& graphs) {
  Pkt p(static_cast<uint32_t>(graphs.size()));
  for (const auto& [owner, sequence] : graphs) p.U32(owner).U32(sequence);
  return p.b;
}

// A page change: the document, the name's length, the page file's name
// ("<room>/<base>_<count>_<index>.jpg"), a closing byte 1.
inline Bytes ZvPageChangeBody(uint32_t document, const std::string& name) {
  Pkt p(document);
  p.U32(static_cast<uint32_t>(name.size())).Raw(name.data(), name.size()).U8(1);
  return p.b;
}

inline Bytes ZvBoardToRoom(uint32_t from, const Bytes& record) { return ZvToRoom(from, kZvBoardWord, record); }

// ---------------------------------------------------------------- room state

// Channel 43, the other mode: an operation byte and what it carries.
inline constexpr uint8_t kZvOtherModeChannel = 43;
inline constexpr uint8_t kZvOtherModeVideoDevices = 6;
inline constexpr uint8_t kZvOtherModeVersion = 16;
inline constexpr uint8_t kZvOtherModeRestore = 23;

// A member's video devices: operation 6, the device bits, the main
// device, the device count.
inline Bytes ZvVideoDevicesBody(uint32_t bits, uint32_t main, uint32_t count) {
  Pkt p;
  p.U8(kZvOtherModeVideoDevices).U32(bits).U32(main).U32(count);
  return p.b;
}

// A member's status bits changed by himself (the server tells the room):
// the bits, set or cleared, the member ids.
inline Bytes ZvSetUserStatus(uint32_t bits, bool set, const std::vector<uint32_t>& users) {
  Pkt p(ZvSessionWord(0x14));
  p.U32(bits).U8(set ? 1 : 0).U32(static_cast<uint32_t>(users.size()));
  for (uint32_t id : users) p.U32(id);
  return p.b;
}

// A member's new nickname (the server tells the room): the room, the
// member, 32 bytes of name.
inline Bytes ZvNickName(uint32_t room, uint32_t user, const std::string& nick) {
  Pkt p(ZvSessionWord(0x32));
  p.U32(room).U32(user).Text(nick, 32);
  return p.b;
}

// ---------------------------------------------------------------- video

// Channel 8: a member's notice that he casts (1) or stops (0) a video
// channel.
inline constexpr uint8_t kZvVideoCastChannel = 8;
// Channel 14: a member asks to view (1, with the size he wants) or stops
// viewing (0) my camera, or moves a stream to another channel (6).
inline constexpr uint8_t kZvMonitorVideoChannel = 14;

inline Bytes ZvU32Body(uint32_t value) { return Pkt(value).b; }

inline Bytes ZvViewSizeBody(uint16_t width, uint16_t height) {
  Pkt p;
  p.U16(width).U16(height);
  return p.b;
}

// Channel 14 sub-command 6: the kind (0 moved, 2 a second stream), the
// old and the new channel.
inline Bytes ZvChannelMoveBody(uint32_t kind, uint32_t old_channel, uint32_t new_channel) {
  Pkt p(kind);
  p.U32(old_channel).U32(new_channel);
  return p.b;
}
