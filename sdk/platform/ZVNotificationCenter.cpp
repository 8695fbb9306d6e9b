/*
 * Delivers named notifications through one Shared map of name to entries, held by the centre and
 * by every token. AddObserver appends an Entry and returns a token owning it. Post copies the
 * name's list, then calls each live entry outside the map lock, recording its thread in callers
 * meanwhile. Reset unlinks the entry, marks it removed and waits until only its own thread is
 * still calling.
 */
#include "sdk/platform/ZVNotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

#include "av_com/comHelper/ZVMutex.h"

// One registered observer.  `callers` lists the threads now inside the
// observer, so a removal can wait for the others and not for itself.
struct ZVObserverToken::Entry {
  std::string name;
  ZVNotificationCenter::Observer observer;
  ZVMutex lock;
  ZVCondition calls_ended;
  bool removed ZV_GUARDED_BY(lock) = false;
  std::vector<std::thread::id> callers ZV_GUARDED_BY(lock);
};

// The observer lists, shared by the centre and its tokens.
struct ZVObserverToken::Shared {
  ZVMutex lock;
  std::map<std::string, std::vector<std::shared_ptr<Entry>>, std::less<>> observers ZV_GUARDED_BY(lock);
};

ZVObserverToken::ZVObserverToken(ZVObserverToken&& other) noexcept
    : shared_(std::move(other.shared_)), entry_(std::move(other.entry_)) {}

// The observer held here is removed and its calls waited for before another's is taken; assigning
// to itself changes nothing.
ZVObserverToken& ZVObserverToken::operator=(ZVObserverToken&& other) noexcept {
  if (this != &other) {
    Reset();
    shared_ = std::move(other.shared_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void ZVObserverToken::Reset() {
  if (entry_ == nullptr) return;
  // Moved out first, so the token is inactive during the wait and a nested Reset returns at once.
  const std::shared_ptr<Entry> entry = std::move(entry_);
  const std::shared_ptr<Shared> shared = std::move(shared_);
  {
    std::scoped_lock lock(shared->lock);
    auto it = shared->observers.find(entry->name);
    if (it != shared->observers.end()) {
      std::erase(it->second, entry);
      // Dropping an empty list lets Post for that name return early.
      if (it->second.empty()) shared->observers.erase(it);
    }
  }
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(entry->lock);
  // A Post holding an older copy of the list checks this flag and skips the entry.
  entry->removed = true;
  // With callers {A, self} this waits for A's call to end; with {self} alone, the observer is
  // dropping its own token mid-call and it returns.
  entry->calls_ended.wait(lock, [&]() ZV_REQUIRES(entry->lock) {
    return std::all_of(entry->callers.begin(), entry->callers.end(),
                       [&](std::thread::id caller) { return caller == self; });
  });
}

ZVNotificationCenter::ZVNotificationCenter() : shared_(std::make_shared<ZVObserverToken::Shared>()) {}

ZVNotificationCenter::~ZVNotificationCenter() = default;

ZVNotificationCenter& ZVNotificationCenter::Default() {
  static ZVNotificationCenter center;
  return center;
}

ZVObserverToken ZVNotificationCenter::AddObserver(std::string name, Observer observer) {
  auto entry = std::make_shared<ZVObserverToken::Entry>();
  // Copied, since name itself becomes the map key below.
  entry->name = name;
  entry->observer = std::move(observer);
  {
    std::scoped_lock lock(shared_->lock);
    shared_->observers[std::move(name)].push_back(entry);
  }
  return ZVObserverToken(shared_, std::move(entry));
}

void ZVNotificationCenter::Post(std::string_view name, const std::any& payload) const {
  std::vector<std::shared_ptr<ZVObserverToken::Entry>> targets;
  {
    std::scoped_lock lock(shared_->lock);
    auto it = shared_->observers.find(name);
    if (it == shared_->observers.end()) return;
    // The copied pointers keep entries alive even if their tokens reset during the calls.
    targets = it->second;
  }
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& entry : targets) {
    {
      std::scoped_lock lock(entry->lock);
      if (entry->removed) continue;
      // Checked and recorded under one lock: Reset either sees this thread and waits, or Post sees
      // removed and skips.
      entry->callers.push_back(self);
    }
    entry->observer(payload);
    {
      std::scoped_lock lock(entry->lock);
      // Erases one occurrence only, so a nested Post on this thread leaves the outer call
      // recorded.
      entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
    }
    entry->calls_ended.notify_all();
  }
}
