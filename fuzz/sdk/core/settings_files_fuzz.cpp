// The SDK core's settings files as the record's creation reads them:
// ZVSDKConfig.dat (program folder), aclient.dat and netcfg.dat (the
// record's configuration paths), each any text, then a master list block as
// the master sends it.  Each input runs on a fresh bare record (the blocks,
// no session); the files live in one temporary folder for the whole run.
//
// Input: the three files and the block, separated by 0xFF 0x00 (a file may
// hold any other bytes).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/platform/ZVMemorySecretStore.h"

namespace {

void QuietLog(const char*, size_t) {}

struct Folder {
  Folder() {
    ZVLog_SetConsoleHook(&QuietLog);
    char pattern[] = "/tmp/zv-settings-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    path = pattern;
    ZVSetModuleDir_C(path.c_str());
  }
  std::string path;
};

void Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!text.empty()) fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// The input cut at each 0xFF 0x00, at most four parts.
std::vector<std::string> Parts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0x00 && parts.size() < 4) {
      parts.emplace_back();
      ++i;
      continue;
    }
    parts.back().push_back(static_cast<char>(data[i]));
  }
  parts.resize(4);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  const std::vector<std::string> parts = Parts(data, size);
  Write(folder.path + "/ZVSDKConfig.dat", parts[0]);
  Write(folder.path + "/aclient.dat", parts[1]);
  Write(folder.path + "/netcfg.dat", parts[2]);
  ZVMemorySecretStore store;
  CGlobal g;
  g.param = ZVMParam_Create();
  g.status = ZVMStatus_Create();
  g.secrets = &store;
  std::snprintf(g.client_config_path, sizeof g.client_config_path, "%s/aclient.dat", folder.path.c_str());
  std::snprintf(g.net_config_path, sizeof g.net_config_path, "%s/netcfg.dat", folder.path.c_str());
  CGlobal_LoadConfig(&g);
  CGlobal_LoadNetConfig(&g);
  if (g.param->pMasterList->GetSize() > 2 * kCGlobalMasterListMax) abort();
  CGlobal_OnMasterList(&g, reinterpret_cast<const uint8_t*>(parts[3].data()), parts[3].size());
  if (g.param->pMasterList->GetSize() > 2 * kCGlobalMasterListMax) abort();
  ZVMParam_Destroy(g.param);
  ZVMStatus_Destroy(g.status);
  return 0;
}
