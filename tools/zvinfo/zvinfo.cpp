// Prints what the engine's OS layer sees on this machine, through the
// engine's own log: a quick check that a build runs where it was installed.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/comHelper/ZVVersion.h"

// Handles arguments first: "--version" or "--help" print and exit 0, and anything else prints
// usage to stderr and exits 2. With no arguments it logs the module folder, the local time with
// the tick count, and the open-file limits, in that order.
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("zvinfo %s\n", kZVVersion);
    return 0;
  }
  if (argc > 1) {
    const bool help = argc == 2 && strcmp(argv[1], "--help") == 0;
    fprintf(help ? stdout : stderr,
            "usage: zvinfo [--help | --version]\n"
            "Prints the program folder, the local time and tick, and the open-file limits the\n"
            "engine sees on this machine.\n");
    return help ? 0 : 2;
  }
  char module_dir[kZVPathMax] = {};
  ZVGetModuleDir_C(module_dir, sizeof(module_dir));
  ZVLog_Printf(0, "ModuleDir[%s]\n", module_dir);
  const uint64_t now = ZVGetLocalTime_C();
  // The local time arrives packed in 64 bits: year in the low 16, then month, day, hour, minute
  // and second one byte each from bit 16 up.
  ZVLog_Printf(0, "LocalTime[%04u-%02u-%02u %02u:%02u:%02u] Tick[%u]\n", static_cast<unsigned>(now & 0xFFFF),
               static_cast<unsigned>((now >> 16) & 0xFF), static_cast<unsigned>((now >> 24) & 0xFF),
               static_cast<unsigned>((now >> 32) & 0xFF), static_cast<unsigned>((now >> 40) & 0xFF),
               static_cast<unsigned>((now >> 48) & 0xFF), ZVGetTickCount_C());
  // Runs before getrlimit so the logged limits are those left after the engine's own setting.
  ZVSetMaxOpenFiles_C();
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  ZVLog_Printf(0, "OpenFiles soft[%llu] hard[%llu]\n", static_cast<unsigned long long>(files.rlim_cur),
               static_cast<unsigned long long>(files.rlim_max));
  return 0;
}
