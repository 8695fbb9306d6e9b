#include "av_com/protocol/ZVPlaceProof.h"

#include <utility>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/IZVUDPSocketInterface.h"
#include "av_com/net/ZVDatagramSeal.h"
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

ZVSipKey ZVPlaceProof_SealKey(uint64_t proof) {
  // Keyed by the proof, each half a pseudo-random function of a label of
  // its own: the tags it makes tell nothing of the proof, which also goes
  // over TCP in the re-attach.
  const ZVSipKey by_proof{proof, 0x6c6165732d76627aull};
  static constexpr char kFirst[] = "zvmeeting datagram seal key, first half";
  static constexpr char kSecond[] = "zvmeeting datagram seal key, second half";
  return ZVSipKey{ZVSipHash24(by_proof, kFirst, sizeof kFirst - 1), ZVSipHash24(by_proof, kSecond, sizeof kSecond - 1)};
}

uint64_t SZVProtocolAM_PlaceProof(SZVProtocolAM* am) { return am != nullptr ? am->place_proof.load() : 0; }

void SZVProtocolAM_ForgetPlace(SZVProtocolAM* am) {
  if (am == nullptr) return;
  am->place_proof.store(0);
  am->seal_datagrams.store(false);
}

void ZVPlaceProof_Take(SZVProtocolAM* am, uint64_t proof, bool seal_datagrams) {
  if (am == nullptr) return;
  am->place_proof.store(proof);
  am->seal_datagrams.store(proof != 0 && seal_datagrams);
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

void ZVPlaceProof_PrepareServerPeer(SZVProtocolAM* am, IZVUDPSocketInterface* udp, uint32_t address, uint16_t port) {
  if (am == nullptr || udp == nullptr) return;
  const uint64_t proof = SZVProtocolAM_PlaceProof(am);
  ZVUDPPeerInfo server{};
  server.id = 0;
  server.tag = static_cast<int64_t>(ZVPlaceProof_ProbeTag(proof));
  server.address = address;
  server.port = port;
  udp->AddPeer(&server);
  ZVDatagramSealing* sealing = ZVDatagramSealingOf(udp);
  if (sealing == nullptr) return;
  if (!am->seal_datagrams.load()) {
    sealing->StopSealing();
    return;
  }
  sealing->SealTo(address, port, SZVProtocolAM_OwnUserID(am), ZVPlaceProof_SealKey(proof));
  ZVLog_Printf(0, "CallServerUDP: datagrams to the room server go sealed");
}
