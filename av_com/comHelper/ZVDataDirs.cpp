/*
 * Computes the ordered, deduplicated search folders for shipped files and looks names up in them.
 * ZVDataDirs takes the program folder, the executable's folder and an environment lookup as
 * inputs, which the no-argument form fills from this process. The two finders return the first
 * regular file found, or the program folder's path when none exists.
 */
#include "av_com/comHelper/ZVDataDirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "av_com/comHelper/ZVPath.h"

namespace {

constexpr std::string_view kFolderName = "zvmeeting/";

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir;
}

bool IsAbsolute(const std::string& dir) { return !dir.empty() && dir.front() == '/'; }

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder of the executable itself (not the one a tool may have set as
// the program folder), ending in "/"; empty when it cannot be read.
std::string ExecutableDir() {
  char target[4096];
  // readlink writes no terminating NUL, so the string is built from the count n. A result of 0 or
  // -1 means nothing usable was read.
  const ssize_t n = readlink("/proc/self/exe", target, sizeof(target) - 1);
  if (n <= 0) return {};
  const std::string path(target, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "P/" for an executable in "P/bin/" (any last folder name: a build tree
// has none of the installed files there, so nothing is found by mistake).
std::string PrefixOf(const std::string& executable_dir) {
  if (executable_dir.size() < 2) return {};
  // The search starts before the trailing slash: "/opt/x/bin/" finds the slash before "bin" and
  // gives "/opt/x/". "/" and "" give empty.
  const size_t slash = executable_dir.rfind('/', executable_dir.size() - 2);
  return slash == std::string::npos ? std::string() : executable_dir.substr(0, slash + 1);
}

std::string ProgramDir() {
  // The buffer starts zeroed, so it reads as empty if nothing is written into it.
  char dir[kZVPathMax] = {};
  ZVGetModuleDir_C(dir, sizeof dir);
  return dir;
}

std::optional<std::string> ProcessEnvironment(std::string_view name) {
  // getenv needs a NUL-terminated name, which a string_view need not carry, hence the copy.
  const char* value = getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<std::string> ZVDataDirs(const std::string& program_dir, const std::string& executable_dir,
                                    const ZVEnvLookup& environment) {
  std::vector<std::string> dirs;
  const auto add = [&dirs](const std::string& dir) {
    // Relative or empty folders are dropped, and a folder already listed keeps its first, earlier
    // position.
    if (IsAbsolute(dir) && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  };
  add(WithSlash(program_dir));

  std::string config = environment("XDG_CONFIG_HOME").value_or("");
  // A relative XDG_CONFIG_HOME is ignored like an unset one. With no absolute HOME either, this
  // step adds nothing.
  if (!IsAbsolute(config)) {
    const std::string home = environment("HOME").value_or("");
    config = IsAbsolute(home) ? WithSlash(home) + ".config" : std::string();
  }
  if (!config.empty()) add(WithSlash(config) + std::string(kFolderName));

  const std::string prefix = PrefixOf(executable_dir);
  if (!prefix.empty()) add(prefix + "share/" + std::string(kFolderName));

  std::string data_dirs = environment("XDG_DATA_DIRS").value_or("");
  // An empty value counts as unset and falls back to the default list.
  if (data_dirs.empty()) data_dirs = "/usr/local/share/:/usr/share/";
  // Using <= also visits the piece after a trailing colon. "/a::/b" yields "/a", "" and "/b", and
  // the empty piece fails IsAbsolute.
  for (size_t start = 0; start <= data_dirs.size();) {
    size_t end = data_dirs.find(':', start);
    if (end == std::string::npos) end = data_dirs.size();
    const std::string dir = data_dirs.substr(start, end - start);
    if (IsAbsolute(dir)) add(WithSlash(dir) + std::string(kFolderName));
    start = end + 1;
  }
  return dirs;
}

std::vector<std::string> ZVDataDirs() { return ZVDataDirs(ProgramDir(), ExecutableDir(), &ProcessEnvironment); }

std::string ZVFindDataFile(std::string_view name) {
  const std::vector<std::string> dirs = ZVDataDirs();
  for (const std::string& dir : dirs) {
    const std::string path = dir + std::string(name);
    if (IsRegularFile(path)) return path;
  }
  return ProgramDir() + std::string(name);
}

std::string ZVFindCallLibrary(std::string_view name) {
  const std::string program_dir = ProgramDir();
  // beside is empty when the program folder is unknown, which makes the returned fallback empty
  // too.
  const std::string beside = program_dir.empty() ? std::string() : program_dir + "lib/" + std::string(name);
  if (!beside.empty() && IsRegularFile(beside)) return beside;
  const std::string prefix = PrefixOf(ExecutableDir());
  if (!prefix.empty()) {
    const std::string installed = prefix + "lib/zvmeeting/" + std::string(name);
    if (IsRegularFile(installed)) return installed;
  }
  return beside;
}
