// A program of ours run as a child process that takes a script on its
// standard input (the desktop client's driver, tools/zvappdriver): lines
// are sent to it one at a time and its standard output is read line by
// line.  A thin layer over ZvChildProcess with the answer and "seen at any
// time" lookups the driver's tests use.  The destructor kills and reaps a
// child that is still running.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZvChildProcess.h"

class ZvDriverChild {
 public:
  // program: a path; args: its arguments after the program name; each
  // environment entry sets a variable, or removes it when nullopt.
  ZvDriverChild(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& environment = {})
      : process_(program, args, Options(environment)) {}

  bool Started() const { return process_.Started(); }

  // One script line (the line end is added); false when the child no
  // longer reads.
  bool Send(const std::string& line) { return process_.Send(line); }
  // The end of the script.
  void CloseInput() { process_.CloseStdin(); }

  // Reads output until a line after the last one found holds the text
  // (generous deadline: the machine may be loaded); false at the end of
  // the output or the deadline.  The line found goes to *line.
  bool WaitFor(const std::string& text, std::string* line = nullptr, int timeout_ms = 60000) {
    return Next([&](const std::string& l) { return l.find(text) != std::string::npos; }, line, timeout_ms);
  }
  // The answer to the command of this verb sent last: the next line after
  // the last one found that starts "ok <verb>" or "error <verb>:".
  std::string Answer(const std::string& verb, int timeout_ms = 120000) {
    std::string line;
    const bool found = Next(
        [&](const std::string& l) { return l.rfind("ok " + verb, 0) == 0 || l.rfind("error " + verb + ":", 0) == 0; },
        &line, timeout_ms);
    return found ? line : std::string();
  }
  // Waits until a line of the whole output, earlier ones included, holds
  // the text (events may come before or after a command's answer); the
  // place WaitFor and Answer go on from is kept.
  bool Saw(const std::string& text, int timeout_ms = 60000) {
    return process_
        .WaitForLine(
            0, [&](size_t, const std::string& l) { return l.find(text) != std::string::npos; }, timeout_ms)
        .has_value();
  }
  // Waits for the program to end by itself (killed after the time-out)
  // and returns its exit status (-1 if it did not exit normally).
  int WaitExit(int timeout_ms = 120000) {
    const std::optional<int> status = process_.WaitExitFor(timeout_ms);
    return status ? *status : process_.Stop(SIGKILL);
  }
  std::string Output() const { return process_.Output(); }

 private:
  static ZvChildOptions Options(const std::map<std::string, std::optional<std::string>>& environment) {
    ZvChildOptions options;
    options.environment = environment;
    options.with_stdin = true;
    return options;
  }

  template <typename Match>
  bool Next(const Match& match, std::string* line, int timeout_ms) {
    const std::optional<size_t> at = process_.WaitForLine(
        checked_, [&](size_t, const std::string& l) { return match(l); }, timeout_ms);
    if (!at) return false;
    checked_ = *at + 1;
    if (line != nullptr) *line = process_.Line(*at);
    return true;
  }

  ZvChildProcess process_;
  size_t checked_ = 0;
};
