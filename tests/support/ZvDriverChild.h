// A program of ours run as a child process that takes a script on its
// standard input (the desktop client's driver, tools/zvappdriver): lines
// are sent to it one at a time and its standard output is read line by
// line, as ZvChildProcess does.  The destructor kills and reaps a child
// that is still running.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ZvDriverChild {
 public:
  // program: a path; args: its arguments after the program name; each
  // environment entry sets a variable, or removes it when nullopt.
  ZvDriverChild(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& environment = {}) {
    // A child that is gone must not take the test with it.
    signal(SIGPIPE, SIG_IGN);
    // Built before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (environment.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
    }
    for (const auto& [name, value] : environment) {
      if (value.has_value()) env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
      close(in[1]);
      close(out[0]);
      return;
    }
    in_ = in[1];
    out_ = out[0];
  }
  ~ZvDriverChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    if (out_ >= 0) close(out_);
  }
  ZvDriverChild(const ZvDriverChild&) = delete;
  ZvDriverChild& operator=(const ZvDriverChild&) = delete;

  bool Started() const { return pid_ > 0 && in_ >= 0 && out_ >= 0; }

  // One script line (the line end is added); false when the child no
  // longer reads.
  bool Send(const std::string& line) {
    if (in_ < 0) return false;
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(in_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The end of the script.
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Reads output until a line after the last one found holds the text
  // (generous deadline: the machine may be loaded); false at the end of
  // the output or the deadline.  The line found goes to *line.
  bool WaitFor(const std::string& text, std::string* line = nullptr, int timeout_ms = 60000) {
    return WaitForLine([&](const std::string& l) { return l.find(text) != std::string::npos; }, line, timeout_ms);
  }

  // The answer to the command of this verb sent last: the next line after
  // the last one found that starts "ok <verb>" or "error <verb>:".
  std::string Answer(const std::string& verb, int timeout_ms = 120000) {
    std::string line;
    const bool found = WaitForLine(
        [&](const std::string& l) { return l.rfind("ok " + verb, 0) == 0 || l.rfind("error " + verb + ":", 0) == 0; },
        &line, timeout_ms);
    return found ? line : std::string();
  }

  // Waits until a line of the whole output, earlier ones included, holds
  // the text (events may come before or after a command's answer); the
  // place WaitFor and Answer go on from is kept.
  bool Saw(const std::string& text, int timeout_ms = 60000) {
    const size_t kept = checked_;
    checked_ = 0;
    const bool found = WaitFor(text, nullptr, timeout_ms);
    checked_ = kept;
    return found;
  }

  // Waits for the program to end by itself (killed after the time-out)
  // and returns its exit status (-1 if it did not exit normally).  The
  // rest of its output is read.
  int WaitExit(int timeout_ms = 120000) {
    if (pid_ <= 0) return -1;
    // Draining the output keeps a talkative child from blocking on it.
    WaitForLine([](const std::string&) { return false; }, nullptr, timeout_ms);
    int status = 0;
    pid_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while ((got = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (got == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  template <typename Match>
  bool WaitForLine(const Match& match, std::string* line, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t at = checked_; at < lines_.size(); ++at) {
        if (match(lines_[at])) {
          checked_ = at + 1;
          if (line != nullptr) *line = lines_[at];
          return true;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
      }
      partial_.append(buffer, static_cast<size_t>(n));
      for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::vector<std::string> lines_;
  size_t checked_ = 0;
  std::string partial_;
};
