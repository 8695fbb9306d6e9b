// Helpers for the SDK core's tests: a program folder of their own (the
// default settings files and ZVSDKConfig.dat with the test keys), a
// temporary HOME with its XDG folders, small ini files and a bare record
// for the configuration readers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZvTempDir.h"
#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/platform/ZVMemorySecretStore.h"

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of a key, or nullopt when it is missing.
inline std::optional<std::string> IniValue(const std::string& file, const char* section, const char* key) {
  char value[1024] = {};
  if (ZVGetPrivateProfileString_C(section, key, nullptr, value, sizeof value, file.c_str()) == 0) return std::nullopt;
  return std::string(value);
}

inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The test keys' ZVSDKConfig.dat, checked in.
inline std::string TestSdkConfig() { return ReadFile(ZV_TEST_DATA_DIR "/sdk/core/data/program/ZVSDKConfig.dat"); }

// A program folder for one test, with ZVSDKConfig.dat (the test keys unless
// told otherwise); the program folder of the process while it lives.
class ProgramDir {
 public:
  explicit ProgramDir(const std::string& sdk_config = TestSdkConfig()) {
    WriteFile(Path("ZVSDKConfig.dat"), sdk_config);
    ZVSetModuleDir_C(dir_.path().c_str());
  }
  ~ProgramDir() { ZVSetModuleDir_C(nullptr); }
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;

  std::string Path(const std::string& name) const { return dir_.Sub(name); }
  std::string Dir() const { return dir_.path().string() + "/"; }

 private:
  ZvTempDir dir_;
};

// HOME and the XDG folders point into a temporary folder while it lives.
class TempHome {
 public:
  TempHome() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* old = getenv(name);
      saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    }
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::string ConfigDir() const { return home_.Sub(".config/zvmeeting") + "/"; }
  std::string CacheDir() const { return home_.Sub(".cache/zvmeeting") + "/"; }

 private:
  ZvTempDir home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A record with only the session blocks and the file paths, for the
// configuration readers and writers without threads.
class BareRecord {
 public:
  BareRecord() {
    g.param = ZVMParam_Create();
    g.status = ZVMStatus_Create();
    g.secrets = &store;
    snprintf(g.client_config_path, sizeof g.client_config_path, "%s", dir.Sub("aclient.dat").c_str());
    snprintf(g.net_config_path, sizeof g.net_config_path, "%s", dir.Sub("netcfg.dat").c_str());
  }
  ~BareRecord() {
    ZVMParam_Destroy(g.param);
    ZVMStatus_Destroy(g.status);
  }
  BareRecord(const BareRecord&) = delete;
  BareRecord& operator=(const BareRecord&) = delete;

  std::string Client() const { return g.client_config_path; }
  std::string Net() const { return g.net_config_path; }

  ZvTempDir dir;
  ZVMemorySecretStore store;
  CGlobal g;
};
