// The SDK core's configuration files: ZVSDKConfig.dat (web API addresses,
// codec options and the deployment's keys) in the program folder,
// aclient.dat (audio, video, screen and VPN settings) and netcfg.dat
// (network, protocols, proxies, master list) in the record's configuration
// paths; the master list kept from them; the write-back at destruction.
//
// Secrets: the remembered login password, the proxy password and the VPN
// password live in the record's secret store, one entry each (the names
// below); their file keys stay empty.  A value still found in an old file
// is used, moved to the store at the write-back and blanked there.  Keys of
// [Keys] are handed to the modules that use them and never logged.
//
// Threads: loading runs inside CGlobal_Create and the write-back inside
// CGlobal_Destroy, on the main thread, while the session is idle; fields of
// the parameter and status blocks are read and written under the session
// lock all the same.  AddMasterList may also run on the facade's login call.
#pragma once

#include <cstddef>
#include <cstdint>

struct CGlobal;
struct ZV_MASTERINFO;

// Secret store entries of the remembered passwords.
inline constexpr char kCGlobalSecretPassword[] = "netcfg.dat/NETWORK/Password";
inline constexpr char kCGlobalSecretProxyPassword[] = "netcfg.dat/NETWORK/ProxyServerPASSWORD";
inline constexpr char kCGlobalSecretVpnPassword[] = "aclient.dat/VPN/Password";

// The login password area: the 32-byte Password block and the reserved
// bytes after it, which together hold a password of up to 128 bytes.
inline constexpr size_t kCGlobalPasswordArea = 128;

// Clamp limits of the settings.
inline constexpr int32_t kCGlobalKeyFrameMax = 180;
inline constexpr int32_t kCGlobalScrKeySecMin = 15;
inline constexpr int32_t kCGlobalScrKeySecMax = 108000;

// Fills the five selectable voice codecs (G.723.1, iLBC, Speex 24 and 40
// kbit/s, PCM).
void CGlobal_InitAudioCodecIndex(CGlobal* global);

// ZVSDKConfig.dat ([UMXAPI], [Option], [Keys]) and aclient.dat ([Format],
// [VPN]).  Called once by CGlobal_Create.
void CGlobal_LoadConfig(CGlobal* global);
// netcfg.dat [NETWORK], then LoadMastInfo.  Called once by CGlobal_Create,
// right after CGlobal_LoadConfig.
void CGlobal_LoadNetConfig(CGlobal* global);
// netcfg.dat [Master] into the master list.
void LoadMastInfo(CGlobal* global);
// 1 when the entry was appended to the master list (which then owns it), 0
// when not (the caller frees it): without force while MultiMaster is 0, or
// when an entry has the same address and port.
int AddMasterList(CGlobal* global, ZV_MASTERINFO* entry, uint8_t force);
// A master list as the master sends it ({32-bit entry size, 32-bit count,
// entries}) becomes the master list and netcfg.dat's [Master].  Nothing
// happens for fewer than two entries or a block that does not hold what it
// announces (one log line).
void CGlobal_OnMasterList(CGlobal* global, const uint8_t* block, size_t length);
// Offers the master at the extra ports of netcfg.dat [MultiPort] (or, with
// none listed, at 443 and 11010 besides its own port) with force; nothing
// when the record's no-extra-ports byte is set.
void CGlobal_AddMultiPortMasters(CGlobal* global);

// Entries taken from [Master], [MultiPort] or a master's list at most: a
// count beyond it in a file or a packet is cut with one log line.
inline constexpr int32_t kCGlobalMasterListMax = 256;

// The write-back, in this order, by CGlobal_Destroy only.
void CGlobal_SaveConfig(CGlobal* global);
void CGlobal_SaveNetConfig(CGlobal* global);
