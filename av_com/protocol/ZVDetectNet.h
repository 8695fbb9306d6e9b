// Network detection: while the own user is in a room, a burst of numbered
// probes goes to the room server's data UDP port every two minutes; the
// server answers each probe it gets with the probe's number (X) and its own
// running answer number (Y, from 0).  From the answers the detection counts
// the probes lost on the way up and the answers lost on the way down, and
// keeps, per direction, the larger of that percentage and the loss the
// reliable-UDP layer measured on the same path.
//
// Threads: the detection's own timer thread sends the burst and computes the
// result; answers arrive on a receive worker (ZVDetectNet_OnRcvAck); the
// owner reads the percentages (ZVDetectNet_GetLostRate).  The counters are
// shared by the first two and guarded by count_lock; the percentages are
// atomics.  The entry points of ZVSessionHandlers.h
// (ZVDetectNet_Create/Destroy/Start/Stop/OnRcvAck/GetLostRate) are
// defined by this module.
//
// ZVDetectNet_Stop cuts a burst short and waits for the timer pass under
// way (at most one probe, or the up to 500 ms UDP call to the server), so
// nothing of the detection runs once it returns.  That pass takes the
// session lock, so Stop and Destroy are never called with the session lock
// held.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/comHelper/ZVTimer.h"

struct SZVProtocolAM;

// The probe's command word: CNT_MULTI_CMD d = 4 of the link group.
inline constexpr uint32_t kZVDetectProbeWord = 0x02215204;
inline constexpr uint32_t kZVDetectHeaderSize = 32;
// Timer id of the detection's own timer.
inline constexpr uint32_t kZVDetectTimerId = 1;

// What a detection takes its time from.  Production uses the defaults; tests
// shrink them so a whole detection takes a fraction of a second.
struct ZVDetectNetTimings {
  int32_t probe_count = 500;
  uint32_t body_length = 100;
  uint32_t spacing_ms = 30;        // pause after each probe
  uint32_t interval_ms = 120000;   // from one detection start to the next
  uint32_t answer_wait_ms = 5000;  // quiet time after the last answer before the result
  uint32_t tick_ms = 1000;         // period of timer 1
};

// Reads the reliable-UDP loss (percent) of the path to the room server for
// one direction (up: 1 sending).  Tests stand in their own figures.
using ZVDetectNetRUDPLossSource = int32_t (*)(SZVProtocolAM* am, uint8_t up, void* user);

struct ZVDetectNet {
  SZVProtocolAM* am = nullptr;
  ZVTimer* timer = nullptr;
  // The pause between probes; set to cut the pause short when stopping.
  CZVEvent_C pause;
  std::atomic<uint8_t> running{0};
  uint8_t answers_seen ZV_GUARDED_BY(count_lock) = 0;
  int32_t probe_count = 500;
  std::vector<uint8_t> packet;  // header + body; written only by the timer thread after Start
  uint32_t packet_length = 132;
  uint32_t interval_ms = 120000;
  uint32_t body_length = 100;
  uint32_t last_start = 0;  // timer thread
  uint32_t last_answer ZV_GUARDED_BY(count_lock) = 0;
  uint32_t last_y ZV_GUARDED_BY(count_lock) = 0;
  uint32_t last_x ZV_GUARDED_BY(count_lock) = 0;
  uint32_t down_loss ZV_GUARDED_BY(count_lock) = 0;
  uint32_t up_loss ZV_GUARDED_BY(count_lock) = 0;
  std::atomic<uint32_t> up_percent{0};
  std::atomic<uint32_t> down_percent{0};

  // Guards the answer counters above, the fields below marked so, and the
  // timings.  Held only to copy or update numbers: no I/O, no logging.
  ZVMutex count_lock;
  // Whether an answer of the current burst has been counted: the first one
  // has no predecessor to measure a gap from.
  bool burst_answered ZV_GUARDED_BY(count_lock) = false;
  // Answers count only from the start of a burst until its result or a
  // stop: a burst cut short by a stop yields no result, and stragglers
  // after a result do not start another.
  bool burst_open ZV_GUARDED_BY(count_lock) = false;
  // No detection has started since creation (or since the test timings
  // re-armed it): the next tick starts one whatever the interval says.
  bool never_started ZV_GUARDED_BY(count_lock) = true;
  uint32_t spacing_ms ZV_GUARDED_BY(count_lock) = 30;
  uint32_t answer_wait_ms ZV_GUARDED_BY(count_lock) = 5000;
  uint32_t tick_ms ZV_GUARDED_BY(count_lock) = 1000;
  ZVTickSource clock = nullptr;  // set once before use
  void* clock_user = nullptr;
  ZVDetectNetRUDPLossSource rudp_loss = nullptr;  // set once before use
  void* rudp_loss_user = nullptr;
  // Probes handed to the socket since creation (for tests and logs).
  std::atomic<uint32_t> probes_sent{0};
};

// One pass of timer 1: start a detection when its time has come, compute the
// result once the answers have gone quiet.  Timer thread.
void ZVDetectNet_OnTimer(ZVDetectNet* detect);
// The burst: counters cleared, then probe 0 .. count-1 while running.
// Timer thread.
void ZVDetectNet_SendUDPProbes(ZVDetectNet* detect);
// Counts one answer.  Answers outside a burst, answers that repeat or go
// back (X or Y not above the last counted ones), name a probe beyond the
// burst, or claim more answers than probes (Y above X) are ignored.
// Receive worker.
void ZVDetectNet_UpdateLost(ZVDetectNet* detect, uint32_t x, uint32_t y);
// Computes and stores the result of the burst.  Timer thread.
void ZVDetectNet_EndDetectUDPLost(ZVDetectNet* detect);
