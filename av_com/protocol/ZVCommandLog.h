// The log lines of the session commands the receive workers take in
// ("RcvConnectCmd : CNT_LOGINCLS", "RcvConnectCmd : ID[20]"), by count:
// the commands other members make the server send come at their rate (a
// hand raised and lowered as fast as the server relays), and a line each
// would cost the worker more than the command itself and fill the disk.
// Of each command the first kZVCommandLinesPerWindow in a window of
// kZVCommandLogWindowMs are logged, the rest counted, and the count is
// logged before the command's first line of a later window.  A verbose log
// (ZVLog_SetVerbose) has a line for every command.
//
// Threads: any (the receive workers); one lock, held to count only.
#pragma once

#include <cstdint>

inline constexpr uint32_t kZVCommandLinesPerWindow = 20;
inline constexpr uint32_t kZVCommandLogWindowMs = 1000;

// The line of command `id` of the session group received: "RcvConnectCmd :
// " and its name, or with a null name "RcvConnectCmd : ID[id]".
void ZVCommandLog_Received(uint8_t id, const char* name);
