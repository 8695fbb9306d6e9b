// zvmeeting-server: the local meeting service for the demo and for manual
// tests.  Serves the built-in demo fixture, or the fixture file given, on
// loopback until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "server/ZVMeetingServer.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: zvmeeting-server [--fixture FILE.ini] [--address IPV4] [--master-port N]\n"
          "                        [--room-port N] [--room-port2 N] [--file-server IPV4:PORT ...]\n"
          "Without --fixture the built-in demo fixture is served (server/fixtures/demo.ini).\n"
          "Each --file-server adds a file server to those the login answer names.\n");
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
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (strcmp(arg, "--fixture") == 0 && ok) {
      auto fixture = ZVServerFixture_Load(value);
      if (!fixture) {
        fprintf(stderr, "zvmeeting-server: cannot read fixture %s\n", value);
        return 2;
      }
      options.fixture = *fixture;
    } else if (strcmp(arg, "--address") == 0 && ok) {
      options.bind_address = value;
    } else if (strcmp(arg, "--master-port") == 0 && ok) {
      ok = ParsePort(value, &options.master_port);
    } else if (strcmp(arg, "--room-port") == 0 && ok) {
      ok = ParsePort(value, &options.room_port);
    } else if (strcmp(arg, "--room-port2") == 0 && ok) {
      ok = ParsePort(value, &options.room_port2);
    } else if (strcmp(arg, "--file-server") == 0 && ok) {
      ZVServerFileServer fs;
      ok = ParseFileServer(value, &fs) && file_servers.size() < 255;
      fs.id = static_cast<uint32_t>(file_servers.size() + 1);
      file_servers.push_back(fs);
    } else {
      ok = false;
    }
    if (!ok) {
      Usage();
      return 2;
    }
    ++i;
  }

  // Given here, they replace the fixture's own.
  if (!file_servers.empty()) options.fixture.file_servers = file_servers;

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
  printf("zvmeeting-server: master %s:%u room %s:%u room2 %s:%u\n", options.bind_address.c_str(),
         server.MasterPort(), options.bind_address.c_str(), server.RoomPort(0), options.bind_address.c_str(),
         server.RoomPort(1));
  fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  printf("zvmeeting-server: stopping on signal %d\n", sig);
  server.Stop();
  printf("zvmeeting-server: stopped\n");
  return 0;
}
