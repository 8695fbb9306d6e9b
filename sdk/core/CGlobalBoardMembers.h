// Who a whiteboard record speaks for, as the board of the session knows
// members (ZVEWBMember, CZVEWBData_C.h): by who the server relays them
// as, never by a field they write.
//
// A member signed in to an account holds what he draws by his account:
// one account is one member in a room, and its id stays its own across
// a server's return, so he may still take back what he drew before it.
// A guest holds what he draws by his id while the user stays in the room:
// the server gives a guest id once in its life, so his stays in the room
// (he may leave and enter again under it) are one member, who holds one
// share of the board.  A server that came back hands guests' ids out
// again in the order they return, so nothing ties a guest to what an id
// drew before; every return is a new stay of the user too (his own
// presence, CUserList.h, is new), and so what a guest drew before it is
// nobody's now.
//
// What he may take off: the chair's powers (a chair, an assistant or a
// type-15 user) take off any graph and clear pages; the whiteboard right
// (ST_WB) or the speaker's (ST_SPEAKER) lets a member take back what he
// drew; anyone else takes off nothing.
//
// Threads: any; takes the session lock, so never with it held.
#pragma once

#include <cstdint>

#include "av_com/files/CZVEWBData_C.h"

struct ZVMStatus;

// What a signed-in account holds is marked with this bit beside its id.
inline constexpr uint64_t kCGlobalBoardAccountHolder = uint64_t{1} << 63;
// What a guest holds: this bit, the user's own stay (the low 28 bits of
// his presence) above bit 32, and the guest's id.
inline constexpr uint64_t kCGlobalBoardGuestHolder = uint64_t{1} << 60;

// Each reads the session's status block (CGlobal's status; null: nobody).
// The member who holds the id now; holder 0 and no right when nobody in
// the room does.
ZVEWBMember CGlobal_EWB_MemberOf(ZVMStatus* status, uint32_t user_id);
// The user himself.
ZVEWBMember CGlobal_EWB_Me(ZVMStatus* status);
