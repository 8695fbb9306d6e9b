// The proofs of members' places on the local meeting server: what a room
// login's answer gives a member, what the paths that speak for him must
// present, and what a client whose place went to another client of the
// account is told when it comes back.  The wire forms are the protocol's
// (av_com/protocol/ZVPlaceProof.h).
//
// Threads: the server's loop thread only, as every member's session.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>

// One member's place: kept in his session.
struct ZVPlace {
  // The proof of his place, new with every room login's answer: what binds
  // his other paths must carry it, as only his client has it.  0 before
  // the first room login.
  uint64_t proof = 0;
  // The host of his room login (network order), which is the host of his
  // master login: only it may bind his other paths (UDP address, data
  // connection, re-attach).
  uint32_t host = 0;
  // Proofs of places that a later room login took over (another client of
  // the account, or this one signing in anew): whatever presents one again,
  // however late and from wherever, is a client that was put out, and is
  // told so rather than refused as a stranger.  The newest last, at most
  // kZVTakenProofs.
  std::deque<uint64_t> taken;
};

// Taken-over proofs kept per account: more clients than this that all lost
// the place and never came back are not a real account's.
inline constexpr size_t kZVTakenProofs = 32;

// A new proof of a place: random from the kernel's generator, never 0.
uint64_t ZVPlace_NewProof();

// Whether presented is the proof of the place: the client that holds it
// comes back (a room login after a lost link).
bool ZVPlace_HolderBack(const ZVPlace& place, uint64_t presented);

// Whether presented is the proof of a place of this member that a later
// room login took.
bool ZVPlace_WasTakenOver(const ZVPlace& place, uint64_t presented);

// A room login from host is accepted: unless it is the holder coming back,
// the place's proof so far counts as taken; the place gets a new proof.
// The new proof.
uint64_t ZVPlace_Renew(ZVPlace& place, uint64_t presented, uint32_t host);

// Whether a connection or datagram from `from` carrying `presented` speaks
// for the member who holds the place (the caller knows he is in a room):
// his login host, his place's proof.
bool ZVPlace_Proves(const ZVPlace& place, const sockaddr_in& from, uint64_t presented);

// Whether the tag of a UDP probe (the low half of a proof) is the place's.
bool ZVPlace_ProbeTagged(const ZVPlace& place, uint32_t tag);
