// The SDK object's camera operations over the camera view (ZVSVideoView),
// declared in dARazaravARA.h.  The controls run on the main thread; the
// questions and the viewer forwards on the receive workers, which reach
// the view through camera_ under camera_lock_.
#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobal.h"
#include "sdk/facade/dARazaravARA.h"

ZVSVideoView* dARazaravARA::SVideoCreate() {
  if (m_viewSVideo) return m_viewSVideo.get();
  CGlobal* g = Global();
  if (g == nullptr) {
    ZVLog_Printf(0, "SVideoCreate: the SDK is not initialised");
    return nullptr;
  }
  m_viewSVideo = std::make_unique<ZVSVideoView>(Views().CreateImageView("ZVSVideoView"), Views().CreateCameraSource(),
                                                ZVRect{0, 0, 300, 200}, g, 0, queue_);
  std::scoped_lock lock(camera_lock_);
  camera_ = m_viewSVideo.get();
  return camera_;
}

void dARazaravARA::SVideoSetFrame(const ZVRect& frame) {
  if (m_viewSVideo) m_viewSVideo->setFrame(frame);
}

void dARazaravARA::SVideoPreview(bool preview) {
  if (!m_viewSVideo) return;
  if (preview) {
    (void)m_viewSVideo->startCaptureSession();
  } else {
    m_viewSVideo->closeCaptureSession();
  }
}

uint8_t dARazaravARA::SVideoIsPreview() {
  std::scoped_lock lock(camera_lock_);
  return camera_ != nullptr && camera_->IsPreview() ? 1 : 0;
}

bool dARazaravARA::StartCastVideo(bool start, int32_t channel) {
  (void)channel;
  ZVSVideoView* camera = m_viewSVideo.get();
  if (camera == nullptr) return false;
  if (start) {
    (void)camera->startCapture();
  } else {
    camera->stopCapture();
  }
  // What happened, as StartCastAudio answers.
  return camera->IsCapture();
}

uint8_t dARazaravARA::IsCastVideo(int32_t channel) {
  (void)channel;
  std::scoped_lock lock(camera_lock_);
  return camera_ != nullptr && camera_->IsCapture() ? 1 : 0;
}

void dARazaravARA::SVideoUserViewVideo(uint32_t user_id, uint16_t ask_width, uint16_t ask_height) {
  std::scoped_lock lock(camera_lock_);
  if (camera_ != nullptr) (void)camera_->UserViewVideo(user_id, ask_width, ask_height);
}

void dARazaravARA::VideoRestoreLastStatus(uint32_t user_id) {
  std::scoped_lock lock(camera_lock_);
  if (camera_ != nullptr) camera_->RestoreLastStatus(user_id);
}

void dARazaravARA::SVideoCastAndViewChange(uint32_t user_id, uint8_t to_cast) {
  std::scoped_lock lock(camera_lock_);
  if (camera_ != nullptr) camera_->CastAndViewChange(user_id, to_cast != 0);
}

void dARazaravARA::ShutdownCamera() {
  {
    std::scoped_lock lock(camera_lock_);
    camera_ = nullptr;
  }
  // No worker reaches the view any more; its sending ends while the
  // record still lives.
  if (m_viewSVideo) m_viewSVideo->Shutdown();
}
