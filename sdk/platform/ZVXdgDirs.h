// The program's own folders after the XDG base directory rules: settings in
// $XDG_CONFIG_HOME/zvmeeting/ (default ~/.config/zvmeeting/), temporary and
// downloaded files in $XDG_CACHE_HOME/zvmeeting/ (default
// ~/.cache/zvmeeting/).  Both can hold secrets, so both are made 0700, and
// an existing one that others could read is tightened to 0700.
//
// Any thread; reads the environment it is given (the process environment by
// default) and touches only these folders and missing parents.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class ZVXdgDirs {
 public:
  // Looks up one environment variable; nullopt when it is not set.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;

  // Makes both folders; nullopt, with one log line, when either cannot be
  // made, is not a folder, or cannot be made 0700.
  static std::optional<ZVXdgDirs> Make();
  static std::optional<ZVXdgDirs> Make(const Environment& environment);

  // Absolute, ending in "/".
  const std::string& ConfigDir() const { return config_; }
  const std::string& CacheDir() const { return cache_; }

 private:
  ZVXdgDirs(std::string config, std::string cache) : config_(std::move(config)), cache_(std::move(cache)) {}

  std::string config_;
  std::string cache_;
};
