// The session protocol object: the client side of one meeting session.
//
// It owns the parameter and status blocks, the receive dispatcher with the
// protocol timer, the socket manager and every socket of the session, the
// status-event thread and the in-room data handlers.  The login, link,
// room-command, network-detection and peer-endpoint modules work on it
// through the members and functions below.
//
// Threads: creation and destruction run on the owner's thread; everything
// else may be called from the login threads, the receive workers, the timer
// thread, the status-event thread and the owner's threads.
//
// Socket members: m_sktCntMaster, m_sktCmd, m_sktDataTCP and m_sktDataUDP
// are replaced by one thread while others send on them, so they are read and
// written only through the functions below (SZVProtocolAM_ShareTcp /
// ShareUdp take a reference under the socket lock, SZVProtocolAM_SetTcp /
// SetUdp replace a member and release the old socket after unlocking).
// Never keep a bare member pointer beyond the call that read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/net/IZVSocketManagerInterface.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/net/IZVUDPSocketInterface.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVPlaceProof.h"
#include "av_com/protocol/ZVSessionPeer.h"
#include "av_com/protocol/ZVSessionSend.h"

struct ZVDetectNet;  // network detection, its own module

// In-room data handler: source user id, channel OR (sub-command << 16), the
// data and its length, the receiving socket (identity only, may be null),
// the user pointer given at registration.  Runs on a receive worker (or the
// thread that injects data), outside every lock of the session.
using SZVProtocolAM_TutorCallback = int (*)(uint32_t source_id, uint32_t channel, const uint8_t* data, uint32_t length,
                                            void* socket, void* user);

// Status events raised by this module and its neighbours (code = event OR
// sub-code << 16).
inline constexpr uint32_t kZVEventUserIn = 3;
inline constexpr uint32_t kZVEventRoomLogin = 4;
inline constexpr uint32_t kZVEventUserOut = 5;
inline constexpr uint32_t kZVEventRoomList = 11;
inline constexpr uint32_t kZVEventUserListDone = 13;
inline constexpr uint32_t kZVEventDetectLink = 18;
inline constexpr uint32_t kZVEventServerLogout = 19;
inline constexpr uint32_t kZVEventKickout = 24;
inline constexpr uint32_t kZVEventRoomStatus = 28;
inline constexpr uint32_t kZVEventMultiCmd = 82;
inline constexpr uint32_t kZVEventMasterList = 132;
inline constexpr uint32_t kZVEventUpdateInfo = 1000;
inline constexpr uint32_t kZVEventRoomRequest = 1002;
inline constexpr uint32_t kZVEventAcceptServer = 1003;
inline constexpr uint32_t kZVEventMasterLogin = 1004;
// The command connection is lost and the session tries to re-attach it
// (no data); 65555 follows when that fails, 1011 (no data) when the
// re-attach is answered and the link is back.  The re-attach thread, and a
// receive worker for 1011.
inline constexpr uint32_t kZVEventLinkDown = 1010;
inline constexpr uint32_t kZVEventLinkBack = 1011;
inline constexpr uint32_t kZVEventLinkLost = 19 | (1u << 16);      // 65555
inline constexpr uint32_t kZVEventNeedNewLogin = 19 | (2u << 16);  // 131091

// Timer ids of the protocol timer used by the session.
inline constexpr uint32_t kZVTimerPeerLinkCheck = 7;
inline constexpr uint32_t kZVTimerPeerLinkCheckMs = 5000;

// The channels' owner key of the SDK core.
inline constexpr int32_t kZVTutorOwnerCore = 0;

// Largest peer JSON envelope accepted.
inline constexpr int32_t kZVPeerJsonMaxLength = 102400;

// Where a queued packet came from, as the dispatch sees it.
struct ZVPacketOrigin {
  int32_t socket_kind = 0;  // kZVRecordKind*
  void* socket = nullptr;   // TCP: the receiving socket (identity only); UDP: null
  uint32_t address = 0;     // the peer's IPv4 address, network order
  uint16_t port = 0;        // the peer's port, network order
};

struct ZVTutorEntry {
  int32_t owner_key;
  int32_t channel;
  SZVProtocolAM_TutorCallback callback;
  void* user;
};

struct ZVQueuedStatusEvent {
  uint32_t code;
  uint8_t* data;  // heap copy or null
  uint32_t length;
};

struct SZVProtocolAM {
  ZVBaseProtocol* dispatcher = nullptr;
  ZVComManagerInterface* registry = nullptr;
  // The parameter block shares the status block's session lock.
  ZVMParam* m_pAMParam ZV_PT_GUARDED_BY(status->pSessionLock) = nullptr;
  ZVMStatus* status = nullptr;
  ZVDetectNet* net_detect = nullptr;
  // 1 from creation until destruction starts.
  std::atomic<uint8_t> running{0};
  // Address text and port (host order) of the server being connected;
  // guarded by socket_lock.
  char server_address[129] ZV_GUARDED_BY(socket_lock) = {};
  uint16_t server_port ZV_GUARDED_BY(socket_lock) = 0;
  // Set while a login is being cancelled: every connect loop stops.
  std::atomic<uint8_t> cancel{0};
  // Set while the session is being left; cleared when a room login succeeds.
  std::atomic<uint8_t> leaving{0};
  // In-room data datagrams dropped because their sender is unknown.
  std::atomic<uint64_t> stranger_datagrams{0};
  // In-room data datagrams dropped because they came from one member's data
  // address under another's id.
  std::atomic<uint64_t> forged_datagrams{0};
  // Datagrams dropped because they came from the room server's address
  // without its seal after it asked for seals: in-room data, relayed
  // commands and probe answers that did not come opened from the seal.
  std::atomic<uint64_t> unsealed_server_datagrams{0};
  // What data sockets replaced since refused for their seal
  // (SZVProtocolAM_ServerSealRefusals).
  std::atomic<uint64_t> refused_seals_before{0};
  // Guarded by socket_lock; use the Share/Set functions.
  IZVTCPSocketInterface* m_sktCntMaster ZV_GUARDED_BY(socket_lock) = nullptr;
  IZVTCPSocketInterface* m_sktCmd ZV_GUARDED_BY(socket_lock) = nullptr;
  IZVTCPSocketInterface* m_sktDataTCP ZV_GUARDED_BY(socket_lock) = nullptr;
  IZVUDPSocketInterface* m_sktDataUDP ZV_GUARDED_BY(socket_lock) = nullptr;
  IZVSocketManagerInterface* m_socketManager = nullptr;
  // Never set by the session.
  IZVComObject* m_sktLsn = nullptr;
  // UDP sockets joined to the room's multicast group; each entry holds one
  // reference.  Guarded by multicast_lock, as are the three fields after it.
  std::vector<IZVUDPSocketInterface*> multicast_sockets ZV_GUARDED_BY(multicast_lock);
  CZVLocker_C multicast_lock;
  uint8_t multicast_joined ZV_GUARDED_BY(multicast_lock) = 0;
  uint64_t multicast_address ZV_GUARDED_BY(multicast_lock) = 0;
  uint32_t multicast_port ZV_GUARDED_BY(multicast_lock) = 0;
  // The master-login or room-login thread.  The handle has one owner, the
  // lock: every start and every join (the caller's LoginServer,
  // CancelLoginServer and Destroy, the receive worker's StartLoginClass)
  // happens while holding it, so a thread is joined exactly once and no
  // thread starts after a cancel (the cancel flag is set before the lock is
  // taken, and a start under the lock refuses while it is set).  The login
  // threads never take it.
  ZVMutex login_thread_lock;
  std::jthread m_hThreadLogin ZV_GUARDED_BY(login_thread_lock);
  CZVEvent_C login_event;
  // The connection a login step awaits its answer on (identity only, never
  // called): its close notice ends the wait at once, since no answer can
  // come any more.  answer_came: the awaited answer was handled;
  // wait_closed: the connection closed before it.
  std::atomic<const void*> login_wait_socket{nullptr};
  std::atomic<bool> login_answer_came{false};
  std::atomic<bool> login_wait_closed{false};
  // In-room data handlers, in registration order.
  std::vector<ZVTutorEntry> tutor_handlers ZV_GUARDED_BY(tutor_lock);
  CZVLocker_C tutor_lock;
  // TCP sockets made on request of the SDK core; each entry holds one
  // reference of its own.
  std::vector<IZVTCPSocketInterface*> extra_tcp ZV_GUARDED_BY(extra_tcp_lock);
  CZVLocker_C extra_tcp_lock;
  // Status events waiting for the status-event thread.
  std::deque<ZVQueuedStatusEvent> event_queue ZV_GUARDED_BY(event_lock);
  CZVEvent_C event_signal;
  std::jthread m_hThreadUINotifyMessage;
  CZVLocker_C event_lock;
  // Catch-all in-room callback: never set in this system.
  SZVProtocolAM_TutorCallback catch_all_tutor = nullptr;
  void* catch_all_user = nullptr;
  // The peer endpoint made by the factory given at creation; null without one.
  std::unique_ptr<IZVSessionPeer> peer;

  // Guards the four socket members, server_address and server_port, and
  // unopened.
  ZVMutex socket_lock;
  // Connections already in a socket member that have not queued their
  // opening packet yet (the room login, the re-attach request, the data
  // connection's CNT_OPEN_DATA_TCP): the server takes a connection's first
  // packet for what the connection is, so the sends pass them over until
  // then.  Identities only, never called.
  std::vector<const void*> unopened ZV_GUARDED_BY(socket_lock);
  // Whether unopened may hold an entry: packets need not take the lock to
  // find it empty.
  std::atomic<bool> any_unopened{false};
  // The proof of the place the session holds, or held until its link was
  // lost, in a room, and its seal (ZVPlaceProof.h).  A secret: never
  // logged.
  ZVPlaceHeld place;

  // Link supervision (ZVLinkSupervision.cpp).  The re-attach thread's handle
  // and the closed flag are guarded by reattach_lock; busy is set while the
  // thread works, waiting while a re-attach request awaits its answer.
  ZVMutex reattach_lock;
  std::jthread m_hThreadReattach ZV_GUARDED_BY(reattach_lock);
  bool reattach_closed ZV_GUARDED_BY(reattach_lock) = false;
  std::atomic<bool> reattach_busy{false};
  // The TCP connection whose close notice a receive worker handled last
  // (identity only, never called), and how many link checks waited for the
  // notice of a closed command connection.
  std::atomic<const void*> closed_notice_socket{nullptr};
  std::atomic<int> close_notice_waits{0};
  std::atomic<bool> reattach_waiting{false};
  // Ends the pause between two connection tries early.
  CZVEvent_C reattach_wake;
};

// ---- Creation and destruction (owner's thread) ----

// Creates the blocks, the dispatcher (timer and three receive workers), the
// network detection, the peer endpoint (by make_peer, which the endpoint's
// library provides; none without it), the socket manager (handed to the
// registry as the shared one) and the status-event thread, and adds timer 7.
// Null when something essential could not be made (logged).
SZVProtocolAM* SZVProtocolAM_Create(ZVComManagerInterface* registry, ZVSessionPeerFactory make_peer = nullptr);
// Stops every thread of the object (each joined fully), releases every
// socket and frees everything.  No callback of the object runs after it
// returns.  Null is ignored.
void SZVProtocolAM_Destroy(SZVProtocolAM* am);
// The first part of SZVProtocolAM_Destroy, for an owner whose objects the
// session's threads call into: the login thread, the link supervision, the
// receive workers and the timer are stopped and joined, so no in-room data
// or event from them reaches the owner any more; sockets and queues stay
// until SZVProtocolAM_Destroy, which may follow at once.  Not on one of
// those threads.  Null is ignored.
void SZVProtocolAM_StopThreads(SZVProtocolAM* am);

// Whether in-room data is still worth handling at length: false once the
// object is being destroyed, the session is being left, or the calling
// receive worker is being stopped.  A handler of a long packet (a
// whiteboard status list) asks between its parts.  Any thread; null is
// never stopping.
bool SZVProtocolAM_ReceiveStopping(const SZVProtocolAM* am);

// ---- Socket members ----

ZVComPtr<IZVTCPSocketInterface> SZVProtocolAM_ShareTcp(SZVProtocolAM* am,
                                                       IZVTCPSocketInterface* SZVProtocolAM::*member);
ZVComPtr<IZVUDPSocketInterface> SZVProtocolAM_ShareUdp(SZVProtocolAM* am);
// Puts the socket (the member takes over the reference held by the
// ZVComPtr) into the member and releases the old one after unlocking.
void SZVProtocolAM_SetTcp(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member,
                          ZVComPtr<IZVTCPSocketInterface> socket);
void SZVProtocolAM_SetUdp(SZVProtocolAM* am, ZVComPtr<IZVUDPSocketInterface> socket);
// The datagrams taken for the room server's that were not its, since the
// object was made: those the data sockets refused for the server's seal
// (unsealed, cut short, under another key, replayed) and those from its
// address the session dropped as not opened from the seal.  Any thread.
uint64_t SZVProtocolAM_ServerSealRefusals(SZVProtocolAM* am);
// Whether a socket (by identity) is the member now.
bool SZVProtocolAM_IsTcp(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member, const void* socket);
// As SZVProtocolAM_SetTcp, for a connection whose first packet says what
// it is for: until SZVProtocolAM_SendOpening has queued that packet, the
// member is passed over by SZVProtocolAM_ShareOpenTcp and so by every send
// operation, while answers on it are taken as on the member.
void SZVProtocolAM_SetTcpUnopened(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member,
                                  ZVComPtr<IZVTCPSocketInterface> socket);
// Queues the opening packet on socket (framing 1, rate 0, importance 1,
// second option 1), then lets the sends use it; the send's result.  The
// thread that put the socket in, only.
int32_t SZVProtocolAM_SendOpening(SZVProtocolAM* am, IZVTCPSocketInterface* socket, const std::vector<uint8_t>& packet);
// A packet came on the connection (identity only): the server answers only
// what it received, so the opening packet is out, even when the thread that
// queued it has not marked it yet.  Receive workers, before the packet is
// handled (its handler may send on the connection at once).
void SZVProtocolAM_NoteOpened(SZVProtocolAM* am, const void* socket);
// The member's socket for sending: null while it awaits its opening packet.
ZVComPtr<IZVTCPSocketInterface> SZVProtocolAM_ShareOpenTcp(SZVProtocolAM* am,
                                                           IZVTCPSocketInterface* SZVProtocolAM::*member);
// A new TCP client socket from the socket manager, or null.
ZVComPtr<IZVTCPSocketInterface> SZVProtocolAM_NewTcp(SZVProtocolAM* am);
// The server address and port (host order) that CreateTcpCntSocket uses.
void SZVProtocolAM_SetServer(SZVProtocolAM* am, const char* address, uint16_t port);

// Releases every socket of the object (multicast, extra TCP, command,
// master, data TCP, data UDP).
void SZVProtocolAM_ReleaseAllSocket(SZVProtocolAM* am);

// Connects the TCP socket to the current server address and port with the
// connect type in use and the proxy settings; on failure, when DefaultProxy
// is set and no cancel is under way, once more through the fall-back proxy.
// 1 when connected.
int32_t CreateTcpCntSocket(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server);
// The same to a given address and port (host order) instead of the current
// server.
int32_t SZVProtocolAM_ConnectTo(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server,
                                const char* address, uint16_t port);
// The same through the fall-back proxy; a room-server connection through a
// fall-back proxy of connect type 2 moves the video transports to TCP.
int32_t SZVProtocolAM_DefaultProxyConnect(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server);

// Opens a UDP socket on a local port (network order in the socket's terms;
// host order here); falls back to any port.  1 when open.
int32_t CreateUDPSocket(SZVProtocolAM* am, IZVUDPSocketInterface* socket, uint16_t port);
// Opens a multicast socket on the group and port (host order), bound to
// bind_address, joining for reception when receiver is set.  1 when open.
int32_t CreateMTPSocket(SZVProtocolAM* am, IZVUDPSocketInterface* socket, const char* group, uint16_t port,
                        const char* bind_address, uint8_t receiver);
// (Re)creates m_sktDataUDP on UDPPort with NetworkSpeed and, when
// m_bSupportRUDP is set, reliable delivery.  1 when open.
int32_t SZVProtocolAM_CreateDataUDPSocket(SZVProtocolAM* am);
// Makes the room server's data port (address and port in network order)
// remote 0 of m_sktDataUDP and probes it, the probe tagged with the low
// half of the place's proof, which the server asks of the socket it binds
// to the member.  True only when the server answered: the UDP path is open
// both ways.  Blocks up to the socket's probe wait (500 ms).
bool SZVProtocolAM_CallServerUDP(SZVProtocolAM* am, uint32_t address, uint16_t port);

// Socket types of SZVProtocolAM_CreateSocket.
inline constexpr int32_t kZVSessionSocketTcp = 1;
inline constexpr int32_t kZVSessionSocketUdp = 3;

// Type 3: a UDP socket on port (empty address) or a multicast socket on the
// group address; type 1: a TCP connection to address:port (empty address:
// the room server, port 0: the room server's port), kept in the extra TCP
// list; one to the room server opens with CNT_HEARTBEAT d = 1 carrying the
// proof of the place, when the session has one.  The caller owns the one
// reference returned and gives it back with SZVProtocolAM_ReleaseSocket.
// Null on failure or for other types.
IZVComObject* SZVProtocolAM_CreateSocket(SZVProtocolAM* am, int32_t type, const char* address, uint16_t port,
                                         const char* bind_address, uint8_t receiver);
void SZVProtocolAM_ReleaseSocket(SZVProtocolAM* am, int32_t type, IZVComObject* socket);

// Joins the current room's multicast group on every local IPv4 address (or
// only MulticastBindIP when that is not "0.0.0.0"), once.
void SZVProtocolAM_JoinMulticast(SZVProtocolAM* am, uint8_t receiver);
void SZVProtocolAM_CloseMulticast(SZVProtocolAM* am);
// The room's multicast address (IPv4 in the low 32 bits, network order) and
// port (host order) used by the next join.
void SZVProtocolAM_SetMulticastGroup(SZVProtocolAM* am, uint64_t address, uint32_t port);
// Number of multicast sockets now (for tests and logs).
int SZVProtocolAM_MulticastCount(SZVProtocolAM* am);

// ---- Timers of the protocol timer (SZVProtocolAM_TimerCallback) ----

void SZVProtocolAM_StartTimer(SZVProtocolAM* am, uint32_t id, uint32_t period_ms);
void SZVProtocolAM_StopTimer(SZVProtocolAM* am, uint32_t id);

// ---- Session state and own record (session lock inside) ----

int32_t SZVProtocolAM_GetLoginState(SZVProtocolAM* am);
void SZVProtocolAM_SetLoginState(SZVProtocolAM* am, int32_t state);
void SZVProtocolAM_SetUserTypeEx(SZVProtocolAM* am, int32_t type_ex);
// The first field of the own user record.
uint32_t SZVProtocolAM_OwnUserID(SZVProtocolAM* am);
// The proof of the place the session holds or last held (0: none).
uint64_t SZVProtocolAM_PlaceProof(SZVProtocolAM* am);
// The next room login is a new sign-in, not the return of the client that
// held the place: it presents no proof.
void SZVProtocolAM_ForgetPlace(SZVProtocolAM* am);

// Sets the video, audio and screen transports of the parameter block from
// two words of one code + 1 per byte (0 leaves one unchanged).
void SZVProtocolAM_SetNetAllProtocol(SZVProtocolAM* am, uint32_t receive_word, uint32_t send_word);

// ---- Sends on the object's sockets (ZVSessionSend.h has the rules) ----

int32_t SZVProtocolAM_SendCmd(SZVProtocolAM* am, const uint8_t* packet, int32_t length, uint8_t pack, int32_t rate,
                              int32_t importance, uint8_t split);
int32_t SZVProtocolAM_SendData(SZVProtocolAM* am, const uint8_t* packet, int32_t length, uint8_t pack, int32_t rate,
                               int32_t importance, uint8_t split);
void SZVProtocolAM_GetTCPDropRate(SZVProtocolAM* am, int32_t* rate);
// Waits until the command connection's send queue is empty (a send then
// finds room), the connection is gone, or timeout_ms have passed.
void SZVProtocolAM_WaitCmdSendDrained(SZVProtocolAM* am, uint32_t timeout_ms);
// UDP sends are allowed while the own record is in a room (status bit 1) or
// the peer endpoint has a connection.
bool SZVProtocolAM_CanSendUDP(SZVProtocolAM* am);

// On m_sktDataUDP with reliable delivery (SendToEx) or without (SendTo), to
// address and port (network order), only while SZVProtocolAM_CanSendUDP
// holds and the socket exists: the socket's result (-1 when nothing went
// out), else 0.
int32_t SZVProtocolAM_SendToRUDP(SZVProtocolAM* am, uint32_t address, uint16_t port, const uint8_t* packet,
                                 int32_t length, int32_t repeat, uint16_t* sequence, uint32_t owner_key,
                                 uint32_t stream_key, uint8_t pack, int32_t pace_kbps, uint8_t split);
int32_t SZVProtocolAM_SendToUDP(SZVProtocolAM* am, uint32_t address, uint16_t port, const uint8_t* packet,
                                int32_t length, int32_t repeat, uint8_t pack, int32_t pace_kbps, uint8_t split);
// The reliable-UDP loss, raw loss and recovery rate of the path to the room
// server's data port for one direction (up: 1 sending); nothing is written
// without a data UDP socket.
void SZVProtocolAM_GetRUDPLoss(SZVProtocolAM* am, int32_t* rudp_loss, int32_t* raw_loss, int32_t* recover_rate,
                               uint8_t up);
// Thin forwarders to a given UDP socket; 0 without a socket.
int32_t SZVProtocolAM_UDPSendTo(IZVUDPSocketInterface* socket, uint32_t address, uint16_t port, const uint8_t* packet,
                                int32_t length, int32_t repeat, uint8_t pack, int32_t pace_kbps, uint8_t split);
int32_t SZVProtocolAM_UDPSendToEx(IZVUDPSocketInterface* socket, uint32_t address, uint16_t port, const uint8_t* packet,
                                  int32_t length, int32_t repeat, uint16_t* sequence, uint32_t owner_key,
                                  uint32_t stream_key, uint8_t pack, int32_t pace_kbps, uint8_t split);

// ---- Status events (ZVSessionEvents.cpp) ----

void SZVProtocolAM_SetStatusCallback(SZVProtocolAM* am, SZVProtocolAM_StatusCallback callback, void* user);
// Calls the status callback on this thread; its answer, or 0 without one.
int SZVProtocolAM_NotifyStatus(SZVProtocolAM* am, uint32_t code, const void* data, uint32_t length);
// Queues the event (with a copy of the data) for the status-event thread; 0.
int SZVProtocolAM_PostStatus(SZVProtocolAM* am, uint32_t code, const void* data, uint32_t length);

// ---- In-room data channels (ZVSessionEvents.cpp) ----

void SZVProtocolAM_RegisterTutorCallback(SZVProtocolAM* am, int32_t owner_key, int32_t channel,
                                         SZVProtocolAM_TutorCallback callback, void* user);
void SZVProtocolAM_UnregisterTutorCallback(SZVProtocolAM* am, int32_t owner_key, int32_t channel);
// channel_word: sub-command in the low byte, channel in the next.  Dropped
// in state 0; otherwise every handler of the channel, in registration order.
void SZVProtocolAM_OnTutorData(SZVProtocolAM* am, uint32_t channel_word, uint32_t source_id, const uint8_t* data,
                               uint32_t length, void* socket);
// The source id from the first four bytes of payload, the rest as data.
void SZVProtocolAM_DispatchTutorData(SZVProtocolAM* am, uint32_t channel_word, const uint8_t* payload, uint32_t length,
                                     void* socket);

// ---- Received packets (ZVSessionDispatch.cpp) ----

// The dispatcher's handler: close notices, size checks, and dispatch by
// packet kind; commands pass the connection check first.
void SZVProtocolAM_OnPacket(SZVProtocolAM* am, ZVDataBuffer* record, uint32_t worker_tag);
// One kind-1 command that passed the connection check: command id in the
// high byte of cmd, parameter in the low byte.
void RcvConnectCmd(SZVProtocolAM* am, uint16_t cmd, const uint8_t* payload, uint32_t length,
                   const ZVPacketOrigin& origin);
