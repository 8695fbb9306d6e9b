// The far side of a call, played by a thread of the stand-in library: work
// is scheduled a number of milliseconds ahead and runs on that thread, as a
// real call library would report from its own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVMutex.h"

class StandInRemote {
 public:
  StandInRemote() = default;
  ~StandInRemote() { Stop(); }
  StandInRemote(const StandInRemote&) = delete;
  StandInRemote& operator=(const StandInRemote&) = delete;

  void Start() {
    std::scoped_lock lock(mutex_);
    if (thread_.joinable()) return;
    (void)ZVStartThread(&thread_, [this](std::stop_token st) { Run(st); });
  }

  // Joins the thread and drops whatever was still scheduled, so no callback
  // runs once the caller (the library's stop function) returns.  Stopped
  // from its own callback, the thread ends after that callback.
  void Stop() {
    std::jthread thread;
    {
      std::scoped_lock lock(mutex_);
      work_.clear();
      thread = std::move(thread_);
    }
    ZVStopThread(&thread);
  }

  // Runs fn on the remote's thread after delay_ms; work due at the same
  // moment runs in the order it was scheduled.
  void After(int32_t delay_ms, std::function<void()> fn) {
    {
      std::scoped_lock lock(mutex_);
      if (!thread_.joinable()) return;
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
      work_.emplace(std::make_pair(due, next_++), std::move(fn));
    }
    wake_.notify_all();
  }

 private:
  void Run(const std::stop_token& st) {
    std::unique_lock lock(mutex_);
    while (!st.stop_requested()) {
      if (work_.empty()) {
        wake_.wait(lock, st, [this] { return !work_.empty(); });
        continue;
      }
      auto first = work_.begin();
      // A copy: the entry may be dropped while this thread waits.
      const auto due = first->first.first;
      if (due > std::chrono::steady_clock::now()) {
        // New work (maybe due earlier) or a clear ends the wait too.
        const uint64_t scheduled = next_;
        wake_.wait_until(lock, st, due, [&] { return next_ != scheduled || work_.empty(); });
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      work_.erase(first);
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  ZVMutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::function<void()>> work_;
  uint64_t next_ = 0;
  std::jthread thread_;  // last: stopped and joined before the members it uses die
};
