// Loading of the external call libraries and the guard that keeps a library
// mapped while any thread is inside one of its functions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "av_com/comHelper/ZVMutex.h"

// The library's path: the program's own folder, "lib/", then the name; for
// an installed program P/lib/zvmeeting/ (ZVFindCallLibrary).  The folder
// is where the program was installed, never a folder a user writes to, and
// a path with a slash keeps dlopen from searching LD_LIBRARY_PATH or the
// system folders.  False when the path does not fit.
bool ZVCallLibraryPath(const char* name, char* out, size_t size);

// Whether the file may be loaded: a regular file that neither it nor its
// folder lets group or others write, so nobody but the installer can swap the
// code in.  Logs the reason when not.
bool ZVCallLibraryIsTrusted(const char* path);

// Copies at most size - 1 bytes of text (null taken as empty) and always
// terminates.  Library texts pass through here so none is read past its
// bound nor written past ours.
void ZVCallCopyText(char* out, size_t size, const char* text);

// Case-insensitive comparison of two tokens within their 127-character bound.
bool ZVCallSameToken(const char* a, const char* b);

// One loaded call library.  Open and Close are the owner's (StartManager and
// StopManager); any thread may call into the library between an Enter that
// returned true and its Leave.  Close waits for those calls to end before the
// library is unmapped, so no thread is ever left in unmapped code.
class ZVCallLibrary {
 public:
  ZVCallLibrary() = default;
  ~ZVCallLibrary() { Close(); }
  ZVCallLibrary(const ZVCallLibrary&) = delete;
  ZVCallLibrary& operator=(const ZVCallLibrary&) = delete;

  // Loads the file at path after the trust check; false (logged) on failure.
  bool Open(const char* path);
  bool IsOpen() const { return handle_.load() != nullptr; }
  // Opens name from the program's lib folder unless already open, logging
  // "<prefix>Failed to load <kind> dll:<path>!" or "<prefix>Success to load
  // <kind> dll:<path>!" as the managers report it.
  bool OpenInstalled(const char* name, const char* prefix, const char* kind);
  // A function's address, or null when the library lacks it.
  void* Symbol(const char* name) const;
  // Stops new calls, waits for calls in flight (other than the caller's
  // own), then unloads.
  void Close();

  // Enter returns false once Close has begun; a true Enter needs its Leave.
  bool Enter();
  void Leave();

  // Scope form of Enter/Leave.
  class Use {
   public:
    explicit Use(ZVCallLibrary& library) : library_(library), ok_(library.Enter()) {}
    ~Use() {
      if (ok_) library_.Leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    ZVCallLibrary& library_;
    bool ok_;
  };

 private:
  std::atomic<void*> handle_{nullptr};
  ZVMutex mutex_;
  ZVCondition idle_;
  int32_t users_ ZV_GUARDED_BY(mutex_) = 0;
  bool closing_ ZV_GUARDED_BY(mutex_) = false;
};
