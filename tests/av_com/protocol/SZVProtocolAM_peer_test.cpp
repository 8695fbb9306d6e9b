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

#include "SessionTestSupport.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVPeerEndpoint.h"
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
    am = SZVProtocolAM_Create(registry.get());
    owner.Attach(am);
    am->m_pAMParam->HID = hid;
    std::strncpy(am->m_pAMParam->UserName, name, sizeof(am->m_pAMParam->UserName) - 1);
  }
  ~Session() { SZVProtocolAM_Destroy(am); }
  ZVComPtr<ZVComManagerInterface> registry;
  FakeOwner owner;
  SZVProtocolAM* am = nullptr;
};

TEST(ProtocolPeerCall, TwoProtocolObjectsOfferAnswerTestAcceptAndHangUp) {
  Session callee(kCalleeHid, "callee");
  Session caller(kCallerHid, "caller");
  const uint16_t port = FreeLoopbackPort();
  callee.am->m_pAMParam->ListenPort = port;
  // Start's result also says whether the data UDP socket opened; the
  // call itself needs the listening port.
  const bool udp = ZV_EP_Start(callee.am->endpoint);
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

  // The UDP test over the two data UDP sockets marks both records tested.
  auto tested = [](SZVProtocolAM* am, uint32_t peer) {
    std::scoped_lock lock(am->endpoint->lock);
    ZV_EP_CONNECTION* record = ZV_EP_FindConnection(am->endpoint, peer);
    return record != nullptr && record->udp_tested == 1;
  };
  if (udp && SZVProtocolAM_ShareUdp(caller.am)) {
    EXPECT_TRUE(WaitUntil([&] { return tested(callee.am, kCallerHid); }));
    EXPECT_TRUE(WaitUntil([&] { return tested(caller.am, kCalleeHid); }));
  }

  // Accepted: both connected.
  EXPECT_TRUE(ZV_EP_AcceptCall(callee.am->endpoint, kCallerHid, 1));
  EXPECT_TRUE(caller.owner.WaitFor(kZVEventPeerConnected));
  EXPECT_TRUE(callee.owner.WaitFor(kZVEventPeerConnected));
  EXPECT_EQ(ZV_EP_GetState(caller.am->endpoint), kZVEPInCall);

  // Session commands in the peer state go to the peer.
  EXPECT_EQ(ZV_EP_GetConnectionCount(caller.am->endpoint), 1);
  EXPECT_TRUE(SZVProtocolAM_CanSendUDP(caller.am));

  // Hang-up from the caller: the callee drops the peer with reason 0.
  EXPECT_TRUE(ZV_EP_HangupCall(caller.am->endpoint, kCalleeHid));
  ASSERT_TRUE(callee.owner.WaitFor(kZVEventPeerGone));
  const FakeOwner::Event gone = callee.owner.With(kZVEventPeerGone)[0];
  EXPECT_EQ(U32(gone.data, 0), kCallerHid);
  EXPECT_EQ(U32(gone.data, 4), static_cast<uint32_t>(kZVPeerGoneNormal));
  EXPECT_TRUE(WaitUntil([&] { return SZVProtocolAM_GetLoginState(callee.am) == kZVLoginStateIdle; }));
}

}  // namespace
