// Feeds arbitrary bytes to a protocol object's two peer-call handlers as its
// receive worker would: a call offer (the master-login packet under id 0x82
// or 0x8D) and a JSON envelope, each arriving on a real loopback connection
// accepted by the object's listen socket, or (envelopes) as a datagram.
// Between inputs every peer record is dropped and the session returns to
// idle, so each input starts from the same state.
//
// First byte: bits 0-1 choose the path (0: offer 0x82, 1: offer 0x8D,
// 2: a well-formed offer, then the envelope on its connection, 3: the
// envelope from a UDP address); the rest is the payload, copied into a
// buffer of exactly its size so that any read past it is caught.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZvRawPeer.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/CZVListenSocket_C.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

constexpr uint32_t kOfferHid = 0x0A0A0A0A;

// A call offer as a peer's master login writes it (local name width).
Bytes WellFormedOffer() {
  const std::string json = R"({"mcu":0,"nickname":"fuzz"})";
  Pkt p(0);
  p.b.clear();
  p.Text("caller", 32).Zeros(32).U32(kOfferHid).Zeros(61);
  p.U16(static_cast<uint16_t>(json.size())).Raw(json.data(), json.size());
  return p.b;
}

class Harness {
 public:
  Harness() {
    ZVLog_SetConsoleHook(&Harness::QuietLog);
    const ZVComBuiltInProvider rows[] = {CZVSocketManager_C_BuiltIn(), CZVSocketPacker_C_BuiltIn()};
    registry_ = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 2));
    am_ = SZVProtocolAM_Create(registry_.get(), &ZV_EP_CreateSessionPeer);
    // The object's listen socket, with a receive entry of our own that only
    // learns which accepted connection is ours: the handlers are called
    // here, on the fuzzing thread, never through the object's workers.
    auto* listen = static_cast<IZVListenSocketInterface*>(am_->m_socketManager->CreateSocket(kZVSocketListen));
    if (listen == nullptr || listen->Listen(&Harness::OnReceive, this, 0, nullptr, nullptr) != 1) std::abort();
    am_->m_sktLsn = listen;
    port_ = ntohs(listen->GetLocalPort());
  }

  void Run(const uint8_t* data, size_t size) {
    if (++inputs_ % 200000 == 0) {
      // How often the harness itself fell short: inputs on a connection
      // path that found no connection reached nothing.
      fprintf(stderr, "peer call harness: %llu inputs, %llu connections, %llu without one\n",
              static_cast<unsigned long long>(inputs_), static_cast<unsigned long long>(connections_),
              static_cast<unsigned long long>(unconnected_));
    }
    const std::vector<uint8_t> input(data + 1, data + size);
    const int path = data[0] & 3;
    ZVPacketOrigin origin;
    if (path == 3) {
      origin.socket_kind = kZVRecordKindUdp;
      origin.address = htonl(INADDR_LOOPBACK);
      origin.port = htons(9);
    } else {
      if (!Connected()) {
        ++unconnected_;
        return;
      }
      origin.socket_kind = kZVRecordKindTcpClient;
      origin.socket = identity_.load();
      origin.address = htonl(INADDR_LOOPBACK);
    }
    const auto length = static_cast<uint32_t>(input.size());
    switch (path) {
      case 0:
      case 1:
        SZVProtocolAM_RcvPeerCall(am_, input.data(), length, static_cast<uint8_t>(path), origin);
        break;
      case 2: {
        const Bytes offer = WellFormedOffer();
        SZVProtocolAM_RcvPeerCall(am_, offer.data(), static_cast<uint32_t>(offer.size()), 0, origin);
        [[fallthrough]];
      }
      case 3:
        if (length <= static_cast<uint32_t>(kZVPeerJsonMaxLength)) {
          SZVProtocolAM_RcvPeerJson(am_, input.data(), length, origin);
        }
        break;
    }
    Reset();
  }

 private:
  static void QuietLog(const char*, size_t) {}

  static void OnReceive(const uint8_t* data, int32_t, int32_t, IZVTCPSocketInterface* socket, void* user) {
    auto* self = static_cast<Harness*>(user);
    if (data != nullptr) self->identity_.store(socket);
  }

  // Our connection is still listed; otherwise a new one, known once its
  // first packet has arrived.
  bool Connected() {
    auto* listen = dynamic_cast<CZVListenSocket_C*>(static_cast<IZVListenSocketInterface*>(am_->m_sktLsn));
    IZVTCPSocketInterface* known = identity_.load();
    if (known != nullptr && listen->ShareConnection(known)) return true;
    identity_.store(nullptr);
    ++connections_;
    client_ = std::make_unique<RawTcp>();
    if (!client_->Connect(port_)) return false;
    client_->Send(Pkt(ZVLinkCmdWord(CNT_HEARTBEAT, 0)).U32(1).b);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (identity_.load() == nullptr) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

  void Reset() {
    ZV_EP_CONTEXT* endpoint = ZV_EP_OfSession(am_);
    std::vector<uint32_t> peers;
    {
      std::scoped_lock lock(endpoint->lock);
      for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
        peers.push_back(static_cast<ZV_EP_CONNECTION*>(endpoint->connections.GetAt(i))->peer_id);
      }
    }
    for (uint32_t peer : peers) ZV_EP_DisconnectConnectionByID(endpoint, peer, kZVPeerGoneNormal, 0);
    ZV_EP_SetState(endpoint, kZVEPIdle);
    SZVProtocolAM_SetLoginState(am_, kZVLoginStateIdle);
  }

  ZVComPtr<ZVComManagerInterface> registry_;
  SZVProtocolAM* am_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<IZVTCPSocketInterface*> identity_{nullptr};
  std::unique_ptr<RawTcp> client_;
  uint64_t inputs_ = 0;
  uint64_t connections_ = 0;
  uint64_t unconnected_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  if (size < 1 || size > 200000) return 0;
  harness->Run(data, size);
  return 0;
}
