// The zvdemo program against the local meeting server: it logs in, enters
// the room, prints the users and the users who come and go, and leaves on
// SIGINT (or SIGTERM) with exit code 0; a room with a password it cannot
// give is not entered.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "ZvChildProcess.h"
#include "server/ZVMeetingServer.h"

namespace {

// The demo program with these arguments.
class DemoProcess : public ZvChildProcess {
 public:
  explicit DemoProcess(const std::vector<std::string>& args)
      : ZvChildProcess(std::string(ZV_BUILD_DIR) + "/tools/zvdemo/zvdemo", args) {}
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
