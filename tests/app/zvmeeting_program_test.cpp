// The program itself under the test desktop: it starts with the SDK
// initialised and, asked to end (SIGTERM, as a session's log-out does),
// quits with the SDK shut down and its settings private.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "ZvChildProcess.h"
#include "ZvGuiTest.h"
#include "ZvTempDir.h"

TEST(ZvmeetingProgram, StartsWithTheSdkAndQuitsWithItShutDown) {
  ZvTempDir home;
  ZvChildProcess program(
      ZVMEETING_PROGRAM, {},
      {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitFor("zvmeeting: started, SDK initialised", nullptr, 60000)) << program.Output();
  // Sent only once the start is complete, so the quit steps are in place.
  EXPECT_EQ(program.Stop(SIGTERM), 0);
  EXPECT_TRUE(program.WaitFor("zvmeeting: SDK shut down", nullptr, 1000)) << program.Output();

  const std::filesystem::path config = home.path() / ".config" / "zvmeeting";
  for (const char* name : {"zvmeeting.conf", "aclient.dat", "app.ini"}) {
    struct stat st {};
    ASSERT_EQ(stat((config / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}
