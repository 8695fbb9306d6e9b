// Screen packets come from the network: any bytes must be queued, ordered,
// parsed and decoded, or dropped, without touching memory outside the
// packet.  The input is cut into packets, each behind a 16-bit length, so
// that the codec-3 ordering and the gap wait see several at once.  Codec 2
// is the real LZMA codec; codec 3 a stand-in that copies region data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "av_com/audcodec/CZVLZMACodec_C.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

namespace {

void Quiet(const char*, size_t) {}

constexpr GUID kCopyClsid = {0x5C5C5C5C, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

class CopyCodec final : public ZVComponent<CopyCodec, IZVCodecInterface_C> {
 public:
  CopyCodec() : ZVComponent(CZVLZMACodec_C_GetComObjInfo(), {IID_IUnknown}) {}
  int32_t OpenEncoder(const void*) override { return 1; }
  int32_t CloseEncoder() override { return 1; }
  int32_t OpenDecoder(const void*) override { return 1; }
  int32_t CloseDecoder() override { return 1; }
  int32_t Encode(const ZVCodecEncodeArgs&) override { return 0; }
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) override {
    const int32_t n = args.length < args.output_size ? args.length : args.output_size;
    if (n <= 0) return {};
    memcpy(args.output, args.data, static_cast<size_t>(n));
    return {nullptr, n};
  }

 private:
  friend class ZVComponent<CopyCodec, IZVCodecInterface_C>;
  ~CopyCodec() = default;
};

ZVHRESULT CreateCopy(ZVComManagerInterface*, const GUID&, void** out) {
  *out = static_cast<IZVCodecInterface_C*>(new CopyCodec);
  return kZV_OK;
}

uint64_t g_sink = 0;
void OnFrame(I_SCREEN_DEC_FRAME* f, void*) {
  // Touch every byte the frame claims, so an overstated count shows.
  for (int32_t i = 0; i < f->pixel_bytes; i += 97) g_sink += f->pixels[i];
  for (int32_t i = 0; i < f->palette_count; ++i) g_sink += f->palette[i].red;
}

struct Setup {
  ZVComManagerInterface* registry;
  ZVCodecListEntry entries[2] = {{2, CLSID_ZVLZMACodec}, {3, kCopyClsid}};
  CZOvaPtrArray_C list;
  Setup() {
    ZVLog_SetConsoleHook(Quiet);
    registry = ZVInitComManager_C();
    registry->RegisterComponent(CLSID_ZVLZMACodec, CZVLZMACodec_C_CreateInstance, CZVLZMACodec_C_GetComObjInfo,
                                nullptr);
    registry->RegisterComponent(kCopyClsid, CreateCopy, CZVLZMACodec_C_GetComObjInfo, nullptr);
    for (auto& e : entries) list.Add(&e, static_cast<uint64_t>(e.codec_id));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  CZVScreenDec_C* decoder = CZVScreenDec_Create(setup.registry, &setup.list, OnFrame, nullptr);
  CZVScreenDec_SetManualStepping(decoder, true);
  size_t at = 0;
  for (int packets = 0; packets < 48 && at + 2 <= size; ++packets) {
    size_t n = data[at] | data[at + 1] << 8;
    at += 2;
    if (n > size - at) n = size - at;
    // A copy of exactly n bytes, so reading past it is caught.
    uint8_t* p = new uint8_t[n == 0 ? 1 : n];
    memcpy(p, data + at, n);
    CZVScreenDec_InputData(decoder, 7, p, static_cast<int32_t>(n), 0);
    delete[] p;
    at += n;
    for (int i = 0; i < 4 && CZVScreenDec_Step(decoder) == ZVScreenDecStep::kDecoded; ++i) {
    }
  }
  for (int i = 0; i < 64 && CZVScreenDec_Step(decoder) == ZVScreenDecStep::kDecoded; ++i) {
  }
  CZVScreenDec_Destroy(decoder);
  return 0;
}
