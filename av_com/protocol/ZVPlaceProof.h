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
// whose place was taken that it was put out.  A secret: never logged.
//
// Threads: the session functions take and read one atomic of the protocol
// object, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ZVByteAppender;
struct SZVProtocolAM;

// ---- wire forms ----

inline constexpr size_t kZVPlaceProofSize = 8;
// Where a packet that speaks for a member carries the proof: after its word
// and his id.
inline constexpr size_t kZVPlaceProofAfterId = 8;
// Where the room login answer's payload (CNT_ACK_LOGINCLS, word left out)
// carries it: after room id, two ports and the address seen.
inline constexpr size_t kZVPlaceProofInLoginAnswer = 16;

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

// ---- the session's proof ----

// The proof of the place the session holds or last held (0: none).
uint64_t SZVProtocolAM_PlaceProof(SZVProtocolAM* am);
// The next room login is a new sign-in, not the return of the client that
// held the place: it presents no proof.  The owner's own login and a
// kick-out (the place is gone) forget it.
void SZVProtocolAM_ForgetPlace(SZVProtocolAM* am);
// The room login answer's proof becomes the session's: before the data
// paths open, since they prove the place with it.
void ZVPlaceProof_Take(SZVProtocolAM* am, uint64_t proof);
// The proof a room login presents: that of the place this client held
// before its link was lost, or 0 for a new sign-in.
uint64_t ZVPlaceProof_Held(SZVProtocolAM* am);
// The re-attach request (CNT_MULTI_CMD d = 0): without the proof the server
// takes it for a stranger's.
std::vector<uint8_t> ZVPlaceProof_ReattachRequest(SZVProtocolAM* am);
// CNT_OPEN_DATA_TCP, the data connection's first packet.
std::vector<uint8_t> ZVPlaceProof_DataOpening(SZVProtocolAM* am);
// CNT_HEARTBEAT d = 1 that opens another connection of the member to the
// room server; empty without a proof (a server that gives none binds such a
// connection by what it carries).
std::vector<uint8_t> ZVPlaceProof_ExtraOpening(SZVProtocolAM* am);
