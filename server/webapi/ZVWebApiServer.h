// A local web API server for the tests and the demo: the service's signed
// form requests over HTTP/1.0 on one or more loopback ports (several ports
// stand for the several web API addresses a client fails over between),
// answered with JSON from a fixture.  Tests can make a port misbehave, add
// plain GET routes and read back every request received.
//
// Everything runs on one loop thread (poll over non-blocking sockets).
// Public methods may be called from any thread: the switches post their
// work to the loop and wait for it; the recorder has a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/common/ZVServerFixture.h"
#include "server/webapi/ZVWebApiContacts.h"
#include "server/webapi/ZVWebApiFixture.h"

struct ZVWebApiServerOptions {
  // IPv4 text; only a loopback address (127.0.0.0/8) is accepted.
  std::string bind_address = "127.0.0.1";
  // One listener per entry; 0: an ephemeral port.
  std::vector<uint16_t> ports = {0};
  // Users and rooms (the meeting server's fixture).
  ZVServerFixture fixture = ZVServerFixture_Demo();
  // Their web data and the signing prefix and key, which must be 11 and 20
  // printable characters or Start fails.
  ZVWebApiFixture web;
  // "return" as a number (200) instead of a text ("200").
  bool return_number = false;
  // The accounts file each sign-up is appended to, for a meeting server
  // started with the same file (server/common/ZVServerAccounts.h), and
  // read at the start, so its accounts log in and new ids go on after
  // theirs; empty: sign-ups stay here.  A file there but unreadable fails
  // the start.
  std::string accounts_path;
  // Bounds of each user's contacts and groups.
  ZVWebApiContactLimits contact_limits;
  // A request head longer than this, or a body declared longer than
  // max_body, closes the connection unanswered.  The client composes bodies
  // of up to 1 MiB; the signature and its name come on top.
  size_t max_head = 16384;
  size_t max_body = (1u << 20) + 64;
  // A connection that has not sent a whole request this long after it was
  // accepted is closed.
  uint32_t request_timeout_ms = 10000;
  int max_connections = 64;
};

// What a port does with the requests that reach it.
enum class ZVWebApiFault {
  kNone,
  kRefused,             // nothing listens: connecting fails
  kStatus500,           // "HTTP/1.0 500 Internal Server Error"
  kCloseWithoutAnswer,  // the request is read, the connection closed
  kNotJson,             // 200 with a body that is no JSON
  kEmpty200,            // 200 with an empty body
  kLarge200,            // 200 with a JSON answer of kLargeAnswerBytes
};

inline constexpr size_t kZVWebApiLargeAnswerBytes = 200 * 1024;
// Output one connection may hold: the large answer and some; an answer
// beyond it is never sent.
inline constexpr size_t kZVWebApiOutputLimit = 4u << 20;

// One request as received.
struct ZVWebApiRecord {
  size_t port_index = 0;
  uint16_t port = 0;
  std::string http_method;  // "POST", "GET"
  std::string target;
  std::string body;        // raw, as sent
  std::string api_method;  // the form's "method", if any
  std::string code;        // the "return" answered, empty when none
  int status = 0;          // HTTP status answered; 0: closed without one
};

class ZVWebApiServer {
 public:
  ZVWebApiServer();
  ~ZVWebApiServer();  // stops and joins
  ZVWebApiServer(const ZVWebApiServer&) = delete;
  ZVWebApiServer& operator=(const ZVWebApiServer&) = delete;

  // Binds every port and starts the loop; false (nothing left running) on a
  // bad address, unusable keys or a port that cannot be bound.
  bool Start(const ZVWebApiServerOptions& options);
  void Stop();

  size_t PortCount() const;
  // Port of listener i in host order, valid after Start; 0 for a bad index.
  uint16_t Port(size_t index) const;

  // ---- Switches (any thread; take effect on the loop before returning) ----
  // The fault of one port; kNone puts it right (a refused port listens
  // again on its number).
  void SetFault(size_t index, ZVWebApiFault fault);
  // Answers of one port (faults included) go out this long after the
  // request was read; 0: at once.
  void SetDelay(size_t index, uint32_t ms);
  void SetReturnNumber(bool number);
  // GET requests of exactly this target are answered with this status and
  // body (text/plain); a GET of any other target gets 404.
  void SetRoute(const std::string& target, int status, const std::string& body);
  void ClearRoutes();

  // ---- Recorder (any thread) ----
  std::vector<ZVWebApiRecord> Requests() const;
  void ClearRequests();
  // Waits until at least count requests have been recorded (false after
  // timeout_ms).
  bool WaitForRequests(size_t count, int timeout_ms) const;

  // Connections open now (any thread).
  size_t OpenConnections();

  // Runs fn on the loop thread and waits for it.
  void RunOnLoop(std::function<void()> fn);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
