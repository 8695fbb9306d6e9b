// A scriptable file-server peer for the connection tests: it listens on
// 127.0.0.1, serves each accepted link with a TCP socket component of our
// own (so the framing is the product's), records every packet, answers the
// login by default and hands everything else to a handler the test sets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/files/ZVFileSrvWire.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/CZVTCPSocket_C.h"

class FakeFileServer {
 public:
  struct Packet {
    int link = 0;
    std::vector<uint8_t> bytes;
    uint32_t Word() const { return ZVFileSrv_Word(bytes.data(), bytes.size()); }
  };
  // Called on the link's receive thread for every packet but the login.
  using Handler = std::function<void(FakeFileServer& server, int link, const std::vector<uint8_t>& packet)>;

  FakeFileServer() {
    void* out = nullptr;
    CZVSocketManager_C_CreateInstance(nullptr, CLSID_ZVSocketManager, &out);
    manager_ = ZVComPtr<CZVSocketManager_C>::Adopt(
        static_cast<CZVSocketManager_C*>(static_cast<IZVSocketManagerInterface*>(out)));
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 64);
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~FakeFileServer() { Stop(); }

  // Ends accepting and closes every link; no handler runs afterwards.
  void Stop() {
    if (stopping_.exchange(true)) return;
    accept_thread_.join();
    ::close(fd_);
    std::vector<std::shared_ptr<Link>> links;
    {
      std::scoped_lock lock(mutex_);
      links = links_;
    }
    for (auto& link : links) link->socket->Close();
  }

  uint16_t port() const { return port_; }  // host order
  // Closes the listening socket: later connects are refused.
  void StopListening() { ::shutdown(fd_, SHUT_RDWR); }

  // Returns once no call of the old handler is running any more, so the
  // owner of the old one may go away.  Not from inside a handler.
  void SetHandler(Handler handler) {
    std::unique_lock lock(mutex_);
    handler_ = std::move(handler);
    handler_idle_.wait(lock, [this] { return handlers_running_ == 0; });
  }
  void SetSilentLogin(bool silent) { silent_login_ = silent; }
  void SetKeepAliveInterval(uint32_t ms) { keep_alive_ms_ = ms; }
  // The login answer of this many bytes (0: the whole 12).
  void SetLoginAckLength(size_t n) { ack_length_ = n; }

  void Send(int link, const std::vector<uint8_t>& packet) {
    std::shared_ptr<Link> l = Find(link);
    if (l) l->socket->SendData(packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 2, 1);
  }
  // Breaks the link under the client's feet; safe from a handler.
  void Drop(int link) {
    std::shared_ptr<Link> l = Find(link);
    if (l) ::shutdown(l->fd, SHUT_RDWR);
  }

  std::vector<Packet> Received() {
    std::scoped_lock lock(mutex_);
    return received_;
  }
  size_t CountWord(uint32_t word_bits) {
    std::scoped_lock lock(mutex_);
    size_t n = 0;
    for (const auto& p : received_) n += (p.Word() & 0xFFFFFF) == word_bits ? 1 : 0;
    return n;
  }
  int Links() {
    std::scoped_lock lock(mutex_);
    return static_cast<int>(links_.size());
  }
  // Polls condition until it holds or the (generous) deadline passes.
  static bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  struct Link {
    FakeFileServer* server = nullptr;
    int id = 0;
    int fd = -1;
    ZVComPtr<CZVTCPSocket_C> socket;
  };

  std::shared_ptr<Link> Find(int id) {
    std::scoped_lock lock(mutex_);
    for (auto& l : links_) {
      if (l->id == id) return l;
    }
    return nullptr;
  }

  void AcceptLoop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto link = std::make_shared<Link>();
      link->server = this;
      link->fd = fd;
      IZVComObject* object = manager_->CreateSocket(kZVSocketTCPAccepted);
      link->socket =
          ZVComPtr<CZVTCPSocket_C>::Adopt(static_cast<CZVTCPSocket_C*>(static_cast<IZVTCPSocketInterface*>(object)));
      {
        std::scoped_lock lock(mutex_);
        link->id = static_cast<int>(links_.size()) + 1;
        links_.push_back(link);
      }
      link->socket->Attach(&FakeFileServer::OnReceive, link.get(), fd, 0, 0, nullptr, nullptr);
      manager_->AddSocket(link->socket.get(), 0);
    }
  }

  static void OnReceive(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface*, void* user) {
    auto* link = static_cast<Link*>(user);
    if (data == nullptr || length <= 0) return;
    link->server->Handle(link->id, std::vector<uint8_t>(data, data + length));
  }

  void Handle(int link, const std::vector<uint8_t>& packet) {
    Handler handler;
    {
      std::scoped_lock lock(mutex_);
      received_.push_back({link, packet});
      handler = handler_;
      if (handler) ++handlers_running_;
    }
    // The store behind the handler lives until SetHandler has seen this call end.
    struct Done {
      FakeFileServer* server;
      bool counted;
      ~Done() {
        if (!counted) return;
        std::scoped_lock lock(server->mutex_);
        if (--server->handlers_running_ == 0) server->handler_idle_.notify_all();
      }
    } done{this, static_cast<bool>(handler)};
    const uint32_t word = ZVFileSrv_Word(packet.data(), packet.size());
    if ((word & 0xFFFFFF) == FILE_MAN_LOGIN) {
      if (silent_login_) return;
      std::vector<uint8_t> ack(12);
      ZVByteWriter w(ack.data(), ack.size());
      w.PutU32(ZVFileWord(FILE_MAN_LOGIN_ACK, 2));
      w.PutU32(0x5000 + static_cast<uint32_t>(link));
      w.PutU32(keep_alive_ms_);
      if (ack_length_ != 0) ack.resize(ack_length_);
      Send(link, ack);
      return;
    }
    if (handler) handler(*this, link, packet);
  }

  ZVComPtr<CZVSocketManager_C> manager_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> silent_login_{false};
  std::atomic<uint32_t> keep_alive_ms_{30000};
  std::atomic<size_t> ack_length_{0};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::condition_variable handler_idle_;
  int handlers_running_ = 0;  // guarded by mutex_
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<Packet> received_;
  Handler handler_;
};
