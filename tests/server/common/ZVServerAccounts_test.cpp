// The accounts file the web API server and the meeting server share: what
// a sign-up appends, what the reader takes and leaves, and the meeting
// server's follow-up of the file.
#include "server/common/ZVServerAccounts.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVMD5.h"

namespace {

std::string Md5(const std::string& text) {
  char hex[32];
  ZVMD5_HexDigest(text.data(), text.size(), hex, sizeof hex);
  return std::string(hex, sizeof hex);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A ceiling on the size of files this process writes, for one scope: a
// write past it stops short (SIGXFSZ, which would end the process, is
// ignored meanwhile).
class FileSizeCeiling {
 public:
  explicit FileSizeCeiling(size_t bytes) : bytes_(bytes) {}
  ~FileSizeCeiling() {
    if (!set_) return;
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeCeiling(const FileSizeCeiling&) = delete;
  FileSizeCeiling& operator=(const FileSizeCeiling&) = delete;
  bool Set() {
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0) return false;
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit low = old_;
    low.rlim_cur = bytes_;
    set_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
    if (!set_) signal(SIGXFSZ, old_handler_);
    return set_;
  }

 private:
  size_t bytes_;
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool set_ = false;
};

TEST(ServerAccounts, ASignUpIsAppendedWithItsDigestOnlyAndReadBack) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  EXPECT_TRUE(ZVServerAccounts_Read(path).empty()) << "no file, no accounts";
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5001, "umx|13900000042", "13900000042", "secret42", 2}));
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5002, "umx|ivy@example.com", "Ivy", "", 2, Md5("pw")}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(path).find("secret42"), std::string::npos) << "the typed password is never written";

  const std::vector<ZVServerUser> users = ZVServerAccounts_Read(path);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].id, 5001u);
  EXPECT_EQ(users[0].name, "umx|13900000042");
  EXPECT_TRUE(users[0].password.empty());
  EXPECT_EQ(users[0].password_md5, Md5("secret42"));
  EXPECT_EQ(users[1].nick, "Ivy");
  EXPECT_EQ(users[1].password_md5, Md5("pw"));
}

TEST(ServerAccounts, BadFieldsAreRefusedAndBadLinesSkipped) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  struct Row {
    const char* name;
    ZVServerUser user;
  } const refused[] = {
      {"tab in the name", {5001, "umx|a\tb", "n", "p", 2}},
      {"line break in the nickname", {5001, "umx|a", "n\nx", "p", 2}},
      {"carriage return in the name", {5001, "umx|a\rb", "n", "p", 2}},
      {"NUL in the name", {5001, std::string("umx|a\0b", 7), "n", "p", 2}},
      {"empty name", {5001, "", "n", "p", 2}},
      {"no id", {0, "umx|a", "n", "p", 2}},
  };
  for (const Row& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(ZVServerAccounts_CanShare(r.user));
    EXPECT_FALSE(ZVServerAccounts_Append(path, r.user));
  }
  const std::string digest = Md5("x");
  std::ofstream(path, std::ios::binary) << "5001\tumx|good\tGood\t" << digest << "\n"
                                        << "x\tumx|noid\tN\t" << digest << "\n"
                                        << "5003\tumx|short\tN\n"
                                        << "5004\t\tN\t" << digest << "\n"
                                        << "5005\tumx|nodigest\tN\tzz\n"
                                        << "5006\tumx|half\tN\t" << digest;  // still being written
  const std::vector<ZVServerUser> users = ZVServerAccounts_Read(path);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "umx|good");
}

TEST(ServerAccounts, TheMeetingServersCopyTakesNewAccountsOnce) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  const std::vector<ZVServerUser> fixture = {{1001, "demo|alice", "Alice", "alice123", 1}};
  ZVServerAccountsFile file(path, fixture);
  EXPECT_EQ(file.Refresh(), 0u) << "no file yet";
  EXPECT_EQ(file.Find("umx|new"), nullptr);
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5001, "umx|new", "new", "pw", 2}));
  // A name or id the fixture has already is left to the fixture.
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5002, "DEMO|ALICE", "x", "pw", 2}));
  ASSERT_TRUE(ZVServerAccounts_Append(path, {1001, "umx|other", "x", "pw", 2}));
  EXPECT_EQ(file.Refresh(), 1u);
  EXPECT_EQ(file.Refresh(), 0u) << "nothing changed";
  EXPECT_EQ(file.Find("demo|alice"), nullptr);
  EXPECT_EQ(file.Find("umx|other"), nullptr);
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5003, "umx|later", "later", "pw", 2}));
  // Found by name, in any case, once appended: the look-up reads what came.
  const ZVServerUser* later = file.Find("UMX|Later");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->id, 5003u);
  EXPECT_EQ(later->password_md5, Md5("pw"));
  ASSERT_NE(file.Find("umx|new"), nullptr);
  EXPECT_EQ(file.Find("umx|new")->id, 5001u);
  EXPECT_EQ(file.Count(), 2u);
}

// Each look takes in only the lines appended since the last: a bad line
// near the start is read, and logged, once however often the file grows.
TEST(ServerAccounts, TheMeetingServersCopyReadsEachLineOnce) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  std::ofstream(path, std::ios::binary) << "x\tnot an account\n";
  ZvLogCapture log;
  ZVServerAccountsFile file(path, {});
  for (uint32_t i = 0; i < 20; ++i) {
    const std::string name = "umx|user" + std::to_string(i);
    ASSERT_TRUE(ZVServerAccounts_Append(path, {5001 + i, name, "n", "pw", 2}));
    ASSERT_NE(file.Find(name), nullptr) << name;
  }
  size_t told = 0;
  for (const std::string& line : log.Lines()) told += line.find("line 1 is no account") != std::string::npos ? 1 : 0;
  EXPECT_EQ(told, 1u);
  EXPECT_EQ(file.Count(), 20u);
}

// A last line cut short (its writer ended mid-write) is never joined to
// the next account: the next append starts a line of its own, and readers
// take the new account, and the cut line too when it was whole but for its
// end.
TEST(ServerAccounts, AnAppendAfterAHalfWrittenLineStartsALineOfItsOwn) {
  const std::string digest = Md5("x");
  struct Row {
    const char* name;
    std::string cut;         // the file's last line, without its end
    size_t accounts_before;  // accounts read back at the writer's start
    size_t accounts_after;   // read back after the append
  } const rows[] = {
      {"cut inside the digest", "5006\tumx|half\tN\t" + digest.substr(0, 10), 1, 2},
      {"cut before the line's end", "5006\tumx|half\tN\t" + digest, 2, 3},
      {"cut after the id", "5006", 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    const std::string path = tmp.Sub("accounts");
    std::ofstream(path, std::ios::binary) << "5005\tumx|whole\tW\t" << digest << "\n" << r.cut;
    ZVServerAccountsFile follower(path, {});
    ASSERT_NE(follower.Find("umx|whole"), nullptr);
    const std::optional<std::vector<ZVServerUser>> at_start = ZVServerAccounts_ReadAtStart(path);
    ASSERT_TRUE(at_start.has_value());
    EXPECT_EQ(at_start->size(), r.accounts_before);
    ASSERT_TRUE(ZVServerAccounts_Append(path, {5007, "umx|next", "next", "pw", 2}));
    const std::vector<ZVServerUser> after = ZVServerAccounts_Read(path);
    ASSERT_EQ(after.size(), r.accounts_after);
    EXPECT_EQ(after.back().name, "umx|next");
    ASSERT_NE(follower.Find("umx|next"), nullptr);
    EXPECT_EQ(follower.Find("umx|half") != nullptr, r.accounts_before == 2);
  }
}

// A write that stops short is taken back: the file keeps no half line,
// and the next account goes in whole.
TEST(ServerAccounts, AWriteCutShortLeavesNoHalfLine) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5001, "umx|first", "first", "pw", 2}));
  const std::string before = ReadAll(path);
  {
    // The file may grow by 10 bytes only: the next line is cut.
    FileSizeCeiling ceiling(before.size() + 10);
    ASSERT_TRUE(ceiling.Set());
    EXPECT_FALSE(ZVServerAccounts_Append(path, {5002, "umx|second", "second", "pw", 2}));
  }
  EXPECT_EQ(ReadAll(path), before);
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5003, "umx|third", "third", "pw", 2}));
  const std::vector<ZVServerUser> users = ZVServerAccounts_Read(path);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].name, "umx|third");
}

TEST(ServerAccounts, AFileThatCannotBeReadIsToldAtTheStart) {
  ZvTempDir tmp;
  EXPECT_TRUE(ZVServerAccounts_ReadAtStart(tmp.Sub("missing")).has_value()) << "no file: no accounts yet";
  EXPECT_FALSE(ZVServerAccounts_ReadAtStart(tmp.path().string()).has_value()) << "a folder";
}

}  // namespace
