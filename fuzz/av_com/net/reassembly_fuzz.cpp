// Raw bytes as a run of fragment and single-frame bodies for the packer:
// each record is [kind byte][length u16][body]; the tick moves with the
// input so the purge runs too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/net/CZVSocketPacker_C.h"
#include "NetTestHooks.h"

namespace {

uint32_t g_tick = 0;
uint32_t FuzzTick() { return g_tick; }

struct Fixture {
  Fixture() {
    void* out = nullptr;
    CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, &out);
    packer = static_cast<CZVSocketPacker_C*>(static_cast<IZVSocketPackerInterface*>(out));
    NetTestHooks::SetTickSource(*packer, &FuzzTick);
    CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, &out);
    allocator = static_cast<IZVMemAllocatorInterface_C*>(out);
  }
  CZVSocketPacker_C* packer;
  IZVMemAllocatorInterface_C* allocator;
};

// Reads every byte of a payload, so an overread shows under ASan.
volatile uint32_t g_sink = 0;
void Touch(IZVMemCellInterface_C* cell) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < cell->GetLength(); ++i) sum += cell->GetData()[i];
  g_sink = g_sink + sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  static const uint8_t kSource[16] = {};
  ZVFragmentTable pending;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t kind = data[at];
    size_t length = static_cast<size_t>(data[at + 1]) | (static_cast<size_t>(data[at + 2]) << 8);
    at += 3;
    if (length > size - at) length = size - at;
    const uint8_t* body = data + at;
    at += length;
    g_tick += kind & 0x0F ? 1 : 3000;
    if (kind & 0x80) {
      ZVPackEntry* entry = fixture.packer->UnpackSingle(body, static_cast<int32_t>(length), fixture.allocator);
      if (entry != nullptr) {
        Touch(entry->data);
        ZVPackEntry_Free(entry);
      }
      continue;
    }
    ZVPackEntry* done =
        fixture.packer->AddFragment(body, static_cast<int32_t>(length), kSource, &pending, fixture.allocator);
    if (done != nullptr) {
      Touch(done->data);
      ZVPackEntry_RemoveFromList(&pending, done->packet_id);
    }
  }
  ZVPackEntry_FreeList(&pending);
  return 0;
}
