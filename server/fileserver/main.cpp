// zvfile-server: the local file server for the demo and for manual tests.
// Serves a storage folder on loopback until SIGINT or SIGTERM.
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
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    unsigned long n = 0;
    if (ok && strcmp(arg, "--storage") == 0) {
      options.storage_dir = value;
    } else if (ok && strcmp(arg, "--address") == 0) {
      options.bind_address = value;
    } else if (ok && strcmp(arg, "--port") == 0) {
      ok = ParseNumber(value, 65535, &n);
      options.port = static_cast<uint16_t>(n);
    } else if (ok && strcmp(arg, "--port2") == 0) {
      ok = ParseNumber(value, 65535, &n);
      options.port2 = static_cast<uint16_t>(n);
    } else if (ok && strcmp(arg, "--keepalive") == 0) {
      ok = ParseNumber(value, 3600000, &n);
      options.keepalive_interval_ms = static_cast<uint32_t>(n);
    } else if (ok && strcmp(arg, "--convert-delay") == 0) {
      ok = ParseNumber(value, 600000, &n);
      options.convert_delay_ms = static_cast<uint32_t>(n);
    } else if (ok && strcmp(arg, "--pages") == 0) {
      ok = ParseNumber(value, 64, &n);
      options.convert_pages = static_cast<uint32_t>(n);
    } else {
      ok = false;
    }
    if (!ok) {
      Usage();
      return 2;
    }
    ++i;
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
