// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class ZvTempDir {
 public:
  ZvTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ZvTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ZvTempDir(const ZvTempDir&) = delete;
  ZvTempDir& operator=(const ZvTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Sub(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
