// Runs a stretch of a test as a process that has used up its descriptors:
// the soft limit drops to the lowest free number, so nothing can be opened
// (accept, socket, open all fail with EMFILE) until the next close, and the
// limit comes back when the object goes.  Sockets the test needs meanwhile
// are made before.  Other threads of the test process are subject to it as
// well: keep the stretch short.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class ZvDescriptorCeiling {
 public:
  ZvDescriptorCeiling() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ZvDescriptorCeiling() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  ZvDescriptorCeiling(const ZvDescriptorCeiling&) = delete;
  ZvDescriptorCeiling& operator=(const ZvDescriptorCeiling&) = delete;

  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// Connects an existing TCP socket to 127.0.0.1:port (port in host order).
inline bool ZvConnectLoopback(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}
