#include "av_com/protocol/ZVPlaceProof.h"

#include <utility>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"

void ZVPlaceProof_Put(ZVByteAppender& out, uint64_t proof) {
  if (proof != 0) out.U64(proof);
}

uint64_t ZVPlaceProof_At(const uint8_t* p, size_t n, size_t at) {
  if (p == nullptr || at > n || n - at < kZVPlaceProofSize) return 0;
  ZVByteReader r(p + at, kZVPlaceProofSize);
  return r.GetU64();
}

std::vector<uint8_t> ZVPlaceProof_Packet(uint32_t word, uint32_t own_id, uint64_t proof) {
  ZVByteAppender o(word);
  o.U32(own_id);
  ZVPlaceProof_Put(o, proof);
  return std::move(o.b);
}

uint64_t SZVProtocolAM_PlaceProof(SZVProtocolAM* am) { return am != nullptr ? am->place_proof.load() : 0; }

void SZVProtocolAM_ForgetPlace(SZVProtocolAM* am) {
  if (am != nullptr) am->place_proof.store(0);
}

void ZVPlaceProof_Take(SZVProtocolAM* am, uint64_t proof) {
  if (am != nullptr) am->place_proof.store(proof);
}

uint64_t ZVPlaceProof_Held(SZVProtocolAM* am) { return SZVProtocolAM_PlaceProof(am); }

std::vector<uint8_t> ZVPlaceProof_ReattachRequest(SZVProtocolAM* am) {
  return ZVPlaceProof_Packet(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiReattach), SZVProtocolAM_OwnUserID(am),
                             SZVProtocolAM_PlaceProof(am));
}

std::vector<uint8_t> ZVPlaceProof_DataOpening(SZVProtocolAM* am) {
  return ZVPlaceProof_Packet(ZVSessionCmdWord(CNT_OPEN_DATA_TCP, 0), SZVProtocolAM_OwnUserID(am),
                             SZVProtocolAM_PlaceProof(am));
}

std::vector<uint8_t> ZVPlaceProof_ExtraOpening(SZVProtocolAM* am) {
  const uint64_t proof = SZVProtocolAM_PlaceProof(am);
  if (proof == 0) return {};
  return ZVPlaceProof_Packet(ZVLinkCmdWord(CNT_HEARTBEAT, 1), SZVProtocolAM_OwnUserID(am), proof);
}
