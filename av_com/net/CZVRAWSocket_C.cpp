/*
 * Opens a raw IPv4 socket for TCP or UDP traffic, with the IP header included, and runs a receive
 * thread that hands each datagram to a callback. The socket is bound to the configured address, or
 * to the first usable interface address when that address is the any-address. Open first calls
 * Close, then maps the kind to a protocol, sets the options, binds and starts the thread. Close
 * stops and joins the thread before closing the descriptor. A read error other than a time-out or
 * interruption reaches the callback as a null packet and ends the thread.
 */
#include "av_com/net/CZVRAWSocket_C.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

ZV_COM_OBJ_INFO_ g_raw_info;

// The receive buffer asked for is 2 MiB; if it is refused this is only printed, and Open still
// succeeds.
constexpr int kReceiveBuffer = 0x200000;
// The largest IPv4 datagram, so one recvfrom never truncates a packet.
constexpr size_t kMaxPacket = 0xFFFF;

// The first IPv4 address of an interface that is up and not loopback; the
// host name is not asked, it resolves to 127.0.1.1 on Debian.
bool FirstInterfaceAddress(in_addr* out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  // The loop stops at the first match, so the order of the list decides which interface wins when
  // several qualify.
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    *out = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    found = true;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

// Kind 1 gives TCP and kinds 2 and 3 give UDP; any other kind gives 0, which Open treats as a
// refusal.
int32_t ZVRAWSocket_ProtocolOfKind(int32_t kind) {
  switch (kind) {
    case 1:
      return IPPROTO_TCP;
    case 2:
    case 3:
      return IPPROTO_UDP;
    default:
      return 0;
  }
}

CZVRAWSocket_C::CZVRAWSocket_C() : ZVComponent(CZVRAWSocket_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVRAWSocket}) {}

CZVRAWSocket_C::~CZVRAWSocket_C() { Close(); }

void CZVRAWSocket_C::SetBindIP(const char* text) {
  if (text == nullptr) return;
  std::snprintf(bind_ip_, sizeof(bind_ip_), "%s", text);
}

int32_t CZVRAWSocket_C::Open(ZVRAWReceiveCallback callback, void* user, int32_t kind) {
  // The old thread is joined before the callback and user are replaced, so it never calls the new
  // callback.
  Close();
  callback_ = callback;
  user_ = user;
  const int32_t protocol = ZVRAWSocket_ProtocolOfKind(kind);
  if (protocol == 0) {
    // A raw IPv4 socket of protocol 0 is refused by Linux (EPROTONOSUPPORT).
    ZVLog_Printf(0, "CZVRAWSocket_C Open: kind %d has no protocol, raw socket not opened", kind);
    return 0;
  }
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    ZVLog_Printf(0, "CZVRAWSocket_C Open: raw socket of protocol %d refused [%d]", protocol, errno);
    return 0;
  }
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof(on)) != 0) {
    std::printf("setsockopt fail  ! \n");
    ::close(fd);
    return 0;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Bind text that does not parse falls back to the any-address, which the next step may then
  // replace with an interface address.
  if (::inet_pton(AF_INET, bind_ip_, &local.sin_addr) != 1) local.sin_addr.s_addr = INADDR_ANY;
  // Without an interface of its own (a loopback-only host) any address stays.
  if (local.sin_addr.s_addr == INADDR_ANY) FirstInterfaceAddress(&local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    ZVLog_Printf(0, "CZVRAWSocket_C Open: bind to %s failed [%d]", bind_ip_, errno);
    ::close(fd);
    return 0;
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof(kReceiveBuffer)) != 0) {
    std::printf("Failed to set raw socket receive buffer:%d \n", kReceiveBuffer);
  }
  // The thread looks at its stop token at least every 10 ms.
  const timeval wait{0, 10000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  fd_ = fd;
  // fd_ is set before the thread starts because Receive reads it at once; if the thread does not
  // start, the descriptor is closed and 0 returned.
  if (!ZVStartThread(&thread_, [this](std::stop_token st) { Receive(st); })) {
    ::close(fd_);
    fd_ = -1;
    return 0;
  }
  return 1;
}

int32_t CZVRAWSocket_C::Close() {
  // The descriptor is closed only after the thread has ended, so its number
  // cannot be reused under a read.
  ZVStopThread(&thread_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return 1;
}

void CZVRAWSocket_C::Receive(std::stop_token st) {
  std::vector<uint8_t> packet(kMaxPacket);
  while (!st.stop_requested()) {
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t n = ::recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n > 0) {
      // The callback sees the one reused buffer, which is rewritten by the next read; n is at most
      // 65535, so the cast to int32 cannot overflow.
      if (callback_ != nullptr) callback_(packet.data(), static_cast<int32_t>(n), kZVRAWSocketType, &from, user_);
      continue;
    }
    // The 10 ms SO_RCVTIMEO makes recvfrom fail with EAGAIN or EWOULDBLOCK, which brings the loop
    // back to its stop check.
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    // Any other error reaches the callback as a null packet of length 0 and ends the thread; the
    // descriptor stays open until Close.
    if (callback_ != nullptr) callback_(nullptr, 0, kZVRAWSocketType, nullptr, user_);
    break;
  }
}

ZVHRESULT CZVRAWSocket_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = static_cast<IZVRAWSocketInterface*>(new CZVRAWSocket_C());
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVRAWSocket_C_GetComObjInfo() {
  // A static local is initialized once and thread-safely, so the info is filled only on the first
  // call.
  static const bool filled = [] {
    ZVFillComObjInfo(&g_raw_info, CLSID_ZVRAWSocket, "ZV RAW socket", kZVCatNetwork, 1);
    return true;
  }();
  (void)filled;
  return &g_raw_info;
}
