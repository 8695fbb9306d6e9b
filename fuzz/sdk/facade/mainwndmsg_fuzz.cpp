// The session event translator on arbitrary packets: the first bytes pick
// a status event (with its sub-code) or an in-room data channel (with its
// sub-command and source), the rest is the payload.  The video channels go
// to the core's receive gate instead, as the core's data dispatch hands
// them there.  The record has a small room, and packets the translator
// sends go to a sink that drops them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/core/IZVSDKFacade.h"
#include "sdk/facade/CMainWndMsg.h"

namespace {

class DropSink final : public IZVCoreSendSink {
 public:
  int32_t Send(CGlobalSendPath, std::span<const uint8_t> packet, const CGlobalSendOptions&) override {
    return static_cast<int32_t>(packet.size());
  }
};

class QuietController final : public IZVMainController {
 public:
  void SendMessageAndNotify(int32_t, intptr_t, intptr_t) override {}
  void PostMessageAndNotify(int32_t, intptr_t, intptr_t) override {}
  void SVideoCastAndViewChange(uint32_t, uint8_t) override {}
  void SVideoUserViewVideo(uint32_t, uint16_t, uint16_t) override {}
  void VideoRestoreLastStatus(uint32_t) override {}
};

// A facade that lets every stream in and makes no view, so the wanted
// streams stay wanted from one input to the next.
class NoViewFacade final : public IZVSDKFacade {
 public:
  void SendMsg_EWBData(I_GraphDraw*) override {}
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME*) override {}
  void SendMsg_ChatData(I_ChatFrame*) override {}
  void SendMsg_DownloadOK(const char*, void*, uint32_t, const char*) override {}
  uint8_t IsCastVideo(int32_t) override { return 0; }
  uint8_t SVideoIsPreview() override { return 0; }
  bool IsCanRcvNewVideo(uint32_t, int32_t, int32_t) override { return true; }
  void CreateRVideoView() override {}
  void OnStartRcvVideo(uint32_t, int32_t, int32_t) override {}
  void OnStopRcvVideo(uint32_t, int32_t, int32_t) override {}
};

constexpr uint32_t kEvents[] = {3, 4, 5, 11, 13, 18, 20, 24, 82, 97, 1000, 1004};
constexpr uint16_t kChannels[] = {1, 2, 8, 10, 13, 14, 15, 17, 18, 20, 37, 38, 39, 43, 80, 247};
constexpr uint32_t kSources[] = {0, 7, 8, 9, 0xFFFFFFF0};

struct World {
  World() {
    g.param = ZVMParam_Create();
    g.status = ZVMStatus_Create();
    g.status->MyUserInfo.dwUserID = 7;
    for (uint32_t id : {7u, 8u, 9u}) {
      ZV_USERINFO* u = ZV_USERINFO_New();
      u->dwUserID = id;
      u->nUserType = id == 8 ? 1 : 2;
      u->bOnline = 1;
      CUserList_Add(g.status->pUserList, u);
    }
    CGlobal_SetSendSink(&g, &sink);
    g.facade = &facade;
    CGlobal_AddVideoUser(&g, 9, -1);
    CGlobal_AddVideoUser(&g, 0xFFFFFFF0, -1);
  }
  CGlobal g;
  DropSink sink;
  NoViewFacade facade;
  QuietController controller;
  CMainWndMsg msg{&g, &controller};
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  World& w = TheWorld();
  w.g.RcvVideoMaxSizeWidth = (data[3] & 1) != 0 ? 320 : 0;
  const uint8_t* payload = data + 4;
  const auto length = static_cast<uint32_t>(size - 4);
  if ((data[0] & 1) == 0) {
    const uint32_t event = kEvents[data[1] % std::size(kEvents)];
    // Events 3 and 5 carry a record, never bytes.
    if (event == 3 || event == 5) return 0;
    const uint32_t code = event | (static_cast<uint32_t>(data[2]) << 16);
    (void)w.msg.OnProtocolStatusCB(code, length > 0 ? payload : nullptr, length, 0);
  } else {
    const uint16_t channel = kChannels[data[1] % std::size(kChannels)];
    const uint32_t source = kSources[(data[0] >> 1) % std::size(kSources)];
    if (channel == 2 || channel == 80) {
      CGlobal_OnRcvVideoPacket(&w.g, source, data[2], length > 0 ? payload : nullptr, length);
    } else {
      (void)w.msg.OnTutorCB(source, channel, data[2], length > 0 ? payload : nullptr, length, nullptr);
    }
  }
  return 0;
}
