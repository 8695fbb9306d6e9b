// The login parameter string as the facade's login call hands it to the
// core: split into pairs, each name and value decoded once and stored into
// the parameter block, the own user record and the record; then a name
// field converted in place as the login does.  Each input runs on a fresh
// bare record (the blocks, no session).
//
// Input: flags (1 byte: bit 0 by room name, bits 1-2 the name encoding,
// bit 3 the server's UTF-8 byte), then the string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/platform/ZVMemorySecretStore.h"

namespace {

void QuietLog(const char*, size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (ZVLog_SetConsoleHook(&QuietLog), true);
  (void)quiet;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ZVMemorySecretStore store;
  CGlobal g;
  g.param = ZVMParam_Create();
  g.status = ZVMStatus_Create();
  g.secrets = &store;
  const int taken = CGlobal_AnalyseParam(&g, text.c_str(), '&', flags & 1);
  if (taken != 0 && taken != 1) abort();
  // Every text field the string filled stays terminated.
  if (strnlen(g.param->ServerListenIP, sizeof g.param->ServerListenIP) == sizeof g.param->ServerListenIP ||
      strnlen(g.status->MyUserInfo.szUserName, sizeof g.status->MyUserInfo.szUserName) ==
          sizeof g.status->MyUserInfo.szUserName) {
    abort();
  }
  char field[64] = {};
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
  CGlobal_ConvertParamText(field, sizeof field, (flags >> 1) & 3, (flags >> 3) & 1);
  if (strnlen(field, sizeof field) == sizeof field) abort();
  ZVMParam_Destroy(g.param);
  ZVMStatus_Destroy(g.status);
  return 0;
}
