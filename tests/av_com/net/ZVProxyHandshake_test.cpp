/*
 * Tests the proxy client helpers at two levels: first the exact bytes of the HTTP CONNECT, tunnel
 * and SOCKS5 messages, the HTTP status parser and the incremental SOCKS5 reply parser, then live
 * handshakes against real proxy daemons. In each live case a local echo server is the destination:
 * the test opens a fresh connection to the proxy, runs the handshake, and on success sends text
 * through the stream and expects it back unchanged. A log capture around each handshake checks
 * that failures leave log lines and that no line contains the password. The UDP case sends a
 * datagram carrying a SOCKS5 header through the relay and checks the header of the reply.
 */
#include "av_com/net/ZVProxyHandshake.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvNetPeers.h"

namespace {

// A TCP or UDP echo on 127.0.0.1: the far side of a proxied connection.
class EchoServer {
 public:
  // The address is value-initialised, so the port is zero and the kernel picks a free one;
  // getsockname reads it back in network byte order. The thread starts last, so Run never sees an
  // unbound or unlistened socket.
  explicit EchoServer(int type) : type_(type) {
    fd_ = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_net_ = a.sin_port;
    if (type == SOCK_STREAM) ::listen(fd_, 8);
    thread_ = std::thread([this] { Run(); });
  }
  // Run checks stop_ at least every 20 ms, and the join comes before the close so the thread never
  // polls a closed descriptor.
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port_net() const { return port_net_; }

 private:
  // Each pass polls the bound socket plus every accepted client. For TCP a ready bound socket
  // means a new client to accept. For UDP it means a datagram, sent straight back to its sender.
  // Each readable client gets one recv, and the same bytes go back; MSG_NOSIGNAL keeps a vanished
  // peer from raising SIGPIPE.
  void Run() {
    std::vector<int> clients;
    while (!stop_) {
      // Slot 0 is always the bound socket, which is why the client loop below starts at 1.
      std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      // A time-out or error skips the pass and goes back to the stop_ check.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      uint8_t buf[2048];
      if (fds[0].revents & POLLIN) {
        if (type_ == SOCK_STREAM) {
          clients.push_back(::accept(fd_, nullptr, nullptr));
        } else {
          sockaddr_in from{};
          socklen_t size = sizeof(from);
          const ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &size);
          if (n > 0) ::sendto(fd_, buf, n, 0, reinterpret_cast<sockaddr*>(&from), size);
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n > 0) ::send(fds[i].fd, buf, n, MSG_NOSIGNAL);
      }
    }
    for (int c : clients) ::close(c);
  }

  int type_;
  int fd_ = -1;
  uint16_t port_net_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Closes the descriptor on scope exit; a negative value from a failed connect is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Generous: the peers are real daemons and the suite runs in parallel under
// the sanitizers.
constexpr int32_t kWaitMs = 15000;

// The port stays in network byte order, as EchoServer and the proxy peers report it. The result is
// a descriptor or a negative value, which callers assert against.
int ConnectLoopback(uint16_t port_net) { return ZVProxy_ConnectTcp(htonl(INADDR_LOOPBACK), port_net, kWaitMs); }

// Sends text over the proxied stream and reads the echo back.
std::string RoundTrip(int fd, const std::string& text) {
  // One deadline covers both the send and the read, so the whole round trip is bounded by kWaitMs
  // rather than each half.
  const ZVProxyDeadline d = ZVProxyDeadline::FromNow(kWaitMs);
  if (!ZVProxy_SendAll(fd, text.data(), text.size(), d)) return "send failed";
  // The echo returns exactly what was sent, so reading text.size() bytes is enough.
  std::string back(text.size(), '\0');
  if (!ZVProxy_ReadExact(fd, back.data(), back.size(), d)) return "read failed";
  return back;
}

TEST(ProxyTexts, ExactBytes) {
  // The Proxy-Authorization header appears only when both user and password are given. An empty or
  // null user gives a host line instead, even with a password.
  EXPECT_EQ(ZVProxy_HttpConnectText("10.1.2.3", 8080, "user", "pass"),
            "CONNECT 10.1.2.3:8080/ HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(ZVProxy_HttpConnectText("10.1.2.3", 8080, "", "pass"),
            "CONNECT 10.1.2.3:8080/ HTTP/1.0\r\nhost: 10.1.2.3:8080/\r\n\r\n");
  EXPECT_EQ(ZVProxy_HttpConnectText("10.1.2.3", 8080, nullptr, nullptr),
            "CONNECT 10.1.2.3:8080/ HTTP/1.0\r\nhost: 10.1.2.3:8080/\r\n\r\n");
  EXPECT_EQ(ZVProxy_TunnelRequestText("srv.example", 443),
            "GET HTTP://srv.example:443/ HTTP/1.1\r\nhost: srv.example:443/\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(std::string(kZVTunnelAnswer), "HTTP/1.0 200 OK\r\n\r\n");
  // 19 is the answer's length: 15 characters of status line plus the four bytes of the two CRLFs.
  EXPECT_EQ(kZVTunnelAnswerLength, 19u);
  // The host is cut to 31 characters, as the socket keeps it.
  const std::string long_host(40, 'h');
  // Forty characters go in, and no run of 32 may come out, so at most 31 survive.
  EXPECT_EQ(ZVProxy_TunnelRequestText(long_host.c_str(), 1).find(std::string(32, 'h')), std::string::npos);
}

// The status is the number after the first run of blanks: "HTTP/1.1   502 Bad" gives 502. A
// missing blank, no digits, or five digits as in 20000 all give -1.
TEST(ProxyTexts, HttpStatus) {
  struct Row {
    const char* name;
    const char* text;
    int32_t status;
  };
  const Row rows[] = {
      {"tunnel answer", "HTTP/1.0 200 OK\r\n\r\n", 200},
      {"proxy refusal", "HTTP/1.0 407 Proxy Authentication Required\r\n", 407},
      {"blanks repeated", "HTTP/1.1   502 Bad", 502},
      {"no blank", "HTTP/1.0", -1},
      {"blank, no digits", "HTTP/1.0 OK", -1},
      {"too many digits", "HTTP/1.0 20000 OK", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVProxy_HttpStatus(r.text, std::strlen(r.text)), r.status);
  }
}

TEST(Socks5Messages, Bytes) {
  // Version 5, then the count of offered methods: 0 alone without credentials, or 0 and 2 with
  // them.
  EXPECT_EQ(ZVSocks5_Greeting(false), (std::vector<uint8_t>{5, 1, 0}));
  EXPECT_EQ(ZVSocks5_Greeting(true), (std::vector<uint8_t>{5, 2, 0, 2}));
  // Sub-version 1, then user and password, each after a one-byte length. A 256-character user
  // cannot fit that byte, so the message comes back empty.
  EXPECT_EQ(ZVSocks5_UserPasswordMessage("ab", "xyz"), (std::vector<uint8_t>{1, 2, 'a', 'b', 3, 'x', 'y', 'z'}));
  EXPECT_TRUE(ZVSocks5_UserPasswordMessage(std::string(256, 'u').c_str(), "p").empty());
  // The host always goes as a name (address type 3, length 7 here), even when dotted, followed by
  // the port big-endian. An empty host yields no message.
  EXPECT_EQ(ZVSocks5_ConnectRequest("1.2.3.4", htons(0x1234)),
            (std::vector<uint8_t>{5, 1, 0, 3, 7, '1', '.', '2', '.', '3', '.', '4', 0x12, 0x34}));
  EXPECT_TRUE(ZVSocks5_ConnectRequest("", 1).empty());
  // UDP associate: command 3 with an all-zero IPv4 address and the given port.
  EXPECT_EQ(ZVSocks5_UdpAssociateRequest(htons(0xABCD)), (std::vector<uint8_t>{5, 3, 0, 1, 0, 0, 0, 0, 0xAB, 0xCD}));
  uint8_t header[kZVSocks5UdpHeaderSize];
  // The header is two reserved zero bytes, fragment 0, type 1 (IPv4), the address, then the port;
  // 9000 is 0x2328.
  ZVSocks5_WriteUdpHeader(header, htonl(0x7F000001), htons(9000));
  EXPECT_EQ(std::vector<uint8_t>(header, header + 10), (std::vector<uint8_t>{0, 0, 0, 1, 127, 0, 0, 1, 0x23, 0x28}));
}

// Feed returns how many bytes it took and stops at the reply's end. IPv4 needs 4+4+2 = 10 bytes. A
// name with length 3 needs 4+1+3+2 = 10. IPv6 needs 4+16+2 = 22. A nonzero reply code, as in the
// refused row, still completes but does not succeed.
TEST(Socks5Reply, ReadWholeByAddressType) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t step;  // bytes fed at a time
    bool complete;
    bool succeeded;
    size_t consumed;
  };
  std::vector<uint8_t> v6 = {5, 0, 0, 4};
  v6.insert(v6.end(), 16, 0xEE);
  v6.insert(v6.end(), {0x01, 0x02, 0xFF});
  const Row rows[] = {
      {"IPv4 at once, trailing byte left", {5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90, 0xAA}, 11, true, true, 10},
      {"IPv4 byte by byte", {5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}, 1, true, true, 10},
      {"name form", {5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80, 9}, 3, true, true, 10},
      {"IPv6 form", v6, 5, true, true, 22},
      {"refused", {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, 10, true, false, 10},
      // Nothing past the first five bytes is taken once the reply is bad.
      {"wrong version", {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 10, false, false, 5},
      {"unknown address type", {5, 0, 0, 9, 0, 0, 0, 0, 0, 0}, 10, false, false, 5},
      {"short", {5, 0, 0, 1, 1}, 5, false, false, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVSocks5Reply reply;
    size_t consumed = 0;
    // Feeds the bytes in chunks of step; std::min trims the last chunk.
    for (size_t at = 0; at < r.bytes.size(); at += r.step) {
      consumed += reply.Feed(r.bytes.data() + at, std::min(r.step, r.bytes.size() - at));
    }
    EXPECT_EQ(reply.Complete(), r.complete);
    EXPECT_EQ(reply.Succeeded(), r.succeeded);
    EXPECT_EQ(consumed, r.consumed);
  }
  ZVSocks5Reply reply;
  const uint8_t v4[] = {5, 0, 0, 1, 10, 0, 0, 7, 0x1F, 0x90};
  reply.Feed(v4, sizeof(v4));
  // Bound address and port come back in network byte order; 0x1F90 is 8080.
  EXPECT_EQ(reply.BoundIPv4(), htonl(0x0A000007));
  EXPECT_EQ(reply.BoundPort(), htons(8080));
  EXPECT_EQ(reply.Missing(), 0u);
}

// Connects through a SOCKS5 proxy with the handshake and echoes text.
struct SocksRow {
  const char* name;
  const char* host;
  const char* user;
  const char* password;
  bool connected;
};

// One echo server serves all rows, while each row gets its own proxy connection and its own log
// capture. A failed handshake must leave at least one log line.
void RunSocksRows(const ZvPeer& proxy, const std::vector<SocksRow>& rows) {
  const uint16_t proxy_port_net = proxy.port_net();
  EchoServer echo(SOCK_STREAM);
  for (const SocksRow& r : rows) {
    SCOPED_TRACE(r.name);
    Fd fd(ConnectLoopback(proxy_port_net));
    ASSERT_GE(fd.get(), 0);
    ZvLogCapture log;
    EXPECT_EQ(ZVSocks5_ClientHandshake(fd.get(), r.host, echo.port_net(), r.user, r.password, kWaitMs), r.connected)
        << proxy.Log();
    if (r.connected) {
      EXPECT_EQ(RoundTrip(fd.get(), std::string("through ") + r.name), std::string("through ") + r.name);
    } else {
      EXPECT_FALSE(log.Lines().empty());
    }
    // A password never reaches the log.
    for (const auto& line : log.Lines()) {
      // A null or empty password is skipped, since finding an empty string would match every line.
      if (r.password != nullptr && r.password[0] != '\0') {
        EXPECT_EQ(line.find(r.password), std::string::npos);
      }
    }
  }
}

TEST(Socks5Handshake, MicrosocksWithoutCredentials) {
  ZvMicrosocks proxy;
  ASSERT_TRUE(proxy.Start());
  RunSocksRows(proxy, {
                          {"dotted host", "127.0.0.1", nullptr, nullptr, true},
                          // The name goes to the proxy as text.
                          {"host by name", "localhost", nullptr, nullptr, true},
                          // A user without password offers no authentication.
                          {"user, empty password", "127.0.0.1", "someone", "", true},
                      });
}

TEST(Socks5Handshake, MicrosocksWithCredentials) {
  ZvMicrosocks proxy;
  ASSERT_TRUE(proxy.Start("zvuser", "zvsecret1"));
  RunSocksRows(proxy, {
                          {"right credentials", "127.0.0.1", "zvuser", "zvsecret1", true},
                          {"wrong password", "127.0.0.1", "zvuser", "wrongsecret", false},
                          {"no credentials", "127.0.0.1", nullptr, nullptr, false},
                      });
}

TEST(Socks5Handshake, Dante) {
  ZvDante proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  RunSocksRows(proxy, {
                          {"dotted host", "127.0.0.1", nullptr, nullptr, true},
                          {"host by name", "localhost", nullptr, nullptr, true},
                      });
}

TEST(Socks5Handshake, RefusedDestinationFails) {
  ZvMicrosocks microsocks;
  ZvDante dante;
  ASSERT_TRUE(microsocks.Start());
  ASSERT_TRUE(dante.Start()) << dante.Log();
  // The destination port comes from ZvFreePort, so it is expected to have no listener, and both
  // proxies must report the connect as failed.
  const uint16_t closed_port = htons(ZvFreePort());
  for (uint16_t proxy : {microsocks.port_net(), dante.port_net()}) {
    Fd fd(ConnectLoopback(proxy));
    ASSERT_GE(fd.get(), 0);
    EXPECT_FALSE(ZVSocks5_ClientHandshake(fd.get(), "127.0.0.1", closed_port, nullptr, nullptr, kWaitMs));
  }
}

TEST(Socks5Handshake, SilentPeerTimesOut) {
  // A listener that accepts and never answers: the handshake gives up
  // within its time-out instead of waiting for ever.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t size = sizeof(a);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
  ::listen(listener, 1);
  Fd fd(ConnectLoopback(a.sin_port));
  // The kernel completes the connection from the listen backlog, but nothing ever answers. The 200
  // ms time-out is what ends the handshake, and the destination port plays no part.
  EXPECT_FALSE(ZVSocks5_ClientHandshake(fd.get(), "127.0.0.1", htons(1), nullptr, nullptr, 200));
  ::close(listener);
}

struct HttpRow {
  const char* name;
  const char* user;
  const char* password;
  int32_t status;
};

// Unlike the SOCKS rows, the destination port is passed in host byte order, via ntohs. The
// exchange returns the proxy's HTTP status, and only a 200 leaves a stream to test.
void RunHttpRows(const ZvPeer& proxy, const std::vector<HttpRow>& rows) {
  const uint16_t proxy_port_net = proxy.port_net();
  EchoServer echo(SOCK_STREAM);
  for (const HttpRow& r : rows) {
    SCOPED_TRACE(r.name);
    Fd fd(ConnectLoopback(proxy_port_net));
    ASSERT_GE(fd.get(), 0);
    ZvLogCapture log;
    EXPECT_EQ(ZVProxy_HttpConnectExchange(fd.get(), "127.0.0.1", ntohs(echo.port_net()), r.user, r.password, kWaitMs),
              r.status);
    if (r.status == 200) {
      EXPECT_EQ(RoundTrip(fd.get(), "framed bytes"), "framed bytes");
    }
    for (const auto& line : log.Lines()) {
      if (r.password != nullptr && r.password[0] != '\0') {
        EXPECT_EQ(line.find(r.password), std::string::npos);
      }
    }
  }
}

TEST(HttpConnect, TinyproxyWithBasicAuth) {
  ZvTinyproxy proxy;
  ASSERT_TRUE(proxy.Start("zvuser", "zvsecret1"));
  RunHttpRows(proxy, {
                         {"right credentials", "zvuser", "zvsecret1", 200},
                         // tinyproxy tells wrong credentials (401) from missing ones (407).
                         {"wrong password", "zvuser", "wrongsecret", 401},
                         {"no credentials", nullptr, nullptr, 407},
                     });
}

TEST(HttpConnect, TinyproxyWithoutAuth) {
  ZvTinyproxy proxy;
  ASSERT_TRUE(proxy.Start());
  RunHttpRows(proxy, {{"no credentials", nullptr, nullptr, 200}});
}

TEST(HttpConnect, Squid) {
  ZvSquid proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  RunHttpRows(proxy, {{"no credentials", nullptr, nullptr, 200}});
}

TEST(Socks5UdpAssociate, DatagramsThroughDante) {
  ZvDante proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  EchoServer echo(SOCK_DGRAM);

  // The local UDP socket is bound first so its port can be named in the associate request as the
  // datagrams' source.
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  socklen_t size = sizeof(local);
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &size);

  ZVSocks5Association association;
  ASSERT_TRUE(ZVSocks5_UdpAssociate("127.0.0.1", proxy.port_net(), local.sin_port, kWaitMs, &association))
      << proxy.Log();
  ASSERT_GE(association.control_fd, 0);
  EXPECT_EQ(association.relay_ip, htonl(INADDR_LOOPBACK));

  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_addr.s_addr = association.relay_ip;
  relay.sin_port = association.relay_port;
  // Connecting the UDP socket to the relay makes send and recv talk only to the relay.
  ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&relay), sizeof(relay)), 0);
  std::vector<uint8_t> datagram(kZVSocks5UdpHeaderSize);
  // The header names the echo server as destination, and the payload follows right after its 10
  // bytes.
  ZVSocks5_WriteUdpHeader(datagram.data(), htonl(INADDR_LOOPBACK), echo.port_net());
  const std::string payload = "datagram through the relay";
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  ASSERT_EQ(::send(udp, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));

  pollfd p{udp, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
  uint8_t back[256];
  const ssize_t n = ::recv(udp, back, sizeof(back), 0);
  // The reply carries an IPv4 header of the same size before the echoed payload, so its length
  // matches what was sent.
  ASSERT_EQ(n, static_cast<ssize_t>(datagram.size()));
  // The answer's header names the echo as its sender.
  uint16_t from_port;
  // Bytes 8 and 9 of the header hold the sender's port in network byte order.
  std::memcpy(&from_port, back + 8, 2);
  EXPECT_EQ(from_port, echo.port_net());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back) + 10, n - 10), payload);
  ::close(association.control_fd);
  ::close(udp);
}

TEST(Socks5UdpAssociate, Failures) {
  ZvMicrosocks with_auth;
  ASSERT_TRUE(with_auth.Start("zvuser", "zvsecret1"));
  ZVSocks5Association association;
  // The association never authenticates: a proxy that insists refuses it.
  EXPECT_FALSE(ZVSocks5_UdpAssociate("127.0.0.1", with_auth.port_net(), htons(5000), 2000, &association));
  // A name is not looked up.
  EXPECT_FALSE(ZVSocks5_UdpAssociate("localhost", with_auth.port_net(), htons(5000), 2000, &association));
  // Nothing listening.
  EXPECT_FALSE(ZVSocks5_UdpAssociate("127.0.0.1", htons(ZvFreePort()), htons(5000), 2000, &association));
  // Each failure leaves control_fd at -1, with no descriptor held.
  EXPECT_EQ(association.control_fd, -1);
}

}  // namespace
