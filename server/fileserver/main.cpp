// zvfile-server: the local file server for the demo and for manual tests.
// Serves a storage folder on loopback until SIGINT or SIGTERM.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "server/common/ZVServerFixture.h"
#include "server/fileserver/ZVFileServer.h"
#include "server/common/ZVServerMain.h"

namespace {

void Usage(FILE* out) {
  fprintf(out,
          "usage: zvfile-server [--storage DIR] [--address IPV4] [--port N] [--port2 N]\n"
          "                     [--keepalive MS] [--convert-delay MS] [--pages N]\n"
          "                     [--fixture FILE.ini]\n"
          "Without --storage a new folder under the temporary directory is used.\n"
          "--fixture: listen where the meeting fixture's [FileServer1] says (the file server\n"
          "its login answer names); --address and --port replace its Address and Port.\n");
}

}  // namespace

int main(int argc, char** argv) {
  ZVFileServerOptions options;
  std::optional<ZVServerFixture> fixture;
  std::optional<std::string> address;
  std::optional<uint16_t> port;
  // When the option reader returns an exit code, the program ends with it at once, and none of the
  // values gathered so far are used.
  const std::optional<int> exit_code =
      ZVServerReadOptions(argc, argv,
                          {
                              ZVServerTextOption("storage", &options.storage_dir),
                              {"address", true,
                               [&](const char* arg) {
                                 address = arg;
                                 return ZVServerOption::kTaken;
                               }},
                              {"port", true,
                               [&](const char* arg) {
                                 uint16_t n = 0;
                                 const bool ok = ZVServerParsePort(arg, &n);
                                 port = n;
                                 return ZVServerTaken(ok);
                               }},
                              ZVServerNumberOption("port2", 65535, &options.port2),
                              ZVServerNumberOption("keepalive", 3600000, &options.keepalive_interval_ms),
                              ZVServerNumberOption("convert-delay", 600000, &options.convert_delay_ms),
                              ZVServerNumberOption("pages", 64, &options.convert_pages),
                              ZVServerFileOption("fixture", "zvfile-server", "fixture", ZVServerFixture_Load, &fixture),
                          },
                          &Usage);
  if (exit_code) return *exit_code;
  // Settings are applied in rising order of precedence: the defaults of ZVFileServerOptions, then
  // the fixture's file server, then --address and --port. So the command line always wins over the
  // fixture, whichever order the options were given in.
  if (fixture) {
    if (fixture->file_servers.empty()) {
      fprintf(stderr, "zvfile-server: the fixture names no file server ([FileServer1] with a Port)\n");
      return 2;
    }
    // Only the first of the fixture's file servers is used. An empty Address there leaves the bind
    // address as it was, while its port is always taken.
    const ZVServerFileServer& own = fixture->file_servers.front();
    if (!own.address.empty()) options.bind_address = own.address;
    options.port = own.port;
  }
  if (address) options.bind_address = *address;
  if (port) options.port = *port;
  // Without --storage a fresh folder is made. With TMPDIR unset or empty the pattern is
  // "/tmp/zvfile-server.XXXXXX", and mkdtemp replaces the X's in place, which is why the string's
  // own writable buffer is passed and then kept as the storage path.
  if (options.storage_dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/zvfile-server.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      fprintf(stderr, "zvfile-server: cannot make a storage folder\n");
      return 1;
    }
    options.storage_dir = pattern;
  }

  // The signals are blocked before Start so that threads the server creates inherit the mask, and
  // SIGINT or SIGTERM wait here for sigwait instead of ending the process.
  const sigset_t signals = ZVServerBlockStopSignals();

  ZVFileServer server;
  if (!server.Start(options)) {
    fprintf(stderr, "zvfile-server: cannot serve %s on %s\n", options.storage_dir.c_str(),
            options.bind_address.c_str());
    return 1;
  }
  // The ports are read back from the started server rather than from options.
  printf("zvfile-server: file %s:%u file2 %s:%u storage %s\n", options.bind_address.c_str(), server.Port(0),
         options.bind_address.c_str(), server.Port(1), options.storage_dir.c_str());
  // When stdout is a pipe or a file it is fully buffered. The flush lets whoever reads it see this
  // line before the process sits waiting for a signal.
  fflush(stdout);
  // The stop callback runs once a stop signal arrives, and what this returns becomes the process
  // exit code.
  return ZVServerServeUntilSignal("zvfile-server", signals, [&server] { server.Stop(); });
}
