// Remembered passwords: kept in the secret store under "app/<key>", in the
// order they were asked for, answered on the GUI thread; a store that hangs
// or refuses never holds up the GUI thread and remembers nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZvGuiTest.h"
#include "ZvPrivateKeyring.h"
#include "ZvTempDir.h"
#include "app/AppSecrets.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/qt/QtKeychainSecretStore.h"

namespace {

// Its own keyring: other programs of the run remember the same keys.
[[maybe_unused]] ::testing::Environment* const kKeyring =
    ::testing::AddGlobalTestEnvironment(new ZvPrivateKeyring(false));

// A store whose calls wait until the test opens it, then answer
// "unavailable": a keyring that waits for an unlock nobody gives.
class HangingStore final : public IZVSecretStore {
 public:
  // Each call blocks in Wait until Open, then reports no secret or kUnavailable.
  ZVSecretRead Read(const std::string&) override {
    Wait();
    return {};
  }
  ZVSecretStatus Write(const std::string&, const std::string&) override {
    Wait();
    return ZVSecretStatus::kUnavailable;
  }
  ZVSecretStatus Remove(const std::string&) override {
    Wait();
    return ZVSecretStatus::kUnavailable;
  }
  // The flag is set under the lock, so a waiter checking its predicate cannot miss the wake-up.
  void Open() {
    {
      std::scoped_lock lock(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // True once any call has reached Wait. The test polls it, because the caller's read has already
  // returned by then.
  bool Entered() const { return entered_.load(); }

 private:
  void Wait() {
    // Set before the lock is taken, so the test sees it while the call still blocks.
    entered_.store(true);
    std::unique_lock lock(lock_);
    opened_.wait(lock, [this] { return open_; });
  }
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
  std::atomic<bool> entered_{false};
};

// Reads the whole file. A file that cannot be opened reads as empty and so holds nothing.
bool FileHolds(const std::filesystem::path& file, const std::string& needle) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(needle) != std::string::npos;
}

}  // namespace

TEST(AppSecrets, StoresUnderTheAppPrefixInOrder) {
  ZVMemorySecretStore store;
  AppSecrets secrets(store);
  std::vector<std::string> answers;
  QThread* gui = QThread::currentThread();
  bool on_gui = true;
  // The calls answer in the order they were made, so the first read sees "second" and the read
  // after the remove sees none.
  secrets.write("userpassword", "first", [&](bool ok) { answers.push_back(ok ? "w1" : "w1 failed"); });
  secrets.write("userpassword", "second", [&](bool ok) { answers.push_back(ok ? "w2" : "w2 failed"); });
  secrets.read("userpassword", [&](const std::optional<QString>& s) {
    // Checked in the first read's answer: answers arrive on the GUI thread.
    on_gui = on_gui && QThread::currentThread() == gui;
    answers.push_back("r " + (s ? s->toStdString() : std::string("none")));
  });
  secrets.remove("userpassword", [&](bool ok) { answers.push_back(ok ? "rm" : "rm failed"); });
  secrets.read("userpassword", [&](const std::optional<QString>& s) {
    answers.push_back("r " + (s ? s->toStdString() : std::string("none")));
  });
  // Answers come through the event loop, which QTRY spins for up to 15 s.
  QTRY_COMPARE_WITH_TIMEOUT(answers.size(), size_t{5}, 15000);
  EXPECT_EQ(answers, (std::vector<std::string>{"w1", "w2", "r second", "rm", "r none"}));
  EXPECT_TRUE(on_gui);
  EXPECT_EQ(AppSecrets::StoreKey("userpassword"), "app/userpassword");
  // A write with no callback.
  secrets.write("unknowRoomPassword", "rp");
  bool read_back = false;
  // Queued after the write, so once this answers the write is done and the store can be read
  // directly.
  secrets.read("unknowRoomPassword", [&](const std::optional<QString>&) { read_back = true; });
  QTRY_VERIFY_WITH_TIMEOUT(read_back, 15000);
  EXPECT_EQ(store.Read("app/unknowRoomPassword").secret, "rp");
}

TEST(AppSecrets, AHangingStoreNeverHoldsUpTheGuiThread) {
  HangingStore store;
  // The outer optional is empty while no answer has come; the inner one is empty when no secret
  // was returned.
  std::optional<std::optional<QString>> answer;
  {
    // In an inner scope, so secrets is destroyed only after the answer arrived and the store was
    // opened.
    AppSecrets secrets(store);
    secrets.read("userpassword", [&](const std::optional<QString>& s) { answer = s; });
    // The call returned while the store still hangs; the event loop runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.Entered(); }, 15000));
    bool timer_ran = false;
    // A zero timer firing proves the GUI loop runs while the store hangs.
    QTimer::singleShot(0, [&] { timer_ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timer_ran, 15000);
    EXPECT_FALSE(answer.has_value());
    // Releases the blocked call; Read returns {}, so the answer is an empty value.
    store.Open();
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 15000);
  }
  EXPECT_FALSE(answer->has_value()) << "an unavailable store remembers nothing";
}

TEST(AppSecrets, TheDesktopKeyringKeepsThePasswordOutOfEveryFile) {
  ZV_NEED_SESSION_BUS();
  // Includes the process id, so the search below cannot match a leftover from another run.
  const std::string password = "kr-" + std::to_string(QCoreApplication::applicationPid()) + "-pw";
  QtKeychainSecretStore store;
  AppSecrets secrets(store);
  std::optional<bool> stored;
  secrets.write("userpassword", QString::fromStdString(password), [&](bool ok) { stored = ok; });
  // Up to 30 s, allowed for a real desktop keyring.
  QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), 30000);
  ASSERT_TRUE(*stored) << "the session's keyring is unlocked under test.sh";
  std::optional<std::optional<QString>> read;
  secrets.read("userpassword", [&](const std::optional<QString>& s) { read = s; });
  QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 30000);
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->toStdString(), password);

  // Walks every regular file under HOME, skipping directories it may not read; none may hold the
  // password as plain text.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           home, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // With the error_code overloads nothing is thrown; the walk stops at the first error.
    if (ec) break;
    if (it->is_regular_file(ec)) {
      EXPECT_FALSE(FileHolds(it->path(), password)) << it->path();
    }
  }
  std::optional<bool> removed;
  // Removes the password, so the keyring keeps nothing from the test.
  secrets.remove("userpassword", [&](bool ok) { removed = ok; });
  QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 30000);
  EXPECT_TRUE(*removed);
}
