// The login window with the real SDK object, end to end: by server address
// on the local meeting server (Bob's login hands over the Lobby and the
// Board), as a guest into the Lobby through the room-join window, and the
// web login of a personal and a company user on the local web API server,
// whose four lists reach the main window's hand-over; a wrong password
// shows "Incorrect Password".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "ZvNetPeers.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/AppSecrets.h"
#include "app/BuildConfig.h"
#include "app/SdkSeams.h"
#include "app/Settings.h"
#include "app/windows/login/ViewController.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/WindowFactory.h"
#include "app/ZVLogViewController.h"
#include "app/widgets/BRButton.h"
#include "app/widgets/SegmentedControl.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "sdk/core/CGlobalHttp.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/ZVMeetingServer.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

// Only an upper bound: each qWaitFor returns as soon as its condition holds. The wait is long
// because these logins go through real servers.
constexpr int kWaitMs = 60000;
// The meeting server binds to this address, and the config's UMXMaster entry names the same value,
// so the SDK looks for its master where the server listens.
constexpr const char* kMasterAddress = "127.0.0.7";
constexpr uint16_t kDefaultMasterPort = 11010;
constexpr uint32_t kCompanyBob = 1006;

// SetUp starts the meeting server and the web API server, writes the SDK's config files, wires the
// AppContext and then lets the AppDelegate initialise the SDK. TearDown undoes this in reverse.
// Each test drives a fresh ViewController through Show, Choose, Fill and LogIn.
class LoginOnServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web fixture holds the sign prefix and key. They go both to the web server and into the
    // SDK config below, so the client's signed requests match what the server expects.
    const auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
    ASSERT_TRUE(web.has_value());
    ZVMeetingServerOptions options;
    options.bind_address = kMasterAddress;
    options.master_port = kDefaultMasterPort;
    // Bob as a company member of "acme".
    options.fixture.users.push_back({kCompanyBob, "acme|bob", "Bob", "bob123", 2});
    // A failed ASSERT in SetUp ends SetUp there, and gtest then skips the test body.
    ASSERT_TRUE(server_.Start(options));
    ZVWebApiServerOptions web_options;
    // The web server gets the same user fixture as the meeting server, including the company user
    // added above, so both servers know the same accounts.
    web_options.fixture = options.fixture;
    web_options.web = *web;
    ASSERT_TRUE(web_server_.Start(web_options));

    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    // Audio runs on the file backend for the whole test, and TearDown puts back default backend
    // settings.
    ZVSetAudioBackendSettings(audio);
    // Built only after the web server has started, because the UMXAPI entry needs the port it was
    // given. The same text serves as the program directory's config and as ZVSDKConfig.dat.
    const std::string config = std::string("[Keys]\nLoginKey=zvdemokey\nRoomPasswordKey=zvdemoroomkey15\n") +
                               "WebSignPrefix=" + web->sign_prefix + "\nWebSignKey=" + web->sign_key +
                               "\n[UMXAPI]\nCount=1\nUMXAPI0=http://127.0.0.1:" + std::to_string(web_server_.Port(0)) +
                               "/umxapi\n[UMXMaster]\nMaster0=" + kMasterAddress + "\n";
    program_.emplace(config);
    std::filesystem::create_directories(home_.ConfigDir());
    // The config directory is limited to its owner before the network and SDK config files are
    // written into it.
    chmod(home_.ConfigDir().c_str(), 0700);
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    WriteFile(home_.ConfigDir() + "ZVSDKConfig.dat", config);
    // The SDK gets its main queue, notification centre and memory secret store before Settings is
    // opened and before the delegate initialises it.
    sdk_.SetPlatform(&queue_, &center_, &store_);
    settings_ = Settings::Open();
    ASSERT_TRUE(settings_.has_value());

    context_.sdk = &seam_;
    context_.webApi = &web_seam_;
    context_.settings = &*settings_;
    context_.secrets = &secrets_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    AppContext::install(&context_);
    // The main-window hand-over is recorded and nullptr is returned, so no main window opens.
    // Tests read the hand-over's room and contact lists from handovers_.
    windows_.logInSegue = [this](const MainWindowHandover& h) -> QWidget* {
      handovers_.push_back(h);
      return nullptr;
    };
    // The application's own launch path initialises the SDK. The assert below proves that, so
    // every test starts with a working SDK object.
    app_delegate_.applicationDidFinishLaunching();
    ASSERT_TRUE(sdk_.IsInited());
  }
  void TearDown() override {
    // A failing test gets the last 60 captured log lines attached to its report. With 100 lines,
    // the loop runs from index 40 to 99. With 10 lines, it starts at 0.
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    // Windows are closed and deferred deletes are flushed first, so WA_DeleteOnClose windows are
    // gone before the SDK is uninitialised and the context they reach through is uninstalled.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sdk_.UnInitSDK();
    context_.sharedMeetingController.reset();
    AppContext::install(nullptr);
    // Clears a set.ini source installed by the IP test, so it cannot leak into the next test.
    BuildConfig::setSourceForTesting(QString());
    web_server_.Stop();
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  // WA_DeleteOnClose deletes the window once it closes. window_ is a QPointer, so window_.isNull()
  // becomes the test's sign that the login window has closed.
  ViewController* Show() {
    window_ = new ViewController;
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    return window_;
  }
  // Fills the three line edits by object name whatever the mode. A field hidden by the current
  // mode still gets its text.
  void Fill(const char* a, const char* b, const char* c) {
    window_->findChild<QLineEdit*>("companyname")->setText(a);
    window_->findChild<QLineEdit*>("username")->setText(b);
    window_->findChild<QLineEdit*>("userpassword")->setText(c);
  }
  // Segments as the tests use them: 0 company, 1 personal, 2 guest.
  void Choose(int segment) {
    QTest::mouseClick(window_->findChild<SegmentedControl*>("loninType")->segmentButton(segment), Qt::LeftButton);
  }
  // The button reports a click on the next pass of the event loop.
  void LogIn() {
    QTest::mouseClick(window_->findChild<BRButton*>("logInBtn"), Qt::LeftButton);
    // qWait(0) runs one event-loop pass, so the queued click reaches the window before LogIn
    // returns.
    QTest::qWait(0);
  }
  // A guest's login into the Lobby (a room without a password) with the
  // given room password, up to the room window's announcement.
  void GuestEntersTheLobby(const char* room_password) {
    // Counts room-join hand-overs. The factory below replaces windows_.goodgo and returns nullptr,
    // so no room window is made.
    int goodgo = 0;
    windows_.goodgo = [&](const GoodgoHandOver& h) -> QWidget* {
      ++goodgo;
      if (h.sender != nullptr) ZvSaveScreenshot(*h.sender, "login_guest_room_join");
      // The meeting room window announces itself when it is on screen.
      QMetaObject::invokeMethod(
          &events_, [this] { emit events_.loginRoomOK(); }, Qt::QueuedConnection);
      return nullptr;
    };
    Show();
    Choose(2);
    Fill("guest", "101", room_password);
    LogIn();
    // ASSERT, because the checks after it mean nothing if the room-join hand-over never came.
    ASSERT_TRUE(QTest::qWaitFor([&] { return goodgo > 0; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); })) << "the login window closed";
    // A guest login stores the guest style, and never reaches the main-window hand-over.
    EXPECT_EQ(settings_->value(Settings::kLogInStyle).toStdString(), "UNKNOW");
    EXPECT_TRUE(handovers_.empty());
  }
  // Collects the value under key from each map in list, in list order. An entry without the key
  // yields an empty string, because an invalid QVariant converts to an empty QString.
  static std::vector<std::string> Names(const QVariantList& list, const char* key) {
    std::vector<std::string> names;
    for (const QVariant& item : list) names.push_back(item.toMap().value(key).toString().toStdString());
    return names;
  }

  // Members are built in this order and destroyed in reverse. seam_ and web_seam_ use sdk_,
  // secrets_ uses store_, and app_delegate_ uses context_, so each comes after what it uses.
  ZvLogCapture log_;
  ZvTempDir dir_;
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
  std::optional<Settings> settings_;
  AppSecrets secrets_{store_};
  AppEvents events_;
  // Starts from the application's own window factory. SetUp and GuestEntersTheLobby then replace
  // only the hand-overs the tests observe.
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  // The SDK delegate of the whole run, as the application has it.
  AppDelegate app_delegate_{context_, AboutSettings{}};
  QPointer<ViewController> window_;
  std::vector<MainWindowHandover> handovers_;
};

TEST_F(LoginOnServers, ByServerAddressBobsRoomsReachTheMainWindow) {
  const std::string set = dir_.Sub("set.ini");
  // A set.ini with IsThereIP=YES makes BuildConfig report the server-address build, where the
  // first field takes the server address.
  WriteFile(set, "IsThereIP=YES\n");
  BuildConfig::setSourceForTesting(QString::fromStdString(set));
  Show();
  Fill(kMasterAddress, "bob", "bob123");
  LogIn();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !handovers_.empty(); }, kWaitMs));
  const MainWindowHandover& h = handovers_[0];
  // Sorted because the test checks which rooms arrive, not the server's order.
  std::vector<std::string> rooms = Names(h.joinInfoArray, "roomName");
  std::sort(rooms.begin(), rooms.end());
  EXPECT_EQ(rooms, (std::vector<std::string>{"Board", "Lobby"}));
  // The hand-over carries the build flag and the user name of the server-address login.
  EXPECT_EQ(h.isThereIP.toStdString(), "YES");
  EXPECT_EQ(h.userNameByIP.toStdString(), "bob");
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }));
}

// A password typed for a room that has none does not stop the guest from getting in.
TEST_F(LoginOnServers, AGuestEntersTheLobbyAndTheLoginWindowCloses) { GuestEntersTheLobby("none"); }

// The Lobby has no password: the guest leaves the field empty.
TEST_F(LoginOnServers, AGuestEntersARoomWithoutPasswordWithAnEmptyPassword) { GuestEntersTheLobby(""); }

TEST_F(LoginOnServers, APersonalAndACompanyUserSignInWithTheirLists) {
  struct Row {
    const char* name;
    int segment;
    const char* a;
    const char* b;
    std::vector<std::string> host;
  };
  // Segment 1 is the personal mode, where the first field stays empty. Segment 0 is the company
  // mode, where the first field holds the company name. Only the personal row expects a hosted
  // room.
  const Row rows[] = {
      {"personal alice, who hosts the Lobby", 1, "", "alice", {"Lobby"}},
      {"company bob of acme", 0, "acme", "bob", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row opens its own window and reads handovers_[0], so the previous row's hand-over is
    // cleared first.
    handovers_.clear();
    Show();
    Choose(r.segment);
    Fill(r.a, r.b, r.segment == 0 ? "bob123" : "alice123");
    LogIn();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !handovers_.empty(); }, kWaitMs));
    const MainWindowHandover& h = handovers_[0];
    // The hand-over's logInStyle is 0 for a company login and 1 for a personal one.
    EXPECT_EQ(h.logInStyle, r.segment == 0 ? 0 : 1);
    EXPECT_FALSE(h.userInfoDic.value("userId").isNull());
    ASSERT_NE(h.contactInfoArray, nullptr);
    // Only the company login's contact list is checked in detail: one top entry with the company's
    // name, whose two departments are compared after sorting.
    if (r.segment == 0) {
      ASSERT_EQ(h.contactInfoArray->size(), 1);
      const QVariantMap top = h.contactInfoArray->at(0).toMap();
      EXPECT_EQ(top.value("name").toString().toStdString(), "Demo Company");
      std::vector<std::string> depts = Names(top.value("deptInfoList").toList(), "name");
      std::sort(depts.begin(), depts.end());
      EXPECT_EQ(depts, (std::vector<std::string>{"Engineering", "Sales"}));
    }
    EXPECT_EQ(Names(h.hostInfoArray, "roomName"), r.host);
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }));
  }
}

// A web API server that answers a byte at a time, each well within the
// receive time-out: the login still ends, at the request's deadline, with
// the window's refusal.
TEST_F(LoginOnServers, ADrippingWebServerEndsInCanNotLinkServer) {
  // The dripping origin replaces the web API address from the config, so only the SDK's overall
  // request deadline can end this login.
  ZvHttpOrigin drip;
  ASSERT_TRUE(drip.Start()) << drip.Log();
  // A 2000 ms deadline keeps the test short. The log line checked below names the same figure.
  CGlobal_SetHttpDeadline(sdk_.Global(), 2000);
  sdk_.UMXWebServicesAPI_SetApiUrl("api0=http://127.0.0.1:" + std::to_string(drip.port()) + "/drip");
  Show();
  Choose(1);
  Fill("", "alice", "alice123");
  LogIn();
  // The refusal shows as an alert sheet on the login window, which stays open. No hand-over
  // happens.
  ASSERT_TRUE(QTest::qWaitFor([this] { return window_->alertSheet() != nullptr; }, kWaitMs));
  EXPECT_EQ(window_->alertSheet()->informativeText().toStdString(), "Can not link server");
  EXPECT_TRUE(log_.Contains("over its 2000 ms"));
  ZvSaveScreenshot(*window_, "login_web_dripping_server");
  EXPECT_TRUE(handovers_.empty());
}

// The web API at an https:// address, the local server behind a TLS front
// of the test's own: with its certificate trusted the login goes through;
// with another trusted instead it is refused, never sent in the clear.
TEST_F(LoginOnServers, AWebLoginOverHttpsNeedsATrustedCertificate) {
  // An empty sub-path gives the temp directory itself, where both key pairs are written.
  const std::string dir = dir_.Sub("");
  ASSERT_TRUE(ZvMakeCertificate(dir, "front", "DNS:localhost,IP:127.0.0.1,IP:::1"));
  // Both certificates carry the same host names and addresses. Only which one is trusted decides
  // the outcome of each row.
  ASSERT_TRUE(ZvMakeCertificate(dir, "stranger", "DNS:localhost,IP:127.0.0.1,IP:::1"));
  ZvTlsFront front;
  // The TLS front uses the first certificate and forwards to the web server's first port.
  ASSERT_TRUE(front.Start(dir_.Sub("front.pem"), dir_.Sub("front.key"), web_server_.Port(0))) << front.Log();
  // The variable is saved before the loop changes it, so it can be restored, or unset if it was
  // absent, once the rows are done.
  const char* old = std::getenv("SSL_CERT_FILE");
  const std::optional<std::string> old_cert_file = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  struct Row {
    const char* name;
    const char* trust;
    std::string address;
    bool logsIn;
  };
  const std::string port = std::to_string(front.port());
  // The same front is reached over IPv4 and IPv6 while it is trusted, then over IPv4 with the
  // other certificate trusted.
  const Row rows[] = {
      {"trusted, IPv4", "front", "https://127.0.0.1:" + port + "/umxapi", true},
      {"trusted, IPv6", "front", "https://[::1]:" + port + "/umxapi", true},
      {"not trusted", "stranger", "https://127.0.0.1:" + port + "/umxapi", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row trusts only its own certificate file, by pointing SSL_CERT_FILE at it before the
    // login starts.
    setenv("SSL_CERT_FILE", dir_.Sub(std::string(r.trust) + ".pem").c_str(), 1);
    // The API address is set directly on the SDK. The config's plain http address is not used for
    // these rows.
    sdk_.UMXWebServicesAPI_SetApiUrl("api0=" + r.address);
    handovers_.clear();
    Show();
    Choose(1);
    Fill("", "alice", "alice123");
    LogIn();
    if (r.logsIn) {
      ASSERT_TRUE(QTest::qWaitFor([this] { return !handovers_.empty(); }, kWaitMs));
      EXPECT_EQ(Names(handovers_[0].hostInfoArray, "roomName"), std::vector<std::string>{"Lobby"});
      EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }));
    } else {
      ASSERT_TRUE(QTest::qWaitFor([this] { return window_->alertSheet() != nullptr; }, kWaitMs));
      EXPECT_EQ(window_->alertSheet()->informativeText().toStdString(), "Can not link server");
      EXPECT_TRUE(log_.Contains("https: certificate of 127.0.0.1 refused"));
      EXPECT_TRUE(handovers_.empty());
      // A refused login leaves the window open, so it is closed here before the next row shows a
      // new one. A login that goes through closes the window itself.
      window_->close();
    }
  }
  if (old_cert_file) {
    setenv("SSL_CERT_FILE", old_cert_file->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

TEST_F(LoginOnServers, AWrongPasswordShowsIncorrectPassword) {
  Show();
  Choose(1);
  Fill("", "alice", "wrong");
  LogIn();
  // The wrong password comes back from the web server as an alert on the still open login window.
  ASSERT_TRUE(QTest::qWaitFor([this] { return window_->alertSheet() != nullptr; }, kWaitMs));
  EXPECT_EQ(window_->alertSheet()->informativeText().toStdString(), "Incorrect Password");
  ZvSaveScreenshot(*window_, "login_web_wrong_password");
  // Dismissing the alert must re-enable the Log In button, so the user can try again.
  window_->alertSheet()->buttons().front()->click();
  EXPECT_TRUE(window_->findChild<BRButton*>("logInBtn")->isEnabled());
  EXPECT_TRUE(handovers_.empty());
}

}  // namespace
