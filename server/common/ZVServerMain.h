// What the local servers' programs share around their option loops: number
// and port parsing, and a run until SIGINT or SIGTERM.  Called on the
// program's main thread only.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// One long option of a program's table: its name, whether a value follows
// it, and what takes the value (null for an option without one).
struct ZVServerSwitch {
  const char* name;
  bool takes_value;
  std::function<ZVServerOption(const char* arg)> take;
};

// The usual kinds.  The field must outlive the reading of the options.
// A text as it stands.
ZVServerSwitch ZVServerTextOption(const char* name, std::string* field);
// An option without a value that sets *field.
ZVServerSwitch ZVServerFlagOption(const char* name, bool* field);
// A number from 0 to max (as ZVServerParseNumber reads it) into *field,
// whose type holds max.
template <class T>
ZVServerSwitch ZVServerNumberOption(const char* name, unsigned long max, T* field) {
  return {name, true, [max, field](const char* arg) {
            unsigned long n = 0;
            if (!ZVServerParseNumber(arg, max, &n)) return ZVServerOption::kBad;
            *field = static_cast<T>(n);
            return ZVServerOption::kTaken;
          }};
}
// A file that load(path) reads into a std::optional; one it cannot read is
// said on stderr as "<program>: cannot read <what> <path>".
template <class T, class Load>
ZVServerSwitch ZVServerFileOption(const char* name, const char* program, const char* what, Load load, T* field) {
  return {name, true, [program, what, load, field](const char* arg) {
            auto loaded = load(arg);
            if (!loaded) {
              fprintf(stderr, "%s: cannot read %s %s\n", program, what, arg);
              return ZVServerOption::kFailed;
            }
            *field = *loaded;
            return ZVServerOption::kTaken;
          }};
}

// Reads the long options of argv (there are no short ones) with
// getopt_long, handing each to its entry of options.  Nothing when every
// argument was taken and the program goes on; else the exit code the
// program ends with: 2 after the usage text (on stderr) for a bad option, a
// bad value or an argument that is no option; 0 after --help (the usage
// text on stdout) or --version (the program's name and release), which
// every program knows and which end it before anything starts.
[[nodiscard]] std::optional<int> ZVServerReadOptions(int argc, char** argv, const std::vector<ZVServerSwitch>& options,
                                                     void (*usage)(FILE* out));

// Blocks SIGINT, SIGTERM and SIGUSR1 on the calling thread; call it before
// the server starts its threads, so they inherit the mask and never see the
// signals.  The set goes to ZVServerServeUntilSignal.
sigset_t ZVServerBlockStopSignals();

// Waits for SIGINT or SIGTERM, says so on stdout under the program's name,
// calls stop and says that the server stopped; returns the exit code 0.
// Each SIGUSR1 meanwhile prints "<program>: <report()>" on stdout (a test
// asks a running server what it did so); it is ignored without a report.
int ZVServerServeUntilSignal(const char* program, const sigset_t& signals, const std::function<void()>& stop,
                             const std::function<std::string()>& report = nullptr);
