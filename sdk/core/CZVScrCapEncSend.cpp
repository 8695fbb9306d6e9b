/*
 * Shares the local screen. A capture component calls CZVScrCapEncSend_OnCapture on its own thread
 * with the rectangles that changed. That callback encodes each rectangle with a cached encoder for
 * the frame set's codec id and packs at most 255 regions behind a relay head into each packet. It
 * then queues the packets for the send thread that CGlobal_StartCastScreen starts. The send thread
 * sends each packet by reliable UDP to the room server, by UDP to a direct peer, or on its own TCP
 * socket, and records the payload while recording is on. The record's screen lock serialises the
 * operations; queue_lock guards the queue and stop flag shared with the send thread, and
 * StopLocked stops capture, then wakes and joins the send thread before it clears the queue.
 */
#include "sdk/core/CZVScrCapEncSend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "av_com/comHelper/IZVCodecInterface_C.h"
#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVCodecList.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/ZVSessionSend.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/video/ZVScreenPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// One finished packet, carrying the key-frame flag of the frame set it came from.
struct QueuedPacket {
  std::vector<uint8_t> bytes;
  uint8_t key_frame = 0;
};

// An opened encoder for one codec id; GetEncoder keeps at most one per id, opened at the size of
// the first rectangle that needed it.
struct Encoder {
  ZVComPtr<IZVCodecInterface_C> codec;
  int32_t codec_id = 0;
};

}  // namespace

// The control, kept untyped in the record's screen_cast and reached through Control under the
// screen lock; deleting it destroys send_thread first, so the thread is joined before the queue
// and socket go.
struct CZVScrCapEncSend {
  CGlobal* global = nullptr;
  ZVComPtr<IZVScreenCapInterface_C> capture;
  std::vector<Encoder> encoders;  // capture thread
  // Read per packet by MakePacket on the capture thread and SendOne on the send thread; stored by
  // StartCastScreen before the capture component starts.
  std::atomic<int32_t> mode{kScreenModeDirect};
  std::atomic<uint32_t> target{0};
  ZVVideoCodecParam encoder_param{};  // capture thread
  // 1 from a successful capture start until StopLocked exchanges it to 0; SendThread and SendTcp
  // both loop only while it is set.
  std::atomic<uint8_t> running{0};

  ZVMutex queue_lock;
  ZVCondition queue_wake;
  std::deque<QueuedPacket> queue ZV_GUARDED_BY(queue_lock);
  // Set by StopLocked to end the send thread, and reset after the join so the next start's thread
  // does not exit at once.
  bool stop_asked ZV_GUARDED_BY(queue_lock) = false;

  // Advanced through its pointer by each reliable-UDP send.
  uint16_t rudp_sequence = 0;               // send thread
  ZVComPtr<IZVTCPSocketInterface> tcp;      // send thread; the protocol's extra TCP list holds it too
  // Set by CGlobal_ScreenSetDirectIP, zeroed by every stop, read for each plain-UDP packet.
  std::atomic<uint32_t> direct_address{0};  // network order
  std::atomic<uint16_t> direct_port{0};     // network order
  std::jthread send_thread;                 // last: joined before the members it uses die
};

namespace {

// Annotated as returning the lock so the thread-safety analysis ties it to the ZV_REQUIRES on
// Control and DestroyLocked.
ZVMutex& ScreenLock(CGlobal* g) ZV_RETURN_CAPABILITY(g->screen_lock) { return g->screen_lock; }

// Null before a control is made and after DestroyLocked.
CZVScrCapEncSend* Control(CGlobal* g) ZV_REQUIRES(g->screen_lock) {
  return static_cast<CZVScrCapEncSend*>(g->screen_cast);
}

// The encoder of the codec id, made and opened at width x height the first
// time a rectangle needs it.  Capture thread.
IZVCodecInterface_C* GetEncoder(CZVScrCapEncSend* s, int32_t codec_id, int32_t width, int32_t height) {
  // Found by codec id only: a cached encoder is returned even when this rectangle's size differs
  // from the one it was opened at.
  for (const Encoder& e : s->encoders) {
    if (e.codec_id == codec_id) return e.codec.get();
  }
  CGlobal* g = s->global;
  GUID clsid{};
  if (!CZVVideoDec_GetCodecGuid(g->screen_codecs, codec_id, &clsid)) {
    ZVLog_Printf(0, "CZVScrCapEncSend_GetEncoder: Failed to GetEncoder[%d] !!", codec_id);
    return nullptr;
  }
  ZVComPtr<IZVCodecInterface_C> codec;
  if (g->registry == nullptr || g->registry->CreateInstance(clsid, codec.OutPtr()) != kZV_OK || !codec) {
    ZVLog_Printf(0, "ScreenEncoder: Create Decoder[%d] failed!!", codec_id);
    return nullptr;
  }
  // Only width and height are set before opening; every encoder shares encoder_param.
  s->encoder_param.width = width;
  s->encoder_param.height = height;
  // OpenEncoder returns 0 on failure; nothing is cached then, so the next rectangle with this id
  // tries creating the encoder again.
  if (codec->OpenEncoder(&s->encoder_param) == 0) {
    ZVLog_Printf(0, "ScreenEncoder: Failed to OpenEncoder[%d] !!", codec_id);
    return nullptr;
  }
  s->encoders.push_back(Encoder{codec, codec_id});
  return codec.get();
}

// The parts of one rectangle's bitmap; false when the bitmap is shorter
// than its header, palette and image size say.
struct BitmapView {
  const uint8_t* header = nullptr;  // 40 bytes
  const uint8_t* palette = nullptr;
  uint32_t palette_bytes = 0;
  const uint8_t* pixels = nullptr;
  uint32_t pixel_bytes = 0;
};

// Reads the bit count, image size and colours used at offsets 14, 20 and 32 of the 40-byte header,
// as in a BITMAPINFOHEADER; GetView returns null when too few bytes remain.
bool ReadBitmap(const ZVScreenBitmap& bitmap, BitmapView* view) {
  ZVByteReader r(bitmap.data, bitmap.length);
  const uint8_t* header = r.GetView(kZVScreenBitmapHeaderSize);
  if (header == nullptr) return false;
  ZVByteReader h(header, kZVScreenBitmapHeaderSize);
  h.Skip(14);
  const uint16_t bits = h.GetU16();
  h.Skip(4);
  const uint32_t image_size = h.GetU32();
  h.Skip(8);
  const uint32_t colours_used = h.GetU32();
  const uint32_t palette_count = CZVScreenDec_GetPaletteCount(bits, colours_used);
  // The receiver keeps at most 256 palette entries.
  if (palette_count > kZVScreenMaxPalette) return false;
  view->header = header;
  // Four bytes per palette entry: 256 entries take 1024 bytes.
  view->palette_bytes = palette_count * 4;
  view->palette = r.GetView(view->palette_bytes);
  view->pixel_bytes = image_size;
  view->pixels = r.GetView(image_size);
  // The view may be partly filled when this returns false, so callers ignore it then; a null
  // palette passes only when no palette bytes were asked for.
  return h.Ok() && r.Ok() && view->pixels != nullptr && (view->palette != nullptr || view->palette_bytes == 0);
}

// SendOne uses this to strip the relay head before recording; MakePacket always reserves a user
// head's size whatever the mode.
uint32_t HeadSize(int32_t mode) { return mode == kScreenModeDirect ? kZVDirectHeadSize : kZVUserHeadSize; }

void Enqueue(CZVScrCapEncSend* s, std::vector<uint8_t> packet, uint8_t key_frame) {
  {
    std::scoped_lock lock(s->queue_lock);
    s->queue.push_back(QueuedPacket{std::move(packet), key_frame});
  }
  // Notified after the lock is released, so the woken send thread does not block at once on it.
  s->queue_wake.notify_one();
}

// The room's command link serves as a liveness check: while it is down, SendTcp drops packets
// instead of retrying.
bool CommandConnected(CGlobal* g) {
  if (g->protocol == nullptr) return false;
  ZVComPtr<IZVTCPSocketInterface> command = SZVProtocolAM_ShareTcp(g->protocol, &SZVProtocolAM::m_sktCmd);
  return command && command->IsConnected() != 0;
}

// Waits up to ms for a stop; true when one was asked.  Send thread.
bool WaitForStop(CZVScrCapEncSend* s, uint32_t ms) {
  // With the predicate, wait_for keeps waiting through wake-ups for queued packets and returns
  // false only when the time runs out without a stop.
  std::unique_lock lock(s->queue_lock);
  return s->queue_wake.wait_for(lock, std::chrono::milliseconds(ms),
                                [s]() ZV_REQUIRES(s->queue_lock) { return s->stop_asked; });
}

void SendTcp(CZVScrCapEncSend* s, const QueuedPacket& p, int32_t pace) {
  CGlobal* g = s->global;
  const auto length = static_cast<int32_t>(p.bytes.size());
  // A stop ends the loop and the packet is dropped; otherwise the packet is retried until it is
  // sent or the command link goes down.
  while (s->running.load() != 0) {
    if (!CommandConnected(g)) {
      ZVLog_Printf(0, "CZVScrCapEncSend: room link down, screen packet of %d bytes dropped", length);
      return;
    }
    // A send that fails on a connected socket is retried on the same socket after the pause; only
    // a missing or disconnected socket is remade.
    if (s->tcp && s->tcp->IsConnected() != 0 &&
        SZVProtocolAM_SocketSend(s->tcp.get(), p.bytes.data(), length, 1, pace, 1, 1) > 0) {
      return;
    }
    if (!s->tcp || s->tcp->IsConnected() == 0) {
      // The old socket goes back to the protocol, which lists it among its extra TCP sockets;
      // Detach keeps the member from releasing it a second time.
      if (s->tcp) SZVProtocolAM_ReleaseSocket(g->protocol, kZVSessionSocketTcp, s->tcp.Detach());
      s->tcp = ZVComPtr<IZVTCPSocketInterface>::Adopt(static_cast<IZVTCPSocketInterface*>(
          SZVProtocolAM_CreateSocket(g->protocol, kZVSessionSocketTcp, nullptr, 0, nullptr, 0)));
    }
    // The 10 ms pause ends early on a stop, so StopLocked's join is not held up by retries.
    if (WaitForStop(s, kScreenTcpRetryMs)) return;
  }
}

void SendOne(CZVScrCapEncSend* s, const QueuedPacket& p) {
  CGlobal* g = s->global;
  const int32_t mode = s->mode.load();
  const uint32_t head = HeadSize(mode);
  // Only the payload after the mode's relay head is recorded; a packet no longer than the head is
  // not recorded.
  if (p.bytes.size() > head && CGlobal_IsRecording(g) != 0) {
    CGlobal_RecordData(g, CGlobal_RecordTag("SCRN"), 0, p.bytes.data() + head,
                       static_cast<int32_t>(p.bytes.size() - head), 0, 0);
  }
  int32_t udp = 0;
  uint32_t server = 0;
  uint16_t port = 0;
  uint32_t room = 0;
  // Send settings are read together under the session lock, so server, port and room come from one
  // consistent state.
  if (g->param != nullptr && g->status != nullptr) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    udp = g->param->ScreenSendProtocol;
    server = static_cast<uint32_t>(g->status->llServerIP);
    // The screen's own UDP port is used when set, else the general data UDP port.
    port = static_cast<uint16_t>(g->status->SrvDataUDPPortScreen != 0 ? g->status->SrvDataUDPPortScreen
                                                                      : g->status->SrvDataUDPPort);
    room = g->status->CurRoom.dwRoomID;
  }
  const int32_t pace = g->ScrBandWidth;
  const auto length = static_cast<int32_t>(p.bytes.size());
  if (g->protocol != nullptr) {
    // UDP in user or group mode goes reliably to the server with room and target; UDP in direct
    // mode goes to the peer from CGlobal_ScreenSetDirectIP; with UDP off, TCP is used in any mode.
    if (udp != 0 && mode != kScreenModeDirect) {
      SZVProtocolAM_SendToRUDP(g->protocol, server, port, p.bytes.data(), length, 1, &s->rudp_sequence, room,
                               s->target.load(), 1, pace, 1);
    } else if (udp != 0) {
      SZVProtocolAM_SendToUDP(g->protocol, s->direct_address.load(), s->direct_port.load(), p.bytes.data(), length, 1,
                              1, pace, 1);
    } else {
      SendTcp(s, p, pace);
    }
  }
  // Counted after every packet, whether it went out, was dropped or no protocol object existed.
  g->traffic[1].fetch_add(length);
}

void SendThread(std::stop_token, CZVScrCapEncSend* s) {
  while (s->running.load() != 0) {
    QueuedPacket p;
    {
      std::unique_lock lock(s->queue_lock);
      // Every queued packet and the stop notify: no time-out is needed.
      s->queue_wake.wait(lock, [s]() ZV_REQUIRES(s->queue_lock) { return s->stop_asked || !s->queue.empty(); });
      // The stop is checked before the queue, so packets still queued at a stop are not sent;
      // StopLocked clears them after the join.
      if (s->stop_asked) return;
      if (s->queue.empty()) continue;
      p = std::move(s->queue.front());
      s->queue.pop_front();
    }
    // Sent outside queue_lock, so Enqueue on the capture thread never waits for a slow send.
    SendOne(s, p);
  }
}

// Stop; the caller holds the screen lock.
void StopLocked(CZVScrCapEncSend* s) {
  CGlobal* g = s->global;
  // No frame callback runs once the component has stopped, so nothing is
  // queued behind the join below.
  if (s->capture) s->capture->Stop();
  // Reading and clearing in one step lets only a stop of a running cast announce the stop to the
  // group; the 0 also ends SendTcp's retry loop.
  const bool was_running = s->running.exchange(0) != 0;
  {
    std::scoped_lock lock(s->queue_lock);
    // Set under the lock before the notify, so a send thread about to wait cannot miss it.
    s->stop_asked = true;
  }
  s->queue_wake.notify_all();
  // Joined to the end, however long a send takes: the queue and the socket
  // go only after the thread is gone.
  if (s->send_thread.joinable()) s->send_thread.join();
  {
    std::scoped_lock lock(s->queue_lock);
    s->queue.clear();
    // Cleared so a later start's send thread does not return at once.
    s->stop_asked = false;
  }
  if (was_running && s->mode.load() == kScreenModeGroup) {
    CGlobal_SendToGroup(g, s->target.load(), kScreenGroupCastStop);
    CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_SCREENCAST, 0);
  }
  // A direct peer must be set again after any stop.
  s->direct_address.store(0);
  s->direct_port.store(0);
}

void DestroyLocked(CGlobal* g) ZV_REQUIRES(g->screen_lock) {
  CZVScrCapEncSend* s = Control(g);
  if (s == nullptr) return;
  // Stopping joins the send thread before the TCP socket below is released, since that thread uses
  // it.
  StopLocked(s);
  // Without a protocol object the socket is only released with the control.
  if (s->tcp && g->protocol != nullptr) SZVProtocolAM_ReleaseSocket(g->protocol, kZVSessionSocketTcp, s->tcp.Detach());
  // Cleared before the delete, so Control never yields a freed object.
  g->screen_cast = nullptr;
  delete s;
}

}  // namespace

// ---------------------------------------------------------------- packets

std::vector<uint8_t> CZVScrCapEncSend_MakePacket(CZVScrCapEncSend* s, int32_t codec_id,
                                                 std::span<const ZVScreenRect> rects,
                                                 std::span<const ZVScreenBitmap> bitmaps, const ZVScreenRect& area) {
  // Empty for a null control, no rectangles, or fewer bitmaps than rectangles.
  if (s == nullptr || rects.empty() || bitmaps.size() < rects.size()) return {};
  BitmapView first;
  // The first bitmap's header and palette describe every region of the packet.
  if (!ReadBitmap(bitmaps[0], &first)) {
    ZVLog_Printf(0, "CZVScrCapEncSend_MakePacket: first bitmap of %u bytes is short", bitmaps[0].length);
    return {};
  }
  // Slack plus 3 bytes per pixel: two 100x50 rectangles give 10240 + 2 × 15000 = 40240 bytes.
  uint64_t capacity = kScreenPacketSlack;
  for (const ZVScreenRect& r : rects) {
    const int64_t w = static_cast<int64_t>(r.right) - r.left;
    const int64_t h = static_cast<int64_t>(r.bottom) - r.top;
    if (w > 0 && h > 0) capacity += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3;
  }
  // An oversized set is refused whole, not trimmed.
  if (capacity > kZVMaxSessionPacket) {
    ZVLog_Printf(0, "CZVScrCapEncSend_MakePacket: %zu rectangles need %llu bytes, more than one packet holds",
                 rects.size(), static_cast<unsigned long long>(capacity));
    return {};
  }
  const int32_t mode = s->mode.load();
  const uint32_t own = CGlobal_OwnUserID(s->global);
  // The buffer is trimmed to the bytes used before it is returned.
  std::vector<uint8_t> packet(static_cast<size_t>(capacity) + kZVUserHeadSize);
  size_t at = 0;
  const bool headed =
      mode == kScreenModeGroup
          ? SZVProtocolAM_PackGroupHead(packet.data(), packet.size(), &at, own, kScreenDataWord, s->target.load())
      : mode == kScreenModeUser
          ? SZVProtocolAM_PackUserHead(packet.data(), packet.size(), &at, own, kScreenDataWord, s->target.load())
          : SZVProtocolAM_PackDirectHead(packet.data(), packet.size(), &at, own, kScreenDataWord);
  if (!headed) return {};
  ZVByteAppender head;
  head.U8(static_cast<uint8_t>(codec_id));
  ZVByteReader h(first.header, kZVScreenBitmapHeaderSize);
  // The header's size field is copied, then its own width and height are skipped and the shared
  // area's size goes in their place: area 0,0,1920,1080 writes 1920 and 1080.
  head.U32(h.GetU32());  // header size
  h.Skip(8);
  head.U32(static_cast<uint32_t>(area.right - area.left));
  head.U32(static_cast<uint32_t>(area.bottom - area.top));
  // The rest of the header from offset 12 on is copied unchanged.
  head.Bytes(first.header + 12, kZVScreenBitmapHeaderSize - 12);
  if (first.palette_bytes > 0) head.Bytes(first.palette, first.palette_bytes);
  std::copy(head.b.begin(), head.b.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
  at += head.b.size();
  // One byte is reserved for the region count and filled in after the loop.
  const size_t count_at = at++;

  uint8_t written = 0;
  // Never more than 255 regions, so the count fits its byte.
  for (size_t i = 0; i < rects.size() && written < kScreenMaxRegions; ++i) {
    const ZVScreenRect& r = rects[i];
    const int64_t w = static_cast<int64_t>(r.right) - r.left;
    const int64_t hgt = static_cast<int64_t>(r.bottom) - r.top;
    BitmapView bitmap;
    // Width and height must fit the 16-bit fields of the region head; a rectangle that does not is
    // logged and skipped.
    if (w <= 0 || hgt <= 0 || w > 0xFFFF || hgt > 0xFFFF || !ReadBitmap(bitmaps[i], &bitmap)) {
      ZVLog_Printf(0, "CZVScrCapEncSend_MakePacket: rectangle %zu [%d %d %d %d] left out", i, r.left, r.top, r.right,
                   r.bottom);
      continue;
    }
    IZVCodecInterface_C* encoder = GetEncoder(s, codec_id, static_cast<int32_t>(w), static_cast<int32_t>(hgt));
    if (encoder == nullptr) continue;
    // Encoding stops once no room is left beyond a region head.
    if (packet.size() - at <= kZVScreenRegionHeadSize) break;
    const size_t room = packet.size() - at - kZVScreenRegionHeadSize;
    ZVCodecEncodeArgs args;
    args.data = bitmap.pixels;
    args.length = static_cast<int32_t>(bitmap.pixel_bytes);
    // The encoder writes straight after a reserved region head, which is filled in once the
    // encoded length is known.
    args.output = packet.data() + at + kZVScreenRegionHeadSize;
    args.output_size = static_cast<int32_t>(std::min<size_t>(room, 0x7FFFFFFF));
    const int32_t n = encoder->Encode(args);
    // On failure or overflow at does not move, so the next region is written over this one.
    if (n <= 0 || static_cast<size_t>(n) > room) continue;
    ZVByteAppender region;
    // Region head: left, top, width and height as 16 bits each, then the encoded length as 32
    // bits; left and top keep only their low 16 bits.
    region.U16(static_cast<uint16_t>(r.left));
    region.U16(static_cast<uint16_t>(r.top));
    region.U16(static_cast<uint16_t>(w));
    region.U16(static_cast<uint16_t>(hgt));
    region.U32(static_cast<uint32_t>(n));
    std::copy(region.b.begin(), region.b.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
    at += kZVScreenRegionHeadSize + static_cast<size_t>(n);
    ++written;
  }
  // No region written gives an empty packet, which callers do not queue.
  if (written == 0) return {};
  packet[count_at] = written;
  packet.resize(at);
  return packet;
}

void CZVScrCapEncSend_OnCapture(const ZVScreenCapFrameSet* f, void* user) {
  auto* s = static_cast<CZVScrCapEncSend*>(user);
  if (s == nullptr || f == nullptr || f->rects == nullptr || f->bitmaps == nullptr || f->rect_count <= 0) return;
  const std::span<const ZVScreenRect> rects(f->rects, static_cast<size_t>(f->rect_count));
  const std::span<const ZVScreenBitmap> bitmaps(f->bitmaps, static_cast<size_t>(f->rect_count));
  if (s->global->SendScrBlockByBlock == 0) {
    // The region count is one byte: more rectangles go in further packets.
    for (size_t i = 0; i < rects.size(); i += kScreenMaxRegions) {
      const size_t n = std::min(kScreenMaxRegions, rects.size() - i);
      std::vector<uint8_t> packet =
          CZVScrCapEncSend_MakePacket(s, f->codec_id, rects.subspan(i, n), bitmaps.subspan(i, n), f->area);
      if (!packet.empty()) Enqueue(s, std::move(packet), f->key_frame);
    }
    return;
  }
  // Block-by-block mode: one packet per rectangle, each carrying the frame set's key-frame flag.
  for (size_t i = 0; i < rects.size(); ++i) {
    std::vector<uint8_t> packet =
        CZVScrCapEncSend_MakePacket(s, f->codec_id, rects.subspan(i, 1), bitmaps.subspan(i, 1), f->area);
    if (!packet.empty()) Enqueue(s, std::move(packet), f->key_frame);
  }
}

// ---------------------------------------------------------------- operations

int32_t CGlobal_CreateScreenControl(CGlobal* g, const GUID& capture_clsid) {
  if (g == nullptr) return 0;
  std::scoped_lock lock(ScreenLock(g));
  // Any old control is destroyed first, so a failed create leaves the record with none.
  DestroyLocked(g);
  ZVComPtr<IZVScreenCapInterface_C> capture;
  if (g->registry == nullptr || g->registry->CreateInstance(capture_clsid, capture.OutPtr()) != kZV_OK || !capture) {
    ZVLog_Printf(0, "Failed to get ScreenCap Object!");
    ZVLog_Printf(0, "CGlobal_CreateScreenControl [%d]", 0);
    return 0;
  }
  // The new control is idle; its send thread starts only with a cast.
  auto* s = new CZVScrCapEncSend();
  s->global = g;
  s->capture = std::move(capture);
  g->screen_cast = s;
  ZVLog_Printf(0, "CGlobal_CreateScreenControl [%d]", 1);
  return 1;
}

void CGlobal_DestroyScreenControl(CGlobal* g) {
  if (g == nullptr) return;
  ZVLog_Printf(0, "CGlobal_DestroyScreenControl");
  std::scoped_lock lock(ScreenLock(g));
  DestroyLocked(g);
}

int32_t CGlobal_StartCastScreen(CGlobal* g, int32_t mode, uint32_t target, int32_t b, uint8_t c, int32_t d1, int32_t d2,
                                void* p) {
  if (g == nullptr) return 0;
  std::scoped_lock lock(ScreenLock(g));
  CZVScrCapEncSend* s = Control(g);
  int32_t result = 0;
  if (s != nullptr) {
    // A restart stops the running cast first, which announces the stop to its group in group mode.
    if (s->running.load() != 0) StopLocked(s);
    // Mode and target are stored before the capture component starts, so the first frame is packed
    // for them.
    s->mode.store(mode);
    s->target.store(target);
    ZVScreenCapStartParam start{};
    start.frame_rate = g->ImageFPS;
    start.quality = g->ImageQuality;
    start.b = b;
    start.layered = g->ScrCapLayered;
    start.compression_style = g->ImageCompressionStyle;
    start.key_seconds = g->ScrKeySec;
    start.c = c;
    start.d[0] = d1;
    start.d[1] = d2;
    start.p = p;
    start.end_callback = [](void*) {};
    start.end_user = s;
    start.frame_callback = &CZVScrCapEncSend_OnCapture;
    start.frame_user = s;
    // Start returns 0 on failure; running then stays 0 and no send thread is made.
    if (s->capture->Start(start) == 0) {
      ZVLog_Printf(0, "Failed to start ScreenCap!");
    } else {
      // Set before the thread starts so SendThread's loop does not end at once.
      s->running.store(1);
      // Any earlier send thread was joined by StopLocked, so this assignment replaces a thread
      // object that is not joinable.
      s->send_thread = std::jthread([s](std::stop_token st) { SendThread(st, s); });
      if (mode == kScreenModeGroup) {
        CGlobal_SendToGroup(g, target, kScreenGroupCastStart);
        CGlobal_SetUserStatus(g, CGlobal_OwnUserID(g), ST_SCREENCAST, 1);
      }
      result = 1;
    }
  }
  ZVLog_Printf(0, "CGlobal_StartCastScreen: [%d]", result);
  return result;
}

void CGlobal_StopCastScreen(CGlobal* g) {
  if (g == nullptr) return;
  ZVLog_Printf(0, "CGlobal_StopCastScreen");
  std::scoped_lock lock(ScreenLock(g));
  if (CZVScrCapEncSend* s = Control(g)) StopLocked(s);
}

uint8_t CGlobal_IsCastingScreen(CGlobal* g) {
  if (g == nullptr) return 0;
  std::scoped_lock lock(ScreenLock(g));
  CZVScrCapEncSend* s = Control(g);
  return s != nullptr ? s->running.load() : 0;
}

void CGlobal_ScreenSetDirectIP(CGlobal* g, uint64_t address, uint16_t port) {
  if (g == nullptr) return;
  // Only the low 32 bits are kept; the log prints the stored bytes lowest first.
  const auto a = static_cast<uint32_t>(address);
  ZVLog_Printf(0, "CZVScrCapEncSend_SetDirectIP  IP[%d.%d.%d.%d] Port[%d]", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF,
               a >> 24, port);
  std::scoped_lock lock(ScreenLock(g));
  if (CZVScrCapEncSend* s = Control(g)) {
    s->direct_address.store(a);
    // The port's bytes are swapped: 8000 (0x1F40) is stored as 0x401F.
    s->direct_port.store(static_cast<uint16_t>((port >> 8) | (port << 8)));
  }
}

void CGlobal_ScreenRelastStatus(CGlobal* g, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4,
                                uint32_t value5) {
  if (g == nullptr) return;
  ZVLog_Printf(0, "CGlobal_ScreenRelastStatus [%u]", value1);
  std::scoped_lock lock(ScreenLock(g));
  // Called under the screen lock, so the control cannot be destroyed during the re-sync.
  if (CZVScrCapEncSend* s = Control(g)) s->capture->ReSync(value1, value2, value3, value4, value5);
}

void CGlobal_ScreenSendRemoteControl(CGlobal* g, uint32_t user_id, uint8_t sub_command) {
  if (g == nullptr) return;
  uint32_t former = 0;
  {
    std::scoped_lock lock(ScreenLock(g));
    former = static_cast<uint32_t>(g->remote_control_value);
    // A withdraw clears the holder whatever user_id it names.
    g->remote_control_value = sub_command == 1 ? static_cast<int32_t>(user_id) : 0;
  }
  // For example, with user 7 holding control, granting it to user 9 sends 7 a withdraw before 9
  // gets the grant; regranting to the holder sends no withdraw.
  if (sub_command == 1 && former != 0 && former != user_id) {
    CGlobal_SendToUser(g, former, kScreenRemoteControlWord | 0);
  }
  // The sub-command rides in the low byte of the command word.
  CGlobal_SendToUser(g, user_id, kScreenRemoteControlWord | sub_command);
  ZVLog_Printf(0, "CGlobal_ScreenSendRemoteControl: UID[%u] SubCmd[%d]", user_id, sub_command);
}

void CGlobal_ScreenSendRemoteTutor(CGlobal* g, uint32_t user_id, uint8_t sub_command, uint8_t operation) {
  if (g == nullptr) return;
  const uint8_t body[1] = {operation};
  // The operation travels as a one-byte body after the sub-command word.
  CGlobal_SendToUser(g, user_id, kScreenRemoteTutorWord | sub_command, body);
  ZVLog_Printf(0, "CGlobal_ScreenSendRemoteTutor: UID[%u] SubCmd[%d] nOptr[%d]", user_id, sub_command, operation);
}

void CGlobal_ScreenRcvRemoteControl(CGlobal* g, uint32_t source_id, const uint8_t* data, uint32_t length) {
  if (g == nullptr) return;
  ZVComPtr<IZVScreenCapInterface_C> capture;
  uint32_t holder = 0;
  {
    std::scoped_lock lock(ScreenLock(g));
    holder = static_cast<uint32_t>(g->remote_control_value);
    // The capture component is taken under the lock and used after it, so the lock is not held
    // while input is handled.
    if (CZVScrCapEncSend* s = Control(g)) capture = s->capture;
  }
  if (!capture) return;
  if (holder == 0 || source_id != holder) {
    ZVLog_Printf(0, "Screen RcvRemoteControl from user[%u] dropped: control is with user[%u]", source_id, holder);
    return;
  }
  if (data == nullptr || length == 0) {
    ZVLog_Printf(0, "Screen RcvRemoteControl from user[%u] without its type dropped", source_id);
    return;
  }
  ZVLog_Printf(0, "Screen RcvRemoteControl: Type[%d]", data[0]);
  // The type byte is split off; one byte of input passes an empty rest of length 0.
  capture->RemoteControl(data[0], data + 1, length - 1);
}

uint32_t CGlobal_ScreenRemoteControlHolder(CGlobal* g) {
  if (g == nullptr) return 0;
  std::scoped_lock lock(ScreenLock(g));
  return static_cast<uint32_t>(g->remote_control_value);
}

CZVScrCapEncSend* CGlobal_ScreenControl(CGlobal* g) {
  if (g == nullptr) return nullptr;
  std::scoped_lock lock(ScreenLock(g));
  // The pointer is used after the lock is released; the caller must keep the control from being
  // destroyed meanwhile.
  return Control(g);
}
