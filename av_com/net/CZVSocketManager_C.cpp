#include "av_com/net/CZVSocketManager_C.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/net/IZVRAWSocketInterface.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/net/IZVUDPSocketInterface.h"

namespace {

ZV_COM_OBJ_INFO_ g_manager_info;

constexpr int32_t kMinPacketSize = 300;
constexpr int32_t kMaxPacketSize = 2048;
constexpr int kTcpSendBuffer = 0x100000;
// What creation answers when the system has no thread to give (the usual
// out-of-resources code).
constexpr ZVHRESULT kNoThread = 0x8007000Eu;

ZVComPtr<IZVMemAllocatorInterface_C> NewAllocator() {
  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
  return allocator;
}

}  // namespace

CZVSocketManager_C::CZVSocketManager_C() : ZVComponent(&g_manager_info, {IID_IUnknown, CLSID_ZVSocketManager}) {
  CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, packer_.OutPtr());
  listen_allocator_ = NewAllocator();
  udp_allocator_ = NewAllocator();
  accepted_allocator_ = NewAllocator();
  client_allocator_ = NewAllocator();
}

bool CZVSocketManager_C::Start() {
  if (ZVStartThread(&release_thread_, [this](std::stop_token stop) { ReleaseLoop(stop); }) &&
      ZVStartThread(&proxy_keep_alive_thread_, [this](std::stop_token stop) { ProxyKeepAliveLoop(stop); }) &&
      ZVStartThread(&udp_keep_alive_thread_, [this](std::stop_token stop) { UDPKeepAliveLoop(stop); })) {
    return true;
  }
  ZVLog_Printf(0, "CZVSocketManager_C: a release or keep-alive thread did not start");
  return false;
}

CZVSocketManager_C::~CZVSocketManager_C() {
  // Both asked before either is waited for: they share one event, and
  // each stop callback's wake-up is then there for whichever takes it.
  proxy_keep_alive_thread_.request_stop();
  udp_keep_alive_thread_.request_stop();
  ZVStopThread(&proxy_keep_alive_thread_);
  ZVStopThread(&udp_keep_alive_thread_);
  // The release thread finishes what is pending before it ends.
  ZVStopThread(&release_thread_);
  std::vector<std::unique_ptr<ZVSocketGroup>> groups;
  {
    std::scoped_lock lock(lock_);
    for (auto& g : tcp_groups_) groups.push_back(std::move(g));
    for (auto& g : udp_groups_) groups.push_back(std::move(g));
    tcp_groups_.clear();
    udp_groups_.clear();
  }
  // Stopped outside the manager lock: a group thread may be inside a
  // socket callback that waits for it.  Sockets still listed are not
  // destroyed here; their owners hold them.
  for (auto& g : groups) g->Stop();
}

ZVHRESULT CZVSocketManager_C::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  if (iid == IID_IUnknown || iid == CLSID_ZVSocketManager) {
    AddRef();
    *out = static_cast<IZVSocketManagerInterface*>(this);
    return kZV_OK;
  }
  uint32_t type = 0;
  if (iid == CLSID_ZVListenSocket) {
    type = kZVSocketListen;
  } else if (iid == CLSID_ZVTCPSocket) {
    type = kZVSocketTCPClient;
  } else if (iid == CLSID_ZVUDPSocket) {
    type = kZVSocketUDP;
  } else {
    return kZV_NOT_REGISTERED;
  }
  IZVComObject* socket = CreateSocket(type);
  if (socket == nullptr) return kZV_NOT_REGISTERED;
  *out = socket;
  return kZV_OK;
}

int32_t CZVSocketManager_C::Init() { return ZVSetMaxOpenFiles_C(); }

void CZVSocketManager_C::SetSenderID(int32_t kind, int32_t id) {
  sender_kind_ = kind;
  sender_id_ = id;
  packer_->SetSenderID(kind, id);
}

void CZVSocketManager_C::SetPacketSize(int32_t size) {
  packer_->SetMTU(std::clamp(size, kMinPacketSize, kMaxPacketSize));
}

int32_t CZVSocketManager_C::GetPacketSize() { return packer_->GetMTU(); }
int32_t CZVSocketManager_C::GetSenderKind() { return sender_kind_; }
int32_t CZVSocketManager_C::GetSenderID() { return sender_id_; }

IZVComObject* CZVSocketManager_C::CreateSocket(uint32_t type) {
  ZVComCreateFn create = nullptr;
  const GUID* clsid = nullptr;
  IZVMemAllocatorInterface_C* allocator = nullptr;
  switch (type) {
    case kZVSocketListen:
      create = &CZVListenSocket_C_CreateInstance;
      clsid = &CLSID_ZVListenSocket;
      allocator = listen_allocator_.get();
      break;
    case kZVSocketTCPClient:
      create = &CZVTCPSocket_C_CreateInstance;
      clsid = &CLSID_ZVTCPSocket;
      allocator = client_allocator_.get();
      break;
    case kZVSocketTCPAccepted:
      create = &CZVTCPSocket_C_CreateInstance;
      clsid = &CLSID_ZVTCPSocket;
      allocator = accepted_allocator_.get();
      break;
    case kZVSocketUDP:
      create = &CZVUDPSocket_C_CreateInstance;
      clsid = &CLSID_ZVUDPSocket;
      allocator = udp_allocator_.get();
      break;
    case kZVSocketRAW: {
      // The raw socket gets nothing from the manager: no allocator, packer
      // or manager, and it is never listed or grouped.
      void* raw = nullptr;
      CZVRAWSocket_C_CreateInstance(nullptr, CLSID_ZVRAWSocket, &raw);
      return static_cast<IZVComObject*>(raw);
    }
    default:
      return nullptr;
  }
  void* out = nullptr;
  create(nullptr, *clsid, &out);
  if (out == nullptr) return nullptr;
  auto* socket = static_cast<IZVComObject*>(out);
  ZVSocketGroupMember* member = ZVSocketMemberOf(socket);
  if (member == nullptr) {
    socket->Release();
    return nullptr;
  }
  member->MemberSetup(static_cast<int32_t>(type), allocator, packer_.get());
  member->MemberSetSocketManager(this);
  return socket;
}

std::set<ZVSocketGroupMember*>* CZVSocketManager_C::ListFor(int32_t type) {
  switch (type) {
    case kZVSocketListen:
      return &listen_list_;
    case kZVSocketTCPClient:
    case kZVSocketTCPAccepted:
      return &tcp_list_;
    case kZVSocketUDP:
      return &udp_list_;
    default:
      return nullptr;
  }
}

void CZVSocketManager_C::LeaveGroupLocked(ZVSocketGroupMember* socket) {
  auto* group = static_cast<ZVSocketGroup*>(socket->MemberGroup());
  if (group != nullptr) group->Remove(socket);
}

void CZVSocketManager_C::JoinGroupLocked(ZVSocketGroupMember* socket, bool tcp) {
  auto& groups = tcp ? tcp_groups_ : udp_groups_;
  for (auto& g : groups) {
    if (g->Count() < ZVSocketGroup::kMaxSockets && g->Add(socket)) return;
  }
  std::unique_ptr<ZVSocketGroup> group;
  auto on_empty = [this] { release_event_.Set(); };
  if (tcp) {
    group = std::make_unique<ZVTCPSocketGroup>(on_empty);
  } else {
    group = std::make_unique<ZVUDPSocketGroup>(on_empty);
  }
  if (!group->Start()) return;
  group->Add(socket);
  groups.push_back(std::move(group));
}

int32_t CZVSocketManager_C::AddSocket(IZVComObject* socket, uint8_t join) {
  ZVSocketGroupMember* member = ZVSocketMemberOf(socket);
  if (member == nullptr) return 0;
  const int32_t type = member->MemberType();
  std::set<ZVSocketGroupMember*>* list = ListFor(type);
  if (list == nullptr) return 1;
  std::scoped_lock lock(lock_);
  if (list->insert(member).second) member->MemberSetManaged(1);
  if (type == kZVSocketTCPClient || type == kZVSocketTCPAccepted) {
    LeaveGroupLocked(member);
    const int fd = member->MemberDescriptor();
    if (fd <= 0) return 1;
    member->MemberSetError(false);
    member->MemberSetSocketManager(this);
    ZVSetNonBlocking_C(fd);
    const int size = kTcpSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    // Session packets are small and often answered: Nagle's wait for the
    // acknowledgement of the previous one (itself delayed by the peer)
    // would add tens of milliseconds to each exchange.  Batching is the
    // send step's own.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    JoinGroupLocked(member, true);
  } else if (type == kZVSocketUDP) {
    LeaveGroupLocked(member);
    if (join != 0 && member->MemberDescriptor() > 0) JoinGroupLocked(member, false);
  }
  return 1;
}

void CZVSocketManager_C::AddProxiedSocket(IZVComObject* socket) {
  ZVSocketGroupMember* member = ZVSocketMemberOf(socket);
  if (member == nullptr) return;
  std::scoped_lock lock(lock_);
  proxied_list_.insert(member);
}

bool CZVSocketManager_C::UnlistLocked(ZVSocketGroupMember* socket) {
  const int32_t type = socket->MemberType();
  std::set<ZVSocketGroupMember*>* list = ListFor(type);
  if (list == nullptr || list->erase(socket) == 0) return false;
  if (type == kZVSocketTCPClient || type == kZVSocketTCPAccepted) {
    // Its threads and senders stop using it from now on.
    socket->MemberSetError(true);
    proxied_list_.erase(socket);
    if (type == kZVSocketTCPAccepted) {
      ZVSocketGroupMember* listener = socket->MemberListenSocket();
      if (listener != nullptr && listen_list_.count(listener) != 0) listener->MemberDropAccepted(socket);
    }
  }
  LeaveGroupLocked(socket);
  return true;
}

int32_t CZVSocketManager_C::RemoveSocket(IZVComObject* socket) {
  ZVSocketGroupMember* member = ZVSocketMemberOf(socket);
  if (member == nullptr) return 0;
  const int32_t type = member->MemberType();
  if (type == kZVSocketTCPClient || type == kZVSocketTCPAccepted) {
    {
      std::scoped_lock lock(release_lock_);
      if (std::find(pending_release_.begin(), pending_release_.end(), member) == pending_release_.end()) {
        pending_release_.push_back(member);
      }
    }
    release_event_.Set();
    return 1;
  }
  bool listed = false;
  {
    std::scoped_lock lock(lock_);
    listed = UnlistLocked(member);
  }
  if (listed) member->MemberDestroy();
  return 1;
}

void CZVSocketManager_C::ReapEmptyGroups() {
  std::vector<std::unique_ptr<ZVSocketGroup>> empty;
  {
    std::scoped_lock lock(lock_);
    for (auto* groups : {&tcp_groups_, &udp_groups_}) {
      for (auto it = groups->begin(); it != groups->end();) {
        if ((*it)->Count() == 0) {
          empty.push_back(std::move(*it));
          it = groups->erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  for (auto& g : empty) g->Stop();
}

void CZVSocketManager_C::ReleaseLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { release_event_.Set(); });
  for (;;) {
    const bool stopping = stop.stop_requested();
    // Every release request and the stop set the event, so the wait needs
    // no time-out; the last pass after the stop does not wait at all.
    const bool signalled = !stopping && release_event_.Wait(kZVWaitForever);
    if (signalled || stopping) {
      release_event_.Reset();
      std::vector<ZVSocketGroupMember*> pending;
      {
        std::scoped_lock lock(release_lock_);
        pending.swap(pending_release_);
      }
      for (ZVSocketGroupMember* socket : pending) {
        bool listed = false;
        {
          std::scoped_lock lock(lock_);
          listed = UnlistLocked(socket);
        }
        // Out of its group now, under the group lock: no group thread
        // holds it any more.
        if (listed) socket->MemberDestroy();
      }
      ReapEmptyGroups();
    }
    if (stopping) return;
  }
}

bool CZVSocketManager_C::WaitKeepAlivePeriod(const std::stop_token& stop, CZVEvent_C& event) {
  // The period (about 10 s) is waited in one piece to its deadline.  Each
  // thread has an event of its own, set only by its stop and by a new
  // period, so no wake-up meant for one thread is taken by the other; the
  // period is read again after every wake-up, so a new one applies to the
  // period under way.
  std::stop_callback wake(stop, [&event] { event.Set(); });
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (stop.stop_requested()) return false;
    const auto period = std::chrono::milliseconds(static_cast<int64_t>(keep_alive_waits_.load()) *
                                                  static_cast<int64_t>(keep_alive_wait_ms_.load()));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(start + period - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    (void)event.Wait(static_cast<uint32_t>(std::min<int64_t>(left.count(), kZVWaitForever - 1)));
  }
  return !stop.stop_requested();
}

void CZVSocketManager_C::SetKeepAlivePeriod(int waits, uint32_t wait_ms) {
  keep_alive_waits_ = waits;
  keep_alive_wait_ms_ = wait_ms;
  proxy_keep_alive_event_.Set();
  udp_keep_alive_event_.Set();
}

void CZVSocketManager_C::ProxyKeepAliveLoop(std::stop_token stop) {
  while (WaitKeepAlivePeriod(stop, proxy_keep_alive_event_)) {
    std::scoped_lock lock(lock_);
    for (ZVSocketGroupMember* socket : proxied_list_) socket->MemberSendProxyKeepAlive();
  }
}

void CZVSocketManager_C::UDPKeepAliveLoop(std::stop_token stop) {
  while (WaitKeepAlivePeriod(stop, udp_keep_alive_event_)) {
    std::scoped_lock lock(lock_);
    for (ZVSocketGroupMember* socket : udp_list_) socket->MemberKeepAliveStep();
  }
}

ZVHRESULT CZVSocketManager_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = nullptr;
  CZVSocketManager_C_GetComObjInfo();
  auto* manager = new CZVSocketManager_C();
  if (!manager->Start()) {
    manager->Release();
    return kNoThread;
  }
  *out = static_cast<IZVSocketManagerInterface*>(manager);
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVSocketManager_C_GetComObjInfo() {
  static const bool filled = [] {
    ZVFillComObjInfo(&g_manager_info, CLSID_ZVSocketManager, "ZV socket manager", kZVCatNetwork, 1);
    return true;
  }();
  (void)filled;
  return &g_manager_info;
}

ZVComBuiltInProvider CZVSocketManager_C_BuiltIn() {
  return {CLSID_ZVSocketManager, &CZVSocketManager_C_CreateInstance, &CZVSocketManager_C_GetComObjInfo};
}
