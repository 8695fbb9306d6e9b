/*
 * Builds the HTTP proxy texts and SOCKS5 messages, and runs the exchanges on a stream socket
 * within a ZVProxyDeadline. Each runner starts one deadline and passes it to ZVProxy_SendAll and
 * ZVProxy_ReadExact, which wait in poll only for the time still left, so a whole handshake shares
 * one budget. ZVSocks5Reply collects a variable-length reply so ReadReply reads exactly its bytes,
 * and HTTP answers are read one byte at a time for the same reason.
 */
#include "av_com/net/ZVProxyHandshake.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

constexpr uint8_t kSocksVersion = 0x05;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
// An answer header longer than this is not a proxy's answer to CONNECT.
constexpr size_t kMaxConnectAnswer = 16384;

// Both text builders go through here so the host fits their fixed buffers: 31 characters keep
// line[128] and the 192-byte tunnel text whole. A null host becomes empty.
std::string HostText(const char* host) {
  // The socket keeps at most 31 characters of a host.
  std::string text = host != nullptr ? host : "";
  if (text.size() > 31) text.resize(31);
  return text;
}

// Returns true as soon as poll reports any event, errors and hang-ups included, so the following
// send or recv is what finds a failure. It returns false on time-out or a poll error. After EINTR
// it polls again with Remaining() taken anew, so an interrupted wait never outlasts the deadline.
bool WaitFor(int fd, short events, const ZVProxyDeadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, deadline.Remaining());
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

ZVProxyDeadline ZVProxyDeadline::FromNow(int32_t timeout_ms) {
  ZVProxyDeadline d;
  d.start = ZVGetTickCount_C();
  // A timeout of zero or less gives a budget of 0, so every wait on it polls once without
  // blocking.
  d.budget_ms = timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : 0;
  return d;
}

int32_t ZVProxyDeadline::Remaining() const {
  // Unsigned subtraction stays right across the tick's wrap: start 0xFFFFFF00 and now 0x64 give
  // spent 0x164 (356 ms), so a 1000 ms budget leaves 644.
  const uint32_t spent = ZVGetTickCount_C() - start;
  return spent >= budget_ms ? 0 : static_cast<int32_t>(budget_ms - spent);
}

int ZVProxy_ConnectTcp(uint32_t ip_net, uint16_t port_net, int32_t timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip_net;
  to.sin_port = port_net;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    const ZVProxyDeadline deadline = ZVProxyDeadline::FromNow(timeout_ms);
    int error = 0;
    socklen_t size = sizeof(error);
    // A refused connection also shows as writable: only SO_ERROR tells.
    if (!WaitFor(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool ZVProxy_SendAll(int fd, const void* data, size_t size, const ZVProxyDeadline& deadline) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_DONTWAIT keeps a blocking socket from stalling past the deadline, and MSG_NOSIGNAL turns
    // a closed peer into EPIPE instead of SIGPIPE. A send of 0 bytes or any other error ends the
    // loop with false.
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

bool ZVProxy_ReadExact(int fd, void* data, size_t size, const ZVProxyDeadline& deadline) {
  auto* at = static_cast<uint8_t*>(data);
  while (size > 0) {
    // Waiting before every recv bounds each read by the deadline. A recv of 0 means the peer
    // closed, which ends with false before size bytes have come.
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, at, size, MSG_DONTWAIT);
    if (n > 0) {
      at += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return false;  // closed or failed
  }
  return true;
}

std::string ZVProxy_HttpConnectText(const char* host, uint16_t port, const char* user, const char* password) {
  const std::string h = HostText(host);
  char line[128];
  std::snprintf(line, sizeof(line), "CONNECT %s:%d/ HTTP/1.0\r\n", h.c_str(), port);
  std::string text = line;
  if (user != nullptr && user[0] != '\0') {
    std::string plain = user;
    plain += ':';
    plain += password != nullptr ? password : "";
    // Base64 needs 4 characters for each started group of 3 bytes: "ab:c" (4 bytes) gets room for
    // 8, then the string is cut to the length the encoder reports.
    std::string encoded(4 * ((plain.size() + 2) / 3), '\0');
    encoded.resize(ZVBase64_Encode(plain.data(), plain.size(), encoded.data(), encoded.size()));
    // The plain credentials are not kept beyond this call.
    std::fill(plain.begin(), plain.end(), '\0');
    text += "Proxy-Authorization: Basic ";
    text += encoded;
    // The doubled line end closes the header here; without a user, the host line closes it
    // instead.
    text += "\r\n\r\n";
    std::fill(encoded.begin(), encoded.end(), '\0');
  } else {
    std::snprintf(line, sizeof(line), "host: %s:%d/\r\n\r\n", h.c_str(), port);
    text += line;
  }
  return text;
}

std::string ZVProxy_TunnelRequestText(const char* host, uint16_t port) {
  const std::string h = HostText(host);
  char text[192];
  std::snprintf(text, sizeof(text), "GET HTTP://%s:%d/ HTTP/1.1\r\nhost: %s:%d/\r\nConnection: Keep-Alive\r\n\r\n",
                h.c_str(), port, h.c_str(), port);
  return text;
}

// Skips the first word and the blanks after it, then reads at most 4 digits. "HTTP/1.0 200 OK"
// gives 200, while "HTTP/1.0 2000" reads 4 digits and gives -1. No byte at or past length is read.
int32_t ZVProxy_HttpStatus(const char* text, size_t length) {
  if (text == nullptr) return -1;
  size_t i = 0;
  while (i < length && text[i] != ' ' && text[i] != '\0') ++i;
  if (i >= length || text[i] != ' ') return -1;
  while (i < length && text[i] == ' ') ++i;
  int32_t value = 0;
  size_t digits = 0;
  // Three digits make an HTTP status; more is not one.
  while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 4) {
    value = value * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  return digits == 0 || digits > 3 ? -1 : value;
}

std::vector<uint8_t> ZVSocks5_Greeting(bool with_credentials) {
  if (with_credentials) return {kSocksVersion, 0x02, kMethodNone, kMethodUserPassword};
  return {kSocksVersion, 0x01, kMethodNone};
}

std::vector<uint8_t> ZVSocks5_UserPasswordMessage(const char* user, const char* password) {
  const size_t user_length = user != nullptr ? std::strlen(user) : 0;
  const size_t password_length = password != nullptr ? std::strlen(password) : 0;
  if (user_length > 255 || password_length > 255) return {};
  std::vector<uint8_t> out;
  out.reserve(3 + user_length + password_length);
  out.push_back(0x01);
  out.push_back(static_cast<uint8_t>(user_length));
  out.insert(out.end(), user, user + user_length);
  out.push_back(static_cast<uint8_t>(password_length));
  out.insert(out.end(), password, password + password_length);
  return out;
}

std::vector<uint8_t> ZVSocks5_ConnectRequest(const char* host, uint16_t port_net) {
  const size_t length = host != nullptr ? std::strlen(host) : 0;
  if (length == 0 || length > 255) return {};
  // Version, CONNECT (1), reserved, address type 3 (a name) and the name's length. The port bytes
  // are copied in memory order, which for a network-order value is the order the wire wants.
  std::vector<uint8_t> out = {kSocksVersion, 0x01, 0x00, 0x03, static_cast<uint8_t>(length)};
  out.insert(out.end(), host, host + length);
  const auto* port = reinterpret_cast<const uint8_t*>(&port_net);
  out.push_back(port[0]);
  out.push_back(port[1]);
  return out;
}

std::vector<uint8_t> ZVSocks5_UdpAssociateRequest(uint16_t local_port_net) {
  const auto* port = reinterpret_cast<const uint8_t*>(&local_port_net);
  return {kSocksVersion, 0x03, 0x00, 0x01, 0, 0, 0, 0, port[0], port[1]};
}

size_t ZVSocks5Reply::Total() const {
  // Until the fifth byte is in, only the fixed part is known. After that the size is 4 header
  // bytes, the address and 2 port bytes: 10 for IPv4, 22 for IPv6, and 7+n for a name, so an
  // 11-byte name makes 18. The largest, 262, is the size of bytes_.
  if (have_ < 5) return 5;  // version, reply, reserved, type, first address byte
  switch (bytes_[3]) {
    case 0x01:
      return 10;
    case 0x04:
      return 22;
    case 0x03:
      return 7 + static_cast<size_t>(bytes_[4]);
    default:
      return 0;
  }
}

size_t ZVSocks5Reply::Missing() const {
  // Malformed replies stop here before Total() is asked, so its 0 for an unknown type is never
  // subtracted from have_.
  if (complete_ || malformed_) return 0;
  return Total() - have_;
}

size_t ZVSocks5Reply::Feed(const uint8_t* data, size_t size) {
  size_t taken = 0;
  while (taken < size && !complete_ && !malformed_) {
    const size_t want = Missing();
    const size_t take = std::min(want, size - taken);
    std::memcpy(bytes_ + have_, data + taken, take);
    have_ += take;
    taken += take;
    // These checks run after every copy, so a wrong version or address type ends the loop on the
    // chunk that shows it. complete_ is set only when have_ equals the size the address type
    // gives.
    if (have_ >= 1 && bytes_[0] != kSocksVersion) malformed_ = true;
    if (have_ >= 4 && bytes_[3] != 0x01 && bytes_[3] != 0x03 && bytes_[3] != 0x04) malformed_ = true;
    if (!malformed_ && have_ >= 5 && have_ == Total()) complete_ = true;
  }
  return taken;
}

uint32_t ZVSocks5Reply::BoundIPv4() const {
  if (!complete_ || bytes_[3] != 0x01) return 0;
  uint32_t ip;
  std::memcpy(&ip, bytes_ + 4, 4);
  return ip;
}

uint16_t ZVSocks5Reply::BoundPort() const {
  if (!complete_) return 0;
  uint16_t port;
  std::memcpy(&port, bytes_ + have_ - 2, 2);
  return port;
}

namespace {

// Reads one SOCKS5 reply whole, never past its end.
bool ReadReply(int fd, ZVSocks5Reply* reply, const ZVProxyDeadline& deadline) {
  // Each read asks for at most 256 bytes and never more than Missing(), so Feed takes every chunk
  // whole. A malformed reply makes Missing() 0 and ends the loop with Complete() false.
  uint8_t chunk[256];
  while (size_t want = reply->Missing()) {
    if (want > sizeof(chunk)) want = sizeof(chunk);
    if (!ZVProxy_ReadExact(fd, chunk, want, deadline)) return false;
    reply->Feed(chunk, want);
  }
  return reply->Complete();
}

// Lets logs say only whether a credential was given, never its value.
const char* SetText(const char* value) { return value != nullptr && value[0] != '\0' ? "set" : "empty"; }

}  // namespace

bool ZVSocks5_ClientHandshake(int fd, const char* host, uint16_t port_net, const char* user, const char* password,
                              int32_t timeout_ms) {
  const ZVProxyDeadline deadline = ZVProxyDeadline::FromNow(timeout_ms);
  const bool credentials = user != nullptr && user[0] != '\0' && password != nullptr && password[0] != '\0';
  const std::vector<uint8_t> greeting = ZVSocks5_Greeting(credentials);
  uint8_t answer[2] = {};
  if (!ZVProxy_SendAll(fd, greeting.data(), greeting.size(), deadline) || !ZVProxy_ReadExact(fd, answer, 2, deadline)) {
    ZVLog_Printf(0, "SOCKS5 greeting got no answer (host %s)", host != nullptr ? host : "");
    return false;
  }
  // The chosen method must be no authentication, or user/password when that was offered. Anything
  // else, 0xFF (no acceptable method) included, is refused.
  if (answer[0] != kSocksVersion || (answer[1] != kMethodNone && !(credentials && answer[1] == kMethodUserPassword))) {
    ZVLog_Printf(0, "SOCKS5 method refused [%02X %02X] user[%s] passwd[%s]", answer[0], answer[1], SetText(user),
                 SetText(password));
    return false;
  }
  if (answer[1] == kMethodUserPassword) {
    std::vector<uint8_t> message = ZVSocks5_UserPasswordMessage(user, password);
    const bool sent = !message.empty() && ZVProxy_SendAll(fd, message.data(), message.size(), deadline);
    // The message holds the password in clear, so it is zeroed whether or not the send worked. A
    // second answer byte of 0 means success.
    std::fill(message.begin(), message.end(), 0);
    if (!sent || !ZVProxy_ReadExact(fd, answer, 2, deadline) || answer[1] != 0x00) {
      ZVLog_Printf(0, "SOCKS5 user/password refused user[%s] passwd[%s]", SetText(user), SetText(password));
      return false;
    }
  }
  const std::vector<uint8_t> request = ZVSocks5_ConnectRequest(host, port_net);
  ZVSocks5Reply reply;
  if (request.empty() || !ZVProxy_SendAll(fd, request.data(), request.size(), deadline) ||
      !ReadReply(fd, &reply, deadline)) {
    ZVLog_Printf(0, "SOCKS5 connect to %s:%d got no whole answer", host != nullptr ? host : "", ntohs(port_net));
    return false;
  }
  if (!reply.Succeeded()) {
    ZVLog_Printf(0, "SOCKS5 connect to %s:%d refused [%d]", host, ntohs(port_net), reply.ReplyCode());
    return false;
  }
  return true;
}

int32_t ZVProxy_HttpConnectExchange(int fd, const char* host, uint16_t port, const char* user, const char* password,
                                    int32_t timeout_ms) {
  const ZVProxyDeadline deadline = ZVProxyDeadline::FromNow(timeout_ms);
  std::string text = ZVProxy_HttpConnectText(host, port, user, password);
  const bool sent = ZVProxy_SendAll(fd, text.data(), text.size(), deadline);
  // The text may carry Base64 credentials, so it is zeroed right after sending.
  std::fill(text.begin(), text.end(), '\0');
  if (!sent) {
    ZVLog_Printf(0, "HTTP proxy CONNECT %s:%d not sent", host, port);
    return -1;
  }
  // Byte by byte: the proxy's answer ends at a blank line, and whatever
  // follows belongs to the tunnel.
  std::string head;
  // line_chars counts the bytes of the current line other than CR. A LF with none before it is the
  // blank line, so "HTTP/1.0 200 OK", CR LF, CR LF ends on its second LF, and bare LF endings work
  // too. kMaxConnectAnswer bounds a proxy that never sends a blank line.
  size_t line_chars = 0;
  for (;;) {
    char c;
    if (head.size() >= kMaxConnectAnswer || !ZVProxy_ReadExact(fd, &c, 1, deadline)) {
      ZVLog_Printf(0, "HTTP proxy CONNECT %s:%d: no whole answer", host, port);
      return -1;
    }
    head += c;
    if (c == '\r') continue;
    if (c == '\n') {
      if (line_chars == 0) break;
      line_chars = 0;
    } else {
      ++line_chars;
    }
  }
  // Any parsed status is returned, not only 200, and only answers other than 200 are logged.
  const int32_t status = ZVProxy_HttpStatus(head.data(), head.size());
  if (status != 200) {
    ZVLog_Printf(0, "HTTP proxy CONNECT %s:%d answered [%d] user[%s] passwd[%s]", host, port, status, SetText(user),
                 SetText(password));
  }
  return status;
}

bool ZVSocks5_UdpAssociate(const char* proxy_dotted, uint16_t proxy_port_net, uint16_t local_port_net,
                           int32_t timeout_ms, ZVSocks5Association* out) {
  if (out == nullptr || proxy_dotted == nullptr) return false;
  sockaddr_in proxy{};
  proxy.sin_family = AF_INET;
  proxy.sin_port = proxy_port_net;
  // The association takes the proxy's address only; it is not looked up.
  if (::inet_pton(AF_INET, proxy_dotted, &proxy.sin_addr) != 1) {
    ZVLog_Printf(0, "SOCKS5 UDP: proxy %s is not a dotted address", proxy_dotted);
    return false;
  }
  // The deadline starts before the connect, while ZVProxy_ConnectTcp gets the full timeout_ms for
  // its own wait. The greeting and request therefore share only what the connect leaves.
  const ZVProxyDeadline deadline = ZVProxyDeadline::FromNow(timeout_ms);
  const int fd = ZVProxy_ConnectTcp(proxy.sin_addr.s_addr, proxy_port_net, timeout_ms);
  if (fd < 0) {
    ZVLog_Printf(0, "SOCKS5 UDP: no connection to %s:%d", proxy_dotted, ntohs(proxy_port_net));
    return false;
  }
  bool ok = true;
  uint8_t answer[2] = {};
  if (ok) {
    const std::vector<uint8_t> greeting = ZVSocks5_Greeting(false);
    ok = ZVProxy_SendAll(fd, greeting.data(), greeting.size(), deadline) &&
         ZVProxy_ReadExact(fd, answer, 2, deadline) && answer[0] == kSocksVersion && answer[1] == kMethodNone;
    if (!ok) ZVLog_Printf(0, "SOCKS5 UDP: greeting refused by %s:%d", proxy_dotted, ntohs(proxy_port_net));
  }
  ZVSocks5Reply reply;
  if (ok) {
    const std::vector<uint8_t> request = ZVSocks5_UdpAssociateRequest(local_port_net);
    // Only an IPv4 reply is accepted, since the relay is kept as one IPv4 address and port.
    ok = ZVProxy_SendAll(fd, request.data(), request.size(), deadline) && ReadReply(fd, &reply, deadline) &&
         reply.Succeeded() && reply.AddressType() == 0x01;
    if (!ok)
      ZVLog_Printf(0, "SOCKS5 UDP ASSOCIATE refused by %s:%d [%d]", proxy_dotted, ntohs(proxy_port_net),
                   reply.ReplyCode());
  }
  if (!ok) {
    ::close(fd);
    return false;
  }
  out->control_fd = fd;
  out->relay_ip = reply.BoundIPv4() != 0 ? reply.BoundIPv4() : proxy.sin_addr.s_addr;
  out->relay_port = reply.BoundPort();
  return true;
}

// out must have room for kZVSocks5UdpHeaderSize (10) bytes. Address and port are copied as they
// lie in memory, already in network order.
void ZVSocks5_WriteUdpHeader(uint8_t* out, uint32_t dest_ip_net, uint16_t dest_port_net) {
  out[0] = 0;
  out[1] = 0;
  out[2] = 0;
  out[3] = 0x01;
  std::memcpy(out + 4, &dest_ip_net, 4);
  std::memcpy(out + 8, &dest_port_net, 2);
}
