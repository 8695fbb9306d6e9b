// From start to quit with the real SDK object in a fresh HOME: the start
// initialises it with the shared room-join controller as its delegate and
// shows the login window; the quit shuts it down and leaves the settings
// folder with private files only; a password an older version left in the
// settings file moves to the secret store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "ZvGuiTest.h"
#include "ZvTempDir.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppMain.h"
#include "app/windows/login/ViewController.h"
#include "app/ZVLogViewController.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"

namespace {

// HOME points into a fresh folder and the XDG variables are unset while it
// lives, so the program's folders are HOME's defaults.
class TempHome {
 public:
  TempHome() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    setenv("HOME", dir_.path().c_str(), 1);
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
  std::filesystem::path ConfigDir() const { return dir_.path() / ".config" / "zvmeeting"; }

 private:
  ZvTempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(AppStart, StartsTheSdkAndShutsItDownAtQuit) {
  TempHome home;
  // An older version left a remembered password in the settings file.
  std::filesystem::create_directories(home.ConfigDir());
  std::filesystem::permissions(home.ConfigDir(), std::filesystem::perms::owner_all);
  std::ofstream(home.ConfigDir() / "zvmeeting.conf") << "[General]\nuserpassword=old-secret\nusername=alice\n";
  dARazaravARA sdk;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  bool checked = false;
  bool inited = false;
  bool delegate_is_app = false;
  bool login_shown = false;
  QTimer::singleShot(0, qApp, [&] {
    checked = true;
    inited = sdk.IsInited();
    dARazaravARADelegate* current = nullptr;
    sdk.CallDelegate([&](dARazaravARADelegate& d) { current = &d; });
    // The one delegate is the application object itself.
    delegate_is_app =
        AppContext::current().sharedMeetingController != nullptr && dynamic_cast<AppDelegate*>(current) != nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<ViewController*>(w) != nullptr && w->isVisible()) {
        login_shown = true;
        ZvSaveScreenshot(*w, "app_start_login_window");
      }
    }
    QCoreApplication::quit();
  });
  AppRunOptions options;
  options.center = &center;
  options.languages = {"en-US"};
  EXPECT_EQ(ZVRunApplication(*qApp, sdk, store, options), 0);

  ASSERT_TRUE(checked);
  EXPECT_TRUE(inited);
  EXPECT_TRUE(delegate_is_app);
  EXPECT_TRUE(login_shown);
  EXPECT_FALSE(sdk.IsInited()) << "the quit shuts the SDK down";
  EXPECT_FALSE(AppContext::installed());

  // Moved to the secret store and blanked in the file.
  EXPECT_EQ(store.Read("app/userpassword").secret, "old-secret");
  std::ifstream file(home.ConfigDir() / "zvmeeting.conf");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("old-secret"), std::string::npos);
  EXPECT_NE(text.find("alice"), std::string::npos);

  const std::filesystem::path config = home.ConfigDir();
  ASSERT_TRUE(std::filesystem::exists(config / "zvmeeting.conf"));
  ASSERT_TRUE(std::filesystem::exists(config / "aclient.dat")) << "the engine wrote its configuration back";
  struct stat st {};
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(config)) {
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
  }
}
