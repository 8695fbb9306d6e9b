/*
 * Keeps secrets in a map under lock_, so only Read can report anything but kOk.
 */
#include "sdk/platform/ZVMemorySecretStore.h"

ZVSecretRead ZVMemorySecretStore::Read(const std::string& key) {
  std::scoped_lock lock(lock_);
  auto it = secrets_.find(key);
  if (it == secrets_.end()) return {ZVSecretStatus::kNotFound, {}};
  return {ZVSecretStatus::kOk, it->second};
}

ZVSecretStatus ZVMemorySecretStore::Write(const std::string& key, const std::string& secret) {
  std::scoped_lock lock(lock_);
  // Overwrites any earlier secret; removing a missing key also gives kOk.
  secrets_[key] = secret;
  return ZVSecretStatus::kOk;
}

ZVSecretStatus ZVMemorySecretStore::Remove(const std::string& key) {
  std::scoped_lock lock(lock_);
  secrets_.erase(key);
  return ZVSecretStatus::kOk;
}
