// Status events the SDK core raises itself through CGlobal_OnProtocolStatus,
// so that they reach the facade's status forward by the same road as the
// session's own events (code = event OR sub-code << 16).
//
// Threads: constants only.
#pragma once

#include <cstdint>

// A reconnection starts; the sub-code is that of the server-logout event
// that caused it (0 server logout, 1 lost link, 2 new login needed).  No
// data.  Raised on the record's worker.
inline constexpr uint32_t kCGlobalEventReconnect = 1001;
// The room is ready: its initialisation ran.  No data.  Dispatcher thread.
inline constexpr uint32_t kCGlobalEventRoomReady = 1007;
// Bandwidth notice: byte direction (1 upload, 0 download), byte change (0
// increase, 1 decrease), 32-bit bandwidth in host byte order.  The
// bandwidth control's thread.
inline constexpr uint32_t kCGlobalEventBandwidth = 1013;
inline constexpr uint32_t kCGlobalBandwidthNoticeSize = 6;
