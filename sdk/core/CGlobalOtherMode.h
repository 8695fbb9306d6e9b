// The other-mode record of in-room data channel 43, read once into a typed
// record.  Two consumers act on it: the core's tutor dispatcher (voice
// activation and members' video device status, CGlobalTutor.h) and the
// facade's event translator (the room's flags, the room status word and the
// answers to other members).  Both take the fields from this one reader, so
// they cannot drift apart in offsets, widths or length checks.
//
// Threads: any (a pure function of its bytes).
#pragma once

#include <cstdint>
#include <optional>

// The channel and its operations (byte 0 of a record) are named in
// CGlobalStatusWords.h.
#include "sdk/core/CGlobalStatusWords.h"

// One record.  Only the fields of its operation are read; the others stay 0.
struct CGlobalOtherMode {
  uint8_t op = 0;
  // False when the record ends before a field its operation carries: the
  // consumer drops it (with its own log line) and reads none of the fields.
  bool complete = false;
  // Byte 1: the new flag or request value (ops 0, 1, 7, 10, 16, 23, 37).
  uint8_t value = 0;
  // Byte 2: the half-duplex mode, carried only when byte 1 is 0 (op 37).
  uint8_t half_mode = 0;
  // The room status word at byte 5 (ops 13 and 24; bytes 1-4 are not read).
  uint32_t room_status = 0;
  // Op 6, a member's video devices: the words at bytes 1, 5 and 9, and the
  // word at 13 of a record longer than 16 bytes, which is then the device
  // count.  The core's video-status queue is their one owner.
  uint32_t vid_cap_status = 0;
  uint32_t main_vid_cap = 0;
  uint32_t cap_count = 0;
  std::optional<uint32_t> long_cap_count;
};

// Reads one record of length bytes (little-endian words); nullopt when
// there is not even the operation byte.  Never reads past length.
std::optional<CGlobalOtherMode> CGlobal_ReadOtherMode(const uint8_t* data, uint32_t length);
