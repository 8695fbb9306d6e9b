#include "sdk/facade/ZVSVideoView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "av_com/comHelper/ZVAVFrameTypes.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/video/ZVAVFrameInterface.h"
#include "av_com/video/ZVColorSpace.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTransport.h"
#include "sdk/core/CZVVideoEncAndSend.h"
#include "sdk/platform/ZVMainQueue.h"

namespace {

const char* FormatName(ZVCameraFormat f) {
  switch (f) {
    case ZVCameraFormat::kBGRA:
      return "BGRA";
    case ZVCameraFormat::kUYVY:
      return "UYVY";
    case ZVCameraFormat::kYUYV:
      return "YUYV";
    case ZVCameraFormat::kNV12:
      return "NV12";
    case ZVCameraFormat::kOther:
      break;
  }
  return "other";
}

}  // namespace

ZVSVideoView::ZVSVideoView(std::unique_ptr<IZVImagePlatformView> view, std::unique_ptr<IZVCameraSource> source,
                           const ZVRect& frame, CGlobal* global, int32_t channel, ZVMainQueue* queue)
    : m_pGlobal(global), m_nChannel(channel), queue_(queue), view_(std::move(view)), source_(std::move(source)) {
  // The SDK's pool when there is one (the decoders' pictures share it);
  // a bare view in the tests has a pool of its own.
  if (m_pGlobal != nullptr && m_pGlobal->frame_manager != nullptr) {
    frames_ = ZVComPtr<IZVAVFrameManagerInterface_C>::Share(m_pGlobal->frame_manager);
  } else {
    (void)CZVAVFrameManager_C_CreateInstance(nullptr, CLSID_ZVAVFrameManager, frames_.OutPtr());
  }
  view_->SetResizeHandler([this](const ZVRect& f) { NotePreviewSize(f); });
  view_->SetFrame(frame);
  NotePreviewSize(view_->Frame());
  initData();
}

ZVSVideoView::~ZVSVideoView() {
  view_->SetResizeHandler(nullptr);
  alive_->store(false);
  Shutdown();
}

void ZVSVideoView::Shutdown() {
  // No frame may reach the sender or the buffer once they go.
  if (source_) source_->Stop();
  m_bCapture.store(0);
  CZVVideoEncAndSend* sender = nullptr;
  {
    std::scoped_lock control(control_lock_);
    pending_viewers_.clear();
    pending_cast_ = false;
    sender = std::exchange(m_pEncAndSender, nullptr);
  }
  CZVVideoEncAndSend_Destroy(sender);
}

void ZVSVideoView::initData() {
  tick_ = &ZVGetTickCount_C;
  if (m_pGlobal != nullptr) {
    if (SVIDCONFIG* c = CGlobal_GetVideoConfig(m_pGlobal, m_nChannel)) {
      m_pEncAndSender = CZVVideoEncAndSend_Create(m_pGlobal, m_nChannel, c, 0, 0, 0, 0);
    }
  }
  m_bCanChangeDevice = source_ && source_->DeviceCount() > 1;
}

uint32_t ZVSVideoView::MyUserID() { return CGlobal_OwnUserID(m_pGlobal); }

void ZVSVideoView::SetTcpMode() {
  if (m_pEncAndSender == nullptr) return;
  CZVVideoEncAndSend_SetTCPMode(m_pEncAndSender, CGlobal_GetNetSendProtocol(m_pGlobal, 1) == 0 ? 1 : 0);
}

bool ZVSVideoView::Banned() {
  const SVIDCONFIG* c = m_pGlobal != nullptr ? CGlobal_GetVideoConfig(m_pGlobal, m_nChannel) : nullptr;
  return c != nullptr && c->ban_view != 0;
}

// ---------------------------------------------------------------- session

bool ZVSVideoView::setupCaptureSession(bool front, uint32_t pixel_format) {
  (void)front;
  if (!source_ || source_->DeviceCount() == 0) {
    ZVLog_Printf(0, "Video setupCaptureSession: no camera");
    return false;
  }
  const SVIDCONFIG* c = m_pGlobal != nullptr ? CGlobal_GetVideoConfig(m_pGlobal, m_nChannel) : nullptr;
  const int32_t configured = c != nullptr ? c->size.cx : 0;
  const auto sizes = source_->Sizes();
  auto accepts = [&](int32_t w, int32_t h) {
    return std::find(sizes.begin(), sizes.end(), std::make_pair(w, h)) != sizes.end();
  };
  int32_t w = 0, h = 0;
  if (configured <= 320) {
    w = 320, h = 240, m_nVideoSize = 0;
  } else if (configured <= 640) {
    w = 640, h = 480, m_nVideoSize = 1;
  } else if (accepts(1280, 720)) {
    w = 1280, h = 720, m_nVideoSize = 2;
  } else if (!sizes.empty()) {
    // The source's own default: its first size.
    w = sizes.front().first, h = sizes.front().second;
  }
  send_frames_.store(true);
  if (w == 0 || !source_->Open(w, h, m_nVideofps.load())) return false;
  m_nOutputFormat = pixel_format;
  if (!source_->Start([this](const ZVCameraFrame& f) { OnFrame(f); })) return false;
  m_session.store(true);
  if (m_pGlobal != nullptr) CGlobal_SetUserStatus(m_pGlobal, MyUserID(), ST_CAMERA, 1);
  SetTcpMode();
  return true;
}

bool ZVSVideoView::setupCaptureSession2(bool front, uint32_t pixel_format) {
  (void)front;
  if (!source_ || source_->DeviceCount() == 0) return false;
  if (!source_->Open(640, 480, m_nVideofps.load())) return false;
  m_nOutputFormat = pixel_format;
  send_frames_.store(false);
  if (!source_->Start([this](const ZVCameraFrame& f) { OnFrame(f); })) return false;
  m_session.store(true);
  return true;
}

bool ZVSVideoView::startCaptureSession() {
  if (m_session.load()) return source_->IsRunning() || source_->Start([this](const ZVCameraFrame& f) { OnFrame(f); });
  return setupCaptureSession(m_nDevicePos == 2, 0x34323076);
}

void ZVSVideoView::closeCaptureSession() {
  if (source_) source_->Stop();
}

bool ZVSVideoView::IsPreview() { return m_session.load() && source_->IsRunning(); }

// ---------------------------------------------------------------- cast and viewers

std::pair<int32_t, int32_t> ZVSVideoView::KnownSize() {
  std::scoped_lock lock(lock_);
  return {m_nWidth, m_nHeight};
}

bool ZVSVideoView::startCapture() {
  std::scoped_lock control(control_lock_);
  if (Banned() || m_pEncAndSender == nullptr) return false;
  const auto [w, h] = KnownSize();
  if (w == 0 || h == 0) {
    if (!pending_cast_) ZVLog_Printf(0, "Video startCapture: waits for the first frame");
    pending_cast_ = true;
    return true;
  }
  return StartCastLocked(w, h);
}

bool ZVSVideoView::StartCastLocked(int32_t width, int32_t height) {
  ZVLog_Printf(0, "Video startCapture");
  SetTcpMode();
  m_bCapture.store(CZVVideoEncAndSend_StartCast(m_pEncAndSender, width, height) != 0 ? 1 : 0);
  if (m_bCapture.load() == 0) return false;
  CGlobal_SetUserStatus(m_pGlobal, MyUserID(), ST_VIDEOCAST, 1);
  return true;
}

void ZVSVideoView::stopCapture() {
  std::scoped_lock control(control_lock_);
  StopCastLocked();
}

void ZVSVideoView::StopCastLocked() {
  pending_cast_ = false;
  m_bCapture.store(0);
  ZVLog_Printf(0, "Video stopCapture");
  if (m_pEncAndSender == nullptr) return;
  CZVVideoEncAndSend_EndCast(m_pEncAndSender, 1);
  CGlobal_SetUserStatus(m_pGlobal, MyUserID(), ST_VIDEOCAST, 0);
}

bool ZVSVideoView::UserViewVideo(uint32_t user_id, int32_t ask_width, int32_t ask_height) {
  std::scoped_lock control(control_lock_);
  if (Banned() || m_pEncAndSender == nullptr) return false;
  const auto [w, h] = KnownSize();
  if (w == 0 || h == 0) {
    // A second request of the same member updates his asked size, as the
    // encode-and-send object does for a served viewer.
    auto it = std::find_if(pending_viewers_.begin(), pending_viewers_.end(),
                           [&](const PendingViewer& p) { return p.user_id == user_id; });
    if (it != pending_viewers_.end()) {
      it->ask_width = ask_width;
      it->ask_height = ask_height;
      return true;
    }
    if (pending_viewers_.size() >= kMaxPendingViewers) {
      ZVLog_Printf(0, "Video UserViewVideo[%u] refused: %zu requests wait for the first frame", user_id,
                   pending_viewers_.size());
      return false;
    }
    pending_viewers_.push_back({user_id, ask_width, ask_height});
    ZVLog_Printf(0, "Video UserViewVideo[%u] waits for the first frame", user_id);
    return true;
  }
  return ViewLocked(user_id, w, h, ask_width, ask_height);
}

bool ZVSVideoView::ViewLocked(uint32_t user_id, int32_t width, int32_t height, int32_t ask_width, int32_t ask_height) {
  const bool ok = CZVVideoEncAndSend_UserViewVideo(m_pEncAndSender, user_id, width, height, ask_width, ask_height);
  if (m_bCapture.load() == 0) m_bCapture.store(ok ? 1 : 0);
  return m_bCapture.load() != 0;
}

void ZVSVideoView::UserEndViewVideo(uint32_t user_id) {
  std::scoped_lock control(control_lock_);
  std::erase_if(pending_viewers_,
                [&](const PendingViewer& p) { return user_id == 0xFFFFFFFFu || p.user_id == user_id; });
  if (m_pEncAndSender == nullptr) return;
  CZVVideoEncAndSend_UserEndViewVideo(m_pEncAndSender, user_id);
  if (!CZVVideoEncAndSend_HasViewers(m_pEncAndSender) && pending_viewers_.empty()) StopCastLocked();
}

void ZVSVideoView::ServePending(int32_t width, int32_t height) {
  // Under control_lock_, so an end of viewing or a stop that arrives
  // meanwhile waits and then undoes what is done here, never the reverse.
  std::scoped_lock control(control_lock_);
  std::vector<PendingViewer> viewers;
  viewers.swap(pending_viewers_);
  const bool cast = std::exchange(pending_cast_, false);
  if (viewers.empty() && !cast) return;
  // A ban that came meanwhile holds, as it would have at the request.
  if (Banned() || m_pEncAndSender == nullptr) {
    ZVLog_Printf(0, "Video: %zu waiting viewers and cast %d dropped (banned)", viewers.size(), cast ? 1 : 0);
    return;
  }
  // The cast first: starting it makes the group of the room's members
  // afresh, which would drop a viewer added before it.
  if (cast) (void)StartCastLocked(width, height);
  for (const PendingViewer& v : viewers) (void)ViewLocked(v.user_id, width, height, v.ask_width, v.ask_height);
}

size_t ZVSVideoView::PendingViewers() {
  std::scoped_lock control(control_lock_);
  return pending_viewers_.size();
}

bool ZVSVideoView::PendingCast() {
  std::scoped_lock control(control_lock_);
  return pending_cast_;
}

void ZVSVideoView::RestoreLastStatus(uint32_t user_id) {
  if (m_pEncAndSender != nullptr) CVideoSWnd::RestoreLastStatus(m_pEncAndSender, user_id);
}

void ZVSVideoView::CastAndViewChange(uint32_t user_id, bool to_cast) {
  if (m_pEncAndSender != nullptr) {
    CZVVideoEncAndSend_CastAndViewChange(m_pEncAndSender, to_cast ? 1 : 0, static_cast<int32_t>(user_id));
  }
}

// ---------------------------------------------------------------- settings

void ZVSVideoView::SetVideoSize(int32_t width) {
  const int32_t size_class = width > 720 ? 2 : width > 639 ? 1 : 0;
  if (size_class == m_nVideoSize) return;
  m_nVideoSize = size_class;
  if (!source_) return;
  const auto sizes = source_->Sizes();
  auto accepts = [&](int32_t w, int32_t h) {
    return std::find(sizes.begin(), sizes.end(), std::make_pair(w, h)) != sizes.end();
  };
  int32_t w = 0, h = 0;
  if (size_class == 2 && accepts(1280, 720)) {
    w = 1280, h = 720;
  } else if (size_class >= 1 && accepts(640, 480)) {
    w = 640, h = 480;
  } else if (accepts(320, 240)) {
    w = 320, h = 240;
  } else if (accepts(352, 288)) {
    w = 352, h = 288;
  }
  if (w != 0) (void)source_->Open(w, h, m_nVideofps.load());
}

void ZVSVideoView::StartConfig() {
  const SVIDCONFIG* c = m_pGlobal != nullptr ? CGlobal_GetVideoConfig(m_pGlobal, m_nChannel) : nullptr;
  if (c == nullptr) return;
  m_nConfigVideoS = c->size.cx;
  m_nConfigVidoeF = c->frame_rate;
  m_nConfigVideoB = c->bandwidth;
  m_nConfigVideoC = c->encode_mode;
}

void ZVSVideoView::EndConfig() {
  const SVIDCONFIG* c = m_pGlobal != nullptr ? CGlobal_GetVideoConfig(m_pGlobal, m_nChannel) : nullptr;
  if (c == nullptr) return;
  int32_t width = 0;
  {
    std::scoped_lock lock(lock_);
    width = c->size.cx;
  }
  if (width != m_nConfigVideoS) SetVideoSize(width);
  if ((c->bandwidth != m_nConfigVideoB || c->encode_mode != m_nConfigVideoC) && m_pEncAndSender != nullptr) {
    CZVVideoEncAndSend_ResetEncoderSize(m_pEncAndSender);
  }
  const int32_t rate = std::max(1, c->frame_rate);
  m_nVideofps.store(rate);
  m_nIntervalTime.store(1000 / rate);
  m_nConfigVideoS = width;
  m_nConfigVidoeF = rate;
  m_nConfigVideoB = c->bandwidth;
  m_nConfigVideoC = c->encode_mode;
  ResetBanView();
}

void ZVSVideoView::ResetBanView() {
  const bool banned = Banned();
  if (banned && IsCapture()) stopCapture();
  if (m_pGlobal != nullptr) CGlobal_SetUserStatus(m_pGlobal, MyUserID(), ST_CAMERA, banned ? 0 : 1);
}

void ZVSVideoView::setFrame(const ZVRect& frame) {
  // The next picture fills the new size.
  view_->SetFrame(frame);
  NotePreviewSize(view_->Frame());
}

void ZVSVideoView::NotePreviewSize(const ZVRect& frame) {
  preview_width_.store(static_cast<int32_t>(std::clamp(frame.width, 0.0, 65535.0)));
  preview_height_.store(static_cast<int32_t>(std::clamp(frame.height, 0.0, 65535.0)));
}

// ---------------------------------------------------------------- frame path

void ZVSVideoView::OnFrame(const ZVCameraFrame& frame) {
  // 1. The throttle, before the frame is touched.
  const uint32_t now = tick_();
  if (has_last_frame_ && now - m_dwLastFrameTime.load() < static_cast<uint32_t>(m_nIntervalTime.load())) return;
  has_last_frame_ = true;
  m_dwLastFrameTime.store(now);
  frames_taken_.fetch_add(1);
  if (frame.width <= 0 || frame.height <= 0 || frame.planes[0] == nullptr) return;

  bool first_size = false;
  {
    std::scoped_lock lock(lock_);
    // 3. A new size goes into the configuration; the buffer starts afresh.
    if (frame.width != m_nWidth || frame.height != m_nHeight) {
      first_size = m_nWidth == 0 || m_nHeight == 0;
      m_nWidth = frame.width;
      m_nHeight = frame.height;
      if (m_pGlobal != nullptr) {
        if (SVIDCONFIG* c = CGlobal_GetVideoConfig(m_pGlobal, m_nChannel)) {
          c->size.cx = frame.width;
          c->size.cy = frame.height;
        }
      }
    }
  }
  // Casts and viewers asked for before any size was known start now, so
  // this frame already goes out.  Only this thread sets the size, so it
  // stays what was just stored.
  if (first_size) ServePending(frame.width, frame.height);

  {
    std::scoped_lock lock(lock_);
    // 4. Without a cast only the preview needs a picture, and only when
    // its view paints one.
    const bool preview = queue_ != nullptr && view_->PaintsPictures();
    if (m_bCapture.load() == 0 && !preview && !keep_converted_.load()) return;
    const ZVComPtr<IZVAVFrameInterface_C> picture = Convert(frame);
    if (!picture) return;
    const int32_t handed_height = picture->GetHeight();
    const uint8_t* planes = picture->GetData();
    if (keep_converted_.load()) {
      converted_.width = m_nWidth;
      converted_.height = handed_height;
      converted_.planes.assign(planes, planes + static_cast<std::ptrdiff_t>(m_nWidth) * handed_height * 3 / 2);
    }
    if (preview) ShowPreview(planes, handed_height);
    // 7. The picture goes to the encoder while the cast runs.  It was
    // converted into a frame of its own, which nothing writes again, so
    // the encoder takes it as it is rather than copying it.
    if (m_bCapture.load() != 0 && send_frames_.load() && m_pEncAndSender != nullptr) {
      CZVVideoEncAndSend_InputOwnFrame(m_pEncAndSender, picture.get());
    }
  }
}

ZVComPtr<IZVAVFrameInterface_C> ZVSVideoView::Convert(const ZVCameraFrame& f) {
  const int32_t w = m_nWidth;
  const int32_t h = m_nHeight;
  const int32_t H = (h + 7) / 8 * 8;
  uint32_t csp = 0;
  switch (f.format) {
    case ZVCameraFormat::kBGRA:
      csp = kZVCspBGRA;
      break;
    case ZVCameraFormat::kUYVY:
      csp = kZVCspUYVY;
      break;
    case ZVCameraFormat::kYUYV:
      csp = kZVCspYUY2;
      break;
    case ZVCameraFormat::kNV12:
      break;
    case ZVCameraFormat::kOther: {
      if (!dropped_once_ || last_dropped_ != f.format) {
        ZVLog_Printf(0, "Video frame of format %s dropped: no conversion", FormatName(f.format));
      }
      dropped_once_ = true;
      last_dropped_ = f.format;
      return {};
    }
  }
  // Rows too short for the width, or too few of them, would be read past
  // their end: such a frame is dropped (one line until a good one).
  const int64_t packed_row = f.format == ZVCameraFormat::kBGRA ? int64_t{w} * 4 : (int64_t{w} + 1) / 2 * 4;
  const bool short_rows =
      f.plane_rows[0] < h || (csp != 0 && f.row_bytes[0] < packed_row) || (csp == 0 && f.row_bytes[0] < w) ||
      (csp == 0 && f.planes[1] != nullptr && f.row_bytes[1] < int64_t{std::min(f.plane_width[1], w / 2)} * 2);
  if (short_rows) {
    if (!bad_rows_logged_) ZVLog_Printf(0, "Video frame %dx%d with short rows dropped", w, h);
    bad_rows_logged_ = true;
    return {};
  }
  bad_rows_logged_ = false;
  dropped_once_ = false;
  // Packed frames go on at H rows (the last ones repeated), two-plane ones
  // at their own height.  A frame of the pool: the picture is handed on in
  // it, and a picture still with the encoder keeps its own.
  const int32_t rows = csp != 0 ? H : h;
  ZVComPtr<IZVAVFrameInterface_C> picture;
  if (frames_) picture = ZVComPtr<IZVAVFrameInterface_C>::Adopt(frames_->GetVideoFrame(w, rows, kZVCspI420, w, w / 2));
  if (!picture || picture->GetData() == nullptr ||
      picture->GetDataSize() < static_cast<uint64_t>(w) * static_cast<uint64_t>(rows) * 3 / 2) {
    ZVLog_Printf(0, "Video frame %dx%d dropped: no picture buffer", w, h);
    return {};
  }
  uint8_t* y = picture->GetData();
  if (csp != 0) {
    // Packed: the real rows are converted, then the last luma and chroma
    // rows repeat down to H, so nothing is read past the frame.
    const size_t ysize = static_cast<size_t>(w) * H;
    uint8_t* u = y + ysize;
    uint8_t* v = u + ysize / 4;
    ZVColorSpace_InputToPlanes(f.planes[0], w, f.row_bytes[0], y, u, v, w, w / 2, w, h, csp);
    for (int32_t r = h; r < H; ++r) std::memcpy(y + static_cast<size_t>(r) * w, y + static_cast<size_t>(h - 1) * w, w);
    const int32_t cw = w / 2;
    const int32_t real_c = (h + 1) / 2;
    for (int32_t r = real_c; r < H / 2; ++r) {
      std::memcpy(u + static_cast<size_t>(r) * cw, u + static_cast<size_t>(real_c - 1) * cw, cw);
      std::memcpy(v + static_cast<size_t>(r) * cw, v + static_cast<size_t>(real_c - 1) * cw, cw);
    }
    return picture;
  }
  // Two planes: Y rows copied, the interleaved chroma split.
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(y + static_cast<size_t>(r) * w, f.planes[0] + static_cast<size_t>(r) * f.row_bytes[0], w);
  }
  const size_t ysize = static_cast<size_t>(w) * h;
  uint8_t* u = y + ysize;
  uint8_t* v = u + ysize / 4;
  if (f.planes[1] == nullptr) {
    // No chroma in the frame: grey, rather than what the pool's buffer held.
    std::memset(u, 128, ysize / 2);
    return picture;
  }
  const int32_t cw = w / 2;
  const int32_t cols = std::min(f.plane_width[1], cw);
  const int32_t rows_c = std::min({f.plane_rows[1], (h + 1) / 2, cw > 0 ? static_cast<int32_t>(ysize / 4 / cw) : 0});
  // Chroma the frame does not cover is grey, not what the buffer held.
  if (cols < cw || static_cast<size_t>(rows_c) * cw < ysize / 4) std::memset(u, 128, ysize / 2);
  ZVColorSpace_SplitChroma(f.planes[1], f.row_bytes[1], u, v, cw, cols, rows_c);
  return picture;
}

void ZVSVideoView::ShowPreview(const uint8_t* planes, int32_t plane_rows) {
  // Under lock_: the newest picture replaces one not yet shown; one task
  // at a time takes it to the main thread.
  const int32_t w = m_nWidth;
  const int32_t h = m_nHeight;
  const uint8_t* y = planes;
  const uint8_t* u = y + static_cast<size_t>(w) * plane_rows;
  const uint8_t* v = u + static_cast<size_t>(w) * plane_rows / 4;
  // The view shows the picture aspect filled, mostly far smaller than the
  // camera's: a picture of the shown size is converted instead, so neither
  // the conversion nor the painter's scaling touches every camera pixel of
  // every frame.  Even sides keep the chroma whole; the shape stays the
  // camera's.
  const int32_t view_w = preview_width_.load();
  const int32_t view_h = preview_height_.load();
  int32_t out_w = w;
  int32_t out_h = h;
  if (view_w > 0 && view_h > 0) {
    const double scale = std::max(static_cast<double>(view_w) / w, static_cast<double>(view_h) / h);
    if (scale < 1.0) {
      out_w = std::max(2, static_cast<int32_t>(std::ceil(w * scale / 2)) * 2);
      out_h = std::max(2, static_cast<int32_t>(std::ceil(h * scale / 2)) * 2);
    }
  }
  if (out_w != w || out_h != h) {
    const size_t luma = static_cast<size_t>(out_w) * static_cast<size_t>(out_h);
    preview_planes_.resize(luma * 3 / 2);
    uint8_t* sy = preview_planes_.data();
    uint8_t* su = sy + luma;
    uint8_t* sv = su + luma / 4;
    if (ZVColorSpace_ScalePlanes(y, u, v, w, w / 2, w, h, sy, su, sv, out_w, out_w / 2, out_w, out_h)) {
      y = sy;
      u = su;
      v = sv;
    } else {
      out_w = w;
      out_h = h;
    }
  }
  // Every pixel is written below, so a used buffer needs no clearing.
  std::shared_ptr<ZVImage> image = preview_images_.Take(out_w, out_h);
  ZVColorSpace_PlanesToOutput(image->pixels.data(), out_w, out_w * 4, y, u, v, out_w, out_w / 2, out_w, out_h,
                              kZVCspRGBA);
  preview_ = std::move(image);
  if (preview_posted_) return;
  preview_posted_ = true;
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  queue_->Post([this, alive] {
    if (!alive->load()) return;
    std::shared_ptr<const ZVImage> newest;
    {
      std::scoped_lock lock(lock_);
      newest = std::move(preview_);
      preview_posted_ = false;
    }
    if (newest == nullptr) return;
    // Aspect fill: the picture covers the view, centred; what overflows
    // is cut off.
    const ZVRect f = view_->Frame();
    const double scale = std::max(f.width / newest->width, f.height / newest->height);
    const double shown_w = newest->width * scale;
    const double shown_h = newest->height * scale;
    view_->SetImageRect({(f.width - shown_w) * 0.5, (f.height - shown_h) * 0.5, shown_w, shown_h});
    view_->SetImage(std::move(newest));
  });
}

ZVSVideoView::Converted ZVSVideoView::LastConverted() {
  std::scoped_lock lock(lock_);
  return converted_;
}

int32_t ZVSVideoView::Width() {
  std::scoped_lock lock(lock_);
  return m_nWidth;
}

int32_t ZVSVideoView::Height() {
  std::scoped_lock lock(lock_);
  return m_nHeight;
}
