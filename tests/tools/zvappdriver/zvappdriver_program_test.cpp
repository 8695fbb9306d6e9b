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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvClientConfig.h"
#include "ZvDriverChild.h"
#include "ZvPrivateKeyring.h"
#include "ZvTempDir.h"

namespace {

// Its own keyring: other programs of the run remember the same keys.
[[maybe_unused]] ::testing::Environment* const kKeyring =
    ::testing::AddGlobalTestEnvironment(new ZvPrivateKeyring(false));

constexpr const char* kAddress = "127.0.0.10";

// The PIN the fixture's web service sends ([Web] VerifyCode).
std::string FixturePin() {
  char pin[64] = {};
  ZVGetPrivateProfileString_C("Web", "VerifyCode", "", pin, sizeof pin, ZvDesktopFixturePath().c_str());
  return pin;
}
constexpr int kStartMs = 60000;

class DriverOnServers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixture = ZvDesktopFixturePath();
    std::string line;
    // The two servers share their signed-up accounts, as scripts/local-servers.sh starts them.
    web_.emplace(ZVWEBAPI_SERVER_PROGRAM, std::vector<std::string>{"--fixture", fixture, "--address", kAddress,
                                                                   "--accounts", dir_.Sub("accounts")});
    ASSERT_TRUE(web_->WaitFor("zvwebapi-server: web API", &line, kStartMs)) << web_->Output();
    const std::optional<std::string> web_port = ZvPortAfter(line, kAddress);
    ASSERT_TRUE(web_port.has_value()) << line;
    files_.emplace(ZVFILE_SERVER_PROGRAM, std::vector<std::string>{"--fixture", fixture, "--address", kAddress,
                                                                   "--port", "0", "--storage", dir_.Sub("")});
    ASSERT_TRUE(files_->WaitFor("zvfile-server: file", &line, kStartMs)) << files_->Output();
    const std::optional<std::string> file_port = ZvPortAfter(line, kAddress);
    ASSERT_TRUE(file_port.has_value()) << line;
    meeting_.emplace(
        ZVMEETING_SERVER_PROGRAM,
        std::vector<std::string>{"--fixture", fixture, "--address", kAddress, "--file-server",
                                 std::string(kAddress) + ":" + *file_port, "--accounts", dir_.Sub("accounts")});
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

  // The driver's own settings and cache folders (one set per client).
  std::map<std::string, std::optional<std::string>> Environment(const std::string& client = "") const {
    return {{"HOME", dir_.Sub("home" + client)},
            {"XDG_CONFIG_HOME", dir_.Sub("config" + client)},
            {"XDG_CACHE_HOME", dir_.Sub("cache" + client)}};
  }
  std::unique_ptr<ZvDriverChild> StartDriver(const std::vector<std::string>& more = {},
                                             const std::string& client = "") {
    std::vector<std::string> args{"--config", dir_.Sub("program/ZVSDKConfig.dat"), "--camera", "synthetic"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<ZvDriverChild>(ZVAPPDRIVER_PROGRAM, args, Environment(client));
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
      {"enabled meeting/noSuchWidget", "error enabled: no visible widget meeting/noSuchWidget"},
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

// A new user signs up in the sign-up window; the login window, back in
// front, is in the personal mode with the new name filled in and says the
// account was made, in the interface's language; the password and Enter
// sign in, and the new account enters the Lobby from the main window's
// list: the meeting server knows the account the web service made.
TEST_F(DriverOnServers, ASignedUpAccountEntersTheLobby) {
  struct Row {
    const char* name;
    const char* language;  // LANGUAGE; null: the test run's
    const char* address;
    const char* says;
    bool joins;
  } const rows[] = {
      {"English", nullptr, "13900000077", "Account created: enter its password to log in", true},
      {"Chinese", "zh_CN", "13900000078", "账号已创建：输入密码即可登录", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::map<std::string, std::optional<std::string>> environment = Environment(r.address);
    if (r.language != nullptr) environment["LANGUAGE"] = r.language;
    auto driver = std::make_unique<ZvDriverChild>(
        ZVAPPDRIVER_PROGRAM,
        std::vector<std::string>{"--config", dir_.Sub("program/ZVSDKConfig.dat"), "--camera", "synthetic"},
        environment);
    ASSERT_TRUE(driver->Started());
    ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();
    const std::string address = r.address;
    const std::vector<std::pair<std::string, std::string>> signup = {
        {"click", "ViewController/toggleBottom"},
        {"click", "drawerWindow/registerBtn"},
        {"type", "registerAccountViewController/mphoneOrEmail " + address},
        {"click", "registerAccountViewController/getMsg"},
        // Enabled once the service sent the PIN; the fields open with it.
        {"key", "registerAccountViewController/registerButton Shift"},
        {"type", "registerAccountViewController/registerNumber " + FixturePin()},
        {"type", "registerAccountViewController/firstPwd newpass77"},
        {"type", "registerAccountViewController/secondPwd newpass77"},
        {"click", "registerAccountViewController/registerButton"},
    };
    for (const auto& [verb, args] : signup) {
      SCOPED_TRACE(args);
      ASSERT_TRUE(driver->Send(verb + " " + args));
      const std::string answer = driver->Answer(verb);
      EXPECT_EQ(answer.rfind("ok " + verb, 0), 0u) << answer << "\n" << driver->Output();
    }
    EXPECT_TRUE(driver->Saw("event window-hidden registerAccountViewController")) << driver->Output();

    // The login window offers the new account.
    const std::vector<std::pair<std::string, std::string>> offered = {
        {"text ViewController/username", "ok text " + address},
        {"text ViewController/companyname", "error text: no label, button or field ViewController/companyname"},
        {"text ViewController/accountMade", std::string("ok text ") + r.says},
        {"focus ViewController", "ok focus ViewController/userpassword"},
    };
    for (const auto& [command, answer] : offered) {
      SCOPED_TRACE(command);
      ASSERT_TRUE(driver->Send(command));
      EXPECT_EQ(driver->Answer(command.substr(0, command.find(' '))), answer) << driver->Output();
    }
    ASSERT_TRUE(driver->Send("write ViewController newpass77"));
    EXPECT_EQ(driver->Answer("write"), "ok write ViewController") << driver->Output();
    ASSERT_TRUE(driver->Send("press ViewController Return"));
    EXPECT_EQ(driver->Answer("press"), "ok press ViewController Return") << driver->Output();
    ASSERT_TRUE(driver->Saw("event window-shown MainViewController", 120000)) << driver->Output();

    if (r.joins) {
      ASSERT_TRUE(driver->Send("join list Lobby"));
      EXPECT_EQ(driver->Answer("join"), "ok join meeting") << driver->Output();
      EXPECT_TRUE(driver->Saw("event member-in " + address)) << driver->Output();
    }
    EXPECT_EQ(driver->Output().find("Wrong Version"), std::string::npos) << driver->Output();
    EXPECT_EQ(driver->Output().find("newpass77"), std::string::npos) << "the password shows in the output";
    ASSERT_TRUE(driver->Send("quit"));
    EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  }
}

// A guest enters the open room (no room password) by keyboard alone, as
// the Log In button lets him: Enter in the room number field, or in the
// empty password field, in either interface language.
TEST_F(DriverOnServers, AGuestEntersTheOpenRoomByEnter) {
  struct Row {
    const char* name;
    const char* language;  // LANGUAGE; null: the test run's
    int tabs;              // after the room number
  } const rows[] = {
      {"English, Enter in the room number field", nullptr, 0},
      {"Chinese, Enter in the empty password field", "zh_CN", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::map<std::string, std::optional<std::string>> environment =
        Environment(r.language != nullptr ? "guest-zh" : "guest-en");
    if (r.language != nullptr) environment["LANGUAGE"] = r.language;
    auto driver = std::make_unique<ZvDriverChild>(
        ZVAPPDRIVER_PROGRAM,
        std::vector<std::string>{"--config", dir_.Sub("program/ZVSDKConfig.dat"), "--camera", "synthetic"},
        environment);
    ASSERT_TRUE(driver->Started());
    ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();
    std::vector<std::string> steps = {"click ViewController/segment2", "write ViewController Gina",
                                      "press ViewController Tab", "write ViewController 101"};
    for (int i = 0; i < r.tabs; ++i) steps.push_back("press ViewController Tab");
    steps.push_back("press ViewController Return");
    for (const std::string& step : steps) {
      SCOPED_TRACE(step);
      ASSERT_TRUE(driver->Send(step));
      const std::string verb = step.substr(0, step.find(' '));
      const std::string answer = driver->Answer(verb);
      EXPECT_EQ(answer.rfind("ok " + verb, 0), 0u) << answer << "\n" << driver->Output();
    }
    EXPECT_TRUE(driver->Saw("event window-shown meeting", 120000)) << driver->Output();
    EXPECT_TRUE(driver->Saw("event member-in Gina")) << driver->Output();
    ASSERT_TRUE(driver->Send("quit"));
    EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  }
}

// Closing the main window closes the windows it opened: the chooser of
// "Create Meeting / Add Contact", or the meeting form that took its place,
// and the program ends by itself, its script still open.
TEST_F(DriverOnServers, ClosingTheMainWindowClosesItsWindowsAndTheProgramEnds) {
  struct Row {
    const char* name;
    std::vector<std::string> steps;  // after the main window's "New Meeting"
    const char* left;                // the window still open when the main window closes
  } const rows[] = {
      {"the chooser", {}, "addContactAndCreateMettingViewController"},
      {"the meeting form", {"click addContactAndCreateMettingViewController/createMeeting"}, "CreateSubViewController"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<ZvDriverChild> driver = StartDriver();
    ASSERT_TRUE(driver->Started());
    ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();
    // Signed in as a personal user, who may create meetings.
    ASSERT_TRUE(driver->Send("login personal demo|alice alice123"));
    ASSERT_EQ(driver->Answer("login"), "ok login MainViewController") << driver->Output();
    ASSERT_TRUE(driver->Send("click MainViewController/mainAddMeetingButton"));
    ASSERT_EQ(driver->Answer("click"), "ok click MainViewController/mainAddMeetingButton") << driver->Output();
    for (const std::string& step : r.steps) {
      ASSERT_TRUE(driver->Send(step));
      EXPECT_EQ(driver->Answer("click"), "ok " + step) << driver->Output();
    }
    ASSERT_TRUE(driver->Send(std::string("state ") + r.left));
    EXPECT_EQ(driver->Answer("state"), std::string("ok state ") + r.left + " shown normal") << driver->Output();
    ASSERT_TRUE(driver->Send("close MainViewController"));
    EXPECT_EQ(driver->WaitExit(kStartMs), 0) << driver->Output();
    EXPECT_TRUE(driver->Saw(std::string("event window-hidden ") + r.left, 0)) << driver->Output();
  }
}

// The end of the script quits the application as quit does; the played
// voice's WAV file is whole by then.
TEST_F(DriverOnServers, TheEndOfTheScriptQuits) {
  const std::string wav = dir_.Sub("played.wav");
  std::unique_ptr<ZvDriverChild> driver = StartDriver({"--audio-in", "tone:440", "--audio-out", wav});
  ASSERT_TRUE(driver->Started());
  ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();
  ASSERT_TRUE(driver->Send("state ViewController"));
  EXPECT_EQ(driver->Answer("state"), "ok state ViewController shown normal") << driver->Output();
  driver->CloseInput();
  EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  EXPECT_FALSE(driver->Output().find("ok quit") != std::string::npos) << "no command asked to quit";

  // RIFF's and data's sizes filled in: the file was completed.
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(u32(40), bytes.size() - 44);
}

// Switches that cannot serve stop the driver before it starts.
TEST_F(DriverOnServers, UnusableSwitchesAreRefused) {
  const std::vector<std::string> rows[] = {
      {"--camera", "v4l2"},
      {"--audio-in", "tone:1"},
      {"--audio-in", dir_.Sub("none.wav")},
      {"--config", dir_.Sub("none.dat")},
      {"--remember", "personal", "alice", "alice123"},
      {"--views", "none"},
  };
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ZvChildProcess driver(ZVAPPDRIVER_PROGRAM, args, Environment());
    ASSERT_TRUE(driver.Started());
    EXPECT_NE(driver.WaitExit(), 0);
    EXPECT_FALSE(driver.WaitFor("event window-shown", nullptr, 1000)) << driver.Output();
  }
}

// --remember writes the login window's remembered automatic login (the
// password in the secret store, not in the settings): the next start logs
// in by itself; a room is joined by its number and password.
TEST_F(DriverOnServers, ARememberedLoginLogsInByItself) {
  {
    ZvChildProcess remember(ZVAPPDRIVER_PROGRAM, {"--remember", "company", "demo", "alice", "alice123"}, Environment());
    ASSERT_TRUE(remember.Started());
    EXPECT_TRUE(remember.WaitFor("ok remember", nullptr, kStartMs)) << remember.Output();
    EXPECT_EQ(remember.WaitExit(), 0) << remember.Output();
    EXPECT_EQ(remember.Output().find("alice123"), std::string::npos);
  }
  std::ifstream settings(dir_.Sub("config/zvmeeting/zvmeeting.conf"));
  const std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("demo"), std::string::npos) << text;
  EXPECT_EQ(text.find("alice123"), std::string::npos) << "the password is in the settings file";

  std::unique_ptr<ZvDriverChild> driver = StartDriver();
  ASSERT_TRUE(driver->Started());
  EXPECT_TRUE(driver->Saw("event window-shown MainViewController", 120000)) << driver->Output();
  // The Board by its number and password, from the main window.
  ASSERT_TRUE(driver->Send("join number 102 board"));
  EXPECT_EQ(driver->Answer("join"), "ok join meeting") << driver->Output();
  // This join's row shows the account's user name rather than the
  // nickname (the room's doing, not the driver's): either is Alice.
  EXPECT_TRUE(driver->Saw("event member-in ")) << driver->Output();
  const std::string output = driver->Output();
  EXPECT_TRUE(output.find("event member-in Alice\n") != std::string::npos ||
              output.find("event member-in alice\n") != std::string::npos)
      << output;
  ASSERT_TRUE(driver->Send("quit"));
  EXPECT_EQ(driver->Answer("quit"), "ok quit") << driver->Output();
  EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
}

// A company member's contacts in the whole application, logged in both
// ways the program offers (typed in the login window, and remembered with
// automatic login, as scripts/run.sh starts bob): the outline shows the
// company; its arrow asks for and shows the department, and the Right key
// on the department shows its members.
TEST_F(DriverOnServers, ACompanyUserOpensTheCompanyTree) {
  for (const bool remembered : {false, true}) {
    SCOPED_TRACE(remembered ? "remembered login" : "typed login");
    const std::string client = remembered ? "remembered" : "typed";
    if (remembered) {
      ZvChildProcess remember(ZVAPPDRIVER_PROGRAM, {"--remember", "company", "demo", "bob", "bob123"},
                              Environment(client));
      ASSERT_TRUE(remember.Started());
      EXPECT_EQ(remember.WaitExit(), 0) << remember.Output();
    }
    std::unique_ptr<ZvDriverChild> driver = StartDriver({}, client);
    ASSERT_TRUE(driver->Started());
    if (!remembered) {
      ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();
      ASSERT_TRUE(driver->Send("login company demo bob bob123"));
      EXPECT_EQ(driver->Answer("login"), "ok login MainViewController") << driver->Output();
    }
    ASSERT_TRUE(driver->Saw("event window-shown MainViewController", 120000)) << driver->Output();

    // Asks for the outline's rows until they are the ones wanted; the last
    // answer.
    const auto rows_until = [&](const std::string& wanted) {
      std::string last;
      for (int i = 0; i < 600; ++i) {
        if (!driver->Send("items MainViewController/OutlineView")) break;
        last = driver->Answer("items");
        if (last == "ok items " + wanted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      return last;
    };
    ASSERT_TRUE(driver->Send("item MainViewController/JoinHostContact click Contacts"));
    ASSERT_EQ(driver->Answer("item"), "ok item MainViewController/JoinHostContact click") << driver->Output();
    EXPECT_EQ(rows_until("Demo Company"), "ok items Demo Company");
    ASSERT_TRUE(driver->Send("item MainViewController/OutlineView arrow Demo Company"));
    ASSERT_EQ(driver->Answer("item"), "ok item MainViewController/OutlineView arrow") << driver->Output();
    EXPECT_EQ(rows_until("Demo Company|>Sales"), "ok items Demo Company|>Sales") << driver->Output();
    ASSERT_TRUE(driver->Send("item MainViewController/OutlineView click Sales"));
    ASSERT_EQ(driver->Answer("item"), "ok item MainViewController/OutlineView click") << driver->Output();
    ASSERT_TRUE(driver->Send("key MainViewController/OutlineView Right"));
    EXPECT_EQ(driver->Answer("key"), "ok key MainViewController/OutlineView Right") << driver->Output();
    const std::string members = "Demo Company|>Sales|>>" + std::string(20, '-') + "|>>Alice|>>Bob";
    EXPECT_EQ(rows_until(members), "ok items " + members) << driver->Output();

    ASSERT_TRUE(driver->Send("quit"));
    EXPECT_EQ(driver->Answer("quit"), "ok quit") << driver->Output();
    EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  }
}

// Two clients: Alice casts her synthetic camera, and Bob, in the room
// already, sees its picture in one of his video frames; then the chair
// puts him out through her member menu, and the notice he gets, once
// dismissed, takes his room window with it.
TEST_F(DriverOnServers, TheFirstRemotePictureIsReported) {
  std::unique_ptr<ZvDriverChild> alice = StartDriver({}, "alice");
  std::unique_ptr<ZvDriverChild> bob = StartDriver({}, "bob");
  ASSERT_TRUE(alice->Started() && bob->Started());
  ASSERT_TRUE(alice->Send("login company demo alice alice123"));
  ASSERT_TRUE(bob->Send("login company demo bob bob123"));
  ASSERT_EQ(alice->Answer("login"), "ok login MainViewController") << alice->Output();
  ASSERT_EQ(bob->Answer("login"), "ok login MainViewController") << bob->Output();
  ASSERT_TRUE(alice->Send("join list Lobby"));
  ASSERT_EQ(alice->Answer("join"), "ok join meeting") << alice->Output();
  ASSERT_TRUE(bob->Send("join list Lobby"));
  ASSERT_EQ(bob->Answer("join"), "ok join meeting") << bob->Output();
  ASSERT_TRUE(alice->Saw("event member-in Bob")) << alice->Output();
  ASSERT_TRUE(bob->Saw("event member-in Alice")) << bob->Output();
  // Bob's own camera preview shows the same pattern, but is no remote
  // picture.
  EXPECT_FALSE(bob->Saw("event picture", 3000)) << bob->Output();

  ASSERT_TRUE(alice->Send("click meeting/shareMyVideoBtn"));
  EXPECT_EQ(alice->Answer("click"), "ok click meeting/shareMyVideoBtn") << alice->Output();
  EXPECT_TRUE(bob->Saw("event picture subVedioView", 120000)) << bob->Output();
  EXPECT_FALSE(alice->Saw("event picture", 1000)) << alice->Output();

  // The chair's menu on Bob's row: kicked out, his room window goes.
  ASSERT_TRUE(alice->Send("rrow Bob"));
  EXPECT_EQ(alice->Answer("rrow"), "ok rrow Bob") << alice->Output();
  ASSERT_TRUE(alice->Send("menu kickOut"));
  EXPECT_EQ(alice->Answer("menu"), "ok menu kickOut") << alice->Output();
  EXPECT_TRUE(alice->Saw("event member-out Bob", 120000)) << alice->Output();
  ASSERT_TRUE(bob->Saw("event window-shown exitMeetingNotice", 120000)) << bob->Output();
  ASSERT_TRUE(bob->Send("key exitMeetingNotice Escape"));
  EXPECT_EQ(bob->Answer("key"), "ok key exitMeetingNotice Escape") << bob->Output();
  EXPECT_TRUE(bob->Saw("event window-hidden meeting")) << bob->Output();

  for (ZvDriverChild* driver : {alice.get(), bob.get()}) {
    ASSERT_TRUE(driver->Send("quit"));
    EXPECT_EQ(driver->Answer("quit"), "ok quit") << driver->Output();
    EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  }
}

// Headless views draw no remote video, and still report its first
// picture in the frame it would show in.
TEST_F(DriverOnServers, HeadlessViewsReportTheFirstRemotePicture) {
  std::unique_ptr<ZvDriverChild> alice = StartDriver({}, "alice");
  std::unique_ptr<ZvDriverChild> bob = StartDriver({"--views", "headless"}, "bob");
  ASSERT_TRUE(alice->Started() && bob->Started());
  ASSERT_TRUE(alice->Send("login company demo alice alice123"));
  ASSERT_TRUE(bob->Send("login company demo bob bob123"));
  ASSERT_EQ(alice->Answer("login"), "ok login MainViewController") << alice->Output();
  ASSERT_EQ(bob->Answer("login"), "ok login MainViewController") << bob->Output();
  for (ZvDriverChild* driver : {alice.get(), bob.get()}) {
    ASSERT_TRUE(driver->Send("join list Lobby"));
    ASSERT_EQ(driver->Answer("join"), "ok join meeting") << driver->Output();
  }
  ASSERT_TRUE(alice->Saw("event member-in Bob")) << alice->Output();
  ASSERT_TRUE(bob->Saw("event member-in Alice")) << bob->Output();

  ASSERT_TRUE(alice->Send("click meeting/shareMyVideoBtn"));
  EXPECT_EQ(alice->Answer("click"), "ok click meeting/shareMyVideoBtn") << alice->Output();
  EXPECT_TRUE(bob->Saw("event picture subVedioView", 120000)) << bob->Output();

  for (ZvDriverChild* driver : {alice.get(), bob.get()}) {
    ASSERT_TRUE(driver->Send("quit"));
    EXPECT_EQ(driver->Answer("quit"), "ok quit") << driver->Output();
    EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  }
}

}  // namespace

// The keyboard alone, as a user without a mouse walks the windows: each
// window's first focus is in its first field, Tab goes in reading order
// (Backtab back), Enter presses the window's default button, Esc closes a
// dialog but never the login window.  A sign-up goes from the address to
// the new account by keyboard; the recharge takes a card by keyboard.
TEST_F(DriverOnServers, TheKeyboardWalksTheWindows) {
  std::unique_ptr<ZvDriverChild> driver = StartDriver();
  ASSERT_TRUE(driver->Started());
  ASSERT_TRUE(driver->Saw("event window-shown ViewController", kStartMs)) << driver->Output();
  struct Step {
    std::string command;
    std::string answer;  // empty: "ok <command>"
  };
  const auto run = [&](const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.command);
      ASSERT_TRUE(driver->Send(s.command));
      const std::string verb = s.command.substr(0, s.command.find(' '));
      const std::string expected = s.answer.empty() ? "ok " + s.command : s.answer;
      ASSERT_EQ(driver->Answer(verb), expected) << driver->Output();
    }
  };
  const auto written = [](const std::string& window) { return "ok write " + window; };

  // The login window: "company Tab user Tab password" lands in the three
  // fields; Esc leaves the window open.
  run({{"focus ViewController", "ok focus ViewController/companyname"},
       {"write ViewController demo", written("ViewController")},
       {"press ViewController Tab", ""},
       {"write ViewController alice", written("ViewController")},
       {"press ViewController Tab", ""},
       {"focus ViewController", "ok focus ViewController/userpassword"},
       {"text ViewController/companyname", "ok text demo"},
       {"text ViewController/username", "ok text alice"},
       {"press ViewController Tab", ""},
       {"focus ViewController", "ok focus ViewController/rememberBtn"},
       {"press ViewController Backtab", ""},
       {"focus ViewController", "ok focus ViewController/userpassword"},
       {"press ViewController Escape", ""},
       {"state ViewController", "ok state ViewController shown normal"}});

  // Sign-up: Enter in the address asks for the PIN; once it came, Tab
  // through PIN and passwords and Enter submits; the window closes on its
  // success.
  run({{"click toggleBottom", ""},
       {"click registerBtn", ""},
       {"focus registerAccountViewController", "ok focus registerAccountViewController/mphoneOrEmail"},
       {"write registerAccountViewController 13800000077", written("registerAccountViewController")},
       {"press registerAccountViewController Return", ""}});
  // The PIN's countdown replaces the button's title once the PIN was sent.
  bool pin_sent = false;
  for (int i = 0; i < 1200 && !pin_sent; ++i) {
    ASSERT_TRUE(driver->Send("text registerAccountViewController/getMsg"));
    const std::string title = driver->Answer("text");
    pin_sent = title.rfind("ok text ", 0) == 0 && title.find_first_of("0123456789") != std::string::npos;
    if (!pin_sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(pin_sent) << driver->Output();
  // The counting PIN button is disabled: Tab passes it by.
  run({{"press registerAccountViewController Tab", ""},
       {"focus registerAccountViewController", "ok focus registerAccountViewController/registerNumber"},
       {"write registerAccountViewController 246810", written("registerAccountViewController")},
       {"press registerAccountViewController Tab", ""},
       {"write registerAccountViewController secret77", written("registerAccountViewController")},
       {"press registerAccountViewController Tab", ""},
       {"write registerAccountViewController secret77", written("registerAccountViewController")},
       {"focus registerAccountViewController", "ok focus registerAccountViewController/secondPwd"},
       {"press registerAccountViewController Return", ""}});
  EXPECT_TRUE(driver->Saw("event window-hidden registerAccountViewController", 120000)) << driver->Output();
  // Back in the login window: the new account in the personal mode, the
  // focus where its password goes.
  run({{"text ViewController/username", "ok text 13800000077"},
       {"text ViewController/accountMade", "ok text Account created: enter its password to log in"},
       {"focus ViewController", "ok focus ViewController/userpassword"}});

  // Password recovery: first focus in the address, Esc closes it.
  run({{"click forgetPassword", ""},
       {"focus findBackPasswordViewController", "ok focus findBackPasswordViewController/findMphoneOrEmail"},
       {"press findBackPasswordViewController Tab", ""},
       {"focus findBackPasswordViewController", "ok focus findBackPasswordViewController/findGetMsg"},
       {"press findBackPasswordViewController Escape", ""}});
  EXPECT_TRUE(driver->Saw("event window-hidden findBackPasswordViewController")) << driver->Output();

  // A personal user by keyboard: the mode puts the focus in the user
  // field; the offered name goes, and Return in the password field logs
  // in.
  run({{"click ViewController/segment1", ""},
       {"focus ViewController", "ok focus ViewController/username"},
       {"press ViewController End", ""}});
  for (int i = 0; i < 11; ++i) run({{"press ViewController Backspace", ""}});
  run({{"text ViewController/username", "ok text"},
       {"write ViewController alice", written("ViewController")},
       {"press ViewController Home", ""},
       {"write ViewController demo|", written("ViewController")},
       {"text ViewController/username", "ok text demo|alice"},
       {"press ViewController Tab", ""},
       {"write ViewController alice123", written("ViewController")},
       {"press ViewController Return", ""}});
  ASSERT_TRUE(driver->Saw("event window-shown MainViewController", 120000)) << driver->Output();
  run({{"focus MainViewController", "ok focus MainViewController/searchField"},
       {"click MainViewController/rechargeButton", ""},
       {"focus RechargeCardViewController", "ok focus RechargeCardViewController/cardNumber"},
       {"write RechargeCardViewController CARD0001", written("RechargeCardViewController")},
       {"press RechargeCardViewController Tab", ""},
       {"write RechargeCardViewController cardpass1", written("RechargeCardViewController")},
       {"press RechargeCardViewController Tab", ""},
       {"focus RechargeCardViewController", "ok focus RechargeCardViewController/cancel"},
       {"press RechargeCardViewController Backtab", ""},
       {"press RechargeCardViewController Return", ""}});
  // Recharged: the window says so and closes.
  EXPECT_TRUE(driver->Saw("event window-hidden RechargeCardViewController", 120000)) << driver->Output();

  // The meeting creation's windows, made without keys of their own, get
  // the same: the first focus in the form's first field, Esc closing each.
  run({{"click MainViewController/mainAddMeetingButton", ""},
       {"press addContactAndCreateMettingViewController Escape", ""}});
  EXPECT_TRUE(driver->Saw("event window-hidden addContactAndCreateMettingViewController")) << driver->Output();
  run({{"click MainViewController/mainAddMeetingButton", ""},
       {"click addContactAndCreateMettingViewController/createMeeting", ""},
       {"focus CreateSubViewController", "ok focus CreateSubViewController/meetingName"},
       {"press CreateSubViewController Escape", ""}});
  EXPECT_TRUE(driver->Saw("event window-hidden CreateSubViewController")) << driver->Output();

  // Recharge again and leave with Esc.
  run({{"click MainViewController/rechargeButton", ""},
       {"focus RechargeCardViewController", "ok focus RechargeCardViewController/cardNumber"},
       {"press RechargeCardViewController Escape", ""}});
  EXPECT_TRUE(driver->Saw("event window-hidden RechargeCardViewController")) << driver->Output();

  ASSERT_TRUE(driver->Send("quit"));
  EXPECT_EQ(driver->Answer("quit"), "ok quit") << driver->Output();
  EXPECT_EQ(driver->WaitExit(), 0) << driver->Output();
  EXPECT_EQ(driver->Output().find("secret77"), std::string::npos) << "a password shows in the output";
}
