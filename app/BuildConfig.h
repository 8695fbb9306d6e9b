// The build's read-only settings, compiled in as :/set.ini (the CMake
// option ZV_IP_BUILD decides them).  Read each time they are needed; tests
// put another file in its place.
//
// GUI thread only.
#pragma once

#include <QString>

class BuildConfig {
 public:
  // "IsThereIP": "YES" in an IP build, "NO" otherwise; empty when the file
  // lacks the key.
  static QString isThereIP();
  // Reads the key from this INI file instead; an empty path restores the
  // compiled-in one.
  static void setSourceForTesting(const QString& path);
};
