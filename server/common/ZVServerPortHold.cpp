/*
 * Reserves port numbers by binding a socket to each without listening, and keeps each socket with
 * its port in held_ until one of the Release overloads closes it.
 */
#include "server/common/ZVServerPortHold.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "av_com/comHelper/ZVLog.h"
#include "server/common/ZVServerLoop.h"

bool ZVServerPortHold::Hold(in_addr address, uint16_t port, int type, const char* server) {
  // Binding port 0 would take an ephemeral number instead of the given one, so port 0 is skipped
  // and still counts as success.
  if (port == 0) return true;
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ZVLog_Printf(0, "%s: cannot hold port %u (socket errno %d)", server, port, errno);
    return false;
  }
  const int one = 1;
  // The option takes effect only for the bind below, so it has to be set before that bind; its
  // result is not checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = address;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ZVLog_Printf(0, "%s: cannot hold %s while down (errno %d)", server, ZVServerPeerText(a).c_str(), errno);
    close(fd);
    return false;
  }
  held_.push_back({fd, port});
  return true;
}

void ZVServerPortHold::Release(uint16_t port) {
  // The same port can be held once for each socket type, so every matching entry is closed inside
  // the predicate before erase drops it.
  const auto gone = std::remove_if(held_.begin(), held_.end(), [port](const Held& h) {
    if (h.port != port) return false;
    close(h.fd);
    return true;
  });
  held_.erase(gone, held_.end());
}

void ZVServerPortHold::Release() {
  for (const Held& h : held_) close(h.fd);
  held_.clear();
}
