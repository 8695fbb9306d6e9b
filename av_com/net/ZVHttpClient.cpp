#include "av_com/net/ZVHttpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/net/ZVHttpStream.h"
#include "av_com/net/ZVNameLookup.h"
#include "av_com/net/ZVProxyHandshake.h"

namespace {

constexpr size_t kMaxScheme = 20;
constexpr size_t kMaxPath = 1024;
// The answer header is kept whole up to this size; a longer one fails the
// request instead of running into the body.
constexpr size_t kMaxHeader = 65536;
constexpr int kHeaderRetries = 10;

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// IPv4 address of a dotted text or a name (first address); false when the
// name does not resolve within timeout_ms.
bool ResolveIPv4(const char* host, int32_t timeout_ms, uint32_t* ip_net) {
  std::vector<ZVLookedUpAddress> found;
  if (ZVNameLookup(host, 0, AF_INET, ZVProxyDeadline::FromNow(timeout_ms), std::stop_token(), &found) !=
      ZVNameLookupResult::kFound) {
    return false;
  }
  *ip_net = reinterpret_cast<const sockaddr_in*>(&found.front().address)->sin_addr.s_addr;
  return true;
}

void SetFd(ZVHttpClient* client, int fd) {
  std::scoped_lock lock(client->fd_lock);
  client->fd = fd;
}

void Report(ZVHttpClient* client, int32_t code, const char* data, int32_t length) {
  if (client->callback != nullptr) client->callback(code, data, length, client->user);
}

// Reads a header to its blank line, byte by byte so the body stays in the
// stream.  A failed read is retried after 100 ms, ten times in all for the
// header, while the request's deadline lasts.  false when the header did
// not end (closed, failed, too long, deadline).
bool ReadHeader(const std::stop_token& st, ZVHttpStream& stream, std::string* head) {
  int retries = 0;
  size_t line_chars = 0;
  while (!st.stop_requested()) {
    if (head->size() >= kMaxHeader) {
      ZVLog_Printf(0, "http header longer than %zu bytes", kMaxHeader);
      return false;
    }
    char c;
    const int64_t n = stream.Read(&c, 1);
    if (n == 0) return false;  // closed before the header ended
    if (n < 0) {
      if (stream.Expired() || stream.fd() < 0 || ++retries > kHeaderRetries) return false;
      ZVLog_Printf(0, "http test [%d]", retries);
      ZVSleep_C(100);
      continue;
    }
    head->push_back(c);
    if (c == '\r') continue;
    if (c == '\n') {
      if (line_chars == 0) return true;
      line_chars = 0;
    } else {
      ++line_chars;
    }
  }
  return false;
}

}  // namespace

int64_t ZVHttpClient_ContentLength(const std::string& head) {
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    static constexpr char kName[] = "content-length:";
    const size_t name_length = sizeof(kName) - 1;
    if (end - at > name_length && ZVStrNICmp_C(head.c_str() + at, kName, name_length) == 0) {
      size_t i = at + name_length;
      while (i < end && (head[i] == ' ' || head[i] == '\t')) ++i;
      // No body is longer than 2^40 bytes: a longer number is no length
      // we can take, rather than the first digits of one.
      static constexpr int64_t kMaxLength = int64_t{1} << 40;
      int64_t value = 0;
      bool digits = false;
      while (i < end && head[i] >= '0' && head[i] <= '9') {
        const int digit = head[i] - '0';
        if (value > (kMaxLength - digit) / 10) return -1;
        value = value * 10 + digit;
        digits = true;
        ++i;
      }
      return digits ? value : -1;
    }
    at = end + 1;
  }
  return -1;
}

namespace {

// The host as a request names it: an IPv6 address in brackets.
std::string HostForRequest(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The request's work; reports through the callback, returns 1 or 0.
int32_t DoRequest(ZVHttpClient* client, const std::stop_token& st) {
  // Every wait of the request, connect to last body byte, comes out of
  // this one budget.
  const ZVProxyDeadline deadline = ZVProxyDeadline::FromNow(client->deadline_ms);
  ZVHttpUrl url;
  const bool split = ZVHttpClient_SplitUrl(client->url.c_str(), &url);
  const bool secure = split && ZVStrNICmp_C(url.scheme.c_str(), "HTTPS", 6) == 0;
  if (st.stop_requested() || !split || (!secure && ZVStrNICmp_C(url.scheme.c_str(), "HTTP", 5) != 0)) {
    ZVLog_Printf(0, "http request refused: not an HTTP or HTTPS URL");
    Report(client, -1, nullptr, 0);
    return 0;
  }
  ZVHttpStream stream(deadline, client->send_timeout_ms, client->recv_timeout_ms);
  // A name that does not resolve sends nothing anywhere (never 0.0.0.0).
  const bool connected = client->proxy_on ? stream.ConnectIPv4(client->proxy_ip, client->proxy_port)
                                          : stream.ConnectHost(url.host, url.port, st);
  if (!connected) {
    // A Close that ended the look-up or the connect ends without a report.
    if (st.stop_requested()) return 0;
    ZVLog_Printf(0, "http connect error %s", url.host.c_str());
    if (stream.Expired()) ZVLog_Printf(0, "http request to %s over its %d ms", url.host.c_str(), client->deadline_ms);
    Report(client, -1, nullptr, 0);
    return 0;
  }
  SetFd(client, stream.fd());
  // The descriptor is closed by the stream only, after the last use and
  // after Close can no longer see it; Close wakes a blocked wait with
  // shutdown and waits for this thread.
  auto end = [&](int32_t code, int32_t result) {
    SetFd(client, -1);
    if (stream.Expired()) ZVLog_Printf(0, "http request to %s over its %d ms", url.host.c_str(), client->deadline_ms);
    if (code != 0) Report(client, code, nullptr, 0);
    return result;
  };
  auto fail = [&] { return end(st.stop_requested() ? 0 : -1, 0); };
  if (st.stop_requested()) return end(0, 0);
  const std::string host = HostForRequest(url.host);

  if (client->proxy_on) {
    const std::string target = host + ":" + std::to_string(url.port);
    // Without credentials the CONNECT carries no Proxy-Authorization line.
    std::string connect = "CONNECT " + target + " HTTP/1.0\r\nhost: " + target + "\r\nProxy-Connection: Keep-Alive\r\n";
    if (!client->proxy_credentials.empty()) {
      connect += "Proxy-Authorization: Basic " + client->proxy_credentials + "\r\n";
    }
    connect += "Content-Length: 0\r\n\r\n";
    std::string head;
    const bool sent = stream.Send(connect);
    std::fill(connect.begin(), connect.end(), '\0');
    const bool answered = sent && ReadHeader(st, stream, &head);
    const int32_t status = answered ? ZVProxy_HttpStatus(head.data(), head.size()) : -1;
    if (status != 200) {
      ZVLog_Printf(0, "http proxy connect error %s[%d]", url.host.c_str(), status);
      return fail();
    }
  }
  // Never on in the clear when the address asked for TLS.
  if (secure && !stream.StartTls(url.host)) return fail();

  std::string request = client->body_length > 0 ? "POST " : "GET ";
  request += url.path;
  request += " HTTP/1.0\r\nHost: ";
  request += host;
  request += "\r\n";
  if (client->body_length > 0) {
    request += "Content-Type: ";
    request += client->content_type.empty() ? "application/x-www-form-urlencoded; charset=UTF-8" : client->content_type;
    request += "\r\n";
    request += client->extra_header;
    request += "Content-Length: " + std::to_string(client->body_length) + "\r\n\r\n";
    request += client->body;
  } else {
    request += "\r\n";
  }
  const bool sent = stream.Send(request);
  std::fill(request.begin(), request.end(), '\0');
  if (!sent) {
    ZVLog_Printf(0, "http send error %s", url.host.c_str());
    return fail();
  }

  std::string head;
  const bool whole = ReadHeader(st, stream, &head);
  const int32_t code = whole ? GetHttpResCode(head.c_str()) : -1;
  if (code != 200) {
    ZVLog_Printf(0, "http GetHttpResCode error Head %s,  %s", ZVLog_Escape(head).c_str(), url.host.c_str());
    return fail();
  }

  // The body runs to the close of the connection; with a Content-Length it
  // must have all of it, and a read that fails (time-out included) cuts it.
  const int64_t expected = ZVHttpClient_ContentLength(head);
  if (client->max_body > 0 && expected > client->max_body) {
    ZVLog_Printf(0, "http answer of %lld bytes over the %lld allowed %s", static_cast<long long>(expected),
                 static_cast<long long>(client->max_body), url.host.c_str());
    return fail();
  }
  int64_t received = 0;
  bool cut = false;
  bool over = false;
  // Large blocks: a receiver that appends each block costs per block, and
  // a body of megabytes in small blocks costs thousands of calls.
  std::vector<char> block(kZVHttpBodyBlock + 1);
  while (!st.stop_requested()) {
    if (expected >= 0 && received >= expected) break;
    size_t want = kZVHttpBodyBlock;
    if (expected >= 0 && static_cast<int64_t>(want) > expected - received) {
      want = static_cast<size_t>(expected - received);
    }
    const int64_t n = stream.Read(block.data(), want);
    if (n == 0) break;
    if (n < 0) {
      cut = true;
      break;
    }
    received += n;
    if (client->max_body > 0 && received > client->max_body) {
      over = true;
      break;
    }
    block[static_cast<size_t>(n)] = '\0';
    Report(client, 200, block.data(), static_cast<int32_t>(n));
  }
  if (expected >= 0 && received < expected) cut = true;
  if (st.stop_requested()) return end(0, 1);
  if (over) {
    ZVLog_Printf(0, "http answer over the %lld bytes allowed %s", static_cast<long long>(client->max_body),
                 url.host.c_str());
    return end(-1, 0);
  }
  if (cut) {
    ZVLog_Printf(0, "http body cut short %s [%lld of %lld]", url.host.c_str(), static_cast<long long>(received),
                 static_cast<long long>(expected));
    return end(-1, 0);
  }
  end(0, 1);
  Report(client, 0, nullptr, 0);
  return 1;
}

}  // namespace

bool ZVHttpClient_SplitUrl(const char* url, ZVHttpUrl* out) {
  if (url == nullptr || out == nullptr) return false;
  const char* at = url;
  const char* colon = std::strchr(url, ':');
  if (colon == nullptr) {
    out->scheme = "HTTP";
  } else {
    if (static_cast<size_t>(colon - url) > kMaxScheme) return false;
    out->scheme.assign(url, colon);
    at = colon + 1;
    if (at[0] == '/' && at[1] == '/') at += 2;
  }
  const bool secure = ZVStrNICmp_C(out->scheme.c_str(), "HTTPS", 6) == 0;
  out->port = secure ? 443 : 80;
  const char* host_end = at;
  std::string host;
  std::string digits;
  bool has_port = false;
  if (*at == '[') {
    // An IPv6 address in brackets, then perhaps ":port".
    const char* close = std::strchr(at, ']');
    if (close == nullptr) return false;
    host.assign(at + 1, close);
    in6_addr any{};
    if (::inet_pton(AF_INET6, host.c_str(), &any) != 1) return false;
    host_end = close + 1;
    if (*host_end == ':') {
      const char* from = ++host_end;
      while (*host_end >= '0' && *host_end <= '9') ++host_end;
      digits.assign(from, host_end);
      has_port = true;
    }
  } else {
    while (*host_end != '\0' && HostChar(*host_end)) ++host_end;
    host.assign(at, host_end);
    if (const size_t port_at = host.find(':'); port_at != std::string::npos) {
      digits = host.substr(port_at + 1);
      host.resize(port_at);
      has_port = true;
    }
  }
  if (has_port) {
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    out->port = std::stoi(digits);
    if (out->port < 1 || out->port > 65535) return false;
  }
  if (host.empty()) return false;
  out->host = host;
  out->path = host_end;
  if (out->path.size() > kMaxPath) return false;
  // Nothing in the path may end the request line or add header lines, and
  // it may not climb out of its folder.
  for (const char c : out->path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F) return false;
  }
  const std::string folder = out->path.substr(0, out->path.find('?'));
  if (folder.find("..") != std::string::npos) return false;
  if (out->path.empty()) out->path = "/";
  return true;
}

int32_t GetHttpResCode(const char* header) {
  if (header == nullptr) return -1;
  const char* first = std::strchr(header, ' ');
  if (first == nullptr) return -1;
  while (*first == ' ') ++first;
  const char* second = std::strchr(first, ' ');
  if (second == nullptr) return -1;
  int32_t value = 0;
  for (const char* p = first; p < second && p - first < 9; ++p) {
    if (*p < '0' || *p > '9') break;
    value = value * 10 + (*p - '0');
  }
  return value;
}

ZVHttpClient* ZVHttpClient_Create() { return new ZVHttpClient(); }

void ZVHttpClient_Destroy(ZVHttpClient* client) {
  if (client == nullptr) return;
  ZVHttpClient_Close(client);
  delete client;
}

void ZVHttpClient_Close(ZVHttpClient* client) {
  if (client == nullptr || !client->open.exchange(false)) return;
  client->thread.request_stop();
  {
    std::scoped_lock lock(client->fd_lock);
    client->sync_stop.request_stop();
    if (client->fd >= 0) ::shutdown(client->fd, SHUT_RDWR);
  }
  ZVStopThread(&client->thread);
  client->url.clear();
  client->content_type.clear();
  client->extra_header.clear();
  std::fill(client->body.begin(), client->body.end(), '\0');
  client->body.clear();
  client->body_length = 0;
  client->proxy_on = false;
}

int32_t ZVHttpClient_SetProxy(ZVHttpClient* client, uint8_t on, const char* host, int32_t port, const char* user,
                              const char* password) {
  if (client == nullptr) return 0;
  if (on == 0) {
    ZVLog_Printf(0, "http SetProxy Disable");
    client->proxy_on = false;
    return 1;
  }
  uint32_t ip = 0;
  if (host == nullptr || !ResolveIPv4(host, client->send_timeout_ms, &ip)) {
    ZVLog_Printf(0, "http SetProxy %s not found", host != nullptr ? host : "");
    return 0;
  }
  std::fill(client->proxy_credentials.begin(), client->proxy_credentials.end(), '\0');
  client->proxy_credentials.clear();
  if (user != nullptr && user[0] != '\0') {
    std::string plain = std::string(user) + ":" + (password != nullptr ? password : "");
    std::string encoded(4 * ((plain.size() + 2) / 3), '\0');
    encoded.resize(ZVBase64_Encode(plain.data(), plain.size(), encoded.data(), encoded.size()));
    std::fill(plain.begin(), plain.end(), '\0');
    client->proxy_credentials = std::move(encoded);
  }
  client->proxy_ip = ip;
  client->proxy_port = port;
  ZVLog_Printf(0, "http SetProxy %s:%d  User %s", host, port, user != nullptr ? user : "");
  client->proxy_on = true;
  return 1;
}

int32_t ZVHttpClient_Request(ZVHttpClient* client, const char* url, const char* content_type, const char* extra_header,
                             const char* body, int32_t body_length, ZVHttpCallback callback, void* user,
                             uint8_t synchronous) {
  if (client == nullptr || url == nullptr) return 0;
  ZVHttpClient_Close(client);
  client->url = url;
  client->callback = callback;
  client->user = user;
  if (content_type != nullptr) client->content_type = content_type;
  if (extra_header != nullptr) client->extra_header = extra_header;
  if (body != nullptr && body_length > 0) {
    client->body.assign(body, static_cast<size_t>(body_length));
    client->body_length = body_length;
  } else {
    client->body_length = 0;
  }
  client->open = true;
  if (synchronous != 0) {
    std::stop_token st;
    {
      std::scoped_lock lock(client->fd_lock);
      client->sync_stop = std::stop_source();
      st = client->sync_stop.get_token();
    }
    return DoRequest(client, st);
  }
  if (!ZVStartThread(&client->thread, [client](std::stop_token st) { (void)DoRequest(client, st); })) {
    ZVLog_Printf(0, "http request thread not started");
    client->open = false;
    return 0;
  }
  return 1;
}

int32_t ZVHttpClient_SendRequestEx(ZVHttpClient* client, const char* url, const char* body, int32_t body_length,
                                   ZVHttpCallback callback, void* user, uint8_t synchronous) {
  return ZVHttpClient_Request(client, url, nullptr, nullptr, body, body_length, callback, user, synchronous);
}

int32_t ZVHttpClient_SendRequest(ZVHttpClient* client, const char* url, const char* body, int32_t body_length,
                                 ZVHttpCallback callback, void* user) {
  return ZVHttpClient_SendRequestEx(client, url, body, body_length, callback, user, 0);
}
