// A gnome-keyring of this test program's own, on a private session bus
// with its own HOME (ZvKeyringBus), registered as a GoogleTest environment
// (ZvPrivateKeyring).  The keyring
// of the test desktop (scripts/desktop-session.sh) serves every program
// the test run starts at the same time: two programs that remember the
// same key there take each other's password away, and each waits behind
// the whole run's traffic.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvTempDir.h"

// A random password, for a keyring or a secret.
inline std::string ZvRandomSecret() {
  std::random_device device;
  std::string secret = "zv-";
  for (int i = 0; i < 24; ++i) secret += "0123456789abcdef"[device() % 16];
  return secret;
}

// A session bus and an unlocked gnome-keyring on it, both of this
// program's own: HOME and XDG_RUNTIME_DIR are folders "home" and "run" of
// the folder given, so the keyring's files stay there.  The keyring daemon
// leaves with its bus, when this is stopped or destroyed.
class ZvKeyringBus {
 public:
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Starts the bus and the keyring; a failure is a fatal test failure
  // (call it under ASSERT_NO_FATAL_FAILURE).
  void Start(const ZvTempDir& folder) {
    std::filesystem::create_directories(folder.Sub("home"));
    std::filesystem::create_directories(folder.Sub("run"));
    std::filesystem::permissions(folder.Sub("run"), std::filesystem::perms::owner_all);
    session_ = {{"HOME", folder.Sub("home")},
                {"XDG_RUNTIME_DIR", folder.Sub("run")},
                {"XDG_DATA_HOME", std::nullopt},
                {"XDG_CONFIG_HOME", std::nullopt}};
    // What the bus starts on demand (the keyring's password prompt, and
    // the accessibility bus that a prompt would start) inherits its
    // environment and its output.  The prompt goes without accessibility,
    // and the bus's standard error is read here rather than passed through:
    // a helper that outlives the bus then holds no pipe of the test run,
    // which would wait for it to the test's time-out.
    ZvChildOptions bus_options{session_, false, true, {}};
    bus_options.environment["NO_AT_BRIDGE"] = "1";
    bus_ = std::make_unique<ZvChildProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"}, bus_options);
    std::string address;
    ASSERT_TRUE(bus_->Started() && bus_->WaitFor("unix:", &address, 60000)) << bus_->Output();
    session_["DBUS_SESSION_BUS_ADDRESS"] = address;
    ZvChildProcess keyring(
        "/bin/sh",
        {"-c", "printf %s \"$0\" | exec gnome-keyring-daemon --daemonize --unlock --components=secrets",
         ZvRandomSecret()},
        session_);
    ASSERT_EQ(keyring.WaitExit(), 0) << keyring.Output();
  }
  void Stop() { bus_.reset(); }

  // The environment of a program that is to use them: their HOME,
  // XDG_RUNTIME_DIR and bus address, and the XDG folders it must not
  // inherit unset (std::nullopt).
  const Environment& Session() const { return session_; }

 private:
  Environment session_;
  std::unique_ptr<ZvChildProcess> bus_;
};

// Made before the first test; its bus address (and, with `adopt_home`,
// its HOME and XDG_RUNTIME_DIR) goes into this process's environment, so
// the secret store and every child the tests start use it (the store
// connects to the bus the first time it is used).  The keyring daemon
// leaves with its bus.  Without the desktop's programs the environment
// stays as it is: the tests then skip or fail as ZV_NEED_SESSION_BUS says.
class ZvPrivateKeyring : public ::testing::Environment {
 public:
  explicit ZvPrivateKeyring(bool adopt_home) : adopt_home_(adopt_home) {}

  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon") || !std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) {
      return;
    }
    ASSERT_NO_FATAL_FAILURE(bus_.Start(Dir()));
    for (const auto& [name, value] : bus_.Session()) {
      if (!adopt_home_ && name != "DBUS_SESSION_BUS_ADDRESS") continue;
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // Taking the private bus down gets this program a SIGTERM from the
  // keyring daemon's side as the daemon goes; past the tests that is no
  // failure, so it is ignored here.
  void TearDown() override {
    std::signal(SIGTERM, SIG_IGN);
    bus_.Stop();
  }

  static std::string Home() { return Dir().Sub("home"); }

 private:
  static ZvTempDir& Dir() {
    static ZvTempDir dir;
    return dir;
  }
  const bool adopt_home_;
  ZvKeyringBus bus_;
};
