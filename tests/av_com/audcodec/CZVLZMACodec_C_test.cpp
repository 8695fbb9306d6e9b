/*
 * Tests the LZMA component, which only unpacks. Unpack calls Decode and returns the unpacked byte
 * count, or 0 on failure. With a null output it returns the size read from the 14-byte header. In
 * that header, byte 0 selects the filter (0 none, 1 the x86 branch converter), byte 1 holds the
 * LZMA properties, and bytes 6 to 13 hold the unpacked size with the lowest byte first.
 */
#include "av_com/audcodec/CZVLZMACodec_C.h"

#include <gtest/gtest.h>

#include <cstring>

#include "AudcodecTestUtil.h"

namespace {

using zvtest::ReadFixture;

ZVComPtr<IZVCodecInterface_C> MakeCodec() {
  ZVComPtr<IZVCodecInterface_C> codec;
  // The instance is made through the exported creator without an outer object, not through a
  // ComEnv.
  EXPECT_EQ(CZVLZMACodec_C_CreateInstance(nullptr, CLSID_ZVLZMACodec, codec.OutPtr()), kZV_OK);
  return codec;
}

int32_t Unpack(IZVCodecInterface_C* codec, const std::vector<uint8_t>& packed, uint8_t* out, int32_t out_size) {
  return codec
      ->Decode({.data = packed.data(),
                .length = static_cast<int32_t>(packed.size()),
                .output = out,
                .output_size = out_size})
      .bytes;
}

TEST(LZMACodec, DescriptorAndInterfaces) {
  auto codec = MakeCodec();
  const ZV_COM_OBJ_INFO_* info = codec->GetComObjInfo();
  EXPECT_STREQ(info->name, "LZMA Codec");
  EXPECT_EQ(info->category, 11u);
  EXPECT_EQ(info->version, 2u);
  EXPECT_EQ(info->clsid, CLSID_ZVLZMACodec);
  EXPECT_EQ(CZVLZMACodec_C_GetComObjInfo(), info);
  // Open and close calls accept null parameters and report success, while Encode writes nothing
  // and returns 0.
  EXPECT_EQ(codec->OpenEncoder(nullptr), 1);
  EXPECT_EQ(codec->OpenDecoder(nullptr), 1);
  EXPECT_EQ(codec->CloseEncoder(), 1);
  EXPECT_EQ(codec->CloseDecoder(), 1);
  EXPECT_EQ(codec->SetOption(1, 2), 0);
  EXPECT_EQ(codec->GetOption(1), 0);
  uint8_t out[16] = {};
  const uint8_t in[4] = {1, 2, 3, 4};
  EXPECT_EQ(codec->Encode({.output = out, .data = in, .length = 4, .output_size = 16}), 0);
  void* other = nullptr;
  // QueryInterface adds a reference, which is released by hand.
  EXPECT_EQ(codec->QueryInterface(IID_IUnknown, &other), kZV_OK);
  static_cast<IZVCodecInterface_C*>(other)->Release();
}

// Streams made by xz (see data/make_lzma_fixtures.sh) unpack to their source.
TEST(LZMACodec, UnpacksStreamsMadeByXz) {
  struct Row {
    const char* name;
    const char* packed;
    const char* source;
  };
  const Row rows[] = {
      {"plain LZMA1", "lzma_text.lzr", "lzma_text.src"},
      {"LZMA1 behind the x86 branch converter", "lzma_x86.lzr", "lzma_x86.src"},
  };
  auto codec = MakeCodec();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto packed = ReadFixture(r.packed);
    const auto source = ReadFixture(r.source);
    // The packed fixture must be longer than its 14-byte header.
    ASSERT_GT(packed.size(), 14u);
    ASSERT_FALSE(source.empty());
    // A null output with size 0 asks only for the unpacked size.
    EXPECT_EQ(Unpack(codec.get(), packed, nullptr, 0), static_cast<int32_t>(source.size()));
    std::vector<uint8_t> out(source.size());
    ASSERT_EQ(Unpack(codec.get(), packed, out.data(), static_cast<int32_t>(out.size())),
              static_cast<int32_t>(source.size()));
    EXPECT_EQ(out, source);
  }
}

// Without the filter byte the x86 stream's calls stay converted: the filter
// byte is really obeyed.
TEST(LZMACodec, FilterByteSelectsTheBranchConverter) {
  auto packed = ReadFixture("lzma_x86.lzr");
  const auto source = ReadFixture("lzma_x86.src");
  // With filter byte 0, the unpacking still succeeds at full size but leaves the x86 conversion in
  // place.
  packed[0] = 0;
  auto codec = MakeCodec();
  std::vector<uint8_t> out(source.size());
  ASSERT_EQ(Unpack(codec.get(), packed, out.data(), static_cast<int32_t>(out.size())),
            static_cast<int32_t>(source.size()));
  EXPECT_NE(out, source);
}

TEST(LZMACodec, RefusesBadInputCleanly) {
  const auto good = ReadFixture("lzma_text.lzr");
  const auto source = ReadFixture("lzma_text.src");
  const int32_t size = static_cast<int32_t>(source.size());
  // Each bad row is a copy of the good stream with one change applied.
  auto with = [&](auto change) {
    auto copy = good;
    change(copy);
    return copy;
  };
  struct Row {
    const char* name;
    std::vector<uint8_t> packed;
    int32_t out_size;
  };
  const Row rows[] = {
      {"13 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 13), size},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 14), size},
      {"stream cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), size},
      {"stream cut by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1), size},
      {"output one byte short", good, size - 1},
      {"filter byte 2", with([](auto& p) { p[0] = 2; }), size},
      {"bad properties", with([](auto& p) { p[1] = 225; }), size},
      {"size above the stream", with([](auto& p) { p[6] += 1; }), size + 16},
      {"size of 2^40", with([](auto& p) { p[11] = 1; }), size},
      {"corrupt stream", with([](auto& p) { std::memset(p.data() + 40, 0xA5, 64); }), size},
  };
  auto codec = MakeCodec();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // 64 guard bytes of 0xEE follow the declared room, and the loop checks that no failed call
    // wrote past it.
    std::vector<uint8_t> out(static_cast<size_t>(r.out_size) + 64, 0xEE);
    EXPECT_EQ(Unpack(codec.get(), r.packed, out.data(), r.out_size), 0);
    for (size_t i = static_cast<size_t>(r.out_size); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
}

TEST(LZMACodec, SizeQueryReadsOnlyTheHeader) {
  auto packed = ReadFixture("lzma_text.lzr");
  // Filter byte 2 would fail a full unpack, yet the size query still answers, because it reads
  // only the 14 header bytes; 13 bytes give 0.
  packed[0] = 2;
  packed.resize(14);
  auto codec = MakeCodec();
  EXPECT_EQ(Unpack(codec.get(), packed, nullptr, 0), static_cast<int32_t>(ReadFixture("lzma_text.src").size()));
  EXPECT_EQ(Unpack(codec.get(), std::vector<uint8_t>(packed.begin(), packed.begin() + 13), nullptr, 0), 0);
}

}  // namespace
