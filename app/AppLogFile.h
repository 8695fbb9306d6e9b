// Where the desktop client's log goes.  The engine logs several lines a
// second in a room; a user who started the client from a terminal wants
// that terminal for warnings and errors, and whoever debugs wants every
// line.  So every engine line (ZVLog) and every Qt message goes to the log
// file zvmeeting.log in the cache folder ($XDG_CACHE_HOME/zvmeeting, 0600;
// moved to zvmeeting.log.1 once it passes the rotation size, so the two
// together stay under twice that size); the terminal (standard error) gets
// Qt's warnings, errors and fatal messages only, unless verbose: then every
// line goes to the terminal as well (engine lines to standard output, as
// without the file).
//
// The program's main calls ZVApp_VerboseWanted (or its own command-line
// parser decides) and then Install, once, before the engine logs; the hooks
// are process-wide and stay until Uninstall.  Any thread may log meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include <QStringList>

// 4 MiB: a day of room use at a few lines a second, small enough to mail.
inline constexpr uint64_t kAppLogRotateBytes = 4u * 1024u * 1024u;
inline constexpr const char* kAppLogFileName = "zvmeeting.log";
// Set to anything but "" or "0", the same as "--verbose".
inline constexpr const char* kAppLogVerboseVariable = "ZVMEETING_VERBOSE";

// Whether the user asked for every log line on the terminal: "--verbose"
// among the arguments or the environment variable set.
bool ZVApp_VerboseWanted(const QStringList& arguments);

class AppLogFile {
 public:
  struct Options {
    // The folder of the log file, ending in "/" (the cache folder).
    std::string folder;
    bool verbose = false;
    uint64_t rotateBytes = kAppLogRotateBytes;
  };

  // Opens (appends to) the file and installs the hooks.  False, with one
  // line on standard error, when the file cannot be opened: the log then
  // stays on the terminal as before.
  static bool Install(const Options& options);
  // Restores the terminal and closes the file.
  static void Uninstall();
  // The file's path while installed, else empty.
  static std::string Path();
};
