// The secret store of the application: the desktop's Secret Service (the
// user's keyring) through QtKeychain, every entry under the service name
// "zvmeeting" with the caller's key as the account.
//
// QtKeychain's jobs run on one process-wide thread with its own event
// loop, so a caller on any thread, the GUI thread included, can wait for
// the answer.  A call waits at most the bound given at construction: a
// locked keyring may show an unlock prompt that nobody answers, and then
// the password is simply not remembered.  While a job that was given up on
// is still outstanding, later calls answer "unavailable" at once instead of
// queueing behind it.  The plain-text fallback of QtKeychain stays off.
//
// Any thread, a QCoreApplication must exist.  Each failure is logged once
// with the key and QtKeychain's error, never with the secret.
#pragma once

#include <chrono>
#include <string>

#include "sdk/platform/IZVSecretStore.h"

class QtKeychainSecretStore final : public IZVSecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultBound{5000};
  static constexpr const char* kServiceName = "zvmeeting";

  explicit QtKeychainSecretStore(std::chrono::milliseconds bound = kDefaultBound);

  [[nodiscard]] ZVSecretRead Read(const std::string& key) override;
  [[nodiscard]] ZVSecretStatus Write(const std::string& key, const std::string& secret) override;
  [[nodiscard]] ZVSecretStatus Remove(const std::string& key) override;

 private:
  const std::chrono::milliseconds bound_;
};
