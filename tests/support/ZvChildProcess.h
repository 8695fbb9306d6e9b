// One of our programs run as a child process for a test, its standard
// output read line by line, optionally with a changed environment.  The
// destructor kills and reaps a child that is still running.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ZvChildProcess {
 public:
  // program: a path; args: its arguments after the program name.
  ZvChildProcess(const std::string& program, const std::vector<std::string>& args)
      : ZvChildProcess(program, args, {}) {}

  // The same with the environment changed for the child: each entry sets a
  // variable to its value, or removes it when the value is nullopt.
  ZvChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& environment) {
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

    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      return;
    }
    fd_ = out[0];
  }
  ~ZvChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  ZvChildProcess(const ZvChildProcess&) = delete;
  ZvChildProcess& operator=(const ZvChildProcess&) = delete;

  bool Started() const { return pid_ > 0 && fd_ >= 0; }

  // Reads output until a line after the last one found holds the text
  // (generous deadline: the machine may be loaded); false at the end of
  // the output or the deadline.  The line found goes to *line.
  bool WaitFor(const std::string& text, std::string* line = nullptr, int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t at = checked_; at < lines_.size(); ++at) {
        if (lines_[at].find(text) != std::string::npos) {
          checked_ = at + 1;
          if (line != nullptr) *line = lines_[at];
          return true;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || fd_ < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      partial_.append(buffer, static_cast<size_t>(n));
      for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
  }

  // Waits for the program to end by itself and returns its exit status (-1
  // if it did not exit normally).
  int WaitExit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, 0);
    pid_ = -1;
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Signals the program and returns its exit status (-1 if it did not exit
  // normally).
  int Stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    const pid_t got = waitpid(pid_, &status, 0);
    pid_ = -1;
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::vector<std::string> lines_;
  size_t checked_ = 0;
  std::string partial_;
};
