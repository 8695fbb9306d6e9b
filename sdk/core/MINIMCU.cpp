/*
 * Runs the mini-MCU for direct peer calls. CreateMINIMCU binds a record to the session's peer
 * endpoint and registers the channel-43 handler, and the connection events keep a sorted member
 * list. Each member or canvas change ends in MINIMCU_OnConnectionChanged. It copies the members,
 * then computes regions, the canvas and the region list under layout_lock. With no lock held, it
 * asks members for video, raises the status events and, in MCU mode, sends the layout. Audio and
 * channel-43 relays read only the member list. Detach must come before destroy, while the protocol
 * object lives.
 */
#include "sdk/core/MINIMCU.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/endpoint/ZVJsonMsg.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

// Channel 14 with parameter 1, as the session's handlers take it.
constexpr uint32_t kMonitorChannelWord = (14u << 8) | 1u;
// The in-room handler's channel, as the session takes it.
constexpr auto kTutorChannel = static_cast<int32_t>(kCGlobalChannelOtherMode);
// A passed-on channel-43 packet is a data block (its first byte) with this
// value at byte 6.
constexpr uint32_t kChannel43Value = 500;

// Releases a json-c object with json_object_put, so the unique_ptr drops the layout body, with the
// values added to it, once it has been sent.
struct JsonDeleter {
  void operator()(json_object* o) const { json_object_put(o); }
};

// The picture size fields shared by the video ask and the own-video
// notice: |w|, |h| twice, five zero bytes (left unset by the format's
// writers; zero here so nothing stale leaves the process), 32-bit 0.
void SizeFields(ZVByteAppender& a, int32_t width, int32_t height) {
  // A negative size is sent as its magnitude, e.g. -640 as 640.
  const auto w = static_cast<uint16_t>(std::abs(width));
  const auto h = static_cast<uint16_t>(std::abs(height));
  a.U16(w);
  a.U16(h);
  a.U16(w);
  a.U16(h);
  for (int i = 0; i < 5; ++i) a.U8(0);
  a.U32(0);
}

void AskVideo(MINIMCU* m, uint32_t member, int32_t width, int32_t height) {
  // A member for which ZV_EP_IsRemoteMiniMCU returns nonzero gets no ask.
  if (ZV_EP_IsRemoteMiniMCU(m->endpoint, member) != 0) return;
  if (member == m->own_id) {
    ZVLog_Printf(0, "MINIMCU:ask video command Can not send to local! ");
    return;
  }
  // The ask is the ask word, the own id as asker, then the region size; 0*0 when the only member
  // fills the canvas.
  ZVByteAppender a;
  a.U32(kMiniMCUAskVideoWord);
  a.U32(m->own_id);
  SizeFields(a, width, height);
  ZV_EP_SendData(m->endpoint, member, a.b.data(), static_cast<int32_t>(a.b.size()), 1, 0, 1, 1);
  ZVLog_Printf(0, "MINIMCU:Send Open or stop video cmd to user:bOpen:%d,user:%u,channel:%d, size:%d*%d,myID:%u", 1,
               member, 0, width, height, m->own_id);
}

// Start of part k when units are cut into parts, the remainder going one unit each to the first
// parts: Span(135, 2, 1) = 67 + 1 = 68 and Span(135, 2, 2) = 134 + 1 = 135, so rows of 68 and 67.
int32_t Span(int32_t units, int32_t parts, int32_t k) { return k * (units / parts) + std::min(k, units % parts); }

}  // namespace

bool MINIMCU_ComputeRegions(int count, int32_t width, int32_t height, MINIMCURect* out) {
  if (out == nullptr || count < 1 || count > kMiniMCUMaxRegions || width <= 0 || height <= 0) {
    ZVLog_Printf(0, "MINIMCU: no layout for %d regions on %d*%d", count, width, height);
    return false;
  }
  // Worked in 8-pixel units and scaled back at the end, so every edge is a multiple of 8;
  // 1920*1080 gives W = 240, H = 135.
  const int32_t W = width / 8;
  const int32_t H = height / 8;
  MINIMCURect r[kMiniMCUMaxRegions] = {};
  switch (count) {
    case 1:
      r[0] = {0, 0, W, H};
      break;
    case 2: {
      const int32_t u = W / 2;
      // Two side by side, each half wide with the canvas's aspect, centred vertically: on 240*135
      // units u = 120, scaled = 1080*120/1920 = 67, top = 34, bottom = 101. The 64-bit product
      // keeps height*u from overflowing.
      const auto scaled = static_cast<int32_t>(static_cast<int64_t>(height) * u / width);
      const int32_t top = (H - scaled) / 2;
      const int32_t bottom = (H + scaled) / 2;
      r[0] = {0, top, u, bottom};
      r[1] = {u, top, W, bottom};
      break;
    }
    case 3: {
      const int32_t u = W / 2;
      // Two on top, one centred below; an odd W or H gives the extra unit to the left column and
      // the top row. On 240*135: split 120, row 68, the third spans 60 to 180.
      const int32_t split = u + W % 2;
      const int32_t row = H / 2 + H % 2;
      r[0] = {0, 0, split, row};
      r[1] = {split, 0, W, row};
      r[2] = {u / 2, row, split + u / 2, H};
      break;
    }
    default:
      // Only count 4 gets here, since count was checked to be 1 to 4: a 2*2 grid whose neighbours
      // share edges.
      for (int i = 0; i < 4; ++i) {
        const int32_t col = i % 2;
        const int32_t line = i / 2;
        r[i] = {Span(W, 2, col), Span(H, 2, line), Span(W, 2, col + 1), Span(H, 2, line + 1)};
      }
      break;
  }
  for (int i = 0; i < count; ++i) out[i] = {r[i].left * 8, r[i].top * 8, r[i].right * 8, r[i].bottom * 8};
  return true;
}

std::vector<uint8_t> MINIMCU_LayoutBytes(int32_t width, int32_t height, const std::vector<MINIMCURegionEntry>& list) {
  ZVByteAppender a;
  // Nine header bytes: width, height, then the entry count as one byte, which the caller reads
  // back as layout[8].
  a.U32(static_cast<uint32_t>(width));
  a.U32(static_cast<uint32_t>(height));
  a.U8(static_cast<uint8_t>(list.size()));
  for (const MINIMCURegionEntry& e : list) {
    a.U32(e.user_id);
    a.U8(0);
    a.U16(static_cast<uint16_t>(e.rect.left));
    a.U16(static_cast<uint16_t>(e.rect.top));
    a.U16(static_cast<uint16_t>(e.rect.right));
    a.U16(static_cast<uint16_t>(e.rect.bottom));
  }
  return a.b;
}

MINIMCU* CreateMINIMCU(CGlobal* global, SZVProtocolAM* protocol, uint8_t mcu) {
  // Without a protocol object or its endpoint no record is made, so callers must handle null.
  ZV_EP_CONTEXT* endpoint = protocol != nullptr ? ZV_EP_OfSession(protocol) : nullptr;
  if (endpoint == nullptr) {
    ZVLog_Printf(0, "CreateMINIMCU: the session has no peer endpoint");
    return nullptr;
  }
  auto* m = new MINIMCU();
  m->mcu = mcu;
  m->global = global;
  m->endpoint = endpoint;
  m->protocol = protocol;
  {
    // The own id is read once, under the session lock, and used for every later packet and layout.
    std::scoped_lock lock(ZVMStatus_SessionLock(protocol->status));
    m->own_id = protocol->m_pAMParam->HID;
  }
  if (mcu != 0) {
    // MCU mode makes the endpoint a mini-MCU with room for three peers; plain mode leaves its
    // settings as they are.
    ZV_EP_SetMiniMCU(endpoint, 1);
    ZV_EP_SetConnectionLimit(endpoint, 3);
  }
  // A failed start is only logged: the record is still registered and returned.
  if (!ZV_EP_Start(endpoint)) ZVLog_Printf(0, "CreateMINIMCU: the endpoint does not listen or has no UDP socket");
  // The record is the handler's user pointer, so it must outlive every receive worker inside
  // MINIMCU_OnTutorData.
  SZVProtocolAM_RegisterTutorCallback(protocol, kMiniMCUTutorOwner, kTutorChannel, &MINIMCU_OnTutorData, m);
  ZVLog_Printf(0, "CreateMINIMCU: supportMCU:%d, HID:%u", mcu, m->own_id);
  return m;
}

void MINIMCU_Detach(MINIMCU* m) {
  if (m == nullptr || m->detached) return;
  // Set first, so a second call, as from DestroyMINIMCU after CGlobal_DetachMiniMCU, returns at
  // once.
  m->detached = true;
  SZVProtocolAM_UnregisterTutorCallback(m->protocol, kMiniMCUTutorOwner, kTutorChannel);
  // The endpoint goes back to plain mode and one connection whatever mcu was.
  ZV_EP_SetMiniMCU(m->endpoint, 0);
  ZV_EP_SetConnectionLimit(m->endpoint, 1);
}

void DestroyMINIMCU(MINIMCU* m) {
  if (m == nullptr) return;
  MINIMCU_Detach(m);
  delete m;
}

void MINIMCU_OnConnectionEstablished(MINIMCU* m, uint32_t member_id, uint8_t member_is_mcu) {
  if (m == nullptr) return;
  {
    std::scoped_lock lock(m->member_lock);
    // A sorted insert keeps members ascending; an id already listed is not added again, though the
    // re-layout still runs.
    auto it = std::lower_bound(m->members.begin(), m->members.end(), member_id);
    if (it == m->members.end() || *it != member_id) m->members.insert(it, member_id);
  }
  ZVLog_Printf(0, "MINIMCU: MINIMCU_OnConnectionEstablished, RemoteUID:%u, retmoteWithMCU:%d, localWithMCU:%d",
               member_id, member_is_mcu, m->mcu);
  MINIMCU_OnConnectionChanged(m);
}

void MINIMCU_OnConnectionHangup(MINIMCU* m, uint32_t member_id) {
  if (m == nullptr) return;
  {
    std::scoped_lock lock(m->member_lock);
    // Removes every copy of the id; an unknown id changes nothing but still triggers a re-layout.
    m->members.erase(std::remove(m->members.begin(), m->members.end(), member_id), m->members.end());
  }
  ZVLog_Printf(0, "MINIMCU: MINIMCU_OnConnectionHangup, userID:%u", member_id);
  MINIMCU_OnConnectionChanged(m);
}

void MINIMCU_SetCanvas(MINIMCU* m, int32_t width, int32_t height, int32_t frame_rate, void* user1, void* user2) {
  if (m == nullptr || m->mcu == 0) return;
  {
    std::scoped_lock lock(m->layout_lock);
    m->canvas_width = width;
    m->canvas_height = height;
    m->frame_rate = frame_rate;
    m->canvas_user[0] = user1;
    m->canvas_user[1] = user2;
    // The old picture's memory is freed; the re-layout below allocates it at the new size, or
    // leaves it empty when that size has no layout.
    m->canvas.clear();
    m->canvas.shrink_to_fit();
  }
  MINIMCU_OnConnectionChanged(m);
}

void MINIMCU_OnConnectionChanged(MINIMCU* m) {
  if (m == nullptr) return;
  // The member copy is taken and member_lock released before layout_lock is taken, so the two
  // locks are never held together.
  std::vector<uint32_t> members;
  {
    std::scoped_lock lock(m->member_lock);
    members = m->members;
  }
  // Event 28 carries 1 only with exactly one member, and is raised even with none.
  const uint32_t floating = members.size() == 1 ? 1 : 0;
  SZVProtocolAM_NotifyStatus(m->protocol, kMiniMCUEventFloat, &floating, sizeof floating);
  ZVLog_Printf(0, "MINIMCU: MINIMCU_OnConnectionChanged,Local video can float :%d", floating);
  if (members.empty()) return;

  // One member fills the canvas alone; otherwise the own video takes region 0 and member i region
  // i+1, so three members need four regions. With more than three there is no layout and the
  // function returns after event 28.
  const int count = members.size() == 1 ? 1 : static_cast<int>(members.size()) + 1;
  struct Ask {
    uint32_t member;
    int32_t width, height;
  };
  std::vector<Ask> asks;
  std::vector<uint8_t> layout;
  MINIMCURect first{};
  {
    std::scoped_lock lock(m->layout_lock);
    MINIMCURect computed[kMiniMCUMaxRegions] = {};
    if (!MINIMCU_ComputeRegions(count, m->canvas_width, m->canvas_height, computed)) return;
    std::copy(computed, computed + count, m->regions);
    const uint64_t luma = static_cast<uint64_t>(std::max(m->canvas_width, 0)) * std::max(m->canvas_height, 0);
    // Y zeroed and chroma 128 make a black 4:2:0 picture; at 1920*1080 luma is 2,073,600 bytes and
    // the buffer 3,110,400.
    m->canvas.assign(luma * 3 / 2, 128);
    std::fill(m->canvas.begin(), m->canvas.begin() + static_cast<std::ptrdiff_t>(luma), 0);
    m->region_list.clear();
    const uint32_t now = ZVGetTickCount_C();
    if (members.size() == 1) {
      // A single member gets the whole list to itself, with no own entry.
      m->region_list.push_back({members[0], 0, m->regions[0], now});
      asks.push_back({members[0], 0, 0});
    } else {
      m->region_list.push_back({m->own_id, 0, m->regions[0], now});
      for (size_t i = 0; i < members.size(); ++i) {
        const MINIMCURect& r = m->regions[i + 1];
        m->region_list.push_back({members[i], static_cast<int32_t>(i + 1), r, now});
        asks.push_back({members[i], r.right - r.left, r.bottom - r.top});
      }
    }
    // Sorted by user id, so the layout bytes list entries by ascending id whatever their region.
    std::sort(m->region_list.begin(), m->region_list.end(),
              [](const MINIMCURegionEntry& a, const MINIMCURegionEntry& b) { return a.user_id < b.user_id; });
    layout = MINIMCU_LayoutBytes(m->canvas_width, m->canvas_height, m->region_list);
    // The own region's size goes into the monitor notice; all zero with a single member.
    first = members.size() == 1 ? MINIMCURect{0, 0, 0, 0} : m->regions[0];
  }
  ZVLog_Printf(0, "MINIMCU: MINIMCU_OnConnectionChanged,nCurVRCount :%d", count);
  for (const Ask& a : asks) AskVideo(m, a.member, a.width, a.height);
  ZVLog_Printf(0, "MINIMCU: MINIMCU_OnConnectionChanged, combine video channel count:%d", static_cast<int>(layout[8]));
  SZVProtocolAM_NotifyStatus(m->protocol, kMiniMCUEventLayout, layout.data(), static_cast<uint32_t>(layout.size()));
  // Plain mode stops after the local events: only MCU mode sends the layout to peers and the
  // own-video notice.
  if (m->mcu == 0) return;

  std::unique_ptr<json_object, JsonDeleter> body(json_object_new_object());
  if (body) {
    json_object_object_add(body.get(), "layinfo",
                           ZVJsonMsg_NewByteArray(layout.data(), static_cast<int32_t>(layout.size())));
    json_object_object_add(body.get(), "uid", json_object_new_int64(m->own_id));
    // Sent with no single member named; a failed object allocation skips the message.
    ZV_EP_SendJsonCmd(m->endpoint, nullptr, kMiniMCULayoutMethod, body.get(), 1, 0);
  }
  // The own-video notice goes to the session's handlers on channel 14, parameter 1, only when the
  // endpoint reports no H.323 or SIP connection.
  if (!ZV_EP_HasH323SipConnection(m->endpoint)) {
    const int32_t w = first.right - first.left;
    const int32_t h = first.bottom - first.top;
    ZVByteAppender a;
    a.U32(kMiniMCUMonitorSource);
    SizeFields(a, w, h);
    SZVProtocolAM_DispatchTutorData(m->protocol, kMonitorChannelWord, a.b.data(), static_cast<uint32_t>(a.b.size()),
                                    nullptr);
    ZVLog_Printf(0, "MINIMCU: MINIMCU_OnConnectionChanged, Send monitor my video command, size:%d*%d", w, h);
  }
}

void MINIMCU_RelayAudio(MINIMCU* m, const uint8_t* block, int32_t length, uint8_t flags, uint32_t source_id) {
  if (m == nullptr || block == nullptr || length <= 0) return;
  // In plain mode only the own audio, source 0 or own_id, is relayed.
  if (m->mcu == 0 && source_id != 0 && source_id != m->own_id) return;
  if (length > kMiniMCUMaxAudioBlock) {
    ZVLog_Printf(0, "MINIMCU: audio block of %d bytes from user[%u] dropped (at most %d)", length, source_id,
                 kMiniMCUMaxAudioBlock);
    return;
  }
  ZVByteAppender a;
  // The flags fill the low byte of the word; source 0 is written as the own id, while the forward
  // call still gets the original source_id.
  a.U32(kMiniMCUAudioWord | flags);
  a.U32(source_id != 0 ? source_id : m->own_id);
  a.Bytes(block, static_cast<size_t>(length));
  ZV_EP_ForwardMediaData(m->endpoint, a.b.data(), static_cast<int32_t>(a.b.size()), 1, source_id);
}

int MINIMCU_OnTutorData(uint32_t source_id, uint32_t channel_word, const uint8_t* data, uint32_t length, void*,
                        void* user) {
  auto* m = static_cast<MINIMCU*>(user);
  // Returns 0, not taken, in plain mode and for other channels; only the low 16 bits of
  // channel_word are compared.
  if (m == nullptr || m->mcu == 0 || (channel_word & 0xFFFF) != kCGlobalChannelOtherMode) return 0;
  ZVByteReader r(data, length);
  const uint8_t kind = r.GetU8();
  // Byte 0 is the kind, bytes 1 to 5 are skipped and bytes 6 to 9 hold the value; a packet under
  // 10 bytes fails Ok() and is not taken.
  r.Skip(5);
  const uint32_t value = r.GetU32();
  if (!r.Ok() || kind != kCGlobalOtherModeDataBlock || value != kChannel43Value) return 0;
  std::vector<uint32_t> members;
  {
    std::scoped_lock lock(m->member_lock);
    members = m->members;
  }
  // The direct head names the member who sent it, so the others see its
  // origin as they do for relayed audio.
  std::vector<uint8_t> packet(kZVDirectHeadSize + length);
  size_t at = 0;
  // at comes back as the head's length, and the data is copied right after it.
  if (!SZVProtocolAM_PackDirectHead(packet.data(), packet.size(), &at, source_id, kMiniMCUChannel43Word)) return 0;
  std::copy(data, data + length, packet.begin() + static_cast<std::ptrdiff_t>(at));
  for (uint32_t member : members) {
    if (member == source_id) continue;
    ZV_EP_SendData(m->endpoint, member, packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 2, 0);
  }
  // The full length tells the session the packet was taken.
  return static_cast<int>(length);
}

void CGlobal_MiniMCURelayAudio(CGlobal* g, const uint8_t* packet, int32_t length, uint8_t flags, uint32_t source_id) {
  if (g == nullptr) return;
  MINIMCU_RelayAudio(static_cast<MINIMCU*>(g->mini_mcu), packet, length, flags, source_id);
}

void CGlobal_DetachMiniMCU(CGlobal* g) {
  if (g != nullptr) MINIMCU_Detach(static_cast<MINIMCU*>(g->mini_mcu));
}

void CGlobal_DestroyMiniMCU(CGlobal* g) {
  if (g == nullptr || g->mini_mcu == nullptr) return;
  DestroyMINIMCU(static_cast<MINIMCU*>(g->mini_mcu));
  // Cleared so a second destroy does nothing.
  g->mini_mcu = nullptr;
}
