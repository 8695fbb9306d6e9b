/*
 * Stands in for a sound card with two threads paced at real time by a Pacer. The capture thread
 * hands each block of frames_per_buffer frames, taken from a parsed WAV image, the generator or
 * silence, to the capture callback. The playback thread pulls blocks from the playback callback
 * and appends them to a WAV file whose header is first written with a zero size. A shared mutex
 * and condition variable wake the capture thread when capture is switched on and the playback
 * thread when WakePlayback ends an idle rest. Close joins both threads before patching the header
 * with the real data size.
 */
#include "av_com/auddev/ZVFileAudioBackend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// Fills the 44-byte PCM WAV header: RIFF size is 36 plus the data bytes, a 16-byte fmt chunk with
// tag 1, byte rate rate x channels x 2 and block size channels x 2; at 11025 Hz mono that is 22050
// and 2.
void WavHeader(uint8_t h[44], int32_t channels, int32_t rate, uint32_t data_bytes) {
  ZVByteWriter w(h, 44);
  w.PutBytes("RIFF", 4);
  w.PutU32(36 + data_bytes);
  w.PutBytes("WAVEfmt ", 8);
  w.PutU32(16);
  w.PutU16(1);
  w.PutU16(static_cast<uint16_t>(channels));
  w.PutU32(static_cast<uint32_t>(rate));
  w.PutU32(static_cast<uint32_t>(rate * channels * 2));
  w.PutU16(static_cast<uint16_t>(channels * 2));
  w.PutU16(16);
  w.PutBytes("data", 4);
  w.PutU32(data_bytes);
}

// Paces a loop at real time: how many frames are due since the start.
class Pacer {
 public:
  explicit Pacer(double rate) : rate_(rate), start_(std::chrono::steady_clock::now()) {}
  uint64_t Due() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    // Frames due is elapsed nanoseconds x rate / 1e9, truncated: 21.8 ms at 11025 Hz gives 240
    // frames.
    return static_cast<uint64_t>(static_cast<double>(ns.count()) * rate_ / 1e9);
  }
  // Sleeps until `frames` are due or a stop is asked.
  void WaitFor(uint64_t frames, std::stop_token& st) {
    // The inverse of Due: the absolute time at which `frames` fall due, so 480 frames at 11025 Hz
    // lie about 43.5 ms after the start.
    const auto at = start_ + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(frames) * 1e9 / rate_));
    ZVMutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so the wait ends only at the deadline or on a stop request; the
    // local mutex and condition variable exist only to get that stoppable timed wait.
    cv.wait_until(lock, st, at, [] { return false; });
  }

 private:
  double rate_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Walks the chunks after the 12-byte RIFF/WAVE prefix; a fmt chunk must come before data, and the
// first data chunk ends the walk.
bool ZVParseWav16(const uint8_t* data, size_t size, ZVWavInfo* out) {
  if (data == nullptr || out == nullptr || size < 12) return false;
  if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  bool have_fmt = false;
  size_t pos = 12;
  // A chunk needs at least its 8-byte id and length; running out of bytes before a data chunk
  // returns false.
  while (size - pos >= 8) {
    const uint8_t* chunk = data + pos;
    const uint64_t length = ZVByteReader(chunk + 4, 4).GetU32();
    const size_t body = pos + 8;
    const size_t present = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || present < 16) return false;
      ZVByteReader fmt(data + body, 16);
      const uint16_t tag = fmt.GetU16();
      out->channels = fmt.GetU16();
      // The top bit is masked so the rate fits a positive int32_t.
      out->sample_rate = static_cast<int32_t>(fmt.GetU32() & 0x7FFFFFFF);
      fmt.Skip(6);  // byte rate and block size follow from the rest
      const uint16_t bits = fmt.GetU16();
      // Refused unless the tag is 1 (PCM), samples are 16 bits, there are 1 to 8 channels and the
      // rate is not zero.
      if (tag != 1 || bits != 16 || out->channels < 1 || out->channels > 8 || out->sample_rate == 0) return false;
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return false;
      // A data chunk whose stated length overruns the buffer keeps what is present, cut to whole
      // frames: 1001 bytes of stereo give 250 frames, 500 samples.
      const uint64_t usable = length < present ? length : present;
      const size_t frame_bytes = static_cast<size_t>(out->channels) * 2;
      const size_t count = static_cast<size_t>(usable / frame_bytes) * out->channels;
      out->samples.resize(count);
      ZVByteReader samples(data + body, count * 2);
      for (int16_t& sample : out->samples) sample = static_cast<int16_t>(samples.GetU16());
      return true;
    }
    // Chunks are padded to an even length.
    const uint64_t next = static_cast<uint64_t>(body) + length + (length & 1);
    // The sum is taken in 64 bits so a length near 4 GiB cannot wrap; a padded end past the buffer
    // rejects the whole image.
    if (next > size) return false;
    pos = static_cast<size_t>(next);
  }
  return false;
}

ZVFileAudioBackend::ZVFileAudioBackend(ZVAudioBackendSettings settings) : settings_(std::move(settings)) {
  // A block size below 1 falls back to the default of 240 frames, since both loops advance time in
  // whole blocks of this size.
  if (settings_.frames_per_buffer < 1) settings_.frames_per_buffer = ZVAudioBackendSettings{}.frames_per_buffer;
}

// Close joins both threads before the members they read are destroyed, and finishes the playback
// file.
ZVFileAudioBackend::~ZVFileAudioBackend() { Close(); }

std::vector<std::string> ZVFileAudioBackend::InputDevices() {
  if (settings_.no_input) return {};
  return {settings_.capture_wav.empty() ? "File capture: generator" : "File capture: " + settings_.capture_wav};
}

std::vector<std::string> ZVFileAudioBackend::OutputDevices() {
  if (settings_.no_output) return {};
  return {settings_.play_file.empty() ? "File playback: discard" : "File playback: " + settings_.play_file};
}

bool ZVFileAudioBackend::OpenCapture(const ZVAudioStreamDesc& desc, ZVAudioCaptureFn fn) {
  // Fails when input is disabled, a capture thread already exists, or the format has no channels
  // or rate; the WAV file is read and parsed before the thread starts, so a bad file fails the
  // open.
  if (settings_.no_input || capture_thread_.joinable() || desc.channels < 1 || desc.sample_rate < 1) return false;
  if (!settings_.capture_wav.empty()) {
    std::FILE* f = std::fopen(settings_.capture_wav.c_str(), "rb");
    if (f == nullptr) {
      ZVLog_Printf(0, "File audio: cannot open capture file %s\n", settings_.capture_wav.c_str());
      return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n = 0;
    // Reads in 64 KiB pieces until the image holds 64 MiB, so it ends a little above that; a
    // longer file is cut and the parser keeps the whole frames read.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (64u << 20))
      bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (!ZVParseWav16(bytes.data(), bytes.size(), &wav_)) {
      ZVLog_Printf(0, "File audio: %s is not a 16-bit PCM WAV file\n", settings_.capture_wav.c_str());
      return false;
    }
    have_wav_ = true;
  }
  capture_desc_ = desc;
  capture_fn_ = std::move(fn);
  // Unless SetCaptureOn has already switched capture on, the new thread first sleeps in its wait
  // for capture_on_.
  capture_thread_ = std::jthread([this](std::stop_token st) { CaptureLoop(st); });
  return true;
}

bool ZVFileAudioBackend::OpenPlayback(const ZVAudioStreamDesc& desc, ZVAudioPlaybackFn fn) {
  if (settings_.no_output || play_thread_.joinable() || desc.channels < 1 || desc.sample_rate < 1) return false;
  if (!settings_.play_file.empty()) {
    // The header goes first with a zero data size; FinishPlayFile rewrites it once play_bytes_ is
    // known.
    play_file_ = std::fopen(settings_.play_file.c_str(), "wb");
    if (play_file_ == nullptr) {
      ZVLog_Printf(0, "File audio: cannot create playback file %s\n", settings_.play_file.c_str());
      return false;
    }
    uint8_t header[44];
    WavHeader(header, desc.channels, static_cast<int32_t>(desc.sample_rate), 0);
    (void)std::fwrite(header, 1, sizeof header, play_file_);
    play_bytes_ = 0;
  }
  play_desc_ = desc;
  play_fn_ = std::move(fn);
  playing_ = true;
  play_thread_ = std::jthread([this](std::stop_token st) { PlaybackLoop(st); });
  return true;
}

void ZVFileAudioBackend::SetCaptureOn(bool on) {
  {
    // capture_on_ changes under wake_mutex_ so a capture thread between its predicate check and
    // its sleep cannot miss the switch.
    std::scoped_lock lock(wake_mutex_);
    capture_on_ = on;
  }
  wake_cv_.notify_all();
}

void ZVFileAudioBackend::WakePlayback() {
  {
    std::scoped_lock lock(wake_mutex_);
    play_wake_ = true;
  }
  wake_cv_.notify_all();
}

void ZVFileAudioBackend::CaptureLoop(std::stop_token st) {
  const int32_t fpb = settings_.frames_per_buffer;
  const int32_t ch = capture_desc_.channels;
  std::vector<int16_t> block(static_cast<size_t>(fpb) * ch);
  Pacer pacer(capture_desc_.sample_rate);
  // ticks runs on while capture is switched off within a run, position does not, so the source
  // resumes where it stopped.
  uint64_t ticks = 0;     // frames of time gone by
  uint64_t position = 0;  // frames of the source delivered
  while (!st.stop_requested()) {
    if (!capture_on_) {
      // A microphone switched off delivers nothing, so there is nothing to
      // pace: sleep until it is switched on, and let time start from there.
      std::unique_lock lock(wake_mutex_);
      if (!wake_cv_.wait(lock, st, [this] { return capture_on_.load(); })) break;
      lock.unlock();
      // A fresh pacer makes the first block due one block after switching on, rather than a burst
      // of every block missed while off.
      pacer = Pacer(capture_desc_.sample_rate);
      ticks = 0;
    }
    // Delivers every whole block now due; after a late wake it catches up in a burst instead of
    // dropping blocks.
    while (ticks + fpb <= pacer.Due() && !st.stop_requested()) {
      ticks += fpb;
      // A microphone switched off delivers nothing; the source starts where
      // it stopped when switched on again, as a recording would.
      if (!capture_on_ || !capture_fn_) continue;
      if (have_wav_) {
        // A file of another channel count gives its first channel to all.
        const size_t file_frames = wav_.samples.size() / wav_.channels;
        for (int32_t i = 0; i < fpb; ++i) {
          const uint64_t frame = position + i;
          const bool inside = frame < file_frames;
          for (int32_t c = 0; c < ch; ++c) {
            int16_t v = 0;
            // Frames past the file's end are silence; when channel counts differ the file's first
            // channel fills every stream channel, so a stereo file into a mono stream reads
            // samples[frame * 2].
            if (inside) v = wav_.channels == ch ? wav_.samples[frame * ch + c] : wav_.samples[frame * wav_.channels];
            block[static_cast<size_t>(i) * ch + c] = v;
          }
        }
      } else if (settings_.generator) {
        settings_.generator(block.data(), fpb, ch, position);
      } else {
        std::fill(block.begin(), block.end(), 0);
      }
      capture_fn_(block.data(), fpb);
      position += fpb;
    }
    // Sleeps until one more block is due, or a stop is requested.
    pacer.WaitFor(ticks + fpb, st);
  }
}

void ZVFileAudioBackend::PlaybackLoop(std::stop_token st) {
  const int32_t fpb = settings_.frames_per_buffer;
  const int32_t ch = play_desc_.channels;
  std::vector<int16_t> block(static_cast<size_t>(fpb) * ch);
  std::vector<uint8_t> bytes(block.size() * 2);
  Pacer pacer(play_desc_.sample_rate);
  // Frames given to the file or dropped since the pacer started, the playback clock's count of
  // work done.
  uint64_t pulled = 0;
  while (!st.stop_requested()) {
    if (RestWhileIdle(st)) {
      // What would have been pulled meanwhile was silence: the file gets it
      // as such, so its timeline is that of a device that never rested, up
      // to the close too.
      const uint64_t due = pacer.Due();
      // The owed silence is cut to whole blocks: with 240-frame blocks, 1000 due and 480 pulled
      // owe 480, and the 40 frames left wait for the loop below.
      const uint64_t owed = due > pulled ? (due - pulled) / fpb * fpb : 0;
      WriteSilence(owed);
      pulled += owed;
      if (st.stop_requested()) break;
    }
    while (pulled + fpb <= pacer.Due() && !st.stop_requested()) {
      // Zeroed first, so a callback that writes nothing, or no callback, gives silence.
      std::fill(block.begin(), block.end(), 0);
      if (play_fn_) play_fn_(block.data(), fpb);
      if (play_file_ != nullptr) {
        ZVByteWriter w(bytes.data(), bytes.size());
        for (const int16_t sample : block) w.PutU16(static_cast<uint16_t>(sample));
        // play_bytes_ counts the bytes fwrite reports, so a short write keeps the final header
        // true to the file.
        play_bytes_ += std::fwrite(bytes.data(), 1, bytes.size(), play_file_);
      }
      pulled += fpb;
    }
    pacer.WaitFor(pulled + fpb, st);
  }
}

bool ZVFileAudioBackend::RestWhileIdle(std::stop_token& st) {
  // With no idle predicate set, playback never rests and pulls blocks at every due time.
  if (!play_idle_) return false;
  std::unique_lock lock(wake_mutex_);
  // Checked under the mutex that WakePlayback takes, so a wake between the
  // check and the wait is not lost.
  if (play_wake_ || !play_idle_()) {
    // A pending wake is taken here as well, so one WakePlayback cancels at most one rest.
    play_wake_ = false;
    return false;
  }
  (void)wake_cv_.wait(lock, st, [this]() ZV_REQUIRES(wake_mutex_) { return play_wake_; });
  play_wake_ = false;
  return true;
}

void ZVFileAudioBackend::WriteSilence(uint64_t frames) {
  if (play_file_ == nullptr) return;
  // Written in pieces of at most 4096 zero bytes; a short write ends the silence at once.
  static const std::array<uint8_t, 4096> kZero{};
  uint64_t bytes = frames * static_cast<uint64_t>(play_desc_.channels) * 2;
  while (bytes > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, kZero.size()));
    const size_t written = std::fwrite(kZero.data(), 1, piece, play_file_);
    play_bytes_ += written;
    if (written != piece) return;
    bytes -= piece;
  }
}

void ZVFileAudioBackend::FinishPlayFile() {
  if (play_file_ == nullptr) return;
  uint8_t header[44];
  // Clamped at 0xFFFFFFD0 so 36 plus the size still fits the 32-bit RIFF length field.
  const uint32_t bytes = play_bytes_ > 0xFFFFFFD0u ? 0xFFFFFFD0u : static_cast<uint32_t>(play_bytes_);
  WavHeader(header, play_desc_.channels, static_cast<int32_t>(play_desc_.sample_rate), bytes);
  // The header is rewritten only when the seek succeeds; otherwise the file keeps its zero sizes.
  if (std::fseek(play_file_, 0, SEEK_SET) == 0) (void)std::fwrite(header, 1, sizeof header, play_file_);
  std::fclose(play_file_);
  play_file_ = nullptr;
}

// Both threads are joined before the file is finished, since the playback thread writes to
// play_file_ while it runs.
void ZVFileAudioBackend::Close() {
  if (capture_thread_.joinable()) {
    capture_thread_.request_stop();
    capture_thread_.join();
  }
  if (play_thread_.joinable()) {
    play_thread_.request_stop();
    play_thread_.join();
  }
  playing_ = false;
  capture_on_ = false;
  FinishPlayFile();
}
