// Test-only seams of the session protocol library: the network detection's
// timings, clock and reliable-UDP loss source, the send back-off's sleep and
// the user-list resend period.  Production code never includes this file.
// Call before the part concerned runs, or while it is stopped.
#pragma once

#include <cstdint>

#include "av_com/protocol/ZVDetectNet.h"
#include "av_com/protocol/ZVSessionSend.h"

// Defined in the library's own files; declared only here.
// Replaces the timings; a later Start uses them, and the next tick starts a
// detection at once.
void ZVDetectNet_SetTimings(ZVDetectNet* detect, const ZVDetectNetTimings& timings);
// The back-off sleep of the send path; null restores the real sleep.
void ZVSessionSend_SetSleepForTest(ZVSessionSleepFn sleep);
// The period of the user-list resend timer (0 restores 30000 ms).
void SZVProtocolAM_SetUserListResendMs(uint32_t ms);

struct ProtocolTestHooks {
  static void SetDetectTimings(ZVDetectNet* detect, const ZVDetectNetTimings& timings) {
    ZVDetectNet_SetTimings(detect, timings);
  }
  static void SetDetectClock(ZVDetectNet* detect, ZVTickSource clock, void* user) {
    detect->clock = clock;
    detect->clock_user = user;
  }
  // source must not be null.
  static void SetDetectRUDPLossSource(ZVDetectNet* detect, ZVDetectNetRUDPLossSource source, void* user) {
    detect->rudp_loss = source;
    detect->rudp_loss_user = user;
  }
  static void SetSendSleep(ZVSessionSleepFn sleep) { ZVSessionSend_SetSleepForTest(sleep); }
  static void SetUserListResendMs(uint32_t ms) { SZVProtocolAM_SetUserListResendMs(ms); }
};
