#include "av_com/net/ZVSocketGroup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"

namespace {

// Time-outs bound how late a pass notices work nobody woke it for: a
// socket that wants to send but has no descriptor yet (still connecting),
// and a TCP socket whose error another thread set (its report and removal
// happen on the receive thread).  Everything else wakes the thread: Add,
// the stop, a sender that finds the send thread idle, and the sockets'
// own descriptors, so without such work the threads sleep.
constexpr int kSendPollMs = 10;
constexpr int kTcpReceivePollMs = 100;
constexpr int kNoTimeout = -1;

// The descriptors one pass of a group thread polls: the wake descriptor
// first, then each socket's with the events it waits for.
class PollSet {
 public:
  void Clear() {
    polled_.clear();
    fds_.assign(1, pollfd{});
  }
  void Add(ZVSocketGroupMember* socket, int fd, short events) {
    polled_.push_back({socket, fd});
    fds_.push_back(pollfd{fd, events, 0});
  }
  bool Empty() const { return polled_.empty(); }

  // Polls with the wake descriptor and drains it when it woke the pass.
  int Poll(ZVWakeFd& wake, int timeout_ms) {
    fds_[0] = pollfd{wake.fd(), POLLIN, 0};
    const int n = ::poll(fds_.data(), fds_.size(), timeout_ms);
    if (n > 0 && (fds_[0].revents & POLLIN) != 0) wake.Drain();
    return n;
  }

  // revents of the socket polled with that descriptor, 0 when it was not.
  short EventsOf(ZVSocketGroupMember* socket, int fd) const {
    for (size_t i = 0; i < polled_.size(); ++i) {
      if (polled_[i].socket == socket && polled_[i].fd == fd) return fds_[i + 1].revents;
    }
    return 0;
  }

 private:
  struct Polled {
    ZVSocketGroupMember* socket;
    int fd;
  };
  std::vector<Polled> polled_;
  std::vector<pollfd> fds_ = std::vector<pollfd>(1);
};

}  // namespace

ZVWakeFd::ZVWakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) ZVLog_Printf(0, "eventfd failed, errno %d", errno);
}

ZVWakeFd::~ZVWakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void ZVWakeFd::Signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof(one));
}

void ZVWakeFd::Drain() {
  if (fd_ < 0) return;
  uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof(value));
}

int ZVSocketGroup::Count() {
  std::scoped_lock lock(lock_);
  return count_;
}

int ZVSocketGroup::IndexLocked(ZVSocketGroupMember* socket) const {
  for (int i = 0; i < count_; ++i) {
    if (sockets_[i] == socket) return i;
  }
  return -1;
}

bool ZVSocketGroup::Add(ZVSocketGroupMember* socket) {
  {
    std::scoped_lock lock(lock_);
    std::scoped_lock pass(send_pass_lock_);
    if (IndexLocked(socket) >= 0) return true;
    if (count_ >= kMaxSockets) return false;
    sockets_[count_++] = socket;
    socket->MemberSetGroup(this);
  }
  WakeReceive();
  WakeSend();
  return true;
}

bool ZVSocketGroup::RemoveLocked(ZVSocketGroupMember* socket) {
  std::scoped_lock pass(send_pass_lock_);
  const int i = IndexLocked(socket);
  if (i < 0) return false;
  for (int k = i; k + 1 < count_; ++k) sockets_[k] = sockets_[k + 1];
  sockets_[--count_] = nullptr;
  socket->MemberSetGroup(nullptr);
  return true;
}

void ZVSocketGroup::RemoveAll() {
  std::scoped_lock lock(lock_);
  while (count_ > 0) RemoveLocked(sockets_[count_ - 1]);
}

bool ZVSocketGroup::Remove(ZVSocketGroupMember* socket) {
  bool emptied = false;
  {
    std::scoped_lock lock(lock_);
    if (!RemoveLocked(socket)) return false;
    emptied = count_ == 0;
  }
  if (emptied && on_empty_) on_empty_();
  return true;
}

bool ZVTCPSocketGroup::Start() {
  if (!ZVStartThread(&send_thread_, [this](std::stop_token stop) { SendLoop(stop); }) ||
      !ZVStartThread(&receive_thread_, [this](std::stop_token stop) { ReceiveLoop(stop); })) {
    ZVLog_Printf(0, "TCP group thread not started");
    Stop();
    return false;
  }
  return true;
}

void ZVTCPSocketGroup::Stop() {
  ZVStopThread(&send_thread_);
  ZVStopThread(&receive_thread_);
  RemoveAll();
}

void ZVTCPSocketGroup::SendLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { send_wake_.Signal(); });
  PollSet polled;
  while (!stop.stop_requested()) {
    polled.Clear();
    bool unpolled_work = false;
    {
      std::scoped_lock lock(send_pass_lock_);
      for (int i = 0; i < count_; ++i) {
        ZVSocketGroupMember* s = sockets_[i];
        const int fd = s->MemberDescriptor();
        if (fd > 0 && !s->MemberHasError()) {
          if (s->MemberWantsSend()) polled.Add(s, fd, POLLOUT);
        } else if (!s->MemberHasError() && s->MemberWantsSend()) {
          unpolled_work = true;
        }
      }
    }
    // With nothing to send this is the pause until a sender wakes us (a
    // socket found idle here wakes the thread at its next send).
    const int n = polled.Poll(send_wake_, unpolled_work ? kSendPollMs : kNoTimeout);
    if (n <= 0 || polled.Empty()) continue;
    std::scoped_lock lock(send_pass_lock_);
    for (int i = count_ - 1; i >= 0; --i) {
      ZVSocketGroupMember* s = sockets_[i];
      const short ev = polled.EventsOf(s, s->MemberDescriptor());
      if ((ev & (POLLERR | POLLNVAL)) != 0) {
        s->MemberSetError(true);
      } else if ((ev & (POLLOUT | POLLHUP)) != 0) {
        s->MemberSendStep();
      }
    }
  }
}

void ZVTCPSocketGroup::ReceiveLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { receive_wake_.Signal(); });
  PollSet polled;
  std::vector<ZVSocketGroupMember*> dead;
  while (!stop.stop_requested()) {
    polled.Clear();
    bool any_dead = false;
    {
      std::scoped_lock lock(lock_);
      for (int i = 0; i < count_; ++i) {
        ZVSocketGroupMember* s = sockets_[i];
        const int fd = s->MemberDescriptor();
        if (!s->MemberHasError() && fd > 0) {
          polled.Add(s, fd, POLLIN);
        } else {
          s->MemberSetError(true);
          any_dead = true;
        }
      }
    }
    const int n = polled.Poll(receive_wake_, any_dead ? 0 : kTcpReceivePollMs);
    if (n <= 0 && !any_dead) continue;
    bool emptied = false;
    {
      std::scoped_lock lock(lock_);
      dead.clear();
      for (int i = count_ - 1; i >= 0; --i) {
        ZVSocketGroupMember* s = sockets_[i];
        const short ev = polled.EventsOf(s, s->MemberDescriptor());
        if ((ev & POLLNVAL) != 0) {
          ZVLog_Printf(0, "ThreadRcvTCPData_C select exception pTCP:%p !", static_cast<void*>(s));
          s->MemberSetError(true);
        } else if ((ev & (POLLIN | POLLHUP | POLLERR)) != 0) {
          s->MemberReceiveStep();
        }
        if (s->MemberHasError()) dead.push_back(s);
      }
      // Reported here, under the group lock like every other callback of
      // the socket, and taken out of the group in the same hold: no other
      // thread can destroy a socket between its report and its removal.
      for (ZVSocketGroupMember* s : dead) {
        s->MemberReportDisconnect();
        RemoveLocked(s);
      }
      emptied = !dead.empty() && count_ == 0;
    }
    if (emptied && on_empty_) on_empty_();
  }
}

bool ZVUDPSocketGroup::Start() {
  if (!ZVStartThread(&receive_thread_, [this](std::stop_token stop) { ReceiveLoop(stop); })) {
    ZVLog_Printf(0, "UDP group thread not started");
    return false;
  }
  return true;
}

void ZVUDPSocketGroup::Stop() {
  ZVStopThread(&receive_thread_);
  RemoveAll();
}

void ZVUDPSocketGroup::ReceiveLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { receive_wake_.Signal(); });
  PollSet polled;
  while (!stop.stop_requested()) {
    polled.Clear();
    {
      std::scoped_lock lock(lock_);
      for (int i = 0; i < count_; ++i) {
        const int fd = sockets_[i]->MemberDescriptor();
        if (fd > 0) {
          polled.Add(sockets_[i], fd, POLLIN);
        }
      }
    }
    // Datagrams arrive on the polled descriptors and Add wakes the thread
    // for a new socket: no time-out is needed.
    const int n = polled.Poll(receive_wake_, kNoTimeout);
    if (n <= 0 || polled.Empty()) continue;
    std::scoped_lock lock(lock_);
    for (int i = count_ - 1; i >= 0; --i) {
      ZVSocketGroupMember* s = sockets_[i];
      if ((polled.EventsOf(s, s->MemberDescriptor()) & (POLLIN | POLLERR)) != 0) s->MemberReceiveStep();
    }
  }
}
