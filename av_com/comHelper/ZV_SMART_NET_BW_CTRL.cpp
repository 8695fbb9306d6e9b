/*
 * Runs a periodic bandwidth control on its own ZVTimer. Start arms a 3 s entry whose callback,
 * OnTimer, asks the owner's loss callback about the upload and then the download direction, and
 * asks the apply callback to act. Every controller field is read and written under the timer's
 * recursive lock, which the timer thread already holds while OnTimer runs. Because an owner
 * callback may call Destroy in the middle of a pass, pass_thread and destroy_pending hold the
 * freeing back until the pass ends. GetVideoSize is a separate computation on an upload rate
 * alone.
 */
#include "av_com/comHelper/ZV_SMART_NET_BW_CTRL.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

uint32_t MonotonicTick(void*) { return ZVGetTickCount_C(); }

// Rates times percentages are formed in 64 bits; this pins the result to the int32 range, so a
// product above 2^31-1 reaches the owner as 2^31-1 instead of a wrapped value.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Asks the owner to apply proposed; its answer becomes current when it agrees.
void ApplyUpload(ZV_SMART_NET_BW_CTRL* controller, uint8_t decrease, int32_t proposed) {
  // Starts from the current rate, so a callback that returns true without writing to the pointer
  // leaves the rate as it was.
  int32_t applied = controller->current_upload_bw;
  if (controller->apply(decrease, 1, proposed, &applied, controller->user) != 0) {
    controller->current_upload_bw = applied;
  }
}

void ControlUpload(ZV_SMART_NET_BW_CTRL* controller, uint32_t now) {
  // The owner's callback runs under the timer lock and may destroy the controller; every field
  // access after a callback therefore checks destroy_pending first, because the pass frees the
  // controller as it ends.
  const int32_t level = controller->loss(1, controller->user);
  if (controller->destroy_pending) return;
  if (level > 0) {
    // Level 1 counts toward the run as well; only a level-2-or-higher report with two earlier
    // reports lowers the rate.
    const int32_t earlier_reports = controller->loss_count++;
    // Only the third loss report in a row or later lowers the rate, so a
    // single burst does not.
    if (level >= 2 && earlier_reports >= 2) {
      // Example with the default 20 % step: level 25 doubles the step to 40, so a current 1000
      // kbps proposes (100 - 40) * 1000 / 100 = 600.
      const int32_t step = level > 20 ? controller->decrease_step * 2 : controller->decrease_step;
      const int64_t proposed = static_cast<int64_t>(100 - step) * controller->current_upload_bw / 100;
      ApplyUpload(controller, 1, ClampToInt32(proposed));
      if (controller->destroy_pending) return;
      // A decrease makes the next increase wait 180 s instead of 18 s, restarts the loss run and
      // restarts the increase timing from now.
      controller->decreased = 1;
      controller->loss_count = 0;
      controller->last_change = now;
    }
  } else if (level == 0) {
    controller->loss_count = 0;
  }
  // No measurement: neither the count nor the increase timing moves.
  if (level < 0) return;

  const uint32_t wait =
      controller->decreased != 0 ? kZVSmartNetBWIncreaseWaitAfterDecreaseMs : kZVSmartNetBWIncreaseWaitMs;
  // Unsigned difference, so the wait holds across the tick's wrap; exactly the wait still blocks,
  // e.g. 18000 ms after the last change is not yet enough, 18001 is.
  if (static_cast<uint32_t>(now - controller->last_change) <= wait) return;
  // Only a rate below the default is raised.
  if (controller->current_upload_bw >= controller->default_upload_bw) return;
  const int64_t current = controller->current_upload_bw;
  // Example: 100 kbps with the 10 % step gives 110, a gain of 10 below the 16 minimum, so 126 is
  // proposed; at 1000 kbps the 100 kbps gain stands and 1100 is proposed.
  int64_t proposed = current * (100 + controller->increase_step) / 100;
  if (proposed - current < kZVSmartNetBWMinIncreaseKbps) proposed += kZVSmartNetBWMinIncreaseKbps;
  // Not capped at the default: the owner decides what it applies.
  ApplyUpload(controller, 0, ClampToInt32(proposed));
  if (controller->destroy_pending) return;
  controller->last_change = now;
  controller->decreased = 0;
}

// Level 0 or less restarts the run; level 1 neither counts nor restarts it. Each report of level 2
// or more counts, and the sixth in a row (five earlier) triggers the download action and starts a
// new run.
void ControlDownload(ZV_SMART_NET_BW_CTRL* controller) {
  const int32_t level = controller->loss(0, controller->user);
  if (controller->destroy_pending) return;
  if (level <= 0) {
    controller->download_loss_count = 0;
    return;
  }
  if (level < 2) return;
  const int32_t earlier_reports = controller->download_loss_count++;
  if (earlier_reports >= 5) {
    // The download side has no bandwidth of ours to hand over: no pointer.
    controller->apply(1, 0, 0, nullptr, controller->user);
    if (controller->destroy_pending) return;
    controller->download_loss_count = 0;
  }
}

void Free(ZV_SMART_NET_BW_CTRL* controller) {
  // On the timer thread this only marks the timer; it is freed after its walk.
  ZVTimer_Destroy(controller->timer);
  delete controller;
}

}  // namespace

// The timer thread starts here but nothing fires until Start adds the entry; when no timer can be
// made the controller is freed again.
ZV_SMART_NET_BW_CTRL* ZV_SMART_NET_BW_CTRL_Create(ZVTickSource clock, void* clock_user) {
  auto* controller = new (std::nothrow) ZV_SMART_NET_BW_CTRL();
  if (controller == nullptr) return nullptr;
  controller->clock = clock != nullptr ? clock : &MonotonicTick;
  controller->clock_user = clock_user;
  controller->timer = ZVTimer_Create();
  if (controller->timer == nullptr) {
    delete controller;
    return nullptr;
  }
  return controller;
}

void ZV_SMART_NET_BW_CTRL_SetCallback(ZV_SMART_NET_BW_CTRL* controller, ZVSmartNetBWLossCallback loss,
                                      ZVSmartNetBWApplyCallback apply, void* user) {
  if (controller == nullptr) return;
  // Taking the timer's lock keeps this change from landing in the middle of a pass on the timer
  // thread.
  std::scoped_lock guard(controller->timer->lock);
  controller->loss = loss;
  controller->apply = apply;
  controller->user = user;
  controller->increase_step = kZVSmartNetBWIncreaseStep;
  controller->decrease_step = kZVSmartNetBWDecreaseStep;
}

void ZV_SMART_NET_BW_CTRL_ConfigBW(ZV_SMART_NET_BW_CTRL* controller, int32_t default_kbps, int32_t current_kbps,
                                   int32_t value1, int32_t value2) {
  if (controller == nullptr) return;
  {
    // Logging happens after the lock is released.
    std::scoped_lock guard(controller->timer->lock);
    controller->default_upload_bw = default_kbps;
    controller->current_upload_bw = current_kbps;
    controller->config_value1 = value1;
    controller->config_value2 = value2;
    controller->loss_count = 0;
    controller->download_loss_count = 0;
  }
  ZVLog_Printf(0, "ZV_SMART_NET_BW_CTRL_ConfigBW nDefaultUploadBW:%d, nCurUploadBW:%d\n", default_kbps, current_kbps);
}

void ZV_SMART_NET_BW_CTRL_Start(ZV_SMART_NET_BW_CTRL* controller) {
  if (controller == nullptr) return;
  // The timer matches entries by id, so a second Start re-arms the same entry and restarts its 3 s
  // period.
  ZVTimer_AddTimer(controller->timer, kZVSmartNetBWTimerId, kZVSmartNetBWPeriodMs, &ZV_SMART_NET_BW_CTRL_OnTimer,
                   controller);
}

void ZV_SMART_NET_BW_CTRL_Stop(ZV_SMART_NET_BW_CTRL* controller) {
  if (controller == nullptr) return;
  ZVTimer_RemoveTimer(controller->timer, kZVSmartNetBWTimerId);
}

void ZV_SMART_NET_BW_CTRL_OnTimer(uint32_t, void* user) {
  auto* controller = static_cast<ZV_SMART_NET_BW_CTRL*>(user);
  if (controller == nullptr) return;
  bool free_now = false;
  {
    // Already held on the timer thread; taken here too so a direct call
    // (a test's) sees the same guarded fields.
    std::scoped_lock guard(controller->timer->lock);
    // A call made from inside a pass on the same thread, for example through a callback that runs
    // a timer check, returns at once instead of starting a nested pass.
    if (controller->destroy_pending || controller->pass_thread.load() == std::this_thread::get_id()) return;
    // Without both callbacks there is nothing to ask or apply, so passes do nothing until
    // SetCallback.
    if (controller->loss == nullptr || controller->apply == nullptr) return;
    controller->pass_thread.store(std::this_thread::get_id());
    const uint32_t now = controller->clock(controller->clock_user);
    ControlUpload(controller, now);
    if (!controller->destroy_pending) ControlDownload(controller);
    controller->pass_thread.store(std::thread::id());
    free_now = controller->destroy_pending;
  }
  // The free comes after the guard is released, because the guard's lock belongs to the timer that
  // Free destroys.
  if (free_now) Free(controller);
}

void ZV_SMART_NET_BW_CTRL_Destroy(ZV_SMART_NET_BW_CTRL* controller) {
  if (controller == nullptr) return;
  // Outside a pass, and on any other thread, the timer is destroyed and the controller freed at
  // once.
  if (controller->pass_thread.load() == std::this_thread::get_id()) {
    // From a callback of the pass that still uses the controller.
    controller->destroy_pending = true;
    return;
  }
  Free(controller);
}

void ZV_SMART_NET_BW_CTRL_GetVideoSize(const ZV_SMART_NET_BW_CTRL*, int32_t upload_kbps, const ZVVideoSize* size,
                                       ZVVideoSize* out_size) {
  if (size == nullptr || out_size == nullptr) return;
  const ZVVideoSize in = *size;
  *out_size = in;
  // A size without area has no aspect ratio to follow (and would divide by 0).
  if (in.width <= 0 || in.height <= 0) return;
  // Example: 300 kbps and 1920x1080 give width 704, height 704 * 1080 / 1920 = 396, rounded up to
  // 400; a 640x480 picture keeps its width and its height of 480.
  int32_t max_width = 0;
  if (upload_kbps <= 384) {
    max_width = 704;
  } else if (upload_kbps <= 512) {
    max_width = 1280;
  } else {
    return;
  }
  const int32_t width = std::min(in.width, max_width);
  const int64_t height = static_cast<int64_t>(width) * in.height / in.width;
  out_size->width = width;
  out_size->height = ClampToInt32((height + 15) / 16 * 16);
}
