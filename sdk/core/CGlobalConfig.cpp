/*
 * Loads and saves the client's settings: the SDK file ZVSDKConfig.dat (web API addresses, keys,
 * options), the client file at client_config_path (audio, video, screen, VPN) and the network file
 * at net_config_path (connection parameters and the master list). Passwords are read from the
 * secret store, falling back once to an old value in a settings file, and are written only to the
 * store while their file keys are blanked. Network parameters are read into a copy outside the
 * session lock and put in place in one hold of it. Master entries all pass through AddMasterList,
 * which refuses duplicates of address and port, and Offer frees whatever it refuses.
 */
#include "sdk/core/CGlobalConfig.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVDataDirs.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/platform/IZVSecretStore.h"

namespace {

constexpr char kSdkConfigName[] = "ZVSDKConfig.dat";

using Lock = std::scoped_lock<CZVLocker_C>;

// The annotation tells the thread-safety analysis that the returned lock is
// g->status->pSessionLock, so a Lock on it counts as holding that capability; g->status must be
// non-null.
CZVLocker_C& SessionLock(CGlobal* g) ZV_RETURN_CAPABILITY(g->status->pSessionLock) {
  return ZVMStatus_SessionLock(g->status);
}

int Int(const char* section, const char* key, int value, const char* file) {
  return ZVGetPrivateProfileInt_C(section, key, value, file);
}

// Reads a text key of at most width bytes (terminator included) into out,
// which is at least width bytes.
void Text(const char* section, const char* key, const char* value, char* out, size_t width, const char* file) {
  ZVGetPrivateProfileString_C(section, key, value, out, width, file);
}

// The key of channel 0 of a "%d" key name.
std::string Ch0(const char* format) {
  char name[64];
  // With the format "VideoWidth%d" this gives "VideoWidth0"; only channel 0 keys are ever read or
  // written.
  snprintf(name, sizeof name, format, 0);
  return name;
}

void CopyText(char* out, size_t out_size, const char* text) {
  // Always terminates the output when out_size is at least 1: null text gives an empty string, and
  // longer text is cut to out_size - 1 bytes.
  if (out_size == 0) return;
  snprintf(out, out_size, "%s", text != nullptr ? text : "");
}

// A fixed-size text field as text, whether or not it is terminated.
template <size_t N>
std::string Field(const char (&field)[N]) {
  // strnlen stops at N, so a full unterminated field gives N characters without reading past the
  // array.
  return std::string(field, strnlen(field, N));
}

void WriteInt(const char* section, const char* key, int value, const char* file) {
  ZVWritePrivateProfileInt_C(section, key, value, file);
}

void WriteText(const char* section, const char* key, const char* value, const char* file) {
  ZVWritePrivateProfileString_C(section, key, value, file);
}

// Beside the program in a build tree; the user's copy in the settings
// folder or the shipped one of an installed program (ZVDataDirs).
std::string SdkConfigPath() { return ZVFindDataFile(kSdkConfigName); }

// How long a reconnection tries is the deployment's word, and the SDK never
// writes it back: it is read from the first netcfg.dat of the shipped
// files' search order that holds it (the program folder's first), then from
// the record's own copy.  The record's copy alone would keep whatever it
// was first copied with: a value later put beside the program, or beside
// a program whose copy was made before the value was there, would never
// count.
std::optional<int> ReconnectGiveUpFrom(const std::string& file) {
  constexpr char kSection[] = "NETWORK";
  constexpr char kKey[] = "ReconnectGiveUpMs";
  char value[32] = {};
  // Only a return of 1 from the string read counts as the key being present in this file; any
  // other result moves the search on to the next file.
  if (ZVGetPrivateProfileString_C(kSection, kKey, nullptr, value, sizeof value, file.c_str()) != 1) return std::nullopt;
  ZVLog_Printf(0, "CGlobal: %s from %s", kKey, ZVLog_Escape(file).c_str());
  // The value is read again as an integer. A negative value still ends the search in
  // ReconnectGiveUpSetting, and the caller then applies no setting.
  return Int(kSection, kKey, -1, file.c_str());
}

int ReconnectGiveUpSetting(const char* net_config_path) {
  // The files are tried one by one, not gathered in a list first: with
  // ThreadSanitizer, GCC 12 inlines that list's growth and release and then
  // warns (-Wfree-nonheap-object) that it frees a pointer it never
  // allocated, which it does not.
  for (const std::string& dir : ZVDataDirs()) {
    // The first directory whose file holds the key wins; the later directories and the record's
    // own netcfg.dat are then not read.
    if (const std::optional<int> ms = ReconnectGiveUpFrom(dir + "netcfg.dat")) return *ms;
  }
  if (const std::optional<int> ms = ReconnectGiveUpFrom(net_config_path)) return *ms;
  // No file holds the key: the default of CGlobalReconnectIntervals is returned and applied like a
  // read value.
  return static_cast<int>(CGlobalReconnectIntervals{}.give_up_ms);
}

// ---- Secrets ----

// A remembered secret: the store's entry, else the value an old settings
// file still holds (used this once; the write-back moves it and blanks the
// file's key).  Nothing is logged of the value.
std::string ReadSecret(CGlobal* g, const char* entry, const char* file_value) {
  ZVSecretRead read;
  if (g->secrets != nullptr) read = g->secrets->Read(entry);
  // A value in the store wins even when the settings file still holds an old one.
  if (read.status == ZVSecretStatus::kOk) return read.secret;
  if (file_value != nullptr && file_value[0] != 0) {
    ZVLog_Printf(0, "CGlobal: %s[set] found in a settings file; it moves to the secret store", entry);
    // The file value is used only when the store gave none; the caller wipes its buffer, and the
    // next save writes the store and blanks the file key.
    return file_value;
  }
  // Only an unavailable store is logged, and only when no file value stood in for it; any other
  // failing status returns empty without a log.
  if (read.status == ZVSecretStatus::kUnavailable) {
    ZVLog_Printf(0, "CGlobal: secret store unavailable, %s not read", entry);
  }
  return {};
}

// Stores the secret (an empty one removes the entry).  When the store is
// missing or refuses, the secret is not remembered: never a file.
void WriteSecret(CGlobal* g, const char* entry, const std::string& secret) {
  ZVSecretStatus status = ZVSecretStatus::kUnavailable;
  // An empty secret removes the entry, so a cleared password removes the remembered one; with no
  // store the status stays kUnavailable and is logged.
  if (g->secrets != nullptr) status = secret.empty() ? g->secrets->Remove(entry) : g->secrets->Write(entry, secret);
  if (status != ZVSecretStatus::kOk) {
    ZVLog_Printf(0, "CGlobal: secret store unavailable, %s not remembered", entry);
  }
}

void Wipe(std::string* text) {
  // explicit_bzero is used because the compiler may not remove it as a dead store; clear then
  // empties the string.
  if (!text->empty()) explicit_bzero(text->data(), text->size());
  text->clear();
}

// ---- Password area (Password block and the reserved bytes after it) ----

void SetPasswordArea(ZVMParam* p, const uint8_t area[kCGlobalPasswordArea]) {
  // The two fields together must be exactly the area's size, so the two memcpy calls below fill or
  // read it back to back with no gap and no overrun.
  static_assert(sizeof p->Password + sizeof p->byReserved5 == kCGlobalPasswordArea);
  memcpy(p->Password, area, sizeof p->Password);
  memcpy(p->byReserved5, area + sizeof p->Password, sizeof p->byReserved5);
}

void GetPasswordArea(const ZVMParam* p, uint8_t area[kCGlobalPasswordArea]) {
  memcpy(area, p->Password, sizeof p->Password);
  memcpy(area + sizeof p->Password, p->byReserved5, sizeof p->byReserved5);
}

// The remembered login password as stored (Base64 of the area without its
// trailing zero bytes) into the area; a value that is not strict Base64 or
// longer than the area leaves it zeroed.
void DecodePassword(const std::string& text, uint8_t area[kCGlobalPasswordArea]) {
  // Zeroed first, so every early return leaves an all-zero area, which the encoder later treats as
  // no password.
  memset(area, 0, kCGlobalPasswordArea);
  if (text.empty()) return;
  // Base64 of more than 128 bytes has more than 172 characters.
  if (!ZVBase64_IsStrict(text.data(), text.size()) || text.size() > (kCGlobalPasswordArea + 2) / 3 * 4) {
    ZVLog_Printf(0, "CGlobal: the remembered Password[set] is not valid Base64 of at most %zu bytes; not used",
                 kCGlobalPasswordArea);
    return;
  }
  // Bytes past the decoded length keep the zeros from the memset, matching the trailing zeros
  // EncodePassword strips.
  ZVBase64_Decode(text.data(), text.size(), area, kCGlobalPasswordArea);
}

std::string EncodePassword(const uint8_t area[kCGlobalPasswordArea]) {
  size_t length = kCGlobalPasswordArea;
  while (length > 0 && area[length - 1] == 0) --length;
  if (length == 0) return {};
  // 172 characters plus a terminator for a 128-byte area; the buffer is wiped after copying so the
  // encoded password does not stay on the stack.
  char text[(kCGlobalPasswordArea + 2) / 3 * 4 + 1] = {};
  const size_t n = ZVBase64_Encode(area, length, text, sizeof text - 1);
  std::string out(text, n);
  explicit_bzero(text, sizeof text);
  return out;
}

// ---- Master list ----

ZV_MASTERINFO* NewMaster(uint32_t id, const char* name, const char* address, uint16_t port) {
  ZV_MASTERINFO* m = ZV_MASTERINFO_New();
  // A failed allocation returns null, which Offer ignores.
  if (m == nullptr) return nullptr;
  m->dwMasterID = id;
  CopyText(m->szName, sizeof m->szName, name);
  CopyText(m->szAddress, sizeof m->szAddress, address);
  // The numeric address is parsed from the copied field, so a text longer than szAddress is parsed
  // as cut.
  m->llAddress = ZVInetAddr_C(m->szAddress);
  m->wPort = port;
  return m;
}

void Offer(CGlobal* g, ZV_MASTERINFO* entry, uint8_t force) {
  // Offer owns the entry from here on: it ends up either in the list or freed, so a caller must
  // not use it after the call.
  if (entry != nullptr && AddMasterList(g, entry, force) == 0) ZV_MASTERINFO_Free(entry);
}

int32_t CapCount(int32_t count, const char* what) {
  // Only the upper bound is enforced; a negative count is returned as is and makes the callers'
  // loops run zero times.
  if (count > kCGlobalMasterListMax) {
    ZVLog_Printf(0, "CGlobal: %s Count %d cut to %d", what, count, kCGlobalMasterListMax);
    return kCGlobalMasterListMax;
  }
  return count;
}

}  // namespace

void CGlobal_InitAudioCodecIndex(CGlobal* g) {
  struct Row {
    int32_t codec_id;
    uint32_t pcm_flag;
    const char* name;
    GUID clsid;
    int32_t bitrate;
  };
  // The fourth bitrate is 42000, as the servers and other clients expect.
  static const Row kRows[kCGlobalAudioCodecCount] = {
      {0, 0x10000000, "G723.1", CLSID_ZVG7231Codec, 6400},
      {8, 0x10000000, "iLBC", CLSID_ZViLBCCodec, 13000},
      {14, 0x20000000, "Speex-24Kbps", CLSID_ZVSpeexCodec, 24000},
      {14, 0x20000000, "Speex-40Kbps", CLSID_ZVSpeexCodec, 42000},
      {4, 0x10000000, "PCM", IID_IUnknown, 128000},
  };
  // Each entry is reset first, so fields not in the table are zero, and its index is its position
  // in the table.
  for (int i = 0; i < kCGlobalAudioCodecCount; ++i) {
    AUDIO_CODEC_INDEX& e = g->audio_codec[i];
    e = {};
    e.index = i;
    e.codec_id = kRows[i].codec_id;
    e.pcm_flag = kRows[i].pcm_flag;
    CopyText(e.name, sizeof e.name, kRows[i].name);
    e.clsid = kRows[i].clsid;
    e.bitrate = kRows[i].bitrate;
  }
}

void CGlobal_LoadConfig(CGlobal* g) {
  if (g == nullptr) return;
  // The codec table is rebuilt on every load, before any file is read.
  CGlobal_InitAudioCodecIndex(g);
  const std::string sdk_path = SdkConfigPath();
  const char* sdk = sdk_path.c_str();

  // [UMXAPI]: no address is built in; without one the web API is off.
  int32_t count = Int("UMXAPI", "Count", 0, sdk);
  // A negative Count reads nothing, like 0.
  if (count > kCGlobalWebApiMax) count = kCGlobalWebApiMax;
  // Read into a copy and put in place under the table's lock, so a request
  // built meanwhile never sees a half-read table.
  char web_api[kCGlobalWebApiMax][kCGlobalWebApiSize] = {};
  int32_t web_api_count = 0;
  for (int32_t i = 0; i < count; ++i) {
    char key[16];
    snprintf(key, sizeof key, "UMXAPI%d", i);
    Text("UMXAPI", key, "", web_api[i], kCGlobalWebApiSize, sdk);
    // The first empty key ends the list: with Count=3 and UMXAPI1 empty, only UMXAPI0 is used and
    // the count is 1.
    if (web_api[i][0] == 0) break;
    ++web_api_count;
  }
  if (web_api_count == 0) ZVLog_Printf(0, "CGlobal: no web API address ([UMXAPI] of %s)", sdk);
  {
    std::scoped_lock lock(g->web_api_lock);
    // The whole array is copied, unused rows included, so rows from an earlier load are
    // overwritten with zeros.
    memcpy(g->web_api, web_api, sizeof web_api);
    g->web_api_count = web_api_count;
    g->web_api_index = 0;
    // Rotation restarts at the first address; with no address, web_api_current points at an empty
    // string.
    g->web_api_current = g->web_api[0];
  }
  Text("UMXAPI", "UpdateURL", "", g->update_url, sizeof g->update_url, sdk);

  // [Option]
  g->RcvVideoMaxSizeWidth = Int("Option", "RcvVideoMaxSizeWidth", 0, sdk);
  g->RcvVideoMaxCount = Int("Option", "RcvVideoMaxCount", 16, sdk);
  g->H264Complex = Int("Option", "H264Complex", 2, sdk);
  g->H264Profile = Int("Option", "H264Profile", 66, sdk);
  g->H264Level = Int("Option", "H264Level", 31, sdk);
  g->H264DenoiseLevel720 = Int("Option", "H264DenoiseLevel720", 0, sdk);
  g->H264DenoiseLevel1280 = Int("Option", "H264DenoiseLevel1280", 0, sdk);
  g->H264DenoiseLevel1920 = Int("Option", "H264DenoiseLevel1920", 0, sdk);
  g->VideoDecodeBuffer = Int("Option", "VideoDecodeBuffer", 500, sdk);
  g->DisplayAsyncWidth = Int("Option", "DisplayAsyncWidth", 1024, sdk);

  // [Keys]: the deployment's keys, shared with its servers.  An empty or
  // missing key clears the module's key, so what needs it fails at once.
  {
    char value[64] = {};
    Text("Keys", "LoginKey", "", value, sizeof value, sdk);
    // The key is set even when empty, which clears it; the buffer is wiped after each hand-off so
    // key bytes do not stay on the stack.
    SZVProtocolAM_SetLoginKey(value, strlen(value));
    if (value[0] == 0) ZVLog_Printf(0, "CGlobal: no [Keys] LoginKey in %s", sdk);
    explicit_bzero(value, sizeof value);
    Text("Keys", "RoomPasswordKey", "", value, sizeof value, sdk);
    ZVDES_SetDefaultKey(value, strlen(value));
    if (value[0] == 0) ZVLog_Printf(0, "CGlobal: no [Keys] RoomPasswordKey in %s", sdk);
    explicit_bzero(value, sizeof value);
    Text("Keys", "WebSignPrefix", "", g->web_sign.prefix, sizeof g->web_sign.prefix, sdk);
    Text("Keys", "WebSignKey", "", g->web_sign.key, sizeof g->web_sign.key, sdk);
  }

  // aclient.dat [Format]
  const char* a = g->client_config_path;
  {
    char eff[1024] = {};
    Text("Format", "AudioEff", "1 1 1 1", eff, sizeof eff, a);
    int values[4] = {};
    // Missing numbers stay 0 from the initializer: "1 0" gives DSV 1, AEC 0, NOC 0, AGC 0.
    sscanf(eff, "%d %d %d %d", &values[0], &values[1], &values[2], &values[3]);
    g->DSV = values[0];
    g->AEC = values[1];
    g->NOC = values[2];
    g->AGC = values[3];
  }
  g->aud.half_mode = static_cast<uint8_t>(Int("Format", "AudioHalfMode", 1, a));
  g->play_device = Int("Format", "WavePlayDevice", 0, a);
  g->record_device = Int("Format", "WaveRecordDevice", 0, a);
  g->VocCmpMode = Int("Format", "VocCmpMode", 2, a);
  // The cast to unsigned makes a negative value huge, so one test resets both below 0 and above 4
  // to 2: -1 becomes 4294967295.
  if (static_cast<uint32_t>(g->VocCmpMode) > 4) g->VocCmpMode = 2;
  g->VocCap = Int("Format", "VocCap", 7, a);
  g->VolumeTimes = Int("Format", "VolumeTimes", 3, a);
  g->VerifyMSK = static_cast<uint8_t>(Int("Format", "VerifyMSK", 0, a));
  g->VideoDriver = Int("Format", "VideoDriver", 0, a);
  if (g->VideoDriver < 0) g->VideoDriver = 0;
  // The driver's bit is always added to the status read from the file; % 32 keeps the shift inside
  // 32 bits, so driver 33 sets bit 1.
  g->video_dev_status = static_cast<uint32_t>(Int("Format", "VideoDevStatus", 0, a)) |
                        (1u << (static_cast<uint32_t>(g->VideoDriver) % 32));

  SVIDCONFIG& v = g->video_config;
  v.size.cx = Int("Format", Ch0("VideoWidth%d").c_str(), 352, a);
  v.size.cy = Int("Format", Ch0("VideoHeight%d").c_str(), 288, a);
  v.quality = Int("Format", Ch0("VideoQuality%d").c_str(), 40, a);
  v.compression_style = Int("Format", Ch0("VideoCompressionStyle%d").c_str(), 3, a);
  v.frame_rate = Int("Format", Ch0("VideoFPS%d").c_str(), 25, a);
  // Frame rate and key-frame interval are kept at least 1, and the interval at most
  // kCGlobalKeyFrameMax.
  if (v.frame_rate <= 0) v.frame_rate = 1;
  v.key_frame_interval = Int("Format", Ch0("KeyFrameNum%d").c_str(), 120, a);
  if (v.key_frame_interval <= 0) v.key_frame_interval = 1;
  if (v.key_frame_interval > kCGlobalKeyFrameMax) v.key_frame_interval = kCGlobalKeyFrameMax;
  v.bandwidth = Int("Format", Ch0("VideoBandWidth%d").c_str(), 256, a);
  v.encode_mode = Int("Format", Ch0("nEncMode%d").c_str(), 0, a);
  memset(v.device_name, 0, sizeof v.device_name);
  // Zeroed first, then read with a width of 32 bytes, terminator included.
  Text("Format", Ch0("VideoName%d").c_str(), "", v.device_name, 32, a);
  Text("Format", Ch0("PanProtocolName%d").c_str(), "Sony D100", v.pan_protocol_name, sizeof v.pan_protocol_name, a);
  Text("Format", Ch0("COMName%d").c_str(), "COM1", v.serial_port_name, sizeof v.serial_port_name, a);
  v.font_size = Int("Format", Ch0("FontSize%d").c_str(), 24, a);
  v.font_color = static_cast<uint32_t>(Int("Format", Ch0("FontColor%d").c_str(), 0xFFFFFF, a));
  {
    char names[1024] = {};
    Text("Format", Ch0("PanPrevPosName%d").c_str(), "", names, sizeof names, a);
    int offsets[2] = {};
    // Only the part at offsets[0] is kept; the save writes it back followed by "|" so the same
    // split finds it.
    ZVSplitString_C(names, offsets, 2, '|');
    // The field holds 32 bytes: a longer first name is cut to 31 characters.
    CopyText(v.pan_preset_name, sizeof v.pan_preset_name, names + offsets[0]);
  }
  v.deinterlace = static_cast<uint8_t>(Int("Format", Ch0("DeInterlace%d").c_str(), 0, a));
  v.denoise = static_cast<uint8_t>(Int("Format", Ch0("Denoise%d").c_str(), 0, a));
  v.ban_view = static_cast<uint8_t>(Int("Format", Ch0("BanView%d").c_str(), 0, a));
  v.preview = static_cast<uint8_t>(Int("Format", Ch0("Preview%d").c_str(), 1, a));
  v.video_input = Int("Format", Ch0("VidInput%d").c_str(), 1, a);
  v.device_index = Int("Format", Ch0("DeviceIndex%d").c_str(), 0, a);
  v.channel = Int("Format", Ch0("Channel%d").c_str(), -1, a);

  g->ImageCompressionStyle = Int("Format", "ImageCompressionStyle", 2, a);
  g->ImageQuality = Int("Format", "ImageQuality", 90, a);
  g->ImageFPS = Int("Format", "ImageFPS", 10, a);
  // Kept at least 1, like the video frame rate.
  if (g->ImageFPS <= 0) g->ImageFPS = 1;
  g->SendScrBlockByBlock = static_cast<uint8_t>(Int("Format", "SendScrBlockByBlock", 1, a));
  g->ScrKeySec = Int("Format", "ScrKeySec", 60, a);
  // Clamped to the range kCGlobalScrKeySecMin to kCGlobalScrKeySecMax; the lower bound is applied
  // last.
  if (g->ScrKeySec > kCGlobalScrKeySecMax) g->ScrKeySec = kCGlobalScrKeySecMax;
  if (g->ScrKeySec < kCGlobalScrKeySecMin) g->ScrKeySec = kCGlobalScrKeySecMin;
  g->ScrCapLayered = static_cast<uint8_t>(Int("Format", "ScrCapLayered", 0, a));
  g->ImgCmpRate = static_cast<uint8_t>(Int("Format", "ImgCmpRate", 15, a));
  g->ImgRecmpQ = Int("Format", "ImgRecmpQ", 40, a);
  g->ScrBandWidth = Int("Format", "ScrBandWidth", 384, a);
  g->CompatibleMobileSystem = static_cast<uint8_t>(Int("Format", "CompatibleMobileSystem", 1, a));
  g->FileSendSpeed = Int("Format", "FileSendSpeed", 1024, a);
  g->DistributeByMulti = static_cast<uint8_t>(Int("Format", "DistributeByMulti", 0, a));

  // [VPN]
  Text("VPN", "Server", "", g->vpn_server, sizeof g->vpn_server, a);
  Text("VPN", "User", "", g->vpn_user, sizeof g->vpn_user, a);
  {
    char old[128] = {};
    Text("VPN", "Password", "", old, sizeof old, a);
    // The file's old VPN password is passed only as a fallback; the store's value wins.
    std::string secret = ReadSecret(g, kCGlobalSecretVpnPassword, old);
    CopyText(g->vpn_password, sizeof g->vpn_password, secret.c_str());
    // Both copies are wiped once the value sits in g->vpn_password.
    Wipe(&secret);
    explicit_bzero(old, sizeof old);
  }
  g->usevpn = static_cast<uint8_t>(Int("VPN", "usevpn", 0, a));
  g->vpn_port = Int("VPN", "Port", 443, a);
}

void CGlobal_LoadNetConfig(CGlobal* g) {
  if (g == nullptr || g->param == nullptr) return;
  const char* n = g->net_config_path;
  // The store is asked outside the session lock: a keyring may take its
  // bound to answer.
  char old_password[1024] = {};
  char old_proxy_password[32] = {};
  Text("NETWORK", "Password", "", old_password, sizeof old_password, n);
  Text("NETWORK", "ProxyServerPASSWORD", "", old_proxy_password, sizeof old_proxy_password, n);
  // RemberPass defaults to 1 when the key is missing.
  const uint8_t remember = static_cast<uint8_t>(Int("NETWORK", "RemberPass", 1, n));
  // When the password is not remembered the store is not asked for it at all; the proxy password
  // is always read.
  std::string password = remember != 0 ? ReadSecret(g, kCGlobalSecretPassword, old_password) : std::string();
  std::string proxy_password = ReadSecret(g, kCGlobalSecretProxyPassword, old_proxy_password);
  explicit_bzero(old_password, sizeof old_password);
  explicit_bzero(old_proxy_password, sizeof old_proxy_password);
  uint8_t area[kCGlobalPasswordArea] = {};
  // With remember off, the area stays all zero and is not copied into the parameters.
  if (remember != 0) DecodePassword(password, area);
  Wipe(&password);

  // Read into a copy and stored in one hold of the session lock: no file is
  // read under it.
  ZVMParam copy{};
  {
    Lock lock(SessionLock(g));
    // The copy starts from the live parameters, so fields this load does not read keep their
    // current values.
    copy = *g->param;
  }
  {
    ZVMParam* p = &copy;
    Text("NETWORK", "ServerListenIP", "", p->ServerListenIP, sizeof p->ServerListenIP, n);
    p->ServerListenPort = static_cast<uint16_t>(Int("NETWORK", "ServerListenPort", 11010, n));
    p->NetworkSpeed = Int("NETWORK", "NetworkSpeed", 3, n);
    p->SendProtocol = Int("NETWORK", "SendProtocol", 1, n);
    p->ReceiveProtocol = Int("NETWORK", "ReceiveProtocol", 1, n);
    p->Connect = Int("NETWORK", "Connect", 0, n);
    p->AudioSendProtocol = Int("NETWORK", "AudioSendProtocol", 1, n);
    p->AudioReceiveProtocol = Int("NETWORK", "AudioReceiveProtocol", 1, n);
    p->ScreenSendProtocol = Int("NETWORK", "ScreenSendProtocol", 1, n);
    p->ScreenReceiveProtocol = Int("NETWORK", "ScreenReceiveProtocol", 1, n);
    p->AskUserType = Int("NETWORK", "AskUserType", 3, n);
    // No host of the service is built in.
    Text("NETWORK", "TarvelServer", "", p->TarvelServer, sizeof p->TarvelServer, n);
    // MulticastBindIP is read with a width of 33 bytes, terminator included.
    Text("NETWORK", "MulticastBindIP", "0.0.0.0", p->MulticastBindIP, 33, n);
    Text("NETWORK", "EnterpriseName", "", p->EnterpriseName, sizeof p->EnterpriseName, n);
    Text("NETWORK", "Username", "", p->UserName, sizeof p->UserName, n);
    p->RemberPass = remember;
    if (remember != 0) SetPasswordArea(p, area);
    p->ServerType = Int("NETWORK", "ServerType", 0, n);
    p->ServerUTF8 = static_cast<uint8_t>(Int("NETWORK", "ServerUTF8", 0, n));
    // Server types 1 and 2 force UTF-8 whatever the file says.
    if (p->ServerType == 1 || p->ServerType == 2) p->ServerUTF8 = 1;
    // The default depends on the server type read just before: 1 for type 1, else 0.
    p->AnonymousUser = static_cast<uint8_t>(Int("NETWORK", "AnonymousUser", p->ServerType == 1 ? 1 : 0, n));
    p->AppVer = Int("NETWORK", "AppVer", 18, n);
    p->AnonymousRoomID = Int("NETWORK", "AnonymousRoomID", 0, n);
    Text("NETWORK", "ProxyServerIP", "0.0.0.0", p->ProxyServerIP, sizeof p->ProxyServerIP, n);
    p->dwProxyIP = ZVInetAddr_C(p->ProxyServerIP);
    p->ProxyServerPort = static_cast<uint16_t>(Int("NETWORK", "ProxyServerPort", 1080, n));
    Text("NETWORK", "ProxyServerUSERNAME", "", p->ProxyServerUSERNAME, sizeof p->ProxyServerUSERNAME, n);
    CopyText(p->ProxyServerPASSWORD, sizeof p->ProxyServerPASSWORD, proxy_password.c_str());
    p->ListenPort = static_cast<uint16_t>(Int("NETWORK", "ListenPort", 11010, n));
    p->UDPPort = static_cast<uint16_t>(Int("NETWORK", "UDPPort", 0, n));
    p->MD5Pass = static_cast<uint8_t>(Int("NETWORK", "MD5Pass", 1, n));
    // Always set, not read from the file.
    p->m_bSupportRUDP = 1;
    p->UDP2TCP = static_cast<uint8_t>(Int("NETWORK", "UDP2TCP", 1, n));
    p->AudioTCP2UDP = static_cast<uint8_t>(Int("NETWORK", "AudioTCP2UDP", 1, n));
    p->HttpTunnel = Int("NETWORK", "HttpTunnel", 0, n);
    p->DefaultProxy = static_cast<uint8_t>(Int("NETWORK", "DefaultProxy", 0, n));
    // The fall-back proxy's host, user and password are settings of the
    // deployment (the netcfg.dat shipped with the programs), never built in.
    Text("NETWORK", "DefaultProxyServerIP", "", p->DefaultProxyServerIP, sizeof p->DefaultProxyServerIP, n);
    p->DefaultProxyServerPort = static_cast<uint16_t>(Int("NETWORK", "DefaultProxyServerPort", 443, n));
    Text("NETWORK", "DefaultProxyServerUSERNAME", "", p->DefaultProxyServerUSERNAME,
         sizeof p->DefaultProxyServerUSERNAME, n);
    Text("NETWORK", "DefaultProxyServerPASSWORD", "", p->DefaultProxyServerPASSWORD,
         sizeof p->DefaultProxyServerPASSWORD, n);
    p->DefaultProxyConnectType = Int("NETWORK", "DefaultProxyConnectType", 2, n);
    p->ReconnectLogin = static_cast<uint8_t>(Int("NETWORK", "ReconnectLogin", 0, n));
    p->MultiMaster = static_cast<uint8_t>(Int("NETWORK", "MultiMaster", 1, n));
  }
  // How long a reconnection tries before it gives up (0: until the user
  // leaves); a negative value is no setting.
  const int give_up_ms = ReconnectGiveUpSetting(n);
  // Applied before the parameters are put in place, and outside the session lock.
  if (give_up_ms >= 0) CGlobal_SetReconnectGiveUpMs(g, static_cast<uint32_t>(give_up_ms));
  {
    Lock lock(SessionLock(g));
    // The live list pointer is kept, not the snapshot's, so an entry added while the file was read
    // is not lost.
    copy.pMasterList = g->param->pMasterList;
    *g->param = copy;
    ZV_USERINFO& own = g->status->MyUserInfo;
    CopyText(own.szUserName, sizeof own.szUserName, copy.UserName);
    // User name and nickname are both set to the login name.
    CopyText(own.szNickName, sizeof own.szNickName, copy.UserName);
  }
  // The copy held the password area and the proxy password; it and the other buffers are wiped
  // before returning.
  explicit_bzero(&copy, sizeof copy);
  explicit_bzero(area, sizeof area);
  Wipe(&proxy_password);
  // Runs after the new parameters are in place, because AddMasterList checks the live MultiMaster
  // and list.
  LoadMastInfo(g);
}

void LoadMastInfo(CGlobal* g) {
  if (g == nullptr) return;
  const char* n = g->net_config_path;
  // Entry fields go into 32-byte buffers, so longer names or addresses are cut to 31 bytes.
  const int32_t count = CapCount(Int("Master", "Count", 0, n), "[Master]");
  ZVLog_Printf(0, "Start LoadMastInfo [%s]", n);
  for (int32_t i = 0; i < count; ++i) {
    char key[32];
    char name[32] = {};
    char address[32] = {};
    snprintf(key, sizeof key, "MasterID_%d", i);
    const int id = Int("Master", key, 0, n);
    snprintf(key, sizeof key, "MasterName_%d", i);
    Text("Master", key, "", name, sizeof name, n);
    snprintf(key, sizeof key, "MasterIP_%d", i);
    Text("Master", key, "", address, sizeof address, n);
    snprintf(key, sizeof key, "MasterPort_%d", i);
    const int port = Int("Master", key, 0, n);
    // Offered with force 0, so every entry is refused when MultiMaster is 0; id and name are not
    // part of the duplicate check.
    Offer(g, NewMaster(static_cast<uint32_t>(id), name, address, static_cast<uint16_t>(port)), 0);
  }
}

int AddMasterList(CGlobal* g, ZV_MASTERINFO* entry, uint8_t force) {
  if (g == nullptr || g->param == nullptr || entry == nullptr) return 0;
  {
    Lock lock(SessionLock(g));
    ZVMParam* p = g->param;
    // force bypasses the MultiMaster switch, but never the duplicate check.
    if (force == 0 && p->MultiMaster == 0) return 0;
    CZOvaPtrArray_C* list = p->pMasterList;
    if (list == nullptr) return 0;
    for (int i = 0; i < list->GetSize(); ++i) {
      const auto* m = static_cast<const ZV_MASTERINFO*>(list->GetAt(i));
      // Two entries are the same when their numeric address and port match; a differing id or name
      // does not make an entry new.
      if (m != nullptr && m->llAddress == entry->llAddress && m->wPort == entry->wPort) return 0;
    }
    list->Add(entry, 0);
  }
  const auto* b = reinterpret_cast<const uint8_t*>(&entry->llAddress);
  // The address bytes are printed in memory order, then the host-order port.
  ZVLog_Printf(0, "AddMasterList[%d.%d.%d.%d - %u]", b[0], b[1], b[2], b[3], entry->wPort);
  return 1;
}

void CGlobal_OnMasterList(CGlobal* g, const uint8_t* block, size_t length) {
  // The 8-byte header holds the record size, then the record count.
  if (g == nullptr || g->param == nullptr || block == nullptr || length < 8) return;
  ZVByteReader head(block, length);
  const uint32_t size = head.GetU32();
  const uint32_t count = head.GetU32();
  // A list of 0 or 1 entries is ignored, and the current list stays as it is.
  if (count < 2) return;
  if (size < kZVMasterWireFields || count > static_cast<uint32_t>(kCGlobalMasterListMax) ||
      8 + uint64_t{size} * count > length) {
    ZVLog_Printf(0, "CGlobal_OnMasterList: %u entries of %u bytes do not fit %zu bytes", count, size, length);
    return;
  }
  {
    Lock lock(SessionLock(g));
    CZOvaPtrArray_C* list = g->param->pMasterList;
    // The old entries are freed and removed before any new one is read; from here the list is
    // empty until Offer adds entries.
    for (int i = 0; list != nullptr && i < list->GetSize(); ++i) {
      ZV_MASTERINFO_Free(static_cast<ZV_MASTERINFO*>(list->GetAt(i)));
    }
    if (list != nullptr) list->RemoveAll();
  }
  for (uint32_t k = 0; k < count; ++k) {
    ZV_MASTERINFO* m = ZV_MASTERINFO_New();
    // A failed allocation stops the loop, and the remaining records are not added.
    if (m == nullptr) break;
    // Record k starts at 8 + k * size; a record the reader rejects is skipped and freed.
    if (SZVProtocolAM_ReadMasterRecord(m, block + 8 + size_t{k} * size, size) == 0) {
      ZV_MASTERINFO_Free(m);
      continue;
    }
    // Both ports are turned from network to host order; the address is left as read.
    m->wPort = ntohs(m->wPort);
    m->wPort2 = ntohs(m->wPort2);
    // With force 0 and MultiMaster 0, every received entry is refused, and the cleared list stays
    // empty.
    Offer(g, m, 0);
  }
  // Copies of the entries, so the file is written outside the session lock.
  std::vector<ZV_MASTERINFO> entries;
  {
    Lock lock(SessionLock(g));
    CZOvaPtrArray_C* list = g->param->pMasterList;
    for (int i = 0; list != nullptr && i < list->GetSize(); ++i) {
      // Entries are copied by value, so the writes below read no list memory after the lock is
      // released.
      entries.push_back(*static_cast<const ZV_MASTERINFO*>(list->GetAt(i)));
    }
  }
  const char* n = g->net_config_path;
  // Count is rewritten from the list, so keys beyond it from a longer earlier list stay in the
  // file but are not read back.
  WriteInt("Master", "Count", static_cast<int>(entries.size()), n);
  for (size_t j = 0; j < entries.size(); ++j) {
    char key[32];
    snprintf(key, sizeof key, "MasterID_%zu", j);
    WriteInt("Master", key, static_cast<int>(entries[j].dwMasterID), n);
    snprintf(key, sizeof key, "MasterName_%zu", j);
    WriteText("Master", key, entries[j].szName, n);
    snprintf(key, sizeof key, "MasterIP_%zu", j);
    WriteText("Master", key, entries[j].szAddress, n);
    snprintf(key, sizeof key, "MasterPort_%zu", j);
    WriteInt("Master", key, entries[j].wPort, n);
  }
  // The extra-port entries are added after the file is written, so they are not saved with it.
  CGlobal_AddMultiPortMasters(g);
}

void CGlobal_AddMultiPortMasters(CGlobal* g) {
  if (g == nullptr || g->param == nullptr || g->no_extra_ports != 0) return;
  char address[32] = {};
  uint16_t master_port = 0;
  {
    Lock lock(SessionLock(g));
    CopyText(address, sizeof address, g->param->ServerListenIP);
    master_port = g->param->ServerListenPort;
  }
  const char* n = g->net_config_path;
  const int32_t count = CapCount(Int("MultiPort", "Count", 0, n), "[MultiPort]");
  // A non-zero [MultiPort] Count replaces the default pair of ports; a key of 0 or a missing key
  // adds nothing.
  if (count != 0) {
    for (int32_t i = 0; i < count; ++i) {
      char key[32];
      snprintf(key, sizeof key, "Port%d", i);
      const int port = Int("MultiPort", key, 0, n);
      if (port != 0) Offer(g, NewMaster(0, "", address, static_cast<uint16_t>(port)), 1);
    }
    return;
  }
  // Without a [MultiPort] list, the master's address is offered on 443 and 11010, skipping the
  // port it already listens on.
  if (master_port != 443) Offer(g, NewMaster(0, "", address, 443), 1);
  if (master_port != 11010) Offer(g, NewMaster(0, "", address, 11010), 1);
}

void CGlobal_SaveConfig(CGlobal* g) {
  if (g == nullptr) return;
  const char* a = g->client_config_path;
  char text[64];
  // Written as four numbers in the same order LoadConfig's sscanf reads them.
  snprintf(text, sizeof text, "%d %d %d %d", g->DSV, g->AEC, g->NOC, g->AGC);
  WriteText("Format", "AudioEff", text, a);
  WriteInt("Format", "WavePlayDevice", g->play_device, a);
  WriteInt("Format", "WaveRecordDevice", g->record_device, a);
  WriteInt("Format", "VocCmpMode", g->VocCmpMode, a);
  WriteInt("Format", "VocCap", g->VocCap, a);
  WriteInt("Format", "VerifyMSK", g->VerifyMSK, a);
  WriteInt("Format", "VideoDriver", g->VideoDriver, a);
  // Includes the driver bit added at load time.
  WriteInt("Format", "VideoDevStatus", static_cast<int>(g->video_dev_status), a);

  const SVIDCONFIG& v = g->video_config;
  WriteInt("Format", Ch0("VideoWidth%d").c_str(), v.size.cx, a);
  WriteInt("Format", Ch0("VideoHeight%d").c_str(), v.size.cy, a);
  WriteInt("Format", Ch0("VideoQuality%d").c_str(), v.quality, a);
  WriteInt("Format", Ch0("VideoCompressionStyle%d").c_str(), v.compression_style, a);
  WriteInt("Format", Ch0("VideoFPS%d").c_str(), v.frame_rate, a);
  WriteInt("Format", Ch0("KeyFrameNum%d").c_str(), v.key_frame_interval, a);
  WriteInt("Format", Ch0("VideoBandWidth%d").c_str(), v.bandwidth, a);
  WriteInt("Format", Ch0("nEncMode%d").c_str(), v.encode_mode, a);
  WriteText("Format", Ch0("VideoName%d").c_str(), Field(v.device_name).c_str(), a);
  WriteText("Format", Ch0("PanProtocolName%d").c_str(), Field(v.pan_protocol_name).c_str(), a);
  WriteText("Format", Ch0("COMName%d").c_str(), Field(v.serial_port_name).c_str(), a);
  WriteInt("Format", Ch0("FontSize%d").c_str(), v.font_size, a);
  WriteInt("Format", Ch0("FontColor%d").c_str(), static_cast<int>(v.font_color), a);
  // The trailing "|" matches the split done at load.
  WriteText("Format", Ch0("PanPrevPosName%d").c_str(), (Field(v.pan_preset_name) + "|").c_str(), a);
  WriteInt("Format", Ch0("DeInterlace%d").c_str(), v.deinterlace, a);
  WriteInt("Format", Ch0("Denoise%d").c_str(), v.denoise, a);
  WriteInt("Format", Ch0("BanView%d").c_str(), v.ban_view, a);
  WriteInt("Format", Ch0("Preview%d").c_str(), v.preview, a);
  WriteInt("Format", Ch0("VidInput%d").c_str(), v.video_input, a);
  WriteInt("Format", Ch0("DeviceIndex%d").c_str(), v.device_index, a);
  WriteInt("Format", Ch0("Channel%d").c_str(), v.channel, a);

  WriteInt("Format", "ImageCompressionStyle", g->ImageCompressionStyle, a);
  WriteInt("Format", "ImageQuality", g->ImageQuality, a);
  WriteInt("Format", "ImageFPS", g->ImageFPS, a);
  // Written where they are read, so a changed value holds at the next start.
  WriteInt("Format", "SendScrBlockByBlock", g->SendScrBlockByBlock, a);
  WriteInt("Format", "ScrKeySec", g->ScrKeySec, a);
  WriteInt("Format", "FileSendSpeed", g->FileSendSpeed, a);
  WriteInt("Format", "DistributeByMulti", g->DistributeByMulti, a);

  WriteText("VPN", "Server", Field(g->vpn_server).c_str(), a);
  WriteText("VPN", "User", Field(g->vpn_user).c_str(), a);
  std::string vpn = Field(g->vpn_password);
  // The VPN password goes only to the store, and the file key is blanked after it.
  WriteSecret(g, kCGlobalSecretVpnPassword, vpn);
  Wipe(&vpn);
  WriteText("VPN", "Password", "", a);
  WriteInt("VPN", "usevpn", g->usevpn, a);
  WriteInt("VPN", "Port", g->vpn_port, a);
}

void CGlobal_SaveNetConfig(CGlobal* g) {
  if (g == nullptr || g->param == nullptr) return;
  // The values are copied under the session lock and written after it: a
  // file write or a secret store call may take long.
  ZVMParam p{};
  uint8_t area[kCGlobalPasswordArea] = {};
  {
    Lock lock(SessionLock(g));
    // Changes the live parameters, not only the copy: a non-anonymous user keeps no anonymous room
    // id.
    if (g->param->AnonymousUser == 0) g->param->AnonymousRoomID = 0;
    p = *g->param;
    GetPasswordArea(g->param, area);
  }
  // The copy is used only for values; the list is saved elsewhere.
  p.pMasterList = nullptr;
  const char* n = g->net_config_path;
  WriteText("NETWORK", "ServerListenIP", Field(p.ServerListenIP).c_str(), n);
  WriteInt("NETWORK", "ServerListenPort", p.ServerListenPort, n);
  WriteInt("NETWORK", "NetworkSpeed", p.NetworkSpeed, n);
  WriteInt("NETWORK", "SendProtocol", p.SendProtocol, n);
  WriteInt("NETWORK", "ReceiveProtocol", p.ReceiveProtocol, n);
  WriteInt("NETWORK", "Connect", p.Connect, n);
  WriteInt("NETWORK", "AudioSendProtocol", p.AudioSendProtocol, n);
  WriteInt("NETWORK", "AudioReceiveProtocol", p.AudioReceiveProtocol, n);
  WriteInt("NETWORK", "ScreenSendProtocol", p.ScreenSendProtocol, n);
  WriteInt("NETWORK", "ScreenReceiveProtocol", p.ScreenReceiveProtocol, n);
  WriteInt("NETWORK", "AppVer", p.AppVer, n);
  WriteText("NETWORK", "MulticastBindIP", Field(p.MulticastBindIP).c_str(), n);
  WriteText("NETWORK", "EnterpriseName", Field(p.EnterpriseName).c_str(), n);
  WriteText("NETWORK", "Username", Field(p.UserName).c_str(), n);
  WriteInt("NETWORK", "RemberPass", p.RemberPass, n);
  // A password that is not remembered is written as empty, which removes the store entry.
  std::string password = p.RemberPass != 0 ? EncodePassword(area) : std::string();
  WriteSecret(g, kCGlobalSecretPassword, password);
  Wipe(&password);
  // The file key is blanked on every save, so an old plaintext value left from earlier builds does
  // not survive it.
  WriteText("NETWORK", "Password", "", n);
  WriteInt("NETWORK", "AnonymousUser", p.AnonymousUser, n);
  WriteInt("NETWORK", "AnonymousRoomID", p.AnonymousUser != 0 ? p.AnonymousRoomID : 0, n);
  WriteText("NETWORK", "ProxyServerIP", Field(p.ProxyServerIP).c_str(), n);
  WriteInt("NETWORK", "ProxyServerPort", p.ProxyServerPort, n);
  WriteText("NETWORK", "ProxyServerUSERNAME", Field(p.ProxyServerUSERNAME).c_str(), n);
  std::string proxy = Field(p.ProxyServerPASSWORD);
  WriteSecret(g, kCGlobalSecretProxyPassword, proxy);
  Wipe(&proxy);
  WriteText("NETWORK", "ProxyServerPASSWORD", "", n);
  WriteInt("NETWORK", "ListenPort", p.ListenPort, n);
  WriteInt("NETWORK", "UDPPort", p.UDPPort, n);
  WriteInt("NETWORK", "UDP2TCP", p.UDP2TCP, n);
  WriteInt("NETWORK", "AudioTCP2UDP", p.AudioTCP2UDP, n);
  WriteInt("NETWORK", "HttpTunnel", p.HttpTunnel, n);
  // The area and the copy hold the password and proxy password, so both are wiped before
  // returning.
  explicit_bzero(area, sizeof area);
  explicit_bzero(&p, sizeof p);
}
