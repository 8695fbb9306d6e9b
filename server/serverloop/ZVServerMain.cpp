/*
 * Parses numeric and port option values, runs argv's long options through a caller's handler, and
 * parks the main thread until SIGINT or SIGTERM. ZVServerBlockStopSignals has to run before any
 * thread is made and before ZVServerServeUntilSignal, which waits on the set it returns.
 */
#include "server/serverloop/ZVServerMain.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

bool ZVServerParseNumber(const char* text, unsigned long max, unsigned long* out) {
  // A leading '-' is refused because strtoul would accept it and wrap the value. errno catches an
  // overflow, and the end check refuses trailing text, so "80x", or "70000" against a max of
  // 65535, fails.
  if (text == nullptr || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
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

int ZVServerReadOptions(int argc, char** argv, const option* options,
                        const std::function<ZVServerOption(int opt, const char* arg)>& handle, void (*usage)()) {
  // The empty short-option string means only the long options in the table are recognised.
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    // '?' is an unknown option or a missing value, already reported.
    const ZVServerOption result = opt == '?' ? ZVServerOption::kBad : handle(opt, optarg);
    // kFailed ends with 2 but without the usage text, since its handler has already said why.
    if (result == ZVServerOption::kTaken) continue;
    if (result == ZVServerOption::kBad) usage();
    return 2;
  }
  // Arguments left over after the options count as bad.
  if (optind != argc) {
    usage();
    return 2;
  }
  return 0;
}

sigset_t ZVServerBlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int ZVServerServeUntilSignal(const char* program, const sigset_t& signals, const std::function<void()>& stop) {
  int sig = 0;
  // The signals must already be blocked; otherwise their default action would end the process
  // before sigwait could take them.
  sigwait(&signals, &sig);
  printf("%s: stopping on signal %d\n", program, sig);
  stop();
  printf("%s: stopped\n", program);
  return 0;
}
