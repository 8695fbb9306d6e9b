// The ZVSDKConfig.dat of a client of the local servers, made from a server
// fixture: [UMXMaster] Master0 (the master the join strings go to, which
// name no port), [UMXAPI] the web API server's addresses and the fixture's
// [Keys], so the client and the servers share one set of keys.  For tests,
// benchmarks and demo programs; any thread, no state.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVIniFile.h"

// The one fixture of the desktop client's local servers.
inline std::string ZvDesktopFixturePath() { return ZV_TEST_DATA_DIR "/../server/fixtures/desktop.ini"; }

// The address a client gives for a web API server listening on port.
inline std::string ZvWebApiUrl(uint16_t port, const std::string& address = "127.0.0.1") {
  return "http://" + address + ":" + std::to_string(port) + "/umxapi";
}

// The port after "<address>:" in a local server's start line
// ("zvwebapi-server: web API 127.0.0.1:P ..."); nothing without one.
inline std::optional<std::string> ZvPortAfter(const std::string& line, const std::string& address) {
  const std::string marker = address + ":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + marker.size();
  const size_t to = line.find_first_not_of("0123456789", from);
  const std::string port = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
  if (port.empty()) return std::nullopt;
  return port;
}

// The file's text; nothing when the fixture lacks one of the four keys (a
// client without them fails at its first login or web request).
inline std::optional<std::string> ZvClientSdkConfig(const std::string& fixture, const std::vector<std::string>& web_api,
                                                    const std::string& master = "127.0.0.1") {
  std::string text = "[UMXMaster]\nMaster0=" + master + "\n\n[UMXAPI]\nCount=" + std::to_string(web_api.size()) + "\n";
  for (size_t i = 0; i < web_api.size(); ++i) text += "UMXAPI" + std::to_string(i) + "=" + web_api[i] + "\n";
  text += "\n[Keys]\n";
  for (const char* key : {"LoginKey", "RoomPasswordKey", "WebSignPrefix", "WebSignKey"}) {
    char value[128] = {};
    if (ZVGetPrivateProfileString_C("Keys", key, "", value, sizeof value, fixture.c_str()) == 0) return std::nullopt;
    text += std::string(key) + "=" + value + "\n";
  }
  return text;
}

// Writes it as folder/ZVSDKConfig.dat (0600: it holds the keys); false when
// the fixture lacks a key or the file cannot be written.  The SDK reads the
// keys and web addresses in the program folder and the masters in the
// settings folder: a test without a program of its own writes both.
inline bool ZvWriteClientSdkConfig(const std::string& folder, const std::string& fixture,
                                   const std::vector<std::string>& web_api, const std::string& master = "127.0.0.1") {
  const std::optional<std::string> text = ZvClientSdkConfig(fixture, web_api, master);
  if (!text) return false;
  const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "ZVSDKConfig.dat";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    chmod(path.c_str(), 0600);
    out << *text;
    if (!out.flush()) return false;
  }
  return true;
}
