/*
 * Mixes PCM input streams, each keyed by an id, into one output stream that is handed block by
 * block to a callback from a thread paced to the output byte rate. InputData finds or inserts the
 * stream in the id-sorted list, resamples it when its format differs from the output, and writes
 * it into the stream's own ring. MixOnce, on the thread, takes one block from each ready stream,
 * sums them with a gain that backs off while the sum clips, and drops streams whose input stopped.
 * Stream state is shared under lock_, and the thread sleeps on event_ while no stream exists.
 * InputData is refused until Start succeeds; Stop ends the thread and clears every stream.
 */
#include "av_com/auddev/CZVAudioMixer_C.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "av_com/audcodec/CZVResampleFilter_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZVAudioMixer>(); }

constexpr int32_t kBlock = kZVAudioBlockBytes;
constexpr int32_t kSamples = kBlock / 2;
// Floor for SetBufferSize: a request of 1000 bytes becomes 4800.
constexpr int32_t kMinBufferSize = 4800;
// A stream joins the mix once this much has gathered: enough to ride out
// the jitter of the network.
constexpr int32_t kStartBytes = 2400;
// A started stream holding less than one block is dropped once its last input is older than this.
constexpr uint32_t kStreamIdleMs = 500;
// Kind passed to the output callback for a block that mixed at least one stream; a block of pure
// silence is passed with 0.
constexpr int32_t kMixedKind = 15;

}  // namespace

CZVAudioMixer_C::CZVAudioMixer_C(ZVComManagerInterface* registry)
    : ZVComponent(Info(), {IID_IUnknown, CLSID_ZVAudioMixer}), registry_(registry) {
  // Without a registry frames_ stays empty, so Prepare returns 0 and Start fails.
  if (registry != nullptr) frames_ = ZVComPtr<IZVAVFrameManagerInterface_C>::Share(registry->GetAVFrameManager());
}

CZVAudioMixer_C::~CZVAudioMixer_C() { Stop(); }

uint32_t CZVAudioMixer_C::Now() const { return tick_ ? tick_() : ZVGetTickCount_C(); }

ZVComPtr<IZVRingBufferInterface_C> CZVAudioMixer_C::NewRing(int32_t size) {
  ZVComPtr<IZVRingBufferInterface_C> ring;
  // Empty on any failure, including a ring whose Create does not return the size asked for.
  if (registry_ == nullptr || registry_->CreateInstance(CLSID_ZVRingBuffer, ring.OutPtr()) != kZV_OK || !ring) {
    return {};
  }
  if (ring->Create(size) != size) return {};
  return ring;
}

int32_t CZVAudioMixer_C::Prepare(uint32_t out_pcm_flag, ZVAudioMixerOutputCB callback, void* user) {
  // Any running thread is stopped and all streams dropped before the new callback and format take
  // effect.
  Stop();
  callback_ = callback;
  user_ = user;
  out_flag_ = out_pcm_flag;
  out_format_ = {};
  // Without an output format there is no byte rate to pace by.
  if (!frames_ || frames_->GetWaveFormat(out_pcm_flag, &out_format_) == 0) return 0;
  if (out_format_.wBitsPerSample == 0 || out_format_.nChannels == 0 || out_format_.nSamplesPerSec == 0) return 0;
  // Doubled once: a mixer started again keeps its rings the same size.
  if (!doubled_) {
    // The default 14400 becomes 28800; a SetBufferSize(5000) made before the first Start becomes
    // 10000, while one made after it is kept as given.
    buffer_size_ *= 2;
    doubled_ = true;
  }
  event_.Reset();
  started_ = true;
  return 1;
}

int32_t CZVAudioMixer_C::Start(uint32_t out_pcm_flag, ZVAudioMixerOutputCB callback, void* user) {
  if (Prepare(out_pcm_flag, callback, user) == 0) return 0;
  // The thread reads out_format_ and callback_ set by Prepare, so it starts only after them; on
  // failure started_ is cleared so InputData refuses again.
  if (!ZVStartThread(&thread_, [this](std::stop_token st) { Run(st); })) {
    started_ = false;
    ZVLog_Printf(0, "CZVAudioMixer_C: the mixing thread did not start\n");
    return 0;
  }
  return 1;
}

void CZVAudioMixer_C::Stop() {
  // exchange lets a second Stop, such as the destructor's, skip the thread shutdown; the stream
  // list is cleared either way.
  if (started_.exchange(false)) {
    ZVLog_Printf(0, "Mixer Closing!\n");
    if (thread_.joinable()) {
      ZVStopThread(&thread_);
      ZVLog_Printf(0, "m_hThreadMix exit!\n");
    }
  }
  std::scoped_lock lock(lock_);
  streams_.clear();
}

int32_t CZVAudioMixer_C::InputData(int32_t stream_id, const uint8_t* data, int32_t length, uint32_t pcm_flag) {
  ZV_WAVE_FORMAT_ in_format{};
  if (!started_ || !frames_ || frames_->GetWaveFormat(pcm_flag, &in_format) == 0) return 0;
  if (length < 0 || (length > 0 && data == nullptr)) return 0;
  // On the early exits below, an empty call counts as accepted (1) and any other call as refused
  // (0).
  const int32_t refused = length == 0 ? 1 : 0;
  bool overflow = false;
  int32_t result = 0;
  {
    std::scoped_lock lock(lock_);
    // Binary search on id; inserting at the found position keeps streams_ sorted.
    auto it = std::lower_bound(streams_.begin(), streams_.end(), stream_id,
                               [](const std::unique_ptr<Stream>& s, int32_t id) { return s->id < id; });
    Stream* stream = nullptr;
    if (it != streams_.end() && (*it)->id == stream_id) {
      stream = it->get();
    } else {
      // The first stream wakes the sleeping thread (set under the lock, so
      // the thread cannot have checked the list between insert and wake).
      if (streams_.empty()) (void)event_.Set();
      auto made = std::make_unique<Stream>();
      made->id = stream_id;
      made->ring = NewRing(buffer_size_);
      // Returning before the insert leaves no stream behind, so the next input for this id tries
      // again.
      if (!made->ring) return refused;
      stream = made.get();
      streams_.insert(it, std::move(made));
    }
    // The resampler is rebuilt only when the stream's input flag changes; a stream already in the
    // output format keeps no filter.
    if (pcm_flag != stream->last_flag) {
      stream->filter.reset();
      stream->last_flag = pcm_flag;
      if (pcm_flag != out_flag_) {
        ZVComPtr<IZVAVFilterInterface_C> filter;
        if (registry_->CreateInstance(CLSID_ZVAudioResample, filter.OutPtr()) != kZV_OK || !filter) return refused;
        ZVResampleParam param{};
        param.size = sizeof(ZVResampleParam);
        param.out_channels = out_format_.nChannels;
        param.out_rate = static_cast<int32_t>(out_format_.nSamplesPerSec);
        param.in_channels = in_format.nChannels;
        param.in_rate = static_cast<int32_t>(in_format.nSamplesPerSec);
        param.in_pcm_flag = pcm_flag;
        param.out_pcm_flag = out_flag_;
        if (filter->SetParam(&param, sizeof param) == 0 || filter->Open(0, 0) == 0) return refused;
        stream->filter = filter;
      }
    }
    const uint8_t* bytes = data;
    int32_t count = length;
    ZVComPtr<IZVAVFrameInterface_C> converted;
    if (pcm_flag != out_flag_) {
      if (!stream->filter || length == 0) return refused;
      auto in = ZVComPtr<IZVAVFrameInterface_C>::Adopt(
          frames_->WrapBuffer(const_cast<uint8_t*>(data), length, pcm_flag));  // read only
      if (!in) return refused;
      converted = ZVComPtr<IZVAVFrameInterface_C>::Adopt(stream->filter->Convert(in.get()));
      if (!converted || converted->GetData() == nullptr) return refused;
      bytes = converted->GetData();
      // A converted length beyond the frame's buffer is cut to the buffer's size.
      count = std::clamp(converted->GetLength(), 0, static_cast<int32_t>(converted->GetDataSize()));
    }
    IZVRingBufferInterface_C* ring = stream->ring.get();
    const int32_t writable = ring->GetFreeSize();
    // Free space within 960 bytes of the whole ring means it is nearly empty. writable is read
    // before any cushion or discard and alone decides the result.
    if (writable >= buffer_size_ - 960) {
      // A stream starting or restarting gets a cushion of silence first.
      static const std::array<uint8_t, kBlock> kZero{};
      for (int i = 0; i < 10; ++i) (void)ring->Write(kZero.data(), kBlock);
    }
    // With 28800-byte rings, a ring with 960 or fewer bytes free drops 28800 / 1440 = 20 blocks
    // from its oldest end before the new data goes in.
    if (writable <= 960) {
      if (buffer_size_ > 1439) {
        std::array<uint8_t, kBlock> discard;
        for (int32_t i = 0; i < buffer_size_ / 1440; ++i) (void)ring->Read(discard.data(), kBlock);
      }
      overflow = true;
    }
    if (count > 0) (void)ring->Write(bytes, count);
    stream->last_tick = Now();
    result = writable >= count ? 1 : 0;
  }
  if (overflow) ZVLog_Printf(0, "nRingBufWritableSize >= nDataLen\n");
  return result;
}

int32_t CZVAudioMixer_C::SetBufferSize(int32_t, int32_t size, int32_t) {
  const int32_t wanted = std::max(size, kMinBufferSize);
  std::scoped_lock lock(lock_);
  if (wanted == buffer_size_) return 1;
  buffer_size_ = wanted;
  for (auto& s : streams_) {
    ZVComPtr<IZVRingBufferInterface_C> ring = NewRing(wanted);
    if (!ring) continue;
    // Held bytes move to the new ring, cut to its size when it shrinks; a stream whose new ring
    // cannot be made keeps its old ring and size.
    std::vector<uint8_t> old(static_cast<size_t>(s->ring->GetDataSize()));
    const int32_t got = s->ring->Read(old.data(), static_cast<int32_t>(old.size()));
    (void)ring->Write(old.data(), std::min(got, wanted));
    s->ring = ring;
  }
  return 1;
}

bool CZVAudioMixer_C::Idle() {
  std::scoped_lock lock(lock_);
  return streams_.empty();
}

void CZVAudioMixer_C::Run(std::stop_token st) {
  // A stop request sets the event so a sleeping Wait returns at once.
  std::stop_callback wake(st, [this] { event_.Set(); });
  // Bytes per second of output: 16-bit mono at 8000 Hz gives 2 * 1 * 8000 = 16000.
  const int64_t byte_rate =
      static_cast<int64_t>(out_format_.wBitsPerSample / 8) * out_format_.nChannels * out_format_.nSamplesPerSec;
  int64_t sent = 0;
  uint32_t base = Now();
  uint32_t previous = base;
  while (!st.stop_requested()) {
    if (Idle()) {
      // No stream, nothing to mix: blocks of silence would go to an output
      // nobody feeds, every 22 ms.  The first input of a new stream sets the
      // event (counting, so a Set since the check above is kept), and
      // pacing starts afresh from it, as after a clock jump.
      (void)event_.Wait(kZVWaitForever);
      if (st.stop_requested()) break;
      sent = 0;
      base = Now();
      previous = base;
      continue;
    }
    // Milliseconds after base at which the next block is due: 4800 bytes sent at 16000 B/s gives
    // 300.
    int64_t due = byte_rate > 0 ? sent * 1000 / byte_rate : 0;
    const uint32_t now = Now();
    const int32_t step = static_cast<int32_t>(now - previous);
    previous = now;
    if (step > 2000 || step < -2000) {
      // The clock jumped: start pacing afresh rather than burst or stall.
      due = 0;
      base = now;
      sent = 0;
    }
    // The int32 cast keeps base - now right across tick wraparound. With base 1000, now 1250 and
    // due 300, wait is 50 ms; a wait at or below 0 mixes at once to catch up.
    int64_t wait = static_cast<int64_t>(static_cast<int32_t>(base - now)) + due;
    // Long waits are cut to 10 ms so the loop rechecks the clock and the stream list often.
    if (wait > 100) wait = 10;
    if (wait > 0) (void)event_.Wait(static_cast<uint32_t>(wait));
    if (st.stop_requested()) break;
    MixOnce();
    sent += kBlock;
  }
}

void CZVAudioMixer_C::MixOnce() {
  std::array<int16_t, kSamples> block{};
  std::vector<int32_t> reset_lengths;
  int32_t ready = 0;
  {
    std::scoped_lock lock(lock_);
    const uint32_t now = Now();
    std::vector<std::array<int16_t, kSamples>> inputs;
    // Walking backwards lets erase remove the current stream without shifting any stream not yet
    // visited.
    for (size_t k = streams_.size(); k-- > 0;) {
      Stream& s = *streams_[k];
      const int32_t held = s.ring->GetDataSize();
      s.ready = false;
      // started stays set: once a stream has gathered kStartBytes it mixes whenever it holds a
      // block, and before that it gives nothing.
      if (held >= kStartBytes) s.started = true;
      if (!s.started) continue;
      if (held >= kBlock) {
        s.ready = true;
        ++ready;
        std::array<uint8_t, kBlock> bytes;
        (void)s.ring->Read(bytes.data(), kBlock);
        auto& samples = inputs.emplace_back();
        std::memcpy(samples.data(), bytes.data(), kBlock);
      } else if (now - s.last_tick > kStreamIdleMs) {
        reset_lengths.push_back(held);
        streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    if (ready > 0) {
      // g scales every stream down while the sum clips and back up once it
      // no longer does, checked every 80 samples so the level moves
      // smoothly instead of clicking.
      int32_t gain = ready;
      for (int32_t i = 0; i < kSamples; ++i) {
        int32_t s = 0;
        // With three ready streams gain starts at 3, full level; a clip at sample 0 drops it to 2,
        // scaling samples 1 to 79 of each input by 2/3, and a clean sample 80 brings it back to 3.
        for (const auto& in : inputs) s += in[i] * gain / ready;
        if (s < -32768 || s > 32767) {
          s = std::clamp(s, -32768, 32767);
          if (i % 80 == 0 && gain > 1) --gain;
        } else if (i % 80 == 0 && gain < ready) {
          ++gain;
        }
        block[i] = static_cast<int16_t>(s);
      }
    }
  }
  // Logged after the lock is released, like the overflow log in InputData.
  for (int32_t held : reset_lengths) ZVLog_Printf(0, "*********Reset INDSTREAM! nDataLen:%d\n", held);
  // A block goes out on every pass, as all-zero silence with kind 0 when no stream was ready.
  if (callback_ != nullptr && frames_) {
    if (IZVAVFrameInterface_C* frame =
            frames_->WrapBuffer(reinterpret_cast<uint8_t*>(block.data()), kBlock, out_flag_)) {
      (void)callback_(frame, user_, ready > 0 ? kMixedKind : 0, this);
      frame->Release();
    }
  }
}

ZVHRESULT CZVAudioMixer_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = static_cast<IZVAudioMixerInterface_C*>(new CZVAudioMixer_C(registry));
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVAudioMixer_C_GetComObjInfo() { return Info(); }

ZVComBuiltInProvider CZVAudioMixer_C_BuiltIn() {
  return {CLSID_ZVAudioMixer, CZVAudioMixer_C_CreateInstance, CZVAudioMixer_C_GetComObjInfo};
}
