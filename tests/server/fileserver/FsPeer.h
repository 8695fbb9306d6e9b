// A hand-made file-server client for the tests: request builders with the
// version byte 2, and a connection that logs in.
#pragma once

#include <string>

#include "ZvRawPeer.h"
#include "server/fileserver/ZVFileServerWire.h"

inline constexpr uint32_t kV2 = 0x02000000;

inline uint32_t W(uint32_t word) { return kV2 | word; }

inline Pkt LoginReq() { return Pkt(W(zvfs::FILE_MAN_LOGIN)); }
inline Pkt KeepAliveReq(uint32_t session) { return Pkt(W(zvfs::FILE_KEEP_ALIVE)).U32(session); }
inline Pkt LogoutReq(uint32_t session) { return Pkt(W(zvfs::FILE_MAN_LOGOUT)).U32(session); }
inline Pkt CreateReq(uint32_t room, const std::string& name, uint32_t size, uint8_t type, uint32_t user = 1001) {
  Pkt p(W(zvfs::FILE_CREATE));
  p.U32(room).U32(static_cast<uint32_t>(name.size())).Raw(name.data(), name.size());
  p.U32(size).U8(0).U8(type).Zeros(8).U16(0).U32(user);
  return p;
}
inline Pkt SendDataReq(uint32_t room, uint32_t file_id, uint32_t offset, const std::string& chunk) {
  Pkt p(W(zvfs::FILE_SEND_DATA));
  p.U32(room).U32(file_id).U32(offset).U32(static_cast<uint32_t>(chunk.size())).Raw(chunk.data(), chunk.size());
  return p;
}
inline Pkt SendEndReq(uint32_t room, uint32_t file_id) { return Pkt(W(zvfs::FILE_SEND_END)).U32(room).U32(file_id); }
inline Pkt ConvertReq(uint32_t room, uint32_t file_id) { return Pkt(W(zvfs::FILE_CONVERT)).U32(room).U32(file_id); }
inline Pkt OpenReq(uint32_t session, const std::string& path) {
  Pkt p(W(zvfs::FILE_OPEN));
  p.U32(session).U32(static_cast<uint32_t>(path.size())).Raw(path.data(), path.size());
  return p;
}
inline Pkt ReadReq(uint32_t session, uint32_t handle, uint64_t offset, uint32_t length) {
  return Pkt(W(zvfs::FILE_READ)).U32(session).U32(handle).U64(offset).U32(length);
}
inline Pkt CloseReq(uint32_t session, uint32_t handle) { return Pkt(W(zvfs::FILE_CLOSE)).U32(session).U32(handle); }

// A connection to one instance that has logged in.
class FsConn {
 public:
  bool Connect(uint16_t port) { return tcp.Connect(port); }
  // Logs in; the session id, or 0 without an answer.
  uint32_t Login() {
    if (!tcp.Send(LoginReq())) return 0;
    auto a = tcp.Read(10000);
    if (!a || a->size() != 12) return 0;
    session = LE32(*a, 4);
    return session;
  }
  std::optional<Bytes> Ask(const Bytes& request, int timeout_ms = 10000) {
    if (!tcp.Send(request)) return std::nullopt;
    return tcp.Read(timeout_ms);
  }
  std::optional<Bytes> Ask(const Pkt& p, int timeout_ms = 10000) { return Ask(p.b, timeout_ms); }
  // Uploads a whole file in chunks of at most 4096 bytes; the file id, or
  // 0 when the create or the end was not answered with success.
  uint32_t Upload(uint32_t room, const std::string& name, const std::string& content, uint8_t type) {
    auto created = Ask(CreateReq(room, name, static_cast<uint32_t>(content.size()), type));
    if (!created || created->size() != 9 || (*created)[4] != 0) return 0;
    const uint32_t id = LE32(*created, 5);
    for (size_t off = 0; off < content.size(); off += 4096) {
      if (!tcp.Send(SendDataReq(room, id, static_cast<uint32_t>(off), content.substr(off, 4096)))) return 0;
    }
    auto ended = Ask(SendEndReq(room, id));
    if (!ended || LE32(*ended, 0) != W(zvfs::FILE_SEND_END)) return 0;
    return id;
  }
  RawTcp tcp;
  uint32_t session = 0;
};
