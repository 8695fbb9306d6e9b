// Keeps port numbers a server gave up for a while its own, so that it can
// listen on them again.  Tests take a local server down and bring it back
// on the ports it had, since its clients come back to the addresses they
// know; a number the system handed out as ephemeral goes back to its pool
// while the server is down, and on a busy machine another socket gets it
// (the connect of some other client, a bind to port 0): the server then
// cannot bind it again (EADDRINUSE).
//
// A held number is a socket bound to it that does not listen.  A TCP
// connection to it is refused as at a closed port (the kernel answers with
// a reset), the system's choice of ephemeral ports passes a number a bound
// socket has, and a bind without SO_REUSEADDR is refused; the server's own
// sockets (ZVServerListen sets SO_REUSEADDR, as the hold does) bind and
// listen beside it.  A datagram to a held UDP number is queued there and
// never read, as one sent to a server that is down is lost.
//
// One owner thread; not thread-safe.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

class ZVServerPortHold {
 public:
  ZVServerPortHold() = default;
  ~ZVServerPortHold() { Release(); }
  ZVServerPortHold(const ZVServerPortHold&) = delete;
  ZVServerPortHold& operator=(const ZVServerPortHold&) = delete;

  // Holds address:port for sockets of this type (SOCK_STREAM or
  // SOCK_DGRAM); false, logged once under the server's name, when another
  // socket has it already.  Port 0 holds nothing.
  bool Hold(in_addr address, uint16_t port, int type, const char* server);
  // Gives the number back, for every type held, once the server's own
  // socket has it again.
  void Release(uint16_t port);
  // Gives every number back.
  void Release();

 private:
  struct Held {
    int fd = -1;
    uint16_t port = 0;
  };
  std::vector<Held> held_;
};
