// Loopback addresses that stand for hosts of their own, for tests whose
// clients (the SDK's, which never choose their source address) must reach
// a server from different addresses: each address gets a /32 of its own on
// lo, so the kernel makes it the source of every connection and datagram
// to it.  A server listening on 0.0.0.0 then sees a client that talks to it
// at 127.0.0.141 as a host at 127.0.0.141.
//
// Only inside the test run's loopback-only network namespace (where lo is
// the only interface and the tests run as root); called from a test's own
// thread before its clients start.  Adding an address that is there already
// changes nothing, so tests that share one need no order.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

// True when every address is its own source now; otherwise false with the
// reason in why (the caller skips the test).
inline bool ZvLoopbackHosts(std::initializer_list<const char*> addresses, std::string* why) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    *why = "no interface list";
    return false;
  }
  bool only_loopback = true;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next)
    only_loopback = only_loopback && strcmp(i->ifa_name, "lo") == 0;
  freeifaddrs(list);
  if (!only_loopback) {
    *why = "not in a loopback-only network namespace";
    return false;
  }
  for (const char* address : addresses) {
    const std::string add = std::string("ip addr add ") + address + "/32 dev lo 2>/dev/null";
    (void)std::system(add.c_str());
    // A connection to the address must come from it.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &at.sin_addr) != 1) {
      *why = std::string("not an address: ") + address;
      return false;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t size = sizeof at;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const bool came_from_it =
        listener >= 0 && client >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) == 0 &&
        connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(client, reinterpret_cast<sockaddr*>(&from), &from_size) == 0 &&
        from.sin_addr.s_addr == at.sin_addr.s_addr;
    if (listener >= 0) close(listener);
    if (client >= 0) close(client);
    if (!came_from_it) {
      *why = std::string("connections to ") + address + " do not come from it (no right to add it to lo?)";
      return false;
    }
  }
  return true;
}
