// The proxy exchanges of a connection: HTTP CONNECT and the HTTP tunnel
// texts, the SOCKS5 messages (RFC 1928, user and password by RFC 1929) of a
// TCP connect and of a UDP association, and the blocking runners that carry
// them out on a connected stream socket before it joins a select group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The answer a TCP socket on the accepting side gives to a tunnel opening.
inline constexpr char kZVTunnelAnswer[] = "HTTP/1.0 200 OK\r\n\r\n";
inline constexpr size_t kZVTunnelAnswerLength = sizeof(kZVTunnelAnswer) - 1;  // 19

// The host text of the proxy texts is cut to 31 characters, as the socket
// keeps it.  port is in host byte order.
//
// HTTP CONNECT.  With a non-empty user name it carries
// "Proxy-Authorization: Basic" with the Base64 of "user:password"; without
// one it carries a host line instead.
std::string ZVProxy_HttpConnectText(const char* host, uint16_t port, const char* user, const char* password);
// The tunnel request that opens the HTTP tunnel.
std::string ZVProxy_TunnelRequestText(const char* host, uint16_t port);

// The status of an HTTP answer header: the number after its first blank;
// -1 when the text has no blank or no digit follows it.
int32_t ZVProxy_HttpStatus(const char* text, size_t length);

// SOCKS5 messages.  Ports are in network byte order, as the sockets keep them.
std::vector<uint8_t> ZVSocks5_Greeting(bool with_credentials);
// Empty when a field does not fit its one-byte length (255 bytes at most).
std::vector<uint8_t> ZVSocks5_UserPasswordMessage(const char* user, const char* password);
// Domain-name form, also for a dotted address.  Empty for an empty host or
// one longer than 255 bytes.
std::vector<uint8_t> ZVSocks5_ConnectRequest(const char* host, uint16_t port_net);
// UDP ASSOCIATE from 0.0.0.0 and the given local UDP port.
std::vector<uint8_t> ZVSocks5_UdpAssociateRequest(uint16_t local_port_net);

// A CONNECT or UDP ASSOCIATE reply, taken in as it arrives.  Its length
// follows from its address type (IPv4 10 bytes, IPv6 22, a name 7 plus the
// name), so it is read whole and never beyond its end: Missing() says how
// many bytes to read next.
class ZVSocks5Reply {
 public:
  // Bytes still needed; 0 once complete or malformed.
  size_t Missing() const;
  // Takes at most Missing() bytes; returns how many it took.
  size_t Feed(const uint8_t* data, size_t size);
  bool Complete() const { return complete_; }
  // Wrong version or an unknown address type: nothing more is read.
  bool Malformed() const { return malformed_; }
  // Version 05 and reply code 00.
  bool Succeeded() const { return complete_ && bytes_[0] == 0x05 && bytes_[1] == 0x00; }
  uint8_t ReplyCode() const { return have_ >= 2 ? bytes_[1] : 0xFF; }
  uint8_t AddressType() const { return have_ >= 4 ? bytes_[3] : 0; }
  // The bound address and port of an IPv4 reply, network byte order.
  uint32_t BoundIPv4() const;
  uint16_t BoundPort() const;

 private:
  size_t Total() const;

  uint8_t bytes_[4 + 1 + 255 + 2] = {};
  size_t have_ = 0;
  bool complete_ = false;
  bool malformed_ = false;
};

// Runs the SOCKS5 client handshake on a connected stream socket: greeting
// (with user and password only when both are non-empty), the user/password
// step when the proxy picks it, then CONNECT to host:port.  Every exchange
// ends within timeout_ms in all (poll, so the socket may be blocking or
// not).  true when the proxy reports the connection made; a failure is
// logged once, without the password.
bool ZVSocks5_ClientHandshake(int fd, const char* host, uint16_t port_net, const char* user, const char* password,
                              int32_t timeout_ms);

// Sends the HTTP CONNECT text for host:port to an HTTP proxy on the connected
// stream socket and reads the proxy's answer header to its blank line, byte
// by byte, so no byte behind it is taken from the stream.  Returns the
// answer's status (200 when the tunnel stands), or -1 when no whole header
// came within timeout_ms.  The credentials go only into this text.
int32_t ZVProxy_HttpConnectExchange(int fd, const char* host, uint16_t port, const char* user, const char* password,
                                    int32_t timeout_ms);

// The result of a UDP association: the control connection, which must stay
// open as long as the association is used, and the relay to send to.
struct ZVSocks5Association {
  int control_fd = -1;
  uint32_t relay_ip = 0;    // network byte order
  uint16_t relay_port = 0;  // network byte order
};

// Opens the control connection to the proxy (dotted address, port in network
// order), greets without authentication and asks for a UDP association for
// the local UDP port.  A relay address of 0.0.0.0 in the answer means the
// proxy's own address (RFC 1928).  false (nothing left open) on any failure.
bool ZVSocks5_UdpAssociate(const char* proxy_dotted, uint16_t proxy_port_net, uint16_t local_port_net,
                           int32_t timeout_ms, ZVSocks5Association* out);

// The SOCKS5 UDP request header (RSV RSV FRAG ATYP=1 address port) put in
// front of every datagram sent through the relay.
inline constexpr size_t kZVSocks5UdpHeaderSize = 10;
void ZVSocks5_WriteUdpHeader(uint8_t* out, uint32_t dest_ip_net, uint16_t dest_port_net);

// A time budget on the monotonic tick, safe across the tick's wrap.
struct ZVProxyDeadline {
  uint32_t start = 0;
  uint32_t budget_ms = 0;
  static ZVProxyDeadline FromNow(int32_t timeout_ms);
  // Milliseconds left, 0 once spent.
  int32_t Remaining() const;
};

// Opens an IPv4 stream socket and connects it without blocking to the
// address (network order) within timeout_ms; SO_ERROR decides whether the
// connection stands.  The descriptor (left non-blocking), or -1.
int ZVProxy_ConnectTcp(uint32_t ip_net, uint16_t port_net, int32_t timeout_ms);

// Blocking helpers on a stream socket within a deadline (poll): whole sends
// with MSG_NOSIGNAL, exact reads.  false on error, close or time-out.
bool ZVProxy_SendAll(int fd, const void* data, size_t size, const ZVProxyDeadline& deadline);
bool ZVProxy_ReadExact(int fd, void* data, size_t size, const ZVProxyDeadline& deadline);
