#include "sdk/platform/ZVXdgDirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "av_com/comHelper/ZVLog.h"

namespace {

constexpr const char* kProgramFolder = "zvmeeting";
constexpr mode_t kPrivateMode = 0700;

bool IsAbsolute(const std::optional<std::string>& path) {
  return path.has_value() && !path->empty() && path->front() == '/';
}

// $HOME, or the password database's home folder when $HOME is unset or not
// absolute (a service started without a login shell).
std::optional<std::string> HomeDir(const ZVXdgDirs::Environment& environment) {
  std::optional<std::string> home = environment("HOME");
  if (IsAbsolute(home)) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// The base folder from `variable` when it holds an absolute path (the XDG
// rules say a relative one is to be ignored), else home + fallback.
std::string BaseDir(const ZVXdgDirs::Environment& environment, std::string_view variable, const std::string& home,
                    std::string_view fallback) {
  std::optional<std::string> value = environment(variable);
  if (IsAbsolute(value)) return *value;
  return home + "/" + std::string(fallback);
}

// Makes every missing folder of `path` with mode 0700 (the XDG rules ask
// this of folders the program creates), then makes the last one 0700 if it
// was wider.  Parents that exist keep their modes: they are the user's.
bool MakePrivateDir(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
      ZVLog_Printf(0, "ZVXdgDirs mkdir [%s] failed: %s\n", prefix.c_str(), std::strerror(errno));
      return false;
    }
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    ZVLog_Printf(0, "ZVXdgDirs [%s] is not a folder\n", path.c_str());
    return false;
  }
  if ((info.st_mode & 07777) != kPrivateMode && chmod(path.c_str(), kPrivateMode) != 0) {
    ZVLog_Printf(0, "ZVXdgDirs chmod 0700 [%s] failed: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<ZVXdgDirs> ZVXdgDirs::Make() {
  return Make([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::optional<ZVXdgDirs> ZVXdgDirs::Make(const Environment& environment) {
  const std::optional<std::string> home = HomeDir(environment);
  if (!home.has_value()) {
    ZVLog_Printf(0, "ZVXdgDirs: no home folder\n");
    return std::nullopt;
  }
  const std::string home_dir = WithoutTrailingSlashes(*home);
  std::string config = WithoutTrailingSlashes(BaseDir(environment, "XDG_CONFIG_HOME", home_dir, ".config"));
  std::string cache = WithoutTrailingSlashes(BaseDir(environment, "XDG_CACHE_HOME", home_dir, ".cache"));
  config = (config == "/" ? "" : config) + "/" + kProgramFolder;
  cache = (cache == "/" ? "" : cache) + "/" + kProgramFolder;
  if (!MakePrivateDir(config) || !MakePrivateDir(cache)) return std::nullopt;
  return ZVXdgDirs(config + "/", cache + "/");
}
