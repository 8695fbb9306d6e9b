// Datagrams as the UDP socket's receive step hands them on: probes, probe
// answers, keep-alives, reliable-UDP messages and packer frames, into a
// socket whose manager has sender id 0 (a server) or 42 (a client).  Answers
// go to a plain socket on loopback that nobody reads.  The client opens
// seals from that socket's address, the way a session opens the room
// server's.  Records: length (2 bytes), control (1 byte), then the
// datagram; control bit 0 picks the socket, bit 1 seals the datagram under
// the client's key with the next sequence number first, so what is inside
// reaches the handlers behind the seal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/CZVUDPSocket_C.h"
#include "av_com/net/ZVDatagramSeal.h"

namespace {

volatile uint32_t g_sink = 0;

void OnReceive(const uint8_t* data, int32_t length, int32_t, const sockaddr_in*, void*) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) sum += data[i];
  g_sink = g_sink + sum;
}

int32_t OnRawFrame(const uint8_t* frame, int32_t length, int32_t, const sockaddr_in*, int32_t single, void*) {
  g_sink = g_sink + frame[length - 1];
  return single != 0 && (frame[length - 1] & 1) != 0;
}

void OnConnect(int32_t tag, int32_t id, uint32_t address, uint16_t port, void*, IZVUDPSocketInterface*) {
  // Unsigned sums: tag and id come from the datagram and may be anything.
  g_sink = g_sink + static_cast<uint32_t>(tag) + static_cast<uint32_t>(id) + address + port;
}

struct Fixture {
  Fixture() {
    sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&a), &size);
    sink_address = a;
    for (int i = 0; i < 2; ++i) {
      void* out = nullptr;
      CZVSocketManager_C_CreateInstance(nullptr, CLSID_ZVSocketManager, &out);
      managers[i] = static_cast<CZVSocketManager_C*>(static_cast<IZVSocketManagerInterface*>(out));
      managers[i]->SetSenderID(1, i == 0 ? 0 : 42);
      sockets[i] =
          static_cast<CZVUDPSocket_C*>(static_cast<IZVUDPSocketInterface*>(managers[i]->CreateSocket(kZVSocketUDP)));
      sockets[i]->SetBindIP("127.0.0.1");
      sockets[i]->Open(&OnReceive, nullptr, &OnConnect, 0, &OnRawFrame, 0, nullptr, 0, nullptr, nullptr);
      sockets[i]->StartRUDP(i + 1, 20, 500, 3);
    }
    sockets[1]->OpenSealsFrom(sink_address.sin_addr.s_addr, sink_address.sin_port, kZVRoomServerSender, kKey);
  }
  static constexpr ZVSipKey kKey{0x0123456789abcdefull, 0x1122334455667788ull};
  uint64_t sequence = 0;
  int sink = -1;
  sockaddr_in sink_address{};
  CZVSocketManager_C* managers[2] = {};
  CZVUDPSocket_C* sockets[2] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept for the whole run: making sockets per input would measure the
  // kernel, not the parsers.
  static Fixture fixture;
  std::vector<uint8_t> datagram;
  while (size >= 3) {
    const size_t length = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)) % 4200, size - 3);
    const uint8_t control = data[2];
    datagram.assign(data + 3, data + 3 + length);
    if ((control & 2) != 0 && !datagram.empty()) {
      datagram = ZVSeal_Wrap(Fixture::kKey, kZVRoomServerSender, ++fixture.sequence, datagram.data(), datagram.size());
    }
    if (!datagram.empty()) {
      fixture.sockets[control & 1]->HandleDatagram(datagram.data(), static_cast<int32_t>(datagram.size()),
                                                   fixture.sink_address);
    }
    data += 3 + length;
    size -= 3 + length;
  }
  return 0;
}
