// The packets of the master login, the room list, the room request and the
// room login: builders from the session blocks and bounds-checked parsers of
// the servers' answers.
//
// Nothing here touches a socket, a lock or a thread, so every step of the
// login can be checked byte by byte.  Parsers read only the bytes present:
// every length, count and offset is checked against the payload before it
// is used, an answer that fails a check is refused as a whole with one log
// line, and the output is then unspecified but never read past the payload.
//
// Secrets: the password block of the master login and the room password
// block of the room list request are enciphered under the login key, a
// 9-byte setting ([Keys] LoginKey of ZVSDKConfig.dat) that the program never
// carries itself.  Neither the key nor a block is ever logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVSessionRecords.h"

// ---- The login key ----

// Sets the login key for the whole process (any thread); null or length 0
// clears it.  Only the first 16 bytes count, as for every DES key.
void SZVProtocolAM_SetLoginKey(const char* key, size_t length);
bool SZVProtocolAM_HasLoginKey();
// Enciphers 32 bytes under the login key; false, with one log line naming
// the setting, when no key is set (out is then zero-filled).
bool ZVLoginKey_Encipher32(uint8_t out[32], const uint8_t in[32]);

// ---- Widths ----

// Name width of the servers (128 for UTF-8 servers, else 32).
int ZVLogin_NameWidth(const ZVMParam* param);

// ---- Master login ----

// Password modes (d of the login word).
inline constexpr uint8_t kZVPwdModeMD5 = 0;  // MD5 of the password text, lower-case hex
inline constexpr uint8_t kZVPwdModeDES = 1;  // the Password field enciphered under the login key

inline constexpr size_t kZVLoginJsonMax = 1023;

struct ZVMasterLoginPacket {
  std::vector<uint8_t> bytes;
  uint8_t mode = 0;  // password mode sent
  uint32_t json_length = 0;
};

// The master login packet (0x82, or 0x8D for UTF-8 servers) for the own
// record's name and nickname.  mcu: the endpoint's mini-MCU flag.  false
// (with one log line) when the password block cannot be made: the DES form
// without a login key.
bool ZVLogin_BuildMasterLogin(const ZVMParam* param, const ZV_USERINFO* own, bool mcu, ZVMasterLoginPacket* out);

// The master's answer CNT_SRV_C2M_ACK, payload after the command word.
struct ZVMasterAck {
  uint8_t result = 0;
  uint32_t up_size = 0;
  uint32_t dlink = 0;
  // Full layout only (result 0, or a second answer while logged in).
  ZV_USERINFO user{};  // read with fixed names of the session's width
  uint64_t outside_ip = 0;
  std::vector<ZV_FILESRVINFO> file_servers;  // ports in host order; none unless 1 <= N <= 255
  uint32_t update_value = 0;
  char update_address[256] = {};  // the full layout keeps 256 bytes
  bool has_dbcall = false;        // 1 <= D <= 1023
  char dbcall_address[256] = {};
  // Upgrade layout (result 12): the text is kept up to 1024 bytes.
  std::vector<char> upgrade_text;
};

inline constexpr uint8_t ERR_NEED_UPGRADE = 12;

// Reads the first 9 bytes (result, UPSize, DLink); false when shorter.
bool ZVLogin_ParseMasterAckHead(const uint8_t* payload, size_t length, ZVMasterAck* out);
// Reads the full layout after the head; false when any field or record does
// not fit.  File-server records must be at least 106 bytes each.
bool ZVLogin_ParseMasterAckBody(const uint8_t* payload, size_t length, int name_width, bool utf8, ZVMasterAck* out);
// Reads the upgrade layout after the head; false when the text does not fit
// or is longer than 1024 bytes.
bool ZVLogin_ParseMasterAckUpgrade(const uint8_t* payload, size_t length, ZVMasterAck* out);

// The update-information payload of event 1000: V, flag, T, the text, 1.
std::vector<uint8_t> ZVLogin_BuildUpdateInfo(uint32_t value, const char* text, size_t text_length, uint8_t flag);

// ---- Room list ----

// The room list request (0x85): E + 90 bytes, or E + 94 with an automatic
// room.  false (one log line) when the room password block cannot be made.
bool ZVLogin_BuildRoomListRequest(const ZVMParam* param, const ZV_USERINFO* own, std::vector<uint8_t>* out);

// The rooms of CNT_SRV_M2C_CLASSLIST in wire order; false (nothing
// returned) when the record size is below the room record's base length or
// the count does not fit the payload.  The caller owns the records.
bool ZVLogin_ParseRoomList(const uint8_t* payload, size_t length, int name_width, bool utf8,
                           std::vector<ZV_SROOM*>* rooms);

// ---- Room request and assignment ----

// Mode of the room request: 1 re-entry without master login, 2 with an
// automatic room, else 0.
uint8_t ZVLogin_RoomRequestMode(const ZVMParam* param, bool master_login);

// The room request (0x87): 101 + L bytes.  local_ip: local address of the
// master connection.
std::vector<uint8_t> ZVLogin_BuildRoomRequest(const ZVMParam* param, const ZV_USERINFO* own, uint8_t mode,
                                              uint32_t room_id, uint64_t local_ip, uint8_t room_user_type);

// CNT_SRV_C2M_LOGINCLASS_ACK.  Everything after the port is optional and
// taken only when present whole.
struct ZVRoomAssignment {
  uint32_t room_id = 0;
  uint8_t result = 0;
  uint64_t address[4] = {};
  uint16_t port = 0;  // host order
  bool has_status = false;
  uint32_t room_status = 0;
};
// false when the payload is shorter than 5 bytes, or than 15 for result 0.
bool ZVLogin_ParseRoomAssignment(const uint8_t* payload, size_t length, ZVRoomAssignment* out);

// RedirectSalver (CNT_MULTI_CMD d = 2): address 1 and the port must be
// present (14 bytes); addresses 2 to 4 are taken when present whole.
bool ZVLogin_ParseRedirect(const uint8_t* payload, size_t length, ZVRoomAssignment* out);

// ---- Room login ----

struct ZVRoomLoginInput {
  uint32_t room_id = 0;
  uint8_t room_user_type = 0;
  uint8_t connect_type = 0;  // connect type in use
  uint64_t local_ip = 0;     // of the command connection
  uint16_t udp_port = 0;     // local port of the UDP data socket, host order
  uint8_t room_type = 0;
  uint8_t speech_excitation = 0;
  // The proof of the place this client held before its link was lost
  // (ZVPlaceProof.h); 0 for a new sign-in.
  uint64_t held_place = 0;
};

// The room login (0x03) to the room server: N + 37 + L bytes, and the 8
// bytes of the held place's proof behind them when there is one.  When the
// parameter block has a nickname the own record's nickname is rewritten
// from it (so own is changed).
std::vector<uint8_t> ZVLogin_BuildRoomLogin(const ZVMParam* param, ZV_USERINFO* own, const ZVRoomLoginInput& in);

// CNT_ACK_LOGINCLS payload: 16 bytes, then the proof of the place when the
// server gives one.
struct ZVRoomLoginAck {
  uint32_t room_id = 0;
  uint16_t data_port = 0;    // network order, as received
  uint16_t screen_port = 0;  // network order; the data port when 0
  uint64_t outside_ip = 0;
  uint64_t place_proof = 0;     // 0: none given
  bool seal_datagrams = false;  // asked by the place options word
};
bool ZVLogin_ParseRoomLoginAck(const uint8_t* payload, size_t length, ZVRoomLoginAck* out);
