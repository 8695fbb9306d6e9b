// The file server's packets: command words, the requests the client builds
// and the answers it reads.  Every packet starts with a 32-bit little-endian
// session command word (parameter bits 0-7, command id 8-15, kind 16-19,
// group 20-23, version 24-31); integers after it are little-endian and texts
// carry no terminating NUL.
//
// The writers fill a caller's buffer and return the packet's length, or 0
// (nothing usable written) when it does not fit or an argument is out of
// range.  The readers take the whole packet, word included, check every
// length against the bytes present and return false for a packet too short
// for its form; they never read past length.  Plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZV_FILESRVINFO;

// Bits 0-23 of each word; the version byte goes on top when it is sent.
inline constexpr uint32_t FILE_MAN_LOGIN = 0x315A28;
inline constexpr uint32_t FILE_KEEP_ALIVE = 0x211100;
inline constexpr uint32_t FILE_MAN_LOGOUT = 0x315A2C;
inline constexpr uint32_t FILE_CREATE = 0x211600;
inline constexpr uint32_t FILE_SEND_DATA = 0x211601;
inline constexpr uint32_t FILE_SEND_END = 0x211602;
inline constexpr uint32_t FILE_CONVERT = 0x21160D;
inline constexpr uint32_t FILE_OPEN = 0x215A14;
inline constexpr uint32_t FILE_READ = 0x215A17;
inline constexpr uint32_t FILE_CLOSE = 0x215A16;

// The login answer: kind 1 and parameter 0x29, whatever its command id,
// group and version.
inline constexpr uint32_t FILE_MAN_LOGIN_ACK = 0x315A29;
inline constexpr uint32_t kZVFileLoginAckMask = 0xF00FF;
inline constexpr uint32_t kZVFileLoginAckTest = 0x10029;

// Parameters (bits 0-7) by which the owners recognise answers.
inline constexpr uint8_t kZVFileAnswerCreate = 0;
inline constexpr uint8_t kZVFileAnswerSendOK = 2;
inline constexpr uint8_t kZVFileAnswerConvert = 13;
inline constexpr uint8_t kZVFileAnswerOpen = 20;
inline constexpr uint8_t kZVFileAnswerRead = 23;

// FILE_OPEN results.
inline constexpr uint8_t kZVFileOpenOK = 0;
inline constexpr uint8_t kZVFileOpenBusy = 2;
inline constexpr uint8_t kZVFileOpenRedirect = 5;

inline constexpr uint32_t kZVFileVersion = 2;
inline constexpr size_t kZVFileChunk = 4096;         // largest FILE_SEND_DATA chunk
inline constexpr size_t kZVFileOpenPathMax = 1012;   // largest FILE_OPEN path
inline constexpr size_t kZVFileSrvRecordSize = 248;  // the redirect record

constexpr uint32_t ZVFileWord(uint32_t word, uint32_t version) { return ((version & 0xFF) << 24) | (word & 0xFFFFFF); }
constexpr uint8_t ZVFileWordParam(uint32_t word) { return static_cast<uint8_t>(word); }
constexpr bool ZVFileIsLoginAck(uint32_t word) { return (word & kZVFileLoginAckMask) == kZVFileLoginAckTest; }

// The word of a packet; 0 when fewer than 4 bytes are present.
uint32_t ZVFileSrv_Word(const uint8_t* data, size_t length);

// ---- Requests ----
size_t ZVFileSrv_PackLogin(uint8_t* out, size_t capacity, uint32_t version);
size_t ZVFileSrv_PackKeepAlive(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id);
size_t ZVFileSrv_PackLogout(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id);
// name_length bytes of name (no NUL); n + 32 bytes.
size_t ZVFileSrv_PackCreate(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, const char* name,
                            size_t name_length, uint32_t file_size, uint8_t multicast, uint8_t file_type,
                            uint64_t reserved64, uint16_t reserved16, uint32_t user_id);
// A chunk of at most kZVFileChunk bytes; length + 20 bytes.
size_t ZVFileSrv_PackSendData(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, uint32_t file_id,
                              uint32_t offset, const uint8_t* chunk, size_t length);
size_t ZVFileSrv_PackSendEnd(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, uint32_t file_id);
size_t ZVFileSrv_PackConvert(uint8_t* out, size_t capacity, uint32_t version, uint32_t room_id, uint32_t file_id);
// One leading '/' or '\' of path is dropped; the rest must be 1..1012 bytes.
size_t ZVFileSrv_PackOpen(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id, const char* path,
                          size_t path_length);
size_t ZVFileSrv_PackRead(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id, uint32_t handle,
                          uint64_t offset, uint32_t wanted);
size_t ZVFileSrv_PackClose(uint8_t* out, size_t capacity, uint32_t version, uint32_t session_id, uint32_t handle);

// ---- Answers ----
struct ZVFileLoginAck {
  uint32_t session_id = 0;
  uint32_t keep_alive_ms = 0;
};
// A packet that passes ZVFileIsLoginAck and holds both fields (12 bytes).
bool ZVFileSrv_ReadLoginAck(const uint8_t* data, size_t length, ZVFileLoginAck* out);

struct ZVFileCreateAnswer {
  uint8_t result = 0;
  uint32_t file_id = 0;  // only for result 0
};
// The result byte, and for result 0 the file id after it.
bool ZVFileSrv_ReadCreateAnswer(const uint8_t* data, size_t length, ZVFileCreateAnswer* out);

struct ZVFileConvertAnswer {
  uint32_t converted = 0;
  uint32_t page_count = 0;
};
bool ZVFileSrv_ReadConvertAnswer(const uint8_t* data, size_t length, ZVFileConvertAnswer* out);

struct ZVFileOpenAnswer {
  uint8_t result = 0;
  uint32_t handle = 0;                // result 0
  uint64_t file_length = 0;           // result 0
  const uint8_t* redirect = nullptr;  // result 5: the 248-byte record, inside the packet
};
// Result 0 needs the handle and the length, result 5 the 4 skipped bytes
// and the whole record; other results only their byte.
bool ZVFileSrv_ReadOpenAnswer(const uint8_t* data, size_t length, ZVFileOpenAnswer* out);

struct ZVFileReadAnswer {
  uint8_t success = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
  const uint8_t* bytes = nullptr;  // length bytes inside the packet
};
// With the success flag set, the offset, the length and that many bytes
// must all be present.
bool ZVFileSrv_ReadReadAnswer(const uint8_t* data, size_t length, ZVFileReadAnswer* out);

// ---- The 248-byte file-server record of a redirect ----
// Reads every field (texts terminated); false for fewer than 248 bytes.
bool ZVFileSrv_ReadServerRecord(const uint8_t* data, size_t length, ZV_FILESRVINFO* out);
// 248 bytes, or 0 when capacity is smaller.
size_t ZVFileSrv_WriteServerRecord(uint8_t* out, size_t capacity, const ZV_FILESRVINFO& record);
