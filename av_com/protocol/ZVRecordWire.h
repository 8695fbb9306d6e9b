// Wire forms of the user, room, master-list and file-server records.
//
// Every reader takes the bytes actually present and checks each field
// against them: a record that does not fit is refused with one log line and
// the output record is left as it was.  Text copied into a fixed field is
// always terminated.  All fields are little-endian; ports marked as network
// order are kept as the bytes came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/protocol/ZVSessionRecords.h"

// Wire name widths: 128 for servers that use UTF-8, 32 for the others.
inline constexpr int kZVNameWidthUTF8 = 128;
inline constexpr int kZVNameWidthLocal = 32;

// Bytes of a wire user record after its two names.
inline constexpr size_t kZVUserWireTail = 46;
// A wire room record is W + 859 bytes, or W + 861 with the two optional bytes.
inline constexpr size_t kZVRoomWireBase = 859;
inline constexpr size_t kZVRoomWireOptional = 2;
// Bytes of the master-list fields read from each wire master record.
inline constexpr size_t kZVMasterWireFields = 72;
// What the master reader reports; its caller advances by the list's own
// record size instead.
inline constexpr int kZVMasterReadResult = 73;
inline constexpr size_t kZVFileSrvWireSize = 106;

// Reads one wire user record at *position of buffer[0, length) and advances
// *position past it.  fixed_form: both names take name_width bytes; otherwise
// each ends with two zero bytes (compact form).  false (record and position
// unchanged) when the record does not fit or the width is neither 32 nor 128.
bool SZVProtocolAM_ReadUserRecord(const uint8_t* buffer, size_t length, size_t* position, ZV_USERINFO* record,
                                  int name_width, bool fixed_form, bool utf8);

// Writes the wire form of a user record at *position and advances it; false
// (nothing advanced) when it does not fit.
bool SZVProtocolAM_WriteUserRecord(uint8_t* buffer, size_t capacity, size_t* position, const ZV_USERINFO* record,
                                   int name_width, bool fixed_form);

// Reads one wire room record of the given length; returns the bytes it took
// (W + 859, or W + 861 when the record holds the two optional bytes), or 0
// when the record is shorter than W + 859 or the width is bad.
int SZVProtocolAM_ReadRoomRecord(ZV_SROOM* record, const uint8_t* buffer, size_t length, int name_width, bool utf8);

// Writes a wire room record, with the optional bytes when asked; returns its
// length, or 0 when it does not fit.
int SZVProtocolAM_WriteRoomRecord(uint8_t* buffer, size_t capacity, const ZV_SROOM* record, int name_width,
                                  bool with_optional);

// Fills a master-list entry from one wire record (ports left in network
// order, the address taken from the text); kZVMasterReadResult, or 0 when
// fewer than kZVMasterWireFields bytes are present.
int SZVProtocolAM_ReadMasterRecord(ZV_MASTERINFO* entry, const uint8_t* wire, size_t length);

// The kZVMasterWireFields bytes of an entry's wire form, or 0.
int SZVProtocolAM_WriteMasterRecord(uint8_t* wire, size_t capacity, const ZV_MASTERINFO* entry);

// 106 on success, 0 when the bytes do not fit.  Ports stay in network order
// both ways; the address text is not on the wire.
int SZVProtocolAM_ReadFileSrvRecord(ZV_FILESRVINFO* record, const uint8_t* wire, size_t length);
int SZVProtocolAM_WriteFileSrvRecord(uint8_t* wire, size_t capacity, const ZV_FILESRVINFO* record);
