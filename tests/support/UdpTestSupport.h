// Loopback fixtures for the UDP tests: a UDP component made by a manager, a
// plain datagram socket, and a receiver that collects what a component
// delivers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "TcpTestSupport.h"
#include "av_com/net/CZVUDPSocket_C.h"

inline constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order
// Generous: the CI machine may be heavily loaded.
inline constexpr int kUdpWaitMs = 15000;

inline ZVComPtr<CZVUDPSocket_C> MakeUdp(CZVSocketManager_C* manager) {
  IZVComObject* socket = manager->CreateSocket(kZVSocketUDP);
  return ZVComPtr<CZVUDPSocket_C>::Adopt(static_cast<CZVUDPSocket_C*>(static_cast<IZVUDPSocketInterface*>(socket)));
}

// One delivered payload and where it came from.
struct UdpDelivery {
  std::vector<uint8_t> data;
  uint32_t address;
  uint16_t port;
};

// Collects the receive callback's payloads; Wait blocks until a condition on
// them holds.
class UdpCollector {
 public:
  static void OnReceive(const uint8_t* data, int32_t length, int32_t socket_type, const sockaddr_in* sender,
                        void* user) {
    auto* self = static_cast<UdpCollector*>(user);
    std::scoped_lock lock(self->mutex_);
    self->types_.push_back(socket_type);
    self->got_.push_back({std::vector<uint8_t>(data, data + length), sender->sin_addr.s_addr, sender->sin_port});
    self->cond_.notify_all();
  }
  bool WaitFor(size_t count, int timeout_ms = kUdpWaitMs) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return got_.size() >= count; });
  }
  std::vector<UdpDelivery> Got() {
    std::scoped_lock lock(mutex_);
    return got_;
  }
  std::vector<int32_t> Types() {
    std::scoped_lock lock(mutex_);
    return types_;
  }
  size_t Count() {
    std::scoped_lock lock(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<UdpDelivery> got_;
  std::vector<int32_t> types_;
};

// A plain datagram socket on 127.0.0.1.
class PlainUdp {
 public:
  PlainUdp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = a.sin_port;
  }
  ~PlainUdp() { ::close(fd_); }
  PlainUdp(const PlainUdp&) = delete;
  PlainUdp& operator=(const PlainUdp&) = delete;
  uint16_t port() const { return port_; }  // network order
  int fd() const { return fd_; }
  void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = port;
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // One datagram within timeout_ms, or nothing.
  bool Receive(std::vector<uint8_t>* out, int timeout_ms = kUdpWaitMs, sockaddr_in* from = nullptr) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    std::vector<uint8_t> buffer(70000);
    sockaddr_in sender{};
    socklen_t size = sizeof(sender);
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    if (n < 0) return false;
    buffer.resize(static_cast<size_t>(n));
    *out = std::move(buffer);
    if (from != nullptr) *from = sender;
    return true;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Polls a condition until it holds or the time runs out.
inline bool UdpEventually(const std::function<bool()>& condition, int timeout_ms = kUdpWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// Opens a component on 127.0.0.1, any port, delivering to collector.
inline bool OpenOnLoopback(CZVUDPSocket_C* socket, UdpCollector* collector, ZVUDPConnectCallback connect = nullptr) {
  socket->SetBindIP("127.0.0.1");
  return socket->Open(&UdpCollector::OnReceive, collector, connect, 0, nullptr, 0, nullptr, 0, nullptr, nullptr) == 1;
}
