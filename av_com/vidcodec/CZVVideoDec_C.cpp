/*
 * Receives the video packets of one user and channel, keeps them ordered by the sequence number in
 * their trailer, and decodes them one at a time on a decode thread or in manual steps. Each
 * picture goes to the callback, paced by the packets' time deltas. AddPacket runs on the receiving
 * thread: it updates the rate statistics, tracks key frames and inserts under list_lock. Pass
 * holds back on a sequence gap until enough has queued, then skips to a key frame or asks for one,
 * decodes one packet and waits before DeliverPicture. StartDec must run before packets are taken,
 * and StopDec joins the thread before clearing the list, the picture and the decoder.
 */
#include "av_com/vidcodec/CZVVideoDec_C.h"

#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/video/ZVAVFrameInterface.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

constexpr uint32_t kKeyRequestSpacingMs = 3000;  // at most one key-frame request per this
constexpr uint32_t kReopenHoldOffMs = 3000;      // a decoder that failed to open is not tried again sooner
// Length of the rate window; AddPacket halves the window's packet count to get packets per second.
constexpr uint32_t kStatWindowMs = 2000;
// GetStatistics reports zero rates once the last window started longer ago than this.
constexpr uint32_t kStatMaxAgeMs = 5000;
// The loss percentage is recomputed at most once per this interval.
constexpr uint32_t kLossReportMs = 5000;
constexpr uint32_t kLateWindow = 60;  // a sequence this far behind is late; further means the sender restarted
// Larger forward jumps in sequence number are not counted as loss.
constexpr uint32_t kMaxCountedGap = 30;
// Marks a packet without a sequence number, or no last decoded packet.
constexpr int32_t kNoSeq = -1;

// One queued packet as it arrived (codec, width, height, frame type, data,
// trailer), followed by zeroed padding for the codec library.
struct Entry {
  std::unique_ptr<uint8_t[]> bytes;
  int32_t length = 0;

  // -1 when the packet is shorter than the trailer or has no readable trailer.
  int32_t Seq() const { return CZVVideoDec_GetPacketSeq(bytes.get(), length); }
  // The length check keeps a short packet from being read past its end.
  bool IsKey() const {
    return length > static_cast<int32_t>(kZVVideoFrameTypeAt) && bytes[kZVVideoFrameTypeAt] == kZVVideoKeyFrameType;
  }
};

std::unique_ptr<Entry> MakeEntry(const uint8_t* packet, int32_t length) {
  auto e = std::make_unique<Entry>();
  // nothrow turns an allocation failure into a null return, which AddPacket reports as kNoMemory.
  e->bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length) + kZVVideoDecPadding]);
  if (!e->bytes) return nullptr;
  memcpy(e->bytes.get(), packet, static_cast<size_t>(length));
  memset(e->bytes.get() + length, 0, kZVVideoDecPadding);
  e->length = length;
  return e;
}

// Pointer truncated to 32 bits, used only for %x in log lines.
unsigned Hex(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

struct CZVVideoDec_C {
  std::atomic<uint32_t> user_id{0};
  std::atomic<int32_t> channel{0};
  // Created through the registry by DetectVidCodec; released when the codec or size changes and by
  // StopDec.
  IZVCodecInterface_C* decoder ZV_GUARDED_BY(decoder_lock) = nullptr;  // one reference
  ZVVideoCodecParam param ZV_GUARDED_BY(decoder_lock){};
  std::atomic<uint8_t> decode_option{0};
  std::list<std::unique_ptr<Entry>> list ZV_GUARDED_BY(list_lock);
  CZVLocker_C list_lock;
  std::atomic<bool> running{false};  // started, with or without a thread of its own
  CZVEvent_C event;
  CZVEvent_C pace_event;  // only to sleep on, so a stop cuts the sleep short

  // Receive statistics: written by the receiving thread, read by others.
  std::atomic<uint32_t> window_start{0};
  // Starts at 1 and AddPacket keeps it at least 1; only GetStatistics sets it to 0, when the
  // figures are stale.
  std::atomic<int32_t> pps{1};
  std::atomic<int32_t> window_packets{0};
  std::atomic<int32_t> kbps{0};
  std::atomic<int64_t> window_bytes{0};

  // Loss statistics: the decode thread's, the percentage read by others.
  std::atomic<int32_t> lost{0};
  // Sequence number the current loss count is measured from; 0 means counting has not begun.
  uint32_t base = 0;
  std::atomic<int32_t> loss_percent{0};
  // Tick of the last loss report, set by StartDec and CountLoss.
  uint32_t report_tick = 0;

  int32_t capacity = kZVVideoDecCapacity;
  std::atomic<int32_t> delay{kZVVideoDecDefaultDelay};
  // The newest decoded picture not yet delivered; its user data holds the Entry it was decoded
  // from.
  IZVAVFrameInterface_C* picture = nullptr;  // decode thread
  std::atomic<int32_t> last_seq{kNoSeq};     // written under list_lock
  ZVVideoPictureCallback callback = nullptr;
  void* user = nullptr;
  ZVComManagerInterface* registry = nullptr;
  const CZOvaPtrArray_C* codec_list = nullptr;
  uint32_t out_format = 0;
  std::atomic<bool> key_request{false};
  std::atomic<uint32_t> last_request_tick{0};
  ZVMutex request_mutex;  // the receiving and the decode thread both raise requests
  std::atomic<bool> key_received{false};
  // Together with failed_once, this keeps DetectVidCodec from retrying a failed open within
  // kReopenHoldOffMs.
  uint32_t fail_tick ZV_GUARDED_BY(decoder_lock) = 0;
  bool failed_once = false;
  std::atomic<bool> no_decode{false};
  CZVLocker_C decoder_lock;

  // Clock used by every timing decision; SetTickSource replaces it for tests.
  std::atomic<ZVVideoDecTickFn> tick{ZVGetTickCount_C};
  bool manual = false;
  int32_t spent_a = 0;      // ms spent handing out the previous picture
  int32_t oversleep_b = 0;  // excess of the previous pacing sleep
  // Last: stopped and joined before the members it uses go.
  std::jthread thread;

  // The clock is loaded on each call, so a new tick source takes effect at once.
  uint32_t Now() const { return tick.load()(); }
};

namespace {

// The mutex makes the spacing check and the store one step for both threads. The subtraction is
// unsigned: with the last request at 10000, a call at 12000 is refused and one at 13001 raises the
// request. After start the tick is 0, so the first ask passes once the clock is past 3000.
void AskKeyFrame(CZVVideoDec_C* h, uint32_t now) {
  std::scoped_lock lock(h->request_mutex);
  if (now - h->last_request_tick.load() > kKeyRequestSpacingMs) {
    h->key_request.store(true);
    h->last_request_tick.store(now);
  }
}

// report_tick is left alone; StartDec sets it after calling this.
void ResetStatistics(CZVVideoDec_C* h) {
  h->window_start.store(0);
  h->pps.store(1);
  h->window_packets.store(0);
  h->kbps.store(0);
  h->window_bytes.store(0);
  h->lost.store(0);
  h->base = 0;
  h->loss_percent.store(0);
}

// The list is swapped out under the lock, so the entries are freed after it is released.
std::list<std::unique_ptr<Entry>> TakeAll(CZVVideoDec_C* h) {
  std::list<std::unique_ptr<Entry>> all;
  std::scoped_lock lock(h->list_lock);
  all.swap(h->list);
  return all;
}

// Frees the Entry that travels with the picture before dropping the picture's reference.
void ReleasePicture(CZVVideoDec_C* h) {
  if (h->picture == nullptr) return;
  delete static_cast<Entry*>(h->picture->GetUserData());
  h->picture->SetUserData(nullptr);
  h->picture->Release();
  h->picture = nullptr;
}

// Returns false when not started; true also covers packets taken but deliberately not queued.
bool AddPacket(CZVVideoDec_C* h, const uint8_t* packet, int32_t length, uint32_t user_id, int32_t channel,
               uint8_t option) {
  if (!h->running.load()) return false;
  // OnRcvData has already checked that the packet holds a full header.
  const ZVVideoPicture picture = ZVVideoReadPicture(packet, static_cast<size_t>(length));
  const uint16_t width = picture.width;
  const uint16_t height = picture.height;
  const bool key = picture.frame_type == kZVVideoKeyFrameType;
  const uint32_t now = h->Now();

  h->window_packets.fetch_add(1);
  // Only payload bytes count toward the rate, not the header.
  h->window_bytes.fetch_add(length - kZVVideoPacketHeaderSize);
  if (h->window_start.load() == 0) h->window_start.store(now);
  // At most once per window: for example, 300 packets and 512000 bytes in a window give pps 150
  // and kbps 2000. The counters then restart from now.
  if (now - h->window_start.load() >= kStatWindowMs) {
    const int32_t pps = h->window_packets.load() / 2;
    h->pps.store(pps < 1 ? 1 : pps);
    h->kbps.store(static_cast<int32_t>(h->window_bytes.load() / 256));
    h->window_packets.store(0);
    h->window_bytes.store(0);
    h->window_start.store(now);
  }
  // The newest ids and option are what logs, the callback and the next decode use.
  h->user_id.store(user_id);
  h->channel.store(channel);
  h->decode_option.store(option);

  // A viewer who has no key frame yet asks at its first packet: waiting for
  // several would add their time to the wait for the first picture.
  if (!key && !h->key_received.load()) AskKeyFrame(h, now);
  // A key frame cancels any pending request and opens the stream for non-key packets.
  if (key) {
    h->key_request.store(false);
    h->key_received.store(true);
  } else if (!h->key_received.load()) {
    // Dropped, not queued, yet reported as taken.
    return true;  // nothing can be decoded before a key frame
  }
  // In no-decode mode only the size is recorded, for GetStatistics; nothing is queued.
  if (h->no_decode.load()) {
    std::scoped_lock lock(h->decoder_lock);
    h->param.width = width;
    h->param.height = height;
    return true;
  }

  // Entries moved here are freed when the function returns, outside list_lock.
  std::list<std::unique_ptr<Entry>> dropped;
  std::unique_ptr<Entry> entry;
  enum { kQueued, kFull, kLate, kDuplicate, kNoMemory } outcome = kQueued;
  int32_t full_count = 0;
  int32_t seq = kNoSeq;
  {
    std::scoped_lock lock(h->list_lock);
    const int32_t n = static_cast<int32_t>(h->list.size());
    const int32_t c = h->capacity;
    // Up to capacity for every packet, a fifth more for key frames: a key
    // frame is what a full list needs to recover.
    if (!((key || n < c) && c * 12 > n * 10)) {
      outcome = kFull;
      full_count = n;
      bool key_queued = false;
      for (const auto& e : h->list) key_queued = key_queued || e->IsKey();
      // When the list is full but holds a key frame, everything ahead of the first key frame is
      // dropped so decoding can resume from it. The new packet is still refused, and without a
      // queued key nothing is dropped.
      if (key_queued) {
        while (!h->list.front()->IsKey()) {
          dropped.push_back(std::move(h->list.front()));
          h->list.pop_front();
        }
      }
    } else {
      entry = MakeEntry(packet, length);
      if (!entry) {
        outcome = kNoMemory;
      } else {
        seq = entry->Seq();
        const int32_t last = h->last_seq.load();
        // A packet behind the last decoded one within 60 is late and dropped, for example last
        // 1000 and seq 950. From further back, for example seq 100, the sender is taken to have
        // restarted: the whole list is dropped, last_seq is cleared and the packet is queued.
        if (seq != kNoSeq && last != kNoSeq && static_cast<uint32_t>(last) > static_cast<uint32_t>(seq)) {
          if (static_cast<uint32_t>(last) - static_cast<uint32_t>(seq) <= kLateWindow) {
            outcome = kLate;
          } else {
            dropped.splice(dropped.end(), h->list);
            h->last_seq.store(kNoSeq);
          }
        }
        if (outcome == kQueued) {
          auto at = h->list.end();
          if (seq != kNoSeq) {
            const uint32_t s = static_cast<uint32_t>(seq);
            uint32_t previous = static_cast<uint32_t>(kNoSeq);
            // Sorted insert before the first entry greater than s. Entries without a sequence
            // number compare as 0xFFFFFFFF, so numbered packets go before them. For a list 5, 7,
            // 9, s = 8 goes before 9 and s = 10 goes to the end. An equal number met before that
            // point is a duplicate.
            for (auto it = h->list.begin(); it != h->list.end(); ++it) {
              const uint32_t current = static_cast<uint32_t>((*it)->Seq());
              if (current == s) {
                outcome = kDuplicate;
                break;
              }
              if ((previous == static_cast<uint32_t>(kNoSeq) || previous < s) && s < current) {
                at = it;
                break;
              }
              previous = current;
            }
          }
          if (outcome == kQueued) h->list.insert(at, std::move(entry));
        }
      }
    }
  }
  // Full and out-of-memory return false; late and duplicate packets return true although they were
  // not queued.
  switch (outcome) {
    case kFull:
      ZVLog_Printf(0, "Video Buffer Full [%d/%d], user:%u/%d", h->capacity, full_count, user_id, channel);
      return false;
    case kLate:
      ZVLog_Printf(0, "RcvVideoData But Not Add List, UserID[%u] Channel[%d] PackID[%u]", user_id, channel,
                   static_cast<uint32_t>(seq));
      return true;
    case kDuplicate:
      ZVLog_Printf(0, "Rcv Video Data But not Add List, UserID[%u] Channel[%d] PackID[%u]", user_id, channel,
                   static_cast<uint32_t>(seq));
      return true;
    case kNoMemory:
      ZVLog_Printf(0, "CZVVideoDec_AddPacket no memory for %d bytes", length);
      return false;
    case kQueued:
      break;
  }
  // The decode loop is woken only when a packet was actually queued.
  h->event.Set();
  return true;
}

// Under the decoder lock.  opening_key: the packet that asks is a key frame,
// so the new decoder can start with it.
bool DetectVidCodec(CZVVideoDec_C* h, int32_t codec, int32_t width, int32_t height, bool opening_key)
    ZV_REQUIRES(h->decoder_lock) {
  ZVVideoCodecParam& p = h->param;
  // Same codec and size: the open decoder is kept.
  if (h->decoder != nullptr && p.codec_mode == codec && p.width == width && p.height == height) return true;
  // Any other change releases the old decoder before the hold-off check, so during a hold-off
  // packets find no decoder and are skipped.
  if (h->decoder != nullptr) {
    h->decoder->Release();
    h->decoder = nullptr;
  }
  const uint32_t now = h->Now();
  if (h->failed_once && now - h->fail_tick < kReopenHoldOffMs) return false;
  ZVLog_Printf(0, "CZVVideoDec_DetectVidCodec changed: Codec [%d==>%d] Size[%d * %d==>%d * %d],this:0x%x", p.codec_mode,
               codec, p.width, p.height, width, height, Hex(h));
  p.codec_mode = codec;
  p.width = width;
  p.height = height;
  p.out_csp = h->out_format;
  GUID clsid{};
  // An unlisted codec does not set failed_once, so it is looked up again on every packet.
  if (!CZVVideoDec_GetCodecGuid(h->codec_list, codec, &clsid)) {
    ZVLog_Printf(0, "VideoDecode: Not Register Decoder[%d]!!", codec);
    return false;
  }
  ZVLog_Printf(0, "-------OpenDecoder[%d] Size[%d * %d],this:0x%x", codec, width, height, Hex(h));
  void* object = nullptr;
  if (h->registry == nullptr || h->registry->CreateInstance(clsid, &object) != kZV_OK || object == nullptr) {
    ZVLog_Printf(0, "VideoDecode: Create Decoder[%d] failed!!", codec);
    // After a failure the recorded codec is 0 and the hold-off starts.
    p.codec_mode = 0;
    h->fail_tick = now;
    h->failed_once = true;
    return false;
  }
  h->decoder = static_cast<IZVCodecInterface_C*>(object);
  if (h->decoder->OpenDecoder(&p) != 0) {
    ZVLog_Printf(0, "VideoDecode: OpenDecoder OK!!");
    // A new decoder can start only at a key frame.  When the packet that
    // opened it is one, the stream goes on from it: what follows stays
    // wanted and its sequence number stays the last decoded, so a gap right
    // behind it is still seen.
    if (!opening_key) {
      h->key_received.store(false);
      h->last_seq.store(kNoSeq);
    }
    {
      std::scoped_lock lock(h->request_mutex);
      h->key_request.store(false);
      h->last_request_tick.store(0);
    }
  } else {
    h->decoder->Release();
    h->decoder = nullptr;
    ZVLog_Printf(0, "VideoDecode: Failed to OpenDecoder[%d] user[%u/%d] !!", codec, h->user_id.load(),
                 h->channel.load());
    p.codec_mode = 0;
    h->fail_tick = now;
    h->failed_once = true;
  }
  return h->decoder != nullptr;
}

void CountLoss(CZVVideoDec_C* h, int32_t seq, int32_t last) {
  // Packets without a sequence number say nothing about loss.
  if (seq == kNoSeq) return;
  const uint32_t s = static_cast<uint32_t>(seq);
  if (last != kNoSeq) {
    // The gap is unsigned: last 10 and seq 14 gives a gap of 4 and 3 lost. Backward steps and
    // jumps above 30 add nothing.
    const uint32_t gap = s - static_cast<uint32_t>(last);
    if (gap >= 2 && gap <= kMaxCountedGap) h->lost.fetch_add(static_cast<int32_t>(gap - 1));
  }
  const uint32_t now = h->Now();
  // Counting restarts at s when no base is set or the sequence went below it.
  if (h->base != 0 && s >= h->base) {
    if (now - h->report_tick >= kLossReportMs && s != h->base) {
      // For example, 6 lost over 200 numbers is 3.0%, plus 0.9 gives 3; 3.2% gives 4, so any
      // fraction above a tenth rounds up.
      const float ratio = static_cast<float>(h->lost.load()) * 100.0f / static_cast<float>(s - h->base);
      const int32_t percent = static_cast<int32_t>(ratio + 0.9f);
      h->loss_percent.store(percent);
      if (percent != 0) ZVLog_Printf(0, "Video[%u-%d] Lost[%d%%]", h->user_id.load(), h->channel.load(), percent);
      h->lost.store(0);
      h->base = s;
      h->report_tick = now;
    }
  } else {
    h->base = s;
    h->lost.store(0);
    h->report_tick = now;
  }
}

// Takes up to count packets, moving last_seq to each one under list_lock as it is popped. Returns
// whether the last packet that reached the decoder produced a frame; packets skipped before
// decoding leave the result as it was.
bool DecodePackets(CZVVideoDec_C* h, int32_t count) {
  bool ok = true;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<Entry> e;
    int32_t seq;
    int32_t last;
    {
      std::scoped_lock lock(h->list_lock);
      if (h->list.empty()) break;
      e = std::move(h->list.front());
      h->list.pop_front();
      seq = e->Seq();
      last = h->last_seq.load();
      h->last_seq.store(seq);
    }
    CountLoss(h, seq, last);
    // A packet too short for the header still counts for loss and moves last_seq, but is not
    // decoded.
    if (e->length < kZVVideoPacketHeaderSize) continue;
    const ZVVideoPicture picture = ZVVideoReadPicture(e->bytes.get(), static_cast<size_t>(e->length));
    const int32_t codec = picture.codec;
    int32_t width = picture.width;
    int32_t height = picture.height;
    if (codec == kZVVideoCodecH264) {
      // The encoder codes H.264 at whole macroblocks; open at the same size.
      width = ZVVideoPaddedSide(width);
      height = ZVVideoPaddedSide(height);
    }
    // Pictures with a side below 10 pixels are skipped.
    if (width < 10 || height < 10) continue;
    if (width > kZVVideoDecMaxSide || height > kZVVideoDecMaxSide) {
      ZVLog_Printf(0, "CZVVideoDec_DecodePackets picture %d * %d too large, user[%u/%d]", width, height,
                   h->user_id.load(), h->channel.load());
      continue;
    }
    IZVCodecInterface_C* decoder = nullptr;
    {
      std::scoped_lock lock(h->decoder_lock);
      if (DetectVidCodec(h, codec, width, height, e->IsKey())) decoder = h->decoder;
    }
    // Only this thread releases the decoder (StopDec joins it first), so it
    // stays valid outside the lock.
    if (decoder == nullptr) continue;
    decoder->SetDecodeOption(h->decode_option.load());
    ZVCodecDecodeArgs args;
    // The codec body is handed over from the frame-type byte on, without the codec, width and
    // height fields.
    args.data = e->bytes.get() + kZVVideoFrameTypeAt;  // the codec body starts at the frame type
    args.length = e->length - static_cast<int32_t>(kZVVideoFrameTypeAt);
    ZVCodecDecodeResult result = decoder->Decode(args);
    ok = result.frame != nullptr;
    if (result.frame != nullptr) {
      // Only the newest picture is kept; an undelivered earlier one is freed together with its
      // Entry.
      ReleasePicture(h);
      result.frame->SetUserData(e.release());
      h->picture = result.frame;
    }
  }
  return ok;
}

bool DeliverPicture(CZVVideoDec_C* h) {
  if (h->picture == nullptr) return false;
  auto* entry = static_cast<Entry*>(h->picture->GetUserData());
  h->picture->SetUserData(nullptr);
  if (h->callback != nullptr) {
    // The parameters are copied under the lock so the callback runs with no lock held.
    ZVVideoCodecParam param;
    {
      std::scoped_lock lock(h->decoder_lock);
      param = h->param;
    }
    h->callback(&param, h->picture, h->user_id.load(), h->channel.load(), h->user);
  }
  delete entry;
  h->picture->Release();
  h->picture = nullptr;
  return true;
}

// One pass of the decode loop after the wake-up.  sleep: whether the pacing
// wait is slept (the thread) or only computed (manual stepping).
ZVVideoDecStepResult Pass(CZVVideoDec_C* h, bool sleep) {
  ZVVideoDecStepResult result;
  const uint32_t t0 = h->Now();
  int32_t delta = 0;
  bool ask = false;
  std::list<std::unique_ptr<Entry>> skipped;
  {
    std::scoped_lock lock(h->list_lock);
    if (h->list.empty()) {
      h->event.Reset();
      return result;
    }
    const Entry& head = *h->list.front();
    // The head's time delta is read before decoding; it drives the pacing wait below.
    delta = CZVVideoDec_GetPacketDelta(head.bytes.get(), head.length);
    const int32_t s = head.Seq();
    const int32_t last = h->last_seq.load();
    // A signed difference of 2 or more means at least one packet is missing between the last
    // decoded and the head, for example last 20 and head 23.
    if (s != kNoSeq && last != kNoSeq &&
        static_cast<int32_t>(static_cast<uint32_t>(s) - static_cast<uint32_t>(last)) >= 2) {
      bool key_queued = false;
      for (const auto& e : h->list) key_queued = key_queued || e->IsKey();
      const int32_t n = static_cast<int32_t>(h->list.size());
      const int32_t pps = h->pps.load();
      // Wait for the missing packets while a third of a second's worth has
      // not gathered, or, with no key frame to skip to, two thirds of the
      // list.
      const bool hold = n < pps / 3 || (!key_queued && n < 2 * h->capacity / 3);
      if (hold) {
        h->event.Reset();
        result.step = ZVVideoDecStep::kHeld;
        return result;
      }
      // The gap is given up: either skip to the first queued key frame or decode on and ask the
      // sender for one.
      if (key_queued) {
        while (!h->list.front()->IsKey()) {
          skipped.push_back(std::move(h->list.front()));
          h->list.pop_front();
        }
      } else {
        ask = true;
      }
    }
  }
  // Skipped entries are freed here, after list_lock is released.
  skipped.clear();
  if (ask) AskKeyFrame(h, h->Now());
  const bool ok = DecodePackets(h, 1);
  int32_t remaining;
  {
    std::scoped_lock lock(h->list_lock);
    remaining = static_cast<int32_t>(h->list.size());
  }
  // The event is set again so the next pass runs without waiting for a new packet.
  if (remaining > 0) h->event.Set();
  // Without a new frame the pacing and the delivery are skipped and the oversleep is forgotten.
  if (!ok) {
    h->oversleep_b = 0;
    result.step = ZVVideoDecStep::kNotDecoded;
    return result;
  }
  if (delta > 0) {
    // The time spent counts the previous delivery plus this pass so far.
    const int32_t spent = h->spent_a + static_cast<int32_t>(h->Now() - t0);
    const int32_t w = CZVVideoDec_PaceWait(delta, spent, h->delay.load(), h->pps.load(), remaining, h->oversleep_b);
    result.wait_ms = w;
    // Only waits of 1 to 199 ms are slept; manual stepping just reports the value.
    if (w >= 1 && w <= 199 && sleep) {
      const uint32_t before = h->Now();
      h->pace_event.Wait(static_cast<uint32_t>(w));
      // The oversleep is measured so the next wait is shortened by it.
      h->oversleep_b = static_cast<int32_t>(h->Now() - before) - w;
    } else {
      h->oversleep_b = 0;
    }
  }
  const uint32_t t1 = h->Now();
  const bool delivered = DeliverPicture(h);
  h->spent_a = static_cast<int32_t>(h->Now() - t1);
  result.step = delivered ? ZVVideoDecStep::kDecoded : ZVVideoDecStep::kNotDecoded;
  return result;
}

void ResetLoop(CZVVideoDec_C* h) {
  h->last_seq.store(kNoSeq);
  h->lost.store(0);
  h->spent_a = 0;
  h->oversleep_b = 0;
}

void DecodeLoop(std::stop_token st, CZVVideoDec_C* h) {
  // Both events: a stop also cuts a pacing sleep short.
  std::stop_callback wake(st, [h] {
    h->event.Set();
    h->pace_event.Set();
  });
  // Statistics from any earlier run of the loop are dropped before the first wait.
  ResetLoop(h);
  while (!st.stop_requested()) {
    // Every packet queued and the stop set the event: no time-out needed.
    (void)h->event.Wait(kZVWaitForever);
    if (st.stop_requested()) break;
    Pass(h, true);
  }
}

}  // namespace

int32_t CZVVideoDec_GetPacketSeq(const uint8_t* packet, int32_t length) {
  if (length < kZVVideoTrailerSize) return kNoSeq;
  const std::optional<ZVVideoTrailer> trailer = ZVVideoReadTrailer(packet, static_cast<size_t>(length));
  return trailer ? trailer->sequence : kNoSeq;
}

int32_t CZVVideoDec_GetPacketDelta(const uint8_t* packet, int32_t length) {
  if (length < kZVVideoTrailerSize) return 0;
  const std::optional<ZVVideoTrailer> trailer = ZVVideoReadTrailer(packet, static_cast<size_t>(length));
  return trailer ? trailer->delta_ms : 0;
}

// With delay 500 and pps 30, covered is (15000 + 499) / 1000 = 15. For remaining 20, delta 33 and
// spent 5, w starts at 28. It is divided by 1.2 six times: 23, 19, 15, 12, 10, 8. It is then
// reduced by the oversleep, and from 30 remaining it is 0.
int32_t CZVVideoDec_PaceWait(int32_t delta, int32_t spent, int32_t delay, int32_t pps, int32_t remaining,
                             int32_t oversleep) {
  // Packets that cover the buffering delay.
  const int64_t covered = (static_cast<int64_t>(delay) * pps + 499) / 1000;
  int64_t w;
  // With pps 30 the first case needs remaining of 1 or less and the second remaining of 2.
  if (remaining + 1 < pps / 10) {
    w = delta + 2;  // nearly dry: stretch a little so the list can refill
  } else if (remaining + 1 < pps / 7) {
    w = delta;
  } else {
    w = static_cast<int64_t>(delta) - spent;
  }
  // Every packet beyond the delay's worth shortens the wait by a sixth, so a
  // backlog drains without a jump.
  if (remaining >= covered) {
    for (int64_t i = 0; i < remaining - covered + 1 && w != 0; ++i)
      w = static_cast<int64_t>(static_cast<double>(w) / 1.2);
  }
  w -= oversleep;
  if (remaining >= 2 * covered) w = 0;
  if (w > INT32_MAX) w = INT32_MAX;
  if (w < INT32_MIN) w = INT32_MIN;
  return static_cast<int32_t>(w);
}

CZVVideoDec_C* CZVVideoDec_CreateDec(ZVComManagerInterface* registry, const CZOvaPtrArray_C* codec_list,
                                     ZVVideoPictureCallback callback, uint32_t out_format, void* user) {
  // Allocation failure returns null instead of throwing.
  auto* h = new (std::nothrow) CZVVideoDec_C;
  if (h == nullptr) return nullptr;
  h->registry = registry;
  h->codec_list = codec_list;
  h->callback = callback;
  h->out_format = out_format;
  h->user = user;
  {
    // No other thread has the record yet: the lock is free, and taking it
    // keeps the field's rule without exceptions.
    std::scoped_lock lock(h->decoder_lock);
    // -1 records that no codec is open yet.
    h->param.codec_mode = -1;
  }
  return h;
}

void CZVVideoDec_DestroyDec(CZVVideoDec_C* h) {
  if (h == nullptr) return;
  // Stopping joins the thread before the record is freed.
  CZVVideoDec_StopDec(h);
  delete h;
}

void CZVVideoDec_SetBufferDelay(CZVVideoDec_C* h, int32_t ms) {
  h->delay.store(ms < kZVVideoDecMinDelay ? kZVVideoDecMinDelay : ms);
}

bool CZVVideoDec_StartDec(CZVVideoDec_C* h) {
  // A second start first stops the running one, clearing its queue and decoder.
  if (h->running.load()) CZVVideoDec_StopDec(h);
  ResetStatistics(h);
  h->report_tick = h->Now();
  h->running.store(true);
  {
    std::scoped_lock lock(h->decoder_lock);
    h->param.codec_mode = -1;
  }
  h->event.Reset();
  h->pace_event.Reset();
  bool started = true;
  if (h->manual) {
    ResetLoop(h);
  } else if (!ZVStartThread(&h->thread, [h](std::stop_token st) { DecodeLoop(st, h); })) {
    h->running.store(false);
    started = false;
  }
  ZVLog_Printf(0, "Start  CZVVideoDec_StartDec handle:%x\n", Hex(h));
  return started;
}

void CZVVideoDec_StopDec(CZVVideoDec_C* h) {
  if (!h->running.load()) return;
  ZVLog_Printf(0, "Stop  CZVVideoDec_StopDec handle:%x\n", Hex(h));
  h->running.store(false);
  // The thread is joined first because it uses the list, the picture and the decoder without
  // holding locks for all of them.
  ZVStopThread(&h->thread);
  TakeAll(h).clear();
  ReleasePicture(h);
  {
    std::scoped_lock lock(h->decoder_lock);
    if (h->decoder != nullptr) h->decoder->Release();
    h->decoder = nullptr;
    h->param.width = 0;
    h->param.height = 0;
    h->param.codec_mode = -1;
  }
  {
    std::scoped_lock lock(h->request_mutex);
    h->key_request.store(false);
    h->last_request_tick.store(0);
  }
  h->key_received.store(false);
  h->last_seq.store(kNoSeq);
  ResetStatistics(h);
}

bool CZVVideoDec_OnRcvData(CZVVideoDec_C* h, const uint8_t* packet, int32_t length, uint32_t user_id, int32_t channel,
                           uint8_t decode_option) {
  // The no-decode flag follows whichever receive call ran last.
  h->no_decode.store(false);
  if (packet == nullptr || length < kZVVideoPacketHeaderSize) return false;
  if (length > kZVVideoDecMaxPacket) {
    ZVLog_Printf(0, "CZVVideoDec_OnRcvData packet of %d bytes dropped, user[%u/%d]", length, user_id, channel);
    return false;
  }
  return AddPacket(h, packet, length, user_id, channel, decode_option);
}

bool CZVVideoDec_OnRcvDataNoDecode(CZVVideoDec_C* h, const uint8_t* packet, int32_t length, uint32_t user_id,
                                   int32_t channel, uint8_t decode_option) {
  h->no_decode.store(true);
  if (packet == nullptr || length < kZVVideoPacketHeaderSize) return false;
  if (length > kZVVideoDecMaxPacket) {
    ZVLog_Printf(0, "CZVVideoDec_OnRcvData packet of %d bytes dropped, user[%u/%d]", length, user_id, channel);
    return false;
  }
  return AddPacket(h, packet, length, user_id, channel, decode_option);
}

void CZVVideoDec_GetStatistics(CZVVideoDec_C* h, int32_t* width, int32_t* height, int32_t* packets_per_second,
                               int32_t* kbps, int32_t* loss_percent) {
  int32_t w, ht;
  {
    std::scoped_lock lock(h->decoder_lock);
    w = h->param.width;
    ht = h->param.height;
  }
  int32_t pps = 0;
  int32_t rate = 0;
  // If no window was ever started, window_start is 0, so this is usually stale and zeros are
  // reported.
  if (h->Now() - h->window_start.load() <= kStatMaxAgeMs) {
    pps = h->pps.load();
    rate = h->kbps.load();
  } else {
    // Nothing has arrived for a while: the last window's figures are stale.
    h->pps.store(0);
    h->kbps.store(0);
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = ht;
  if (packets_per_second != nullptr) *packets_per_second = pps;
  if (kbps != nullptr) *kbps = rate;
  if (loss_percent != nullptr) *loss_percent = h->loss_percent.load();
}

bool CZVVideoDec_IsNeedKeyFrame(CZVVideoDec_C* h) {
  std::scoped_lock lock(h->decoder_lock);
  // True for the decoder's own pending request or when the codec component itself reports it needs
  // a key frame.
  if (h->key_request.load()) return true;
  return h->decoder != nullptr && h->decoder->IsNeedKeyFrame() != 0;
}

void CZVVideoDec_ClearNeedKeyFrame(CZVVideoDec_C* h) {
  h->key_request.store(false);
  std::scoped_lock lock(h->decoder_lock);
  if (h->decoder != nullptr) h->decoder->ClearNeedKeyFrame();
}

void CZVVideoDec_SetTickSource(CZVVideoDec_C* h, ZVVideoDecTickFn tick) {
  // A null tick restores the system tick count.
  h->tick.store(tick != nullptr ? tick : ZVGetTickCount_C);
}

void CZVVideoDec_SetManualStepping(CZVVideoDec_C* h, bool manual) { h->manual = manual; }

ZVVideoDecStepResult CZVVideoDec_Step(CZVVideoDec_C* h) {
  // Returns the default result unless manual stepping is set and the decoder is started.
  if (!h->manual || !h->running.load()) return {};
  return Pass(h, false);
}

// Writes at most max numbers but returns the full count: with 5 queued and max 2, two are written
// and 5 is returned.
int32_t CZVVideoDec_GetQueuedSequences(CZVVideoDec_C* h, int32_t* out, int32_t max) {
  std::scoped_lock lock(h->list_lock);
  int32_t n = 0;
  for (const auto& e : h->list) {
    if (n < max && out != nullptr) out[n] = e->Seq();
    ++n;
  }
  return n;
}

int32_t CZVVideoDec_GetLastDecodedSeq(CZVVideoDec_C* h) { return h->last_seq.load(); }
int32_t CZVVideoDec_GetLostCount(CZVVideoDec_C* h) { return h->lost.load(); }
