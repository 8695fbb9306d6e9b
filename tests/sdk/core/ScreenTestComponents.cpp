/*
 * Provides the screen tests' capture component and two LZMA screen encoders, registered as
 * built-ins with a component registry, plus the packer and picture maker they use. A test calls
 * Emit on the capture component. Emit queues the frame set and wakes the component's own thread,
 * which builds a frame-set view and calls the frame callback that Start saved. The set then counts
 * as delivered, so WaitDelivered can return. Start must come before Emit, which refuses while not
 * started; Stop, also run by the destructor, joins the thread and drops whatever is still queued.
 */
#include "ScreenTestComponents.h"

#include <lzma.h>

#include <chrono>

#include "av_com/audcodec/CZVLZMACodec_C.h"

namespace {

// Guards g_last across the capture constructor, destructor and Last(), which may run on different
// threads.
std::mutex g_last_lock;
ScreenTestCapture* g_last = nullptr;  // not owned; cleared by its destructor

// Built once on first use and returned by address, so the pointer the registry holds stays valid.
const ZV_COM_OBJ_INFO_* CaptureInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i{};
    ZVFillComObjInfo(&i, kTestScreenCapClsid, "Test screen capture", kZVCatGeneral, 1);
    return i;
  }();
  return &info;
}

// One info record per instantiation; kX86 picks the class id and name of the x86-filtered encoder.
template <bool kX86>
const ZV_COM_OBJ_INFO_* EncoderInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i{};
    ZVFillComObjInfo(&i, kX86 ? kTestScreenLzmaX86Clsid : kTestScreenLzmaClsid,
                     kX86 ? "Test LZMA x86 screen encoder" : "Test LZMA screen encoder", kZVCatDataCodec, 1);
    return i;
  }();
  return &info;
}

// Packs what Encode is given; the system's LZMA codec unpacks it.
template <bool kX86>
class ScreenTestEncoder final : public ZVComponent<ScreenTestEncoder<kX86>, IZVCodecInterface_C> {
 public:
  ScreenTestEncoder()
      : ZVComponent<ScreenTestEncoder<kX86>, IZVCodecInterface_C>(
            EncoderInfo<kX86>(), {IID_IUnknown, kX86 ? kTestScreenLzmaX86Clsid : kTestScreenLzmaClsid}) {}
  // Only encoding is offered: OpenDecoder reports 0 and Decode returns an empty result.
  int32_t OpenEncoder(const void*) override { return 1; }
  int32_t CloseEncoder() override { return 1; }
  int32_t OpenDecoder(const void*) override { return 0; }
  int32_t CloseDecoder() override { return 1; }
  // Returns the packed byte count, or 0 when input or output is missing, the input is empty,
  // packing fails or the packed form exceeds output_size; output is written only after the size
  // check passes.
  int32_t Encode(const ZVCodecEncodeArgs& args) override {
    if (args.data == nullptr || args.length <= 0 || args.output == nullptr) return 0;
    const std::vector<uint8_t> packed = ScreenTestPack(args.data, static_cast<size_t>(args.length), kX86);
    if (packed.empty() || packed.size() > static_cast<size_t>(args.output_size)) return 0;
    std::copy(packed.begin(), packed.end(), args.output);
    return static_cast<int32_t>(packed.size());
  }
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs&) override { return {}; }

  // A null out gives kZV_E_POINTER before anything is allocated.
  static ZVHRESULT Create(ZVComManagerInterface*, const GUID&, void** out) {
    if (out == nullptr) return kZV_E_POINTER;
    *out = static_cast<IZVCodecInterface_C*>(new ScreenTestEncoder<kX86>());
    return kZV_OK;
  }

 private:
  friend class ZVComponent<ScreenTestEncoder<kX86>, IZVCodecInterface_C>;
  // Private, with the base as friend, so only the base class can destroy the object.
  ~ScreenTestEncoder() = default;
};

}  // namespace

void RegisterScreenTestComponents(ZVComManagerInterface* registry) {
  (void)registry->RegisterBuiltIn(kTestScreenCapClsid, &ScreenTestCapture::Create, &CaptureInfo);
  (void)registry->RegisterBuiltIn(kTestScreenLzmaClsid, &ScreenTestEncoder<false>::Create, &EncoderInfo<false>);
  (void)registry->RegisterBuiltIn(kTestScreenLzmaX86Clsid, &ScreenTestEncoder<true>::Create, &EncoderInfo<true>);
}

std::vector<uint8_t> ScreenTestPack(const uint8_t* data, size_t length, bool x86) {
  lzma_options_lzma options{};
  // The fastest preset with a small dictionary: the pictures are small, and
  // hundreds of rectangles are packed under the sanitizers.
  if (lzma_lzma_preset(&options, 0) != 0) return {};
  // A 64 KiB dictionary (1 << 16 = 65536 bytes).
  options.dict_size = 1 << 16;
  // A lone LZMA1 filter used only to encode the properties bytes at offset 1; the x86 filter has
  // no properties to record.
  lzma_filter props{LZMA_FILTER_LZMA1, &options};
  // Room for the header plus one and a half times the input plus 1024, so input that barely
  // compresses still fits: 1000 input bytes give the header plus 2524.
  std::vector<uint8_t> out(kZVLZMAHeaderSize + length + length / 2 + 1024);
  out[0] = x86 ? 1 : 0;
  if (lzma_properties_encode(&props, out.data() + 1) != LZMA_OK) return {};
  // Bytes 6 to 13 hold the unpacked length, least significant byte first: 0x1234 writes 0x34, 0x12
  // and six zeros.
  for (int i = 0; i < 8; ++i) out[6 + i] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (8 * i));
  lzma_filter chain[3];
  size_t n = 0;
  // The x86 filter goes first, so it transforms the bytes before LZMA1 compresses them;
  // LZMA_VLI_UNKNOWN ends the chain.
  if (x86) chain[n++] = {LZMA_FILTER_X86, nullptr};
  chain[n++] = {LZMA_FILTER_LZMA1, &options};
  chain[n] = {LZMA_VLI_UNKNOWN, nullptr};
  // The stream starts after the header; out_pos comes back as the end of the written data, and the
  // vector is cut to it.
  size_t out_pos = kZVLZMAHeaderSize;
  if (lzma_raw_buffer_encode(chain, nullptr, data, length, out.data(), &out_pos, out.size()) != LZMA_OK) return {};
  out.resize(out_pos);
  return out;
}

ScreenTestPicture MakeScreenTestPicture(int32_t width, int32_t height, int bits, uint32_t colours, uint32_t seed) {
  ScreenTestPicture p;
  // An 8-bit picture has colours palette entries, or 256 when colours is 0; a 24-bit one has none.
  // Rows are width or 3 × width bytes, with no padding.
  const uint32_t palette_count = bits == 8 ? (colours != 0 ? colours : 256) : 0;
  const size_t row = bits == 8 ? static_cast<size_t>(width) : static_cast<size_t>(width) * 3;
  p.pixels.resize(row * static_cast<size_t>(height));
  // The seed mixes into the generator state. Every seventh byte advances it by a linear
  // congruential step, and adding i / 64 drifts values across the picture. At 8 bits, each value
  // is reduced modulo the palette size so it indexes an existing entry.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    // Runs of one value with some noise: compressible, but not trivially.
    if (i % 7 == 0) x = x * 1103515245u + 12345u;
    const auto v = static_cast<uint8_t>((x >> 16) + i / 64);
    p.pixels[i] = bits == 8 ? static_cast<uint8_t>(v % palette_count) : v;
  }
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) p.bitmap.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    p.bitmap.push_back(static_cast<uint8_t>(v));
    p.bitmap.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Header words in order: size 40, width, height, a 16-bit 1, the bit depth, a zero word, the
  // pixel byte count, two 2835 words, colours as given (0 is written while 256 entries follow),
  // and a zero word.
  u32(40);
  u32(static_cast<uint32_t>(width));
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(static_cast<uint16_t>(bits));
  u32(0);
  u32(static_cast<uint32_t>(p.pixels.size()));
  u32(2835);
  u32(2835);
  u32(bits == 8 ? colours : 0);
  u32(0);
  // Each entry is a 24-bit value from the index and the seed, with the high byte cleared.
  for (uint32_t i = 0; i < palette_count; ++i) u32((i * 0x010203u + seed) & 0x00FFFFFFu);
  p.bitmap.insert(p.bitmap.end(), p.pixels.begin(), p.pixels.end());
  return p;
}

// ---------------------------------------------------------------- capture

ScreenTestCapture::ScreenTestCapture()
    : ZVComponent<ScreenTestCapture, IZVScreenCapInterface_C>(CaptureInfo(), {IID_IUnknown, kTestScreenCapClsid}) {
  // A later construction replaces this one as what Last() returns.
  std::scoped_lock lock(g_last_lock);
  g_last = this;
}

ScreenTestCapture::~ScreenTestCapture() {
  // Joins the capture thread before the members it uses are destroyed.
  Stop();
  std::scoped_lock lock(g_last_lock);
  // Cleared only if no newer object has taken the slot.
  if (g_last == this) g_last = nullptr;
}

ZVComPtr<ScreenTestCapture> ScreenTestCapture::Last() {
  std::scoped_lock lock(g_last_lock);
  return ZVComPtr<ScreenTestCapture>::Share(g_last);
}

ZVHRESULT ScreenTestCapture::Create(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = static_cast<IZVScreenCapInterface_C*>(new ScreenTestCapture());
  return kZV_OK;
}

// Every call is counted and its parameters kept, even a refused one, which returns 0. The thread
// starts only when none is running, so a repeated Start only replaces the parameters Run copies.
int32_t ScreenTestCapture::Start(const ZVScreenCapStartParam& param) {
  std::scoped_lock lock(mutex_);
  ++starts_;
  start_ = param;
  if (refuse_) return 0;
  if (!started_) {
    started_ = true;
    thread_ = std::jthread([this](std::stop_token st) { Run(st); });
  }
  return 1;
}

void ScreenTestCapture::Stop() {
  // The thread is moved out under the lock and joined after releasing it. Run takes mutex_ to
  // fetch work and count deliveries, so joining while holding it would deadlock.
  std::jthread thread;
  {
    std::scoped_lock lock(mutex_);
    ++stops_;
    started_ = false;
    pending_.clear();
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    wake_.notify_all();
    thread.join();
  }
  // Dropped sets never reach the callback, so the in-flight count is reset and WaitDelivered's
  // waiters are woken.
  std::scoped_lock lock(mutex_);
  in_flight_ = 0;
  delivered_.notify_all();
}

void ScreenTestCapture::Run(std::stop_token st) {
  for (;;) {
    ScreenTestFrames frames;
    ZVScreenCapStartParam start{};
    {
      std::unique_lock lock(mutex_);
      // The stop-aware wait returns false only when stop is requested with nothing queued, which
      // ends the thread. The callback parameters are copied under the lock, so a concurrent Start
      // cannot change them during a delivery.
      if (!wake_.wait(lock, st, [this] { return !pending_.empty(); })) return;
      frames = std::move(pending_.front());
      pending_.pop_front();
      start = start_;
    }
    // The views point into frames, which lives until this iteration ends, past the callback.
    std::vector<ZVScreenBitmap> bitmaps;
    for (const ScreenTestPicture& p : frames.pictures) {
      bitmaps.push_back(ZVScreenBitmap{p.bitmap.data(), static_cast<uint32_t>(p.bitmap.size())});
    }
    const ZVScreenCapFrameSet set{frames.codec_id, frames.rects.data(), static_cast<int32_t>(frames.rects.size()),
                                  frames.area,     bitmaps.data(),      frames.key_frame};
    // Called without mutex_ held, so the callback may call ReSync or RemoteControl on this object
    // without deadlocking.
    if (start.frame_callback != nullptr) start.frame_callback(&set, start.frame_user);
    std::scoped_lock lock(mutex_);
    // Counted only after the callback returns, so WaitDelivered also covers the callback's own
    // work.
    --in_flight_;
    delivered_.notify_all();
  }
}

void ScreenTestCapture::ReSync(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t value5) {
  std::scoped_lock lock(mutex_);
  resync_ = {value1, value2, value3, value4, value5};
}

void ScreenTestCapture::RemoteControl(uint8_t type, const uint8_t* data, uint32_t length) {
  std::scoped_lock lock(mutex_);
  // Copies the bytes, so the caller may release its buffer afterwards.
  controls_.push_back(Control{type, std::vector<uint8_t>(data, data + length)});
}

void ScreenTestCapture::Refuse(bool refuse) {
  std::scoped_lock lock(mutex_);
  refuse_ = refuse;
}

// Wakes the thread after releasing the lock; nothing is queued or counted when not started.
bool ScreenTestCapture::Emit(ScreenTestFrames frames) {
  {
    std::scoped_lock lock(mutex_);
    if (!started_) return false;
    pending_.push_back(std::move(frames));
    ++in_flight_;
  }
  wake_.notify_all();
  return true;
}

bool ScreenTestCapture::WaitDelivered() {
  std::unique_lock lock(mutex_);
  // Returns false if sets are still in flight after 20 seconds.
  return delivered_.wait_for(lock, std::chrono::seconds(20), [this] { return in_flight_ == 0; });
}

// These getters copy under mutex_, so reads stay consistent while the capture thread runs.
ZVScreenCapStartParam ScreenTestCapture::LastStart() {
  std::scoped_lock lock(mutex_);
  return start_;
}

int ScreenTestCapture::Starts() {
  std::scoped_lock lock(mutex_);
  return starts_;
}

int ScreenTestCapture::Stops() {
  std::scoped_lock lock(mutex_);
  return stops_;
}

std::vector<ScreenTestCapture::Control> ScreenTestCapture::Controls() {
  std::scoped_lock lock(mutex_);
  return controls_;
}

std::vector<uint32_t> ScreenTestCapture::LastReSync() {
  std::scoped_lock lock(mutex_);
  return resync_;
}
