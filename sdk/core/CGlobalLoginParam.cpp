/*
 * Turns a separator-joined "key=value" login string into the session's parameter block, the own
 * user record and CGlobal's VPN and port fields. ZVParamList splits the text, Pairs decodes each
 * name and value once and owns the copies, and the masked text is logged before anything is
 * checked. All writes happen in one pass under the session lock, and the log lines chosen there
 * are printed only after it is released. The master list is then read outside the lock, using the
 * port taken again under the lock, and extra-port masters are added last.
 */
#include "sdk/core/CGlobalLoginParam.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVParamList.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalNames.h"
#include "sdk/core/ZVLoginString.h"

// The own password text lives in szReserved1; the assert keeps every copy sized by
// kCGlobalOwnPasswordTextSize inside that field.
static_assert(kCGlobalOwnPasswordTextSize == sizeof(ZV_USERINFO::szReserved1));

char* CGlobal_OwnPasswordText(ZV_USERINFO& own) { return own.szReserved1; }

namespace {

constexpr uint16_t kDefaultMasterPort = 11010;

// A null text gives an empty string. The buffer holds the input length plus a terminator, and a
// result of zero or less leaves the value empty rather than missing.
std::string Decode(const char* text) {
  if (text == nullptr) return {};
  const size_t n = strlen(text);
  std::string out(n + 1, '\0');
  const int written = ZVURLDecode_C(text, out.data(), static_cast<int>(out.size()));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

// The pairs of the string, each name and value decoded once.  Names match
// ignoring case; the first pair of a name wins.
class Pairs {
 public:
  // Order is kept so Find returns the first pair of a name.
  explicit Pairs(const ZVParamList& list) {
    for (int i = 0; i < list.count; ++i) items_.emplace_back(Decode(list.names[i]), Decode(list.values[i]));
  }
  // Values are wiped before their memory is freed because they can hold passwords; names are not
  // wiped.
  ~Pairs() {
    for (auto& [name, value] : items_) explicit_bzero(value.data(), value.size());
  }
  Pairs(const Pairs&) = delete;
  Pairs& operator=(const Pairs&) = delete;

  // This is a linear, case-insensitive search, so "password" finds "Password".
  const std::string* Find(const char* name) const {
    for (const auto& [n, v] : items_) {
      if (strcasecmp(n.c_str(), name) == 0) return &v;
    }
    return nullptr;
  }
  bool Has(const char* name) const { return Find(name) != nullptr; }
  // A missing key reads as 0, so callers test Has whenever 0 must not overwrite a stored value;
  // AnonymousUser and ForceKickLoginedUser do not, and a missing key clears them.
  int Int(const char* name) const {
    const std::string* v = Find(name);
    return v != nullptr ? ZVParseDecimal(v->c_str()) : 0;
  }
  // The pairs as decoded, written again for the log: secrets are masked by
  // their decoded names, so an encoded name cannot hide one.
  std::string LogText(char separator) const {
    std::string text;
    for (const auto& [n, v] : items_) {
      if (!text.empty()) text.push_back(separator);
      // Each name and value is encoded again so the masker sees one well-formed string; the
      // unmasked text is wiped afterwards.
      text += ZVLoginString::EncodeValue(n) + "=" + ZVLoginString::EncodeValue(v);
    }
    std::string masked = ZVLog_MaskLoginString(text, separator);
    explicit_bzero(text.data(), text.size());
    return masked;
  }
  // The value as text up to its first NUL, or empty.
  std::string Text(const char* name) const {
    const std::string* v = Find(name);
    return v != nullptr ? std::string(v->c_str()) : std::string();
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Copies at most size - 1 bytes and zero-fills the rest: a field is always
// terminated.
void CopyField(char* field, size_t size, const std::string& value) {
  // With size 16 and a 20-byte value, 15 bytes are copied and bytes 15 on are zero; an empty value
  // zeroes the whole field. The size must be at least 1.
  const size_t n = std::min(value.size(), size - 1);
  memcpy(field, value.data(), n);
  memset(field + n, 0, size - n);
}

// A protocol outside 0..highest becomes 1: RcvProtocol 5 with highest 3 gives 1, -1 gives 1, and 2
// stays 2.
int32_t Transport(int value, int highest) { return value < 0 || value > highest ? 1 : value; }

// The 128 bytes of the Password block and the reserved bytes after it.
void SetPasswordArea(ZVMParam* p, const uint8_t area[kCGlobalPasswordArea]) {
  // The area is split across two adjacent fields, and the assert checks that together they are
  // exactly its size.
  static_assert(sizeof p->Password + sizeof p->byReserved5 == kCGlobalPasswordArea);
  memcpy(p->Password, area, sizeof p->Password);
  memcpy(p->byReserved5, area + sizeof p->Password, sizeof p->byReserved5);
}

// The enterprise prefix: "Enterprise|name" unless the part before the last
// bar already names the enterprise (ignoring case).
// A name field: cut, when it must be, before a whole UTF-8 character.
void CopyName(char* field, size_t size, const std::string& value) {
  // The stored name never ends inside a multi-byte character; the rest of the field is zero-filled
  // as in CopyField.
  const size_t n = ZVText_Utf8Fit(value.data(), value.size(), size - 1);
  memcpy(field, value.data(), n);
  memset(field + n, 0, size - n);
}

// The full name is built from the field's current text before CopyName overwrites it: with "Acme",
// "bob" becomes "Acme|bob" and "acme|bob" stays.
void AddEnterprisePrefix(char* user, size_t size, const char* enterprise) {
  CopyName(user, size, CGlobal_LoginName(enterprise, user));
}

// What was decided while the session lock was held, logged after it.
struct Notes {
  // An empty line is the marker that the string was taken, so a real note must never be empty.
  std::vector<std::string> lines;
  // The format must hold exactly one %s; a line longer than 511 bytes is cut.
  void Add(const char* format, const std::string& text) {
    char line[512];
    snprintf(line, sizeof line, format, ZVLog_Escape(text).c_str());
    lines.emplace_back(line);
  }
};

// Reads MasterIP_0, MasterIP_1 and so on; the first missing index ends the list.
void ReadMasters(CGlobal* g, const Pairs& pairs, uint16_t master_port) {
  for (int i = 0;; ++i) {
    char ip_key[32];
    char port_key[32];
    snprintf(ip_key, sizeof ip_key, "MasterIP_%d", i);
    snprintf(port_key, sizeof port_key, "MasterPort_%d", i);
    if (!pairs.Has(ip_key)) break;
    ZV_MASTERINFO* entry = ZV_MASTERINFO_New();
    if (entry == nullptr) break;
    CopyField(entry->szAddress, sizeof entry->szAddress, pairs.Text(ip_key));
    // An empty address skips only that index, and the loop goes on to the next one.
    if (entry->szAddress[0] == 0) {
      ZV_MASTERINFO_Free(entry);
      continue;
    }
    entry->llAddress = ZVInetAddr_C(entry->szAddress);
    // Without its own port an entry takes master_port; a port is cast to 16 bits, so 70000 becomes
    // 4464.
    entry->wPort = pairs.Has(port_key) ? static_cast<uint16_t>(pairs.Int(port_key)) : master_port;
    // On a zero return the entry is freed here; otherwise it is left to the list.
    if (AddMasterList(g, entry, 1) == 0) ZV_MASTERINFO_Free(entry);
  }
}

}  // namespace

// Bit 1 of name_encoding (value 2) converts to ANSI only for a non-UTF-8 server. Without it, text
// converts to UTF-8 only for a UTF-8 server, so encoding 3 with server_utf8 1 leaves the text
// alone.
void CGlobal_ConvertParamText(char* field, size_t size, int32_t name_encoding, uint8_t server_utf8) {
  if (field == nullptr || size == 0) return;
  std::string converted(size, '\0');
  int n = 0;
  if ((name_encoding & 2) != 0) {
    if (server_utf8 == 0) n = ZVUTF8ToAnsi_C(field, converted.data(), static_cast<int>(size));
  } else if (server_utf8 != 0) {
    n = ZVAnsiToUTF8_C(field, converted.data(), static_cast<int>(size), 0);
  }
  // The conversions write nothing on this platform: the text stays.
  if (n > 0) CopyField(field, size, std::string(converted.c_str()));
}

int CGlobal_AnalyseParam(CGlobal* g, const char* text, char separator, uint8_t by_name) {
  if (g == nullptr || g->param == nullptr || g->status == nullptr || text == nullptr) return 0;
  // The list is destroyed right after decoding, because Pairs keeps its own copies.
  ZVParamList* list = ZVParamList_Create(text, strlen(text), separator);
  if (list == nullptr) return 0;
  const Pairs pairs(*list);
  ZVParamList_Destroy(list);
  ZVLog_Printf(0, "CGlobal_AnalyseParam %s", ZVLog_Escape(pairs.LogText(separator)).c_str());

  // Both required keys are checked before the lock, so a refused string stores nothing.
  if (!pairs.Has("SrvIP") || !pairs.Has("UserName")) return 0;
  if (!CGlobal_CanTakeLoginParams(g)) {
    ZVLog_Printf(0, "CGlobal_AnalyseParam: a login is under way; the string is refused");
    return 0;
  }

  Notes notes;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    ZVMParam* p = g->param;
    ZV_USERINFO& own = g->status->MyUserInfo;

    // A missing EncodeUserPwd keeps the stored mode, so an earlier 3 still makes Password Base64.
    const int32_t encode_pwd = pairs.Has("EncodeUserPwd") ? pairs.Int("EncodeUserPwd") : p->EncodeUserPwd;
    const std::string* password = pairs.Find("Password");
    if (encode_pwd == 3 && password != nullptr && !ZVBase64_IsStrict(password->data(), password->size())) {
      // Checked before anything is stored: a damaged value changes nothing.
      notes.lines.emplace_back("CGlobal_AnalyseParam: Password[set] with EncodeUserPwd 3 is not Base64; refused");
    } else {
      std::string srv = pairs.Text("SrvIP");
      CopyField(p->ServerListenIP, sizeof p->ServerListenIP, srv);
      ZVStrLower_C(p->ServerListenIP);
      if (pairs.Has("ServerUTF8")) p->ServerUTF8 = static_cast<uint8_t>(pairs.Int("ServerUTF8"));
      if (pairs.Has("LocalUDPPort")) p->UDPPort = static_cast<uint16_t>(pairs.Int("LocalUDPPort"));
      if (pairs.Has("TarvelSrvIP")) CopyField(p->TarvelServer, sizeof p->TarvelServer, pairs.Text("TarvelSrvIP"));
      // A missing SrvTCPPort resets the port to 11010 rather than keeping the previous one.
      p->ServerListenPort =
          pairs.Has("SrvTCPPort") ? static_cast<uint16_t>(pairs.Int("SrvTCPPort")) : kDefaultMasterPort;
      // NameEncType wins; otherwise NameUTF8=2 maps to 3 (both bits) and anything else to 0.
      int32_t name_encoding = 0;
      if (pairs.Has("NameEncType")) {
        name_encoding = pairs.Int("NameEncType");
      } else if (pairs.Has("NameUTF8") && pairs.Int("NameUTF8") == 2) {
        name_encoding = 3;
      }
      const uint8_t utf8 = p->ServerUTF8;

      const std::string user_name = pairs.Text("UserName");
      // The length comes from the decoded text before cutting or conversion: "Acme" and "bob" give
      // 8.
      g->login_name_bytes =
          CGlobal_LoginName(pairs.Has("EnterpriseName") ? pairs.Text("EnterpriseName") : std::string(), user_name)
              .size();
      CopyName(p->UserName, sizeof p->UserName, user_name);
      // The three notes trace the name as copied, as converted and as prefixed.
      notes.Add("1 UserName=%s", p->UserName);
      CGlobal_ConvertParamText(p->UserName, sizeof p->UserName, name_encoding, utf8);
      notes.Add("2 UserName=%s", p->UserName);
      // Without the key, the stored EnterpriseName is kept but no prefix is added; an empty value
      // skips both conversion and prefix.
      if (pairs.Has("EnterpriseName")) {
        CopyName(p->EnterpriseName, sizeof p->EnterpriseName, pairs.Text("EnterpriseName"));
        if (p->EnterpriseName[0] != 0) {
          CGlobal_ConvertParamText(p->EnterpriseName, sizeof p->EnterpriseName, name_encoding, utf8);
        }
        if (p->EnterpriseName[0] != 0) AddEnterprisePrefix(p->UserName, sizeof p->UserName, p->EnterpriseName);
      }
      notes.Add("3 UserName=%s", p->UserName);
      CopyName(own.szUserName, sizeof own.szUserName, p->UserName);

      p->EncodeUserPwd = encode_pwd;
      // With no Password the area stays zero, so the previous password is cleared.
      uint8_t area[kCGlobalPasswordArea] = {};
      if (password != nullptr) {
        if (encode_pwd == 3) {
          ZVBase64_Decode(password->data(), password->size(), area, sizeof area);
        } else {
          // A raw password is cut to one byte less than the area, which leaves a terminator.
          memcpy(area, password->data(), std::min(password->size(), sizeof area - 1));
        }
      }
      SetPasswordArea(p, area);
      char* own_password = CGlobal_OwnPasswordText(own);
      memset(own_password, 0, kCGlobalOwnPasswordTextSize);
      // The own text takes one byte less than the smaller of the two sizes and stays terminated.
      memcpy(own_password, area, std::min(sizeof area, kCGlobalOwnPasswordTextSize) - 1);
      explicit_bzero(area, sizeof area);

      if (pairs.Has("RoomID")) {
        p->m_nAutoLoginRoomID = pairs.Int("RoomID");
        // In name mode a RoomID of 0 or less selects by name, so 0 gives 1 and 12 gives 0.
        if (by_name != 0) p->bRoomByName = p->m_nAutoLoginRoomID <= 0 ? 1 : 0;
      }
      if (by_name != 0) {
        if (pairs.Has("RoomName")) {
          CopyName(p->RoomName, sizeof p->RoomName, pairs.Text("RoomName"));
          CGlobal_ConvertParamText(p->RoomName, sizeof p->RoomName, name_encoding, utf8);
        }
        // Asking by name with no name falls back to neither room ID nor name. A missing RoomName
        // key keeps the previous name.
        if (p->bRoomByName != 0 && p->RoomName[0] == 0) {
          p->bRoomByName = 0;
          p->m_nAutoLoginRoomID = 0;
        }
      }
      if (pairs.Has("RcvProtocol")) {
        // The chained assignment keeps the parameter block and the own record equal.
        p->ReceiveProtocol = own.nRcvProtocol = Transport(pairs.Int("RcvProtocol"), 3);
      }
      if (pairs.Has("SendProtocol")) {
        p->SendProtocol = own.nSendProtocol = Transport(pairs.Int("SendProtocol"), 1);
      }
      if (pairs.Has("AudioRcvProtocol")) p->AudioReceiveProtocol = Transport(pairs.Int("AudioRcvProtocol"), 3);
      if (pairs.Has("AudioSendProtocol")) p->AudioSendProtocol = Transport(pairs.Int("AudioSendProtocol"), 1);
      if (pairs.Has("ScreenRcvProtocol")) p->ScreenReceiveProtocol = Transport(pairs.Int("ScreenRcvProtocol"), 3);
      if (pairs.Has("ScreenSendProtocol")) p->ScreenSendProtocol = Transport(pairs.Int("ScreenSendProtocol"), 1);
      p->AnonymousUser = static_cast<uint8_t>(pairs.Int("AnonymousUser"));
      own.bFlagsHigh = p->AnonymousUser;
      // An empty or missing BandMIP keeps the previous bind address.
      if (const std::string bind = pairs.Text("BandMIP"); !bind.empty()) {
        CopyField(p->MulticastBindIP, sizeof p->MulticastBindIP, bind);
      }
      // The GUID is cleared on every string, so it never survives from an earlier login.
      memset(p->GUID, 0, sizeof p->GUID);
      if (pairs.Has("GUID")) CopyField(p->GUID, sizeof p->GUID, pairs.Text("GUID"));
      if (pairs.Has("AreaID")) p->AreaID = static_cast<uint32_t>(pairs.Int("AreaID"));
      if (pairs.Has("HID")) p->HID = static_cast<uint32_t>(pairs.Int("HID"));
      if (pairs.Has("UserType")) {
        const int type = pairs.Int("UserType");
        // A negative UserType becomes the attendee type.
        p->UserType = type < 0 ? kZVUserTypeAttendee : type;
      }
      if (pairs.Has("UserTypeEx")) own.UserTypeEx = pairs.Int("UserTypeEx");
      if (pairs.Has("ClassPwd")) {
        CopyField(p->ClassPwd, sizeof p->ClassPwd, pairs.Text("ClassPwd"));
        // For an anonymous user the class password replaces the own password text.
        if (own.bFlagsHigh != 0) {
          CopyField(own_password, kCGlobalOwnPasswordTextSize, std::string(p->ClassPwd));
        }
      } else {
        explicit_bzero(p->ClassPwd, sizeof p->ClassPwd);
      }
      // A missing NickName clears the stored one.
      if (pairs.Has("NickName")) {
        CopyName(p->m_szNickName, sizeof p->m_szNickName, pairs.Text("NickName"));
        CGlobal_ConvertParamText(p->m_szNickName, sizeof p->m_szNickName, name_encoding, utf8);
      } else {
        memset(p->m_szNickName, 0, sizeof p->m_szNickName);
      }
      p->ForceKickLoginedUser = static_cast<uint8_t>(pairs.Int("ForceKickLoginedUser"));
      if (pairs.Has("UseVPN")) g->usevpn = static_cast<uint8_t>(pairs.Int("UseVPN"));
      if (pairs.Has("VPNServer")) CopyField(g->vpn_server, sizeof g->vpn_server, pairs.Text("VPNServer"));
      if (pairs.Has("VPNPort")) g->vpn_port = pairs.Int("VPNPort");
      if (pairs.Has("VPNUser")) CopyField(g->vpn_user, sizeof g->vpn_user, pairs.Text("VPNUser"));
      if (pairs.Has("VPNPassword")) CopyField(g->vpn_password, sizeof g->vpn_password, pairs.Text("VPNPassword"));
      // An AppVer of 4 is stored as 20.
      if (pairs.Has("AppVer")) p->AppVer = pairs.Int("AppVer") + 16;
      if (pairs.Has("WantMemberlist")) p->bWantMemberList = static_cast<uint8_t>(pairs.Int("WantMemberlist"));
      // MultiPort 0 sets no_extra_ports to 1, and any other value sets it to 0.
      if (pairs.Has("MultiPort")) g->no_extra_ports = pairs.Int("MultiPort") == 0 ? 1 : 0;
      if (pairs.Has("MultiMaster")) {
        p->MultiMaster = static_cast<uint8_t>(pairs.Int("MultiMaster"));
        // The entries are freed before RemoveAll empties the list; ReadMasters can still add
        // MasterIP_n entries afterwards.
        if (p->MultiMaster == 0 && p->pMasterList != nullptr) {
          for (int i = 0; i < p->pMasterList->GetSize(); ++i) {
            ZV_MASTERINFO_Free(static_cast<ZV_MASTERINFO*>(p->pMasterList->GetAt(i)));
          }
          p->pMasterList->RemoveAll();
        }
      }
      if (pairs.Has("VersionInfo")) {
        // The first byte in memory, the low byte of the word, is always 2.
        p->dwVersionInfo = (ZVInetAddr_C(pairs.Text("VersionInfo").c_str()) & 0xFFFFFF00u) | 2u;
      }
      notes.lines.emplace_back();  // marks the string as taken
    }
  }
  // The refused-password branch adds only a non-empty line, so taken is false there and the call
  // returns 0.
  const bool taken = !notes.lines.empty() && notes.lines.back().empty();
  for (const std::string& line : notes.lines) {
    if (!line.empty()) ZVLog_Printf(0, "%s", line.c_str());
  }
  if (!taken) return 0;
  // The port is read again under the lock because ReadMasters runs outside it.
  uint16_t master_port = kDefaultMasterPort;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    master_port = g->param->ServerListenPort;
  }
  ReadMasters(g, pairs, master_port);
  CGlobal_AddMultiPortMasters(g);
  return 1;
}
