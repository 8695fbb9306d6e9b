/*
 * Resolves a host to stream-socket addresses for a port, bounded by a request's deadline and a
 * stop token. A literal address is parsed on the calling thread; a name goes to a detached worker
 * thread running getaddrinfo, whose result is handed over through a Lookup shared by both under
 * its lock and condition. The caller waits until the worker is done, the stop fires or the
 * deadline passes; in the last two cases it returns while the worker keeps running and later
 * writes into the still-alive Lookup. g_running counts live workers across all callers, so a
 * hanging resolver cannot pile up threads without bound.
 */
#include "av_com/net/ZVNameLookup.h"

#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// Workers started and not yet ended, across all look-ups; ZVNameLookup_Running reports it.
std::atomic<int> g_running{0};

// One look-up, shared by its worker and its caller; whichever lets go last
// frees it.
struct Lookup {
  ZVMutex lock;
  ZVCondition ended;
  bool done ZV_GUARDED_BY(lock) = false;
  bool stopped ZV_GUARDED_BY(lock) = false;
  // EAI_FAIL until the worker stores getaddrinfo's own result.
  int rc ZV_GUARDED_BY(lock) = EAI_FAIL;
  std::vector<ZVLookedUpAddress> found ZV_GUARDED_BY(lock);
};

addrinfo Hints(int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV: the service is always a decimal port string, so no service database is
  // consulted.
  hints.ai_flags = AI_NUMERICSERV | flags;
  return hints;
}

// getaddrinfo's answer as copies; rc as it returned.
int Resolve(const std::string& host, const std::string& service, const addrinfo& hints,
            std::vector<ZVLookedUpAddress>* out) {
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Entries without an address, or larger than the copy's storage, are skipped rather than
    // overflowing it.
    if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ZVLookedUpAddress copy;
    std::memcpy(&copy.address, a->ai_addr, a->ai_addrlen);
    copy.size = a->ai_addrlen;
    out->push_back(copy);
  }
  ::freeaddrinfo(list);
  return 0;
}

}  // namespace

ZVNameLookupResult ZVNameLookup(const std::string& host, int32_t port, int family, const ZVProxyDeadline& deadline,
                                const std::stop_token& stop, std::vector<ZVLookedUpAddress>* out) {
  out->clear();
  const std::string service = std::to_string(port);
  // A literal address asks no resolver.
  if (Resolve(host, service, Hints(family, AI_NUMERICHOST), out) == 0) {
    // A literal that parses but yields nothing counts as not found, not as a name to resolve.
    return out->empty() ? ZVNameLookupResult::kNotFound : ZVNameLookupResult::kFound;
  }
  out->clear();
  // The slot is taken before the check and given back on refusal, so racing callers never have
  // more than kZVNameLookupMaxWorkers workers running.
  if (g_running.fetch_add(1) >= kZVNameLookupMaxWorkers) {
    g_running.fetch_sub(1);
    ZVLog_Printf(0, "name look-up of %s refused: %d look-ups still running", ZVLog_Escape(host).c_str(),
                 kZVNameLookupMaxWorkers);
    return ZVNameLookupResult::kBusy;
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    // The worker holds its own shared_ptr, so a caller that returned early on stop or deadline
    // leaves the Lookup alive until the worker ends; host and service are captured as copies.
    std::thread([lookup, host, service, hints = Hints(family, 0)] {
      std::vector<ZVLookedUpAddress> found;
      const int rc = Resolve(host, service, hints, &found);
      {
        std::scoped_lock lock(lookup->lock);
        lookup->rc = rc;
        lookup->found = std::move(found);
        lookup->done = true;
      }
      lookup->ended.notify_all();
      g_running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not be created: the reserved slot is given back.
    g_running.fetch_sub(1);
    ZVLog_Printf(0, "name look-up of %s: no worker", ZVLog_Escape(host).c_str());
    return ZVNameLookupResult::kNotFound;
  }
  // The caller's stop wakes the wait; the callback ends before this
  // function returns, so it never outlives what it touches.
  std::stop_callback wake(stop, [&lookup] {
    {
      std::scoped_lock lock(lookup->lock);
      lookup->stopped = true;
    }
    lookup->ended.notify_all();
  });
  std::unique_lock lock(lookup->lock);
  for (;;) {
    // done is checked before stopped, so a result that arrived together with the stop is still
    // used.
    if (lookup->done) break;
    if (lookup->stopped) return ZVNameLookupResult::kStopped;
    const int32_t remaining = deadline.Remaining();
    if (remaining <= 0) {
      ZVLog_Printf(0, "name look-up of %s unanswered at the request's deadline", ZVLog_Escape(host).c_str());
      return ZVNameLookupResult::kExpired;
    }
    // Wake-ups of any kind only loop back to re-check; the remaining time is re-read each round.
    lookup->ended.wait_for(lock, std::chrono::milliseconds(remaining));
  }
  // A resolver error and an empty answer both count as not found.
  if (lookup->rc != 0 || lookup->found.empty()) return ZVNameLookupResult::kNotFound;
  *out = std::move(lookup->found);
  return ZVNameLookupResult::kFound;
}

int ZVNameLookup_Running() { return g_running.load(); }
