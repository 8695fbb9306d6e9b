// Names taken from the one header, and values that only look like its
// words: none of them is a second definition.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRaisedHands = ST_HANDUP;   // an alias of the header's name
inline constexpr uint32_t kVoicePcmFlag = 0x4;        // a PCM format
inline constexpr uint32_t kZVAVScrBandWidth = 0x400;  // a settings mask
inline constexpr int32_t kCGlobalEventRoomLogin = 4;  // an event number
inline constexpr uint32_t kChWhiteboard = 1;          // a channel
inline constexpr int32_t kMemberChair = 1;            // a user type
inline constexpr int kUserCount = 43;
