// A lossy path between two UDP ends on loopback: every datagram from one
// end is forwarded to the other, unless a seeded random draw drops it; it
// may also be sent twice or held back so that later ones overtake it.  The
// kernel has no netem, so this stands in for a bad network.
//
// Held datagrams wait a few milliseconds, or, in stepped mode, one to three
// calls of Step: a test that runs its ends on a clock of its own moves the
// path's time with that clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

struct ZvLossConfig {
  // Chance of dropping a first transmission of reliable data ('U' 'D').
  double data_loss = 0;
  // Chance of dropping any other datagram (retransmissions, lists, probes).
  double other_loss = 0;
  double duplicate = 0;
  double reorder = 0;
  uint32_t seed = 1;
  // Held datagrams wait for Step calls instead of the wall clock.
  bool stepped = false;
};

class ZvLossyForwarder {
 public:
  // a_port and b_port: the two ends on 127.0.0.1, network order.
  ZvLossyForwarder(const ZvLossConfig& config, uint16_t a_port, uint16_t b_port)
      : config_(config), a_port_(a_port), b_port_(b_port), random_(config.seed) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = a.sin_port;
    const int buffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    thread_ = std::thread([this] { Run(); });
  }
  ~ZvLossyForwarder() {
    running_ = false;
    thread_.join();
    ::close(fd_);
  }
  ZvLossyForwarder(const ZvLossyForwarder&) = delete;
  ZvLossyForwarder& operator=(const ZvLossyForwarder&) = delete;

  uint16_t port() const { return port_; }  // network order
  // Datagrams from the first end, and how many of them were dropped.
  int64_t FromASeen() const { return from_a_seen_; }
  int64_t FromADropped() const { return from_a_dropped_; }
  int64_t DataSeen() const { return data_seen_; }
  int64_t DataDropped() const { return data_dropped_; }
  int64_t HeldCount() {
    std::scoped_lock lock(mutex_);
    return static_cast<int64_t>(held_.size());
  }
  // Datagrams received from and sent to each end (A first).
  int64_t ReceivedFrom(bool a) const { return a ? received_from_a_ : received_from_b_; }
  int64_t SentTo(bool a) const { return a ? sent_to_a_ : sent_to_b_; }
  // Datagrams received whose fate (sent, dropped or held) is decided.
  int64_t Decided() const { return decided_; }

  // Stepped mode: one step of the path's time; held datagrams that are due
  // go out now.
  void Step() {
    ++step_;
    ReleaseDue();
  }

 private:
  struct Held {
    std::chrono::steady_clock::time_point due;
    int64_t due_step;
    std::vector<uint8_t> bytes;
    uint16_t to;
  };

  void SendTo(const std::vector<uint8_t>& bytes, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = port;
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) return;
    ++(port == a_port_ ? sent_to_a_ : sent_to_b_);
  }

  bool Draw(double chance) { return std::uniform_real_distribution<double>(0, 1)(random_) < chance; }

  void Hold(const std::vector<uint8_t>& bytes, uint16_t to) {
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(500, 3000)(random_));
    const int64_t steps = std::uniform_int_distribution<int>(1, 3)(random_);
    std::scoped_lock lock(mutex_);
    held_.push_back({std::chrono::steady_clock::now() + delay, step_ + steps, bytes, to});
  }

  void Forward(std::vector<uint8_t> bytes, uint16_t from) {
    Decide(std::move(bytes), from);
    ++decided_;
  }

  void Decide(std::vector<uint8_t> bytes, uint16_t from) {
    ++(from == a_port_ ? received_from_a_ : received_from_b_);
    const uint16_t to = from == a_port_ ? b_port_ : from == b_port_ ? a_port_ : 0;
    if (to == 0) return;
    const bool first_data = bytes.size() >= 2 && bytes[0] == 'U' && bytes[1] == 'D';
    if (first_data) ++data_seen_;
    if (from == a_port_) ++from_a_seen_;
    if (Draw(first_data ? config_.data_loss : config_.other_loss)) {
      if (first_data) ++data_dropped_;
      if (from == a_port_) ++from_a_dropped_;
      return;
    }
    if (Draw(config_.reorder)) {
      Hold(bytes, to);
    } else {
      SendTo(bytes, to);
    }
    if (Draw(config_.duplicate)) Hold(bytes, to);
  }

  void ReleaseDue() {
    std::vector<Held> due;
    {
      std::scoped_lock lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      for (auto it = held_.begin(); it != held_.end();) {
        if (config_.stepped ? it->due_step <= step_ : it->due <= now) {
          due.push_back(std::move(*it));
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const Held& h : due) SendTo(h.bytes, h.to);
  }

  void Run() {
    std::vector<uint8_t> buffer(70000);
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 1);
      for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0) break;
        Forward(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), from.sin_port);
      }
      if (!config_.stepped) ReleaseDue();
    }
  }

  ZvLossConfig config_;
  uint16_t a_port_;
  uint16_t b_port_;
  std::mt19937 random_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int64_t> step_{0};
  std::atomic<int64_t> decided_{0};
  std::atomic<int64_t> received_from_a_{0};
  std::atomic<int64_t> received_from_b_{0};
  std::atomic<int64_t> sent_to_a_{0};
  std::atomic<int64_t> sent_to_b_{0};
  std::atomic<int64_t> from_a_seen_{0};
  std::atomic<int64_t> from_a_dropped_{0};
  std::atomic<int64_t> data_seen_{0};
  std::atomic<int64_t> data_dropped_{0};
  std::mutex mutex_;
  std::vector<Held> held_;
  std::atomic<bool> running_{true};
  std::thread thread_;  // last: started after the rest exists
};
