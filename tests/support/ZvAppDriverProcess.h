// The desktop application under its script driver (tools/zvappdriver) as a
// child process: commands go in one per line, each answered by one "ok" or
// "error" line; "event" lines come whenever the application shows them.
// Each driver gets a home, settings and cache folders of its own
// (temporary HOME and XDG folders).  For the end-to-end tests and
// benchmarks of the desktop client; one test thread.
//
// Answers are matched to commands in order (the driver answers each command
// once, in turn).  Events are looked up in all the output so far, each line
// taken once: an event that came before the command that waits for it is
// still found.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvTempDir.h"

class ZvAppDriverProcess {
 public:
  static std::string Program() { return std::string(ZV_BUILD_DIR) + "/tools/zvappdriver/zvappdriver"; }

  // args: the driver's switches (--config, --camera, --audio-in, ...);
  // transcript: a file for all it prints (none when empty).
  // environment: further variables for the child (set, or removed when
  // nullopt).
  explicit ZvAppDriverProcess(const std::vector<std::string>& args, const std::string& transcript = {},
                              const std::map<std::string, std::optional<std::string>>& environment = {})
      : process_(Program(), args, Options(home_, transcript, environment)) {}

  bool Started() const { return process_.Started(); }
  const ZvTempDir& Home() const { return home_; }

  // Sends the command and waits for its answer line; nothing when none
  // came in time (or the program ended).  The answer of a command that
  // timed out comes later and is passed over: answers come in the order
  // of their commands.
  std::optional<std::string> Command(const std::string& command, int timeout_ms = kDefaultMs) {
    if (!process_.Send(command)) return std::nullopt;
    ++unanswered_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      const std::optional<size_t> at = process_.WaitForLine(
          answered_, [](size_t, const std::string& l) { return l.rfind("ok ", 0) == 0 || l.rfind("error ", 0) == 0; },
          static_cast<int>(std::max<int64_t>(left, 0)));
      if (!at) return std::nullopt;
      answered_ = *at + 1;
      if (--unanswered_ == 0) return process_.Line(*at);
    }
  }

  // The command answered with "ok": true, or false with the answer (or its
  // absence) in *why.
  bool Ok(const std::string& command, std::string* why = nullptr, int timeout_ms = kDefaultMs) {
    const std::optional<std::string> answer = Command(command, timeout_ms);
    if (answer && answer->rfind("ok ", 0) == 0) return true;
    if (why != nullptr) *why = command + " -> " + (answer ? *answer : std::string("no answer"));
    return false;
  }

  // Waits for the line "event <text>" exactly, at or after output line
  // from (a Mark()) and not taken before; true once it is there.
  bool WaitEvent(const std::string& text, int timeout_ms = kDefaultMs, size_t from = 0) {
    const std::string line = "event " + text;
    return Take([&line](const std::string& l) { return l == line; }, timeout_ms, from).has_value();
  }

  // Waits for an event line starting "event <prefix>", at or after from
  // and not taken before; the rest of the line after the prefix.
  std::optional<std::string> WaitEventPrefix(const std::string& prefix, int timeout_ms = kDefaultMs, size_t from = 0) {
    const std::string start = "event " + prefix;
    const std::optional<std::string> line =
        Take([&start](const std::string& l) { return l.rfind(start, 0) == 0; }, timeout_ms, from);
    if (!line) return std::nullopt;
    return line->substr(start.size());
  }

  // Waits for an event line starting "event <prefix>" that also holds
  // part (a chat line's text behind its sender's name), at or after from
  // and not taken before; the rest of the line after the prefix.
  std::optional<std::string> WaitEventHolding(const std::string& prefix, const std::string& part,
                                              int timeout_ms = kDefaultMs, size_t from = 0) {
    const std::string start = "event " + prefix;
    const std::optional<std::string> line = Take(
        [&](const std::string& l) { return l.rfind(start, 0) == 0 && l.find(part, start.size()) != std::string::npos; },
        timeout_ms, from);
    if (!line) return std::nullopt;
    return line->substr(start.size());
  }

  // Whether the event line "event <text>" came at or after output line
  // from, without waiting or taking it.
  bool Saw(const std::string& text, size_t from = 0) const {
    const std::string line = "event " + text;
    for (size_t i = from, n = process_.LineCount(); i < n; ++i) {
      if (process_.Line(i) == line) return true;
    }
    return false;
  }

  // The number of output lines so far: a mark for Saw.
  size_t Mark() const { return process_.LineCount(); }

  // "quit", its answer and the program's end: its exit status, or -1 when
  // it did not end in time (it is then killed).
  int Quit(std::string* why = nullptr, int timeout_ms = kDefaultMs) {
    const std::optional<std::string> answer = Command("quit", timeout_ms);
    // The answer may be lost when the program ends first: its end counts.
    if (answer && answer->rfind("ok ", 0) != 0 && why != nullptr) *why = "quit -> " + *answer;
    const std::optional<int> status = process_.WaitExitFor(timeout_ms);
    if (!status) {
      if (why != nullptr) *why += " (did not end)";
      process_.Stop(SIGKILL);
      return -1;
    }
    return *status;
  }

  std::string Output() const { return process_.Output(); }
  ZvChildProcess& Process() { return process_; }

 private:
  static constexpr int kDefaultMs = 60000;

  static ZvChildOptions Options(const ZvTempDir& home, const std::string& transcript,
                                const std::map<std::string, std::optional<std::string>>& environment) {
    ZvChildOptions options;
    for (const char* sub : {"home", "config", "cache"}) std::filesystem::create_directories(home.Sub(sub));
    options.environment = environment;
    options.environment["HOME"] = home.Sub("home");
    options.environment["XDG_CONFIG_HOME"] = home.Sub("config");
    options.environment["XDG_CACHE_HOME"] = home.Sub("cache");
    options.with_stdin = true;
    options.transcript = transcript;
    return options;
  }

  template <typename Match>
  std::optional<std::string> Take(const Match& match, int timeout_ms, size_t from) {
    const std::optional<size_t> at = process_.WaitForLine(
        from, [&](size_t i, const std::string& l) { return taken_.count(i) == 0 && match(l); }, timeout_ms);
    if (!at) return std::nullopt;
    taken_.insert(*at);
    return process_.Line(*at);
  }

  ZvTempDir home_;  // first: the child's folders outlive it
  ZvChildProcess process_;
  size_t answered_ = 0;
  size_t unanswered_ = 0;  // commands sent whose answers have not come
  std::set<size_t> taken_;
};
