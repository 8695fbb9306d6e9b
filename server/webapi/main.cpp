// zvwebapi-server: the local web API service for the demo and for manual
// tests.  Answers signed web API requests from the demo fixture, or the
// fixtures given, on loopback until SIGINT or SIGTERM.
#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: zvwebapi-server [--address IPV4] [--port N ...] [--port-count N]\n"
          "                       [--fixture FILE.ini] [--web-fixture FILE.ini]\n"
          "                       [--config ZVSDKConfig.dat] [--sign-prefix TEXT --sign-key TEXT]\n"
          "                       [--return-number]\n"
          "Users and rooms come from --fixture (default: the built-in demo fixture,\n"
          "server/fixtures/demo.ini), their web data and the signing keys from\n"
          "--web-fixture (server/fixtures/webapi.ini).  --config reads [Keys]\n"
          "WebSignPrefix and WebSignKey of a client settings file; --sign-prefix and\n"
          "--sign-key give them directly.  Each --port adds a listener; --port-count\n"
          "adds that many on ephemeral ports.\n");
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || v > max || text[0] == '-') return false;
  *out = v;
  return true;
}

enum Option { kAddress = 1, kPort, kPortCount, kFixture, kWebFixture, kConfig, kPrefix, kKey, kReturnNumber, kHelp };

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {
      {"address", required_argument, nullptr, kAddress},
      {"port", required_argument, nullptr, kPort},
      {"port-count", required_argument, nullptr, kPortCount},
      {"fixture", required_argument, nullptr, kFixture},
      {"web-fixture", required_argument, nullptr, kWebFixture},
      {"config", required_argument, nullptr, kConfig},
      {"sign-prefix", required_argument, nullptr, kPrefix},
      {"sign-key", required_argument, nullptr, kKey},
      {"return-number", no_argument, nullptr, kReturnNumber},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  ZVWebApiServerOptions options;
  options.ports.clear();
  std::string prefix, key, config;
  bool have_prefix = false, have_key = false;
  for (;;) {
    const int opt = getopt_long(argc, argv, "", kOptions, nullptr);
    if (opt == -1) break;
    unsigned long n = 0;
    bool ok = true;
    switch (opt) {
      case kAddress:
        options.bind_address = optarg;
        break;
      case kPort:
        ok = ParseNumber(optarg, 65535, &n) && options.ports.size() < 16;
        options.ports.push_back(static_cast<uint16_t>(n));
        break;
      case kPortCount:
        ok = ParseNumber(optarg, 16, &n) && options.ports.size() + n <= 16;
        options.ports.insert(options.ports.end(), n, 0);
        break;
      case kFixture: {
        auto fixture = ZVServerFixture_Load(optarg);
        if (!fixture) {
          fprintf(stderr, "zvwebapi-server: cannot read fixture %s\n", optarg);
          return 2;
        }
        options.fixture = *fixture;
        break;
      }
      case kWebFixture: {
        auto web = ZVWebApiFixture_Load(optarg);
        if (!web) {
          fprintf(stderr, "zvwebapi-server: cannot read web fixture %s\n", optarg);
          return 2;
        }
        options.web = *web;
        break;
      }
      case kConfig:
        config = optarg;
        break;
      case kPrefix:
        prefix = optarg;
        have_prefix = true;
        break;
      case kKey:
        key = optarg;
        have_key = true;
        break;
      case kReturnNumber:
        options.return_number = true;
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) {
      Usage();
      return 2;
    }
  }
  if (optind != argc) {
    Usage();
    return 2;
  }
  if (options.ports.empty()) options.ports.push_back(0);
  // The config file's keys replace the web fixture's; those given on the
  // command line replace both.
  if (!config.empty() && !ZVWebApiFixture_LoadKeys(config, &options.web.sign_prefix, &options.web.sign_key)) {
    fprintf(stderr, "zvwebapi-server: %s has no [Keys] WebSignPrefix and WebSignKey\n", config.c_str());
    return 2;
  }
  if (have_prefix) options.web.sign_prefix = prefix;
  if (have_key) options.web.sign_key = key;

  // Signals are taken by sigwait on this thread; the loop thread inherits
  // the mask and never sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ZVWebApiServer server;
  if (!server.Start(options)) {
    fprintf(stderr,
            "zvwebapi-server: cannot serve on %s (loopback address, free ports and usable signing keys "
            "needed)\n",
            options.bind_address.c_str());
    return 1;
  }
  std::string ports;
  for (size_t i = 0; i < server.PortCount(); ++i) {
    ports += " " + options.bind_address + ":" + std::to_string(server.Port(i));
  }
  printf("zvwebapi-server: web API%s\n", ports.c_str());
  fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  printf("zvwebapi-server: stopping on signal %d\n", sig);
  server.Stop();
  printf("zvwebapi-server: stopped\n");
  return 0;
}
