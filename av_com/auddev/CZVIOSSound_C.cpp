#include "av_com/auddev/CZVIOSSound_C.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZVOSXAudioDevice>(); }

constexpr int32_t kBlock = kZVAudioBlockBytes;
constexpr int32_t kCaptureRingBytes = 4800;
constexpr int32_t kHoldRingBytes = 2400;
// Samples within this range make a quiet block.
constexpr int16_t kQuietLevel = 2500;
// Quiet blocks in a row that are still sent: talk pauses shorter than
// about two seconds stay in the stream.
constexpr int32_t kQuietBlocksSent = 48;

}  // namespace

std::atomic<int32_t> CZVIOSSound_C::quiet_blocks_{0};

CZVIOSSound_C::CZVIOSSound_C(ZVComManagerInterface* registry)
    : ZVComponent(Info(), {IID_IUnknown, CLSID_ZVOSXAudioDevice}),
      frames_(registry != nullptr ? registry->GetAVFrameManager() : nullptr),
      registry_(registry) {}

CZVIOSSound_C::~CZVIOSSound_C() { Shutdown(); }

void CZVIOSSound_C::Shutdown() {
  // The mixing thread and the back end's threads use the rings: stop them
  // before anything they touch goes.
  if (mixer_) mixer_->Stop();
  bridge_.DestroyAudioDevice();
  mixer_.reset();
}

ZVComPtr<IZVRingBufferInterface_C> CZVIOSSound_C::NewRing(int32_t size) {
  ZVComPtr<IZVRingBufferInterface_C> ring;
  if (registry_ == nullptr || registry_->CreateInstance(CLSID_ZVRingBuffer, ring.OutPtr()) != kZV_OK || !ring) {
    return {};
  }
  if (ring->Create(size) != size) return {};
  return ring;
}

int32_t CZVIOSSound_C::SetCallback(ZVAudioDevDataCB capture, ZVAudioDevDataCB play_mixed, void* user) {
  user_ = user;
  capture_cb_ = capture;
  play_mixed_cb_ = play_mixed;
  return 1;
}

int32_t CZVIOSSound_C::Open(void*, int32_t record_index, int32_t play_index, uint32_t pcm_flag, int32_t, int32_t,
                            int32_t, int32_t buffer_factor, int32_t, int32_t) {
  // A second Open replaces the rings that the running streams and mixing
  // thread use, so those stop first.
  Shutdown();
  std::unique_lock lock(lock_);
  play_ring_.reset();
  ZVComPtr<IZVRingBufferInterface_C> play;
  if (registry_ == nullptr || registry_->CreateInstance(CLSID_ZVRingBuffer, play.OutPtr()) != kZV_OK || !play) {
    return kZVAudioOpenFailed;
  }
  pcm_flag_ = pcm_flag;
  if (frames_ == nullptr || frames_->GetWaveFormat(pcm_flag, &wave_format_) == 0) return kZVAudioOpenFailed;
  scale_ = static_cast<int32_t>(static_cast<int64_t>(buffer_factor) * wave_format_.nSamplesPerSec / 8000);
  // A play ring without room for a block could never play.
  if (scale_ < 1 || scale_ > 1000) return kZVAudioOpenFailed;
  if (play->Create(scale_ * kBlock) != scale_ * kBlock) return kZVAudioOpenFailed;
  play_ring_ = play;
  capture_ring_ = NewRing(kCaptureRingBytes);
  if (!capture_ring_) return kZVAudioOpenFailed;
  hold_ring_ = NewRing(kHoldRingBytes);
  if (!hold_ring_) return kZVAudioOpenFailed;
  // The mixing thread and the back end's threads take the lock.
  lock.unlock();

  CMixWave::Settings settings;
  settings.user = this;
  settings.max_blocks = 20;
  settings.play_free = [this] { return PlayRingFree(); };
  settings.tick = tick_;
  settings.capture_busy = [this] { return CaptureBusy(); };
  mixer_ = std::make_unique<CMixWave>(std::move(settings), &CZVIOSSound_C::MixOutput);

  nsobj_ = std::make_unique<NSObjSnd>();
  nsobj_->pIOSSnd_C = this;
  bridge_.SetCallback(&CZVIOSSound_C::CaptureProc, &CZVIOSSound_C::ReadPlayData, this);
  if (capturing_) bridge_.StartRecord();
  const int32_t result = bridge_.CreateAudioDevice(&wave_format_, record_index, play_index, this);
  // Started once the bridge is complete: the mixing thread wakes its back
  // end through it.
  mixer_->Start();
  return result;
}

int32_t CZVIOSSound_C::PlayRingFree() {
  std::scoped_lock lock(lock_);
  return play_ring_ ? play_ring_->GetFreeSize() : 0;
}

int32_t CZVIOSSound_C::PlayData(int32_t stream_id, IZVAVFrameInterface_C* frame) {
  if (frame == nullptr || !mixer_) return 1;
  const int32_t length = frame->GetLength();
  const uint8_t* data = frame->GetData();
  // Only what the frame holds is read; a short frame is padded with silence.
  const int32_t bytes = data == nullptr ? 0 : std::clamp(length, 0, static_cast<int32_t>(frame->GetDataSize()));
  (void)mixer_->PlayData(stream_id, data, bytes);
  return 1;
}

int32_t CZVIOSSound_C::StartRecord() {
  capturing_ = true;
  bridge_.StartRecord();
  if (mixer_) mixer_->Wake();
  return 1;
}

bool CZVIOSSound_C::CaptureBusy() {
  if (capturing_) return true;
  // Blocks captured before StopRecord are still taken out (and dropped), so
  // a later StartRecord does not deliver stale sound first.
  std::scoped_lock lock(lock_);
  return capture_ring_ && capture_ring_->GetDataSize() >= kBlock;
}

int32_t CZVIOSSound_C::StopRecord() {
  capturing_ = false;
  bridge_.StopRecord();
  return 1;
}

void CZVIOSSound_C::WriteCaptured(const uint8_t* data, int32_t bytes) {
  bool full = false;
  bool block = false;
  {
    std::scoped_lock lock(lock_);
    if (!capture_ring_) return;
    full = capture_ring_->GetFreeSize() < bytes;
    (void)capture_ring_->Write(data, bytes);
    block = capture_ring_->GetDataSize() >= kBlock;
  }
  if (full) ZVLog_Printf(0, "Capture ring buffer full [%d]\n", bytes);
  // A whole block waits: the mixing thread hands it on.
  if (block && mixer_) mixer_->Wake();
}

int32_t CZVIOSSound_C::ReadPlayData(uint8_t* out, int32_t bytes, void* param) {
  auto* self = static_cast<CZVIOSSound_C*>(param);
  int32_t got = 0;
  bool room = false;
  {
    std::scoped_lock lock(self->lock_);
    if (!self->play_ring_ || bytes <= 0) return 0;
    if (self->play_ring_->GetDataSize() < bytes) {
      // Running dry: a little silence first keeps the output from stalling
      // while the mix catches up.
      static const std::array<uint8_t, kBlock> kZero{};
      for (int32_t i = 0; i < self->scale_ / 4; ++i) (void)self->play_ring_->Write(kZero.data(), kBlock);
    }
    got = self->play_ring_->Read(out, bytes);
    self->unplayed_ = std::max(0, self->unplayed_ - std::max(0, got));
    room = self->play_ring_->GetFreeSize() >= CMixWave::kPlayRoomNeeded;
  }
  // The ring has room for a mixed block: a mix that waited for it may run
  // (a mixer that waits for nothing is not woken at every read).  Outside
  // the device lock, since the mixer's lock comes first.
  if (room && self->mixer_ && self->mixer_->WaitsForRoom()) self->mixer_->Wake();
  return got;
}

bool CZVIOSSound_C::PlaybackIdle() {
  if (mixer_ && mixer_->Playing()) return false;
  std::scoped_lock lock(lock_);
  return unplayed_ == 0;
}

void CZVIOSSound_C::MixOutput(const int16_t* mix, int32_t length, void* user) {
  auto* self = static_cast<CZVIOSSound_C*>(user);
  if (length > 0) {
    bool near_full = false;
    bool was_idle = false;
    {
      std::scoped_lock lock(self->lock_);
      if (self->play_ring_) {
        if (self->play_ring_->GetFreeSize() < length + kBlock) {
          near_full = true;
          std::array<uint8_t, kBlock> discard;
          for (int32_t i = 0; i < self->scale_ / 2; ++i) {
            self->unplayed_ -= std::max(0, self->play_ring_->Read(discard.data(), kBlock));
          }
          self->unplayed_ = std::max(0, self->unplayed_);
        }
        was_idle = self->unplayed_ == 0;
        self->unplayed_ += std::max(0, self->play_ring_->Write(mix, length));
      }
    }
    if (near_full) ZVLog_Printf(0, "Play ring buffer will full!!!\n");
    // The back end's playback may be resting; it has sound to pull now.
    if (was_idle) self->bridge_.WakePlayback();
    if (ZVAudioDevDataCB cb = self->play_mixed_cb_.load(); cb != nullptr && self->frames_ != nullptr) {
      std::array<uint8_t, kBlock> copy;
      std::memcpy(copy.data(), mix, static_cast<size_t>(std::min(length, kBlock)));
      if (IZVAVFrameInterface_C* frame = self->frames_->WrapBuffer(copy.data(), kBlock, self->pcm_flag_)) {
        (void)cb(frame, self->user_.load(), ZVGetTickCount_C(), self);
        frame->Release();
      }
    }
  }
  std::array<uint8_t, kBlock> block;
  bool have = false;
  bool more = false;
  {
    std::scoped_lock lock(self->lock_);
    if (self->capture_ring_ && self->capture_ring_->GetDataSize() >= kBlock) {
      have = self->capture_ring_->Read(block.data(), kBlock) == kBlock;
      more = self->capture_ring_->GetDataSize() >= kBlock;
    }
  }
  // One block a pass: another waiting gets a pass of its own.
  if (more) self->mixer_->Wake();
  if (have) self->ProcessCaptured(block.data(), kBlock);
}

void CZVIOSSound_C::Deliver(uint8_t* data, int32_t length) {
  ZVAudioDevDataCB cb = capture_cb_.load();
  if (cb == nullptr || frames_ == nullptr || length <= 0) return;
  if (IZVAVFrameInterface_C* frame = frames_->WrapBuffer(data, length, pcm_flag_)) {
    (void)cb(frame, user_.load(), 0, this);
    frame->Release();
  }
}

void CZVIOSSound_C::ProcessCaptured(uint8_t* block, int32_t length) {
  if (!capturing_ || capture_cb_.load() == nullptr) return;
  bool quiet = true;
  for (int32_t i = 0; i + 1 < length && quiet; i += 2) {
    const int16_t s = static_cast<int16_t>(block[i] | (block[i + 1] << 8));
    quiet = s >= -kQuietLevel && s <= kQuietLevel;
  }
  bool silent = false;
  if (quiet) {
    silent = quiet_blocks_.fetch_add(1) > kQuietBlocksSent;
  } else {
    quiet_blocks_ = 0;
  }
  if (silent) {
    silence_ = true;
    std::scoped_lock lock(lock_);
    if (hold_ring_->GetFreeSize() < length) {
      std::array<uint8_t, 1024> discard;
      (void)hold_ring_->Read(discard.data(), std::min(length, 1024));
    }
    (void)hold_ring_->Write(block, length);
    return;
  }
  if (silence_) {
    // The held tail of the pause goes first, so the first syllable after
    // it is not cut.
    std::array<uint8_t, kBlock> piece;
    for (;;) {
      int32_t got = 0;
      {
        std::scoped_lock lock(lock_);
        got = hold_ring_->Read(piece.data(), kBlock);
      }
      if (got <= 0) break;
      Deliver(piece.data(), got);
    }
    silence_ = false;
  }
  Deliver(block, length);
}

ZVHRESULT CZVIOSSound_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = static_cast<IZVAudioDevInterface_C*>(new CZVIOSSound_C(registry));
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVIOSSound_C_GetComObjInfo() { return Info(); }

ZVComBuiltInProvider CZVIOSSound_C_BuiltIn() {
  return {CLSID_ZVOSXAudioDevice, CZVIOSSound_C_CreateInstance, CZVIOSSound_C_GetComObjInfo};
}
