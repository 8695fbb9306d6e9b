#include "av_com/protocol/ZVDetectNet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/comHelper/ZVUnaligned.h"
#include "av_com/net/IZVUDPSocketInterface.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionPacket.h"

static_assert(kZVDetectProbeWord == ZVLinkCmdWord(CNT_MULTI_CMD, kZVMultiProbe));

namespace {

uint32_t Now(ZVDetectNet* detect) {
  return detect->clock != nullptr ? detect->clock(detect->clock_user) : ZVGetTickCount_C();
}

void TimerCallback(uint32_t, void* user) { ZVDetectNet_OnTimer(static_cast<ZVDetectNet*>(user)); }

int32_t ReadRUDPLoss(SZVProtocolAM* am, uint8_t up, void*) {
  int32_t loss = 0;
  SZVProtocolAM_GetRUDPLoss(am, &loss, nullptr, nullptr, up);
  return loss;
}

// The body length at offsets 16 and 28 and the body itself follow the
// length; the rest of the header is written by Start.
void SizePacket(ZVDetectNet* detect) {
  detect->packet_length = detect->body_length + kZVDetectHeaderSize;
  // A new buffer with the old header's bytes kept (Start's fields stay when
  // the timings change while running); the rest is zero.
  std::vector<uint8_t> sized(detect->packet_length, 0);
  const size_t kept = std::min(detect->packet.size(), sized.size());
  if (kept > 0) std::memcpy(sized.data(), detect->packet.data(), kept);
  detect->packet.swap(sized);
  uint8_t* p = detect->packet.data();
  ZVStoreDWord_C(p, kZVDetectProbeWord);
  ZVStoreDWord_C(p + 16, detect->body_length);
  ZVStoreDWord_C(p + 28, detect->body_length);
}

struct ServerPath {
  uint32_t address = 0;  // network order
  uint16_t port = 0;     // network order
};

ServerPath RoomServer(SZVProtocolAM* am) {
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  return {static_cast<uint32_t>(am->status->llServerIP), static_cast<uint16_t>(am->status->SrvDataUDPPort)};
}

uint32_t Percent(uint64_t count, uint64_t of) {
  if (of == 0) return 100;
  return static_cast<uint32_t>(std::min<uint64_t>(count * 100 / of, 100));
}

}  // namespace

ZVDetectNet* ZVDetectNet_Create(SZVProtocolAM* am) {
  auto* detect = new (std::nothrow) ZVDetectNet;
  if (detect == nullptr) return nullptr;
  detect->am = am;
  detect->rudp_loss = &ReadRUDPLoss;
  SizePacket(detect);
  detect->timer = ZVTimer_Create();
  if (detect->timer == nullptr) {
    ZVLog_Printf(0, "ZVDetectNet_Create: no timer, network detection off");
    delete detect;
    return nullptr;
  }
  return detect;
}

void ZVDetectNet_Destroy(ZVDetectNet* detect) {
  if (detect == nullptr) return;
  // A burst in progress ends at its next probe; the timer thread is joined
  // before anything it uses goes.
  detect->running.store(0);
  detect->pause.Set();
  ZVTimer_Destroy(detect->timer);
  detect->timer = nullptr;
  delete detect;
}

void ZVDetectNet_Start(SZVProtocolAM* am) {
  if (am == nullptr || am->net_detect == nullptr) return;
  ZVDetectNet* detect = am->net_detect;
  uint32_t own_id = 0, room_id = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    own_id = am->status->MyUserInfo.dwUserID;
    room_id = am->status->CurRoom.dwRoomID;
  }
  uint32_t tick = 0;
  {
    std::scoped_lock lock(detect->count_lock);
    SizePacket(detect);
    uint8_t* p = detect->packet.data();
    ZVStoreDWord_C(p + 4, own_id);
    ZVStoreDWord_C(p + 8, 0);
    ZVStoreDWord_C(p + 12, 0);
    ZVStoreDWord_C(p + 20, own_id);
    ZVStoreDWord_C(p + 24, room_id);
    tick = detect->tick_ms;
  }
  detect->running.store(1);
  ZVTimer_AddTimer(detect->timer, kZVDetectTimerId, tick, &TimerCallback, detect);
}

void ZVDetectNet_Stop(SZVProtocolAM* am) {
  if (am == nullptr || am->net_detect == nullptr) return;
  ZVDetectNet* detect = am->net_detect;
  detect->running.store(0);
  // Cuts the pause short, so a burst ends at once; removing the timer waits
  // for a pass that is under way, so nothing of the detection runs after
  // this returns.
  detect->pause.Set();
  ZVTimer_RemoveTimer(detect->timer, kZVDetectTimerId);
  // The answers of a burst cut short must not make a result after the next
  // Start: the probes never sent would count as lost.
  std::scoped_lock lock(detect->count_lock);
  detect->burst_open = false;
  detect->answers_seen = 0;
}

void ZVDetectNet_OnRcvAck(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  if (am == nullptr || am->net_detect == nullptr) return;
  if (payload == nullptr || length < 8) {
    ZVLog_Printf(0, "ZVDetectNet: probe answer of %u bytes dropped", length);
    return;
  }
  ZVByteReader r(payload, length);
  const uint32_t x = r.GetU32();
  const uint32_t y = r.GetU32();
  ZVDetectNet_UpdateLost(am->net_detect, x, y);
}

void ZVDetectNet_GetLostRate(SZVProtocolAM* am, uint32_t* up, uint32_t* down) {
  ZVDetectNet* detect = am != nullptr ? am->net_detect : nullptr;
  if (up != nullptr) *up = detect != nullptr ? detect->up_percent.load() : 0;
  if (down != nullptr) *down = detect != nullptr ? detect->down_percent.load() : 0;
}

void ZVDetectNet_OnTimer(ZVDetectNet* detect) {
  if (detect->running.load() == 0) return;
  SZVProtocolAM* am = detect->am;
  const uint32_t now = Now(detect);
  bool due = false;
  {
    std::scoped_lock lock(detect->count_lock);
    due = detect->never_started || ZVTickElapsed(now, detect->last_start, detect->interval_ms);
  }
  if (due) {
    ZVLog_Printf(0, "Start Detect Net ");
    int32_t send_transport = 0;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
      send_transport = am->status->MyUserInfo.nSendProtocol;
    }
    bool started = true;
    if (send_transport == 1) {
      const ServerPath server = RoomServer(am);
      const bool ok = SZVProtocolAM_CallServerUDP(am, server.address, server.port);
      {
        std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
        am->status->bUDPCallOK = ok ? 1 : 0;
      }
      if (ok) {
        ZVLog_Printf(0, "Start DetectUDPLost");
        ZVDetectNet_SendUDPProbes(detect);
      } else {
        // The start time stays, so the next tick tries again.
        ZVLog_Printf(0, "Failed to Call Server UDP");
        started = false;
      }
    }
    if (started) {
      std::scoped_lock lock(detect->count_lock);
      detect->last_start = now;
      detect->never_started = false;
    }
  }
  if (detect->running.load() == 0) return;
  bool end = false;
  {
    std::scoped_lock lock(detect->count_lock);
    if (detect->answers_seen != 0 && ZVTickElapsed(Now(detect), detect->last_answer, detect->answer_wait_ms)) {
      detect->answers_seen = 0;
      end = true;
    }
  }
  if (end) ZVDetectNet_EndDetectUDPLost(detect);
}

void ZVDetectNet_SendUDPProbes(ZVDetectNet* detect) {
  std::vector<uint8_t> packet;
  int32_t count = 0;
  uint32_t spacing = 0;
  {
    std::scoped_lock lock(detect->count_lock);
    detect->last_y = 0;
    detect->last_x = 0;
    detect->down_loss = 0;
    detect->up_loss = 0;
    detect->last_answer = Now(detect);
    detect->answers_seen = 0;
    detect->burst_answered = false;
    detect->burst_open = true;
    packet = detect->packet;
    count = detect->probe_count;
    spacing = detect->spacing_ms;
  }
  // A wake-up left over from an earlier stop must not shorten this burst.
  detect->pause.Reset();
  const ServerPath server = RoomServer(detect->am);
  for (int32_t i = 0; i < count && detect->running.load() != 0; ++i) {
    ZVStoreDWord_C(packet.data() + 4, static_cast<uint32_t>(i));
    if (SZVProtocolAM_SendToUDP(detect->am, server.address, server.port, packet.data(),
                                static_cast<int32_t>(packet.size()), 1, 1, 0, 1) > 0) {
      detect->probes_sent.fetch_add(1);
    }
    // The spacing between probes is what the loss figure is measured over;
    // the stop sets the event and ends it early.
    (void)detect->pause.Wait(spacing);
  }
}

void ZVDetectNet_UpdateLost(ZVDetectNet* detect, uint32_t x, uint32_t y) {
  std::scoped_lock lock(detect->count_lock);
  // The server answers at most once per probe it got, so Y never exceeds X;
  // a repeated or late answer does not move either.  Anything else would
  // make the unsigned differences below wrap into a near-total loss.
  const bool outside = detect->probe_count <= 0 || x >= static_cast<uint32_t>(detect->probe_count) || y > x;
  const bool stale = detect->burst_answered && (x <= detect->last_x || y <= detect->last_y);
  if (!detect->burst_open || outside || stale) return;
  detect->answers_seen = 1;
  detect->last_answer = Now(detect);
  // Y counts from 0, so the first answer of a burst has Y answers lost
  // before it, every later one Y - last Y - 1.
  detect->down_loss += detect->burst_answered ? y - detect->last_y - 1 : y;
  detect->burst_answered = true;
  detect->last_y = y;
  detect->up_loss = x - y;
  detect->last_x = x;
}

void ZVDetectNet_EndDetectUDPLost(ZVDetectNet* detect) {
  uint32_t n = 0, up = 0, down = 0, up_pct = 0, down_pct = 0, expected = 0;
  {
    std::scoped_lock lock(detect->count_lock);
    n = static_cast<uint32_t>(std::max<int32_t>(detect->probe_count, 0));
    detect->burst_open = false;
    if (n == 0) return;
    // Probes after the last answered one got no answer at all: lost on one
    // way or the other, so they count in both directions.
    const uint32_t last_x = std::min(detect->last_x, n - 1);
    const uint32_t r = n - last_x - 1;
    expected = detect->last_y + n - last_x;
    detect->up_loss += r;
    detect->down_loss += r;
    detect->last_y += r;
    up = detect->up_loss;
    down = detect->down_loss;
    up_pct = Percent(up, n);
    down_pct = Percent(down, detect->last_y);
  }
  ZVLog_Printf(0, "End Detect UDPLost Up[%d%%][%d/%d] Down[%d%%][%d/%d]", static_cast<int>(up_pct),
               static_cast<int>(up), static_cast<int>(n), static_cast<int>(down_pct), static_cast<int>(down),
               static_cast<int>(expected));
  const int32_t rudp_up = detect->rudp_loss(detect->am, 1, detect->rudp_loss_user);
  const int32_t rudp_down = detect->rudp_loss(detect->am, 0, detect->rudp_loss_user);
  ZVLog_Printf(0, "End Detect RUDPLost Up[%d%%] Down[%d%%]", static_cast<int>(rudp_up), static_cast<int>(rudp_down));
  auto merge = [](int32_t rudp, uint32_t computed) {
    const uint32_t r = static_cast<uint32_t>(std::clamp<int32_t>(rudp, 0, 100));
    return std::max(r, computed);
  };
  detect->up_percent.store(merge(rudp_up, up_pct));
  detect->down_percent.store(merge(rudp_down, down_pct));
}

// Declared for tests in ProtocolTestHooks.h, not in a production header.
void ZVDetectNet_SetTimings(ZVDetectNet* detect, const ZVDetectNetTimings& timings) {
  uint32_t tick = 0;
  {
    std::scoped_lock lock(detect->count_lock);
    detect->probe_count = timings.probe_count;
    detect->body_length = timings.body_length;
    detect->spacing_ms = timings.spacing_ms;
    detect->interval_ms = timings.interval_ms;
    detect->answer_wait_ms = timings.answer_wait_ms;
    detect->tick_ms = timings.tick_ms;
    detect->never_started = true;
    SizePacket(detect);
    tick = detect->tick_ms;
  }
  if (detect->running.load() != 0) ZVTimer_AddTimer(detect->timer, kZVDetectTimerId, tick, &TimerCallback, detect);
}
