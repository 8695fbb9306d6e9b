// The proofs of members' places on the local meeting server: what a room
// login's answer gives a member, what the paths that speak for him must
// present, and what a client whose place ended without it (taken by another
// client of the account, or a chair's kick-out) is told when it comes back.
// The wire forms are the protocol's (av_com/protocol/ZVPlaceProof.h).
//
// Threads: the server's loop thread only, as every member's session.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "av_com/comHelper/ZVSipHash.h"
#include "av_com/net/ZVDatagramSeal.h"

// One member's place: kept in his session.
struct ZVPlace {
  // The proof of his place, new with every room login's answer: what binds
  // his other paths must carry it, as only his client has it.  0 while he
  // holds none: before his first room login, and once he left the room
  // himself or a chair put him out.
  uint64_t proof = 0;
  // The host of his room login (network order), which is the host of his
  // master login: only it may bind his other paths (UDP address, data
  // connection, re-attach).
  uint32_t host = 0;
  // The key of the seal on his datagrams (from the proof), and the
  // sequence numbers taken under it: each datagram is taken once.
  ZVSipKey seal_key;
  ZVReplayWindow seals_taken;
  // The seal on what the server sends to his data socket (another key of
  // the same proof) and its last sequence number.  Set by his first room
  // login and kept after his place ends, so nothing goes to his socket
  // unsealed while his client may still be taking seals.
  bool sealed_to_member = false;
  ZVSipKey member_key;
  uint64_t member_sequence = 0;
};

// How a place ended that its client did not give up: what that client is
// told whenever it presents the place's proof again.
struct ZVEndedPlace {
  enum class How : uint8_t {
    kTakenOver,  // a room login of another client of the account took it
    kKicked,     // a chair put the member out
  };
  How how = How::kTakenOver;
  // The limit time of a chair's kick-out.
  uint32_t limit = 0;
};

// The server's record of places that ended so: whatever presents such a
// proof again, however late and from wherever (a re-attach, the automatic
// room login after a lost link, under the same id or a guest's new one),
// is a client that was put out, and is told so rather than refused as a
// stranger, which it would take for a lost link and log in again.
class ZVPlaceProofs {
 public:
  // Ended places are kept for the server's life up to this many, the
  // oldest going first beyond: each one is a takeover by a signed-in
  // account or a chair's kick-out, never a stranger's doing, and 65,536
  // of them take about 3 MB.
  static constexpr size_t kMaxEnded = 65536;

  // A room login from host is accepted for the place; presented is the
  // proof it carried.  Unless it is the holder coming back, a place still
  // held (its proof not given up) ends as taken over.  The new proof.
  uint64_t Renew(ZVPlace& place, uint64_t presented, uint32_t host);
  // A chair put the holder out: his proof ends as kicked, with the limit.
  void Kick(ZVPlace& place, uint32_t limit);
  // The holder left by himself: his proof speaks for nothing any more, and
  // nobody's later sign-in takes it from anybody.
  static void GiveUp(ZVPlace& place) { place.proof = 0; }
  // How the place of the presented proof ended, or none (0 included).
  std::optional<ZVEndedPlace> Ended(uint64_t presented) const;
  size_t EndedCount() const { return ended_.size(); }

 private:
  void Note(uint64_t proof, ZVEndedPlace how);

  // By proof: a peer presents it, but only the server's own random proofs
  // are keys, so the tree's depth is its own.
  std::map<uint64_t, ZVEndedPlace> ended_;
  std::deque<uint64_t> order_;  // oldest first
};

// A new proof of a place: random from the kernel's generator, never 0.
uint64_t ZVPlace_NewProof();

// Whether presented is the proof of the place: the client that holds it
// comes back (a room login after a lost link).
bool ZVPlace_HolderBack(const ZVPlace& place, uint64_t presented);

// Whether a connection or datagram from `from` carrying `presented` speaks
// for the member who holds the place (the caller knows he is in a room):
// his login host, his place's proof.
bool ZVPlace_Proves(const ZVPlace& place, const sockaddr_in& from, uint64_t presented);

// Whether the tag of a UDP probe (the low half of a proof) is the place's.
bool ZVPlace_ProbeTagged(const ZVPlace& place, uint32_t tag);

// Why the sealed datagram b of n bytes (parsed into sealed) does not speak
// for the holder of the place, or null: then its sequence number is taken.
// The tag is computed only for a sequence number not taken yet.
const char* ZVPlace_OpenSeal(ZVPlace& place, const uint8_t* b, size_t n, const ZVSealed& sealed);

// The datagram of n bytes as it goes to the member's data socket: sealed
// under his place by the room server (sender 0) once a room login asked
// him for seals, else as it is.
std::vector<uint8_t> ZVPlace_SealForMember(ZVPlace& place, const uint8_t* datagram, size_t n);
