/*
 * Converts the session's user, room, master-list and file-server records to and from their
 * little-endian wire layouts. Each reader first checks the bytes it needs against the length
 * present, then pulls fields in wire order through a ZVByteReader. The user and room readers fill
 * a local copy and store it only on success, so a refused record stays as it was. Each writer
 * pushes the same fields in the same order through a ZVByteWriter and reports failure when the
 * writer ran out of room. Name handling depends on a width of 32 or 128 and, for users, on a fixed
 * or a compact layout; names read as UTF-8 also get wide and local forms.
 */
#include "av_com/protocol/ZVRecordWire.h"

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"

namespace {

// Only the two widths that the readers and writers size their name fields for are accepted; any
// other width is refused before a byte is read.
bool ValidWidth(int name_width) { return name_width == kZVNameWidthUTF8 || name_width == kZVNameWidthLocal; }

// Copies n wire bytes into a text field of field_size and terminates it
// inside the field, whatever the wire held.
template <size_t N>
void CopyText(char (&field)[N], const uint8_t* wire, size_t n) {
  // Takes no more than the field holds, so a wire span longer than N is cut rather than
  // overflowing, and the rest of the field is zero-filled.
  const size_t take = std::min(n, N);
  memcpy(field, wire, take);
  if (take < N) memset(field + take, 0, N - take);
  // Forced even when take equals N, so text that filled the whole field loses its last wire byte
  // to the terminator.
  field[N - 1] = 0;
}

// Replaces text in place by its local-code-page form when the conversion
// reports success; the conversions of this platform never do, so names keep
// the bytes that came.
template <size_t N>
void ToLocalInPlace(char (&text)[N]) {
  // The conversion writes into a zeroed scratch buffer, so a failed conversion leaves the original
  // text as it was; only a positive result is copied back, terminated at N - 1.
  char converted[N] = {};
  const int n = ZVUTF8ToAnsi_C(text, converted, static_cast<int>(N));
  if (n > 0) {
    converted[N - 1] = 0;
    memcpy(text, converted, N);
  }
}

// The wire length of a compact-form name starting at name with available
// bytes left: the place of the first pair of zero bytes plus 2, looking at
// places 0 to width - 3 only, or the full width when none of them starts a
// pair.  0 when the name runs past the bytes present.
size_t CompactNameLength(const uint8_t* name, size_t available, size_t width) {
  // width is 32 or 128 here, so width - 2 cannot wrap. Example with width 32: the bytes "ab\0\0"
  // give 4, while 30 non-zero bytes followed by anything give 32 when at least 32 bytes are
  // available.
  for (size_t i = 0; i < width - 2; ++i) {
    // Both bytes of a pair must be present, so a terminator that would lie past the buffer counts
    // as cut short instead of being read beyond the end.
    if (i + 1 >= available) return 0;
    if (name[i] == 0 && name[i + 1] == 0) return i + 2;
  }
  return available >= width ? width : 0;
}

}  // namespace

bool SZVProtocolAM_ReadUserRecord(const uint8_t* buffer, size_t length, size_t* position, ZV_USERINFO* record,
                                  int name_width, bool fixed_form, bool utf8) {
  if (position == nullptr || record == nullptr) return false;
  // A null buffer is treated as empty, so the length checks below refuse it with a log line.
  if (buffer == nullptr) length = 0;
  if (!ValidWidth(name_width)) {
    ZVLog_Printf(0, "ReadUserRecord: bad name width %d", name_width);
    return false;
  }
  const size_t start = *position;
  // start > length is tested first, so length - start cannot wrap.
  if (start > length || length - start < 4) {
    ZVLog_Printf(0, "ReadUserRecord: no user id at %zu of %zu bytes", start, length);
    return false;
  }
  const size_t width = static_cast<size_t>(name_width);
  // Fields not read from the wire keep the caller's values, and the caller's record changes only
  // once every check has passed.
  ZV_USERINFO user = *record;
  ZVByteReader id_reader(buffer + start, length - start);
  user.dwUserID = id_reader.GetU32();
  size_t at = start + 4;

  // User name first, then nickname, each consuming wire_length bytes starting at at.
  char* const names[2] = {user.szUserName, user.szNickName};
  for (char* name : names) {
    const size_t available = length - at;
    size_t wire_length = width;
    size_t copy = width;
    // Fixed form: each name occupies exactly width bytes whatever its text, and up to width of
    // them are copied.
    if (fixed_form) {
      if (available < width) wire_length = 0;
    } else {
      wire_length = CompactNameLength(buffer + at, available, width);
      // The compact wire length includes the two terminating zeros: width 32 and "ab\0\0" give
      // wire_length 4 and copy 4, and at moves on by 4.
      copy = std::min(width - 2, wire_length);
    }
    if (wire_length == 0) {
      ZVLog_Printf(0, "ReadUserRecord: user %u name cut short at %zu of %zu bytes", user.dwUserID, at, length);
      return false;
    }
    // Both name fields are 128 bytes; the last one always stays 0.
    memset(name, 0, 128);
    // With width 128 in fixed form only 127 bytes are copied, so the zeroed last byte remains the
    // terminator.
    memcpy(name, buffer + at, std::min<size_t>(copy, 127));
    at += wire_length;
  }

  // The tail is checked before any text conversion, so a refused record leaves the caller's record
  // untouched.
  if (length - at < kZVUserWireTail) {
    ZVLog_Printf(0, "ReadUserRecord: user %u needs %zu bytes after its names, %zu present", user.dwUserID,
                 kZVUserWireTail, length - at);
    return false;
  }

  // Wide names are built from the wire bytes before ToLocalInPlace may rewrite the narrow ones, so
  // the wide forms come from the UTF-8 text.
  if (utf8) {
    ZVUTF8ToUnicode_C(user.szNickName, user.wszNickName, 64);
    ZVUTF8ToUnicode_C(user.szUserName, user.wszUserName, 64);
    ToLocalInPlace(user.szUserName);
    ToLocalInPlace(user.szNickName);
  } else {
    ZVAnsiToUnicode_C(user.szNickName, user.wszNickName, 64, 0);
    ZVAnsiToUnicode_C(user.szUserName, user.wszUserName, 64, 0);
  }

  // 1+1+1+1+4+1+1+8+2+8+2+2+2+4+4+4 = 46 bytes, the kZVUserWireTail checked above.
  ZVByteReader r(buffer + at, kZVUserWireTail);
  user.nUserType = r.GetU8();
  const uint8_t flags = r.GetU8();
  // One wire byte holds two nibbles: 0xA3 gives bFlagsLow 3 and bFlagsHigh 10.
  user.bFlagsLow = flags & 0x0F;
  user.bFlagsHigh = flags >> 4;
  user.nSendProtocol = r.GetU8();
  user.nRcvProtocol = r.GetU8();
  user.dwStatus = r.GetU32();
  user.nValueR = r.GetU8();
  user.nValueS = r.GetU8();
  user.llIP = r.GetU64();
  user.wDataPort = r.GetU16();
  user.llLocalIP = r.GetU64();
  user.localport = r.GetU16();
  user.nValueQ = r.GetU16();
  user.sValueP = static_cast<int16_t>(r.GetU16());
  // The low half goes to dwTypeLow and the high half to UserTypeEx: 0x00020005 gives 5 and 2.
  const uint32_t type_word = r.GetU32();
  user.dwTypeLow = type_word & 0xFFFF;
  user.UserTypeEx = static_cast<int32_t>(type_word >> 16);
  user.dwValueT = r.GetU32();
  user.dwValueU = r.GetU32();

  *record = user;
  *position = at + kZVUserWireTail;
  // Reached only when everything fitted; position has then moved past 4 + both name lengths + 46
  // bytes.
  return true;
}

// All fields are pushed unconditionally; a short buffer shows only in w.Ok() at the end, and
// position moves only when everything fitted.
bool SZVProtocolAM_WriteUserRecord(uint8_t* buffer, size_t capacity, size_t* position, const ZV_USERINFO* record,
                                   int name_width, bool fixed_form) {
  if (buffer == nullptr || position == nullptr || record == nullptr || !ValidWidth(name_width)) return false;
  // A position beyond capacity is refused, so capacity - *position cannot wrap.
  if (*position > capacity) return false;
  const size_t width = static_cast<size_t>(name_width);
  ZVByteWriter w(buffer + *position, capacity - *position);
  w.PutU32(record->dwUserID);
  for (const char* name : {record->szUserName, record->szNickName}) {
    // A name longer than the width is cut before a whole character: a
    // broken last one would make the receiver read the name in another
    // encoding.
    const size_t text = strnlen(name, 128);
    // At most width - 1 bytes of text are written, so at least one zero stays within the width;
    // the zeros pad the name to exactly width bytes.
    if (fixed_form) {
      const size_t take = ZVText_Utf8Fit(name, text, width - 1);
      w.PutBytes(name, take);
      w.PutZeros(width - take);
    } else {
      // A name of width - 2 bytes or more fills the whole width, which is
      // how the reader sees a name without a pair of zeros.
      const size_t take = ZVText_Utf8Fit(name, text, width - 2);
      // A compact name costs take + 2 bytes on the wire, so "ab" costs 4.
      w.PutBytes(name, take);
      w.PutZeros(2);
    }
  }
  w.PutU8(static_cast<uint8_t>(record->nUserType));
  // Only the low nibble of bFlagsHigh survives the shift into one byte, mirroring the reader's
  // split.
  w.PutU8(static_cast<uint8_t>((record->bFlagsLow & 0x0F) | (record->bFlagsHigh << 4)));
  w.PutU8(static_cast<uint8_t>(record->nSendProtocol));
  w.PutU8(static_cast<uint8_t>(record->nRcvProtocol));
  w.PutU32(record->dwStatus);
  w.PutU8(static_cast<uint8_t>(record->nValueR));
  w.PutU8(static_cast<uint8_t>(record->nValueS));
  w.PutU64(record->llIP);
  w.PutU16(record->wDataPort);
  w.PutU64(record->llLocalIP);
  w.PutU16(static_cast<uint16_t>(record->localport));
  w.PutU16(static_cast<uint16_t>(record->nValueQ));
  w.PutU16(static_cast<uint16_t>(record->sValueP));
  // dwTypeLow fills the low half and UserTypeEx the high half; bits of UserTypeEx above the 16th
  // are shifted out.
  w.PutU32((record->dwTypeLow & 0xFFFF) | (static_cast<uint32_t>(record->UserTypeEx) << 16));
  w.PutU32(record->dwValueT);
  w.PutU32(record->dwValueU);
  // Nothing is advanced when any put overflowed.
  if (!w.Ok()) return false;
  *position += w.Position();
  return true;
}

int SZVProtocolAM_ReadRoomRecord(ZV_SROOM* record, const uint8_t* buffer, size_t length, int name_width, bool utf8) {
  if (record == nullptr) return 0;
  if (buffer == nullptr) length = 0;
  if (!ValidWidth(name_width)) {
    ZVLog_Printf(0, "ReadRoomRecord: bad name width %d", name_width);
    return 0;
  }
  const size_t width = static_cast<size_t>(name_width);
  // The whole base is checked up front, so every read up to dwValueV stays in range.
  if (length < width + kZVRoomWireBase) {
    ZVLog_Printf(0, "ReadRoomRecord: record of %zu bytes, at least %zu needed", length, width + kZVRoomWireBase);
    return 0;
  }
  // A working copy, as in the user reader: the caller's record changes only on success.
  ZV_SROOM room = *record;
  ZVByteReader r(buffer, length);
  room.dwRoomID = r.GetU32();
  CopyText(room.szRoomName, r.GetView(width), width);
  // Terminates at width - 1 too, so a name read at width 32 keeps at most 31 bytes, whatever the
  // field's size.
  room.szRoomName[width - 1] = 0;
  CopyText(room.szTextA, r.GetView(256), 256);
  CopyText(room.szTextB, r.GetView(256), 256);
  CopyText(room.szRoomNote, r.GetView(256), 256);
  room.nRoomValue = static_cast<int32_t>(r.GetU32());
  room.nValueL = static_cast<int32_t>(r.GetU32());
  room.nValueM = static_cast<int32_t>(r.GetU32());
  room.nValueN = static_cast<int32_t>(r.GetU32());
  room.llMulticastIP = r.GetU64();
  room.nMulticastPort = r.GetU16();
  room.nUserCount = static_cast<int32_t>(r.GetU32());
  room.nValueO = static_cast<int32_t>(r.GetU32());
  room.dwRoomStatus = r.GetU32();
  // bOpen mirrors bit 0 of the status: a status of 0x5 gives bOpen 1.
  room.bOpen = room.dwRoomStatus & 1;
  room.nUserType = r.GetU8();
  room.nValueK = r.GetU8();
  // The byte after nValueK and the four bytes after the password carry nothing the record keeps;
  // the writer sends zeros there.
  r.Skip(1);
  r.GetBytes(room.szPassword, sizeof room.szPassword);
  r.Skip(4);
  room.nVideoCount = r.GetU16();
  room.nVideoSize = r.GetU16();
  room.nVoiceCount = r.GetU16();
  room.dwValueV = r.GetU32();
  size_t taken = width + kZVRoomWireBase;
  // Both optional bytes or neither: a record one byte longer than the base
  // has no second byte to read.
  if (length >= taken + kZVRoomWireOptional) {
    room.bRoomType = r.GetU8();
    room.bSpeechExcitation = r.GetU8();
    taken += kZVRoomWireOptional;
  }
  if (!r.Ok()) return 0;  // cannot happen after the length check above

  // Only the room name gets a wide form, taken before the local conversion rewrites the narrow
  // text; the three 256-byte texts are converted only when utf8 is set.
  if (utf8) {
    ZVUTF8ToUnicode_C(room.szRoomName, room.wszRoomName, 64);
    ToLocalInPlace(room.szRoomName);
    ToLocalInPlace(room.szTextA);
    ToLocalInPlace(room.szTextB);
    ToLocalInPlace(room.szRoomNote);
  } else {
    ZVAnsiToUnicode_C(room.szRoomName, room.wszRoomName, 64, 0);
  }
  *record = room;
  // The count tells the caller whether the two optional bytes were consumed.
  return static_cast<int>(taken);
}

int SZVProtocolAM_WriteRoomRecord(uint8_t* buffer, size_t capacity, const ZV_SROOM* record, int name_width,
                                  bool with_optional) {
  if (buffer == nullptr || record == nullptr || !ValidWidth(name_width)) return 0;
  const size_t width = static_cast<size_t>(name_width);
  ZVByteWriter w(buffer, capacity);
  // Writes up to field - 1 bytes of text, then zero-fills to exactly field bytes, so each text
  // field keeps a terminator; a 300-byte note writes 255 bytes and one zero.
  auto put_text = [&w](const char* text, size_t field) {
    const size_t take = std::min(strnlen(text, field), field - 1);
    w.PutBytes(text, take);
    w.PutZeros(field - take);
  };
  w.PutU32(record->dwRoomID);
  put_text(record->szRoomName, width);
  put_text(record->szTextA, 256);
  put_text(record->szTextB, 256);
  put_text(record->szRoomNote, 256);
  w.PutU32(static_cast<uint32_t>(record->nRoomValue));
  w.PutU32(static_cast<uint32_t>(record->nValueL));
  w.PutU32(static_cast<uint32_t>(record->nValueM));
  w.PutU32(static_cast<uint32_t>(record->nValueN));
  w.PutU64(record->llMulticastIP);
  w.PutU16(static_cast<uint16_t>(record->nMulticastPort));
  w.PutU32(static_cast<uint32_t>(record->nUserCount));
  w.PutU32(static_cast<uint32_t>(record->nValueO));
  w.PutU32(record->dwRoomStatus);
  w.PutU8(static_cast<uint8_t>(record->nUserType));
  w.PutU8(static_cast<uint8_t>(record->nValueK));
  // Zeros fill the bytes the reader skips, keeping the later fields at the same offsets.
  w.PutZeros(1);
  w.PutBytes(record->szPassword, sizeof record->szPassword);
  w.PutZeros(4);
  w.PutU16(static_cast<uint16_t>(record->nVideoCount));
  w.PutU16(static_cast<uint16_t>(record->nVideoSize));
  w.PutU16(static_cast<uint16_t>(record->nVoiceCount));
  w.PutU32(record->dwValueV);
  if (with_optional) {
    w.PutU8(record->bRoomType);
    w.PutU8(record->bSpeechExcitation);
  }
  // 0 on overflow; otherwise the bytes written, including the optional pair when it was requested.
  return w.Ok() ? static_cast<int>(w.Position()) : 0;
}

int SZVProtocolAM_ReadMasterRecord(ZV_MASTERINFO* entry, const uint8_t* wire, size_t length) {
  if (entry == nullptr) return 0;
  if (wire == nullptr) length = 0;
  if (length < kZVMasterWireFields) {
    ZVLog_Printf(0, "ReadMasterRecord: record of %zu bytes, %zu needed", length, kZVMasterWireFields);
    return 0;
  }
  ZVByteReader r(wire, length);
  entry->dwMasterID = r.GetU32();
  CopyText(entry->szName, r.GetView(32), 32);
  CopyText(entry->szAddress, r.GetView(32), 32);
  entry->wPort = r.GetU16();
  entry->wPort2 = r.GetU16();
  // The numeric address is parsed from the text field just copied and terminated, not from any
  // wire number.
  entry->llAddress = ZVInetAddr_C(entry->szAddress);
  return kZVMasterReadResult;
}

int SZVProtocolAM_WriteMasterRecord(uint8_t* wire, size_t capacity, const ZV_MASTERINFO* entry) {
  if (wire == nullptr || entry == nullptr) return 0;
  ZVByteWriter w(wire, capacity);
  w.PutU32(entry->dwMasterID);
  for (const char* text : {entry->szName, entry->szAddress}) {
    // At most 31 bytes of text, so each 32-byte field carries at least one zero: 4 + 32 + 32 + 2 +
    // 2 = 72 bytes in all.
    const size_t take = strnlen(text, 31);
    w.PutBytes(text, take);
    w.PutZeros(32 - take);
  }
  w.PutU16(entry->wPort);
  w.PutU16(entry->wPort2);
  return w.Ok() ? static_cast<int>(w.Position()) : 0;
}

int SZVProtocolAM_ReadFileSrvRecord(ZV_FILESRVINFO* record, const uint8_t* wire, size_t length) {
  if (record == nullptr) return 0;
  if (wire == nullptr) length = 0;
  // 4 + 8 + 2 + 2 + 64 + 2 + 8 + 8 + 8 = 106 bytes, all checked before the first field is stored,
  // so a short record leaves the output untouched.
  if (length < kZVFileSrvWireSize) {
    ZVLog_Printf(0, "ReadFileSrvRecord: record of %zu bytes, %zu needed", length, kZVFileSrvWireSize);
    return 0;
  }
  ZVByteReader r(wire, length);
  record->dwServerID = r.GetU32();
  record->llAddress1 = r.GetU64();
  record->wPort = r.GetU16();
  record->wPort2 = r.GetU16();
  CopyText(record->szNames, r.GetView(64), 64);
  record->wValue = r.GetU16();
  record->llAddress2 = r.GetU64();
  record->llAddress3 = r.GetU64();
  record->llAddress4 = r.GetU64();
  return static_cast<int>(kZVFileSrvWireSize);
}

int SZVProtocolAM_WriteFileSrvRecord(uint8_t* wire, size_t capacity, const ZV_FILESRVINFO* record) {
  if (wire == nullptr || record == nullptr) return 0;
  ZVByteWriter w(wire, capacity);
  w.PutU32(record->dwServerID);
  w.PutU64(record->llAddress1);
  w.PutU16(record->wPort);
  w.PutU16(record->wPort2);
  // The names field goes out byte for byte, all sizeof szNames bytes, without the re-termination
  // the other text writers apply.
  w.PutBytes(record->szNames, sizeof record->szNames);
  w.PutU16(record->wValue);
  w.PutU64(record->llAddress2);
  w.PutU64(record->llAddress3);
  w.PutU64(record->llAddress4);
  return w.Ok() ? static_cast<int>(w.Position()) : 0;
}
