// What the protocol object calls in the session modules built around it:
// the handlers of received commands, the protocol timer's callback, and the
// network detection it creates and destroys.
//
// Each function is defined by its own module.
//
// Every handler runs on a receive worker (commands of TCP connections on
// worker 1, of UDP on worker 2) after the connection check, with payload
// pointing behind the command word and length the bytes present.
#pragma once

#include <cstdint>

struct SZVProtocolAM;
struct ZVDetectNet;
struct ZVPacketOrigin;
class IZVTCPSocketInterface;

// Master connection: CNT_SRV_C2M_ACK, CNT_SRV_M2C_CLASSLIST, CNT_SRV_C2M_LOGINCLASS_ACK.
void CntSrvC2MAck(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length);
void SZVProtocolAM_RcvRoomList(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length);
void SZVProtocolAM_RcvLoginClassAck(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);

// Room command connection: CNT_ACK_LOGINCLS, CNT_CLSINFO, RedirectSalver
// (CNT_MULTI_CMD d = 2).
void LoginRoomOK(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length);
void SZVProtocolAM_RcvClassInfo(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);
void SZVProtocolAM_RcvRedirect(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);

// Room command connection: the user list (CNT_LOGINCLS, CNT_ACK_CLSUSERLIST,
// CNT_LOGOUTCLS, CNT_MULTI_LOGOUTCLS).
void UserLogin(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);
void SZVProtocolAM_RcvUserList(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length);
void SZVProtocolAM_RcvUserLogout(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);
void SZVProtocolAM_RcvMultiLogout(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);

// Room command connection: CNT_OPEN_DATA_TCP, the kick-out, and the other
// CNT_MULTI_CMD sub-commands (re-attach answer, transports, moulds, MCU
// view; d = 5, the probe answer, may also come from the room server's UDP
// data port).  Event 82 for every CNT_MULTI_CMD is raised by the dispatch
// after the handler.
void SZVProtocolAM_OpenDataTCP(SZVProtocolAM* am);
void SZVProtocolAM_Kickout(SZVProtocolAM* am);
void SZVProtocolAM_RcvMultiCmd(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length);

// Peer endpoint: an incoming call (the two master-login ids; utf8 is 1 for
// 0x8D) and a JSON envelope of CNT_PEER_JSON (the envelope's bytes after the
// 32-bit length, already checked against 0..102400 and the payload).
void SZVProtocolAM_RcvPeerCall(SZVProtocolAM* am, const uint8_t* payload, uint32_t length, uint8_t utf8,
                               const ZVPacketOrigin& origin);
void SZVProtocolAM_RcvPeerJson(SZVProtocolAM* am, const uint8_t* envelope, uint32_t length,
                               const ZVPacketOrigin& origin);

// The protocol timer's callback for every session timer id; user is the
// protocol object.  Runs on the timer thread under the timer's lock.
void SZVProtocolAM_TimerCallback(uint32_t id, void* user);

// Network detection, made and freed with the object.
ZVDetectNet* ZVDetectNet_Create(SZVProtocolAM* am);
void ZVDetectNet_Destroy(ZVDetectNet* detect);
// Network detection while in a room: started after the room login, stopped
// when the room is left or the link is lost; answers (CNT_MULTI_CMD d = 5)
// are counted on a receive worker; the owner reads the last percentages.
void ZVDetectNet_Start(SZVProtocolAM* am);
void ZVDetectNet_Stop(SZVProtocolAM* am);
void ZVDetectNet_OnRcvAck(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);
void ZVDetectNet_GetLostRate(SZVProtocolAM* am, uint32_t* up, uint32_t* down);
