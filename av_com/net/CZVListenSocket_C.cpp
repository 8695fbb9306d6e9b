#include "av_com/net/CZVListenSocket_C.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/IZVSocketManagerInterface.h"

namespace {

ZV_COM_OBJ_INFO_ g_listen_info;

// Without its wake descriptor the accept thread looks at the listening
// descriptor this often, so a stop is noticed within this time.
constexpr int kAcceptPollMs = 10;
constexpr int kBacklog = 128;
constexpr int kLingerSeconds = 30;

// A failed set-up step: its text and the system's reason, on the console
// as the system's own tools print it, and in the log.
int32_t ListenFailure(const char* text, int descriptor) {
  const int error = errno;
  std::fprintf(stderr, "%s %s\n", text, std::strerror(error));
  ZVLog_Printf(0, "%s %s", text, std::strerror(error));
  if (descriptor >= 0) ::close(descriptor);
  return 0;
}

}  // namespace

CZVListenSocket_C::CZVListenSocket_C() : ZVComponent(&g_listen_info, {IID_IUnknown, CLSID_ZVListenSocket}) {}

CZVListenSocket_C::~CZVListenSocket_C() { Stop(); }

int64_t CZVListenSocket_C::AddRef() { return ZVComAddRef(&refs_); }

ZVHRESULT CZVListenSocket_C::Release() {
  if (ZVComReleaseRef(&refs_) != 0) return kZV_OK;
  if (managed_ != 0 && manager_ != nullptr) {
    manager_->RemoveSocket(static_cast<IZVListenSocketInterface*>(this));
  } else {
    Destroy();
  }
  return kZV_OK;
}

void CZVListenSocket_C::SetSocketManager(IZVSocketManagerInterface* manager) { manager_ = manager; }

void CZVListenSocket_C::Destroy() {
  Stop();
  delete this;
}

void CZVListenSocket_C::SetManaged(int32_t flag) { managed_ = flag; }

void CZVListenSocket_C::SetBindIP(const char* text) {
  std::memset(bind_ip_, 0, sizeof(bind_ip_));
  if (text != nullptr) std::strncpy(bind_ip_, text, sizeof(bind_ip_) - 1);
}

int32_t CZVListenSocket_C::IsListening() { return listening_ ? 1 : 0; }
uint16_t CZVListenSocket_C::GetLocalPort() { return local_port_; }

void CZVListenSocket_C::MemberSetup(int32_t, IZVMemAllocatorInterface_C* allocator, IZVSocketPackerInterface* packer) {
  allocator_ = ZVComPtr<IZVMemAllocatorInterface_C>::Share(allocator);
  packer_ = ZVComPtr<IZVSocketPackerInterface>::Share(packer);
}

void CZVListenSocket_C::Stop() {
  listening_ = false;
  ZVStopThread(&reaper_thread_);
  // The accept thread ends before the descriptor is closed, so it never
  // polls or accepts on a number the system has handed out again.
  ZVStopThread(&accept_thread_);
  accept_wake_.Drain();
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  std::map<IZVTCPSocketInterface*, ZVComPtr<CZVTCPSocket_C>> released;
  {
    std::scoped_lock lock(connections_lock_);
    released.swap(connections_);
  }
  // Released outside the lock: a last reference hands the connection to
  // the manager, whose unlisting calls back into MemberDropAccepted.
  released.clear();
}

int32_t CZVListenSocket_C::Listen(ZVTCPReceiveCallback receive, void* user, uint16_t port,
                                  ZVTCPRawFrameCallback raw_frame, ZVListenAcceptCallback accept) {
  Stop();
  receive_ = receive;
  user_ = user;
  raw_frame_ = raw_frame;
  accept_ = accept;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ListenFailure("socket error:", -1);
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    return ListenFailure("setsockopt SO_REUSEADDR error:", fd);
  }
  const linger keep{1, kLingerSeconds};
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &keep, sizeof(keep)) != 0) {
    return ListenFailure("setsockopt(...,SO_LINGER,...)", fd);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = port;
  if (::inet_pton(AF_INET, bind_ip_, &address.sin_addr) != 1) {
    errno = EINVAL;
    return ListenFailure("bind error:", fd);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return ListenFailure("bind error:", fd);
  }
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return ListenFailure("getsockname error:", fd);
  }
  if (::listen(fd, kBacklog) != 0) return ListenFailure("listen error:", fd);
  local_port_ = local.sin_port;
  fd_ = fd;
  listening_ = true;
  if (!ZVStartThread(&accept_thread_, [this](std::stop_token stop) { AcceptLoop(stop); })) {
    ZVLog_Printf(0, "CZVListenSocket_C: the accept thread did not start");
    Stop();
    return 0;
  }
  if (manager_ != nullptr) manager_->AddSocket(static_cast<IZVListenSocketInterface*>(this), 0);
  return 1;
}

void CZVListenSocket_C::AcceptLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { accept_wake_.Signal(); });
  const int fd = fd_;
  ZVSetNonBlocking_C(fd);
  const int timeout_ms = accept_wake_.fd() >= 0 ? -1 : kAcceptPollMs;
  while (!stop.stop_requested()) {
    pollfd wait[2] = {{fd, POLLIN, 0}, {accept_wake_.fd(), POLLIN, 0}};
    if (::poll(wait, 2, timeout_ms) <= 0 || (wait[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    const int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (accepted < 0) {
      std::this_thread::yield();
      continue;
    }
    IZVComObject* created = manager_ != nullptr ? manager_->CreateSocket(kZVSocketTCPAccepted) : nullptr;
    auto* member = created != nullptr ? ZVSocketMemberOf(created) : nullptr;
    auto* tcp = dynamic_cast<CZVTCPSocket_C*>(member);
    if (tcp == nullptr) {
      if (created != nullptr) created->Release();
      ::shutdown(accepted, SHUT_RDWR);
      ::close(accepted);
      continue;
    }
    // Holds the creation reference from here on.
    auto connection = ZVComPtr<CZVTCPSocket_C>::Adopt(tcp);
    if (connection->Attach(receive_, user_, accepted, peer.sin_addr.s_addr, peer.sin_port, raw_frame_,
                           static_cast<IZVListenSocketInterface*>(this)) != 1) {
      continue;  // released by the handle, which closes the descriptor
    }
    // Listed before the manager starts reading it: whoever handles its
    // first packet can already find it here.
    {
      std::scoped_lock lock(connections_lock_);
      connections_[static_cast<IZVTCPSocketInterface*>(tcp)] = connection;
    }
    manager_->AddSocket(static_cast<IZVTCPSocketInterface*>(tcp), 0);
    if (accept_ != nullptr) accept_(static_cast<IZVTCPSocketInterface*>(tcp), user_);
  }
}

void CZVListenSocket_C::SetIdleTimeout(uint8_t enable, int32_t value) {
  idle_enabled_ = enable != 0;
  ZVStopThread(&reaper_thread_);
  idle_event_.Reset();
  idle_value_ = value;
  if (value <= 0 || enable == 0) return;
  if (!ZVStartThread(&reaper_thread_, [this, value](std::stop_token stop) { ReaperLoop(stop, value); })) {
    // Connections then stay until their peers leave; nothing else depends
    // on the reaper.
    ZVLog_Printf(0, "CZVListenSocket_C: the idle reaper did not start");
  }
}

void CZVListenSocket_C::ReaperLoop(std::stop_token stop, int32_t value) {
  std::stop_callback wake(stop, [this] { idle_event_.Set(); });
  const int32_t floor = idle_floor_;
  if (value < floor) value = floor;
  const uint32_t period_ms = static_cast<uint32_t>(value) * 10u;
  while (listening_ && !stop.stop_requested()) {
    // The period is the reaper's: idle connections are found by age, not by
    // an event; the stop sets the event and ends it early.
    (void)idle_event_.Wait(period_ms);
    if (!listening_ || stop.stop_requested()) break;
    const uint32_t now = ZVGetTickCount_C();
    std::vector<ZVComPtr<CZVTCPSocket_C>> idle;
    {
      std::scoped_lock lock(connections_lock_);
      for (auto it = connections_.rbegin(); it != connections_.rend();) {
        if (static_cast<uint32_t>(now - it->second->GetActiveTime()) > period_ms) {
          idle.push_back(std::move(it->second));
          it = decltype(it)(connections_.erase(std::next(it).base()));
        } else {
          ++it;
        }
      }
    }
    if (!idle.empty())
      ZVLog_Printf(0, "CZVListenSocket_C: %d idle connections released", static_cast<int>(idle.size()));
    idle.clear();  // outside the lock, see Stop
    idle_event_.Reset();
    ++idle_passes_;
  }
}

CZVTCPSocket_C* CZVListenSocket_C::FindLocked(IZVTCPSocketInterface* connection) {
  if (connection == nullptr) return nullptr;
  auto it = connections_.find(connection);
  return it != connections_.end() ? it->second.get() : nullptr;
}

int32_t CZVListenSocket_C::CloseConnectionWhenSent(IZVTCPSocketInterface* connection) {
  ZVComPtr<CZVTCPSocket_C> held;
  {
    std::scoped_lock lock(connections_lock_);
    held = ZVComPtr<CZVTCPSocket_C>::Share(FindLocked(connection));
  }
  // Waits for the queue to drain: not under the lock.
  return held ? held->CloseWhenSent() : 0;
}

ZVComPtr<IZVTCPSocketInterface> CZVListenSocket_C::ShareConnection(const void* identity) {
  std::scoped_lock lock(connections_lock_);
  for (const auto& [key, connection] : connections_) {
    if (static_cast<const void*>(key) == identity) return ZVComPtr<IZVTCPSocketInterface>::Share(key);
  }
  return {};
}

int32_t CZVListenSocket_C::GetConnectionCount() {
  std::scoped_lock lock(connections_lock_);
  return static_cast<int32_t>(connections_.size());
}

int32_t CZVListenSocket_C::SendDataTo(IZVTCPSocketInterface* connection, const uint8_t* data, int32_t length,
                                      uint8_t pack, int32_t importance, uint8_t split) {
  std::scoped_lock lock(connections_lock_);
  CZVTCPSocket_C* tcp = FindLocked(connection);
  if (tcp == nullptr) return 0;
  return tcp->SendData(data, length, pack, 0, importance, split);
}

int32_t CZVListenSocket_C::SendDataToList(CZOvaPtrArray_C* connections, const uint8_t* data, int32_t length,
                                          uint8_t pack, int32_t importance, uint8_t split) {
  (void)split;  // every fragment always gets its own TCP frame
  std::scoped_lock lock(connections_lock_);
  std::vector<ZVTcpFrame> frames;
  if (!ZVTcpMakeFrames(packer_.get(), allocator_.get(), data, length, pack, &frames)) return -1;
  if (connections == nullptr) return length;
  for (auto& frame : frames) {
    for (int i = 0; i < connections->GetSize();) {
      auto* connection = static_cast<IZVTCPSocketInterface*>(connections->GetAt(i));
      CZVTCPSocket_C* tcp = FindLocked(connection);
      if (tcp != nullptr && tcp->QueueFrame(frame, importance, true) == 0) {
        // Refused: the rest of this payload would be useless to it.
        connections->RemoveAt(i);
        continue;
      }
      ++i;
    }
  }
  return length;
}

void CZVListenSocket_C::MemberDropAccepted(ZVSocketGroupMember* connection) {
  std::scoped_lock lock(connections_lock_);
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (static_cast<ZVSocketGroupMember*>(it->second.get()) == connection) {
      // The connection is being destroyed: its count is already spent, so
      // the entry goes without a release.
      it->second.Detach();
      connections_.erase(it);
      return;
    }
  }
}

ZVHRESULT CZVListenSocket_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  CZVListenSocket_C_GetComObjInfo();
  *out = static_cast<IZVListenSocketInterface*>(new CZVListenSocket_C());
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVListenSocket_C_GetComObjInfo() {
  static const bool filled = [] {
    ZVFillComObjInfo(&g_listen_info, CLSID_ZVListenSocket, "ZV Listen socket", kZVCatNetwork, 1);
    return true;
  }();
  (void)filled;
  return &g_listen_info;
}
