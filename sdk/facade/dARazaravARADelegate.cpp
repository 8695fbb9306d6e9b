/*
 * Keeps a two-way link between a delegate and the SDK slots it was set in. Set stores the delegate
 * and adds the slot once to the delegate's weak list. Detaching empties that list and clears each
 * slot that still lives and still holds this delegate.
 */
#include "sdk/facade/dARazaravARADelegate.h"

#include <utility>

dARazaravARADelegate::~dARazaravARADelegate() { DetachFromSDK(); }

void dARazaravARADelegate::DetachFromSDK() {
  std::vector<std::weak_ptr<ZVDelegateSlot>> slots;
  {
    std::scoped_lock lock(link_lock_);
    slots.swap(slots_);
  }
  // Outside link_lock_: Set takes the slot's lock first and then ours.
  for (const std::weak_ptr<ZVDelegateSlot>& weak : slots) {
    // Clear takes the slot's lock_, so it waits for a delegate call running under Lock() to
    // finish.
    if (std::shared_ptr<ZVDelegateSlot> slot = weak.lock()) slot->Clear(this);
  }
}

void ZVDelegateSlot::Set(dARazaravARADelegate* delegate) {
  std::scoped_lock lock(lock_);
  current_ = delegate;
  if (delegate == nullptr) return;
  std::scoped_lock link(delegate->link_lock_);
  for (const std::weak_ptr<ZVDelegateSlot>& weak : delegate->slots_) {
    if (weak.lock().get() == this) return;
  }
  delegate->slots_.push_back(weak_from_this());
}

void ZVDelegateSlot::Clear(const dARazaravARADelegate* delegate) {
  std::scoped_lock lock(lock_);
  if (current_ == delegate) current_ = nullptr;
}
