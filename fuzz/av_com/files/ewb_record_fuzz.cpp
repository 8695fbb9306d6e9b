// Feeds raw bytes to the whiteboard as channel-1 data: the first byte picks
// the sub-command (live record or status list), the rest is the payload.
#include <cstddef>
#include <cstdint>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBData_C.h"

namespace {
void Quiet(const char*, size_t) {}
void Touch(I_GraphDraw* change, void*) {
  // Walk what the callback is handed, so stale pointers would show.
  for (int i = 0; i < change->graphs.GetSize(); ++i) {
    auto* g = static_cast<CZVEWBGraph_C*>(change->graphs.GetAt(i));
    volatile size_t n = g->Pack(nullptr);
    (void)n;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVLog_SetConsoleHook(&Quiet);
  if (size < 1) return 0;
  static CZVEWBData_C* board = new CZVEWBData_C(nullptr, &Touch, nullptr, 1);
  const uint32_t sub = (data[0] & 1) != 0 ? 2 : 0;
  board->EWBRcvData(1, data + 1, size - 1, sub);
  size_t held = 0;
  board->ReadGraphs([&held](const ZVEWBGraphList& list) { held = list.Size(); });
  if (held > 5000) {
    delete board;
    board = new CZVEWBData_C(nullptr, &Touch, nullptr, 1);
  }
  return 0;
}
