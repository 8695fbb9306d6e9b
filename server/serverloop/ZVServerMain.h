// What the local servers' programs share around their option loops: number
// and port parsing, and a run until SIGINT or SIGTERM.  Called on the
// program's main thread only.
#pragma once

#include <getopt.h>
#include <signal.h>

#include <cstdint>
#include <functional>

// A decimal number from 0 to max, the whole text and nothing else (no sign,
// no blanks); false otherwise.
[[nodiscard]] bool ZVServerParseNumber(const char* text, unsigned long max, unsigned long* out);
// A port from 0 to 65535, as ZVServerParseNumber reads it.
[[nodiscard]] bool ZVServerParsePort(const char* text, uint16_t* port);

// What an option's handler made of it.
enum class ZVServerOption {
  kTaken,
  kBad,     // the usage text follows
  kFailed,  // the handler said why on stderr
};

// kTaken when a value was good, else kBad.
inline ZVServerOption ZVServerTaken(bool ok) { return ok ? ZVServerOption::kTaken : ZVServerOption::kBad; }

// Reads the long options of argv (there are no short ones) with
// getopt_long, handing each to handle(option's value, its argument or
// null).  0 when every argument was taken; else the exit code 2, after the
// usage text for a bad option, a bad value or an argument that is no option.
int ZVServerReadOptions(int argc, char** argv, const option* options,
                        const std::function<ZVServerOption(int opt, const char* arg)>& handle, void (*usage)());

// Blocks SIGINT and SIGTERM on the calling thread; call it before the server
// starts its threads, so they inherit the mask and never see the signals.
// The set goes to ZVServerServeUntilSignal.
sigset_t ZVServerBlockStopSignals();

// Waits for one of the signals, says so on stdout under the program's name,
// calls stop and says that the server stopped; returns the exit code 0.
int ZVServerServeUntilSignal(const char* program, const sigset_t& signals, const std::function<void()>& stop);
