// The local meeting server's requests: arbitrary session packets framed as
// a client frames them (a single frame inside a length frame on TCP, a bare
// frame on UDP), on a fresh connection to the master or the room server, and
// as datagrams to the room server's UDP port.  One server in this process
// for the whole run; its loop thread handles what arrives, so a fault shows
// up as this process failing.  Loopback only: run it inside a network
// namespace.
//
// Records: control (1 byte: bit 0 room server, bit 1 UDP), length (2
// bytes), packet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVFrameCheck.h"
#include "server/ZVMeetingServer.h"
#include "MeetingServerFuzzFixture.h"

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A single frame of the packet (packet id 1), with its check word.
std::vector<uint8_t> SingleFrame(const uint8_t* packet, size_t length) {
  std::vector<uint8_t> frame(kZVSingleHeader + length);
  frame[4] = kZVFrameSingle;
  ZVByteWriter id(frame.data() + 5, 4);
  (void)id.PutU32(1);
  std::copy(packet, packet + length, frame.begin() + kZVSingleHeader);
  const uint16_t check = ZVFrameCheck(frame.data() + 4, static_cast<int32_t>(frame.size() - 4));
  ZVByteWriter head(frame.data(), 4);
  (void)head.PutU32((static_cast<uint32_t>(check) << 16) + kZVFrameMagic);
  return frame;
}

std::vector<uint8_t> LengthFrame(const std::vector<uint8_t>& inner) {
  std::vector<uint8_t> frame(kZVLengthHeader + inner.size());
  ZVByteWriter length(frame.data() + 4, 4);
  (void)length.PutU32(static_cast<uint32_t>(inner.size()));
  std::copy(inner.begin(), inner.end(), frame.begin() + kZVLengthHeader);
  const uint16_t check = ZVFrameCheck(frame.data() + 4, static_cast<int32_t>(frame.size() - 4));
  ZVByteWriter head(frame.data(), 4);
  (void)head.PutU32((static_cast<uint32_t>(check) << 16) + kZVFrameMagic);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MeetingServerFuzzFixture fixture;
  int tcp[2] = {-1, -1};
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  while (size >= 3) {
    const uint8_t control = data[0];
    const size_t length = std::min<size_t>(static_cast<size_t>(data[1] | (data[2] << 8)), size - 3);
    const int which = control & 1;
    const uint16_t port = which == 0 ? fixture.server.MasterPort() : fixture.server.RoomPort(0);
    const std::vector<uint8_t> frame = SingleFrame(data + 3, length);
    if ((control & 2) != 0) {
      const sockaddr_in to = Loopback(fixture.server.RoomPort(0));
      ::sendto(udp, frame.data(), frame.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
      if (tcp[which] < 0) {
        tcp[which] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = Loopback(port);
        ::connect(tcp[which], reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      const std::vector<uint8_t> outer = LengthFrame(frame);
      ::send(tcp[which], outer.data(), outer.size(), MSG_NOSIGNAL);
    }
    data += 3 + length;
    size -= 3 + length;
  }
  // Whatever the server answers is read and dropped, so its sends never
  // block on a full buffer.
  for (int fd : tcp) {
    if (fd < 0) continue;
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char sink[4096];
    while (::poll(&p, 1, 20) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }
  ::close(udp);
  return 0;
}
