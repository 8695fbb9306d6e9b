// The proof of a member's place in a room: its wire forms, which the room
// server reads and writes too, and the session's rules for presenting it.
//
// The room server gives a member a new proof with every room login's answer
// (64 bits, never 0; a server that gives none writes none).  Whatever speaks
// for him on another path carries it after his own id: the re-attach
// request, the data connection's CNT_OPEN_DATA_TCP and the CNT_HEARTBEAT
// d = 1 that opens any other connection of his to the room server; the tag
// of his UDP probe is its low 32 bits.  A room login of a client that lost
// its link carries the proof of the place it held behind the login's JSON
// text, so the server can tell it from a new sign-in, and tell a client
// whose place ended (taken by another client of the account, or a chair's
// kick-out) that it was put out.  A secret: never logged.
//
// Behind the proof the answer may carry a 32-bit word of place options:
// kZVPlaceSealDatagrams asks the member to seal every datagram he sends to
// the room server's data port (av_com/net/ZVDatagramSeal.h) under a key
// both ends derive from the proof, so that nobody who can only forge his
// address speaks for him; and tells him that the server seals all it sends
// him from that port under a second key of the proof, so that he takes
// nothing from there that nobody sealed, however well its address is
// forged.  A server that does not ask is sent datagrams as they always
// went, and taken as it always was.
//
// Threads: ZVPlaceHeld takes and reads atomics, from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/comHelper/ZVSipHash.h"

class IZVUDPSocketInterface;
class ZVByteAppender;

// ---- wire forms ----

inline constexpr size_t kZVPlaceProofSize = 8;
// Where a packet that speaks for a member carries the proof: after its word
// and his id.
inline constexpr size_t kZVPlaceProofAfterId = 8;
// Where the room login answer's payload (CNT_ACK_LOGINCLS, word left out)
// carries it: after room id, two ports and the address seen.
inline constexpr size_t kZVPlaceProofInLoginAnswer = 16;
// The place options word behind it, and its bits.
inline constexpr size_t kZVPlaceOptionsInLoginAnswer = 24;
inline constexpr uint32_t kZVPlaceSealDatagrams = 0x1;

// Appends the proof, 8 bytes little-endian; nothing for 0 (none given, or a
// new sign-in), so an old peer never sees it.
void ZVPlaceProof_Put(ZVByteAppender& out, uint64_t proof);
// The proof at offset `at` of p, or 0 when fewer than 8 bytes are there (a
// peer that gives none, or one cut short).
uint64_t ZVPlaceProof_At(const uint8_t* p, size_t n, size_t at);
// A packet that speaks for own_id on a connection to the room server: the
// word, the id and the proof when there is one.
std::vector<uint8_t> ZVPlaceProof_Packet(uint32_t word, uint32_t own_id, uint64_t proof);
// The tag of a UDP probe of the member's data socket.
inline uint32_t ZVPlaceProof_ProbeTag(uint64_t proof) { return static_cast<uint32_t>(proof); }
// The key that seals the member's datagrams: a function of the proof that
// gives nothing of it away, different from every other use of it.
ZVSipKey ZVPlaceProof_SealKey(uint64_t proof);
// The key that seals the room server's datagrams to the member: another
// function of the proof, so no datagram of the member's opens as the
// server's when it is sent back to him.
ZVSipKey ZVPlaceProof_RoomSealKey(uint64_t proof);

// ---- the session's proof ----

// The proof of the place the session holds, or held until its link was
// lost, and whether the room server asked for sealed datagrams; kept in the
// protocol object (SZVProtocolAM::place).  The session's own re-login after
// a loss presents it; a kick-out and the owner's own login forget it.
class ZVPlaceHeld {
 public:
  // The room login answer's proof (0: none given) becomes the session's:
  // before the data paths open, since they prove the place with it.
  void Take(uint64_t proof, bool seal_datagrams);
  // The next room login is a new sign-in, not the return of the client
  // that held the place: it presents no proof.
  void Forget();
  // The proof held (0: none): what a room login presents, the client that
  // held the place coming back after its link was lost.
  uint64_t Proof() const { return proof_.load(); }
  // Whether the room server asked for seals: then nothing from its
  // address is the room's unless it came opened from its seal.
  bool Sealed() const { return seal_.load(); }
  // The re-attach request (CNT_MULTI_CMD d = 0): without the proof the
  // server takes it for a stranger's.
  std::vector<uint8_t> ReattachRequest(uint32_t own_id) const;
  // CNT_OPEN_DATA_TCP, the data connection's first packet.
  std::vector<uint8_t> DataOpening(uint32_t own_id) const;
  // CNT_HEARTBEAT d = 1 that opens another connection of the member to the
  // room server; empty without a proof (a server that gives none binds
  // such a connection by what it carries).
  std::vector<uint8_t> ExtraOpening(uint32_t own_id) const;
  // The room server as peer 0 of the data socket, its probe tagged with
  // the proof's low half, and, when the server asked for seals, what goes
  // to address:port (network order) sealed and what comes from there taken
  // only sealed by the server.  Before the socket's probe, whose answer
  // comes sealed.
  void PrepareServerPeer(IZVUDPSocketInterface* udp, uint32_t own_id, uint32_t address, uint16_t port) const;

 private:
  std::atomic<uint64_t> proof_{0};
  std::atomic<bool> seal_{false};
};
