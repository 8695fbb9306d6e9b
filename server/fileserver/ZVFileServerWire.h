// The file-server commands as the local file server reads and answers them:
// one parser for every request a client sends, and the builders of the
// answers.  Shared by the server, its tests and its fuzz target; nothing in
// here touches a socket or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvfs {

// Command words, bits 0-23; bits 24-31 carry the sender's version byte,
// which the server neither checks nor changes (an answer echoes it).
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
// The login answer is the login word with this parameter byte.
inline constexpr uint8_t kLoginAckParam = 0x29;

inline constexpr uint32_t kWordMask = 0xFFFFFF;
// Longest remote path a FILE_OPEN may carry.
inline constexpr uint32_t kMaxOpenPath = 1012;
// Longest remote name a FILE_CREATE may carry: the client holds it in 256
// bytes with its terminator.
inline constexpr uint32_t kMaxCreateName = 255;
inline constexpr uint32_t kMaxChunk = 4096;
// The 248-byte file-server record of a redirect answer.
inline constexpr size_t kRedirectRecordSize = 248;

// FILE_OPEN answer results.  0, 2 and 5 are what the client acts on; the
// others are this server's failures, all "failed for good" to the client.
inline constexpr uint8_t kOpenOk = 0;
inline constexpr uint8_t kOpenNotFound = 1;
inline constexpr uint8_t kOpenBusy = 2;
inline constexpr uint8_t kOpenRefusedPath = 3;
inline constexpr uint8_t kOpenTooMany = 4;
inline constexpr uint8_t kOpenRedirect = 5;
inline constexpr uint8_t kOpenNotLoggedIn = 6;
// FILE_CREATE answer results (0 created).
inline constexpr uint8_t kCreateOk = 0;
inline constexpr uint8_t kCreateRefusedPath = 1;
inline constexpr uint8_t kCreateTooLarge = 2;
inline constexpr uint8_t kCreateFailed = 3;
inline constexpr uint8_t kCreateNotLoggedIn = 6;

enum class Cmd : uint8_t {
  kLogin,
  kKeepAlive,
  kLogout,
  kCreate,
  kSendData,
  kSendEnd,
  kConvert,
  kOpen,
  kRead,
  kClose,
};
inline constexpr int kCmdCount = 10;

const char* CmdName(Cmd cmd);

// One request, field by field.  Which fields are filled depends on the
// command; the chunk of FILE_SEND_DATA points into the parsed packet and is
// valid only as long as that packet is.
struct Request {
  Cmd cmd = Cmd::kLogin;
  uint32_t word = 0;        // as received, version byte included
  uint32_t session_id = 0;  // keep-alive, logout, open, read, close
  uint32_t room_id = 0;     // create, send data, send end, convert
  uint32_t file_id = 0;     // send data, send end, convert
  uint32_t handle = 0;      // read, close
  std::string name;         // create: remote name; open: remote path (raw bytes)
  uint32_t file_size = 0;   // create
  uint8_t multicast = 0;    // create
  uint8_t file_type = 0;    // create (255: a document to convert)
  uint32_t user_id = 0;     // create
  uint64_t offset = 0;      // send data (32 bits on the wire), read
  uint32_t length = 0;      // send data: chunk length; read: length wanted
  const uint8_t* chunk = nullptr;
};

enum class ParseResult { kOk, kNotFileCommand, kMalformed };

// Parses one whole packet (command word first).  Every length is checked
// against the bytes present; a packet may carry trailing bytes, which are
// ignored.  Names keep their raw bytes (NULs included): judging them is the
// store's work.
ParseResult ParseRequest(const uint8_t* packet, size_t length, Request* out);

// Answers.  Each echoes the request's word, parameter byte included, except
// the login answer, whose parameter is kLoginAckParam.
std::vector<uint8_t> LoginAck(uint32_t request_word, uint32_t session_id, uint32_t keepalive_ms);
std::vector<uint8_t> CreateAnswer(uint32_t request_word, uint8_t result, uint32_t file_id);
std::vector<uint8_t> SendEndAnswer(uint32_t request_word, uint32_t file_id);
std::vector<uint8_t> ConvertAnswer(uint32_t request_word, uint32_t converted, uint32_t pages);
std::vector<uint8_t> OpenAnswerOk(uint32_t request_word, uint32_t handle, uint64_t length);
std::vector<uint8_t> OpenAnswerResult(uint32_t request_word, uint8_t result);
// The 248-byte record names the other server: id, IPv4 address in network
// order in the low four bytes of address 1, port in host order, the
// address as dotted text.
std::vector<uint8_t> OpenAnswerRedirect(uint32_t request_word, uint32_t server_id, uint32_t ipv4_network_order,
                                        uint16_t port);
std::vector<uint8_t> ReadAnswer(uint32_t request_word, bool success, uint64_t offset, const uint8_t* data,
                                uint32_t length);

}  // namespace zvfs
