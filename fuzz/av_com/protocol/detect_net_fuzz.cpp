// Feeds arbitrary probe answers to the network detection's loss counting.
// The first two bytes give the burst's probe count, the rest are answers of
// eight bytes (X, Y) as the server sends them.  Whatever arrives, the
// counters stay within the burst and the percentages within 0..100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVDetectNet.h"

namespace {

void QuietLog(const char*, size_t) {}

int32_t NoRudp(SZVProtocolAM*, uint8_t, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVLog_SetConsoleHook(&QuietLog);
  if (size < 2) return 0;
  // A detection without a session or timer: only the counting is driven.
  auto* detect = new ZVDetectNet;
  detect->rudp_loss = &NoRudp;
  detect->burst_open = true;  // as SendUDPProbes leaves it
  detect->probe_count = static_cast<int32_t>((data[0] | (data[1] << 8)) % 1025);
  const uint32_t n = static_cast<uint32_t>(detect->probe_count);
  for (size_t at = 2; at + 8 <= size; at += 8) {
    uint32_t x = 0, y = 0;
    memcpy(&x, data + at, 4);
    memcpy(&y, data + at + 4, 4);
    ZVDetectNet_UpdateLost(detect, x, y);
    if (detect->answers_seen != 0) {
      if (detect->last_x >= n || detect->up_loss > detect->last_x || detect->down_loss > detect->last_y) abort();
    }
  }
  ZVDetectNet_EndDetectUDPLost(detect);
  if (detect->up_percent.load() > 100 || detect->down_percent.load() > 100) abort();
  if (n != 0 && detect->answers_seen != 0 && (detect->up_loss > n || detect->down_loss > detect->last_y)) abort();
  delete detect;
  return 0;
}
