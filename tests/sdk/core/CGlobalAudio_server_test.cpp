// The audio path end to end on the local meeting server: Alice (1001), an
// SDK core record of this process, casts a speech WAV at 11025 Hz through
// the real audio device on the file back end; Bob (1002) is the zvdemo
// program in the Lobby, writing what his device plays into a WAV file
// (a child process, since the back-end settings are process-wide).  She
// casts it kCasts times; where Bob's file follows her best, its
// energy envelope follows Alice's speech: it correlates with
// the input's above a floor, with speech-level energy where she speaks and
// near silence where she does not.  Rows: voice sent over UDP and over the
// data TCP connection (AudioSendProtocol 1 and 0), with Speex and PCM.
// Alice's stop notice shows at the server's packet tap.  The other way,
// zvdemo casts its input file and Alice's record decodes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvChildProcess.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/auddev/ZVFileAudioBackend.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTutor.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr int32_t kSpeex = 2;  // VocCmpMode: Speex at 24 kbit/s
constexpr int32_t kPcm = 4;
// Envelope windows of 50 ms at 11025 Hz.
constexpr size_t kWindow = 551;
// RMS of a window: speech in the fixture reaches thousands; quiet output
// stays within a few steps of zero.
constexpr double kSpeechRms = 1000;
constexpr double kHeardRms = 150;
constexpr double kQuietRms = 60;
constexpr double kCorrelationFloor = 0.7;
// Alice casts the speech this many times, and Bob's file is judged where
// it follows her best: on a loaded machine the scheduler can keep either
// side's real-time audio thread off the processor for hundreds of ms, which
// loses speech as a bad network would (the playout then runs on with
// silence), while a fault of the path spoils every cast.
constexpr int kCasts = 3;
// zvdemo's start, login and room entry, and Alice's view of it, run under
// the sanitizers: on a loaded machine they take tens of seconds.
constexpr int kStartMs = 60000;
// How far the receiver's playout may wander from the one lag found for
// the whole file, in windows: the lag is found in whole windows, and on a
// loaded machine the playout thread runs late and then catches up, so a
// stretch of speech may come a few blocks early or late, or a gap of
// silence open in it.  Input windows this close to sound are not judged
// for quiet; a speech window counts as heard when Bob's file is loud this
// close to where it belongs.
constexpr size_t kEdgeWindows = 4;

ZVWavInfo ReadWav(const std::string& path) {
  const std::string bytes = ReadFile(path);
  ZVWavInfo wav;
  if (!ZVParseWav16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &wav)) wav = {};
  return wav;
}

// The speech the test casts, and how far the capture has taken it.
struct Voice {
  ZVWavInfo wav = ReadWav(ZV_TEST_DATA_DIR "/sdk/core/data/speech_11025.wav");
  // Raised by the test for each cast: the speech starts again at the
  // capture's next block.
  std::atomic<uint64_t> cast{0};
  // The cast (top 16 bits) and how far into its speech the capture has
  // come, in one word, so a block of an earlier cast is never taken for
  // one of the new.
  std::atomic<uint64_t> progress{0};
  // The capture thread's own: the cast it serves and where it started.
  uint64_t serving = 0;
  uint64_t start = 0;
  // How far the capture has come into the cast's speech; nothing while it
  // still serves an earlier cast.
  std::optional<uint64_t> Position(uint64_t of_cast) const {
    const uint64_t p = progress.load();
    if (p >> 48 != of_cast) return std::nullopt;
    return p & ((uint64_t{1} << 48) - 1);
  }
};
Voice& TheVoice() {
  static Voice voice;
  return voice;
}

// The file back end's capture: the WAV's samples, then silence.  A
// generator rather than the back end's own WAV reader, so the test sees how
// far the capture has come and waits on that, not on a clock.
// The capture's position goes on over a cast's end (a microphone switched
// off and on again resumes), so each cast starts the speech anew.
void CaptureVoice(int16_t* samples, int32_t frames, int32_t channels, uint64_t position) {
  Voice& voice = TheVoice();
  const uint64_t cast = voice.cast.load();
  if (cast != voice.serving) {
    voice.serving = cast;
    voice.start = position;
  }
  const std::vector<int16_t>& speech = voice.wav.samples;
  for (int32_t i = 0; i < frames; ++i) {
    const uint64_t at = position - voice.start + static_cast<uint64_t>(i);
    const int16_t v = at < speech.size() ? speech[at] : 0;
    for (int32_t c = 0; c < channels; ++c) samples[i * channels + c] = v;
  }
  voice.progress.store(cast << 48 | (position - voice.start + static_cast<uint64_t>(frames)));
}

// RMS per window.
std::vector<double> Envelope(const std::vector<int16_t>& samples) {
  std::vector<double> out;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    double sum = 0;
    for (size_t i = at; i < at + kWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    out.push_back(std::sqrt(sum / kWindow));
  }
  return out;
}

double Decibels(double rms) { return 20 * std::log10(rms + 1); }

// Pearson correlation of the input's envelope (in dB) with the output's
// from window `lag` on.
double Correlation(const std::vector<double>& in, const std::vector<double>& out, size_t lag) {
  const size_t n = in.size();
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += Decibels(in[i]);
    my += Decibels(out[lag + i]);
  }
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = Decibels(in[i]) - mx;
    const double y = Decibels(out[lag + i]) - my;
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

// zvdemo as Bob, with its own temporary XDG home and the given audio
// options.
class Bob : public ZvChildProcess {
 public:
  Bob(uint16_t port, const std::vector<std::string>& audio, const ZvTempDir& home)
      : ZvChildProcess(std::string(ZV_BUILD_DIR) + "/tools/zvdemo/zvdemo", Args(port, audio),
                       {{"XDG_CONFIG_HOME", home.Sub("config")}, {"XDG_CACHE_HOME", home.Sub("cache")}}) {}

 private:
  static std::vector<std::string> Args(uint16_t port, const std::vector<std::string>& audio) {
    std::vector<std::string> args{"--port",     std::to_string(port),
                                  "--password", "bob123",
                                  "--config",   std::string(ZV_TEST_DATA_DIR) + "/../tools/zvdemo/ZVSDKConfig.dat"};
    args.insert(args.end(), audio.begin(), audio.end());
    return args;
  }
};

// Whether a packet from the member is voice (a relay whose inner word is
// the voice channel's).
bool IsVoice(const std::vector<uint8_t>& packet) {
  return packet.size() > 16 &&
         (ZVByteReader::U32At(packet.data(), packet.size(), 12) & 0xFFFFFF00u) == kCGlobalVoiceWord;
}

class AudioOnServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ZVAudioBackendSettings settings;
    settings.kind = ZVAudioBackendKind::kFile;
    settings.generator = &CaptureVoice;
    ZVSetAudioBackendSettings(settings);
  }
  void SetUp() override {
    ASSERT_FALSE(TheVoice().wav.samples.empty());
    ASSERT_EQ(TheVoice().wav.sample_rate, 11025);
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 60);
    alice_.reset();
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  // Alice's record with her codec and voice transport in its settings
  // files, its audio path made as the facade makes it, logged in and in
  // the Lobby.
  void EnterAlice(int32_t codec, int32_t send_protocol) {
    WriteFile(work_.Sub("netcfg.dat"), MemberNetConfig(server_.MasterPort(), "alice",
                                                       "AudioSendProtocol=" + std::to_string(send_protocol) + "\n"));
    WriteFile(work_.Sub("aclient.dat"), "[Format]\nVocCmpMode=" + std::to_string(codec) + "\n");
    ASSERT_EQ(StoreMemberPassword(store_, "alice123"), ZVSecretStatus::kOk);
    alice_.reset(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr, &store_));
    ASSERT_NE(alice_, nullptr);
    CGlobal* g = alice_.get();
    ASSERT_EQ(g->VocCmpMode, codec);
    events_.Clear();
    CGlobal_SetProtocolStatusCallback(g, &CoreEvents::Forward, &events_);
    CGlobal_RegisterTutorChannels(g);
    CGlobal_RegisterStaticComponents(g);
    CGlobal_InitCodecTables(g);
    ASSERT_TRUE(CGlobal_ResetAudioED(g));
    ASSERT_EQ(CGlobal_CreateAudioDev(g, nullptr, &CLSID_ZVOSXAudioDevice), 1);
    ASSERT_NE(g->aud.device, nullptr);
    ASSERT_NO_FATAL_FAILURE(CoreLoginServer(g, events_));
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      ASSERT_EQ(g->param->AudioSendProtocol, send_protocol);
    }
    ASSERT_NO_FATAL_FAILURE(CoreEnterRoom(g, events_, kLobby));
  }

  bool AliceLists(uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(alice_->status));
    const ZV_USERINFO* u = CUserList_Find(alice_->status->pUserList, user_id);
    return u != nullptr && u->bOnline != 0;
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  ZvTempDir work_;
  ZVMemorySecretStore store_;
  CoreEvents events_{kStartMs};
  Record alice_;
};

TEST_F(AudioOnServer, SpeechCastByOneClientIsHeardByTheOther) {
  struct Row {
    const char* name;
    int32_t send_protocol;
    int32_t codec;
    ZVServerTransport transport;
  };
  const Row rows[] = {
      {"UDP, Speex", 1, kSpeex, ZVServerTransport::kUdp},
      {"TCP, Speex", 0, kSpeex, ZVServerTransport::kTcp},
      {"UDP, PCM", 1, kPcm, ZVServerTransport::kUdp},
      {"TCP, PCM", 0, kPcm, ZVServerTransport::kTcp},
  };
  ProgramDir program;
  const ZvTempDir home;
  const std::vector<double> in = Envelope(TheVoice().wav.samples);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string heard = home.Sub(std::string("heard-") + std::to_string(&r - rows) + ".wav");
    Bob bob(server_.MasterPort(), {"--audio-out", heard}, home);
    ASSERT_TRUE(bob.WaitFor("audio device open", nullptr, kStartMs)) << bob.Output();
    ASSERT_TRUE(bob.WaitFor("delegate OnLoginRoomOK", nullptr, kStartMs)) << bob.Output();
    ASSERT_NO_FATAL_FAILURE(EnterAlice(r.codec, r.send_protocol));
    ASSERT_TRUE(ZvWaitUntil([&] { return AliceLists(kBob); }, kStartMs));
    ASSERT_TRUE(bob.WaitFor("user in: 1001", nullptr, kStartMs)) << bob.Output();
    server_.SetTap(kAlice, true);

    for (int cast = 1; cast <= kCasts; ++cast) {
      SCOPED_TRACE("cast " + std::to_string(cast));
      // Alice casts the whole file and a second of silence after it.
      const uint64_t cast_id = TheVoice().cast.fetch_add(1) + 1;
      ASSERT_EQ(CGlobal_StartVocCast(alice_.get()), 1);
      const uint64_t end = TheVoice().wav.samples.size() + 11025;
      ASSERT_TRUE(ZvWaitUntil([&] { return TheVoice().Position(cast_id).value_or(0) >= end; }, 60000));
      ASSERT_EQ(CGlobal_StopVocCast(alice_.get()), 1);

      // At the server: her voice came by the row's transport, and the stop
      // notice to the room's audio group followed it.
      const std::vector<uint8_t> notice =
          CGlobal_GroupRelayPacket(kAlice, kCGlobalVoiceStopWord, static_cast<uint32_t>(kCGlobalRoomAudioGroup));
      bool stop_seen = false;
      size_t voice_packets = 0;
      ASSERT_TRUE(ZvWaitUntil(
          [&] {
            for (const ZVServerTapRecord& t : server_.TakeTap(kAlice)) {
              if (t.to_member) continue;
              stop_seen = stop_seen || t.packet == notice;
              if (IsVoice(t.packet)) {
                EXPECT_EQ(t.transport, r.transport);
                ++voice_packets;
              }
            }
            return stop_seen;
          },
          kStartMs));
      EXPECT_GT(voice_packets, 0u);
    }

    // Bob leaves on SIGTERM; his file is then whole, and his alone.
    EXPECT_EQ(bob.Stop(SIGTERM), 0);
    alice_.reset();
    struct stat st {};
    ASSERT_EQ(stat(heard.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const ZVWavInfo wav = ReadWav(heard);
    ASSERT_EQ(wav.sample_rate, 11025);
    ASSERT_EQ(wav.channels, 1);
    const std::vector<double> out = Envelope(wav.samples);
    ASSERT_GE(out.size(), in.size());

    size_t lag = 0;
    double best = -1;
    for (size_t l = 0; l + in.size() <= out.size(); ++l) {
      const double c = Correlation(in, out, l);
      if (c > best) {
        best = c;
        lag = l;
      }
    }
    printf("[ %s ] envelope correlation %.3f at a lag of %zu ms into Bob's file\n", r.name, best,
           lag * kWindow * 1000 / 11025);
    EXPECT_GE(best, kCorrelationFloor);
    // Where Alice speaks Bob hears speech (within kEdgeWindows of where it
    // belongs); where her input is silent (away from sound by kEdgeWindows
    // either side), Bob's file is quiet.
    size_t speech = 0, heard_speech = 0, silent = 0, quiet = 0;
    std::string missed;
    for (size_t i = 0; i < in.size(); ++i) {
      const double o = out[lag + i];
      if (in[i] >= kSpeechRms) {
        ++speech;
        double loudest = 0;
        for (size_t j = lag + i - std::min(lag + i, kEdgeWindows); j <= lag + i + kEdgeWindows && j < out.size(); ++j) {
          loudest = std::max(loudest, out[j]);
        }
        if (loudest >= kHeardRms) {
          ++heard_speech;
        } else {
          missed += " " + std::to_string(i);
        }
      }
      bool around_silent = true;
      for (size_t j = i > kEdgeWindows ? i - kEdgeWindows : 0; j <= i + kEdgeWindows && j < in.size(); ++j) {
        around_silent = around_silent && in[j] == 0;
      }
      if (around_silent) {
        ++silent;
        quiet += o <= kQuietRms ? 1 : 0;
      }
    }
    printf("[ %s ] speech windows heard %zu of %zu, silent windows quiet %zu of %zu\n", r.name, heard_speech, speech,
           quiet, silent);
    ASSERT_GT(speech, 10u);
    ASSERT_GT(silent, 20u);
    EXPECT_GE(heard_speech * 10, speech * 9)
        << heard_speech << " of " << speech << " speech windows heard; not heard:" << missed;
    EXPECT_EQ(quiet, silent) << quiet << " of " << silent << " silent windows quiet";
  }
}

// The other way: zvdemo casts its --audio-in file with --cast-voice once in
// the room; Alice's record decodes Bob's speech, loud.  On SIGTERM he stops
// casting: his stop notice reaches Alice, as the server's tap on her shows
// (his own session, and its tap, end with his logout).
TEST_F(AudioOnServer, ZvdemoCastsItsInputFile) {
  ProgramDir program;
  const ZvTempDir home;
  ASSERT_NO_FATAL_FAILURE(EnterAlice(kSpeex, 1));
  server_.SetTap(kAlice, true);
  Bob bob(server_.MasterPort(),
          {"--audio-in", std::string(ZV_TEST_DATA_DIR) + "/sdk/core/data/speech_11025.wav", "--cast-voice"}, home);
  ASSERT_TRUE(bob.WaitFor("audio device open, capture from", nullptr, kStartMs)) << bob.Output();
  ASSERT_TRUE(bob.WaitFor("casting voice", nullptr, kStartMs)) << bob.Output();
  EXPECT_TRUE(ZvWaitUntil(
      [&] { return alice_->aud.last_source.load() == kBob && alice_->aud.last_loud_tick.load() != 0; }, 60000));
  EXPECT_EQ(bob.Stop(SIGTERM), 0);
  const std::vector<uint8_t> notice =
      CGlobal_GroupRelayPacket(kBob, kCGlobalVoiceStopWord, static_cast<uint32_t>(kCGlobalRoomAudioGroup));
  size_t voice_packets = 0;
  bool stop_seen = false;
  EXPECT_TRUE(ZvWaitUntil(
      [&] {
        for (const ZVServerTapRecord& t : server_.TakeTap(kAlice)) {
          if (!t.to_member) continue;
          voice_packets += IsVoice(t.packet) ? 1 : 0;
          stop_seen = stop_seen || t.packet == notice;
        }
        return stop_seen;
      },
      kStartMs));
  EXPECT_GT(voice_packets, 0u);
}

}  // namespace
