/*
 * Adapts the sound device to a back end. CreateAudioDevice builds the back end from the
 * process-wide settings and opens capture and playback streams: captured samples go to the
 * device's WriteCaptured, and playback buffers are filled through the reader set by SetCallback.
 * The record controls switch the back end's capture and report its state. DestroyAudioDevice
 * closes and drops the back end, so the next create reads the settings anew.
 */
#include "av_com/auddev/zVAudioBridge.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "av_com/auddev/CZVIOSSound_C.h"
#include "av_com/comHelper/ZVLog.h"

ZVAudioBackend* zVAudioBridge::Backend() {
  // Built on first use, so device enumeration before any open already creates a back end.
  if (!backend_) backend_ = ZVCreateAudioBackend(ZVGetAudioBackendSettings());
  return backend_.get();
}

int32_t zVAudioBridge::CreateAudioDevice(const ZV_WAVE_FORMAT_* format, int32_t, int32_t, CZVIOSSound_C* device) {
  // Any earlier back end and ring are closed and dropped before the new device opens.
  DestroyAudioDevice();
  m_lpIOSSndDev = device;
  if (format == nullptr || device == nullptr) return kZVAudioOpenFailed;
  m_asbd.sample_rate = format->nSamplesPerSec;
  m_asbd.channels = format->nChannels;
  ZVAudioBackend* backend = Backend();
  const bool any_input = !backend->InputDevices().empty();
  const bool any_output = !backend->OutputDevices().empty();
  if (any_input) {
    m_microphone = backend->OpenCapture(m_asbd, [this](const int16_t* s, int32_t n) { OnCapture(s, n); });
    // Capture follows the remembered record flag, so a StartRecord made before the open takes
    // effect.
    if (m_microphone) backend->SetCaptureOn(m_bCapture);
  }
  if (!m_microphone) ZVLog_Printf(0, "-----Failed to Create Audio Capture device!!!\n");
  if (any_output) {
    // The idle predicate is set before OpenPlayback, as the back-end interface asks.
    backend->SetPlaybackIdle([device] { return device->PlaybackIdle(); });
    m_player = backend->OpenPlayback(m_asbd, [this](int16_t* s, int32_t n) { FillOutput(s, n); });
  }
  if (!m_player) ZVLog_Printf(0, "-----Failed to Create Audio Play device!!!\n");
  if (!any_input && !any_output) {
    ZVLog_Printf(0, "Audio: no sound device; the meeting runs without sound\n");
    // The user at the terminal hears nothing: one line says why, once per
    // run however often a room is entered.
    static std::atomic<bool> told{false};
    // exchange lets only the first caller in the process print the notice.
    if (!told.exchange(true)) {
      static constexpr char kNotice[] = "Audio: no sound device found; the meeting runs without sound\n";
      (void)!::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
    }
  }
  void* ring = nullptr;
  (void)CZVRingBuffer_C_CreateInstance(nullptr, CLSID_ZVRingBuffer, &ring);
  m_pPlayBackRingBuffer = ZVComPtr<IZVRingBufferInterface_C>::Adopt(static_cast<IZVRingBufferInterface_C*>(ring));
  if (m_pPlayBackRingBuffer) (void)m_pPlayBackRingBuffer->Create(2400);
  // The two failures add up: neither stream open gives 1 + 2 = 3, kZVAudioOpenFailed; only
  // playback missing gives 2.
  return (m_microphone ? 0 : kZVAudioOpenNoCapture) + (m_player ? 0 : kZVAudioOpenNoPlayback);
}

void zVAudioBridge::DestroyAudioDevice() {
  if (backend_) {
    backend_->Close();
    backend_.reset();
  }
  m_microphone = false;
  m_player = false;
  m_pPlayBackRingBuffer.reset();
}

void zVAudioBridge::SetCallback(ZVBridgeCaptureProcFn capture_proc, ZVBridgeReadPlayDataFn read_play, void* param) {
  m_pfnOnCaptureAudioDataCB = capture_proc;
  m_pfnReadPlayDataFromRingbuffer = read_play;
  m_lpParam = param;
}

namespace {
int32_t Enumerate(const std::vector<std::string>& names, ZVAudioDevEnumCB callback, void* param) {
  if (callback != nullptr) {
    // Every name goes out as both name and description with index 0; the result is 1 whatever the
    // list holds.
    for (const std::string& name : names) (void)callback(0, name.c_str(), name.c_str(), param);
  }
  return 1;
}
}  // namespace

int32_t zVAudioBridge::EnumerateOutputDevice(ZVAudioDevEnumCB callback, void* param) {
  return Enumerate(Backend()->OutputDevices(), callback, param);
}

int32_t zVAudioBridge::EnumerateInputDevice(ZVAudioDevEnumCB callback, void* param) {
  return Enumerate(Backend()->InputDevices(), callback, param);
}

bool zVAudioBridge::IsPlaying() { return m_player && backend_ && backend_->IsPlaying(); }

bool zVAudioBridge::IsRecording() { return m_microphone && backend_ && backend_->IsCaptureOn() && m_bCapture; }

void zVAudioBridge::StartRecord() {
  m_bCapture = true;
  if (m_microphone && backend_) backend_->SetCaptureOn(true);
}

void zVAudioBridge::StopRecord() {
  m_bCapture = false;
  if (m_microphone && backend_) backend_->SetCaptureOn(false);
}

// Only the flag changes: the back end's capture stays on and OnCapture drops the samples while
// paused.
void zVAudioBridge::PauseRecord(bool pause) { m_bCapture = !pause; }

void zVAudioBridge::WakePlayback() {
  if (m_player && backend_) backend_->WakePlayback();
}

void zVAudioBridge::OnCapture(const int16_t* samples, int32_t frames) {
  if (!m_bCapture || m_lpIOSSndDev == nullptr || frames <= 0) return;
  // Bytes are frames x channels x 2, so 240 mono frames give 480 bytes.
  m_lpIOSSndDev->WriteCaptured(reinterpret_cast<const uint8_t*>(samples), frames * m_asbd.channels * 2);
}

void zVAudioBridge::FillOutput(int16_t* samples, int32_t frames) {
  const int32_t bytes = frames * m_asbd.channels * 2;
  int32_t got = 0;
  if (m_pfnReadPlayDataFromRingbuffer != nullptr) {
    got = m_pfnReadPlayDataFromRingbuffer(reinterpret_cast<uint8_t*>(samples), bytes, m_lpParam);
  }
  // A negative answer from the reader counts as nothing read.
  if (got < 0) got = 0;
  // A short answer leaves silence, never stale samples, in the rest.
  if (got < bytes) std::memset(reinterpret_cast<uint8_t*>(samples) + got, 0, static_cast<size_t>(bytes - got));
}
