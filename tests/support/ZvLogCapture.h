// Collects the log lines written while it lives, for tests that check them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVLog.h"

class ZvLogCapture {
 public:
  ZvLogCapture() {
    {
      std::scoped_lock lock(ActiveMutex());
      Active() = this;
    }
    ZVLog_SetConsoleHook(&ZvLogCapture::Hook);
  }
  // Socket and worker threads may still be logging while the capture goes
  // away; taking the same lock as the hook keeps them off a dead object.
  ~ZvLogCapture() {
    ZVLog_SetConsoleHook(nullptr);
    std::scoped_lock lock(ActiveMutex());
    Active() = nullptr;
  }
  ZvLogCapture(const ZvLogCapture&) = delete;
  ZvLogCapture& operator=(const ZvLogCapture&) = delete;

  std::vector<std::string> Lines() {
    std::scoped_lock lock(mutex_);
    return lines_;
  }
  // Whether any line holds the text.
  bool Contains(const std::string& text) {
    std::scoped_lock lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    lines_.clear();
  }

 private:
  static ZvLogCapture*& Active() {
    static ZvLogCapture* active = nullptr;
    return active;
  }
  static std::mutex& ActiveMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static void Hook(const char* line, size_t length) {
    std::scoped_lock active_lock(ActiveMutex());
    if (ZvLogCapture* self = Active()) {
      std::scoped_lock lock(self->mutex_);
      self->lines_.emplace_back(line, length);
    }
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};
