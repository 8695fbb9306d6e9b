// The zvdemo program against the local meeting server: it logs in, enters
// the room, prints the users and the users who come and go, and leaves on
// SIGINT (or SIGTERM) with exit code 0; a room with a password it cannot
// give is not entered.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/ZVMeetingServer.h"

namespace {

class DemoProcess {
 public:
  explicit DemoProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string program = std::string(ZV_BUILD_DIR) + "/tools/zvdemo/zvdemo";
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~DemoProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads output until a line holds the text (generous deadline); false at
  // the end of the output or the deadline.
  bool WaitFor(const std::string& text, int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t at = checked_; at < lines_.size(); ++at) {
        if (lines_[at].find(text) != std::string::npos) {
          checked_ = at + 1;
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

  // Signals the program and returns its exit status (-1 if it did not exit
  // normally).
  int Stop(int sig) {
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

std::string Config() { return std::string(ZV_TEST_DATA_DIR) + "/../tools/zvdemo/ZVSDKConfig.dat"; }

TEST(ZvDemoProgram, EntersTheRoomPrintsUsersAndLeavesOnSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
    server.AddPhantomMember(101, 5000, "ghost", 1);
    DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--config", Config()});
    ASSERT_TRUE(demo.WaitFor("master login result 0")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("room login result 0 (in the room)")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("users in Lobby: 2")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("5000 ghost (ghost) chair")) << demo.Output();
    server.AddPhantomMember(101, 7000, "late");
    ASSERT_TRUE(demo.WaitFor("user in: 7000 late")) << demo.Output();
    server.RemovePhantomMember(5000);
    ASSERT_TRUE(demo.WaitFor("user out: 5000 ghost")) << demo.Output();
    EXPECT_EQ(demo.Stop(sig), 0);
    // The demo left: only the phantom stays in the room.
    EXPECT_EQ(server.RoomMembers(101), std::vector<uint32_t>{7000});
  }
}

TEST(ZvDemoProgram, RoomPasswordAndWrongLogin) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
  };
  const std::string port = std::to_string(server.MasterPort());
  const Row rows[] = {
      {"room password missing", {"--room", "Board"}, "needs its password"},
      {"room password given", {"--room", "Board", "--room-password", "board"}, "room login result 0"},
      {"wrong password", {"--password", "nope"}, "master login result 4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args{"--port", port, "--config", Config()};
    args.insert(args.end(), r.args.begin(), r.args.end());
    DemoProcess demo(args);
    EXPECT_TRUE(demo.WaitFor(r.expected)) << demo.Output();
    EXPECT_EQ(demo.Stop(SIGINT), 0);
  }
}

}  // namespace
