// The desktop client against hostile web API answers, end to end: the
// local web API server behind a proxy of the test's own
// (data/webapi_swap.py) that swaps one method's answer for a hostile one;
// a company login through the driver.  Each answer must end in the login
// window's refusal or in the main window (with an empty or cleaned list),
// never in a crash, a login that hangs, or a client that cannot quit.
// Each login's time and the GUI thread's longest stall are printed for the record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvClientConfig.h"
#include "ZvDriverChild.h"
#include "ZvTempDir.h"

namespace {

constexpr const char* kAddress = "127.0.0.43";
constexpr int kStartMs = 60000;

class HostileWebApi : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixture = ZvDesktopFixturePath();
    std::string line;
    web_.emplace(ZVWEBAPI_SERVER_PROGRAM, std::vector<std::string>{"--fixture", fixture, "--address", kAddress});
    ASSERT_TRUE(web_->WaitFor("zvwebapi-server: web API", &line, kStartMs)) << web_->Output();
    const std::optional<std::string> port = ZvPortAfter(line, kAddress);
    ASSERT_TRUE(port.has_value()) << line;
    web_port_ = *port;
  }

  // The client's program folder, its web API address the proxy's.
  void Configure(const std::string& proxy_port) {
    std::filesystem::create_directories(dir_.Sub("program"));
    ASSERT_TRUE(ZvWriteClientSdkConfig(dir_.Sub("program"), ZvDesktopFixturePath(),
                                       {"http://" + std::string(kAddress) + ":" + proxy_port + "/umxapi"}, kAddress));
    std::ofstream(dir_.Sub("program/netcfg.dat"))
        << "[NETWORK]\nServerUTF8=1\nMD5Pass=1\nHttpTunnel=0\nConnect=0\nRemberPass=0\nDefaultProxy=0\n";
  }

  std::map<std::string, std::optional<std::string>> Environment(const std::string& row) const {
    return {{"HOME", dir_.Sub("home" + row)},
            {"XDG_CONFIG_HOME", dir_.Sub("config" + row)},
            {"XDG_CACHE_HOME", dir_.Sub("cache" + row)}};
  }

  ZvTempDir dir_;
  std::optional<ZvChildProcess> web_;
  std::string web_port_;
};

TEST_F(HostileWebApi, EachAnswerEndsInTheRefusalOrTheMainWindow) {
  constexpr const char* kLogin = "umx.user.login";
  constexpr const char* kJoinRooms = "umx.join.room.get";
  constexpr const char* kDepartments = "umx.org.user.get.dept";
  constexpr const char* kMainWindow = "ok login MainViewController";
  struct Row {
    const char* name;
    const char* method;
    const char* answer;  // a case of webapi_swap.py
    const char* result;  // the login's answer, or the alert's text in it
  };
  const Row rows[] = {
      // The most serious first: what measured minutes of a dead window.
      {"login over the size cap", kLogin, "overcap", "Cannot connect to the server"},
      {"200 000 rooms", kJoinRooms, "rooms200k", "Unknow Error"},
      {"departments 100 000 deep", kDepartments, "deptchain", "Unknow Error"},
      {"departments in cycles", kDepartments, "deptcycles", kMainWindow},
      {"login nested 200 000 deep", kLogin, "deepnest", "Unknow Error"},
      {"login with a 9 MB nickname", kLogin, "bignick", "Unknow Error"},
      {"login not JSON", kLogin, "notjson", "Unknow Error"},
      {"login empty", kLogin, "empty", "Unknow Error"},
      {"login truncated", kLogin, "truncated", "Unknow Error"},
      {"login information of the wrong type", kLogin, "loginwrongtypes", "Unknow Error"},
      {"login HTTP 500", kLogin, "http500", "Cannot connect to the server"},
      {"login body cut short", kLogin, "cut", "Cannot connect to the server"},
      {"rooms with control characters in names", kJoinRooms, "controlnames", kMainWindow},
      {"rooms as an object", kJoinRooms, "roomsobject", kMainWindow},
      {"rooms of the wrong types", kJoinRooms, "wrongtypes", "Unknow Error"},
  };
  int index = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string row = std::to_string(index++);
    ZvChildProcess swap("/usr/bin/python3", {std::string(ZV_TEST_DATA_DIR) + "/tools/zvappdriver/data/webapi_swap.py",
                                             kAddress, "0", web_port_, r.method, r.answer});
    std::string line;
    ASSERT_TRUE(swap.WaitFor("webapi_swap:", &line, kStartMs)) << swap.Output();
    const std::optional<std::string> port = ZvPortAfter(line, kAddress);
    ASSERT_TRUE(port.has_value()) << line;
    Configure(*port);

    ZvDriverChild driver(ZVAPPDRIVER_PROGRAM, {"--config", dir_.Sub("program/ZVSDKConfig.dat")}, Environment(row));
    ASSERT_TRUE(driver.Started());
    ASSERT_TRUE(driver.Saw("event window-shown ViewController", kStartMs)) << driver.Output();
    ASSERT_TRUE(driver.Send("stall"));
    EXPECT_FALSE(driver.Answer("stall").empty());
    const auto login_start = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver.Send("login company demo alice alice123"));
    const std::string answer = driver.Answer("login");
    const auto login_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - login_start).count();
    if (std::string(r.result) == kMainWindow) {
      EXPECT_EQ(answer, kMainWindow) << driver.Output();
    } else {
      EXPECT_EQ(answer.rfind("error login:", 0), 0u) << answer;
      EXPECT_NE(answer.find(r.result), std::string::npos) << answer;
    }
    ASSERT_TRUE(driver.Send("stall"));
    const std::string stall = driver.Answer("stall");
    EXPECT_EQ(stall.rfind("ok stall ", 0), 0u) << stall;
    std::printf("%-40s %-45s login %lld ms, GUI thread's longest stall %s ms\n", r.name, answer.c_str(),
                static_cast<long long>(login_ms),
                stall.substr(std::min(stall.size(), sizeof("ok stall ") - 1)).c_str());
    ASSERT_TRUE(driver.Send("quit"));
    EXPECT_EQ(driver.WaitExit(), 0) << driver.Output();
  }
}

}  // namespace
