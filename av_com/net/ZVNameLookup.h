// Name look-ups that end within a deadline.  getaddrinfo cannot be told a
// time-out: a resolver that never answers keeps it for as long as the
// system's resolver settings say (many seconds per server and attempt).
// Here the look-up runs on a worker of its own and the caller waits for it
// only until the deadline or its stop; a look-up given up on finishes on
// its worker, which owns everything it uses and frees it when it ends.  At
// most kZVNameLookupMaxWorkers workers run at once; past that, a look-up
// of a name fails at once rather than piling up threads behind a resolver
// that does not answer.
//
// Literal addresses never wait: they are converted on the caller's thread.
//
// Any thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "av_com/net/ZVProxyHandshake.h"

inline constexpr int kZVNameLookupMaxWorkers = 16;

struct ZVLookedUpAddress {
  sockaddr_storage address{};
  socklen_t size = 0;
};

enum class ZVNameLookupResult {
  kFound,     // at least one address
  kNotFound,  // the resolver answered without an address (or failed)
  kExpired,   // the deadline came first
  kStopped,   // the caller's stop came first
  kBusy,      // kZVNameLookupMaxWorkers look-ups are still running
};

// The host's stream-socket addresses for port (family AF_INET, AF_INET6 or
// AF_UNSPEC), in the resolver's order.
ZVNameLookupResult ZVNameLookup(const std::string& host, int32_t port, int family, const ZVProxyDeadline& deadline,
                                const std::stop_token& stop, std::vector<ZVLookedUpAddress>* out);

// Workers still running, those given up on included.
int ZVNameLookup_Running();
