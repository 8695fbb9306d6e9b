// The peer endpoint beside the session protocol object: the object's side
// of ZVPeerHost, and the endpoint as the session's IZVSessionPeer, made by
// the factory the session's creator hands to SZVProtocolAM_Create.
#include <arpa/inet.h>

#include <memory>
#include <mutex>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/CZVListenSocket_C.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionPeer.h"

namespace {

// Adapter that answers each ZVPeerHost call by reaching into the SZVProtocolAM it was made with.
// It holds a bare pointer that even its destructor uses, so the session object must still be alive
// when ZV_EP_Destroy frees the adapter through ReleaseSessionHost.
class SessionPeerHost final : public ZVPeerHost {
 public:
  explicit SessionPeerHost(SZVProtocolAM* am) : am_(am) {}
  // The listen socket the endpoint stored in the session is released here and the field cleared,
  // so a later ListenSocket() reads null instead of a released object.
  ~SessionPeerHost() {
    // The listen socket is the endpoint's: it goes with it.
    if (am_->m_sktLsn != nullptr) {
      static_cast<IZVListenSocketInterface*>(am_->m_sktLsn)->Release();
      am_->m_sktLsn = nullptr;
    }
  }

  ZVMParam* Param() override { return am_->m_pAMParam; }
  ZVMStatus* Status() override { return am_->status; }
  IZVSocketManagerInterface* SocketManager() override { return am_->m_socketManager; }
  void NotifyStatus(uint32_t code, const void* data, uint32_t length) override {
    SZVProtocolAM_NotifyStatus(am_, code, data, length);
  }
  void WakeLoginWait() override { am_->login_event.Set(); }
  // The listen socket gets the session's TCP receive function and the session dispatcher as its
  // user pointer, so a call accepted on the endpoint's port reaches the same receive path as the
  // session's other TCP packets.
  ZVTCPReceiveCallback ReceiveEntry(void** user) override {
    *user = am_->dispatcher;
    return &ZVBaseProtocol_OnTcpReceive;
  }
  IZVListenSocketInterface* ListenSocket() override { return static_cast<IZVListenSocketInterface*>(am_->m_sktLsn); }
  // The new socket takes over the caller's reference; any socket already stored loses the
  // session's reference first.
  void SetListenSocket(IZVListenSocketInterface* socket) override {
    if (am_->m_sktLsn != nullptr) static_cast<IZVListenSocketInterface*>(am_->m_sktLsn)->Release();
    am_->m_sktLsn = socket;
  }
  // Matching is by address only. A null identity gives an empty pointer; outgoing looks only at
  // the master connection, anything else only at the connections accepted on the endpoint's listen
  // socket.
  ZVComPtr<IZVTCPSocketInterface> ShareConnection(const void* identity, bool outgoing) override {
    if (identity == nullptr) return {};
    if (outgoing) {
      // A call is placed by the master login, on the master connection.
      ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am_, &SZVProtocolAM::m_sktCntMaster);
      // If the master connection was replaced after the packet arrived, the addresses differ and
      // nothing is returned.
      if (master && static_cast<const void*>(master.get()) == identity) return master;
      return {};
    }
    // A stored listen socket of another implementation, or none at all, yields no connection.
    auto* listen = dynamic_cast<CZVListenSocket_C*>(ListenSocket());
    return listen != nullptr ? listen->ShareConnection(identity) : ZVComPtr<IZVTCPSocketInterface>();
  }
  bool CreateDataUDPSocket() override { return SZVProtocolAM_CreateDataUDPSocket(am_) != 0; }
  // Each call takes its own shared reference to the UDP socket, so the answer reflects the socket
  // as it is at that moment.
  bool HasDataUDPSocket() override { return static_cast<bool>(SZVProtocolAM_ShareUdp(am_)); }
  uint16_t DataUDPPort() override {
    ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am_);
    return udp ? udp->GetLocalPort() : 0;
  }
  int32_t SendUDP(uint32_t address, uint16_t port, const uint8_t* packet, int32_t length, int32_t copies) override {
    ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am_);
    if (!udp) return 0;
    // Without a UDP socket the send is reported as 0.
    return udp->SendTo(address, port, packet, length, copies, 1, 0, 0);
  }
  int32_t SendRUDP(uint32_t address, uint16_t port, const uint8_t* packet, int32_t length,
                   uint32_t* sequence) override {
    ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am_);
    if (!udp) return 0;
    // The socket keeps a 16-bit sequence: the caller's 32-bit counter goes in truncated and comes
    // back as the socket left it, so it stays in 0..65535. For example, 70000 goes in as 4464.
    auto sequence16 = static_cast<uint16_t>(*sequence);
    const int32_t result =
        udp->SendToEx(address, port, packet, length, 1, &sequence16, 0xFFFF, static_cast<uint32_t>(-4), 1, 0, 1);
    *sequence = sequence16;
    return result;
  }
  int32_t CallRUDPPeer(uint32_t peer_id, uint32_t address, uint16_t port) override {
    ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am_);
    if (!udp) return 0;
    // The peer's address serves as its public and its local address.
    const ZVUDPPeerInfo peer{static_cast<int64_t>(peer_id), 0, address, port, address, port};
    udp->AddPeer(&peer);
    return udp->ConnectPeer(static_cast<int32_t>(peer_id));
  }
  uint32_t Tick() override { return ZVGetTickCount_C(); }
  ZVComManagerInterface* Registry() override { return am_->registry; }
  void DispatchTutorData(uint32_t channel_word, const uint8_t* payload, int32_t length) override {
    // A negative length is dropped before the unsigned conversion, which would turn -1 into
    // 4294967295.
    if (length < 0) return;
    SZVProtocolAM_DispatchTutorData(am_, channel_word, payload, static_cast<uint32_t>(length), nullptr);
  }
  void OnTutorData(uint32_t channel_word, uint32_t source, const uint8_t* data, int32_t length) override {
    if (length < 0) return;
    SZVProtocolAM_OnTutorData(am_, channel_word, source, data, static_cast<uint32_t>(length), nullptr);
  }
  // The far system wants a key frame: it reaches the SDK core the way a
  // viewer's request from the room server does, through the command
  // dispatch, with our own user id as the one asked.
  void InjectKeyFrameRequest() override {
    // The payload is our own user id. The command word puts CNT_MULTI_CMD in the high byte and the
    // key-frame request in the low byte, and the origin is left empty.
    const ZVByteAppender payload(SZVProtocolAM_OwnUserID(am_));
    RcvConnectCmd(am_, static_cast<uint16_t>((CNT_MULTI_CMD << 8) | kZVMultiKeyFrameRequest), payload.b.data(),
                  static_cast<uint32_t>(payload.b.size()), ZVPacketOrigin{});
  }

 private:
  SZVProtocolAM* am_;
};

// The cast back to the adapter is needed because ZVPeerHost's destructor is protected and not
// virtual. This is the release_host hook the factory installs.
void ReleaseSessionHost(ZVPeerHost* host) { delete static_cast<SessionPeerHost*>(host); }

// The socket pointer is carried only as an identity for ShareConnection, next to the sender's
// address and port.
ZVPeerSource SourceOf(const ZVPacketOrigin& origin) {
  ZVPeerSource source;
  source.tcp = origin.socket;
  source.address = origin.address;
  source.port = origin.port;
  return source;
}

// The endpoint as the session's IZVSessionPeer; owns the endpoint.
class SessionPeer final : public IZVSessionPeer {
 public:
  // The wrapper owns the endpoint. Destroying it destroys the endpoint, which in turn frees the
  // host adapter through release_host.
  explicit SessionPeer(ZV_EP_CONTEXT* endpoint) : endpoint_(endpoint) {}
  ~SessionPeer() override { ZV_EP_Destroy(endpoint_); }
  SessionPeer(const SessionPeer&) = delete;
  SessionPeer& operator=(const SessionPeer&) = delete;

  void HangupAll() override { ZV_EP_HangupCall(endpoint_, 0); }
  void DetectLink() override { ZV_EP_DetectLink(endpoint_); }
  // Peer id 0 means every peer's TCP connection. The result is the length when every send
  // succeeded, else 0.
  int32_t SendToAll(const uint8_t* packet, int32_t length) override {
    return ZV_EP_SendData(endpoint_, 0, packet, length, 1, 0, 1, 1);
  }
  int32_t ConnectionCount() override { return ZV_EP_GetConnectionCount(endpoint_); }
  bool IsPeerAddress(uint32_t address, uint16_t port) override { return ZV_EP_IsPeerAddress(endpoint_, address, port); }
  void OnSocketClosed(IZVTCPSocketInterface* connection) override { ZV_EP_OnSocketClosed(endpoint_, connection); }
  void OnRcvCall(const uint8_t* payload, int32_t length, const void* connection, uint8_t utf8) override {
    ZV_EP_OnRcvCall(endpoint_, payload, length, connection, utf8);
  }
  void OnRcvJsonEnvelope(const char* envelope, int32_t length, const ZVPacketOrigin& origin) override {
    ZV_EP_OnRcvJsonEnvelope(endpoint_, envelope, length, SourceOf(origin));
  }

  // ZV_EP_OfSession uses this to get from the session's peer object back to the endpoint.
  ZV_EP_CONTEXT* endpoint() const { return endpoint_; }

 private:
  ZV_EP_CONTEXT* endpoint_;
};

}  // namespace

// A null session or a failed endpoint gives null. The host is deleted here only on failure;
// release_host is set only after success, so the host is never freed twice.
std::unique_ptr<IZVSessionPeer> ZV_EP_CreateSessionPeer(SZVProtocolAM* am) {
  if (am == nullptr) return nullptr;
  auto* host = new SessionPeerHost(am);
  ZV_EP_CONTEXT* endpoint = ZV_EP_CreateForHost(host, 0);
  if (endpoint == nullptr) {
    delete host;
    return nullptr;
  }
  // From here on, ZV_EP_Destroy frees the host as its last step.
  endpoint->release_host = &ReleaseSessionHost;
  return std::make_unique<SessionPeer>(endpoint);
}

// Null when the session has no peer object or its peer was not made by ZV_EP_CreateSessionPeer.
ZV_EP_CONTEXT* ZV_EP_OfSession(SZVProtocolAM* am) {
  if (am == nullptr) return nullptr;
  auto* peer = dynamic_cast<SessionPeer*>(am->peer.get());
  return peer != nullptr ? peer->endpoint() : nullptr;
}
