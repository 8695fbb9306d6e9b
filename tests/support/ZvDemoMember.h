// A member through the command-line client on the SDK object (zvdemo),
// started for a test with folders of his own: he logs in to a local meeting
// server, enters a room and stays until told to quit.  The program's path
// is the test target's ZVDEMO_PROGRAM.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvTempDir.h"

#ifndef ZVDEMO_PROGRAM
#error "a test that starts zvdemo defines ZVDEMO_PROGRAM as the program's path"
#endif

struct ZvDemoLogin {
  std::string server;  // the servers' address
  std::string user;    // as zvdemo takes it: "company|name"
  std::string password;
  uint32_t room = 0;
  std::string config;  // the SDK's configuration file
  // What he prints; his SDK's log goes beside it (".zvlog").
  std::string transcript;
};

class ZvDemoMember {
 public:
  explicit ZvDemoMember(const ZvDemoLogin& login) : log_(login.transcript + ".zvlog") {
    // The SDK appends to its log: a test reading it must not find the lines
    // of a run before, in an output folder that outlives the runs.
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
    for (const char* sub : {"home", "config", "cache"}) std::filesystem::create_directories(home_.Sub(sub));
    ZvChildOptions options;
    options.environment = {{"HOME", home_.Sub("home")},
                           {"XDG_CONFIG_HOME", home_.Sub("config")},
                           {"XDG_CACHE_HOME", home_.Sub("cache")},
                           {"ZVDEMO_PASSWORD", login.password}};
    options.merge_stderr = true;
    options.transcript = login.transcript;
    process_ = std::make_unique<ZvChildProcess>(
        ZVDEMO_PROGRAM,
        std::vector<std::string>{"--server", login.server, "--user", login.user, "--room", std::to_string(login.room),
                                 "--config", login.config, "--log", log_},
        options);
  }
  ~ZvDemoMember() { Quit(10000); }
  ZvDemoMember(const ZvDemoMember&) = delete;
  ZvDemoMember& operator=(const ZvDemoMember&) = delete;

  ZvChildProcess& process() { return *process_; }
  const ZvChildProcess& process() const { return *process_; }
  // His SDK's log file, as this start wrote it.
  const std::string& LogPath() const { return log_; }
  std::string Output() const { return process_->Output(); }

  // The index of his line saying he is in the room, waited for from his
  // first line.
  std::optional<size_t> WaitEntered(int timeout_ms) {
    return process_->WaitForLine(
        0, [](size_t, const std::string& l) { return l.find("delegate OnLoginRoomOK") != std::string::npos; },
        timeout_ms);
  }

  // Ctrl-C, as a user leaves; whether he ended within the wait (he is
  // killed when not).  True at once when he has ended already.
  bool Quit(int timeout_ms) {
    if (!process_->Started() || process_->WaitExitFor(0)) return true;
    kill(process_->Pid(), SIGINT);
    if (process_->WaitExitFor(timeout_ms)) return true;
    process_->Stop(SIGKILL);
    return false;
  }

 private:
  ZvTempDir home_;  // first: his folders outlive him
  std::string log_;
  std::unique_ptr<ZvChildProcess> process_;
};
