/*
 * Implements the path and file helpers of ZVPath.h on POSIX calls: splitting at the last slash or
 * backslash, creating a directory one prefix at a time, deleting, testing size and copying through
 * stdio. Failures give a 0 result, some with a ZVLog_Printf line. The program folder is either the
 * string stored by ZVSetModuleDir_C under g_module_dir_lock or, when that is empty, the directory
 * of the /proc/<pid>/exe link, read anew on each call.
 */
#include "av_com/comHelper/ZVPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// Cuts length to out_size - 1 so the text and its terminator always fit; e.g. length 10 into
// out_size 4 copies three bytes and a NUL.
void CopyBounded(char* out, size_t out_size, const char* text, size_t length) {
  if (out == nullptr || out_size == 0) return;
  if (length >= out_size) length = out_size - 1;
  memcpy(out, text, length);
  out[length] = '\0';
}

// Returns the rightmost '/' or '\\', or null when there is neither; both path splitters cut there.
const char* LastSeparator(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p;
  }
  return last;
}

// stat follows symbolic links, so a link to a directory counts as a directory.
bool IsDirectory(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void ZVConvertSlash_C(char* path) {
  if (path == nullptr) return;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

void ZVGetFileDir_C(const char* path, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return;
  out[0] = '\0';
  if (path == nullptr) return;
  const char* last = LastSeparator(path);
  // The + 1 keeps the separator in the output: "a/b.txt" gives "a/".
  if (last != nullptr) CopyBounded(out, out_size, path, static_cast<size_t>(last - path) + 1);
}

void ZVGetFileName_C(const char* path, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return;
  out[0] = '\0';
  if (path == nullptr) return;
  const char* last = LastSeparator(path);
  const char* name = last != nullptr ? last + 1 : path;
  CopyBounded(out, out_size, name, strlen(name));
}

int ZVCreateDirectory_C(const char* path, unsigned mode) {
  if (path == nullptr || path[0] == '\0') return 0;
  const size_t length = strlen(path);
  if (length >= kZVPathMax) {
    ZVLog_Printf(0, "ZVCreateDirectory_C path too long [%zu]\n", length);
    return 0;
  }
  std::string work(path);
  for (char& c : work) {
    if (c == '\\') c = '/';
  }
  // The added slash makes the loop below stop after the last component too, so "/tmp/x" yields the
  // prefixes "/tmp" and "/tmp/x".
  if (work.back() != '/') work.push_back('/');
  // Starting at 1 skips a leading root slash; a prefix ending in '.', '/' or ':' (the "." of
  // "./a", a doubled slash) is never passed to mkdir.
  for (size_t i = 1; i < work.size(); ++i) {
    if (work[i] != '/') continue;
    const char before = work[i - 1];
    if (before == '.' || before == '/' || before == ':') continue;
    const std::string prefix = work.substr(0, i);
    // An existing directory is the usual answer here, so errors are not
    // reported one by one; the final check below decides.
    mkdir(prefix.c_str(), static_cast<mode_t>(mode));
  }
  return IsDirectory(work.c_str()) ? 1 : 0;
}

int ZVDeleteFile_C(char* path) {
  if (path == nullptr) return 0;
  // The caller's own buffer is rewritten, so the caller sees the converted path afterwards.
  ZVConvertSlash_C(path);
  return unlink(path) == 0 ? 1 : 0;
}

int ZVFileHasData_C(const char* path) {
  if (path == nullptr) return 0;
  struct stat st {};
  return stat(path, &st) == 0 && st.st_size != 0 ? 1 : 0;
}

int ZVCopyFile_C(const char* source, const char* destination, unsigned mode) {
  if (source == nullptr || destination == nullptr) return 0;
  FILE* in = fopen(source, "rb");
  if (in == nullptr) {
    ZVLog_Printf(0, "The file '%s' can not be opened! \n", source);
    return 0;
  }
  const int fd = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  // An existing destination keeps its old mode through O_CREAT, and a new one
  // loses the umask's bits; an explicit mode is set before any byte is written.
  if (fd >= 0 && mode != kZVCopyFollowUmask && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    ZVLog_Printf(0, "The file '%s' can not be given mode %o\n", destination, mode);
    close(fd);
    fclose(in);
    return 0;
  }
  // fdopen owns the descriptor only when it succeeds, so on failure the descriptor is closed here
  // by hand.
  FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (out == nullptr && fd >= 0) close(fd);
  if (out == nullptr) {
    ZVLog_Printf(0, "The file '%s' can not be opened! \n", destination);
    fclose(in);
    return 0;
  }
  char block[1024];
  int ok = 1;
  for (;;) {
    const size_t n = fread(block, 1, sizeof(block), in);
    // Zero bytes means end of file or a read error; ferror below tells the two apart.
    if (n == 0) break;
    if (fwrite(block, 1, n, out) != n) {
      ZVLog_Printf(0, "Write to file '%s' failed!\n", destination);
      ok = 0;
      break;
    }
  }
  if (ferror(in)) ok = 0;
  fclose(in);
  // fclose flushes buffered output, so a short write can first show up here.
  if (fclose(out) != 0 && ok) {
    ZVLog_Printf(0, "Write to file '%s' failed!\n", destination);
    ok = 0;
  }
  return ok;
}

namespace {

ZVMutex g_module_dir_lock;
std::string g_module_dir ZV_GUARDED_BY(g_module_dir_lock);  // empty: the executable's folder

}  // namespace

void ZVSetModuleDir_C(const char* directory) {
  std::string value = directory != nullptr ? directory : "";
  if (!value.empty() && value.back() != '/' && value.back() != '\\') value.push_back('/');
  // The string is built before the lock is taken, so only the move happens while holding it.
  std::scoped_lock lock(g_module_dir_lock);
  g_module_dir = std::move(value);
}

void ZVGetModuleDir_C(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  {
    std::scoped_lock lock(g_module_dir_lock);
    if (!g_module_dir.empty()) {
      if (g_module_dir.size() >= size) {
        ZVLog_Printf(0, "ZVGetModuleDir_C directory longer than %zu bytes\n", size);
        return;
      }
      memcpy(buffer, g_module_dir.c_str(), g_module_dir.size() + 1);
      return;
    }
  }
  // No folder was set: the directory comes from the executable's link, read again on every call.
  char link[64];
  snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
  char target[4096];
  // readlink does not terminate its output; one byte is held back for the NUL written below.
  const ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0) return;
  target[n] = '\0';
  char* last = strrchr(target, '/');
  if (last == nullptr) return;
  // Cutting after the last slash keeps the slash, so "/opt/app/bin" becomes "/opt/app/" and length
  // is 9.
  last[1] = '\0';
  const size_t length = static_cast<size_t>(last - target) + 1;
  if (length >= size) {
    ZVLog_Printf(0, "ZVGetModuleDir_C directory longer than %zu bytes\n", size);
    return;
  }
  // length + 1 copies the terminator too; every earlier return leaves the buffer as it was.
  memcpy(buffer, target, length + 1);
}
