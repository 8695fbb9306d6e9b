// The sign-up window with the web fake: the address rule, the answers of
// the name check, the PIN request and the registration as the buttons'
// titles and the controls' states, a request no address answered on each
// step, the local checks before the registration, the countdown's titles,
// and what closing the window ends.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <optional>
#include <string>
#include <vector>

#include "AccountTestSupport.h"
#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppText.h"
#include "app/LanguageProvider.h"
#include "app/Notice.h"
#include "app/windows/account/PinCountdown.h"
#include "app/windows/account/registerAccountViewController.h"

namespace {

using Kind = registerAccountViewController::AddressKind;

constexpr const char* kMobile = "13800000009";
constexpr const char* kPin = "246810";
const char* const kOk = R"({"return":"200"})";

// The window as the login window opens it, with its outlets.
class SignUp : public PinForm<registerAccountViewController> {
 public:
  explicit SignUp(AppTestContext& app, bool fromFactory = true)
      : PinForm(fromFactory ? app.windows().registerAccount() : new registerAccountViewController,
                {"mphoneOrEmail", "getMsg", "registerNumber", "firstPwd", "secondPwd", "registerButton"}) {}
};

// Up to the countdown: the name is free and the PIN was sent.
void ReachPin(AppTestContext& app, SignUp& s, const char* address) {
  app.web().Script(3, {0, kOk});
  app.web().Script(25, {0, std::string(R"({"return":"200","verifycode":")") + kPin + "\"}"});
  s.address->setText(address);
  s.getMsg->click();
  Settle(app.web());
}

}  // namespace

TEST(SignUp, AddressRule) {
  struct Row {
    const char* address;
    Kind kind;
  };
  const Row rows[] = {
      {"13800000001", Kind::kMobile},
      {"+3800000001", Kind::kInvalid},   // eleven characters, one a plus sign
      {"138000000012", Kind::kInvalid},  // twelve digits
      {"1380000000", Kind::kInvalid},    // ten digits
      {"1380000000a", Kind::kInvalid},
      {"１３８０００００００１", Kind::kInvalid},  // full-width digits
      {"alice@example", Kind::kInvalid},           // "@" without "."
      {"alice@example.com", Kind::kEmail},
      {"al.ice@example", Kind::kEmail},  // "." before "@" counts too
      {".@", Kind::kEmail},
      {"", Kind::kInvalid},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.address);
    EXPECT_EQ(registerAccountViewController::addressKind(QString::fromUtf8(r.address)), r.kind);
  }
}

TEST(SignUp, StartStateAndWrongName) {
  AppTestContext app;
  FastTiming timing;
  SignUp s(app);
  EXPECT_EQ(s.window()->size(), QSize(300, 200));
  EXPECT_EQ(s.window()->minimumSize(), s.window()->maximumSize());
  EXPECT_FALSE(s.window()->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(s.window()->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(s.window()->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(s.address->isReadOnly());
  EXPECT_TRUE(s.pin->isReadOnly());
  EXPECT_TRUE(s.first->isReadOnly());
  EXPECT_TRUE(s.second->isReadOnly());
  EXPECT_EQ(s.first->echoMode(), QLineEdit::Password);
  EXPECT_EQ(s.second->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(s.getMsg->isEnabled());
  EXPECT_FALSE(s.submit->isEnabled());
  EXPECT_EQ(s.getMsg->text(), "Get PIN");
  EXPECT_EQ(s.submit->text(), "Submit");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window()));
  ZvSaveScreenshot(*s.window(), "account_signup_start");

  Timing::current().notice = std::chrono::milliseconds(20);
  const auto before = Places(*s.window());
  s.address->setText("12345");
  s.getMsg->click();
  EXPECT_EQ(s.getMsg->text(), "Wrong Name");
  EXPECT_TRUE(app.web().Requests().empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(Places(*s.window()), before) << "a notice never changes the layout";
  ASSERT_NO_FATAL_FAILURE(ExpectReadableNotice(*s.window(), *s.getMsg, "Wrong Name"));
  s.address->setText("1380000000+");
  s.getMsg->click();
  EXPECT_EQ(s.getMsg->text(), "Wrong Name");
  EXPECT_TRUE(app.web().Requests().empty());
  EXPECT_FALSE(s.address->isReadOnly());
  ZvSaveScreenshot(*s.window(), "account_signup_wrong_name");
  QTRY_COMPARE_WITH_TIMEOUT(s.getMsg->text(), QString("Get PIN"), 15000);
}

// An address whose login name ("umx|" and the address) the server's name
// field cannot carry whole is refused before anything is asked: such an
// account could sign up but never enter a room.  127 bytes with UTF-8
// servers, 31 without.
TEST(SignUp, NameTheServerCannotCarryIsRefused) {
  struct Row {
    const char* name;
    std::string address;
    bool server_utf8;
    bool refused;
  };
  const std::string longAddress = "carolina.longname-tester@example-company.com";  // 44 bytes
  const Row rows[] = {
      {"44-character address, UTF-8 server", longAddress, true, false},
      {"44-character address, 32-byte fields", longAddress, false, true},
      {"short address, 32-byte fields", "carol@example.com", false, false},
      {"27 bytes: the name is 31", std::string(15, 'a') + "@example.com", false, false},
      {"28 bytes: the name is 32", std::string(16, 'a') + "@example.com", false, true},
      {"123 bytes: the name is 127", std::string(111, 'b') + "@example.com", true, false},
      {"124 bytes: the name is 128", std::string(112, 'b') + "@example.com", true, true},
      {"mobile number, 32-byte fields", "13800000009", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppTestContext app;
    FastTiming timing;
    app.sdk().server_utf8 = r.server_utf8;
    app.web().Script(3, {0, kOk});
    SignUp s(app);
    s.address->setText(QString::fromStdString(r.address));
    s.getMsg->click();
    Settle(app.web());
    if (r.refused) {
      EXPECT_EQ(s.getMsg->text(), "Name too long for this server");
      EXPECT_TRUE(app.web().Requests().empty());
      EXPECT_FALSE(s.address->isReadOnly());
    } else {
      EXPECT_NE(s.getMsg->text(), "Name too long for this server");
      const auto requests = app.web().Requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.front().cmd, 3);
    }
  }
}

// Every notice of the PIN button, in each language, stands whole on the
// button: nothing of it is cut at the button's edges and no bubble covers
// the PIN field below; every field keeps its height inside the window.
TEST(SignUp, EveryPinNoticeShowsWholeOnItsButtonInBothLanguages) {
  const char* const notices[] = {"Wrong Name",
                                 "User already Online",
                                 "User name or password can not be empty",
                                 "Unknow Error",
                                 "Failed to send verification code",
                                 "Name too long for this server"};
  for (const char* language : {"en-US", "zh-Hans"}) {
    SCOPED_TRACE(language);
    const LanguageProvider provider(QStringList{QString::fromLatin1(language)});
    AppTestContext app;
    SignUp s(app);
    s.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window()));
    for (QWidget* field : std::initializer_list<QWidget*>{s.address, s.getMsg, s.pin, s.first, s.second, s.submit}) {
      SCOPED_TRACE(field->objectName().toStdString());
      EXPECT_TRUE(s.window()->rect().contains(field->geometry()));
      EXPECT_GE(field->height(), field->minimumSizeHint().height());
    }
    for (const char* key : notices) {
      const QString text = CodeText(key);
      SCOPED_TRACE(text.toStdString());
      EXPECT_TRUE(NoticeFits(s.getMsg, text))
          << "needs " << s.getMsg->fontMetrics().horizontalAdvance(text) << " px, the button has " << s.getMsg->width();
      ShowNotice(s.getMsg, text);
      QCoreApplication::processEvents();
      EXPECT_EQ(s.getMsg->text(), text);
      const QWidget* bubble = s.window()->findChild<QWidget*>("noticeBubble");
      EXPECT_TRUE(bubble == nullptr || !bubble->isVisible()) << "nothing over the PIN field";
      if (std::string(key) == "User name or password can not be empty") {
        ZvSaveScreenshot(*s.window(), std::string("account_signup_long_notice_") + language);
      }
      EndNotice(s.getMsg);
    }
  }
}

// Each refusal of the name check or the PIN request, and a request no
// address answered on either: a notice on the PIN button, the address
// entry open again.
TEST(SignUp, NameCheckAndPinRefusals) {
  struct Row {
    const char* name;
    std::optional<FakeWebApi::Scripted> check;  // nullopt: the request fails
    std::optional<FakeWebApi::Scripted> pin;    // asked only after "200"
    const char* notice;
  };
  const FakeWebApi::Scripted ok{0, kOk};
  const Row rows[] = {
      {"name taken", FakeWebApi::Scripted{0, R"({"return":"400"})"}, {}, "User already Online"},
      {"name empty", FakeWebApi::Scripted{0, R"({"return":404})"}, {}, "User name or password can not be empty"},
      {"other return", FakeWebApi::Scripted{0, R"({"return":"500"})"}, {}, "Unknow Error"},
      {"not JSON", FakeWebApi::Scripted{0, "<html>"}, {}, "Unknow Error"},
      {"no answer body", FakeWebApi::Scripted{0, std::nullopt}, {}, "Unknow Error"},
      {"name check failed", std::nullopt, {}, "Unknow Error"},
      {"PIN refused", ok, FakeWebApi::Scripted{0, R"({"return":"404"})"}, "Failed to send verification code"},
      {"PIN failed", ok, std::nullopt, "Failed to send verification code"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppTestContext app;
    FastTiming timing;
    if (r.check) {
      app.web().Script(3, *r.check);
    } else {
      app.web().ScriptFailure(3);
    }
    const bool asks_pin = r.check && r.check->body && *r.check->body == kOk;
    if (r.pin) {
      app.web().Script(25, *r.pin);
    } else {
      app.web().ScriptFailure(25);
    }
    SignUp s(app);
    s.address->setText(kMobile);
    s.getMsg->click();
    EXPECT_TRUE(s.address->isReadOnly());
    EXPECT_FALSE(s.getMsg->isEnabled());
    Settle(app.web());
    std::vector<std::string> expected = {std::string("cmd=3&username=") + kMobile};
    if (asks_pin) expected.push_back(std::string("cmd=25&mphone=") + kMobile);
    EXPECT_EQ(RequestTexts(app.web()), expected);
    EXPECT_EQ(s.getMsg->text(), r.notice);
    EXPECT_TRUE(s.getMsg->isEnabled());
    EXPECT_FALSE(s.address->isReadOnly());
    EXPECT_FALSE(s.submit->isEnabled());
    EXPECT_TRUE(s.pin->isReadOnly());
    EXPECT_FALSE(s.window()->countdown().isRunning());
    if (std::string(r.name) == "name taken") ZvSaveScreenshot(*s.window(), "account_signup_name_taken");
  }
}

// The PIN sent: the countdown shows 30 down to 0 with the button disabled,
// then "Get PIN" with the button and the address field back.
TEST(SignUp, PinSentCountsDown) {
  AppTestContext app;
  FastTiming timing;
  // One step per minute while the first titles are checked.
  Timing::current().pinCountdownStep = std::chrono::milliseconds(60000);
  SignUp s(app);
  std::vector<QString> titles;
  QObject::connect(&s.window()->countdown(), &PinCountdown::titleShown,
                   [&](const QString& title) { titles.push_back(title); });
  ReachPin(app, s, kMobile);
  EXPECT_EQ(s.getMsg->text(), "30");
  EXPECT_FALSE(s.getMsg->isEnabled());
  EXPECT_TRUE(s.address->isReadOnly());
  EXPECT_TRUE(s.submit->isEnabled());
  EXPECT_FALSE(s.pin->isReadOnly());
  EXPECT_FALSE(s.first->isReadOnly());
  EXPECT_FALSE(s.second->isReadOnly());
  ZvSaveScreenshot(*s.window(), "account_signup_countdown");

  // Pressed during the countdown: nothing is asked.
  QTest::mouseClick(s.getMsg, Qt::LeftButton);
  EXPECT_EQ(app.web().Requests().size(), 2u);

  Timing::current().pinCountdownStep = std::chrono::milliseconds(1);
  s.window()->countdown().start();
  QTRY_VERIFY_WITH_TIMEOUT(!titles.empty() && titles.back() == "Get PIN", 30000);
  std::vector<QString> expected;
  for (int n = 30; n >= 0; --n) expected.push_back(QString::number(n));
  expected.push_back("Get PIN");
  // The first start showed "30" once before the restart.
  ASSERT_EQ(titles.front(), "30");
  titles.erase(titles.begin());
  EXPECT_EQ(titles, expected);
  EXPECT_TRUE(s.getMsg->isEnabled());
  EXPECT_FALSE(s.address->isReadOnly());
  EXPECT_EQ(s.getMsg->text(), "Get PIN");
}

// The local checks before the registration, and what command 1 carries.
TEST(SignUp, SubmitChecksAndRequest) {
  struct Row {
    const char* name;
    const char* address;
    const char* first;
    const char* second;
    const char* pin;
    const char* notice;   // null: sent
    const char* request;  // command 1 as sent
  };
  const Row rows[] = {
      {"passwords differ", kMobile, "pw-one", "pw-two", kPin, "Passwords do not match", nullptr},
      {"passwords differ, PIN wrong too", kMobile, "pw-one", "pw-two", "000000", "Passwords do not match", nullptr},
      {"PIN wrong", kMobile, "pw-one", "pw-one", "246811", "Incorrect PIN", nullptr},
      {"PIN with a space", kMobile, "pw-one", "pw-one", " 246810", "Incorrect PIN", nullptr},
      {"mobile number", kMobile, "pw-one", "pw-one", kPin, nullptr, "cmd=1&mphone=13800000009&password=pw-one"},
      {"e-mail address", "erin@example.com", "pw-one", "pw-one", kPin, nullptr,
       "cmd=1&email=erin@example.com&password=pw-one"},
      {"two empty passwords", kMobile, "", "", kPin, nullptr, "cmd=1&mphone=13800000009"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppTestContext app;
    FastTiming timing;
    SignUp s(app);
    ReachPin(app, s, r.address);
    ASSERT_TRUE(s.submit->isEnabled());
    s.pin->setText(r.pin);
    s.first->setText(r.first);
    s.second->setText(r.second);
    s.submit->click();
    const auto texts = RequestTexts(app.web());
    if (r.notice != nullptr) {
      EXPECT_EQ(s.submit->text(), r.notice);
      EXPECT_EQ(texts.size(), 2u) << "nothing sent";
    } else {
      ASSERT_EQ(texts.size(), 3u);
      EXPECT_EQ(texts[2], r.request);
      EXPECT_TRUE(s.submit->isEnabled());
    }
    if (std::string(r.name) == "PIN wrong") ZvSaveScreenshot(*s.window(), "account_signup_incorrect_pin");
  }
}

// The registration's answers on the submit button.
TEST(SignUp, RegistrationAnswers) {
  struct Row {
    const char* name;
    std::optional<FakeWebApi::Scripted> answer;  // nullopt: the request fails
    const char* title;
    bool closes;
  };
  const Row rows[] = {
      {"registered", FakeWebApi::Scripted{0, kOk}, "Registration Success", true},
      {"registered, number 200", FakeWebApi::Scripted{0, R"({"return":200})"}, "Registration Success", true},
      {"name taken", FakeWebApi::Scripted{0, R"({"return":"400"})"}, "Username has already been registered", false},
      {"other return", FakeWebApi::Scripted{0, R"({"return":"404"})"}, "Registration Failed", false},
      {"not JSON", FakeWebApi::Scripted{0, "200"}, "Registration Failed", false},
      {"request failed", std::nullopt, "Registration Failed", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppTestContext app;
    FastTiming timing;
    // Long enough to read the title before the window goes.
    Timing::current().successClose = std::chrono::milliseconds(60000);
    SignUp s(app);
    QSignalSpy offered(&app.events(), &AppEvents::accountRegistered);
    ReachPin(app, s, kMobile);
    if (r.answer) {
      app.web().Script(1, *r.answer);
    } else {
      app.web().ScriptFailure(1);
    }
    s.pin->setText(kPin);
    s.first->setText("pw-one");
    s.second->setText("pw-one");
    s.submit->click();
    Settle(app.web());
    EXPECT_EQ(s.submit->text(), r.title);
    // A made account, and only that, goes to the login window.
    ASSERT_EQ(offered.size(), r.closes ? 1 : 0);
    if (r.closes) {
      EXPECT_EQ(offered.front().front().toString(), kMobile);
      ZvSaveScreenshot(*s.window(), "account_signup_success");
    } else {
      EXPECT_FALSE(s.gone());
      if (std::string(r.name) == "request failed") ZvSaveScreenshot(*s.window(), "account_signup_failed");
    }
  }
}

TEST(SignUp, SuccessClosesAfterTheDelay) {
  AppTestContext app;
  FastTiming timing;
  SignUp s(app);
  ReachPin(app, s, kMobile);
  app.web().Script(1, {0, kOk});
  s.pin->setText(kPin);
  s.submit->click();
  Settle(app.web());
  EXPECT_EQ(s.submit->text(), "Registration Success");
  QTRY_VERIFY_WITH_TIMEOUT(s.gone(), 15000);
}

// Closing stops the countdown, and an answer that comes after the close
// is dropped: no PIN request follows a late "200" of the name check.
TEST(SignUp, CloseStopsCountdownAndDropsAnswers) {
  {
    AppTestContext app;
    FastTiming timing;
    Timing::current().pinCountdownStep = std::chrono::milliseconds(60000);
    SignUp s(app, false);
    ReachPin(app, s, kMobile);
    ASSERT_TRUE(s.window()->countdown().isRunning());
    s.window()->close();
    ASSERT_NE(s.window(), nullptr);
    EXPECT_FALSE(s.window()->countdown().isRunning());
  }
  AppTestContext app;
  FastTiming timing;
  app.web().Script(25, {0, kOk});
  SignUp s(app, false);
  s.address->setText(kMobile);
  s.getMsg->click();
  ASSERT_EQ(app.web().Requests().size(), 1u);
  const uint64_t ticket = app.web().Requests().back().ticket;
  s.window()->close();
  app.web().Answer(ticket, 3, 0, std::string(kOk));
  Settle(app.web());
  EXPECT_EQ(app.web().Requests().size(), 1u) << "no PIN request after the close";
  EXPECT_TRUE(s.address->isReadOnly()) << "the answer did not reach the window";
}

// Closed right after Submit, before the answer: the account is made all
// the same, and the login window is still offered it (once); a refusal
// that comes after the close offers nothing.
TEST(SignUp, AnAccountMadeAfterTheCloseIsStillOffered) {
  struct Row {
    const char* name;
    const char* body;
    int offered;
  };
  const Row rows[] = {{"made", kOk, 1}, {"name taken", R"({"return":"400"})", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppTestContext app;
    FastTiming timing;
    SignUp s(app);
    QSignalSpy offered(&app.events(), &AppEvents::accountRegistered);
    ReachPin(app, s, kMobile);
    s.pin->setText(kPin);
    s.first->setText("pw-one");
    s.second->setText("pw-one");
    s.submit->click();
    const auto requests = app.web().Requests();
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(requests.back().cmd, 1);
    s.window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(s.gone());
    app.web().Answer(requests.back().ticket, 1, 0, std::string(r.body));
    Settle(app.web());
    ASSERT_EQ(offered.size(), r.offered);
    if (r.offered != 0) {
      EXPECT_EQ(offered.front().front().toString(), kMobile);
    }
    // The receiver went with its answer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app.events().children().isEmpty());
  }
}

// Neither the PIN nor a password reaches the log.
TEST(SignUp, LogsNoPinOrPassword) {
  ZvLogCapture log;
  AppTestContext app;
  FastTiming timing;
  SignUp s(app);
  ReachPin(app, s, kMobile);
  app.web().Script(1, {0, kOk});
  s.pin->setText(kPin);
  s.first->setText("Secret-Pw-77");
  s.second->setText("Secret-Pw-77");
  s.submit->click();
  Settle(app.web());
  EXPECT_TRUE(log.Contains("UserVerifyCodeGet Callback"));
  EXPECT_TRUE(log.Contains("UserRegister Callback"));
  EXPECT_FALSE(log.Contains(kPin));
  EXPECT_FALSE(log.Contains("Secret-Pw-77"));
}
