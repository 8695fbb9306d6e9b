// The client's log file: every engine line and Qt message lands in it,
// private (0600), and it is rotated once it passes its size, so the file
// and its one predecessor keep the latest lines and nothing between them
// is lost; a link in its place is not followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ZvTempDir.h"
#include "app/AppLogFile.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned Mode(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The numbers of the "entry N" lines of a text, in order.
std::vector<int> Entries(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("entry ");
    if (at != std::string::npos) out.push_back(std::stoi(line.substr(at + 6)));
  }
  return out;
}

TEST(AppLogFile, EveryLineGoesToThePrivateFileWhichIsRotatedBySize) {
  ZvTempDir dir;
  const std::string folder = dir.Sub("");
  const std::string file = folder + kAppLogFileName;
  // A file left by an earlier run with a looser mode is made private.
  std::ofstream(file) << "earlier run\n";
  chmod(file.c_str(), 0644);
  AppLogFile::Options options;
  options.folder = folder;
  options.rotateBytes = 2000;
  ASSERT_TRUE(AppLogFile::Install(options));
  EXPECT_EQ(AppLogFile::Path(), file);
  EXPECT_EQ(Mode(file), 0600u);

  for (int i = 0; i < 200; ++i) ZVLog_Printf(0, "entry %d", i);
  qWarning("a warning from Qt: %d", 7);
  AppLogFile::Uninstall();
  ZVLog_Printf(0, "entry 999 after the log was closed");

  const std::string current = ReadAll(file);
  const std::string previous = ReadAll(file + ".1");
  EXPECT_EQ(Mode(file + ".1"), 0600u);
  EXPECT_LE(current.size(), options.rotateBytes);
  EXPECT_LE(previous.size(), options.rotateBytes);
  EXPECT_NE(current.find("warning: a warning from Qt: 7"), std::string::npos) << current;
  // The two files hold the latest entries, one after the other, with no
  // gap at the rotation and nothing written after the close.
  std::vector<int> entries = Entries(previous);
  const std::vector<int> later = Entries(current);
  entries.insert(entries.end(), later.begin(), later.end());
  ASSERT_GT(entries.size(), 40u);
  EXPECT_EQ(entries.back(), 199);
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i], entries[i - 1] + 1);
  EXPECT_EQ(AppLogFile::Path(), "");
}

TEST(AppLogFile, ALinkInThePlaceOfTheFileIsNotFollowed) {
  ZvTempDir dir;
  const std::string folder = dir.Sub("");
  const std::string elsewhere = dir.Sub("elsewhere.txt");
  std::ofstream(elsewhere) << "not a log\n";
  ASSERT_EQ(symlink(elsewhere.c_str(), (folder + kAppLogFileName).c_str()), 0);
  AppLogFile::Options options;
  options.folder = folder;
  EXPECT_FALSE(AppLogFile::Install(options));
  ZVLog_Printf(0, "entry 1");
  AppLogFile::Uninstall();
  EXPECT_EQ(ReadAll(elsewhere), "not a log\n");
}

TEST(AppLogFile, VerboseByArgumentOrEnvironment) {
  struct Row {
    const char* name;
    QStringList arguments;
    const char* variable;  // null: unset
    bool verbose;
  } const rows[] = {
      {"nothing asked", {"zvmeeting"}, nullptr, false}, {"--verbose", {"zvmeeting", "--verbose"}, nullptr, true},
      {"the variable", {"zvmeeting"}, "1", true},       {"the variable empty", {"zvmeeting"}, "", false},
      {"the variable 0", {"zvmeeting"}, "0", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.variable != nullptr) {
      setenv(kAppLogVerboseVariable, r.variable, 1);
    } else {
      unsetenv(kAppLogVerboseVariable);
    }
    EXPECT_EQ(ZVApp_VerboseWanted(r.arguments), r.verbose);
  }
  unsetenv(kAppLogVerboseVariable);
}

}  // namespace
