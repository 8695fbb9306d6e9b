#include "server/ZVPlaceProofs.h"

#include <algorithm>
#include <random>

#include "av_com/protocol/ZVPlaceProof.h"

uint64_t ZVPlace_NewProof() {
  // The kernel's generator: a proof must not follow from earlier ones.
  std::random_device device;
  uint64_t proof = 0;
  while (proof == 0) proof = (static_cast<uint64_t>(device()) << 32) | device();
  return proof;
}

bool ZVPlace_HolderBack(const ZVPlace& place, uint64_t presented) { return presented != 0 && presented == place.proof; }

bool ZVPlace_WasTakenOver(const ZVPlace& place, uint64_t presented) {
  return presented != 0 && std::find(place.taken.begin(), place.taken.end(), presented) != place.taken.end();
}

uint64_t ZVPlace_Renew(ZVPlace& place, uint64_t presented, uint32_t host) {
  if (place.proof != 0 && !ZVPlace_HolderBack(place, presented)) {
    place.taken.push_back(place.proof);
    if (place.taken.size() > kZVTakenProofs) place.taken.pop_front();
  }
  place.proof = ZVPlace_NewProof();
  place.host = host;
  return place.proof;
}

bool ZVPlace_Proves(const ZVPlace& place, const sockaddr_in& from, uint64_t presented) {
  return place.proof != 0 && presented == place.proof && from.sin_addr.s_addr == place.host;
}

bool ZVPlace_ProbeTagged(const ZVPlace& place, uint32_t tag) { return tag == ZVPlaceProof_ProbeTag(place.proof); }
