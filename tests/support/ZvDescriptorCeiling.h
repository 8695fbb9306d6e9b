// Runs a stretch of a test as a process that has used up its descriptors:
// every free number below the highest one in use is taken by a stand-in,
// and the soft limit drops to one above that highest, so nothing can be
// opened (accept, socket, open all fail with EMFILE) until the next close,
// and a close frees a number that can be had again, as in a process at its
// limit.  A limit at the lowest free number alone would leave descriptors
// above it, whose close frees nothing usable.  The stand-ins go and the
// limit comes back when the object goes.  Sockets the test needs meanwhile
// are made before.  Other threads of the test process are subject to it as
// well: keep the stretch short.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

class ZvDescriptorCeiling {
 public:
  ZvDescriptorCeiling() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int highest = HighestInUse();
    if (highest < 0) return;
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (fd > highest) {
        close(fd);
        break;
      }
      stand_ins_.push_back(fd);
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ZvDescriptorCeiling() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : stand_ins_) close(fd);
  }
  ZvDescriptorCeiling(const ZvDescriptorCeiling&) = delete;
  ZvDescriptorCeiling& operator=(const ZvDescriptorCeiling&) = delete;

  bool Set() const { return set_; }

 private:
  static int HighestInUse() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int highest = -1;
    while (const dirent* e = readdir(dir)) {
      const int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd != dirfd(dir) && fd > highest) highest = fd;
    }
    closedir(dir);
    return highest;
  }

  rlimit saved_{};
  bool set_ = false;
  std::vector<int> stand_ins_;
};

// Connects an existing TCP socket to 127.0.0.1:port (port in host order).
inline bool ZvConnectLoopback(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}
