/*
 * Writes and reads the place proof on the wire, builds the packets that present it, and derives
 * the two datagram seal keys from it by SipHash. ZVPlaceHeld keeps the proof and the seal flag in
 * atomics; its packet builders and PrepareServerPeer read them back through Proof() and seal_.
 */
#include "av_com/protocol/ZVPlaceProof.h"

#include <utility>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/IZVUDPSocketInterface.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"

void ZVPlaceProof_Put(ZVByteAppender& out, uint64_t proof) {
  if (proof != 0) out.U64(proof);
}

uint64_t ZVPlaceProof_At(const uint8_t* p, size_t n, size_t at) {
  // at > n is tested first so n - at cannot wrap; e.g. n = 20, at = 16 leaves 4 bytes, under 8, so
  // 0.
  if (p == nullptr || at > n || n - at < kZVPlaceProofSize) return 0;
  ZVByteReader r(p + at, kZVPlaceProofSize);
  return r.GetU64();
}

std::vector<uint8_t> ZVPlaceProof_Packet(uint32_t word, uint32_t own_id, uint64_t proof) {
  // The appender starts with the command word, so the packet is word, id, then the proof only when
  // it is non-zero.
  ZVByteAppender o(word);
  o.U32(own_id);
  ZVPlaceProof_Put(o, proof);
  return std::move(o.b);
}

namespace {

// Keyed by the proof, each half a pseudo-random function of a label of its
// own: the tags it makes tell nothing of the proof, which also goes over
// TCP in the re-attach, and keys of other labels tell nothing of it.
template <size_t N1, size_t N2>
ZVSipKey KeyOfProof(uint64_t proof, const char (&first)[N1], const char (&second)[N2]) {
  // The proof is the first key half and a fixed constant the second; each label is then hashed
  // under that key.
  const ZVSipKey by_proof{proof, 0x6c6165732d76627aull};
  // N - 1 leaves out the string literal's terminating nul.
  return ZVSipKey{ZVSipHash24(by_proof, first, N1 - 1), ZVSipHash24(by_proof, second, N2 - 1)};
}

}  // namespace

ZVSipKey ZVPlaceProof_SealKey(uint64_t proof) {
  return KeyOfProof(proof, "zvmeeting datagram seal key, first half", "zvmeeting datagram seal key, second half");
}

ZVSipKey ZVPlaceProof_RoomSealKey(uint64_t proof) {
  return KeyOfProof(proof, "zvmeeting room server's datagram seal key, first half",
                    "zvmeeting room server's datagram seal key, second half");
}

void ZVPlaceHeld::Take(uint64_t proof, bool seal_datagrams) {
  proof_.store(proof);
  // No proof means no seal, whatever the answer's options asked.
  seal_.store(proof != 0 && seal_datagrams);
}

void ZVPlaceHeld::Forget() {
  proof_.store(0);
  seal_.store(false);
}

std::vector<uint8_t> ZVPlaceHeld::ReattachRequest(uint32_t own_id) const {
  return ZVPlaceProof_Packet(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiReattach), own_id, Proof());
}

std::vector<uint8_t> ZVPlaceHeld::DataOpening(uint32_t own_id) const {
  return ZVPlaceProof_Packet(ZVSessionCmdWord(CNT_OPEN_DATA_TCP, 0), own_id, Proof());
}

std::vector<uint8_t> ZVPlaceHeld::ExtraOpening(uint32_t own_id) const {
  const uint64_t proof = Proof();
  if (proof == 0) return {};
  return ZVPlaceProof_Packet(ZVLinkCmdWord(CNT_HEARTBEAT, 1), own_id, proof);
}

void ZVPlaceHeld::PrepareServerPeer(IZVUDPSocketInterface* udp, uint32_t own_id, uint32_t address,
                                    uint16_t port) const {
  if (udp == nullptr) return;
  const uint64_t proof = Proof();
  ZVUDPPeerInfo server{};
  server.id = 0;
  // Low 32 bits, e.g. proof 0x1122334455667788 gives tag 0x55667788.
  server.tag = static_cast<int64_t>(ZVPlaceProof_ProbeTag(proof));
  server.address = address;
  server.port = port;
  udp->AddPeer(&server);
  ZVDatagramSealing* sealing = ZVDatagramSealingOf(udp);
  if (sealing == nullptr) return;
  // Without the server's request, sealing is turned off on the socket.
  if (!seal_.load()) {
    sealing->StopSealing();
    return;
  }
  sealing->SealTo(address, port, own_id, ZVPlaceProof_SealKey(proof));
  // Datagrams from the server are opened under the room key, not the member's.
  sealing->OpenSealsFrom(address, port, kZVRoomServerSender, ZVPlaceProof_RoomSealKey(proof));
  ZVLog_Printf(0, "CallServerUDP: datagrams to and from the room server go sealed");
}
