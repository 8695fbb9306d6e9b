// Framed packets through real proxies and the HTTP tunnel: a client TCP
// socket connects through microsocks, dante, tinyproxy or squid (or straight
// to the server with the tunnel) to a connection accepted by our listen
// socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TcpTestSupport.h"
#include "av_com/net/CZVListenSocket_C.h"
#include "ZvLogCapture.h"
#include "ZvNetPeers.h"

namespace {

// The far side: our listen socket on 127.0.0.1.  Its accept thread serves
// connections as they come (Connect blocks until the tunnel is answered, so
// the far side must read by then).
class FarSide {
 public:
  // Members are built in declaration order, so rx already exists when its address goes to Listen
  // as the data receiver and as the user pointer that OnAccept gets back. Listen returns 1 on
  // success, which sets listening_.
  explicit FarSide(CZVSocketManager_C* manager)
      : socket_(ZVComPtr<IZVListenSocketInterface>::Adopt(
            static_cast<IZVListenSocketInterface*>(manager->CreateSocket(kZVSocketListen)))) {
    socket_->SetBindIP("127.0.0.1");
    listening_ = socket_->Listen(&Receiver::Callback, static_cast<Receiver*>(&rx), 0, nullptr, &FarSide::OnAccept) == 1;
  }
  bool listening() const { return listening_; }
  uint16_t port() { return socket_->GetLocalPort(); }  // network order
  // The accept callback runs after the socket is in its group, so data can
  // arrive first: wait for it.
  IZVTCPSocketInterface* Last() {
    std::unique_lock lock(rx.mutex);
    // Waits up to 15 seconds for OnAccept to record a connection. It returns nullptr on timeout,
    // otherwise the most recently accepted one.
    if (!rx.cond.wait_for(lock, std::chrono::seconds(15), [&] { return !rx.accepted.empty(); })) return nullptr;
    return rx.accepted.back();
  }
  IZVListenSocketInterface* socket() { return socket_.get(); }

  // Extends the data Receiver with a list of accepted connections. OnAccept fills the list under
  // mutex and signals cond, which wakes Last.
  struct FarReceiver : Receiver {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<IZVTCPSocketInterface*> accepted;  // owned by the listen socket
  } rx;

 private:
  static void OnAccept(IZVTCPSocketInterface* connection, void* user) {
    // The user pointer is &rx upcast to Receiver* at Listen, so it is cast back through the same
    // base before downcasting. That keeps any base-offset adjustment consistent.
    auto* self = static_cast<FarReceiver*>(static_cast<Receiver*>(user));
    std::scoped_lock lock(self->mutex);
    self->accepted.push_back(connection);
    self->cond.notify_all();
  }

  bool listening_ = false;
  // Released before the receiver goes: no callback reaches it afterwards.
  ZVComPtr<IZVListenSocketInterface> socket_;
};

// Each field feeds the matching proxy argument of Connect. The rows below use proxy_type 1 for
// SOCKS5 proxies, 2 for HTTP CONNECT proxies and 0 for none; tunnel becomes the last argument as 1
// or 0.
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
  // A fresh listen socket per route, so each route's accepted connection is the only one in rx.
  FarSide far(manager);
  ASSERT_TRUE(far.listening());
  Receiver client_rx;
  auto client = MakeTcp(manager, kZVSocketTCPClient);
  // Capture starts before Connect so lines logged during the proxy handshake are checked for the
  // password at the end.
  ZvLogCapture log;
  ASSERT_EQ(client->Connect(&Receiver::Callback, &client_rx, "127.0.0.1", far.port(), 15, nullptr, route.proxy_type,
                            route.proxy_host.c_str(), route.proxy_port, route.user.c_str(), route.password.c_str(),
                            route.tunnel ? 1 : 0),
            1);
  const std::vector<uint8_t> up = Pattern(3000, 1);
  // SendData returns the accepted byte count, 3000 here, when the payload is queued.
  ASSERT_EQ(client->SendData(up.data(), static_cast<int32_t>(up.size()), 1, 0, 2, 1), 3000);
  ASSERT_TRUE(far.rx.WaitPayloads(1, 15000));
  EXPECT_EQ(far.rx.Payloads()[0], up);
  // Fetched only after the payload arrived, because the accept callback may come after the data.
  IZVTCPSocketInterface* accepted = far.Last();
  ASSERT_NE(accepted, nullptr);
  const std::vector<uint8_t> down = Pattern(20, 7);
  ASSERT_EQ(far.socket()->SendDataTo(accepted, down.data(), 20, 1, 2, 1), 20);
  ASSERT_TRUE(client_rx.WaitPayloads(1, 15000));
  EXPECT_EQ(client_rx.Payloads()[0], down);
  client->Close();
  // Skipped for an empty password, since find of an empty string returns 0 and every line would
  // fail.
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
  // On failure the proxy's log is printed alongside the assertion.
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
    // Labels any failure with the row name, since all rows share one assertion path.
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

// No proxy process is started: every row connects to the far side itself, with or without the
// tunnel request.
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
  // Converted to network order like the port_net() values, because Connect takes ports that way.
  // The same value serves as a dead proxy port and a refused destination.
  const uint16_t closed = htons(ZvFreePort());
  struct Row {
    const char* name;
    uint16_t port;
    Route route;
  };
  // A live destination for the rows that use far.port(), so their failure comes from the proxy
  // step.
  FarSide far(manager_.get());
  const Row rows[] = {
      {"SOCKS5 wrong password", far.port(), {1, "127.0.0.1", auth_proxy.port_net(), "zvuser", "wrongsecret", false}},
      {"SOCKS5 refused destination", closed, {1, "127.0.0.1", auth_proxy.port_net(), "zvuser", "zvsecret1", false}},
      {"SOCKS5 proxy not running", far.port(), {1, "127.0.0.1", closed, "", "", false}},
      {"HTTP proxy wrong password", far.port(), {2, "127.0.0.1", http_auth_proxy.port_net(), "zvuser", "bad", false}},
      {"HTTP proxy, no credentials", far.port(), {2, "127.0.0.1", http_auth_proxy.port_net(), "", "", false}},
      {"HTTP proxy refused destination",
       closed,
       {2, "127.0.0.1", http_auth_proxy.port_net(), "zvuser", "zvsecret1", false}},
      {"HTTP proxy unknown", far.port(), {2, "no-such-host.invalid", 8080, "", "", false}},
      {"tunnel peer that never answers", silent.port(), {0, "", 0, "", "", true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Receiver rx;
    auto client = MakeTcp(manager_.get(), kZVSocketTCPClient);
    // A timeout of 1 keeps the silent tunnel peer row short. Every row must make Connect return 0.
    EXPECT_EQ(client->Connect(&Receiver::Callback, &rx, "127.0.0.1", r.port, 1, nullptr, r.route.proxy_type,
                              r.route.proxy_host.c_str(), r.route.proxy_port, r.route.user.c_str(),
                              r.route.password.c_str(), r.route.tunnel ? 1 : 0),
              0);
    client->Close();
  }
}

}  // namespace
