// The shared-screen view: assembles the decoded rectangles of a shared
// screen into one picture of the whole screen and shows it at most twice a
// second, and only after a change.
//
// Threads: rectangles arrive on the main thread (message 2005 waits there
// while the frame is valid); the redraw runs on the main thread from a
// repeating main-queue task every 500 ms, so nothing ever waits for the
// main thread on the view's behalf.  Destroying the view (main thread)
// cancels the task.  m_lock guards the buffer, its size and the change
// flag; a test may hand rectangles in from another thread.
//
// Frames are checked before use: a screen not larger than 16384 on either
// side and positive, the rectangle clipped to the screen, every read
// within the frame's pixel bytes; a frame that fails a check changes
// nothing and gives one log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/facade/ZVImageDataView.h"
#include "sdk/platform/ZVMainQueue.h"
#include "av_com/comHelper/ZVMutex.h"

struct I_SCREEN_DEC_FRAME;

// The largest screen side taken.
inline constexpr int32_t kZVScreenMaxSide = 16384;
// How often the view looks for a change to show.
inline constexpr std::chrono::milliseconds kZVScreenRedrawPeriod{500};

class ZVScreenView final : public ZVImageDataView {
 public:
  // queue: the main queue the redraw task runs on (outlives the view).
  ZVScreenView(std::unique_ptr<IZVImagePlatformView> view, const ZVRect& frame, CGlobal* global, ZVMainQueue& queue);
  ~ZVScreenView() override;

  void initData();
  // Message 2005's frame, valid during the call.
  void OnDrawData(const I_SCREEN_DEC_FRAME* frame);
  // Copies the frame's rectangle into the screen buffer.  False (one log
  // line) when the frame was refused.
  bool OnDrawDataToBits(const I_SCREEN_DEC_FRAME* frame);
  // Shows the buffer when it changed since it was last shown.
  void OnDrawChange();
  void setFrame(const ZVRect& frame) override;

  // ---- Tests ----
  int32_t ScreenWidth();
  int32_t ScreenHeight();
  bool Changed();
  // A copy of the buffer (R, G, B, 0 per pixel, rows from the top).
  std::vector<uint8_t> ScreenBits();

 private:
  struct Timer {
    bool alive = true;  // main thread
    ZVDelayedTaskHandle next;
  };
  void ScheduleRedraw();

  ZVMutex m_lock;
  std::vector<uint8_t> m_lpScreenBits ZV_GUARDED_BY(m_lock);
  int32_t m_sizeScreen_cx ZV_GUARDED_BY(m_lock) = 0;
  int32_t m_sizeScreen_cy ZV_GUARDED_BY(m_lock) = 0;
  char m_bChange ZV_GUARDED_BY(m_lock) = 0;
  ZVMainQueue& queue_;
  std::shared_ptr<Timer> m_timer;
};
