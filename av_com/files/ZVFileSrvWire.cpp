/*
 * Builds the file server's request packets in caller buffers and reads its answers, including the
 * fixed-size server record that a redirect carries. Each writer puts the ZVFileWord command word
 * and then its fields, in order, through one ZVByteWriter, and ends with Finish. An overrun
 * anywhere therefore gives 0. Each reader walks the packet with a ZVByteReader and fills a local
 * answer. It copies that answer to out only while the reader is still Ok, so out is untouched when
 * a packet is too short.
 */
#include "av_com/files/ZVFileSrvWire.h"

#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"

namespace {

// The writer's position is the packet's length. Once any put did not fit, Ok is false and the
// whole packet counts as unwritten, even if earlier fields landed in the buffer.
size_t Finish(const ZVByteWriter& w) { return w.Ok() ? w.Position() : 0; }

}  // namespace

// With fewer than 4 bytes the reader is no longer Ok, so 0 comes back instead of a partly read
// word.
uint32_t ZVFileSrv_Word(const uint8_t* data, size_t length) {
  ZVByteReader r(data, length);
  const uint32_t word = r.GetU32();
  return r.Ok() ? word : 0;
}

// Only the command word, 4 bytes. With version 2, FILE_MAN_LOGIN 0x315A28 goes out as 0x02315A28.
size_t ZVFileSrv_PackLogin(uint8_t* out, size_t capacity, uint32_t version) {
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_MAN_LOGIN, version));
  return Finish(w);
}

// The word and then the session id, 8 bytes; the logout packet below has the same layout.
size_t ZVFileSrv_PackKeepAlive(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id) {
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_KEEP_ALIVE, version));
  w.PutU32(session_id);
  return Finish(w);
}

size_t ZVFileSrv_PackLogout(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id) {
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_MAN_LOGOUT, version));
  w.PutU32(session_id);
  return Finish(w);
}

size_t ZVFileSrv_PackCreate(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, const char* name,
                            size_t name_length, uint32_t file_size, uint8_t multicast, uint8_t file_type,
                            uint64_t reserved64, uint16_t reserved16, uint32_t user_id) {
  // A null name is accepted only when it is empty. The bound keeps name_length plus the 32 fixed
  // bytes within 32 bits, so the length field's cast cannot truncate.
  if (name == nullptr && name_length != 0) return 0;
  if (name_length > UINT32_MAX - 32) return 0;
  ZVByteWriter w(out, capacity);
  // Fixed bytes are 4 word, 4 room, 4 length, then 4+1+1+8+2+4 after the name, 32 in all; a
  // 10-byte name makes a 42-byte packet.
  w.PutU32(ZVFileWord(FILE_CREATE, version));
  w.PutU32(room_id);
  w.PutU32(static_cast<uint32_t>(name_length));
  w.PutBytes(name, name_length);
  w.PutU32(file_size);
  w.PutU8(multicast);
  w.PutU8(file_type);
  w.PutU64(reserved64);
  w.PutU16(reserved16);
  w.PutU32(user_id);
  return Finish(w);
}

size_t ZVFileSrv_PackSendData(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, uint32_t file_id,
                              uint32_t offset, const uint8_t* chunk, size_t length) {
  // Oversized chunks are refused before anything is written, so a 4096-byte chunk gives at most a
  // 4116-byte packet. A null chunk passes only with length 0.
  if (length > kZVFileChunk || (chunk == nullptr && length != 0)) return 0;
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_SEND_DATA, version));
  w.PutU32(room_id);
  w.PutU32(file_id);
  w.PutU32(offset);
  w.PutU32(static_cast<uint32_t>(length));
  w.PutBytes(chunk, length);
  return Finish(w);
}

size_t ZVFileSrv_PackSendEnd(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, uint32_t file_id) {
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_SEND_END, version));
  w.PutU32(room_id);
  w.PutU32(file_id);
  return Finish(w);
}

size_t ZVFileSrv_PackConvert(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, uint32_t file_id) {
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_CONVERT, version));
  w.PutU32(room_id);
  w.PutU32(file_id);
  return Finish(w);
}

size_t ZVFileSrv_PackOpen(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id, const char* path,
                          size_t path_length) {
  if (path == nullptr) return 0;
  // One leading separator is dropped before the length check: "/a.pdf" (6 bytes) goes out as
  // "a.pdf" (5). A lone "/" becomes empty and is refused, and a null path is refused even with
  // length 0.
  if (path_length > 0 && (path[0] == '/' || path[0] == '\\')) {
    ++path;
    --path_length;
  }
  if (path_length == 0 || path_length > kZVFileOpenPathMax) return 0;
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_OPEN, version));
  w.PutU32(session_id);
  w.PutU32(static_cast<uint32_t>(path_length));
  w.PutBytes(path, path_length);
  return Finish(w);
}

size_t ZVFileSrv_PackRead(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id, uint32_t handle,
                          uint64_t offset, uint32_t wanted) {
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_READ, version));
  w.PutU32(session_id);
  w.PutU32(handle);
  w.PutU64(offset);
  w.PutU32(wanted);
  return Finish(w);
}

size_t ZVFileSrv_PackClose(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id, uint32_t handle) {
  ZVByteWriter w(out, capacity);
  w.PutU32(ZVFileWord(FILE_CLOSE, version));
  w.PutU32(session_id);
  w.PutU32(handle);
  return Finish(w);
}

bool ZVFileSrv_ReadLoginAck(const uint8_t* data, size_t length, ZVFileLoginAck* out) {
  ZVByteReader r(data, length);
  // A word that fails ZVFileIsLoginAck is refused before the fields are read; a good packet needs
  // 12 bytes.
  if (!ZVFileIsLoginAck(r.GetU32())) return false;
  ZVFileLoginAck ack;
  ack.session_id = r.GetU32();
  ack.keep_alive_ms = r.GetU32();
  if (!r.Ok()) return false;
  if (out != nullptr) *out = ack;
  return true;
}

bool ZVFileSrv_ReadCreateAnswer(const uint8_t* data, size_t length, ZVFileCreateAnswer* out) {
  ZVByteReader r(data, length);
  // The word is skipped here, not checked. Result 0 needs 9 bytes; any other result needs 5 and
  // leaves file_id at 0.
  r.Skip(4);
  ZVFileCreateAnswer answer;
  answer.result = r.GetU8();
  if (r.Ok() && answer.result == 0) answer.file_id = r.GetU32();
  if (!r.Ok()) return false;
  if (out != nullptr) *out = answer;
  return true;
}

bool ZVFileSrv_ReadConvertAnswer(const uint8_t* data, size_t length, ZVFileConvertAnswer* out) {
  ZVByteReader r(data, length);
  // The word is skipped and both fields must be present, 12 bytes in all.
  r.Skip(4);
  ZVFileConvertAnswer answer;
  answer.converted = r.GetU32();
  answer.page_count = r.GetU32();
  if (!r.Ok()) return false;
  if (out != nullptr) *out = answer;
  return true;
}

bool ZVFileSrv_ReadOpenAnswer(const uint8_t* data, size_t length, ZVFileOpenAnswer* out) {
  ZVByteReader r(data, length);
  r.Skip(4);
  ZVFileOpenAnswer answer;
  answer.result = r.GetU8();
  if (!r.Ok()) return false;
  // Result 0 needs 17 bytes (4 word, 1 result, 4 handle, 8 length). A redirect needs 257 (4 word,
  // 1 result, 4 skipped, 248 record), and redirect then points into data, so it is usable only
  // while that buffer lives.
  if (answer.result == kZVFileOpenOK) {
    answer.handle = r.GetU32();
    answer.file_length = r.GetU64();
  } else if (answer.result == kZVFileOpenRedirect) {
    r.Skip(4);
    answer.redirect = r.GetView(kZVFileSrvRecordSize);
  }
  if (!r.Ok()) return false;
  if (out != nullptr) *out = answer;
  return true;
}

bool ZVFileSrv_ReadReadAnswer(const uint8_t* data, size_t length, ZVFileReadAnswer* out) {
  ZVByteReader r(data, length);
  r.Skip(4);
  ZVFileReadAnswer answer;
  answer.success = r.GetU8();
  if (!r.Ok()) return false;
  // A zero flag ends the packet after 5 bytes. Otherwise 17 header bytes plus length bytes must be
  // present, and bytes points into data.
  if (answer.success != 0) {
    answer.offset = r.GetU64();
    answer.length = r.GetU32();
    // Compared as what remains, so a length near 2^32 cannot wrap.
    if (!r.Ok() || answer.length > r.Remaining()) return false;
    answer.bytes = r.GetView(answer.length);
    if (!r.Ok()) return false;
  }
  if (out != nullptr) *out = answer;
  return true;
}

bool ZVFileSrv_ReadServerRecord(const uint8_t* data, size_t length, ZV_FILESRVINFO* out) {
  // Unlike the answer readers, this one requires a non-null out. Only the first 248 bytes are
  // read, however long data is.
  if (data == nullptr || length < kZVFileSrvRecordSize || out == nullptr) return false;
  ZVByteReader r(data, kZVFileSrvRecordSize);
  ZV_FILESRVINFO record;
  // Zeroed first, so every byte later copied to out has been set, padding included.
  std::memset(&record, 0, sizeof(record));
  record.dwServerID = r.GetU32();
  // Layout is 4 id, 4 skipped, 8 address, 2 port, 6 skipped, three 8-byte addresses and 2 value.
  // That is 50 bytes before the first text, then the text, 2 port bytes, the second text and 4
  // trailing bytes.
  r.Skip(4);
  record.llAddress1 = r.GetU64();
  record.wPort = r.GetU16();
  r.Skip(6);
  record.llAddress2 = r.GetU64();
  record.llAddress3 = r.GetU64();
  record.llAddress4 = r.GetU64();
  record.wValue = r.GetU16();
  r.GetText(record.szAddress, sizeof(record.szAddress), sizeof(record.szAddress));
  record.wPort2 = r.GetU16();
  r.GetText(record.szNames, sizeof(record.szNames), sizeof(record.szNames));
  r.Skip(4);
  // Ok is false when some field would have run past the 248 bytes; out is then left as it was.
  if (!r.Ok()) return false;
  *out = record;
  return true;
}

// Mirrors ReadServerRecord field for field, with zeros wherever the reader skips, so the numeric
// fields of a record written here read back unchanged.
size_t ZVFileSrv_WriteServerRecord(uint8_t* out, size_t capacity, const ZV_FILESRVINFO& record) {
  ZVByteWriter w(out, capacity);
  w.PutU32(record.dwServerID);
  w.PutZeros(4);
  w.PutU64(record.llAddress1);
  w.PutU16(record.wPort);
  w.PutZeros(6);
  w.PutU64(record.llAddress2);
  w.PutU64(record.llAddress3);
  w.PutU64(record.llAddress4);
  w.PutU16(record.wValue);
  w.PutText(record.szAddress, sizeof(record.szAddress));
  w.PutU16(record.wPort2);
  w.PutText(record.szNames, sizeof(record.szNames));
  w.PutZeros(4);
  return Finish(w);
}
