#include "av_com/auddev/ZVFileAudioBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZvTempDir.h"
#include "ZvWait.h"

namespace {

std::vector<uint8_t> Wav(uint16_t tag, uint16_t channels, uint16_t bits, const std::vector<int16_t>& samples,
                         int32_t data_length_delta = 0) {
  std::vector<uint8_t> w;
  auto put = [&w](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  put(36 + data_bytes, 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(tag, 2);
  put(channels, 2);
  put(11025, 4);
  put(11025u * channels * 2, 4);
  put(channels * 2u, 2);
  put(bits, 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put(data_bytes + static_cast<uint32_t>(data_length_delta), 4);
  for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
  return w;
}

TEST(ZVParseWav16, ChecksEveryLength) {
  struct Row {
    const char* name;
    std::vector<uint8_t> image;
    bool ok;
    size_t samples;
  };
  const std::vector<int16_t> four = {1, 2, 3, 4};
  std::vector<uint8_t> cut = Wav(1, 1, 16, four);
  cut.resize(cut.size() - 3);  // one and a half samples missing
  const Row rows[] = {
      {"mono", Wav(1, 1, 16, four), true, 4},
      {"stereo", Wav(1, 2, 16, four), true, 4},
      {"data length beyond the file keeps what is there", Wav(1, 1, 16, four, 1000), true, 4},
      {"file cut inside the data", cut, true, 2},
      {"8-bit", Wav(1, 1, 8, four), false, 0},
      {"not PCM", Wav(3, 1, 16, four), false, 0},
      {"header only", std::vector<uint8_t>(cut.begin(), cut.begin() + 12), false, 0},
      {"empty", {}, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVWavInfo info;
    EXPECT_EQ(ZVParseWav16(r.image.data(), r.image.size(), &info), r.ok);
    if (r.ok) {
      EXPECT_EQ(info.samples.size(), r.samples);
    }
  }
}

TEST(ZVFileAudioBackend, CapturePacesAtRealTime) {
  ZVAudioBackendSettings settings;
  settings.kind = ZVAudioBackendKind::kFile;
  settings.generator = [](int16_t* s, int32_t frames, int32_t channels, uint64_t) {
    std::fill(s, s + frames * channels, 1);
  };
  ZVFileAudioBackend backend(settings);
  std::atomic<int64_t> frames{0};
  ASSERT_TRUE(backend.OpenCapture({11025, 1}, [&frames](const int16_t*, int32_t n) { frames += n; }));
  const auto start = std::chrono::steady_clock::now();
  backend.SetCaptureOn(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t got = frames.load();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  backend.Close();
  // Never ahead of the clock (one buffer of slack); behind by at most a
  // generous margin for a loaded machine.
  EXPECT_LE(got, seconds * 11025 + settings.frames_per_buffer);
  EXPECT_GE(got, (seconds - 0.25) * 11025);
}

TEST(ZVFileAudioBackend, CaptureDeliversWholeDeviceBlocks) {
  // 480 bytes of 11025 Hz mono: the block the device's mixing thread takes.
  constexpr int32_t kBlockFrames = 240;
  ZVAudioBackendSettings settings;
  settings.kind = ZVAudioBackendKind::kFile;
  ZVFileAudioBackend backend(settings);
  std::mutex lock;
  std::condition_variable more;
  std::vector<int32_t> sizes;
  ASSERT_TRUE(backend.OpenCapture({11025, 1}, [&](const int16_t*, int32_t n) {
    std::scoped_lock hold(lock);
    sizes.push_back(n);
    more.notify_all();
  }));
  backend.SetCaptureOn(true);
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(more.wait_for(hold, std::chrono::seconds(30), [&] { return sizes.size() >= 3; }));
  }
  backend.Close();
  std::scoped_lock hold(lock);
  for (int32_t n : sizes) EXPECT_EQ(n, kBlockFrames);
}

TEST(ZVFileAudioBackend, NoInputNoOutput) {
  ZVAudioBackendSettings settings;
  settings.kind = ZVAudioBackendKind::kFile;
  settings.no_input = true;
  settings.no_output = true;
  ZVFileAudioBackend backend(settings);
  EXPECT_TRUE(backend.InputDevices().empty());
  EXPECT_TRUE(backend.OutputDevices().empty());
  EXPECT_FALSE(backend.OpenCapture({11025, 1}, [](const int16_t*, int32_t) {}));
  EXPECT_FALSE(backend.OpenPlayback({11025, 1}, [](int16_t*, int32_t) {}));
}

// Switched off, the capture thread sleeps with no time-out: only the wake
// of SetCaptureOn gets frames out of it, each time it is switched on.
TEST(ZVFileAudioBackend, CaptureSleepsWhileOffAndResumesWhenSwitchedOn) {
  ZVAudioBackendSettings settings;
  settings.kind = ZVAudioBackendKind::kFile;
  ZVFileAudioBackend backend(settings);
  std::atomic<int64_t> frames{0};
  ASSERT_TRUE(backend.OpenCapture({11025, 1}, [&frames](const int16_t*, int32_t n) { frames += n; }));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int64_t before = frames.load();
    backend.SetCaptureOn(true);
    EXPECT_TRUE(ZvWaitUntil([&] { return frames.load() > before; }));
    backend.SetCaptureOn(false);
  }
  backend.Close();
}

// While the device has nothing to play the playback thread pulls nothing;
// the file still gets the silence of that time, so its timeline is that of
// a device that played on.
TEST(ZVFileAudioBackend, PlaybackRestsWhileIdleAndTheFileKeepsTheSilence) {
  ZvTempDir dir;
  ZVAudioBackendSettings settings;
  settings.kind = ZVAudioBackendKind::kFile;
  settings.play_file = dir.Sub("out.wav");
  ZVFileAudioBackend backend(settings);
  std::atomic<bool> idle{true};
  std::atomic<int64_t> pulled{0};
  backend.SetPlaybackIdle([&idle] { return idle.load(); });
  ASSERT_TRUE(backend.OpenPlayback({11025, 1}, [&pulled](int16_t* s, int32_t n) {
    std::fill(s, s + n, int16_t{7});
    pulled += n;
  }));
  // A fifth of a second of rest (the thread starts a little after the
  // sleep): the pacer owes the file over 2000 frames, at least 1100 here.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pulled.load(), 0) << "nothing is pulled while idle";
  idle = false;
  backend.WakePlayback();
  ASSERT_TRUE(ZvWaitUntil([&] { return pulled.load() >= 1100; }));
  // Idle again up to the close: that rest reaches the file too.
  idle = true;
  const int64_t sounded = pulled.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  backend.Close();

  std::ifstream in(settings.play_file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ZVWavInfo wav;
  ASSERT_TRUE(ZVParseWav16(bytes.data(), bytes.size(), &wav));
  const auto first_sound = std::find(wav.samples.begin(), wav.samples.end(), int16_t{7});
  ASSERT_NE(first_sound, wav.samples.end());
  // The rest came first, as silence, and no less than the time it took.
  EXPECT_GE(first_sound - wav.samples.begin(), 1100);
  EXPECT_TRUE(std::all_of(wav.samples.begin(), first_sound, [](int16_t v) { return v == 0; }));
  EXPECT_GE(static_cast<int64_t>(wav.samples.size()), pulled.load() + 1100);
  // Sound, then the closing rest as silence after it.
  const auto last_sound = std::find(wav.samples.rbegin(), wav.samples.rend(), int16_t{7});
  EXPECT_GE(last_sound - wav.samples.rbegin(), 1100);
  EXPECT_GE(pulled.load(), sounded);
}

}  // namespace
