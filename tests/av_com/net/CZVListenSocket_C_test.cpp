#include "av_com/net/CZVListenSocket_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TcpTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVTime.h"
#include "ComHelperTestHooks.h"
#include "NetTestHooks.h"

namespace {

// One-byte payload, used to probe a connection the listen socket should no longer know.
const uint8_t kByte = 1;

// CreateSocket returns the generic object pointer. It is cast to the listen interface first and
// only then down to the class, and Adopt wraps the result in a smart pointer.
ZVComPtr<CZVListenSocket_C> MakeListen(CZVSocketManager_C* manager) {
  IZVComObject* socket = manager->CreateSocket(kZVSocketListen);
  return ZVComPtr<CZVListenSocket_C>::Adopt(
      static_cast<CZVListenSocket_C*>(static_cast<IZVListenSocketInterface*>(socket)));
}

// A listen socket with its receiver: payloads of every accepted connection
// and the accepted connections themselves (no reference taken: the listen
// socket owns them).  The receiver part is the user pointer of both
// callbacks.
struct Server : Receiver {
  explicit Server(CZVSocketManager_C* manager) : socket(MakeListen(manager)) {}
  bool Listen() {
    socket->SetBindIP("127.0.0.1");
    // Port 0 lets the system choose a free port, read back through port(). Success is exactly 1,
    // and OnAccept is the last argument so accepted connections get recorded.
    return socket->Listen(&Receiver::Callback, User(), 0, nullptr, &Server::OnAccept) == 1;
  }
  // Both callbacks share this single user pointer, so it must point at the Receiver subobject.
  // That is what Receiver::Callback expects, and OnAccept converts it back the same way.
  void* User() { return static_cast<Receiver*>(this); }
  // Runs on the socket's side, not the test thread, hence the lock. notify_all wakes every
  // WaitAccepted caller so each can recheck its own index.
  static void OnAccept(IZVTCPSocketInterface* connection, void* user) {
    auto* self = static_cast<Server*>(static_cast<Receiver*>(user));
    std::scoped_lock lock(self->mutex);
    self->accepted.push_back(connection);
    self->cond.notify_all();
  }
  // The n-th accepted connection (0-based), after waiting for it.
  IZVTCPSocketInterface* WaitAccepted(size_t n, int timeout_ms = 10000) {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and accepts that already happened. For example,
    // WaitAccepted(1) returns once two connections are recorded, or gives null after the timeout.
    if (!cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return accepted.size() > n; })) {
      return nullptr;
    }
    return accepted[n];
  }
  size_t AcceptedCount() {
    std::scoped_lock lock(mutex);
    return accepted.size();
  }
  uint16_t port() { return socket->GetLocalPort(); }

  // Alias so tests can write server.rx just as they write client.rx.
  Receiver& rx = *this;
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<IZVTCPSocketInterface*> accepted;
  // Last: released first, which stops every callback into the above.
  ZVComPtr<CZVListenSocket_C> socket;
};

// A client component connected to the server.
struct Client {
  Client(CZVSocketManager_C* manager, uint16_t port) : socket(MakeTcp(manager, kZVSocketTCPClient)) {
    // connected is true only when Connect returns exactly 1.
    connected = socket->Connect(&Receiver::Callback, &rx, "127.0.0.1", port, 5, nullptr, 0, nullptr, 0, nullptr,
                                nullptr, 0) == 1;
  }
  // Closing here ends the connection while rx, which its callback writes into, still exists.
  ~Client() { socket->Close(); }
  Receiver rx;
  ZVComPtr<CZVTCPSocket_C> socket;
  bool connected = false;
};

class ListenSocket : public ::testing::Test {
 protected:
  // Idle tests shift the tick clock, and resetting it keeps that shift from leaking into later
  // tests.
  void TearDown() override { ZVTime_SetTickOffset(0); }
  // Each test gets its own manager, so sockets and release queues never cross tests.
  ZVComPtr<CZVSocketManager_C> manager_ = MakeManager();
};

TEST_F(ListenSocket, DescriptorAndIdentifiers) {
  Server server(manager_.get());
  CZVListenSocket_C* socket = server.socket.get();
  const ZV_COM_OBJ_INFO_* info = socket->GetComObjInfo();
  EXPECT_STREQ(info->name, "ZV Listen socket");
  EXPECT_EQ(info->clsid, CLSID_ZVListenSocket);
  EXPECT_EQ(info->category, 9u);
  EXPECT_EQ(info->version, 1u);
  struct Row {
    const char* name;
    GUID iid;
    ZVHRESULT result;
  };
  const Row rows[] = {
      {"IUnknown", IID_IUnknown, kZV_OK},
      {"own class", CLSID_ZVListenSocket, kZV_OK},
      {"TCP socket class", CLSID_ZVTCPSocket, kZV_E_NOINTERFACE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    void* out = nullptr;
    // A non-null out means a reference was handed out, and it is released right away. The TCP
    // class id must be refused, since this object is only a listen socket.
    EXPECT_EQ(socket->QueryInterface(r.iid, &out), r.result);
    if (out != nullptr) static_cast<IZVListenSocketInterface*>(out)->Release();
  }
  // Before Listen, every query returns zero, including the type and the connection count.
  EXPECT_EQ(socket->GetType(), 0);
  EXPECT_EQ(socket->IsListening(), 0);
  EXPECT_EQ(socket->GetLocalIP(), 0u);
  EXPECT_EQ(socket->GetRemoteIP(), 0u);
  EXPECT_EQ(socket->GetRemotePort(), 0);
  EXPECT_EQ(socket->GetRecvBytes(), 0);
  EXPECT_EQ(socket->GetSentBytes(), 0);
  EXPECT_EQ(socket->GetConnectionCount(), 0);
}

TEST_F(ListenSocket, AcceptsAndListsConnections) {
  Server server(manager_.get());
  ASSERT_TRUE(server.Listen());
  EXPECT_EQ(server.socket->IsListening(), 1);
  // A listening socket is expected to be registered with its manager.
  EXPECT_TRUE(NetTestHooks::IsListed(*manager_.get(), server.socket.get()));
  ASSERT_NE(server.port(), 0);
  Client a(manager_.get(), server.port());
  Client b(manager_.get(), server.port());
  ASSERT_TRUE(a.connected && b.connected);
  // Indices follow the order the accept callback fired in, not the order a and b were built, so
  // the loop checks both connections the same way.
  IZVTCPSocketInterface* first = server.WaitAccepted(0);
  IZVTCPSocketInterface* second = server.WaitAccepted(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(server.socket->GetConnectionCount(), 2);
  for (IZVTCPSocketInterface* connection : {first, second}) {
    EXPECT_EQ(connection->GetType(), static_cast<int32_t>(kZVSocketTCPAccepted));
    EXPECT_EQ(connection->IsConnected(), 1);
    // The remote address is compared in network byte order, as htonl gives it.
    EXPECT_EQ(connection->GetRemoteIP(), htonl(INADDR_LOOPBACK));
    EXPECT_NE(connection->GetRemotePort(), 0);
    // An accepted connection shares the listening port as its local port.
    EXPECT_EQ(connection->GetLocalPort(), server.port());
  }
  // A connection known by identity: shared with a reference of its own;
  // anything else: null.
  {
    // shared holds a reference of its own and drops it at the end of this block. The client socket
    // and null are both unknown to the listen socket, so both give an empty pointer.
    ZVComPtr<IZVTCPSocketInterface> shared = server.socket->ShareConnection(first);
    EXPECT_EQ(shared.get(), first);
    EXPECT_FALSE(server.socket->ShareConnection(a.socket.get()));
    EXPECT_FALSE(server.socket->ShareConnection(nullptr));
  }
  // Packets from the clients reach the receive callback given to Listen.
  const std::vector<uint8_t> up = Pattern(5000, 3);
  ASSERT_EQ(a.socket->SendData(up.data(), 5000, 1, 0, 2, 1), 5000);
  ASSERT_EQ(b.socket->SendData(up.data(), 5000, 1, 0, 2, 1), 5000);
  // One payload per client, both with the same content, so which arrives first does not matter.
  ASSERT_TRUE(server.rx.WaitPayloads(2, 10000));
  for (const auto& payload : server.rx.Payloads()) EXPECT_EQ(payload, up);
}

TEST_F(ListenSocket, PortInUseFailsWithTheSystemText) {
  Server first(manager_.get());
  ASSERT_TRUE(first.Listen());
  Server second(manager_.get());
  second.socket->SetBindIP("127.0.0.1");
  ZvLogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(second.socket->Listen(&Receiver::Callback, second.User(), first.port(), nullptr, nullptr), 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The system error text for the busy port must reach both stderr and the log.
  EXPECT_NE(printed.find("bind error: Address already in use"), std::string::npos) << printed;
  EXPECT_TRUE(log.Contains("bind error:"));
  // A failed Listen leaves the socket not listening.
  EXPECT_EQ(second.socket->IsListening(), 0);
  // A bind address that is no address fails the same way.
  Server third(manager_.get());
  third.socket->SetBindIP("not-an-address");
  // An unparsable bind address also makes Listen return 0.
  EXPECT_EQ(third.socket->Listen(&Receiver::Callback, third.User(), 0, nullptr, nullptr), 0);
}

TEST_F(ListenSocket, SendDataToOneConnection) {
  Server server(manager_.get());
  Server other(manager_.get());
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(other.Listen());
  Client mine(manager_.get(), server.port());
  Client foreign(manager_.get(), other.port());
  IZVTCPSocketInterface* connection = server.WaitAccepted(0);
  IZVTCPSocketInterface* foreign_connection = other.WaitAccepted(0);
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(foreign_connection, nullptr);
  struct Row {
    const char* name;
    IZVTCPSocketInterface* target;
    size_t size;
    int32_t result;
  };
  // Only connections accepted by this listen socket take data, and SendDataTo returns the byte
  // count for them. A connection from another listener, a client socket or null gives 0.
  const Row rows[] = {
      {"one byte", connection, 1, 1},
      {"fragmented payload", connection, 40000, 40000},
      {"connection of another listen socket", foreign_connection, 100, 0},
      {"client socket", mine.socket.get(), 100, 0},
      {"no connection", nullptr, 100, 0},
  };
  size_t expected = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The size seeds the pattern, so each row's payload differs from the others.
    const std::vector<uint8_t> payload = Pattern(r.size, static_cast<uint32_t>(r.size));
    EXPECT_EQ(server.socket->SendDataTo(r.target, payload.data(), static_cast<int32_t>(r.size), 1, 2, 1), r.result);
    // expected counts only rows that were sent, so after the 40000-byte row the client must hold
    // two payloads. The last one must be that whole payload in one piece.
    if (r.result > 0) {
      ++expected;
      ASSERT_TRUE(mine.rx.WaitPayloads(expected, 10000));
      EXPECT_EQ(mine.rx.Payloads().back(), payload);
    }
  }
  // A marker through the foreign connection's own socket arrives first:
  // nothing else was sent to that client.
  const uint8_t marker = 7;
  // The foreign client receiving exactly one payload, this marker, shows that the refused row
  // aimed at its connection sent nothing.
  ASSERT_EQ(other.socket->SendDataTo(foreign_connection, &marker, 1, 1, 2, 1), 1);
  ASSERT_TRUE(foreign.rx.WaitPayloads(1, 10000));
  EXPECT_EQ(foreign.rx.Payloads().size(), 1u);
  EXPECT_EQ(foreign.rx.Payloads()[0], std::vector<uint8_t>{marker});
  // Null data gives -1, which is kept apart from 0 for an unknown connection.
  EXPECT_EQ(server.socket->SendDataTo(connection, nullptr, 5, 1, 2, 1), -1);
}

TEST_F(ListenSocket, SendDataToListReachesEveryListedConnection) {
  Server server(manager_.get());
  Server other(manager_.get());
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(other.Listen());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(manager_.get(), server.port()));
  Client foreign(manager_.get(), other.port());
  CZOvaPtrArray_C list;
  for (size_t i = 0; i < 3; ++i) {
    IZVTCPSocketInterface* connection = server.WaitAccepted(i);
    ASSERT_NE(connection, nullptr);
    // The second argument is the position in the list, so connections fill slots 0 to 2 and the
    // foreign one takes slot 3.
    list.Add(connection, i);
  }
  IZVTCPSocketInterface* foreign_connection = other.WaitAccepted(0);
  ASSERT_NE(foreign_connection, nullptr);
  list.Add(foreign_connection, 3);
  struct Row {
    const char* name;
    size_t size;
  };
  // Sizes fall below, just above and far above a single frame, so both unfragmented and fragmented
  // sends are covered.
  const Row rows[] = {{"single frame", 1}, {"just above one frame", 1100}, {"many fragments", 100000}};
  size_t expected = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<uint8_t> payload = Pattern(r.size, static_cast<uint32_t>(r.size));
    // The result is the payload size even though one entry belongs to another listener.
    EXPECT_EQ(server.socket->SendDataToList(&list, payload.data(), static_cast<int32_t>(r.size), 1, 2, 1),
              static_cast<int32_t>(r.size));
    // The foreign entry is skipped, not removed, so all four entries stay in the list.
    EXPECT_EQ(list.GetSize(), 4);  // nobody refused
    ++expected;
    for (auto& client : clients) {
      ASSERT_TRUE(client->rx.WaitPayloads(expected, 10000));
      EXPECT_EQ(client->rx.Payloads().size(), expected);
      EXPECT_EQ(client->rx.Payloads().back(), payload);
    }
  }
  // The foreign connection got none of it.
  const uint8_t marker = 9;
  ASSERT_EQ(other.socket->SendDataTo(foreign_connection, &marker, 1, 1, 2, 1), 1);
  ASSERT_TRUE(foreign.rx.WaitPayloads(1, 10000));
  EXPECT_EQ(foreign.rx.Payloads().size(), 1u);
  // No frame: -1.
  EXPECT_EQ(server.socket->SendDataToList(&list, nullptr, 10, 1, 2, 1), -1);
  EXPECT_EQ(server.socket->SendDataToList(&list, &marker, 0, 1, 2, 1), -1);
}

TEST_F(ListenSocket, SendDataToListDropsAConnectionWhoseQueueIsFull) {
  Server server(manager_.get());
  ASSERT_TRUE(server.Listen());
  // A peer that never reads, with small buffers on both sides, so what is
  // queued beyond a few kilobytes stays queued.
  const int small = 4096;
  // A raw socket that never reads, with a 4096-byte receive buffer, so little of what the server
  // sends can leave its queue.
  const int stalled_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(stalled_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = server.port();
  ASSERT_EQ(::connect(stalled_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  IZVTCPSocketInterface* stalled = server.WaitAccepted(0);
  ASSERT_NE(stalled, nullptr);
  // The accepted connection's own descriptor is reached through its member object. Its send buffer
  // is shrunk the same way, so neither kernel buffer absorbs much.
  auto* stalled_tcp = dynamic_cast<CZVTCPSocket_C*>(ZVSocketMemberOf(stalled));
  ASSERT_NE(stalled_tcp, nullptr);
  ::setsockopt(stalled_tcp->MemberDescriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  Client a(manager_.get(), server.port());
  Client b(manager_.get(), server.port());
  IZVTCPSocketInterface* first = server.WaitAccepted(1);
  IZVTCPSocketInterface* second = server.WaitAccepted(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // 2 MiB queued: far more than both kernel buffers hold, so the queue stays
  // above the limit of 10 set afterwards, however the send thread runs.
  const std::vector<uint8_t> block = Pattern(64 * 1024);
  // The limit is raised so all 32 blocks (32 × 64 KiB = 2 MiB) are accepted into the queue. It is
  // then lowered to 10, so the queue is already far over the limit when the list send runs.
  stalled->SetMaxSendQueue(100000);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(stalled->SendData(block.data(), 64 * 1024, 1, 0, 2, 1), 64 * 1024);
  stalled->SetMaxSendQueue(10);

  CZOvaPtrArray_C list;
  list.Add(first, 0);
  list.Add(stalled, 1);
  list.Add(second, 2);
  const std::vector<uint8_t> payload = Pattern(3000, 5);
  // The send still reports the full 3000 bytes. The stalled connection is taken out of the list,
  // and the other two keep their order.
  EXPECT_EQ(server.socket->SendDataToList(&list, payload.data(), 3000, 1, 1, 1), 3000);
  ASSERT_EQ(list.GetSize(), 2);
  EXPECT_EQ(list.GetAt(0), first);
  EXPECT_EQ(list.GetAt(1), second);
  for (Client* client : {&a, &b}) {
    ASSERT_TRUE(client->rx.WaitPayloads(1, 10000));
    EXPECT_EQ(client->rx.Payloads()[0], payload);
  }
  ::close(stalled_fd);
}

TEST_F(ListenSocket, ConnectionDestroyedByTheManagerLeavesTheList) {
  Server server(manager_.get());
  ASSERT_TRUE(server.Listen());
  Client a(manager_.get(), server.port());
  Client b(manager_.get(), server.port());
  IZVTCPSocketInterface* first = server.WaitAccepted(0);
  ASSERT_NE(server.WaitAccepted(1), nullptr);
  ASSERT_EQ(server.socket->GetConnectionCount(), 2);
  // The manager destroys the connection on its release thread; the listen
  // socket forgets it without releasing it a second time.
  manager_->RemoveSocket(first);
  EXPECT_TRUE(Eventually([&] { return server.socket->GetConnectionCount() == 1; }, 10000));
  // Its client sees the connection go; the other one stays.
  EXPECT_TRUE(Eventually([&] { return a.rx.Disconnects() + b.rx.Disconnects() == 1; }, 10000));
  EXPECT_EQ(server.socket->SendDataTo(first, &kByte, 1, 1, 2, 1), 0);
}

TEST_F(ListenSocket, CloseConnectionWhenSent) {
  Server server(manager_.get());
  Server other(manager_.get());
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(other.Listen());
  Client mine(manager_.get(), server.port());
  Client foreign(manager_.get(), other.port());
  IZVTCPSocketInterface* connection = server.WaitAccepted(0);
  IZVTCPSocketInterface* foreign_connection = other.WaitAccepted(0);
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(foreign_connection, nullptr);
  // Another listener's connection is refused with 0 and stays connected.
  EXPECT_EQ(server.socket->CloseConnectionWhenSent(foreign_connection), 0);
  EXPECT_EQ(foreign_connection->IsConnected(), 1);
  const std::vector<uint8_t> payload = Pattern(20000, 1);
  ASSERT_EQ(server.socket->SendDataTo(connection, payload.data(), 20000, 1, 2, 1), 20000);
  // Returns 1 for an owned connection. The client must get the full 20000-byte payload before the
  // disconnect, so queued data is sent before the close.
  EXPECT_EQ(server.socket->CloseConnectionWhenSent(connection), 1);
  ASSERT_TRUE(mine.rx.WaitPayloads(1, 10000));
  EXPECT_EQ(mine.rx.Payloads()[0], payload);
  EXPECT_TRUE(mine.rx.WaitDisconnects(1, 10000));
}

TEST_F(ListenSocket, IdleReaperReleasesSilentConnections) {
  Server server(manager_.get());
  ASSERT_TRUE(server.Listen());
  Client quiet(manager_.get(), server.port());
  IZVTCPSocketInterface* quiet_connection = server.WaitAccepted(0);
  ASSERT_NE(quiet_connection, nullptr);
  Client busy(manager_.get(), server.port());
  IZVTCPSocketInterface* busy_connection = server.WaitAccepted(1);
  ASSERT_NE(busy_connection, nullptr);
  // 5000 is raised to 10000: silent for more than 100 s.
  server.socket->SetIdleTimeout(1, 5000);

  struct Row {
    const char* name;
    uint32_t advance_ms;
    int32_t left;
  };
  // The tick offset is absolute, not added up, so the second row puts the clock 101 s past the
  // real time. Only the quiet connection has been silent that long.
  const Row rows[] = {
      {"99 s of silence: both stay", 99000, 2},
      {"101 s of silence for one: it goes", 101000, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVTime_SetTickOffset(r.advance_ms);
    // Refreshing the busy connection after the clock shift makes its silence about zero in both
    // rows.
    busy_connection->UpdateActiveTime();
    // Waking the reaper and waiting until its pass counter rises ensures the count is read after a
    // full pass, not before one.
    const int32_t passes = NetTestHooks::IdlePasses(*server.socket.get());
    NetTestHooks::WakeIdleReaper(*server.socket.get());
    ASSERT_TRUE(Eventually([&] { return NetTestHooks::IdlePasses(*server.socket.get()) > passes; }, 10000));
    EXPECT_EQ(server.socket->GetConnectionCount(), r.left);
  }
  // The released connection is closed by the manager: its client sees it.
  EXPECT_TRUE(quiet.rx.WaitDisconnects(1, 10000));
  EXPECT_EQ(busy.rx.Disconnects(), 0);
  // Disabled: no reaper runs.
  server.socket->SetIdleTimeout(0, 5000);
  const int32_t passes = NetTestHooks::IdlePasses(*server.socket.get());
  NetTestHooks::WakeIdleReaper(*server.socket.get());
  EXPECT_EQ(NetTestHooks::IdlePasses(*server.socket.get()), passes);
  EXPECT_EQ(server.socket->GetConnectionCount(), 1);
}

TEST_F(ListenSocket, ReaperFloorIsAdjustable) {
  Server server(manager_.get());
  // The floor is lowered before Listen so the short timeout below is not raised.
  NetTestHooks::SetIdleFloor(*server.socket.get(), 1);
  ASSERT_TRUE(server.Listen());
  Client quiet(manager_.get(), server.port());
  ASSERT_NE(server.WaitAccepted(0), nullptr);
  // 20 x 10 ms: a quiet connection goes within a few periods.
  server.socket->SetIdleTimeout(1, 20);
  EXPECT_TRUE(Eventually([&] { return server.socket->GetConnectionCount() == 0; }, 10000));
  EXPECT_TRUE(quiet.rx.WaitDisconnects(1, 10000));
}

TEST_F(ListenSocket, StopsCleanlyWhileClientsConnect) {
  struct Row {
    const char* name;
    bool listen_again;  // restart instead of going away
  };
  const Row rows[] = {{"destroyed", false}, {"listening again", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto server = std::make_unique<Server>(manager_.get());
    ASSERT_TRUE(server->Listen());
    const uint16_t port = server->port();
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    // Keeps opening raw connections until stop is set. Once it holds more than 40 descriptors it
    // closes them all, so descriptors stay bounded while accepts keep coming.
    std::thread hammer([&] {
      std::vector<int> fds;
      while (!stop) {
        const int fd = PlainConnect(port);
        if (fd >= 0) {
          ++connects;
          fds.push_back(fd);
        }
        if (fds.size() > 40) {
          for (int f : fds) ::close(f);
          fds.clear();
        }
      }
      for (int f : fds) ::close(f);
    });
    // At least six accepts arrive before the server is stopped or restarted, so teardown meets
    // live connections.
    ASSERT_NE(server->WaitAccepted(5), nullptr);
    if (r.listen_again) {
      server->socket->SetBindIP("127.0.0.1");
      const size_t before = server->AcceptedCount();
      // Listening again on the same port while connections keep arriving must succeed.
      // WaitAccepted(before + 2) then needs at least three more accepts after the restart.
      ASSERT_EQ(server->socket->Listen(&Receiver::Callback, server->User(), port, nullptr, &Server::OnAccept), 1);
      EXPECT_NE(server->WaitAccepted(before + 2), nullptr);
    }
    // reset comes before stop, so connections are still arriving while the server is torn down.
    server.reset();  // stops and releases every connection under way
    stop = true;
    hammer.join();
    EXPECT_GT(connects.load(), 5);
  }
  // Everything released reaches the release thread.
  EXPECT_TRUE(Eventually([&] { return NetTestHooks::PendingReleaseCount(*manager_.get()) == 0; }, 10000));
}

}  // namespace
