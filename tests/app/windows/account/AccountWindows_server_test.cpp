// The account windows with the real SDK object against the local web API
// server and its demo fixture: a new user signs up (commands 3, 25, 1),
// Alice resets her password (30, 31) and then signs in with the new one,
// and recharges her account with a prepaid card, which posts "reloadMoney"
// and closes the window; then she switches user to a fresh login window.
// The server's recorder shows what reached it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

#include <atomic>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AccountTestSupport.h"
#include "CoreTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/SdkSeams.h"
#include "app/Settings.h"
#include "app/ShareUserInfo.h"
#include "app/windows/login/ViewController.h"
#include "app/WebAnswerRouter.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/WindowFactory.h"
#include "app/ZVLogViewController.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

// Upper bound for every wait on the server or a window; qWaitFor returns as soon as its condition
// holds, so a passing run never spends the whole bound.
constexpr int kWaitMs = 60000;
// Alice's user id number, put in ShareUserInfo before the recharge window opens and passed to the
// balance query afterwards.
constexpr uint32_t kAlice = 1001;

// Each test gets its own server loaded from the fixture, a temporary home and program folder, and
// the SDK wired into an installed AppContext. Members are built in declaration order, so sdk_
// exists before seam_ and webSeam_ take it, and context_ exists before delegate_ takes it.
// Destruction runs in reverse, so timing_ puts Timing back first and log_ keeps capturing until
// everything else has gone.
class AccountOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty optional means the fixture file could not be loaded, and the assertion below stops
    // the test.
    auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
    ASSERT_TRUE(web.has_value());
    // Kept so tests can read the fixture's verify code, dynamic password and signing prefix and
    // key.
    web_ = *web;
    ZVWebApiServerOptions options;
    options.web = web_;
    // The server must be running before the program settings are written, because their UMXAPI
    // address needs server_.Port(0).
    ASSERT_TRUE(server_.Start(options));
    ZVAudioBackendSettings audio;
    // The file backend is chosen before the delegate starts the SDK; TearDown puts default audio
    // settings back.
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    std::filesystem::create_directories(home_.ConfigDir());
    chmod(home_.ConfigDir().c_str(), 0700);
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    // The program folder's settings name the server and its signing keys.
    program_.emplace("[Keys]\nLoginKey=zvdemokey\nRoomPasswordKey=zvdemoroomkey15\nWebSignPrefix=" + web_.sign_prefix +
                     "\nWebSignKey=" + web_.sign_key +
                     "\n[UMXAPI]\nCount=1\nUMXAPI0=http://127.0.0.1:" + std::to_string(server_.Port(0)) + "/umxapi\n");
    // The platform queue, notification center and secret store are given before the SDK is started
    // in SetUp.
    sdk_.SetPlatform(&queue_, &center_, &store_);

    // The context is filled before install(), so anything reading AppContext during launch sees
    // every seam.
    context_.sdk = &seam_;
    context_.webApi = &webSeam_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    AppContext::install(&context_);
    // Launching is what starts the SDK, and IsInited checks that it worked.
    delegate_.applicationDidFinishLaunching();
    ASSERT_TRUE(sdk_.IsInited());
  }
  void TearDown() override {
    // On failure, the last 40 captured log lines are attached: with 100 lines the loop starts at
    // 60, and with 10 it starts at 0, so size minus 40 never underflows.
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    // Closing visible windows and then flushing DeferredDelete deletes the WA_DeleteOnClose
    // windows while the SDK and context they use still exist.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The SDK is stopped before the context is uninstalled and the server stops, so no late answer
    // reaches a missing context.
    sdk_.UnInitSDK();
    context_.sharedMeetingController.reset();
    AppContext::install(nullptr);
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  // The recorded request of an API method, the last one.
  std::optional<ZVWebApiRecord> Request(const std::string& method) {
    // Each match overwrites the one before, so the last call wins; nullopt if the method never
    // reached the server.
    std::optional<ZVWebApiRecord> found;
    for (const auto& r : server_.Requests()) {
      if (r.api_method == method) found = r;
    }
    return found;
  }
  // The API methods in the order the server recorded them, repeats included.
  std::vector<std::string> Methods() {
    std::vector<std::string> methods;
    for (const auto& r : server_.Requests()) methods.push_back(r.api_method);
    return methods;
  }
  // The "return" of one command through the real web API object.
  std::string Ask(const std::function<void(IWebApi&, zVUMXWebServicesDelegate*)>& send) {
    std::optional<std::string> got;
    // A non-zero code becomes "failed", so callers can compare the server's "return" text with
    // "200".
    WebAnswerRouter router([&](uint32_t code, int, const ZVUMXAnswer& answer) {
      got = code == 0 ? answer.Return() : std::string("failed");
    });
    send(webSeam_, &router);
    // "no answer" means a timeout, which tells it apart from a failed request.
    if (!QTest::qWaitFor([&] { return got.has_value(); }, kWaitMs)) return "no answer";
    return *got;
  }

  ZvLogCapture log_;
  TempHome home_;
  std::optional<ProgramDir> program_;
  ZVWebApiFixture web_;
  ZVWebApiServer server_;
  QtMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  dARazaravARA sdk_;
  SdkSeam seam_{sdk_};
  WebApiSeam webSeam_{sdk_};
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  AppDelegate delegate_{context_, AboutSettings{}};
  FastTiming timing_;
};

TEST_F(AccountOnServer, ANewUserSignsUp) {
  // Success text stays for 200 ms, long enough to be seen before the window closes. The one-minute
  // countdown step keeps getMsg disabled while the test checks it.
  Timing::current().successClose = std::chrono::milliseconds(200);
  Timing::current().pinCountdownStep = std::chrono::milliseconds(60000);
  QPointer<QWidget> w = windows_.registerAccount();
  ASSERT_TRUE(w);
  w->show();
  auto* address = Outlet<QLineEdit>(*w, "mphoneOrEmail");
  auto* getMsg = Outlet<QPushButton>(*w, "getMsg");
  auto* submit = Outlet<QPushButton>(*w, "registerButton");
  address->setText("13900000077");
  getMsg->click();
  // Submit becomes enabled once the verify-code request has been answered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return submit->isEnabled(); }, kWaitMs));
  EXPECT_EQ(Methods(), (std::vector<std::string>{"umx.user.isReg", "umx.user.verifycode.get"}));
  EXPECT_FALSE(getMsg->isEnabled());
  Outlet<QLineEdit>(*w, "registerNumber")->setText(QString::fromStdString(web_.verify_code));
  Outlet<QLineEdit>(*w, "firstPwd")->setText("erin-pw-1");
  Outlet<QLineEdit>(*w, "secondPwd")->setText("erin-pw-1");
  ZvSaveScreenshot(*w, "account_server_signup_filled");
  submit->click();
  // The isNull check comes first, so a window that closes early ends the wait without touching its
  // deleted button.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull() || submit->text() == "Registration Success"; }, kWaitMs));
  ASSERT_TRUE(w);
  ZvSaveScreenshot(*w, "account_server_signup_success");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull() || !w->isVisible(); }, kWaitMs));
  const auto reg = Request("umx.user.register");
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->code, "200");
  EXPECT_NE(reg->body.find("mphone=13900000077"), std::string::npos) << reg->body;
  // The new account signs in with its password.
  EXPECT_EQ(Ask([](IWebApi& api, zVUMXWebServicesDelegate* d) {
              api.UMXWebServicesAPI_UserLogin("13900000077", "erin-pw-1", d);
            }),
            "200");
  // Neither the verify code nor the password may appear in the log.
  EXPECT_FALSE(log_.Contains(web_.verify_code));
  EXPECT_FALSE(log_.Contains("erin-pw-1"));
}

TEST_F(AccountOnServer, AliceResetsHerPassword) {
  Timing::current().successClose = std::chrono::milliseconds(200);
  QPointer<QWidget> w = windows_.findBackPassword();
  ASSERT_TRUE(w);
  w->show();
  auto* submit = Outlet<QPushButton>(*w, "findRegisterButton");
  Outlet<QLineEdit>(*w, "findMphoneOrEmail")->setText("13800000001");
  Outlet<QPushButton>(*w, "findGetMsg")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return submit->isEnabled(); }, kWaitMs));
  Outlet<QLineEdit>(*w, "findRegisterNumber")->setText(QString::fromStdString(web_.dynamic_pass));
  Outlet<QLineEdit>(*w, "findNewFirstPWD")->setText("alice-new-1");
  Outlet<QLineEdit>(*w, "findNewSecondPWD")->setText("alice-new-1");
  ZvSaveScreenshot(*w, "account_server_recovery_filled");
  submit->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull() || submit->text() == "Successfully Modified"; }, kWaitMs));
  ASSERT_TRUE(w);
  ZvSaveScreenshot(*w, "account_server_recovery_success");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull() || !w->isVisible(); }, kWaitMs));
  // Recovery sends only these two methods, with no registration check before them.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"umx.user.send.dynamicpass", "umx.user.edit.password"}));
  const auto edit = Request("umx.user.edit.password");
  ASSERT_TRUE(edit.has_value());
  EXPECT_EQ(edit->code, "200");
  EXPECT_NE(edit->body.find("username=13800000001"), std::string::npos) << edit->body;
  EXPECT_NE(edit->body.find("pass=alice-new-1"), std::string::npos) << edit->body;
  EXPECT_EQ(Ask([](IWebApi& api, zVUMXWebServicesDelegate* d) {
              // A login with the new password shows that the edit reached the server's user data.
              api.UMXWebServicesAPI_UserLogin("alice", "alice-new-1", d);
            }),
            "200");
  EXPECT_FALSE(log_.Contains(web_.dynamic_pass));
  EXPECT_FALSE(log_.Contains("alice-new-1"));
}

TEST_F(AccountOnServer, AliceRechargesHerAccount) {
  // Set before the window is made, so the recharge is made for Alice's id.
  ShareUserInfo::sharedManager().userIdNum = kAlice;
  // Notices are shortened so the expired-card notice ends, after which the button is usable again
  // and the good card can be sent.
  Timing::current().notice = std::chrono::milliseconds(300);
  int reloads = 0;
  QObject::connect(&events_, &AppEvents::reloadMoney, [&] { ++reloads; });
  QPointer<QWidget> w = windows_.recharge();
  ASSERT_TRUE(w);
  w->show();
  auto* info = Outlet<QLabel>(*w, "info");
  auto* button = Outlet<QPushButton>(*w, "rechargeButton");
  // The expired card first, then the good one.
  Outlet<QLineEdit>(*w, "cardNumber")->setText("CARD0002");
  Outlet<QLineEdit>(*w, "cardPassword")->setText("cardpass2");
  button->click();
  // The first attempt fails on an expired card, which must not post reloadMoney; the final check
  // expects only one reload.
  ASSERT_TRUE(QTest::qWaitFor([&] { return info->text() == "Prepaid card expired"; }, kWaitMs));
  ZvSaveScreenshot(*w, "account_server_recharge_expired");
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, kWaitMs));
  Outlet<QLineEdit>(*w, "cardNumber")->setText("CARD0001");
  Outlet<QLineEdit>(*w, "cardPassword")->setText("cardpass1");
  button->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull() || info->text() == "Successful Recharge"; }, kWaitMs));
  ASSERT_TRUE(w);
  ZvSaveScreenshot(*w, "account_server_recharge_success");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull() || !w->isVisible(); }, kWaitMs));
  EXPECT_EQ(reloads, 1);
  const auto recharge = Request("umx.user.fee.recharge");
  ASSERT_TRUE(recharge.has_value());
  EXPECT_EQ(recharge->code, "200");
  // The balance as the main window asks for it again: 500 and the card's 100.
  EXPECT_EQ(Ask([](IWebApi& api, zVUMXWebServicesDelegate* d) { api.UMXWebServicesAPI_UserAccountBalance(kAlice, d); }),
            "600");
  EXPECT_FALSE(log_.Contains("cardpass1"));

  // Then she switches user: her windows close, a fresh login window opens
  // and does not sign in by itself.
  std::optional<Settings> settings = Settings::Open();
  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(settings->setValue(Settings::kAutoLogInState, "YES"));
  context_.settings = &*settings;
  // A plain top-level window that deletes itself on close; the switch must close it along with the
  // changer.
  QPointer<QWidget> main = new QWidget;
  main->setAttribute(Qt::WA_DeleteOnClose);
  main->show();
  QPointer<QWidget> changer = windows_.changeUser();
  ASSERT_TRUE(changer);
  changer->show();
  // The request count before the switch; the same count afterwards shows the fresh login window
  // did not sign in by itself.
  const size_t asked = server_.Requests().size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_.win() != nullptr && delegate_.win()->isVisible(); }, kWaitMs));
  // The flush runs the deferred deletes of closed windows, so the QPointers below read null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(main.isNull());
  EXPECT_TRUE(changer.isNull());
  EXPECT_EQ(settings->value(Settings::kAutoLogInState).toStdString(), "NO");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate_.win()));
  ZvSaveScreenshot(*delegate_.win(), "account_server_switch_login");
  EXPECT_EQ(server_.Requests().size(), asked);
  // The login window is deleted here, and the settings pointer is cleared before the local
  // Settings it points at goes out of scope.
  delete delegate_.win();
  context_.settings = nullptr;
}

}  // namespace
