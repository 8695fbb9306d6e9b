// The protocol object: creation and destruction, its TCP connections with
// the fall-back proxy, extra sockets, status events and in-room channels.
#include "av_com/protocol/SZVProtocolAM.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "SessionTestSupport.h"
#include "ZvWait.h"
#include "av_com/protocol/ZVSessionLogin.h"

namespace {

// A listening TCP socket on 127.0.0.1 that accepts everything.
class Listener {
 public:
  // Value-initialising a leaves sin_port at 0, so bind lets the kernel choose a free loopback port
  // and several tests can run without fixed port numbers.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    // size must hold the buffer length before getsockname, which then overwrites a with the bound
    // address, including the port the kernel picked.
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    // sin_port is in network byte order; converting here lets port() be passed straight to
    // SZVProtocolAM_SetServer and compared with host-order values.
    port_ = ntohs(a.sin_port);
  }
  // The descriptor is closed when the object goes out of scope, so the port stays bound exactly as
  // long as the Listener lives.
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A port on which nothing listens (bound, not listening: connects are
// refused at once).
class DeadPort {
 public:
  // Binding without listen keeps the port reserved for this object's lifetime, so no other socket
  // can take it while connects to it keep failing.
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~DeadPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Runs fn while holding the session lock of am->status, so a test reads or writes the parameter
// and status blocks as one consistent view; scoped_lock releases it when fn returns.
void WithBlocks(SZVProtocolAM* am, const std::function<void(ZVMParam*, ZVMStatus*)>& fn) {
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  fn(am->m_pAMParam, am->status);
}

TEST(ProtocolObject, CreationStartsItsThreadsAndDestructionFollowsItsOrder) {
  auto registry = MakeRegistry();
  ZvLogCapture log;
  SZVProtocolAM* am = SZVProtocolAM_Create(registry.get());
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->registry, registry.get());
  ASSERT_NE(am->m_pAMParam, nullptr);
  ASSERT_NE(am->status, nullptr);
  ASSERT_NE(am->dispatcher, nullptr);
  EXPECT_EQ(am->running.load(), 1);
  EXPECT_NE(am->m_socketManager, nullptr);
  EXPECT_EQ(registry->GetSocketManager(), am->m_socketManager);
  // Each receive queue gets its own worker; a non-default thread id means that worker was started
  // during creation.
  for (int q = 0; q < kZVReceiveQueueCount; ++q)
    EXPECT_NE(ZVBaseProtocol_WorkerThread(am->dispatcher, q), std::thread::id());
  EXPECT_TRUE(am->m_hThreadUINotifyMessage.joinable());
  // Timer 7, the peer link check, runs from creation on.
  EXPECT_EQ(ZVTimer_GetCount(ZVBaseProtocol_Timer(am->dispatcher)), 1);
  // The four socket members start null: sockets are only made on demand, which is why the next
  // step connects one by hand.
  EXPECT_EQ(am->m_sktCmd, nullptr);
  EXPECT_EQ(am->m_sktCntMaster, nullptr);
  EXPECT_EQ(am->m_sktDataTCP, nullptr);
  EXPECT_EQ(am->m_sktDataUDP, nullptr);
  EXPECT_EQ(SZVProtocolAM_GetLoginState(am), kZVLoginStateIdle);

  // A connected socket in a member is released on the way out.
  Listener listener;
  SZVProtocolAM_SetServer(am, "127.0.0.1", listener.port());
  // With HttpTunnel at 0 the connect below goes straight over TCP to the Listener.
  WithBlocks(am, [](ZVMParam* p, ZVMStatus*) { p->HttpTunnel = 0; });
  ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_NewTcp(am);
  // The third argument is the room-server flag used in the fall-back table below; a result of 1
  // means connected.
  ASSERT_EQ(CreateTcpCntSocket(am, cmd.get(), 1), 1);
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCmd, cmd);
  // Dropping the local reference means the socket release that shows in the log must come from the
  // protocol object's own member.
  cmd.reset();

  // Cleared so that only lines written by the destruction are searched.
  log.Clear();
  SZVProtocolAM_Destroy(am);
  const char* order[] = {
      "SZVProtocolAM_ReleaseAllSocket",
      "start release socket!",
      "start release m_sktCntMaster!",
      "start release m_sktDataTCP!",
      "start release m_sktDataUDP!",
      "start release m_sktLsn : 0!",
      "end release socket!",
      "ZVBaseProtocol_Destroy",
      "ZVWaitForThreadExit_C m_hThreadUINotifyMessage",
      "start release pAMProtocol->m_socketManager",
      "end release pAMProtocol->m_socketManager",
  };
  const auto lines = log.Lines();
  // at is the index just past the previous match and each search starts there, so each fragment
  // must appear after the one before; if "ZVBaseProtocol_Destroy" were logged before "end release
  // socket!", the search for it would find nothing.
  size_t at = 0;
  for (const char* text : order) {
    SCOPED_TRACE(text);
    auto it = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    ASSERT_NE(it, lines.end()) << "missing or out of order";
    at = static_cast<size_t>(it - lines.begin()) + 1;
  }
  // Destruction also clears the socket manager it had handed to the registry.
  EXPECT_EQ(registry->GetSocketManager(), nullptr);
}

// With a null registry the object still starts, but every socket factory gives nothing: a null TCP
// pointer, a null extra socket and 0 for the UDP data socket.
TEST(ProtocolObject, WithoutRegistryItRunsButMakesNoSockets) {
  ZvLogCapture log;
  SZVProtocolAM* am = SZVProtocolAM_Create(nullptr);
  ASSERT_NE(am, nullptr);
  EXPECT_TRUE(log.Contains("no socket manager"));
  EXPECT_FALSE(SZVProtocolAM_NewTcp(am));
  EXPECT_EQ(SZVProtocolAM_CreateSocket(am, kZVSessionSocketTcp, "127.0.0.1", 1, "", 0), nullptr);
  EXPECT_EQ(SZVProtocolAM_CreateDataUDPSocket(am), 0);
  SZVProtocolAM_Destroy(am);
  // Destroying a null pointer must be a harmless no-op.
  SZVProtocolAM_Destroy(nullptr);
}

// A handler of a long packet asks between its parts whether to go on: not
// once the session is being left or destroyed, nor once its receive worker
// is being stopped (a stop or restart of the dispatcher waits for it).
TEST(ProtocolObject, ReceiveStoppingFollowsLeavingAndTheWorkersStop) {
  SZVProtocolAM* am = SZVProtocolAM_Create(nullptr);
  ASSERT_NE(am, nullptr);
  EXPECT_FALSE(SZVProtocolAM_ReceiveStopping(nullptr));
  EXPECT_FALSE(SZVProtocolAM_ReceiveStopping(am));
  // The test thread is not a dispatcher worker, so no stop request can apply to it.
  EXPECT_FALSE(ZVBaseProtocol_WorkerStopRequested());  // not a worker
  // Setting leaving alone is enough to make ReceiveStopping true; it is put back to 0 before
  // Destroy.
  am->leaving.store(1);
  EXPECT_TRUE(SZVProtocolAM_ReceiveStopping(am));
  am->leaving.store(0);
  SZVProtocolAM_Destroy(am);

  // A handler that runs until its worker is asked to stop (or a generous
  // minute, so a fault fails instead of hanging).
  struct Seen {
    std::atomic<bool> started{false};
    std::atomic<bool> stop_at_start{true};
    std::atomic<bool> stop_seen{false};
  };
  // static because the handler lambda captures nothing, which lets it convert to a plain function
  // pointer; it can still reach a static local.
  static Seen seen;
  ZVBaseProtocol* dispatcher = ZVBaseProtocol_Create(nullptr, [](SZVProtocolAM*, ZVDataBuffer*, uint32_t) {
    // Recorded on entry: no stop has been asked yet, since Stop is only called after started is
    // seen.
    seen.stop_at_start.store(ZVBaseProtocol_WorkerStopRequested());
    seen.started.store(true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ZVBaseProtocol_WorkerStopRequested() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    seen.stop_seen.store(ZVBaseProtocol_WorkerStopRequested());
  });
  ASSERT_NE(dispatcher, nullptr);
  const uint8_t packet[4] = {1, 2, 3, 4};
  // One four-byte UDP record is enough to wake a worker and run the handler once.
  ZVBaseProtocol_PutQueue3(packet, sizeof packet, kZVRecordKindUdp, nullptr, dispatcher);
  ASSERT_TRUE(ZvWaitUntil([] { return seen.started.load(); }, 60000));
  // Stop waits for the handler to return, so stop_seen is already written when the checks below
  // read it.
  ZVBaseProtocol_Stop(dispatcher);
  EXPECT_FALSE(seen.stop_at_start.load());
  EXPECT_TRUE(seen.stop_seen.load());
  ZVBaseProtocol_Destroy(dispatcher);
}

TEST(ProtocolObject, StateAndOwnRecordAccessors) {
  ProtocolHolder h;
  SZVProtocolAM* am = h.am;
  // Each login state set must be read back unchanged, ending in Idle.
  for (int32_t state : {kZVLoginStateServer, kZVLoginStatePeer, kZVLoginStateIdle}) {
    SZVProtocolAM_SetLoginState(am, state);
    EXPECT_EQ(SZVProtocolAM_GetLoginState(am), state);
  }
  SZVProtocolAM_SetUserTypeEx(am, 0x55);
  WithBlocks(am, [](ZVMParam*, ZVMStatus* s) {
    EXPECT_EQ(s->MyUserInfo.UserTypeEx, 0x55);
    s->MyUserInfo.dwUserID = 1234;
  });
  EXPECT_EQ(SZVProtocolAM_OwnUserID(am), 1234u);
  // A null object reads as Idle instead of failing.
  EXPECT_EQ(SZVProtocolAM_GetLoginState(nullptr), kZVLoginStateIdle);
  // CanSendUDP stays false until the own status shows the user in a room.
  EXPECT_FALSE(SZVProtocolAM_CanSendUDP(am));
  WithBlocks(am, [](ZVMParam*, ZVMStatus* s) { s->MyUserInfo.dwStatus = kZVUserStatusInRoom; });
  EXPECT_TRUE(SZVProtocolAM_CanSendUDP(am));
}

TEST(ProtocolObject, TransportWords) {
  ProtocolHolder h;
  struct Row {
    const char* name;
    uint32_t receive_word;
    uint32_t send_word;
    int32_t rv, ra, rs, sv, ss, sa;
  };
  // Each word carries one setting per low byte; a byte of 0 leaves its field alone and a byte v
  // sets it to v - 1; for receive, byte 0 is video, 1 audio and 2 screen, and for send, byte 0 is
  // video, 1 screen and 2 audio. Example: 0x00030201 has bytes 1, 2, 3, giving 0, 1, 2, while the
  // top byte of 0x05000000 changes nothing.
  const Row rows[] = {
      {"video only to TCP", 0x00000001, 0x00000001, 0, 7, 7, 0, 7, 7},
      {"nothing changes", 0, 0, 7, 7, 7, 7, 7, 7},
      {"every byte", 0x00030201, 0x00030201, 0, 1, 2, 0, 1, 2},
      {"high byte is not read", 0x05000000, 0x05000000, 7, 7, 7, 7, 7, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WithBlocks(h.am, [](ZVMParam* p, ZVMStatus*) {
      // Every field is reset to 7 before each row, so a field the call leaves alone still reads 7.
      p->ReceiveProtocol = p->AudioReceiveProtocol = p->ScreenReceiveProtocol = 7;
      p->SendProtocol = p->ScreenSendProtocol = p->AudioSendProtocol = 7;
    });
    SZVProtocolAM_SetNetAllProtocol(h.am, r.receive_word, r.send_word);
    WithBlocks(h.am, [&](ZVMParam* p, ZVMStatus*) {
      EXPECT_EQ(p->ReceiveProtocol, r.rv);
      EXPECT_EQ(p->AudioReceiveProtocol, r.ra);
      EXPECT_EQ(p->ScreenReceiveProtocol, r.rs);
      EXPECT_EQ(p->SendProtocol, r.sv);
      EXPECT_EQ(p->ScreenSendProtocol, r.ss);
      EXPECT_EQ(p->AudioSendProtocol, r.sa);
    });
  }
}

// The command connection's connect: direct, then once through the
// fall-back proxy; a room connection through an HTTP fall-back moves video
// to TCP.  The primary path fails by pointing it at a SOCKS5 proxy that is
// not there; the fall-back is the HTTP type without a proxy address, which
// connects straight to the server.
TEST(ProtocolObject, CommandConnectionAndFallbackProxy) {
  Listener server;
  DeadPort dead_proxy;
  struct Row {
    const char* name;
    bool primary_works;
    uint8_t default_proxy;
    int32_t fallback_type;
    uint8_t cancel;
    uint8_t room_server;
    int32_t expect;
    bool tried_fallback;
    bool moved_to_tcp;
  };
  // expect is the connect result, tried_fallback whether a fall-back attempt was logged, and
  // moved_to_tcp whether both transport fields drop to 0; a fallback_type of 2 is the HTTP type
  // and 1 is SOCKS5.
  const Row rows[] = {
      {"direct", true, 0, 0, 0, 1, 1, false, false},
      {"failure without fall-back", false, 0, 2, 0, 1, 0, false, false},
      {"room connection through an HTTP fall-back", false, 1, 2, 0, 1, 1, true, true},
      {"master connection through an HTTP fall-back", false, 1, 2, 0, 0, 1, true, false},
      {"room connection through a SOCKS5 fall-back that is down", false, 1, 1, 0, 1, 0, true, false},
      {"no fall-back while cancelling", false, 1, 2, 1, 1, 0, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ProtocolHolder h;
    SZVProtocolAM* am = h.am;
    WithBlocks(am, [&](ZVMParam* p, ZVMStatus* s) {
      p->HttpTunnel = 0;
      // Only a SOCKS5 primary fails: the primary proxy address points at the dead port, so its
      // connect is refused at once.
      s->nConnectType = r.primary_works ? kZVProxyNone : kZVProxySocks5;
      std::strcpy(p->ProxyServerIP, "127.0.0.1");
      p->ProxyServerPort = dead_proxy.port();
      p->DefaultProxy = r.default_proxy;
      p->DefaultProxyConnectType = r.fallback_type;
      if (r.fallback_type == kZVProxySocks5) {
        std::strcpy(p->DefaultProxyServerIP, "127.0.0.1");
        p->DefaultProxyServerPort = dead_proxy.port();
      }
      // Fall-back credentials are filled in on every row so the log scan below can show the
      // password is never written out.
      std::strcpy(p->DefaultProxyServerUSERNAME, "fallback-user");
      std::strcpy(p->DefaultProxyServerPASSWORD, "fallback-secret");
      // Both transports start at 1, so a move of video to TCP shows as 0.
      p->ReceiveProtocol = 1;
      p->SendProtocol = 1;
    });
    // The cancel flag is set before connecting; when it is set, no fall-back is tried.
    am->cancel.store(r.cancel);
    SZVProtocolAM_SetServer(am, "127.0.0.1", server.port());
    ZvLogCapture log;
    ZVComPtr<IZVTCPSocketInterface> socket = SZVProtocolAM_NewTcp(am);
    ASSERT_TRUE(socket);
    EXPECT_EQ(CreateTcpCntSocket(am, socket.get(), r.room_server), r.expect);
    EXPECT_EQ(socket->IsConnected(), r.expect);
    const std::string first = "CreateTcpCntSocket[" + std::to_string(r.primary_works ? 1 : 0) + "]: 127.0.0.1[" +
                              std::to_string(server.port()) + "] NetType[" + std::to_string(r.primary_works ? 0 : 1) +
                              "] HttpTunnel[0]";
    EXPECT_TRUE(log.Contains(first)) << first;
    // The "ConnectMaster[" line is logged only when the fall-back proxy is tried.
    EXPECT_EQ(log.Contains("ConnectMaster["), r.tried_fallback);
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("fallback-secret"), std::string::npos) << line;
    WithBlocks(am, [&](ZVMParam* p, ZVMStatus*) {
      // Only the room connection that got through an HTTP fall-back moves video to TCP; a master
      // connection through the same fall-back leaves both fields at 1.
      EXPECT_EQ(p->ReceiveProtocol, r.moved_to_tcp ? 0 : 1);
      EXPECT_EQ(p->SendProtocol, r.moved_to_tcp ? 0 : 1);
    });
  }
}

TEST(ProtocolObject, ExtraTcpSockets) {
  Listener server;
  ProtocolHolder h;
  SZVProtocolAM* am = h.am;
  WithBlocks(am, [&](ZVMParam* p, ZVMStatus* s) {
    p->HttpTunnel = 0;
    // The current room server is set in the status block so that an empty address and port 0 can
    // resolve to it.
    std::strcpy(s->szServerIP, "127.0.0.1");
    s->dwRoomServerPort = server.port();
  });
  // No address and port 0: the current room server.
  IZVComObject* first = SZVProtocolAM_CreateSocket(am, kZVSessionSocketTcp, "", 0, "", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<IZVTCPSocketInterface*>(first)->IsConnected(), 1);
  // GetRemotePort gives network byte order, hence the ntohs before comparing.
  EXPECT_EQ(ntohs(static_cast<IZVTCPSocketInterface*>(first)->GetRemotePort()), server.port());
  {
    // The resolved room server address and port are recorded under socket_lock.
    std::scoped_lock lock(am->socket_lock);
    EXPECT_STREQ(am->server_address, "127.0.0.1");
    EXPECT_EQ(am->server_port, server.port());
  }
  IZVComObject* second = SZVProtocolAM_CreateSocket(am, kZVSessionSocketTcp, "127.0.0.1", server.port(), "", 0);
  ASSERT_NE(second, nullptr);
  {
    std::scoped_lock lock(am->extra_tcp_lock);
    // Both sockets are tracked in extra_tcp, the explicit one and the resolved one alike.
    EXPECT_EQ(am->extra_tcp.size(), 2u);
  }
  // Releasing one socket removes only its entry; the other stays in the list.
  SZVProtocolAM_ReleaseSocket(am, kZVSessionSocketTcp, first);
  {
    std::scoped_lock lock(am->extra_tcp_lock);
    ASSERT_EQ(am->extra_tcp.size(), 1u);
    EXPECT_EQ(am->extra_tcp[0], static_cast<IZVTCPSocketInterface*>(second));
  }
  // Releasing everything leaves the caller's own reference usable.
  SZVProtocolAM_ReleaseAllSocket(am);
  // The socket is still connected after ReleaseAllSocket, since the test kept its own reference.
  EXPECT_EQ(static_cast<IZVTCPSocketInterface*>(second)->IsConnected(), 1);
  SZVProtocolAM_ReleaseSocket(am, kZVSessionSocketTcp, second);

  // Failures and other types give nothing.
  DeadPort dead;
  // A refused connect gives nullptr and adds no entry.
  EXPECT_EQ(SZVProtocolAM_CreateSocket(am, kZVSessionSocketTcp, "127.0.0.1", dead.port(), "", 0), nullptr);
  // Only kZVSessionSocketTcp is accepted here; type 2 gives nothing.
  EXPECT_EQ(SZVProtocolAM_CreateSocket(am, 2, "127.0.0.1", server.port(), "", 0), nullptr);
  // Declared after h, so this lock is released before the holder destroys the protocol object.
  std::scoped_lock lock(am->extra_tcp_lock);
  EXPECT_TRUE(am->extra_tcp.empty());
}

TEST(ProtocolObject, TimersOfTheSession) {
  ProtocolHolder h;
  ZVTimer* timer = ZVBaseProtocol_Timer(h.am->dispatcher);
  SZVProtocolAM_StartTimer(h.am, 3, 1000);
  SZVProtocolAM_StartTimer(h.am, 3, 2000);  // replaced, not added
  SZVProtocolAM_StartTimer(h.am, 2, 10000);
  // Three timers: 7 from creation, 3 once despite two starts, and 2.
  EXPECT_EQ(ZVTimer_GetCount(timer), 3);
  SZVProtocolAM_StopTimer(h.am, 3);
  // Stopping an id that was never started changes nothing.
  SZVProtocolAM_StopTimer(h.am, 99);
  EXPECT_EQ(ZVTimer_GetCount(timer), 2);
}

TEST(StatusEvents, OnTheCallersThreadOrTheEventThread) {
  ProtocolHolder h;
  // No status callback is attached yet, so nothing handles the event and the result is 0.
  EXPECT_EQ(SZVProtocolAM_NotifyStatus(h.am, 1000, nullptr, 0), 0) << "no callback: 0";
  FakeOwner owner;
  owner.Attach(h.am);
  // NotifyStatus runs the callback on the calling thread; the two events give different results, 1
  // for the update and 0 for the kick-out.
  EXPECT_EQ(SZVProtocolAM_NotifyStatus(h.am, kZVEventUpdateInfo, "u", 1), 1);
  EXPECT_EQ(SZVProtocolAM_NotifyStatus(h.am, kZVEventKickout, nullptr, 0), 0);
  auto direct = owner.Events();
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[0].thread, std::this_thread::get_id());

  owner.Clear();
  struct Row {
    const char* name;
    uint32_t code;
    Bytes data;
  };
  const Row rows[] = {
      {"with data", kZVEventUserListDone | (3u << 16), {1, 2, 3}},
      {"without data", kZVEventUserListDone, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes copy = r.data;
    // PostStatus queues the event for the event thread and returns 0 at once.
    EXPECT_EQ(SZVProtocolAM_PostStatus(h.am, r.code, copy.empty() ? nullptr : copy.data(),
                                       static_cast<uint32_t>(copy.size())),
              0);
    std::fill(copy.begin(), copy.end(), 0xEE);  // the queue keeps its own copy
  }
  ASSERT_TRUE(owner.WaitFor(kZVEventUserListDone));
  ASSERT_TRUE(owner.WaitFor(kZVEventUserListDone | (3u << 16)));
  const auto events = owner.Events();
  ASSERT_EQ(events.size(), 2u);
  // Events arrive in the order they were posted.
  EXPECT_EQ(events[0].code, kZVEventUserListDone | (3u << 16));
  EXPECT_EQ(events[0].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(events[1].code, kZVEventUserListDone);
  // An event posted with a null pointer arrives with had_data false and no bytes.
  EXPECT_FALSE(events[1].had_data);
  EXPECT_TRUE(events[1].data.empty());
  EXPECT_EQ(events[0].thread, h.am->m_hThreadUINotifyMessage.get_id());
}

TEST(StatusEvents, QueuedEventsAreFreedAtDestruction) {
  ProtocolHolder h;
  std::atomic<bool> release{false};
  struct Slow {
    std::atomic<bool>* release;
    std::atomic<int> seen{0};
  } slow{&release};
  SZVProtocolAM_SetStatusCallback(
      h.am,
      [](uint32_t, void*, uint32_t, void* user) {
        auto* s = static_cast<Slow*>(user);
        s->seen.fetch_add(1);
        while (!s->release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
      },
      &slow);
  const uint8_t data[64] = {};
  for (int i = 0; i < 50; ++i) SZVProtocolAM_PostStatus(h.am, kZVEventUserListDone, data, sizeof(data));
  ASSERT_TRUE(WaitUntil([&] { return slow.seen.load() == 1; }));
  SZVProtocolAM* am = h.am;
  // Destroy runs on its own thread because it blocks while joining the event thread, which is
  // stuck in the callback.
  std::thread destroyer([&] { h.Destroy(); });
  // am stays alive until the destruction has joined the event thread, which
  // waits for the callback released below.
  ASSERT_TRUE(WaitUntil([&] { return am->running.load() == 0; }));
  release.store(true);
  destroyer.join();
  // The thread stopped after the event it was in; the rest were freed (the
  // leak checker would see any that were not).
  EXPECT_LE(slow.seen.load(), 2);
}

TEST(InRoomChannels, RegistrationRules) {
  ProtocolHolder h;
  // Tutor data reaches handlers only when the login state is not Idle.
  SZVProtocolAM_SetLoginState(h.am, kZVLoginStateServer);
  TutorRecorder rec;
  const uint8_t bytes[] = {0x01, 0x02, 0x03};

  // The same owner and channel twice: one entry with the second callback.
  SZVProtocolAM_RegisterTutorCallback(h.am, 0, 9, &TutorRecorder::Callback, rec.User(1));
  SZVProtocolAM_RegisterTutorCallback(h.am, 0, 9, &TutorRecorder::Callback, rec.User(2));
  // The channel word (9 << 8) | 4 is 0x904; the handler gets channel 9 with the low byte 4 moved
  // to bit 16, which is 0x40009, and the source id 77.
  SZVProtocolAM_OnTutorData(h.am, (9u << 8) | 4u, 77, bytes, 3, nullptr);
  auto got = rec.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 2);
  EXPECT_EQ(got[0].channel, 9u | (4u << 16));
  EXPECT_EQ(got[0].source, 77u);

  // A second owner of the channel: both, in registration order.
  rec.Clear();
  // A different owner id on the same channel adds a second entry after the first.
  SZVProtocolAM_RegisterTutorCallback(h.am, 100, 9, &TutorRecorder::Callback, rec.User(3));
  SZVProtocolAM_OnTutorData(h.am, 9u << 8, 77, bytes, 3, nullptr);
  got = rec.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].tag, 2);
  EXPECT_EQ(got[1].tag, 3);

  // Unregistering removes one entry.
  rec.Clear();
  // Unregistering names the owner and channel, so owner 100's entry on channel 9 stays.
  SZVProtocolAM_UnregisterTutorCallback(h.am, 0, 9);
  SZVProtocolAM_OnTutorData(h.am, 9u << 8, 77, bytes, 3, nullptr);
  ASSERT_EQ(rec.Got().size(), 1u);
  EXPECT_EQ(rec.Got()[0].tag, 3);

  // Injected data: the source id is the first four bytes.
  rec.Clear();
  const uint8_t injected[] = {0x10, 0x27, 0, 0, 0xAA};
  // The source id is read little-endian, as the expected 10000 shows, and only the bytes after it
  // reach the handler.
  SZVProtocolAM_DispatchTutorData(h.am, 9u << 8, injected, sizeof(injected), nullptr);
  ASSERT_EQ(rec.Got().size(), 1u);
  EXPECT_EQ(rec.Got()[0].source, 10000u);
  EXPECT_EQ(rec.Got()[0].bytes, (Bytes{0xAA}));
  rec.Clear();
  // Three bytes are too few to hold the source id, so nothing is delivered.
  SZVProtocolAM_DispatchTutorData(h.am, 9u << 8, injected, 3, nullptr);
  EXPECT_TRUE(rec.Got().empty());

  // Idle: nobody.
  SZVProtocolAM_SetLoginState(h.am, kZVLoginStateIdle);
  SZVProtocolAM_OnTutorData(h.am, 9u << 8, 77, bytes, 3, nullptr);
  EXPECT_TRUE(rec.Got().empty());
}

TEST(InRoomChannels, AHandlerMayRegisterMoreHandlers) {
  ProtocolHolder h;
  SZVProtocolAM_SetLoginState(h.am, kZVLoginStateServer);
  TutorRecorder rec;
  struct Ctx {
    SZVProtocolAM* am;
    void* user;
  } ctx{h.am, rec.User(5)};
  // The owner 0 handler registers a second handler for owner 1 on the same channel while it is
  // being dispatched.
  SZVProtocolAM_RegisterTutorCallback(
      h.am, 0, 1,
      [](uint32_t, uint32_t, const uint8_t*, uint32_t, void*, void* user) {
        auto* c = static_cast<Ctx*>(user);
        SZVProtocolAM_RegisterTutorCallback(c->am, 1, 1, &TutorRecorder::Callback, c->user);
        return 0;
      },
      &ctx);
  const uint8_t b = 0;
  // Dispatch walks a copy of the handler list taken before any handler runs, so the newly
  // registered one is not called this time.
  SZVProtocolAM_OnTutorData(h.am, 1u << 8, 1, &b, 1, nullptr);
  EXPECT_TRUE(rec.Got().empty()) << "the copy was taken before";
  // The second dispatch takes a new copy, which now holds the added handler.
  SZVProtocolAM_OnTutorData(h.am, 1u << 8, 1, &b, 1, nullptr);
  EXPECT_EQ(rec.Got().size(), 1u);
}

}  // namespace

// The login thread's handle has one owner: a room assignment handled after a
// cancel starts no room-login thread, and a cancel racing room assignments
// joins every thread once and leaves none behind.
TEST(LoginThread, NoRoomLoginStartsAfterACancel) {
  ProtocolHolder h;
  ASSERT_NE(h.am, nullptr);
  // Cancelling first means the room assignment that follows must not start a login thread.
  SZVProtocolAM_CancelLoginServer(h.am);
  SZVProtocolAM_StartLoginClass(h.am, 7);
  // m_hThreadLogin is read under login_thread_lock, the lock that guards the handle.
  std::scoped_lock owner(h.am->login_thread_lock);
  EXPECT_FALSE(h.am->m_hThreadLogin.joinable());
}

TEST(LoginThread, CancelRacingRoomAssignmentsLeavesNoThread) {
  ProtocolHolder h;
  ASSERT_NE(h.am, nullptr);
  for (int round = 0; round < 20; ++round) {
    // cancel is cleared each round so StartLoginClass can start threads again while a cancel runs
    // against it.
    h.am->cancel.store(0);
    std::thread worker([&h] {
      for (int i = 0; i < 5; ++i) SZVProtocolAM_StartLoginClass(h.am, 7);
    });
    // This cancel runs at the same time as the worker's five room assignments.
    SZVProtocolAM_CancelLoginServer(h.am);
    worker.join();
    // Whatever the order, once both have returned no thread is left
    // unjoined after a final cancel.
    SZVProtocolAM_CancelLoginServer(h.am);
    // The lock is held for the check and released at the end of each round.
    std::scoped_lock owner(h.am->login_thread_lock);
    ASSERT_FALSE(h.am->m_hThreadLogin.joinable());
  }
}
