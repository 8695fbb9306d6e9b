// The SDK core's audio path over a record with its real voice channel and
// mixer, a fake audio device (the test drives its capture callback) and the
// recording send door in the protocol's place.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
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

class AudioPath : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::scoped_lock lock(g_devices.mutex);
      g_devices.played_sources.clear();
      g_devices.created = 0;
      g_devices.open_result = kZVAudioOpenOK;
    }
    g_ = CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr, &store_);
    ASSERT_NE(g_, nullptr);
    CGlobal_RegisterStaticComponents(g_);
    CGlobal_InitCodecTables(g_);
    (void)g_->registry->RegisterBuiltIn(kFakeDevice, &CreateFakeDevice, &FakeDeviceInfo);
    CGlobal_SetAudioClock(g_, &TestTick);
    g_->VocCmpMode = kPcmMode;
    g_->aud.half_mode = 0;
    SZVProtocolAM_SetLoginState(g_->protocol, kZVLoginStateServer);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->MyUserInfo.dwUserID = kOwnId;
    }
    ASSERT_TRUE(CGlobal_ResetAudioED(g_));
    ASSERT_EQ(CGlobal_CreateAudioDev(g_, nullptr, &kFakeDevice), 1);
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
// talker is stood for by the stamp his loud blocks leave.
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
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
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
  const std::vector<uint8_t> set_bit = ZVRoomCmd_UserStatusPacket(&own, 1, kCGlobalVoiceActiveBit, 1);
  const std::vector<uint8_t> clear_bit = ZVRoomCmd_UserStatusPacket(&own, 1, kCGlobalVoiceActiveBit, 0);
  auto talk = [&](uint32_t at, bool other_talks) {
    g_now = at;
    if (other_talks) g_->aud.last_loud_tick.store(at);
    for (int i = 0; i < 20; ++i) Device()->Capture(8000);
  };
  SetMe(kCGlobalVoiceActiveBit, kZVUserTypeAttendee, 0);  // casting, as the room knows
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
  SetMe(kCGlobalVoiceActiveBit, kZVUserTypeAttendee, 0);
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
  CGlobal_KillTimer(g_, kCGlobalTimerUnused1);  // the test drives the check
  const uint32_t own = kOwnId;
  const std::vector<uint8_t> set_bit = ZVRoomCmd_UserStatusPacket(&own, 1, kCGlobalVoiceActiveBit, 1);
  const std::vector<uint8_t> clear_bit = ZVRoomCmd_UserStatusPacket(&own, 1, kCGlobalVoiceActiveBit, 0);
  Device()->Capture(8000);
  sink_->Clear();
  const uint32_t spoke = g_now.load();
  CGlobal_AudioVoiceCheck(g_, spoke + kCGlobalVoiceSetWithinMs - 1);
  ASSERT_EQ(sink_->Bytes(), std::vector<std::vector<uint8_t>>{set_bit});
  SetMe(kCGlobalVoiceActiveBit, kZVUserTypeAttendee, 0);  // the server's echo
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
