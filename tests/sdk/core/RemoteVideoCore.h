// The core's remote-video parts set on a test room: a registry with the
// video codec and the fake renderer, the decoder table, the remote video
// array and its lock.  Taken down in reverse, every remote video destroyed
// first, before the room goes.
#pragma once

#include <gtest/gtest.h>

#include "CoreRoomFixture.h"
#include "FakeVideoRender.h"
#include "VidRegistry.h"
#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVCodecList.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"

class RemoteVideoCore {
 public:
  explicit RemoteVideoCore(CGlobal& g) : g_(g) {
    FakeRenderBook::Get().Reset();
    EXPECT_TRUE(reg.ok());
    (void)reg.registry()->RegisterBuiltIn(CLSID_ZVOpenGLRender, &FakeVideoRender::Create,
                                          &ZVComObjInfoOf<CLSID_ZVOpenGLRender>);
    codecs_.Add(&entry_, 3);
    g_.registry = reg.registry();
    g_.frame_manager = reg.frames();
    g_.video_dec_codecs = &codecs_;
    g_.remote_videos = new CZOvaPtrArray_C();
    g_.remote_video_lock = new CZVLocker_C();
    g_.VideoDecodeBuffer = 100;
  }
  ~RemoteVideoCore() {
    CGlobal_RVideoDestroyAll(&g_);
    delete g_.remote_videos;
    delete g_.remote_video_lock;
    g_.remote_videos = nullptr;
    g_.remote_video_lock = nullptr;
    g_.registry = nullptr;
    g_.frame_manager = nullptr;
    g_.video_dec_codecs = nullptr;
  }
  RemoteVideoCore(const RemoteVideoCore&) = delete;
  RemoteVideoCore& operator=(const RemoteVideoCore&) = delete;

  VidRegistry reg;

 private:
  CGlobal& g_;
  ZVCodecListEntry entry_{3, CLSID_ZVVideoCodec2797};
  CZOvaPtrArray_C codecs_;
};
