// The main window on the local servers with the real SDK object: a web
// login on the local web API server (login, rooms to join, rooms hosted,
// contacts) hands its lists to the window through the segue "logIn"; the
// window shows the fixture user's rooms and their panes, and enters the
// Lobby of the local meeting server by number (command 29, then the join
// its "roomLoginMode" picks) and by a double click, until the room-join
// window opens the meeting room ("goodgo", a spy here).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "AppServerTestSupport.h"
#include "CoreTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/SdkSeams.h"
#include "app/ShareUserInfo.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/WindowFactory.h"
#include "app/model/WebLoginFlow.h"
#include "app/ZVLogViewController.h"
#include "app/windows/main/JoinInfoViewController.h"
#include "app/windows/main/MainViewController.h"
#include "sdk/facade/ZVUMXAnswer.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/ZVMeetingServer.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

constexpr uint32_t kLobby = 101;
// Alice's own-room account on the meeting server ("umx|" and her name).
constexpr uint32_t kOwnRoomAlice = 1010;
constexpr int kWaitMs = 60000;
constexpr const char* kMasterAddress = "127.0.0.3";
constexpr uint16_t kDefaultMasterPort = 11010;

class MainWindowOnServers : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVMeetingServerOptions options;
    options.bind_address = kMasterAddress;
    options.master_port = kDefaultMasterPort;
    options.fixture.users.push_back({kOwnRoomAlice, "umx|alice", "Alice", "alice123", 2});
    ASSERT_TRUE(server_.Start(options));

    auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
    ASSERT_TRUE(web.has_value());
    std::string config = TestSdkConfig();
    ZVWebApiServerOptions web_options;
    web_options.web = *web;
    ASSERT_TRUE(ZVWebApiFixture_LoadKeys(ZV_TEST_DATA_DIR "/sdk/core/data/program/ZVSDKConfig.dat",
                                         &web_options.web.sign_prefix, &web_options.web.sign_key));
    ASSERT_TRUE(web_server_.Start(web_options));

    PrepareAppOnServer(home_, kMasterAddress);
    // The web API's address is read from the program's folder.
    program_.emplace(config + "\n[UMXAPI]\nCount=1\nUMXAPI0=http://127.0.0.1:" + std::to_string(web_server_.Port(0)) +
                     "/umxapi\n");
    sdk_.SetPlatform(&queue_, &center_, &store_);

    context_.sdk = &seam_;
    context_.webApi = &web_seam_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    AppContext::install(&context_);
    windows_.goodgo = [this](const GoodgoHandOver&) -> QWidget* {
      ++goodgo_;
      return nullptr;
    };
    app_delegate_.applicationDidFinishLaunching();
    ASSERT_TRUE(ZVLogViewController::getCurrentMeetingSDK().isHidden());
    ASSERT_TRUE(sdk_.IsInited());
  }
  void TearDown() override {
    EndAppOnServer(log_, HasFailure(), sdk_, context_);
    server_.Stop();
    web_server_.Stop();
    ShareUserInfo::sharedManager().userIdNum = 0;
  }

  // The login window's web login: the login, then the user's rooms and
  // contacts, into the segue's hand-over.
  std::optional<MainWindowHandover> WebLogin(const char* user, const char* password) {
    std::optional<MainWindowHandover> handover;
    bool ended = false;
    WebLoginFlow flow(
        web_seam_, [&](const char*) { ended = true; },
        [&](MainWindowHandover h) {
          handover = std::move(h);
          ended = true;
        });
    flow.start(1, user, password);
    if (!QTest::qWaitFor([&] { return ended; }, kWaitMs)) return std::nullopt;
    if (handover) handover->logInStyle = 1;
    return handover;
  }

  MainViewController* OpenMainWindow() {
    const std::optional<MainWindowHandover> h = WebLogin("alice", "alice123");
    if (!h) return nullptr;
    auto* w = qobject_cast<MainViewController*>(windows_.logInSegue(*h));
    if (w == nullptr) return nullptr;
    w->show();
    return w;
  }
  bool InRoom(uint32_t room, uint32_t user) {
    const auto members = server_.RoomMembers(room);
    return std::find(members.begin(), members.end(), user) != members.end();
  }
  QStringList Rows(MainViewController& w) {
    QStringList names;
    for (int r = 0; r < w.rightModel()->rowCount(); ++r) names << w.rightModel()->index(r, 0).data().toString();
    return names;
  }

  ZvLogCapture log_;
  TempHome home_;
  std::optional<ProgramDir> program_;
  ZVMeetingServer server_;
  ZVWebApiServer web_server_;
  QtMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  dARazaravARA sdk_;
  SdkSeam seam_{sdk_};
  WebApiSeam web_seam_{sdk_};
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  // The SDK delegate of the whole run, as the application has it.
  AppDelegate app_delegate_{context_, AboutSettings{}};
  int goodgo_ = 0;
};

TEST_F(MainWindowOnServers, AWebLoginShowsTheUsersRoomsAndTheirPanes) {
  MainViewController* w = OpenMainWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->mainTitleUsername->text(), "Alice");
  EXPECT_EQ(Rows(*w), (QStringList{"Demo Hall", "HD Meeting Room", "Lobby", "Board"}));
  // The balance answer of the set-up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->money->text() == "500 YUAN"; }, kWaitMs))
      << w->money->text().toStdString();
  w->selectRoomRow(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->JoinInfoView->isVisible(); }, kWaitMs));
  EXPECT_EQ(w->JoinInfoView->roomName->text(), "Lobby");
  ZvSaveScreenshot(*w, "main_on_servers_join_list");
  w->selectLeftRow(1);
  EXPECT_EQ(Rows(*w), QStringList{"Lobby"});  // Alice hosts the Lobby
  ZvSaveScreenshot(*w, "main_on_servers_host_list");
}

TEST_F(MainWindowOnServers, JoinsTheLobbyByNumber) {
  MainViewController* w = OpenMainWindow();
  ASSERT_NE(w, nullptr);
  w->addMeetingNumBtn->setText(QString::number(kLobby));
  w->addMeetingNumGoodBtn->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return goodgo_ > 0; }, kWaitMs));
  EXPECT_TRUE(InRoom(kLobby, kOwnRoomAlice));
  EXPECT_NE(w->winc(), w);
}

TEST_F(MainWindowOnServers, JoinsTheLobbyByDoubleClick) {
  MainViewController* w = OpenMainWindow();
  ASSERT_NE(w, nullptr);
  w->selectRoomRow(2);
  emit w->RightTableView->doubleClicked(w->rightModel()->index(2, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return goodgo_ > 0; }, kWaitMs));
  EXPECT_TRUE(InRoom(kLobby, kOwnRoomAlice));
}

}  // namespace
