// A secret store that keeps everything in memory for the life of the
// object: the store of tests and of programs that run without a desktop
// session.  Nothing reaches a file.  Any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "sdk/platform/IZVSecretStore.h"
#include "av_com/comHelper/ZVMutex.h"

class ZVMemorySecretStore final : public IZVSecretStore {
 public:
  [[nodiscard]] ZVSecretRead Read(const std::string& key) override;
  [[nodiscard]] ZVSecretStatus Write(const std::string& key, const std::string& secret) override;
  [[nodiscard]] ZVSecretStatus Remove(const std::string& key) override;

 private:
  ZVMutex lock_;
  std::map<std::string, std::string> secrets_ ZV_GUARDED_BY(lock_);
};
