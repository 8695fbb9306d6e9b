// The session's plain records: users, rooms, masters, file servers,
// directory groups and MCU moulds.
//
// The user and room records are handed as they are to the SDK core and the
// application, so their in-memory layout is an interface: sizes and offsets
// are pinned below.  They are never filled by copying bytes from the wire;
// the readers in ZVRecordWire.h take the wire forms field by field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/comHelper/ZVFileSrvInfo.h"

// Status bits of a user (the rest are rights and states of the SDK core).
inline constexpr uint32_t kZVUserStatusLoggedIn = 0x1;
inline constexpr uint32_t kZVUserStatusInRoom = 0x2;
inline constexpr uint32_t kZVUserStatusSpeaker = 0x100000;

// User types.
inline constexpr int32_t kZVUserTypeChair = 1;
inline constexpr int32_t kZVUserTypeAttendee = 2;
inline constexpr int32_t kZVUserTypeAssistant = 3;
inline constexpr int32_t kZVUserTypeNotPresent = 4;  // not counted as present
inline constexpr int32_t kZVUserTypeSpecial = 15;    // left out of id lists

struct ZV_USERINFO {
  uint32_t dwUserID;         // key of the user list
  char szUserName[128];      // login (ID) name as received
  char szNickName[128];      // display name as received
  char16_t wszNickName[64];  // wide copy of the nickname (second form)
  char16_t wszUserName[64];  // wide copy of the name (second form)
  char szReserved1[128];
  char szReserved2[50];
  int32_t nUserType;   // kZVUserType*
  uint8_t bOnline;     // 1 while the user is in the room
  uint8_t bFlagsLow;   // low four bits of wire byte a+1
  uint8_t bFlagsHigh;  // high four bits; the anonymous flag in the own record
  uint8_t bReserved1;
  uint32_t dwReserved1;
  int16_t sValueP;
  uint8_t bLeftMark;  // cleared when the user leaves
  uint32_t dwStatus;  // kZVUserStatus* and the SDK core's rights
  uint64_t llIP;      // data address, IPv4 in the low 32 bits, network order
  uint16_t wDataPort;
  uint64_t llLocalIP;
  int32_t localport;  // 16 bits used
  int32_t nValueQ;
  int32_t nValueR;
  int32_t nSendProtocol;  // transport code + 1 sent by the server, 0 = no change
  int32_t nRcvProtocol;   // transport code + 1, 0 = no change
  int32_t nValueS;
  uint32_t dwVidCapStatus;
  int32_t nMainVidCap;
  int32_t nCapCount;
  char szReserved3[128];
  uint32_t dwDiscussGroupID;  // group of the group discussion
  uint8_t bReserved2[3];
  int8_t cReserved3[3];  // the first one is cleared when the user leaves
  uint32_t dwPreserved;  // kept across updates of the record
  uint32_t dwReserved4;
  uint32_t dwValueT;
  uint32_t dwTypeLow;  // low 16 bits of the wire type word
  uint32_t dwValueU;
  uint8_t bReserved5;
  int32_t UserTypeEx;  // high 16 bits of the wire type word
  void* pAppData;      // the SDK core's; survives a replacing record
};

static_assert(sizeof(void*) == 8, "the record layouts are those of a 64-bit process");
static_assert(sizeof(ZV_USERINFO) == 960);
static_assert(offsetof(ZV_USERINFO, szUserName) == 4);
static_assert(offsetof(ZV_USERINFO, szNickName) == 132);
static_assert(offsetof(ZV_USERINFO, wszNickName) == 260);
static_assert(offsetof(ZV_USERINFO, wszUserName) == 388);
static_assert(offsetof(ZV_USERINFO, szReserved1) == 516);
static_assert(offsetof(ZV_USERINFO, szReserved2) == 644);
static_assert(offsetof(ZV_USERINFO, nUserType) == 696);
static_assert(offsetof(ZV_USERINFO, bOnline) == 700);
static_assert(offsetof(ZV_USERINFO, bFlagsLow) == 701);
static_assert(offsetof(ZV_USERINFO, bFlagsHigh) == 702);
static_assert(offsetof(ZV_USERINFO, dwReserved1) == 704);
static_assert(offsetof(ZV_USERINFO, sValueP) == 708);
static_assert(offsetof(ZV_USERINFO, bLeftMark) == 710);
static_assert(offsetof(ZV_USERINFO, dwStatus) == 712);
static_assert(offsetof(ZV_USERINFO, llIP) == 720);
static_assert(offsetof(ZV_USERINFO, wDataPort) == 728);
static_assert(offsetof(ZV_USERINFO, llLocalIP) == 736);
static_assert(offsetof(ZV_USERINFO, localport) == 744);
static_assert(offsetof(ZV_USERINFO, nValueQ) == 748);
static_assert(offsetof(ZV_USERINFO, nValueR) == 752);
static_assert(offsetof(ZV_USERINFO, nSendProtocol) == 756);
static_assert(offsetof(ZV_USERINFO, nRcvProtocol) == 760);
static_assert(offsetof(ZV_USERINFO, nValueS) == 764);
static_assert(offsetof(ZV_USERINFO, dwVidCapStatus) == 768);
static_assert(offsetof(ZV_USERINFO, nMainVidCap) == 772);
static_assert(offsetof(ZV_USERINFO, nCapCount) == 776);
static_assert(offsetof(ZV_USERINFO, szReserved3) == 780);
static_assert(offsetof(ZV_USERINFO, dwDiscussGroupID) == 908);
static_assert(offsetof(ZV_USERINFO, bReserved2) == 912);
static_assert(offsetof(ZV_USERINFO, cReserved3) == 915);
static_assert(offsetof(ZV_USERINFO, dwPreserved) == 920);
static_assert(offsetof(ZV_USERINFO, dwValueT) == 928);
static_assert(offsetof(ZV_USERINFO, dwTypeLow) == 932);
static_assert(offsetof(ZV_USERINFO, dwValueU) == 936);
static_assert(offsetof(ZV_USERINFO, bReserved5) == 940);
static_assert(offsetof(ZV_USERINFO, UserTypeEx) == 944);
static_assert(offsetof(ZV_USERINFO, pAppData) == 952);

struct ZV_SROOM {
  uint32_t dwRoomID;  // key of the room list
  char szRoomName[128];
  char16_t wszRoomName[64];  // wide copy of the name (second form)
  uint32_t dwReserved1;
  char szReserved1[128];
  char szTextA[256];
  char szTextB[256];
  char szRoomNote[256];  // a leading "ZVM:" is dropped when taken over
  uint8_t bReserved2;
  int32_t nValueK;         // not 0 for a room with a password
  uint8_t szPassword[32];  // enciphered password block as the master lists it
  int32_t nRoomValue;      // copied into the status block on entry
  int32_t nValueL;
  int32_t nValueM;
  int32_t nValueN;
  uint64_t llMulticastIP;
  int32_t nMulticastPort;  // 16 bits used
  uint8_t bOpen;           // bit 0 of the room status
  int32_t nUserCount;
  int32_t nValueO;
  uint32_t dwRoomStatus;
  int32_t nUserType;   // type the own user takes in this room
  int32_t nVideoSize;  // memory order is the reverse of the wire order
  int32_t nVideoCount;
  int32_t nVoiceCount;
  uint32_t dwValueV;
  uint8_t bRoomType;          // optional on the wire, else 0
  uint8_t bSpeechExcitation;  // optional on the wire, else 0
};

static_assert(sizeof(ZV_SROOM) == 1272);
static_assert(offsetof(ZV_SROOM, szRoomName) == 4);
static_assert(offsetof(ZV_SROOM, wszRoomName) == 132);
static_assert(offsetof(ZV_SROOM, dwReserved1) == 260);
static_assert(offsetof(ZV_SROOM, szReserved1) == 264);
static_assert(offsetof(ZV_SROOM, szTextA) == 392);
static_assert(offsetof(ZV_SROOM, szTextB) == 648);
static_assert(offsetof(ZV_SROOM, szRoomNote) == 904);
static_assert(offsetof(ZV_SROOM, bReserved2) == 1160);
static_assert(offsetof(ZV_SROOM, nValueK) == 1164);
static_assert(offsetof(ZV_SROOM, szPassword) == 1168);
static_assert(offsetof(ZV_SROOM, nRoomValue) == 1200);
static_assert(offsetof(ZV_SROOM, nValueN) == 1212);
static_assert(offsetof(ZV_SROOM, llMulticastIP) == 1216);
static_assert(offsetof(ZV_SROOM, nMulticastPort) == 1224);
static_assert(offsetof(ZV_SROOM, bOpen) == 1228);
static_assert(offsetof(ZV_SROOM, nUserCount) == 1232);
static_assert(offsetof(ZV_SROOM, nValueO) == 1236);
static_assert(offsetof(ZV_SROOM, dwRoomStatus) == 1240);
static_assert(offsetof(ZV_SROOM, nUserType) == 1244);
static_assert(offsetof(ZV_SROOM, nVideoSize) == 1248);
static_assert(offsetof(ZV_SROOM, nVideoCount) == 1252);
static_assert(offsetof(ZV_SROOM, nVoiceCount) == 1256);
static_assert(offsetof(ZV_SROOM, dwValueV) == 1260);
static_assert(offsetof(ZV_SROOM, bRoomType) == 1264);
static_assert(offsetof(ZV_SROOM, bSpeechExcitation) == 1265);

// One entry of the configured master list.  The fields end at byte 84; the
// 64-bit address keeps its natural alignment, so the record occupies 88.
struct ZV_MASTERINFO {
  uint32_t dwMasterID;
  char szName[32];
  char szAddress[32];  // address text
  uint64_t llAddress;  // the text through inet_addr, network order
  uint16_t wPort;
  uint16_t wPort2;
};

static_assert(offsetof(ZV_MASTERINFO, szName) == 4);
static_assert(offsetof(ZV_MASTERINFO, szAddress) == 36);
static_assert(offsetof(ZV_MASTERINFO, llAddress) == 72);
static_assert(offsetof(ZV_MASTERINFO, wPort) == 80);
static_assert(offsetof(ZV_MASTERINFO, wPort2) == 82);
static_assert(sizeof(ZV_MASTERINFO) == 88);

// A directory group of the SDK core.
struct ZV_GROUPINFO {
  uint32_t dwGroupID;
  char szName[128];      // local text
  char16_t wszName[64];  // UTF-16 text
  uint32_t dwLeaderID;
  uint8_t bFlag;
};

static_assert(sizeof(ZV_GROUPINFO) == 268);
static_assert(offsetof(ZV_GROUPINFO, wszName) == 132);
static_assert(offsetof(ZV_GROUPINFO, dwLeaderID) == 260);
static_assert(offsetof(ZV_GROUPINFO, bFlag) == 264);

// A user's membership of a directory group.
struct ZV_USERGROUP {
  uint32_t dwGroupID;
  uint32_t dwUserID;
};

static_assert(sizeof(ZV_USERGROUP) == 8);

// One stream of an MCU mould.
struct ZV_MOULDSTREAM {
  uint8_t bStreamID;
  uint16_t wWidth;
  uint16_t wHeight;
  uint16_t wBandwidth;
};

static_assert(sizeof(ZV_MOULDSTREAM) == 8);

// An MCU mould (composite video layout) of the room server.
struct ZV_MOULDINFO {
  uint8_t bMouldID;
  uint16_t wValueC;
  uint16_t wValueA;
  uint16_t wValueB;
  uint8_t bStreamCount;
  ZV_MOULDSTREAM* pStreams;  // bStreamCount entries, owned by the mould
};

// Zero-filled records; Free accepts null.
ZV_USERINFO* ZV_USERINFO_New();
void ZV_USERINFO_Free(ZV_USERINFO* user);
// Type 1 or 3; false for no record.
bool ZV_USERINFO_IsTeacher(const ZV_USERINFO* user);
bool ZV_USERINFO_IsType15(const ZV_USERINFO* user);
bool ZV_USERINFO_IsSpeaker(const ZV_USERINFO* user);
// Copies a newer record of the same user over a known one; the known
// record's application pointer belongs to the SDK core and stays.
void ZV_USERINFO_CopyOver(ZV_USERINFO* known, const ZV_USERINFO* newer);

ZV_SROOM* ZV_SROOM_New();
void ZV_SROOM_Free(ZV_SROOM* room);

ZV_MASTERINFO* ZV_MASTERINFO_New();
void ZV_MASTERINFO_Free(ZV_MASTERINFO* master);

ZV_GROUPINFO* ZV_GROUPINFO_New();
void ZV_GROUPINFO_Free(ZV_GROUPINFO* group);
ZV_USERGROUP* ZV_USERGROUP_New();
void ZV_USERGROUP_Free(ZV_USERGROUP* membership);

// A mould with a zeroed table of stream_count streams; Free frees the table
// first.
ZV_MOULDINFO* ZV_MOULDINFO_New(uint8_t stream_count);
void ZV_MOULDINFO_Free(ZV_MOULDINFO* mould);
