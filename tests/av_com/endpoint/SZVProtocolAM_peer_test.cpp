// A direct call between two session protocol objects on loopback: the
// callee's endpoint listens, the caller offers the call with its master
// login on its master connection, and both go through ringing, the UDP
// test over their data UDP sockets, accept and hang-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "SessionTestSupport.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/ZVSessionRecords.h"

namespace {

constexpr uint32_t kCallerHid = 0x0A0A0A0A;
constexpr uint32_t kCalleeHid = 0x0B0B0B0B;

uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t size = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && at + i < b.size(); ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

struct Session {
  explicit Session(uint32_t hid, const char* name) : registry(MakeRegistry()) {
    am = SZVProtocolAM_Create(registry.get(), &ZV_EP_CreateSessionPeer);
    owner.Attach(am);
    am->m_pAMParam->HID = hid;
    std::strncpy(am->m_pAMParam->UserName, name, sizeof(am->m_pAMParam->UserName) - 1);
  }
  ~Session() { SZVProtocolAM_Destroy(am); }
  ZVComPtr<ZVComManagerInterface> registry;
  FakeOwner owner;
  SZVProtocolAM* am = nullptr;
};

// The caller offers a call on the callee's endpoint port, and both ring.
// *udp: whether the callee's endpoint opened its data UDP socket.
void PlaceCall(Session& callee, Session& caller, bool* udp) {
  const uint16_t port = FreeLoopbackPort();
  callee.am->m_pAMParam->ListenPort = port;
  // Start's result also says whether the data UDP socket opened; the
  // call itself needs the listening port.
  *udp = ZV_EP_Start(ZV_EP_OfSession(callee.am));
  ASSERT_NE(callee.am->m_sktLsn, nullptr);
  ASSERT_EQ(static_cast<IZVListenSocketInterface*>(callee.am->m_sktLsn)->IsListening(), 1);

  // The master connection to the callee's port, as the master login makes it.
  SZVProtocolAM_SetServer(caller.am, "127.0.0.1", port);
  ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_NewTcp(caller.am);
  ASSERT_TRUE(master);
  ASSERT_EQ(CreateTcpCntSocket(caller.am, master.get(), 0), 1);
  IZVTCPSocketInterface* connection = master.get();
  SZVProtocolAM_SetTcp(caller.am, &SZVProtocolAM::m_sktCntMaster, std::move(master));
  ZVMParam* param = caller.am->m_pAMParam;
  param->MD5Pass = 1;
  std::strncpy(param->Password, "not-for-the-callee", sizeof(param->Password) - 1);
  ZV_USERINFO own{};
  std::strncpy(own.szUserName, "caller", sizeof(own.szUserName) - 1);
  std::strncpy(own.szNickName, "The Caller", sizeof(own.szNickName) - 1);
  ZVMasterLoginPacket offer;
  ASSERT_TRUE(ZVLogin_BuildMasterLogin(param, &own, false, &offer));
  ASSERT_GT(connection->SendData(offer.bytes.data(), static_cast<int32_t>(offer.bytes.size()), 1, 0, 1, 0), 0);

  // Ringing on both sides.
  ASSERT_TRUE(callee.owner.WaitFor(kZVEventPeerCall));
  const FakeOwner::Event offered = callee.owner.With(kZVEventPeerCall)[0];
  EXPECT_EQ(U32(offered.data, 0), kCallerHid);
  EXPECT_EQ(U32(offered.data, 4), static_cast<uint32_t>(kZVCallRinging));
  EXPECT_EQ(U32(offered.data, 8), 0u);
  ASSERT_TRUE(caller.owner.WaitFor(kZVEventPeerCall));
  const FakeOwner::Event ringing = caller.owner.With(kZVEventPeerCall)[0];
  EXPECT_EQ(U32(ringing.data, 0), kCalleeHid);
  EXPECT_EQ(U32(ringing.data, 4), static_cast<uint32_t>(kZVCallRinging));
  EXPECT_EQ(U32(ringing.data, 8), 1u);
  EXPECT_EQ(SZVProtocolAM_GetLoginState(caller.am), kZVLoginStatePeer);
  EXPECT_EQ(SZVProtocolAM_GetLoginState(callee.am), kZVLoginStatePeer);
}

bool UdpTested(SZVProtocolAM* am, uint32_t peer) {
  std::scoped_lock lock(ZV_EP_OfSession(am)->lock);
  ZV_EP_CONNECTION* record = ZV_EP_FindConnection(ZV_EP_OfSession(am), peer);
  return record != nullptr && record->udp_tested == 1;
}

TEST(ProtocolPeerCall, TwoProtocolObjectsOfferAnswerTestAcceptAndHangUp) {
  Session callee(kCalleeHid, "callee");
  Session caller(kCallerHid, "caller");
  bool udp = false;
  ASSERT_NO_FATAL_FAILURE(PlaceCall(callee, caller, &udp));

  // The UDP test over the two data UDP sockets marks both records tested.
  if (udp && SZVProtocolAM_ShareUdp(caller.am)) {
    EXPECT_TRUE(WaitUntil([&] { return UdpTested(callee.am, kCallerHid); }));
    EXPECT_TRUE(WaitUntil([&] { return UdpTested(caller.am, kCalleeHid); }));
  }

  // Accepted: both connected.
  EXPECT_TRUE(ZV_EP_AcceptCall(ZV_EP_OfSession(callee.am), kCallerHid, 1));
  EXPECT_TRUE(caller.owner.WaitFor(kZVEventPeerConnected));
  EXPECT_TRUE(callee.owner.WaitFor(kZVEventPeerConnected));
  EXPECT_EQ(ZV_EP_GetState(ZV_EP_OfSession(caller.am)), kZVEPInCall);

  // Session commands in the peer state go to the peer.
  EXPECT_EQ(ZV_EP_GetConnectionCount(ZV_EP_OfSession(caller.am)), 1);
  EXPECT_TRUE(SZVProtocolAM_CanSendUDP(caller.am));

  // Hang-up from the caller: the callee drops the peer with reason 0.
  EXPECT_TRUE(ZV_EP_HangupCall(ZV_EP_OfSession(caller.am), kCalleeHid));
  ASSERT_TRUE(callee.owner.WaitFor(kZVEventPeerGone));
  const FakeOwner::Event gone = callee.owner.With(kZVEventPeerGone)[0];
  EXPECT_EQ(U32(gone.data, 0), kCallerHid);
  EXPECT_EQ(U32(gone.data, 4), static_cast<uint32_t>(kZVPeerGoneNormal));
  EXPECT_TRUE(WaitUntil([&] { return SZVProtocolAM_GetLoginState(callee.am) == kZVLoginStateIdle; }));
}

// Leaving, in either form, ends every peer call: the other side sees the
// peer gone and returns to idle.
TEST(ProtocolPeerCall, LeavingTheSessionHangsUpThePeer) {
  for (const bool whole_logout : {false, true}) {
    SCOPED_TRACE(whole_logout ? "LogoutServer" : "LogoutSlaver");
    Session callee(kCalleeHid, "callee");
    Session caller(kCallerHid, "caller");
    bool udp = false;
    ASSERT_NO_FATAL_FAILURE(PlaceCall(callee, caller, &udp));
    EXPECT_TRUE(ZV_EP_AcceptCall(ZV_EP_OfSession(callee.am), kCallerHid, 1));
    ASSERT_TRUE(caller.owner.WaitFor(kZVEventPeerConnected));
    ASSERT_TRUE(callee.owner.WaitFor(kZVEventPeerConnected));

    if (whole_logout) {
      SZVProtocolAM_LogoutServer(caller.am);
    } else {
      SZVProtocolAM_LogoutSlaver(caller.am);
    }
    EXPECT_EQ(ZV_EP_GetConnectionCount(ZV_EP_OfSession(caller.am)), 0);
    ASSERT_TRUE(callee.owner.WaitFor(kZVEventPeerGone));
    EXPECT_EQ(U32(callee.owner.With(kZVEventPeerGone)[0].data, 0), kCallerHid);
    EXPECT_TRUE(WaitUntil([&] { return SZVProtocolAM_GetLoginState(callee.am) == kZVLoginStateIdle; }));
  }
}

// Media between the two objects over their data UDP sockets: once the UDP
// test has passed both ways, the media path sends plain UDP (audio) and
// reliable UDP (video), large packets in fragments, and each side's
// handlers get the data on the UDP worker.
TEST(ProtocolPeerCall, MediaTravelsOverTheDataUdpSocketsBothWays) {
  // Before the sessions: their workers may call in until they are gone.
  TutorRecorder to_callee, to_caller;
  Session callee(kCalleeHid, "callee");
  Session caller(kCallerHid, "caller");
  for (Session* s : {&callee, &caller}) {
    std::scoped_lock lock(ZVMStatus_SessionLock(s->am->status));
    s->am->m_pAMParam->SendProtocol = 1;
    s->am->m_pAMParam->ReceiveProtocol = 1;
  }
  bool udp = false;
  ASSERT_NO_FATAL_FAILURE(PlaceCall(callee, caller, &udp));
  ASSERT_TRUE(udp) << "the callee's data UDP socket";
  ASSERT_TRUE(SZVProtocolAM_ShareUdp(caller.am)) << "the caller's data UDP socket, made when it rang";
  ASSERT_TRUE(WaitUntil([&] { return UdpTested(callee.am, kCallerHid); }));
  ASSERT_TRUE(WaitUntil([&] { return UdpTested(caller.am, kCalleeHid); }));
  EXPECT_TRUE(ZV_EP_AcceptCall(ZV_EP_OfSession(callee.am), kCallerHid, 1));
  ASSERT_TRUE(caller.owner.WaitFor(kZVEventPeerConnected));
  ASSERT_TRUE(callee.owner.WaitFor(kZVEventPeerConnected));

  constexpr uint8_t kChannel = 60;
  SZVProtocolAM_RegisterTutorCallback(callee.am, kZVTutorOwnerCore, kChannel, &TutorRecorder::Callback,
                                      to_callee.User(1));
  SZVProtocolAM_RegisterTutorCallback(caller.am, kZVTutorOwnerCore, kChannel, &TutorRecorder::Callback,
                                      to_caller.User(1));
  struct Row {
    const char* name;
    Session* from;
    Session* to;
    TutorRecorder* rec;
    uint8_t video;
    size_t size;
  };
  const Row rows[] = {
      {"caller to callee, plain UDP", &caller, &callee, &to_callee, 0, 3},
      {"callee to caller, plain UDP", &callee, &caller, &to_caller, 0, 200},
      {"caller to callee, reliable UDP in fragments", &caller, &callee, &to_callee, 1, 3000},
      {"callee to caller, reliable UDP in fragments", &callee, &caller, &to_caller, 1, 3000},
  };
  uint8_t sub = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes media(r.size);
    for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<uint8_t>(i * 7 + r.size);
    const uint32_t source = r.from->am->m_pAMParam->HID;
    const uint32_t channel = kChannel | (static_cast<uint32_t>(++sub) << 16);
    const Bytes packet = Pkt(ZVDataWord(kChannel, sub)).U32(source).Raw(media.data(), media.size()).b;
    ZV_EP_ForwardMediaData(ZV_EP_OfSession(r.from->am), packet.data(), static_cast<int32_t>(packet.size()), r.video, 0);
    auto find = [&]() -> std::optional<TutorRecorder::Data> {
      for (const auto& d : r.rec->Got()) {
        if (d.channel == channel) return d;
      }
      return std::nullopt;
    };
    ASSERT_TRUE(WaitUntil([&] { return find().has_value(); }));
    const TutorRecorder::Data got = *find();
    EXPECT_EQ(got.source, source);
    EXPECT_EQ(got.bytes, media);
    EXPECT_EQ(got.thread, ZVBaseProtocol_WorkerThread(r.to->am->dispatcher, 1)) << "came over UDP";
  }
}

}  // namespace
