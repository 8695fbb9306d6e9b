/*
 * The audio device object is tested on the file back end, which ZVSetAudioBackendSettings selects
 * before each device is created. Open's result marks a missing capture device (1), a missing play
 * device (2), or neither device or an unknown flag (3). The tests also cover the scale and
 * play-ring size derived at Open, device enumeration, and 16 play streams mixed into a WAV file.
 * Capture reaches the SetCallback callback only after StartRecord. A run of quiet blocks is held
 * back, and only its last 2400 bytes go out ahead of the next loud block.
 */
#include "av_com/auddev/CZVIOSSound_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AuddevComEnv.h"
#include "AuddevTestHooks.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "av_com/auddev/ZVFileAudioBackend.h"
#include "av_com/comHelper/ZVAVFrameTypes.h"

namespace {

// Selects the file back end and keeps every other setting at its default.
ZVAudioBackendSettings FileSettings() {
  ZVAudioBackendSettings s;
  s.kind = ZVAudioBackendKind::kFile;
  return s;
}

// Only the flag and factor arguments vary; the other eight are null or zero.
int32_t Open(IZVAudioDevInterface_C* dev, uint32_t flag = kZVPcm11k16Mono, int32_t factor = 20) {
  return dev->Open(nullptr, 0, 0, flag, 0, 0, 0, factor, 0, 0);
}

// Polls every 5 ms until done or the time-out. It runs on the back end's capture thread inside the
// generator as well as in tests.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(CZVIOSSound, OpenResults) {
  struct Row {
    const char* name;
    bool no_input;
    bool no_output;
    uint32_t flag;
    int32_t expected;
    const char* log;
  };
  // Each row sets which devices the back end lacks and the result and log line Open gives.
  const Row rows[] = {
      {"both devices", false, false, kZVPcm11k16Mono, 0, nullptr},
      {"no input", true, false, kZVPcm11k16Mono, 1, "-----Failed to Create Audio Capture device!!!"},
      {"no output", false, true, kZVPcm11k16Mono, 2, "-----Failed to Create Audio Play device!!!"},
      {"neither", true, true, kZVPcm11k16Mono, 3, "no sound device"},
      {"flag outside the table", false, false, 0x3u, 3, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    ZVAudioBackendSettings s = FileSettings();
    s.no_input = r.no_input;
    s.no_output = r.no_output;
    // The settings are set before AudioEnv creates the device.
    ZVSetAudioBackendSettings(s);
    zvtest::AudioEnv env;
    auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
    ASSERT_TRUE(dev);
    EXPECT_EQ(Open(dev.get(), r.flag), r.expected);
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    }
    // IsPlaying is 1 only for results 0 and 1: (0 & 2) == 0 and (1 & 2) == 0, while 2 and 3 give
    // 0.
    EXPECT_EQ(dev->IsPlaying(), (r.expected & 2) == 0 && r.expected != 3 ? 1 : 0);
  }
}

TEST(CZVIOSSound, ScaleAndPlayRing) {
  ZVSetAudioBackendSettings(FileSettings());
  zvtest::AudioEnv env;
  auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
  // Flag 4 with factor 20.
  ASSERT_EQ(Open(dev.get(), 4, 20), 0);
  auto* impl = static_cast<CZVIOSSound_C*>(dev.get());
  // The play ring is 27 blocks of 480 bytes: 27 × 480 = 12960.
  EXPECT_EQ(AuddevTestHooks::Scale(*impl), 27);
  EXPECT_EQ(AuddevTestHooks::PlayRingSize(*impl), 12960);
  EXPECT_STREQ(dev->GetComObjInfo()->name, "OSX AudioDevice");
}

TEST(CZVIOSSound, EnumeratesTheBackEndsDevices) {
  ZVSetAudioBackendSettings(FileSettings());
  zvtest::AudioEnv env;
  auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
  std::vector<std::string> names;
  auto cb = [](int32_t index, const char* name, const char* desc, void* p) -> int32_t {
    // The file back end lists one device per direction, at index 0, with a name equal to its
    // description.
    EXPECT_EQ(index, 0);
    EXPECT_STREQ(name, desc);
    static_cast<std::vector<std::string>*>(p)->push_back(name);
    return 0;
  };
  EXPECT_EQ(dev->EnumerateInputDevice(cb, &names), 1);
  EXPECT_EQ(dev->EnumerateOutputDevice(cb, &names), 1);
  ASSERT_EQ(names.size(), 2u);
  // Inputs are enumerated first, so the capture device's name comes first.
  EXPECT_EQ(names[0], "File capture: generator");
}

TEST(CZVIOSSound, SixteenStreamsMixIntoThePlaybackFile) {
  struct Row {
    const char* name;
    int16_t per_stream;
    int16_t expected;
  };
  // A per_stream of 0 gives each stream 100 × id, summing to 100 × (1 + … + 16) = 100 × 136 =
  // 13600.
  const Row rows[] = {
      {"sum within range", 0, 0},  // per-stream values 100 x id: sum 13600
      {"sum clips", 3000, 32767},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir dir;
    ZVAudioBackendSettings s = FileSettings();
    s.play_file = dir.Sub("play.wav");
    ZVSetAudioBackendSettings(s);
    zvtest::AudioEnv env;
    auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
    ASSERT_EQ(Open(dev.get()), 0);
    int16_t expected = r.expected;
    // Rows with per_stream 0 expect 13600 in place of the row's value.
    if (r.per_stream == 0) expected = 13600;
    for (int block = 0; block < 10; ++block) {
      for (int32_t id = 1; id <= 16; ++id) {
        const int16_t v = r.per_stream != 0 ? r.per_stream : static_cast<int16_t>(100 * id);
        std::vector<int16_t> samples(240, v);
        auto frame = ZVComPtr<IZVAVFrameInterface_C>::Adopt(env.frames()->GetBufferFrame(480, kZVPcm11k16Mono));
        std::memcpy(frame->GetData(), samples.data(), 480);
        // PlayData returns 1 when the frame is taken.
        EXPECT_EQ(dev->PlayData(id, frame.get()), 1);
      }
    }
    // The ring starts with silence; the mix follows within a few hundred ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    // The device is released before the file is opened and read.
    dev.reset();
    std::FILE* f = std::fopen(s.play_file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reads at most 1 MiB, and resize keeps only what fread returned.
    std::vector<uint8_t> bytes(1 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    ZVWavInfo wav;
    ASSERT_TRUE(ZVParseWav16(bytes.data(), bytes.size(), &wav));
    size_t full = 0;
    for (int16_t v : wav.samples) {
      // Every sample lies between the cushion's silence and the full sum.
      ASSERT_GE(v, 0);
      ASSERT_LE(v, expected);
      if (v == expected) ++full;
    }
    // At least five blocks of 240 samples carry the full sum.
    EXPECT_GE(full, 240u * 5);
  }
}

struct CaptureLog {
  std::mutex m;
  std::vector<std::pair<int32_t, int16_t>> blocks;  // length, first sample
};

// Runs on the device's thread, hence the mutex. It records each block's length and first sample,
// and expects a tick of 0.
int32_t OnCapture(IZVAVFrameInterface_C* frame, void* user, uint32_t tick, IZVAudioDevInterface_C*) {
  auto* log = static_cast<CaptureLog*>(user);
  EXPECT_EQ(tick, 0u);
  int16_t first = 0;
  std::memcpy(&first, frame->GetData(), 2);
  std::scoped_lock lock(log->m);
  log->blocks.emplace_back(frame->GetLength(), first);
  return 0;
}

TEST(CZVIOSSound, SilenceHoldKeepsThePauseTailForTheNextLoudBlock) {
  // 44.1 kHz so the 62 blocks take about a third of a second.  Blocks of
  // 240 frames: 2 loud, 60 quiet, then loud.
  AuddevTestHooks::ResetQuietCounter();
  CaptureLog log;
  ZVAudioBackendSettings s = FileSettings();
  s.generator = [&log](int16_t* out, int32_t frames, int32_t, uint64_t position) {
    // On a loaded machine the real-time pacer catches up in bursts that can
    // overrun the device's capture ring, as a sound card would; the source
    // waits for the device to take the earlier blocks so none is lost here.
    // Quiet blocks are counted whether they are delivered or held.
    // Past the quiet run the counter starts again, so the loud tail is not held.
    const uint64_t due = position / 240;
    // due is the block index at the start of this buffer. Pacing applies only while the first 62
    // blocks are produced.
    if (due < 62) {
      WaitUntil([&log, due] {
        std::scoped_lock lock(log.m);
        // Past the two loud blocks, quiet blocks that are held are counted through QuietCounter,
        // because they are not delivered.
        const uint64_t taken = log.blocks.size() < 2 ? log.blocks.size() : 2 + AuddevTestHooks::QuietCounter();
        // Lets the source run at most three blocks ahead of what the device has taken.
        return taken + 3 >= due;
      });
    }
    for (int32_t i = 0; i < frames; ++i) {
      const uint64_t block = (position + i) / 240;
      // Blocks 0 and 1 are 10000, blocks 2 to 61 are 100 + block (102 to 161), and block 62 onward
      // is 20000.
      out[i] = block < 2 ? 10000 : block < 62 ? static_cast<int16_t>(100 + block) : 20000;
    }
  };
  ZVSetAudioBackendSettings(s);
  zvtest::AudioEnv env;
  auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
  // Set before Open so the first captured block reaches the log.
  dev->SetCallback(&OnCapture, nullptr, &log);
  ASSERT_EQ(Open(dev.get(), kZVPcm44k16Mono), 0);
  EXPECT_EQ(dev->StartRecord(), 1);
  EXPECT_EQ(dev->IsRecord(), 1);
  EXPECT_EQ(dev->IsRecording(), 1);
  // Waits for the first loud block after the quiet run.
  ASSERT_TRUE(WaitUntil([&log] {
    std::scoped_lock lock(log.m);
    return !log.blocks.empty() && log.blocks.back().second == 20000;
  }));
  EXPECT_EQ(dev->StopRecord(), 1);
  std::scoped_lock lock(log.m);
  const auto& b = log.blocks;
  // 2 loud + 49 quiet delivered; 11 quiet held, of which the hold ring
  // keeps the last 2400 bytes (blocks 57 to 61); then the loud block.
  ASSERT_GE(b.size(), 2u + 49 + 5 + 1);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(b[i], std::make_pair(480, int16_t{10000}));
  // Blocks 2 to 50 arrive in order, so entry i holds block i, with first sample 100 + i.
  for (size_t i = 2; i < 51; ++i) EXPECT_EQ(b[i], std::make_pair(480, static_cast<int16_t>(100 + i))) << i;
  // The five held blocks, 57 to 61, are 5 × 480 = 2400 bytes. Their first samples are 157 to 161.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(b[51 + i], std::make_pair(480, static_cast<int16_t>(157 + i))) << i;
  }
  // The loud block follows straight after the held tail.
  EXPECT_EQ(b[56], std::make_pair(480, int16_t{20000}));
}

TEST(CZVIOSSound, NothingIsDeliveredWhileNotRecording) {
  AuddevTestHooks::ResetQuietCounter();
  ZVAudioBackendSettings s = FileSettings();
  // Fills every frame with 9000 so any delivered block would be recognizable.
  s.generator = [](int16_t* out, int32_t frames, int32_t, uint64_t) { std::fill(out, out + frames, 9000); };
  ZVSetAudioBackendSettings(s);
  // Before the device: the device's thread delivers into it until the
  // device is gone.
  CaptureLog log;
  zvtest::AudioEnv env;
  auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
  dev->SetCallback(&OnCapture, nullptr, &log);
  ASSERT_EQ(Open(dev.get()), 0);
  // 100 ms after Open without StartRecord, no block has reached the callback.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dev->IsRecording(), 0);
  {
    std::scoped_lock lock(log.m);
    EXPECT_TRUE(log.blocks.empty());
  }
  dev->StartRecord();
  // After StartRecord, at least three blocks are delivered.
  EXPECT_TRUE(WaitUntil([&log] {
    std::scoped_lock lock(log.m);
    return log.blocks.size() >= 3;
  }));
}

}  // namespace
