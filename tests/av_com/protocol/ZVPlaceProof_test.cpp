// The wire forms of the proof of a member's place: the packets that speak
// for him carry his id and the proof when there is one, a proof is read only
// where all its bytes are, and each proof has a seal key of its own.
#include "av_com/protocol/ZVPlaceProof.h"

#include <gtest/gtest.h>

#include "WireBytes.h"

namespace {

// What speaks for the own user carries his id and the proof when there is
// one; without one, the packet is the 8 bytes an old server reads.
TEST(ProofPacket, IdThenProofWhenGiven) {
  EXPECT_EQ(ZVPlaceProof_Packet(0x02315200, 1002, 0), Hex("00523102 EA030000"));
  EXPECT_EQ(ZVPlaceProof_Packet(0x02311E00, 1002, 0x8877665544332211ull), Hex("001E3102 EA030000 1122334455667788"));
}

TEST(ProofPacket, AProofIsReadOnlyWhereAllOfItIs) {
  const Bytes packet = Hex("001E3102 EA030000 1122334455667788");
  struct Row {
    const char* name;
    size_t length;
    size_t at;
    uint64_t proof;
  };
  const Row rows[] = {
      {"whole", packet.size(), kZVPlaceProofAfterId, 0x8877665544332211ull},
      {"cut by one byte", packet.size() - 1, kZVPlaceProofAfterId, 0},
      {"none behind the id", kZVPlaceProofAfterId, kZVPlaceProofAfterId, 0},
      {"offset beyond the packet", packet.size(), packet.size() + 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVPlaceProof_At(packet.data(), r.length, r.at), r.proof);
  }
  EXPECT_EQ(ZVPlaceProof_At(nullptr, 16, 0), 0u);
}

// The seal's key is the same at both ends for one proof, and another for a
// proof one bit away; neither half is the proof.
TEST(PlaceSealKey, OneKeyPerProof) {
  const uint64_t proof = 0x8877665544332211ull;
  const ZVSipKey key = ZVPlaceProof_SealKey(proof);
  EXPECT_EQ(ZVPlaceProof_SealKey(proof).k0, key.k0);
  EXPECT_EQ(ZVPlaceProof_SealKey(proof).k1, key.k1);
  EXPECT_NE(key.k0, proof);
  EXPECT_NE(key.k1, proof);
  EXPECT_NE(key.k0, key.k1);
  for (int bit = 0; bit < 64; ++bit) {
    const ZVSipKey other = ZVPlaceProof_SealKey(proof ^ (1ull << bit));
    EXPECT_TRUE(other.k0 != key.k0 && other.k1 != key.k1) << bit;
  }
}

}  // namespace
