// Prints what the engine's OS layer sees on this machine, through the
// engine's own log: a quick check that a build runs where it was installed.
#include <sys/resource.h>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVTime.h"

int main() {
  char module_dir[kZVPathMax] = {};
  ZVGetModuleDir_C(module_dir, sizeof(module_dir));
  ZVLog_Printf(0, "ModuleDir[%s]\n", module_dir);
  const uint64_t now = ZVGetLocalTime_C();
  ZVLog_Printf(0, "LocalTime[%04u-%02u-%02u %02u:%02u:%02u] Tick[%u]\n", static_cast<unsigned>(now & 0xFFFF),
               static_cast<unsigned>((now >> 16) & 0xFF), static_cast<unsigned>((now >> 24) & 0xFF),
               static_cast<unsigned>((now >> 32) & 0xFF), static_cast<unsigned>((now >> 40) & 0xFF),
               static_cast<unsigned>((now >> 48) & 0xFF), ZVGetTickCount_C());
  ZVSetMaxOpenFiles_C();
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  ZVLog_Printf(0, "OpenFiles soft[%llu] hard[%llu]\n", static_cast<unsigned long long>(files.rlim_cur),
               static_cast<unsigned long long>(files.rlim_max));
  return 0;
}
