/*
 * Thin POSIX wrappers for descriptors, the open-file limit, errno and shared libraries; most
 * return 1 or 0, or a pointer or null, and setrlimit and dlopen failures are logged. None keeps
 * state of its own.
 */
#include "av_com/comHelper/ZVSys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "av_com/comHelper/ZVLog.h"

void ZVCloseHandle_C(int descriptor) {
  // Descriptor 0 stands for no handle, so standard input is never closed through this call.
  if (descriptor != 0) ::close(descriptor);
}

int ZVSetMaxOpenFiles_C() {
  constexpr rlim_t kWanted = 65536;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t target = kWanted;
  // E.g. a hard limit of 4096 makes the target 4096, and a soft limit of 1024 is then raised to
  // it.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < target) target = limit.rlim_max;
  // Only ever raise: a process that already has more keeps it.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) return 1;
  if (limit.rlim_cur == RLIM_INFINITY) return 1;
  limit.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    ZVLog_Printf(0, "ZVSetMaxOpenFiles_C setrlimit failed errno[%d]\n", errno);
    return 0;
  }
  return 1;
}

int ZVSetNonBlocking_C(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL, 0);
  if (flags < 0) return 0;
  // Only a failed read of the flags gives 0; the result of the set is not looked at.
  fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  return 1;
}

int ZVSetBlocking_C(int socket) {
  int off = 0;
  ioctl(socket, FIONBIO, &off);
  return 1;
}

int ZVGetLastError_C() { return errno; }

void* ZVLoadLibrary_C(const char* path) {
  if (path == nullptr) return nullptr;
  void* library = dlopen(path, RTLD_LAZY);
  if (library == nullptr) {
    // dlerror reports the last dl failure of this thread and can be null, hence the fallback text.
    const char* why = dlerror();
    ZVLog_Printf(0, "ZVLoadLibrary_C %s failed: %s\n", path, why != nullptr ? why : "?");
  }
  return library;
}

void* ZVGetProcAddress_C(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  // dlsym also gives null when the symbol is not found.
  return dlsym(library, name);
}

void ZVFreeLibrary_C(void* library) {
  if (library != nullptr) dlclose(library);
}
