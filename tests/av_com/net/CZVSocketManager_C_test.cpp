/*
 * Tests the socket manager: its descriptor and built-in registry rows, the packet size it clamps
 * and passes to its packer, the sender id it hands on, QueryInterface and CreateSocket as socket
 * factories, and the groups of member sockets it serves with receive and keep-alive threads. TCP
 * tests connect real sockets to a local PlainListener and read the manager's state back through
 * NetTestHooks. Eventually is used for polling because group threads and the release thread act on
 * their own schedule. FakeUdp implements the group-member calls over a loopback datagram socket
 * and counts which thread touched it.
 */
#include "av_com/net/CZVSocketManager_C.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>

#include "TcpTestSupport.h"
#include "av_com/net/IZVUDPSocketInterface.h"
#include "NetTestHooks.h"

namespace {

// The built-in row must point at the same descriptor the instance reports, so the registry and the
// object agree on identity.
TEST(SocketManager, DescriptorAndBuiltInRow) {
  auto manager = MakeManager();
  const ZV_COM_OBJ_INFO_* info = manager->GetComObjInfo();
  EXPECT_STREQ(info->name, "ZV socket manager");
  EXPECT_EQ(info->category, 9u);
  const ZVComBuiltInProvider row = CZVSocketManager_C_BuiltIn();
  EXPECT_TRUE(row.clsid == CLSID_ZVSocketManager);
  EXPECT_EQ(row.info(), info);
  EXPECT_TRUE(CZVSocketPacker_C_BuiltIn().clsid == CLSID_ZVSocketPacker);
}

TEST(SocketManager, RegistryMakesManagerAndPackerAsBuiltIns) {
  const ZVComBuiltInProvider rows[] = {CZVSocketManager_C_BuiltIn(), CZVSocketPacker_C_BuiltIn()};
  // The registry is built from just these two rows, so both classes must be creatable with no
  // other provider present.
  auto registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 2));
  ASSERT_TRUE(registry);
  ZVComPtr<IZVSocketManagerInterface> manager;
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVSocketManager, manager.OutPtr()), kZV_OK);
  // Manager and packer both start at 1024.
  EXPECT_EQ(manager->GetPacketSize(), 1024);
  ZVComPtr<IZVSocketPackerInterface> packer;
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVSocketPacker, packer.OutPtr()), kZV_OK);
  EXPECT_EQ(packer->GetMTU(), 1024);
}

TEST(SocketManager, PacketSizeIsClamped) {
  auto manager = MakeManager();
  struct Row {
    int32_t asked;
    int32_t mtu;
  };
  // Requests below 300 become 300, requests above 2048 become 2048, and values in between pass
  // unchanged. -1 shows that a negative request takes the lower bound. After each change the
  // packer's MTU must match the manager's packet size.
  for (const Row& r : {Row{100, 300}, Row{5000, 2048}, Row{1400, 1400}, Row{-1, 300}}) {
    SCOPED_TRACE(r.asked);
    manager->SetPacketSize(r.asked);
    EXPECT_EQ(manager->GetPacketSize(), r.mtu);
    EXPECT_EQ(manager->Packer()->GetMTU(), r.mtu);
  }
}

TEST(SocketManager, SenderIdReachesThePacker) {
  auto manager = MakeManager();
  manager->SetSenderID(3, 0x4321);
  EXPECT_EQ(manager->GetSenderKind(), 3);
  EXPECT_EQ(manager->GetSenderID(), 0x4321);
  auto allocator = MakeAllocator();
  const uint8_t byte = 0;
  auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(manager->Packer()->PackSingle(&byte, 1, allocator.get()));
  // Bytes 5 to 8 of a single frame are the packet id, and its upper half (bytes 7 and 8, with 7
  // the low byte) carries the sender id. For 0x4321, byte 7 is 0x21 and byte 8 is 0x43.
  EXPECT_EQ(cell->GetData()[8] << 8 | cell->GetData()[7], 0x4321);
}

TEST(SocketManager, QueryInterfaceMakesSockets) {
  auto manager = MakeManager();
  struct Row {
    const char* name;
    GUID iid;
    ZVHRESULT result;
    const char* made;  // the new socket's name, null for the manager itself
  };
  // The TCP, UDP and listen-socket CLSIDs each make a new socket instead of returning a manager
  // interface. The manager's own ids return the manager itself, and any other id returns 1 and
  // leaves the output empty.
  const Row rows[] = {
      {"own class", CLSID_ZVSocketManager, kZV_OK, nullptr},
      {"IUnknown", IID_IUnknown, kZV_OK, nullptr},
      {"TCP socket", CLSID_ZVTCPSocket, kZV_OK, "ZV TCP socket"},
      {"UDP socket", CLSID_ZVUDPSocket, kZV_OK, "ZV UDP/Multicast socket"},
      {"listen socket", CLSID_ZVListenSocket, kZV_OK, "ZV Listen socket"},
      {"anything else", CLSID_ZVSocketPacker, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVComPtr<IZVComObject> out;
    EXPECT_EQ(manager->QueryInterface(r.iid, out.OutPtr()), r.result);
    if (r.result != kZV_OK) {
      EXPECT_FALSE(out);
    } else if (r.made != nullptr) {
      // Both sides are cast to void* after selecting the manager interface, so the test compares
      // the exact pointer QueryInterface hands out for the manager.
      EXPECT_NE(static_cast<void*>(out.get()),
                static_cast<void*>(static_cast<IZVSocketManagerInterface*>(manager.get())));
      EXPECT_STREQ(out->GetComObjInfo()->name, r.made);
    } else {
      EXPECT_EQ(static_cast<void*>(out.get()),
                static_cast<void*>(static_cast<IZVSocketManagerInterface*>(manager.get())));
    }
  }
  void* none = nullptr;
  // A null output pointer is refused with kZV_E_POINTER before any socket is made.
  EXPECT_EQ(manager->QueryInterface(CLSID_ZVTCPSocket, nullptr), kZV_E_POINTER);
  (void)none;
  ZVComPtr<IZVComObject> a;
  ZVComPtr<IZVComObject> b;
  manager->QueryInterface(CLSID_ZVTCPSocket, a.OutPtr());
  manager->QueryInterface(CLSID_ZVTCPSocket, b.OutPtr());
  // Each query for a socket class makes a fresh object; none is cached.
  EXPECT_NE(a.get(), b.get());
}

TEST(SocketManager, CreateSocketByType) {
  auto manager = MakeManager();
  // Types 1 and 2 make TCP sockets that report their own type back. Below, 0 gives a listen
  // socket, 3 a UDP socket and 4 a RAW socket, while 5 gives nothing.
  for (uint32_t type : {1u, 2u}) {
    SCOPED_TRACE(type);
    auto socket = MakeTcp(manager.get(), type);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->GetType(), static_cast<int32_t>(type));
  }
  ZVComPtr<IZVComObject> listen = ZVComPtr<IZVComObject>::Adopt(manager->CreateSocket(0));
  ASSERT_TRUE(listen);
  EXPECT_STREQ(listen->GetComObjInfo()->name, "ZV Listen socket");
  {
    auto udp = ZVComPtr<IZVComObject>::Adopt(manager->CreateSocket(3));
    ASSERT_TRUE(udp);
    EXPECT_EQ(static_cast<IZVUDPSocketInterface*>(udp.get())->GetType(), 3);
  }
  ZVComPtr<IZVComObject> raw = ZVComPtr<IZVComObject>::Adopt(manager->CreateSocket(4));
  ASSERT_TRUE(raw);
  EXPECT_STREQ(raw->GetComObjInfo()->name, "ZV RAW socket");
  EXPECT_EQ(manager->CreateSocket(5), nullptr);
  // Removing a null socket returns 0.
  EXPECT_EQ(manager->RemoveSocket(nullptr), 0);
}

// A TCP group holds 64 sockets. The group count stays at 1 through the 64th connect (i == 63) and
// becomes 2 at the 65th (i == 64).
TEST(SocketManager, SixtyFifthSocketOpensASecondGroup) {
  auto manager = MakeManager();
  // Init must succeed before any socket connects in this test.
  ASSERT_EQ(manager->Init(), 1);
  PlainListener listener;
  std::vector<ZVComPtr<CZVTCPSocket_C>> sockets;
  std::vector<int> peers;
  Receiver rx;
  for (int i = 0; i < 65; ++i) {
    auto socket = MakeTcp(manager.get(), kZVSocketTCPClient);
    ASSERT_EQ(socket->Connect(&Receiver::Callback, &rx, "127.0.0.1", listener.port(), 2, nullptr, 0, nullptr, 0,
                              nullptr, nullptr, 0),
              1);
    peers.push_back(listener.Accept());
    sockets.push_back(socket);
    EXPECT_EQ(NetTestHooks::TCPGroupCount(*manager.get()), i < 64 ? 1 : 2) << i;
  }
  // The 65th socket's group serves it: a frame reaches it.
  const auto good = ReadNetFixture("tcp_single_hello.bin");
  // The frame written by the 65th peer can only reach rx if the second group's thread reads that
  // socket.
  ASSERT_TRUE(WriteAll(peers[64], good.data(), good.size()));
  ASSERT_TRUE(rx.WaitPayloads(1));
  // Its last socket leaves: the group's threads end and it goes.
  const ZVSocketGroupMember* last = sockets[64].get();
  // Dropping the vector's last reference hands the socket to the manager. Once it is released it
  // leaves the list, and its one-member group is removed, which leaves a single group.
  sockets.pop_back();
  EXPECT_TRUE(Eventually([&] { return !NetTestHooks::IsListed(*manager.get(), last); }));
  EXPECT_TRUE(Eventually([&] { return NetTestHooks::TCPGroupCount(*manager.get()) == 1; }));
  // The remaining sockets are closed before their peers so the manager sees an owner close rather
  // than a remote end.
  for (auto& socket : sockets) socket->Close();
  for (int fd : peers) ::close(fd);
}

TEST(SocketManager, RemovedTcpSocketIsDestroyedByTheReleaseThread) {
  auto manager = MakeManager();
  PlainListener listener;
  Receiver rx;
  auto socket = MakeTcp(manager.get(), kZVSocketTCPClient);
  ASSERT_EQ(socket->Connect(&Receiver::Callback, &rx, "127.0.0.1", listener.port(), 2, nullptr, 0, nullptr, 0, nullptr,
                            nullptr, 0),
            1);
  const int peer = listener.Accept();
  const ZVSocketGroupMember* raw = socket.get();
  EXPECT_TRUE(NetTestHooks::IsListed(*manager.get(), raw));
  socket.reset();  // the owner's last reference: handed to the manager
  // The test waits up to 1000 ms for the release thread to take the socket off the list.
  EXPECT_TRUE(Eventually([&] { return !NetTestHooks::IsListed(*manager.get(), raw); }, 1000));
  // Destroyed means closed: the peer reads the end of the stream.
  pollfd p{peer, POLLIN, 0};
  // recv returning 0 after poll reports readable means the peer saw an orderly end of stream,
  // which shows the socket was really closed.
  ASSERT_GT(::poll(&p, 1, 2000), 0);
  char byte;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
  EXPECT_EQ(rx.Disconnects(), 0) << "a socket its owner let go reports nothing";
  // With its only member gone, the group itself is removed.
  EXPECT_TRUE(Eventually([&] { return NetTestHooks::TCPGroupCount(*manager.get()) == 0; }));
  ::close(peer);
}

// A UDP socket stand-in: a real datagram socket that counts what the
// manager's UDP group and keep-alive thread do with it.
class FakeUdp final : public ZVComponent<FakeUdp, IZVComObject>, public ZVSocketGroupMember {
 public:
  // The socket binds to loopback port 0 so the kernel picks a free port. port keeps it in network
  // byte order, which is what SendDatagram writes back into sin_port.
  explicit FakeUdp(std::atomic<int>* destroyed)
      : ZVComponent(CZVSocketManager_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVUDPSocket}), destroyed_(destroyed) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port = a.sin_port;
  }
  // This is the only way the object is destroyed, since the destructor is private. It counts the
  // destruction, closes the descriptor and deletes the object.
  void Destroy() {
    ++*destroyed_;
    ::close(fd_);
    delete this;
  }
  void SetManaged(int32_t flag) { managed = flag; }

  IZVComObject* MemberComponent() override { return this; }
  // 3 is the type CreateSocket uses for a UDP socket.
  int32_t MemberType() override { return 3; }
  void MemberSetSocketManager(IZVSocketManagerInterface*) override {}
  void MemberSetManaged(int32_t flag) override { SetManaged(flag); }
  void MemberDestroy() override { Destroy(); }
  void MemberSetup(int32_t, IZVMemAllocatorInterface_C*, IZVSocketPackerInterface*) override {}
  int MemberDescriptor() override { return fd_; }
  bool MemberHasError() override { return false; }
  void MemberSetError(bool) override {}
  void* MemberGroup() override { return group_; }
  void MemberSetGroup(void* group) override { group_ = group; }
  // The descriptor is nonblocking, so an empty socket returns at once. Only datagrams actually
  // read are counted.
  void MemberReceiveStep() override {
    char buffer[64];
    if (::recv(fd_, buffer, sizeof(buffer), 0) > 0) ++received;
  }
  void MemberKeepAliveStep() override { ++keep_alives; }

  std::atomic<int> received{0};
  std::atomic<int> keep_alives{0};
  // AddSocket with flag 1 is expected to set this to 1 through MemberSetManaged.
  std::atomic<int32_t> managed{0};
  uint16_t port = 0;

 private:
  friend class ZVComponent<FakeUdp, IZVComObject>;
  ~FakeUdp() = default;
  std::atomic<int>* destroyed_;
  int fd_;
  // Atomic because the manager's group threads set it and read it.
  std::atomic<void*> group_{nullptr};
};

void SendDatagram(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = port;
  ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::close(fd);
}

// A socket added with 1 joins a UDP group and is marked managed. A socket added with 0 is only
// listed: the keep-alive thread still steps it, but no receive step reads it. RemoveSocket
// destroys a UDP socket before returning, unlike a TCP socket, which goes to the release thread.
TEST(SocketManager, UdpGroupsAndKeepAlive) {
  auto manager = MakeManager();
  // A 5 ms period makes keep-alive steps show up within the Eventually wait.
  NetTestHooks::SetKeepAlivePeriod(*manager.get(), 1, 5);
  std::atomic<int> destroyed{0};
  auto* joined = new FakeUdp(&destroyed);
  auto* listed_only = new FakeUdp(&destroyed);
  EXPECT_EQ(manager->AddSocket(joined, 1), 1);
  EXPECT_EQ(manager->AddSocket(listed_only, 0), 1);
  EXPECT_EQ(joined->managed, 1);
  EXPECT_EQ(NetTestHooks::UDPGroupCount(*manager.get()), 1);
  EXPECT_EQ(NetTestHooks::TCPGroupCount(*manager.get()), 0);
  SendDatagram(joined->port);
  SendDatagram(listed_only->port);
  EXPECT_TRUE(Eventually([&] { return joined->received == 1; }));
  EXPECT_TRUE(Eventually([&] { return listed_only->keep_alives > 0 && joined->keep_alives > 0; }));
  EXPECT_EQ(listed_only->received, 0) << "not in a group, so nothing is read for it";
  EXPECT_EQ(manager->RemoveSocket(joined), 1);
  EXPECT_EQ(destroyed, 1) << "UDP sockets are destroyed at once";
  EXPECT_EQ(manager->RemoveSocket(listed_only), 1);
  EXPECT_EQ(destroyed, 2);
  // The UDP group goes once its only joined member has been removed.
  EXPECT_TRUE(Eventually([&] { return NetTestHooks::UDPGroupCount(*manager.get()) == 0; }));
}

TEST(SocketManager, NewKeepAlivePeriodAppliesToThePeriodUnderWay) {
  // Both keep-alive threads are in a long period when a short one is set:
  // each must be woken to take it, so neither waits its old period out.
  auto manager = MakeManager();
  // 600000 ms is ten minutes. The test passes only if setting the 5 ms period wakes the waits
  // already under way.
  NetTestHooks::SetKeepAlivePeriod(*manager.get(), 1, 600000);
  std::atomic<int> destroyed{0};
  auto* socket = new FakeUdp(&destroyed);
  ASSERT_EQ(manager->AddSocket(socket, 0), 1);
  NetTestHooks::SetKeepAlivePeriod(*manager.get(), 1, 5);
  // More than one step shows that the short period now repeats, not just that a single wake
  // happened.
  EXPECT_TRUE(Eventually([&] { return socket->keep_alives > 1; }));
  EXPECT_EQ(manager->RemoveSocket(socket), 1);
}

}  // namespace
