/*
 * Decodes one record of the other-mode channel into a CGlobalOtherMode through a bounds-checked
 * ZVByteReader, reading only the fields its operation byte names. Any short read leaves the record
 * marked incomplete, with every field but op reset to zero.
 */
#include "sdk/core/CGlobalOtherMode.h"

#include "av_com/comHelper/ZVByteReader.h"

namespace {

// A record longer than this carries a second device count at byte 13.
constexpr uint32_t kVideoStatusShortSize = 16;

}  // namespace

std::optional<CGlobalOtherMode> CGlobal_ReadOtherMode(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return std::nullopt;
  ZVByteReader r(data, length);
  CGlobalOtherMode m;
  m.op = r.GetU8();
  switch (m.op) {
    case kCGlobalOtherModeBanText:
    case kCGlobalOtherModeVoice:
    case kCGlobalOtherModeGroupDiscuss:
    case kCGlobalOtherModeStuRcvTxt:
    case kCGlobalOtherModeVersion:
    case kCGlobalOtherModeRestore:
      m.value = r.GetU8();
      break;
    case kCGlobalOtherModeAudioHalfMode:
      m.value = r.GetU8();
      if (r.Ok() && m.value == 0) m.half_mode = r.GetU8();
      break;
    case kCGlobalOtherModeClassStatusNotice:
    case kCGlobalOtherModeClassStatusAnswer:
      r.Skip(4);
      m.room_status = r.GetU32();
      break;
    case kCGlobalOtherModeVideoStatus:
      m.vid_cap_status = r.GetU32();
      m.main_vid_cap = r.GetU32();
      m.cap_count = r.GetU32();
      // The length picks the long layout: a record of 17 bytes or more has its word at byte 13
      // read, and one of exactly 16 bytes does not.
      if (r.Ok() && length > kVideoStatusShortSize) m.long_cap_count = r.GetU32();
      break;
    default:
      break;
  }
  m.complete = r.Ok();
  if (!m.complete) {
    const uint8_t op = m.op;
    m = CGlobalOtherMode{};
    m.op = op;
  }
  return m;
}
