// zvwebapi-server: the local web API service for the demo and for manual
// tests.  Answers signed web API requests from the demo fixture, or the
// fixtures given, on loopback until SIGINT or SIGTERM.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "server/webapi/ZVWebApiServer.h"
#include "server/serverloop/ZVServerMain.h"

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
  const int bad = ZVServerReadOptions(
      argc, argv, kOptions,
      [&](int opt, const char* arg) {
        unsigned long n = 0;
        switch (opt) {
          case kAddress:
            options.bind_address = arg;
            return ZVServerOption::kTaken;
          case kPort: {
            const bool ok = ZVServerParseNumber(arg, 65535, &n) && options.ports.size() < 16;
            options.ports.push_back(static_cast<uint16_t>(n));
            return ZVServerTaken(ok);
          }
          case kPortCount: {
            const bool ok = ZVServerParseNumber(arg, 16, &n) && options.ports.size() + n <= 16;
            options.ports.insert(options.ports.end(), n, 0);
            return ZVServerTaken(ok);
          }
          case kFixture: {
            auto fixture = ZVServerFixture_Load(arg);
            if (!fixture) {
              fprintf(stderr, "zvwebapi-server: cannot read fixture %s\n", arg);
              return ZVServerOption::kFailed;
            }
            options.fixture = *fixture;
            return ZVServerOption::kTaken;
          }
          case kWebFixture: {
            auto web = ZVWebApiFixture_Load(arg);
            if (!web) {
              fprintf(stderr, "zvwebapi-server: cannot read web fixture %s\n", arg);
              return ZVServerOption::kFailed;
            }
            options.web = *web;
            return ZVServerOption::kTaken;
          }
          case kConfig:
            config = arg;
            return ZVServerOption::kTaken;
          case kPrefix:
            prefix = arg;
            have_prefix = true;
            return ZVServerOption::kTaken;
          case kKey:
            key = arg;
            have_key = true;
            return ZVServerOption::kTaken;
          case kReturnNumber:
            options.return_number = true;
            return ZVServerOption::kTaken;
          default:
            return ZVServerOption::kBad;
        }
      },
      &Usage);
  if (bad != 0) return bad;
  if (options.ports.empty()) options.ports.push_back(0);
  // The config file's keys replace the web fixture's; those given on the
  // command line replace both.
  if (!config.empty() && !ZVWebApiFixture_LoadKeys(config, &options.web.sign_prefix, &options.web.sign_key)) {
    fprintf(stderr, "zvwebapi-server: %s has no [Keys] WebSignPrefix and WebSignKey\n", config.c_str());
    return 2;
  }
  if (have_prefix) options.web.sign_prefix = prefix;
  if (have_key) options.web.sign_key = key;

  const sigset_t signals = ZVServerBlockStopSignals();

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
  return ZVServerServeUntilSignal("zvwebapi-server", signals, [&server] { server.Stop(); });
}
