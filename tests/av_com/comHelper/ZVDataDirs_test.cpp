/*
 * Checks ZVDataDirs, which builds an ordered list of data folders from a program folder, the
 * executable's folder and an environment lookup. The order is the program folder, then the user
 * config folder from XDG_CONFIG_HOME or HOME/.config, then a share folder beside the executable
 * folder's parent, then each XDG_DATA_DIRS entry. Every folder after the first gets the
 * application subfolder.
 */
#include "av_com/comHelper/ZVDataDirs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(ZVDataDirs, ProgramFolderThenUserThenInstalledThenDataDirs) {
  struct Row {
    const char* name;
    std::string program_dir;
    std::string executable_dir;
    std::map<std::string, std::string> environment;
    std::vector<std::string> dirs;
  };
  // If XDG_DATA_DIRS is unset, /usr/local/share and /usr/share are used. Relative entries, empty
  // entries and repeats are dropped. A relative XDG_CONFIG_HOME falls back to HOME, and with no
  // HOME there is no user folder.
  const Row rows[] = {
      {"installed program, defaults",
       "/opt/zv/bin/",
       "/opt/zv/bin/",
       {{"HOME", "/home/ann"}},
       {"/opt/zv/bin/", "/home/ann/.config/zvmeeting/", "/opt/zv/share/zvmeeting/", "/usr/local/share/zvmeeting/",
        "/usr/share/zvmeeting/"}},
      {"XDG variables set, repeats and relative folders left out",
       "/usr/bin/",
       "/usr/bin/",
       {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_DIRS", "/usr/share:rel/dir::/data/"}},
       {"/usr/bin/", "/cfg/zvmeeting/", "/usr/share/zvmeeting/", "/data/zvmeeting/"}},
      {"relative XDG_CONFIG_HOME falls back to HOME",
       "/b/app/",
       "/b/app/",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_DIRS", "/d"}},
       {"/b/app/", "/h/.config/zvmeeting/", "/b/share/zvmeeting/", "/d/zvmeeting/"}},
      {"a tool's program folder, no home",
       "/tmp/conf/",
       "/b/tools/",
       {{"XDG_DATA_DIRS", "/d"}},
       {"/tmp/conf/", "/b/share/zvmeeting/", "/d/zvmeeting/"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row's map is looked up in place of the process environment; a name missing from the map
    // reads as unset.
    const auto environment = [&r](std::string_view name) -> std::optional<std::string> {
      const auto it = r.environment.find(std::string(name));
      if (it == r.environment.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ZVDataDirs(r.program_dir, r.executable_dir, environment), r.dirs);
  }
}

}  // namespace
