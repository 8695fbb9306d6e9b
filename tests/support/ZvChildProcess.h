// One of our programs run as a child process for a test, its standard
// output read line by line, optionally with a changed environment, a
// standard input the test writes command lines to, its standard error taken
// in with the output, and a transcript file of all it printed.  A reader
// thread takes the output in as it comes, so a chatty child never blocks on
// a full pipe while the test waits elsewhere.  The destructor kills and
// reaps a child that is still running.
//
// One test thread calls the methods; the reader thread only appends lines
// under the lock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct ZvChildOptions {
  // Each entry sets a variable of the child's environment to its value, or
  // removes it when the value is nullopt.
  std::map<std::string, std::optional<std::string>> environment;
  // A standard input that Send() writes to; without it the child shares
  // the test's.
  bool with_stdin = false;
  // Standard error read as lines of the output too; without it the child's
  // standard error passes through to the test's, so it shows in the test log.
  bool merge_stderr = false;
  // A file that receives every line of the output as it comes (for review
  // after a failure); none when empty.
  std::string transcript;
};

class ZvChildProcess {
 public:
  // program: a path; args: its arguments after the program name.
  ZvChildProcess(const std::string& program, const std::vector<std::string>& args)
      : ZvChildProcess(program, args, ZvChildOptions{}) {}

  // The same with the environment changed for the child.
  ZvChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& environment)
      : ZvChildProcess(program, args, ZvChildOptions{environment, false, false, {}}) {}

  ZvChildProcess(const std::string& program, const std::vector<std::string>& args, const ZvChildOptions& options) {
    // Built before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (options.environment.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
    }
    for (const auto& [name, value] : options.environment) {
      if (value.has_value()) env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Close-on-exec on our ends: another child started later must not hold
    // them, or this child would never see the end of its input.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    // Room for a burst of output (a driver's event lines and the engine's
    // log lines under a flood): on a loaded machine the reader thread's
    // turns come late, and a child blocked on a full pipe would show its
    // wait on the test as a stall of its own.  Best effort: the default
    // 64 KiB stays when the system refuses.
    (void)fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    // A socket rather than a pipe for the input: a send to a child that
    // has died then fails with MSG_NOSIGNAL instead of killing the test.
    int in[2] = {-1, -1};
    if (options.with_stdin && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      if (options.merge_stderr) dup2(out[1], STDERR_FILENO);
      if (in[1] >= 0) dup2(in[1], STDIN_FILENO);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    if (in[1] >= 0) close(in[1]);
    if (pid_ < 0) {
      close(out[0]);
      if (in[0] >= 0) close(in[0]);
      return;
    }
    fd_ = out[0];
    in_ = in[0];
    if (!options.transcript.empty()) transcript_.open(options.transcript, std::ios::binary | std::ios::trunc);
    reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
  }
  ~ZvChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
    if (fd_ >= 0) close(fd_);
    if (in_ >= 0) close(in_);
  }
  ZvChildProcess(const ZvChildProcess&) = delete;
  ZvChildProcess& operator=(const ZvChildProcess&) = delete;

  bool Started() const { return pid_ > 0 && fd_ >= 0; }
  pid_t Pid() const { return pid_; }

  // Reads output until a line after the last one found holds the text
  // (generous deadline: the machine may be loaded); false at the end of
  // the output or the deadline.  The line found goes to *line.
  bool WaitFor(const std::string& text, std::string* line = nullptr, int timeout_ms = 15000) {
    const std::optional<size_t> at = WaitForLine(
        checked_, [&text](size_t, const std::string& l) { return l.find(text) != std::string::npos; }, timeout_ms);
    if (!at) return false;
    checked_ = *at + 1;
    if (line != nullptr) *line = Line(*at);
    return true;
  }

  // The index of the first line at or after from for which match is true,
  // waiting for more output up to the deadline; nothing at the end of the
  // output or the deadline.  match runs under the lines' lock: it must not
  // call back into this object.
  std::optional<size_t> WaitForLine(size_t from, const std::function<bool(size_t, const std::string&)>& match,
                                    int timeout_ms) {
    if (fd_ < 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(lock_);
    for (size_t at = from;;) {
      for (; at < lines_.size(); ++at) {
        if (match(at, lines_[at])) return at;
      }
      if (ended_) return std::nullopt;
      if (changed_.wait_until(lock, end) == std::cv_status::timeout && at == lines_.size() && !ended_) {
        return std::nullopt;
      }
    }
  }

  std::string Line(size_t index) const {
    std::scoped_lock lock(lock_);
    return index < lines_.size() ? lines_[index] : std::string();
  }
  // When the line was read (its output's arrival); the epoch for no such
  // line.
  std::chrono::steady_clock::time_point LineTime(size_t index) const {
    std::scoped_lock lock(lock_);
    return index < times_.size() ? times_[index] : std::chrono::steady_clock::time_point{};
  }
  size_t LineCount() const {
    std::scoped_lock lock(lock_);
    return lines_.size();
  }

  // Writes text and a line end to the child's standard input; false when
  // the child has none or no longer reads it.
  bool Send(const std::string& text) {
    if (in_ < 0) return false;
    const std::string line = text + "\n";
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = send(in_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The end of the child's standard input.
  void CloseStdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Waits for the program to end by itself and returns its exit status (-1
  // if it did not exit normally).
  int WaitExit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, 0);
    pid_ = -1;
    AwaitOutputEnd();
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The same with a deadline: the status, or nothing while it still runs.
  std::optional<int> WaitExitFor(int timeout_ms) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_ || got < 0) {
        pid_ = -1;
        AwaitOutputEnd();
        return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Signals the program and returns its exit status (-1 if it did not exit
  // normally).
  int Stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    const pid_t got = waitpid(pid_, &status, 0);
    pid_ = -1;
    AwaitOutputEnd();
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output() const {
    std::scoped_lock lock(lock_);
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  // After the child's end: its last lines are in before the caller reads
  // the output (bounded: a grandchild may still hold the pipe).
  void AwaitOutputEnd() {
    if (!reader_.joinable()) return;
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; });
  }

  // The reader thread: takes the output in until its end or the stop.
  void Read(std::stop_token stop) {
    std::string partial;
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      // A short slice: a grandchild may keep the pipe open after the child
      // is gone, and the destructor must not wait for it.
      const int ready = poll(&p, 1, 100);
      if (ready == 0) continue;
      char buffer[4096];
      const ssize_t n = ready > 0 ? read(fd_, buffer, sizeof buffer) : -1;
      if (n <= 0) break;
      if (transcript_.is_open()) transcript_.write(buffer, n).flush();
      partial.append(buffer, static_cast<size_t>(n));
      std::vector<std::string> complete;
      for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
        complete.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      if (complete.empty()) continue;
      {
        std::scoped_lock lock(lock_);
        const auto now = std::chrono::steady_clock::now();
        for (std::string& l : complete) {
          lines_.push_back(std::move(l));
          times_.push_back(now);
        }
      }
      changed_.notify_all();
    }
    {
      std::scoped_lock lock(lock_);
      if (!partial.empty()) {
        lines_.push_back(partial);
        times_.push_back(std::chrono::steady_clock::now());
      }
      ended_ = true;
    }
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int in_ = -1;
  size_t checked_ = 0;
  std::ofstream transcript_;  // the reader thread's alone
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by lock_
  // When each line was read, for a test that times what a child printed.
  std::vector<std::chrono::steady_clock::time_point> times_;  // guarded by lock_
  bool ended_ = false;                                        // guarded by lock_
  std::jthread reader_;                                       // last: joined before the members it uses die
};
