/*
 * Encodes one local video channel and sends the coded packets to a relay group of its viewers.
 * Frames enter through InputFrame, InputOwnFrame or EncodeFrame, all of which end in
 * EncodePicture; it restarts the encoder when the frame size differs from the open size, then
 * feeds it. The encoder calls OnEncPacket, and SendPacket puts a group head in front of each
 * packet, sends it by the send sink, reliable UDP or the data TCP socket, then counts and records
 * it. Cast and viewer calls keep viewer_ids and viewer_sizes index-aligned under viewer_lock and
 * make group calls after releasing it. encoder_lock guards the open size and encoder restarts;
 * stats_lock guards the counters.
 */
#include "sdk/core/CZVVideoEncAndSend.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/vidcodec/CZVVideoEnc_C.h"
#include "av_com/video/ZVAVFrameInterface.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"

namespace {

// The statistics window.
constexpr uint32_t kStatsWindowMs = 2000;

// These are the values used without a config. configured then stays false, so the bandwidth is not
// scaled.
struct EncoderSettings {
  int32_t codec = 3;
  int32_t quality = 30;
  int32_t key_frame_interval = 30;
  int32_t frame_rate = 10;
  int32_t encode_mode = 0;
  int32_t bandwidth = 30;
  bool configured = false;
};

EncoderSettings Settings(const CZVVideoEncAndSend* s) {
  EncoderSettings e;
  if (s->config == nullptr) return e;
  e.codec = s->config->compression_style;
  e.quality = s->config->quality;
  e.key_frame_interval = s->config->key_frame_interval;
  e.frame_rate = s->config->frame_rate;
  e.encode_mode = s->config->encode_mode;
  e.bandwidth = s->config->bandwidth;
  e.configured = true;
  return e;
}

// Packs one byte each: complexity in bits 0-7, level in 8-15, profile in 16-23 and the denoise
// level for the width in 24-31. Width 1280 picks H264DenoiseLevel1280; width 1281 picks the 1920
// level.
uint32_t H264Options(const CGlobal* g, int32_t width) {
  const int32_t denoise = width <= 720    ? g->H264DenoiseLevel720
                          : width <= 1280 ? g->H264DenoiseLevel1280
                                          : g->H264DenoiseLevel1920;
  return (static_cast<uint32_t>(g->H264Complex) & 0xFF) | (static_cast<uint32_t>(g->H264Level) & 0xFF) << 8 |
         (static_cast<uint32_t>(g->H264Profile) & 0xFF) << 16 | (static_cast<uint32_t>(denoise) & 0xFF) << 24;
}

// Starts a new statistics window at the current tick with all counts at zero.
void ResetStats(CZVVideoEncAndSend* s) {
  std::scoped_lock lock(s->stats_lock);
  s->packets_per_second = 0;
  s->window_packets = 0;
  s->window_start = ZVGetTickCount_C();
  s->kbps = 0;
  s->window_bytes = 0;
}

// The members a cast goes to: in group discussion the online members of my
// group other than me, else every online member (me included).
CZOvaDWordArray_C CastAudience(CGlobal* g) {
  CZOvaDWordArray_C ids;
  if (g->status == nullptr) return ids;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  if (g->room.GroupDiscussMode.load() != 0) {
    CUserList_GetGroupUserIDs(g->status->pUserList, &ids, g->status->MyUserInfo.dwDiscussGroupID,
                              g->status->MyUserInfo.dwUserID);
  } else {
    CUserList_GetUserIDs(g->status->pUserList, &ids, false);
  }
  return ids;
}

CZOvaDWordArray_C One(uint32_t id) {
  CZOvaDWordArray_C ids;
  ids.Add(id);
  return ids;
}

// Every cast message goes to the whole room, with the channel as its first 32-bit word followed by
// any extra bytes.
void SendCast(CZVVideoEncAndSend* s, uint32_t word, std::span<const uint8_t> extra = {}) {
  ZVByteAppender body;
  body.U32(static_cast<uint32_t>(s->channel));
  if (!extra.empty()) body.Bytes(extra.data(), extra.size());
  CGlobal_SendToGroup(s->global, kZVRelayWholeRoom, word, body.b);
}

// Encoder lock held.
void StartEncoderLocked(CZVVideoEncAndSend* s, int32_t width, int32_t height, int32_t asked_bandwidth)
    ZV_REQUIRES(s->encoder_lock) {
  ZVLog_Printf(0, "CZVVideoEncAndSend_StartEncoder Channel[%d] Size[%d %d] BW[%d]", s->channel, width, height,
               asked_bandwidth);
  // A zero size or a missing encoder manager only clears the open size and starts nothing.
  if (width == 0 || height == 0 || s->encoder == nullptr) {
    s->open_width = 0;
    s->open_height = 0;
    return;
  }
  const EncoderSettings e = Settings(s);
  int32_t bandwidth = e.bandwidth;
  // Only a real config is scaled; the default 30 goes in unchanged.
  if (e.configured) {
    bandwidth = CZVVideoEncAndSend_ScaleBandwidth(e.bandwidth, asked_bandwidth, width, s->capture_width.load(),
                                                  s->fixed_bandwidth);
  }
  s->open_width = width;
  s->open_height = height;
  s->open_bandwidth = bandwidth;
  ResetStats(s);
  if (!CZVVideoEnc_StartEnc(s->encoder, width, height)) return;

  CGlobal* g = s->global;
  const uint32_t options = H264Options(g, width);
  ZVLog_Printf(0, "StartEnc Mod[%d] KF[%d] VQ[%d] nW[%d] nH[%d] VR[%d] BW[%d] EM[%d]", e.codec, e.key_frame_interval,
               e.quality, width, height, e.frame_rate, bandwidth, e.encode_mode);
  ZVLog_Printf(0, "H264 Param: denoiseLevel[%d] profile[%d] level[%d] complex[%d]", static_cast<int>(options >> 24),
               g->H264Profile, g->H264Level, g->H264Complex);
  // The quality goes in as configured: the encoder manager itself lowers it
  // for H.264 in the paced encode modes, and lowering it here as well would
  // leave a configured 40 at 6.
  int32_t codec = e.codec;
  // Codec 3 carries alt_h264 from bit 16 up; alt_h264 1 gives 0x10003.
  if (codec == 3) codec = 3 | (s->alt_h264.load() << 16);
  bool open = CZVVideoEnc_AddCapChannel(s->encoder, s->encoder_channel_id, &CZVVideoEncAndSend_OnEncPacket, s, codec,
                                        e.key_frame_interval, e.quality, width, height, e.frame_rate, bandwidth,
                                        e.encode_mode, options);
  // When that variant will not open, alt_h264 is cleared and plain codec 3 is tried, so later
  // starts on this object use plain codec 3.
  if (!open && codec == 0x10003) {
    s->alt_h264.store(0);
    open = CZVVideoEnc_AddCapChannel(s->encoder, s->encoder_channel_id, &CZVVideoEncAndSend_OnEncPacket, s, 3,
                                     e.key_frame_interval, e.quality, width, height, e.frame_rate, bandwidth,
                                     e.encode_mode, options);
  }
  s->encoder_open.store(open ? 1 : 0);
}

// Encoder lock held.
void EndEncoderLocked(CZVVideoEncAndSend* s) {
  ZVLog_Printf(0, "CZVVideoEncAndSend_EndEncoder");
  // encoder_open drops to 0 before the channel is removed, so EnsureEncoder's unlocked check stops
  // reporting an open encoder.
  s->encoder_open.store(0);
  if (s->encoder == nullptr) return;
  CZVVideoEnc_RemoveEncodeChannel(s->encoder, s->encoder_channel_id);
  CZVVideoEnc_StopEnc(s->encoder);
}

// Starts the encoder at width x height unless it is open; whether it is.
bool EnsureEncoder(CZVVideoEncAndSend* s, int32_t width, int32_t height) {
  // This is the unlocked fast path. The check is repeated under encoder_lock below so that two
  // callers cannot both start the encoder.
  if (s->encoder_open.load() != 0) return true;
  if (s->global->param != nullptr && s->global->status != nullptr) {
    int32_t protocol = 0;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(s->global->status));
      protocol = s->global->param->SendProtocol;
    }
    // Protocol 0 sends through the data TCP socket (see SendPacket), so the socket is made before
    // the first packet can appear.
    if (protocol == 0) {
      ZVLog_Printf(0, "CGlobal_DataTcpSocketCreate In");
      CGlobal_DataTcpSocketCreate(s->global);
    }
  }
  std::scoped_lock lock(s->encoder_lock);
  if (s->encoder_open.load() != 0) return true;
  ZVLog_Printf(0, "CZVVideoEncAndSend_StartEncoder");
  StartEncoderLocked(s, width, height, 0);
  return s->encoder_open.load() != 0;
}

void StartCompress(CZVVideoEncAndSend* s) {
  s->compressing.store(1);
  ZVLog_Printf(0, "CZVVideoEncAndSend_StartCompress[%d]  EncHandle[%X]", s->channel,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->encoder)));
  // Forcing a key frame lets viewers who have just joined decode from the next picture.
  if (s->encoder != nullptr) CZVVideoEnc_SetToKeyFrame(s->encoder, s->encoder_channel_id);
}

uint32_t OwnId(CZVVideoEncAndSend* s) { return CGlobal_OwnUserID(s->global); }

// copy: the frame is the caller's, who may write it again (a wrapper over
// its buffer): the encoder gets a copy.  Otherwise the frame itself is
// queued when it has the layout the encoder reads.
void EncodePicture(CZVVideoEncAndSend* s, IZVAVFrameInterface_C* frame, uint8_t force, bool copy) {
  if (frame == nullptr) return;
  // force skips the compressing and encoder checks. Without an encoder, StartEncoderLocked starts
  // nothing, so the frame is still not fed in.
  if (force == 0 && (s->compressing.load() == 0 || s->encoder == nullptr)) return;
  const int32_t width = frame->GetWidth();
  const int32_t height = frame->GetHeight();
  if (width <= 0 || height <= 0) return;
  // The capture width feeds ScaleBandwidth at the next encoder start.
  s->capture_width.store(width);
  s->capture_height.store(height);

  const uint32_t target = CZVVideoEncAndSend_GetViewerSize(s);
  // The target has the width in the low 16 bits and the height in the high 16; 0 means some viewer
  // asked for no size.
  const int32_t target_width = static_cast<int32_t>(target & 0xFFFF);
  const int32_t target_height = static_cast<int32_t>(target >> 16);
  // No resizer exists, so a picture whose viewers want it smaller goes on at
  // capture size rather than being dropped.
  if (target != 0 && (target_width < width || target_height < height) && s->resize_logged.exchange(1) == 0) {
    ZVLog_Printf(0, "CZVVideoEncAndSend: no resizer, [%dx%d] sent for [%dx%d]", width, height, target_width,
                 target_height);
  }

  // This is the packed 4:2:0 size: 640 x 480 gives 460800 bytes. A shorter buffer drops the frame.
  const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2;
  if (frame->GetData() == nullptr || frame->GetDataSize() < size) return;
  const ZV_VIDEO_FORMAT_* format = frame->GetVideoFormat();
  const bool packed_rows =
      format != nullptr && format->y_stride == width && format->uv_stride == static_cast<uint16_t>(width / 2);
  ZVComPtr<IZVAVFrameInterface_C> picture;
  // The frame is shared only when no copy is required and its rows are packed. Otherwise an I420
  // frame from the frame manager gets a copy of size bytes plus the timestamp.
  if (!copy && packed_rows) {
    picture = ZVComPtr<IZVAVFrameInterface_C>::Share(frame);
  } else {
    IZVAVFrameManagerInterface_C* frames = s->global->frame_manager;
    if (frames == nullptr) return;
    picture =
        ZVComPtr<IZVAVFrameInterface_C>::Adopt(frames->GetVideoFrame(width, height, kZVCspI420, width, width / 2));
    if (!picture || picture->GetData() == nullptr || picture->GetDataSize() < size) return;
    std::memcpy(picture->GetData(), frame->GetData(), size);
    picture->SetTimeStamp(frame->GetTimeStamp());
  }

  std::scoped_lock lock(s->encoder_lock);
  // A new size, or an open_width cleared by ResetEncoderSize, ends and restarts the encoder at the
  // frame's size before the frame goes in.
  if (width != s->open_width || height != s->open_height) {
    ZVLog_Printf(0, "CZVVideoEncAndSend_ResetEncoder [%dx%d] ==> [%dx%d]", s->open_width, s->open_height, width,
                 height);
    EndEncoderLocked(s);
    StartEncoderLocked(s, width, height, 0);
  }
  if (s->encoder_open.load() != 0) CZVVideoEnc_InputFrame(s->encoder, picture.get());
}

}  // namespace

// The channel goes into bits 8-15, and channels above 255 lose their high bits. Channel 3 with own
// id 5 gives 0x300, since (5 << 16) & 5 is 0; with own id 0x10001 the second part is 0x10000,
// giving 0x10300.
uint32_t CZVVideoEncAndSend_GroupId(int32_t channel, uint32_t own_id) {
  // An AND of the shifted and the plain user id, not an OR: peers compute
  // the same id, so it stays although most ids give group 0 for channel 0.
  return ((static_cast<uint32_t>(channel) << 8) & 0xFFFF) | ((own_id << 16) & own_id);
}

// The low four channel bits go to bits 4-7, the next two to bits 2-3 and bit 6 to bit 0. Channel
// 17 gives kVideoDataWord | 0x14 and channel 0 gives the word itself; channels from 128 up repeat
// those below.
uint32_t CZVVideoEncAndSend_DataWord(int32_t channel) {
  const auto c = static_cast<uint32_t>(channel);
  return kVideoDataWord | (c % 16) << 4 | ((c >> 4) & 3) << 2 | ((c >> 6) & 1);
}

// A nonzero asked bandwidth wins, and a fixed bandwidth or unknown capture width keeps the
// configured one. Bandwidth 1000 at width 320 of 1280 scales to 250, is raised to the 30% floor of
// 300, then to 384 because 1000 > 384. Bandwidth 300 at 640 of 1280 gives 150, above its floor of
// 90.
int32_t CZVVideoEncAndSend_ScaleBandwidth(int32_t bandwidth, int32_t asked_bandwidth, int32_t width,
                                          int32_t capture_width, uint8_t fixed_bandwidth) {
  if (asked_bandwidth != 0) return asked_bandwidth;
  if (fixed_bandwidth != 0 || capture_width <= 0) return bandwidth;
  int64_t scaled = static_cast<int64_t>(bandwidth) * width / capture_width;
  scaled = std::min<int64_t>(scaled, bandwidth);
  scaled = std::max<int64_t>(scaled, static_cast<int64_t>(bandwidth) * 3 / 10);
  if (bandwidth > 384 && scaled < 384) scaled = 384;
  return static_cast<int32_t>(scaled);
}

CZVVideoEncAndSend* CZVVideoEncAndSend_Create(CGlobal* global, int32_t channel, SVIDCONFIG* config,
                                              uint8_t fixed_bandwidth, int32_t alt_h264, uint8_t display_flag,
                                              intptr_t display_target) {
  if (global == nullptr) return nullptr;
  CZVVideoEnc_C* encoder = CZVVideoEnc_Create(global->registry, global->video_enc_codecs);
  if (encoder == nullptr) {
    ZVLog_Printf(0, "CZVVideoEncAndSend_Create: no encoder manager");
    return nullptr;
  }
  auto* s = new CZVVideoEncAndSend;
  s->global = global;
  s->channel = channel;
  s->config = config;
  s->fixed_bandwidth = fixed_bandwidth;
  s->alt_h264.store(alt_h264);
  s->encoder = encoder;
  // The encoder manager holds this object's single capture channel under id 1.
  s->encoder_channel_id = 1;
  CZVVideoEnc_SetDisplay(encoder, display_flag, display_target);
  return s;
}

void CZVVideoEncAndSend_Destroy(CZVVideoEncAndSend* s) {
  if (s == nullptr) return;
  // EndCast with keep 0 ends the encoder and, when the object was casting or viewed, sends the
  // stop and updates the group before the encoder manager is freed.
  CZVVideoEncAndSend_EndCast(s, 0);
  CZVVideoEnc_Destroy(s->encoder);
  delete s;
}

void CZVVideoEncAndSend_SetTCPMode(CZVVideoEncAndSend* s, uint8_t flag) {
  if (s != nullptr && s->config != nullptr) s->config->reserved1 = flag;
}

int32_t CZVVideoEncAndSend_StartCast(CZVVideoEncAndSend* s, int32_t width, int32_t height) {
  ZVLog_Printf(0, "VideoStartCast NoEncoder[%d]  SendAllGroup[%d]", 0, 0);
  CGlobal* g = s->global;
  // Opens the encoder at the given size before anyone is added to the group.
  EnsureEncoder(s, width, height);

  bool delete_old = false;
  uint32_t old_group = 0;
  {
    std::scoped_lock lock(s->viewer_lock);
    s->voice_viewers.RemoveAll();
    // Under voice stimulation the previous viewers are saved in voice_viewers, which
    // CastAndViewChange sends when the cast stops.
    if (g->room.VoiceStimulated.load() != 0) s->voice_viewers.Copy(s->viewer_ids);
    // A group left from earlier casting or viewing is emptied here and deleted after viewer_lock
    // is released, so no group call runs under it.
    if (s->group_created.load() != 0) {
      s->viewer_ids.RemoveAll();
      s->viewer_sizes.RemoveAll();
      s->group_created.store(0);
      delete_old = true;
      old_group = static_cast<uint32_t>(s->video_group_id.load());
    }
  }
  if (delete_old) CGlobal_DeleteGroup(g, old_group);

  const uint32_t group = CZVVideoEncAndSend_GroupId(s->channel, OwnId(s));
  s->video_group_id.store(static_cast<int32_t>(group));
  const CZOvaDWordArray_C audience = CastAudience(g);
  {
    std::scoped_lock lock(s->viewer_lock);
    s->viewer_ids.Copy(audience);
    s->viewer_sizes.SetSize(audience.GetSize());
    // Every cast viewer starts with size 0, so GetViewerSize gives no reduced target for this
    // cast.
    for (int i = 0; i < audience.GetSize(); ++i) s->viewer_sizes.SetAt(i, 0);
    s->group_created.store(1);
  }
  CGlobal_CreateGroup(g, group, &audience);
  ZVLog_Printf(0, "VideoCast CreateGroup UserCount[%d]", audience.GetSize());

  StartCompress(s);
  s->casting.store(1);
  SendCast(s, kTutVideoCastStart);
  ZVLog_Printf(0, "VideoCast Send TUT_VIDEOCAST");
  return 1;
}

void CZVVideoEncAndSend_EndCast(CZVVideoEncAndSend* s, uint8_t keep) {
  ZVLog_Printf(0, "Video End Cast");
  CGlobal* g = s->global;
  bool combined_first = false;
  bool has_viewers = false;
  {
    std::scoped_lock lock(s->viewer_lock);
    has_viewers = s->viewer_ids.GetSize() > 0;
    combined_first = has_viewers && s->viewer_ids.GetAt(0) == kVideoCombinedViewer;
  }
  // A nonzero keep leaves the encoder open, unless the combined viewer is first in the list.
  const bool end_encoder = keep == 0 || combined_first;
  if (end_encoder) {
    std::scoped_lock lock(s->encoder_lock);
    EndEncoderLocked(s);
  }
  // With no cast and no viewers there is nothing to announce, so only the encoder is ended.
  if (s->casting.load() == 0 && !has_viewers) return;
  SendCast(s, kTutVideoCastStop);
  s->casting.store(0);
  const auto group = static_cast<uint32_t>(s->video_group_id.load());

  // With the encoder kept, every viewer is dropped and the group is deleted.
  if (!end_encoder) {
    {
      std::scoped_lock lock(s->viewer_lock);
      s->viewer_ids.RemoveAll();
      s->viewer_sizes.RemoveAll();
      s->group_created.store(0);
    }
    CGlobal_DeleteGroup(g, group);
    return;
  }
  ZVLog_Printf(0, "LeaveGroup User except MCU_UID");
  CZOvaDWordArray_C leaving;
  {
    std::scoped_lock lock(s->viewer_lock);
    leaving.Copy(s->viewer_ids);
    // With the encoder ended, everyone but the combined viewer leaves the group; the combined
    // viewer stays as the only entry and keeps its asked size.
    const int combined = s->viewer_ids.Find(kVideoCombinedViewer);
    if (combined >= 0) {
      const uint32_t size = s->viewer_sizes.GetAt(combined);
      s->viewer_ids.RemoveAll();
      s->viewer_sizes.RemoveAll();
      s->viewer_ids.Add(kVideoCombinedViewer);
      s->viewer_sizes.Add(size);
      leaving.RemoveAt(leaving.Find(kVideoCombinedViewer));
    }
  }
  if (leaving.GetSize() > 0) CGlobal_RemoveGroupMembers(g, group, &leaving);
}

bool CZVVideoEncAndSend_UserViewVideo(CZVVideoEncAndSend* s, uint32_t user_id, int32_t width, int32_t height,
                                      int32_t asked_width, int32_t asked_height) {
  ZVLog_Printf(0, " !! Somebody view video ID:%d Channel %d  AskSize[%dx%d] EncHandle[%X] SendHandle[%X]",
               static_cast<int>(user_id), s->channel, asked_width, asked_height,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->encoder)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
  CGlobal* g = s->global;
  if (g->room.GroupDiscussMode.load() != 0 && g->status != nullptr) {
    bool allowed = false;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      // A copy: the analysis loses the lock through a reference.
      const ZV_USERINFO me = g->status->MyUserInfo;
      // Chair and assistant count as teachers here.
      const bool teacher = me.nUserType == kZVUserTypeChair || me.nUserType == kZVUserTypeAssistant;
      // A pupil inside a discussion group is viewed only by members of the same group, and a
      // viewer not in the user list is refused.
      if (me.dwDiscussGroupID != 0 && !teacher) {
        const ZV_USERINFO* viewer = CUserList_Find(g->status->pUserList, user_id);
        allowed = viewer != nullptr && viewer->dwDiscussGroupID == me.dwDiscussGroupID;
      } else {
        // Outside the groups (or a teacher): viewed while I cast video.
        allowed = (me.dwStatus & ST_VIDEOCAST) != 0;
      }
    }
    if (!allowed) {
      ZVLog_Printf(0, "UserViewVideo refused in group discussion: user[%u] channel[%d]", user_id, s->channel);
      return false;
    }
  }
  if (!EnsureEncoder(s, width, height)) return false;
  StartCompress(s);

  // The height goes in the high 16 bits and the width in the low; 320 x 240 gives 0x00F00140.
  const uint32_t size =
      (static_cast<uint32_t>(asked_height) & 0xFFFF) << 16 | (static_cast<uint32_t>(asked_width) & 0xFFFF);
  bool create = false;
  CZOvaDWordArray_C viewers;
  {
    std::scoped_lock lock(s->viewer_lock);
    const int at = s->viewer_ids.Find(user_id);
    // A repeat request from the same user updates its size instead of adding a second entry.
    if (at >= 0) {
      s->viewer_sizes.SetAt(at, size);
    } else {
      s->viewer_ids.Add(user_id);
      s->viewer_sizes.Add(size);
    }
    // The first viewer creates the group with every listed viewer; later ones are added one at a
    // time after the lock is released.
    if (s->group_created.load() == 0) {
      create = true;
      s->group_created.store(1);
      s->video_group_id.store(static_cast<int32_t>(CZVVideoEncAndSend_GroupId(s->channel, OwnId(s))));
      viewers.Copy(s->viewer_ids);
    }
  }
  const auto group = static_cast<uint32_t>(s->video_group_id.load());
  if (create) {
    CGlobal_CreateGroup(g, group, &viewers);
  } else {
    const CZOvaDWordArray_C one = One(user_id);
    CGlobal_AddGroupMembers(g, group, &one);
  }
  return true;
}

void CZVVideoEncAndSend_UserEndViewVideo(CZVVideoEncAndSend* s, uint32_t user_id) {
  CGlobal* g = s->global;
  const uint32_t own = OwnId(s);
  CZOvaDWordArray_C leaving;
  bool now_empty = false;
  {
    std::scoped_lock lock(s->viewer_lock);
    // 0xFFFFFFFF drops every viewer without listing them as leaving, so their group membership is
    // not changed here.
    if (user_id == 0xFFFFFFFFu) {
      s->viewer_ids.RemoveAll();
      s->viewer_sizes.RemoveAll();
    } else {
      const int at = s->viewer_ids.Find(user_id);
      if (at >= 0) {
        s->viewer_ids.RemoveAt(at);
        s->viewer_sizes.RemoveAt(at);
        leaving.Add(user_id);
      }
    }
    // Viewing my own video alone keeps nothing going.
    if (s->viewer_ids.GetSize() == 1 && s->viewer_ids.GetAt(0) == own) {
      s->viewer_ids.RemoveAll();
      s->viewer_sizes.RemoveAll();
      leaving.Add(own);
    }
    now_empty = s->viewer_ids.GetSize() == 0;
  }
  const auto group = static_cast<uint32_t>(s->video_group_id.load());
  if (leaving.GetSize() > 0 && s->group_created.load() != 0) CGlobal_RemoveGroupMembers(g, group, &leaving);
  // The group is deleted and compression stopped only when there is no cast and nobody watches.
  // The exchange deletes the group once, and the encoder itself stays open.
  if (s->casting.load() == 0 && now_empty) {
    if (s->group_created.exchange(0) != 0) CGlobal_DeleteGroup(g, group);
    s->compressing.store(0);
    ResetStats(s);
  }
  ZVLog_Printf(0, " !! Somebody End view video ID:%d , channel: %d\n", static_cast<int>(user_id), s->channel);
}

bool CZVVideoEncAndSend_HasViewers(CZVVideoEncAndSend* s) {
  std::scoped_lock lock(s->viewer_lock);
  return s->viewer_ids.GetSize() > 0;
}

void CVideoSWnd::RestoreLastStatus(CZVVideoEncAndSend* s, uint32_t user_id) {
  // Only while casting: the user is told directly, added as a size-0 viewer and as a group member,
  // and a key frame is forced so they can start decoding.
  if (s->casting.load() == 0) return;
  ZVByteAppender body;
  body.U32(static_cast<uint32_t>(s->channel));
  CGlobal_SendToUser(s->global, user_id, kTutVideoCastStart, body.b);
  {
    std::scoped_lock lock(s->viewer_lock);
    if (s->viewer_ids.Find(user_id) < 0) {
      s->viewer_ids.Add(user_id);
      s->viewer_sizes.Add(0);
    }
  }
  ZVLog_Printf(0, "CVideoSWnd::RestoreLastStatus UID[%d]", static_cast<int>(user_id));
  const CZOvaDWordArray_C one = One(user_id);
  CGlobal_AddGroupMembers(s->global, static_cast<uint32_t>(s->video_group_id.load()), &one);
  if (s->encoder != nullptr) CZVVideoEnc_SetToKeyFrame(s->encoder, s->encoder_channel_id);
}

void CZVVideoEncAndSend_CastAndViewChange(CZVVideoEncAndSend* s, uint8_t to_cast, int32_t length_value) {
  CGlobal* g = s->global;
  // Starting resets the viewers to the cast audience under the stored group id, adding them to an
  // existing group or creating it.
  if (to_cast != 0) {
    s->casting.store(1);
    const CZOvaDWordArray_C audience = CastAudience(g);
    bool had_group = false;
    {
      std::scoped_lock lock(s->viewer_lock);
      s->viewer_ids.Copy(audience);
      s->viewer_sizes.SetSize(audience.GetSize());
      for (int i = 0; i < audience.GetSize(); ++i) s->viewer_sizes.SetAt(i, 0);
      had_group = s->group_created.exchange(1) != 0;
    }
    const auto group = static_cast<uint32_t>(s->video_group_id.load());
    if (had_group) {
      CGlobal_AddGroupMembers(g, group, &audience);
    } else {
      CGlobal_CreateGroup(g, group, &audience);
    }
    SendCast(s, kTutVideoCastStart);
    return;
  }
  // On stop, voice stimulation sends the saved voice_viewers as a count followed by the ids;
  // otherwise length_value goes out with the view-on-request word.
  s->casting.store(0);
  ZVByteAppender extra;
  if (g->room.VoiceStimulated.load() != 0) {
    CZOvaDWordArray_C voice;
    {
      std::scoped_lock lock(s->viewer_lock);
      voice.Copy(s->voice_viewers);
    }
    extra.U32(static_cast<uint32_t>(voice.GetSize()));
    for (int i = 0; i < voice.GetSize(); ++i) extra.U32(voice.GetAt(i));
    SendCast(s, kTutVideoVoiceViewers, extra.b);
  } else {
    extra.U32(static_cast<uint32_t>(length_value));
    SendCast(s, kTutVideoViewOnRequest, extra.b);
  }
}

void CZVVideoEncAndSend_ResetEncoderSize(CZVVideoEncAndSend* s) {
  std::scoped_lock lock(s->encoder_lock);
  // A zero open width makes the next frame's size differ, so EncodePicture restarts the encoder
  // even at the same size.
  s->open_width = 0;
}

uint32_t CZVVideoEncAndSend_GetViewerSize(CZVVideoEncAndSend* s) {
  std::scoped_lock lock(s->viewer_lock);
  uint32_t largest = 0;
  for (int i = 0; i < s->viewer_sizes.GetSize(); ++i) {
    const uint32_t size = s->viewer_sizes.GetAt(i);
    // Any viewer without an asked size means no reduced target, so the answer is 0. Otherwise the
    // largest packed value wins, which compares heights first: 320 x 240 (0x00F00140) beats 640 x
    // 180 (0x00B40280).
    if (size == 0) return 0;
    largest = std::max(largest, size);
  }
  return largest;
}

void CZVVideoEncAndSend_InputFrame(CZVVideoEncAndSend* s, const uint8_t* picture, int32_t width, int32_t height) {
  // Sides above 0xFFFF are refused because the frame format stores them in 16 bits.
  if (s == nullptr || picture == nullptr || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;
  IZVAVFrameManagerInterface_C* frames = s->global->frame_manager;
  if (frames == nullptr) return;
  const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2;
  if (size > 0xA00000) {
    ZVLog_Printf(0, "CZVVideoEncAndSend_InputFrame: picture too large [%dx%d]", width, height);
    return;
  }
  ZV_VIDEO_FORMAT_ format{};
  format.csp = kZVCspYV12;
  format.width = static_cast<uint16_t>(width);
  format.height = static_cast<uint16_t>(height);
  format.size = static_cast<uint32_t>(size);
  format.y_stride = static_cast<uint16_t>(width);
  format.uv_stride = static_cast<uint16_t>(width / 2);
  // The wrapper only reads the caller's bytes: EncodeFrame copies them.
  auto frame = ZVComPtr<IZVAVFrameInterface_C>::Adopt(frames->WrapVideoFrame(&format, const_cast<uint8_t*>(picture)));
  if (!frame) return;
  CZVVideoEncAndSend_EncodeFrame(s, frame.get(), 0);
}

void CZVVideoEncAndSend_EncodeFrame(CZVVideoEncAndSend* s, IZVAVFrameInterface_C* frame, uint8_t force) {
  // copy is true, so the encoder always gets its own copy and the caller keeps the frame.
  EncodePicture(s, frame, force, true);
}

void CZVVideoEncAndSend_InputOwnFrame(CZVVideoEncAndSend* s, IZVAVFrameInterface_C* frame) {
  if (s == nullptr) return;
  // A frame with packed rows may be handed to the encoder itself, so its bytes should stay as they
  // are once passed in.
  EncodePicture(s, frame, 0, false);
}

void CZVVideoEncAndSend_OnEncPacket(const ZVVideoCodecParam* /*param*/, uint8_t* buffer, int32_t header_offset,
                                    int32_t length, void* user) {
  // This is the encoder's packet callback; user is the object passed to AddCapChannel.
  CZVVideoEncAndSend_SendPacket(static_cast<CZVVideoEncAndSend*>(user), buffer, header_offset, length);
}

void CZVVideoEncAndSend_SendPacket(CZVVideoEncAndSend* s, uint8_t* buffer, int32_t header_offset, int32_t length) {
  // At least two bytes are needed, because the head covers the first encoded byte and the rest is
  // sent and recorded.
  if (s == nullptr || buffer == nullptr || length < 2) return;
  constexpr int32_t kReach = static_cast<int32_t>(kZVGroupHeadSize) - 1;  // header bytes in front of buffer[H]
  // header_offset must leave kReach bytes in front so that start stays inside the buffer.
  if (header_offset < kReach) {
    ZVLog_Printf(0, "CZVVideoEncAndSend_SendPacket: header room %d too small", header_offset);
    return;
  }
  CGlobal* g = s->global;
  const auto group = static_cast<uint32_t>(s->video_group_id.load());
  size_t position = 0;
  // A kZVGroupHeadSize head written at start ends on buffer[header_offset]. The sent packet is
  // therefore the head followed by the encoded bytes after the first, length + kReach bytes in
  // all.
  uint8_t* start = buffer + header_offset - kReach;
  if (!SZVProtocolAM_PackGroupHead(start, kZVGroupHeadSize, &position, OwnId(s),
                                   CZVVideoEncAndSend_DataWord(s->channel), group)) {
    return;
  }
  const int32_t sent_length = length + kReach;
  const std::span<const uint8_t> packet(start, static_cast<size_t>(sent_length));

  int32_t protocol = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t room = 0;
  // Protocol, server address, port and room are read together under the session lock and used
  // after it is released.
  if (g->param != nullptr && g->status != nullptr) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    protocol = g->param->SendProtocol;
    address = static_cast<uint32_t>(g->status->llServerIP);
    port = static_cast<uint16_t>(g->status->SrvDataUDPPort);
    room = g->status->CurRoom.dwRoomID;
  }
  const int32_t bandwidth = s->config != nullptr ? s->config->bandwidth : 30;
  // A send sink, when set, takes every packet. Otherwise a nonzero protocol sends by reliable UDP
  // to the server's data port, and 0 sends through the data TCP socket.
  if (IZVCoreSendSink* sink = g->send_sink.load()) {
    sink->Send(protocol != 0 ? CGlobalSendPath::kVideoUdp : CGlobalSendPath::kDataTcp, packet,
               CGlobalSendOptions{1, bandwidth, 1, 1});
  } else if (protocol != 0) {
    if (g->protocol != nullptr) {
      SZVProtocolAM_SendToRUDP(g->protocol, address, port, start, sent_length, 1, &s->rudp_sequence, room, group, 1,
                               bandwidth, 1);
    }
  } else {
    CGlobal_SendDataTcp(g, start, sent_length);
  }

  {
    std::scoped_lock lock(s->stats_lock);
    ++s->window_packets;
    s->window_bytes += sent_length;
    const uint32_t now = ZVGetTickCount_C();
    // Unsigned subtraction keeps the window right across a tick wrap. Over 2 s, packets / 2 gives
    // packets per second and bytes / 256 approximates kbit/s (bytes x 8 / 2000); 64000 bytes give
    // 250.
    if (now - s->window_start >= kStatsWindowMs) {
      s->packets_per_second = s->window_packets / 2;
      s->kbps = static_cast<int32_t>(s->window_bytes / 256);
      s->window_packets = 0;
      s->window_bytes = 0;
      s->window_start = now;
    }
  }
  if (CGlobal_IsRecording(g) != 0) {
    // Recording skips the byte under the head and takes the length - 1 encoded bytes after it.
    CGlobal_RecordData(g, kVideoRecordTag, s->channel, buffer + header_offset + 1, length - 1, 0, 0);
  }
}
