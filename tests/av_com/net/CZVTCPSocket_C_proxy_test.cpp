// Framed packets through real proxies and the HTTP tunnel: a client TCP
// socket connects through microsocks, dante, tinyproxy or squid (or straight
// to the server with the tunnel) to an accepted TCP socket of ours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TcpTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvNetPeers.h"

namespace {

// The far side: accepts one connection at a time on a background thread
// (Connect blocks until the tunnel is answered, so the far side must read
// by then) and serves it as an accepted socket of the manager.
class FarSide {
 public:
  explicit FarSide(CZVSocketManager_C* manager) : manager_(manager) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = a.sin_port;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto socket = MakeTcp(manager_, kZVSocketTCPAccepted);
        socket->Attach(&Receiver::Callback, &rx, fd, 0, 0, nullptr, nullptr);
        manager_->AddSocket(socket.get(), 0);
        std::scoped_lock lock(mutex_);
        accepted_.push_back(std::move(socket));
      }
    });
  }
  ~FarSide() {
    stop_ = true;
    thread_.join();
    for (auto& s : accepted_) s->Close();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }  // network order
  // The accept thread hands the socket to the manager before it lists it,
  // so data can arrive first: wait for the listing.
  CZVTCPSocket_C* Last() {
    for (int i = 0; i < 1500; ++i) {
      {
        std::scoped_lock lock(mutex_);
        if (!accepted_.empty()) return accepted_.back().get();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  Receiver rx;

 private:
  CZVSocketManager_C* manager_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<ZVComPtr<CZVTCPSocket_C>> accepted_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Route {
  int32_t proxy_type = 0;
  std::string proxy_host;
  uint16_t proxy_port = 0;  // network order
  std::string user;
  std::string password;
  bool tunnel = false;
};

// Connects through the route and sends a payload each way.
void ExpectFramesFlow(CZVSocketManager_C* manager, const Route& route) {
  FarSide far(manager);
  Receiver client_rx;
  auto client = MakeTcp(manager, kZVSocketTCPClient);
  ZvLogCapture log;
  ASSERT_EQ(client->Connect(&Receiver::Callback, &client_rx, "127.0.0.1", far.port(), 15, nullptr, route.proxy_type,
                            route.proxy_host.c_str(), route.proxy_port, route.user.c_str(), route.password.c_str(),
                            route.tunnel ? 1 : 0),
            1);
  const std::vector<uint8_t> up = Pattern(3000, 1);
  ASSERT_EQ(client->SendData(up.data(), static_cast<int32_t>(up.size()), 1, 0, 2, 1), 3000);
  ASSERT_TRUE(far.rx.WaitPayloads(1, 15000));
  EXPECT_EQ(far.rx.Payloads()[0], up);
  ASSERT_NE(far.Last(), nullptr);
  const std::vector<uint8_t> down = Pattern(20, 7);
  ASSERT_EQ(far.Last()->SendData(down.data(), 20, 1, 0, 2, 1), 20);
  ASSERT_TRUE(client_rx.WaitPayloads(1, 15000));
  EXPECT_EQ(client_rx.Payloads()[0], down);
  client->Close();
  if (!route.password.empty()) {
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find(route.password), std::string::npos);
  }
}

class ProxyTcp : public ::testing::Test {
 protected:
  ZVComPtr<CZVSocketManager_C> manager_ = MakeManager();
};

TEST_F(ProxyTcp, Socks5) {
  ZvMicrosocks open_proxy;
  ZvMicrosocks auth_proxy;
  ZvDante dante;
  ASSERT_TRUE(open_proxy.Start());
  ASSERT_TRUE(auth_proxy.Start("zvuser", "zvsecret1"));
  ASSERT_TRUE(dante.Start()) << dante.Log();
  struct Row {
    const char* name;
    Route route;
  };
  const Row rows[] = {
      {"microsocks", {1, "127.0.0.1", open_proxy.port_net(), "", "", false}},
      {"microsocks with user and password", {1, "127.0.0.1", auth_proxy.port_net(), "zvuser", "zvsecret1", false}},
      {"dante", {1, "127.0.0.1", dante.port_net(), "", "", false}},
      {"dante, proxy named", {1, "localhost", dante.port_net(), "", "", false}},
      {"microsocks with the tunnel", {1, "127.0.0.1", open_proxy.port_net(), "", "", true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectFramesFlow(manager_.get(), r.route);
  }
}

TEST_F(ProxyTcp, HttpConnect) {
  ZvTinyproxy auth_proxy;
  ZvTinyproxy open_proxy;
  ZvSquid squid;
  ASSERT_TRUE(auth_proxy.Start("zvuser", "zvsecret1"));
  ASSERT_TRUE(open_proxy.Start());
  ASSERT_TRUE(squid.Start()) << squid.Log();
  struct Row {
    const char* name;
    Route route;
  };
  const Row rows[] = {
      {"tinyproxy with Basic credentials", {2, "127.0.0.1", auth_proxy.port_net(), "zvuser", "zvsecret1", false}},
      {"tinyproxy without credentials", {2, "127.0.0.1", open_proxy.port_net(), "", "", false}},
      {"squid", {2, "127.0.0.1", squid.port_net(), "", "", false}},
      {"tinyproxy, then the tunnel", {2, "127.0.0.1", auth_proxy.port_net(), "zvuser", "zvsecret1", true}},
      {"squid, then the tunnel", {2, "127.0.0.1", squid.port_net(), "", "", true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectFramesFlow(manager_.get(), r.route);
  }
}

TEST_F(ProxyTcp, HttpTunnelStraightToTheServer) {
  struct Row {
    const char* name;
    Route route;
  };
  // Without a proxy address (or with the server's own) the server answers
  // CONNECT and the tunnel request itself.
  const Row rows[] = {
      {"no proxy address", {2, "", 0, "", "", true}},
      {"no proxy address, credentials set", {2, "", 0, "zvuser", "zvsecret1", true}},
      {"tunnel without a proxy type", {0, "", 0, "", "", true}},
      {"proxy type 2 without the tunnel: a plain connection", {2, "", 0, "", "", false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectFramesFlow(manager_.get(), r.route);
  }
}

TEST_F(ProxyTcp, FailuresAreClear) {
  ZvMicrosocks auth_proxy;
  ZvTinyproxy http_auth_proxy;
  ASSERT_TRUE(auth_proxy.Start("zvuser", "zvsecret1"));
  ASSERT_TRUE(http_auth_proxy.Start("zvuser", "zvsecret1"));
  PlainListener silent;  // accepts, never answers
  const uint16_t closed = htons(ZvFreePort());
  struct Row {
    const char* name;
    uint16_t port;
    Route route;
  };
  FarSide far(manager_.get());
  const Row rows[] = {
      {"SOCKS5 wrong password", far.port(), {1, "127.0.0.1", auth_proxy.port_net(), "zvuser", "wrongsecret", false}},
      {"SOCKS5 refused destination", closed, {1, "127.0.0.1", auth_proxy.port_net(), "zvuser", "zvsecret1", false}},
      {"SOCKS5 proxy not running", far.port(), {1, "127.0.0.1", closed, "", "", false}},
      {"HTTP proxy wrong password", far.port(), {2, "127.0.0.1", http_auth_proxy.port_net(), "zvuser", "bad", false}},
      {"HTTP proxy, no credentials", far.port(), {2, "127.0.0.1", http_auth_proxy.port_net(), "", "", false}},
      {"HTTP proxy refused destination", closed,
       {2, "127.0.0.1", http_auth_proxy.port_net(), "zvuser", "zvsecret1", false}},
      {"HTTP proxy unknown", far.port(), {2, "no-such-host.invalid", 8080, "", "", false}},
      {"tunnel peer that never answers", silent.port(), {0, "", 0, "", "", true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Receiver rx;
    auto client = MakeTcp(manager_.get(), kZVSocketTCPClient);
    EXPECT_EQ(client->Connect(&Receiver::Callback, &rx, "127.0.0.1", r.port, 1, nullptr, r.route.proxy_type,
                              r.route.proxy_host.c_str(), r.route.proxy_port, r.route.user.c_str(),
                              r.route.password.c_str(), r.route.tunnel ? 1 : 0),
              0);
    client->Close();
  }
}

}  // namespace
