/*
 * Keeps each member's place proof and the record of places that ended without their holder
 * leaving. Renew draws a fresh random proof, binds the login host and derives both seal keys from
 * it, first noting the old proof as taken over unless the same client presents it. Kick notes the
 * proof as kicked. Note stores each ended proof once, bounded by kMaxEnded with the oldest dropped
 * first, and Ended answers a client that presents it later. The free functions check proofs,
 * hosts, probe tags and incoming seals, and seal outgoing datagrams.
 */
#include "server/ZVPlaceProofs.h"

#include <random>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVPlaceProof.h"

uint64_t ZVPlaceProofs::Renew(ZVPlace& place, uint64_t presented, uint32_t host) {
  // Proof 0 means no place is held, so nothing is noted; a presented proof equal to the current
  // one is the holder returning, whose old proof is replaced silently.
  if (place.proof != 0 && !ZVPlace_HolderBack(place, presented)) {
    Note(place.proof, ZVEndedPlace{ZVEndedPlace::How::kTakenOver, 0});
  }
  place.proof = ZVPlace_NewProof();
  place.host = host;
  place.seal_key = ZVPlaceProof_SealKey(place.proof);
  // A fresh window, as sequence numbers under the new key start over.
  place.seals_taken = ZVReplayWindow{};
  // Every room login's answer asks for seals: from now on what goes to
  // him is sealed under the new place, whatever he held before.
  place.member_key = ZVPlaceProof_RoomSealKey(place.proof);
  // SealForMember pre-increments, so the first sealed datagram carries sequence 1.
  place.member_sequence = 0;
  place.sealed_to_member = true;
  return place.proof;
}

void ZVPlaceProofs::Kick(ZVPlace& place, uint32_t limit) {
  if (place.proof != 0) Note(place.proof, ZVEndedPlace{ZVEndedPlace::How::kKicked, limit});
  // sealed_to_member and member_key stay set, so later datagrams to his socket remain sealed.
  place.proof = 0;
}

std::optional<ZVEndedPlace> ZVPlaceProofs::Ended(uint64_t presented) const {
  if (presented == 0) return std::nullopt;
  auto it = ended_.find(presented);
  if (it == ended_.end()) return std::nullopt;
  return it->second;
}

void ZVPlaceProofs::Note(uint64_t proof, ZVEndedPlace how) {
  // A proof noted already keeps its first ending and is not queued twice, so order_ and ended_
  // stay the same size.
  if (!ended_.emplace(proof, how).second) return;
  order_.push_back(proof);
  // At 65,537 entries the front, oldest proof is erased from both.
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
  // A place without a proof proves nothing, even when 0 is presented.
  return place.proof != 0 && presented == place.proof && from.sin_addr.s_addr == place.host;
}

bool ZVPlace_ProbeTagged(const ZVPlace& place, uint32_t tag) { return tag == ZVPlaceProof_ProbeTag(place.proof); }

const char* ZVPlace_OpenSeal(ZVPlace& place, const uint8_t* b, size_t n, const ZVSealed& sealed) {
  // Nothing is checked or taken without a place to hold the seal key.
  if (place.proof == 0) return "he holds no place";
  switch (ZVSeal_Take(place.seal_key, place.seals_taken, b, n, sealed)) {
    case ZVSealVerdict::kOpened:
      return nullptr;
    case ZVSealVerdict::kReplayed:
      return "its sequence number was taken or is too old";
    default:
      return "without the seal of his place";
  }
}

std::vector<uint8_t> ZVPlace_SealForMember(ZVPlace& place, const uint8_t* datagram, size_t n) {
  if (!place.sealed_to_member) return std::vector<uint8_t>(datagram, datagram + n);
  return ZVSeal_Wrap(place.member_key, kZVRoomServerSender, ++place.member_sequence, datagram, n);
}
