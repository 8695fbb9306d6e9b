#include "av_com/protocol/ZVSessionCommands.h"

#include <iterator>

#include "av_com/protocol/ZVSessionPacket.h"

namespace {

constexpr uint8_t kS = kZVGroupSession;
constexpr uint8_t kL = kZVGroupLink;
constexpr uint8_t kCS = kZVDirClientToServer;
constexpr uint8_t kSC = kZVDirServerToClient;
constexpr uint8_t kCM = kZVDirClientToMaster;
constexpr uint8_t kMC = kZVDirMasterToClient;
constexpr ZVCmdHandling kSent = ZVCmdHandling::kNotReceived;
constexpr ZVCmdHandling kOwn = ZVCmdHandling::kHandled;
constexpr ZVCmdHandling kEvent = ZVCmdHandling::kForwarded;

// Room commands that the room server sends and the client only passes on
// as events carry no log name of their own.
constexpr const char* kRoomCommand = "CNT_ROOM_COMMAND";

constexpr ZVSessionCommandInfo kTable[] = {
    {kS, CNT_LOGOUT_SLAVER, kCS, kSent, "CNT_LOGOUT_SLAVER"},
    // c→s: the room login; s→c: another user entered.
    {kS, CNT_LOGINCLS, kCS | kSC, kOwn, "CNT_LOGINCLS"},
    {kS, CNT_ACK_LOGINCLS, kSC, kOwn, "CNT_ACK_LOGINCLS"},
    {kS, CNT_LOGOUTCLS, kSC, kOwn, "CNT_LOGOUTCLS"},
    {kS, CNT_ASK_CLSUSERLIST, kCS, kSent, "CNT_ASK_CLSUSERLIST"},
    {kS, CNT_ACK_CLSUSERLIST, kSC, kOwn, "CNT_ACK_CLSUSERLIST"},
    {kS, CNT_CLSINFO, kSC, kOwn, "CNT_CLSINFO"},
    {kS, CNT_USER_ADDRESS, kSC, kOwn, "CNT_USER_ADDRESS"},
    {kS, CNT_DETECT_LINK, kSC, kOwn, "CNT_DETECT_LINK"},
    {kS, CNT_SRV_LOGOUT, kSC, kOwn, "CNT_SRV_LOGOUT"},
    // Sent to set users' status bits; received, passed on as event 20.
    {kS, CNT_SET_USER_STATUS, kCS | kSC, kEvent, "CNT_SET_USER_STATUS"},
    {kS, 0x16, kSC, kEvent, kRoomCommand},
    {kS, 0x17, kSC, kEvent, kRoomCommand},
    {kS, CNT_KICKOUT, kSC, kOwn, "CNT_KICKOUT"},
    {kS, 0x19, kSC, kEvent, kRoomCommand},
    {kS, CNT_SET_CLASS_STATUS, kSC, kOwn, "CNT_SET_CLASS_STATUS"},
    {kS, CNT_OPEN_DATA_TCP, kCS | kSC, kOwn, "CNT_OPEN_DATA_TCP"},
    {kS, 0x20, kSC, kEvent, kRoomCommand},
    {kS, 0x21, kSC, kEvent, kRoomCommand},
    {kS, 0x22, kSC, kEvent, kRoomCommand},
    {kS, 0x24, kSC, kEvent, kRoomCommand},
    {kS, 0x27, kSC, kEvent, kRoomCommand},
    {kS, CNT_CHANGE_RCV_PROTOCOL, kCS, kSent, "CNT_CHANGE_RCV_PROTOCOL"},
    {kS, 0x30, kSC, kEvent, kRoomCommand},
    {kS, 0x31, kSC, kEvent, kRoomCommand},
    {kS, 0x32, kSC, kEvent, kRoomCommand},
    {kS, CNT_MULTI_LOGOUTCLS, kSC, kOwn, "CNT_MULTI_LOGOUTCLS"},
    {kS, CNT_MULTI_CMD, kCS | kSC, kOwn, "CNT_MULTI_CMD"},
    {kS, CNT_PEER_JSON, kSC, kOwn, "CNT_PEER_JSON"},
    {kS, 0x5A, kSC, kEvent, kRoomCommand},
    // c→s with d 0x24: the phone-call request behind the service header;
    // s→c: passed on as an event.
    {kS, kZVCmdServiceRequest, kCS | kSC, kEvent, kRoomCommand},
    // A peer endpoint receives the two master logins as an incoming call.
    {kS, CNT_SRV_C2M_LOGIN, kCM, kOwn, "CNT_SRV_C2M_LOGIN"},
    {kS, CNT_SRV_C2M_ACK, kMC, kOwn, "CNT_SRV_C2M_ACK"},
    {kS, CNT_SRV_M2C_MASTER_LIST, kMC, kOwn, "CNT_SRV_M2C_MASTER_LIST"},
    {kS, CNT_SRV_C2M_ASK_CLASSLIST, kCM, kSent, "CNT_SRV_C2M_ASK_CLASSLIST"},
    {kS, CNT_SRV_M2C_CLASSLIST, kMC, kOwn, "CNT_SRV_M2C_CLASSLIST"},
    {kS, CNT_SRV_C2M_LOGINCLASS, kCM, kSent, "CNT_SRV_C2M_LOGINCLASS"},
    {kS, CNT_SRV_C2M_LOGINCLASS_ACK, kMC, kOwn, "CNT_SRV_C2M_LOGINCLASS_ACK"},
    {kS, CNT_SRV_C2M_LOGOUT, kCM, kSent, "CNT_SRV_C2M_LOGOUT"},
    {kS, CNT_SRV_C2M_LOGIN_UTF8, kCM, kOwn, "CNT_SRV_C2M_LOGIN_UTF8"},
    {kS, 0x8F, kSC, kEvent, kRoomCommand},
    {kL, CNT_CREATE_GROUP, kCS, kSent, "CNT_CREATE_GROUP"},
    {kL, CNT_DELETE_GROUP, kCS, kSent, "CNT_DELETE_GROUP"},
    {kL, CNT_ADD_GROUP_MEMBER, kCS, kSent, "CNT_ADD_GROUP_MEMBER"},
    {kL, CNT_DEL_GROUP_MEMBER, kCS, kSent, "CNT_DEL_GROUP_MEMBER"},
    {kL, CNT_HEARTBEAT, kCS, kSent, "CNT_HEARTBEAT"},
};

}  // namespace

const ZVSessionCommandInfo* ZVSessionCommand_Table(int* count) {
  if (count != nullptr) *count = static_cast<int>(std::size(kTable));
  return kTable;
}

const ZVSessionCommandInfo* ZVSessionCommand_Find(uint8_t group, uint8_t id) {
  for (const ZVSessionCommandInfo& info : kTable) {
    if (info.group == group && info.id == id) return &info;
  }
  return nullptr;
}

const ZVSessionCommandInfo* ZVSessionCommand_OnReceipt(uint8_t id) {
  // Only group-3 commands have receive handlers; the group-2 ids are never
  // sent to the client, and a group-2 id equal to a group-3 one is read as
  // the group-3 command because the group is not examined.
  const ZVSessionCommandInfo* info = ZVSessionCommand_Find(kZVGroupSession, id);
  if (info == nullptr || info->handling == ZVCmdHandling::kNotReceived) return nullptr;
  return info;
}

const char* ZVSessionCommand_Name(uint8_t group, uint8_t id) {
  const ZVSessionCommandInfo* info = ZVSessionCommand_Find(group, id);
  return info != nullptr ? info->name : "CNT_UNKNOWN";
}
