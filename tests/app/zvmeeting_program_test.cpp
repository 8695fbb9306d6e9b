// The program itself under the test desktop: it starts with the SDK
// initialised and, asked to end (SIGTERM, as a session's log-out does),
// quits with the SDK shut down and its settings private.  Its log goes to
// its file in the cache folder (0600); the terminal gets warnings and
// errors only, unless the user asks for every line ("--verbose" or the
// environment variable).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvGuiTest.h"
#include "ZvTempDir.h"
#include "ZvWait.h"

namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned Mode(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST(ZvmeetingProgram, StartsWithTheSdkAndQuitsWithItShutDown) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> verbose_variable;
    bool every_line_on_the_terminal;
  } const rows[] = {
      {"by default the log goes to its file only", {}, std::nullopt, false},
      {"--verbose brings it back to the terminal", {"--verbose"}, std::nullopt, true},
      {"so does the environment variable", {}, "1", true},
      {"the variable set to 0 does not", {}, "0", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir home;
    ZvChildOptions options;
    options.environment = {{"HOME", home.path().string()},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"XDG_CACHE_HOME", std::nullopt},
                           {"ZVMEETING_VERBOSE", r.verbose_variable}};
    options.merge_stderr = true;
    ZvChildProcess program(ZVMEETING_PROGRAM, r.args, options);
    ASSERT_TRUE(program.Started());
    const std::filesystem::path log = home.path() / ".cache" / "zvmeeting" / "zvmeeting.log";
    ASSERT_TRUE(ZvWaitUntil(
        [&] { return ReadAll(log).find("zvmeeting: started, SDK initialised") != std::string::npos; }, 60000))
        << program.Output();
    // Sent only once the start is complete, so the quit steps are in place.
    EXPECT_EQ(program.Stop(SIGTERM), 0);
    const std::string logged = ReadAll(log);
    EXPECT_NE(logged.find("zvmeeting: SDK shut down"), std::string::npos) << logged;
    EXPECT_EQ(Mode(log), 0600u);
    // The engine's lines ("ZVLog:[...] ...") on the terminal only when asked.
    const std::string terminal = program.Output();
    EXPECT_EQ(terminal.find("ZVLog:") != std::string::npos, r.every_line_on_the_terminal) << terminal;
    EXPECT_EQ(terminal.find("zvmeeting: SDK shut down") != std::string::npos, r.every_line_on_the_terminal);

    const std::filesystem::path config = home.path() / ".config" / "zvmeeting";
    for (const char* name : {"zvmeeting.conf", "aclient.dat", "app.ini"}) {
      EXPECT_EQ(Mode(config / name), 0600u) << name;
    }
  }
}
