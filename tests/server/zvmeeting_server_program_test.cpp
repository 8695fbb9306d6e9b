// The zvmeeting-server program: starts on the demo fixture, tells where it
// listens, answers there, and stops cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "ZvRawPeer.h"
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

}  // namespace
