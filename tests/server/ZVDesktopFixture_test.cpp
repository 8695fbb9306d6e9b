// The desktop client's fixture (server/fixtures/desktop.ini) on the local
// servers, with a real client made from it: both servers load the one file
// and agree on its accounts; a client whose ZVSDKConfig.dat the test
// support writes from the fixture signs in on the web API server under the
// company login name ("demo|alice") and joins rooms on the meeting server
// with the company member's join string, which names no master port; a
// guest enters the open room, and a company member enters each demo room
// as a guest with the password the application's app.ini gives it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvClientConfig.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "ZvWait.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/ZVUMXAnswer.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "server/ZVMeetingServer.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kLobby = 101;
constexpr uint32_t kBoard = 102;
// The demo rooms every join list of the client starts with.
constexpr uint32_t kDemoHall = 1275;
constexpr uint32_t kHdMeetingRoom = 1276;
// Where a login string without SrvTCPPort goes.
constexpr uint16_t kDefaultMasterPort = 11010;
// Each test's master on an address of its own, so that no other test's
// master on the default port is in the way (the tests run at once).
const char* MasterAddressOfThisTest() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  if (name == "TheCompanyJoinAndTheGuestJoinEnterTheirRooms") return "127.0.0.8";
  if (name == "TheWebRoomListsLeaveOutTheDemoRooms") return "127.0.0.41";
  if (name == "ASignedUpAccountEntersARoomAndARefusalSaysWhy") return "127.0.0.42";
  return "127.0.0.4";
}
constexpr auto kLongWait = std::chrono::milliseconds(60000);

// The application's shipped defaults, where the demo rooms' passwords are.
std::string AppIniPath() { return ZV_TEST_DATA_DIR "/../app/app.ini"; }
std::string DemoRoomPassword(uint32_t room) {
  const std::string key = "Password" + std::to_string(room);
  return IniValue(AppIniPath(), "DemoRooms", key.c_str()).value_or("");
}

TEST(DesktopFixture, BothServersLoadItAndAgreeOnItsAccounts) {
  const std::optional<ZVServerFixture> meeting = ZVServerFixture_Load(ZvDesktopFixturePath());
  const std::optional<ZVWebApiFixture> web = ZVWebApiFixture_Load(ZvDesktopFixturePath());
  ASSERT_TRUE(meeting.has_value());
  ASSERT_TRUE(web.has_value());
  EXPECT_EQ(meeting->master_port, kDefaultMasterPort);
  // The keys of [Keys], where the clients read them.
  EXPECT_EQ(meeting->login_key, IniValue(ZvDesktopFixturePath(), "Keys", "LoginKey"));
  EXPECT_EQ(meeting->room_key, IniValue(ZvDesktopFixturePath(), "Keys", "RoomPasswordKey"));
  EXPECT_EQ(meeting->login_key.size(), 9u);
  EXPECT_EQ(meeting->room_key.size(), 15u);
  EXPECT_EQ(web->sign_prefix.size(), 11u);
  EXPECT_EQ(web->sign_key.size(), 20u);

  struct Row {
    const char* name;
    uint32_t id;
    int32_t type;
  } const rows[] = {
      {"demo|alice", kAlice, 1},  // chair
      {"demo|bob", kBob, 2},      // attendee
  };
  ASSERT_EQ(meeting->users.size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ZVServerUser* u = meeting->FindUser(r.name);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->id, r.id);
    EXPECT_EQ(u->type, r.type);
    EXPECT_TRUE(
        std::any_of(web->users.begin(), web->users.end(), [&](const ZVWebApiUserInfo& w) { return w.id == r.id; }));
  }
  // Alice hosts every room the web service lists; the demo rooms, which
  // the client lists by itself, carry app.ini's passwords and are left out
  // of the web service's lists.
  for (const ZVServerRoom& room : meeting->rooms) {
    SCOPED_TRACE(room.name);
    const auto web_room =
        std::find_if(web->rooms.begin(), web->rooms.end(), [&](const ZVWebApiRoomInfo& w) { return w.id == room.id; });
    ASSERT_NE(web_room, web->rooms.end());
    const bool demo = room.id == kDemoHall || room.id == kHdMeetingRoom;
    EXPECT_EQ(web_room->listed, !demo);
    if (demo) {
      EXPECT_EQ(room.password, DemoRoomPassword(room.id));
      EXPECT_EQ(room.password.size(), 6u);
    } else {
      EXPECT_EQ(web_room->host_id, kAlice);
    }
  }
  for (const uint32_t demo : {kDemoHall, kHdMeetingRoom}) {
    SCOPED_TRACE(demo);
    EXPECT_NE(meeting->FindRoom(demo), nullptr);
  }
  ASSERT_EQ(meeting->file_servers.size(), 1u);
  EXPECT_EQ(meeting->file_servers[0].address, "127.0.0.1");
  EXPECT_NE(meeting->file_servers[0].port, 0);
}

// The file as the servers' reader takes it: the header is comment only,
// and each section stands once with nothing after its name (a name that
// stands twice is searched in both places, so a stray copy hides or
// shadows keys without a word).
TEST(DesktopFixture, TheHeaderIsCommentAndEachSectionStandsOnce) {
  std::ifstream in(ZvDesktopFixturePath());
  ASSERT_TRUE(in.is_open());
  std::map<std::string, int> sections;
  bool in_section = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SCOPED_TRACE("line " + std::to_string(number) + ": " + line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t end = line.find(']');
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(end + 1, line.size()) << "text after the section's name";
      EXPECT_EQ(++sections[line.substr(1, end - 1)], 1) << "the section stands twice";
      in_section = true;
      continue;
    }
    EXPECT_TRUE(in_section) << "a key before the first section";
  }
  // What [Server] counts: four rooms, the demo rooms among them, and the
  // file server.
  for (const char* room : {"Room1", "Room2", "Room3", "Room4", "FileServer1"}) {
    EXPECT_EQ(sections[room], 1) << room;
  }
  EXPECT_EQ(IniValue(ZvDesktopFixturePath(), "Server", "RoomCount"), "4");
}

TEST(DesktopFixture, TheClientConfigurationCarriesTheFixturesKeys) {
  const std::optional<std::string> text = ZvClientSdkConfig(ZvDesktopFixturePath(), {ZvWebApiUrl(8080)});
  ASSERT_TRUE(text.has_value());
  ZvTempDir dir;
  ASSERT_TRUE(ZvWriteClientSdkConfig(dir.Sub(""), ZvDesktopFixturePath(), {ZvWebApiUrl(8080), ZvWebApiUrl(8081)}));
  const std::string file = dir.Sub("ZVSDKConfig.dat");
  EXPECT_EQ(FileMode(file), 0600u);
  EXPECT_EQ(IniValue(file, "UMXMaster", "Master0"), "127.0.0.1");
  EXPECT_EQ(IniValue(file, "UMXAPI", "Count"), "2");
  EXPECT_EQ(IniValue(file, "UMXAPI", "UMXAPI1"), "http://127.0.0.1:8081/umxapi");
  for (const char* key : {"LoginKey", "RoomPasswordKey", "WebSignPrefix", "WebSignKey"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(IniValue(file, "Keys", key), IniValue(ZvDesktopFixturePath(), "Keys", key));
  }
  // A fixture without keys gives no configuration.
  WriteFile(dir.Sub("bare.ini"), "[Server]\nUserCount=0\n");
  EXPECT_FALSE(ZvClientSdkConfig(dir.Sub("bare.ini"), {}).has_value());
}

// What the SDK object tells about the room login (main thread).
class LoginDelegate : public dARazaravARADelegate {
 public:
  ~LoginDelegate() override { DetachFromSDK(); }
  void OnLoginError(int32_t code) override { error = code; }
  void OnLoginRoomOK() override { in_room = true; }
  std::optional<int32_t> error;
  bool in_room = false;
};

// One web answer, taken on the session timer thread.
class WebAnswer : public zVUMXWebServicesDelegate {
 public:
  ~WebAnswer() override { StopAnswers(); }
  void UMXWebServicesCallback(uint32_t code, int cmd, const char* data) override {
    std::scoped_lock lock(mutex_);
    code_ = code;
    cmd_ = cmd;
    data_ = data != nullptr ? data : "";
    done_ = true;
  }
  bool Wait() {
    return ZvWaitUntil(
        [this] {
          std::scoped_lock lock(mutex_);
          return done_;
        },
        30000);
  }
  uint32_t code() {
    std::scoped_lock lock(mutex_);
    return code_;
  }
  int cmd() {
    std::scoped_lock lock(mutex_);
    return cmd_;
  }
  std::string data() {
    std::scoped_lock lock(mutex_);
    return data_;
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  uint32_t code_ = 0;
  int cmd_ = 0;
  std::string data_;
};

// Both servers on the fixture and a client configured from it: its
// program folder and settings folder hold the ZVSDKConfig.dat the test
// support writes.
class DesktopClient : public ::testing::Test {
 protected:
  void SetUp() override {
    master_address_ = MasterAddressOfThisTest();
    const std::optional<ZVServerFixture> meeting = ZVServerFixture_Load(ZvDesktopFixturePath());
    const std::optional<ZVWebApiFixture> web = ZVWebApiFixture_Load(ZvDesktopFixturePath());
    ASSERT_TRUE(meeting && web);
    // The two servers share their signed-up accounts, as the scripts run them.
    ZVWebApiServerOptions web_options;
    web_options.fixture = *meeting;
    web_options.web = *web;
    web_options.accounts_path = accounts_.Sub("accounts");
    ASSERT_TRUE(web_server_.Start(web_options));
    ZVMeetingServerOptions options;
    options.bind_address = master_address_;
    options.master_port = meeting->master_port;
    options.fixture = *meeting;
    options.accounts_path = accounts_.Sub("accounts");
    ASSERT_TRUE(meeting_server_.Start(options));
    ASSERT_EQ(meeting_server_.MasterPort(), kDefaultMasterPort);

    const std::vector<std::string> web_api = {ZvWebApiUrl(web_server_.Port(0))};
    const std::optional<std::string> config = ZvClientSdkConfig(ZvDesktopFixturePath(), web_api, master_address_);
    ASSERT_TRUE(config.has_value());
    program_.emplace(*config);
    std::filesystem::create_directories(home_.ConfigDir());
    chmod(home_.ConfigDir().c_str(), 0700);
    ASSERT_TRUE(ZvWriteClientSdkConfig(home_.ConfigDir(), ZvDesktopFixturePath(), web_api, master_address_));
    // A direct link to the master, no tunnel detection.
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    meeting_server_.Stop();
    web_server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  const char* master_address_ = nullptr;
  ZvLogCapture log_;
  ZvTempDir accounts_;
  ZVWebApiServer web_server_;
  ZVMeetingServer meeting_server_;
  TempHome home_;
  std::optional<ProgramDir> program_;
};

// One client, started and shut down.
struct Client {
  Client() {
    sdk.SetPlatform(&queue, &center, &store);
    started = sdk.InitSDK(kZVAppTypeDesktop, &delegate);
  }
  ~Client() { sdk.UnInitSDK(); }
  HeadlessMainQueue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  LoginDelegate delegate;
  dARazaravARA sdk;
  bool started = false;
};

TEST_F(DesktopClient, ACompanyUserSignsInOnTheWebUnderTheCompanyName) {
  Client client;
  ASSERT_TRUE(client.started);
  struct Row {
    const char* name;
    const char* username;
    const char* password;
    const char* code;
    uint32_t id;
  } const rows[] = {
      {"alice by company and name", "demo|alice", "alice123", "200", kAlice},
      {"bob, the company in capitals", "DEMO|bob", "bob123", "200", kBob},
      {"alice with bob's password", "demo|alice", "bob123", "405", 0},
      {"the name without its company", "alice", "alice123", "400", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WebAnswer answer;
    client.sdk.UMXWebServicesAPI_UserLogin(r.username, r.password, &answer);
    ASSERT_TRUE(answer.Wait());
    EXPECT_EQ(answer.code(), 0u);
    EXPECT_EQ(answer.cmd(), 5);
    const std::string data = answer.data();
    const ZVUMXAnswer parsed(data.c_str());
    EXPECT_TRUE(parsed.Is(r.code)) << data;
    if (r.id == 0) continue;
    const std::optional<ZVUMXLoginInfo> info = parsed.LoginInfo();
    ASSERT_TRUE(info.has_value()) << data;
    EXPECT_EQ(info->userId, r.id);
    // The account name the windows split into company and user name.
    EXPECT_EQ(info->username, r.id == kAlice ? "demo|alice" : "demo|bob");
  }
}

// The client puts the demo rooms at the top of the join list itself; the
// web service's list must not bring them a second time.
TEST_F(DesktopClient, TheWebRoomListsLeaveOutTheDemoRooms) {
  Client client;
  ASSERT_TRUE(client.started);
  WebAnswer answer;
  client.sdk.UMXWebServicesAPI_JoinRoomGet(kAlice, "13800000001", &answer);
  ASSERT_TRUE(answer.Wait());
  const std::string data = answer.data();
  const ZVUMXAnswer parsed(data.c_str());
  ASSERT_TRUE(parsed.Is("200")) << data;
  std::vector<int64_t> ids;
  for (const ZVUMXRoomInfo& room : parsed.Rooms()) ids.push_back(room.roomId);
  EXPECT_EQ(ids, (std::vector<int64_t>{kLobby, kBoard})) << data;
}

TEST_F(DesktopClient, TheCompanyJoinAndTheGuestJoinEnterTheirRooms) {
  auto company = [](const char* user, const char* password, uint32_t room, const char* room_password) {
    ZVLoginString s;
    s.Add("EnterpriseName", "demo").Add("UserName", user).Add("Password", password).Add("RoomID", room);
    if (room_password[0] != 0) s.Add("Classpwd", room_password);
    return s.Text();
  };
  // The main window's join of a listed room for a company member: a guest
  // under his user name, with the room's password.
  auto guest = [](const char* user, uint32_t room, const std::string& room_password) {
    ZVLoginString s;
    s.Add("AnonymousUser", 1).Add("UserName", user).Add("RoomID", room).Add("Classpwd", room_password.c_str());
    return s.Text();
  };
  struct Row {
    const char* name;
    std::string rest;  // after the default masters, as the room-join window writes it
    uint32_t room;
    uint32_t id;  // 0: a guest, whose id the server gives
  } const rows[] = {
      {"alice, the chair, into the open room", company("alice", "alice123", kLobby, ""), kLobby, kAlice},
      {"bob into the room with a password", company("bob", "bob123", kBoard, "board"), kBoard, kBob},
      {"a guest into the open room", guest("guest", kLobby, ""), kLobby, 0},
      {"bob into the demo hall", guest("bob", kDemoHall, DemoRoomPassword(kDemoHall)), kDemoHall, 0},
      {"alice into the HD meeting room", guest("alice", kHdMeetingRoom, DemoRoomPassword(kHdMeetingRoom)),
       kHdMeetingRoom, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Client client;
    ASSERT_TRUE(client.started);
    ASSERT_TRUE(client.sdk.LoginUMXServer(r.rest));
    ASSERT_TRUE(client.queue.RunUntil([&] { return client.delegate.in_room || client.delegate.error; }, kLongWait));
    ASSERT_TRUE(client.delegate.in_room) << "login error " << client.delegate.error.value_or(0);
    const std::optional<ZVSDK_UserInfo> me = client.sdk.GetMeInfo();
    ASSERT_TRUE(me.has_value());
    if (r.id != 0) {
      EXPECT_EQ(me->dwUserID, r.id);
    }
    const std::vector<uint32_t> members = meeting_server_.RoomMembers(r.room);
    EXPECT_NE(std::find(members.begin(), members.end(), me->dwUserID), members.end());
  }
}

// An account made by sign-up on the web service logs in on the web and
// enters a room on the meeting server with the own-room join, as the main
// window sends it; a wrong password and an unknown name are refused with
// the code whose text says so ("Incorrect username or password").
TEST_F(DesktopClient, ASignedUpAccountEntersARoomAndARefusalSaysWhy) {
  constexpr const char* kMobile = "13900000042";
  constexpr const char* kPassword = "newpass42";
  {
    Client client;
    ASSERT_TRUE(client.started);
    WebAnswer signup;
    client.sdk.UMXWebServicesAPI_UserRegister("", kMobile, kPassword, &signup);
    ASSERT_TRUE(signup.Wait());
    const std::string data = signup.data();
    ASSERT_TRUE(ZVUMXAnswer(data.c_str()).Is("200")) << data;
    WebAnswer login;
    client.sdk.UMXWebServicesAPI_UserLogin(kMobile, kPassword, &login);
    ASSERT_TRUE(login.Wait());
    const std::string login_data = login.data();
    const std::optional<ZVUMXLoginInfo> info = ZVUMXAnswer(login_data.c_str()).LoginInfo();
    ASSERT_TRUE(info.has_value()) << login_data;
    EXPECT_EQ(info->username, kMobile);
  }
  // The own-room join of a personal user (the keys as the room-join
  // controller writes them).
  auto own_room = [](const char* user, const char* password) {
    ZVLoginString s;
    s.Add("EnterpriseName", "umx").Add("UserName", user).Add("password", password).Add("roomId", kLobby);
    return s.Text();
  };
  constexpr int32_t kIncorrectUserOrPassword = 1;
  struct Row {
    const char* name;
    std::string rest;
    int32_t error;  // 0: in the room
  } const rows[] = {
      {"the new account", own_room(kMobile, kPassword), 0},
      {"the new account with another password", own_room(kMobile, "newpass43"), kIncorrectUserOrPassword},
      {"a name nobody signed up", own_room("13900000043", kPassword), kIncorrectUserOrPassword},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Client client;
    ASSERT_TRUE(client.started);
    ASSERT_TRUE(client.sdk.LoginUMXServer(r.rest));
    ASSERT_TRUE(client.queue.RunUntil([&] { return client.delegate.in_room || client.delegate.error; }, kLongWait));
    if (r.error != 0) {
      EXPECT_FALSE(client.delegate.in_room);
      EXPECT_EQ(client.delegate.error.value_or(0), r.error);
      continue;
    }
    ASSERT_TRUE(client.delegate.in_room) << "login error " << client.delegate.error.value_or(0);
    const std::optional<ZVSDK_UserInfo> me = client.sdk.GetMeInfo();
    ASSERT_TRUE(me.has_value());
    const std::vector<uint32_t> members = meeting_server_.RoomMembers(kLobby);
    EXPECT_NE(std::find(members.begin(), members.end(), me->dwUserID), members.end());
  }
}

}  // namespace
