/*
 * Implements the connection declared in the header: a non-blocking TCP socket, tried address by
 * address, that can be wrapped in an OpenSSL session, with every step that would block turned into
 * a poll through Wait. ConnectHost or ConnectIPv4 must set fd_ first. StartTls needs that
 * descriptor and, when it succeeds, makes tls_ the path every Send and Read takes; without it they
 * call send and recv directly. Wait bounds each poll by both the operation's time-out and the
 * shared deadline, and records in expired_ when the deadline ran out, which callers read through
 * Expired.
 */
#include "av_com/net/ZVHttpStream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/ZVNameLookup.h"

// Owns the context and session of one TLS connection, each handed back to OpenSSL's own free
// function; members die in reverse order, so the session is freed before the context it was made
// from.
struct ZVTlsState {
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
};

namespace {

// The text of OpenSSL's oldest queued error, and the queue emptied, so one
// request's failure never shows in the next one's line.
std::string TlsError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  // With an empty queue the text stays "no detail"; a longer message is cut to the 256-byte
  // buffer.
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Connects a non-blocking socket of the address's family; the descriptor,
// or -1 when it did not connect within the time.
int ConnectAddress(const sockaddr* to, socklen_t size, int32_t timeout_ms) {
  // SOCK_NONBLOCK makes connect return at once with EINPROGRESS so that poll can bound the wait;
  // the socket stays non-blocking afterwards, which is why Send, Read and the handshake handle
  // EAGAIN and WANT_READ/WANT_WRITE.
  const int fd = ::socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, to, size) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      // poll takes a negative time-out as an endless wait, so it is clamped to 0, a single check;
      // an EINTR restarts with the full time-out again.
      n = ::poll(&p, 1, std::max(timeout_ms, 0));
    } while (n < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof(error);
    // A refused connection also shows as writable: only SO_ERROR tells.
    if (n <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  // A connect that finished at once skips the wait.
  return fd;
}

}  // namespace

ZVHttpStream::ZVHttpStream(const ZVProxyDeadline& deadline, int32_t send_timeout_ms, int32_t recv_timeout_ms)
    : deadline_(deadline), send_timeout_ms_(send_timeout_ms), recv_timeout_ms_(recv_timeout_ms) {}

ZVHttpStream::~ZVHttpStream() {
  // The session is freed while the descriptor it was set on is still open.
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool ZVHttpStream::ConnectHost(const std::string& host, int32_t port, const std::stop_token& stop) {
  std::vector<ZVLookedUpAddress> found;
  const ZVNameLookupResult looked_up = ZVNameLookup(host, port, AF_UNSPEC, deadline_, stop, &found);
  // The expiry is recorded even though the call fails, so a caller can tell the deadline apart
  // from an unknown name.
  if (looked_up == ZVNameLookupResult::kExpired) expired_ = true;
  if (looked_up != ZVNameLookupResult::kFound) return false;
  for (const ZVLookedUpAddress& a : found) {
    // The first address that connects ends the loop; a stop request prevents further tries, but a
    // connect already waiting runs out its own budget.
    if (fd_ >= 0 || stop.stop_requested()) break;
    // Each try gets the send time-out cut to what is left of the deadline: with 5000 ms and 1200
    // ms left, it waits 1200 ms.
    const int32_t budget = std::min(send_timeout_ms_, deadline_.Remaining());
    if (budget <= 0) {
      expired_ = true;
      break;
    }
    // A failed try leaves fd_ at -1, so the next address is tried.
    fd_ = ConnectAddress(reinterpret_cast<const sockaddr*>(&a.address), a.size, budget);
  }
  return fd_ >= 0;
}

bool ZVHttpStream::ConnectIPv4(uint32_t ip_net, int32_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip_net;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // No deadline check here: with the deadline passed the budget is 0 or less, which ConnectAddress
  // clamps to a single poll that does not wait.
  fd_ = ConnectAddress(reinterpret_cast<const sockaddr*>(&to), sizeof(to),
                       std::min(send_timeout_ms_, deadline_.Remaining()));
  return fd_ >= 0;
}

bool ZVHttpStream::Wait(short events, int32_t timeout_ms) {
  // A passed deadline fails at once, without polling.
  const int32_t remaining = deadline_.Remaining();
  if (remaining <= 0) {
    expired_ = true;
    return false;
  }
  pollfd p{fd_, events, 0};
  for (;;) {
    // Recomputed on each EINTR restart, so interruptions never stretch the wait past the deadline;
    // the operation's own time-out, however, restarts whole.
    const int32_t wait = std::min(timeout_ms, deadline_.Remaining());
    const int n = ::poll(&p, 1, std::max(wait, 0));
    if (n > 0) return true;
    if (n == 0) {
      // Which bound ran out: the request's or this operation's.
      if (deadline_.Remaining() <= 0) expired_ = true;
      return false;
    }
    // Any other poll error fails without setting expired_.
    if (errno != EINTR) return false;
  }
}

bool ZVHttpStream::StartTls(const std::string& host) {
  if (fd_ < 0) return false;
  // Built in a local and moved into tls_ only after the handshake, so any failure leaves the
  // stream plain and the unique_ptrs free what was made.
  auto tls = std::make_unique<ZVTlsState>();
  tls->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!tls->ctx) {
    ZVLog_Printf(0, "https: no TLS context (%s)", TlsError().c_str());
    return false;
  }
  // TLS 1.2 or newer; with SSL_VERIFY_PEER and no callback, a certificate that does not verify
  // ends the handshake.
  SSL_CTX_set_min_proto_version(tls->ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(tls->ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(tls->ctx.get()) != 1) {
    ZVLog_Printf(0, "https: the system's certificate store cannot be read (%s)", TlsError().c_str());
    return false;
  }
  tls->ssl.reset(SSL_new(tls->ctx.get()));
  if (!tls->ssl || SSL_set_fd(tls->ssl.get(), fd_) != 1) {
    ZVLog_Printf(0, "https: no TLS session (%s)", TlsError().c_str());
    return false;
  }
  SSL* ssl = tls->ssl.get();
  // An address is checked against the certificate's IP entries, a name
  // against its DNS entries; only a name goes out as the server name.
  in6_addr any{};
  // in6_addr is large enough for either family's parse; only whether a parse succeeds is used.
  const bool literal = ::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must stand for a whole label of the name.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                            : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1 || (!literal && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)) {
    ZVLog_Printf(0, "https: host %s cannot be checked", ZVLog_Escape(host).c_str());
    ERR_clear_error();
    return false;
  }
  for (;;) {
    const int r = SSL_connect(ssl);
    if (r == 1) break;
    const int error = SSL_get_error(ssl, r);
    // On the non-blocking socket SSL_connect reports WANT_READ or WANT_WRITE whenever it would
    // block; waiting for that event and retrying drives the handshake on, while a Wait that fails
    // falls through to the failure below.
    if ((error == SSL_ERROR_WANT_READ && Wait(POLLIN, recv_timeout_ms_)) ||
        (error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, send_timeout_ms_))) {
      continue;
    }
    // A verification result other than X509_V_OK names the certificate as the cause; otherwise the
    // deadline or the queued OpenSSL error is logged.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ZVLog_Printf(0, "https: certificate of %s refused: %s", ZVLog_Escape(host).c_str(),
                   X509_verify_cert_error_string(verify));
      ERR_clear_error();
    } else {
      ZVLog_Printf(0, "https: handshake with %s failed (%s)", ZVLog_Escape(host).c_str(),
                   expired_ ? "deadline" : TlsError().c_str());
    }
    return false;
  }
  // Only from here on do Send and Read go through TLS.
  tls_ = std::move(tls);
  return true;
}

bool ZVHttpStream::Send(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    if (tls_) {
      size_t written = 0;
      // at advances by what SSL_write_ex reports written, and the loop retries the rest.
      const int r = SSL_write_ex(tls_->ssl.get(), text.data() + at, text.size() - at, &written);
      if (r == 1) {
        at += written;
        continue;
      }
      const int error = SSL_get_error(tls_->ssl.get(), r);
      // A TLS write may need data from the peer first, so WANT_READ is waited for too.
      if ((error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, send_timeout_ms_)) ||
          (error == SSL_ERROR_WANT_READ && Wait(POLLIN, recv_timeout_ms_))) {
        continue;
      }
      ERR_clear_error();
      return false;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE
    // signal.
    const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT, send_timeout_ms_)) {
      continue;
    } else {
      // A zero-byte send or any other error ends the send.
      return false;
    }
  }
  return true;
}

int64_t ZVHttpStream::Read(char* buffer, size_t size) {
  for (;;) {
    if (tls_) {
      size_t got = 0;
      // Returns whatever one read yields, up to size; the caller loops for more.
      const int r = SSL_read_ex(tls_->ssl.get(), buffer, size, &got);
      if (r == 1) return static_cast<int64_t>(got);
      const int error = SSL_get_error(tls_->ssl.get(), r);
      // Only TLS's own close counts as the clean end of the stream.
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if ((error == SSL_ERROR_WANT_READ && Wait(POLLIN, recv_timeout_ms_)) ||
          (error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, send_timeout_ms_))) {
        continue;
      }
      // A stream ended without TLS's own close may have been cut by
      // anyone on the way: a failure, never the answer's end.
      ERR_clear_error();
      return -1;
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    // Unlike TLS, a plain recv returning 0 is taken as the peer's clean close.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLIN, recv_timeout_ms_)) continue;
    return -1;
  }
}
