/*
 * Connects the back-end interface to PortAudio's default input and output, each opened as a 16-bit
 * callback stream that calls the stored capture or playback function on PortAudio's thread. Before
 * the library initialises, ALSA and JACK messages are redirected to the log through hooks looked
 * up at run time. The capture stream starts at once, but its callback forwards samples only while
 * capture_on_ is set. Close stops and closes both streams, and Pa_Terminate runs only when
 * Pa_Initialize succeeded.
 */
#include "av_com/auddev/ZVPortAudioBackend.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVLog.h"

namespace {

// PortAudio's device probe wakes ALSA and JACK, which print every failed
// look (about a hundred lines on a machine without a sound card) straight
// to standard error.  Their own message hooks send those lines to the log
// instead.  PortAudio brought both libraries in, so their hooks are looked
// up in the loaded program; a library that is not there is left alone.
extern "C" void ZVAlsaMessage(const char* file, int line, const char* function, int err, const char* format, ...) {
  // The formatted message is cut at 511 characters.
  char text[512] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    (void)vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  // Absent file or function names print as "?" and the text is escaped before it reaches the log.
  ZVLog_Printf(0, "ALSA: %s:%d (%s) %s [%d]", file != nullptr ? file : "?", line, function != nullptr ? function : "?",
               ZVLog_Escape(text).c_str(), err);
}

extern "C" void ZVJackMessage(const char* text) {
  ZVLog_Printf(0, "JACK: %s", ZVLog_Escape(text != nullptr ? text : "").c_str());
}

using ZVAlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using ZVAlsaSetHandler = int (*)(ZVAlsaHandler);
using ZVJackSetFunction = void (*)(void (*)(const char*));

void RouteSoundLibraryMessages() {
  // call_once sets the hooks a single time per process however many back ends are built.
  static std::once_flag once;
  std::call_once(once, [] {
    // RTLD_DEFAULT searches only what is already loaded, so a missing library yields null and
    // nothing is loaded for it.
    if (auto set = reinterpret_cast<ZVAlsaSetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
      (void)set(&ZVAlsaMessage);
    }
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (auto set = reinterpret_cast<ZVJackSetFunction>(dlsym(RTLD_DEFAULT, name))) set(&ZVJackMessage);
    }
  });
}

}  // namespace

ZVPortAudioBackend::ZVPortAudioBackend() {
  // Routed before Pa_Initialize, whose device probe produces the messages.
  RouteSoundLibraryMessages();
  const PaError err = Pa_Initialize();
  initialised_ = err == paNoError;
  if (!initialised_) ZVLog_Printf(0, "PortAudio: initialisation failed: %s\n", Pa_GetErrorText(err));
}

ZVPortAudioBackend::~ZVPortAudioBackend() {
  Close();
  if (initialised_) (void)Pa_Terminate();
}

std::vector<std::string> ZVPortAudioBackend::Devices(bool input) {
  std::vector<std::string> names;
  if (!initialised_) return names;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  // Lists only devices with channels in the asked direction; a device without info is skipped and
  // a null name becomes an empty string.
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
    if (channels > 0) names.emplace_back(info->name != nullptr ? info->name : "");
  }
  return names;
}

std::vector<std::string> ZVPortAudioBackend::InputDevices() { return Devices(true); }
std::vector<std::string> ZVPortAudioBackend::OutputDevices() { return Devices(false); }

bool ZVPortAudioBackend::OpenCapture(const ZVAudioStreamDesc& desc, ZVAudioCaptureFn fn) {
  // Refuses a second capture stream and a system with no default input.
  if (!initialised_ || capture_stream_ != nullptr || Pa_GetDefaultInputDevice() == paNoDevice) return false;
  capture_fn_ = std::move(fn);
  PaStream* stream = nullptr;
  // The frames per callback are left to PortAudio, so frames_per_buffer in the settings plays no
  // part here.
  PaError err = Pa_OpenDefaultStream(&stream, desc.channels, 0, paInt16, desc.sample_rate, paFramesPerBufferUnspecified,
                                     &ZVPortAudioBackend::CaptureCallback, this);
  if (err == paNoError) {
    err = Pa_StartStream(stream);
    // A stream that opens but will not start is closed again, leaving capture_stream_ null.
    if (err != paNoError) (void)Pa_CloseStream(stream);
  }
  if (err != paNoError) {
    ZVLog_Printf(0, "PortAudio: capture stream failed: %s\n", Pa_GetErrorText(err));
    return false;
  }
  capture_stream_ = stream;
  return true;
}

bool ZVPortAudioBackend::OpenPlayback(const ZVAudioStreamDesc& desc, ZVAudioPlaybackFn fn) {
  if (!initialised_ || play_stream_ != nullptr || Pa_GetDefaultOutputDevice() == paNoDevice) return false;
  play_fn_ = std::move(fn);
  // Stored before the stream starts because the playback callback reads its channel count.
  play_desc_ = desc;
  PaStream* stream = nullptr;
  PaError err = Pa_OpenDefaultStream(&stream, 0, desc.channels, paInt16, desc.sample_rate, paFramesPerBufferUnspecified,
                                     &ZVPortAudioBackend::PlaybackCallback, this);
  if (err == paNoError) {
    err = Pa_StartStream(stream);
    if (err != paNoError) (void)Pa_CloseStream(stream);
  }
  if (err != paNoError) {
    ZVLog_Printf(0, "PortAudio: playback stream failed: %s\n", Pa_GetErrorText(err));
    return false;
  }
  play_stream_ = stream;
  return true;
}

bool ZVPortAudioBackend::IsPlaying() {
  return play_stream_ != nullptr && Pa_IsStreamActive(static_cast<PaStream*>(play_stream_)) == 1;
}

void ZVPortAudioBackend::Close() {
  // Each open stream is stopped before it is closed, and its pointer cleared so a second Close
  // does nothing.
  for (void** s : {&capture_stream_, &play_stream_}) {
    if (*s != nullptr) {
      (void)Pa_StopStream(static_cast<PaStream*>(*s));
      (void)Pa_CloseStream(static_cast<PaStream*>(*s));
      *s = nullptr;
    }
  }
  // Reset so a later open starts with capture switched off, as the interface requires.
  capture_on_ = false;
}

int ZVPortAudioBackend::CaptureCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                        unsigned long, void* self) {
  auto* b = static_cast<ZVPortAudioBackend*>(self);
  // A null input buffer or capture switched off delivers nothing; paContinue keeps the stream
  // running either way.
  if (input != nullptr && b->capture_on_ && b->capture_fn_) {
    b->capture_fn_(static_cast<const int16_t*>(input), static_cast<int32_t>(frames));
  }
  return paContinue;
}

int ZVPortAudioBackend::PlaybackCallback(const void*, void* output, unsigned long frames,
                                         const PaStreamCallbackTimeInfo*, unsigned long, void* self) {
  auto* b = static_cast<ZVPortAudioBackend*>(self);
  auto* out = static_cast<int16_t*>(output);
  // Cleared to silence first, so a missing or partial playback function never plays stale samples.
  std::memset(out, 0, frames * static_cast<size_t>(b->play_desc_.channels) * 2);
  if (b->play_fn_) b->play_fn_(out, static_cast<int32_t>(frames));
  return paContinue;
}
