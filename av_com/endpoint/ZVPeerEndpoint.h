// The peer endpoint: direct calls between two clients.  It listens on its
// own TCP port, keeps one connection record per peer keyed by the peer's
// hardware identifier (HID), exchanges JSON call-control messages (method 51
// answer, 54 hang-up, 55 bye, 56/57 UDP test, 58 link detection, 59 layout)
// over the peer's TCP connection or the session's UDP data socket, and
// reports calls through status events 1015, 1016, 1017 and 1019.
//
// The endpoint reaches the session protocol object only through
// ZVPeerHost, so it can run beside any session that provides those few
// services (the protocol object, or a test's stand-in).
//
// Threads: the receive workers (incoming calls and JSON commands), the
// session timer (ZV_EP_DetectLink), the SDK's threads (accept, hang-up,
// sends).  The endpoint lock is recursive and guards the list and every
// record in it; sends run under it; status events and disconnections run
// after it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/net/IZVListenSocketInterface.h"
#include "av_com/net/IZVSocketManagerInterface.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/endpoint/ZVEPCallGlue.h"
#include "av_com/endpoint/ZVJsonMsg.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVSessionPeer.h"

struct json_object;

// Methods of the JSON envelope.
inline constexpr int32_t CNT_C2C_CALL_ACK = 51;
inline constexpr int32_t CNT_C2C_HANGUP = 54;
inline constexpr int32_t CNT_C2C_BYE = 55;
inline constexpr int32_t CNT_C2C_UDP_TEST = 56;
inline constexpr int32_t CNT_C2C_UDP_TEST_ACK = 57;
inline constexpr int32_t CNT_C2C_LINK_DETECT = 58;
inline constexpr int32_t CNT_C2C_LAYOUT = 59;

// Answer codes ("ack_code").
inline constexpr int32_t kZVCallAccepted = 0;
inline constexpr int32_t kZVCallMcuFull = 6;
inline constexpr int32_t kZVCallNoAckCode = 21;
inline constexpr int32_t kZVCallBusy = 22;
inline constexpr int32_t kZVCallRinging = 23;
inline constexpr int32_t kZVCallRefused = 24;
inline constexpr int32_t kZVCallBothMcu = 25;

// Status events of the endpoint.
inline constexpr uint32_t kZVEventPeerCall = 1015;
inline constexpr uint32_t kZVEventPeerGone = 1016;
inline constexpr uint32_t kZVEventPeerConnected = 1017;
inline constexpr uint32_t kZVEventPeerLayout = 1019;
inline constexpr uint32_t kZVEventLocalVideoFloat = 28;

// Endpoint states.
inline constexpr int32_t kZVEPIdle = 0;
inline constexpr int32_t kZVEPRinging = 1;
inline constexpr int32_t kZVEPCalling = 2;
inline constexpr int32_t kZVEPInCall = 3;

// Call states of a record.
inline constexpr int32_t kZVCallStateNone = 0;
inline constexpr int32_t kZVCallStateRingingHere = 1;
inline constexpr int32_t kZVCallStateCallingOut = 2;
inline constexpr int32_t kZVCallStateConnected = 3;

// Record kinds.
inline constexpr int32_t kZVPeerNative = 4;
inline constexpr int32_t kZVPeerH323 = 5;
inline constexpr int32_t kZVPeerSip = 6;
static_assert(kZVPeerH323 == kZVCallKindH323 && kZVPeerSip == kZVCallKindSip);

// Disconnection reasons of event 1016.
inline constexpr int32_t kZVPeerGoneNormal = 0;
inline constexpr int32_t kZVPeerGoneBlock = 1;
inline constexpr int32_t kZVPeerGoneTimeout = 2;

inline constexpr uint16_t kZVDefaultListenPort = 11010;
inline constexpr uint32_t kZVPeerLinkTimeoutMs = 20000;
// The link check and the incoming side date a record's last sign of life
// this much before now.
inline constexpr uint32_t kZVPeerActiveBackdateMs = 100;
inline constexpr int32_t kZVLayoutCapacity = 1024;

// What the endpoint uses of the session that owns it.
class ZVPeerHost {
 public:
  virtual ZVMParam* Param() = 0;
  // The status block; its session lock guards the fields the endpoint
  // reads and writes (state, result, own record, current room).
  virtual ZVMStatus* Status() = 0;
  virtual IZVSocketManagerInterface* SocketManager() = 0;
  // The session's status callback, on the calling thread.
  virtual void NotifyStatus(uint32_t code, const void* data, uint32_t length) = 0;
  // Ends the master-login wait of a call placed by this side.
  virtual void WakeLoginWait() = 0;
  // The session's receive entry for TCP packets and its user pointer:
  // handed to the listen socket so that calls enter the session's receive
  // path like any TCP packet.
  virtual ZVTCPReceiveCallback ReceiveEntry(void** user) = 0;
  // The listen socket kept in the session (null until made); the setter
  // takes over the reference.
  virtual IZVListenSocketInterface* ListenSocket() = 0;
  virtual void SetListenSocket(IZVListenSocketInterface* socket) = 0;
  // A TCP connection known by identity only (a received packet's source),
  // as a reference of the caller's own, or null when it is gone or is not
  // one the endpoint may use: outgoing set, the connection this side placed
  // its call on; else a connection accepted on the endpoint's port.
  virtual ZVComPtr<IZVTCPSocketInterface> ShareConnection(const void* identity, bool outgoing) = 0;
  // The UDP data socket: (re)create, whether it exists, its local port
  // (network order, 0 without it), plain and reliable sends to an IPv4
  // address and port (network order), and the reliable-UDP peer set-up.
  virtual bool CreateDataUDPSocket() = 0;
  virtual bool HasDataUDPSocket() = 0;
  virtual uint16_t DataUDPPort() = 0;
  virtual int32_t SendUDP(uint32_t address, uint16_t port, const uint8_t* packet, int32_t length, int32_t copies) = 0;
  virtual int32_t SendRUDP(uint32_t address, uint16_t port, const uint8_t* packet, int32_t length,
                           uint32_t* sequence) = 0;
  virtual int32_t CallRUDPPeer(uint32_t peer_id, uint32_t address, uint16_t port) = 0;
  // The millisecond tick (injectable in tests).
  virtual uint32_t Tick() = 0;
  // What H.323 and SIP calls need besides: the session's component registry
  // (the call managers are made with it and take the frame manager from
  // it), in-room data to the session's handlers (DispatchTutorData: the
  // first 32-bit value of payload is the source), and a key-frame request
  // handed to the session as if the server had sent it.
  virtual ZVComManagerInterface* Registry() = 0;
  virtual void DispatchTutorData(uint32_t channel_word, const uint8_t* payload, int32_t length) = 0;
  virtual void OnTutorData(uint32_t channel_word, uint32_t source, const uint8_t* data, int32_t length) = 0;
  virtual void InjectKeyFrameRequest() = 0;

 protected:
  ~ZVPeerHost() = default;
};

struct ZV_EP_CONTEXT;

// One peer.  Heap record owned by the connection list; freed when it
// leaves the list (ZV_EP_DisconnectConnection).
struct ZV_EP_CONNECTION {
  ZV_EP_CONTEXT* endpoint = nullptr;
  uint64_t address = 0;  // IPv4, network order; 0 for an H.323/SIP call by number
  // The call-control connection of a native peer; the record holds a
  // reference of its own.
  ZVComPtr<IZVTCPSocketInterface> tcp;
  uint8_t incoming = 0;
  uint16_t udp_port = 0;  // network order, 0 until known
  uint8_t udp_tested = 0;
  uint32_t udp_sequence = 0;
  uint32_t reserved = 1;
  uint32_t receive_protocol = 1;
  uint32_t peer_id = 0;
  char nickname[128] = {};
  uint32_t utf8 = 0;
  uint32_t remote_mini_mcu = 0;
  int32_t kind = kZVPeerNative;
  char call_token[kZVCallTokenSize] = {};
  uint32_t last_active = 0;
  int32_t call_state = kZVCallStateNone;
};

struct ZV_EP_CONTEXT {
  // Changed by the mini-MCU (ZV_EP_SetMiniMCU, ZV_EP_SetConnectionLimit)
  // while calls arrive; atomics, so the readers outside the lock see whole
  // values.
  std::atomic<uint8_t> mini_mcu{0};
  std::atomic<int32_t> limit{1};
  std::atomic<int32_t> state{kZVEPIdle};
  ZVPeerHost* host = nullptr;  // the owning session
  // Called last by ZV_EP_Destroy when the endpoint owns its host (the
  // session's adapter); null when the host lives on its own.
  void (*release_host)(ZVPeerHost* host) = nullptr;
  // ZV_EP_CONNECTION*, ascending by peer id.
  CZOvaPtrArray_C connections{kZVSortAscending};
  CZVLocker_C lock;
  std::atomic<int32_t> json_serial{0};
  // H.323 and SIP calls: the call managers, the token of a call being
  // placed and the key-frame request tick live in the glue, which reaches
  // the endpoint through call_host.  Both made with the endpoint and freed
  // by ZV_EP_Destroy (managers stopped, their threads joined).
  ZVEPCallHost* call_host = nullptr;
  ZVEPCallGlue* calls = nullptr;
};

// Where a received message came from: the TCP connection (identity only),
// or the sender's UDP address and port (network order).
struct ZVPeerSource {
  const void* tcp = nullptr;
  uint32_t address = 0;
  uint16_t port = 0;
};

// ---- The endpoint and its list ----

ZV_EP_CONTEXT* ZV_EP_CreateForHost(ZVPeerHost* host, uint8_t mini_mcu);
// The factory to hand to SZVProtocolAM_Create: an endpoint on the session
// being created (no mini-MCU), owned by the session from then on.
std::unique_ptr<IZVSessionPeer> ZV_EP_CreateSessionPeer(SZVProtocolAM* am);
// The endpoint that ZV_EP_CreateSessionPeer made for the session, or null.
ZV_EP_CONTEXT* ZV_EP_OfSession(SZVProtocolAM* am);
// Hangs up every call, then frees the endpoint.  Null is ignored.
void ZV_EP_Destroy(ZV_EP_CONTEXT* endpoint);
// Listens for calls on ListenPort (11010 when 0) and opens the UDP data
// socket.  True when both succeeded.
bool ZV_EP_Start(ZV_EP_CONTEXT* endpoint);
ZV_EP_CONNECTION* ZV_EP_NewConnection(ZV_EP_CONTEXT* endpoint);
// Lists the record (keyed by peer id) and puts the session in its peer
// state.
void ZV_EP_AddConnection(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record);
// Takes the record with this record's peer id off the list (not freed).
void ZV_EP_RemoveConnection(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record);
// The listed record; valid only under the endpoint lock.
ZV_EP_CONNECTION* ZV_EP_FindConnection(ZV_EP_CONTEXT* endpoint, uint32_t peer_id);
int32_t ZV_EP_GetConnectionCount(ZV_EP_CONTEXT* endpoint);
// Whether a datagram from this address and port (network order) comes from
// a listed peer: its address, and its UDP port once that is known.
bool ZV_EP_IsPeerAddress(ZV_EP_CONTEXT* endpoint, uint32_t address, uint16_t port);
uint8_t ZV_EP_IsRemoteMiniMCU(ZV_EP_CONTEXT* endpoint, uint32_t peer_id);
// The mini-MCU's switches, under the endpoint lock so that no call is
// judged half-way through a change: the mini-MCU flag and the number of
// peers accepted at once.
void ZV_EP_SetMiniMCU(ZV_EP_CONTEXT* endpoint, uint8_t mini_mcu);
void ZV_EP_SetConnectionLimit(ZV_EP_CONTEXT* endpoint, int32_t limit);
bool ZV_EP_HasH323SipConnection(ZV_EP_CONTEXT* endpoint);
void ZV_EP_SetState(ZV_EP_CONTEXT* endpoint, int32_t state);
int32_t ZV_EP_GetState(ZV_EP_CONTEXT* endpoint);
bool ZV_EP_GetCallToken(ZV_EP_CONTEXT* endpoint, int32_t kind, char* token);
bool ZV_EP_GetH323Token(ZV_EP_CONTEXT* endpoint, char* token);
bool ZV_EP_GetSipToken(ZV_EP_CONTEXT* endpoint, char* token);

// ---- Sends ----

// Packs the body into a carrier packet and sends it to one record (listed
// or not) or, with null, to every listed record: over TCP, or over UDP with
// the given number of copies.  True when every send succeeded.
bool ZV_EP_SendJsonCmd(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record, int32_t method, json_object* body,
                       uint8_t use_tcp, int32_t udp_copies);
// A session packet on every peer's TCP connection (peer id 0) or one; the
// length when every send succeeded, else 0.
int32_t ZV_EP_SendData(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, const uint8_t* packet, int32_t length, uint8_t pack,
                       int32_t pace, int32_t importance, uint8_t split);
// Mini-MCU relay of media to every connected peer but the source.
void ZV_EP_ForwardMediaData(ZV_EP_CONTEXT* endpoint, const uint8_t* packet, int32_t length, uint8_t video,
                            uint32_t source_peer_id);

// ---- Disconnection and supervision ----

void ZV_EP_DisconnectConnectionByID(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, int32_t reason, uint8_t notify);
// The record must already be off the list; it is freed.
void ZV_EP_DisconnectConnection(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record, int32_t reason, uint8_t notify);
// A TCP connection (identity) of the session closed while in a peer session.
// The pointer is used for identity only.
void ZV_EP_OnSocketClosed(ZV_EP_CONTEXT* endpoint, IZVTCPSocketInterface* connection);
// The 5 s link check: method 58 to every native peer; peers silent for
// more than 20 s are dropped with reason 2.
void ZV_EP_DetectLink(ZV_EP_CONTEXT* endpoint);

// ---- Call control ----

// A master-login packet (0x82, or 0x8D with utf8 1) offering a call; payload
// after the command word.
void ZV_EP_OnRcvCall(ZV_EP_CONTEXT* endpoint, const uint8_t* payload, int32_t length, const void* connection,
                     uint8_t utf8);
// A received envelope (the bytes after the carrier's length field): parsed,
// its body parsed, and methods 50 to 80 dispatched.
void ZV_EP_OnRcvJsonEnvelope(ZV_EP_CONTEXT* endpoint, const char* envelope, int32_t length, const ZVPeerSource& source);
void ZV_EP_OnRcvJsonCmd(ZV_EP_CONTEXT* endpoint, const ZVJsonMsg* message, json_object* body,
                        const ZVPeerSource& source);
bool ZV_EP_SendCallAck(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record, int32_t code);
bool ZV_EP_AcceptCall(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, uint8_t accept);
bool ZV_EP_HangupCall(ZV_EP_CONTEXT* endpoint, uint32_t peer_id);
bool ZV_EP_SendUDPTest(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record);
void ZV_EP_OnRcvCallAck(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source);
void ZV_EP_OnRcvUDPTest(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source);
void ZV_EP_OnRcvUDPTestACK(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source);
void ZV_EP_NotifyCall(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, int32_t code, int32_t direction, const char* address,
                      const char* nickname, uint32_t utf8, int32_t kind);
