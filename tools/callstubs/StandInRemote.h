// The far side of a call, played by a thread of the stand-in library: work
// is scheduled a number of milliseconds ahead and runs on that thread, as a
// real call library would report from its own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

class StandInRemote {
 public:
  StandInRemote() = default;
  ~StandInRemote() { Stop(); }
  StandInRemote(const StandInRemote&) = delete;
  StandInRemote& operator=(const StandInRemote&) = delete;

  void Start() {
    std::scoped_lock lock(mutex_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }

  // Joins the thread and drops whatever was still scheduled, so no callback
  // runs once the caller (the library's stop function) returns.
  void Stop() {
    std::thread thread;
    {
      std::scoped_lock lock(mutex_);
      stop_ = true;
      work_.clear();
      thread = std::move(thread_);
    }
    wake_.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stopped from its own callback: it ends after it
    } else {
      thread.join();
    }
  }

  // Runs fn on the remote's thread after delay_ms; work due at the same
  // moment runs in the order it was scheduled.
  void After(int32_t delay_ms, std::function<void()> fn) {
    {
      std::scoped_lock lock(mutex_);
      if (stop_ || !thread_.joinable()) return;
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
      work_.emplace(std::make_pair(due, next_++), std::move(fn));
    }
    wake_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (work_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = work_.begin();
      // A copy: the entry may be dropped while this thread waits.
      const auto due = first->first.first;
      if (due > std::chrono::steady_clock::now()) {
        wake_.wait_until(lock, due);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      work_.erase(first);
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::function<void()>> work_;
  uint64_t next_ = 0;
  bool stop_ = false;
  std::thread thread_;
};
