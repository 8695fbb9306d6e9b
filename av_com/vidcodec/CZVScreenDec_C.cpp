#include "av_com/vidcodec/CZVScreenDec_C.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

namespace {

constexpr uint32_t kGapWaitMs = 100;
constexpr int32_t kNoSeq = -1;
// Room beyond the region's 24-bit pixels that a codec may write.
constexpr int64_t kPixelSlack = 10240;

struct Packet {
  std::vector<uint8_t> bytes;
  int32_t value = 0;
  uint32_t source_id = 0;
  int32_t seq = kNoSeq;
};

struct DecoderItem {
  IZVCodecInterface_C* codec;  // one reference
  int32_t codec_id;
};

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Packets a member sends are logged one by one for the first few of each
// way they fail, then one line in kDropLineEvery with the count so far:
// a flood of surplus or broken packets writes a few lines, not one each.
constexpr uint64_t kDropLinesEach = 16;
constexpr uint64_t kDropLineEvery = 1000;

// Counts one more; the count when it is to be logged, else 0.
uint64_t CountForLog(std::atomic<uint64_t>& counter) {
  const uint64_t count = counter.fetch_add(1) + 1;
  return count <= kDropLinesEach || count % kDropLineEvery == 0 ? count : 0;
}

}  // namespace

struct CZVScreenDec_C {
  std::list<Packet> queue ZV_GUARDED_BY(lock);
  CZVLocker_C lock;
  ZVVideoCodecParam param{};          // decode thread
  std::vector<DecoderItem> decoders;  // decode thread
  std::atomic<bool> running{false};   // started, with or without a thread of its own
  CZVEvent_C event;
  CZVEvent_C stop_event;  // cuts the gap wait short at destruction
  ZVScreenFrameCallback callback = nullptr;
  void* user = nullptr;
  int32_t last_seq ZV_GUARDED_BY(lock) = kNoSeq;
  ZVComManagerInterface* registry = nullptr;
  const CZOvaPtrArray_C* codec_list = nullptr;
  I_SCREEN_DEC_FRAME frame{};  // decode thread
  I_RGBQUAD palette[kZVScreenMaxPalette] = {};
  bool manual = false;
  // Packets that failed, by how (see CountForLog).
  std::atomic<uint64_t> queue_full{0};
  std::atomic<uint64_t> bad_heads{0};
  std::atomic<uint64_t> no_decoder{0};
  std::atomic<uint64_t> bad_regions{0};
  // Last: stopped and joined before the members it uses go.
  std::jthread thread;
};

namespace {

IZVCodecInterface_C* ScreenDecode(CZVScreenDec_C* d, int32_t codec_id, int32_t width, int32_t height) {
  for (const DecoderItem& item : d->decoders) {
    if (item.codec_id == codec_id) return item.codec;
  }
  GUID clsid{};
  if (!CZVVideoDec_GetCodecGuid(d->codec_list, codec_id, &clsid)) {
    if (const uint64_t count = CountForLog(d->no_decoder)) {
      ZVLog_Printf(0, "ScreenDecode: no decoder for codec[%d], packet dropped (%llu so far)", codec_id,
                   static_cast<unsigned long long>(count));
    }
    return nullptr;
  }
  void* object = nullptr;
  if (d->registry == nullptr || d->registry->CreateInstance(clsid, &object) != kZV_OK || object == nullptr) {
    ZVLog_Printf(0, "ScreenDecode: Create Decoder[%d] failed!!", codec_id);
    return nullptr;
  }
  auto* codec = static_cast<IZVCodecInterface_C*>(object);
  d->param.width = width;
  d->param.height = height;
  if (codec->OpenDecoder(&d->param) == 0) {
    codec->Release();
    ZVLog_Printf(0, "ScreenDecode: Failed to OpenDecoder[%d] !!", codec_id);
    return nullptr;
  }
  d->decoders.push_back({codec, codec_id});
  return codec;
}

void DecodePacket(CZVScreenDec_C* d, const Packet& packet) {
  const uint8_t* data = packet.bytes.data();
  const size_t length = packet.bytes.size();
  ZVScreenPacketHead head;
  if (!ZVScreenReadHead(data, length, &head)) return;  // checked when queued
  I_SCREEN_DEC_FRAME& f = d->frame;
  f.source_id = packet.source_id;
  f.bits_per_pixel = head.bits_per_pixel;
  f.palette = d->palette;
  f.palette_count = static_cast<int32_t>(head.palette_count);
  if (head.bits_per_pixel != 24) {
    // The head reader refuses more entries than the buffer holds.
    memcpy(d->palette, data + head.palette_offset, static_cast<size_t>(head.palette_count) * sizeof(I_RGBQUAD));
  }
  IZVCodecInterface_C* codec = ScreenDecode(d, head.codec_id, head.width, head.height);
  if (codec == nullptr) return;

  size_t position = head.regions_offset;
  int32_t delivered = 0;
  int32_t skipped = 0;
  bool cut = false;
  for (int32_t i = 0; i < head.region_count && position < length; ++i) {
    ZVScreenRegion region;
    if (!ZVScreenReadRegion(data, length, &position, &region)) {
      cut = true;  // over the limits or running past the packet: nothing behind it can be found
      break;
    }
    const int64_t pixels = static_cast<int64_t>(region.width) * region.height * 3;
    const int64_t size = pixels + kPixelSlack;
    // Zeroed, so bytes a codec leaves unwritten never carry old memory.
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
    if (!buffer) {
      ++skipped;
      continue;
    }
    f.valid = 1;
    f.width = head.width;
    f.height = head.height;
    f.x = region.x;
    f.y = region.y;
    f.region_width = region.width;
    f.region_height = region.height;
    f.pixel_bytes = static_cast<int32_t>(pixels);
    f.pixels = buffer.get();
    ZVCodecDecodeArgs args;
    args.data = region.data;
    args.length = static_cast<int32_t>(region.data_length);
    args.output = buffer.get();
    args.output_size = static_cast<int32_t>(size);
    args.width = region.width;
    args.height = region.height;
    // A region the codec cannot unpack is left out; the regions after it
    // are whole and still shown.
    if (codec->Decode(args).bytes <= 0) {
      ++skipped;
      continue;
    }
    if (d->callback != nullptr) d->callback(&f, d->user);
    ++delivered;
  }
  f.pixels = nullptr;
  if (cut || skipped != 0) {
    if (const uint64_t count = CountForLog(d->bad_regions)) {
      ZVLog_Printf(0,
                   "CZVScreenDec_DecodePacket source[%u] codec[%d]: %d of %d regions shown, %d not decoded%s (%llu "
                   "such packets so far)",
                   packet.source_id, head.codec_id, delivered, head.region_count, skipped,
                   cut ? ", packet cut at a bad region" : "", static_cast<unsigned long long>(count));
    }
  }
}

ZVScreenDecStep Pass(CZVScreenDec_C* d) {
  Packet packet;
  bool more;
  {
    std::scoped_lock lock(d->lock);
    if (d->queue.empty()) {
      d->event.Reset();
      return ZVScreenDecStep::kEmpty;
    }
    const Packet& front = d->queue.front();
    if (front.bytes[0] != kZVScreenCodecSequenced) {
      d->last_seq = kNoSeq;
    } else {
      const int32_t s = front.seq;
      if (s != kNoSeq && d->last_seq != kNoSeq &&
          static_cast<int32_t>(static_cast<uint32_t>(s) - static_cast<uint32_t>(d->last_seq)) >= 2 &&
          static_cast<int32_t>(d->queue.size()) < kZVScreenGapAcceptCount) {
        d->event.Reset();
        return ZVScreenDecStep::kHeld;
      }
      d->last_seq = s;
    }
    packet = std::move(d->queue.front());
    d->queue.pop_front();
    more = !d->queue.empty();
  }
  DecodePacket(d, packet);
  // The event counts wake-ups; keep one pending while packets wait.
  if (more) d->event.Set();
  return ZVScreenDecStep::kDecoded;
}

void DecodeLoop(std::stop_token st, CZVScreenDec_C* d) {
  // Both events: a stop also cuts the gap wait short.
  std::stop_callback wake(st, [d] {
    d->event.Set();
    d->stop_event.Set();
  });
  while (!st.stop_requested()) {
    // Every packet queued and the stop set the event: no time-out needed.
    (void)d->event.Wait(kZVWaitForever);
    if (st.stop_requested()) break;
    // A gap: give the missing packets time to arrive.
    if (Pass(d) == ZVScreenDecStep::kHeld) d->stop_event.Wait(kGapWaitMs);
  }
}

}  // namespace

int32_t CZVScreenDec_GetPacketSeq(const uint8_t* packet, int32_t length) {
  if (packet == nullptr || length < kZVVideoTrailerSize || packet[0] != kZVScreenCodecSequenced) return kNoSeq;
  const std::optional<ZVVideoTrailer> trailer = ZVVideoReadTrailer(packet, static_cast<size_t>(length));
  return trailer ? trailer->sequence : kNoSeq;
}

CZVScreenDec_C* CZVScreenDec_Create(ZVComManagerInterface* registry, const CZOvaPtrArray_C* codec_list,
                                    ZVScreenFrameCallback callback, void* user) {
  auto* d = new (std::nothrow) CZVScreenDec_C;
  if (d == nullptr) return nullptr;
  d->registry = registry;
  d->codec_list = codec_list;
  d->callback = callback;
  d->user = user;
  return d;
}

bool CZVScreenDec_InputData(CZVScreenDec_C* d, uint32_t source_id, const uint8_t* packet, int32_t length,
                            int32_t value) {
  if (d == nullptr) return false;
  if (!d->running.load()) {
    d->event.Reset();
    d->running.store(true);
    if (!d->manual && !ZVStartThread(&d->thread, [d](std::stop_token st) { DecodeLoop(st, d); })) {
      d->running.store(false);
      ZVLog_Printf(0, "CZVScreenDec_InputData: decode thread not started");
      return false;
    }
  }
  ZVScreenPacketHead head;
  if (packet == nullptr || length <= 0 || length > kZVScreenMaxPacket ||
      !ZVScreenReadHead(packet, static_cast<size_t>(length), &head)) {
    if (const uint64_t count = CountForLog(d->bad_heads)) {
      ZVLog_Printf(0, "CZVScreenDec_InputData source[%u]: packet of %d bytes dropped, no valid head (%llu so far)",
                   source_id, length, static_cast<unsigned long long>(count));
    }
    return false;
  }
  Packet p;
  p.value = value;
  p.source_id = source_id;
  p.seq = CZVScreenDec_GetPacketSeq(packet, length);
  bool queued = false;
  bool full = false;
  {
    std::scoped_lock lock(d->lock);
    if (static_cast<int32_t>(d->queue.size()) >= kZVScreenQueueLimit) {
      full = true;
    } else {
      p.bytes.assign(packet, packet + length);
      auto at = d->queue.end();
      bool duplicate = false;
      if (p.seq != kNoSeq) {
        const uint32_t s = static_cast<uint32_t>(p.seq);
        int32_t previous = kNoSeq;
        for (auto it = d->queue.begin(); it != d->queue.end(); ++it) {
          if (it->seq == p.seq) {
            duplicate = true;
            break;
          }
          // Never in front of a packet without a number: that would move
          // a packet of this codec ahead of an older one of another.
          const uint32_t c = static_cast<uint32_t>(it->seq);
          if (it->seq != kNoSeq && (previous == kNoSeq || static_cast<uint32_t>(previous) < s) && s < c) {
            at = it;
            break;
          }
          previous = it->seq;
        }
      }
      if (!duplicate) {
        d->queue.insert(at, std::move(p));
        queued = true;
      }
    }
  }
  if (full) {
    if (const uint64_t count = CountForLog(d->queue_full)) {
      ZVLog_Printf(0, "CZVScreenDec_InputData source[%u]: queue full, packet dropped (%llu so far)", source_id,
                   static_cast<unsigned long long>(count));
    }
  }
  if (queued) d->event.Set();
  return queued;
}

void CZVScreenDec_Destroy(CZVScreenDec_C* d) {
  if (d == nullptr) return;
  d->running.store(false);
  ZVStopThread(&d->thread);
  {
    std::scoped_lock lock(d->lock);
    d->queue.clear();
  }
  for (DecoderItem& item : d->decoders) item.codec->Release();
  d->decoders.clear();
  delete d;
}

void CZVScreenDec_SetManualStepping(CZVScreenDec_C* d, bool manual) { d->manual = manual; }

ZVScreenDecStep CZVScreenDec_Step(CZVScreenDec_C* d) {
  if (!d->manual) return ZVScreenDecStep::kEmpty;
  return Pass(d);
}

int32_t CZVScreenDec_GetQueuedSequences(CZVScreenDec_C* d, int32_t* out, int32_t max) {
  std::scoped_lock lock(d->lock);
  int32_t n = 0;
  for (const Packet& p : d->queue) {
    if (n < max && out != nullptr) out[n] = p.seq;
    ++n;
  }
  return n;
}
