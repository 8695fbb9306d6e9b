// The zvwebapi-server program: reads its fixtures and keys from files or
// switches, tells where it listens, answers signed requests there, and
// stops cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "WebApiPeer.h"
#include "ZvChildProcess.h"
#include "ZvTempDir.h"

namespace {

// Path of the built program under test; every test below starts it through ZvChildProcess.
std::string Program() { return std::string(ZV_BUILD_DIR) + "/server/webapi/zvwebapi-server"; }

// The ports of the line "zvwebapi-server: web API 127.0.0.1:P ...".
std::vector<uint16_t> Ports(const std::string& line) {
  std::vector<uint16_t> ports;
  std::istringstream in(line.substr(line.find("web API") + 7));
  std::string word;
  while (in >> word) ports.push_back(static_cast<uint16_t>(std::stoul(word.substr(word.find(':') + 1))));
  return ports;
}

TEST(WebApiServerProgram, ServesSignedRequestsAndStopsOnSignals) {
  const ZVWebApiFixture web = DemoWeb();
  ZvTempDir dir;
  const std::string config = dir.Sub("ZVSDKConfig.dat");
  {
    FILE* f = fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "[Keys]\nWebSignPrefix=%s\nWebSignKey=%s\n", web.sign_prefix.c_str(), web.sign_key.c_str());
    fclose(f);
  }
  // The same login is signed with the demo web keys for every row, so each way of giving the
  // server its keys must end in the same keys.
  const Form login = {
      {"method", "umx.user.login"}, {"password", "alice123"}, {"timestamp", kStamp}, {"username", "alice"}};
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int sig;
    size_t ports;
    const char* return_text;
  } const rows[] = {
      {"web fixture, one port", {"--web-fixture", FixturePath("webapi.ini")}, SIGINT, 1, "\"return\":\"200\""},
      {"keys from a settings file, three ports, numbers",
       {"--fixture", FixturePath("demo.ini"), "--config", config, "--port-count", "3", "--return-number"},
       SIGTERM,
       3,
       "\"return\":200"},
      {"keys as switches, two ports",
       {"--sign-prefix", web.sign_prefix, "--sign-key", web.sign_key, "--port", "0", "--port", "0"},
       SIGINT,
       2,
       "\"return\":\"200\""},
  };
  // Each row starts its own server and checks that the announced port count is the row's. It then
  // posts the signed login to each port, expects user 1001 back, and stops with the row's signal,
  // expecting exit status 0.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvChildProcess server(Program(), r.args);
    std::string line;
    // On failure the child's output so far is printed, to show why no announcement came.
    ASSERT_TRUE(server.WaitFor("zvwebapi-server: web API", &line)) << server.Output();
    const std::vector<uint16_t> ports = Ports(line);
    ASSERT_EQ(ports.size(), r.ports);
    for (const uint16_t port : ports) {
      const HttpResult got = Post(port, Signed(login, web));
      ASSERT_EQ(got.end, 0);
      // --return-number turns the return code from the string "200" into the bare number 200, so
      // the row gives the exact text to look for.
      EXPECT_NE(got.body.find(r.return_text), std::string::npos) << got.body;
      EXPECT_EQ(Json(got.body).Text("loginInfo/userId"), "1001");
    }
    EXPECT_EQ(server.Stop(r.sig), 0);
  }
}

// The desktop fixture alone: its users and rooms, their web data and the
// signing keys all come from the one file; the company user signs in under
// the company login name.
TEST(WebApiServerProgram, TheDesktopFixtureAloneServesItsCompanyUsers) {
  // The test loads the same file the server is given, so the request is signed with the keys the
  // server reads from it.
  const auto web = ZVWebApiFixture_Load(FixturePath("desktop.ini"));
  ASSERT_TRUE(web.has_value());
  ZvChildProcess server(Program(), {"--fixture", FixturePath("desktop.ini")});
  std::string line;
  ASSERT_TRUE(server.WaitFor("zvwebapi-server: web API", &line)) << server.Output();
  const std::vector<uint16_t> ports = Ports(line);
  ASSERT_EQ(ports.size(), 1u);
  const Form login = {
      {"method", "umx.user.login"}, {"password", "alice123"}, {"timestamp", kStamp}, {"username", "demo|alice"}};
  const HttpResult got = Post(ports[0], Signed(login, *web));
  ASSERT_EQ(got.end, 0);
  EXPECT_EQ(Json(got.body).Text("return"), "200") << got.body;
  EXPECT_EQ(Json(got.body).Text("loginInfo/userId"), "1001");
  EXPECT_EQ(Json(got.body).Text("loginInfo/username"), "demo|alice");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Status 1 marks unusable keys or an address that is not loopback. Status 2 marks a bad command
// line, which includes a settings file that has no [Keys].
TEST(WebApiServerProgram, RefusesToStartWithoutUsableKeysOrOnAnotherAddress) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
  } const rows[] = {
      {"no keys", {}, 1},
      {"short key", {"--web-fixture", FixturePath("webapi.ini"), "--sign-key", "short"}, 1},
      {"not loopback", {"--web-fixture", FixturePath("webapi.ini"), "--address", "0.0.0.0"}, 1},
      {"settings file without keys", {"--config", FixturePath("demo.ini")}, 2},
      {"unknown switch", {"--no-such-switch"}, 2},
      {"bad port", {"--port", "70000"}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvChildProcess server(Program(), r.args);
    ASSERT_TRUE(server.Started());
    // The announcement must not appear within 15000 ms; the exit status is then compared with the
    // row's.
    EXPECT_FALSE(server.WaitFor("zvwebapi-server: web API", nullptr, 15000));
    EXPECT_EQ(server.Stop(0), r.status);
  }
}

}  // namespace
