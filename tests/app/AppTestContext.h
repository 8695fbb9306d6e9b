// An application context for window tests: FakeSdk and FakeWebApi in place
// of the SDK object, the settings in a fresh configuration folder, the
// remembered passwords in memory, the notifications object and the real
// window factory (replace its functions to spy on windows).  The
// application delegate is the fake SDK's delegate from the start, as it is
// the real one's for the whole run, so the fake's callbacks reach the
// windows as AppEvents signals.  Installed while it lives; GUI thread.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "FakeSdk.h"
#include "FakeWebApi.h"
#include "ZvTempDir.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/AppSecrets.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/Settings.h"
#include "app/WindowFactory.h"
#include "app/ZVLogViewController.h"
#include "sdk/platform/ZVMemorySecretStore.h"

// Points the XDG folders into a fresh folder while it lives.
class ZvAppTempConfig {
 public:
  ZvAppTempConfig() {
    Save("XDG_CONFIG_HOME", &old_config_);
    Save("XDG_CACHE_HOME", &old_cache_);
    setenv("XDG_CONFIG_HOME", dir_.Sub("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", dir_.Sub("cache").c_str(), 1);
  }
  ~ZvAppTempConfig() {
    Restore("XDG_CONFIG_HOME", old_config_);
    Restore("XDG_CACHE_HOME", old_cache_);
  }
  ZvAppTempConfig(const ZvAppTempConfig&) = delete;
  ZvAppTempConfig& operator=(const ZvAppTempConfig&) = delete;

  std::string ConfigDir() const { return dir_.Sub("config") + "/zvmeeting/"; }
  const ZvTempDir& dir() const { return dir_; }

 private:
  static void Save(const char* name, std::optional<std::string>* out) {
    const char* value = std::getenv(name);
    if (value != nullptr) *out = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ZvTempDir dir_;
  std::optional<std::string> old_config_, old_cache_;
};

class AppTestContext {
 public:
  explicit AppTestContext(AboutSettings about = {})
      : settings_(*Settings::Open()), secrets_(store_), delegate_(context_, std::move(about)) {
    context_.sdk = &sdk_;
    context_.webApi = &web_;
    context_.settings = &settings_;
    context_.secrets = &secrets_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(sdk_);
    sdk_.delegate = &delegate_;
    AppContext::install(&context_);
  }
  ~AppTestContext() {
    context_.sharedMeetingController.reset();
    AppContext::install(nullptr);
  }
  AppTestContext(const AppTestContext&) = delete;
  AppTestContext& operator=(const AppTestContext&) = delete;

  AppContext& context() { return context_; }
  FakeSdk& sdk() { return sdk_; }
  FakeWebApi& web() { return web_; }
  Settings& settings() { return settings_; }
  ZVMemorySecretStore& store() { return store_; }
  AppSecrets& secrets() { return secrets_; }
  AppEvents& events() { return events_; }
  WindowFactory& windows() { return windows_; }
  AppDelegate& delegate() { return delegate_; }
  const ZvAppTempConfig& config() const { return config_; }

 private:
  ZvAppTempConfig config_;
  FakeSdk sdk_;
  FakeWebApi web_;
  Settings settings_;
  ZVMemorySecretStore store_;
  AppSecrets secrets_;
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  AppDelegate delegate_;
};
