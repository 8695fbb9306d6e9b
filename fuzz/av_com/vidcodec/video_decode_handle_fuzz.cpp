// Video packets come from the network: any bytes must be ordered, counted,
// decoded through the real codec component, or dropped, without touching
// memory outside the packet.  The input is cut into packets behind a 16-bit
// length and a byte that moves the tick, so that the list, the gap rules,
// the statistics windows and the decoder reopening all see several packets.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/vidcodec/CZVVideoDec_C.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

void Quiet(const char*, size_t) {}

uint32_t g_tick = 100000;
uint32_t Tick() { return g_tick; }

uint64_t g_sink = 0;
void OnPicture(const ZVVideoCodecParam*, IZVAVFrameInterface_C* picture, uint32_t, int32_t, void*) {
  const uint32_t n = picture->GetDataSize();
  const uint8_t* d = picture->GetData();
  for (uint32_t i = 0; i < n; i += 251) g_sink += d[i];
}

struct Setup {
  ZVComManagerInterface* registry;
  ZVCodecListEntry entries[3] = {{3, CLSID_ZVVideoCodec2797}, {1, CLSID_ZVVideoCodec2494}, {0, CLSID_ZVVideoCodec2494}};
  CZOvaPtrArray_C list;
  Setup() {
    ZVLog_SetConsoleHook(Quiet);
    const ZVComBuiltInProvider providers[] = {CZVAVFrameManager_C_BuiltIn()};
    registry = ZVInitComManager_C(providers, 1);
    void* frames = nullptr;
    registry->CreateInstance(CLSID_ZVAVFrameManager, &frames);
    registry->SetAVFrameManager(static_cast<IZVAVFrameManagerInterface_C*>(frames));
    CZVVideoCodec_C_Register(registry);
    for (auto& e : entries) list.Add(&e, static_cast<uint64_t>(e.codec_id));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  g_tick = 100000;
  CZVVideoDec_C* handle = CZVVideoDec_CreateDec(setup.registry, &setup.list, OnPicture, 0x4, nullptr);
  CZVVideoDec_SetTickSource(handle, Tick);
  CZVVideoDec_SetManualStepping(handle, true);
  CZVVideoDec_StartDec(handle);
  size_t at = 0;
  for (int packets = 0; packets < 64 && at + 3 <= size; ++packets) {
    g_tick += static_cast<uint32_t>(data[at]) * 16;
    size_t n = data[at + 1] | data[at + 2] << 8;
    at += 3;
    if (n > size - at) n = size - at;
    uint8_t* p = new uint8_t[n == 0 ? 1 : n];
    memcpy(p, data + at, n);
    (void)CZVVideoDec_OnRcvData(handle, p, static_cast<int32_t>(n), 1, 0, packets & 1);
    delete[] p;
    at += n;
    for (int i = 0; i < 4; ++i) {
      const ZVVideoDecStep s = CZVVideoDec_Step(handle).step;
      if (s == ZVVideoDecStep::kEmpty || s == ZVVideoDecStep::kHeld) break;
    }
  }
  int32_t w, h, pps, kbps, loss;
  CZVVideoDec_GetStatistics(handle, &w, &h, &pps, &kbps, &loss);
  CZVVideoDec_DestroyDec(handle);
  return 0;
}
