// The desktop's store for remembered passwords.  The application uses the
// Secret Service through QtKeychainSecretStore; tests and programs without
// a desktop use ZVMemorySecretStore.  Callers store a password only here,
// never in a settings file: when the store is unavailable the password is
// simply not remembered.
//
// Any thread; a call may block for the store's bound (a locked keyring can
// ask the user for ever, so no implementation waits longer than its bound).
// Keys are plain account names; values are the secrets' bytes and are
// never logged.
#pragma once

#include <string>

enum class ZVSecretStatus {
  kOk,
  kNotFound,     // Read only: the store answered and has no such key
  kUnavailable,  // the store is missing, locked, refused or did not answer in time
};

struct ZVSecretRead {
  ZVSecretStatus status = ZVSecretStatus::kUnavailable;
  std::string secret;  // set only with kOk
};

class IZVSecretStore {
 public:
  virtual ~IZVSecretStore() = default;

  [[nodiscard]] virtual ZVSecretRead Read(const std::string& key) = 0;
  // Replaces any secret stored under the key.
  [[nodiscard]] virtual ZVSecretStatus Write(const std::string& key, const std::string& secret) = 0;
  // kOk when the key holds no secret afterwards, whether or not it held one.
  [[nodiscard]] virtual ZVSecretStatus Remove(const std::string& key) = 0;
};
