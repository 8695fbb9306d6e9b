// The zvmeeting-server program: starts on the demo fixture, tells where it
// listens, answers there, and stops cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvChildProcess.h"

namespace {

TEST(MeetingServerProgram, ListensAndStopsOnSignals) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ZvChildProcess server(std::string(ZV_BUILD_DIR) + "/server/zvmeeting-server", {});
    std::string line;
    ASSERT_TRUE(server.WaitFor("zvmeeting-server: master", &line)) << server.Output();
    unsigned master = 0, room = 0, room2 = 0;
    ASSERT_EQ(sscanf(line.c_str(), "zvmeeting-server: master 127.0.0.1:%u room 127.0.0.1:%u room2 127.0.0.1:%u",
                     &master, &room, &room2),
              3);
    RawTcp m;
    ASSERT_TRUE(m.Connect(static_cast<uint16_t>(master)));
    RawTcp r;
    ASSERT_TRUE(r.Connect(static_cast<uint16_t>(room)));
    EXPECT_EQ(server.Stop(sig), 0);
  }
}

// SIGUSR1 asks the running server for its tally, which it prints on one
// line and goes on serving.
TEST(MeetingServerProgram, PrintsItsTallyWhenAskedAndServesOn) {
  ZvChildProcess server(std::string(ZV_BUILD_DIR) + "/server/zvmeeting-server", {});
  std::string line;
  ASSERT_TRUE(server.WaitFor("zvmeeting-server: master", &line)) << server.Output();
  unsigned master = 0, room = 0;
  ASSERT_EQ(sscanf(line.c_str(), "zvmeeting-server: master 127.0.0.1:%u room 127.0.0.1:%u", &master, &room), 2);
  ZvRawRoomMember alice(1001, "alice", "alice123");
  ASSERT_TRUE(alice.Enter(static_cast<uint16_t>(master), static_cast<uint16_t>(room), 101));
  for (const char* expected :
       {"zvmeeting-server: tally closed 0; logins 1001 1/1/0", "zvmeeting-server: tally closed 0; logins 1001 1/2/0"}) {
    SCOPED_TRACE(expected);
    const size_t mark = server.LineCount();
    ASSERT_EQ(kill(server.Pid(), SIGUSR1), 0);
    const std::optional<size_t> at = server.WaitForLine(
        mark, [](size_t, const std::string& l) { return l.rfind("zvmeeting-server: tally ", 0) == 0; }, 10000);
    ASSERT_TRUE(at.has_value()) << server.Output();
    EXPECT_EQ(server.Line(*at), expected);
    // Served on: she comes in again.
    ASSERT_TRUE(alice.LeaveRoom());
    ASSERT_TRUE(alice.EnterRoom(static_cast<uint16_t>(room), 101));
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The DB-call address given on the command line is the one the login
// answer carries; a malformed command line gets the usage and exit code 2.
TEST(MeetingServerProgram, OptionsAreReadWithTheirValues) {
  const std::string address = "http://|CONST_SERVER|127.0.0.2|/dbcall;x";
  ZvChildProcess server(std::string(ZV_BUILD_DIR) + "/server/zvmeeting-server", {"--dbcall-address", address});
  std::string line;
  ASSERT_TRUE(server.WaitFor("zvmeeting-server: master", &line)) << server.Output();
  unsigned master = 0;
  ASSERT_EQ(sscanf(line.c_str(), "zvmeeting-server: master 127.0.0.1:%u", &master), 1);
  RawTcp m;
  ASSERT_TRUE(m.Connect(static_cast<uint16_t>(master)));
  m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  auto ack = m.ReadWord(0x02318300);
  ASSERT_TRUE(ack.has_value());
  ASSERT_EQ((*ack)[4], 0);
  const size_t pos = 25 + LE32(*ack, 21);
  ASSERT_EQ(LE32(*ack, pos + 25), address.size());
  EXPECT_EQ(std::string(ack->begin() + static_cast<std::ptrdiff_t>(pos + 29), ack->end()), address);
  EXPECT_EQ(server.Stop(SIGTERM), 0);

  const std::vector<std::vector<std::string>> bad = {
      {"--master-port", "70000"}, {"--dbcall-address", "has blank"}, {"--no-such-option"}, {"stray"}, {"--room-port"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    ZvChildProcess refused(std::string(ZV_BUILD_DIR) + "/server/zvmeeting-server", args);
    EXPECT_FALSE(refused.WaitFor("zvmeeting-server: master", nullptr, 2000));
    EXPECT_EQ(refused.Stop(0), 2);
  }
}

// The desktop fixture names the master's port: the default one of login
// strings without a port, unless the command line says otherwise.  On an
// address of its own, so that no other test's master is in the way.
TEST(MeetingServerProgram, TheFixturesMasterPortUnlessToldOtherwise) {
  const std::string fixture = std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/desktop.ini";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool default_port;
  } const rows[] = {
      {"the fixture's port", {"--fixture", fixture, "--address", "127.0.0.5"}, true},
      {"--master-port 0 after it", {"--fixture", fixture, "--address", "127.0.0.5", "--master-port", "0"}, false},
      {"--master-port 0 before it", {"--master-port", "0", "--fixture", fixture, "--address", "127.0.0.5"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvChildProcess server(std::string(ZV_BUILD_DIR) + "/server/zvmeeting-server", r.args);
    std::string line;
    ASSERT_TRUE(server.WaitFor("zvmeeting-server: master", &line)) << server.Output();
    unsigned master = 0;
    ASSERT_EQ(sscanf(line.c_str(), "zvmeeting-server: master 127.0.0.5:%u", &master), 1) << line;
    EXPECT_EQ(master == 11010, r.default_port) << line;
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
}

}  // namespace
