// Hand-made peers of the meeting server: a TCP connection that frames and
// unframes packets byte by byte, a UDP socket, and a packet builder.  They
// share no code with the server's own framing beyond the frame check.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/ZVFrameCheck.h"

using Bytes = std::vector<uint8_t>;

// Milliseconds left until end, rounded up: a wait of 1 ms still polls once
// (truncated, it would be 0 and read nothing).
inline int ZvMsLeft(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, -1, INT32_MAX));
}

// Little-endian packet builder.
struct Pkt {
  Pkt() = default;
  explicit Pkt(uint32_t word) { U32(word); }
  Pkt& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Pkt& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Pkt& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Pkt& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  Pkt& Text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    return *this;
  }
  Pkt& Raw(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  Pkt& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes b;
};

// The little-endian field at `at`, or a marker value when b is too short.
inline uint32_t LE32(const Bytes& b, size_t at) {
  ZVByteReader r(b.data(), b.size());
  r.Skip(at);
  const uint32_t v = r.GetU32();
  return r.Ok() ? v : 0xDEADBEEF;
}
inline uint16_t LE16(const Bytes& b, size_t at) {
  ZVByteReader r(b.data(), b.size());
  r.Skip(at);
  const uint16_t v = r.GetU16();
  return r.Ok() ? v : 0xDEAD;
}

// A single packer frame in a TCP length frame: CB AD, check, length, then
// CB AD, check, '0', packet id, payload.
inline Bytes TcpFrame(const Bytes& payload, uint32_t packet_id = 0x00010001) {
  Bytes inner = {0xCB, 0xAD, 0, 0, '0'};
  for (int i = 0; i < 4; ++i) inner.push_back(static_cast<uint8_t>(packet_id >> (8 * i)));
  inner.insert(inner.end(), payload.begin(), payload.end());
  const uint16_t inner_check = ZVFrameCheck(inner.data() + 4, static_cast<int32_t>(inner.size() - 4));
  inner[2] = inner_check & 0xFF;
  inner[3] = inner_check >> 8;
  Bytes outer = {0xCB, 0xAD, 0, 0};
  const uint32_t n = static_cast<uint32_t>(inner.size());
  for (int i = 0; i < 4; ++i) outer.push_back(static_cast<uint8_t>(n >> (8 * i)));
  outer.insert(outer.end(), inner.begin(), inner.end());
  const uint16_t outer_check = ZVFrameCheck(outer.data() + 4, static_cast<int32_t>(outer.size() - 4));
  outer[2] = outer_check & 0xFF;
  outer[3] = outer_check >> 8;
  return outer;
}

// The single frame alone (a UDP datagram).
inline Bytes SingleFrame(const Bytes& payload) {
  Bytes tcp = TcpFrame(payload);
  return Bytes(tcp.begin() + 8, tcp.end());
}

class RawTcp {
 public:
  RawTcp() = default;
  ~RawTcp() { Close(); }
  RawTcp(const RawTcp&) = delete;
  RawTcp& operator=(const RawTcp&) = delete;

  // from: the loopback address to connect from (any 127.x.y.z), a peer on
  // another host as the server sees it; to: the server's loopback address
  // (127.0.0.1 when none is given).
  bool Connect(uint16_t port, const char* from = nullptr, const char* to = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (to != nullptr && inet_pton(AF_INET, to, &a.sin_addr) != 1) return false;
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pending_.clear();
    joined_.clear();
  }
  // Ends the sending side: the peer reads the end of the stream after
  // everything sent before it.
  void ShutdownWrite() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }
  // Closes with a reset: what the peer has not read yet is thrown away.
  void Abort() {
    if (fd_ < 0) return;
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close();
  }
  // Takes over a connected socket (one accepted by a test's listener).
  void Adopt(int fd) {
    Close();
    fd_ = fd;
  }
  bool SendRaw(const Bytes& b) { return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
  bool Send(const Bytes& payload) { return SendRaw(TcpFrame(payload)); }
  bool Send(const Pkt& p) { return Send(p.b); }

  // Exactly n unframed bytes (an HTTP answer), or nothing after the wait.
  std::optional<Bytes> ReadBytes(size_t n, int timeout_ms = 3000) {
    if (!Fill(n, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms))) return std::nullopt;
    return Take(n);
  }

  // The next whole payload (fragments joined), or nothing after the wait.
  // What came before the wait ended stays for the next read: a frame or a
  // packet cut by the time-out is read whole later.
  std::optional<Bytes> Read(int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (!Fill(8, end)) return std::nullopt;
      const uint32_t n = LE32(pending_, 4);
      if (!Fill(8 + static_cast<size_t>(n), end)) return std::nullopt;
      Take(8);
      const Bytes body = Take(n);
      if (body.size() < 9 || !ZVFrameCheckValid(body.data(), static_cast<int32_t>(body.size()))) return std::nullopt;
      if (body[4] == '0') return Bytes(body.begin() + 9, body.end());
      if (body[4] != '1' || body.size() < 19) return std::nullopt;
      const uint32_t total = LE32(body, 9);
      const uint16_t count = LE16(body, 13);
      const uint16_t index = LE16(body, 15);
      joined_.insert(joined_.end(), body.begin() + 19, body.end());
      if (index + 1 == count) {
        Bytes whole;
        whole.swap(joined_);
        if (whole.size() != total) return std::nullopt;
        return whole;
      }
    }
  }

  // The next payload with this command word, skipping others (link probes).
  std::optional<Bytes> ReadWord(uint32_t word, int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const int left = ZvMsLeft(end);
      if (left <= 0) return std::nullopt;
      auto p = Read(left);
      if (!p) return std::nullopt;
      if (p->size() >= 4 && LE32(*p, 0) == word) return p;
    }
  }

  // True when the server closed the connection within the wait.
  bool ClosedByPeer(int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t b[4096];
    for (;;) {
      const int left = ZvMsLeft(end);
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      const ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n <= 0) return true;
    }
  }

  // The socket, for a caller that polls it (a sender that must not block).
  int Fd() const { return fd_; }

  uint16_t LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

 private:
  // Reads until at least n bytes wait in pending_; false at the end of the
  // wait or of the stream (what was read stays).
  bool Fill(size_t n, std::chrono::steady_clock::time_point end) {
    while (pending_.size() < n) {
      const int left = ZvMsLeft(end);
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      uint8_t b[65536];
      const ssize_t got = recv(fd_, b, std::min(sizeof b, n - pending_.size()), 0);
      if (got <= 0) return false;
      pending_.insert(pending_.end(), b, b + got);
    }
    return true;
  }
  Bytes Take(size_t n) {
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }
  int fd_ = -1;
  Bytes pending_;  // read from the socket, not yet handed out
  Bytes joined_;   // the fragments of a packet so far
};

class RawUdp {
 public:
  RawUdp() : RawUdp("127.0.0.1") {}
  // Bound to another loopback address (any 127.x.y.z): a peer on another
  // host as the server sees it.
  explicit RawUdp(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~RawUdp() { close(fd_); }
  RawUdp(const RawUdp&) = delete;
  RawUdp& operator=(const RawUdp&) = delete;

  // to: the receiver's loopback address (127.0.0.1 when none is given).
  void SendTo(uint16_t port, const Bytes& b, const char* to = nullptr) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (to != nullptr) inet_pton(AF_INET, to, &a.sin_addr);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::optional<Bytes> Read(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    uint8_t b[8192];
    const ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n < 0) return std::nullopt;
    return Bytes(b, b + n);
  }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  // For batched sends from this very address (sendmmsg).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};
