#include "av_com/audcodec/CZVLZMACodec_C.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "av_com/comHelper/ZVByteReader.h"

namespace {

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZVLZMACodec>(); }

constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterX86 = 1;
// liblzma never makes a dictionary smaller than this.
constexpr uint32_t kMinDictSize = 4096;

class CZVLZMACodec_C final : public ZVComponent<CZVLZMACodec_C, IZVCodecInterface_C> {
 public:
  CZVLZMACodec_C() : ZVComponent(Info(), {IID_IUnknown, CLSID_ZVLZMACodec}) {}

  // There is no state to open or close.
  int32_t OpenEncoder(const void*) override { return 1; }
  int32_t CloseEncoder() override { return 1; }
  int32_t OpenDecoder(const void*) override { return 1; }
  int32_t CloseDecoder() override { return 1; }

  // No compressor is present: nothing is written and the result is 0.
  int32_t Encode(const ZVCodecEncodeArgs&) override { return 0; }

  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) override {
    ZVCodecDecodeResult result;
    result.bytes = ZVLZMAUnpack(args.data, args.length, args.output, args.output_size);
    return result;
  }

 private:
  friend class ZVComponent<CZVLZMACodec_C, IZVCodecInterface_C>;
  ~CZVLZMACodec_C() = default;
};

}  // namespace

int32_t ZVLZMAUnpack(const uint8_t* data, int32_t length, uint8_t* output, int32_t output_size) {
  if (data == nullptr || length < kZVLZMAHeaderSize) return 0;
  // Header: filter kind, 5 property bytes, then the unpacked size.
  ZVByteReader header(data, kZVLZMAHeaderSize);
  const uint8_t filter_kind = header.GetU8();
  header.Skip(5);
  const uint64_t unpacked = header.GetU64();
  // A size that the result cannot carry is no size this system sends.
  if (unpacked > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
  if (output == nullptr) return static_cast<int32_t>(unpacked);
  if (output_size < 0 || unpacked > static_cast<uint64_t>(output_size)) return 0;

  if (filter_kind != kFilterNone && filter_kind != kFilterX86) return 0;

  lzma_options_lzma options{};
  lzma_filter props_filter{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&props_filter, nullptr, data + 1, 5) != LZMA_OK) return 0;
  options = *static_cast<lzma_options_lzma*>(props_filter.options);
  free(props_filter.options);

  // The stream can reach back no further than the bytes it unpacks, so a
  // dictionary larger than the unpacked size is never needed; capping it
  // keeps a hostile header from asking for gigabytes.
  options.dict_size = std::clamp<uint64_t>(options.dict_size, kMinDictSize, std::max<uint64_t>(unpacked, kMinDictSize));
  // The header gives the exact size; an end marker after it is accepted too.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<uint32_t>(unpacked);
  options.ext_size_high = static_cast<uint32_t>(unpacked >> 32);

  lzma_filter chain[3];
  size_t n = 0;
  if (filter_kind == kFilterX86) chain[n++] = {LZMA_FILTER_X86, nullptr};
  chain[n++] = {LZMA_FILTER_LZMA1EXT, &options};
  chain[n] = {LZMA_VLI_UNKNOWN, nullptr};

  size_t in_pos = kZVLZMAHeaderSize;
  size_t out_pos = 0;
  const lzma_ret ret = lzma_raw_buffer_decode(chain, nullptr, data, &in_pos, static_cast<size_t>(length), output,
                                              &out_pos, static_cast<size_t>(unpacked));
  if (ret != LZMA_OK || out_pos != unpacked) return 0;
  return static_cast<int32_t>(out_pos);
}

ZVHRESULT CZVLZMACodec_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = static_cast<IZVCodecInterface_C*>(new CZVLZMACodec_C());
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVLZMACodec_C_GetComObjInfo() { return Info(); }
