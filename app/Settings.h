// The application's settings: the windows' remembered choices as texts
// ("YES"/"NO", decimal digits, plain text) in one INI file,
// $XDG_CONFIG_HOME/zvmeeting/zvmeeting.conf.  No defaults are registered: a
// missing key reads as the empty text, a failed "YES" test and the number 0.
//
// Remembered passwords never go here: they live in the secret store
// (AppSecrets); setValue refuses their keys.  A password still found in an
// older file is handed out once by takeLegacyPasswords and blanked.
//
// The file is made 0600 before its first byte and kept 0600 after every
// write (its folder is 0700).  GUI thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QString>

class QSettings;

class Settings {
 public:
  // The login window's keys.
  static constexpr const char* kLogInStyle = "logInStyle";
  static constexpr const char* kRememberState = "rememberState";
  static constexpr const char* kAutoLogInState = "AutoLogInState";
  static constexpr const char* kCompanyName = "companyname";
  static constexpr const char* kUserNameInCompany = "usernameInCompany";
  static constexpr const char* kUserPasswordInCompany = "userpasswordInCompany";
  static constexpr const char* kUserName = "username";
  static constexpr const char* kUserPassword = "userpassword";
  static constexpr const char* kUnknowName = "unknowName";
  static constexpr const char* kUnknowRoomName = "unknowRoomName";
  static constexpr const char* kUnknowRoomPassword = "unknowRoomPassword";
  // The room window's keys.
  static constexpr const char* kWhiteColor = "whiteColor";
  static constexpr const char* kWhiteLine = "whiteLine";
  // The audio and video options' keys.
  static constexpr const char* kVideoQuality = "videoQuality";
  static constexpr const char* kVideoSize = "videoSize";
  static constexpr const char* kVideoNetWeight = "videoNetWeight";
  static constexpr const char* kVideoHz = "videoHz";
  static constexpr const char* kVoiceQuality = "voiceQuality";
  static constexpr const char* kVoiceNoc = "voiceNoc";
  static constexpr const char* kVoiceAec = "voiceAec";
  static constexpr const char* kVoiceDsv = "voiceDsv";
  static constexpr const char* kVoiceAgc = "voiceAgc";
  // Removed only (by the meeting summary).
  static constexpr const char* kTempDeleteAry = "tempDeleteAry";

  static constexpr const char* kFileName = "zvmeeting.conf";

  // The file in the program's configuration folder; nullopt (one log line)
  // when the folder or the file cannot be made.
  static std::optional<Settings> Open();
  // The file at this path (its folder must exist); nullopt, with one log
  // line, when it cannot be made 0600.
  static std::optional<Settings> OpenFile(const QString& path);

  Settings(Settings&&) noexcept;
  Settings& operator=(Settings&&) noexcept;
  ~Settings();

  // Whether the key holds a password: those live in the secret store.
  static bool IsPasswordKey(const QString& key);

  QString value(const QString& key) const;
  bool contains(const QString& key) const;
  // value == "YES".
  bool isYes(const QString& key) const;
  // The value's leading decimal number; 0 when missing or not a number.
  int intValue(const QString& key) const;

  // False, with nothing written and one log line, for a password key.
  bool setValue(const QString& key, const QString& value);
  void remove(const QString& key);
  // Writes the file now (otherwise it is written at the next turn of the
  // event loop or on destruction) and keeps it 0600; false when the write
  // failed.
  bool sync();

  // The passwords an older version wrote to the file, by key; they are
  // removed from the file at once.
  std::map<QString, QString> takeLegacyPasswords();

  const QString& path() const { return path_; }

 private:
  explicit Settings(const QString& path);

  QString path_;
  std::unique_ptr<QSettings> store_;
};
