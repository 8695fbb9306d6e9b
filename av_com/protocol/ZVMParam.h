// The session's parameter block: everything the session is told (servers,
// login names, transports, proxies, identifiers, the master list).
//
// The SDK core fills it from the configuration files and the login
// parameter string and the session reads it, so its fields, widths and
// defaults are an interface between the two.  Callers hold the session lock
// of the status block (ZVMStatus_SessionLock) while they read or write it.
// Password fields are never logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/protocol/ZVSessionRecords.h"

// Client version word: "1.254.3.2" through inet_addr with its first byte
// replaced by 2, i.e. the bytes 02 FE 03 02.
inline constexpr uint32_t kZVClientVersionInfo = 0x0203FE02;
inline constexpr uint32_t kZVDefaultLoginTimeoutMs = 10000;

struct ZVMParam {
  char EnterpriseName[128];      // company name of a company login
  char TarvelServer[32];         // directory server address (TarvelSrvIP)
  int32_t HttpTunnel;            // 1: use the HTTP tunnel when connecting
  uint32_t dwLoginTimeout;       // ms for the master's and room server's answers; 0 means 10000
  char ServerListenIP[32];       // master address text (ServerListenIP / SrvIP)
  uint64_t llMasterPeerIP;       // master connection's peer; stands in for empty addresses
  uint16_t ServerListenPort;     // master port (ServerListenPort / SrvTCPPort)
  CZOvaPtrArray_C* pMasterList;  // ZV_MASTERINFO*, owned by the block
  int32_t Connect;               // connect type: 0 direct, else a proxy kind
  int32_t SendProtocol;          // video send transport
  int32_t ReceiveProtocol;       // video receive transport; 2 = multicast
  int32_t NetworkSpeed;          // 0 is taken as 3 by the UDP data socket
  uint8_t m_bSupportRUDP;        // reliable UDP on the data socket
  char MulticastBindIP[33];      // "0.0.0.0" means any
  uint16_t UDPPort;              // local UDP data port, 0 = any
  uint16_t ListenPort;           // peer endpoint listen port
  uint8_t ServerUTF8;            // 1: UTF-8 servers with 128-byte names
  int32_t ServerType;
  uint8_t bProxyFirst;  // reach the room server through Connect from the first try
  uint32_t dwReserved1;
  uint8_t MultiMaster;
  char ProxyServerIP[32];
  uint32_t dwProxyIP;  // ProxyServerIP through inet_addr
  uint16_t ProxyServerPort;
  char ProxyServerUSERNAME[32];
  char ProxyServerPASSWORD[32];
  uint8_t byReserved2[96];
  uint8_t bRoomProxyUsed;           // the room connection used Connect from the start
  uint8_t DefaultProxy;             // a fall-back proxy may follow a failed direct connection
  int32_t DefaultProxyConnectType;  // 2 also moves the video transports to TCP
  char DefaultProxyServerIP[32];
  uint16_t DefaultProxyServerPort;
  char DefaultProxyServerUSERNAME[32];
  char DefaultProxyServerPASSWORD[32];
  uint8_t byReserved3[96];
  uint8_t bNeedRelayDefault;  // the status block's m_bNeedRelay unless receiving by multicast
  uint8_t bReserved4;
  uint8_t RemberPass;
  uint8_t AnonymousUser;
  uint8_t MD5Pass;
  int32_t AnonymousRoomID;
  char UserName[128];
  char Password[32];  // text, or a ready password block with EncodeUserPwd
  uint8_t byReserved5[96];
  int32_t EncodeUserPwd;  // 0 computed; n > 0 sends the stored block with mode n - 1
  uint8_t bRoomByName;    // the room to enter is given by name
  uint8_t byReserved6[15];
  char RoomName[128];
  int32_t UserType;         // asked for in the room list request
  uint8_t bWantMemberList;  // ask the room's user list after entering
  uint32_t HID;             // hardware identifier
  uint32_t dwVersionInfo;   // kZVClientVersionInfo
  int32_t AppVer;
  uint32_t AreaID;
  char GUID[48];  // client identifier text
  uint8_t ReconnectLogin;
  char m_szNickName[128];
  uint8_t AudioTCP2UDP;
  uint8_t UDP2TCP;             // failed UDP call to the room server moves video to TCP
  uint8_t m_bScreenSendMTP;    // screen data by multicast
  int32_t AskUserType;         // parameter of the user-record request
  uint8_t bMatchByName;        // a user login replaces a known user of the same name
  int32_t m_nAutoLoginRoomID;  // room entered after the master login; 0 and -1: none
  uint8_t byReserved7[256];
  char ClassPwd[128];  // room password
  uint8_t bP2P;        // peer calls allowed
  char szVerifyPassAddr[256];
  uint8_t byReserved8[128];
  uint8_t ForceKickLoginedUser;
  int32_t AudioSendProtocol;
  int32_t AudioReceiveProtocol;
  int32_t ScreenSendProtocol;
  int32_t ScreenReceiveProtocol;
};

static_assert(sizeof(ZVMParam) == 2112);
static_assert(offsetof(ZVMParam, TarvelServer) == 128);
static_assert(offsetof(ZVMParam, HttpTunnel) == 160);
static_assert(offsetof(ZVMParam, ServerListenIP) == 168);
static_assert(offsetof(ZVMParam, llMasterPeerIP) == 200);
static_assert(offsetof(ZVMParam, ServerListenPort) == 208);
static_assert(offsetof(ZVMParam, pMasterList) == 216);
static_assert(offsetof(ZVMParam, NetworkSpeed) == 236);
static_assert(offsetof(ZVMParam, MulticastBindIP) == 241);
static_assert(offsetof(ZVMParam, ServerUTF8) == 278);
static_assert(offsetof(ZVMParam, ServerType) == 280);
static_assert(offsetof(ZVMParam, dwReserved1) == 288);
static_assert(offsetof(ZVMParam, ProxyServerIP) == 293);
static_assert(offsetof(ZVMParam, dwProxyIP) == 328);
static_assert(offsetof(ZVMParam, ProxyServerPASSWORD) == 366);
static_assert(offsetof(ZVMParam, DefaultProxyConnectType) == 496);
static_assert(offsetof(ZVMParam, DefaultProxyServerPASSWORD) == 566);
static_assert(offsetof(ZVMParam, bNeedRelayDefault) == 694);
static_assert(offsetof(ZVMParam, AnonymousRoomID) == 700);
static_assert(offsetof(ZVMParam, UserName) == 704);
static_assert(offsetof(ZVMParam, Password) == 832);
static_assert(offsetof(ZVMParam, EncodeUserPwd) == 960);
static_assert(offsetof(ZVMParam, RoomName) == 980);
static_assert(offsetof(ZVMParam, HID) == 1116);
static_assert(offsetof(ZVMParam, dwVersionInfo) == 1120);
static_assert(offsetof(ZVMParam, GUID) == 1132);
static_assert(offsetof(ZVMParam, m_szNickName) == 1181);
static_assert(offsetof(ZVMParam, AskUserType) == 1312);
static_assert(offsetof(ZVMParam, m_nAutoLoginRoomID) == 1320);
static_assert(offsetof(ZVMParam, ClassPwd) == 1580);
static_assert(offsetof(ZVMParam, szVerifyPassAddr) == 1709);
static_assert(offsetof(ZVMParam, ForceKickLoginedUser) == 2093);
static_assert(offsetof(ZVMParam, AudioSendProtocol) == 2096);
static_assert(offsetof(ZVMParam, ScreenReceiveProtocol) == 2108);

// A zero-filled block with its defaults and an empty master list; null when
// memory runs out.
ZVMParam* ZVMParam_Create();
// Frees every master-list entry, the list and the block; null is ignored.
void ZVMParam_Destroy(ZVMParam* param);

// Whether an automatic room id names a room (0 and -1 do not).
inline bool ZVMParam_HasAutoLoginRoom(const ZVMParam* param) {
  return param != nullptr && param->m_nAutoLoginRoomID != 0 && param->m_nAutoLoginRoomID != -1;
}

// The login time-out in force: 0 stands for the default.
inline uint32_t ZVMParam_LoginTimeout(const ZVMParam* param) {
  return param == nullptr || param->dwLoginTimeout == 0 ? kZVDefaultLoginTimeoutMs : param->dwLoginTimeout;
}
