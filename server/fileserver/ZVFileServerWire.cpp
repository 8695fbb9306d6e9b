/*
 * Maps the 24-bit command word of a received packet to a Cmd, reads that command's fields into a
 * Request, and builds each answer as a byte vector through ZVByteAppender. ParseRequest is the
 * only entry for incoming bytes, and it writes the caller's Request only after every field has
 * been read, so a packet that fails leaves it untouched. The answer builders are given the
 * request's word, so the sender's version byte goes back with the answer; only LoginAck changes
 * the low byte. Nothing here keeps state between calls.
 */
#include "server/fileserver/ZVFileServerWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"

namespace zvfs {

namespace {

using Out = ZVByteAppender;

// Masking with kWordMask drops the version byte, so 0x01211600 and 0x00211600 both give kCreate;
// on false, *cmd is left as it was.
bool CmdOfWord(uint32_t word, Cmd* cmd) {
  switch (word & kWordMask) {
    case FILE_MAN_LOGIN:
      *cmd = Cmd::kLogin;
      return true;
    case FILE_KEEP_ALIVE:
      *cmd = Cmd::kKeepAlive;
      return true;
    case FILE_MAN_LOGOUT:
      *cmd = Cmd::kLogout;
      return true;
    case FILE_CREATE:
      *cmd = Cmd::kCreate;
      return true;
    case FILE_SEND_DATA:
      *cmd = Cmd::kSendData;
      return true;
    case FILE_SEND_END:
      *cmd = Cmd::kSendEnd;
      return true;
    case FILE_CONVERT:
      *cmd = Cmd::kConvert;
      return true;
    case FILE_OPEN:
      *cmd = Cmd::kOpen;
      return true;
    case FILE_READ:
      *cmd = Cmd::kRead;
      return true;
    case FILE_CLOSE:
      *cmd = Cmd::kClose;
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* CmdName(Cmd cmd) {
  switch (cmd) {
    case Cmd::kLogin:
      return "FILE_MAN_LOGIN";
    case Cmd::kKeepAlive:
      return "FILE_KEEP_ALIVE";
    case Cmd::kLogout:
      return "FILE_MAN_LOGOUT";
    case Cmd::kCreate:
      return "FILE_CREATE";
    case Cmd::kSendData:
      return "FILE_SEND_DATA";
    case Cmd::kSendEnd:
      return "FILE_SEND_END";
    case Cmd::kConvert:
      return "FILE_CONVERT";
    case Cmd::kOpen:
      return "FILE_OPEN";
    case Cmd::kRead:
      return "FILE_READ";
    case Cmd::kClose:
      return "FILE_CLOSE";
  }
  // A value cast from outside the enumerators matches no case and gets "?".
  return "?";
}

ParseResult ParseRequest(const uint8_t* packet, size_t length, Request* out) {
  if (packet == nullptr || out == nullptr || length < 4) return ParseResult::kMalformed;
  ZVByteReader r(packet, length);
  Request q;
  q.word = r.GetU32();
  if (!CmdOfWord(q.word, &q.cmd)) return ParseResult::kNotFileCommand;
  switch (q.cmd) {
    case Cmd::kLogin:
      break;
    case Cmd::kKeepAlive:
    case Cmd::kLogout:
      q.session_id = r.GetU32();
      break;
    case Cmd::kCreate: {
      q.room_id = r.GetU32();
      const uint32_t n = r.GetU32();
      // Each variable length is checked against the bytes left before GetView, so the view never
      // reaches past the packet. The 4+1+1+10+4 = 20 fixed bytes after the name are covered only
      // by the single Ok() test at the end.
      if (!r.Ok() || n > kMaxCreateName || n > r.Remaining()) return ParseResult::kMalformed;
      const uint8_t* name = r.GetView(n);
      q.name.assign(reinterpret_cast<const char*>(name), n);
      q.file_size = r.GetU32();
      q.multicast = r.GetU8();
      q.file_type = r.GetU8();
      r.Skip(8 + 2);  // reserved fields, zero on the wire
      q.user_id = r.GetU32();
      break;
    }
    case Cmd::kSendData: {
      q.room_id = r.GetU32();
      q.file_id = r.GetU32();
      q.offset = r.GetU32();
      q.length = r.GetU32();
      // The chunk stays a pointer into the packet and is not copied. A length above kMaxChunk, or
      // above what is left, is malformed: for example, length 100 with 60 bytes remaining.
      if (!r.Ok() || q.length > kMaxChunk || q.length > r.Remaining()) return ParseResult::kMalformed;
      q.chunk = r.GetView(q.length);
      break;
    }
    case Cmd::kSendEnd:
    case Cmd::kConvert:
      q.room_id = r.GetU32();
      q.file_id = r.GetU32();
      break;
    case Cmd::kOpen: {
      q.session_id = r.GetU32();
      const uint32_t n = r.GetU32();
      if (!r.Ok() || n > kMaxOpenPath || n > r.Remaining()) return ParseResult::kMalformed;
      const uint8_t* name = r.GetView(n);
      q.name.assign(reinterpret_cast<const char*>(name), n);
      break;
    }
    case Cmd::kRead:
      q.session_id = r.GetU32();
      q.handle = r.GetU32();
      // Unlike FILE_SEND_DATA, the read offset is 64 bits on the wire, so a whole read request is
      // 4+4+4+8+4 = 24 bytes.
      q.offset = r.GetU64();
      q.length = r.GetU32();
      break;
    case Cmd::kClose:
      q.session_id = r.GetU32();
      q.handle = r.GetU32();
      break;
  }
  // Fixed fields are read with no check between them; this one test after the switch turns any of
  // them that ran short into kMalformed.
  if (!r.Ok()) return ParseResult::kMalformed;
  *out = std::move(q);
  return ParseResult::kOk;
}

std::vector<uint8_t> LoginAck(uint32_t request_word, uint32_t session_id, uint32_t keepalive_ms) {
  // The low byte is cleared and set to kLoginAckParam, so a login word 0x01315A28 is answered as
  // 0x01315A29 with its version byte kept.
  Out o((request_word & ~0xFFu) | kLoginAckParam);
  o.U32(session_id);
  o.U32(keepalive_ms);
  return o.b;
}

std::vector<uint8_t> CreateAnswer(uint32_t request_word, uint8_t result, uint32_t file_id) {
  Out o(request_word);
  o.U8(result);
  o.U32(file_id);
  return o.b;
}

std::vector<uint8_t> SendEndAnswer(uint32_t request_word, uint32_t file_id) {
  // The client reads nothing after the word; the result and the file id
  // help whoever reads a capture.
  Out o(request_word);
  o.U8(0);
  o.U32(file_id);
  return o.b;
}

std::vector<uint8_t> ConvertAnswer(uint32_t request_word, uint32_t converted, uint32_t pages) {
  Out o(request_word);
  o.U32(converted);
  o.U32(pages);
  return o.b;
}

std::vector<uint8_t> OpenAnswerOk(uint32_t request_word, uint32_t handle, uint64_t length) {
  Out o(request_word);
  o.U8(kOpenOk);
  o.U32(handle);
  o.U64(length);
  return o.b;
}

std::vector<uint8_t> OpenAnswerResult(uint32_t request_word, uint8_t result) {
  Out o(request_word);
  o.U8(result);
  return o.b;
}

std::vector<uint8_t> OpenAnswerRedirect(uint32_t request_word, uint32_t server_id, uint32_t ipv4_network_order,
                                        uint16_t port) {
  Out o(request_word);
  o.U8(kOpenRedirect);
  o.U32(0);  // not read by the client
  char text[INET_ADDRSTRLEN] = {};
  in_addr addr{};
  addr.s_addr = ipv4_network_order;
  // An IPv4 address always fits in INET_ADDRSTRLEN bytes, so the text is complete before it goes
  // into the 128-byte field.
  inet_ntop(AF_INET, &addr, text, sizeof text);
  // Address 1 is the four address bytes in network order, as they sit in
  // memory, in the low half of a 64-bit field; the port follows it and
  // comes again after the address text.
  o.U32(server_id).Zeros(4);                     // record bytes 0..7
  o.Bytes(&ipv4_network_order, 4).Zeros(4);      // 8..15
  o.U16(port).Zeros(32);                         // 16..49
  o.Text(text, 128);                             // 50..177
  // The offsets add up to the record size: 8 + 8 + 2 + 32 + 128 + 2 = 180 bytes written, then 248
  // - 180 = 68 zero bytes.
  o.U16(port).Zeros(kRedirectRecordSize - 180);  // 178 to the end
  return o.b;
}

std::vector<uint8_t> ReadAnswer(uint32_t request_word, bool success, uint64_t offset, const uint8_t* data,
                                uint32_t length) {
  Out o(request_word);
  o.U8(success ? 1 : 0);
  // A failed read is answered with the word and a zero byte only; offset, length and data follow
  // only on success.
  if (success) {
    o.U64(offset);
    o.U32(length);
    if (length > 0 && data != nullptr) o.b.insert(o.b.end(), data, data + length);
  }
  return o.b;
}

}  // namespace zvfs
