/*
 * Manages remote video objects, each a decoder that hands pictures to
 * CZVVideoDecAndDisplay_OnPicture plus an optional display. The record's remote_videos array holds
 * them with a 64-bit key per slot, built from channel and user id, and 0 marks a free slot.
 * CGlobal_RVideoCreate adds an unbound object; BindUser keys it and starts its decoder, OnRcvData
 * feeds it packets, Unbind and StopAll clear the key and stop it, and DestroyAll frees every
 * object. Array operations hold remote_video_lock; key-frame requests and recording happen after
 * it is released.
 */
#include "sdk/core/CZVVideoDecAndDisplay.h"

#include <mutex>
#include <new>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/CZVVideoDec_C.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVVideoDisplay.h"
#include "sdk/core/CZVVideoEncAndSend.h"

namespace {

// The channel is cast to 32 bits first so a negative channel does not fill the user half: user 5
// on channel 2 gives 0x0000000200000005.
uint64_t KeyOf(uint32_t user_id, int32_t channel) {
  return static_cast<uint64_t>(static_cast<uint32_t>(channel)) << 32 | user_id;
}

// Every array operation returns its failure value when the array or its lock is missing.
bool HasArray(const CGlobal* g) {
  return g != nullptr && g->remote_videos != nullptr && g->remote_video_lock != nullptr;
}

// Under the remote video lock.
CZVVideoDecAndDisplay* At(CGlobal* g, int32_t index) ZV_REQUIRES(g->remote_video_lock) {
  // Returns null for -1, so the result of FindKey can be passed straight in.
  if (index < 0 || index >= g->remote_videos->GetSize()) return nullptr;
  return static_cast<CZVVideoDecAndDisplay*>(g->remote_videos->GetAt(index));
}

// Under the remote video lock.  Key 0 marks unbound objects, so it never
// names a binding.
int32_t FindKey(CGlobal* g, uint64_t key) ZV_REQUIRES(g->remote_video_lock) {
  if (key == 0) return -1;
  return g->remote_videos->Find(key);
}

}  // namespace

// ---------------------------------------------------------------- one object

CZVVideoDecAndDisplay* CZVVideoDecAndDisplay_Create(CGlobal* g, const GUID* render_clsid, void* view,
                                                    int32_t window_index) {
  if (g == nullptr) return nullptr;
  // A failed allocation yields null instead of an exception.
  auto* o = new (std::nothrow) CZVVideoDecAndDisplay;
  if (o == nullptr) return nullptr;
  o->global = g;
  o->decoder =
      CZVVideoDec_CreateDec(g->registry, g->video_dec_codecs, &CZVVideoDecAndDisplay_OnPicture, kRVideoOutFormat, o);
  if (o->decoder == nullptr) {
    ZVLog_Printf(0, "CZVVideoDecAndDisplay:Failed to Create Video Decoder!");
    delete o;
    return nullptr;
  }
  CZVVideoDec_SetBufferDelay(o->decoder, g->VideoDecodeBuffer);
  // Without a render class there is no display, and OnPicture then draws nothing.
  if (render_clsid != nullptr) {
    o->display = CZVVideoDisplay_Create(g, *render_clsid, view, window_index);
    if (o->display == nullptr) {
      ZVLog_Printf(0, "CZVVideoDecAndDisplay:Failed to Create Video Display!");
      CZVVideoDec_DestroyDec(o->decoder);
      delete o;
      return nullptr;
    }
  }
  return o;
}

void CZVVideoDecAndDisplay_Destroy(CZVVideoDecAndDisplay* o) {
  if (o == nullptr) return;
  // Stopping joins the decode thread before the decoder and display go, so no picture callback
  // reaches a freed object.
  CZVVideoDec_StopDec(o->decoder);
  CZVVideoDec_DestroyDec(o->decoder);
  CZVVideoDisplay_Destroy(o->display);
  delete o;
}

void CZVVideoDecAndDisplay_Stop(CZVVideoDecAndDisplay* o) {
  if (o == nullptr) return;
  // Drawing is off while the display resets and on again afterwards, so a rebound object draws.
  // Zeroing user and channel marks the object unbound for IsDecoding.
  o->drawing_enabled.store(0);
  CZVVideoDec_StopDec(o->decoder);  // joins the decode thread: no picture is drawn after this
  CZVVideoDisplay_Reset(o->display, 0, 0);
  o->user_id = 0;
  o->channel = 0;
  o->drawing_enabled.store(1);
}

void CZVVideoDecAndDisplay_OnPicture(const ZVVideoCodecParam*, IZVAVFrameInterface_C* picture, uint32_t, int32_t,
                                     void* user) {
  auto* o = static_cast<CZVVideoDecAndDisplay*>(user);
  if (o == nullptr || o->display == nullptr || o->drawing_enabled.load() == 0) return;
  CZVVideoDisplay_ShowPicture(o->display, picture);
}

// ---------------------------------------------------------------- the array

int32_t CGlobal_RVideoCreate(CGlobal* g, const GUID* render_clsid, void* view, int32_t window_index) {
  if (!HasArray(g)) return -1;
  CZVVideoDecAndDisplay* o = CZVVideoDecAndDisplay_Create(g, render_clsid, view, window_index);
  if (o == nullptr) return -1;
  std::scoped_lock lock(*g->remote_video_lock);
  // Added with key 0, so the new object counts as free until bound.
  return g->remote_videos->Add(o, 0);
}

int32_t CGlobal_RVideoFindIndex(CGlobal* g, uint32_t user_id, int32_t* channel) {
  if (!HasArray(g) || channel == nullptr) return -1;
  std::scoped_lock lock(*g->remote_video_lock);
  int32_t index = FindKey(g, KeyOf(user_id, *channel));
  // For channels up to kRVideoAliasMaxChannel, the channel+16 and channel+32 keys are tried too:
  // channel 1 also matches 17, then 33, and the alias found is written back.
  if (index >= 0 || *channel > kRVideoAliasMaxChannel) return index;
  for (int32_t alias : {*channel + 16, *channel + 32}) {
    index = FindKey(g, KeyOf(user_id, alias));
    if (index >= 0) {
      *channel = alias;
      return index;
    }
  }
  return -1;
}

int32_t CGlobal_RVideoFindUser(CGlobal* g, uint32_t user_id) {
  if (!HasArray(g) || user_id == 0) return -1;
  std::scoped_lock lock(*g->remote_video_lock);
  for (int i = 0; i < g->remote_videos->GetSize(); ++i) {
    // Only the low 32 bits (the user) are compared, so the first slot of the user on any channel
    // is returned.
    if (static_cast<uint32_t>(g->remote_videos->GetKeyAt(i)) == user_id) return i;
  }
  return -1;
}

bool CGlobal_RVideoGetUserFromIndex(CGlobal* g, int32_t index, uint32_t* user_id, int32_t* channel) {
  if (!HasArray(g)) return false;
  std::scoped_lock lock(*g->remote_video_lock);
  const CZVVideoDecAndDisplay* o = At(g, index);
  if (o == nullptr) return false;
  if (user_id != nullptr) *user_id = o->user_id;
  if (channel != nullptr) *channel = o->channel;
  return true;
}

int32_t CGlobal_RVideoFindFree(CGlobal* g) {
  if (!HasArray(g)) return -1;
  std::scoped_lock lock(*g->remote_video_lock);
  // The first slot whose key is 0 is the first unbound object.
  return g->remote_videos->Find(0);
}

bool CGlobal_RVideoIsDecoding(CGlobal* g, int32_t index) {
  if (!HasArray(g)) return false;
  std::scoped_lock lock(*g->remote_video_lock);
  const CZVVideoDecAndDisplay* o = At(g, index);
  return o != nullptr && (o->user_id != 0 || o->channel != 0);
}

bool CGlobal_RVideoBindUser(CGlobal* g, int32_t index, uint32_t user_id, int32_t channel) {
  if (!HasArray(g)) return false;
  std::scoped_lock lock(*g->remote_video_lock);
  CZVVideoDecAndDisplay* o = At(g, index);
  if (o == nullptr) return false;
  // Rebinding replaces the slot's key; on a failed decoder start the key and user stay set and
  // false is returned.
  g->remote_videos->SetKeyAt(index, KeyOf(user_id, channel));
  o->user_id = user_id;
  o->channel = channel;
  return CZVVideoDec_StartDec(o->decoder);
}

void CGlobal_RVideoUnbind(CGlobal* g, int32_t index) {
  if (!HasArray(g)) return;
  std::scoped_lock lock(*g->remote_video_lock);
  CZVVideoDecAndDisplay* o = At(g, index);
  if (o == nullptr) return;
  // The key is cleared before the stop, so lookups no longer find the slot.
  g->remote_videos->SetKeyAt(index, 0);
  CZVVideoDecAndDisplay_Stop(o);
}

void CGlobal_RVideoOnRcvData(CGlobal* g, int32_t index, const uint8_t* packet, int32_t length) {
  if (!HasArray(g)) return;
  uint32_t user_id = 0;
  int32_t channel = 0;
  bool taken = false;
  bool ask = false;
  {
    std::scoped_lock lock(*g->remote_video_lock);
    CZVVideoDecAndDisplay* o = At(g, index);
    if (o == nullptr) return;
    user_id = o->user_id;
    channel = o->channel;
    // Decoding happens under the lock, so the object cannot be unbound mid-call; user and channel
    // are copied for use after the lock.
    taken = CZVVideoDec_OnRcvData(o->decoder, packet, length, user_id, channel, g->VerifyMSK);
    ask = CZVVideoDec_IsNeedKeyFrame(o->decoder);
    // Clearing the flag here makes one key-frame request per time the decoder asks.
    if (ask) CZVVideoDec_ClearNeedKeyFrame(o->decoder);
  }
  if (!taken) ZVLog_Printf(0, "---- Failed to CZVVideoDec_OnRcvData");
  if (ask) CGlobal_RVideoAskKeyFrame(g, user_id, channel);
  // The packet is recorded whether or not the decoder took it.
  if (CGlobal_IsRecording(g) != 0) {
    (void)CGlobal_RecordData(g, kVideoRecordTag, index + 1, packet, length, static_cast<int32_t>(user_id), channel);
  }
}

void CGlobal_RVideoSetDisplayRect(CGlobal* g, int32_t index, uint8_t keep_aspect, int32_t left, int32_t top,
                                  int32_t right, int32_t bottom) {
  if (!HasArray(g)) return;
  std::scoped_lock lock(*g->remote_video_lock);
  const CZVVideoDecAndDisplay* o = At(g, index);
  if (o == nullptr || o->display == nullptr) return;
  (void)ZVDisplayWnd_SetDisplayRect(o->display, 0, keep_aspect, left, top, right, bottom);
}

void* CGlobal_RVideoGetView(CGlobal* g, int32_t index) {
  if (!HasArray(g)) return nullptr;
  std::scoped_lock lock(*g->remote_video_lock);
  const CZVVideoDecAndDisplay* o = At(g, index);
  return o != nullptr ? CZVVideoDisplay_GetView(o->display, 0) : nullptr;
}

void* CGlobal_RVideoGetFromUser(CGlobal* g, uint32_t user_id, int32_t channel, int32_t window_index) {
  if (!HasArray(g)) return nullptr;
  std::scoped_lock lock(*g->remote_video_lock);
  // No binding gives -1, which At turns into null.
  const CZVVideoDecAndDisplay* o = At(g, FindKey(g, KeyOf(user_id, channel)));
  return o != nullptr ? CZVVideoDisplay_GetView(o->display, window_index) : nullptr;
}

uint64_t CGlobal_RVideoGetUserFromView(CGlobal* g, void* view) {
  if (!HasArray(g)) return 0;
  std::scoped_lock lock(*g->remote_video_lock);
  for (int i = 0; i < g->remote_videos->GetSize(); ++i) {
    const auto* o = static_cast<const CZVVideoDecAndDisplay*>(g->remote_videos->GetAt(i));
    // Returns the whole key (channel and user) of the first slot showing the view, 0 when none
    // does.
    if (CZVVideoDisplay_HasView(o->display, view)) return g->remote_videos->GetKeyAt(i);
  }
  return 0;
}

void CGlobal_RVideoEnableRender(CGlobal* g, int32_t on) {
  if (!HasArray(g)) return;
  std::scoped_lock lock(*g->remote_video_lock);
  for (int i = 0; i < g->remote_videos->GetSize(); ++i) {
    const auto* o = static_cast<const CZVVideoDecAndDisplay*>(g->remote_videos->GetAt(i));
    (void)CZVVideoDisplay_EnableWnd(o->display, 0, on);
  }
}

void CGlobal_RVideoStopAll(CGlobal* g) {
  if (!HasArray(g)) return;
  std::scoped_lock lock(*g->remote_video_lock);
  for (int i = 0; i < g->remote_videos->GetSize(); ++i) {
    // Keys are cleared before each object is stopped, leaving every slot free but its object kept.
    g->remote_videos->SetKeyAt(i, 0);
    CZVVideoDecAndDisplay_Stop(static_cast<CZVVideoDecAndDisplay*>(g->remote_videos->GetAt(i)));
  }
}

void CGlobal_RVideoDestroyAll(CGlobal* g) {
  if (!HasArray(g)) return;
  std::scoped_lock lock(*g->remote_video_lock);
  for (int i = 0; i < g->remote_videos->GetSize(); ++i) {
    CZVVideoDecAndDisplay_Destroy(static_cast<CZVVideoDecAndDisplay*>(g->remote_videos->GetAt(i)));
  }
  // Every object is destroyed before the slots are removed, so the array holds no dangling
  // pointers.
  g->remote_videos->RemoveAll();
}

int32_t CGlobal_RVideoGetMCULoss(CGlobal* g) {
  if (!HasArray(g)) return 0;
  std::scoped_lock lock(*g->remote_video_lock);
  for (int i = 0; i < g->remote_videos->GetSize(); ++i) {
    // Loss comes only from the first slot bound to the combined user; 0 when there is none.
    if (static_cast<uint32_t>(g->remote_videos->GetKeyAt(i)) != kRVideoCombinedUser) continue;
    int32_t loss = 0;
    CZVVideoDec_GetStatistics(At(g, i)->decoder, nullptr, nullptr, nullptr, nullptr, &loss);
    return loss;
  }
  return 0;
}

void CGlobal_RVideoAskKeyFrame(CGlobal* g, uint32_t user_id, int32_t channel) {
  if (g == nullptr) return;
  std::vector<uint8_t> packet;
  // A request for the combined user goes to the room: room id, then the channel's low 16 bits high
  // byte first, so channel 0x0102 gives bytes 01 02.
  if (user_id == kRVideoCombinedUser) {
    uint32_t room = 0;
    if (g->status != nullptr) {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      room = g->status->CurRoom.dwRoomID;
    }
    ZVByteAppender a(kRVideoAskKeyFrame);
    a.U32(room);
    a.U8(static_cast<uint8_t>(static_cast<uint32_t>(channel) >> 8));  // high byte first
    a.U8(static_cast<uint8_t>(channel));
    packet = std::move(a.b);
  } else {
    ZVByteAppender body;
    body.U32(user_id);
    body.U32(static_cast<uint32_t>(channel));
    // Any other user gets a relayed request with its user id and channel as body.
    packet = CGlobal_UserRelayPacket(CGlobal_OwnUserID(g), kRVideoAskKeyFrame, user_id, body.b);
  }
  ZVLog_Printf(0, "RVideo Ask User KeyFrame[%u - %d]", user_id, channel);
  (void)CGlobal_Send(g, CGlobalSendPath::kData, packet);
}

CZVVideoDecAndDisplay* CGlobal_RVideoAt(CGlobal* g, int32_t index) {
  if (!HasArray(g)) return nullptr;
  std::scoped_lock lock(*g->remote_video_lock);
  // The pointer is returned after the lock is released; the caller must keep the object alive
  // meanwhile.
  return At(g, index);
}
