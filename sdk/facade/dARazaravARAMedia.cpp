// The SDK object's media operations: remote video views and the streams
// bound to them, my voice, the engine's video, audio and screen settings,
// and the screen view.  Declared in dARazaravARA.h; kept apart so the
// object's other concerns stay readable.
//
// The core binds received streams to remote videos (CGlobalVideoRcv.h);
// here are the views it asks for, on the main thread, and the delegate
// calls it asks for, on the thread it calls in.  The facade's view array
// has rvideo_views_lock_.
#include <mutex>
#include <string>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/facade/dARazaravARA.h"

namespace {}  // namespace

uint32_t dARazaravARA::MyUserID() { return CGlobal_OwnUserID(Global()); }

// The views leave the array under the lock, but are cleared and destroyed after it is released.
// RVideoViewCount reads 0 from here on.
void dARazaravARA::DropViews() {
  std::vector<std::unique_ptr<ZVRView>> views;
  {
    std::scoped_lock lock(rvideo_views_lock_);
    views.swap(m_arrViewRVideo);
  }
  // Each view drops its core link before the vector destroys it.
  for (const auto& view : views) view->ClearGlobal();
  views.clear();
  m_viewScreen.reset();
  m_viewSVideo.reset();
}

int32_t dARazaravARA::RVideoViewCount() {
  std::scoped_lock lock(rvideo_views_lock_);
  return static_cast<int32_t>(m_arrViewRVideo.size());
}

// ---------------------------------------------------------------- remote video

ZVRView* dARazaravARA::RVideoCreate(int32_t index) {
  {
    std::scoped_lock lock(rvideo_views_lock_);
    // An existing index returns its view; only the next index makes one. For example, with 2
    // views, 0 or 1 return a view, 2 makes a new one, and 3 or -1 get null.
    if (index >= 0 && index < static_cast<int32_t>(m_arrViewRVideo.size())) return m_arrViewRVideo[index].get();
    if (index != static_cast<int32_t>(m_arrViewRVideo.size())) {
      ZVLog_Printf(0, "RVideoCreate: index %d is not the next one (%zu views); no view", index, m_arrViewRVideo.size());
      return nullptr;
    }
  }
  // The lock is released first because OnCreateRVideoView takes it itself.
  OnCreateRVideoView();
  std::scoped_lock lock(rvideo_views_lock_);
  // Creation can fail (no core, or the core gave another index), so the size is checked again.
  return index < static_cast<int32_t>(m_arrViewRVideo.size()) ? m_arrViewRVideo[index].get() : nullptr;
}

void dARazaravARA::OnCreateRVideoView() {
  CGlobal* g = Global();
  if (g == nullptr) return;
  // The new view takes the next index, equal to the current count.
  const int32_t index = RVideoViewCount();
  auto view = std::make_unique<ZVRView>(Views().CreateRVideoView(index), ZVRect{}, g, index);
  // The core answers the index of the remote video it made.
  const int32_t made = CGlobal_RVideoCreate(g, &CLSID_ZVOpenGLRender, view->NativeView(), 0);
  if (made != index) {
    // The core's table and the views must keep one index; a remote video
    // that could not be made (or landed elsewhere) gets no view.
    ZVLog_Printf(0, "OnCreateRVideoView: remote video %d not made (core answered %d)", index, made);
    // The unpushed view is destroyed on return.
    return;
  }
  std::scoped_lock lock(rvideo_views_lock_);
  m_arrViewRVideo.push_back(std::move(view));
}

void dARazaravARA::RVideoSetFrame(int32_t index, const ZVRect& frame) {
  ZVRView* view = nullptr;
  {
    std::scoped_lock lock(rvideo_views_lock_);
    // Indexes out of range are ignored.
    if (index < 0 || index >= static_cast<int32_t>(m_arrViewRVideo.size())) return;
    view = m_arrViewRVideo[index].get();
  }
  // Views only ever go at UnInitSDK, on this thread.
  view->setFrame(frame);
}

ZVRView* dARazaravARA::RVideoGetFromUser(uint32_t user_id, int32_t channel) {
  CGlobal* g = Global();
  if (g == nullptr) return nullptr;
  // The core maps the user and channel to a native view. The facade view is found by matching that
  // pointer, so null means either no binding or no view wrapping it.
  void* native = CGlobal_RVideoGetFromUser(g, user_id, channel, 0);
  if (native == nullptr) return nullptr;
  std::scoped_lock lock(rvideo_views_lock_);
  for (const auto& view : m_arrViewRVideo) {
    if (view->NativeView() == native) return view.get();
  }
  return nullptr;
}

bool dARazaravARA::RVideoGetUserFromIndex(int32_t index, uint32_t& user_id, int32_t& channel) {
  CGlobal* g = Global();
  if (g == nullptr) return false;
  void* native = nullptr;
  {
    std::scoped_lock lock(rvideo_views_lock_);
    if (index < 0 || index >= static_cast<int32_t>(m_arrViewRVideo.size())) return false;
    native = m_arrViewRVideo[index]->NativeView();
  }
  // The key packs the user in its low 32 bits and the channel in the high 32. For example,
  // 0x0000000200000007 gives user 7, channel 2. On false the outputs are left untouched.
  const uint64_t key = native != nullptr ? CGlobal_RVideoGetUserFromView(g, native) : 0;
  if (key == 0) return false;
  user_id = static_cast<uint32_t>(key & 0xFFFFFFFFu);
  channel = static_cast<int32_t>(key >> 32);
  return true;
}

bool dARazaravARA::IsRVideoIsDecoding(int32_t index) {
  CGlobal* g = Global();
  return g != nullptr && CGlobal_RVideoIsDecoding(g, index);
}

bool dARazaravARA::IsCanRcvNewVideo(uint32_t user_id, int32_t channel, int32_t count) {
  bool yes = false;
  // yes stays false unless the delegate runs, so refusal is the default.
  CallDelegate([&](dARazaravARADelegate& d) { yes = d.IsCanRcvNewVideo(user_id, channel, count); });
  return yes;
}

// The view is asked for by a message carrying no arguments, not made on this thread.
void dARazaravARA::CreateRVideoView() { SendMessageAndNotify(kZVMsgCreateRVideoView, 0, 0); }

void dARazaravARA::OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t index) {
  CallDelegate([&](dARazaravARADelegate& d) { d.OnStartRcvVideo(user_id, channel, index); });
}

void dARazaravARA::OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t index) {
  CallDelegate([&](dARazaravARADelegate& d) { d.OnStopRcvVideo(user_id, channel, index); });
}

bool dARazaravARA::IsRoomCombineStream() const { return CGlobal_IsRoomCombineStream(Global()); }

void dARazaravARA::SetRoomCombineStream(bool on) { CGlobal_SetRoomCombineStream(Global(), on); }

bool dARazaravARA::ViewUserVideo(uint32_t user_id, int32_t channel, bool view) {
  if (CGlobal* g = Global()) CGlobal_ViewUserVideo(g, user_id, channel, view);
  // The answer is true even when there is no core.
  return true;
}

bool dARazaravARA::IsViewUserVideo(uint32_t user_id, int32_t channel) {
  const bool view = CGlobal_FindVideoUser(Global(), user_id, channel);
  if (const std::optional<ZVSDK_UserInfo> user = GetUserInfo(user_id)) {
    // The name came over the network: escaped, so it cannot forge a line.
    const std::string name =
        ZVLog_Escape(std::string_view(user->szUserName, strnlen(user->szUserName, sizeof user->szUserName)));
    ZVLog_Printf(0, "IsViewUserVideo :%u  %d %s view %d", user_id, channel, name.c_str(), view ? 1 : 0);
  } else {
    ZVLog_Printf(0, "IsViewUserVideo :%u  %d view %d", user_id, channel, view ? 1 : 0);
  }
  return view;
}

void dARazaravARA::StopViewAllUserVideo() {
  if (CGlobal* g = Global()) CGlobal_StopViewAllUserVideo(g);
}

void dARazaravARA::applicationWillEnterForeground() {
  // Rendering stays off (0) on entering the foreground until applicationDidBecomeActive turns it
  // back on (1).
  if (CGlobal* g = Global()) CGlobal_RVideoEnableRender(g, 0);
}

void dARazaravARA::applicationDidBecomeActive() {
  if (CGlobal* g = Global()) CGlobal_RVideoEnableRender(g, 1);
}

void dARazaravARA::OnViewUserVideo(uint32_t user_id, uint32_t channel) {
  // The unsigned channel is passed on as int32_t.
  ViewUserVideo(user_id, static_cast<int32_t>(channel), true);
}

void dARazaravARA::OnEndRcvVideo(uint32_t user_id, uint32_t channel) {
  if (CGlobal* g = Global()) CGlobal_EndRcvVideo(g, user_id, channel);
}

void dARazaravARA::OnUserLogin(uint32_t user_id) {
  // My own login is not reported to the delegate.
  if (user_id == MyUserID()) return;
  CallDelegate([user_id](dARazaravARADelegate& d) { d.OnUserLogin(user_id); });
}

void dARazaravARA::OnUserLogout(uint32_t user_id) {
  CGlobal* g = Global();
  // User 0 is ignored, and so is everything while there is no core.
  if (g == nullptr || user_id == 0) return;
  // His remote videos are stopped and he is dropped from my camera's viewers before the delegate
  // hears of it.
  CGlobal_StopUserRVideo(g, user_id);
  // He no longer views my camera.
  if (m_viewSVideo) m_viewSVideo->UserEndViewVideo(user_id);
  CallDelegate([user_id](dARazaravARADelegate& d) { d.OnUserLogout(user_id); });
}

void dARazaravARA::OnStartVideo(uint32_t user_id, uint32_t sub_command) {
  ZVLog_Printf(0, "OnStartVideo [%u - %d]", user_id, static_cast<int32_t>(sub_command));
  // The delegate receives only the low 8 bits of the sub-command.
  const uint8_t sub = static_cast<uint8_t>(sub_command);
  ZVSVideoView* camera = m_viewSVideo.get();
  // A nonzero user_id concerns a viewer of my camera. Sub-command 1 adds him with a requested size
  // of 0 by 0, and any other value removes him. The delegate is told with channel 0.
  if (user_id != 0) {
    // A member about my camera: he views it, or no longer.
    if (sub_command == 1) {
      SVideoUserViewVideo(user_id, 0, 0);
    } else if (camera != nullptr) {
      camera->UserEndViewVideo(user_id);
    }
    CallDelegate([&](dARazaravARADelegate& d) { d.OnUserViewMyVideo(user_id, 0, sub); });
    return;
  }
  // A command to cast my camera; my video bit follows what happened.
  if (camera != nullptr) {
    // Sub-commands 1 and 4 start capture; any other value stops it.
    if (sub_command == 1 || sub_command == 4) {
      (void)camera->startCapture();
    } else {
      camera->stopCapture();
    }
  }
  // IsCastVideo reads the camera's actual capture state, so the status bit holds what happened.
  if (CGlobal* g = Global()) CGlobal_SetUserStatus(g, MyUserID(), ST_VIDEOCAST, IsCastVideo(0));
  // The delegate is told with user and channel 0.
  CallDelegate([&](dARazaravARADelegate& d) { d.OnUserCastMyVideo(0, 0, sub); });
}

// ---------------------------------------------------------------- voice

bool dARazaravARA::StartCastAudio(bool start) {
  CGlobal* g = Global();
  // Without a core, false is returned and my status bit is left alone.
  if (g == nullptr) return false;
  if (start) {
    (void)CGlobal_StartVocCast(g);
  } else {
    (void)CGlobal_StopVocCast(g);
  }
  // The answer and my status bit say what happened, not what was asked.
  const bool running = CGlobal_IsVocCast(g) != 0;
  CGlobal_SetUserStatus(g, MyUserID(), ST_VOICECAST, running ? 1 : 0);
  return running;
}

bool dARazaravARA::IsCastAudio() {
  CGlobal* g = Global();
  return g != nullptr && CGlobal_IsVocCast(g) != 0;
}

bool dARazaravARA::IsMyVoiceHeld() {
  CGlobal* g = Global();
  // The voice is judged held or not at the core's current audio tick.
  return g != nullptr && CGlobal_IsVoiceHeld(g, CGlobal_AudioTick(g));
}

uint32_t dARazaravARA::GetMicVolume() {
  CGlobal* g = Global();
  // The level is narrowed to 16 bits: for example, 0x12345 reads as 0x2345.
  return g != nullptr ? static_cast<uint16_t>(g->aud.mic_level.load()) : 0;
}

uint32_t dARazaravARA::GetPlayVolume() {
  CGlobal* g = Global();
  return g != nullptr ? static_cast<uint16_t>(g->aud.play_level.load()) : 0;
}

void dARazaravARA::OnStartAudio(uint32_t user_id, uint32_t sub_command) {
  ZVLog_Printf(0, "OnStartAudio [%u - %d]", user_id, static_cast<int32_t>(sub_command));
  (void)StartCastAudio(sub_command != 0);
  const uint8_t sub = static_cast<uint8_t>(sub_command);
  CallDelegate([&](dARazaravARADelegate& d) { d.OnUserCastMyAudio(user_id, sub); });
}

void dARazaravARA::OnDeviceInterrupted(uint32_t value) {
  // Only a value of 0 acts on the interruption.
  if (value != 0) return;
  if (CGlobal* g = Global()) (void)CGlobal_OnAudioDevInterrupted(g);
}

// ---------------------------------------------------------------- settings

namespace {

// Copies one field between the record and the engine, when its bit is set.
template <class Rec, class Eng>
void CopyField(uint32_t mask, uint32_t bit, bool set, Rec& rec, Eng& eng) {
  // With set, the record's value goes to the engine; otherwise the engine's value fills the
  // record. For example, a mask of only kZVAVVideoQuality with set false fills just
  // p.nVideoQuality.
  if ((mask & bit) == 0) return;
  if (set) {
    eng = static_cast<Eng>(rec);
  } else {
    rec = static_cast<Rec>(eng);
  }
}

}  // namespace

void dARazaravARA::ConfigAVParam(SZVAVParam* param, bool set) {
  CGlobal* g = Global();
  if (g == nullptr || param == nullptr) return;
  const uint32_t m = param->dwMask;
  SZVAVParam& p = *param;
  // Video fields are copied only when the channel has a config; otherwise they are left as they
  // were.
  if (SVIDCONFIG* c = CGlobal_GetVideoConfig(g, p.nVideoChannel)) {
    CopyField(m, kZVAVVideoCompressionStyle, set, p.nVideoCompressionStyle, c->compression_style);
    CopyField(m, kZVAVVideoQuality, set, p.nVideoQuality, c->quality);
    CopyField(m, kZVAVVideoBandWidth, set, p.nVideoBandWidth, c->bandwidth);
    CopyField(m, kZVAVKeyFrameNum, set, p.nKeyFrameNum, c->key_frame_interval);
    CopyField(m, kZVAVEncMode, set, p.nEncMode, c->encode_mode);
    // One mask bit governs both width and height.
    CopyField(m, kZVAVVideoSize, set, p.nVideoWidth, c->size.cx);
    CopyField(m, kZVAVVideoSize, set, p.nVideoHeight, c->size.cy);
    CopyField(m, kZVAVVideoFPS, set, p.nVideoFPS, c->frame_rate);
    CopyField(m, kZVAVDeInterlace, set, p.bDeInterlace, c->deinterlace);
    CopyField(m, kZVAVDenoise, set, p.bDenoise, c->denoise);
    // The camera applies the new config only when set carried a bit of kZVAVVideoApplyMask.
    if (set && (m & kZVAVVideoApplyMask) != 0) {
      if (m_viewSVideo) m_viewSVideo->EndConfig();
    }
  }
  CopyField(m, kZVAVVocCmpMode, set, p.nVocCmpMode, g->VocCmpMode);
  CopyField(m, kZVAVNOC, set, p.bNOC, g->NOC);
  CopyField(m, kZVAVAEC, set, p.bAEC, g->AEC);
  CopyField(m, kZVAVDSV, set, p.bDSV, g->DSV);
  CopyField(m, kZVAVAGC, set, p.bAGC, g->AGC);
  // The audio config is applied once, after all five audio fields are copied.
  if (set && (m & kZVAVAudioMask) != 0) CGlobal_ApplyAudioConfig(g);
  // The screen sender reads these when the next screen cast starts.
  CopyField(m, kZVAVImageCompressionStyle, set, p.nImageCompressionStyle, g->ImageCompressionStyle);
  CopyField(m, kZVAVScrBandWidth, set, p.nScrBandWidth, g->ScrBandWidth);
  CopyField(m, kZVAVImageQuality, set, p.nImageQuality, g->ImageQuality);
  CopyField(m, kZVAVImageFPS, set, p.nImageFPS, g->ImageFPS);
  if ((m & kZVAVSendScrBlockByBlock) != 0) {
    if (set) {
      // Only the low 8 bits are kept: for example, 0x1FF stores 0xFF.
      g->SendScrBlockByBlock = static_cast<uint8_t>(p.nSendScrBlockByBlock & 0xFF);
    } else {
      p.nSendScrBlockByBlock = g->SendScrBlockByBlock;
    }
  }
}

// ---------------------------------------------------------------- screen view

ZVScreenView* dARazaravARA::ScreenViewCreate() {
  if (m_viewScreen) return m_viewScreen.get();
  // The screen view needs the main queue that SetPlatform provides. Until then each call returns
  // null and makes nothing.
  if (queue_ == nullptr) {
    ZVLog_Printf(0, "ScreenViewCreate: no main queue; SetPlatform comes first");
    return nullptr;
  }
  m_viewScreen = std::make_unique<ZVScreenView>(Views().CreateImageView("ZVScreenView"), ZVRect{}, Global(), *queue_);
  return m_viewScreen.get();
}

void dARazaravARA::ScreenViewSetFrame(const ZVRect& frame) {
  if (m_viewScreen) m_viewScreen->setFrame(frame);
}

void dARazaravARA::ScreenDrawData(I_SCREEN_DEC_FRAME* frame) {
  // Frames that arrive before the screen view exists are ignored.
  if (m_viewScreen) m_viewScreen->OnDrawData(frame);
}
