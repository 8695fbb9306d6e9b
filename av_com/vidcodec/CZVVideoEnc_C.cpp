/*
 * Encodes each captured frame for every registered channel on a thread of its own and hands each
 * channel's packets to that channel's callback. InputFrame holds at most one waiting frame, with a
 * reference, and sets the event. The thread takes the frame and runs EncodeFrame over the channels
 * under channel_lock, where EncodeChannel paces by frame rate and bandwidth, writes a header and
 * the encoder output into the channel buffer and calls the callback. An encoder that delivers
 * pieces itself goes through OnEncodedFrame instead. StartEnc must come before AddCapChannel, and
 * StopEnc joins the thread before it frees the channels.
 */
#include "av_com/vidcodec/CZVVideoEnc_C.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

// Header, frame type and trailer around a piece the encoder delivers itself.
constexpr int32_t kPieceOverhead = kZVVideoPacketHeaderSize + 1 + kZVVideoTrailerSize;

}  // namespace

// Per-channel state, written only by the encode thread once it is in the list. last_packet_length
// feeds the bandwidth hold, pacing_carry holds how late the previous frame was, and header_offset
// is where the packet starts inside buffer.
struct CZVVideoEncChannel_C {
  int32_t channel_id = 0;
  std::vector<uint8_t> buffer;
  int32_t header_offset = kZVVideoHeaderOffset;
  uint32_t last_send_tick = 0;
  int32_t last_packet_length = 0;
  int32_t last_frame_time_stamp = 0;
  bool last_was_key = false;
  bool key_request = false;
  uint32_t last_key_tick = 0;
  ZVVideoPacketCallback callback = nullptr;
  void* user = nullptr;
  IZVCodecInterface_C* encoder = nullptr;  // one reference
  ZVVideoCodecParam param{};
  bool uses_output_callback = false;
  int64_t previous_piece_time_stamp = 0;
  bool had_piece = false;
  int32_t piece_sequence = 0;
  int32_t pacing_carry = 0;
  CZVVideoEnc_C* manager = nullptr;
};

// rects starts with one zeroed entry, so index 0 always exists for SetDisplayRect.
struct CZVVideoEnc_C {
  int32_t width = 0;
  int32_t height = 0;
  std::deque<IZVAVFrameInterface_C*> queue;  // at most one frame, with a reference
  CZVLocker_C queue_lock;
  std::vector<CZVVideoEncChannel_C*> channels;
  CZVLocker_C channel_lock;
  std::atomic<bool> active{false};
  CZVEvent_C event;
  ZVComManagerInterface* registry = nullptr;
  const CZOvaPtrArray_C* codec_list = nullptr;
  intptr_t display_target = 0;
  uint8_t display_flag = 0;
  std::vector<uint64_t> rects{0};
  std::atomic<ZVVideoTickFn> tick{ZVGetTickCount_C};
  // Last: stopped and joined before the members it uses go.
  std::jthread thread;

  // Reads the tick through the atomic on each call, so SetTickSource takes effect on the next rule
  // that asks.
  uint32_t Now() const { return tick.load()(); }
};

namespace {

// Drops the encoder reference without closing it; RemoveEncodeChannel closes first, StopEnc does
// not.
void FreeChannel(CZVVideoEncChannel_C* ch) {
  if (ch->encoder != nullptr) ch->encoder->Release();
  delete ch;
}

// Unpacks the order PackRect uses: a in bits 0-15, c in 16-31, b in 32-47, d in 48-63.
ZVVideoRectRecord RectRecord(int32_t index, uint64_t packed, uint32_t target) {
  ZVVideoRectRecord r{};
  r.target = target;
  r.index = static_cast<uint16_t>(index);
  r.a = static_cast<uint16_t>(packed);
  r.c = static_cast<uint16_t>(packed >> 16);
  r.b = static_cast<uint16_t>(packed >> 32);
  r.d = static_cast<uint16_t>(packed >> 48);
  return r;
}

// PackRect(1, 2, 3, 4) puts 3 at bit 16 and 2 at bit 32, and RectRecord gives back a=1, b=2, c=3,
// d=4.
uint64_t PackRect(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return static_cast<uint64_t>(a) | static_cast<uint64_t>(c) << 16 | static_cast<uint64_t>(b) << 32 |
         static_cast<uint64_t>(d) << 48;
}

// Callers hold channel_lock; returns the first channel with the id, or nullptr.
CZVVideoEncChannel_C* FindChannel(CZVVideoEnc_C* m, int32_t id) {
  for (CZVVideoEncChannel_C* ch : m->channels) {
    if (ch->channel_id == id) return ch;
  }
  return nullptr;
}

// A piece that the encoder delivers itself (through option 3).
void OnEncodedFrame(const uint8_t* data, int32_t length, int64_t time_stamp, int32_t frame_type, void* channel) {
  auto* ch = static_cast<CZVVideoEncChannel_C*>(channel);
  if (ch == nullptr) return;
  // The first piece of a channel gets delta 0; later ones get the gap to the previous piece's time
  // stamp.
  const int64_t delta = ch->had_piece ? time_stamp - ch->previous_piece_time_stamp : 0;
  ch->had_piece = true;
  ch->previous_piece_time_stamp = time_stamp;
  const int64_t room = static_cast<int64_t>(ch->buffer.size()) - ch->header_offset;
  // The whole packet must fit behind header_offset; otherwise the piece is dropped, though its
  // time stamp is already recorded.
  if (length < 0 || data == nullptr || static_cast<int64_t>(length) + kPieceOverhead > room) {
    ZVLog_Printf(0, "CZVVideoEnc_OnEncodedFrame piece of %d bytes dropped: room %lld", length,
                 static_cast<long long>(room));
    return;
  }
  uint8_t* p = ch->buffer.data() + ch->header_offset;
  ZVVideoPutHeader(p, ch->param.codec_mode, ch->param.width, ch->param.height);
  p[kZVVideoPacketHeaderSize] = static_cast<uint8_t>(frame_type);
  memcpy(p + kZVVideoPacketHeaderSize + 1, data, static_cast<size_t>(length));
  ZVVideoPutTrailer(p + kZVVideoPacketHeaderSize + 1 + length, static_cast<int32_t>(delta), ch->piece_sequence);
  // The sequence written is the old value. After 2147483647 the unsigned add gives -2147483648,
  // and the next call turns that into 1.
  ch->piece_sequence =
      ch->piece_sequence < -1 ? 1 : static_cast<int32_t>(static_cast<uint32_t>(ch->piece_sequence) + 1);
  ch->last_was_key = frame_type == kZVVideoKeyFrameType;
  if (ch->last_was_key) {
    if (ch->key_request) {
      ZVLog_Printf(0, "CZVVideoEnc_EncodeChannel ForceKeyFrame[%u] ChannelHandle[%X]",
                   static_cast<unsigned>(ch->channel_id), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch)));
    }
    ch->key_request = false;
    ch->last_key_tick = ch->manager != nullptr ? ch->manager->Now() : ZVGetTickCount_C();
  }
  // Counts the full packet, overhead included, for the next bandwidth hold in EncodeChannel.
  ch->last_packet_length = length + kPieceOverhead;
  // An empty piece still advances the sequence and time stamp, but nothing is sent.
  if (length > 0 && ch->callback != nullptr) {
    ch->callback(&ch->param, ch->buffer.data(), ch->header_offset, length + kPieceOverhead, ch->user);
  }
}

// Called by EncodeFrame with channel_lock held. interval is at least 33 ms because frame_rate is
// clamped to 1..30, e.g. 25 fps gives 40.
void EncodeChannel(CZVVideoEnc_C* m, CZVVideoEncChannel_C* ch, IZVAVFrameInterface_C* frame) {
  const uint32_t now = m->Now();
  const int32_t interval = 1000 / ch->param.frame_rate;
  const int32_t elapsed = static_cast<int32_t>(now - ch->last_send_tick);
  const int32_t stamp = frame->GetTimeStamp();
  const int32_t time_stamp = stamp != 0 ? stamp : static_cast<int32_t>(now);
  // The buffer is allocated again here if it is empty; without memory the frame is skipped for
  // this channel.
  if (ch->buffer.empty()) {
    try {
      ch->buffer.resize(static_cast<size_t>(ZVVideoPacketBufferSize(ch->param.width, ch->param.height)));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  // With several channels a frame may come early by the previous lateness plus 2 ms. With interval
  // 40 and carry 5, the floor is 33. A negative elapsed, as in the second after a channel is
  // added, skips it.
  if (m->channels.size() != 1) {
    int32_t floor = interval - ch->pacing_carry - 2;
    if (floor < 0) floor = 0;
    if (elapsed < 0 || elapsed < floor) return;
  }
  ch->pacing_carry = elapsed - interval;
  // Unsigned on purpose: a last send tick in the future (just after the
  // channel was added) never holds a frame back here.
  const uint32_t since = now - ch->last_send_tick;
  // Holds frames until the last packet has gone out at bandwidth kbit/s. 10240 bytes at 512 gives
  // 156 ms, halved to 78 after a key frame, so the hold is 76 ms.
  if (ch->param.bandwidth != 0 && ch->last_packet_length != 0 && ch->param.encode_mode != 0) {
    uint32_t t =
        static_cast<uint32_t>(ch->last_packet_length) * 8000u / (static_cast<uint32_t>(ch->param.bandwidth) * 1024u);
    if (ch->last_was_key) t /= 2;
    const uint32_t hold = static_cast<uint32_t>(std::abs(static_cast<int32_t>(t) - 2));
    if (since < hold) return;
  }
  // Never faster than interval minus 5 ms, e.g. 35 ms at 25 fps.
  if (since < static_cast<uint32_t>(interval - 5)) return;
  const int32_t over = elapsed - interval;
  // Backdates the send tick by a small lateness so the rate does not drift. With interval 40 and
  // elapsed 47, it is set 7 ms back; lateness over one interval is not carried.
  const int32_t overshoot = (over > 0 && over <= interval) ? over : 0;
  ch->last_send_tick = m->Now() - static_cast<uint32_t>(overshoot);

  uint8_t* p = ch->buffer.data() + ch->header_offset;
  ZVVideoPutHeader(p, ch->param.codec_mode, ch->param.width, ch->param.height);
  ch->last_frame_time_stamp = stamp;
  // A request is answered by the next frame: it comes from a viewer who
  // cannot decode anything until then (one who just joined, or lost a
  // frame).  Each viewer spaces its own requests 3 s apart, which bounds
  // how often they can come.
  const bool force = ch->key_request;
  ZVCodecEncodeArgs args;
  args.frame = frame;
  args.output = p + kZVVideoPacketHeaderSize;
  args.output_size = static_cast<int32_t>(ch->buffer.size()) - ch->header_offset - kZVVideoPacketHeaderSize;
  args.force_key_frame = force ? 1 : 0;
  args.time_stamp = time_stamp;
  const int32_t n = ch->encoder->Encode(args);
  // Nothing is sent and a pending key request stays set when the encoder gives no output.
  if (n <= 0) return;
  if (n > args.output_size) {
    // An encoder that wrote past its room has already done the damage; never
    // send what it claims.
    ZVLog_Printf(0, "CZVVideoEnc_EncodeChannel encoder claims %d bytes of room %d", n, args.output_size);
    return;
  }
  // The frame type is the first byte the encoder wrote behind the header.
  ch->last_was_key = p[kZVVideoPacketHeaderSize] == kZVVideoKeyFrameType;
  if (ch->last_was_key) {
    ZVLog_Printf(0, "CZVVideoEnc_EncodeChannel KeyFrame[%u] WantKeyFrame[%d] ChannelHandle[%X]",
                 static_cast<unsigned>(ch->channel_id), force ? 1 : 0,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch)));
    if (ch->key_request) {
      ZVLog_Printf(0, "CZVVideoEnc_EncodeChannel ForceKeyFrame[%u] ChannelHandle[%X]",
                   static_cast<unsigned>(ch->channel_id), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch)));
    }
    ch->key_request = false;
    ch->last_key_tick = now;
  }
  // The packet is the header plus n encoder bytes; the callback gets the whole buffer and the
  // offset where it starts.
  ch->last_packet_length = n + kZVVideoPacketHeaderSize;
  ch->callback(&ch->param, ch->buffer.data(), ch->header_offset, n + kZVVideoPacketHeaderSize, ch->user);
}

// The stop callback sets the event so a stop wakes the wait. Each pass takes at most one frame,
// and the reference taken in InputFrame is dropped once every channel has encoded it.
void EncodeLoop(std::stop_token st, CZVVideoEnc_C* m) {
  std::stop_callback wake(st, [m] { m->event.Set(); });
  while (!st.stop_requested()) {
    // Every queued frame and the stop set the event; the reset below is
    // made under the queue's lock, so no frame can be queued unseen between
    // the look and the wait, and no time-out is needed.
    (void)m->event.Wait(kZVWaitForever);
    if (st.stop_requested()) break;
    IZVAVFrameInterface_C* frame = nullptr;
    {
      std::scoped_lock lock(m->queue_lock);
      if (!m->queue.empty()) {
        frame = m->queue.front();
        m->queue.pop_front();
      } else {
        m->event.Reset();
      }
    }
    if (frame == nullptr) continue;
    CZVVideoEnc_EncodeFrame(m, frame);
    frame->Release();
  }
}

// Swaps the frames out under the lock and releases them outside it.
void ClearQueue(CZVVideoEnc_C* m) {
  std::deque<IZVAVFrameInterface_C*> frames;
  {
    std::scoped_lock lock(m->queue_lock);
    frames.swap(m->queue);
  }
  for (IZVAVFrameInterface_C* f : frames) f->Release();
}

}  // namespace

// 0 or less gives 25 and anything above 30 gives 30, e.g. 60 becomes 30; this keeps the divisor in
// EncodeChannel nonzero.
int32_t CZVVideoEnc_ChannelFrameRate(int32_t asked) {
  if (asked <= 0) return 25;
  return asked > 30 ? 30 : asked;
}

CZVVideoEnc_C* CZVVideoEnc_Create(ZVComManagerInterface* registry, const CZOvaPtrArray_C* codec_list) {
  auto* m = new CZVVideoEnc_C;
  m->registry = registry;
  m->codec_list = codec_list;
  return m;
}

// StopEnc does nothing for a manager that never started, so the queue is cleared here too.
void CZVVideoEnc_Destroy(CZVVideoEnc_C* m) {
  if (m == nullptr) return;
  CZVVideoEnc_StopEnc(m);
  // A frame offered to a manager that never ran still holds a reference.
  ClearQueue(m);
  delete m;
}

// A restart frees every channel through StopEnc, so channels must be added again. The event is
// reset so a stale signal does not start a pass.
bool CZVVideoEnc_StartEnc(CZVVideoEnc_C* m, int32_t width, int32_t height) {
  ZVLog_Printf(0, "CZVVideoEnc_StartEnc EncActive[%d]", m->active.load() ? 1 : 0);
  if (m->active.load()) CZVVideoEnc_StopEnc(m);
  m->width = width;
  m->height = height;
  m->active.store(true);
  m->event.Reset();
  if (!ZVStartThread(&m->thread, [m](std::stop_token st) { EncodeLoop(st, m); })) {
    m->active.store(false);
    return false;
  }
  return true;
}

// active is cleared first so AddCapChannel refuses from here on. The thread is joined before the
// queue and channels go, because it reads both.
void CZVVideoEnc_StopEnc(CZVVideoEnc_C* m) {
  if (!m->active.load()) return;
  ZVLog_Printf(0, "CZVVideoEnc_StopEnc");
  m->active.store(false);
  ZVStopThread(&m->thread);
  ClearQueue(m);
  // The thread has ended: nothing else touches the channels.
  std::vector<CZVVideoEncChannel_C*> channels;
  {
    std::scoped_lock lock(m->channel_lock);
    channels.swap(m->channels);
  }
  for (CZVVideoEncChannel_C* ch : channels) FreeChannel(ch);
}

// Needs a running manager and the size given to StartEnc. Any channel with the same id is removed
// first, even if this add then fails.
bool CZVVideoEnc_AddCapChannel(CZVVideoEnc_C* m, int32_t channel_id, ZVVideoPacketCallback callback, void* user,
                               int32_t codec_id, int32_t key_frame_interval, int32_t quality, int32_t width,
                               int32_t height, int32_t frame_rate, int32_t bandwidth, int32_t encode_mode,
                               uint32_t h264_options) {
  ZVLog_Printf(0, "CZVVideoEnc_AddCapChannel 111 EncActive[%d]  CmpMode[%X]", m->active.load() ? 1 : 0,
               static_cast<unsigned>(codec_id));
  if (!m->active.load()) return false;
  CZVVideoEnc_RemoveEncodeChannel(m, channel_id);
  GUID clsid{};
  if (!CZVVideoDec_GetCodecGuid(m->codec_list, codec_id, &clsid)) {
    ZVLog_Printf(0, "CZVVideoEnc_AddCapChannel: not found codec guid Mode[%d]", codec_id);
    return false;
  }
  if (width != m->width || height != m->height) {
    ZVLog_Printf(0, "CZVVideoEnc_AddCapChannel: not same size");
    return false;
  }
  auto* ch = new CZVVideoEncChannel_C;
  ch->manager = m;
  ch->channel_id = channel_id;
  ZVVideoCodecParam& p = ch->param;
  // Only the low 16 bits select the codec mode. An H.264 channel with encode_mode set gets 40% of
  // the quality asked, e.g. 50 becomes 20.
  p.codec_mode = codec_id & 0xFFFF;
  if (p.codec_mode == kZVVideoCodecH264 && encode_mode != 0) quality = quality * 40 / 100;
  p.width = width;
  p.height = height;
  p.key_frame_interval = key_frame_interval;
  p.quality = quality;
  p.frame_rate = CZVVideoEnc_ChannelFrameRate(frame_rate);
  p.bandwidth = bandwidth;
  p.encode_mode = encode_mode;
  p.h264_options = h264_options;
  // Encoder threads by width: 1280 and up get 4, 640 and up get 2, anything narrower gets 1.
  p.threads = width >= 1280 ? 4 : width >= 640 ? 2 : 1;

  void* object = nullptr;
  if (m->registry == nullptr || m->registry->CreateInstance(clsid, &object) != kZV_OK || object == nullptr) {
    ZVLog_Printf(0, "Create Encoder[%d] failed!!", p.codec_mode);
  } else {
    ch->encoder = static_cast<IZVCodecInterface_C*>(object);
    // Only channel 1 gets the display target and rectangles. The encoder's answer overwrites
    // display_flag, so an encoder that cannot display turns the rectangle calls into no-ops.
    if (channel_id == 1 && m->display_flag != 0 && m->display_target != 0) {
      m->display_flag = ch->encoder->GetOption(kZVEncOptCanDisplay) != 0 ? 1 : 0;
      if (m->display_flag != 0) {
        ZVVideoRectRecord target = RectRecord(0, 0, static_cast<uint32_t>(static_cast<uintptr_t>(m->display_target)));
        ch->encoder->SetOption(kZVEncOptDisplayTarget, reinterpret_cast<intptr_t>(&target));
        for (size_t i = 0; i < m->rects.size(); ++i) {
          ZVVideoRectRecord r = RectRecord(static_cast<int32_t>(i), m->rects[i], 0);
          ch->encoder->SetOption(i == 0 ? kZVEncOptSetRect : kZVEncOptAddRect, reinterpret_cast<intptr_t>(&r));
        }
      }
    }
    // OpenEncoder returning 0 means failure; the channel is then deleted and never listed.
    if (ch->encoder->OpenEncoder(&ch->param) == 0) {
      ch->encoder->Release();
      ch->encoder = nullptr;
      ZVLog_Printf(0, "Failed to OpenEncoder[%d] !!", p.codec_mode);
    }
  }
  if (ch->encoder == nullptr) {
    delete ch;
    return false;
  }
  // With an output callback the encoder's pieces reach OnEncodedFrame with this channel as
  // context.
  ch->uses_output_callback = ch->encoder->GetOption(kZVEncOptUsesOutputCallback) != 0;
  if (ch->uses_output_callback) {
    ZVVideoOutputCallbackRecord record{OnEncodedFrame, ch};
    ch->encoder->SetOption(kZVEncOptSetOutputCallback, reinterpret_cast<intptr_t>(&record));
  }
  try {
    ch->buffer.resize(static_cast<size_t>(ZVVideoPacketBufferSize(width, height)));
  } catch (const std::bad_alloc&) {
    FreeChannel(ch);
    ZVLog_Printf(0, "CZVVideoEnc_AddCapChannel  Failed to malloc buffer!");
    return false;
  }
  ch->callback = callback;
  ch->user = user;
  // A start one second ahead keeps a new channel out of the multi-channel pacing for that second.
  ch->last_send_tick = m->Now() + 1000;
  ch->last_frame_time_stamp = 0;
  ch->pacing_carry = 0;
  ch->header_offset = kZVVideoHeaderOffset;
  // The channel is listed only when complete, so every listed channel has an encoder, a buffer and
  // a callback.
  std::scoped_lock lock(m->channel_lock);
  m->channels.push_back(ch);
  return true;
}

// Taking channel_lock waits out any EncodeFrame pass. After the erase the encode thread cannot
// reach the channel through the list, so it is closed and freed outside the lock. Always returns
// 1.
int32_t CZVVideoEnc_RemoveEncodeChannel(CZVVideoEnc_C* m, int32_t channel_id) {
  ZVLog_Printf(0, "CZVVideoEnc_RemoveEncodeChannel Channel[%d]", channel_id);
  CZVVideoEncChannel_C* removed = nullptr;
  {
    std::scoped_lock lock(m->channel_lock);
    for (auto it = m->channels.begin(); it != m->channels.end(); ++it) {
      if ((*it)->channel_id == channel_id) {
        removed = *it;
        m->channels.erase(it);
        break;
      }
    }
  }
  if (removed != nullptr) {
    if (removed->encoder != nullptr) removed->encoder->CloseEncoder();
    FreeChannel(removed);
  }
  return 1;
}

// A single slot: while a frame still waits, the new one is refused, not queued, and gets no
// reference.
bool CZVVideoEnc_InputFrame(CZVVideoEnc_C* m, IZVAVFrameInterface_C* frame) {
  if (frame == nullptr) return false;
  {
    std::scoped_lock lock(m->queue_lock);
    if (!m->queue.empty()) return false;
    frame->AddRef();
    m->queue.push_back(frame);
  }
  m->event.Set();
  return true;
}

// Only 0 or 1, since InputFrame holds at most one frame.
int32_t CZVVideoEnc_GetQueueCount(CZVVideoEnc_C* m) {
  std::scoped_lock lock(m->queue_lock);
  return static_cast<int32_t>(m->queue.size());
}

// Channel id -1 flags every channel. The flag is cleared by the next key frame that channel sends.
void CZVVideoEnc_SetToKeyFrame(CZVVideoEnc_C* m, int32_t channel_id) {
  std::scoped_lock lock(m->channel_lock);
  for (size_t i = 0; i < m->channels.size(); ++i) {
    CZVVideoEncChannel_C* ch = m->channels[i];
    if (channel_id != -1 && ch->channel_id != channel_id) continue;
    ch->key_request = true;
    ZVLog_Printf(0, "CZVVideoEnc_SetToKeyFrame ChannelID[%u - %d] ChannelHandle[%X] EncHandle[%X]",
                 static_cast<unsigned>(channel_id), static_cast<int>(i),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)));
  }
}

// Ignored once channel 1 exists; the values are used only when channel 1 is added.
void CZVVideoEnc_SetDisplay(CZVVideoEnc_C* m, uint8_t flag, intptr_t target) {
  ZVLog_Printf(0, "CZVVideoEnc_SetDisplay[%d - %x]", flag, static_cast<unsigned>(target));
  {
    std::scoped_lock lock(m->channel_lock);
    if (FindChannel(m, 1) != nullptr) return;
    m->display_flag = flag;
    m->display_target = target;
  }
  ZVLog_Printf(0, "CZVVideoEnc_SetDisplay OK");
}

// After channel 1 is added this is the encoder's answer, not the value set.
uint8_t CZVVideoEnc_GetDisplay(CZVVideoEnc_C* m) { return m->display_flag; }

// The rectangle is stored even without channel 1, so it is applied when that channel is added;
// indexes outside the stored list are ignored.
void CZVVideoEnc_SetDisplayRect(CZVVideoEnc_C* m, int32_t index, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  if (m->display_flag == 0) return;
  {
    std::scoped_lock lock(m->channel_lock);
    if (index < 0 || static_cast<size_t>(index) >= m->rects.size()) return;
    m->rects[static_cast<size_t>(index)] = PackRect(a, b, c, d);
    if (CZVVideoEncChannel_C* ch = FindChannel(m, 1)) {
      ZVVideoRectRecord r = RectRecord(index, m->rects[static_cast<size_t>(index)], 0);
      ch->encoder->SetOption(kZVEncOptSetRect, reinterpret_cast<intptr_t>(&r));
    }
  }
  ZVLog_Printf(0, "CZVVideoEnc_SetDisplayRect[%d - %d,%d,%d,%d]", index, a, b, c, d);
}

// Returns the new index's encoder answer, or -1 when display is off or channel 1 is absent. The
// first rectangle added gets index 1.
int32_t CZVVideoEnc_AddDisplayRect(CZVVideoEnc_C* m, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  if (m->display_flag == 0) return -1;
  int32_t index;
  int32_t answer = -1;
  {
    std::scoped_lock lock(m->channel_lock);
    m->rects.push_back(PackRect(a, b, c, d));
    index = static_cast<int32_t>(m->rects.size() - 1);
    if (CZVVideoEncChannel_C* ch = FindChannel(m, 1)) {
      ZVVideoRectRecord r = RectRecord(index, m->rects.back(), 0);
      answer = ch->encoder->SetOption(kZVEncOptAddRect, reinterpret_cast<intptr_t>(&r));
    }
  }
  ZVLog_Printf(0, "CZVVideoEnc_SetDisplayRect[%d - %d,%d,%d,%d]", index, a, b, c, d);
  return answer;
}

// A null tick restores ZVGetTickCount_C.
void CZVVideoEnc_SetTickSource(CZVVideoEnc_C* m, ZVVideoTickFn tick) {
  m->tick.store(tick != nullptr ? tick : ZVGetTickCount_C);
}

// channel_lock is held for the whole pass, so channel callbacks run under it, and add, remove,
// key-request and rectangle calls wait until every channel has had the frame.
void CZVVideoEnc_EncodeFrame(CZVVideoEnc_C* m, IZVAVFrameInterface_C* frame) {
  if (frame == nullptr) return;
  std::scoped_lock lock(m->channel_lock);
  for (CZVVideoEncChannel_C* ch : m->channels) {
    if (ch->callback != nullptr && ch->encoder != nullptr) EncodeChannel(m, ch, frame);
  }
}
