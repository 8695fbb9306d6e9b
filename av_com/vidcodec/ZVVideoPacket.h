// The video packet, the unit of in-room video data, and the rules that its
// writer (the encoder manager) and its readers share.
//
// Behind the sender's relay header, little-endian:
//   0      1  codec id (low byte of the codec mode)
//   1      2  width of the coded picture (the channel's width)
//   3      2  height
//   5      1  frame type: 255 key frame, else a counter 1 ... 200, 1 ...
//   6      n  coded data
//   6+n    2  0, 0
//   8+n    2  time delta to the previous packet, ms
//   10+n   4  sequence number
// In the sender's buffer one placeholder byte (1) sits in front of the codec
// byte; the relay header covers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVCodecList.h"

inline constexpr int32_t kZVVideoHeaderOffset = 256;    // room for the sender's headers
inline constexpr int32_t kZVVideoPacketHeaderSize = 6;  // placeholder, codec, width, height
inline constexpr int32_t kZVVideoTrailerSize = 8;
inline constexpr uint8_t kZVVideoKeyFrameType = 255;
// Frame types of other pictures count 1 ... kZVVideoMaxFrameCounter, then 1 again.
inline constexpr int32_t kZVVideoMaxFrameCounter = 200;

// Offsets in a packet as it arrives (the codec byte first).
inline constexpr size_t kZVVideoCodecAt = 0;
inline constexpr size_t kZVVideoWidthAt = 1;
inline constexpr size_t kZVVideoHeightAt = 3;
inline constexpr size_t kZVVideoFrameTypeAt = 5;
inline constexpr size_t kZVVideoDataAt = 6;

// The placeholder byte, codec, width and height at the front of a sender's
// packet; at needs kZVVideoPacketHeaderSize bytes.
inline void ZVVideoPutHeader(uint8_t* at, int32_t codec_mode, int32_t width, int32_t height) {
  ZVByteWriter w(at, kZVVideoPacketHeaderSize);
  w.PutU8(1);
  w.PutU8(static_cast<uint8_t>(codec_mode));
  w.PutU16(static_cast<uint16_t>(width));
  w.PutU16(static_cast<uint16_t>(height));
}

// The trailer behind the coded data; at needs kZVVideoTrailerSize bytes.
inline void ZVVideoPutTrailer(uint8_t* at, int32_t delta_ms, int32_t sequence) {
  ZVByteWriter w(at, kZVVideoTrailerSize);
  w.PutZeros(2);
  w.PutU16(static_cast<uint16_t>(delta_ms));
  w.PutU32(static_cast<uint32_t>(sequence));
}

// The picture fields of an arrived packet; the caller has checked that at
// least kZVVideoPacketHeaderSize bytes are there (fewer read as zeros).
struct ZVVideoPicture {
  uint8_t codec = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t frame_type = 0;
};
inline ZVVideoPicture ZVVideoReadPicture(const uint8_t* packet, size_t length) {
  ZVByteReader r(packet, length);
  ZVVideoPicture p;
  p.codec = r.GetU8();
  p.width = r.GetU16();
  p.height = r.GetU16();
  p.frame_type = r.GetU8();
  return p;
}

// The trailer of a packet or of a packet body: nothing when the bytes are
// too short or do not end in one (its first two bytes are zero).
struct ZVVideoTrailer {
  int16_t delta_ms = 0;
  int32_t sequence = 0;
};
inline std::optional<ZVVideoTrailer> ZVVideoReadTrailer(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < static_cast<size_t>(kZVVideoTrailerSize)) return std::nullopt;
  ZVByteReader r(bytes + length - kZVVideoTrailerSize, kZVVideoTrailerSize);
  if (r.GetU16() != 0) return std::nullopt;
  ZVVideoTrailer t;
  t.delta_ms = static_cast<int16_t>(r.GetU16());
  t.sequence = static_cast<int32_t>(r.GetU32());
  return t;
}

// Both sides round a picture side up to whole macroblocks the same way: the
// H.264 encoder codes at this size and a decoder of H.264 packets opens at
// it, whatever the side's remainder.
inline constexpr int32_t ZVVideoPaddedSide(int32_t side) { return (side + 15) & ~15; }

// Size of an encode channel's packet buffer for a picture: one raw 4:2:0
// macroblock per 16 x 16 block, one more row and column, and the header
// room.
inline constexpr int32_t ZVVideoPacketBufferSize(int32_t width, int32_t height) {
  return 384 * (width / 16 + 1) * (height / 16 + 1) + kZVVideoHeaderOffset;
}
