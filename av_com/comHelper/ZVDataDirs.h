// Where a program finds the files shipped with it (the deployment settings
// ZVSDKConfig.dat, aclient.dat, netcfg.dat and app.ini; the call
// libraries).  In a build tree they lie beside the program; once installed
// the program sits in P/bin and they in P/share/zvmeeting and
// P/lib/zvmeeting, and a user can put an own copy of a settings file in
// $XDG_CONFIG_HOME/zvmeeting.  The search order, first found wins:
//   1. the program folder (ZVGetModuleDir_C: the executable's folder, or
//      the one a tool set with ZVSetModuleDir_C);
//   2. $XDG_CONFIG_HOME/zvmeeting (default ~/.config/zvmeeting);
//   3. P/share/zvmeeting, P being the folder above the executable's own
//      (so a program installed with any prefix finds its own files);
//   4. each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share)
//      with "/zvmeeting" appended, in order.
// Only absolute folders count (the XDG rules ignore relative ones).
//
// Any thread; reads the environment and the file system only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Looks up one environment variable; nullopt when it is not set.
using ZVEnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The folders of the order above, each ending in "/", without repeats.
// program_dir and executable_dir end in "/" (either may be empty).
std::vector<std::string> ZVDataDirs(const std::string& program_dir, const std::string& executable_dir,
                                    const ZVEnvLookup& environment);
// The same for this process.
std::vector<std::string> ZVDataDirs();

// The first folder's file of that name that exists as a regular file; when
// none does, the program folder's path, so a caller's message names where
// the file was expected first.
std::string ZVFindDataFile(std::string_view name);

// The call library of that name: "lib/<name>" in the program folder, else
// P/lib/zvmeeting/<name> beside an installed program; when neither exists
// the program folder's path (empty when that folder is unknown).  The
// caller still checks that the file is safe to load.
std::string ZVFindCallLibrary(std::string_view name);
