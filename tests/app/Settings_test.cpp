// The settings file: every key as the windows store it, missing keys, the
// file's mode from its creation on, passwords kept out of it, and the
// build's read-only settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <QString>

#include "ZvTempDir.h"
#include "app/BuildConfig.h"
#include "app/Settings.h"

namespace {

// Keeps the permission bits together with the setuid, setgid and sticky bits (mask 07777). It
// returns 0 when stat fails, so a missing file fails a comparison with 0600 instead of stopping
// the test.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Reads the file's raw bytes, so a search for a password sees exactly what is on disk. A file that
// cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points the program's settings folder into a fresh folder.
class SettingsTest : public ::testing::Test {
 protected:
  // The old config home must be saved before setenv overwrites it. Settings::Open then builds its
  // path from the redirected XDG_CONFIG_HOME, and File() depends on that.
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) old_config_ = old;
    setenv("XDG_CONFIG_HOME", dir_.Sub("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", dir_.Sub("cache").c_str(), 1);
  }
  // Restores the saved config home, or unsets it if it was unset before. The cache home's old
  // value is not kept, so it is always unset.
  void TearDown() override {
    if (old_config_) {
      setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    unsetenv("XDG_CACHE_HOME");
  }
  // The path Settings is expected to use under the redirected config home; tests compare the real
  // path and mode against it.
  std::string File() const { return dir_.Sub("config") + "/zvmeeting/zvmeeting.conf"; }

  // gtest builds a fresh fixture for each test, so each test gets its own folder.
  ZvTempDir dir_;
  // An empty optional means the variable was unset, which TearDown handles differently from an
  // empty value.
  std::optional<std::string> old_config_;
};

}  // namespace

TEST_F(SettingsTest, EveryKeyKeepsItsText) {
  struct Row {
    const char* key;
    const char* value;
  };
  // The company name is not ASCII, so reopening also checks that UTF-8 text survives a round trip
  // through the file.
  const Row rows[] = {
      {Settings::kLogInStyle, "COMPANY"},
      {Settings::kRememberState, "YES"},
      {Settings::kAutoLogInState, "NO"},
      {Settings::kCompanyName, "umx 公司"},
      {Settings::kUserNameInCompany, "bob"},
      {Settings::kUserName, "alice"},
      {Settings::kUnknowName, "guest"},
      {Settings::kUnknowRoomName, "1234567890"},
      {Settings::kWhiteColor, "4"},
      {Settings::kWhiteLine, "3"},
      {Settings::kVideoQuality, "3"},
      {Settings::kVideoSize, "2"},
      {Settings::kVideoNetWeight, "6"},
      {Settings::kVideoHz, "4"},
      {Settings::kVoiceQuality, "2"},
      {Settings::kVoiceNoc, "1"},
      {Settings::kVoiceAec, "0"},
      {Settings::kVoiceDsv, "1"},
      {Settings::kVoiceAgc, "1"},
      {Settings::kTempDeleteAry, "x"},
  };
  {
    // The inner block ends this object's life, so the second Open reads the values through a
    // separately opened object.
    std::optional<Settings> settings = Settings::Open();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->path().toStdString(), File());
    for (const Row& r : rows) EXPECT_TRUE(settings->setValue(r.key, QString::fromUtf8(r.value))) << r.key;
  }
  std::optional<Settings> again = Settings::Open();
  ASSERT_TRUE(again);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(again->value(r.key).toStdString(), r.value);
  }
  // Removing the key must make contains report it gone.
  again->remove(Settings::kTempDeleteAry);
  EXPECT_FALSE(again->contains(Settings::kTempDeleteAry));
  EXPECT_EQ(ModeOf(File()), 0600u);
}

TEST_F(SettingsTest, AFreshFileHasNoDefaults) {
  std::optional<Settings> settings = Settings::Open();
  ASSERT_TRUE(settings);
  // Open sets the mode as it creates the file, so the mode is already 0600 before any value is
  // written.
  EXPECT_EQ(ModeOf(File()), 0600u) << "private before its first byte";
  // No mode stored, so the login window applies no layout; "YES" tests
  // fail and list choices read as their first item.
  EXPECT_FALSE(settings->contains(Settings::kLogInStyle));
  EXPECT_TRUE(settings->value(Settings::kLogInStyle).isEmpty());
  EXPECT_FALSE(settings->isYes(Settings::kRememberState));
  EXPECT_FALSE(settings->isYes(Settings::kAutoLogInState));
  EXPECT_EQ(settings->intValue(Settings::kVideoSize), 0);
  EXPECT_EQ(settings->intValue(Settings::kVoiceAec), 0);
  EXPECT_EQ(settings->intValue(Settings::kWhiteColor), 0);
}

TEST_F(SettingsTest, ReadsTextsAsTheWindowsDo) {
  std::optional<Settings> settings = Settings::Open();
  ASSERT_TRUE(settings);
  struct Row {
    const char* value;
    bool yes;
    int number;
  };
  // isYes matches only the exact "YES", so "yes" is false. intValue reads the leading digits, so
  // "12abc" gives 12 and "abc" gives 0.
  const Row rows[] = {{"YES", true, 0}, {"yes", false, 0},    {"NO", false, 0},
                      {"6", false, 6},  {"12abc", false, 12}, {"abc", false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    ASSERT_TRUE(settings->setValue(Settings::kVideoNetWeight, r.value));
    EXPECT_EQ(settings->isYes(Settings::kVideoNetWeight), r.yes);
    EXPECT_EQ(settings->intValue(Settings::kVideoNetWeight), r.number);
  }
  // "AutoLogInState" "YES" without "rememberState": only the first is set.
  ASSERT_TRUE(settings->setValue(Settings::kAutoLogInState, "YES"));
  EXPECT_TRUE(settings->isYes(Settings::kAutoLogInState));
  // Setting one key must not create the other.
  EXPECT_FALSE(settings->contains(Settings::kRememberState));
}

TEST_F(SettingsTest, PasswordsNeverReachTheFile) {
  std::optional<Settings> settings = Settings::Open();
  ASSERT_TRUE(settings);
  // For each password key, setValue refuses to store it and returns false, and the key stays
  // absent.
  for (const char* key : {Settings::kUserPasswordInCompany, Settings::kUserPassword, Settings::kUnknowRoomPassword}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(Settings::IsPasswordKey(key));
    EXPECT_FALSE(settings->setValue(key, "s3cret-pw"));
    EXPECT_FALSE(settings->contains(key));
  }
  EXPECT_FALSE(Settings::IsPasswordKey(Settings::kUserName));
  // Sync writes everything held in memory to the file first, so the search covers all that
  // Settings would store.
  ASSERT_TRUE(settings->sync());
  EXPECT_EQ(ReadAll(File()).find("s3cret-pw"), std::string::npos);
}

// The first Open creates the folder, so the ofstream can write a hand-made file inside it.
TEST_F(SettingsTest, OldPasswordsAreHandedOutOnceAndBlanked) {
  { ASSERT_TRUE(Settings::Open()); }
  {
    std::ofstream old(File());
    // The file holds one filled password and one empty one. takeLegacyPasswords returns only the
    // filled one (size 1) and removes both from the file.
    old << "[General]\nuserpassword=old-secret\nusername=alice\nunknowRoomPassword=\n";
  }
  std::optional<Settings> settings = Settings::Open();
  ASSERT_TRUE(settings);
  const auto found = settings->takeLegacyPasswords();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.at(Settings::kUserPassword).toStdString(), "old-secret");
  EXPECT_EQ(ReadAll(File()).find("old-secret"), std::string::npos);
  EXPECT_EQ(ReadAll(File()).find("unknowRoomPassword"), std::string::npos);
  EXPECT_EQ(settings->value(Settings::kUserName).toStdString(), "alice");
  // The passwords were blanked on the first call, so a second call finds nothing.
  EXPECT_TRUE(settings->takeLegacyPasswords().empty());
}

TEST_F(SettingsTest, StaysPrivateAcrossRewrites) {
  { ASSERT_TRUE(Settings::Open()); }
  // Widens the file to 0644 so the next Open has to tighten it back to 0600.
  ASSERT_EQ(chmod(File().c_str(), 0644), 0);
  std::optional<Settings> settings = Settings::Open();
  ASSERT_TRUE(settings);
  EXPECT_EQ(ModeOf(File()), 0600u) << "a wider file is tightened when opened";
  // The mode is checked after each sync, so a rewrite that replaces the file must keep 0600.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(settings->setValue(Settings::kUserName, QString::number(i)));
    ASSERT_TRUE(settings->sync());
    EXPECT_EQ(ModeOf(File()), 0600u) << "after rewrite " << i;
  }
  struct stat folder {};
  ASSERT_EQ(stat((dir_.Sub("config") + "/zvmeeting").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(SettingsTest, ASettingsFileThatIsNoFileIsRefused) {
  // A directory with a .conf name must make OpenFile return nothing.
  const std::string folder = dir_.Sub("folder.conf");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(Settings::OpenFile(QString::fromStdString(folder)));
}

TEST(BuildConfig, IsThereIP) {
  // ZV_EXPECT_IS_THERE_IP is the value the build expects from its compiled-in settings.
  EXPECT_EQ(BuildConfig::isThereIP().toStdString(), ZV_EXPECT_IS_THERE_IP) << "the compiled-in file";
  ZvTempDir dir;
  {
    std::ofstream set(dir.Sub("set.ini"));
    set << "IsThereIP=YES\n";
  }
  BuildConfig::setSourceForTesting(QString::fromStdString(dir.Sub("set.ini")));
  EXPECT_EQ(BuildConfig::isThereIP().toStdString(), "YES");
  // A missing file gives an empty value, not the compiled-in one.
  BuildConfig::setSourceForTesting(QString::fromStdString(dir.Sub("missing.ini")));
  EXPECT_TRUE(BuildConfig::isThereIP().isEmpty());
  // An empty source switches back to the compiled-in file.
  BuildConfig::setSourceForTesting({});
  EXPECT_EQ(BuildConfig::isThereIP().toStdString(), ZV_EXPECT_IS_THERE_IP);
}
