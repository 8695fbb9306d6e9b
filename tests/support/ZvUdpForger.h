// Datagrams as somebody writes them who is not the address they name: a
// raw socket that sends UDP with any source address and port of this host
// (a forger on the host or on the path), and a raw socket that sees every
// UDP datagram the host delivers (what a forger on the path reads, to
// replay it).  Raw sockets need CAP_NET_RAW: the tests' network namespace
// runs them as root; Usable() is false elsewhere.  One test thread each.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "av_com/net/ZVDatagramSeal.h"

class ZvUdpForger {
 public:
  // from: the address every datagram names as its source (dotted), which
  // must be one of this host's (any 127.x.y.z).
  explicit ZvUdpForger(const std::string& from) {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0) return;
    // It would receive a copy of every UDP datagram of the host: it reads
    // none, so it keeps none.
    ::shutdown(fd_, SHUT_RD);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ZvUdpForger() {
    if (fd_ >= 0) ::close(fd_);
  }
  ZvUdpForger(const ZvUdpForger&) = delete;
  ZvUdpForger& operator=(const ZvUdpForger&) = delete;

  bool Usable() const { return fd_ >= 0; }

  // Each payload in a datagram from the bound address and from_port to
  // to:to_port (host order), as fast as the kernel takes them; the number
  // sent.
  size_t Send(uint16_t from_port, const std::string& to, uint16_t to_port,
              const std::vector<std::vector<uint8_t>>& all) {
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    if (::inet_pton(AF_INET, to.c_str(), &dest.sin_addr) != 1) return 0;
    size_t sent = 0;
    for (size_t at = 0; at < all.size(); at += kBatch) {
      const size_t n = std::min(kBatch, all.size() - at);
      std::vector<std::vector<uint8_t>> datagrams(n);
      std::vector<iovec> iov(n);
      std::vector<mmsghdr> msgs(n);
      for (size_t i = 0; i < n; ++i) {
        const std::vector<uint8_t>& payload = all[at + i];
        std::vector<uint8_t>& d = datagrams[i];
        const size_t total = 8 + payload.size();
        // The UDP header: ports, length, no checksum (0, allowed on IPv4).
        d = {static_cast<uint8_t>(from_port >> 8),
             static_cast<uint8_t>(from_port),
             static_cast<uint8_t>(to_port >> 8),
             static_cast<uint8_t>(to_port),
             static_cast<uint8_t>(total >> 8),
             static_cast<uint8_t>(total),
             0,
             0};
        d.insert(d.end(), payload.begin(), payload.end());
        iov[i] = iovec{d.data(), d.size()};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &dest;
        msgs[i].msg_hdr.msg_namelen = sizeof dest;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      size_t done = 0;
      while (done < n) {
        const int r = ::sendmmsg(fd_, msgs.data() + done, static_cast<unsigned>(n - done), 0);
        if (r <= 0) return sent + done;
        done += static_cast<size_t>(r);
      }
      sent += n;
    }
    return sent;
  }

 private:
  static constexpr size_t kBatch = 256;
  int fd_ = -1;
};

// The payloads of the UDP datagrams the host delivers from from_port to
// to_port (host order), copied as they arrive, whoever sent them.
class ZvUdpSniffer {
 public:
  ZvUdpSniffer(uint16_t from_port, uint16_t to_port) : from_port_(from_port), to_port_(to_port) {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
  }
  ~ZvUdpSniffer() {
    if (fd_ >= 0) ::close(fd_);
  }
  ZvUdpSniffer(const ZvUdpSniffer&) = delete;
  ZvUdpSniffer& operator=(const ZvUdpSniffer&) = delete;

  bool Usable() const { return fd_ >= 0; }

  // The next such payload, skipping other datagrams; none after the wait.
  std::optional<std::vector<uint8_t>> Next(int timeout_ms = 5000) {
    uint8_t* b = buffer_.data();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, b, buffer_.size(), 0);
      // An IPv4 header (its length in words in the low half of byte 0),
      // then the UDP header.
      if (n < 20) continue;
      const size_t ip = static_cast<size_t>(b[0] & 0x0F) * 4;
      if (static_cast<size_t>(n) < ip + 8) continue;
      const uint16_t from = static_cast<uint16_t>(b[ip] << 8 | b[ip + 1]);
      const uint16_t to = static_cast<uint16_t>(b[ip + 2] << 8 | b[ip + 3]);
      if (from != from_port_ || to != to_port_) continue;
      return std::vector<uint8_t>(b + ip + 8, b + n);
    }
    return std::nullopt;
  }

 private:
  uint16_t from_port_;
  uint16_t to_port_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(70000);
};

// The receive queue of the UDP sockets bound to port (host order), as
// /proc/net/udp of this network namespace tells it: bytes waiting to be
// read and datagrams the kernel dropped for a full buffer.
struct ZvUdpQueue {
  uint64_t waiting = 0;
  uint64_t dropped = 0;
};
inline std::optional<ZvUdpQueue> ZvUdpQueueOf(uint16_t port) {
  FILE* f = std::fopen("/proc/net/udp", "r");
  if (f == nullptr) return std::nullopt;
  char line[512];
  std::optional<ZvUdpQueue> found;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned local_port = 0;
    unsigned long tx = 0, rx = 0;
    unsigned long long drops = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    if (std::sscanf(line, " %*d: %*x:%x %*x:%*x %*x %lx:%lx %*x:%*x %*x %*u %*u %*u %*u %*x %llu", &local_port, &tx,
                    &rx, &drops) != 4 ||
        local_port != port) {
      continue;
    }
    if (!found) found = ZvUdpQueue{};
    found->waiting += rx;
    found->dropped += drops;
  }
  std::fclose(f);
  return found;
}

// Sends count datagrams from the forger's address and from_port to
// to:to_port, going round the list, in batches the receiving socket's
// buffer holds: each batch once the one before has been read, so the
// receiver examines every one (none is lost to a full buffer).  The number
// sent; fewer when the receiver stopped reading for timeout_ms.
inline size_t ZvForgeFlood(ZvUdpForger& forger, uint16_t from_port, const std::string& to, uint16_t to_port,
                           const std::vector<std::vector<uint8_t>>& kinds, size_t count, int timeout_ms = 30000) {
  constexpr size_t kBatch = 256;
  std::vector<std::vector<uint8_t>> batch;
  size_t sent = 0;
  while (sent < count) {
    batch.clear();
    for (size_t i = 0; i < kBatch && sent + i < count; ++i) batch.push_back(kinds[(sent + i) % kinds.size()]);
    sent += forger.Send(from_port, to, to_port, batch);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // A listing read while other sockets come and go may skip the
      // receiver's line: not seen is asked again, not taken for gone.
      const std::optional<ZvUdpQueue> q = ZvUdpQueueOf(to_port);
      if (q && q->waiting == 0) break;
      if (std::chrono::steady_clock::now() > end) return sent;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return sent;
}

// What a forger makes of an in-room frame of his own and of a datagram the
// room server sealed that he read on the path: the frame unsealed, as
// reliable-UDP data and sealed under a key of his own; the server's
// datagram cut inside its seal, again as it was and its inside without
// the seal; and an unsealed keep-alive, which would be echoed.
inline std::vector<std::vector<uint8_t>> ZvForgedWays(const std::vector<uint8_t>& frame,
                                                      const std::vector<uint8_t>& sealed) {
  std::vector<uint8_t> reliable = {'U', 'D', 2, 1, 0, 0, 0, 0, 0, 0, 0};
  reliable.insert(reliable.end(), frame.begin(), frame.end());
  const size_t cut = std::min<size_t>(sealed.size(), kZVSealSequenceAt + 2);
  const size_t head = std::min<size_t>(sealed.size(), kZVSealHeaderSize);
  return {
      frame,
      reliable,
      ZVSeal_Wrap(ZVSipKey{1, 2}, kZVRoomServerSender, 9, frame.data(), frame.size()),
      std::vector<uint8_t>(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(cut)),
      sealed,
      std::vector<uint8_t>(sealed.begin() + static_cast<std::ptrdiff_t>(head), sealed.end()),
      std::vector<uint8_t>{'C', 'C', 0, 0, 0},
  };
}
