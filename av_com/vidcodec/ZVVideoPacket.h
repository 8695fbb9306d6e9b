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

#include <cstdint>

#include "av_com/comHelper/ZVCodecList.h"

inline constexpr int32_t kZVVideoHeaderOffset = 256;    // room for the sender's headers
inline constexpr int32_t kZVVideoPacketHeaderSize = 6;  // placeholder, codec, width, height
inline constexpr int32_t kZVVideoTrailerSize = 8;
inline constexpr uint8_t kZVVideoKeyFrameType = 255;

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
