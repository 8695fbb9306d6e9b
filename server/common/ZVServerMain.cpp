/*
 * Parses numbers and long options for the server programs and keeps the main thread waiting on
 * signals while the servers run. ZVServerReadOptions builds a getopt_long table from the program's
 * switches and hands each option to its handler. ZVServerBlockStopSignals must run before other
 * threads start, so that only ZVServerServeUntilSignal's sigwait receives the signals.
 */
#include "server/common/ZVServerMain.h"

#include <getopt.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "av_com/comHelper/ZVVersion.h"

bool ZVServerParseNumber(const char* text, unsigned long max, unsigned long* out) {
  // strtoul would accept a minus sign and wrap the value, so "-1" is refused here rather than
  // becoming a huge number.
  if (text == nullptr || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  // Rejects empty or trailing text, overflow (ERANGE) and values above max. errno is cleared
  // first, so only this call's error counts.
  if (end == text || *end != 0 || errno != 0 || v > max) return false;
  *out = v;
  return true;
}

bool ZVServerParsePort(const char* text, uint16_t* port) {
  unsigned long v = 0;
  if (!ZVServerParseNumber(text, 65535, &v)) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

ZVServerSwitch ZVServerTextOption(const char* name, std::string* field) {
  return {name, true, [field](const char* arg) {
            *field = arg;
            return ZVServerOption::kTaken;
          }};
}

ZVServerSwitch ZVServerFlagOption(const char* name, bool* field) {
  return {name, false, [field](const char*) {
            *field = true;
            return ZVServerOption::kTaken;
          }};
}

std::optional<int> ZVServerReadOptions(int argc, char** argv, const std::vector<ZVServerSwitch>& options,
                                       void (*usage)(FILE* out)) {
  // getopt_long's table, each entry answering with its index + 1 (0 ends
  // the table, '?' is an error), then --help and --version.
  constexpr int kHelp = -2;
  constexpr int kVersion = -3;
  std::vector<option> table;
  for (size_t i = 0; i < options.size(); ++i) {
    table.push_back(
        {options[i].name, options[i].takes_value ? required_argument : no_argument, nullptr, static_cast<int>(i + 1)});
  }
  table.push_back({"help", no_argument, nullptr, kHelp});
  table.push_back({"version", no_argument, nullptr, kVersion});
  table.push_back({nullptr, 0, nullptr, 0});
  // The short-option string is empty, so only the long forms are recognised.
  for (int opt; (opt = getopt_long(argc, argv, "", table.data(), nullptr)) != -1;) {
    if (opt == kHelp) {
      usage(stdout);
      return 0;
    }
    if (opt == kVersion) {
      // --version prints the program's base name: "bin/master" gives "master".
      const char* slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
      printf("%s %s\n", slash != nullptr ? slash + 1 : (argc > 0 ? argv[0] : "server"), kZVVersion);
      return 0;
    }
    // '?' is an unknown option or a missing value, reported unless the
    // program cleared opterr.
    const bool known = opt >= 1 && static_cast<size_t>(opt) <= options.size();
    const ZVServerOption result = known ? options[static_cast<size_t>(opt) - 1].take(optarg) : ZVServerOption::kBad;
    if (result == ZVServerOption::kTaken) continue;
    // kFailed has already printed its reason, so only kBad adds the usage text; both end with exit
    // code 2.
    if (result == ZVServerOption::kBad) usage(stderr);
    return 2;
  }
  if (optind != argc) {
    usage(stderr);
    return 2;
  }
  return std::nullopt;
}

sigset_t ZVServerBlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int ZVServerServeUntilSignal(const char* program, const sigset_t& signals, const std::function<void()>& stop,
                             const std::function<std::string()>& report) {
  int sig = 0;
  for (;;) {
    // A failed wait simply waits again.
    if (sigwait(&signals, &sig) != 0) continue;
    // SIGUSR1 only prints a report and keeps waiting; SIGINT or SIGTERM leaves the loop.
    if (sig != SIGUSR1) break;
    if (report) {
      printf("%s: %s\n", program, report().c_str());
      fflush(stdout);
    }
  }
  printf("%s: stopping on signal %d\n", program, sig);
  stop();
  printf("%s: stopped\n", program);
  return 0;
}
