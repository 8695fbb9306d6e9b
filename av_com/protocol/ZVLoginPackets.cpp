/*
 * Builds the login packets (master login, room list, room request, room login) and parses the
 * server's answers to them, including the room assignment and the redirect. A process-wide login
 * key, set by SZVProtocolAM_SetLoginKey and read under g_key_lock, DES-enciphers the 32-byte
 * password blocks. Builders append fields in wire order through ZVByteAppender and end with a JSON
 * tail of at most kZVLoginJsonMax characters. Parsers read with ZVByteReader, check r.Ok() after
 * each group of reads, and log and return false on an answer that is cut short. The room list
 * request always needs the key, while the master login needs it only in DES mode.
 */
#include "av_com/protocol/ZVLoginPackets.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <json-c/json.h>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/protocol/ZVPlaceProof.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// ---- the login key ----

// DES keys count up to 16 bytes; the login key is 9 (two-key triple DES).
constexpr size_t kKeyMax = 16;

// The key state is copied under this lock and used outside it; a length of 0 means no key is set.
ZVMutex g_key_lock;
uint8_t g_key[kKeyMax] ZV_GUARDED_BY(g_key_lock);
size_t g_key_length ZV_GUARDED_BY(g_key_lock) = 0;

// ---- packet building ----

using Out = ZVByteAppender;

// The text of a fixed field that may lack its terminator.
size_t FieldLength(const char* field, size_t size) { return strnlen(field, size); }

// Formats the JSON tail of at most kZVLoginJsonMax characters.
template <typename... Args>
std::vector<char> Json(const char* format, Args... args) {
  // One byte more than the cap leaves room for snprintf's terminator; snprintf returns the length
  // it wanted, so text longer than the cap is cut to kZVLoginJsonMax characters, and the
  // terminator is never part of the result.
  std::vector<char> text(kZVLoginJsonMax + 1);
  int n = snprintf(text.data(), text.size(), format, args...);
  // A negative result from snprintf (an output error) gives an empty tail.
  if (n < 0) n = 0;
  text.resize(std::min(static_cast<size_t>(n), kZVLoginJsonMax));
  return text;
}

// A JSON string (quotes included) of the text, escaped by json-c, so a
// nickname holding '"', '\\' or control characters still gives valid JSON that
// carries the same name.  Other bytes, '/' and non-ASCII ones included,
// stay as they are.
std::string JsonString(const char* text, size_t length) {
  // On an allocation failure the field becomes an empty JSON string, so the JSON tail stays valid.
  json_object* string = json_object_new_string_len(text, static_cast<int>(length));
  if (string == nullptr) return "\"\"";
  // The text is copied into out before json_object_put frees the object that owns it.
  std::string out = json_object_to_json_string_ext(string, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(string);
  return out;
}

}  // namespace

// The old key is wiped before anything else, so a shorter new key leaves none of the old bytes
// behind; a null or empty key leaves no key set, and a key longer than 16 bytes is cut (20 bytes
// given, 16 kept).
void SZVProtocolAM_SetLoginKey(const char* key, size_t length) {
  std::lock_guard<ZVMutex> lock(g_key_lock);
  explicit_bzero(g_key, sizeof g_key);
  g_key_length = 0;
  if (key == nullptr || length == 0) return;
  g_key_length = std::min(length, kKeyMax);
  memcpy(g_key, key, g_key_length);
}

bool SZVProtocolAM_HasLoginKey() {
  std::lock_guard<ZVMutex> lock(g_key_lock);
  return g_key_length != 0;
}

// Copies the whole key array under the lock so the DES call runs without holding it, and wipes the
// copy afterwards; on failure out is zeroed, so a caller that ignores the result still never sends
// a partial block.
bool ZVLoginKey_Encipher32(uint8_t out[32], const uint8_t in[32]) {
  uint8_t key[kKeyMax];
  size_t key_length = 0;
  {
    std::lock_guard<ZVMutex> lock(g_key_lock);
    key_length = g_key_length;
    memcpy(key, g_key, sizeof key);
  }
  if (key_length == 0) {
    memset(out, 0, 32);
    ZVLog_Printf(0, "Login: no login key set ([Keys] LoginKey)");
    return false;
  }
  // Only a result of exactly 1 counts as success.
  const int ok = ZVDES_Crypt(out, in, 32, key, key_length, 0);
  explicit_bzero(key, sizeof key);
  if (ok != 1) memset(out, 0, 32);
  return ok == 1;
}

// The width decides how many bytes each name field takes in the packets and in the parsed records.
int ZVLogin_NameWidth(const ZVMParam* param) {
  return param != nullptr && param->ServerUTF8 != 0 ? kZVNameWidthUTF8 : kZVNameWidthLocal;
}

// ---------------------------------------------------------------- master login

bool ZVLogin_BuildMasterLogin(const ZVMParam* param, const ZV_USERINFO* own, bool mcu, ZVMasterLoginPacket* out) {
  const int width = ZVLogin_NameWidth(param);
  uint8_t block[32] = {};
  uint8_t mode = 0;
  // A nonzero EncodeUserPwd means the block is already encoded: it is sent raw with mode
  // EncodeUserPwd - 1 (2 gives mode 1).
  if (param->EncodeUserPwd != 0) {
    mode = static_cast<uint8_t>(param->EncodeUserPwd - 1);
    memcpy(block, param->Password, sizeof block);
  } else {
    // An anonymous user always gets DES, whatever MD5Pass says.
    mode = param->AnonymousUser != 0 ? kZVPwdModeDES : (param->MD5Pass != 0 ? kZVPwdModeMD5 : kZVPwdModeDES);
    if (mode == kZVPwdModeMD5) {
      char hex[32];
      // The 32 hex characters of the digest fill the block exactly, with no terminator;
      // FieldLength keeps an unterminated password field from being read past its size.
      ZVMD5_HexDigest(param->Password, FieldLength(param->Password, sizeof param->Password), hex, sizeof hex);
      memcpy(block, hex, sizeof block);
      explicit_bzero(hex, sizeof hex);
    } else {
      uint8_t plain[32];
      memcpy(plain, param->Password, sizeof plain);
      const bool ok = ZVLoginKey_Encipher32(block, plain);
      explicit_bzero(plain, sizeof plain);
      // Without a login key the build fails and out is left untouched.
      if (!ok) return false;
    }
  }
  const uint8_t command = param->ServerUTF8 != 0 ? CNT_SRV_C2M_LOGIN_UTF8 : CNT_SRV_C2M_LOGIN;
  // The password mode travels in the command word itself.
  Out o(ZVSessionCmdWord(command, mode));
  o.Text(own->szUserName, static_cast<size_t>(width));
  o.Bytes(block, sizeof block);
  // Only the local block is wiped; its copy inside the packet bytes remains.
  explicit_bzero(block, sizeof block);
  o.U32(param->HID);
  o.U32(param->dwVersionInfo);
  o.U8(param->AnonymousUser);
  o.Bytes(param->GUID, sizeof param->GUID);
  o.U32(param->AreaID);
  o.U32(static_cast<uint32_t>(param->AppVer));
  // The nickname is escaped, so a quote inside it cannot break the surrounding JSON.
  const std::string nick = JsonString(own->szNickName, FieldLength(own->szNickName, sizeof own->szNickName));
  const std::vector<char> json = Json("{\"mcu\":%d,\"nickname\":%s,\"utpEx\":%d,\"forceKickOld\":%d}", mcu ? 1 : 0,
                                      nick.c_str(), own->UserTypeEx, param->ForceKickLoginedUser);
  o.U16(static_cast<uint16_t>(json.size()));
  o.Bytes(json.data(), json.size());
  out->mode = mode;
  out->json_length = static_cast<uint32_t>(json.size());
  out->bytes = std::move(o.b);
  return true;
}

// The reads are checked together, so an answer shorter than the 9 bytes of result, up_size and
// dlink is dropped.
bool ZVLogin_ParseMasterAckHead(const uint8_t* payload, size_t length, ZVMasterAck* out) {
  ZVByteReader r(payload, length);
  out->result = r.GetU8();
  out->up_size = r.GetU32();
  out->dlink = r.GetU32();
  if (!r.Ok()) {
    ZVLog_Printf(0, "CntSrvC2MAck: answer of %zu bytes cut short, dropped", length);
    return false;
  }
  return true;
}

bool ZVLogin_ParseMasterAckBody(const uint8_t* payload, size_t length, int name_width, bool utf8, ZVMasterAck* out) {
  ZVByteReader r(payload, length);
  // The body starts 17 bytes into the payload, followed by the own user record with its own length
  // prefix.
  r.Skip(17);
  const uint32_t record_length = r.GetU32();
  const uint8_t* record = r.GetView(record_length);
  if (!r.Ok()) {
    ZVLog_Printf(0, "CntSrvC2MAck: own record of %u bytes beyond the %zu-byte answer, dropped", record_length, length);
    return false;
  }
  size_t position = 0;
  if (!SZVProtocolAM_ReadUserRecord(record, record_length, &position, &out->user, name_width, true, utf8)) {
    return false;  // the reader logged it
  }
  out->outside_ip = r.GetU64();
  const uint32_t size = r.GetU32();
  const uint32_t count = r.GetU32();
  out->file_servers.clear();
  // Only a count from 1 to 255 reads file-server records; any other count reads none, and the
  // update value is read straight after the count.
  if (count >= 1 && count <= 255) {
    // The division keeps size times count from overflowing; for example, size 40, count 3 and 100
    // bytes remaining give 100/40 = 2, which is less than 3, so the answer is dropped.
    if (size < kZVFileSrvWireSize || r.Remaining() / size < count) {
      ZVLog_Printf(0, "CntSrvC2MAck: %u file servers of %u bytes do not fit, dropped", count, size);
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      ZV_FILESRVINFO server{};
      SZVProtocolAM_ReadFileSrvRecord(&server, r.GetView(size), size);
      // The ports arrive in network byte order.
      server.wPort = ntohs(server.wPort);
      server.wPort2 = ntohs(server.wPort2);
      out->file_servers.push_back(server);
    }
  }
  out->update_value = r.GetU32();
  const uint32_t update_length = r.GetU32();
  const uint8_t* update = r.GetView(update_length);
  r.Skip(1);
  const uint32_t dbcall_length = r.GetU32();
  if (!r.Ok()) {
    ZVLog_Printf(0, "CntSrvC2MAck: update address or DB-call length beyond the %zu-byte answer, dropped", length);
    return false;
  }
  // The update address is cut to the buffer less one byte and always terminated.
  const size_t kept = std::min<size_t>(update_length, sizeof out->update_address - 1);
  memcpy(out->update_address, update, kept);
  out->update_address[kept] = 0;
  out->has_dbcall = false;
  // A DB-call length of 0 or above 1023 leaves has_dbcall false without reading the address.
  if (dbcall_length >= 1 && dbcall_length <= 1023) {
    const uint8_t* dbcall = r.GetView(dbcall_length);
    if (!r.Ok()) {
      ZVLog_Printf(0, "CntSrvC2MAck: DB-call address of %u bytes beyond the answer, dropped", dbcall_length);
      return false;
    }
    const size_t n = std::min<size_t>(dbcall_length, sizeof out->dbcall_address - 1);
    memcpy(out->dbcall_address, dbcall, n);
    out->dbcall_address[n] = 0;
    out->has_dbcall = true;
  }
  return true;
}

bool ZVLogin_ParseMasterAckUpgrade(const uint8_t* payload, size_t length, ZVMasterAck* out) {
  ZVByteReader r(payload, length);
  r.Skip(17);
  out->update_value = r.GetU32();
  const uint32_t text_length = r.GetU32();
  // An upgrade text longer than 1024 bytes, or one the answer cannot hold, drops the answer.
  if (!r.Ok() || text_length > 1024 || r.Remaining() < text_length) {
    ZVLog_Printf(0, "CntSrvC2MAck: upgrade text does not fit the %zu-byte answer, dropped", length);
    return false;
  }
  const uint8_t* text = r.GetView(text_length);
  out->upgrade_text.assign(text, text + text_length);
  return true;
}

// The layout is the value as the leading word, then the flag byte, the text length and text, and a
// closing byte of 1.
std::vector<uint8_t> ZVLogin_BuildUpdateInfo(uint32_t value, const char* text, size_t text_length, uint8_t flag) {
  Out o(value);
  o.U8(flag);
  o.U32(static_cast<uint32_t>(text_length));
  o.Bytes(text, text_length);
  o.U8(1);
  return std::move(o.b);
}

// ---------------------------------------------------------------- room list

bool ZVLogin_BuildRoomListRequest(const ZVMParam* param, const ZV_USERINFO* own, std::vector<uint8_t>* out) {
  // The class password is always enciphered, so without a login key no request is built.
  const int width = ZVLogin_NameWidth(param);
  uint8_t plain[32];
  memcpy(plain, param->ClassPwd, sizeof plain);
  uint8_t block[32];
  const bool ok = ZVLoginKey_Encipher32(block, plain);
  explicit_bzero(plain, sizeof plain);
  if (!ok) return false;
  Out o(ZVSessionCmdWord(CNT_SRV_C2M_ASK_CLASSLIST, 0));
  o.U32(own->dwUserID);
  o.U32(param->dwVersionInfo);
  o.U8(param->bRoomByName);
  o.Text(param->RoomName, static_cast<size_t>(width));
  o.Bytes(block, sizeof block);
  explicit_bzero(block, sizeof block);
  o.U8(static_cast<uint8_t>(param->UserType));
  o.U8(own->bFlagsHigh);
  o.Bytes(param->GUID, sizeof param->GUID);
  o.U32(param->AreaID);
  o.U32(static_cast<uint32_t>(param->AppVer));
  // The auto-login room id is appended only when the parameters carry one.
  if (ZVMParam_HasAutoLoginRoom(param)) o.U32(static_cast<uint32_t>(param->m_nAutoLoginRoomID));
  *out = std::move(o.b);
  return true;
}

bool ZVLogin_ParseRoomList(const uint8_t* payload, size_t length, int name_width, bool utf8,
                           std::vector<ZV_SROOM*>* rooms) {
  // Cleared first, so a rejected answer leaves the list empty.
  rooms->clear();
  ZVByteReader r(payload, length);
  const uint32_t size = r.GetU32();
  const uint32_t count = r.GetU32();
  const size_t base = static_cast<size_t>(name_width) + kZVRoomWireBase;
  // Each record must hold at least the name width plus the fixed room part, and the count is
  // checked by division to avoid overflow.
  if (!r.Ok() || size < base || r.Remaining() / size < count) {
    ZVLog_Printf(0, "Ack Room list: %u records of %u bytes do not fit the %zu-byte answer, dropped", count, size,
                 length);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ZV_SROOM* room = ZV_SROOM_New();
    // A failed allocation stops the loop early, yet the function still returns true with the rooms
    // read so far; the pointers go to the caller.
    if (room == nullptr) break;
    SZVProtocolAM_ReadRoomRecord(room, r.GetView(size), size, name_width, utf8);
    rooms->push_back(room);
  }
  return true;
}

// ---------------------------------------------------------------- room request

uint8_t ZVLogin_RoomRequestMode(const ZVMParam* param, bool master_login) {
  // Mode 1 is used outside a master login; otherwise the mode is 2 with a positive auto-login room
  // id and 0 without one (0 or -1 both give 0).
  if (!master_login) return 1;
  return param->m_nAutoLoginRoomID > 0 ? 2 : 0;
}

std::vector<uint8_t> ZVLogin_BuildRoomRequest(const ZVMParam* param, const ZV_USERINFO* own, uint8_t mode,
                                              uint32_t room_id, uint64_t local_ip, uint8_t room_user_type) {
  Out o(ZVSessionCmdWord(CNT_SRV_C2M_LOGINCLASS, mode));
  o.U32(own->dwUserID);
  o.U32(room_id);
  o.U32(param->HID);
  o.U64(local_ip);
  // Twelve zero bytes follow the local address.
  o.Zeros(12);
  o.Bytes(param->GUID, sizeof param->GUID);
  o.U32(param->AreaID);
  o.U32(static_cast<uint32_t>(param->AppVer));
  o.U8(room_user_type);
  o.U32(2);
  const std::vector<char> json = Json("{\"utpEx\":%d}", own->UserTypeEx);
  // This JSON length is a U32, unlike the U16 length in the master and room logins.
  o.U32(static_cast<uint32_t>(json.size()));
  o.Bytes(json.data(), json.size());
  return std::move(o.b);
}

bool ZVLogin_ParseRoomAssignment(const uint8_t* payload, size_t length, ZVRoomAssignment* out) {
  *out = ZVRoomAssignment{};
  ZVByteReader r(payload, length);
  out->room_id = r.GetU32();
  out->result = r.GetU8();
  if (!r.Ok()) {
    ZVLog_Printf(0, "Ack Login class: answer of %zu bytes cut short, dropped", length);
    return false;
  }
  // A nonzero result carries no address: only the room id and the result are filled.
  if (out->result != 0) return true;
  out->address[0] = r.GetU64();
  out->port = ntohs(r.GetU16());
  if (!r.Ok()) {
    ZVLog_Printf(0, "Ack Login class: room server address cut short (%zu bytes), dropped", length);
    return false;
  }
  // The three further addresses are read only when at least 24 bytes remain, and the room status
  // only when 4 more follow; with 20 bytes remaining, only address[0] is set.
  if (r.Remaining() >= 24) {
    for (int i = 1; i < 4; ++i) out->address[i] = r.GetU64();
    if (r.Remaining() >= 4) {
      out->room_status = r.GetU32();
      out->has_status = true;
    }
  }
  return true;
}

bool ZVLogin_ParseRedirect(const uint8_t* payload, size_t length, ZVRoomAssignment* out) {
  *out = ZVRoomAssignment{};
  ZVByteReader r(payload, length);
  out->room_id = r.GetU32();
  out->address[0] = r.GetU64();
  out->port = ntohs(r.GetU16());
  if (!r.Ok()) {
    ZVLog_Printf(0, "RedirectSalver: payload of %zu bytes cut short, dropped", length);
    return false;
  }
  // Like the assignment, but with no result byte and no room status.
  if (r.Remaining() >= 24) {
    for (int i = 1; i < 4; ++i) out->address[i] = r.GetU64();
  }
  return true;
}

// ---------------------------------------------------------------- room login

std::vector<uint8_t> ZVLogin_BuildRoomLogin(const ZVMParam* param, ZV_USERINFO* own, const ZVRoomLoginInput& in) {
  const size_t width = static_cast<size_t>(ZVLogin_NameWidth(param));
  // The text conversions of this system report failure and write nothing,
  // so the names travel as they are; only the nickname setting replaces the
  // record's nickname.
  if (param->m_szNickName[0] != 0) {
    // The nickname setting is cut to fit the record's field less its terminator, and the tail of
    // the field is zeroed.
    const size_t n = ZVText_Utf8Fit(param->m_szNickName, FieldLength(param->m_szNickName, sizeof param->m_szNickName),
                                    sizeof own->szNickName - 1);
    memcpy(own->szNickName, param->m_szNickName, n);
    memset(own->szNickName + n, 0, sizeof own->szNickName - n);
  }
  // The room knows me by the names as this packet carries them, cut to the
  // name width: the own record keeps them so, or a line I write under my
  // name (a chat line's sender) would not be the name the others know.
  const size_t user = ZVText_Utf8Fit(own->szUserName, FieldLength(own->szUserName, sizeof own->szUserName), width - 1);
  // Zeroing the tail makes the cut name end there, so later readers of the record see exactly what
  // the packet sent.
  memset(own->szUserName + user, 0, sizeof own->szUserName - user);
  const size_t nick = ZVText_Utf8Fit(own->szNickName, FieldLength(own->szNickName, sizeof own->szNickName), width - 1);
  memset(own->szNickName + nick, 0, sizeof own->szNickName - nick);
  Out o(ZVSessionCmdWord(CNT_LOGINCLS, 0));
  o.U32(in.room_id);
  o.U32(own->dwUserID);
  o.Text(own->szUserName, width);
  o.Text(own->szNickName, width);
  o.U8(in.room_user_type);
  o.U8(static_cast<uint8_t>(param->NetworkSpeed));
  o.U8(static_cast<uint8_t>(param->SendProtocol));
  o.U8(static_cast<uint8_t>(param->ReceiveProtocol));
  o.U8(in.connect_type);
  o.U64(in.local_ip);
  o.U16(in.udp_port);
  o.U32(param->HID);
  o.U8(param->bWantMemberList);
  o.U8(0);
  // UserTypeEx goes in the high 16 bits and the low half of dwTypeLow in the low 16; UserTypeEx 3
  // with dwTypeLow 0x12345 gives 0x00032345.
  o.U32((static_cast<uint32_t>(own->UserTypeEx) << 16) | (own->dwTypeLow & 0xFFFF));
  o.U32(own->dwValueT);
  o.U32(own->dwValueU);
  o.U16(static_cast<uint16_t>(own->sValueP));
  const std::vector<char> json = Json("{\"roomtype\":%d,\"SpeechExcitation\":%d,\"utpEx\":%d}", in.room_type,
                                      in.speech_excitation, own->UserTypeEx);
  o.U16(static_cast<uint16_t>(json.size()));
  o.Bytes(json.data(), json.size());
  // Behind what every room server reads: one that gives no proofs never
  // sees it.
  ZVPlaceProof_Put(o, in.held_place);
  return std::move(o.b);
}

bool ZVLogin_ParseRoomLoginAck(const uint8_t* payload, size_t length, ZVRoomLoginAck* out) {
  ZVByteReader r(payload, length);
  out->room_id = r.GetU32();
  // Both ports are copied as raw bytes, with no byte-order conversion here.
  r.GetBytes(&out->data_port, 2);
  r.GetBytes(&out->screen_port, 2);
  out->outside_ip = r.GetU64();
  if (!r.Ok()) {
    ZVLog_Printf(0, "Ack Login class from slaver: answer of %zu bytes cut short, dropped", length);
    return false;
  }
  // A screen port of 0 falls back to the data port.
  if (out->screen_port == 0) out->screen_port = out->data_port;
  // A server that gives no proof ends here; a proof cut short is none.
  out->place_proof = ZVPlaceProof_At(payload, length, kZVPlaceProofInLoginAnswer);
  // The options word only ever follows a proof.
  if (out->place_proof != 0 && length >= kZVPlaceOptionsInLoginAnswer + 4) {
    // The options word is read only when four bytes are present at its offset after a nonzero
    // proof; otherwise seal_datagrams is not written.
    const uint32_t options = ZVByteReader::U32At(payload, length, kZVPlaceOptionsInLoginAnswer);
    out->seal_datagrams = (options & kZVPlaceSealDatagrams) != 0;
  }
  return true;
}
