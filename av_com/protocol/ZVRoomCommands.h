// Room-level session operations of the owner (status bits, the other-mode
// message, relay groups, the receive-transport notice, the chair's file-server
// list) and the room server's mould messages.
//
// The packet builders are pure and usable from any thread; the operations on
// the object run on the owner's threads and send through SZVProtocolAM_SendCmd
// / SendData, which serialise per socket.
#pragma once

#include <cstdint>
#include <vector>

#include "av_com/protocol/ZVMStatus.h"

struct SZVProtocolAM;

// Other-mode 23: restore the last room state; value 3 asks one user, 2 the
// whole room.
inline constexpr uint8_t kZVOtherModeRestore = 23;
inline constexpr uint8_t kZVOtherModeAskUser = 3;
inline constexpr uint8_t kZVOtherModeAskRoom = 2;
// The in-room channel of the other-mode message.
inline constexpr uint8_t kZVOtherModeChannel = 43;

// Sizes on the wire of one mould list entry's fixed part and one stream.
inline constexpr size_t kZVMouldWireHead = 8;
inline constexpr size_t kZVMouldStreamWireSize = 7;

// ---- Packet builders (a null id array counts as 0 ids) ----

// CNT_SET_USER_STATUS: word, bits, set byte, count, ids (13 + 4 x count).
std::vector<uint8_t> ZVRoomCmd_UserStatusPacket(const uint32_t* ids, uint32_t count, uint32_t bits, uint8_t set);
// CNT_CREATE_GROUP / CNT_ADD_GROUP_MEMBER / CNT_DEL_GROUP_MEMBER: word, group
// id, count, ids.  command is one of those three ids.
std::vector<uint8_t> ZVRoomCmd_GroupPacket(uint8_t command, uint32_t group_id, const uint32_t* ids, uint32_t count);
// CNT_DELETE_GROUP: word, group id.
std::vector<uint8_t> ZVRoomCmd_DeleteGroupPacket(uint32_t group_id);
// CNT_CHANGE_RCV_PROTOCOL: word, own id, group id, transport byte (13 bytes).
std::vector<uint8_t> ZVRoomCmd_RcvProtocolPacket(uint32_t own_id, uint32_t group_id, uint8_t transport);
// The other-mode message: channel 43 relayed to one user (user id not 0) or
// to the whole room (0), then mode and value.
std::vector<uint8_t> ZVRoomCmd_OtherModePacket(uint32_t own_id, uint8_t mode, uint8_t value, uint32_t user_id);

// ---- Operations on the object (owner's threads) ----

// User id 0 does nothing.
void SZVProtocolAM_SetUserStatus(SZVProtocolAM* am, uint32_t user_id, uint32_t bits, uint8_t set);
void SZVProtocolAM_SetUsersStatus(SZVProtocolAM* am, const uint32_t* ids, uint32_t count, uint32_t bits, uint8_t set);
void SZVProtocolAM_SendOtherMode(SZVProtocolAM* am, uint8_t mode, uint8_t value, uint32_t user_id);
void SZVProtocolAM_CreateGroup(SZVProtocolAM* am, uint32_t group_id, const uint32_t* ids, uint32_t count);
void SZVProtocolAM_DeleteGroup(SZVProtocolAM* am, uint32_t group_id);
void SZVProtocolAM_AddGroupMembers(SZVProtocolAM* am, uint32_t group_id, const uint32_t* ids, uint32_t count);
void SZVProtocolAM_RemoveGroupMembers(SZVProtocolAM* am, uint32_t group_id, const uint32_t* ids, uint32_t count);
void SZVProtocolAM_NotifyRcvProtocol(SZVProtocolAM* am, uint8_t transport, uint32_t group_id);

// Replaces the file-server list with the chair's announcement: record size,
// count, records from offset 8.  A count outside 1..255 empties the list; a
// record size below the wire record or records beyond length leave it empty
// (logged).
void SZVProtocolAM_RcvTchFileSrvList(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);

// ---- Moulds ----

// The moulds of a mould list payload (CNT_MULTI_CMD d = 9), in wire order;
// the caller owns them.  A mould cut short by the end of the payload is not
// returned, nor anything after it; *complete tells whether all were read.
std::vector<ZV_MOULDINFO*> ZVRoomCmd_ParseMouldList(const uint8_t* payload, uint32_t length, bool* complete);
// The wire form of a mould list (the inverse of the parser).
std::vector<uint8_t> ZVRoomCmd_MouldListPayload(const std::vector<const ZV_MOULDINFO*>& moulds);
