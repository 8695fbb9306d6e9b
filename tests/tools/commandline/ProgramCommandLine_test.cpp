// Every program answers --help and --version and ends at once, with a
// display nowhere in its environment and without starting anything: no
// settings folder made, no server listening.  The release is the build's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVVersion.h"

namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {ZV_PROGRAMS};

struct Answer {
  int exit_code = -1;
  std::string output;
  bool settings_made = true;
};

// The program with these arguments in a home of its own, no display.
Answer RunProgram(const Program& program, const std::vector<std::string>& args) {
  ZvTempDir home;
  ZvChildOptions options;
  options.environment = {{"DISPLAY", std::nullopt},         {"WAYLAND_DISPLAY", std::nullopt},
                         {"QT_QPA_PLATFORM", std::nullopt}, {"HOME", home.path().string()},
                         {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
  options.merge_stderr = true;
  ZvChildProcess child(program.path, args, options);
  Answer answer;
  const std::optional<int> code = child.WaitExitFor(30000);
  answer.exit_code = code.value_or(-2);
  answer.output = child.Output();
  struct stat st {};
  answer.settings_made = stat((home.path() / ".config" / "zvmeeting").c_str(), &st) == 0;
  return answer;
}

TEST(ProgramCommandLine, HelpAndVersionAnswerWithoutDisplayOrStart) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"help", {"--help"}},
      {"version", {"--version"}},
  };
  for (const Program& program : kPrograms) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(program.name) + " " + r.name);
      const Answer answer = RunProgram(program, r.args);
      EXPECT_EQ(answer.exit_code, 0) << answer.output;
      EXPECT_FALSE(answer.settings_made);
      if (std::string(r.name) == "version") {
        EXPECT_EQ(answer.output, std::string(program.name) + " " + kZVVersion + "\n");
      } else {
        // The usage line names the program and the help names its switches.
        EXPECT_NE(answer.output.find("sage:"), std::string::npos) << answer.output;
        EXPECT_NE(answer.output.find(program.name), std::string::npos) << answer.output;
      }
    }
  }
}

TEST(ProgramCommandLine, DemoRefusesAConfigFileOfAnotherName) {
  for (const Program& program : kPrograms) {
    if (std::string(program.name) != "zvdemo") continue;
    ZvTempDir dir;
    const std::string other = dir.Sub("demo.ini");
    const Answer answer = RunProgram(program, {"--config", other, "--password", "x"});
    EXPECT_EQ(answer.exit_code, 2) << answer.output;
    EXPECT_NE(answer.output.find("must be named ZVSDKConfig.dat"), std::string::npos) << answer.output;
    return;
  }
  FAIL() << "zvdemo is not among the programs";
}

}  // namespace
