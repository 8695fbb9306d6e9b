/*
 * The mixer COM object is created through the AudioEnv registry. Streams enter through InputData
 * with a format flag and are resampled to the started format when it differs. Each stream is
 * buffered in its own ring behind a silence cushion. Mixing applies gain control, and each
 * 480-byte frame goes to the callback given at Start. The Rig swaps the tick source and starts
 * without a thread, so each MixOnce is one mixing step. The last two tests run the real thread to
 * check its pacing and wake-up.
 */
#include "av_com/auddev/CZVAudioMixer_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "AuddevComEnv.h"
#include "AuddevTestHooks.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVAVFrameTypes.h"

namespace {

struct Out {
  std::vector<std::vector<int16_t>> blocks;
  std::vector<int32_t> kinds;
  std::atomic<int32_t> calls{0};
};

// Copies GetLength() / 2 samples and records kind. The tests below see 15 while a stream exists
// and 0 when none does.
int32_t Collect(IZVAVFrameInterface_C* frame, void* user, int32_t kind, IZVAudioMixerInterface_C*) {
  auto* out = static_cast<Out*>(user);
  std::vector<int16_t> s(static_cast<size_t>(frame->GetLength()) / 2);
  std::memcpy(s.data(), frame->GetData(), s.size() * 2);
  out->blocks.push_back(std::move(s));
  out->kinds.push_back(kind);
  ++out->calls;
  return 0;
}

// Counts calls only; used with the real thread, hence the atomic counter in Out.
int32_t Count(IZVAVFrameInterface_C*, void* user, int32_t, IZVAudioMixerInterface_C*) {
  ++static_cast<Out*>(user)->calls;
  return 0;
}

struct Rig {
  zvtest::AudioEnv env;
  // env is declared before iface, and members initialize in declaration order, so the registry
  // exists when iface is created.
  ZVComPtr<IZVAudioMixerInterface_C> iface = env.Create<IZVAudioMixerInterface_C>(CLSID_ZVAudioMixer);
  // The hooks need the concrete class, not the interface.
  CZVAudioMixer_C* mixer = static_cast<CZVAudioMixer_C*>(iface.get());
  Out out;
  uint32_t now = 5000;

  Rig() {
    // The tick is replaced before starting, so every later step reads now.
    AuddevTestHooks::SetTick(*mixer, [this] { return now; });
    EXPECT_EQ(AuddevTestHooks::StartWithoutThread(*mixer, kZVPcm11k16Mono, &Collect, &out), 1);
  }
  // samples defaults to 240, which is 480 bytes. InputData returns 1 when it accepts the data.
  int32_t Put(int32_t id, int16_t value, int32_t samples = 240, uint32_t flag = kZVPcm11k16Mono) {
    std::vector<int16_t> s(static_cast<size_t>(samples), value);
    return mixer->InputData(id, reinterpret_cast<const uint8_t*>(s.data()), samples * 2, flag);
  }
};

TEST(CZVAudioMixer, RegisteredAsBuiltIn) {
  zvtest::AudioEnv env;
  auto mixer = env.Create<IZVAudioMixerInterface_C>(CLSID_ZVAudioMixer);
  ASSERT_TRUE(mixer);
  EXPECT_STREQ(mixer->GetComObjInfo()->name, "zVAudio Mixer");
  // The name and category come from the built-in registration info.
  EXPECT_EQ(mixer->GetComObjInfo()->category, 5u);
}

TEST(CZVAudioMixer, RefusesInputItCannotTake) {
  struct Row {
    const char* name;
    bool started;
    uint32_t flag;
  };
  // InputData returns 0 for an unstarted mixer, for flag 0x3 and for no flag.
  const Row rows[] = {
      {"not started", false, kZVPcm11k16Mono},
      {"flag outside the table", true, 0x3u},
      {"no flag", true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    zvtest::AudioEnv env;
    auto iface = env.Create<IZVAudioMixerInterface_C>(CLSID_ZVAudioMixer);
    auto* mixer = static_cast<CZVAudioMixer_C*>(iface.get());
    Out out;
    if (r.started) {
      ASSERT_EQ(AuddevTestHooks::StartWithoutThread(*mixer, kZVPcm11k16Mono, &Collect, &out), 1);
    }
    std::vector<uint8_t> block(480, 1);
    EXPECT_EQ(iface->InputData(1, block.data(), 480, r.flag), 0);
  }
}

TEST(CZVAudioMixer, StartedMixerStreamRingHolds28800Bytes) {
  Rig rig;
  EXPECT_EQ(rig.Put(1, 5), 1);
  // 28800 bytes is 60 blocks of 480, about 1.3 s at 22050 bytes per second.
  EXPECT_EQ(AuddevTestHooks::StreamRingSize(*rig.mixer, 1), 28800);
  // A second start keeps the size.
  ASSERT_EQ(AuddevTestHooks::StartWithoutThread(*rig.mixer, kZVPcm11k16Mono, &Collect, &rig.out), 1);
  // A second start keeps the ring size at 28800.
  EXPECT_EQ(AuddevTestHooks::BufferSize(*rig.mixer), 28800);
}

TEST(CZVAudioMixer, NewStreamStartsBehindASilenceCushion) {
  Rig rig;
  // A new stream's ring first gets 4800 bytes of silence, so 2400 are there
  // at once; its own samples follow the silence.
  ASSERT_EQ(rig.Put(1, 1000), 1);
  // The first block out is the cushion's silence, with kind 15 because a stream exists.
  AuddevTestHooks::MixOnce(*rig.mixer);
  ASSERT_EQ(rig.out.kinds.size(), 1u);
  EXPECT_EQ(rig.out.kinds[0], 15);
  EXPECT_EQ(rig.out.blocks[0][0], 0);  // the cushion
  // 4800 bytes of cushion is 10 blocks of 480. This call and the nine that follow use them up.
  for (int i = 0; i < 9; ++i) AuddevTestHooks::MixOnce(*rig.mixer);
  // The eleventh block is the stream's own samples.
  AuddevTestHooks::MixOnce(*rig.mixer);
  EXPECT_EQ(rig.out.blocks.back()[0], 1000);
}

TEST(CZVAudioMixer, UnstartedStreamGivesSilence) {
  Rig rig;
  AuddevTestHooks::MixOnce(*rig.mixer);
  ASSERT_EQ(rig.out.kinds.size(), 1u);
  // With no stream the callback still gets a block, with kind 0.
  EXPECT_EQ(rig.out.kinds[0], 0);
}

TEST(CZVAudioMixer, ClippingLowersAndRestoresTheGain) {
  Rig rig;
  for (int32_t id : {1, 2}) {
    // 2400 samples are 4800 bytes, ten blocks per stream.
    ASSERT_EQ(rig.Put(id, 32767, 2400), 1);
  }
  // Skip each stream's ten blocks of silence.
  for (int i = 0; i < 10; ++i) AuddevTestHooks::MixOnce(*rig.mixer);
  // The first mix with both full-scale streams.
  AuddevTestHooks::MixOnce(*rig.mixer);
  const std::vector<int16_t>& b = rig.out.blocks.back();
  ASSERT_EQ(b.size(), 240u);
  // Integer division: 32767 / 2 * 2 = 16383 * 2 = 32766.
  const int16_t half = 32767 / 2 * 2;
  // Only the first sample clips, at 32767. After that the output steps between the halved value
  // and full scale in runs of 80 samples.
  EXPECT_EQ(b[0], 32767);
  for (int i = 1; i <= 80; ++i) ASSERT_EQ(b[i], half) << i;
  for (int i = 81; i <= 160; ++i) ASSERT_EQ(b[i], 32767) << i;
  for (int i = 161; i < 240; ++i) ASSERT_EQ(b[i], half) << i;
}

TEST(CZVAudioMixer, QuietStreamIsRemovedAfter500Ms) {
  ZvLogCapture log;
  Rig rig;
  ASSERT_EQ(rig.Put(1, 10), 1);  // 4800 silence + 480
  // 4800 + 480 = 5280 bytes, which 11 mixes of 480 drain.
  for (int i = 0; i < 11; ++i) AuddevTestHooks::MixOnce(*rig.mixer);
  EXPECT_EQ(AuddevTestHooks::StreamCount(*rig.mixer), 1);
  // Exactly 500 ticks after the last input the stream is kept.
  rig.now += 500;
  AuddevTestHooks::MixOnce(*rig.mixer);
  EXPECT_EQ(AuddevTestHooks::StreamCount(*rig.mixer), 1);
  // At 501 ticks it is removed and logged.
  rig.now += 1;
  AuddevTestHooks::MixOnce(*rig.mixer);
  EXPECT_EQ(AuddevTestHooks::StreamCount(*rig.mixer), 0);
  EXPECT_TRUE(log.Contains("*********Reset INDSTREAM! nDataLen:0"));
}

TEST(CZVAudioMixer, OtherFormatsAreResampled) {
  Rig rig;
  // 22050 Hz in, 11025 Hz out: twice the input gives one block out.
  for (int i = 0; i < 4; ++i) ASSERT_NE(rig.Put(1, 800, 480, kZVPcm22k16Mono), -1);
  // Ten cushion blocks come first. 4 × 480 input samples at 22050 Hz become about 960 at 11025 Hz,
  // some four blocks.
  for (int i = 0; i < 12; ++i) AuddevTestHooks::MixOnce(*rig.mixer);
  bool found = false;
  for (const auto& b : rig.out.blocks) {
    // A band around 800 allows for the resampler changing values at the edges.
    for (int16_t s : b) found = found || (s > 700 && s < 900);
  }
  EXPECT_TRUE(found);
}

TEST(CZVAudioMixer, PacesOutputAtRealTime) {
  zvtest::AudioEnv env;
  auto mixer = env.Create<IZVAudioMixerInterface_C>(CLSID_ZVAudioMixer);
  Out out;
  const auto start = std::chrono::steady_clock::now();
  // The real Start runs the mixing thread.
  ASSERT_EQ(mixer->Start(kZVPcm11k16Mono, &Count, &out), 1);
  // One block makes a stream, which keeps the thread mixing for its 500 ms
  // of grace after the last input.
  std::vector<int16_t> block(240, 100);
  ASSERT_EQ(mixer->InputData(1, reinterpret_cast<const uint8_t*>(block.data()), 480, kZVPcm11k16Mono), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  mixer->Stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 11025 Hz 16-bit mono is 22050 bytes per second, so about 45.9 callbacks of 480 bytes per
  // second.
  const double expected = seconds * 22050 / 480;
  // Wide bounds: the machine may be loaded; this checks pacing, not speed.
  EXPECT_LE(out.calls.load(), expected + 5);
  // The lower bound is only 30% of real time.
  EXPECT_GE(out.calls.load(), expected * 0.3);
}

// Without a stream the thread sleeps with no time-out: only the first
// input's wake can get a block out of it.
TEST(CZVAudioMixer, FirstInputWakesTheSleepingThread) {
  zvtest::AudioEnv env;
  auto mixer = env.Create<IZVAudioMixerInterface_C>(CLSID_ZVAudioMixer);
  Out out;
  ASSERT_EQ(mixer->Start(kZVPcm11k16Mono, &Count, &out), 1);
  std::vector<int16_t> block(240, 100);
  ASSERT_EQ(mixer->InputData(1, reinterpret_cast<const uint8_t*>(block.data()), 480, kZVPcm11k16Mono), 1);
  // No tick is injected here, so only the thread can make this call.
  EXPECT_TRUE(ZvWaitUntil([&] { return out.calls.load() > 0; }));
  mixer->Stop();
}

}  // namespace
