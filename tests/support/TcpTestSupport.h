// Loopback fixtures for the TCP tests: a manager, plain listening and peer
// sockets, and a receiver that collects what a component delivers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/CZVTCPSocket_C.h"

inline ZVComPtr<CZVSocketManager_C> MakeManager() {
  void* out = nullptr;
  CZVSocketManager_C_CreateInstance(nullptr, CLSID_ZVSocketManager, &out);
  return ZVComPtr<CZVSocketManager_C>::Adopt(
      static_cast<CZVSocketManager_C*>(static_cast<IZVSocketManagerInterface*>(out)));
}

inline ZVComPtr<CZVTCPSocket_C> MakeTcp(CZVSocketManager_C* manager, uint32_t type) {
  IZVComObject* socket = manager->CreateSocket(type);
  return ZVComPtr<CZVTCPSocket_C>::Adopt(static_cast<CZVTCPSocket_C*>(static_cast<IZVTCPSocketInterface*>(socket)));
}

// A plain listening socket on 127.0.0.1 (or the loopback address given),
// ephemeral port.
class PlainListener {
 public:
  explicit PlainListener(int receive_buffer = 0, const char* address = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address != nullptr ? inet_addr(address) : htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 128);
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = a.sin_port;
  }
  ~PlainListener() { ::close(fd_); }
  uint16_t port() const { return port_; }  // network order
  // -1 after two seconds without a connection.
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A plain client connected to a port on 127.0.0.1.
inline int PlainConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = port;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Collects payloads and disconnection reports of one component.
class Receiver {
 public:
  static void Callback(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface*, void* user) {
    auto* self = static_cast<Receiver*>(user);
    std::scoped_lock lock(self->mutex_);
    if (data == nullptr && length == 0) {
      ++self->disconnects_;
    } else {
      self->payloads_.emplace_back(data, data + length);
    }
    self->cond_.notify_all();
  }
  // Waits until n payloads arrived (or timeout_ms passed).
  bool WaitPayloads(size_t n, int timeout_ms = 5000) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return payloads_.size() >= n; });
  }
  bool WaitDisconnects(int n, int timeout_ms = 5000) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return disconnects_ >= n; });
  }
  std::vector<std::vector<uint8_t>> Payloads() {
    std::scoped_lock lock(mutex_);
    return payloads_;
  }
  int Disconnects() {
    std::scoped_lock lock(mutex_);
    return disconnects_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::vector<uint8_t>> payloads_;
  int disconnects_ = 0;
};

// A client component connected to an accepted component, both served by
// the manager's groups.
struct ComponentPair {
  explicit ComponentPair(CZVSocketManager_C* manager) {
    PlainListener listener;
    client = MakeTcp(manager, kZVSocketTCPClient);
    ok = client->Connect(&Receiver::Callback, &client_rx, "127.0.0.1", listener.port(), 2, nullptr, 0, nullptr, 0,
                         nullptr, nullptr, 0) == 1;
    const int fd = listener.Accept();
    server = MakeTcp(manager, kZVSocketTCPAccepted);
    ok = ok && fd > 0 && server->Attach(&Receiver::Callback, &server_rx, fd, 0, 0, nullptr, nullptr) == 1;
    ok = ok && manager->AddSocket(server.get(), 0) == 1;
  }
  // Closed first: no callback runs into the receivers after this.
  ~ComponentPair() {
    client->Close();
    server->Close();
  }
  bool ok = false;
  Receiver client_rx;
  Receiver server_rx;
  ZVComPtr<CZVTCPSocket_C> client;
  ZVComPtr<CZVTCPSocket_C> server;
};

// Sends, retrying while the queue is full; false if it never went.
inline bool SendRetrying(IZVTCPSocketInterface* socket, const std::vector<uint8_t>& payload, int importance = 2) {
  for (int i = 0; i < 20000; ++i) {
    if (socket->SendData(payload.data(), static_cast<int32_t>(payload.size()), 1, 0, importance, 1) ==
        static_cast<int32_t>(payload.size())) {
      return true;
    }
    if (socket->IsConnected() == 0) return false;
    // Full: wait for the queue to drain to half before the next try.
    const int32_t full = socket->GetSendQueueCount();
    for (int k = 0; k < 20000 && socket->GetSendQueueCount() > full / 2; ++k) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return false;
}

// Polls a condition for up to timeout_ms.
template <class F>
bool Eventually(F condition, int timeout_ms = 3000) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}
