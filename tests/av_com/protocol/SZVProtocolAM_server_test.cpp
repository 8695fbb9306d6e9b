// The protocol object against the local meeting server on loopback: the
// object connects as one member (Bob) with hand-built login packets, a raw
// peer (Alice, the chair) shares the room, and the object's dispatch,
// events and in-room channels are watched from a fake owner.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "SessionTestSupport.h"
#include "ZvRawRoomMember.h"
#include "ZvUdpForger.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;  // chair
constexpr uint32_t kBob = 1002;    // attendee
constexpr uint32_t kLobby = 101;
// The demo fixture's login key, shared with the local server.
constexpr char kLoginKey[] = "zvdemokey";

Bytes Md5Block(const std::string& password) {
  Bytes block(32);
  ZVMD5_HexDigest(password.data(), password.size(), reinterpret_cast<char*>(block.data()), block.size());
  return block;
}

Bytes MasterLogin(const std::string& name, const std::string& password) {
  const std::string json = "{\"mcu\":0,\"nickname\":\"x\",\"utpEx\":0,\"forceKickOld\":0}";
  const Bytes block = Md5Block(password);
  Pkt p(0x02318D00u);
  p.Text(name, 128).Raw(block.data(), 32).U32(0x1234).U32(0x0501).U8(0).Text("guid", 48);
  p.U32(7).U32(0x20).U16(static_cast<uint16_t>(json.size())).Raw(json.data(), json.size());
  return p.b;
}

Bytes RoomRequest(uint32_t uid, uint32_t room) {
  const std::string json = "{\"utpEx\":0}";
  Pkt p(0x02318702);
  p.U32(uid).U32(room).U32(0x1234).U64(0x0100007F).Zeros(12).Text("guid", 48).U32(7).U32(0x20).U8(2).U32(2);
  p.U32(static_cast<uint32_t>(json.size())).Raw(json.data(), json.size());
  return p.b;
}

// udp_port: the local port of the data socket that the login declares.
Bytes RoomLogin(uint32_t uid, uint32_t room, const std::string& name, uint16_t udp_port) {
  const std::string json = "{\"roomtype\":0,\"SpeechExcitation\":0,\"utpEx\":0}";
  Pkt p(0x02310300);
  p.U32(room).U32(uid).Text(name, 128).Text(name + "-nick", 128);
  p.U8(2).U8(3).U8(1).U8(1).U8(0).U64(0x0100007F).U16(udp_port).U32(0x1234).U8(1).U8(0);
  p.U32(0).U32(0).U32(0).U16(0).U16(static_cast<uint16_t>(json.size())).Raw(json.data(), json.size());
  return p.b;
}

class ServerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    ASSERT_NE(h_.am, nullptr);
    am_ = h_.am;
    owner_.Attach(am_);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      am_->m_pAMParam->HttpTunnel = 0;
    }
  }
  void TearDown() override {
    h_.Destroy();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
    alice_.reset();
    alice_master_.reset();
    server_.Stop();
  }

  // Bob's login through the object's own login: master login, room list,
  // room request, room login.
  void BobEnters() {
    SZVProtocolAM_SetLoginKey(kLoginKey, std::strlen(kLoginKey));
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      ZVMParam* p = am_->m_pAMParam;
      p->ServerUTF8 = 1;
      std::strcpy(p->ServerListenIP, "127.0.0.1");
      p->ServerListenPort = server_.MasterPort();
      std::strcpy(p->Password, "bob123");
      p->MD5Pass = 1;
      std::strcpy(am_->status->MyUserInfo.szUserName, "bob");
    }
    ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomList));
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      const ZV_SROOM* listed = CRoomList_Find(am_->status->pRoomList, kLobby);
      ASSERT_NE(listed, nullptr);
      lobby = *listed;
    }
    LoginRoom(am_, &lobby);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomLogin));
    ASSERT_TRUE(WaitForLine(log_, "RcvConnectCmd : CNT_ACK_LOGINCLS"));
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    ASSERT_EQ(am_->status->nResult, 0);
  }

  // Alice, a raw peer, enters the same room.  Each answer is awaited as
  // long as any wait of these tests: a server still working off a flood on
  // a slow (or sanitized) machine answers late, not never.  udp_port: the
  // data socket her room login declares.
  void AliceEnters(uint16_t udp_port = 5000) {
    constexpr int kAnswerWaitMs = 15000;
    alice_master_ = std::make_unique<RawTcp>();
    ASSERT_TRUE(alice_master_->Connect(server_.MasterPort()));
    alice_master_->Send(MasterLogin("alice", "alice123"));
    ASSERT_TRUE(alice_master_->ReadWord(0x02318300, kAnswerWaitMs).has_value());
    alice_master_->Send(RoomRequest(kAlice, kLobby));
    ASSERT_TRUE(alice_master_->ReadWord(0x02318800, kAnswerWaitMs).has_value());
    alice_ = std::make_unique<RawTcp>();
    ASSERT_TRUE(alice_->Connect(server_.RoomPort(0)));
    alice_->Send(RoomLogin(kAlice, kLobby, "alice", udp_port));
    auto entered = alice_->ReadWord(0x02310400, kAnswerWaitMs);
    ASSERT_TRUE(entered.has_value());
    // The proof of her place, after the answer's 16 bytes.
    ASSERT_GE(entered->size(), 28u);
    alice_proof_ = ZvPlaceProof(*entered);
    ASSERT_TRUE(WaitForLine(log_, "RcvConnectCmd : CNT_LOGINCLS"));
  }

  std::thread::id Worker(int queue) { return ZVBaseProtocol_WorkerThread(am_->dispatcher, queue); }

  ZVMeetingServer server_;
  ZvLogCapture log_;
  ProtocolHolder h_;
  SZVProtocolAM* am_ = nullptr;
  FakeOwner owner_;
  std::unique_ptr<RawTcp> alice_master_;
  std::unique_ptr<RawTcp> alice_;
  // The low half her UDP probe carries; the whole seals her datagrams.
  uint64_t alice_proof_ = 0;
};

TEST_F(ServerSessionTest, ConnectsDispatchesAndRaisesEvents) {
  BobEnters();
  TutorRecorder rec;
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 43, &TutorRecorder::Callback, rec.User(1));
  SZVProtocolAM_RegisterTutorCallback(am_, 100, 43, &TutorRecorder::Callback, rec.User(2));
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 1, &TutorRecorder::Callback, rec.User(3));
  AliceEnters();

  // In-room data to the whole room (group relay) and direct data (kind 4).
  alice_->Send(Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(0x02342B00).U32(kAlice).U8(23).U8(2));
  alice_->Send(Pkt(ZVDataWord(1, 7)).U32(kAlice).U8(0xAB).U8(0xCD).U8(0xEF));
  ASSERT_TRUE(rec.WaitCount(3));
  const auto got = rec.Got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].tag, 1);
  EXPECT_EQ(got[1].tag, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].source, kAlice);
    EXPECT_EQ(got[i].channel, 43u);
    EXPECT_EQ(got[i].bytes, (Bytes{23, 2}));
  }
  EXPECT_EQ(got[2].tag, 3);
  EXPECT_EQ(got[2].channel, 1u | (7u << 16));
  EXPECT_EQ(got[2].bytes, (Bytes{0xAB, 0xCD, 0xEF}));
  for (const auto& d : got) EXPECT_EQ(d.thread, Worker(0)) << "TCP data on worker 1";

  // A room command the server passes on: event 20 with its payload.
  alice_->Send(Pkt(0x02311400).U32(0x100).U8(1).U32(1).U32(kBob));
  ASSERT_TRUE(owner_.WaitFor(0x14));
  const auto status = owner_.With(0x14);
  EXPECT_EQ(status[0].data, Pkt(0x100).U8(1).U32(1).U32(kBob).b);
  EXPECT_EQ(status[0].thread, Worker(0));

  // The server's link probes: event 18 on worker 1.
  server_.SetLinkInterval(400);
  ASSERT_TRUE(owner_.WaitFor(kZVEventDetectLink));
  EXPECT_EQ(owner_.With(kZVEventDetectLink)[0].thread, Worker(0));
  server_.SetSilentLink(true);

  // A kick-out forged inside a relay is passed on by the server but not
  // obeyed.
  alice_->Send(Pkt(0x02120000).U32(kBob).U32(kAlice).U32(0x02311800).U32(kAlice).U32(60));
  ASSERT_TRUE(WaitForLine(
      log_, "relayed CNT_KICKOUT d[0] from tcp 127.0.0.1:" + std::to_string(server_.RoomPort(0)) + " ignored"));
  EXPECT_TRUE(owner_.With(kZVEventKickout).empty());

  // A session command that arrives as a datagram from the room server's own
  // data port is not obeyed either: unsealed, it is not even the server's.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr("127.0.0.1");
  from.sin_port = htons(server_.RoomPort(0));
  const Bytes logout = Pkt(0x02311300).b;
  ZVBaseProtocol_OnReceive(logout.data(), static_cast<int32_t>(logout.size()), kZVRecordKindUdp, &from,
                           am_->dispatcher);
  ASSERT_TRUE(WaitForLine(log_, "datagram without the room server's seal from udp 127.0.0.1"));
  EXPECT_TRUE(owner_.With(kZVEventServerLogout).empty());

  // The chair's kick-out on the command connection is obeyed: event 24
  // with the limit time.
  alice_->Send(Pkt(0x02311801).U32(60).U32(1).U32(kBob));
  ASSERT_TRUE(owner_.WaitFor(kZVEventKickout));
  const auto kicked = owner_.With(kZVEventKickout);
  ASSERT_EQ(kicked.size(), 1u);
  EXPECT_EQ(kicked[0].data, (Bytes{60, 0, 0, 0}));
  EXPECT_EQ(kicked[0].thread, Worker(0));
}

TEST_F(ServerSessionTest, ServerLogoutClosesTheCommandConnection) {
  BobEnters();
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(owner_.WaitFor(kZVEventServerLogout));
  ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(am_, &SZVProtocolAM::m_sktCmd);
  EXPECT_EQ(cmd->IsConnected(), 0);
}

// Resident memory of this process in bytes.
size_t ResidentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int n = fscanf(f, "%lu %lu", &pages, &resident);
  fclose(f);
  return n == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A flood of first fragments announcing 10 MB packets at the room server's
// UDP port (30000 datagrams, loopback only) costs what arrived, not what was
// announced: the process stays well below the announced gigabytes, and a
// login during the flood completes as usual while another client is served.
TEST_F(ServerSessionTest, FragmentFloodLeavesTheServerServing) {
  const size_t before = ResidentBytes();
  std::thread flood([&] {
    RawUdp udp;
    for (uint32_t id = 1; id <= 30000; ++id) {
      Bytes b = {0xCB, 0xAD, 0, 0, '1'};  // magic; the check is not verified on UDP
      for (uint32_t v : {id, 0xA00000u}) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
      }
      b.insert(b.end(), {0x00, 0x10, 0x00, 0x00, 0x00, 0x10});  // count 4096, index 0, capacity 4096
      b.insert(b.end(), 10, 0xAB);
      udp.SendTo(server_.RoomPort(0), b);
    }
  });
  BobEnters();
  flood.join();
  // Served after the whole flood as well.
  AliceEnters();
  const size_t after = ResidentBytes();
  EXPECT_LT(after, before + (128u << 20)) << "resident grew by " << ((after - before) >> 20) << " MB";
}

// Destruction while the room floods the object with in-room data and the
// event thread has work: nothing crashes, every thread is joined, and no
// callback runs once Destroy has returned.
TEST_F(ServerSessionTest, DestroyWhileTrafficFlows) {
  BobEnters();
  ASSERT_EQ(SZVProtocolAM_CreateDataUDPSocket(am_), 1);
  std::atomic<int> delivered{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> after_destroy{0};
  std::atomic<uint32_t> sum{0};
  struct Counters {
    std::atomic<int>* delivered;
    std::atomic<bool>* destroyed;
    std::atomic<int>* after;
    std::atomic<uint32_t>* sum;
  } counters{&delivered, &destroyed, &after_destroy, &sum};
  SZVProtocolAM_RegisterTutorCallback(
      am_, kZVTutorOwnerCore, 2,
      [](uint32_t, uint32_t, const uint8_t* data, uint32_t length, void*, void* user) {
        auto* c = static_cast<Counters*>(user);
        if (c->destroyed->load()) c->after->fetch_add(1);
        // Touch every byte, so a freed buffer would show.
        uint32_t total = 0;
        for (uint32_t i = 0; i < length; ++i) total += data[i];
        c->sum->fetch_add(total);
        c->delivered->fetch_add(1);
        return 0;
      },
      &counters);
  AliceEnters();

  std::atomic<bool> stop_flood{false};
  std::atomic<bool> stop_posting{false};
  std::thread flood([&] {
    Bytes payload(1500, 0x5A);
    Pkt p(0x02230000);
    p.U32(kZVRelayWholeRoom).U32(kAlice).U32(ZVDataWord(2, 0)).U32(kAlice).Raw(payload.data(), payload.size());
    // At most 64 packets ahead of what Bob has handled, as a room would pace
    // itself (the server cuts off a member whose output backs up); once
    // Bob's object is going away, a trickle goes on regardless.
    int sent = 0;
    while (!stop_flood.load()) {
      if (sent - delivered.load() >= 64) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!destroyed.load()) continue;
      }
      if (!alice_->Send(p)) break;
      ++sent;
    }
  });
  std::thread poster([&] {
    const uint8_t data[32] = {1};
    // Loss probes keep the data socket busy with the server's answers.
    const Bytes probe = Pkt(0x02215204).U32(0).U32(0).U32(0).U32(100).U32(kBob).U32(kLobby).U32(100).Zeros(100).b;
    for (int n = 1; !stop_posting.load(); ++n) {
      SZVProtocolAM_PostStatus(am_, kZVEventUserListDone, data, sizeof(data));
      SZVProtocolAM_SendToUDP(am_, inet_addr("127.0.0.1"), htons(server_.RoomPort(0)), probe.data(),
                              static_cast<int32_t>(probe.size()), 1, 1, 0, 1);
      if (n % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool flowing = WaitUntil([&] { return delivered.load() > 50; });
  stop_posting.store(true);
  poster.join();
  if (!flowing) {
    stop_flood.store(true);
    flood.join();
    std::string tail;
    const auto lines = log_.Lines();
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
    FAIL() << "in-room data did not flow (" << delivered.load() << " delivered); last log lines:\n" << tail;
  }
  // The room keeps sending while the object goes away.
  h_.Destroy();
  destroyed.store(true);
  stop_flood.store(true);
  flood.join();
  EXPECT_EQ(after_destroy.load(), 0);
  EXPECT_GT(delivered.load(), 50);
}

// A chat line of the data-channel layout the room relays: four bytes, 0,
// the text's length and the text.
Bytes ChatLine(const std::string& text) {
  return Pkt().U32(0).U8(0).U32(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size()).b;
}

// A process with no login forges datagrams with the room server's address
// and data port as their source (a raw socket) and sends them to Bob's data
// socket: in-room data and room commands as the chair's, unsealed, under
// another key, cut short, reliable-UDP data, control messages, the
// server's own sealed datagram again and its inside without the seal, and
// Bob's own sealed datagram sent back to him.  Once the server asked for
// seals none is taken: each of the million is refused and counted; the
// server's own datagrams, before and after, come through.
TEST_F(ServerSessionTest, DatagramsForgedWithTheServersAddressAreNotTheRooms) {
  ZvUdpForger forger("127.0.0.1");
  if (!forger.Usable()) GTEST_SKIP() << "forging a source address takes a raw socket (CAP_NET_RAW)";
  ASSERT_EQ(SZVProtocolAM_CreateDataUDPSocket(am_), 1);
  BobEnters();
  ASSERT_TRUE(am_->place.Sealed());
  am_->m_socketManager->SetSenderID(1, static_cast<int32_t>(kBob));
  const uint16_t server_port = server_.RoomPort(0);
  ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am_);
  ASSERT_TRUE(udp);
  const uint16_t bob_port = ntohs(udp->GetLocalPort());
  Bytes bobs_own;
  {
    ZvUdpSniffer from_bob(bob_port, server_port);
    ASSERT_TRUE(from_bob.Usable());
    ASSERT_TRUE(SZVProtocolAM_CallServerUDP(am_, inet_addr("127.0.0.1"), htons(server_port)));
    auto probe = from_bob.Next();
    ASSERT_TRUE(probe.has_value());
    bobs_own = *probe;
  }
  ASSERT_EQ(bobs_own[0], 'S') << "Bob seals what he sends the server";
  TutorRecorder chat;
  TutorRecorder modes;
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 49, &TutorRecorder::Callback, chat.User(1));
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 20, &TutorRecorder::Callback, modes.User(2));
  Bytes genuine;
  {
    ZvUdpSniffer to_bob(server_port, bob_port);
    ASSERT_TRUE(server_.InjectRoomData(kBob, kAlice, 49, 0, ChatLine("the chair's line"), ZVServerTransport::kUdp));
    ASSERT_TRUE(chat.WaitCount(1));
    auto sent = to_bob.Next();
    ASSERT_TRUE(sent.has_value());
    genuine = *sent;
  }
  ZVSealed parts;
  Bytes opened = genuine;
  ASSERT_TRUE(ZVSeal_Parse(opened.data(), opened.size(), &parts)) << "the server seals what it sends Bob";
  const Bytes forged_text = ChatLine("a forged line");
  std::vector<Bytes> kinds = ZvForgedWays(
      SingleFrame(Pkt(ZVDataWord(49, 0)).U32(kAlice).Raw(forged_text.data(), forged_text.size()).b), genuine);
  kinds.push_back(SingleFrame(Pkt(ZVDataWord(20, 1)).U32(kAlice).b));  // the chair's admin mode on
  kinds.push_back(SingleFrame(
      Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(0x02311400).U32(0x100).U8(1).U32(1).U32(kBob).b));
  // Bob's own sealed probe sent back, and its inside as a probe answer
  // naming him, seen from elsewhere.
  kinds.push_back(bobs_own);
  Bytes probe_answer(bobs_own.begin() + kZVSealHeaderSize, bobs_own.end());
  probe_answer[0] = 'B';
  kinds.push_back(probe_answer);
  constexpr size_t kForged = 1000000;
  const uint64_t before = SZVProtocolAM_ServerSealRefusals(am_);
  ASSERT_EQ(ZvForgeFlood(forger, server_port, "127.0.0.1", bob_port, kinds, kForged), kForged);
  ASSERT_TRUE(WaitUntil([&] { return SZVProtocolAM_ServerSealRefusals(am_) - before >= kForged; }))
      << SZVProtocolAM_ServerSealRefusals(am_) - before << " of " << kForged << " refused";
  EXPECT_EQ(SZVProtocolAM_ServerSealRefusals(am_) - before, kForged);

  // The server's own line after the flood comes through, and nothing else
  // came as the room's.
  ASSERT_TRUE(server_.InjectRoomData(kBob, kAlice, 49, 0, ChatLine("the chair's next line"), ZVServerTransport::kUdp));
  ASSERT_TRUE(chat.WaitCount(2));
  const auto lines = chat.Got();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].bytes, ChatLine("the chair's line"));
  EXPECT_EQ(lines[1].bytes, ChatLine("the chair's next line"));
  EXPECT_TRUE(modes.Got().empty());
  EXPECT_TRUE(owner_.With(0x14).empty());
}

// The data UDP socket: a busy port falls back to any port, reliable
// delivery is on, the room server's probe answers and relayed in-room data
// arrive on worker 2, and a session command sent to the socket is ignored.
TEST_F(ServerSessionTest, DataSocketOverUdp) {
  RawUdp busy;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    am_->m_pAMParam->UDPPort = busy.Port();
    am_->m_pAMParam->NetworkSpeed = 0;
  }
  ASSERT_EQ(SZVProtocolAM_CreateDataUDPSocket(am_), 1);
  // The room login makes the socket again and gives the server its port:
  // the server binds the socket's address once per room login.
  BobEnters();
  EXPECT_TRUE(log_.Contains("CreateUDPSocket[0]: @ port " + std::to_string(busy.Port()) + " "));
  EXPECT_TRUE(log_.Contains("CreateUDPSocket[1]: @ port 0 "));
  EXPECT_TRUE(log_.Contains("m_bSupportRUDP = 1"));
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    EXPECT_EQ(am_->m_pAMParam->NetworkSpeed, 3);
  }
  ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am_);
  ASSERT_TRUE(udp);
  const uint16_t local_port = ntohs(udp->GetLocalPort());
  EXPECT_NE(local_port, busy.Port());
  EXPECT_NE(local_port, 0);

  // A loss probe to the room server's data port: its answer comes back as
  // CNT_MULTI_CMD d = 5 over UDP, raised as event 82 on worker 2.
  const uint32_t server_ip = inet_addr("127.0.0.1");
  const uint16_t server_port = htons(server_.RoomPort(0));
  const Bytes probe = Pkt(0x02215204).U32(0).U32(0).U32(0).U32(100).U32(kBob).U32(kLobby).U32(100).Zeros(100).b;
  EXPECT_GT(SZVProtocolAM_SendToUDP(am_, server_ip, server_port, probe.data(), static_cast<int32_t>(probe.size()), 1, 1,
                                    0, 1),
            0);
  ASSERT_TRUE(owner_.WaitFor(kZVEventMultiCmd | (kZVMultiProbeAnswer << 16)));
  const auto answers = owner_.With(kZVEventMultiCmd | (kZVMultiProbeAnswer << 16));
  EXPECT_EQ(answers[0].thread, Worker(1));
  EXPECT_EQ(answers[0].data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));

  // The same through reliable delivery.
  uint16_t sequence = 0;
  const Bytes probe1 = Pkt(0x02215204).U32(1).U32(0).U32(0).U32(100).U32(kBob).U32(kLobby).U32(100).Zeros(100).b;
  EXPECT_GT(SZVProtocolAM_SendToRUDP(am_, server_ip, server_port, probe1.data(), static_cast<int32_t>(probe1.size()), 1,
                                     &sequence, 0xFFFF, static_cast<uint32_t>(-4), 1, 0, 1),
            -1);
  ASSERT_TRUE(owner_.WaitFor(kZVEventMultiCmd | (kZVMultiProbeAnswer << 16), 2));

  // Once the server knows the socket's address, Alice's in-room data comes
  // by UDP.
  TutorRecorder rec;
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 43, &TutorRecorder::Callback, rec.User(1));
  am_->m_socketManager->SetSenderID(1, static_cast<int32_t>(kBob));
  // The session's own probe, with the proof of Bob's place.
  ASSERT_TRUE(SZVProtocolAM_CallServerUDP(am_, server_ip, server_port));
  // Alice too makes herself known to the data port, then relays by UDP.
  RawUdp alice_udp;
  AliceEnters(alice_udp.Port());
  // The probe comes from the data socket of her room login, names its
  // port and carries the proof of her place, sealed by it as everything
  // she sends there, as a client's does.
  ZvSealer seal(kAlice, alice_proof_);
  Bytes alice_probe(49, 0);
  alice_probe[0] = 'A';
  alice_probe[1] = kAlice & 0xFF;
  alice_probe[2] = (kAlice >> 8) & 0xFF;
  for (int i = 0; i < 4; ++i) alice_probe[9 + i] = static_cast<uint8_t>(alice_proof_ >> (8 * i));
  alice_probe[41] = htons(alice_udp.Port()) & 0xFF;
  alice_probe[42] = htons(alice_udp.Port()) >> 8;
  alice_udp.SendTo(server_.RoomPort(0), seal(alice_probe));
  auto datagram = alice_udp.Read(10000);
  ASSERT_TRUE(datagram.has_value());
  // The answer comes sealed by the server for her place.
  auto answer = ZvOpener(alice_proof_)(*datagram);
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ((*answer)[0], 'B');
  alice_udp.SendTo(
      server_.RoomPort(0),
      seal(SingleFrame(Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(0x02342B00).U32(kAlice).U8(23).U8(3).b)));
  ASSERT_TRUE(rec.WaitCount(1));
  EXPECT_EQ(rec.Got()[0].source, kAlice);
  EXPECT_EQ(rec.Got()[0].bytes, (Bytes{23, 3}));
  EXPECT_EQ(rec.Got()[0].thread, Worker(1)) << "came by UDP";

  // A session command sent to the data socket by someone else is ignored.
  RawUdp stranger;
  stranger.SendTo(local_port, SingleFrame(Pkt(0x02311300).b));
  ASSERT_TRUE(
      WaitForLine(log_, "unexpected CNT_SRV_LOGOUT d[0] from udp 127.0.0.1:" + std::to_string(stranger.Port())));
  EXPECT_TRUE(owner_.With(kZVEventServerLogout).empty());

  // The loss figures of the path to the room server.
  int32_t rudp = -7, raw = -7, recover = -7;
  SZVProtocolAM_GetRUDPLoss(am_, &rudp, &raw, &recover, 1);
  EXPECT_GE(rudp, 0);
  EXPECT_GE(raw, 0);
  EXPECT_GE(recover, 0);

  // Outside a room and without peers nothing is sent.
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    am_->status->MyUserInfo.dwStatus = kZVUserStatusLoggedIn;
  }
  EXPECT_EQ(SZVProtocolAM_SendToUDP(am_, server_ip, server_port, probe.data(), static_cast<int32_t>(probe.size()), 1, 1,
                                    0, 1),
            0);
  EXPECT_EQ(SZVProtocolAM_UDPSendTo(nullptr, server_ip, server_port, probe.data(), 4, 1, 1, 0, 1), 0);
}

TEST_F(ServerSessionTest, MulticastJoin) {
  const char* group = "239.255.42.7";
  uint16_t port = 0;
  {
    RawUdp free_port;  // a free port number for the group, given back at once
    port = free_port.Port();
  }
  struct Row {
    const char* name;
    const char* bind_ip;
    bool joins;
  };
  const Row rows[] = {
      {"any address", "0.0.0.0", true},
      {"the loopback address", "127.0.0.1", true},
      {"an address no interface has", "10.255.255.1", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SZVProtocolAM_SetLoginState(am_, kZVLoginStateServer);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      std::strcpy(am_->m_pAMParam->MulticastBindIP, r.bind_ip);
    }
    SZVProtocolAM_SetMulticastGroup(am_, inet_addr(group), port);
    SZVProtocolAM_JoinMulticast(am_, 1);
    if (!r.joins) {
      EXPECT_EQ(SZVProtocolAM_MulticastCount(am_), 0);
      continue;
    }
    ASSERT_GE(SZVProtocolAM_MulticastCount(am_), 1);
    const int joined = SZVProtocolAM_MulticastCount(am_);
    SZVProtocolAM_JoinMulticast(am_, 1);  // once only
    EXPECT_EQ(SZVProtocolAM_MulticastCount(am_), joined);

    TutorRecorder rec;
    SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 5, &TutorRecorder::Callback, rec.User(1));
    // A screen packet to the group from a plain socket on loopback.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in_addr loop{};
    loop.s_addr = inet_addr("127.0.0.1");
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loop, sizeof(loop));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(group);
    to.sin_port = htons(port);
    const Bytes frame = SingleFrame(Pkt(ZVDataWord(5, 1)).U32(kAlice).U8(0x42).b);
    ASSERT_EQ(::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(frame.size()));
    ::close(fd);
    ASSERT_TRUE(rec.WaitCount(1));
    EXPECT_EQ(rec.Got()[0].channel, 5u | (1u << 16));
    EXPECT_EQ(rec.Got()[0].bytes, (Bytes{0x42}));
    EXPECT_EQ(rec.Got()[0].thread, Worker(1));
    SZVProtocolAM_UnregisterTutorCallback(am_, kZVTutorOwnerCore, 5);

    SZVProtocolAM_CloseMulticast(am_);
    EXPECT_EQ(SZVProtocolAM_MulticastCount(am_), 0);
  }
}

TEST_F(ServerSessionTest, UdpSocketsOnRequest) {
  uint16_t port = 0;
  {
    RawUdp free_port;
    port = free_port.Port();
  }
  struct Row {
    const char* name;
    const char* address;
    uint16_t port;
    const char* bind_ip;
  };
  const Row rows[] = {
      {"unicast on any port", "", 0, ""},
      {"multicast group", "239.255.42.8", port, "127.0.0.1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    IZVComObject* object = SZVProtocolAM_CreateSocket(am_, kZVSessionSocketUdp, r.address, r.port, r.bind_ip, 1);
    ASSERT_NE(object, nullptr);
    auto* udp = static_cast<IZVUDPSocketInterface*>(object);
    EXPECT_EQ(udp->IsOpen(), 1);
    EXPECT_NE(udp->GetLocalPort(), 0);
    SZVProtocolAM_ReleaseSocket(am_, kZVSessionSocketUdp, object);
  }
  EXPECT_EQ(SZVProtocolAM_CreateSocket(am_, kZVSessionSocketUdp, "not-a-group", port, "127.0.0.1", 1), nullptr);
}

}  // namespace
