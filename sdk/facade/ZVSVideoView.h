// The camera view: takes my camera's frames, throttles them to the
// configured rate, converts them to planar 4:2:0 and hands them to the
// channel's encode-and-send object, which sends them to the members who
// view my camera; keeps my camera status bits in the room and applies
// settings changes.  Widget-free: the preview goes to the platform image
// view the factory made (the newest frame, aspect-filled, shown on the
// main queue; a newer frame replaces one not yet shown), the frames come
// from the camera source it made.
//
// Threads: the controls (session set-up, preview, cast, viewers, sizes,
// settings) on the main thread; viewer requests and the cast switch also
// on the receive workers (the encode-and-send object locks for itself);
// frames on the source's capture thread.  One mutex guards the size
// fields and the newest preview picture;
// m_bCapture is atomic.  A second one serialises the cast and viewer
// changes, so that a request kept until the first frame and its
// cancellation cannot overtake each other; it may be held while the
// first is taken, never the other way round.  The record outlives the
// view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "av_com/comHelper/IZVAVFrameInterface_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "sdk/facade/IZVCameraSource.h"
#include "sdk/facade/IZVViewFactory.h"
#include "sdk/facade/ZVImagePool.h"
#include "av_com/comHelper/ZVMutex.h"
#include "sdk/core/CGlobalStatusWords.h"

struct CGlobal;
struct CZVVideoEncAndSend;
class ZVMainQueue;

// My status bits the view keeps: ST_VIDEOCAST and ST_CAMERA
// (CGlobalStatusWords.h).

class ZVSVideoView {
 public:
  // initWithFrame:withCGlobal:Channel: - queue: where preview pictures are
  // shown (null: no preview drawing).
  ZVSVideoView(std::unique_ptr<IZVImagePlatformView> view, std::unique_ptr<IZVCameraSource> source, const ZVRect& frame,
               CGlobal* global, int32_t channel, ZVMainQueue* queue);
  ~ZVSVideoView();
  ZVSVideoView(const ZVSVideoView&) = delete;
  ZVSVideoView& operator=(const ZVSVideoView&) = delete;

  bool setupCaptureSession(bool front, uint32_t pixel_format);
  // The preview only: the source at 640 x 480, frames shown, none sent.
  bool setupCaptureSession2(bool front, uint32_t pixel_format);
  bool startCaptureSession();
  void closeCaptureSession();
  bool IsPreview();

  // The cast and viewer requests need the camera's size, which only its
  // first frame gives; a member's request usually arrives within
  // milliseconds of my pressing "cast", before that frame.  So while no
  // size is known a request is kept and carried out on the capture thread
  // when the first frame comes, and the answer is true (accepted, not yet
  // running: IsCapture stays false until then, and stays false if the
  // encoder refuses then).  False: banned, no encode-and-send object, or
  // the encoder refused.
  bool startCapture();
  // Also drops a cast start still waiting for the first frame.
  void stopCapture();
  bool IsCapture() const { return m_bCapture.load() != 0; }
  bool UserViewVideo(uint32_t user_id, int32_t ask_width, int32_t ask_height);
  // Also drops his request still waiting for the first frame (0xFFFFFFFF:
  // everybody's); with no viewer left, served or waiting, the cast stops
  // as after the last viewer.
  void UserEndViewVideo(uint32_t user_id);
  // Requests waiting for the first frame (tests).
  size_t PendingViewers();
  bool PendingCast();
  void RestoreLastStatus(uint32_t user_id);
  void CastAndViewChange(uint32_t user_id, bool to_cast);

  void SetVideoSize(int32_t width);
  void StartConfig();
  void EndConfig();
  void ResetBanView();
  void setFrame(const ZVRect& frame);
  void OnMoveWindow(const ZVRect& frame) { setFrame(frame); }

  // The frame path (capture thread; tests call it directly).
  void OnFrame(const ZVCameraFrame& frame);

  // Stops the camera and the cast and frees the encode-and-send object
  // (main thread, before the record goes); the view then sends nothing.
  void Shutdown();
  void* NativeView() { return view_->NativeView(); }
  // Tests: the clock of the throttle, and what the frame path produced.
  void SetTickSource(std::function<uint32_t()> tick) { tick_ = std::move(tick); }
  struct Converted {
    int32_t width = 0;
    int32_t height = 0;  // as handed on
    std::vector<uint8_t> planes;
  };
  // The last converted picture (also while not capturing, for tests).
  Converted LastConverted();
  void KeepConverted(bool keep) { keep_converted_.store(keep); }
  int32_t Width();
  int32_t Height();
  int32_t VideoSizeClass() const { return m_nVideoSize; }
  // Frames the throttle let through.
  uint64_t FramesTaken() const { return frames_taken_.load(); }
  int32_t IntervalTime() const { return m_nIntervalTime.load(); }
  CZVVideoEncAndSend* Sender() { return m_pEncAndSender; }

 private:
  void initData();
  // The size the frames gave, 0 x 0 before the first.
  std::pair<int32_t, int32_t> KnownSize();
  // Under control_lock_, with a known size.
  bool StartCastLocked(int32_t width, int32_t height) ZV_REQUIRES(control_lock_);
  void StopCastLocked() ZV_REQUIRES(control_lock_);
  bool ViewLocked(uint32_t user_id, int32_t width, int32_t height, int32_t ask_width, int32_t ask_height)
      ZV_REQUIRES(control_lock_);
  // Capture thread, once the first frame gave the size.
  void ServePending(int32_t width, int32_t height);
  uint32_t MyUserID();
  void SetTcpMode();
  bool Banned();
  // Capture thread, under lock_: the frame converted into a new picture of
  // the pool (planar 4:2:0, rows of width and width / 2 bytes; its height
  // is the one handed on), or null when nothing was converted.
  ZVComPtr<IZVAVFrameInterface_C> Convert(const ZVCameraFrame& frame) ZV_REQUIRES(lock_);
  // Capture thread, under lock_: planes as Convert lays them out, the luma
  // plane plane_rows high.
  void ShowPreview(const uint8_t* planes, int32_t plane_rows) ZV_REQUIRES(lock_);
  // Main thread: the size the preview is shown at, for the capture thread.
  void NotePreviewSize(const ZVRect& frame);

  CGlobal* m_pGlobal;
  int32_t m_nChannel;
  ZVMainQueue* queue_;
  std::unique_ptr<IZVImagePlatformView> view_;
  std::unique_ptr<IZVCameraSource> source_;
  // Where converted pictures come from (set at construction).
  ZVComPtr<IZVAVFrameManagerInterface_C> frames_;
  CZVVideoEncAndSend* m_pEncAndSender = nullptr;
  std::atomic<bool> m_session{false};  // a session was set up (read by the workers)
  std::atomic<uint8_t> m_bCapture{0};
  std::atomic<bool> send_frames_{true};  // false in the preview-only set-up

  struct PendingViewer {
    uint32_t user_id;
    int32_t ask_width;
    int32_t ask_height;
  };
  // One entry per member; a room's members bound it, the cap only guards
  // against a flood of made-up ids.
  static constexpr size_t kMaxPendingViewers = 1024;
  ZVMutex control_lock_;
  std::vector<PendingViewer> pending_viewers_ ZV_GUARDED_BY(control_lock_);
  bool pending_cast_ ZV_GUARDED_BY(control_lock_) = false;

  ZVMutex lock_;
  int32_t m_nWidth ZV_GUARDED_BY(lock_) = 0;
  int32_t m_nHeight ZV_GUARDED_BY(lock_) = 0;
  ZVCameraFormat last_dropped_ ZV_GUARDED_BY(lock_) = ZVCameraFormat::kBGRA;
  bool dropped_once_ = false;
  bool bad_rows_logged_ ZV_GUARDED_BY(lock_) = false;
  Converted converted_ ZV_GUARDED_BY(lock_);
  std::shared_ptr<const ZVImage> preview_ ZV_GUARDED_BY(lock_);  // newest, not yet shown
  bool preview_posted_ ZV_GUARDED_BY(lock_) = false;
  ZVImagePool preview_images_ ZV_GUARDED_BY(lock_);
  std::vector<uint8_t> preview_planes_ ZV_GUARDED_BY(lock_);  // the picture scaled to the preview's size
  // The view's size, main thread in, capture thread out (0: not known).
  std::atomic<int32_t> preview_width_{0};
  std::atomic<int32_t> preview_height_{0};

  std::atomic<uint32_t> m_dwLastFrameTime{0};
  bool has_last_frame_ = false;  // capture thread
  std::atomic<int32_t> m_nVideofps{25};
  std::atomic<int32_t> m_nIntervalTime{40};
  int32_t m_nVideoSize = -1;
  uint32_t m_nOutputFormat = 0x34323076;  // '420v'
  int32_t m_nDevicePos = 1;
  bool m_bCanChangeDevice = false;
  int32_t m_nConfigVideoS = 0, m_nConfigVidoeF = 0, m_nConfigVideoB = 0, m_nConfigVideoC = 0;
  std::atomic<bool> keep_converted_{false};
  std::atomic<uint64_t> frames_taken_{0};
  std::function<uint32_t()> tick_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
