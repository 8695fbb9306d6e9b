// The zvmeeting-server program: starts on the demo fixture, tells where it
// listens, answers there, and stops cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "RawPeer.h"

namespace {

TEST(MeetingServerProgram, ListensAndStopsOnSignals) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string program = std::string(ZV_BUILD_DIR) + "/server/zvmeeting-server";
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* text = fdopen(out[0], "r");
    char line[512];
    unsigned master = 0, room = 0, room2 = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, text) != nullptr) {
      found = sscanf(line, "zvmeeting-server: master 127.0.0.1:%u room 127.0.0.1:%u room2 127.0.0.1:%u", &master,
                     &room, &room2) == 3;
    }
    ASSERT_TRUE(found);
    RawTcp m;
    ASSERT_TRUE(m.Connect(static_cast<uint16_t>(master)));
    RawTcp r;
    ASSERT_TRUE(r.Connect(static_cast<uint16_t>(room)));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fclose(text);
  }
}

}  // namespace
