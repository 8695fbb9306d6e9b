/*
 * Connects the audio device, the voice channel (encoder and decoder) and the mixer in the record's
 * audio control block `g->aud`, and runs voice casting on top of them. On the send side, the
 * device's mixing thread hands each captured block to `OnCapture`, which measures its level, lets
 * the half-mode floor count it and encodes it. The encoder then calls `OnVoicePacket`, which asks
 * the floor, writes the relay head and sends the packet, relays it to the mini MCU or records it.
 * On the receive side, `CGlobal_OnRcvAudioData` feeds the channel, whose decoded frames come back
 * through `OnVoiceDecoded`; that routine plays them and reports loud sources to the floor. The
 * channel is used under a shared `channel_lock` and swapped under a unique one; encoding, opening
 * and closing go through `encoder_lock` in that lock order; device and mixer are guarded by
 * `device_lock`; timers drive the voice, half-mode and watchdog checks.
 */
#include "sdk/core/CGlobalAudio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "av_com/audcodec/CZVAudioED_C.h"
#include "av_com/auddev/ZVAudioDevInterface.h"
#include "av_com/comHelper/CZVAsyncWorker_C.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"
#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/MINIMCU.h"

namespace {

// Decoded output and capture blocks: 11025 Hz mono 16-bit.
constexpr uint32_t kVoicePcmFlag = 0x4;
constexpr uint32_t kMixerPcmFlag = 0x20000000;
// Signed so it compares directly with the `int32_t` header room and packet lengths.
constexpr int32_t kRelayHeadSize = static_cast<int32_t>(kZVGroupHeadSize);
// Pause after stopping recording, and between destroying and re-creating the device.
constexpr auto kDeviceSettle = std::chrono::milliseconds(100);
// One tag serves both records: own voice goes in slot 0, received voice in slot+1.
constexpr uint32_t kVoiceTag = CGlobal_RecordTag("VOIC");

// A null pointer and a class equal to a value-initialized GUID both count as no device class.
bool IsNullClsid(const GUID* clsid) {
  static constexpr GUID kZero{};
  return clsid == nullptr || memcmp(clsid, &kZero, sizeof kZero) == 0;
}

// 0 when the record has no protocol object.
int32_t LoginState(CGlobal* g) { return g->protocol != nullptr ? SZVProtocolAM_GetLoginState(g->protocol) : 0; }

// The own user's status bits, under the session lock.
uint32_t OwnStatus(CGlobal* g) {
  // Without a status block no ST_ bit reads as set.
  if (g->status == nullptr) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return g->status->MyUserInfo.dwStatus;
}

// The send door stands for the command connection in tests; otherwise the
// session's own command socket.
bool HasCmdConnection(CGlobal* g) {
  if (g->send_sink.load() != nullptr) return true;
  if (g->protocol == nullptr) return false;
  return static_cast<bool>(SZVProtocolAM_ShareTcp(g->protocol, &SZVProtocolAM::m_sktCmd));
}

// 0 for a missing frame, missing data or an empty frame; otherwise the level of its bytes as
// 16-bit samples.
int16_t FrameLevel(IZVAVFrameInterface_C* frame) {
  if (frame == nullptr || frame->GetData() == nullptr || frame->GetLength() <= 0) return 0;
  return CGlobal_AudioBlockLevel(frame->GetData(), static_cast<size_t>(frame->GetLength()));
}

void CloseEncoder(CGlobal* g) {
  // The shared channel lock keeps the channel from being swapped out; the encoder lock then orders
  // the close against any Encode or open in progress.
  std::shared_lock channel(g->aud.channel_lock);
  if (g->aud.voice_channel == nullptr) return;
  std::scoped_lock encoder(g->aud.encoder_lock);
  (void)CZVAudioED_CloseEncoder(g->aud.voice_channel);
}

// The device's StopRecord (or StartRecord) while it cannot be released.
void DeviceRecord(CGlobal* g, bool on) {
  // A shared hold, so `CGlobal_DestroyAudioDev` cannot release the device during the call.
  std::shared_lock lock(g->aud.device_lock);
  if (g->aud.device == nullptr) return;
  (void)(on ? g->aud.device->StartRecord() : g->aud.device->StopRecord());
}

// The last loud block received, as the floor reads it.
HalfModeHeard Heard(const CAudControl& a) {
  // The tick first: the play routine stores the source before the tick, so
  // the source read after it is the tick's own or a newer one.
  const uint32_t tick = a.last_loud_tick.load();
  return HalfModeHeard{tick, a.last_loud_source.load()};
}

// ---- Callbacks given to the components ----

// Capture routine: the device's mixing thread, one 480-byte block.
int32_t OnCapture(IZVAVFrameInterface_C* frame, void* user, uint32_t, IZVAudioDevInterface_C*) {
  auto* g = static_cast<CGlobal*>(user);
  CAudControl& a = g->aud;
  // The levels are stored for every block, even one that is not encoded.
  const int16_t level = FrameLevel(frame);
  a.mic_level.store(level);
  g->audio_timer_level.store(level);
  const uint32_t now = CGlobal_AudioTick(g);
  const bool activated = a.voice_activated.load() != 0;
  // Under voice activation each captured block stamps `last_capture_tick`, which
  // `CGlobal_AudioVoiceCheck` turns into the own `ST_VOICECAST` bit.
  if (activated) a.last_capture_tick.store(now);
  // When neither casting nor voice-activated, the block only updates the levels.
  if (a.casting.load() == 0 && !activated) return 0;
  std::shared_lock channel(a.channel_lock);
  // The channel can be null, for instance when `CGlobal_ResetAudioED` failed to create one.
  if (a.voice_channel == nullptr) return 0;
  // Before the encoder: the packet this block completes counts it.
  a.floor.OwnBlock(now, level > kCGlobalLoudLevel, Heard(a));
  std::scoped_lock encoder(a.encoder_lock);
  (void)CZVAudioED_Encode(a.voice_channel, frame);
  return 0;
}

// Play-mixed routine: the device's mixing thread.
int32_t OnPlayMixed(IZVAVFrameInterface_C* frame, void* user, uint32_t, IZVAudioDevInterface_C*) {
  // Only the level of the mixed playback is used; the frame is not touched.
  static_cast<CGlobal*>(user)->aud.play_level.store(FrameLevel(frame));
  return 0;
}

// Nothing feeds the mixer, so its output is not used.
int32_t OnMixerOutput(IZVAVFrameInterface_C*, void*, int32_t, IZVAudioMixerInterface_C*) { return 0; }

// The voice group of the own user: an attendee's discussion group in
// group-discussion mode, else the target group.
int32_t VoiceGroup(CGlobal* g, int32_t target) {
  // Example: in discussion mode an attendee whose discussion group is 7 sends to group 7 instead
  // of the room group; a teacher, a speaker or a user with group 0 keeps the target.
  if (g->room.GroupDiscussMode.load() == 0 || g->status == nullptr) return target;
  uint32_t discuss = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    discuss = g->status->MyUserInfo.dwDiscussGroupID;
  }
  if (discuss == 0 || CGlobal_IsMeTeacher(g) != 0 || CGlobal_IsMeSpeaker(g) != 0) return target;
  return static_cast<int32_t>(discuss);
}

// Send routine: the voice channel's packet callback, on the capture thread.
// The relay header is written into the header room, so the packet leaves
// from the channel's own buffer.
void OnVoicePacket(const SZVAudioCodecParam*, uint8_t* buffer, int32_t header_room, int32_t length, int32_t,
                   void* user) {
  auto* g = static_cast<CGlobal*>(user);
  CAudControl& a = g->aud;
  // The head is written in the bytes just before the packet, so at least `kRelayHeadSize` bytes of
  // header room are needed.
  if (buffer == nullptr || length <= 0 || header_room < kRelayHeadSize) return;
  const uint32_t now = CGlobal_AudioTick(g);
  const uint32_t own_id = CGlobal_OwnUserID(g);
  // When the floor refuses, nothing is relayed, sent, recorded or counted, and `last_voice_send`
  // stays put; that is how `CGlobal_IsVoiceHeld` and the half-mode check see the hold.
  if (!a.floor.MaySend(now, a.half_mode.load() != 0, Heard(a), own_id)) return;
  // The sequence counts the packets sent, not those the channel made: the
  // packets half mode holds off would leave a gap that puts the next ones
  // behind a receiver's last, and its voice channel drops those as late,
  // up to eight in a row, the first of a claim to the floor.  Without a
  // hold the two counts are the same.
  const uint32_t sequence = a.send_sequence.fetch_add(1) & 0x0F;
  const int32_t state = LoginState(g);
  uint8_t* packet = buffer + header_room;
  // In peer state the bare packet goes to the mini MCU with source 0, the own voice.
  if (state == kZVLoginStatePeer && g->mini_mcu != nullptr) {
    CGlobal_MiniMCURelayAudio(g, packet, length, static_cast<uint8_t>(sequence), 0);
  }
  int32_t sent = 0;
  // Only in server state does the packet go out with a relay head.
  if (state == kZVLoginStateServer) {
    const uint32_t word = kCGlobalVoiceWord | sequence;
    uint8_t* head = packet - kRelayHeadSize;
    size_t position = 0;
    const int32_t target = a.target_group.load();
    // Target -1 packs a user head addressed to `target_user`; any other target packs a group head
    // for the voice group.
    const bool packed = target == kCGlobalVoiceToUser
                            ? SZVProtocolAM_PackUserHead(head, static_cast<size_t>(kRelayHeadSize), &position, own_id,
                                                         word, a.target_user.load())
                            : SZVProtocolAM_PackGroupHead(head, static_cast<size_t>(kRelayHeadSize), &position, own_id,
                                                          word, static_cast<uint32_t>(VoiceGroup(g, target)));
    int32_t send_protocol = 0;
    if (g->param != nullptr && g->status != nullptr) {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      // A nonzero send protocol picks the UDP path; otherwise the data path is used.
      send_protocol = g->param->AudioSendProtocol;
    }
    // When packing fails nothing is sent and `sent` stays 0, but the packet is still recorded and
    // stamped below.
    if (packed) {
      const std::span<const uint8_t> whole(head, static_cast<size_t>(kRelayHeadSize + length));
      sent = send_protocol != 0 ? CGlobal_Send(g, CGlobalSendPath::kUdp, whole, {1, 1, 0, 1})
                                : CGlobal_Send(g, CGlobalSendPath::kData, whole, {1, 0, 0, 0});
    }
  }
  if (CGlobal_IsRecording(g) != 0) {
    (void)CGlobal_RecordData(g, kVoiceTag, 0, packet, length, static_cast<int32_t>(own_id), 0);
  }
  // Negative send results count as 0 bytes in `traffic[1]`.
  g->traffic[1].fetch_add(std::max(sent, 0));
  // Stamped for every packet the floor let through, whether or not it reached a socket.
  g->last_voice_send.store(now);
}

// Play routine: decoded frames, on the receive worker inside the channel's
// lock.  The device cannot be released while PlayData runs.
void OnVoiceDecoded(IZVAVFrameInterface_C* frame, uint32_t source_id, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  CAudControl& a = g->aud;
  {
    std::shared_lock lock(a.device_lock);
    // `destroying` stops playback for the whole teardown, even before the device pointer is
    // cleared.
    if (a.device != nullptr && a.destroying.load() == 0) {
      // A source of 0 is logged but still played.
      if (source_id == 0) ZVLog_Printf(0, "Error Audio Dec Play ID 0");
      (void)a.device->PlayData(static_cast<int32_t>(source_id), frame);
    }
  }
  // The levels and source are stored even when nothing was played.
  const int16_t level = FrameLevel(frame);
  a.last_source.store(source_id);
  a.last_source_level.store(level);
  g->audio_timer_source.store(source_id);
  g->audio_timer_source_level.store(level);
  if (level > kCGlobalLoudLevel) {
    // The floor first: the capture thread takes the stamp below as heard
    // too, and finds it no news once the floor has it.
    const uint32_t now = CGlobal_AudioTick(g);
    a.floor.Hear(now, source_id);
    a.last_loud_source.store(source_id);
    a.last_loud_tick.store(now);
  }
}

// Record routine: each received-packet record becomes a voice packet from
// its byte 2 on (the format nibble moved into the codec byte).
void OnVoiceRecord(int32_t slot, uint32_t source_id, const uint8_t* record, int32_t length, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (record == nullptr || length < kZVVoiceRecordHeaderSize || CGlobal_IsRecording(g) == 0) return;
  std::vector<uint8_t> packet(record + 2, record + length);
  // The copy's first byte keeps its own low nibble and takes byte 1's high nibble; e.g. record[1]
  // 0x5A and record[2] 0x13 give 0x53.
  packet[0] = static_cast<uint8_t>((record[1] & 0xF0) | (record[2] & 0x0F));
  (void)CGlobal_RecordData(g, kVoiceTag, slot + 1, packet.data(), static_cast<int32_t>(packet.size()),
                           static_cast<int32_t>(source_id), 0);
}

// One callback serves several timers; each id is offset by `kCGlobalTimerBase`, and each check
// gets the audio tick at the moment of the call.
void OnVoiceTimer(uint32_t id, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (id == kCGlobalTimerBase + kCGlobalTimerVoiceCheck) CGlobal_AudioVoiceCheck(g, CGlobal_AudioTick(g));
  if (id == kCGlobalTimerBase + kCGlobalTimerAudioWatchdog) CGlobal_AudioWatchdogCheck(g, CGlobal_AudioTick(g));
  if (id == kCGlobalTimerBase + kCGlobalTimerHalfMode) CGlobal_AudioHalfModeCheck(g, CGlobal_AudioTick(g));
}

// Device and mixer; the caller holds nothing.  1, or 0 on failure.
int CreateDevice(CGlobal* g, void* owner, GUID clsid) {
  CAudControl& a = g->aud;
  // The loop repeats only once: an SQE open that is not OK falls back to the Dx class, and a Dx
  // failure is not retried because the class is no longer SQE.
  for (;;) {
    ZVLog_Printf(0, "Create Audio Device  RecordDevice[%d] PlayDevcie[%d]", g->record_device, g->play_device);
    // Stored before creation, so an interruption re-creates with the last class tried, which is Dx
    // after a fall-back.
    a.device_owner = owner;
    a.device_clsid = clsid;
    void* object = nullptr;
    if (g->registry == nullptr || g->registry->CreateInstance(clsid, &object) != 0 || object == nullptr) {
      ZVLog_Printf(0, "Failed to load AudDev!");
      return 0;
    }
    auto* device = static_cast<IZVAudioDevInterface_C*>(object);
    (void)device->SetCallback(&OnCapture, &OnPlayMixed, g);
    const int32_t result =
        device->Open(owner, g->record_device, g->play_device, kVoicePcmFlag, g->AEC, 1, g->DSV, 20, 20, 1);
    if (result != kZVAudioOpenOK && clsid == kCGlobalSqeAudioDevice) {
      ZVLog_Printf(0, "Failed to Create SQE Audio Device, and to Create Dx Audio Device");
      device->Release();
      clsid = kCGlobalDxAudioDevice;
      continue;
    }
    bool effects = true;
    // Without capture the device is kept but its effects are skipped; without playback the effects
    // are applied but `StartPlay` is skipped.
    if (result == kZVAudioOpenNoCapture) {
      ZVLog_Printf(0, "Failed to Create Capture AudDev!");
      effects = false;
    } else if (result == kZVAudioOpenNoPlayback) {
      ZVLog_Printf(0, "Failed to Create Play AudDev!");
    } else if (result != kZVAudioOpenOK) {
      ZVLog_Printf(0, "Failed to Create AudDev!");
      device->Release();
      return 0;
    }
    if (effects) {
      (void)device->SetNoiseSuppress(g->NOC);
      (void)device->SetEchoCancel(g->AEC, 128);
      (void)device->SetVoiceStimulated(g->DSV);
    }
    if (result != kZVAudioOpenNoPlayback) (void)device->StartPlay();
    // Published only once it is fully set up, under the unique lock.
    std::unique_lock lock(a.device_lock);
    a.device = device;
    return 1;
  }
}

void CreateMixer(CGlobal* g) {
  void* object = nullptr;
  // A mixer that fails to load leaves `a.mixer` null without an error.
  if (g->registry == nullptr || g->registry->CreateInstance(CLSID_ZVAudioMixer, &object) != 0 || object == nullptr) {
    return;
  }
  auto* mixer = static_cast<IZVAudioMixerInterface_C*>(object);
  (void)mixer->Start(kMixerPcmFlag, &OnMixerOutput, g);
  std::unique_lock lock(g->aud.device_lock);
  g->aud.mixer = mixer;
}

}  // namespace

int16_t CGlobal_AudioBlockLevel(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 2) return 0;
  // An odd trailing byte is ignored.
  const size_t count = length / 2;
  int64_t sum = 0;
  int64_t positives = 0;
  int16_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    last = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
    if (last > 0) {
      sum += last;
      ++positives;
    }
  }
  // Example: samples -10 and -20 return -20.
  if (positives == 0) return last;
  // Example: samples 100, -50 and 300 give a sum of 400 over 2 positives, a mean of 200 and a
  // level of 400; the mean is truncated before doubling.
  const int64_t level = 2 * (sum / positives);
  // A mean of 20000 gives 40000, which is capped at 32767.
  return static_cast<int16_t>(std::min<int64_t>(level, std::numeric_limits<int16_t>::max()));
}

uint32_t CGlobal_AudioTick(CGlobal* g) {
  // An injected clock if one is set; with a null record or no clock, the monotonic tick.
  uint32_t (*tick)() = g != nullptr ? g->aud.tick.load() : nullptr;
  return tick != nullptr ? tick() : ZVGetTickCount_C();
}

void CGlobal_SetAudioClock(CGlobal* g, uint32_t (*tick)()) {
  if (g != nullptr) g->aud.tick.store(tick);
}

// ---------------------------------------------------------------- channel

CZVAudioED_C* CGlobal_CreateAudioED(CGlobal* g) {
  if (g == nullptr) return nullptr;
  CZVAudioED_C* channel = CZVAudioED_Create(g->registry, g->audio_codecs, 1);
  ZVLog_Printf(0, "CGlobal_CreateAudioED");
  if (channel == nullptr) return nullptr;
  CZVAudioED_SetDecodeFormat(channel, kVoicePcmFlag);
  CZVAudioED_SetDecodeCallback(channel, &OnVoiceDecoded, g);
  CZVAudioED_SetRcvPacketCallback(channel, &OnVoiceRecord, g);
  return channel;
}

bool CGlobal_ResetAudioED(CGlobal* g) {
  if (g == nullptr) return false;
  // The new channel is built outside the lock, so the unique lock is held only for the swap.
  CZVAudioED_C* fresh = CGlobal_CreateAudioED(g);
  CZVAudioED_C* old = nullptr;
  {
    std::unique_lock lock(g->aud.channel_lock);
    old = g->aud.voice_channel;
    g->aud.voice_channel = fresh;
  }
  // The old channel is destroyed after the swap: the unique lock waited for its readers, and new
  // readers see the fresh one.
  if (old != nullptr) CZVAudioED_Destroy(old);
  // On a failed creation the slot is left null, and the old channel is still destroyed.
  return fresh != nullptr;
}

// ---------------------------------------------------------------- device

int CGlobal_CreateAudioDev(CGlobal* g, void* owner, const GUID* clsid) {
  if (g == nullptr) return 0;
  // Without a class no device is made, but the mixer and the target are still set up and 1 is
  // returned.
  if (IsNullClsid(clsid)) {
    ZVLog_Printf(0, "No Create Audio Device");
  } else if (CreateDevice(g, owner, *clsid) == 0) {
    return 0;
  }
  CreateMixer(g);
  // Starts addressed to a single user; a cast or voice activation switches to the room group.
  g->aud.target_group.store(kCGlobalVoiceToUser);
  return 1;
}

int CGlobal_DestroyAudioDev(CGlobal* g) {
  if (g == nullptr) return 0;
  CAudControl& a = g->aud;
  // Set for the whole teardown so `OnVoiceDecoded` stops calling `PlayData`; cleared at the end.
  a.destroying.store(1);
  IZVAudioDevInterface_C* device = nullptr;
  IZVAudioMixerInterface_C* mixer = nullptr;
  CZVAsyncWorker_C* work_queue = nullptr;
  {
    // Waits for every PlayData in flight; none starts after.
    std::unique_lock lock(a.device_lock);
    // Everything is detached under the lock and released outside it, so the lock is not held
    // across `Release`.
    device = std::exchange(a.device, nullptr);
    mixer = std::exchange(a.mixer, nullptr);
    work_queue = std::exchange(a.work_queue, nullptr);
  }
  if (device != nullptr) {
    (void)device->StopRecord();
    (void)device->StopPlay();
    device->Release();  // joins the mixing thread: capture no longer calls in
  }
  if (mixer != nullptr) {
    mixer->Stop();
    mixer->Release();
  }
  if (work_queue != nullptr) CZVAsyncWorker_C_Destroy(work_queue);
  ZVLog_Printf(0, "Destory Audio Device End");
  a.destroying.store(0);
  return 1;
}

int CGlobal_OnAudioDevInterrupted(CGlobal* g) {
  if (g == nullptr) return 0;
  CAudControl& a = g->aud;
  // `device_clsid` is only written by `CreateDevice`, so without a prior creation attempt there is
  // nothing to re-create.
  if (IsNullClsid(&a.device_clsid)) return 0;
  bool recording = false;
  {
    std::shared_lock lock(a.device_lock);
    // The recording state is taken before teardown so it can be restored after.
    recording = a.device != nullptr && a.device->IsRecord() != 0;
  }
  (void)CGlobal_DestroyAudioDev(g);
  std::this_thread::sleep_for(kDeviceSettle);
  // `play_mute` is cleared while the device is re-created and put back afterwards.
  const uint8_t play_mute = a.play_mute;
  a.play_mute = 0;
  // Copied because creation writes `a.device_clsid`.
  const GUID clsid = a.device_clsid;
  (void)CGlobal_CreateAudioDev(g, a.device_owner, &clsid);
  a.play_mute = play_mute;
  if (recording) DeviceRecord(g, true);
  return 1;
}

void CGlobal_ApplyAudioConfig(CGlobal* g) {
  if (g == nullptr) return;
  CAudControl& a = g->aud;
  // Echo cancelling is re-applied only when it is enabled.
  if (g->AEC != 0) {
    std::shared_lock lock(a.device_lock);
    if (a.device != nullptr) (void)a.device->SetEchoCancel(g->AEC, 128);
  }
  // The encoder is reopened only when the codec index changed, whether or not a cast is running.
  if (g->VocCmpMode == a.last_codec_index) return;
  a.last_codec_index = g->VocCmpMode;
  // With `casting` at 0 during the reopen, capture blocks that are not voice-activated skip
  // encoding; the old value comes back after.
  const uint8_t casting = a.casting.exchange(0);
  (void)OpenAudioEncoder(g);
  a.casting.store(casting);
}

bool OpenAudioEncoder(CGlobal* g) {
  if (g == nullptr) return false;
  // Example: with 5 codecs, a `VocCmpMode` of 9 opens entry 4 and -1 opens entry 0.
  const int32_t index = std::clamp(g->VocCmpMode, 0, kCGlobalAudioCodecCount - 1);
  const AUDIO_CODEC_INDEX& entry = g->audio_codec[index];
  std::shared_lock channel(g->aud.channel_lock);
  if (g->aud.voice_channel == nullptr) return false;
  std::scoped_lock encoder(g->aud.encoder_lock);
  (void)CZVAudioED_CloseEncoder(g->aud.voice_channel);
  g->aud.send_sequence.store(0);  // as the channel's own restarts
  // The name field is copied into a buffer one byte longer and zero-filled, so it prints
  // terminated.
  char name[sizeof entry.name + 1] = {};
  memcpy(name, entry.name, sizeof entry.name);
  ZVLog_Printf(0, "OpenAudioEncoder[%s]  CodecID[%d]", name, entry.codec_id);
  return CZVAudioED_OpenEncoder(g->aud.voice_channel, &OnVoicePacket, g, entry.codec_id, entry.pcm_flag, entry.bitrate);
}

// ---------------------------------------------------------------- casting

int CGlobal_StartVocCast(CGlobal* g) {
  if (g == nullptr) return 0;
  CAudControl& a = g->aud;
  // A second start while casting returns 0 and changes nothing.
  if (a.casting.load() != 0) return 0;
  a.target_group.store(kCGlobalRoomAudioGroup);
  a.target_user.store(0);
  // Without a channel, or when the encoder fails to open, the cast does not start and recording is
  // not touched.
  if (!OpenAudioEncoder(g)) return 0;
  DeviceRecord(g, true);
  ZVLog_Printf(0, "StartVocCast");
  // A raised hand is lowered when the cast begins.
  if ((OwnStatus(g) & ST_HANDUP) != 0) CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_HANDUP, 0);
  // Each cast waits for the floor afresh: a wait or a turn of an earlier
  // cast would otherwise take the floor at once.
  a.floor.Restart();
  a.held_reported.store(false);
  // Set last, after the floor restart, so capture encodes only with a fresh floor.
  a.casting.store(1);
  // The half-mode timer runs for the whole cast; the check returns early when half mode is off.
  CGlobal_SetTimerEx(g, kCGlobalTimerHalfMode, kCGlobalHalfModeCheckMs, &OnVoiceTimer, g);
  return 1;
}

int CGlobal_StopVocCast(CGlobal* g) {
  if (g == nullptr) return 0;
  CAudControl& a = g->aud;
  {
    std::shared_lock channel(a.channel_lock);
    // Without a channel the call returns 0 and leaves `casting` as it is.
    if (a.voice_channel == nullptr) return 0;
  }
  if (a.casting.load() == 0) return 0;
  // Cleared before recording stops, so capture stops encoding at once.
  a.casting.store(0);
  CGlobal_KillTimer(g, kCGlobalTimerHalfMode);
  a.held_reported.store(false);
  ZVLog_Printf(0, "StopVocCast");
  DeviceRecord(g, false);
  std::this_thread::sleep_for(kDeviceSettle);
  // Zeroed after the pause, over any level stored by blocks delivered during it.
  a.mic_level.store(0);
  int result = 0;
  if (HasCmdConnection(g)) {
    const int32_t group = a.target_group.load();
    // Only a group target gets a stop notice; a single-user target gets none but still returns 1.
    if (group != kCGlobalVoiceToUser) CGlobal_SendToGroup(g, static_cast<uint32_t>(group), kCGlobalVoiceStopWord);
    result = 1;
  }
  // Closed on every path, so no encoder outlives the cast.
  CloseEncoder(g);
  return result;
}

uint8_t CGlobal_IsVocCast(CGlobal* g) { return g != nullptr ? g->aud.casting.load() : 0; }

bool CGlobal_IsVoiceHeld(CGlobal* g, uint32_t now) {
  if (g == nullptr || g->aud.casting.load() == 0 || g->aud.half_mode.load() == 0) return false;
  const std::optional<uint32_t> held = g->aud.floor.LastHeld();
  if (!held) return false;
  const uint32_t sent = g->last_voice_send.load();
  // Ticks wrap: the later of two is the nearer to now.
  return now - *held < kCGlobalHalfModeCheckMs && now - *held < now - sent;
}

void AudioSetVoiceStimulated(CGlobal* g, uint8_t on) {
  if (g == nullptr) return;
  CAudControl& a = g->aud;
  a.voice_activated.store(on);
  ZVLog_Printf(0, "AudioSetVoiceStimulated[%d]", on);
  if (on != 0) {
    (void)CGlobal_StopVocCast(g);
    a.target_group.store(kCGlobalRoomAudioGroup);
    a.target_user.store(0);
    a.floor.Restart();
    (void)OpenAudioEncoder(g);
    {
      std::shared_lock lock(a.device_lock);
      if (a.device != nullptr) {
        // `DSV` is set only when a device exists.
        g->DSV = 1;
        (void)a.device->SetVoiceStimulated(1);
        (void)a.device->StartRecord();
      }
    }
    CGlobal_SetTimerEx(g, kCGlobalTimerVoiceCheck, kCGlobalVoiceCheckMs, &OnVoiceTimer, g);
    return;
  }
  // Switching off clears the own voice bit to tell the room, unlike
  // `CGlobal_AudioLeaveVoiceActivated`.
  CGlobal_KillTimer(g, kCGlobalTimerVoiceCheck);
  DeviceRecord(g, false);
  std::this_thread::sleep_for(kDeviceSettle);
  a.mic_level.store(0);
  a.casting.store(0);
  CloseEncoder(g);
  CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_VOICECAST, 0);
}

void CGlobal_AudioLeaveVoiceActivated(CGlobal* g) {
  // The exchange makes the call do nothing unless voice activation was on, and lets it act only
  // once per activation.
  if (g == nullptr || g->aud.voice_activated.exchange(0) == 0) return;
  // Recording stops only when no cast is running.
  if (g->aud.casting.load() == 0) DeviceRecord(g, false);
  CloseEncoder(g);
}

// ---------------------------------------------------------------- receive

int CGlobal_OnRcvAudioData(CGlobal* g, uint32_t source_id, const uint8_t* packet, uint32_t length, uint32_t sequence) {
  // Lengths past the `int32_t` range are refused, since the channel takes `int32_t`.
  if (g == nullptr || packet == nullptr || length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  // Stamped before the channel is checked, for the watchdog's receive test.
  g->last_voice_receive.store(CGlobal_AudioTick(g));
  if (LoginState(g) == kZVLoginStatePeer && g->mini_mcu != nullptr) {
    // In peer state the packet is relayed to the mini MCU with its real source.
    CGlobal_MiniMCURelayAudio(g, packet, static_cast<int32_t>(length), static_cast<uint8_t>(sequence), source_id);
  }
  std::shared_lock channel(g->aud.channel_lock);
  if (g->aud.voice_channel == nullptr) return 0;
  return CZVAudioED_OnRcvData(g->aud.voice_channel, source_id, packet, static_cast<int32_t>(length),
                              static_cast<int32_t>(sequence));
}

// ---------------------------------------------------------------- timers

void CGlobal_AudioVoiceCheck(CGlobal* g, uint32_t now) {
  if (g == nullptr) return;
  // Unsigned subtraction keeps the interval right across a tick wrap.
  const uint32_t since = now - g->aud.last_capture_tick.load();
  const bool active = (OwnStatus(g) & ST_VOICECAST) != 0;
  // A band between the two limits: example, at now 5000 with the last block at 1500, `since` is
  // 3500 and a set bit is cleared; between 100 and 3000 ms the bit is left alone.
  if (active && since >= kCGlobalVoiceClearAfterMs) {
    CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_VOICECAST, 0);
  } else if (!active && since < kCGlobalVoiceSetWithinMs) {
    CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_VOICECAST, 1);
  }
}

void CGlobal_AudioHalfModeCheck(CGlobal* g, uint32_t now) {
  if (g == nullptr) return;
  CAudControl& a = g->aud;
  const std::optional<uint32_t> last_held = a.floor.LastHeld();
  // Any of these exits resets `held_reported`, so the next cast starts unreported.
  if (a.casting.load() == 0 || a.half_mode.load() == 0 || !last_held) {
    a.held_reported.store(false);
    return;
  }
  const uint32_t sent = g->last_voice_send.load();
  const uint32_t held = *last_held;
  // Which came last, by the distance from now (the ticks wrap).
  const bool held_last = now - held < now - sent;
  // Held last, with nothing sent for 500 ms: the bit is cleared once, and only if it is set, so a
  // later set restores only what this check cleared.
  if (held_last && now - sent >= kCGlobalHalfModeCheckMs) {
    if (!a.held_reported.load() && (OwnStatus(g) & ST_VOICECAST) != 0) {
      a.held_reported.store(true);
      ZVLog_Printf(0, "Half mode: own voice held off, voice bit cleared");
      CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_VOICECAST, 0);
    }
  } else if (!held_last && a.held_reported.load()) {
    a.held_reported.store(false);
    ZVLog_Printf(0, "Half mode: own voice goes out again, voice bit set");
    CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_VOICECAST, 1);
  }
}

void CGlobal_AudioWatchdogCheck(CGlobal* g, uint32_t now) {
  if (g == nullptr || g->status == nullptr) return;
  int32_t receive = 0;
  int32_t send = 0;
  uint32_t own_id = 0;
  {
    // Copied under the session lock; the notices are sent after it is released.
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    receive = g->status->MyUserInfo.nRcvProtocol;
    send = g->status->MyUserInfo.nSendProtocol;
    own_id = g->status->MyUserInfo.dwUserID;
  }
  // Each notice is the word followed by the own user id as a 32-bit value, sent on the command
  // path.
  auto notice = [&](uint32_t word) {
    ZVByteAppender packet(word);
    packet.U32(own_id);
    CGlobal_Send(g, CGlobalSendPath::kCmd, packet.b, kCGlobalRoomCmdOptions);
  };
  // Receive protocol 1, more than 5000 ms with no received voice, and some user casting: a
  // receive-watch notice.
  if (receive == 1 && now - g->last_voice_receive.load() > 5000 && CGlobal_IsAnyUserVoiceCast(g) != 0) {
    notice(kCGlobalAudioRcvWatchWord);
  }
  // Send protocol 1 and voice sent within the last 1000 ms: a send-watch notice on each check.
  if (send == 1 && now - g->last_voice_send.load() < 1000) notice(kCGlobalAudioSendWatchWord);
}
