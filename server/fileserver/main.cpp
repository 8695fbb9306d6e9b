// zvfile-server: the local file server for the demo and for manual tests.
// Serves a storage folder on loopback until SIGINT or SIGTERM.
#include <getopt.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "server/fileserver/ZVFileServer.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: zvfile-server [--storage DIR] [--address IPV4] [--port N] [--port2 N]\n"
          "                     [--keepalive MS] [--convert-delay MS] [--pages N]\n"
          "Without --storage a new folder under the temporary directory is used.\n");
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || v > max || text[0] == '-') return false;
  *out = v;
  return true;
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
  for (;;) {
    const int opt = getopt_long(argc, argv, "", kOptions, nullptr);
    if (opt == -1) break;
    bool ok = true;
    unsigned long n = 0;
    switch (opt) {
      case kStorage:
        options.storage_dir = optarg;
        break;
      case kAddress:
        options.bind_address = optarg;
        break;
      case kPort:
        ok = ParseNumber(optarg, 65535, &n);
        options.port = static_cast<uint16_t>(n);
        break;
      case kPort2:
        ok = ParseNumber(optarg, 65535, &n);
        options.port2 = static_cast<uint16_t>(n);
        break;
      case kKeepalive:
        ok = ParseNumber(optarg, 3600000, &n);
        options.keepalive_interval_ms = static_cast<uint32_t>(n);
        break;
      case kConvertDelay:
        ok = ParseNumber(optarg, 600000, &n);
        options.convert_delay_ms = static_cast<uint32_t>(n);
        break;
      case kPages:
        ok = ParseNumber(optarg, 64, &n);
        options.convert_pages = static_cast<uint32_t>(n);
        break;
      default:  // unknown option or missing value, already reported
        ok = false;
        break;
    }
    if (!ok) {
      Usage();
      return 2;
    }
  }
  if (optind < argc) {
    Usage();
    return 2;
  }
  if (options.storage_dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/zvfile-server.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      fprintf(stderr, "zvfile-server: cannot make a storage folder\n");
      return 1;
    }
    options.storage_dir = pattern;
  }

  // Signals are taken by sigwait on this thread; the server's threads
  // inherit the mask and never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ZVFileServer server;
  if (!server.Start(options)) {
    fprintf(stderr, "zvfile-server: cannot serve %s on %s\n", options.storage_dir.c_str(),
            options.bind_address.c_str());
    return 1;
  }
  printf("zvfile-server: file %s:%u file2 %s:%u storage %s\n", options.bind_address.c_str(), server.Port(0),
         options.bind_address.c_str(), server.Port(1), options.storage_dir.c_str());
  fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  printf("zvfile-server: stopping on signal %d\n", sig);
  server.Stop();
  printf("zvfile-server: stopped\n");
  return 0;
}
