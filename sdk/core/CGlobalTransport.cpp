/*
 * Keeps the session's send and receive transport choices for video, audio and screen. Each setter
 * turns the value into 0 or 1 and writes the chosen streams' fields of the parameter block under
 * the session lock; for video it also writes the own user record. It then takes a snapshot of all
 * six values and logs it after unlocking. The receive setter also passes a notice code naming the
 * changed streams to the protocol layer, and the getters read one value under the same lock.
 */
#include "sdk/core/CGlobalTransport.h"

#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"

namespace {

// Codes of the receive-transport notice: which streams it concerns.
constexpr int32_t kNoticeAll = 0;
// Negative codes name a single stream, and 0 names all three; kinds 1, 2 and 3 of the receive
// setter map to -4, -5 and -6.
constexpr int32_t kNoticeVideo = -4;
constexpr int32_t kNoticeAudio = -5;
constexpr int32_t kNoticeScreen = -6;

// Filled while the lock is held, so the log line written after unlocking shows one consistent
// state.
struct Six {
  int32_t rcv_a, rcv_v, rcv_s, send_a, send_v, send_s;
};

// The caller must hold the session lock.
Six Read(CGlobal* g) {
  const ZVMParam* p = g->param;
  return {p->AudioReceiveProtocol, p->ReceiveProtocol, p->ScreenReceiveProtocol,
          p->AudioSendProtocol,    p->SendProtocol,    p->ScreenSendProtocol};
}

// Kind 0 ('all') reports the video value, like kind 1; a negative kind or one of 4 and up gives
// -1.
int32_t Pick(int32_t kind, int32_t video, int32_t audio, int32_t screen) {
  switch (kind) {
    case 0:
    case 1:
      return video;
    case 2:
      return audio;
    case 3:
      return screen;
    default:
      return -1;
  }
}

}  // namespace

void CGlobal_SetNetSendProtocol(CGlobal* g, int32_t kind, int32_t value) {
  if (g == nullptr || g->param == nullptr) return;
  // Any nonzero value becomes 1, so 7 and 1 store the same.
  const int32_t v = value != 0 ? 1 : 0;
  Six six{};
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    ZVMParam* p = g->param;
    // Kind 0 enters all three branches; only kinds 0 and 1 write the own user record. An unknown
    // kind such as 5 changes nothing but is still logged.
    if (kind == 0 || kind == 1) {
      g->status->MyUserInfo.nSendProtocol = v;
      p->SendProtocol = v;
    }
    if (kind == 0 || kind == 2) p->AudioSendProtocol = v;
    if (kind == 0 || kind == 3) p->ScreenSendProtocol = v;
    six = Read(g);
  }
  ZVLog_Printf(0, "SetNetSendProtocol-> RcvProtocol[A:%d V:%d S:%d], SendProtocol:[A:%d V:%d S:%d]", six.rcv_a,
               six.rcv_v, six.rcv_s, six.send_a, six.send_v, six.send_s);
}

void CGlobal_SetNetRcvProtocol(CGlobal* g, int32_t kind, int32_t value) {
  if (g == nullptr || g->param == nullptr) return;
  const int32_t v = value != 0 ? 1 : 0;
  Six six{};
  // For example, kind 2 with value 3 stores 1 in AudioReceiveProtocol and sends notice code -5.
  int32_t code = 0;
  bool tell = true;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    ZVMParam* p = g->param;
    switch (kind) {
      case 0:
        g->status->MyUserInfo.nRcvProtocol = v;
        p->ReceiveProtocol = p->AudioReceiveProtocol = p->ScreenReceiveProtocol = v;
        code = kNoticeAll;
        break;
      case 1:
        g->status->MyUserInfo.nRcvProtocol = v;
        p->ReceiveProtocol = v;
        code = kNoticeVideo;
        break;
      case 2:
        p->AudioReceiveProtocol = v;
        code = kNoticeAudio;
        break;
      case 3:
        p->ScreenReceiveProtocol = v;
        code = kNoticeScreen;
        break;
      default:
        tell = false;
        break;
    }
    six = Read(g);
  }
  // The notice goes out after unlocking, only for kinds 0 to 3 and only while a protocol object
  // exists; the stored values stay changed either way.
  if (tell && g->protocol != nullptr) {
    SZVProtocolAM_NotifyRcvProtocol(g->protocol, static_cast<uint8_t>(v), static_cast<uint32_t>(code));
  }
  ZVLog_Printf(0, "SetNetRcvProtocol-> RcvProtocol[A:%d V:%d S:%d], SendProtocol:[A:%d V:%d S:%d]", six.rcv_a,
               six.rcv_v, six.rcv_s, six.send_a, six.send_v, six.send_s);
}

int32_t CGlobal_GetNetSendProtocol(CGlobal* g, int32_t kind) {
  if (g == nullptr || g->param == nullptr) return -1;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZVMParam* p = g->param;
  return Pick(kind, p->SendProtocol, p->AudioSendProtocol, p->ScreenSendProtocol);
}

int32_t CGlobal_GetNetRcvProtocol(CGlobal* g, int32_t kind) {
  if (g == nullptr || g->param == nullptr) return -1;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZVMParam* p = g->param;
  return Pick(kind, p->ReceiveProtocol, p->AudioReceiveProtocol, p->ScreenReceiveProtocol);
}
