// PortAudio against ALSA.  A machine without a sound card shows PortAudio no
// device at all; an ALSA configuration in a temporary HOME that makes the
// default device ALSA's null device gives one that opens.  ALSA reads its
// configuration once per process, and ctest runs each test in its own
// process, so each test picks its HOME before anything opens PortAudio.
#include "av_com/auddev/ZVPortAudioBackend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "AuddevComEnv.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVAVFrameTypes.h"

namespace {

void UseHome(const ZvTempDir& dir, bool null_device) {
  if (null_device) {
    std::ofstream rc(dir.Sub(".asoundrc"));
    rc << "pcm.!default { type plug slave.pcm \"nullpcm\" }\npcm.nullpcm { type null }\n";
  }
  ::setenv("HOME", dir.path().c_str(), 1);
  ZVAudioBackendSettings s;
  s.kind = ZVAudioBackendKind::kPortAudio;
  ZVSetAudioBackendSettings(s);
}

int32_t Count(int32_t, const char*, const char*, void* p) {
  ++*static_cast<int*>(p);
  return 0;
}

std::atomic<int> g_blocks{0};
int32_t OnCapture(IZVAVFrameInterface_C* frame, void*, uint32_t, IZVAudioDevInterface_C*) {
  if (frame->GetLength() > 0) ++g_blocks;
  return 0;
}

TEST(ZVPortAudioBackend, NullDeviceOpensRealStreams) {
  ZvTempDir home;
  UseHome(home, true);
  ZVPortAudioBackend backend;
  ASSERT_FALSE(backend.OutputDevices().empty());
  ASSERT_FALSE(backend.InputDevices().empty());
  std::atomic<int> pulls{0};
  ASSERT_TRUE(backend.OpenPlayback({11025, 1}, [&pulls](int16_t*, int32_t) { ++pulls; }));
  EXPECT_TRUE(backend.IsPlaying());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pulls.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(pulls.load(), 0);
  backend.Close();
  EXPECT_FALSE(backend.IsPlaying());
}

TEST(ZVPortAudioBackend, DeviceOnTheNullDevice) {
  ZvTempDir home;
  UseHome(home, true);
  zvtest::AudioEnv env;
  auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
  int outputs = 0;
  EXPECT_EQ(dev->EnumerateOutputDevice(&Count, &outputs), 1);
  EXPECT_GT(outputs, 0);
  dev->SetCallback(&OnCapture, nullptr, nullptr);
  ASSERT_EQ(dev->Open(nullptr, 0, 0, kZVPcm11k16Mono, 0, 0, 0, 20, 0, 0), 0);
  EXPECT_EQ(dev->IsPlaying(), 1);
  dev->StartRecord();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_blocks.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(g_blocks.load(), 0);
  dev->StopRecord();
}

// Standard error of this process, read back from a file while in use.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
  }
  ~StderrCapture() { Restore(); }
  std::string Restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string file_;
  int saved_ = -1;
};

// Without a sound card, ALSA and JACK have much to say while PortAudio
// probes them: all of it goes to the log, and the terminal gets the one
// line that says the meeting runs without sound.
TEST(ZVPortAudioBackend, NoDeviceAtAllRunsSilently) {
  ZvTempDir home;
  UseHome(home, false);
  ZvLogCapture log;
  StderrCapture terminal(home.Sub("stderr.txt"));
  zvtest::AudioEnv env;
  auto dev = env.Create<IZVAudioDevInterface_C>(CLSID_ZVOSXAudioDevice);
  int inputs = 0;
  EXPECT_EQ(dev->EnumerateInputDevice(&Count, &inputs), 1);
  if (inputs > 0) GTEST_SKIP() << "this machine has a sound device";
  EXPECT_EQ(dev->Open(nullptr, 0, 0, kZVPcm11k16Mono, 0, 0, 0, 20, 0, 0), 3);
  EXPECT_EQ(dev->Open(nullptr, 0, 0, kZVPcm11k16Mono, 0, 0, 0, 20, 0, 0), 3) << "a second room entry";
  const std::string said = terminal.Restore();
  EXPECT_EQ(said, "Audio: no sound device found; the meeting runs without sound\n");
  EXPECT_TRUE(log.Contains("no sound device"));
  EXPECT_TRUE(log.Contains("ALSA: ")) << "the sound library's own messages are in the log";
  EXPECT_EQ(dev->IsPlaying(), 0);
  EXPECT_EQ(dev->StartRecord(), 1);
  EXPECT_EQ(dev->IsRecording(), 0);
  // Received voice is still taken, and simply not heard.
  auto frame = ZVComPtr<IZVAVFrameInterface_C>::Adopt(env.frames()->GetBufferFrame(480, kZVPcm11k16Mono));
  EXPECT_EQ(dev->PlayData(5, frame.get()), 1);
}

}  // namespace
