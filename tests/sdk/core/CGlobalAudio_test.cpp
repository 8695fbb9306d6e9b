// The SDK core's audio path over a record with its real voice channel and
// mixer, a fake audio device (the test drives its capture callback) and the
// recording send door in the protocol's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/audcodec/CZVAudioED_C.h"
#include "av_com/auddev/ZVAudioDevInterface.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalRights.h"

namespace {

constexpr GUID kFakeDevice = {0x5EAD0001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t kOwnId = 10;
constexpr int32_t kPcmMode = 4;

const ZV_COM_OBJ_INFO_* FakeDeviceInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, kFakeDevice, "fake audio device", kZVCatAudioDevice, 1);
    return i;
  }();
  return &info;
}

// What every fake device of the process saw.
struct DeviceLog {
  std::mutex mutex;
  std::vector<int32_t> played_sources;
  int created = 0;
  int open_result = kZVAudioOpenOK;
};
DeviceLog g_devices;

// Records what it is asked; while recording, its own thread calls the
// capture callback with the test's block, as the mixing thread would.
class FakeDevice final : public ZVComponent<FakeDevice, IZVAudioDevInterface_C> {
 public:
  explicit FakeDevice(IZVAVFrameManagerInterface_C* frames)
      : ZVComponent(FakeDeviceInfo(), {IID_IUnknown, kFakeDevice}), frames_(frames) {}
  int32_t SetCallback(ZVAudioDevDataCB capture, ZVAudioDevDataCB play_mixed, void* user) override {
    capture_ = capture;
    play_mixed_ = play_mixed;
    user_ = user;
    return 1;
  }
  int32_t Open(void*, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    std::scoped_lock lock(g_devices.mutex);
    return g_devices.open_result;
  }
  int32_t PlayData(int32_t stream_id, IZVAVFrameInterface_C*) override {
    std::scoped_lock lock(g_devices.mutex);
    g_devices.played_sources.push_back(stream_id);
    return 1;
  }
  int32_t IsPlaying() override { return 1; }
  int32_t StartPlay() override { return 1; }
  int32_t StopPlay() override { return 1; }
  int32_t IsPlaying2() override { return 1; }
  int32_t IsRecording() override { return IsRecord(); }
  int32_t StartRecord() override {
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token st) {
        while (!st.stop_requested()) {
          if (auto_capture_.load()) Capture(loud_.load() ? 8000 : 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    return 1;
  }
  int32_t StopRecord() override {
    thread_ = {};
    return 1;
  }
  int32_t IsRecord() override { return thread_.joinable() ? 1 : 0; }
  int32_t Reserved18() override { return 0; }
  int32_t Reserved19() override { return 0; }
  int32_t SetEchoCancel(int32_t, int32_t) override { return 1; }
  int32_t SetNoiseSuppress(int32_t) override { return 1; }
  int32_t SetVoiceStimulated(int32_t) override { return 1; }
  int32_t Reserved23() override { return 0; }
  int32_t SetAutoGain(int32_t, int32_t) override { return 1; }
  int32_t Unused25() override { return 0; }
  int32_t EnumerateOutputDevice(ZVAudioDevEnumCB, void*) override { return 0; }
  int32_t EnumerateInputDevice(ZVAudioDevEnumCB, void*) override { return 0; }
  int32_t Unused28() override { return 0; }
  int32_t Unused29() override { return 0; }

  // One 480-byte block of constant samples through the capture callback.
  void Capture(int16_t sample) {
    IZVAVFrameInterface_C* frame = frames_->GetBufferFrame(kZVAudioBlockBytes, 0x4);
    auto* data = reinterpret_cast<int16_t*>(frame->GetData());
    for (int i = 0; i < kZVAudioBlockBytes / 2; ++i) data[i] = static_cast<int16_t>(i % 2 == 0 ? sample : -sample);
    frame->SetLength(kZVAudioBlockBytes);
    capture_(frame, user_, 0, this);
    frame->Release();
  }
  // One block of a tone (silence for amplitude 0), continued from *sample,
  // for codecs that keep a voice's band but not a square wave's.
  void CaptureTone(int16_t amplitude, double hz, uint64_t* sample) {
    IZVAVFrameInterface_C* frame = frames_->GetBufferFrame(kZVAudioBlockBytes, 0x4);
    auto* data = reinterpret_cast<int16_t*>(frame->GetData());
    for (int i = 0; i < kZVAudioBlockBytes / 2; ++i, ++*sample) {
      const double t = static_cast<double>(*sample) / kSampleRate;
      data[i] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
    }
    frame->SetLength(kZVAudioBlockBytes);
    capture_(frame, user_, 0, this);
    frame->Release();
  }
  static constexpr double kSampleRate = 11025;
  std::atomic<bool> auto_capture_{false};
  std::atomic<bool> loud_{true};

 private:
  friend class ZVComponent<FakeDevice, IZVAudioDevInterface_C>;
  ~FakeDevice() { thread_ = {}; }
  IZVAVFrameManagerInterface_C* frames_;
  ZVAudioDevDataCB capture_ = nullptr;
  ZVAudioDevDataCB play_mixed_ = nullptr;
  void* user_ = nullptr;
  std::jthread thread_;
};

ZVHRESULT CreateFakeDevice(ZVComManagerInterface* registry, const GUID&, void** out) {
  *out = static_cast<IZVAudioDevInterface_C*>(new FakeDevice(registry->GetAVFrameManager()));
  std::scoped_lock lock(g_devices.mutex);
  ++g_devices.created;
  return kZV_OK;
}

std::atomic<uint32_t> g_now{100000};
uint32_t TestTick() { return g_now.load(); }

// A record of user own_id in a room, with its voice channel and the fake
// device, on the test clock; null when a step fails.
CGlobal* MakeAudioRecord(ZvTempDir& work, ZVMemorySecretStore& store, uint32_t own_id) {
  CGlobal* g = CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr, &store);
  if (g == nullptr) return nullptr;
  CGlobal_RegisterStaticComponents(g);
  CGlobal_InitCodecTables(g);
  (void)g->registry->RegisterBuiltIn(kFakeDevice, &CreateFakeDevice, &FakeDeviceInfo);
  CGlobal_SetAudioClock(g, &TestTick);
  g->VocCmpMode = kPcmMode;
  g->aud.half_mode = 0;
  SZVProtocolAM_SetLoginState(g->protocol, kZVLoginStateServer);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    g->status->MyUserInfo.dwUserID = own_id;
  }
  if (!CGlobal_ResetAudioED(g) || CGlobal_CreateAudioDev(g, nullptr, &kFakeDevice) != 1) {
    CGlobal_Destroy(g);
    return nullptr;
  }
  return g;
}

class AudioPath : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::scoped_lock lock(g_devices.mutex);
      g_devices.played_sources.clear();
      g_devices.created = 0;
      g_devices.open_result = kZVAudioOpenOK;
    }
    g_ = MakeAudioRecord(work_, store_, kOwnId);
    ASSERT_NE(g_, nullptr);
    sink_ = std::make_unique<CoreRecordingSink>(g_);
  }
  void TearDown() override {
    sink_.reset();
    CGlobal_Destroy(g_);
  }
  FakeDevice* Device() { return static_cast<FakeDevice*>(g_->aud.device); }
  // Captures loud blocks until the voice channel hands out a packet.
  std::vector<CoreSentPacket> CaptureUntilSent(int blocks = 12) {
    for (int i = 0; i < blocks && sink_->Packets().empty(); ++i) Device()->Capture(8000);
    return sink_->Packets();
  }
  void SetMe(uint32_t status, int32_t user_type, uint32_t discuss_group) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    g_->status->MyUserInfo.dwStatus = status;
    g_->status->MyUserInfo.nUserType = user_type;
    g_->status->MyUserInfo.dwDiscussGroupID = discuss_group;
  }

  ZvTempDir work_;
  ZVMemorySecretStore store_;
  CGlobal* g_ = nullptr;
  std::unique_ptr<CoreRecordingSink> sink_;
};

TEST(AudioLevel, BlockLevels) {
  struct Row {
    const char* name;
    std::vector<int16_t> samples;
    int16_t level;
  };
  const Row rows[] = {
      {"no sample", {}, 0},
      {"mean of the positive samples, twice", {100, -50, 300, 0}, 400},
      {"no positive sample: the last one", {-5, -7, -9}, -9},
      {"saturates at the 16-bit limit", {30000, 32767, -1}, 32767},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> bytes;
    for (int16_t s : r.samples) {
      bytes.push_back(static_cast<uint8_t>(s));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    EXPECT_EQ(CGlobal_AudioBlockLevel(bytes.data(), bytes.size()), r.level);
  }
  const uint8_t one_byte[1] = {0x7F};
  EXPECT_EQ(CGlobal_AudioBlockLevel(one_byte, 1), 0);
}

TEST_F(AudioPath, VoiceGoesToItsTargetGroup) {
  constexpr int32_t kAttendee = kZVUserTypeAttendee;
  struct Row {
    const char* name;
    uint8_t discuss_mode;
    uint32_t status;
    int32_t user_type;
    uint32_t discuss_group;
    int32_t target;  // kCGlobalVoiceToUser: to user 33
    bool to_user;
    uint32_t expected;
  };
  const Row rows[] = {
      {"room audio group", 0, 0, kAttendee, 9, kCGlobalRoomAudioGroup, false, 0xFFFFFFFB},
      {"attendee in group discussion", 1, 0, kAttendee, 9, kCGlobalRoomAudioGroup, false, 9},
      {"speaker in group discussion", 1, ST_SPEAKER, kAttendee, 9, kCGlobalRoomAudioGroup, false, 0xFFFFFFFB},
      {"chair in group discussion", 1, 0, kZVUserTypeChair, 9, kCGlobalRoomAudioGroup, false, 0xFFFFFFFB},
      {"attendee without a group", 1, 0, kAttendee, 0, kCGlobalRoomAudioGroup, false, 0xFFFFFFFB},
      {"a single user", 0, 0, kAttendee, 0, kCGlobalVoiceToUser, true, 33},
  };
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sink_->Clear();
    g_->room.GroupDiscussMode.store(r.discuss_mode);
    SetMe(r.status, r.user_type, r.discuss_group);
    g_->aud.target_group.store(r.target);
    g_->aud.target_user.store(33);
    const std::vector<CoreSentPacket> sent = CaptureUntilSent();
    ASSERT_FALSE(sent.empty());
    const std::vector<uint8_t>& bytes = sent[0].bytes;
    ASSERT_GT(bytes.size(), kZVGroupHeadSize);
    // The relay header as the send door's helpers write it, with the
    // channel's sequence taken from the packet itself.
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + 12, 4);  // the inner word
    const uint32_t inner = kCGlobalVoiceWord | (word & 0xFF);
    const std::vector<uint8_t> head = r.to_user ? CGlobal_UserRelayPacket(kOwnId, inner, r.expected)
                                                : CGlobal_GroupRelayPacket(kOwnId, inner, r.expected);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kZVGroupHeadSize), head);
  }
}

TEST_F(AudioPath, SendProtocolPicksUdpOrTcp) {
  struct Row {
    int32_t protocol;
    CGlobalSendPath path;
    uint8_t repeat_or_pack;
  };
  const Row rows[] = {{1, CGlobalSendPath::kUdp, 1}, {0, CGlobalSendPath::kData, 1}};
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.protocol);
    sink_->Clear();
    g_->param->AudioSendProtocol = r.protocol;
    const std::vector<CoreSentPacket> sent = CaptureUntilSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].path, r.path);
    EXPECT_EQ(sent[0].options.pack, r.repeat_or_pack);
  }
}

TEST_F(AudioPath, CastingTwiceOpensOneEncoder) {
  ZvLogCapture log;
  EXPECT_EQ(CGlobal_StartVocCast(g_), 1);
  EXPECT_EQ(CGlobal_StartVocCast(g_), 0);
  int opens = 0;
  for (const std::string& line : log.Lines()) opens += line.find("OpenAudioEncoder[") != std::string::npos ? 1 : 0;
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(CGlobal_IsVocCast(g_), 1);
}

TEST_F(AudioPath, StopSendsTheNoticeAndClosesTheEncoder) {
  struct Row {
    const char* name;
    bool command_connection;
    int result;
  };
  const Row rows[] = {{"with a command connection", true, 1}, {"without one", false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.command_connection) sink_.reset();
    CoreRecordingSink* sink = sink_.get();
    ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
    if (sink != nullptr) sink->Clear();
    EXPECT_EQ(CGlobal_StopVocCast(g_), r.result);
    EXPECT_EQ(CGlobal_IsVocCast(g_), 0);
    if (sink != nullptr) {
      const std::vector<uint8_t> notice =
          CGlobal_GroupRelayPacket(kOwnId, kCGlobalVoiceStopWord, static_cast<uint32_t>(kCGlobalRoomAudioGroup));
      ASSERT_EQ(sink->Packets().size(), 1u);
      EXPECT_EQ(sink->Packets()[0].bytes, notice);
    }
    // No encoder is left: a frame encodes to nothing.
    IZVAVFrameInterface_C* frame = g_->frame_manager->GetBufferFrame(kZVAudioBlockBytes, 0x4);
    frame->SetLength(kZVAudioBlockBytes);
    EXPECT_EQ(CZVAudioED_Encode(g_->aud.voice_channel, frame), 0);
    frame->Release();
  }
}

TEST_F(AudioPath, HalfModeHoldsSendingAfterLoudReception) {
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  // A real voice packet of this channel, fed back as another member's.
  const std::vector<CoreSentPacket> own = CaptureUntilSent();
  ASSERT_FALSE(own.empty());
  const std::vector<uint8_t> voice(own[0].bytes.begin() + kZVGroupHeadSize, own[0].bytes.end());
  g_->aud.half_mode = 1;
  ASSERT_GT(CGlobal_OnRcvAudioData(g_, 7, voice.data(), static_cast<uint32_t>(voice.size()), 0), 0);
  ASSERT_EQ(g_->aud.last_loud_tick.load(), g_now.load());
  sink_->Clear();
  g_now += kCGlobalHalfModeHoldMs - 1;
  EXPECT_TRUE(CaptureUntilSent(20).empty());
  g_now += 1;
  EXPECT_FALSE(CaptureUntilSent(20).empty());
}

// Two people talking at once in half mode: whoever is heard first has the
// floor, but the other, once his voice has been held off for the floor
// time, takes it for as long, whatever he hears; then it changes hands
// again.  A listener whose own blocks are quiet never claims it.  The other
// talker is stood for by the stamp his loud blocks leave.  Up to each step
// both keep on as the step says, a block every 22 ms (a pause of the own
// voice would end its turn).
TEST_F(AudioPath, HalfModeFloorChangesHandsBetweenTwoTalkers) {
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  CGlobal_KillTimer(g_, kCGlobalTimerHalfMode);  // the test drives the check
  g_->aud.half_mode = 1;
  const uint32_t start = g_now.load();
  struct Step {
    uint32_t at;       // ms after the start
    int16_t own;       // level of the own blocks captured
    bool other_talks;  // the other's loud voice is heard just now
    bool sent;         // own voice goes out
  };
  const Step steps[] = {
      {0, 8000, true, false},  // the other has the floor
      {1000, 8000, true, false},
      {kCGlobalHalfModeFloorMs - 1, 8000, true, false},
      {kCGlobalHalfModeFloorMs, 8000, true, true},         // held long enough: the floor is taken
      {kCGlobalHalfModeFloorMs + 1500, 8000, true, true},  // and kept while the other is heard
      {2 * kCGlobalHalfModeFloorMs - 1, 8000, true, true},
      {2 * kCGlobalHalfModeFloorMs, 8000, true, false},  // the turn is over
      {3 * kCGlobalHalfModeFloorMs - 1, 8000, true, false},
      {3 * kCGlobalHalfModeFloorMs, 8000, true, true},  // and comes back
      {4 * kCGlobalHalfModeFloorMs, 8000, true, false},
      {4 * kCGlobalHalfModeFloorMs + 100, 100, true, false},   // a quiet listener
      {8 * kCGlobalHalfModeFloorMs, 100, true, false},         // claims nothing
      {8 * kCGlobalHalfModeFloorMs + 100, 8000, true, false},  // his talk starts the wait afresh
      {9 * kCGlobalHalfModeFloorMs, 8000, true, false},
      {9 * kCGlobalHalfModeFloorMs + 100, 8000, true, true},
      {20 * kCGlobalHalfModeFloorMs, 8000, false, true},  // nobody else talks: sent at once
  };
  constexpr uint32_t kBlock = 22;
  uint32_t last = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    for (uint32_t at = last + kBlock; at < step.at; at += kBlock) {
      g_now = start + at;
      if (step.other_talks) g_->aud.last_loud_tick.store(g_now.load());
      Device()->Capture(step.own);
    }
    last = step.at;
    g_now = start + step.at;
    if (step.other_talks) g_->aud.last_loud_tick.store(g_now.load());
    sink_->Clear();
    bool sent = false;
    for (int i = 0; i < 20 && !sent; ++i) {
      Device()->Capture(step.own);
      sent = !sink_->Packets().empty();
    }
    EXPECT_EQ(sent, step.sent);
  }
}

// What the room sees follows: a talker held off loses his voice bit after
// the check's period and gets it back once his voice goes out; a bit the
// check did not clear it never sets.
TEST_F(AudioPath, HalfModeHeldVoiceIsToldThroughTheVoiceBit) {
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  CGlobal_KillTimer(g_, kCGlobalTimerHalfMode);
  g_->aud.half_mode = 1;
  const uint32_t own = kOwnId;
  const std::vector<uint8_t> set_bit = ZVRoomCmd_UserStatusPacket(&own, 1, ST_VOICECAST, 1);
  const std::vector<uint8_t> clear_bit = ZVRoomCmd_UserStatusPacket(&own, 1, ST_VOICECAST, 0);
  auto talk = [&](uint32_t at, bool other_talks) {
    g_now = at;
    if (other_talks) g_->aud.last_loud_tick.store(at);
    for (int i = 0; i < 20; ++i) Device()->Capture(8000);
  };
  SetMe(ST_VOICECAST, kZVUserTypeAttendee, 0);  // casting, as the room knows
  const uint32_t start = g_now.load();
  talk(start, false);       // goes out
  talk(start + 100, true);  // held off from here
  sink_->Clear();
  CGlobal_AudioHalfModeCheck(g_, start + kCGlobalHalfModeCheckMs - 1);
  EXPECT_TRUE(sink_->Bytes().empty());
  CGlobal_AudioHalfModeCheck(g_, start + kCGlobalHalfModeCheckMs);
  EXPECT_EQ(sink_->Bytes(), std::vector<std::vector<uint8_t>>{clear_bit});
  SetMe(0, kZVUserTypeAttendee, 0);  // the server's echo
  sink_->Clear();
  CGlobal_AudioHalfModeCheck(g_, start + kCGlobalHalfModeCheckMs + 1);
  EXPECT_TRUE(sink_->Bytes().empty());                // told once
  talk(start + 100 + kCGlobalHalfModeFloorMs, true);  // the floor is taken: sent
  sink_->Clear();
  CGlobal_AudioHalfModeCheck(g_, start + 100 + kCGlobalHalfModeFloorMs);
  EXPECT_EQ(sink_->Bytes(), std::vector<std::vector<uint8_t>>{set_bit});
  SetMe(ST_VOICECAST, kZVUserTypeAttendee, 0);
  sink_->Clear();
  CGlobal_AudioHalfModeCheck(g_, start + 101 + kCGlobalHalfModeFloorMs);
  EXPECT_TRUE(sink_->Bytes().empty());

  // Without the bit (the room was never told of the cast), a held-off
  // voice changes nothing, and nothing is set afterwards.
  SetMe(0, kZVUserTypeAttendee, 0);
  const uint32_t later = start + 3 * kCGlobalHalfModeFloorMs;
  talk(later, true);
  talk(later + kCGlobalHalfModeCheckMs, true);
  sink_->Clear();
  CGlobal_AudioHalfModeCheck(g_, later + 2 * kCGlobalHalfModeCheckMs);
  EXPECT_TRUE(sink_->Bytes().empty());
  talk(later + 3 * kCGlobalHalfModeFloorMs, false);
  sink_->Clear();
  CGlobal_AudioHalfModeCheck(g_, later + 3 * kCGlobalHalfModeFloorMs);
  EXPECT_TRUE(sink_->Bytes().empty());
}

// ---- Talkers in half mode, on the test clock ----

constexpr uint32_t kNever = 0xFFFFFFFF;
// A block of the fake device: 240 samples at 11025 Hz.
constexpr double kBlockMs = 1000.0 * (kZVAudioBlockBytes / 2) / FakeDevice::kSampleRate;

// One simulated talker: his user id, his tone, and when his cast starts,
// stops and starts again (ms from the start of the run).
struct TalkerScript {
  uint32_t id;
  double hz;
  uint32_t start_ms;
  uint32_t stop_ms = kNever;
  uint32_t restart_ms = kNever;
};

// How the floor went.  A voice packet keeps its talker on air from its
// send for the span of one packet.
struct FloorStats {
  uint32_t span_ms = 0;
  std::vector<uint32_t> on_air_ms;
  // Stretches on air: [from, to), split at a silence longer than a packet.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> stretches;
  std::vector<int> bit_clears;  // the voice bit cleared, as the room sees it
  uint32_t both_ms = 0;         // two or more on air
  uint32_t longest_both_ms = 0;
  int handovers = 0;     // the one talker alone on air changes
  std::string timeline;  // 100 ms a character: a, b, c..., X two or more, . nobody
};

// Records that hear each other, talker i's voice reaching talker j after
// delay[i][j] ms, each capturing a steady tone while he casts, in half
// mode, with the room's echo of their voice bits.  The records' timers are
// off; the run drives the half-mode check every kCGlobalHalfModeCheckMs.
class Talkers {
 public:
  Talkers(int32_t voc_mode, std::vector<std::vector<uint32_t>> delay, std::vector<TalkerScript> scripts)
      : delay_(std::move(delay)),
        script_(std::move(scripts)),
        // A packet of PCM is a frame of 240 samples at 8000 Hz; of Speex,
        // five frames of 20 ms.
        span_ms_(voc_mode == kPcmMode ? 30 : 100) {
    for (size_t i = 0; i < script_.size(); ++i) {
      talkers_.push_back(std::make_unique<Talker>());
      Talker& t = *talkers_.back();
      t.g = MakeAudioRecord(t.work, t.store, script_[i].id);
      if (t.g == nullptr) return;
      t.g->VocCmpMode = voc_mode;
      t.g->aud.half_mode = 1;
      t.sink = std::make_unique<CoreRecordingSink>(t.g);
      t.next_block = script_[i].start_ms;
    }
    ready_ = true;
  }
  ~Talkers() {
    for (auto& t : talkers_) {
      if (t->sink) t->sink->Detach();
      if (t->g != nullptr) CGlobal_Destroy(t->g);
    }
  }
  bool Ready() const { return ready_; }

  FloorStats Run(uint32_t duration_ms) {
    const uint32_t base = g_now.load();
    const size_t n = talkers_.size();
    for (uint32_t t = 0; t < duration_ms; ++t) {
      g_now = base + t;
      for (size_t i = 0; i < n; ++i) Script(i, t);
      for (size_t i = 0; i < n; ++i) Deliver(i, base + t);
      for (size_t i = 0; i < n; ++i) {
        Talker& k = *talkers_[i];
        while (k.casting && k.next_block <= t) {
          Device(i)->CaptureTone(8000, script_[i].hz, &k.sample);
          k.next_block += kBlockMs;
          Harvest(i, t);
        }
      }
      if (t % kCGlobalHalfModeCheckMs == 0) {
        for (size_t i = 0; i < n; ++i) {
          if (!talkers_[i]->casting) continue;
          CGlobal_AudioHalfModeCheck(talkers_[i]->g, base + t);
          Harvest(i, t);
        }
      }
    }
    return Stats(duration_ms);
  }

 private:
  struct InFlight {
    uint32_t at;
    uint32_t from;
    uint32_t sequence;
    std::vector<uint8_t> voice;
  };
  struct Talker {
    ZvTempDir work;
    ZVMemorySecretStore store;
    CGlobal* g = nullptr;
    std::unique_ptr<CoreRecordingSink> sink;
    bool casting = false;
    double next_block = 0;
    uint64_t sample = 0;
    std::vector<uint32_t> sends;
    std::deque<InFlight> inbox;  // in order of arrival
    int bit_clears = 0;
  };

  FakeDevice* Device(size_t i) { return static_cast<FakeDevice*>(talkers_[i]->g->aud.device); }

  void SetVoiceBit(size_t i, bool on) {
    std::scoped_lock lock(ZVMStatus_SessionLock(talkers_[i]->g->status));
    uint32_t& status = talkers_[i]->g->status->MyUserInfo.dwStatus;
    status = on ? (status | ST_VOICECAST) : (status & ~ST_VOICECAST);
  }

  // The facade's part: a cast sets the voice bit, a stop clears it.
  void Cast(size_t i, bool on, uint32_t t) {
    Talker& k = *talkers_[i];
    if (on) {
      ASSERT_EQ(CGlobal_StartVocCast(k.g), 1);
      CGlobal_KillTimer(k.g, kCGlobalTimerHalfMode);
      k.next_block = t;
    } else {
      (void)CGlobal_StopVocCast(k.g);
    }
    k.casting = on;
    SetVoiceBit(i, on);
    k.sink->Clear();
  }

  void Script(size_t i, uint32_t t) {
    const TalkerScript& s = script_[i];
    if (t == s.start_ms || t == s.restart_ms) Cast(i, true, t);
    if (t == s.stop_ms) Cast(i, false, t);
  }

  void Deliver(size_t i, uint32_t now) {
    Talker& k = *talkers_[i];
    while (!k.inbox.empty() && static_cast<int32_t>(now - k.inbox.front().at) >= 0) {
      const InFlight p = std::move(k.inbox.front());
      k.inbox.pop_front();
      (void)CGlobal_OnRcvAudioData(k.g, p.from, p.voice.data(), static_cast<uint32_t>(p.voice.size()), p.sequence);
    }
  }

  // What talker i sent: voice goes to each other after his link's delay,
  // the voice bit comes back as the room's echo.
  void Harvest(size_t i, uint32_t t) {
    Talker& k = *talkers_[i];
    const uint32_t id = script_[i].id;
    const std::vector<uint8_t> set_bit = ZVRoomCmd_UserStatusPacket(&id, 1, ST_VOICECAST, 1);
    const std::vector<uint8_t> clear_bit = ZVRoomCmd_UserStatusPacket(&id, 1, ST_VOICECAST, 0);
    for (const CoreSentPacket& p : k.sink->Packets()) {
      if (p.bytes == set_bit) SetVoiceBit(i, true);
      if (p.bytes == clear_bit) {
        SetVoiceBit(i, false);
        ++k.bit_clears;
      }
      if (p.bytes.size() <= kZVGroupHeadSize) continue;
      uint32_t word = 0;
      std::memcpy(&word, p.bytes.data() + 12, 4);
      if ((word & 0xFFFFFF00u) != kCGlobalVoiceWord) continue;
      k.sends.push_back(t);
      for (size_t j = 0; j < talkers_.size(); ++j) {
        if (j == i) continue;
        const uint32_t at = g_now.load() + delay_[i][j];
        // After what arrives no later, from any talker.
        std::deque<InFlight>& inbox = talkers_[j]->inbox;
        const auto place = std::find_if(inbox.begin(), inbox.end(),
                                        [&](const InFlight& f) { return static_cast<int32_t>(f.at - at) > 0; });
        inbox.insert(place,
                     {at, id, word & 0x0F, std::vector<uint8_t>(p.bytes.begin() + kZVGroupHeadSize, p.bytes.end())});
      }
    }
    k.sink->Clear();
  }

  FloorStats Stats(uint32_t duration_ms) const {
    const size_t n = talkers_.size();
    FloorStats s;
    s.span_ms = span_ms_;
    s.on_air_ms.assign(n, 0);
    s.stretches.resize(n);
    s.bit_clears.assign(n, 0);
    std::vector<std::vector<uint8_t>> air(n, std::vector<uint8_t>(duration_ms));
    for (size_t i = 0; i < n; ++i) {
      const Talker& k = *talkers_[i];
      s.bit_clears[i] = k.bit_clears;
      for (uint32_t sent : k.sends) {
        // Packets leave on the blocks' beat, a block early or late.
        const uint32_t until = std::min(sent + s.span_ms + static_cast<uint32_t>(kBlockMs), duration_ms);
        for (uint32_t t = sent; t < until; ++t) air[i][t] = 1;
        auto& st = s.stretches[i];
        // A silence of more than a packet starts a new stretch.
        if (st.empty() || sent > st.back().second + s.span_ms) {
          st.emplace_back(sent, sent + s.span_ms);
        } else {
          st.back().second = sent + s.span_ms;
        }
      }
    }
    uint32_t both_run = 0;
    int alone = -1;
    std::vector<bool> in_slot(n);
    for (uint32_t t = 0; t < duration_ms; ++t) {
      int on = 0;
      int who = -1;
      for (size_t i = 0; i < n; ++i) {
        s.on_air_ms[i] += air[i][t];
        if (air[i][t] != 0) {
          ++on;
          who = static_cast<int>(i);
        }
      }
      const bool both = on >= 2;
      both_run = both ? both_run + 1 : 0;
      s.both_ms += both ? 1 : 0;
      s.longest_both_ms = std::max(s.longest_both_ms, both_run);
      if (both) who = -1;
      if (who >= 0 && alone >= 0 && who != alone) ++s.handovers;
      if (who >= 0) alone = who;
      if (t % 100 == 99) {
        int heard = 0;
        size_t last = 0;
        for (size_t i = 0; i < n; ++i) {
          bool a = false;
          for (uint32_t u = t - 99; u <= t; ++u) a = a || air[i][u] != 0;
          if (a) {
            ++heard;
            last = i;
          }
        }
        s.timeline += heard >= 2 ? 'X' : heard == 1 ? static_cast<char>('a' + last) : '.';
      }
    }
    return s;
  }

  std::vector<std::vector<uint32_t>> delay_;
  std::vector<TalkerScript> script_;
  uint32_t span_ms_;
  std::vector<std::unique_ptr<Talker>> talkers_;
  bool ready_ = false;
};

// Two talkers over a link of the given one-way delays.
class TwoTalkers : public Talkers {
 public:
  TwoTalkers(int32_t voc_mode, uint32_t delay_ab, uint32_t delay_ba, const TalkerScript& a, const TalkerScript& b)
      : Talkers(voc_mode, {{0, delay_ab}, {delay_ba, 0}}, {a, b}) {}
};

void PrintFloor(const char* name, const FloorStats& s, uint32_t duration_ms) {
  std::string talkers;
  for (size_t i = 0; i < s.on_air_ms.size(); ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "%s%c: on air %.0f %%, %zu stretches, voice bit cleared %d", i == 0 ? "" : "; ",
                  static_cast<char>('a' + i), 100.0 * s.on_air_ms[i] / duration_ms, s.stretches[i].size(),
                  s.bit_clears[i]);
    talkers += line;
  }
  std::printf("%s: %s; two or more %u ms (longest %u ms), %d hand-overs, packet %u ms\n  %s\n", name, talkers.c_str(),
              s.both_ms, s.longest_both_ms, s.handovers, s.span_ms, s.timeline.c_str());
}

// The longest time two are on air together when a claim changes hands: a
// link delay for the claim to reach the one who had the floor, a packet on
// either side.
uint32_t Overlap(const FloorStats& s, uint32_t longest_delay) {
  return longest_delay + 2 * s.span_ms + 2 * static_cast<uint32_t>(kBlockMs);
}

// The turns are clean: two are on air together at most for an overlap,
// the floor changes hands about every turn and goes round all talkers,
// and every stretch on air but a talker's first after he starts and his
// last, cut by the end, is a whole turn, or, with more than two (whose
// waiters claim together and all but one give way), a burst no longer
// than an overlap.
void ExpectCleanTurns(const FloorStats& s, uint32_t duration_ms, uint32_t longest_delay) {
  const size_t n = s.on_air_ms.size();
  const uint32_t overlap = Overlap(s, longest_delay);
  EXPECT_LE(s.longest_both_ms, overlap);
  const int turns = static_cast<int>(duration_ms / (kCGlobalHalfModeFloorMs + 2 * longest_delay + 2 * s.span_ms));
  EXPECT_GE(s.handovers, turns - 2);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(std::string(1, static_cast<char>('a' + i)));
    EXPECT_GE(s.on_air_ms[i], duration_ms * 4 / (5 * n));
    const auto& st = s.stretches[i];
    ASSERT_GE(st.size(), 2u);
    int short_ones = 0;
    uint32_t first_short = 0;
    for (size_t j = 1; j + 1 < st.size(); ++j) {
      const uint32_t length = st[j].second - st[j].first;
      if (length >= kCGlobalHalfModeFloorMs - s.span_ms) continue;
      if (n > 2 && length <= overlap) continue;
      if (short_ones++ == 0) first_short = st[j].first;
    }
    EXPECT_EQ(short_ones, 0) << "stretches shorter than a turn, the first from " << first_short << " ms";
  }
}

// Speex as the client ships it (five frames a packet) and PCM (a block a
// packet); both start together or one a little later, over a short and a
// long link, either way round, and over a link slower one way.  Whoever
// starts first by less than a link delay, the first turn is the lower
// user id's.
TEST(HalfModeFloor, TwoTalkersTakeCleanTurnsWhateverTheirStartAndTheLink) {
  constexpr uint32_t kRunMs = 36000;
  struct Row {
    const char* name;
    int32_t voc_mode;
    uint32_t delay_ab, delay_ba;
    uint32_t start_a, start_b;
    uint32_t id_a, id_b;
  };
  const Row rows[] = {
      {"speex, simultaneous start, 40 ms link", 2, 40, 40, 0, 0, 11, 12},
      {"speex, 20 ms apart, 40 ms link", 2, 40, 40, 0, 20, 11, 12},
      {"speex, 20 ms apart, the higher id first, 60 ms link", 2, 60, 60, 0, 20, 12, 11},
      {"speex, 10 ms apart, the higher id first, 20 ms link", 2, 20, 20, 10, 0, 11, 12},
      {"speex, 50 ms apart, 20 ms one way and 60 the other", 2, 20, 60, 50, 0, 11, 12},
      {"pcm, simultaneous start, 40 ms link", kPcmMode, 40, 40, 0, 0, 12, 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TwoTalkers run(r.voc_mode, r.delay_ab, r.delay_ba, {r.id_a, 440, r.start_a}, {r.id_b, 620, r.start_b});
    ASSERT_TRUE(run.Ready());
    const FloorStats s = run.Run(kRunMs);
    PrintFloor(r.name, s, kRunMs);
    const uint32_t longest_delay = std::max(r.delay_ab, r.delay_ba);
    ExpectCleanTurns(s, kRunMs, longest_delay);
    // The first turn: the lower id's, whole; the other's first voice a
    // burst until the lower id's claim reached him.
    const int first = r.id_a < r.id_b ? 0 : 1;
    ASSERT_FALSE(s.stretches[first].empty());
    ASSERT_FALSE(s.stretches[1 - first].empty());
    const auto& won = s.stretches[first].front();
    const auto& lost = s.stretches[1 - first].front();
    EXPECT_GE(won.second - won.first, kCGlobalHalfModeFloorMs);
    EXPECT_LE(lost.second - lost.first, longest_delay + 2 * s.span_ms + 2 * static_cast<uint32_t>(kBlockMs));
  }
}

// A talker waiting for the floor who stops his cast and starts it again
// waits afresh: the wait of the earlier cast does not count.
TEST(HalfModeFloor, ACastStoppedWhileHeldWaitsAfreshWhenStartedAgain) {
  constexpr uint32_t kRunMs = 30000;
  constexpr uint32_t kDelay = 40;
  constexpr uint32_t kRestart = 2600;
  TwoTalkers run(2, kDelay, kDelay, {11, 440, 0}, {12, 620, 1000, 2500, kRestart});
  ASSERT_TRUE(run.Ready());
  const FloorStats s = run.Run(kRunMs);
  PrintFloor("stopped while held", s, kRunMs);
  // b never went out before his second cast had waited a whole turn.
  ASSERT_FALSE(s.stretches[1].empty());
  EXPECT_GE(s.stretches[1].front().first, kRestart + kCGlobalHalfModeFloorMs);
  // a had the floor alone till then, and the turns are clean from there.
  ASSERT_FALSE(s.stretches[0].empty());
  EXPECT_LE(s.stretches[0].front().first, s.span_ms);
  EXPECT_GE(s.stretches[0].front().second, kRestart + kCGlobalHalfModeFloorMs);
  ExpectCleanTurns(s, kRunMs, kDelay);
}

// Three or four people talking at once: one at a time is on air but for
// the overlap of a hand-over, and the floor goes round them all.  Each
// talker reaches the room over a link of his own, so a voice takes both
// ends' delays; they start together, within a link delay of each other or
// a while apart.
struct ManyTalkersRow {
  const char* name;
  int32_t voc_mode;
  std::vector<uint32_t> links;  // one-way, each talker to the room
  std::vector<uint32_t> starts;
  std::vector<uint32_t> ids;
};

void ExpectTurnsGoRound(const std::vector<ManyTalkersRow>& rows) {
  constexpr uint32_t kRunMs = 36000;
  constexpr double kTones[] = {440, 620, 530, 710};
  for (const ManyTalkersRow& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t n = r.ids.size();
    std::vector<std::vector<uint32_t>> delay(n, std::vector<uint32_t>(n, 0));
    std::vector<TalkerScript> scripts;
    uint32_t longest_delay = 0;
    for (size_t i = 0; i < n; ++i) {
      scripts.push_back({r.ids[i], kTones[i % 4], r.starts[i]});
      for (size_t j = 0; j < n; ++j) {
        if (i == j) continue;
        delay[i][j] = r.links[i] + r.links[j];
        longest_delay = std::max(longest_delay, delay[i][j]);
      }
    }
    Talkers run(r.voc_mode, delay, scripts);
    ASSERT_TRUE(run.Ready());
    const FloorStats s = run.Run(kRunMs);
    PrintFloor(r.name, s, kRunMs);
    ExpectCleanTurns(s, kRunMs, longest_delay);
  }
}

TEST(HalfModeFloor, ThreeTalkersTakeTurnsOneAtATime) {
  ExpectTurnsGoRound({
      {"speex, simultaneous start, 40 ms link", 2, {20, 20, 20}, {0, 0, 0}, {11, 12, 13}},
      {"speex, 20 ms apart, the highest id first, 40 ms link", 2, {20, 20, 20}, {40, 20, 0}, {11, 12, 13}},
      {"speex, 1.5 s apart, links of 10 to 50 ms", 2, {10, 50, 30}, {0, 1500, 3000}, {12, 11, 13}},
      {"pcm, simultaneous start, 40 ms link", kPcmMode, {20, 20, 20}, {0, 0, 0}, {12, 13, 11}},
  });
}

TEST(HalfModeFloor, FourTalkersTakeTurnsOneAtATime) {
  ExpectTurnsGoRound({
      {"speex, simultaneous start, 60 ms link", 2, {30, 30, 30, 30}, {0, 0, 0, 0}, {11, 12, 13, 14}},
      {"speex, 10 ms apart, links of 10 to 70 ms", 2, {10, 30, 50, 70}, {30, 20, 10, 0}, {11, 12, 13, 14}},
      {"speex, 1 s apart, links of 10 to 40 ms", 2, {40, 10, 30, 20}, {0, 1000, 2000, 3000}, {14, 11, 13, 12}},
  });
}

TEST_F(AudioPath, FrameFromSourceZeroIsPlayedAndLogged) {
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  const std::vector<CoreSentPacket> own = CaptureUntilSent();
  ASSERT_FALSE(own.empty());
  const std::vector<uint8_t> voice(own[0].bytes.begin() + kZVGroupHeadSize, own[0].bytes.end());
  ZvLogCapture log;
  ASSERT_GT(CGlobal_OnRcvAudioData(g_, 0, voice.data(), static_cast<uint32_t>(voice.size()), 0), 0);
  EXPECT_TRUE(log.Contains("Error Audio Dec Play ID 0"));
  std::scoped_lock lock(g_devices.mutex);
  ASSERT_FALSE(g_devices.played_sources.empty());
  EXPECT_EQ(g_devices.played_sources[0], 0);
  EXPECT_EQ(g_->aud.last_source.load(), 0u);
}

TEST_F(AudioPath, VoiceActivationFollowsSpeech) {
  AudioSetVoiceStimulated(g_, 1);
  CGlobal_KillTimer(g_, kCGlobalTimerVoiceCheck);  // the test drives the check
  const uint32_t own = kOwnId;
  const std::vector<uint8_t> set_bit = ZVRoomCmd_UserStatusPacket(&own, 1, ST_VOICECAST, 1);
  const std::vector<uint8_t> clear_bit = ZVRoomCmd_UserStatusPacket(&own, 1, ST_VOICECAST, 0);
  Device()->Capture(8000);
  sink_->Clear();
  const uint32_t spoke = g_now.load();
  CGlobal_AudioVoiceCheck(g_, spoke + kCGlobalVoiceSetWithinMs - 1);
  ASSERT_EQ(sink_->Bytes(), std::vector<std::vector<uint8_t>>{set_bit});
  SetMe(ST_VOICECAST, kZVUserTypeAttendee, 0);  // the server's echo
  sink_->Clear();
  CGlobal_AudioVoiceCheck(g_, spoke + kCGlobalVoiceClearAfterMs - 1);
  EXPECT_TRUE(sink_->Bytes().empty());
  CGlobal_AudioVoiceCheck(g_, spoke + kCGlobalVoiceClearAfterMs);
  EXPECT_EQ(sink_->Bytes(), std::vector<std::vector<uint8_t>>{clear_bit});
  sink_->Clear();
  AudioSetVoiceStimulated(g_, 0);
  EXPECT_EQ(sink_->Bytes(), std::vector<std::vector<uint8_t>>{clear_bit});
}

TEST_F(AudioPath, LogoutLeavesVoiceActivatedMode) {
  AudioSetVoiceStimulated(g_, 1);
  CGlobal_LogoutServer(g_);
  EXPECT_EQ(g_->aud.voice_activated.load(), 0);
  EXPECT_EQ(g_->aud.device->IsRecord(), 0);
  IZVAVFrameInterface_C* frame = g_->frame_manager->GetBufferFrame(kZVAudioBlockBytes, 0x4);
  frame->SetLength(kZVAudioBlockBytes);
  EXPECT_EQ(CZVAudioED_Encode(g_->aud.voice_channel, frame), 0);
  frame->Release();
}

TEST_F(AudioPath, InterruptionRecreatesDeviceAndResumesRecording) {
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  IZVAudioMixerInterface_C* old_mixer = g_->aud.mixer;
  ASSERT_NE(old_mixer, nullptr);
  EXPECT_EQ(CGlobal_OnAudioDevInterrupted(g_), 1);
  {
    std::scoped_lock lock(g_devices.mutex);
    EXPECT_EQ(g_devices.created, 2);
  }
  ASSERT_NE(g_->aud.device, nullptr);
  EXPECT_NE(g_->aud.mixer, nullptr);
  EXPECT_EQ(g_->aud.device->IsRecord(), 1);
  sink_->Clear();
  EXPECT_FALSE(CaptureUntilSent().empty());
}

TEST_F(AudioPath, NoDeviceEverMadeIsNoInterruption) {
  CGlobal* bare = CGlobal_Create(work_.path().c_str(), work_.Sub("tmp2").c_str(), nullptr, &store_);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(CGlobal_OnAudioDevInterrupted(bare), 0);
  CGlobal_Destroy(bare);
}

// The audio watchdog asks the server for voice by the transport it is
// told: receiving by UDP, silent for over 5 s while a member casts, it
// sends parameter 37; sending by UDP with a packet out within the last
// second, parameter 35; both on the command connection with the own id.
TEST_F(AudioPath, WatchdogAsksForVoiceByItsTransport) {
  struct Row {
    const char* name;
    int32_t receive_transport;
    int32_t send_transport;
    bool someone_casts;
    uint32_t since_receive;
    uint32_t since_send;
    std::vector<uint32_t> words;
  };
  constexpr uint32_t kRcv = kCGlobalAudioRcvWatchWord;
  constexpr uint32_t kSnd = kCGlobalAudioSendWatchWord;
  const Row rows[] = {
      {"receiving by UDP, silent over 5 s, a member casts", 1, 0, true, 5001, 60000, {kRcv}},
      {"silent exactly 5 s", 1, 0, true, 5000, 60000, {}},
      {"nobody casts", 1, 0, false, 60000, 60000, {}},
      {"receiving by TCP", 0, 0, true, 60000, 60000, {}},
      {"sending by UDP, a packet 999 ms ago", 0, 1, false, 0, 999, {kSnd}},
      {"last packet 1000 ms ago", 0, 1, false, 0, 1000, {}},
      {"sending by TCP", 0, 0, false, 0, 0, {}},
      {"both at once", 1, 1, true, 9000, 10, {kRcv, kSnd}},
  };
  ZV_USERINFO* caster = ZV_USERINFO_New();
  caster->dwUserID = 20;
  caster->bOnline = 1;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    CUserList_Add(g_->status->pUserList, caster);
  }
  const uint32_t now = g_now.load();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sink_->Clear();
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->MyUserInfo.nRcvProtocol = r.receive_transport;
      g_->status->MyUserInfo.nSendProtocol = r.send_transport;
      caster->dwStatus = r.someone_casts ? ST_VOICECAST : 0;
    }
    g_->last_voice_receive.store(now - r.since_receive);
    g_->last_voice_send.store(now - r.since_send);
    CGlobal_AudioWatchdogCheck(g_, now);
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t word : r.words) expected.push_back(LeBytes().U32s({word, kOwnId}).b);
    EXPECT_EQ(sink_->Bytes(), expected);
    for (const CoreSentPacket& p : sink_->Packets()) EXPECT_EQ(p.path, CGlobalSendPath::kCmd);
  }
}

// Capture on the device's thread and playback on a receive thread while the
// device goes: nothing touches a released device (ASan watches).
TEST_F(AudioPath, DestroyDuringCaptureAndPlayback) {
  ASSERT_EQ(CGlobal_StartVocCast(g_), 1);
  const std::vector<CoreSentPacket> own = CaptureUntilSent();
  ASSERT_FALSE(own.empty());
  const std::vector<uint8_t> voice(own[0].bytes.begin() + kZVGroupHeadSize, own[0].bytes.end());
  Device()->auto_capture_.store(true);
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::jthread receiver([&] {
    uint32_t sequence = 0;
    while (!stop.load()) {
      CGlobal_OnRcvAudioData(g_, 5, voice.data(), static_cast<uint32_t>(voice.size()), sequence++ & 15);
      received.fetch_add(1);
    }
  });
  while (received.load() < 20) std::this_thread::yield();
  EXPECT_EQ(CGlobal_DestroyAudioDev(g_), 1);
  EXPECT_EQ(g_->aud.device, nullptr);
  const int after = received.load();
  while (received.load() < after + 20) std::this_thread::yield();
  stop.store(true);
}

}  // namespace
