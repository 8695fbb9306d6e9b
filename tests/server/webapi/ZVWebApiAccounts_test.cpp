// Sign-ups of the local web API server in the accounts file it shares with
// the meeting server: read back at its start (ids go on, accounts log in),
// refused when their line cannot be written, never glued to a line cut
// short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "WebApiPeer.h"
#include "ZvTempDir.h"
#include "server/common/ZVServerAccounts.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

Form SignUp(const std::string& mphone, const std::string& password) {
  return {{"method", "umx.user.register"}, {"mphone", mphone}, {"password", password}, {"timestamp", kStamp}};
}

Form Login(const std::string& name, const std::string& password) {
  return {{"method", "umx.user.login"}, {"password", password}, {"timestamp", kStamp}, {"username", name}};
}

class WebApiAccounts : public ::testing::Test {
 protected:
  bool Start(const std::string& accounts) {
    ZVWebApiServerOptions options = DemoOptions();
    options.accounts_path = accounts;
    return server_.Start(options);
  }
  Json Call(const Form& form) { return Json(Post(server_.Port(0), Signed(form, web_)).body); }

  ZvTempDir tmp_;
  const std::string path_ = tmp_.Sub("accounts");
  ZVWebApiFixture web_ = DemoWeb();
  ZVWebApiServer server_;
};

// After a restart on a kept file the accounts signed up before log in, their
// names stay taken and new ids go on after theirs, so the meeting server,
// which leaves out a line whose id it has, takes every sign-up.
TEST_F(WebApiAccounts, SignUpsGoOnAfterARestartOnAKeptFile) {
  ASSERT_TRUE(Start(path_));
  EXPECT_EQ(Call(SignUp("13900000041", "pw41")).Text("userId"), "5001");
  EXPECT_EQ(Call(SignUp("13900000042", "pw42")).Text("userId"), "5002");
  server_.Stop();
  ASSERT_TRUE(Start(path_));
  struct Row {
    const char* name;
    Form form;
    const char* path;
    const char* value;
  } const rows[] = {
      {"an earlier account logs in", Login("13900000041", "pw41"), "loginInfo/userId", "5001"},
      {"with its password answered", Login("13900000042", "pw42"), "loginInfo/password", "pw42"},
      {"and its mobile number", Login("13900000042", "pw42"), "loginInfo/mphone", "13900000042"},
      {"but not with another password", Login("13900000041", "pw42"), "return", "405"},
      {"its name is taken", SignUp("13900000041", "x"), "return", "400"},
      {"a new sign-up goes on after it", SignUp("13900000043", "pw43"), "userId", "5003"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Call(r.form).Text(r.path), r.value);
  }
  ZVServerAccountsFile meeting(path_, ZVServerFixture_Demo().users);
  for (const char* name : {"umx|13900000041", "umx|13900000042", "umx|13900000043"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(meeting.Find(name), nullptr);
  }
}

// A sign-up whose line the file cannot take is refused with the service's
// codes (401 for a name that cannot be a line, 500 for a file that cannot
// be written), and the account does not exist afterwards.
TEST_F(WebApiAccounts, ASignUpWhoseLineCannotBeWrittenIsRefused) {
  struct Row {
    const char* name;
    std::string mphone;
    bool writable;
    const char* code;
  } const rows[] = {
      {"a tab in the name", "139\t00000051", true, "401"},
      {"a carriage return", "139\r00000052", true, "401"},
      {"a line feed", "139\n00000053", true, "401"},
      {"a NUL",
       std::string("139\0"
                   "00000054",
                   12),
       true, "401"},
      {"a file that cannot be written", "13900000055", false, "500"},
      {"a plain name", "13900000056", true, "200"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    const std::string path = r.writable ? tmp.Sub("accounts") : tmp.Sub("no-such-folder/accounts");
    ASSERT_TRUE(Start(path));
    EXPECT_EQ(Call(SignUp(r.mphone, "pw")).Text("return"), r.code);
    EXPECT_EQ(Call(Login(r.mphone, "pw")).Text("return"), std::string(r.code) == "200" ? "200" : "400");
    EXPECT_EQ(ZVServerAccounts_Read(path).size(), std::string(r.code) == "200" ? 1u : 0u);
    server_.Stop();
  }
}

// A sign-up whose meeting login name ("umx|" and the address) no login
// field can carry (the widest takes 127 bytes) is refused with the
// service's 401, with or without an accounts file, and no account exists
// afterwards; one that fits signs up.
TEST_F(WebApiAccounts, ASignUpNoLoginCanCarryIsRefused) {
  const auto email = [](size_t bytes) { return std::string(bytes - 12, 'c') + "@example.com"; };
  struct Row {
    const char* name;
    std::string email;
    bool with_file;
    const char* code;
  } const rows[] = {
      {"44-character address", "carolina.longname-tester@example-company.com", true, "200"},
      {"123 bytes: the name is 127", email(123), true, "200"},
      {"124 bytes: the name is 128", email(124), true, "401"},
      {"200 bytes", email(200), true, "401"},
      {"200 bytes, no accounts file", email(200), false, "401"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    const std::string path = tmp.Sub("accounts");
    ASSERT_TRUE(Start(r.with_file ? path : std::string()));
    const Json answer =
        Call({{"email", r.email}, {"method", "umx.user.register"}, {"password", "pw"}, {"timestamp", kStamp}});
    EXPECT_EQ(answer.Text("return"), r.code);
    const bool made = std::string(r.code) == "200";
    EXPECT_EQ(answer.At("userId") != nullptr, made);
    EXPECT_EQ(Call(Login(r.email, "pw")).Text("return"), made ? "200" : "400");
    if (r.with_file) {
      EXPECT_EQ(ZVServerAccounts_Read(path).size(), made ? 1u : 0u);
    }
    server_.Stop();
  }
}

// The file ends in a line cut short by the server's earlier end: the next
// sign-up starts a line of its own, and an id the cut line holds is not
// given again.
TEST_F(WebApiAccounts, AHalfWrittenLastLineDoesNotSwallowTheNextSignUp) {
  char digest[32];
  ZVMD5_HexDigest("pw", 2, digest, sizeof digest);
  std::ofstream(path_, std::ios::binary) << "5007\tumx|13900000061\t13900000061\t" << std::string(digest, 32);
  ASSERT_TRUE(Start(path_));
  EXPECT_EQ(Call(SignUp("13900000062", "pw62")).Text("userId"), "5008");
  ZVServerAccountsFile meeting(path_, ZVServerFixture_Demo().users);
  ASSERT_NE(meeting.Find("umx|13900000062"), nullptr);
  EXPECT_EQ(meeting.Find("umx|13900000062")->id, 5008u);
  EXPECT_NE(meeting.Find("umx|13900000061"), nullptr);
}

TEST_F(WebApiAccounts, AnAccountsFileThatCannotBeReadStopsTheStart) {
  EXPECT_FALSE(Start(tmp_.path().string())) << "a folder";
}

}  // namespace
