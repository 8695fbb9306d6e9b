/*
 * Implements a UDP socket component that sends and receives framed datagrams, either directly,
 * through a SOCKS5 UDP relay, or to a multicast group. Open or OpenMulticast binds a non-blocking
 * descriptor and hands the socket to the manager, whose group thread calls MemberReceiveStep.
 * There each datagram loses any relay header, passes the seal check and is dispatched on its first
 * byte to probe handling, keep-alive echo, the reliable-UDP processor or the frame callbacks.
 * Sends go through SendToListEx, which packs, cuts, pauses and paces pieces and routes each
 * through SendDatagram, where sealing, the same-network redirect and the relay header apply.
 * ConnectPeer sends a probe and waits for the answer that the receive step records. The receive
 * lock, the shared descriptor lock, the peer lock and the two seal locks keep the group thread,
 * senders and Close apart.
 */
#include "av_com/net/CZVUDPSocket_C.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/CZVTCPSocket_C.h"  // ZVTcpPaceWait: the same pacing bands
#include "av_com/net/IZVSocketManagerInterface.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/net/ZVProxyHandshake.h"

namespace {

// Component info shared by every instance. CZVUDPSocket_C_GetComObjInfo fills it once, and each
// constructor is passed its address.
ZV_COM_OBJ_INFO_ g_udp_info;

// Kernel buffer sizes requested in Open. OpenMulticast uses the receive size for both directions.
constexpr int kSendBuffer = 0x40000;
constexpr int kReceiveBuffer = 0x100000;
// How long ConnectPeer waits for a probe answer before it gives up and frees the probe slot.
constexpr uint32_t kProbeWaitMs = 500;
// Passed to the SOCKS5 UDP association in Open as its wait.
constexpr int32_t kSocks5AssociateWaitMs = 10000;
// Datagrams read in one receive step before the other sockets of the group
// get their turn.
constexpr int kDatagramsPerStep = 64;
// Sent by MemberKeepAliveStep to the first connected peer. A socket that receives it answers with
// kZVUDPKeepAliveEcho in the first byte, as HandleOpened does.
constexpr uint8_t kKeepAlive[5] = {kZVUDPKeepAlive, 0x43, 0, 0, 0};

// The pacing carry of every UDP socket of the process: the sleep overshoot
// of the last paced send, taken off the next wait.
std::atomic<int32_t> g_pace_carry{0};

// Writes a value into an 8-byte probe slot: all eight bytes are cleared, then the value goes into
// the first four. The slots therefore sit at offsets 1, 9, 17, 25, 33 and 41 of a probe.
void StoreSlot(uint8_t* slot, uint32_t value) {
  std::memset(slot, 0, 8);
  ZVByteWriter(slot, 4).PutU32(value);
}

// Reads back the first four bytes of a slot written by StoreSlot.
uint32_t LoadSlot(const uint8_t* slot) { return ZVByteReader(slot, 4).GetU32(); }

// Address and port go in unchanged, so both must already be in network byte order, as local_port_
// and the addresses taken from recvfrom are.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return a;
}

// The bind address text as an address; any address for an empty or bad text.
uint32_t ZVInetAddrOrAny(const char* dotted) {
  in_addr a{};
  if (dotted == nullptr || ::inet_pton(AF_INET, dotted, &a) != 1) return htonl(INADDR_ANY);
  return a.s_addr;
}

// Zero-fills out and copies at most out_size - 1 bytes, so the text is always terminated and a
// longer one is cut. A null text leaves out empty.
void CopyText(char* out, size_t out_size, const char* text) {
  std::memset(out, 0, out_size);
  if (text != nullptr) std::strncpy(out, text, out_size - 1);
}

}  // namespace

CZVUDPSocket_C::CZVUDPSocket_C() : ZVComponent(&g_udp_info, {IID_IUnknown, CLSID_ZVUDPSocket}) {}

// Pieces of partly received fragment packets still in the table are freed with the socket.
CZVUDPSocket_C::~CZVUDPSocket_C() { ZVPackEntry_FreeList(&pending_); }

int64_t CZVUDPSocket_C::AddRef() { return ZVComAddRef(&refs_); }

// Only the last reference acts. For a managed socket with a manager it hands the socket back to
// the manager; otherwise it destroys the socket.
ZVHRESULT CZVUDPSocket_C::Release() {
  if (ZVComReleaseRef(&refs_) != 0) return kZV_OK;
  if (managed_ != 0 && manager_ != nullptr) {
    manager_->RemoveSocket(this);
  } else {
    Destroy();
  }
  return kZV_OK;
}

void CZVUDPSocket_C::SetSocketManager(IZVSocketManagerInterface* manager) { manager_ = manager; }

// rudp_on_ is cleared first so the receive step hands the processor no more messages. The
// processor is stopped before the descriptor closes and freed only after Close. The object is
// deleted last, so no caller may touch it afterwards.
void CZVUDPSocket_C::Destroy() {
  rudp_on_ = false;
  if (rudp_) rudp_->Stop();
  Close();
  rudp_.reset();
  delete this;
}

void CZVUDPSocket_C::SetManaged(int32_t flag) { managed_ = flag; }
void CZVUDPSocket_C::SetBindIP(const char* text) { CopyText(bind_ip_, sizeof(bind_ip_), text); }
int32_t CZVUDPSocket_C::IsOpen() { return open_ ? 1 : 0; }
int32_t CZVUDPSocket_C::GetType() { return 3; }

uint32_t CZVUDPSocket_C::GetLocalIP() {
  // The interfaces, not the host name: on Debian that resolves to 127.0.1.1.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  uint32_t found = 0;
  for (ifaddrs* i = list; i != nullptr && found == 0; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
  }
  ::freeifaddrs(list);
  return found;
}

uint16_t CZVUDPSocket_C::GetLocalPort() { return local_port_; }
uint32_t CZVUDPSocket_C::GetRemoteIP() { return 0; }
uint16_t CZVUDPSocket_C::GetRemotePort() { return 0; }
int64_t CZVUDPSocket_C::GetRecvBytes() { return recv_bytes_; }
int64_t CZVUDPSocket_C::GetSentBytes() { return sent_bytes_; }

void CZVUDPSocket_C::MemberSetup(int32_t, IZVMemAllocatorInterface_C* allocator, IZVSocketPackerInterface* packer) {
  allocator_ = ZVComPtr<IZVMemAllocatorInterface_C>::Share(allocator);
  packer_ = ZVComPtr<IZVSocketPackerInterface>::Share(packer);
}

int32_t CZVUDPSocket_C::SenderId() { return manager_ != nullptr ? manager_->GetSenderID() : 0; }

// Only the two known modes start; any other mode returns 0 and changes nothing. The processor is
// made once and reused. rudp_on_ stays clear while it restarts and is set only when Start returns
// 1.
int32_t CZVUDPSocket_C::StartRUDP(int32_t mode, int32_t spare, int32_t hold_ms, int32_t max_resends) {
  if (mode != kZVRUDPLostLists && mode != kZVRUDPReceipts) return 0;
  rudp_on_ = false;
  if (!rudp_) rudp_ = std::make_unique<CRUDPProcessor>(static_cast<ZVRUDPLink*>(this));
  const int32_t started = rudp_->Start(mode, spare, hold_ms, max_resends);
  rudp_on_ = started == 1;
  return started;
}

int32_t CZVUDPSocket_C::Open(ZVUDPReceiveCallback receive, void* user, ZVUDPConnectCallback connect, uint16_t port,
                             ZVUDPRawFrameCallback raw_frame, int32_t proxy_type, const char* proxy_host,
                             uint16_t proxy_port, const char* proxy_user, const char* proxy_password) {
  // Any earlier descriptor, relay association and half-built fragments go first, so an open socket
  // can be opened again.
  Close();
  (void)proxy_user;  // the UDP association never authenticates
  (void)proxy_password;
  {
    // Callbacks change under the receive lock, so the group thread never sees a mix of old and new
    // ones.
    std::scoped_lock lock(receive_lock_);
    receive_ = receive;
    raw_frame_ = raw_frame;
    connect_ = connect;
    user_ = user;
  }
  // Seals from an earlier session do not carry over into the new one.
  StopSealing();
  proxy_type_ = proxy_type;
  CopyText(proxy_host_, sizeof(proxy_host_), proxy_host);
  proxy_port_ = proxy_port;
  recv_bytes_ = 0;
  sent_bytes_ = 0;
  probe_event_.Reset();

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local = MakeAddress(ZVInetAddrOrAny(bind_ip_), port);
  fd_ = fd;  // kept until the next Open, Close or Destroy, also on failure
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    ZVLog_Printf(0, "CZVUDPSocket_C Open: bind %s:%d failed, errno %d", bind_ip_, ntohs(port), errno);
    return 0;
  }
  // Read back from the kernel, so a requested port of 0 yields the port actually given, in network
  // byte order.
  socklen_t size = sizeof(local);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  local_port_ = local.sin_port;
  const int send_size = kSendBuffer;
  const int receive_size = kReceiveBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_size, sizeof(send_size));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_size, sizeof(receive_size));
  // With a non-blocking descriptor a full send buffer makes a send fail instead of waiting, and
  // the receive step can drain the queue with MSG_DONTWAIT.
  ZVSetNonBlocking_C(fd);
  // For SOCKS5, the relay is asked to accept datagrams from this local port. The descriptor is
  // then connected to the relay, so a plain send reaches it and only the relay's datagrams come
  // in. The control connection is kept for as long as the association must last.
  if (proxy_type == kZVProxySocks5) {
    ZVSocks5Association association;
    if (!ZVSocks5_UdpAssociate(proxy_host_, proxy_port, local.sin_port, kSocks5AssociateWaitMs, &association)) {
      return 0;
    }
    const sockaddr_in relay = MakeAddress(association.relay_ip, association.relay_port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&relay), sizeof(relay)) != 0) {
      ::close(association.control_fd);
      return 0;
    }
    socks_control_fd_ = association.control_fd;
    relay_address_ = association.relay_ip;
    relay_port_ = association.relay_port;
  }
  if (manager_ == nullptr) {
    // Nothing would ever read what arrives.
    ZVLog_Printf(0, "CZVUDPSocket_C Open: no socket manager");
    return 0;
  }
  // Set only once everything has succeeded, so SendDatagram never sends on a half-opened socket.
  open_ = true;
  manager_->AddSocket(this, 1);
  return 1;
}

int32_t CZVUDPSocket_C::Close() {
  // Cleared before the locks are taken, so SendDatagram callers arriving now give up instead of
  // waiting on them.
  open_ = false;
  // The receive lock first: the group thread finishes its step, then no
  // sender holds the descriptor either.
  std::scoped_lock receive(receive_lock_);
  // Exclusive, so it waits for every sender that holds the shared descriptor lock.
  std::unique_lock<std::shared_mutex> lock(fd_lock_);
  const int old = fd_.exchange(-1);
  // Descriptor 0 is treated as no descriptor, as it is in SendDatagram and the receive step.
  if (old > 0) {
    ::shutdown(old, SHUT_RDWR);
    ::close(old);
  }
  // The association dies with the descriptor it was made for; a new Open
  // makes a new one.
  if (socks_control_fd_ >= 0) {
    ::close(socks_control_fd_);
    socks_control_fd_ = -1;
  }
  relay_address_ = 0;
  relay_port_ = 0;
  // Fragments from the old descriptor never complete a packet on the next one.
  ZVPackEntry_FreeList(&pending_);
  return 1;
}

// Peers are keyed by id compared as int32_t. A known id has its record replaced and a new one is
// appended. A null peer is refused with 0.
int32_t CZVUDPSocket_C::AddPeer(const ZVUDPPeerInfo* peer) {
  if (peer == nullptr) return 0;
  std::scoped_lock lock(peer_lock_);
  for (ZVUDPPeerInfo& p : peers_) {
    if (static_cast<int32_t>(p.id) == static_cast<int32_t>(peer->id)) {
      p = *peer;
      return 1;
    }
  }
  peers_.push_back(*peer);
  return 1;
}

// Drops the peer and its connected record, if any. The change counter makes the next fragment
// rebuild the protected sender list. Returns 1 whether or not the id was known.
int32_t CZVUDPSocket_C::RemovePeer(int32_t id) {
  std::scoped_lock lock(peer_lock_);
  auto p = std::find_if(peers_.begin(), peers_.end(),
                        [id](const ZVUDPPeerInfo& r) { return static_cast<int32_t>(r.id) == id; });
  if (p != peers_.end()) peers_.erase(p);
  auto c = std::find_if(connected_.begin(), connected_.end(), [id](const Connected& r) { return r.id == id; });
  if (c != connected_.end()) {
    connected_.erase(c);
    ++connected_changes_;
  }
  return 1;
}

// Probes a peer and waits up to kProbeWaitMs for the answer HandleOpened records. Returns 0 for an
// unknown peer, an unusable socket or a probe already awaited, so at most one probe is out at a
// time.
int32_t CZVUDPSocket_C::ConnectPeer(int32_t id) {
  ZVUDPPeerInfo peer{};
  int32_t awaited = 0;
  {
    std::scoped_lock lock(peer_lock_);
    auto p = std::find_if(peers_.begin(), peers_.end(),
                          [id](const ZVUDPPeerInfo& r) { return static_cast<int32_t>(r.id) == id; });
    if (p == peers_.end()) return 0;
    peer = *p;
    if (!Usable() || awaiting_) return 0;
    const int32_t proxy = proxy_type_;
    // Peers other than the server are reached through it, never probed.
    if (id != 0 && (proxy == kZVProxyNone || proxy == kZVProxySocks5)) return 1;
    // The server is probed under this socket's own sender id, which its answer carries back and
    // HandleOpened records under id 0. Any other peer is probed under its own id.
    awaited = id == 0 ? SenderId() : id;
    awaited_id_ = awaited;
    awaiting_ = true;
    probe_event_.Reset();
  }
  // Six 8-byte slots follow the kind byte: awaited id, peer tag, peer address, peer port, this
  // socket's bind address and its port.
  uint8_t probe[kZVUDPProbeSize];
  probe[0] = kZVUDPProbe;
  StoreSlot(probe + 1, static_cast<uint32_t>(awaited));
  StoreSlot(probe + 9, static_cast<uint32_t>(peer.tag));
  StoreSlot(probe + 17, static_cast<uint32_t>(peer.address));
  StoreSlot(probe + 25, static_cast<uint32_t>(peer.port));
  StoreSlot(probe + 33, ZVInetAddrOrAny(bind_ip_));
  StoreSlot(probe + 41, local_port_);
  const uint32_t address = static_cast<uint32_t>(peer.address);
  const uint16_t port = static_cast<uint16_t>(peer.port);
  bool sent = SendDatagram(probe, sizeof(probe), address, port);
  // A peer recorded at this socket's own public address sits behind the same address, so the probe
  // also goes to the peer's alternate address. Either send succeeding counts.
  if (address == public_address_ && address != 0 && peer.alt_address != 0) {
    sent = SendDatagram(probe, sizeof(probe), static_cast<uint32_t>(peer.alt_address),
                        static_cast<uint16_t>(peer.alt_port)) ||
           sent;
  }
  // There is no wait when neither send went out.
  const bool answered = sent && probe_event_.Wait(kProbeWaitMs);
  std::scoped_lock lock(peer_lock_);
  // An answer that arrives after the wait but before this lock has already cleared awaiting_, so
  // it still counts as success. The id check leaves a later probe's state untouched.
  if (!answered && awaiting_ && awaited_id_ == awaited) {
    // No answer in time: the probe is over, so the next one may go.
    awaiting_ = false;
    return 0;
  }
  return 1;
}

// Sets how datagrams to one destination are sealed. A different destination, sender or key starts
// a fresh state at sequence 0.
void CZVUDPSocket_C::SealTo(uint32_t address, uint16_t port, uint32_t sender, const ZVSipKey& key) {
  std::scoped_lock lock(seal_lock_);
  // The same seal again (the session calls the server anew) goes on with
  // its numbers: the receiver has taken those already.
  const bool same = sealing_.load(std::memory_order_relaxed) && seal_.address == address && seal_.port == port &&
                    seal_.sender == sender && seal_.key.k0 == key.k0 && seal_.key.k1 == key.k1;
  if (!same) seal_ = SealState{address, port, sender, key, 0};
  sealing_.store(true, std::memory_order_release);
}

// From now on, datagrams from this address and port must open under this key and sender, or
// PassesSeal drops them.
void CZVUDPSocket_C::OpenSealsFrom(uint32_t address, uint16_t port, uint32_t sender, const ZVSipKey& key) {
  // The receive lock first, as the receive step takes them.
  std::scoped_lock receive(receive_lock_);
  std::scoped_lock lock(opening_lock_);
  // The same opening again (the session calls the server anew) keeps the
  // numbers taken: a fresh window would take a copy of an earlier datagram.
  const bool same = opening_.load(std::memory_order_relaxed) && sealed_from_.address == address &&
                    sealed_from_.port == port && sealed_from_.opening.Same(key, sender);
  if (same) return;
  sealed_from_ = OpeningState{address, port, ZVSealOpening(key, sender)};
  opening_.store(true, std::memory_order_release);
  // Pieces taken before, unsealed, never complete a packet that the seal
  // would then pass on as opened.
  ZVPackEntry_FreeList(&pending_);
}

// Turns off both sealing and opening. The two locks are taken one after the other, never together.
void CZVUDPSocket_C::StopSealing() {
  {
    std::scoped_lock lock(seal_lock_);
    sealing_.store(false, std::memory_order_release);
    seal_ = SealState{};
  }
  std::scoped_lock lock(opening_lock_);
  opening_.store(false, std::memory_order_release);
  sealed_from_ = OpeningState{};
}

// Returns a copy taken under the lock the receive step counts under.
ZVSealRefusals CZVUDPSocket_C::RefusedSeals() const {
  std::scoped_lock lock(opening_lock_);
  return refused_;
}

// Nullopt means send plain: either no seal is set or the destination differs from the sealed one.
// Each sealed datagram takes the next sequence, so the first is 1. The number is taken under the
// lock and the wrap is done outside it.
std::optional<std::vector<uint8_t>> CZVUDPSocket_C::Sealed(const uint8_t* data, int32_t length, uint32_t address,
                                                           uint16_t port) {
  if (!sealing_.load(std::memory_order_acquire)) return std::nullopt;
  ZVSipKey key;
  uint32_t sender = 0;
  uint64_t sequence = 0;
  {
    std::scoped_lock lock(seal_lock_);
    if (!sealing_.load(std::memory_order_relaxed) || seal_.address != address || seal_.port != port) {
      return std::nullopt;
    }
    key = seal_.key;
    sender = seal_.sender;
    sequence = ++seal_.sequence;
  }
  return ZVSeal_Wrap(key, sender, sequence, data, static_cast<size_t>(length));
}

// Sends one datagram after any sealing. Returns true only when the kernel took all of it, and only
// then do sent_bytes_ and datagrams_out_ grow.
bool CZVUDPSocket_C::SendDatagram(const uint8_t* data, int32_t length, uint32_t address, uint16_t port) {
  if (data == nullptr || length <= 0) return false;
  // Counted as the caller's bytes, seal or not.
  const int32_t payload_length = length;
  // Decided on the destination asked for, before the same-network rule
  // may send it elsewhere.
  const std::optional<std::vector<uint8_t>> sealed = Sealed(data, length, address, port);
  if (sealed) {
    data = sealed->data();
    length = static_cast<int32_t>(sealed->size());
  }
  const int32_t proxy = proxy_type_;
  if (proxy == kZVProxyNone) {
    // The redirect applies only when the manager gives a nonzero sender id. Example: a peer
    // recorded at address A with alternate B, and A equal to public_address_. A send to A and its
    // port goes to B and B's port; any other destination stays as asked.
    if (SenderId() != 0) {
      // Both ends behind the same public address: the peer is reached at
      // its address inside that network, when it has one.
      std::scoped_lock lock(peer_lock_);
      const uint32_t public_address = public_address_;
      for (const ZVUDPPeerInfo& p : peers_) {
        if (static_cast<uint32_t>(p.address) == address && static_cast<uint16_t>(p.port) == port &&
            address == public_address && p.alt_address != 0) {
          address = static_cast<uint32_t>(p.alt_address);
          port = static_cast<uint16_t>(p.alt_port);
          break;
        }
      }
    }
    // Shared, so many senders may hold it at once, while Close waits for all of them before
    // closing the descriptor.
    std::shared_lock lock(fd_lock_);
    const int fd = fd_;
    if (!open_ || fd <= 0) return false;
    const sockaddr_in to = MakeAddress(address, port);
    const ssize_t n = ::sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    // A short or failed send counts as not sent, including EAGAIN from a full buffer.
    if (n != length) return false;
  } else if (proxy == kZVProxySocks5) {
    // The length is checked after sealing, so the seal's overhead counts against the relay limit.
    if (length > kZVUDPMaxRelayPayload) {
      ZVLog_Printf(0, "CZVUDPSocket_C: %d bytes do not fit a relayed datagram", length);
      return false;
    }
    uint8_t datagram[kZVSocks5UdpHeaderSize + kZVUDPMaxRelayPayload];
    ZVSocks5_WriteUdpHeader(datagram, address, port);
    std::memcpy(datagram + kZVSocks5UdpHeaderSize, data, static_cast<size_t>(length));
    std::shared_lock lock(fd_lock_);
    const int fd = fd_;
    if (!open_ || fd <= 0) return false;
    // Connected to the relay: everything goes there.
    const size_t total = kZVSocks5UdpHeaderSize + static_cast<size_t>(length);
    if (::send(fd, datagram, total, MSG_NOSIGNAL) != static_cast<ssize_t>(total)) return false;
  } else {
    return false;
  }
  sent_bytes_ += payload_length;
  ++datagrams_out_;
  return true;
}

// The processor's datagrams take the same seal, redirect and relay path as every other send.
bool CZVUDPSocket_C::RUDPSendDatagram(const uint8_t* data, int32_t length, uint32_t address, uint16_t port) {
  return SendDatagram(data, length, address, port);
}

// Frames the processor hands back go through HandleFrame like plain frames.
void CZVUDPSocket_C::RUDPDeliver(const uint8_t* frame, int32_t length, uint32_t address, uint16_t port) {
  HandleFrame(frame, length, MakeAddress(address, port));
}

// One pause of about 1 ms, counted in pauses_.
void CZVUDPSocket_C::Pause() {
  ++pauses_;
  ZVSleep_C(1);
}

// Single-destination send with zero keys, so it never goes through the reliable-UDP processor.
int32_t CZVUDPSocket_C::SendTo(uint32_t address, uint16_t port, const uint8_t* data, int32_t length, int32_t repeat,
                               uint8_t pack, int32_t pace_kbps, uint8_t split) {
  return SendToEx(address, port, data, length, repeat, nullptr, 0, 0, pack, pace_kbps, split);
}

// The keys are zero, so this list send is never reliable.
int32_t CZVUDPSocket_C::SendToList(const CZOvaLLArray_C* addresses, const CZOvaDWordArray_C* ports, const uint8_t* data,
                                   int32_t length, int32_t repeat, uint8_t pack, int32_t pace_kbps, uint8_t split,
                                   uint8_t burst, int32_t burst_divisor) {
  return SendToListEx(addresses, ports, data, length, repeat, nullptr, 0, 0, pack, pace_kbps, split, burst,
                      burst_divisor);
}

// Returns length when anything went out and -1 otherwise. The count or reliable result from
// SendToListEx is not passed on.
int32_t CZVUDPSocket_C::SendToEx(uint32_t address, uint16_t port, const uint8_t* data, int32_t length, int32_t repeat,
                                 uint16_t* sequence, uint32_t owner_key, uint32_t stream_key, uint8_t pack,
                                 int32_t pace_kbps, uint8_t split) {
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(address);
  ports.Add(port);
  const int32_t result = SendToListEx(&addresses, &ports, data, length, repeat, sequence, owner_key, stream_key, pack,
                                      pace_kbps, split, 0, 1);
  return result < 0 ? -1 : length;
}

int32_t CZVUDPSocket_C::SendToListEx(const CZOvaLLArray_C* addresses, const CZOvaDWordArray_C* ports,
                                     const uint8_t* data, int32_t length, int32_t repeat, uint16_t* sequence,
                                     uint32_t owner_key, uint32_t stream_key, uint8_t pack, int32_t pace_kbps,
                                     uint8_t split, uint8_t burst, int32_t burst_divisor) {
  // Taken before packing, so pacing counts the time spent packing and sending.
  const uint32_t start = ZVGetTickCount_C();
  if (!Usable() || addresses == nullptr || ports == nullptr || data == nullptr || length <= 0) return -1;
  const int32_t destinations = addresses->GetSize();
  if (ports->GetSize() != destinations) return -1;
  if (destinations == 0) return 0;
  // Reliable UDP is used only when the processor is on and the caller gives a nonzero owner key.
  const bool reliable = rudp_on_ && owner_key != 0;
  // The burst divisor splits the destinations into runs; outside 1..n it
  // would divide by zero or by a run longer than the list.
  const int32_t run = std::max(1, destinations / std::clamp(burst_divisor, 1, destinations));
  // The processor gets the run as its burst only when bursting is asked for, and 0 otherwise.
  const int32_t processor_burst = burst != 0 ? run : 0;

  // One piece to every destination; false when nothing went out.
  auto send_piece = [&](const uint8_t* piece, int32_t n, int32_t* reliable_result) {
    // The processor takes the whole list in one call, and its result becomes the caller's result.
    if (reliable) {
      const int32_t r = rudp_->Send(piece, n, *addresses, *ports, sequence, owner_key, stream_key, processor_burst);
      *reliable_result = r;
      return r >= 0;
    }
    bool any = false;
    for (int32_t i = 0; i < destinations; ++i) {
      any =
          SendDatagram(piece, n, static_cast<uint32_t>(addresses->GetAt(i)), static_cast<uint16_t>(ports->GetAt(i))) ||
          any;
    }
    return any;
  };

  int32_t reliable_result = destinations;
  // An unpacked payload goes out once as it is, with no repeat and no pacing. Success returns the
  // processor's result or the number of destinations.
  if (pack == 0) {
    if (!send_piece(data, length, &reliable_result)) return -1;
    return reliable ? reliable_result : destinations;
  }
  if (!packer_ || !allocator_) return -1;
  // Adopt takes over the reference that Pack or PackSingle returned, so the cell is freed when
  // packed goes out of scope.
  auto packed = ZVComPtr<IZVMemCellInterface_C>::Adopt(
      split != 0 ? packer_->Pack(data, length, allocator_.get()) : packer_->PackSingle(data, length, allocator_.get()));
  if (!packed || packed->GetLength() < kZVSingleHeader) return -1;
  const uint8_t* bytes = packed->GetData();
  const int32_t total = packed->GetLength();
  const int32_t mtu = packer_->GetMTU();
  // Fragment frames were cut at the MTU the packer used, which their
  // capacity field tells even if the MTU changed meanwhile.
  int32_t piece_size = total;
  if (split != 0 && bytes[4] == kZVFrameFragment && total >= kZVFragmentHeader) {
    piece_size = ZVByteReader(bytes + 17, 2).GetU16() + kZVFragmentHeader;
  } else if (split != 0) {
    piece_size = std::max(total, mtu);
  }
  // Example: a total of 2500 with pieces of 1000 gives full 2 and rest 500, so two full pieces are
  // followed by one short piece.
  const int32_t full = total / piece_size;
  const int32_t rest = total % piece_size;

  const int32_t burst_size = burst_;
  // Unpaced sends keep the default 3, which matters only for being above zero, so they still pause
  // every burst_ + 1 pieces.
  int64_t throttle = 3;
  if (pace_kbps >= 1 && full > 0) {
    // Example: pace 1000 kbps, MTU 1400 and burst_ 5 give rate 102400. Both bounds are 1400 * 6000
    // / 102400 - 10 = 72, so throttle is 72. With burst_ 0 the second bound is 13 - 10 = 3. A
    // throttle clamped to 0 turns pauses off.
    const int64_t rate = static_cast<int64_t>(pace_kbps) * 1024 / 10;
    throttle = std::min<int64_t>(static_cast<int64_t>(mtu) * 6000 / rate - 10,
                                 static_cast<int64_t>(mtu) * (burst_size + 1LL) * 1000 / rate - 10);
    throttle = std::max<int64_t>(throttle, 0);
  }
  // Piece index 0 never pauses. With bursting, a pause follows every run-th index; otherwise every
  // (burst_ + 1)-th index while throttle is above 0. Example: burst_ 2 pauses after indices 3, 6
  // and 9.
  auto pause_after = [&](int32_t k) {
    if (k <= 0) return;
    if (burst != 0) {
      if (k % run == 0) Pause();
    } else if (throttle > 0 && k % (static_cast<int64_t>(burst_size) + 1) == 0) {
      Pause();
    }
  };

  bool any = false;
  // Each round resends every piece, and a repeat below 1 still sends once. The index restarts each
  // round, so pauses repeat the same pattern.
  for (int32_t round = 0; round < std::max(repeat, 1); ++round) {
    for (int32_t k = 0; k < full; ++k) {
      any = send_piece(bytes + static_cast<int64_t>(k) * piece_size, piece_size, &reliable_result) || any;
      pause_after(k);
    }
    if (rest > 0) {
      any = send_piece(bytes + static_cast<int64_t>(full) * piece_size, rest, &reliable_result) || any;
      pause_after(full);
    }
  }
  // Sleeps off what is left of the time the caller's length should take at the pace, counted once
  // whatever the repeat. The overshoot goes into g_pace_carry for the next paced send of any UDP
  // socket in the process. A wait outside 1..2999 ms resets the carry.
  if (pace_kbps >= 1 && full > 0) {
    const int32_t wait = ZVTcpPaceWait(start, ZVGetTickCount_C(), length, pace_kbps, g_pace_carry);
    if (wait >= 1 && wait <= 2999) {
      const uint32_t before = ZVGetTickCount_C();
      ZVSleep_C(static_cast<uint32_t>(wait));
      g_pace_carry = static_cast<int32_t>(ZVGetTickCount_C() - before) - wait;
    } else {
      g_pace_carry = 0;
    }
  }
  // When not reliable, a packed send returns 0 on success, where the unpacked path returns the
  // number of destinations.
  if (!any) return -1;
  return reliable ? reliable_result : 0;
}

// A negative window becomes so large that the pause test is practically never met. Other values
// are capped at 5, and 0 pauses after every index but the first while throttling.
void CZVUDPSocket_C::SetRUDPWindow(int32_t n) { burst_ = n < 0 ? 0xFFFFFF : std::min(n, 5); }

int32_t CZVUDPSocket_C::OpenMulticast(ZVUDPReceiveCallback receive, ZVUDPRawFrameCallback raw_frame, void* user,
                                      const char* group, uint16_t port, int32_t spare, int32_t ttl, uint8_t join) {
  (void)spare;
  // Like Open, it starts from a closed socket. There is no proxy and no connect callback, and the
  // port is kept as given.
  Close();
  {
    std::scoped_lock lock(receive_lock_);
    receive_ = receive;
    raw_frame_ = raw_frame;
    connect_ = nullptr;
    user_ = user;
  }
  proxy_type_ = kZVProxyNone;
  local_port_ = port;
  in_addr group_address{};
  // A missing or bad group address fails before any descriptor is made.
  if (group == nullptr || ::inet_pton(AF_INET, group, &group_address) != 1) return 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // fd_ holds the descriptor from here on, so a later failure leaves it for the next Close.
  fd_ = fd;
  // SO_REUSEADDR lets several sockets bind the same group port.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // Bound to any address: on Linux a socket bound to one interface address
  // receives no group traffic.  The configured address picks the interface
  // of the membership and of the sends instead.
  const uint32_t interface_address = ZVInetAddrOrAny(bind_ip_);
  sockaddr_in local = MakeAddress(htonl(INADDR_ANY), port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    ZVLog_Printf(0, "CZVUDPSocket_C OpenMulticast: bind port %d failed, errno %d", ntohs(port), errno);
    return 0;
  }
  const int buffer = kReceiveBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  // Clamped to 0..255, the range of the one-byte option.
  const unsigned char hops = static_cast<unsigned char>(std::clamp(ttl, 0, 255));
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof(hops));
  // Kept as the destination SendMulticast uses.
  multicast_ = MakeAddress(group_address.s_addr, port);
  // Loopback is on, so members on this host receive this socket's own sends.
  const unsigned char loop = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
  if (interface_address != htonl(INADDR_ANY)) {
    in_addr out{};
    out.s_addr = interface_address;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
  }
  ip_mreq membership{};
  membership.imr_multiaddr = group_address;
  // An any address lets the kernel choose the interface to join on.
  membership.imr_interface.s_addr = interface_address;
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
    ZVLog_Printf(0, "CZVUDPSocket_C OpenMulticast: joining %s failed, errno %d", group, errno);
    return 0;
  }
  ZVSetNonBlocking_C(fd);
  if (manager_ == nullptr) {
    ZVLog_Printf(0, "CZVUDPSocket_C OpenMulticast: no socket manager");
    return 0;
  }
  open_ = true;
  // join is passed on to the manager here, where Open always passes 1.
  manager_->AddSocket(this, join);
  return 1;
}

int32_t CZVUDPSocket_C::SendMulticast(uint16_t port, const uint8_t* data, int32_t length, int32_t repeat, uint8_t pack,
                                      uint8_t split) {
  // Sends to the group of the last OpenMulticast. Port 0 means the socket's own port.
  if (!Usable() || data == nullptr || length <= 0) return -1;
  const uint32_t group = multicast_.sin_addr.s_addr;
  const uint16_t to_port = port != 0 ? port : local_port_.load();
  const int32_t rounds = std::max(repeat, 1);
  // Unpacked: the whole payload is sent once per round. Returns length when any copy went out.
  if (pack == 0) {
    bool any = false;
    for (int32_t i = 0; i < rounds; ++i) any = SendDatagram(data, length, group, to_port) || any;
    return any ? length : -1;
  }
  if (!packer_ || !allocator_) return -1;
  auto packed = ZVComPtr<IZVMemCellInterface_C>::Adopt(
      split != 0 ? packer_->Pack(data, length, allocator_.get()) : packer_->PackSingle(data, length, allocator_.get()));
  if (!packed || packed->GetLength() < kZVSingleHeader) return -1;
  const uint8_t* bytes = packed->GetData();
  const int32_t total = packed->GetLength();
  int32_t piece_size = total;
  // Only fragment frames are cut, at the size their capacity field gives. Anything else goes
  // whole, whatever the MTU.
  if (split != 0 && bytes[4] == kZVFrameFragment && total >= kZVFragmentHeader) {
    piece_size = ZVByteReader(bytes + 17, 2).GetU16() + kZVFragmentHeader;
  }
  // Counts bytes over all rounds: 2500 bytes in pieces of 1000, sent twice, gives 5000. There is
  // no pacing or pause here.
  int32_t sent = 0;
  for (int32_t i = 0; i < rounds; ++i) {
    for (int32_t at = 0; at < total; at += piece_size) {
      const int32_t n = std::min(piece_size, total - at);
      if (SendDatagram(bytes + at, n, group, to_port)) sent += n;
    }
  }
  return sent > 0 ? sent : -1;
}

void CZVUDPSocket_C::SetFlag(int32_t value) { flag_ = value; }

// Each loss figure is 0 until a processor exists.
int32_t CZVUDPSocket_C::GetRUDPLoss(uint32_t address, uint16_t port, uint8_t up) {
  return rudp_ ? rudp_->GetRUDPLoss(address, port, up != 0) : 0;
}

int32_t CZVUDPSocket_C::GetRawLoss(uint32_t address, uint16_t port, uint8_t up) {
  return rudp_ ? rudp_->GetRawLoss(address, port, up != 0) : 0;
}

int32_t CZVUDPSocket_C::GetRecoverRate(uint32_t address, uint16_t port, uint8_t up) {
  return rudp_ ? rudp_->GetRecoverRate(address, port, up != 0) : 0;
}

void CZVUDPSocket_C::MemberReceiveStep() {
  // Held for the whole step, so Close waits for it to finish. HandleDatagram and HandleFrame take
  // the same lock again on this thread.
  std::scoped_lock lock(receive_lock_);
  // At most kDatagramsPerStep reads, interrupted reads included.
  for (int i = 0; i < kDatagramsPerStep; ++i) {
    // Read again each time: a callback may have closed the socket.
    const int fd = fd_;
    if (fd <= 0) return;
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    // MSG_TRUNC gives the datagram's real length, so one longer than the
    // buffer is seen and dropped rather than handled cut short.
    const ssize_t n = ::recvfrom(fd, receive_buffer_, kZVUDPReceiveBuffer, MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN on an empty queue, any other error or a zero-length datagram ends the step.
    if (n <= 0) return;
    if (n > kZVUDPReceiveBuffer) {
      ZVLog_Printf(0, "CZVUDPSocket_C: datagram of %zd bytes from %s dropped", n, ZVInetNtoa_C(from.sin_addr.s_addr));
      // A dropped datagram still counts in datagrams_in_.
      ++datagrams_in_;
      continue;
    }
    HandleDatagram(receive_buffer_, static_cast<int32_t>(n), from);
    ++datagrams_in_;
  }
}

void CZVUDPSocket_C::HandleDatagram(uint8_t* bytes, int32_t length, const sockaddr_in& from_socket) {
  if (bytes == nullptr || length <= 0) return;
  sockaddr_in from = from_socket;
  const bool relayed = proxy_type_ == kZVProxySocks5;
  // When relayed, the SOCKS5 header is stripped, and its address and port replace the relay's as
  // the sender, so seals, peers and callbacks see the origin.
  if (relayed && length >= static_cast<int32_t>(kZVSocks5UdpHeaderSize) + 1) {
    // The relay's header names the datagram's first sender.
    std::memcpy(&from.sin_addr.s_addr, bytes + 4, 4);
    std::memcpy(&from.sin_port, bytes + 8, 2);
    bytes += kZVSocks5UdpHeaderSize;
    length -= static_cast<int32_t>(kZVSocks5UdpHeaderSize);
  }
  // Also held across PassesSeal, which takes the opening lock inside it, the same order
  // OpenSealsFrom keeps.
  std::scoped_lock lock(receive_lock_);
  bool opened = false;
  if (!PassesSeal(&bytes, &length, from.sin_addr.s_addr, from.sin_port, &opened)) return;
  // What came inside a seal reaches the callbacks marked so, also through
  // reliable UDP, whose processor hands its frames back on this thread.
  frame_socket_type_ = opened ? kZVUDPSocketTypeSealed : 3;
  HandleOpened(bytes, length, from);
  frame_socket_type_ = 3;
}

// Returns true to pass the datagram on. With no opening set, or from a sender other than the
// sealed one, it passes unchanged. Only the sealed sender's datagrams must open, and when they do,
// bytes and length move to the inner payload.
bool CZVUDPSocket_C::PassesSeal(uint8_t** bytes, int32_t* length, uint32_t address, uint16_t port, bool* opened) {
  if (!opening_.load(std::memory_order_acquire)) return true;
  ZVSealVerdict verdict = ZVSealVerdict::kOpened;
  ZVSealRefusals refused;
  ZVSealed sealed;
  {
    std::scoped_lock lock(opening_lock_);
    if (!opening_.load(std::memory_order_relaxed) || address != sealed_from_.address || port != sealed_from_.port)
      return true;
    // Every verdict is counted and a copy of the counts taken, so logging happens outside the
    // lock.
    verdict = sealed_from_.opening.Open(*bytes, static_cast<size_t>(*length), &sealed);
    refused_.Count(verdict);
    refused = refused_;
  }
  if (verdict == ZVSealVerdict::kOpened) {
    *bytes = sealed.inner;
    *length = static_cast<int32_t>(sealed.inner_length);
    *opened = true;
    return true;
  }
  // Whoever forges the address can send as fast as the link carries: the
  // first, then one line in 10,000.
  if (refused.Total() % 10000 == 1) {
    ZVLog_Printf(0,
                 "CZVUDPSocket_C: datagrams from %s:%u that its seal does not open dropped: %llu unsealed, %llu cut "
                 "short, %llu under another key, %llu replayed",
                 ZVInetNtoa_C(address), static_cast<unsigned>(ntohs(port)),
                 static_cast<unsigned long long>(refused.unsealed), static_cast<unsigned long long>(refused.cut_short),
                 static_cast<unsigned long long>(refused.wrong_key), static_cast<unsigned long long>(refused.replayed));
  }
  return false;
}

void CZVUDPSocket_C::HandleOpened(uint8_t* bytes, int32_t length, const sockaddr_in& from) {
  const bool relayed = proxy_type_ == kZVProxySocks5;
  const uint32_t address = from.sin_addr.s_addr;
  const uint16_t port = from.sin_port;
  // Dispatches on the first byte. Anything that is not a probe, probe answer, keep-alive or
  // reliable marker is treated as a frame.
  switch (bytes[0]) {
    case kZVUDPProbe: {
      if (length < kZVUDPProbeSize) {
        ZVLog_Printf(0, "CZVUDPSocket_C: probe of %d bytes from %s dropped", length, ZVInetNtoa_C(address));
        return;
      }
      // The probe is answered in its own buffer with only the first byte changed.
      bytes[0] = kZVUDPProbeAnswer;
      // Relayed sockets and sockets with a sender id echo the probe otherwise unchanged.
      if (relayed || SenderId() != 0) {
        SendDatagram(bytes, kZVUDPProbeSize, address, port);
        return;
      }
      // The server's side: tell the prober where it is seen from.
      StoreSlot(bytes + 17, address);
      // Together with slot 17 above, slot 25 now holds the observed port. The prober's answer
      // handler reads both back as public_address_ and public_port_.
      StoreSlot(bytes + 25, port);
      SendDatagram(bytes, kZVUDPProbeSize, address, port);
      // After the answer is sent, the connect callback gets the probe's tag from slot 9 and its id
      // from slot 1, with the observed sender.
      if (connect_ != nullptr) {
        connect_(static_cast<int32_t>(LoadSlot(bytes + 9)), static_cast<int32_t>(LoadSlot(bytes + 1)), address, port,
                 user_, this);
      }
      return;
    }
    case kZVUDPProbeAnswer: {
      if (length < kZVUDPProbeSize) {
        ZVLog_Printf(0, "CZVUDPSocket_C: probe answer of %d bytes from %s dropped", length, ZVInetNtoa_C(address));
        return;
      }
      const int32_t id = static_cast<int32_t>(LoadSlot(bytes + 1));
      std::scoped_lock lock(peer_lock_);
      // Answers to anything but the awaited probe are ignored, so a late or repeated answer
      // records nothing.
      if (!awaiting_ || id != awaited_id_) return;
      // This socket's own sender id marks the server's answer. It is recorded as id 0 and is the
      // only answer that sets the public address and port.
      const int32_t record_id = id == SenderId() ? 0 : id;
      connected_.push_back({record_id, address, port});
      ++connected_changes_;
      if (record_id == 0) {
        public_address_ = LoadSlot(bytes + 17);
        public_port_ = static_cast<uint16_t>(LoadSlot(bytes + 25));
      }
      // Clearing awaiting_ and setting the event ends ConnectPeer's wait and lets the next probe
      // go.
      awaiting_ = false;
      probe_event_.Set();
      return;
    }
    case kZVUDPKeepAlive:
      // Echoed back at its full length with only the first byte changed.
      bytes[0] = kZVUDPKeepAliveEcho;
      SendDatagram(bytes, length, address, port);
      return;
    case kZVUDPReliable:
      // The marker byte is stripped. With reliable UDP off, the message is dropped.
      if (rudp_on_ && rudp_) rudp_->OnMessage(bytes + 1, length - 1, address, port);
      return;
    default:
      // Only frames count in recv_bytes_, measured after any relay header and seal are stripped.
      recv_bytes_ += length;
      HandleFrame(bytes, length, from);
      return;
  }
}

// Accepts only frames of at least 10 bytes with the magic in the first two bytes and a single or
// fragment type in byte 4. Anything else only bumps junk_datagrams_. Unpacking skips the first
// five bytes.
void CZVUDPSocket_C::HandleFrame(const uint8_t* frame, int32_t length, const sockaddr_in& from) {
  // The check word is not verified: UDP has its own checksum.
  if (frame == nullptr || length < 10 || ZVByteReader(frame, 2).GetU16() != kZVFrameMagic ||
      (frame[4] != kZVFrameSingle && frame[4] != kZVFrameFragment)) {
    ++junk_datagrams_;
    return;
  }
  std::scoped_lock lock(receive_lock_);
  const uint8_t type = frame[4];
  const int32_t socket_type = frame_socket_type_;
  if (type == kZVFrameSingle) {
    // A raw-frame callback that returns nonzero consumes a single frame. The 1 marks the frame as
    // single.
    if (raw_frame_ != nullptr && raw_frame_(frame, length, socket_type, &from, 1, user_) != 0) return;
    ZVPackEntry* entry = packer_ ? packer_->UnpackSingle(frame + 5, length - 5, allocator_.get()) : nullptr;
    if (entry == nullptr) return;
    if (receive_ != nullptr) receive_(entry->data->GetData(), entry->data->GetLength(), socket_type, &from, user_);
    // Freed right after the callback, so the data pointer is good only during it.
    ZVPackEntry_Free(entry);
  } else if (type == kZVFrameFragment) {
    // For fragments the raw callback only observes, with 0 marking a fragment, and its result is
    // ignored.
    if (raw_frame_ != nullptr) raw_frame_(frame, length, socket_type, &from, 0, user_);
    uint8_t source[16] = {};
    // The sender's socket address, as raw bytes, keys the reassembly.
    std::memcpy(source, &from, sizeof(from));
    // Refreshed before the piece is added, so the table holds the current connected senders when
    // it takes the piece.
    ProtectConnectedSenders();
    ZVPackEntry* entry =
        packer_ ? packer_->AddFragment(frame + 5, length - 5, source, &pending_, allocator_.get()) : nullptr;
    if (entry == nullptr) return;
    // Out of the table before the callback, which may close the socket and
    // with it empty the table.
    IZVMemCellInterface_C* payload = std::exchange(entry->data, nullptr);
    pending_.Remove(entry);
    if (receive_ != nullptr) receive_(payload->GetData(), payload->GetLength(), socket_type, &from, user_);
    // This socket now owns the payload reference and drops it after the callback.
    payload->Release();
  }
}

// Rebuilds the table's protected senders from connected_, but only when connected_changes_ has
// moved since the last build. The list is copied under the peer lock and handed to the table
// outside it.
void CZVUDPSocket_C::ProtectConnectedSenders() {
  const uint32_t changes = connected_changes_.load();
  if (changes == protected_changes_) return;
  std::vector<ZVFragmentTable::Source> senders;
  {
    std::scoped_lock lock(peer_lock_);
    for (const Connected& c : connected_) {
      const sockaddr_in address = MakeAddress(c.address, c.port);
      ZVFragmentTable::Source source{};
      std::memcpy(source.data(), &address, sizeof(address));
      senders.push_back(source);
    }
  }
  pending_.SetProtectedSenders(senders);
  protected_changes_ = changes;
}

void CZVUDPSocket_C::MemberKeepAliveStep() {
  if (!Usable()) return;
  if (proxy_type_ == kZVProxySocks5) {
    // Only the relay header, to 0.0.0.0:0: the relay keeps the association.
    uint8_t header[kZVSocks5UdpHeaderSize];
    ZVSocks5_WriteUdpHeader(header, 0, 0);
    std::shared_lock lock(fd_lock_);
    const int fd = fd_;
    if (fd > 0 && ::send(fd, header, sizeof(header), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(header))) {
      // Counted in sent_bytes_ in full, although it carries no payload.
      sent_bytes_ += static_cast<int64_t>(sizeof(header));
    }
    return;
  }
  // Without a proxy, the first peer in connected_ gets the keep-alive, and with none connected
  // nothing goes out. For other proxy types SendDatagram sends nothing.
  Connected first{};
  {
    std::scoped_lock lock(peer_lock_);
    if (connected_.empty()) return;
    first = connected_.front();
  }
  SendDatagram(kKeepAlive, sizeof(kKeepAlive), first.address, first.port);
}

ZVHRESULT CZVUDPSocket_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  // Fills the shared component info before the first instance, which points to it, is made.
  CZVUDPSocket_C_GetComObjInfo();
  *out = static_cast<IZVUDPSocketInterface*>(new CZVUDPSocket_C());
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVUDPSocket_C_GetComObjInfo() {
  // A function-local static, so the fill runs once even when several threads call this at the same
  // time.
  static const bool filled = [] {
    ZVFillComObjInfo(&g_udp_info, CLSID_ZVUDPSocket, "ZV UDP/Multicast socket", kZVCatNetwork, 1);
    return true;
  }();
  (void)filled;
  return &g_udp_info;
}
