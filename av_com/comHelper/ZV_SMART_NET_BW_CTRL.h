// Smart bandwidth control: every 3 s asks its owner how much loss the upload
// and download directions saw and asks it to lower or raise the upload
// bandwidth or to act on the download side.  It also caps the camera picture
// size that an upload bandwidth can carry.  How loss is measured and how a
// bandwidth is applied are the owner's business (the two callbacks).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "av_com/comHelper/ZVTimer.h"

// decrease 1 asks for a decrease, 0 for an increase; upload 1 is the upload
// direction, 0 the download direction.  current is the controller's current
// upload bandwidth, which the callback may change; a true result makes the
// controller take that value.  The download action passes a null current:
// the callback must check it before use.
using ZVSmartNetBWApplyCallback = uint8_t (*)(uint8_t decrease, uint8_t upload, int32_t proposed_kbps,
                                              int32_t* current_kbps, void* user);
// -1 no measurement, 0 no loss, 1 slight loss, 2 and above loss (above 20
// heavy loss).
using ZVSmartNetBWLossCallback = int32_t (*)(uint8_t upload, void* user);

struct ZVVideoSize {
  int32_t width;
  int32_t height;
};

inline constexpr uint32_t kZVSmartNetBWTimerId = 1;
inline constexpr uint32_t kZVSmartNetBWPeriodMs = 3000;
// Without a previous decrease the upload may grow every 18 s; after a decrease
// it waits 180 s, so a link that just lost packets is not pushed again soon.
inline constexpr uint32_t kZVSmartNetBWIncreaseWaitMs = 18000;
inline constexpr uint32_t kZVSmartNetBWIncreaseWaitAfterDecreaseMs = 180000;
inline constexpr int32_t kZVSmartNetBWIncreaseStep = 10;
inline constexpr int32_t kZVSmartNetBWDecreaseStep = 20;
// An increase smaller than this is topped up by it: 10 % of a low bandwidth
// would take many 18 s steps to reach the default.
inline constexpr int32_t kZVSmartNetBWMinIncreaseKbps = 16;

// The fields are guarded by the timer's lock: the control runs under it on
// the timer thread, and the functions that change them take it.
struct ZV_SMART_NET_BW_CTRL {
  ZVSmartNetBWApplyCallback apply = nullptr;
  ZVSmartNetBWLossCallback loss = nullptr;
  void* user = nullptr;
  ZVTimer* timer = nullptr;
  int32_t default_upload_bw = 0;
  int32_t current_upload_bw = 0;
  int32_t increase_step = 0;
  int32_t decrease_step = 0;
  // Consecutive upload loss reports since the last decrease.
  int32_t loss_count = 0;
  // Tick of the last decrease or increase.
  uint32_t last_change = 0;
  // Stored by ConfigBW, not used by the control.
  int32_t config_value1 = 0;
  int32_t config_value2 = 0;
  // Consecutive download reports of level 2 or more.
  int32_t download_loss_count = 0;
  // 1 after a decrease until the next increase.
  uint8_t decreased = 0;

  ZVTickSource clock = nullptr;
  void* clock_user = nullptr;
  // The thread inside a control pass, so a Destroy from one of the callbacks
  // leaves the freeing to the end of the pass.
  std::atomic<std::thread::id> pass_thread{};
  bool destroy_pending = false;
};

// A zeroed controller with its own timer, not started; null on failure.
// clock replaces the millisecond tick the control reads (the monotonic tick
// when null), so tests run the 3 s, 18 s and 180 s rules without waiting.
ZV_SMART_NET_BW_CTRL* ZV_SMART_NET_BW_CTRL_Create(ZVTickSource clock = nullptr, void* clock_user = nullptr);

// Stores the callbacks and the user and sets the steps to 10 % (increase)
// and 20 % (decrease).
void ZV_SMART_NET_BW_CTRL_SetCallback(ZV_SMART_NET_BW_CTRL* controller, ZVSmartNetBWLossCallback loss,
                                      ZVSmartNetBWApplyCallback apply, void* user);

// Stores the bandwidths and the two further values and clears both loss
// counts.
void ZV_SMART_NET_BW_CTRL_ConfigBW(ZV_SMART_NET_BW_CTRL* controller, int32_t default_kbps, int32_t current_kbps,
                                   int32_t value1, int32_t value2);

// Arms the 3 s control timer; Stop disarms it.  Either may be called from a
// callback of the control.
void ZV_SMART_NET_BW_CTRL_Start(ZV_SMART_NET_BW_CTRL* controller);
void ZV_SMART_NET_BW_CTRL_Stop(ZV_SMART_NET_BW_CTRL* controller);

// One control pass (the timer's callback; user is the controller).
void ZV_SMART_NET_BW_CTRL_OnTimer(uint32_t id, void* user);

// Destroys the timer (waiting for its thread) and frees the controller.
// From a callback of the control it never joins its own thread: the pass
// stops there and frees the controller as it ends.
void ZV_SMART_NET_BW_CTRL_Destroy(ZV_SMART_NET_BW_CTRL* controller);

// The picture size that upload_kbps can carry: up to 384 kbit/s at most 704
// wide, up to 512 kbit/s at most 1280 wide, the height following the aspect
// ratio rounded up to a multiple of 16; above 512 kbit/s unchanged.  A size
// with a width or height of 0 or less is returned unchanged.  The
// controller's state is not used (it may be null).
void ZV_SMART_NET_BW_CTRL_GetVideoSize(const ZV_SMART_NET_BW_CTRL* controller, int32_t upload_kbps,
                                       const ZVVideoSize* size, ZVVideoSize* out_size);
