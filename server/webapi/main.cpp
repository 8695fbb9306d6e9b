// zvwebapi-server: the local web API service for the demo and for manual
// tests.  Answers signed web API requests from the demo fixture, or the
// fixtures given, on loopback until SIGINT or SIGTERM.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "server/webapi/ZVWebApiServer.h"
#include "server/common/ZVServerMain.h"

namespace {

// Prints the help text to the stream it is given; ZVServerReadOptions takes it as the usage
// printer, so the same text serves for help and for errors.
void Usage(FILE* out) {
  fprintf(out,
          "usage: zvwebapi-server [--address IPV4] [--port N ...] [--port-count N]\n"
          "                       [--fixture FILE.ini] [--web-fixture FILE.ini]\n"
          "                       [--config ZVSDKConfig.dat] [--sign-prefix TEXT --sign-key TEXT]\n"
          "                       [--return-number] [--accounts FILE]\n"
          "Users and rooms come from --fixture (default: the built-in demo fixture,\n"
          "server/fixtures/demo.ini), their web data and the signing keys from\n"
          "--web-fixture (server/fixtures/webapi.ini); without it, from the --fixture file\n"
          "when that holds them too (server/fixtures/desktop.ini).  --config reads [Keys]\n"
          "WebSignPrefix and WebSignKey of a client settings file; --sign-prefix and\n"
          "--sign-key give them directly.  Each --port adds a listener; --port-count\n"
          "adds that many on ephemeral ports.  --accounts appends each signed-up account\n"
          "to FILE, which a zvmeeting-server started with the same --accounts reads; its\n"
          "accounts are read back at the start, so their ids are not given again.\n");
}

}  // namespace

// Parses the options, fills in the web fixture and signing keys in their order of precedence,
// blocks the stop signals, starts the server, prints its addresses and then serves until SIGINT or
// SIGTERM. An unreadable web fixture and a config file without keys exit with 2, and a failed
// Start exits with 1.
int main(int argc, char** argv) {
  ZVWebApiServerOptions options;
  options.ports.clear();
  std::string prefix, key, config, fixture_path;
  bool have_prefix = false, have_key = false;
  // A text option that also notes that it was given.
  auto given = [](const char* name, std::string* field, bool* seen) {
    // The seen flag lets an empty argument still count as given. For example, --sign-key ""
    // replaces the fixture's key with an empty one instead of being ignored.
    return ZVServerSwitch{name, true, [field, seen](const char* arg) {
                            *field = arg;
                            *seen = true;
                            return ZVServerOption::kTaken;
                          }};
  };
  // A file option that also keeps the path it was given.
  auto noting = [](ZVServerSwitch option, std::string* path) {
    // The path is noted before the wrapped loader runs, so fixture_path and web_path are set
    // whenever the option appears.
    return ZVServerSwitch{option.name, true, [take = std::move(option.take), path](const char* arg) {
                            *path = arg;
                            return take(arg);
                          }};
  };
  std::string web_path;
  const std::optional<int> exit_code = ZVServerReadOptions(
      argc, argv,
      {
          ZVServerTextOption("address", &options.bind_address),
          {"port", true,
           [&](const char* arg) {
             unsigned long n = 0;
             // A port number up to 65535 is accepted, with at most 16 listeners in all; the
             // verdict goes back through ZVServerTaken.
             const bool ok = ZVServerParseNumber(arg, 65535, &n) && options.ports.size() < 16;
             options.ports.push_back(static_cast<uint16_t>(n));
             return ZVServerTaken(ok);
           }},
          {"port-count", true,
           [&](const char* arg) {
             unsigned long n = 0;
             // The total of 16 covers --port and --port-count together. For example, --port 8080
             // --port-count 15 gives 16 listeners, and any further one is refused.
             const bool ok = ZVServerParseNumber(arg, 16, &n) && options.ports.size() + n <= 16;
             // Each added 0 is an ephemeral port, chosen at bind time.
             options.ports.insert(options.ports.end(), n, 0);
             return ZVServerTaken(ok);
           }},
          noting(ZVServerFileOption("fixture", "zvwebapi-server", "fixture", ZVServerFixture_Load, &options.fixture),
                 &fixture_path),
          noting(
              ZVServerFileOption("web-fixture", "zvwebapi-server", "web fixture", ZVWebApiFixture_Load, &options.web),
              &web_path),
          ZVServerTextOption("config", &config),
          given("sign-prefix", &prefix, &have_prefix),
          given("sign-key", &key, &have_key),
          ZVServerFlagOption("return-number", &options.return_number),
          ZVServerTextOption("accounts", &options.accounts_path),
      },
      &Usage);
  // A value here means option reading already ended the run, for help or a bad option, and gives
  // its exit code.
  if (exit_code) return *exit_code;
  if (options.ports.empty()) options.ports.push_back(0);
  // One file may carry both the users and rooms and their web data.
  if (web_path.empty() && !fixture_path.empty()) {
    // With --fixture but no --web-fixture, the same file is read a second time for its web data
    // and keys.
    std::optional<ZVWebApiFixture> web = ZVWebApiFixture_Load(fixture_path);
    if (!web) {
      fprintf(stderr, "zvwebapi-server: cannot read web fixture %s\n", fixture_path.c_str());
      return 2;
    }
    options.web = *web;
  }
  // The config file's keys replace the web fixture's; those given on the
  // command line replace both.
  if (!config.empty() && !ZVWebApiFixture_LoadKeys(config, &options.web.sign_prefix, &options.web.sign_key)) {
    fprintf(stderr, "zvwebapi-server: %s has no [Keys] WebSignPrefix and WebSignKey\n", config.c_str());
    return 2;
  }
  // Command-line keys apply last, so they override both the fixture and --config.
  if (have_prefix) options.web.sign_prefix = prefix;
  if (have_key) options.web.sign_key = key;

  // Done before Start: threads inherit the signal mask of the thread that creates them, so the
  // loop thread leaves the stop signals to ZVServerServeUntilSignal.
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
  // Flushed at once because stdout is buffered when it is a pipe; a script waiting for the ports
  // line would otherwise not see it.
  fflush(stdout);
  // On a signal the lambda stops the server, joining its loop, and the call's result becomes the
  // exit code.
  return ZVServerServeUntilSignal("zvwebapi-server", signals, [&server] { server.Stop(); });
}
