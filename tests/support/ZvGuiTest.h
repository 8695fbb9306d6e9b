// Helpers for the tests that need the desktop: a display (Qt windows,
// OpenGL) or the session bus (the keyring).  scripts/test.sh runs every
// test under one Xvfb and one private session bus and sets ZV_REQUIRE_GUI=1,
// so there a missing desktop is a failure; elsewhere such tests skip.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

inline bool ZvGuiRequired() {
  const char* value = std::getenv("ZV_REQUIRE_GUI");
  return value != nullptr && std::string(value) == "1";
}

inline bool ZvHasSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && address[0] != '\0';
}

// In a test body: skips without a session bus, or fails under test.sh.
#define ZV_NEED_SESSION_BUS()                                                         \
  do {                                                                                \
    if (!ZvHasSessionBus()) {                                                         \
      if (ZvGuiRequired()) FAIL() << "no session bus, but ZV_REQUIRE_GUI=1";          \
      GTEST_SKIP() << "no session bus (run under dbus-run-session, as test.sh does)"; \
    }                                                                                 \
  } while (0)

// Saves a screenshot of the widget for review under the build's
// test-output folder; the name is the file's stem.
inline void ZvSaveScreenshot(QWidget& widget, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(ZV_BUILD_DIR) / "test-output";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const QString file = QString::fromStdString((folder / (name + ".png")).string());
  EXPECT_TRUE(widget.grab().save(file)) << "screenshot " << file.toStdString();
}
