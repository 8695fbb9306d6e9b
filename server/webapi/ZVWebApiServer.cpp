/*
 * Runs an HTTP server on one or more loopback ports: it reads each request, answers GETs from set
 * routes and signed POSTs through the web API methods, and keeps a record of every request for
 * other threads to read. Each port can be given a fault, which replaces the normal answer, and a
 * delay before answering. All connection and answer work runs on the server loop's thread, driven
 * by the handlers from LoopHandlers. The public setters hand their change to that thread through
 * RunOnLoop and wait for it. The records list is shared with other threads under record_lock and
 * record_cv. Start must succeed before the setters have any effect.
 */
#include "server/webapi/ZVWebApiServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>

#include "av_com/comHelper/ZVLog.h"
#include "server/common/ZVServerLoop.h"
#include "server/common/ZVServerPortHold.h"
#include "server/webapi/ZVWebApiForm.h"
#include "server/webapi/ZVWebApiHttp.h"
#include "server/webapi/ZVWebApiMethods.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

using Clock = std::chrono::steady_clock;

// An answer whose queued output would pass this limit closes the connection with "output backed
// up" instead of being sent.
constexpr size_t kOutputLimit = kZVWebApiOutputLimit;
// Bodies are logged up to this many characters (masked after cutting, so a
// cut secret is masked too).
constexpr size_t kLogBody = 1024;

// Used for the normal POST answers and for the empty and large fault answers, so that only the
// text of the body shows the fault.
const char kJsonType[] = "application/json; charset=UTF-8";

// The text of a request safe to log: secret values masked, and control
// characters escaped, so a client's CR LF cannot start a forged log line
// nor its ESC reach the terminal.
std::string MaskedBody(std::string_view body) { return ZVLog_Escape(ZVLog_MaskLoginString(body.substr(0, kLogBody))); }

// The path up to and including '?' is only escaped, while the query is masked like a form body;
// for example, "/api?pwd=x" logs "/api?" followed by the masked form of "pwd=x".
std::string MaskedTarget(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return ZVLog_Escape(target.substr(0, kLogBody));
  return ZVLog_Escape(target.substr(0, q + 1)) + MaskedBody(target.substr(q + 1));
}

// Gives the name used in log lines; "?" covers any value outside the listed cases.
const char* FaultName(ZVWebApiFault f) {
  switch (f) {
    case ZVWebApiFault::kNone:
      return "none";
    case ZVWebApiFault::kRefused:
      return "refused";
    case ZVWebApiFault::kStatus500:
      return "500";
    case ZVWebApiFault::kCloseWithoutAnswer:
      return "closed without answer";
    case ZVWebApiFault::kNotJson:
      return "not JSON";
    case ZVWebApiFault::kEmpty200:
      return "empty 200";
    case ZVWebApiFault::kLarge200:
      return "large 200";
  }
  return "?";
}

}  // namespace

// Everything here is used only on the loop thread, except records, which record_lock guards for
// readers on other threads.
struct ZVWebApiServer::Impl {
  // kReading lasts until a whole request is in, kDelayed holds a ready answer until its due time,
  // and after kAnswered any further input is read and dropped.
  enum class Phase { kReading, kDelayed, kAnswered };

  struct Conn : ZVServerConn {
    // Index into ports, used for logging and to find the fault of the port that accepted the
    // connection.
    size_t port_index = 0;
    // The bytes read so far, head and body together, kept to at most max_head + max_body.
    std::string in;
    // The request timeout in Periodic is measured from here, not from the last byte received.
    Clock::time_point accepted_at;
    Phase phase = Phase::kReading;
    // A delayed answer: what goes out and when.
    Clock::time_point due;
    std::string pending;
    // When true, the connection is closed at the due time with nothing sent.
    bool pending_close_only = false;
  };

  struct Port {
    // The listening descriptor, or, while the port is refused, the eventfd duplicated onto the
    // same number.
    int fd = -1;
    // The port number actually bound, as ZVServerListen reports it.
    uint16_t number = 0;
    ZVWebApiFault fault = ZVWebApiFault::kNone;
    // 0 means answers go out as soon as the request is whole.
    uint32_t delay_ms = 0;
  };

  struct Route {
    int status = 200;
    std::string body;
  };

  ZVWebApiServerOptions options;
  in_addr bind_addr{};
  // The numbers of the ports that refuse connections now.
  ZVServerPortHold refused_ports;
  ZVWebApiState state;
  bool return_number = false;
  std::vector<Port> ports;
  // Keyed by the whole target, query included; a GET matches only the exact text.
  std::map<std::string, Route> routes;
  std::map<uint32_t, std::unique_ptr<Conn>> conns;
  uint32_t next_conn_id = 1;
  ZVServerLoop loop;
  ZVServerAcceptReserve accept_reserve{"WebApiServer"};

  mutable ZVMutex record_lock;
  mutable ZVCondition record_cv;
  std::vector<ZVWebApiRecord> records;

  // ------------------------------------------------------------ set-up

  bool Open() {
    if (inet_pton(AF_INET, options.bind_address.c_str(), &bind_addr) != 1 || (ntohl(bind_addr.s_addr) >> 24) != 127) {
      ZVLog_Printf(0, "WebApiServer: bind address [%s] is not a loopback address", options.bind_address.c_str());
      return false;
    }
    if (!ZVWebApiForm_KeysUsable(options.web.sign_prefix, options.web.sign_key)) {
      ZVLog_Printf(0, "WebApiServer: signing prefix and key must be 11 and 20 printable characters");
      return false;
    }
    if (options.ports.empty()) {
      ZVLog_Printf(0, "WebApiServer: no port to listen on");
      return false;
    }
    // The fixtures are copied, so requests change the server's own copy; Prepare then builds its
    // look-ups over that copy.
    state.meeting = options.fixture;
    state.web = options.web;
    state.accounts_path = options.accounts_path;
    if (!ZVWebApiMethods_Prepare(state, options.contact_limits)) return false;
    return_number = options.return_number;
    // Ports are opened in the order given, so an index into ports matches the same index in
    // options.ports.
    for (const uint16_t wanted : options.ports) {
      Port p;
      p.fd = ZVServerListen(bind_addr, wanted, SOCK_STREAM, &p.number, "WebApiServer");
      if (p.fd < 0) return false;
      ports.push_back(p);
    }
    return loop.Open();
  }

  void CloseAll() {
    // Connections are dropped before the listeners and the loop are closed.
    conns.clear();
    for (Port& p : ports) {
      if (p.fd >= 0) close(p.fd);
      p.fd = -1;
    }
    loop.Close();
  }

  ZVServerLoop::Handlers LoopHandlers() {
    ZVServerLoop::Handlers h;
    // The handler captures the index rather than the descriptor; this works because SetRefused
    // keeps the descriptor number the same.
    for (size_t i = 0; i < ports.size(); ++i) h.inputs.push_back({ports[i].fd, [this, i] { Accept(i); }});
    ZVServerWatchConnections(
        &h, conns, [this](Conn* c) { ReadConn(c); }, [this](Conn* c) { Flush(c); });
    // After each round, timeouts and due answers are handled first; reaping then removes the
    // connections that Kill only marked as dead.
    h.round_done = [this] {
      Periodic();
      ZVServerReap(conns, [this](Conn* c, const char* why) { Kill(c, why); });
    };
    return h;
  }

  // A refused port refuses connections outright, as an address where
  // nothing runs does.  The loop watches the listening descriptor by number
  // for its whole life, so the number stays: a never-ready eventfd takes
  // the listener's place, and a new listener on the same port moves back.
  void SetRefused(Port& p, bool refused) {
    int replacement = -1;
    if (refused) {
      replacement = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    } else {
      uint16_t bound = 0;
      replacement = ZVServerListen(bind_addr, p.number, SOCK_STREAM, &bound, "WebApiServer");
    }
    // dup2 puts the replacement in place at the listener's number, closing the old listener there;
    // the replacement's own number is then closed. On failure only a log line is written.
    if (replacement < 0 || dup2(replacement, p.fd) < 0) {
      ZVLog_Printf(0, "WebApiServer: port %u not %s", p.number, refused ? "closed" : "reopened");
    }
    if (replacement >= 0) close(replacement);
    // Refusing, the number stays the server's, so the listener can come
    // back on it.
    if (refused) {
      (void)refused_ports.Hold(bind_addr, p.number, SOCK_STREAM, "WebApiServer");
    } else {
      refused_ports.Release(p.number);
    }
  }

  void SetFault(size_t index, ZVWebApiFault fault) {
    if (index >= ports.size()) return;
    Port& p = ports[index];
    // Only a change into or out of kRefused touches the descriptor; going from kStatus500 to
    // kNotJson, for example, just changes the field.
    const bool was_refused = p.fault == ZVWebApiFault::kRefused;
    const bool refused = fault == ZVWebApiFault::kRefused;
    if (was_refused != refused) SetRefused(p, refused);
    p.fault = fault;
    ZVLog_Printf(0, "WebApiServer: port %u fault %s", p.number, FaultName(fault));
  }

  // ------------------------------------------------------- connections

  // Closes the oldest connection that has not sent a whole request: idle
  // connections give way to new ones instead of holding every slot (or
  // every descriptor) until their time-out.
  bool CloseOldestIdle(const char* why) {
    // Only connections still reading are candidates, so delayed or answered connections are never
    // closed here.
    return ZVServerCloseOldest(
        conns, [](const Conn* c) { return c->phase == Phase::kReading; },
        [this](Conn* c, const char* reason) { Kill(c, reason); }, why);
  }

  size_t LiveConnections() const {
    size_t live = 0;
    // Killed connections stay in conns until they are reaped, so only those not yet dead are
    // counted.
    for (const auto& [id, c] : conns) live += c->dead ? 0 : 1;
    return live;
  }

  void Accept(size_t index) {
    ZVServerAcceptAll(
        ports[index].fd, conns, &next_conn_id,
        [&](const sockaddr_in& peer) {
          // Returning true refuses the peer. Below the limit it is accepted; at the limit the
          // oldest idle connection is closed to make room; if none is idle, for example when max
          // is 4 and all 4 are delayed, the peer is refused.
          if (LiveConnections() < static_cast<size_t>(options.max_connections)) return false;
          if (CloseOldestIdle("slot taken by a newer connection")) return false;
          ZVLog_Printf(0, "WebApiServer: connection from %s refused: %zu open", ZVServerPeerText(peer).c_str(),
                       conns.size());
          return true;
        },
        [&](Conn* c) {
          c->port_index = index;
          c->accepted_at = Clock::now();
        },
        [&] { return CloseOldestIdle("out of descriptors"); }, accept_reserve, loop);
  }

  void Kill(Conn* c, const char* why) {
    // Kill can be called more than once. It only marks the connection and logs; the connection is
    // removed when ZVServerReap runs.
    if (c->dead) return;
    c->dead = true;
    ZVLog_Printf(0, "WebApiServer: conn[%u] on port %u closed (%s)", c->id, ports[c->port_index].number, why);
  }

  void Flush(Conn* c) {
    if (!c->FlushOutput()) Kill(c, "send error");
  }

  void ReadConn(Conn* c) {
    // Once in grows past head and body bounds together, the read callback returns false; Process
    // then finds the head too long or the body over its bound.
    const size_t cap = options.max_head + options.max_body;
    const ZVServerReadEnd end = c->ReadAvailable([&](const uint8_t* data, size_t n) {
      // Once the request is whole, anything further is read and dropped.
      if (c->phase != Phase::kReading) return true;
      c->in.append(reinterpret_cast<const char*>(data), n);
      return c->in.size() <= cap;
    });
    // Process runs even when the read ended, because the bytes read before the peer closed may
    // already make a whole request.
    if (c->phase == Phase::kReading) Process(c);
    if (c->dead) return;
    if (const char* why = ZVServerReadEndReason(end)) {
      // A peer that went away before its answer was queued gets none.
      if (c->phase != Phase::kAnswered || end == ZVServerReadEnd::kError) Kill(c, why);
    }
  }

  // Looks at what was read so far; answers a whole request.
  void Process(Conn* c) {
    ZVWebApiHttpHead head;
    switch (ZVWebApiHttp_ParseHead(c->in, options.max_head, &head)) {
      case ZVWebApiHeadResult::kNeedMore:
        return;
      case ZVWebApiHeadResult::kTooLong:
        Kill(c, "request head over the bound");
        return;
      case ZVWebApiHeadResult::kBad:
        c->phase = Phase::kAnswered;
        Send(c, ZVWebApiHttp_Answer(400, "text/plain", "Bad Request"), false);
        ZVLog_Printf(0, "WebApiServer: conn[%u] malformed request head", c->id);
        return;
      case ZVWebApiHeadResult::kDone:
        break;
    }
    // A POST without Content-Length gets 411; any other method without it is taken to have an
    // empty body.
    if (head.method == "POST" && head.content_length < 0) {
      c->phase = Phase::kAnswered;
      Send(c, ZVWebApiHttp_Answer(411, "text/plain", "Length Required"), false);
      return;
    }
    const int64_t length = head.content_length < 0 ? 0 : head.content_length;
    // The bound is checked against the declared length before waiting for the body: with max_body
    // 65536, a Content-Length of 70000 closes the connection at once.
    if (length > static_cast<int64_t>(options.max_body)) {
      Kill(c, "request body over the bound");
      return;
    }
    // Waits until the whole body is in; any bytes after the declared length are ignored.
    if (c->in.size() - head.head_length < static_cast<size_t>(length)) return;
    Complete(c, head, c->in.substr(head.head_length, static_cast<size_t>(length)));
  }

  void Send(Conn* c, const std::string& wire, bool close_only) {
    // The phase is set first so that later reads do not process the request again, even when the
    // connection is killed right away.
    c->phase = Phase::kAnswered;
    if (close_only) {
      Kill(c, "closed without answer");
      return;
    }
    if (!c->QueueOutput(std::vector<uint8_t>(wire.begin(), wire.end()), kOutputLimit)) {
      Kill(c, "output backed up");
      return;
    }
    // The connection closes once the whole answer has been sent.
    c->close_when_sent = true;
    Flush(c);
  }

  // ----------------------------------------------------------- answers

  void Complete(Conn* c, const ZVWebApiHttpHead& head, std::string body) {
    Port& port = ports[c->port_index];
    ZVWebApiRecord rec;
    rec.port_index = c->port_index;
    rec.port = port.number;
    rec.http_method = head.method;
    rec.target = head.target;
    rec.body = std::move(body);
    std::string wire;
    bool close_only = false;
    switch (port.fault) {
      case ZVWebApiFault::kStatus500:
        rec.status = 500;
        wire = ZVWebApiHttp_Answer(500, "text/plain", "Internal Server Error");
        break;
      case ZVWebApiFault::kCloseWithoutAnswer:
        close_only = true;
        break;
      case ZVWebApiFault::kNotJson:
        rec.status = 200;
        wire = ZVWebApiHttp_Answer(200, "text/html", "<html><body>Service unavailable</body></html>");
        break;
      case ZVWebApiFault::kEmpty200:
        rec.status = 200;
        wire = ZVWebApiHttp_Answer(200, kJsonType, "");
        break;
      case ZVWebApiFault::kLarge200:
        rec.status = 200;
        rec.code = "200";
        wire = ZVWebApiHttp_Answer(200, kJsonType, LargeAnswer());
        break;
      case ZVWebApiFault::kNone:
      // Connections accepted before their port was refused are still served normally.
      case ZVWebApiFault::kRefused:
        wire = Serve(&rec);
        break;
    }
    if (head.method == "POST") {
      ZVLog_Printf(0, "WebApiServer: port %u POST %s [%s] -> %d return[%s]", port.number,
                   MaskedTarget(rec.target).c_str(), MaskedBody(rec.body).c_str(), rec.status,
                   ZVLog_Escape(rec.code).c_str());
    } else {
      ZVLog_Printf(0, "WebApiServer: port %u %s %s -> %d", port.number, ZVLog_Escape(rec.http_method).c_str(),
                   MaskedTarget(rec.target).c_str(), rec.status);
    }
    {
      // The record is appended under the lock and notified after it is released, which wakes
      // WaitForRequests.
      std::scoped_lock lock(record_lock);
      records.push_back(rec);
    }
    record_cv.notify_all();
    // The delay applies to every answer, fault answers and close-only included; Periodic sends it
    // at the due time.
    if (port.delay_ms > 0) {
      c->phase = Phase::kDelayed;
      c->due = Clock::now() + std::chrono::milliseconds(port.delay_ms);
      c->pending = std::move(wire);
      c->pending_close_only = close_only;
      return;
    }
    Send(c, wire, close_only);
  }

  // The answer of a request on a port without fault.
  std::string Serve(ZVWebApiRecord* rec) {
    // GET answers mirror the route's HTTP status, or 404 when no route is set.
    if (rec->http_method == "GET") {
      const auto it = routes.find(rec->target);
      rec->status = it == routes.end() ? 404 : it->second.status;
      return ZVWebApiHttp_Answer(rec->status, "text/plain", it == routes.end() ? "Not Found" : it->second.body);
    }
    if (rec->http_method != "POST") {
      rec->status = 405;
      return ZVWebApiHttp_Answer(405, "text/plain", "Method Not Allowed");
    }
    // Every POST gets HTTP 200, and the outcome goes in "return": 402 for no signature, 403 for a
    // bad signature, 401 for an unknown method, or else the code the method sets.
    rec->status = 200;
    const std::vector<ZVWebApiPair> pairs = ZVWebApiForm_Split(rec->body);
    // The API method is recorded even when the signature check then refuses the request.
    if (const std::string* m = ZVWebApiForm_Find(pairs, "method")) rec->api_method = *m;
    ZVWebApiAnswer answer;
    const ZVWebApiCheck check = ZVWebApiForm_Check(pairs, state.web.sign_prefix, state.web.sign_key);
    if (check.verdict == ZVWebApiVerdict::kNoSignature) {
      answer.code = "402";
    } else if (check.verdict == ZVWebApiVerdict::kBadSignature) {
      answer.code = "403";
    } else if (!ZVWebApiMethods_Answer(state, rec->api_method, pairs, &answer)) {
      answer.code = "401";
    }
    if (check.verdict != ZVWebApiVerdict::kSigned) {
      ZVLog_Printf(0, "WebApiServer: request refused: %s", check.why);
    }
    rec->code = answer.code;
    return ZVWebApiHttp_Answer(200, kJsonType, ZVWebApiMethods_Text(answer, return_number));
  }

  // A whole JSON answer of exactly kZVWebApiLargeAnswerBytes.
  std::string LargeAnswer() const {
    // The head is 27 characters, or 25 in number form, and the tail is 2, so the padding fills
    // kZVWebApiLargeAnswerBytes minus 29 or 27; the constant must be at least that large.
    const std::string head = return_number ? R"({"return":200,"padding":")" : R"({"return":"200","padding":")";
    const std::string tail = R"("})";
    std::string out = head;
    out.append(kZVWebApiLargeAnswerBytes - head.size() - tail.size(), 'x');
    out += tail;
    return out;
  }

  // ------------------------------------------------------------ timing

  void Periodic() {
    const Clock::time_point now = Clock::now();
    // A connection still reading after this long from its accept is closed, however much it has
    // sent.
    const auto timeout = std::chrono::milliseconds(options.request_timeout_ms);
    for (auto& [id, c] : conns) {
      if (c->dead) continue;
      if (c->phase == Phase::kReading && now - c->accepted_at > timeout) {
        Kill(c.get(), "no whole request in time");
      } else if (c->phase == Phase::kDelayed && now >= c->due) {
        // The answer is moved out of pending before Send is called.
        const std::string wire = std::move(c->pending);
        Send(c.get(), wire, c->pending_close_only);
      }
    }
  }
};

// ================================================================= public

ZVWebApiServer::ZVWebApiServer() = default;

ZVWebApiServer::~ZVWebApiServer() { Stop(); }

bool ZVWebApiServer::Start(const ZVWebApiServerOptions& options) {
  // Any running server is stopped first, so a second Start reopens everything with the new
  // options.
  Stop();
  if (!ZVServerStart(&impl_, options)) return false;
  std::string list;
  // Lists the port numbers actually bound.
  for (const auto& p : impl_->ports) list += " " + std::to_string(p.number);
  ZVLog_Printf(0, "WebApiServer: %s ports%s", options.bind_address.c_str(), list.c_str());
  return true;
}

void ZVWebApiServer::Stop() { ZVServerStop(&impl_); }

size_t ZVWebApiServer::PortCount() const { return impl_ ? impl_->ports.size() : 0; }

uint16_t ZVWebApiServer::Port(size_t index) const {
  return impl_ && index < impl_->ports.size() ? impl_->ports[index].number : 0;
}

void ZVWebApiServer::RunOnLoop(std::function<void()> fn) {
  // Blocks the caller until fn has run on the loop thread, so setters never race with request
  // handling; it does nothing when the server is not started.
  if (impl_) impl_->loop.RunAndWait(std::move(fn));
}

void ZVWebApiServer::SetFault(size_t index, ZVWebApiFault fault) {
  // An index out of range is ignored inside Impl::SetFault.
  RunOnLoop([this, index, fault] { impl_->SetFault(index, fault); });
}

void ZVWebApiServer::SetDelay(size_t index, uint32_t ms) {
  RunOnLoop([this, index, ms] {
    if (index < impl_->ports.size()) impl_->ports[index].delay_ms = ms;
  });
}

void ZVWebApiServer::SetReturnNumber(bool number) {
  RunOnLoop([this, number] { impl_->return_number = number; });
}

void ZVWebApiServer::SetRoute(const std::string& target, int status, const std::string& body) {
  // Setting the same target again replaces its status and body.
  RunOnLoop([this, target, status, body] { impl_->routes[target] = {status, body}; });
}

void ZVWebApiServer::ClearRoutes() {
  RunOnLoop([this] { impl_->routes.clear(); });
}

size_t ZVWebApiServer::OpenConnections() {
  size_t open = 0;
  // open is written on the loop thread and read only after RunAndWait returns.
  RunOnLoop([this, &open] { open = impl_->LiveConnections(); });
  return open;
}

// Returns a copy taken under the lock; it reads directly and does not go through the loop.
std::vector<ZVWebApiRecord> ZVWebApiServer::Requests() const {
  if (!impl_) return {};
  std::scoped_lock lock(impl_->record_lock);
  return impl_->records;
}

void ZVWebApiServer::ClearRequests() {
  if (!impl_) return;
  std::scoped_lock lock(impl_->record_lock);
  impl_->records.clear();
}

bool ZVWebApiServer::WaitForRequests(size_t count, int timeout_ms) const {
  if (!impl_) return false;
  std::unique_lock lock(impl_->record_lock);
  // Counts every record since the last ClearRequests, not just new ones: with 2 records and a
  // count of 3 it waits for one more. It returns false if the timeout passes first.
  return impl_->record_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [&] { return impl_->records.size() >= count; });
}
