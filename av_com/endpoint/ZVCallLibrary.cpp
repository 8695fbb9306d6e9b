#include "av_com/endpoint/ZVCallLibrary.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVDataDirs.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/comHelper/ZVSys.h"
#include "av_com/comHelper/ZVText.h"

namespace {

// Calls this thread has entered, over every library: a Close from inside a
// call (a callback that stops its own manager) must not wait for itself.
thread_local int32_t t_entered = 0;

}  // namespace

bool ZVCallLibraryPath(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return false;
  const std::string path = ZVFindCallLibrary(name);
  if (path.empty()) return false;
  const int n = snprintf(out, size, "%s", path.c_str());
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool ZVCallLibraryIsTrusted(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat file_info {};
  if (stat(path, &file_info) != 0) return false;  // missing: the caller logs the load failure
  if (!S_ISREG(file_info.st_mode)) {
    ZVLog_Printf(0, "Call library %s is not a regular file\n", path);
    return false;
  }
  if ((file_info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ZVLog_Printf(0, "Call library %s is writable by others, not loaded\n", path);
    return false;
  }
  std::string dir(path);
  dir.resize(dir.rfind('/') + 1);
  struct stat dir_info {};
  if (stat(dir.c_str(), &dir_info) != 0 || (dir_info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ZVLog_Printf(0, "Call library folder %s is writable by others, not loaded\n", dir.c_str());
    return false;
  }
  return true;
}

void ZVCallCopyText(char* out, size_t size, const char* text) {
  if (out == nullptr || size == 0) return;
  if (text == nullptr) {
    out[0] = '\0';
    return;
  }
  const size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

bool ZVCallSameToken(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  const size_t la = strnlen(a, 127);
  const size_t lb = strnlen(b, 127);
  return la == lb && ZVStrNICmp_C(a, b, la) == 0;
}

bool ZVCallLibrary::OpenInstalled(const char* name, const char* prefix, const char* kind) {
  if (IsOpen()) return true;
  char path[4096] = "";
  if (!ZVCallLibraryPath(name, path, sizeof(path)) || !Open(path)) {
    ZVLog_Printf(0, "%sFailed to load %s dll:%s!\n", prefix, kind, path[0] != '\0' ? path : name);
    return false;
  }
  ZVLog_Printf(0, "%sSuccess to load %s dll:%s!\n", prefix, kind, path);
  return true;
}

bool ZVCallLibrary::Open(const char* path) {
  if (IsOpen()) {
    // Kept loaded by a Close from inside a call: open for calls again.
    std::scoped_lock lock(mutex_);
    closing_ = false;
    return true;
  }
  if (!ZVCallLibraryIsTrusted(path)) return false;
  void* handle = ZVLoadLibrary_C(path);
  if (handle == nullptr) return false;
  {
    std::scoped_lock lock(mutex_);
    closing_ = false;
  }
  handle_.store(handle);
  return true;
}

void* ZVCallLibrary::Symbol(const char* name) const {
  void* handle = handle_.load();
  return handle != nullptr ? ZVGetProcAddress_C(handle, name) : nullptr;
}

bool ZVCallLibrary::Enter() {
  std::scoped_lock lock(mutex_);
  if (closing_ || handle_.load() == nullptr) return false;
  ++users_;
  ++t_entered;
  return true;
}

void ZVCallLibrary::Leave() {
  std::scoped_lock lock(mutex_);
  --users_;
  --t_entered;
  if (users_ <= 0) idle_.notify_all();
}

void ZVCallLibrary::Close() {
  void* handle = nullptr;
  {
    std::unique_lock lock(mutex_);
    if (handle_.load() == nullptr) return;
    closing_ = true;
    // Calls of this very thread cannot end while it waits here.
    const int32_t own = t_entered;
    idle_.wait(lock, [&]() ZV_REQUIRES(mutex_) { return users_ <= own; });
    if (users_ > 0) {
      // Stopped from inside one of the library's own calls: unmapping now
      // would pull the code from under this thread's stack.  The library
      // stays loaded, closed to new calls.
      ZVLog_Printf(0, "Call library stopped from inside a call, kept loaded\n");
      return;
    }
    handle = handle_.exchange(nullptr);
  }
  ZVFreeLibrary_C(handle);
}
