/*
 * Runs each server's poll loop on its own thread and gives the servers the socket plumbing they
 * share. Run rebuilds the poll set every round from the wake-up eventfd, the inputs and the
 * connections the server lists, runs posted tasks, then calls back for each ready descriptor.
 * Other threads reach the loop only through Post and RunAndWait, which queue under task_lock_ and
 * write the eventfd to cut the poll short. QueueOutput fills a connection's output queue and
 * FlushOutput drains it as the socket accepts bytes.
 */
#include "server/common/ZVServerLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <future>
#include <memory>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"

namespace {

// A round ends this often even when nothing happens, so that the servers'
// time-outs and periodic work keep running.
constexpr int kRoundMs = 50;

}  // namespace

std::string ZVServerPeerText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

void ZVServerSetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // F_SETFD sets the descriptor flags, which are separate from the status flags set above, so
  // close-on-exec leaves O_NONBLOCK in place.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int ZVServerListen(in_addr address, uint16_t port, int type, uint16_t* bound, const char* server) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Answers are small and a client waits for each: without this, delayed
  // acknowledgements hold a second small answer back by tens of
  // milliseconds.  Accepted connections inherit it from the listener.
  if (type == SOCK_STREAM) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = address;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 64) != 0)) {
    ZVLog_Printf(0, "%s: cannot bind %s (errno %d)", server, ZVServerPeerText(a).c_str(), errno);
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  // Reads back the bound address, so that a request for port 0 reports the port the kernel chose.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  ZVServerSetNonBlocking(fd);
  return fd;
}

bool ZVServerConn::QueueOutput(const std::vector<uint8_t>& wire, size_t limit) {
  // The limit covers the unsent bytes plus the new ones: with 900 unsent and a limit of 1000, a
  // 200-byte message is refused whole.
  if (out.size() - out_pos + wire.size() > limit) return false;
  out.insert(out.end(), wire.begin(), wire.end());
  return true;
}

bool ZVServerConn::FlushOutput() {
  while (out_pos < out.size()) {
    // MSG_NOSIGNAL turns a peer that closed into an EPIPE error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = send(fd, out.data() + out_pos, out.size() - out_pos, MSG_NOSIGNAL);
    if (n > 0) {
      out_pos += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Compacts only when the sent prefix is larger than the unsent tail: with 6000 sent of
      // 10000, 6000 > 4000, so the 4000 left move to the front.
      if (out_pos > out.size() - out_pos) {
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out_pos));
        out_pos = 0;
      }
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  out.clear();
  out_pos = 0;
  return true;
}

ZVServerAcceptReserve::ZVServerAcceptReserve(const char* server)
    : server_(server), fd_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

ZVServerAcceptReserve::~ZVServerAcceptReserve() {
  if (fd_ >= 0) close(fd_);
}

int ZVServerAcceptReserve::TurnAway(int listen_fd, int error) {
  // A listen queue's worth at most: the loop's other work is not held up.
  constexpr int kMostAtOnce = 64;
  int turned = 0;
  // Closing the reserve frees its number for accept, so each waiting connection can be accepted
  // and closed at once.
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
    for (; turned < kMostAtOnce; ++turned) {
      const int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) break;
      close(fd);
    }
    // Takes the number back for the next shortage. If this open fails, later calls turn nothing
    // away but still log.
    fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  turned_away_ += static_cast<uint64_t>(turned);
  ZVLog_Printf(0, "%s: accept failed (errno %d): %d connection(s) turned away (%llu so far), listener rests %u ms",
               server_, error, turned, static_cast<unsigned long long>(turned_away_), kZVServerAcceptRestMs);
  return turned;
}

ZVServerLoop::~ZVServerLoop() {
  Stop();
  Close();
}

bool ZVServerLoop::Open() {
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return wake_fd_ >= 0;
}

bool ZVServerLoop::Start(Handlers handlers) {
  handlers_ = std::move(handlers);
  // One rest time per input, in the order of handlers_.inputs, sized before the thread starts
  // because Run indexes it; a zero time point means not resting.
  rest_until_.assign(handlers_.inputs.size(), std::chrono::steady_clock::time_point{});
  if (ZVStartThread(&thread_, [this](std::stop_token stop) { Run(stop); })) return true;
  ZVLog_Printf(0, "ServerLoop: the loop thread did not start");
  return false;
}

void ZVServerLoop::Stop() { ZVStopThread(&thread_); }

void ZVServerLoop::Close() {
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

void ZVServerLoop::Post(std::function<void()> fn) {
  {
    std::scoped_lock lock(task_lock_);
    tasks_.push_back(std::move(fn));
  }
  const uint64_t one = 1;
  // Adding to the eventfd counter makes it readable, which ends the loop's poll early. The write's
  // result is ignored.
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void ZVServerLoop::RestInput(int fd, uint32_t ms) {
  for (size_t i = 0; i < handlers_.inputs.size(); ++i) {
    if (handlers_.inputs[i].fd == fd) rest_until_[i] = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
}

bool ZVServerLoop::InputResting(int fd) const {
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < handlers_.inputs.size(); ++i) {
    if (handlers_.inputs[i].fd == fd && now < rest_until_[i]) return true;
  }
  return false;
}

void ZVServerLoop::RunAndWait(std::function<void()> fn) {
  // The promise is held in a shared_ptr because the posted std::function must be copyable and a
  // promise is move-only.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  Post([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  // Blocks until the loop has run the task. Called on the loop thread, it would wait on itself
  // forever.
  f.wait();
}

void ZVServerLoop::RunTasks() {
  std::vector<std::function<void()>> todo;
  {
    std::scoped_lock lock(task_lock_);
    // Swapping lets the tasks run without the lock, so a task may Post again; what it posts runs
    // in the next round.
    todo.swap(tasks_);
  }
  for (auto& fn : todo) fn();
}

void ZVServerLoop::Run(std::stop_token stop) {
  // A stop wakes the poll; the round it ends still runs what was posted.
  std::stop_callback wake(stop, [this] { Post([] {}); });
  std::vector<pollfd> fds;
  std::vector<Watch> watches;
  const size_t first_conn = 1 + handlers_.inputs.size();
  while (!stop.stop_requested()) {
    fds.clear();
    watches.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    // A resting input is left out (poll skips a negative descriptor); the
    // round's time-out brings it back.
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < handlers_.inputs.size(); ++i) {
      fds.push_back({now < rest_until_[i] ? -1 : handlers_.inputs[i].fd, POLLIN, 0});
    }
    handlers_.connections(&watches);
    for (const Watch& w : watches) {
      // A held connection with nothing to send is left out altogether: a
      // hang-up it reports would otherwise wake every round unread.
      const short events = static_cast<short>((w.read_held ? 0 : POLLIN) | (w.output_waiting ? POLLOUT : 0));
      fds.push_back({events == 0 ? -1 : w.fd, events, 0});
    }
    const int n = poll(fds.data(), fds.size(), kRoundMs);
    // An interrupted poll still runs the round. Any other poll error ends the loop, and the run
    // below still executes the pending tasks.
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      while (read(wake_fd_, &v, sizeof v) > 0) {
      }
    }
    RunTasks();
    for (size_t i = 0; i < handlers_.inputs.size(); ++i) {
      if (fds[1 + i].revents & POLLIN) handlers_.inputs[i].ready();
    }
    for (size_t i = 0; i < watches.size(); ++i) {
      const short re = fds[first_conn + i].revents;
      if (re == 0) continue;
      // A hang-up or error counts as readable, so the server's read sees the end of stream or the
      // error.
      handlers_.connection_ready(watches[i].id, (re & (POLLIN | POLLHUP | POLLERR)) != 0, (re & POLLOUT) != 0);
    }
    handlers_.round_done();
  }
  // After a stop, tasks posted since the last round still run, which releases any caller waiting
  // in RunAndWait.
  RunTasks();
}
