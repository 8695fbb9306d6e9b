// zvmeeting-server: the local meeting service for the demo and for manual
// tests.  Serves the built-in demo fixture, or the fixture file given, on
// loopback until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "server/ZVMeetingServer.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: zvmeeting-server [--fixture FILE.ini] [--address IPV4] [--master-port N]\n"
          "                        [--room-port N] [--room-port2 N] [--file-server IPV4:PORT ...]\n"
          "                        [--dbcall-address TEXT]\n"
          "Without --fixture the built-in demo fixture is served (server/fixtures/demo.ini).\n"
          "Each --file-server adds a file server to those the login answer names.\n"
          "--dbcall-address replaces the fixture's DB-call address (prefix|host 1|...|host k|suffix,\n"
          "\"CONST_SERVER\" standing for the master's address).\n");
}

bool ParsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || *end != 0 || v < 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

// "a.b.c.d:port" into a file-server entry.
bool ParseFileServer(const char* text, ZVServerFileServer* out) {
  const char* colon = strrchr(text, ':');
  if (colon == nullptr || colon == text) return false;
  uint16_t port = 0;
  if (!ParsePort(colon + 1, &port) || port == 0) return false;
  out->address.assign(text, static_cast<size_t>(colon - text));
  out->port = port;
  in_addr check{};
  return inet_pton(AF_INET, out->address.c_str(), &check) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  ZVMeetingServerOptions options;
  std::vector<ZVServerFileServer> file_servers;
  std::optional<std::string> dbcall_address;
  enum Option { kFixture = 1, kAddress, kMasterPort, kRoomPort, kRoomPort2, kFileServer, kDbcallAddress };
  static const option kOptions[] = {
      {"fixture", required_argument, nullptr, kFixture},
      {"address", required_argument, nullptr, kAddress},
      {"master-port", required_argument, nullptr, kMasterPort},
      {"room-port", required_argument, nullptr, kRoomPort},
      {"room-port2", required_argument, nullptr, kRoomPort2},
      {"file-server", required_argument, nullptr, kFileServer},
      {"dbcall-address", required_argument, nullptr, kDbcallAddress},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the usage text says it all
  for (int opt; (opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    bool ok = true;
    switch (opt) {
      case kFixture: {
        auto fixture = ZVServerFixture_Load(optarg);
        if (!fixture) {
          fprintf(stderr, "zvmeeting-server: cannot read fixture %s\n", optarg);
          return 2;
        }
        options.fixture = *fixture;
        break;
      }
      case kAddress:
        options.bind_address = optarg;
        break;
      case kMasterPort:
        ok = ParsePort(optarg, &options.master_port);
        break;
      case kRoomPort:
        ok = ParsePort(optarg, &options.room_port);
        break;
      case kRoomPort2:
        ok = ParsePort(optarg, &options.room_port2);
        break;
      case kFileServer: {
        ZVServerFileServer fs;
        ok = ParseFileServer(optarg, &fs) && file_servers.size() < 255;
        fs.id = static_cast<uint32_t>(file_servers.size() + 1);
        file_servers.push_back(fs);
        break;
      }
      case kDbcallAddress:
        ok = ZVServerDbcallAddressValid(optarg);
        dbcall_address = optarg;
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

  // Given here, they replace the fixture's own.
  if (!file_servers.empty()) options.fixture.file_servers = file_servers;
  if (dbcall_address) options.fixture.dbcall_address = *dbcall_address;

  // Signals are taken by sigwait on this thread; the loop thread inherits
  // the mask and never sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ZVMeetingServer server;
  if (!server.Start(options)) {
    fprintf(stderr, "zvmeeting-server: cannot listen on %s\n", options.bind_address.c_str());
    return 1;
  }
  printf("zvmeeting-server: master %s:%u room %s:%u room2 %s:%u\n", options.bind_address.c_str(), server.MasterPort(),
         options.bind_address.c_str(), server.RoomPort(0), options.bind_address.c_str(), server.RoomPort(1));
  fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  printf("zvmeeting-server: stopping on signal %d\n", sig);
  server.Stop();
  printf("zvmeeting-server: stopped\n");
  return 0;
}
