/*
 * Tests that ZVXdgDirs::Make picks its config and cache folders from a lookup function rather than
 * the process environment, creates them with mode 0700, and fails when a folder is a file.
 * EnvironmentOf turns a map into that lookup, so each case sets HOME and the XDG values exactly,
 * and ModeOf reads back the permission bits.
 */
#include "sdk/platform/ZVXdgDirs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ZvTempDir.h"

namespace {

// A failed stat gives 0, so a folder that was never made fails the 0700 checks instead of
// crashing; the mask keeps the permission and special bits and drops the file-type bits.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

ZVXdgDirs::Environment EnvironmentOf(const std::map<std::string, std::string>& values) {
  // The map is captured by value, so the lookup outlives the temporary map passed in; a name
  // missing from it reads as unset (nullopt), which differs from a name set to "".
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ZVXdgDirs, FoldersFollowTheEnvironment) {
  ZvTempDir temp;
  const std::string t = temp.path().string();
  struct Row {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string config;
    std::string cache;
  };
  // Relative and empty XDG values fall back to HOME, and each path ends in one slash: a HOME of
  // t/h5/ gives t/h5/.cache/zvmeeting/, not a doubled slash.
  const Row rows[] = {
      {"defaults under HOME", {{"HOME", t + "/h1"}}, t + "/h1/.config/zvmeeting/", t + "/h1/.cache/zvmeeting/"},
      {"both set",
       {{"HOME", t + "/h2"}, {"XDG_CONFIG_HOME", t + "/cfg"}, {"XDG_CACHE_HOME", t + "/cch"}},
       t + "/cfg/zvmeeting/",
       t + "/cch/zvmeeting/"},
      {"relative values are ignored",
       {{"HOME", t + "/h3"}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"XDG_CACHE_HOME", "./cch"}},
       t + "/h3/.config/zvmeeting/",
       t + "/h3/.cache/zvmeeting/"},
      {"empty values are ignored",
       {{"HOME", t + "/h4"}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}},
       t + "/h4/.config/zvmeeting/",
       t + "/h4/.cache/zvmeeting/"},
      {"trailing slashes do not double",
       {{"HOME", t + "/h5/"}, {"XDG_CONFIG_HOME", t + "/c5//"}},
       t + "/c5/zvmeeting/",
       t + "/h5/.cache/zvmeeting/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make(EnvironmentOf(row.environment));
    ASSERT_TRUE(dirs.has_value());
    EXPECT_EQ(dirs->ConfigDir(), row.config);
    EXPECT_EQ(dirs->CacheDir(), row.cache);
    // Checking the mode of the expected path also proves Make created the folder there, since a
    // missing one reads as 0.
    EXPECT_EQ(ModeOf(row.config), 0700u);
    EXPECT_EQ(ModeOf(row.cache), 0700u);
  }
}

TEST(ZVXdgDirs, ExistingFoldersAreTightenedAndParentsKeepTheirModes) {
  ZvTempDir temp;
  const std::string config_home = temp.Sub("config");
  std::filesystem::create_directories(config_home + "/zvmeeting");
  // Both folders start at 0755, so the checks below can show that only the zvmeeting folder is
  // tightened.
  chmod(config_home.c_str(), 0755);
  chmod((config_home + "/zvmeeting").c_str(), 0755);
  std::ofstream(config_home + "/zvmeeting/aclient.dat") << "[Options]\n";

  const auto dirs = ZVXdgDirs::Make(EnvironmentOf({{"HOME", temp.Sub("home")}, {"XDG_CONFIG_HOME", config_home}}));
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(ModeOf(config_home + "/zvmeeting"), 0700u);
  EXPECT_EQ(ModeOf(config_home), 0755u) << "the user's own folder is left as it is";
  EXPECT_TRUE(std::filesystem::exists(config_home + "/zvmeeting/aclient.dat")) << "contents are kept";
  // With XDG_CACHE_HOME unset, the cache falls back to HOME/.cache, which the test never created,
  // so Make has to create it.
  EXPECT_EQ(ModeOf(temp.Sub("home/.cache")), 0700u) << "missing parents are made private";
}

TEST(ZVXdgDirs, FailsWhenTheFolderIsAFile) {
  ZvTempDir temp;
  std::filesystem::create_directories(temp.Sub("cache"));
  // A regular file sits where Make would put the cache folder.
  std::ofstream(temp.Sub("cache/zvmeeting")) << "not a folder";
  EXPECT_FALSE(
      ZVXdgDirs::Make(EnvironmentOf({{"HOME", temp.Sub("home")}, {"XDG_CACHE_HOME", temp.Sub("cache")}})).has_value());
}

TEST(ZVXdgDirs, WithoutHomeTheAccountsHomeFolderIsUsed) {
  ZvTempDir temp;
  // HOME unset: the password database names the folder.  Both XDG values
  // are given so the test writes only under its own folder.
  const auto dirs =
      ZVXdgDirs::Make(EnvironmentOf({{"XDG_CONFIG_HOME", temp.Sub("c")}, {"XDG_CACHE_HOME", temp.Sub("k")}}));
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(dirs->ConfigDir(), temp.Sub("c") + "/zvmeeting/");
}

}  // namespace
