// Reliable-UDP messages from three senders into one processor, with its
// worker passes, its own sends and a moving clock in between.  Records:
// length (1 byte), control (1 byte), then the message after its 'U'.
// Control bits 0-1 pick the sender, bit 2 runs a worker pass, bit 3 moves
// the clock by the length times 7 ms, bit 4 sends a datagram first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/net/CRUDPProcessor.h"

namespace {

volatile uint32_t g_sink = 0;

class SinkLink : public ZVRUDPLink {
 public:
  bool RUDPSendDatagram(const uint8_t* data, int32_t length, uint32_t, uint16_t) override {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += data[i];
    g_sink = g_sink + sum;
    return true;
  }
  void RUDPDeliver(const uint8_t* frame, int32_t length, uint32_t, uint16_t) override {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += frame[i];
    g_sink = g_sink + sum;
  }
};

constexpr uint32_t kAddresses[4] = {0x0100007F, 0x0200007F, 0x0300007F, 0x0100007F};
constexpr uint16_t kPorts[4] = {0x1111, 0x2222, 0x3333, 0x4444};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  SinkLink link;
  uint32_t now = 0xFFFFF000u;  // the run crosses the tick's wrap
  CRUDPProcessor processor(&link, [&now] { return now; });
  ZVRUDPTimings timings;
  timings.slow_every = 3;
  timings.answer_max_age_ms = 0;
  processor.SetTimings(timings);
  processor.Start(1 + (data[0] & 1), 20, 500, 3, false);
  data += 1;
  size -= 1;
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(kAddresses[0]);
  ports.Add(kPorts[0]);
  addresses.Add(kAddresses[1]);
  ports.Add(kPorts[1]);
  uint16_t sequence = 0xFFF0;
  const uint8_t payload[16] = {0xCB, 0xAD, 0, 0, '0', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  while (size >= 2) {
    const size_t length = std::min<size_t>(data[0], size - 2);
    const uint8_t control = data[1];
    const uint8_t* message = data + 2;
    if ((control & 0x10) != 0) processor.Send(payload, sizeof(payload), addresses, ports, &sequence, 1, 7, 1);
    processor.OnMessage(message, static_cast<int32_t>(length), kAddresses[control & 3], kPorts[control & 3]);
    if ((control & 0x08) != 0) now += static_cast<uint32_t>(length) * 7;
    if ((control & 0x04) != 0) processor.WorkerPass();
    data += 2 + length;
    size -= 2 + length;
  }
  processor.Stop();
  return 0;
}
