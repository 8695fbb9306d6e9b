// Named notifications between the parts of the program: an observer
// registers for a name, and every Post of that name calls it on the posting
// thread with the payload.  The SDK hands engine events to its main-thread
// hand-off this way, and the windows tell each other about logins and
// reloads.
//
// Any thread may add observers, post and drop tokens.  Observers are called
// in the order they were added, outside the centre's lock, so an observer
// may post, add observers and drop tokens (its own too).  Dropping a token
// waits for that observer's calls running on other threads, so an observer
// must not wait for a thread that is dropping its token.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ZVNotificationCenter;

// Keeps one observer registered.  Dropping it (destructor, Reset or being
// assigned over) removes the observer: no call starts after that, and a call
// running on another thread is waited for, so what the observer uses may be
// freed right afterwards.  A call running on the dropping thread itself
// (the observer drops its own token) is not waited for.
class ZVObserverToken {
 public:
  ZVObserverToken() = default;
  ~ZVObserverToken() { Reset(); }
  ZVObserverToken(ZVObserverToken&& other) noexcept;
  ZVObserverToken& operator=(ZVObserverToken&& other) noexcept;
  ZVObserverToken(const ZVObserverToken&) = delete;
  ZVObserverToken& operator=(const ZVObserverToken&) = delete;

  void Reset();
  [[nodiscard]] bool Active() const { return entry_ != nullptr; }

  struct Shared;
  struct Entry;

 private:
  friend class ZVNotificationCenter;
  ZVObserverToken(std::shared_ptr<Shared> shared, std::shared_ptr<Entry> entry)
      : shared_(std::move(shared)), entry_(std::move(entry)) {}

  // Held so the centre's list outlives the centre while tokens remain.
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Entry> entry_;
};

class ZVNotificationCenter {
 public:
  using Observer = std::function<void(const std::any& payload)>;

  ZVNotificationCenter();
  ~ZVNotificationCenter();
  ZVNotificationCenter(const ZVNotificationCenter&) = delete;
  ZVNotificationCenter& operator=(const ZVNotificationCenter&) = delete;

  // The process-wide centre that the SDK and the windows share.
  static ZVNotificationCenter& Default();

  // Any thread.  The observer is called for every later Post of `name`.
  [[nodiscard]] ZVObserverToken AddObserver(std::string name, Observer observer);

  // Any thread.  Calls every observer of `name` now, on this thread, and
  // returns when they have all returned.  Observers added meanwhile are not
  // called for this post; those removed meanwhile are not called any more.
  void Post(std::string_view name, const std::any& payload = {}) const;

 private:
  std::shared_ptr<ZVObserverToken::Shared> shared_;
};
