// Raw bytes as a TCP stream into a TCP socket component: the 8-byte reader
// state machine, the frame check, unpacking and reassembly.  The first byte
// picks the chunk size in which the stream arrives.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "av_com/net/CZVSocketPacker_C.h"
#include "av_com/net/CZVTCPSocket_C.h"
#include "av_com/net/IZVSocketManagerInterface.h"

namespace {

// Built once, as a function-local static in the entry point, so every input shares the same packer
// and allocator; each new socket receives both through MemberSetup.
struct Fixture {
  Fixture() {
    void* out = nullptr;
    CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, &out);
    packer = static_cast<IZVSocketPackerInterface*>(out);
    CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, &out);
    allocator = static_cast<IZVMemAllocatorInterface_C*>(out);
  }
  IZVSocketPackerInterface* packer;
  IZVMemAllocatorInterface_C* allocator;
};

// The callbacks add every delivered byte into this volatile sum, so the reads of received data
// cannot be dropped as unused.
volatile uint32_t g_sink = 0;

void OnReceive(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface*, void*) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) sum += data[i];
  g_sink = g_sink + sum;
}

int32_t OnRawFrame(const uint8_t* frame, int32_t length, int32_t, IZVTCPSocketInterface*, int32_t, void*) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) sum += frame[i];
  g_sink = g_sink + sum;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 1 || size > 200000) return 0;
  // The chunk size runs from 1 (first byte 0) to 4081 (first byte 255); for example, a first byte
  // of 2 sends the stream in 33-byte pieces.
  const size_t chunk = 1 + data[0] * 16;
  data += 1;
  size -= 1;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The pair's buffers are enlarged to 1 MiB so that each chunk can be queued whole; if a send
  // still writes fewer than n bytes, the loop stops.
  const int buffer = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  void* out = nullptr;
  CZVTCPSocket_C_CreateInstance(nullptr, CLSID_ZVTCPSocket, &out);
  auto* socket = static_cast<CZVTCPSocket_C*>(static_cast<IZVTCPSocketInterface*>(out));
  socket->MemberSetup(2, fixture.allocator, fixture.packer);
  socket->Attach(&OnReceive, nullptr, fds[0], 0, 0, &OnRawFrame, nullptr);
  // Each chunk is sent and then followed by exactly one receive step, so the reader meets the
  // stream split at chunk boundaries; feeding stops as soon as the socket reports an error.
  for (size_t at = 0; at < size && !socket->MemberHasError(); at += chunk) {
    const size_t n = std::min(chunk, size - at);
    if (::send(fds[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    socket->MemberReceiveStep();
  }
  socket->Close();
  socket->Release();
  ::close(fds[1]);
  return 0;
}
