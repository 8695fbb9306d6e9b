/*
 * Tests the PCM adapter, which owns an encode ring and a decode ring made through a frame
 * registry, and converts frames between PCM format flags. A conversion between two formats keeps
 * one filter for as long as the input format stays the same, and replaces it when the format
 * changes.
 */
#include "av_com/audcodec/CZVPCMAdapter_C.h"

#include "CodecTestHelpers.h"

namespace {

using namespace zvtest;

TEST(PCMAdapter, RingsAreMadeOnceThroughTheRegistry) {
  ComEnv env;
  // The adapter is built on the environment's frame registry, which supplies its rings.
  CZVPCMAdapter_C adapter(env.frames());
  EXPECT_EQ(adapter.encode_ring(), nullptr);
  // The ring is created on the first call only; the second call returns 1 and keeps the same ring,
  // which reports 2400 free bytes.
  ASSERT_EQ(adapter.EnsureEncodeRing(kZVPCMAdapterRingSize), 1);
  IZVRingBufferInterface_C* ring = adapter.encode_ring();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->GetFreeSize(), 2400);
  EXPECT_EQ(adapter.EnsureEncodeRing(kZVPCMAdapterRingSize), 1);
  EXPECT_EQ(adapter.encode_ring(), ring);
  // Without a registry no ring can be made, so the call returns 0.
  CZVPCMAdapter_C orphan(nullptr);
  EXPECT_EQ(orphan.EnsureDecodeRing(kZVPCMAdapterRingSize), 0);
}

TEST(PCMAdapter, ConvertsOrPassesFrames) {
  ComEnv env;
  CZVPCMAdapter_C adapter(env.frames());
  auto frame = env.Frame(std::vector<int16_t>(480, 50), 0x20000000);
  // When the source and target formats match, the input frame itself comes back.
  auto same = FramePtr::Adopt(adapter.ConvertEncode(frame.get(), 0x20000000));
  EXPECT_EQ(same.get(), frame.get());
  // 480 samples at 16000 Hz halve to 240 samples, 480 bytes, flagged 8000 Hz.
  auto half = FramePtr::Adopt(adapter.ConvertEncode(frame.get(), 0x10000000));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->GetLength(), 480);
  EXPECT_EQ(half->GetPCMFlag(), 0x10000000u);
  auto unknown = env.Frame(std::vector<int16_t>(10), 0x3);
  // An unknown source flag or an unknown target flag gives a null frame.
  EXPECT_FALSE(adapter.ConvertEncode(unknown.get(), 0x10000000));
  EXPECT_FALSE(adapter.ConvertEncode(frame.get(), 0x3)) << "target outside the table";
}

// Alternating input formats set a fresh filter up at each change: the
// output after a change equals a fresh adapter's output.
TEST(PCMAdapter, FormatChangesRecreateTheFilter) {
  ComEnv env;
  std::vector<int16_t> ramp(240);
  for (int i = 0; i < 240; ++i) ramp[i] = static_cast<int16_t>(i * 37);
  // Each reference comes from a fresh adapter converting the ramp once.
  auto fresh = [&](uint32_t flag) {
    CZVPCMAdapter_C a(env.frames());
    auto out = FramePtr::Adopt(a.ConvertEncode(env.Frame(ramp, flag).get(), 0x10000000));
    return Samples(out.get());
  };
  const auto fresh16 = fresh(0x20000000);
  const auto fresh11 = fresh(0x4);
  CZVPCMAdapter_C adapter(env.frames());
  const uint32_t flags[] = {0x20000000, 0x4, 0x20000000, 0x4};
  for (uint32_t flag : flags) {
    SCOPED_TRACE(flag);
    auto out = FramePtr::Adopt(adapter.ConvertEncode(env.Frame(ramp, flag).get(), 0x10000000));
    ASSERT_TRUE(out);
    EXPECT_EQ(Samples(out.get()), flag == 0x4 ? fresh11 : fresh16);
  }
  // The same format twice keeps the filter and its state.
  auto again = FramePtr::Adopt(adapter.ConvertEncode(env.Frame(ramp, 0x4).get(), 0x10000000));
  EXPECT_NE(Samples(again.get()), fresh11);
}

}  // namespace
