// The password recovery window with the web fake: the answers to commands
// 30 and 31 as the buttons' titles and the controls' states (a request no
// address answered included), the local checks in their order, the PIN of
// the latest answer, the countdown, and a log without the PIN or the
// passwords.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

#include <optional>
#include <string>
#include <vector>

#include "AccountTestSupport.h"
#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/windows/account/PinCountdown.h"
#include "app/windows/account/findBackPasswordViewController.h"

namespace {

// Typed into the account field and expected verbatim after "username=" in command 30.
constexpr const char* kAccount = "13800000001";
constexpr const char* kPin = "135790";

// Builds a "200" answer carrying a PIN; for example, PinAnswer("135790") gives
// {"return":"200","dynamicPass":"135790"}.
std::string PinAnswer(const std::string& pin) { return R"({"return":"200","dynamicPass":")" + pin + "\"}"; }

// Hands PinForm the object names of the window's six controls. With fromFactory false, the window
// is made directly rather than by the app's window factory.
class Recovery : public PinForm<findBackPasswordViewController> {
 public:
  explicit Recovery(AppTestContext& app, bool fromFactory = true)
      : PinForm(fromFactory ? app.windows().findBackPassword() : new findBackPasswordViewController,
                {"findMphoneOrEmail", "findGetMsg", "findRegisterNumber", "findNewFirstPWD", "findNewSecondPWD",
                 "findRegisterButton"}) {}
};

// Scripts command 30's answer, types the account, presses Get PIN and lets the fake answer,
// leaving the window in whatever state that answer brings.
void AskPin(AppTestContext& app, Recovery& r, const std::string& answer) {
  app.web().Script(30, {0, answer});
  r.address->setText(kAccount);
  r.getMsg->click();
  Settle(app.web());
}

}  // namespace

TEST(Recovery, StartState) {
  AppTestContext app;
  FastTiming timing;
  Recovery r(app);
  EXPECT_EQ(r.window()->size(), QSize(300, 200));
  EXPECT_EQ(r.window()->minimumSize(), r.window()->maximumSize());
  EXPECT_FALSE(r.window()->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(r.address->isReadOnly());
  EXPECT_TRUE(r.getMsg->isEnabled());
  EXPECT_TRUE(r.pin->isReadOnly());
  EXPECT_TRUE(r.first->isReadOnly());
  EXPECT_TRUE(r.second->isReadOnly());
  EXPECT_FALSE(r.submit->isEnabled());
  EXPECT_EQ(r.first->echoMode(), QLineEdit::Password);
  EXPECT_EQ(r.second->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.window()));
  ZvSaveScreenshot(*r.window(), "account_recovery_start");
}

// Command 30: "200" opens the PIN and password fields and starts the
// countdown; every other answer, and a request no address answered, shows
// its text and gives the account field and the PIN button back.
TEST(Recovery, DynamicPassAnswers) {
  struct Row {
    const char* name;
    std::optional<FakeWebApi::Scripted> answer;  // nullopt: the request fails
    const char* title;
    bool ok;
  };
  // On "200" the button's first title is the count "30". "404" sent as a number maps to the
  // empty-name text. "[200]" is JSON but not an object, so it falls to "Unknow Error" like "401"
  // and a failed request.
  const Row rows[] = {
      {"200", FakeWebApi::Scripted{0, PinAnswer(kPin)}, "30", true},
      {"400", FakeWebApi::Scripted{0, R"({"return":"400"})"}, "Unknow User", false},
      {"404", FakeWebApi::Scripted{0, R"({"return":404})"}, "User name or password can not be empty", false},
      {"other", FakeWebApi::Scripted{0, R"({"return":"401"})"}, "Unknow Error", false},
      {"not JSON", FakeWebApi::Scripted{0, "[200]"}, "Unknow Error", false},
      {"failed", std::nullopt, "Unknow Error", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppTestContext app;
    FastTiming timing;
    // A one-minute step holds the count at "30" for the whole row.
    Timing::current().pinCountdownStep = std::chrono::milliseconds(60000);
    if (row.answer) {
      app.web().Script(30, *row.answer);
    } else {
      app.web().ScriptFailure(30);
    }
    Recovery r(app);
    r.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(r.window()));
    // The control positions before the press, compared once the notice is up.
    const auto before = Places(*r.window());
    r.address->setText(kAccount);
    r.getMsg->click();
    // The press locks the account field and the button before any answer arrives.
    EXPECT_TRUE(r.address->isReadOnly());
    EXPECT_FALSE(r.getMsg->isEnabled());
    Settle(app.web());
    EXPECT_EQ(RequestTexts(app.web()), std::vector<std::string>{std::string("cmd=30&username=") + kAccount});
    EXPECT_EQ(r.getMsg->text(), row.title);
    QCoreApplication::processEvents();
    EXPECT_EQ(Places(*r.window()), before) << "a notice never changes the layout";
    if (!row.ok) {
      ASSERT_NO_FATAL_FAILURE(ExpectReadableNotice(*r.window(), *r.getMsg, row.title));
    }
    // A single flag flips every control: success opens the PIN and password fields and submit, and
    // keeps the account locked. A refusal does the reverse.
    EXPECT_EQ(r.getMsg->isEnabled(), !row.ok);
    EXPECT_EQ(r.address->isReadOnly(), row.ok);
    EXPECT_EQ(r.submit->isEnabled(), row.ok);
    EXPECT_EQ(r.pin->isReadOnly(), !row.ok);
    EXPECT_EQ(r.first->isReadOnly(), !row.ok);
    EXPECT_EQ(r.second->isReadOnly(), !row.ok);
    // The screenshot name is "200", "refused" for a scripted refusal, or "failed" for a failed
    // request.
    ZvSaveScreenshot(*r.window(), std::string("account_recovery_30_") + (row.ok       ? "200"
                                                                         : row.answer ? "refused"
                                                                                      : "failed"));
  }
}

// An empty account is refused before anything is sent, with a text that
// names the field the window has (not the user name and password of the
// service's answer), readable whole and without moving the form; then
// "Get PIN" again.
TEST(Recovery, EmptyAccountIsRefusedBeforeSending) {
  // A blank made only of spaces is refused like an empty field, so the account is checked after
  // trimming.
  for (const char* account : {"", "   "}) {
    SCOPED_TRACE(std::string("account \"") + account + "\"");
    AppTestContext app;
    FastTiming timing;
    // 300 ms is long enough to inspect the notice, and short enough for the wait for "Get PIN"
    // below.
    Timing::current().notice = std::chrono::milliseconds(300);
    Recovery r(app);
    r.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(r.window()));
    const auto before = Places(*r.window());
    r.address->setText(account);
    r.getMsg->click();
    Settle(app.web());
    EXPECT_TRUE(app.web().Requests().empty());
    EXPECT_EQ(r.getMsg->text(), "Enter a mobile number or e-mail");
    QCoreApplication::processEvents();
    EXPECT_EQ(Places(*r.window()), before) << "a notice never changes the layout";
    ASSERT_NO_FATAL_FAILURE(ExpectReadableNotice(*r.window(), *r.getMsg, r.getMsg->text()));
    ZvSaveScreenshot(*r.window(), "account_recovery_empty_account");
    QTRY_COMPARE_WITH_TIMEOUT(r.getMsg->text(), QString("Get PIN"), 15000);
    EXPECT_TRUE(r.getMsg->isEnabled());
    // Flushing deferred deletes removes the ended notice's bubble, so the search for it finds
    // nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(r.window()->findChild<QLabel*>("noticeBubble"), nullptr);
    EXPECT_EQ(Places(*r.window()), before);
  }
}

// 30 down to 0, then "Get PIN" with the button enabled; the account field
// stays read-only.
TEST(Recovery, CountdownTitles) {
  // The default FastTiming step is used. Every title the countdown shows is collected: 31 numbers
  // from 30 to 0, then "Get PIN", 32 in all.
  AppTestContext app;
  FastTiming timing;
  Recovery r(app);
  std::vector<QString> titles;
  QObject::connect(&r.window()->countdown(), &PinCountdown::titleShown,
                   [&](const QString& title) { titles.push_back(title); });
  AskPin(app, r, PinAnswer(kPin));
  QTRY_VERIFY_WITH_TIMEOUT(!titles.empty() && titles.back() == "Get PIN", 30000);
  std::vector<QString> expected;
  for (int n = 30; n >= 0; --n) expected.push_back(QString::number(n));
  expected.push_back("Get PIN");
  EXPECT_EQ(titles, expected);
  EXPECT_TRUE(r.getMsg->isEnabled());
  // Unlike a refusal, the end of the countdown does not reopen the account field.
  EXPECT_TRUE(r.address->isReadOnly());
}

// The checks in their order, the PIN of the latest answer, and command 31
// with the account and the second password.
TEST(Recovery, SubmitChecks) {
  struct Row {
    const char* name;
    std::vector<std::string> pins;  // "200" answers to 30, in order
    const char* first;
    const char* second;
    const char* pin;
    const char* notice;  // null: sent
  };
  // The password match is checked before the PIN, as the second row shows. Only the PIN of the
  // last "200" counts. An answer without dynamicPass leaves no PIN for "(null)" to match.
  const Row rows[] = {
      {"passwords differ", {kPin}, "new-pw-1", "new-pw-2", kPin, "Passwords do not match"},
      {"passwords differ, PIN wrong", {kPin}, "new-pw-1", "new-pw-2", "111111", "Passwords do not match"},
      {"wrong PIN", {kPin}, "new-pw-1", "new-pw-1", "111111", "Incorrect PIN"},
      {"PIN of an earlier answer", {"222222", "333333"}, "new-pw-1", "new-pw-1", "222222", "Incorrect PIN"},
      {"PIN of the latest answer", {"222222", "333333"}, "new-pw-1", "new-pw-1", "333333", nullptr},
      {"an answer without a PIN", {"(none)"}, "new-pw-1", "new-pw-1", "(null)", "Incorrect PIN"},
      {"right PIN", {kPin}, "new-pw-1", "new-pw-1", kPin, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppTestContext app;
    FastTiming timing;
    // A zero step ends each countdown almost at once, so the next AskPin can press the button
    // again.
    Timing::current().pinCountdownStep = std::chrono::milliseconds(0);
    Recovery r(app);
    for (const std::string& pin : row.pins) {
      AskPin(app, r, pin == "(none)" ? std::string(R"({"return":"200"})") : PinAnswer(pin));
      // The countdown has to end before the button asks again.
      QTRY_VERIFY_WITH_TIMEOUT(r.getMsg->isEnabled(), 30000);
    }
    // The number of command 30 requests so far, one per scripted PIN, taken as the base for
    // "nothing sent".
    const size_t asked = app.web().Requests().size();
    r.pin->setText(row.pin);
    r.first->setText(row.first);
    r.second->setText(row.second);
    r.submit->click();
    const auto texts = RequestTexts(app.web());
    if (row.notice != nullptr) {
      EXPECT_EQ(r.submit->text(), row.notice);
      EXPECT_EQ(texts.size(), asked) << "nothing sent";
    } else {
      ASSERT_EQ(texts.size(), asked + 1);
      // Command 31 carries the account and the password but not the PIN.
      EXPECT_EQ(texts.back(), std::string("cmd=31&username=") + kAccount + "&pass=new-pw-1");
    }
    if (std::string(row.name) == "wrong PIN") ZvSaveScreenshot(*r.window(), "account_recovery_incorrect_pin");
  }
}

// Command 31: "200" shows "Successfully Modified" and closes the window;
// any other answer, and a failed request, "Modification Fails".
TEST(Recovery, EditPasswordAnswers) {
  struct Row {
    const char* name;
    std::optional<FakeWebApi::Scripted> answer;
    const char* title;
    bool closes;
  };
  const Row rows[] = {
      {"200", FakeWebApi::Scripted{0, R"({"return":"200"})"}, "Successfully Modified", true},
      {"400", FakeWebApi::Scripted{0, R"({"return":"400"})"}, "Modification Fails", false},
      {"empty body", FakeWebApi::Scripted{0, ""}, "Modification Fails", false},
      {"failed", std::nullopt, "Modification Fails", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppTestContext app;
    FastTiming timing;
    // A one-minute close delay keeps even the successful window open while its title is read. The
    // closes column only chooses the screenshot name.
    Timing::current().successClose = std::chrono::milliseconds(60000);
    Recovery r(app);
    AskPin(app, r, PinAnswer(kPin));
    if (row.answer) {
      app.web().Script(31, *row.answer);
    } else {
      app.web().ScriptFailure(31);
    }
    r.pin->setText(kPin);
    r.first->setText("new-pw-1");
    r.second->setText("new-pw-1");
    r.submit->click();
    Settle(app.web());
    EXPECT_EQ(r.submit->text(), row.title);
    EXPECT_FALSE(r.gone());
    ZvSaveScreenshot(*r.window(), std::string("account_recovery_31_") + (row.closes ? "200" : "refused"));
  }
}

// Runs with the default close delay, so the window closes by itself. The log must name both
// callbacks yet hold neither the PIN nor the new password.
TEST(Recovery, SuccessClosesAndLogsNoSecret) {
  ZvLogCapture log;
  AppTestContext app;
  FastTiming timing;
  Recovery r(app);
  AskPin(app, r, PinAnswer(kPin));
  app.web().Script(31, {0, R"({"return":"200"})"});
  r.pin->setText(kPin);
  r.first->setText("Brand-New-Pw-9");
  r.second->setText("Brand-New-Pw-9");
  r.submit->click();
  Settle(app.web());
  QTRY_VERIFY_WITH_TIMEOUT(r.gone(), 15000);
  EXPECT_TRUE(log.Contains("UserSendDynamicpass Callback"));
  EXPECT_TRUE(log.Contains("UserEditPassword Callback"));
  EXPECT_FALSE(log.Contains(kPin));
  EXPECT_FALSE(log.Contains("Brand-New-Pw-9"));
}

// Closing stops the countdown; a late answer changes nothing.
TEST(Recovery, CloseStopsCountdownAndDropsAnswers) {
  AppTestContext app;
  FastTiming timing;
  Timing::current().pinCountdownStep = std::chrono::milliseconds(60000);
  // The window is made directly, so this test holds it outside the factory and can still call it
  // after the close.
  Recovery r(app, false);
  AskPin(app, r, PinAnswer(kPin));
  ASSERT_TRUE(r.window()->countdown().isRunning());
  r.pin->setText(kPin);
  r.first->setText("new-pw-1");
  r.second->setText("new-pw-1");
  r.submit->click();
  // One command 30 request and one command 31 request.
  ASSERT_EQ(app.web().Requests().size(), 2u);
  const uint64_t ticket = app.web().Requests().back().ticket;
  r.window()->close();
  EXPECT_FALSE(r.window()->countdown().isRunning());
  // A refusal that arrives after the close would normally set "Modification Fails". The submit
  // title staying "Submit" shows the answer was dropped.
  app.web().Answer(ticket, 31, 0, std::string(R"({"return":"400"})"));
  Settle(app.web());
  EXPECT_EQ(r.submit->text(), "Submit");
}
