// Two SDK core records in the Lobby of the local meeting server for the
// video receive tests: each member's record has the video codec and the
// renderer row it is given, a status forward and a tutor forward that
// plays the facade's part for received video.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "VidTestUtil.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/CZVVideoEncAndSend.h"
#include "server/ZVMeetingServer.h"

namespace videoroom {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kVideoDataChannel = 2;
constexpr int kW = 320;
constexpr int kH = 240;

// The facade's part for received video: the video channel from the
// sub-command, the remote video bound to (source, channel) or a free one
// bound now, then the packet.  drop_after/drop_count drop packets once, as
// a lossy path would.
class VideoForward {
 public:
  static int Forward(uint32_t source, uint32_t channel, uint32_t sub, const uint8_t* data, uint32_t length, void*,
                     void* user) {
    auto* self = static_cast<VideoForward*>(user);
    if (channel != kVideoDataChannel || self->g == nullptr) return 0;
    std::scoped_lock lock(self->mutex);
    int32_t video_channel = static_cast<int32_t>(sub >> 4);
    int32_t index = CGlobal_RVideoFindIndex(self->g, source, &video_channel);
    if (index < 0) {
      index = CGlobal_RVideoFindFree(self->g);
      if (index < 0 || !CGlobal_RVideoBindUser(self->g, index, source, video_channel)) return 0;
    }
    const int n = ++self->packets;
    if (n > self->drop_after && n <= self->drop_after + self->drop_count) return 0;
    CGlobal_RVideoOnRcvData(self->g, index, data, static_cast<int32_t>(length));
    return 0;
  }

  CGlobal* g = nullptr;
  std::mutex mutex;
  int packets = 0;
  int drop_after = 1 << 30;
  int drop_count = 0;
};

struct Member {
  ZvTempDir work;
  ZVMemorySecretStore store;
  CoreEvents events;
  VideoForward video;
  Record g;
};

inline bool VideoRoomLists(CGlobal* g, uint32_t user_id) {
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, user_id);
  return u != nullptr && u->bOnline != 0;
}

// The record with the video codec and the renderer, logged in and in the
// Lobby.
inline void VideoRoomEnter(ZVMeetingServer& server, Member& m, const std::string& user, const std::string& password,
                           const ZVComBuiltInProvider& renderer) {
  ASSERT_NO_FATAL_FAILURE(CreateMemberRecord(m.g, m.work, m.store, server.MasterPort(), user, password));
  CGlobal_SetRendererComponent(m.g.get(), renderer);
  CGlobal_RegisterStaticComponents(m.g.get());
  m.g->codec_clsid[8] = CLSID_ZVVideoCodec2396;
  m.g->codec_clsid[9] = CLSID_ZVVideoCodec2198;
  m.g->codec_clsid[10] = CLSID_ZVVideoCodec2797;
  CGlobal_InitCodecTables(m.g.get());
  CGlobal_SetProtocolStatusCallback(m.g.get(), &CoreEvents::Forward, &m.events);
  m.video.g = m.g.get();
  CGlobal_SetTutorCallback(m.g.get(), &VideoForward::Forward, &m.video);
  CGlobal_RegisterTutorChannels(m.g.get());
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
    m.g->param->bWantMemberList = 1;
  }
  ASSERT_NO_FATAL_FAILURE(CoreLoginServer(m.g.get(), m.events));
  ASSERT_NO_FATAL_FAILURE(CoreEnterRoom(m.g.get(), m.events, kLobby));
}

// A member casting channel 0 at kW x kH: synthetic pictures
// (vidtest::MakePicture) fed at the camera's 15 frames a second, one key
// frame at the start only (the casting member's protocol drops relayed
// key-frame requests).  Stops feeding, then ends the cast, when it goes.
class VideoRoomCaster {
 public:
  explicit VideoRoomCaster(CGlobal* g) {
    SVIDCONFIG& c = g->video_config;
    c.compression_style = 3;
    c.quality = 60;
    c.key_frame_interval = 100000;
    c.frame_rate = 15;
    c.encode_mode = 0;
    c.bandwidth = 1024;
    sender_ = CZVVideoEncAndSend_Create(g, 0, &c, 0, 0, 0, 0);
    EXPECT_NE(sender_, nullptr);
    if (sender_ == nullptr) return;
    EXPECT_EQ(CZVVideoEncAndSend_StartCast(sender_, kW, kH), 1);
    feeder_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        std::vector<uint8_t> pic = vidtest::MakePicture(kW, kH, fed_.load());
        CZVVideoEncAndSend_InputFrame(sender_, pic.data(), kW, kH);
        fed_.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(66));  // the camera's frame rate
      }
    });
  }
  ~VideoRoomCaster() {
    if (feeder_.joinable()) {
      feeder_.request_stop();
      feeder_.join();
    }
    CZVVideoEncAndSend_Destroy(sender_);
  }
  VideoRoomCaster(const VideoRoomCaster&) = delete;
  VideoRoomCaster& operator=(const VideoRoomCaster&) = delete;

  // The best luma PSNR of a kW x kH picture against every picture fed so far.
  double BestPsnr(const uint8_t* luma) const {
    double best = 0;
    for (int i = 0; i < fed_.load(); ++i) {
      const std::vector<uint8_t> source = vidtest::MakePicture(kW, kH, i);
      best = std::max(best, vidtest::LumaPsnr(source.data(), luma, kW, kH));
    }
    return best;
  }

 private:
  CZVVideoEncAndSend* sender_ = nullptr;
  std::atomic<int> fed_{0};
  std::jthread feeder_;  // last: stopped before the sender goes
};

}  // namespace videoroom
