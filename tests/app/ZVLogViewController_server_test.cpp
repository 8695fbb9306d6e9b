// The room-join window with the real SDK object on the local meeting
// server, named as the default master by the settings folder's
// ZVSDKConfig.dat: a guest enters the Lobby and "goodgo" opens; Bob's
// company join into Board with a wrong room password ends in the "Wrong
// Password" sheet; Bob's own-room join, with its lower-case keys, enters.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "AppServerTestSupport.h"
#include "CoreTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/SdkSeams.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/WindowFactory.h"
#include "app/ZVLogViewController.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kBoard = 102;
constexpr uint32_t kCompanyBob = 1006;
constexpr uint32_t kOwnRoomBob = 1007;
constexpr int kWaitMs = 60000;
// Addresses of 44, 123 and 124 bytes: login names ("umx|" and the address)
// of 48, 127 and 128 bytes; the servers' UTF-8 name fields carry 127.
const std::string kLongAddresses[] = {
    "carolina.longname-tester@example-company.com",
    std::string(111, 'c') + "@example.com",
    std::string(112, 'c') + "@example.com",
};
constexpr uint32_t kLongAccount = 1100;
// The join strings name no port, so the master listens on the default
// one; on an address of its own, so no other test's master is in the way.
constexpr const char* kMasterAddress = "127.0.0.2";
constexpr uint16_t kDefaultMasterPort = 11010;

class RoomJoinOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVMeetingServerOptions options;
    options.bind_address = kMasterAddress;
    options.master_port = kDefaultMasterPort;
    // Bob as a company member of "acme", and Bob's own-room account.
    options.fixture.users.push_back({kCompanyBob, "acme|bob", "Bob", "bob123", 2});
    options.fixture.users.push_back({kOwnRoomBob, "umx|bob", "Bob", "bob123", 2});
    // Personal accounts of long addresses, signed up elsewhere.
    for (size_t i = 0; i < std::size(kLongAddresses); ++i) {
      options.fixture.users.push_back(
          {kLongAccount + static_cast<uint32_t>(i), std::string("umx|") + kLongAddresses[i], "Carolina", "pw", 2});
    }
    ASSERT_TRUE(server_.Start(options));
    PrepareAppOnServer(home_, kMasterAddress);
    sdk_.SetPlatform(&queue_, &center_, &store_);

    context_.sdk = &seam_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    AppContext::install(&context_);
    QObject::connect(&events_, &AppEvents::loginRoomFail, [this] { ++fails_; });
    windows_.goodgo = [this](const GoodgoHandOver& h) -> QWidget* {
      ++goodgo_;
      if (h.sender != nullptr && !goodgo_shot_.empty()) ZvSaveScreenshot(*h.sender, goodgo_shot_);
      return nullptr;
    };
    app_delegate_.applicationDidFinishLaunching();
    ASSERT_TRUE(ZVLogViewController::getCurrentMeetingSDK().isHidden());
    ASSERT_TRUE(sdk_.IsInited());
  }
  void TearDown() override {
    EndAppOnServer(log_, HasFailure(), sdk_, context_);
    server_.Stop();
  }

  // The main window's step: the join on the shared instance, then the
  // room-join window on screen.
  QPointer<ZVLogViewController> Join(const std::function<bool(JoinService&)>& join) {
    if (!join(*context_.join)) return nullptr;
    auto* w = qobject_cast<ZVLogViewController*>(windows_.login(LoginHandOver{}));
    if (w != nullptr) w->show();
    return w;
  }
  bool InRoom(uint32_t room, uint32_t user) {
    const auto members = server_.RoomMembers(room);
    return std::find(members.begin(), members.end(), user) != members.end();
  }

  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  ZVMeetingServer server_;
  QtMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  dARazaravARA sdk_;
  SdkSeam seam_{sdk_};
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  // The SDK delegate of the whole run, as the application has it.
  AppDelegate app_delegate_{context_, AboutSettings{}};
  int fails_ = 0;
  int goodgo_ = 0;
  std::string goodgo_shot_;
};

TEST_F(RoomJoinOnServer, AGuestEntersTheLobbyAndTheMeetingRoomOpens) {
  goodgo_shot_ = "room_join_guest_entering_lobby";
  QPointer<ZVLogViewController> w =
      Join([](JoinService& c) { return c.UMXMeeting_JoinUserRoom("guest", QString::number(kLobby), ""); });
  ASSERT_TRUE(w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return goodgo_ > 0; }, kWaitMs));
  EXPECT_EQ(goodgo_, 1);
  EXPECT_EQ(fails_, 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w) << "the window closed after opening the meeting room";
  const std::optional<ZVSDK_UserInfo> me = sdk_.GetMeInfo();
  ASSERT_TRUE(me.has_value());
  EXPECT_TRUE(InRoom(kLobby, me->dwUserID));
}

TEST_F(RoomJoinOnServer, ACompanyJoinWithAWrongRoomPasswordShowsWrongPassword) {
  QPointer<ZVLogViewController> w = Join([](JoinService& c) {
    return c.UMXMeeting_JoinEnterpriseRoom("acme", "bob", "bob123", QString::number(kBoard), QString("wrong"));
  });
  ASSERT_TRUE(w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w && w->refusalSheet() != nullptr; }, kWaitMs));
  QMessageBox* sheet = w->refusalSheet();
  EXPECT_EQ(sheet->informativeText(), "Wrong Password");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kWaitMs));
  ZvSaveScreenshot(*sheet, "room_join_wrong_password_sheet");
  ZvSaveScreenshot(*w, "room_join_wrong_password_window");
  EXPECT_FALSE(InRoom(kBoard, kCompanyBob));
  sheet->buttons().front()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(fails_, 1);
  EXPECT_FALSE(w);
  EXPECT_EQ(goodgo_, 0);
}

TEST_F(RoomJoinOnServer, AnOwnRoomJoinWithItsLowerCaseKeysEnters) {
  QPointer<ZVLogViewController> w =
      Join([](JoinService& c) { return c.UMXMeeting_JoinMyRoom("bob", "bob123", QString::number(kLobby)); });
  ASSERT_TRUE(w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return goodgo_ > 0; }, kWaitMs));
  EXPECT_EQ(fails_, 0);
  EXPECT_TRUE(InRoom(kLobby, kOwnRoomBob));
}

// A personal account whose login name the server's name field carries
// enters its room; one it cannot carry is refused before anything is sent,
// with the sheet saying so, never that the password is wrong.
TEST_F(RoomJoinOnServer, AnOwnRoomJoinEntersWhenTheNameFitsAndIsToldWhenItDoesNot) {
  struct Row {
    const char* name;
    size_t account;
    const char* refusal;  // null: enters
  };
  const Row rows[] = {
      {"44-character address", 0, nullptr},
      {"name of 127 bytes", 1, nullptr},
      {"name of 128 bytes", 2, "The name is too long for this server"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int goodgo = goodgo_;
    const int fails = fails_;
    const uint32_t id = kLongAccount + static_cast<uint32_t>(r.account);
    const QString address = QString::fromStdString(kLongAddresses[r.account]);
    QPointer<ZVLogViewController> w =
        Join([&](JoinService& c) { return c.UMXMeeting_JoinMyRoom(address, "pw", QString::number(kLobby)); });
    ASSERT_TRUE(w);
    if (r.refusal == nullptr) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return goodgo_ > goodgo; }, kWaitMs));
      EXPECT_EQ(fails_, fails);
      EXPECT_TRUE(InRoom(kLobby, id));
      sdk_.LogoutServer();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !InRoom(kLobby, id); }, kWaitMs));
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return w && w->refusalSheet() != nullptr; }, kWaitMs));
    QMessageBox* sheet = w->refusalSheet();
    EXPECT_EQ(sheet->informativeText(), r.refusal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kWaitMs));
    ZvSaveScreenshot(*sheet, "room_join_name_too_long_sheet");
    EXPECT_FALSE(InRoom(kLobby, id));
    sheet->buttons().front()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(fails_, fails + 1);
    EXPECT_EQ(goodgo_, goodgo);
  }
}

}  // namespace
