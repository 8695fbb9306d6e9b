#include "av_com/net/ZVSocketGroup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"

namespace {

// Time-outs bound how late a pass notices work nobody woke it for.
constexpr int kSendPollMs = 10;
constexpr int kTcpReceivePollMs = 100;
constexpr int kUdpReceivePollMs = 10;

struct Polled {
  ZVSocketGroupMember* socket;
  int fd;
};

// revents of the socket polled with that descriptor, 0 when it was not.
short EventsOf(const std::vector<Polled>& polled, const std::vector<pollfd>& fds, ZVSocketGroupMember* socket, int fd) {
  for (size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].socket == socket && polled[i].fd == fd) return fds[i + 1].revents;
  }
  return 0;
}

int PollWith(std::vector<pollfd>& fds, const ZVWakeFd& wake, int timeout_ms) {
  fds[0] = pollfd{wake.fd(), POLLIN, 0};
  const int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n > 0 && (fds[0].revents & POLLIN) != 0) const_cast<ZVWakeFd&>(wake).Drain();
  return n;
}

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
  running_ = true;
  if (!ZVStartThread(&send_thread_, [this](std::stop_token stop) { SendLoop(stop); }) ||
      !ZVStartThread(&receive_thread_, [this](std::stop_token stop) { ReceiveLoop(stop); })) {
    ZVLog_Printf(0, "TCP group thread not started");
    Stop();
    return false;
  }
  return true;
}

void ZVTCPSocketGroup::Stop() {
  running_ = false;
  ZVStopThread(&send_thread_);
  ZVStopThread(&receive_thread_);
  std::scoped_lock lock(lock_);
  while (count_ > 0) RemoveLocked(sockets_[count_ - 1]);
}

void ZVTCPSocketGroup::SendLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { send_wake_.Signal(); });
  std::vector<Polled> polled;
  std::vector<pollfd> fds;
  while (running_ && !stop.stop_requested()) {
    polled.clear();
    fds.assign(1, pollfd{});
    {
      std::scoped_lock lock(send_pass_lock_);
      for (int i = 0; i < count_; ++i) {
        ZVSocketGroupMember* s = sockets_[i];
        const int fd = s->MemberDescriptor();
        if (fd > 0 && !s->MemberHasError() && s->MemberWantsSend()) {
          polled.push_back({s, fd});
          fds.push_back(pollfd{fd, POLLOUT, 0});
        }
      }
    }
    // With nothing to send this is the pause until a sender wakes us.
    const int n = PollWith(fds, send_wake_, kSendPollMs);
    if (n <= 0 || polled.empty()) continue;
    std::scoped_lock lock(send_pass_lock_);
    for (int i = count_ - 1; i >= 0; --i) {
      ZVSocketGroupMember* s = sockets_[i];
      const short ev = EventsOf(polled, fds, s, s->MemberDescriptor());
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
  std::vector<Polled> polled;
  std::vector<pollfd> fds;
  std::vector<ZVSocketGroupMember*> dead;
  while (running_ && !stop.stop_requested()) {
    polled.clear();
    fds.assign(1, pollfd{});
    bool any_dead = false;
    {
      std::scoped_lock lock(lock_);
      for (int i = 0; i < count_; ++i) {
        ZVSocketGroupMember* s = sockets_[i];
        const int fd = s->MemberDescriptor();
        if (!s->MemberHasError() && fd > 0) {
          polled.push_back({s, fd});
          fds.push_back(pollfd{fd, POLLIN, 0});
        } else {
          s->MemberSetError(true);
          any_dead = true;
        }
      }
    }
    const int n = any_dead ? PollWith(fds, receive_wake_, 0) : PollWith(fds, receive_wake_, kTcpReceivePollMs);
    if (n <= 0 && !any_dead) continue;
    bool emptied = false;
    {
      std::scoped_lock lock(lock_);
      dead.clear();
      for (int i = count_ - 1; i >= 0; --i) {
        ZVSocketGroupMember* s = sockets_[i];
        const short ev = EventsOf(polled, fds, s, s->MemberDescriptor());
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
  running_ = true;
  if (!ZVStartThread(&receive_thread_, [this](std::stop_token stop) { ReceiveLoop(stop); })) {
    ZVLog_Printf(0, "UDP group thread not started");
    running_ = false;
    return false;
  }
  return true;
}

void ZVUDPSocketGroup::Stop() {
  running_ = false;
  ZVStopThread(&receive_thread_);
  std::scoped_lock lock(lock_);
  while (count_ > 0) RemoveLocked(sockets_[count_ - 1]);
}

void ZVUDPSocketGroup::ReceiveLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { receive_wake_.Signal(); });
  std::vector<Polled> polled;
  std::vector<pollfd> fds;
  while (running_ && !stop.stop_requested()) {
    polled.clear();
    fds.assign(1, pollfd{});
    {
      std::scoped_lock lock(lock_);
      for (int i = 0; i < count_; ++i) {
        const int fd = sockets_[i]->MemberDescriptor();
        if (fd > 0) {
          polled.push_back({sockets_[i], fd});
          fds.push_back(pollfd{fd, POLLIN, 0});
        }
      }
    }
    const int n = PollWith(fds, receive_wake_, polled.empty() ? kTcpReceivePollMs : kUdpReceivePollMs);
    if (n <= 0 || polled.empty()) continue;
    std::scoped_lock lock(lock_);
    for (int i = count_ - 1; i >= 0; --i) {
      ZVSocketGroupMember* s = sockets_[i];
      if ((EventsOf(polled, fds, s, s->MemberDescriptor()) & (POLLIN | POLLERR)) != 0) s->MemberReceiveStep();
    }
  }
}
