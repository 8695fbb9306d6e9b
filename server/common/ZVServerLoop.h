// What the local test servers share: the loop thread that polls their
// sockets and runs the work other threads post to it, and the record of one
// accepted TCP connection with its queue of output.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "av_com/comHelper/ZVMutex.h"

// "a.b.c.d:port" for the log.
std::string ZVServerPeerText(const sockaddr_in& a);
// Non-blocking and closed on exec.
void ZVServerSetNonBlocking(int fd);
// A non-blocking socket of this type bound to address:port (0: an ephemeral
// port), listening if it is a stream socket; its port in host order goes to
// *bound.  -1 on failure, logged once under the server's name.
int ZVServerListen(in_addr address, uint16_t port, int type, uint16_t* bound, const char* server);

// Why ZVServerConn::ReadAvailable stopped.
enum class ZVServerReadEnd { kDrained, kStopped, kPeerClosed, kError };
// Why the connection is to be closed after such an end, or null.
inline const char* ZVServerReadEndReason(ZVServerReadEnd end) {
  if (end == ZVServerReadEnd::kPeerClosed) return "peer closed";
  if (end == ZVServerReadEnd::kError) return "receive error";
  return nullptr;
}

// One accepted connection.  Touched only on the loop thread.
struct ZVServerConn {
  uint32_t id = 0;
  int fd = -1;
  sockaddr_in peer{};
  std::vector<uint8_t> out;
  size_t out_pos = 0;
  bool dead = false;
  // Closed once all that is queued has been sent.
  bool close_when_sent = false;
  // Not read while set (the server holds the peer back); what he sends
  // waits in the kernel, and TCP's flow control holds him.
  bool read_held = false;

  bool OutputWaiting() const { return out_pos < out.size(); }
  size_t Queued() const { return out.size() - out_pos; }
  // Appends wire bytes; false (nothing queued) when the output would back
  // up beyond limit, the sign of a peer that does not read.
  [[nodiscard]] bool QueueOutput(const std::vector<uint8_t>& wire, size_t limit);
  // Sends what the socket takes now; false on a send error.  What was sent
  // is given back once it is more than what waits, so a peer that reads
  // on without ever catching up does not grow the buffer.
  [[nodiscard]] bool FlushOutput();

  // Receives until the socket has nothing more, the peer closed, an error,
  // or take(data, n) returned false (kStopped); at most chunk bytes (up to
  // 64 KB) a time.
  template <class Take>
  [[nodiscard]] ZVServerReadEnd ReadAvailable(Take take, size_t chunk = 65536) {
    uint8_t buf[65536];
    const size_t most = chunk < sizeof buf ? chunk : sizeof buf;
    for (;;) {
      const ssize_t n = recv(fd, buf, most, 0);
      if (n > 0) {
        if (!take(static_cast<const uint8_t*>(buf), static_cast<size_t>(n))) return ZVServerReadEnd::kStopped;
        continue;
      }
      if (n == 0) return ZVServerReadEnd::kPeerClosed;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ZVServerReadEnd::kDrained;
      if (errno == EINTR) continue;
      return ZVServerReadEnd::kError;
    }
  }
};

// The connection of this id in conns (a map from ids to owners of records
// derived from ZVServerConn), or null.
template <class Conns>
auto* ZVServerFind(Conns& conns, uint32_t id) {
  auto it = conns.find(id);
  return it == conns.end() ? nullptr : it->second.get();
}

class ZVServerLoop;

// A descriptor held back for the accept path.  When the process has no
// descriptor left, a waiting connection can neither be accepted nor leave
// the listen queue, and the listener stays readable: the loop would spin on
// it.  Giving this one up lets each waiting connection be accepted and
// closed at once.  Loop thread.
class ZVServerAcceptReserve {
 public:
  explicit ZVServerAcceptReserve(const char* server);
  ~ZVServerAcceptReserve();
  ZVServerAcceptReserve(const ZVServerAcceptReserve&) = delete;
  ZVServerAcceptReserve& operator=(const ZVServerAcceptReserve&) = delete;

  // Accepts and closes what waits on listen_fd (at most a listen queue's
  // worth); one log line names why (error) and how many so far.  The
  // count turned away now.
  int TurnAway(int listen_fd, int error);

 private:
  const char* server_;
  int fd_ = -1;
  uint64_t turned_away_ = 0;
};

// How long a listener rests after accepting failed for want of descriptors
// or memory: the loop's other work goes on meanwhile.
inline constexpr uint32_t kZVServerAcceptRestMs = 100;

// Closes the oldest (lowest id) live connection of conns for which
// pick(conn) holds: kill(conn, why) marks it dead and its descriptor is
// closed now, not at the next reap, so accept can have the number.  Whether
// one was closed.  Loop thread.
template <class Conns, class Pick, class Kill>
bool ZVServerCloseOldest(Conns& conns, Pick pick, Kill kill, const char* why) {
  for (auto& [id, c] : conns) {
    if (c->dead || c->fd < 0 || !pick(c.get())) continue;
    kill(c.get(), why);
    shutdown(c->fd, SHUT_RDWR);
    close(c->fd);
    c->fd = -1;
    return true;
  }
  return false;
}

// Accepts every connection waiting on listen_fd into conns (a map from ids
// to owners of records derived from ZVServerConn).  refuse(peer) returns
// true for one to turn away, after logging why; it is closed at once.  Each
// other one gets a record with the next id from *next_id, its descriptor
// (non-blocking) and peer, which setup(record) completes before the record
// joins conns.  Out of descriptors, evict() may close a connection the
// server can best spare (true when it did) and accepting goes on; else what
// waits is turned away through reserve and the listener rests in loop for
// kZVServerAcceptRestMs.  Loop thread.
template <class Conns, class Refuse, class Setup, class Evict>
void ZVServerAcceptAll(int listen_fd, Conns& conns, uint32_t* next_id, Refuse refuse, Setup setup, Evict evict,
                       ZVServerAcceptReserve& reserve, ZVServerLoop& loop);

// Closes and forgets the connections that died// Closes and forgets the connections that died, after marking dead those
// that were to close once their output was sent.  conns maps ids to owners
// of records derived from ZVServerConn; kill(conn, why) marks one dead.
template <class Conns, class Kill>
void ZVServerReap(Conns& conns, Kill kill) {
  for (auto it = conns.begin(); it != conns.end();) {
    auto* c = it->second.get();
    if (c->close_when_sent && !c->OutputWaiting()) kill(c, "closed after sending");
    if (c->dead) {
      if (c->fd >= 0) {
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
      }
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

// The loop thread of a server.  Each round polls the wake-up descriptor,
// the server's listening and datagram sockets and its connections, runs the
// posted work, and then calls the server back for what became ready.
class ZVServerLoop {
 public:
  // A socket watched for input for the loop's whole life.
  struct Input {
    int fd = -1;
    std::function<void()> ready;
  };
  // A connection watched in one round.
  struct Watch {
    uint32_t id = 0;
    int fd = -1;
    bool output_waiting = false;
    bool read_held = false;  // watched for output (if any) only
  };
  // All called on the loop thread.
  struct Handlers {
    std::vector<Input> inputs;
    // Appends the connections to watch this round.
    std::function<void(std::vector<Watch>*)> connections;
    // A watched connection became readable (or hung up) and/or writable.
    // Called after the posted work ran, which may have closed it: look the
    // id up again.
    std::function<void(uint32_t id, bool readable, bool writable)> connection_ready;
    // Once a round, after the connections were served.
    std::function<void()> round_done;
  };

  ZVServerLoop() = default;
  ~ZVServerLoop();  // stops, joins and closes
  ZVServerLoop(const ZVServerLoop&) = delete;
  ZVServerLoop& operator=(const ZVServerLoop&) = delete;

  // Makes the wake-up descriptor; false when it cannot be made.
  bool Open();
  // Starts the thread; false (logged) when the system has none to give.
  [[nodiscard]] bool Start(Handlers handlers);
  // Lets the thread finish its round, run what is still posted, and end;
  // joins it.  Never from the loop thread.
  void Stop();
  // Closes the wake-up descriptor; after Stop.
  void Close();

  // Any thread: fn runs on the loop thread at the start of its next round.
  void Post(std::function<void()> fn);
  // Loop thread: the input of this descriptor is not watched for ms.
  void RestInput(int fd, uint32_t ms);
  // Loop thread (or after Stop): whether that input rests now.
  bool InputResting(int fd) const;
  // Any thread but the loop's: posts fn and waits until it has run.
  void RunAndWait(std::function<void()> fn);

 private:
  void Run(std::stop_token stop);
  void RunTasks();

  Handlers handlers_;
  // Per input: until when it rests.
  std::vector<std::chrono::steady_clock::time_point> rest_until_;
  int wake_fd_ = -1;
  ZVMutex task_lock_;
  std::vector<std::function<void()>> tasks_;
  std::jthread thread_;  // last: ends before the members it uses
};

// Sets the handlers that watch every connection of conns (see
// ZVServerReap): read(c) runs for a live connection that has input or hung
// up and whose reading is not held, then flush(c) if it is still alive and
// its socket takes output.
template <class Conns, class Read, class Flush>
void ZVServerWatchConnections(ZVServerLoop::Handlers* h, Conns& conns, Read read, Flush flush) {
  h->connections = [&conns](std::vector<ZVServerLoop::Watch>* w) {
    for (auto& [id, c] : conns) w->push_back({id, c->fd, c->OutputWaiting(), c->read_held});
  };
  h->connection_ready = [&conns, read, flush](uint32_t id, bool readable, bool writable) {
    auto* c = ZVServerFind(conns, id);
    if (c == nullptr || c->dead) return;
    if (readable && !c->read_held) read(c);
    if (!c->dead && writable) flush(c);
  };
}

// The start the servers share: *impl becomes a fresh record with the
// options, opened (its Open makes the sockets, the loop's wake-up and any
// thread of its own) and its loop thread running with its LoopHandlers();
// on failure what it opened is closed again (CloseAll) and *impl stays
// empty.  Not from the loop thread.
template <class Impl, class Options>
[[nodiscard]] bool ZVServerStart(std::unique_ptr<Impl>* impl, const Options& options) {
  auto made = std::make_unique<Impl>();
  made->options = options;
  if (!made->Open() || !made->loop.Start(made->LoopHandlers())) {
    made->CloseAll();
    return false;
  }
  *impl = std::move(made);
  return true;
}

// The stop they share: the loop thread ends (joined), then CloseAll closes
// what Open made, and the record goes.  Nothing when *impl is empty.  Not
// from the loop thread.
template <class Impl>
void ZVServerStop(std::unique_ptr<Impl>* impl) {
  if (!*impl) return;
  (*impl)->loop.Stop();
  (*impl)->CloseAll();
  impl->reset();
}

template <class Conns, class Refuse, class Setup, class Evict>
void ZVServerAcceptAll(int listen_fd, Conns& conns, uint32_t* next_id, Refuse refuse, Setup setup, Evict evict,
                       ZVServerAcceptReserve& reserve, ZVServerLoop& loop) {
  using Record = typename Conns::mapped_type::element_type;
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = accept(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if ((error == EMFILE || error == ENFILE) && evict()) continue;
      reserve.TurnAway(listen_fd, error);
      loop.RestInput(listen_fd, kZVServerAcceptRestMs);
      return;
    }
    if (refuse(peer)) {
      close(fd);
      continue;
    }
    ZVServerSetNonBlocking(fd);
    auto c = std::make_unique<Record>();
    c->id = (*next_id)++;
    c->fd = fd;
    c->peer = peer;
    setup(c.get());
    const uint32_t id = c->id;
    conns[id] = std::move(c);
  }
}
