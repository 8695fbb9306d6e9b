// Peers of the local web API server for its tests: a form signer of their
// own (over the MD5 helper, not the server's form code), HTTP requests
// through the project's HTTP client, and a raw TCP exchange for requests
// that client cannot send.
#pragma once

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVMD5.h"
#include "av_com/net/ZVHttpClient.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

using Form = std::vector<std::pair<std::string, std::string>>;

inline const char kStamp[] = "20260102030405";

inline std::string FixturePath(const char* name) {
  return std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/" + name;
}

inline ZVWebApiFixture DemoWeb() {
  auto web = ZVWebApiFixture_Load(FixturePath("webapi.ini"));
  return web ? *web : ZVWebApiFixture{};
}

// Upper-case MD5 of prefix, every name and value of the form, and key.
inline std::string SignText(const std::string& text) {
  char hex[32];
  ZVMD5_HexDigest(text.data(), text.size(), hex, sizeof hex);
  std::string sign(hex, sizeof hex);
  for (char& c : sign) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  return sign;
}

// The body the client sends: each pair "name=value&", then "sign=...&".
inline std::string Signed(const Form& form, const ZVWebApiFixture& web) {
  std::string text = web.sign_prefix, body;
  for (const auto& [name, value] : form) {
    text += name + value;
    body += name + "=" + value + "&";
  }
  return body + "sign=" + SignText(text + web.sign_key) + "&";
}

struct HttpResult {
  int32_t end = 1;  // 0 whole answer, -1 failed (the client's codes)
  std::string body;
};

inline void Collect(int32_t code, const char* data, int32_t length, void* user) {
  auto* r = static_cast<HttpResult*>(user);
  if (code == 200) {
    r->body.append(data, static_cast<size_t>(length));
  } else {
    r->end = code;
  }
}

// A request through the HTTP client, on this thread: a POST with a body,
// else a GET.
inline HttpResult Request(uint16_t port, const std::string& target, const std::string& body = "") {
  HttpResult r;
  ZVHttpClient* client = ZVHttpClient_Create();
  client->recv_timeout_ms = 15000;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  ZVHttpClient_SendRequestEx(client, url.c_str(), body.empty() ? nullptr : body.c_str(),
                             static_cast<int32_t>(body.size()), Collect, &r, 1);
  ZVHttpClient_Destroy(client);
  return r;
}

inline HttpResult Post(uint16_t port, const std::string& body) { return Request(port, "/umxapi", body); }

// A parsed answer; null when the text is no JSON object.
struct Json {
  explicit Json(const std::string& text) : o(json_tokener_parse(text.c_str())) {
    if (o != nullptr && !json_object_is_type(o, json_type_object)) {
      json_object_put(o);
      o = nullptr;
    }
  }
  ~Json() { json_object_put(o); }
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
  // The member at a path of keys and array indexes ("loginInfo/userId",
  // "roomInfo/0/roomId"), or null.
  json_object* At(const std::string& path) const {
    json_object* at = o;
    size_t from = 0;
    while (at != nullptr && from <= path.size()) {
      size_t slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      const std::string part = path.substr(from, slash - from);
      if (json_object_is_type(at, json_type_array)) {
        const size_t i = std::stoul(part);
        at = i < json_object_array_length(at) ? json_object_array_get_idx(at, i) : nullptr;
      } else if (!json_object_object_get_ex(at, part.c_str(), &at)) {
        at = nullptr;
      }
      from = slash + 1;
    }
    return at;
  }
  // The member as text ("200" for both 200 and "200"), "(none)" when missing.
  std::string Text(const std::string& path) const {
    json_object* v = At(path);
    return v == nullptr ? "(none)" : json_object_get_string(v);
  }
  json_object* o = nullptr;
};

// What a raw TCP exchange got: the bytes before the server closed, and
// whether it closed within the wait.
struct RawResult {
  bool connected = false;
  bool closed = false;
  std::string received;
};

inline RawResult RawExchange(uint16_t port, const std::string& send_bytes, int timeout_ms = 15000) {
  RawResult r;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  r.connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (r.connected) {
    // The server may close before taking it all; what was sent is enough.
    size_t at = 0;
    while (at < send_bytes.size()) {
      const ssize_t n = send(fd, send_bytes.data() + at, send_bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[65536];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        r.closed = true;
        break;
      }
      r.received.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return r;
}

// A server on the demo fixture with count ephemeral ports.
inline ZVWebApiServerOptions DemoOptions(size_t count = 1) {
  ZVWebApiServerOptions o;
  o.ports.assign(count, 0);
  o.web = DemoWeb();
  return o;
}
