// The accounts file the web API server and the meeting server share: what
// a sign-up appends, what the reader takes and leaves, and the meeting
// server's follow-up of the file.
#include "server/common/ZVServerAccounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
      {"empty name", {5001, "", "n", "p", 2}},
      {"no id", {0, "umx|a", "n", "p", 2}},
  };
  for (const Row& r : refused) {
    SCOPED_TRACE(r.name);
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
  std::vector<ZVServerUser> users = {{1001, "demo|alice", "Alice", "alice123", 1}};
  ZVServerAccountsFile file(path);
  EXPECT_EQ(file.Refresh(&users), 0u) << "no file yet";
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5001, "umx|new", "new", "pw", 2}));
  // A name or id the fixture has already is left to the fixture.
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5002, "DEMO|ALICE", "x", "pw", 2}));
  ASSERT_TRUE(ZVServerAccounts_Append(path, {1001, "umx|other", "x", "pw", 2}));
  EXPECT_EQ(file.Refresh(&users), 1u);
  EXPECT_EQ(file.Refresh(&users), 0u) << "nothing changed";
  ASSERT_TRUE(ZVServerAccounts_Append(path, {5003, "umx|later", "later", "pw", 2}));
  EXPECT_EQ(file.Refresh(&users), 1u);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1].name, "umx|new");
  EXPECT_EQ(users[2].name, "umx|later");
}

}  // namespace
