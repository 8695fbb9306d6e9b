// The driver program as the end-to-end tests use it: the three local
// servers on the desktop fixture (the meeting server on a loopback address
// of its own), one driver configured for them by one ZVSDKConfig.dat, a
// script on its standard input.  Alice logs in as a company member, joins
// the Lobby from the main window's list and sees herself in the member
// list; a grab, the window's state, script errors that leave the driver
// running, and quit with exit code 0.  The password never shows in the
// output.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ZvChildProcess.h"
#include "ZvClientConfig.h"
#include "ZvDriverChild.h"
#include "ZvTempDir.h"

namespace {

constexpr const char* kAddress = "127.0.0.10";
constexpr int kStartMs = 60000;

// The number after "<address>:" in the server's start line.
std::optional<std::string> PortIn(const std::string& line) {
  const std::string marker = std::string(kAddress) + ":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + marker.size();
  const size_t to = line.find_first_not_of("0123456789", from);
  const std::string port = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
  if (port.empty()) return std::nullopt;
  return port;
}

class DriverOnServers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixture = ZvDesktopFixturePath();
    std::string line;
    web_.emplace(ZVWEBAPI_SERVER_PROGRAM, std::vector<std::string>{"--fixture", fixture, "--address", kAddress});
    ASSERT_TRUE(web_->WaitFor("zvwebapi-server: web API", &line, kStartMs)) << web_->Output();
    const std::optional<std::string> web_port = PortIn(line);
    ASSERT_TRUE(web_port.has_value()) << line;
    files_.emplace(ZVFILE_SERVER_PROGRAM, std::vector<std::string>{"--fixture", fixture, "--address", kAddress,
                                                                   "--port", "0", "--storage", dir_.Sub("")});
    ASSERT_TRUE(files_->WaitFor("zvfile-server: file", &line, kStartMs)) << files_->Output();
    const std::optional<std::string> file_port = PortIn(line);
    ASSERT_TRUE(file_port.has_value()) << line;
    meeting_.emplace(ZVMEETING_SERVER_PROGRAM,
                     std::vector<std::string>{"--fixture", fixture, "--address", kAddress, "--file-server",
                                              std::string(kAddress) + ":" + *file_port});
    ASSERT_TRUE(meeting_->WaitFor("zvmeeting-server: master", &line, kStartMs)) << meeting_->Output();

    // The program folder: the client's configuration, and the network
    // defaults of a client of the local servers (reached directly, UTF-8
    // names, MD5 password blocks).
    std::filesystem::create_directories(dir_.Sub("program"));
    ASSERT_TRUE(ZvWriteClientSdkConfig(dir_.Sub("program"), fixture,
                                       {"http://" + std::string(kAddress) + ":" + *web_port + "/umxapi"}, kAddress));
    std::ofstream(dir_.Sub("program/netcfg.dat"))
        << "[NETWORK]\nServerUTF8=1\nMD5Pass=1\nHttpTunnel=0\nConnect=0\nRemberPass=0\nDefaultProxy=0\n";
  }

  // The driver with its own settings and cache folders.
  std::unique_ptr<ZvDriverChild> StartDriver() {
    return std::make_unique<ZvDriverChild>(
        ZVAPPDRIVER_PROGRAM,
        std::vector<std::string>{"--config", dir_.Sub("program/ZVSDKConfig.dat"), "--camera", "synthetic"},
        std::map<std::string, std::optional<std::string>>{{"HOME", dir_.Sub("home")},
                                                          {"XDG_CONFIG_HOME", dir_.Sub("config")},
                                                          {"XDG_CACHE_HOME", dir_.Sub("cache")}});
  }

  ZvTempDir dir_;
  std::optional<ZvChildProcess> web_;
  std::optional<ZvChildProcess> files_;
  std::optional<ZvChildProcess> meeting_;
};

TEST_F(DriverOnServers, LogsInJoinsTheLobbyAndQuits) {
  std::unique_ptr<ZvDriverChild> driver = StartDriver();
  ASSERT_TRUE(driver->Started());
  ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();

  ASSERT_TRUE(driver->Send("login company demo alice alice123"));
  EXPECT_EQ(driver->Answer("login"), "ok login MainViewController") << driver->Output();
  EXPECT_TRUE(driver->Saw("event window-shown MainViewController")) << driver->Output();
  EXPECT_TRUE(driver->Saw("event window-hidden ViewController")) << driver->Output();

  ASSERT_TRUE(driver->Send("join list Lobby"));
  EXPECT_EQ(driver->Answer("join"), "ok join meeting") << driver->Output();
  EXPECT_TRUE(driver->Saw("event window-shown meeting")) << driver->Output();
  EXPECT_TRUE(driver->Saw("event member-in Alice")) << driver->Output();
  EXPECT_TRUE(driver->Saw("event mode ")) << driver->Output();

  const std::string png = dir_.Sub("meeting.png");
  ASSERT_TRUE(driver->Send("grab meeting " + png));
  EXPECT_EQ(driver->Answer("grab"), "ok grab " + png) << driver->Output();
  const QImage shot(QString::fromStdString(png));
  EXPECT_FALSE(shot.isNull());
  EXPECT_GT(shot.width(), 100);

  ASSERT_TRUE(driver->Send("state meeting"));
  EXPECT_EQ(driver->Answer("state"), "ok state meeting shown normal") << driver->Output();
  ASSERT_TRUE(driver->Send("state ViewController"));
  const std::string login_state = driver->Answer("state");
  EXPECT_TRUE(login_state.rfind("error state:", 0) == 0 || login_state.find(" hidden ") != std::string::npos)
      << login_state;

  // Script errors: each answered, the driver goes on.
  struct Row {
    const char* command;
    const char* answer;
  } const errors[] = {
      {"fly away", "error fly: unknown command"},
      {"click meeting/noSuchWidget", "error click: no visible widget meeting/noSuchWidget"},
      {"key meeting/chatView NoSuchKey", "error key: unknown key NoSuchKey"},
      {"row Nobody voice", "error row: no member Nobody"},
      {"mode x", "error mode: usage: mode <index>"},
  };
  for (const Row& r : errors) {
    SCOPED_TRACE(r.command);
    ASSERT_TRUE(driver->Send(r.command));
    const std::string verb = std::string(r.command).substr(0, std::string(r.command).find(' '));
    EXPECT_EQ(driver->Answer(verb), r.answer) << driver->Output();
  }
  // Still driving: a chat line typed and sent shows in the chat view.
  ASSERT_TRUE(driver->Send("type meeting/chatView hello <all> & \"you\""));
  EXPECT_EQ(driver->Answer("type"), "ok type meeting/chatView") << driver->Output();
  ASSERT_TRUE(driver->Send("key meeting/chatView Return"));
  EXPECT_EQ(driver->Answer("key"), "ok key meeting/chatView Return") << driver->Output();
  EXPECT_TRUE(driver->Saw("hello <all> & \"you\"")) << driver->Output();

  ASSERT_TRUE(driver->Send("quit"));
  EXPECT_EQ(driver->Answer("quit"), "ok quit") << driver->Output();
  EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  EXPECT_EQ(driver->Output().find("alice123"), std::string::npos) << "the password shows in the output";
}

// The end of the script quits the application as quit does.
TEST_F(DriverOnServers, TheEndOfTheScriptQuits) {
  std::unique_ptr<ZvDriverChild> driver = StartDriver();
  ASSERT_TRUE(driver->Started());
  ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();
  ASSERT_TRUE(driver->Send("state ViewController"));
  EXPECT_EQ(driver->Answer("state"), "ok state ViewController shown normal") << driver->Output();
  driver->CloseInput();
  EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
}

}  // namespace
