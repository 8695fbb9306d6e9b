// zvmeeting-server: the local meeting service for the demo and for manual
// tests.  Serves the built-in demo fixture, or the fixture file given, on
// loopback until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "server/ZVMeetingServer.h"
#include "server/common/ZVServerMain.h"

namespace {

void Usage(FILE* out) {
  fprintf(out,
          "usage: zvmeeting-server [--fixture FILE.ini] [--address IPV4] [--master-port N]\n"
          "                        [--room-port N] [--room-port2 N] [--file-server IPV4:PORT ...]\n"
          "                        [--dbcall-address TEXT] [--accounts FILE] [--log-packets]\n"
          "Without --fixture the built-in demo fixture is served (server/fixtures/demo.ini).\n"
          "Without --master-port the master listens on the fixture's [Server] MasterPort, or\n"
          "on an ephemeral port when it names none.\n"
          "Each --file-server adds a file server to those the login answer names.\n"
          "--dbcall-address replaces the fixture's DB-call address (prefix|host 1|...|host k|suffix,\n"
          "\"CONST_SERVER\" standing for the master's address).\n"
          "--accounts names the accounts file a zvwebapi-server started with the same\n"
          "--accounts appends its signed-up accounts to: they log in as the fixture's do.\n"
          "--log-packets writes a line for every packet sent and received; without it they are\n"
          "counted, and the counts logged every 10 s.\n");
}

// "a.b.c.d:port" into a file-server entry.
bool ParseFileServer(const char* text, ZVServerFileServer* out) {
  const char* colon = strrchr(text, ':');
  if (colon == nullptr || colon == text) return false;
  uint16_t port = 0;
  if (!ZVServerParsePort(colon + 1, &port) || port == 0) return false;
  // The entry is filled before the address is checked, so on a false return out may already hold
  // the pieces.
  out->address.assign(text, static_cast<size_t>(colon - text));
  out->port = port;
  in_addr check{};
  // inet_pton with AF_INET takes only a dotted IPv4 address, so a host name such as "localhost:80"
  // fails here.
  return inet_pton(AF_INET, out->address.c_str(), &check) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  ZVMeetingServerOptions options;
  std::vector<ZVServerFileServer> file_servers;
  std::optional<std::string> dbcall_address;
  std::optional<uint16_t> master_port;
  opterr = 0;  // the usage text says it all
  const std::optional<int> exit_code = ZVServerReadOptions(
      argc, argv,
      {
          ZVServerFileOption("fixture", "zvmeeting-server", "fixture", ZVServerFixture_Load, &options.fixture),
          ZVServerTextOption("address", &options.bind_address),
          {"master-port", true,
           [&](const char* arg) {
             uint16_t port = 0;
             const bool ok = ZVServerParsePort(arg, &port);
             master_port = port;
             return ZVServerTaken(ok);
           }},
          ZVServerNumberOption("room-port", 65535, &options.room_port),
          ZVServerNumberOption("room-port2", 65535, &options.room_port2),
          {"file-server", true,
           [&](const char* arg) {
             ZVServerFileServer fs;
             // At most 255 entries are taken. Ids count from 1 in the order the options appear, so
             // the second --file-server gets id 2.
             const bool ok = ParseFileServer(arg, &fs) && file_servers.size() < 255;
             fs.id = static_cast<uint32_t>(file_servers.size() + 1);
             file_servers.push_back(fs);
             return ZVServerTaken(ok);
           }},
          ZVServerTextOption("accounts", &options.accounts_path),
          ZVServerFlagOption("log-packets", &options.log_packets),
          {"dbcall-address", true,
           [&](const char* arg) {
             dbcall_address = arg;
             return ZVServerTaken(ZVServerDbcallAddressValid(arg));
           }},
      },
      &Usage);
  if (exit_code) return *exit_code;

  // Given here, they replace the fixture's own.
  if (!file_servers.empty()) options.fixture.file_servers = file_servers;
  // Only a given address replaces the fixture's; without --dbcall-address the fixture's own stays.
  if (dbcall_address) options.fixture.dbcall_address = *dbcall_address;
  // Without --master-port the port comes from the loaded fixture (or the default fixture when none
  // was given).
  options.master_port = master_port.value_or(options.fixture.master_port);

  // The signals are blocked before Start, so the server's threads inherit the mask and the signals
  // are left to the wait below.
  const sigset_t signals = ZVServerBlockStopSignals();

  ZVMeetingServer server;
  if (!server.Start(options)) {
    fprintf(stderr, "zvmeeting-server: cannot listen on %s\n", options.bind_address.c_str());
    return 1;
  }
  // All three ports are read back from the running server and printed on one line; the flush that
  // follows makes the line visible at once on a pipe.
  printf("zvmeeting-server: master %s:%u room %s:%u room2 %s:%u\n", options.bind_address.c_str(), server.MasterPort(),
         options.bind_address.c_str(), server.RoomPort(0), options.bind_address.c_str(), server.RoomPort(1));
  fflush(stdout);
  // Beside the stop callback, a second callback hands over the server's tally as text, prefixed
  // with "tally ".
  return ZVServerServeUntilSignal(
      "zvmeeting-server", signals, [&server] { server.Stop(); },
      [&server] { return "tally " + ZVMeetingServerTallyText(server.Tally()); });
}
