// The kind-1 session commands: ids, names (the log names), directions and
// how the client treats each on receipt.
#pragma once

#include <cstddef>
#include <cstdint>

// Group 3 (words 0x0231 id d): command and master connections.
inline constexpr uint8_t CNT_LOGOUT_SLAVER = 0x02;
inline constexpr uint8_t CNT_LOGINCLS = 0x03;
inline constexpr uint8_t CNT_ACK_LOGINCLS = 0x04;
inline constexpr uint8_t CNT_LOGOUTCLS = 0x05;
inline constexpr uint8_t CNT_ASK_CLSUSERLIST = 0x0C;
inline constexpr uint8_t CNT_ACK_CLSUSERLIST = 0x0D;
inline constexpr uint8_t CNT_CLSINFO = 0x0F;
inline constexpr uint8_t CNT_USER_ADDRESS = 0x10;
inline constexpr uint8_t CNT_DETECT_LINK = 0x12;
inline constexpr uint8_t CNT_SRV_LOGOUT = 0x13;
inline constexpr uint8_t CNT_SET_USER_STATUS = 0x14;
inline constexpr uint8_t CNT_KICKOUT = 0x18;
// The 32-bit reason after CNT_KICKOUT's word.  A chair's kick-out carries
// his limit time there (0 from this application), so it can be any number
// and tells nothing on its own.  15, the refusal code "User already
// Online", when another client of the same account signed in to a room and
// took the place.
inline constexpr uint32_t kZVKickoutSignedInElsewhere = 15;
// CNT_KICKOUT's parameter d when another client of the account took the
// place: the server builds the victim's kick-out itself (d 0 for a chair's
// kick-out, whatever the chair sent), so no chair can make one read as a
// sign-in elsewhere.
inline constexpr uint8_t kZVKickoutTakenOver = 15;
inline constexpr uint8_t CNT_SET_CLASS_STATUS = 0x1C;
inline constexpr uint8_t CNT_OPEN_DATA_TCP = 0x1E;
inline constexpr uint8_t CNT_CHANGE_RCV_PROTOCOL = 0x2E;
inline constexpr uint8_t CNT_MULTI_LOGOUTCLS = 0x51;
inline constexpr uint8_t CNT_MULTI_CMD = 0x52;
inline constexpr uint8_t CNT_PEER_JSON = 0x53;
inline constexpr uint8_t kZVCmdServiceRequest = 0x61;  // c→s with d 0x24; forwarded as an event s→c
inline constexpr uint8_t CNT_SRV_C2M_LOGIN = 0x82;
inline constexpr uint8_t CNT_SRV_C2M_ACK = 0x83;
inline constexpr uint8_t CNT_SRV_M2C_MASTER_LIST = 0x84;
inline constexpr uint8_t CNT_SRV_C2M_ASK_CLASSLIST = 0x85;
inline constexpr uint8_t CNT_SRV_M2C_CLASSLIST = 0x86;
inline constexpr uint8_t CNT_SRV_C2M_LOGINCLASS = 0x87;
inline constexpr uint8_t CNT_SRV_C2M_LOGINCLASS_ACK = 0x88;
inline constexpr uint8_t CNT_SRV_C2M_LOGOUT = 0x89;
inline constexpr uint8_t CNT_SRV_C2M_LOGIN_UTF8 = 0x8D;

// Group 2 (words 0x0221 id d): link-level commands, sent over the data path.
inline constexpr uint8_t CNT_CREATE_GROUP = 0x06;
inline constexpr uint8_t CNT_DELETE_GROUP = 0x07;
inline constexpr uint8_t CNT_ADD_GROUP_MEMBER = 0x08;
inline constexpr uint8_t CNT_DEL_GROUP_MEMBER = 0x09;
inline constexpr uint8_t CNT_HEARTBEAT = 0x11;

// Sub-commands (d) of CNT_MULTI_CMD.
inline constexpr uint8_t kZVMultiReattach = 0;          // c→s: re-attach a new command connection
inline constexpr uint8_t CNT_UPDATE_CMD_TCP = 1;        // s→c: re-attach result
inline constexpr uint8_t RedirectSalver = 2;            // s→c: move to another room server
inline constexpr uint8_t kZVMultiTransport = 3;         // s→c: own receive and send transport bytes
inline constexpr uint8_t kZVMultiProbe = 4;             // c→s: network probe
inline constexpr uint8_t kZVMultiProbeAnswer = 5;       // s→c
inline constexpr uint8_t kZVMultiMouldDeleted = 7;      // s→c
inline constexpr uint8_t kZVMultiMouldList = 9;         // s→c
inline constexpr uint8_t kZVMultiMcuView = 10;          // s→c: only logged
inline constexpr uint8_t kZVMultiKeyFrameRequest = 11;  // s→c: a viewer asks for a key frame
inline constexpr uint8_t kZVMultiChatReceipt = 12;      // s→c: what became of a chat line (ZVChatWire.h)
inline constexpr uint8_t kZVMultiChatMissed = 13;       // s→c: chat lines not kept while the link was down

// Directions, as bits.
inline constexpr uint8_t kZVDirClientToServer = 0x1;  // c→s
inline constexpr uint8_t kZVDirServerToClient = 0x2;  // s→c
inline constexpr uint8_t kZVDirClientToMaster = 0x4;  // c→m
inline constexpr uint8_t kZVDirMasterToClient = 0x8;  // m→c
inline constexpr uint8_t kZVDirReceived = kZVDirServerToClient | kZVDirMasterToClient;

// What the client does with a received command.
enum class ZVCmdHandling : uint8_t {
  kNotReceived,  // only sent by the client
  kHandled,      // a handler of its own
  kForwarded,    // raised unchanged as status event id OR (d << 16) with the payload
};

struct ZVSessionCommandInfo {
  uint8_t group;
  uint8_t id;
  uint8_t directions;  // kZVDir* bits
  ZVCmdHandling handling;
  const char* name;  // log name
};

// The whole table, in id order within each group.
const ZVSessionCommandInfo* ZVSessionCommand_Table(int* count);

// The entry of a group and id, or null.
const ZVSessionCommandInfo* ZVSessionCommand_Find(uint8_t group, uint8_t id);

// The entry that a received kind-1 packet with this command id is handled
// by (the group is not examined on receipt), or null: every other id is
// ignored.
const ZVSessionCommandInfo* ZVSessionCommand_OnReceipt(uint8_t id);

// The log name of a command id of a group, or "CNT_UNKNOWN".
const char* ZVSessionCommand_Name(uint8_t group, uint8_t id);
