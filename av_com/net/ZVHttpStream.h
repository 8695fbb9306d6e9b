// The connection of one HTTP request: a TCP stream to a host (IPv4 or IPv6)
// that may be turned into TLS (OpenSSL, the system's certificate store,
// the host name or address checked against the certificate).  Every send
// and read waits at most its own time-out and never past the request's
// overall deadline, so a peer that drips one byte at a time cannot keep a
// request open for longer than the deadline.
//
// One thread uses a stream (the request's); Wake may come from any thread
// to end a wait at once (it shuts the socket down; the descriptor is only
// closed by the owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "av_com/net/ZVProxyHandshake.h"

struct ZVTlsState;

class ZVHttpStream {
 public:
  // deadline: the whole request's budget; the per-operation time-outs are
  // also bounded by it.
  ZVHttpStream(const ZVProxyDeadline& deadline, int32_t send_timeout_ms, int32_t recv_timeout_ms);
  ~ZVHttpStream();
  ZVHttpStream(const ZVHttpStream&) = delete;
  ZVHttpStream& operator=(const ZVHttpStream&) = delete;

  // Connects to the first of the host's addresses (a literal IPv4 or IPv6
  // address, or a name looked up for both families) that answers within
  // the send time-out.  The look-up too ends at the deadline or the stop.
  // false when none answers.
  bool ConnectHost(const std::string& host, int32_t port, const std::stop_token& stop = {});
  // Connects to an IPv4 address (network order) and port (host order).
  bool ConnectIPv4(uint32_t ip_net, int32_t port);
  // The TLS handshake over the connected stream; the certificate must chain
  // to the system's store (SSL_CERT_FILE and SSL_CERT_DIR are honoured, as
  // OpenSSL's defaults do) and name host, a DNS name or an IP literal.
  // false, with one log line naming the reason, on any failure.
  bool StartTls(const std::string& host);

  // The whole text, or false (error, closed, time-out, deadline).
  bool Send(const std::string& text);
  // Bytes read (> 0), 0 once the peer closed cleanly, -1 on error,
  // time-out, deadline or a TLS stream cut without its close.
  int64_t Read(char* buffer, size_t size);
  // Whether the last failure was the overall deadline.
  bool Expired() const { return expired_; }

  // The descriptor, for a waker that shuts it down (-1 when none).
  int fd() const { return fd_; }

 private:
  // Waits for the events within the operation's time-out and the deadline.
  bool Wait(short events, int32_t timeout_ms);

  ZVProxyDeadline deadline_;
  int32_t send_timeout_ms_;
  int32_t recv_timeout_ms_;
  int fd_ = -1;
  bool expired_ = false;
  std::unique_ptr<ZVTlsState> tls_;
};
