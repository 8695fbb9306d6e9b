// The wire forms of the proof of a member's place: the packets that speak
// for him carry his id and the proof when there is one, a proof is read only
// where all its bytes are, and each proof has a seal key of its own.
#include "av_com/protocol/ZVPlaceProof.h"

#include <gtest/gtest.h>

#include "WireBytes.h"
#include "av_com/net/ZVDatagramSeal.h"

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

// The room server seals what it sends the member under a key of its own:
// a datagram the member sealed, sent back to him, does not open as the
// server's, nor does the server's open as his.
TEST(PlaceSealKey, EachWayItsOwnKey) {
  const uint64_t proof = 0x8877665544332211ull;
  const ZVSipKey member = ZVPlaceProof_SealKey(proof);
  const ZVSipKey room = ZVPlaceProof_RoomSealKey(proof);
  EXPECT_TRUE(room.k0 != member.k0 && room.k1 != member.k1);
  EXPECT_EQ(ZVPlaceProof_RoomSealKey(proof).k0, room.k0);
  EXPECT_EQ(ZVPlaceProof_RoomSealKey(proof).k1, room.k1);
  EXPECT_TRUE(room.k0 != proof && room.k1 != proof);
  const Bytes inner = {'C', 'C', 0, 0, 0};
  struct Row {
    const char* name;
    ZVSipKey sealed_with;
    uint32_t sender;
    ZVSipKey opened_with;
    uint32_t expected_sender;
    bool opens;
  };
  const Row rows[] = {
      {"the server's to the member", room, kZVRoomServerSender, room, kZVRoomServerSender, true},
      {"the member's to the server", member, 1002, member, 1002, true},
      {"the member's own sent back as the server's", member, 1002, room, kZVRoomServerSender, false},
      {"the member's own with the server's sender id", member, kZVRoomServerSender, room, kZVRoomServerSender, false},
      {"the server's taken as the member's", room, kZVRoomServerSender, member, 1002, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes sealed = ZVSeal_Wrap(r.sealed_with, r.sender, 1, inner.data(), inner.size());
    ZVSealOpening opening(r.opened_with, r.expected_sender);
    ZVSealed parts;
    EXPECT_EQ(opening.Open(sealed.data(), sealed.size(), &parts) == ZVSealVerdict::kOpened, r.opens);
  }
}

}  // namespace
