// Voice packets come from the network: the channel must decode or drop any
// bytes, with any sequence numbers, without reading outside them.  The input
// is a run of records {11-bit length, source and sequence, packet bytes}.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "av_com/audcodec/CZVAudioED_C.h"
#include "av_com/audcodec/CZVPCMCodec_C.h"
#include "av_com/audcodec/CZVResampleFilter_C.h"
#include "av_com/audcodec/ZVAudCodecComponents.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVCodecList.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

struct Env {
  Env() {
    const ZVComBuiltInProvider rows[] = {CZVAVFrameManager_C_BuiltIn(), CZVResampleFilter_C_BuiltIn()};
    registry = ZVInitComManager_C(rows, 2);
    for (size_t i = 0; i < kZVAudCodecComponentCount; ++i) {
      const ZVComBuiltInProvider& row = ZVAudCodecComponents()[i];
      (void)registry->RegisterBuiltIn(row.clsid, row.create, row.info);
    }
    (void)registry->CreateInstance(CLSID_ZVAVFrameManager, reinterpret_cast<void**>(&frames));
    frames->SetComManager(registry);
    registry->SetAVFrameManager(frames);
    for (const ZVCodecListEntry& e : entries)
      list.Add(const_cast<ZVCodecListEntry*>(&e), static_cast<uint64_t>(e.codec_id));
  }
  ZVComManagerInterface* registry = nullptr;
  IZVAVFrameManagerInterface_C* frames = nullptr;
  const ZVCodecListEntry entries[4] = {
      {0, CLSID_ZVG7231Codec}, {4, CLSID_ZVPCMCodec}, {8, CLSID_ZViLBCCodec}, {14, CLSID_ZVSpeexCodec}};
  CZOvaPtrArray_C list{kZVSortAscending};
};

void Ignore(IZVAVFrameInterface_C*, uint32_t, void*) {}
void IgnoreRecord(int32_t, uint32_t, const uint8_t*, int32_t, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  CZVAudioED_C* channel = CZVAudioED_Create(env.registry, &env.list, 1);
  CZVAudioED_SetDecodeCallback(channel, Ignore, nullptr);
  CZVAudioED_SetRcvPacketCallback(channel, IgnoreRecord, nullptr);
  size_t at = 0;
  while (at + 3 <= size) {
    const size_t length = data[at] | static_cast<size_t>(data[at + 1] & 0x07) << 8;
    const uint8_t tag = data[at + 2];
    at += 3;
    const size_t take = length < size - at ? length : size - at;
    // A copy of exactly the packet's bytes, so ASan sees any read past it.
    std::vector<uint8_t> packet(data + at, data + at + take);
    (void)CZVAudioED_OnRcvData(channel, tag >> 6, packet.empty() ? nullptr : packet.data(),
                               static_cast<int32_t>(packet.size()), tag & 0x0F);
    at += take;
  }
  CZVAudioED_Destroy(channel);
  return 0;
}
