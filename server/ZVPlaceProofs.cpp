#include "server/ZVPlaceProofs.h"

#include <random>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVPlaceProof.h"

uint64_t ZVPlaceProofs::Renew(ZVPlace& place, uint64_t presented, uint32_t host) {
  if (place.proof != 0 && !ZVPlace_HolderBack(place, presented)) {
    Note(place.proof, ZVEndedPlace{ZVEndedPlace::How::kTakenOver, 0});
  }
  place.proof = ZVPlace_NewProof();
  place.host = host;
  place.seal_key = ZVPlaceProof_SealKey(place.proof);
  place.seals_taken = ZVReplayWindow{};
  return place.proof;
}

void ZVPlaceProofs::Kick(ZVPlace& place, uint32_t limit) {
  if (place.proof != 0) Note(place.proof, ZVEndedPlace{ZVEndedPlace::How::kKicked, limit});
  place.proof = 0;
}

std::optional<ZVEndedPlace> ZVPlaceProofs::Ended(uint64_t presented) const {
  if (presented == 0) return std::nullopt;
  auto it = ended_.find(presented);
  if (it == ended_.end()) return std::nullopt;
  return it->second;
}

void ZVPlaceProofs::Note(uint64_t proof, ZVEndedPlace how) {
  if (!ended_.emplace(proof, how).second) return;
  order_.push_back(proof);
  if (order_.size() <= kMaxEnded) return;
  ended_.erase(order_.front());
  order_.pop_front();
  ZVLog_Printf(0, "MeetingServer: more than %zu ended places; the oldest is forgotten", kMaxEnded);
}

uint64_t ZVPlace_NewProof() {
  // The kernel's generator: a proof must not follow from earlier ones.
  std::random_device device;
  uint64_t proof = 0;
  while (proof == 0) proof = (static_cast<uint64_t>(device()) << 32) | device();
  return proof;
}

bool ZVPlace_HolderBack(const ZVPlace& place, uint64_t presented) { return presented != 0 && presented == place.proof; }

bool ZVPlace_Proves(const ZVPlace& place, const sockaddr_in& from, uint64_t presented) {
  return place.proof != 0 && presented == place.proof && from.sin_addr.s_addr == place.host;
}

bool ZVPlace_ProbeTagged(const ZVPlace& place, uint32_t tag) { return tag == ZVPlaceProof_ProbeTag(place.proof); }

const char* ZVPlace_OpenSeal(ZVPlace& place, const uint8_t* b, size_t n, const ZVSealed& sealed) {
  if (place.proof == 0) return "he holds no place";
  if (!place.seals_taken.Fresh(sealed.sequence)) return "its sequence number was taken or is too old";
  if (!ZVSeal_TagHolds(place.seal_key, b, n, sealed.tag)) return "without the seal of his place";
  place.seals_taken.Take(sealed.sequence);
  return nullptr;
}
