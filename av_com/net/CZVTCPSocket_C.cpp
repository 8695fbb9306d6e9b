#include "av_com/net/CZVTCPSocket_C.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/CZVSocketPacker_C.h"
#include "av_com/net/IZVSocketManagerInterface.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/net/ZVProxyHandshake.h"
#include "av_com/net/ZVSocketGroup.h"

namespace {

// How long an answer to CONNECT may take.
constexpr uint32_t kHttpConnectWaitMs = 5000;

ZV_COM_OBJ_INFO_ g_tcp_info;

// Queued frames go out together, one send call for many of them (gathered
// from their cells, not copied): at most this many frames or bytes a call.
constexpr int kMaxIov = 64;
constexpr int64_t kBatchMaxBytes = 256 * 1024;
// A send step makes at most this many calls before it lets the other
// sockets of the group have their turn.
constexpr int kBatchesPerStep = 16;
// A payload of at least this many bytes is written by the sending thread
// itself when the socket is idle.
constexpr int64_t kDirectSendBytes = 5121;
constexpr size_t kReceiveChunk = 64 * 1024;
constexpr int kChunksPerStep = 4;
// At most this many chunks are read from a failed connection before its
// close is reported (the peer has stopped sending; this only bounds it).
constexpr int kDrainChunks = 64;
// Fewer frames queued than this admit everything.
constexpr int kAdmitBelow = 31;
constexpr uint32_t kDropPeriodMs = 3000;
// The proxy keep-alive block: 'C' then zeros, which no reader takes for a
// frame header or an HTTP opening.
constexpr uint8_t kProxyKeepAlive[8] = {'C', 0, 0, 0, 0, 0, 0, 0};
const uint8_t kNoSource[16] = {};

bool ValidFd(int fd) { return fd > 0; }

void CopyText(char* out, size_t out_size, const char* text, size_t max_chars) {
  std::memset(out, 0, out_size);
  if (text == nullptr) return;
  std::strncpy(out, text, std::min(out_size - 1, max_chars));
}

// The IPv4 address of a dotted text or a host name (first address); false
// when it does not resolve.  dotted receives the address as text.
bool Resolve(const char* host, in_addr* address, char* dotted, size_t dotted_size) {
  if (host == nullptr || host[0] == '\0') return false;
  if (::inet_pton(AF_INET, host, address) == 1) {
    std::snprintf(dotted, dotted_size, "%s", host);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  ::inet_ntop(AF_INET, address, dotted, static_cast<socklen_t>(dotted_size));
  return true;
}

}  // namespace

int32_t ZVTcpPaceWait(uint32_t start_tick, uint32_t now, int32_t length, int32_t pace_kbps, int32_t carry) {
  const int64_t bytes_per_second = static_cast<int64_t>(pace_kbps) * 1024 / 10;
  if (bytes_per_second <= 0) return 0;
  int64_t wait = static_cast<int64_t>(static_cast<int32_t>(start_tick - now)) +
                 static_cast<int64_t>(length) * 1000 / bytes_per_second - carry;
  if (pace_kbps >= 1024) {
    wait = std::min<int64_t>(wait - 2, 50);
  } else if (pace_kbps >= 480) {
    wait = std::min<int64_t>(wait - 7, 100);
  } else if (pace_kbps >= 200) {
    wait = std::min<int64_t>(wait - 7, 200);
  } else {
    wait = wait + 3;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(wait, INT32_MIN, INT32_MAX));
}

bool ZVTcpMakeFrames(IZVSocketPackerInterface* packer, IZVMemAllocatorInterface_C* allocator, const uint8_t* data,
                     int32_t length, uint8_t pack, std::vector<ZVTcpFrame>* frames, bool last_keeps_cell) {
  frames->clear();
  if (packer == nullptr || allocator == nullptr || data == nullptr || length <= 0) return false;
  // Each TCP frame carries exactly one packer frame: a peer reads one per
  // frame, so a fragmented payload always goes out one fragment per TCP
  // frame, whatever split says.
  auto add_cell = [&](ZVComPtr<IZVMemCellInterface_C> cell) {
    if (!cell || cell->GetData() == nullptr) return false;
    const uint8_t* bytes = cell->GetData();
    const int32_t n = cell->GetLength();
    frames->push_back({std::move(cell), bytes, n});
    return true;
  };
  auto add_frame = [&](const uint8_t* bytes, int32_t n) {
    if (n < 1 || static_cast<uint32_t>(n) > ZVTcpFrameReader::kMaxBody) return false;
    return add_cell(ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->PackWithLength(bytes, n, allocator)));
  };
  bool made = true;
  if (pack == 0) {
    made = add_frame(data, length);
  } else if (auto* own = dynamic_cast<CZVSocketPacker_C*>(packer)) {
    // Our own packer builds the length frames around the packer frames in
    // place: one copy of the payload, one check pass per frame.
    std::vector<ZVFrameSpan> spans;
    auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(own->PackTcpFrames(data, length, allocator, &spans));
    if (!cell || cell->GetData() == nullptr) return false;
    frames->reserve(spans.size());
    const uint8_t* bytes = cell->GetData();
    for (size_t i = 0; i < spans.size(); ++i) {
      const bool owns = !last_keeps_cell || i + 1 == spans.size();
      frames->push_back({owns ? cell : ZVComPtr<IZVMemCellInterface_C>(), bytes + spans[i].offset, spans[i].length});
    }
  } else {
    auto packed = ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->Pack(data, length, allocator));
    if (!packed || packed->GetLength() < kZVSingleHeader) return false;
    const uint8_t* bytes = packed->GetData();
    const int32_t total = packed->GetLength();
    if (bytes[4] == kZVFrameSingle) {
      made = add_frame(bytes, total);
    } else {
      // The frames were cut at the MTU the packer used, which its capacity
      // field tells even if the MTU changed meanwhile.
      const int32_t mtu = ZVByteReader(bytes + 17, 2).GetU16() + kZVFragmentHeader;
      for (int32_t at = 0; made && at < total; at += mtu) made = add_frame(bytes + at, std::min(mtu, total - at));
    }
  }
  if (!made) frames->clear();
  return made && !frames->empty();
}

CZVTCPSocket_C::CZVTCPSocket_C()
    : ZVComponent(&g_tcp_info, kZVAnswered_TCPSocket, std::size(kZVAnswered_TCPSocket)), receive_chunk_(kReceiveChunk) {
  last_active_ = ZVGetTickCount_C();
  ResetDroppedRing();
}

CZVTCPSocket_C::~CZVTCPSocket_C() { ZVPackEntry_FreeList(&pending_); }

int64_t CZVTCPSocket_C::AddRef() { return ZVComAddRef(&refs_); }

ZVHRESULT CZVTCPSocket_C::Release() {
  if (ZVComReleaseRef(&refs_) != 0) return kZV_OK;
  {
    // Under the receive lock: a callback that is running ends first, and
    // none starts afterwards, so the owner may free what its user pointer
    // points to.
    std::scoped_lock lock(receive_lock_);
    connected_ = false;
  }
  if (managed_ != 0 && manager_ != nullptr) {
    manager_->RemoveSocket(this);
  } else {
    Destroy();
  }
  return kZV_OK;
}

void CZVTCPSocket_C::SetSocketManager(IZVSocketManagerInterface* manager) { manager_ = manager; }

void CZVTCPSocket_C::Destroy() {
  Close();
  delete this;
}

void CZVTCPSocket_C::SetManaged(int32_t flag) { managed_ = flag; }
void CZVTCPSocket_C::SetBindIP(const char* text) { CopyText(bind_ip_, sizeof(bind_ip_), text, 31); }
int32_t CZVTCPSocket_C::IsConnected() { return connected_ ? 1 : 0; }
int32_t CZVTCPSocket_C::GetType() { return type_; }

uint32_t CZVTCPSocket_C::GetLocalIP() {
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  const int fd = fd_;
  if (!ValidFd(fd) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return local.sin_addr.s_addr;
}

uint16_t CZVTCPSocket_C::GetLocalPort() {
  if (type_ != kZVSocketTCPAccepted) return 0;
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  const int fd = fd_;
  if (!ValidFd(fd) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return local.sin_port;
}

uint32_t CZVTCPSocket_C::GetRemoteIP() { return remote_ip_; }
uint16_t CZVTCPSocket_C::GetRemotePort() { return remote_port_; }
int64_t CZVTCPSocket_C::GetRecvBytes() { return recv_bytes_; }
int64_t CZVTCPSocket_C::GetSentBytes() { return sent_bytes_; }

void CZVTCPSocket_C::MemberSetup(int32_t type, IZVMemAllocatorInterface_C* allocator,
                                 IZVSocketPackerInterface* packer) {
  type_ = type;
  allocator_ = ZVComPtr<IZVMemAllocatorInterface_C>::Share(allocator);
  packer_ = ZVComPtr<IZVSocketPackerInterface>::Share(packer);
}

void* CZVTCPSocket_C::MemberGroup() {
  std::scoped_lock lock(send_lock_);
  return group_;
}

void CZVTCPSocket_C::MemberSetGroup(void* group) {
  std::scoped_lock lock(send_lock_);
  group_ = group;
}

void CZVTCPSocket_C::ResetDroppedRing() {
  std::scoped_lock lock(send_lock_);
  for (uint32_t& id : dropped_ring_) id = 0xFFFFFFFFu;
  dropped_ring_next_ = 0;
}

void CZVTCPSocket_C::PrepareReception() {
  {
    std::scoped_lock lock(receive_lock_);
    reader_.Reset();
    ZVPackEntry_FreeList(&pending_);
  }
  std::scoped_lock lock(send_lock_);
  sending_ = false;
  keep_alive_pending_ = false;
}

bool CZVTCPSocket_C::ConnectThroughProxy() {
  // Runs on the connected socket before it joins a group, so no group
  // thread reads the answers meanwhile.
  const int32_t timeout_ms = timeout_seconds_ > 0 ? timeout_seconds_ * 1000 : kHttpConnectWaitMs;
  if (proxy_type_ == kZVProxySocks5) {
    return ZVSocks5_ClientHandshake(fd_, host_, remote_port_, proxy_user_, proxy_password_, timeout_ms);
  }
  if (via_http_proxy_) {
    // A real HTTP proxy: CONNECT for the destination, answered by the proxy
    // itself; its credentials go to it and nowhere else.
    return ZVProxy_HttpConnectExchange(fd_, host_, ntohs(remote_port_), proxy_user_, proxy_password_,
                                       kHttpConnectWaitMs) == 200;
  }
  return true;
}

bool CZVTCPSocket_C::QueueText(const std::string& text) {
  if (!allocator_) return false;
  auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(allocator_->GetMemCell(static_cast<int32_t>(text.size())));
  if (!cell || cell->GetData() == nullptr) return false;
  std::memcpy(cell->GetData(), text.data(), text.size());
  return QueuePack(cell.get(), 1, true) > 0;
}

bool CZVTCPSocket_C::ExchangeTunnelText(const std::string& text, uint32_t wait_ms) {
  tunnel_event_.Reset();
  tunnel_answered_ = false;
  if (!QueueText(text)) return false;
  return tunnel_event_.Wait(wait_ms) && tunnel_answered_;
}

void CZVTCPSocket_C::JoinProxiedList() {
  if (auto* manager = dynamic_cast<CZVSocketManager_C*>(manager_)) manager->AddProxiedSocket(this);
}

int32_t CZVTCPSocket_C::Connect(ZVTCPReceiveCallback receive, void* user, const char* host, uint16_t port,
                                int32_t timeout_seconds, ZVTCPRawFrameCallback raw_frame, int32_t proxy_type,
                                const char* proxy_host, uint16_t proxy_port, const char* proxy_user,
                                const char* proxy_password, uint8_t http_tunnel) {
  Close();
  if (proxy_user != nullptr) CopyText(proxy_user_, sizeof(proxy_user_), proxy_user, 254);
  if (proxy_password != nullptr) CopyText(proxy_password_, sizeof(proxy_password_), proxy_password, 254);
  timeout_seconds_ = timeout_seconds;
  proxy_type_ = proxy_type;
  http_tunnel_ = http_tunnel != 0;
  receive_ = receive;
  raw_frame_ = raw_frame;
  user_ = user;
  last_active_ = ZVGetTickCount_C();
  ResetDroppedRing();
  CopyText(proxy_host_, sizeof(proxy_host_), proxy_host, 255);
  proxy_port_ = proxy_port;

  const bool proxied = proxy_type == kZVProxySocks5 || proxy_type == kZVProxyHttp;
  CopyText(host_, sizeof(host_), host, 31);
  in_addr remote{};
  char dotted[INET_ADDRSTRLEN] = {};
  if (Resolve(host_, &remote, dotted, sizeof(dotted))) {
    if (remote.s_addr == 0) return 0;
    CopyText(host_, sizeof(host_), dotted, 31);
  } else if (proxied) {
    remote.s_addr = INADDR_NONE;  // the proxy gets the name as text
  } else {
    return 0;
  }
  remote_ip_ = remote.s_addr;
  remote_port_ = port;
  in_addr proxy_address{};
  via_http_proxy_ = false;
  // An HTTP proxy type without a proxy address is the HTTP tunnel straight
  // to the server; every other proxied call needs the proxy's address.
  const bool http_direct = proxy_type == kZVProxyHttp && proxy_host_[0] == '\0';
  if (proxied && !http_direct) {
    char proxy_dotted[INET_ADDRSTRLEN] = {};
    if (!Resolve(proxy_host_, &proxy_address, proxy_dotted, sizeof(proxy_dotted))) {
      ZVLog_Printf(0, "CZVTCPSocket_C Connect: proxy %s not found", proxy_host_);
      return 0;
    }
    // A proxy that is the destination itself is a peer of ours answering
    // CONNECT in its reader: the direct tunnel path.
    via_http_proxy_ = proxy_type == kZVProxyHttp && !(proxy_address.s_addr == remote.s_addr && proxy_port == port);
  }

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
    std::printf("bind error!\n");
    ::close(fd);
    return 0;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  const bool to_proxy = proxy_type == kZVProxySocks5 || via_http_proxy_;
  target.sin_addr = to_proxy ? proxy_address : remote;
  target.sin_port = to_proxy ? proxy_port : port;
  ZVSetNonBlocking_C(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return 0;
    }
    pollfd wait{fd, POLLOUT, 0};
    const int n = ::poll(&wait, 1, timeout_seconds > 0 ? timeout_seconds * 1000 : 0);
    int error = 0;
    socklen_t size = sizeof(error);
    // A refused or timed-out connection also shows as writable: only
    // SO_ERROR tells whether it stands.
    if (n <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      return 0;
    }
  }
  fd_ = fd;
  error_ = false;
  connected_ = true;
  if ((proxied || http_tunnel_) && !ConnectThroughProxy()) {
    Close();
    return 0;
  }
  if (manager_ == nullptr) {
    Close();
    return 0;
  }
  PrepareReception();
  manager_->AddSocket(this, 0);
  if (!http_tunnel_) {
    if (proxied) JoinProxiedList();
    return 1;
  }
  // From here a failure leaves the connection in its group; the caller
  // releases the socket.
  if (proxy_type == kZVProxyHttp && !via_http_proxy_) {
    // The peer answers CONNECT itself.  It is not a proxy, so it is not
    // given the proxy's credentials.
    if (!ExchangeTunnelText(ZVProxy_HttpConnectText(host_, ntohs(port), nullptr, nullptr), kHttpConnectWaitMs)) {
      ZVLog_Printf(0, "CZVTCPSocket_C Connect: no CONNECT answer of 200 from %s:%d", host_, ntohs(port));
      return 0;
    }
  }
  const uint32_t wait_ms = timeout_seconds > 0 ? static_cast<uint32_t>(timeout_seconds) * 1000 : 0;
  if (!ExchangeTunnelText(ZVProxy_TunnelRequestText(host_, ntohs(port)), wait_ms)) {
    ZVLog_Printf(0, "CZVTCPSocket_C Connect: no tunnel answer of 200 from %s:%d", host_, ntohs(port));
    return 0;
  }
  if (proxied) JoinProxiedList();
  return 1;
}

int32_t CZVTCPSocket_C::Attach(ZVTCPReceiveCallback receive, void* user, int32_t descriptor, uint32_t remote_ip,
                               uint16_t remote_port, ZVTCPRawFrameCallback raw_frame, IZVComObject* listen_socket) {
  last_active_ = ZVGetTickCount_C();
  ResetDroppedRing();
  receive_ = receive;
  user_ = user;
  raw_frame_ = raw_frame;
  remote_ip_ = remote_ip;
  remote_port_ = remote_port;
  listen_socket_ = listen_socket != nullptr ? ZVSocketMemberOf(listen_socket) : nullptr;
  fd_ = descriptor;
  const linger off{0, 0};
  if (ValidFd(descriptor)) ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
  PrepareReception();
  recv_bytes_ = 0;
  sent_bytes_ = 0;
  error_ = false;
  connected_ = true;
  return 1;
}

int32_t CZVTCPSocket_C::Close() {
  connected_ = false;
  const int old = fd_.exchange(-1);
  ++generation_;
  if (!ValidFd(old)) return 1;
  ::shutdown(old, SHUT_RDWR);
  // Every lock: the group threads use the descriptor only under them, so
  // it is closed only after their current step.
  std::scoped_lock lock(receive_lock_, send_io_lock_, send_lock_);
  send_queue_.clear();
  in_flight_.clear();
  in_flight_first_ = 0;
  in_flight_done_ = 0;
  sending_ = false;
  keep_alive_pending_ = false;
  queue_drained_.notify_all();
  ZVPackEntry_FreeList(&pending_);
  reader_.Reset();
  ::close(old);
  return 1;
}

int32_t CZVTCPSocket_C::CloseWhenSent() {
  bool gave_up = false;
  for (int sleeps = 0;; ++sleeps) {
    bool busy = false;
    {
      std::scoped_lock lock(send_io_lock_, send_lock_);
      busy = !send_queue_.empty() || in_flight_first_ < in_flight_.size();
    }
    if (!busy || error_ || !ValidFd(fd_)) break;
    if (sleeps == 100) {
      gave_up = true;
      break;
    }
    ZVSleep_C(1);
  }
  Close();
  return gave_up ? 0 : 1;
}

bool CZVTCPSocket_C::IsSendBufFull(int32_t importance) {
  int64_t queued = 0;
  {
    std::scoped_lock lock(send_lock_);
    queued = static_cast<int64_t>(send_queue_.size());
  }
  const int64_t max = max_send_queue_;
  if (importance <= 0) return queued > max / 2;
  if (importance == 1) return queued > max;
  return queued > 2 * max;
}

bool CZVTCPSocket_C::CanSendThisPack(IZVMemCellInterface_C* frame, int32_t importance) {
  if (frame == nullptr) return false;
  return CanSendThisFrame(frame->GetData(), frame->GetLength(), importance);
}

bool CZVTCPSocket_C::CanSendThisFrame(const uint8_t* bytes, int32_t length, int32_t importance) {
  if (IsSendBufFull(importance)) return false;
  if (importance != 0) return true;
  // The packer header starts behind the 8-byte TCP header.
  const bool fragment = length >= 25 && bytes[12] == kZVFrameFragment;
  const uint32_t packet_id = length >= 17 ? ZVByteReader(bytes + 13, 4).GetU32() : 0;
  std::scoped_lock lock(send_lock_);
  if (fragment) {
    for (uint32_t id : dropped_ring_) {
      if (id == packet_id) return false;  // the rest of a packet already dropped
    }
  }
  if (send_queue_.size() < static_cast<size_t>(kAdmitBelow)) return true;
  if (!fragment) return false;
  if (ZVByteReader(bytes + 23, 2).GetU16() != 0) return true;
  dropped_ring_[dropped_ring_next_] = packet_id;
  dropped_ring_next_ = (dropped_ring_next_ + 1) % 20;
  return false;
}

int32_t CZVTCPSocket_C::QueuePack(IZVMemCellInterface_C* frame, int32_t importance, bool admission_test) {
  if (frame == nullptr) return 0;
  return QueueFrame({ZVComPtr<IZVMemCellInterface_C>::Share(frame), frame->GetData(), frame->GetLength()}, importance,
                    admission_test);
}

int32_t CZVTCPSocket_C::QueueFrame(ZVTcpFrame frame, int32_t importance, bool admission_test) {
  if (frame.bytes == nullptr || frame.length <= 0 || !connected_ || error_) return 0;
  last_active_ = ZVGetTickCount_C();
  if (admission_test && !CanSendThisFrame(frame.bytes, frame.length, importance)) {
    ZVLog_Printf(0, "CZVTCPSocket_C_CanSendThisPack buffer full!");
    ++dropped_sends_;
    return 0;
  }
  const int32_t length = frame.length;
  std::vector<ZVTcpFrame> one;
  one.push_back(std::move(frame));
  std::scoped_lock lock(send_lock_);
  return QueueFramesLocked(&one) ? length : 0;
}

bool CZVTCPSocket_C::QueueFramesLocked(std::vector<ZVTcpFrame>* frames) {
  for (ZVTcpFrame& frame : *frames) send_queue_.push_back(std::move(frame));
  if (sending_) return true;
  // The send thread was idle: wake it once; it keeps going until the queue
  // is empty.  Under the send lock, so the group cannot go meanwhile.
  sending_ = true;
  StartBatchIfIdleLocked();
  if (group_ != nullptr) static_cast<ZVSocketGroup*>(group_)->WakeSend();
  return true;
}

void CZVTCPSocket_C::StartBatchIfIdleLocked() {
  // As soon as sending starts, the first frames leave the queue for the
  // send call, so the queue counts only what waits behind them.  Skipped
  // when the send thread holds the frames in flight right now (it takes
  // the next ones itself).
  if (!send_io_lock_.try_lock()) return;
  if (in_flight_first_ >= in_flight_.size()) TakeBatch();
  send_io_lock_.unlock();
}

bool CZVTCPSocket_C::TakeBatch() {
  in_flight_.clear();
  in_flight_first_ = 0;
  in_flight_done_ = 0;
  std::scoped_lock lock(send_lock_);
  // The keep-alive block goes in front of whole frames only, never into
  // the middle of one.
  if (keep_alive_pending_) {
    in_flight_.push_back({{}, kProxyKeepAlive, static_cast<int32_t>(sizeof(kProxyKeepAlive))});
    keep_alive_pending_ = false;
  }
  int64_t total = 0;
  while (!send_queue_.empty() && in_flight_.size() < static_cast<size_t>(kMaxIov) && total < kBatchMaxBytes) {
    total += send_queue_.front().length;
    in_flight_.push_back(std::move(send_queue_.front()));
    send_queue_.pop_front();
  }
  if (in_flight_.empty()) {
    sending_ = false;
    return false;
  }
  queue_drained_.notify_all();
  return true;
}

bool CZVTCPSocket_C::WaitSendQueueAtMost(int32_t count, uint32_t timeout_ms) {
  std::unique_lock lock(send_lock_);
  return queue_drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&]() ZV_REQUIRES(send_lock_) {
    return static_cast<int64_t>(send_queue_.size()) <= count || !connected_ || error_;
  }) && static_cast<int64_t>(send_queue_.size()) <= count;
}

int32_t CZVTCPSocket_C::SendData(const uint8_t* data, int32_t length, uint8_t pack, int32_t pace_kbps,
                                 int32_t importance, uint8_t split) {
  const uint32_t start = ZVGetTickCount_C();
  if (!connected_ || error_) return -1;
  ++send_attempts_;
  if (IsSendBufFull(importance)) {
    ++dropped_sends_;
    ZVLog_Printf(0, "CZVTCPSocket_C_IsSendBufFull, nImportantData:%d", importance);
    return -1;
  }
  if (data == nullptr || length <= 0 || !packer_ || !allocator_) return -1;

  std::vector<ZVTcpFrame> frames;
  // The frames are queued together and sent in order: the last one alone
  // keeps their cell.
  if (!ZVTcpMakeFrames(packer_.get(), allocator_.get(), data, length, pack, &frames, true)) return -1;
  (void)split;
  last_active_ = ZVGetTickCount_C();
  bool was_idle = false;
  int64_t bytes = 0;
  for (const ZVTcpFrame& frame : frames) bytes += frame.length;
  {
    // All frames of the payload in one hold of the lock, behind each other.
    std::scoped_lock lock(send_lock_);
    if (!connected_ || error_) return -1;
    for (ZVTcpFrame& frame : frames) send_queue_.push_back(std::move(frame));
    was_idle = !sending_;
    sending_ = true;
    if (was_idle && bytes < kDirectSendBytes) StartBatchIfIdleLocked();
  }
  if (was_idle) {
    // Nothing was being sent: a large payload is written by this thread at
    // once instead of being handed to the send thread and waiting for it
    // to be scheduled; only a rest the kernel would not take goes there.
    // Small payloads go to the send thread, which sends the ones that
    // gather meanwhile in one call.  Skipped when the send thread holds the
    // socket right now.
    bool rest = true;
    if (bytes >= kDirectSendBytes && send_io_lock_.try_lock()) {
      rest = SendSomeLocked(kBatchesPerStep);
      send_io_lock_.unlock();
    }
    if (rest) {
      std::scoped_lock lock(send_lock_);
      if (group_ != nullptr) static_cast<ZVSocketGroup*>(group_)->WakeSend();
    }
  }

  const int32_t mtu = packer_->GetMTU();
  if (pace_kbps > 0 && length > mtu) {
    const int32_t wait = ZVTcpPaceWait(start, ZVGetTickCount_C(), length, pace_kbps, pace_carry_);
    if (wait >= 1 && wait <= 2999) {
      const uint32_t before = ZVGetTickCount_C();
      ZVSleep_C(static_cast<uint32_t>(wait));
      pace_carry_ = static_cast<int32_t>(ZVGetTickCount_C() - before) - wait;
    } else {
      pace_carry_ = 0;
    }
  }
  return length;
}

int32_t CZVTCPSocket_C::GetSendQueueCount() {
  std::scoped_lock lock(send_lock_);
  return static_cast<int32_t>(send_queue_.size());
}

void CZVTCPSocket_C::SetMaxSendQueue(int32_t count) { max_send_queue_ = count; }
void CZVTCPSocket_C::UpdateActiveTime() { last_active_ = ZVGetTickCount_C(); }
uint32_t CZVTCPSocket_C::GetActiveTime() { return last_active_; }

int32_t CZVTCPSocket_C::GetDropRate() {
  if (!connected_ || error_) return 0;
  return drop_rate_;
}

void CZVTCPSocket_C::UpdateDropRate() {
  const uint32_t now = ZVGetTickCount_C();
  if (!drop_period_started_) {
    drop_period_started_ = true;
    drop_period_start_ = now;
    return;
  }
  if (!ZVTickElapsed(now, drop_period_start_, kDropPeriodMs)) return;
  drop_period_start_ = now;
  const int64_t attempts = send_attempts_.exchange(0);
  const int64_t dropped = dropped_sends_.exchange(0);
  int32_t rate = 0;
  if (attempts != 0 && dropped != 0) rate = static_cast<int32_t>(dropped * 100 / attempts);
  if (rate == 0 && dropped != 0) rate = 1;
  drop_rate_ = rate;
}

bool CZVTCPSocket_C::MemberWantsSend() {
  std::scoped_lock lock(send_io_lock_, send_lock_);
  if (in_flight_first_ < in_flight_.size() || !send_queue_.empty() || keep_alive_pending_) return true;
  // Idle: the next sender wakes the thread.
  sending_ = false;
  return false;
}

void CZVTCPSocket_C::MemberSendStep() {
  UpdateDropRate();
  std::scoped_lock io(send_io_lock_);
  SendSomeLocked(kBatchesPerStep);
}

bool CZVTCPSocket_C::SendSomeLocked(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    if (in_flight_first_ >= in_flight_.size() && !TakeBatch()) return false;
    const int fd = fd_;
    if (!ValidFd(fd) || error_) return false;
    // The frames go straight from their cells: no batch copy.
    iovec iov[kMaxIov];
    int count = 0;
    size_t requested = 0;
    for (size_t i = in_flight_first_; i < in_flight_.size() && count < kMaxIov; ++i) {
      const ZVTcpFrame& f = in_flight_[i];
      const int32_t skip = i == in_flight_first_ ? in_flight_done_ : 0;
      iov[count].iov_base = const_cast<uint8_t*>(f.bytes + skip);
      iov[count].iov_len = static_cast<size_t>(f.length - skip);
      requested += iov[count].iov_len;
      ++count;
    }
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_bytes_ += n;
      size_t left = static_cast<size_t>(n);
      while (left > 0 && in_flight_first_ < in_flight_.size()) {
        ZVTcpFrame& f = in_flight_[in_flight_first_];
        const size_t rest = static_cast<size_t>(f.length - in_flight_done_);
        if (left < rest) {
          in_flight_done_ += static_cast<int32_t>(left);
          break;
        }
        left -= rest;
        f.cell.reset();
        ++in_flight_first_;
        in_flight_done_ = 0;
      }
      if (static_cast<size_t>(n) < requested) return true;  // the kernel buffer is full
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    error_ = true;
    std::scoped_lock lock(send_lock_);
    queue_drained_.notify_all();
    return false;
  }
  return true;
}

void CZVTCPSocket_C::MemberReceiveStep() {
  std::scoped_lock lock(receive_lock_);
  // A full chunk means more is likely waiting: a few chunks are read in one
  // step rather than one per poll, bounded so the group's other sockets
  // still get their turn.
  for (int chunk = 0; chunk < kChunksPerStep; ++chunk) {
    const int fd = fd_;
    if (!ValidFd(fd) || error_) return;
    const ssize_t n = ::recv(fd, receive_chunk_.data(), receive_chunk_.size(), MSG_DONTWAIT);
    if (n > 0) {
      recv_bytes_ += n;
      last_active_ = ZVGetTickCount_C();
      const uint64_t generation = generation_;
      reader_.Feed(receive_chunk_.data(), static_cast<size_t>(n), *this);
      if (static_cast<size_t>(n) < receive_chunk_.size() || !StillReading(generation)) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    const int code = n == 0 ? 0 : errno;
    error_ = true;
    ZVLog_Printf(0, "CZVTCPSocket_C_CALL_BACK_RcvCurData error! code=%d", code);
    return;
  }
}

void CZVTCPSocket_C::MemberReportDisconnect() {
  std::scoped_lock lock(receive_lock_);
  // What the peer sent before the connection failed is still in the
  // kernel's buffer when the failure came from the send side or the peer
  // closed right after its last packet (a server logout is such a packet):
  // it is delivered before the close, so the owner sees why it was closed.
  for (int chunk = 0; chunk < kDrainChunks && connected_; ++chunk) {
    const int fd = fd_;
    if (!ValidFd(fd)) break;
    const ssize_t n = ::recv(fd, receive_chunk_.data(), receive_chunk_.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    recv_bytes_ += n;
    reader_.Feed(receive_chunk_.data(), static_cast<size_t>(n), *this);
  }
  if (connected_.exchange(false) && receive_ != nullptr) receive_(nullptr, 0, type_, this, user_);
}

void CZVTCPSocket_C::MemberSendProxyKeepAlive() {
  std::scoped_lock lock(send_lock_);
  if (!ValidFd(fd_) || error_ || !connected_) return;
  keep_alive_pending_ = true;
  std::vector<ZVTcpFrame> none;
  QueueFramesLocked(&none);
}

bool CZVTCPSocket_C::OnFrameBody(const uint8_t* body, int32_t length) {
  const uint64_t generation = generation_;
  if (!connected_) return StillReading(generation);
  if (length < 8) {
    // Too short to be a frame: the stream is out of step and the
    // connection is reported gone, and failed so nothing more is sent.
    if (receive_ != nullptr) receive_(nullptr, 0, type_, this, user_);
    connected_ = false;
    error_ = true;
    return false;
  }
  if (!ZVFrameCheckValid(body, length)) return StillReading(generation);
  const uint8_t type = body[4];
  if (type == kZVFrameSingle) {
    if (raw_frame_ != nullptr) raw_frame_(body, length, type_, this, 1, user_);
    ZVPackEntry* entry = packer_ ? packer_->UnpackSingle(body + 5, length - 5, allocator_.get()) : nullptr;
    if (entry != nullptr) {
      if (receive_ != nullptr) receive_(entry->data->GetData(), entry->data->GetLength(), type_, this, user_);
      ZVPackEntry_Free(entry);
    }
  } else if (type == kZVFrameFragment) {
    if (raw_frame_ != nullptr) raw_frame_(body, length, type_, this, 0, user_);
    ZVPackEntry* entry =
        packer_ ? packer_->AddFragment(body + 5, length - 5, kNoSource, &pending_, allocator_.get()) : nullptr;
    if (entry != nullptr) {
      // Out of the table before the callback, which may close the socket
      // and with it empty the table.
      IZVMemCellInterface_C* payload = std::exchange(entry->data, nullptr);
      pending_.Remove(entry);
      if (receive_ != nullptr) receive_(payload->GetData(), payload->GetLength(), type_, this, user_);
      payload->Release();
    }
  }
  return StillReading(generation);
}

bool CZVTCPSocket_C::OnHttpHeader(const char* text, int32_t text_length, bool answer_required) {
  if (answer_required) {
    // An opening from a client ("GET " or "CONN"): every one is answered.
    QueueText(std::string(kZVTunnelAnswer, kZVTunnelAnswerLength));
  } else {
    // An answer to our CONNECT or tunnel request: its status decides, and
    // the connecting caller wakes whatever it is.
    if (ZVProxy_HttpStatus(text, static_cast<size_t>(text_length)) == 200) tunnel_answered_ = true;
    tunnel_event_.Set();
  }
  return StillReading(generation_);
}

ZVHRESULT CZVTCPSocket_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  CZVTCPSocket_C_GetComObjInfo();
  *out = static_cast<IZVTCPSocketInterface*>(new CZVTCPSocket_C());
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVTCPSocket_C_GetComObjInfo() {
  static const bool filled = [] {
    ZVFillComObjInfo(&g_tcp_info, CLSID_ZVTCPSocket, "ZV TCP socket", kZVCatNetwork, 1);
    return true;
  }();
  (void)filled;
  return &g_tcp_info;
}
