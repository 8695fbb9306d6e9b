// The meeting server's HTTP tunnel opening: arbitrary text after the "GET "
// or "CONN" that starts an opening (control byte bit 0), on a fresh
// connection to the master or the room server (bit 1), sent in pieces of
// the lengths the input gives, then whatever frames follow it.  One server
// in this process for the whole run; its loop thread reads the opening to
// its blank line, answers it and goes on with frames, so a fault shows up as
// this process failing.  Loopback only: run it inside a network namespace.
//
// Input: control (1 byte), piece length (1 byte), then the text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/ZVMeetingServer.h"
#include "MeetingServerFuzzFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MeetingServerFuzzFixture fixture;
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const size_t piece = std::max<size_t>(1, data[1]);
  std::string text = (control & 1) != 0 ? "CONN" : "GET ";
  text.append(reinterpret_cast<const char*>(data + 2), size - 2);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((control & 2) != 0 ? fixture.server.RoomPort(0) : fixture.server.MasterPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    for (size_t at = 0; at < text.size(); at += piece) {
      const size_t n = std::min(piece, text.size() - at);
      if (::send(fd, text.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    }
    // The answer is read and dropped, so the server's sends never block.
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char sink[4096];
    while (::poll(&p, 1, 20) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  ::close(fd);
  return 0;
}
