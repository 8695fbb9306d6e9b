// zvfile-server: the local file server for the demo and for manual tests.
// Serves a storage folder on loopback until SIGINT or SIGTERM.
#include <getopt.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "av_com/comHelper/ZVLog.h"
#include "server/fileserver/ZVFileServer.h"
#include "server/serverloop/ZVServerMain.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: zvfile-server [--storage DIR] [--address IPV4] [--port N] [--port2 N]\n"
          "                     [--keepalive MS] [--convert-delay MS] [--pages N]\n"
          "Without --storage a new folder under the temporary directory is used.\n");
}

}  // namespace

int main(int argc, char** argv) {
  ZVFileServerOptions options;
  enum : int { kStorage = 1, kAddress, kPort, kPort2, kKeepalive, kConvertDelay, kPages };
  static const option kOptions[] = {
      {"storage", required_argument, nullptr, kStorage},
      {"address", required_argument, nullptr, kAddress},
      {"port", required_argument, nullptr, kPort},
      {"port2", required_argument, nullptr, kPort2},
      {"keepalive", required_argument, nullptr, kKeepalive},
      {"convert-delay", required_argument, nullptr, kConvertDelay},
      {"pages", required_argument, nullptr, kPages},
      {nullptr, 0, nullptr, 0},
  };
  // A number option's value within its bounds into the option's field.
  auto number = [](const char* arg, unsigned long max, auto* field) {
    unsigned long n = 0;
    const bool ok = ZVServerParseNumber(arg, max, &n);
    *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
    return ZVServerTaken(ok);
  };
  const int bad = ZVServerReadOptions(
      argc, argv, kOptions,
      [&](int opt, const char* arg) {
        switch (opt) {
          case kStorage:
            options.storage_dir = arg;
            return ZVServerOption::kTaken;
          case kAddress:
            options.bind_address = arg;
            return ZVServerOption::kTaken;
          case kPort:
            return number(arg, 65535, &options.port);
          case kPort2:
            return number(arg, 65535, &options.port2);
          case kKeepalive:
            return number(arg, 3600000, &options.keepalive_interval_ms);
          case kConvertDelay:
            return number(arg, 600000, &options.convert_delay_ms);
          case kPages:
            return number(arg, 64, &options.convert_pages);
          default:
            return ZVServerOption::kBad;
        }
      },
      &Usage);
  if (bad != 0) return bad;
  if (options.storage_dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/zvfile-server.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      fprintf(stderr, "zvfile-server: cannot make a storage folder\n");
      return 1;
    }
    options.storage_dir = pattern;
  }

  const sigset_t signals = ZVServerBlockStopSignals();

  ZVFileServer server;
  if (!server.Start(options)) {
    fprintf(stderr, "zvfile-server: cannot serve %s on %s\n", options.storage_dir.c_str(),
            options.bind_address.c_str());
    return 1;
  }
  printf("zvfile-server: file %s:%u file2 %s:%u storage %s\n", options.bind_address.c_str(), server.Port(0),
         options.bind_address.c_str(), server.Port(1), options.storage_dir.c_str());
  fflush(stdout);
  return ZVServerServeUntilSignal("zvfile-server", signals, [&server] { server.Stop(); });
}
