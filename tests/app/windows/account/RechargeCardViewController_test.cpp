// The recharge window with the web fake: the empty-field text, each answer
// of command 32 in the message field, "reloadMoney" only at the close after
// a success, and one request for a double press.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <optional>
#include <string>
#include <vector>

#include "AccountTestSupport.h"
#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/ShareUserInfo.h"
#include "app/windows/account/RechargeCardViewController.h"

namespace {

// Wraps the recharge window that the app's window factory makes. It shows the window first and
// then finds its controls by object name through Outlet, so each test reaches the fields and
// buttons directly.
class Recharge {
 public:
  explicit Recharge(AppTestContext& app)
      : window_(qobject_cast<RechargeCardViewController*>(app.windows().recharge())) {
    EXPECT_NE(window_, nullptr);
    window_->show();
    number = Outlet<QLineEdit>(*window_, "cardNumber");
    password = Outlet<QLineEdit>(*window_, "cardPassword");
    button = Outlet<QPushButton>(*window_, "rechargeButton");
    cancel = Outlet<QPushButton>(*window_, "cancel");
    info = Outlet<QLabel>(*window_, "info");
  }
  // The QPointer is null once the window has destroyed itself, and deleting a null pointer does
  // nothing. This delete therefore only removes a window that is still alive.
  ~Recharge() { delete window_.data(); }
  // Copying would give two wrappers that each delete the same window.
  Recharge(const Recharge&) = delete;
  Recharge& operator=(const Recharge&) = delete;

  RechargeCardViewController* window() { return window_.data(); }
  // True when the window was destroyed or only hidden, so a close that deletes and a close that
  // hides both count as gone.
  bool gone() const { return window_.isNull() || !window_->isVisible(); }

  QLineEdit* number;
  QLineEdit* password;
  QPushButton* button;
  QPushButton* cancel;
  QLabel* info;

 private:
  QPointer<RechargeCardViewController> window_;
};

}  // namespace

// Each row leaves at least one field empty. A fresh AppTestContext per row keeps requests and
// settings from leaking into the next row.
TEST(Recharge, EmptyFieldsSendNothing) {
  struct Row {
    const char* name;
    const char* number;
    const char* password;
  };
  const Row rows[] = {{"no number", "", "cardpass1"}, {"no password", "CARD0001", ""}, {"neither", "", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppTestContext app;
    FastTiming timing;
    // A 20 ms notice lets the last check see the message clear itself quickly.
    Timing::current().notice = std::chrono::milliseconds(20);
    Recharge r(app);
    EXPECT_EQ(r.window()->size(), QSize(300, 200));
    EXPECT_EQ(r.password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(r.info->text().isEmpty());
    r.number->setText(row.number);
    r.password->setText(row.password);
    r.button->click();
    EXPECT_EQ(r.info->text(), "Recharge account or password can not be empty");
    EXPECT_TRUE(app.web().Requests().empty());
    EXPECT_TRUE(r.button->isEnabled());
    if (std::string(row.name) == "neither") ZvSaveScreenshot(*r.window(), "account_recharge_empty");
    // The refusal text goes by itself after the notice's time, with no request sent and the button
    // never disabled.
    QTRY_VERIFY_WITH_TIMEOUT(r.info->text().isEmpty(), 15000);
  }
}

// Every answer other than "200" (and a failed request) shows its text,
// enables the button again and leaves the window open; the text goes after
// the notice's time.
TEST(Recharge, Refusals) {
  struct Row {
    const char* name;
    std::optional<FakeWebApi::Scripted> answer;
    const char* text;
  };
  // "406" arrives as a number and still maps to the expired text, so numeric returns are read too.
  // "401", a body that is not JSON, and a failed request all fall to the network text.
  const Row rows[] = {
      {"400", FakeWebApi::Scripted{0, R"({"return":"400"})"}, "Prepaid card does not exist"},
      {"405", FakeWebApi::Scripted{0, R"({"return":"405"})"}, "Prepaid card expired"},
      {"406", FakeWebApi::Scripted{0, R"({"return":406})"}, "Prepaid card expired"},
      {"407", FakeWebApi::Scripted{0, R"({"return":"407"})"}, "Recharge card password error"},
      {"401", FakeWebApi::Scripted{0, R"({"return":"401"})"}, "Recharge fails, check the network connection"},
      {"not_json", FakeWebApi::Scripted{0, "oops"}, "Recharge fails, check the network connection"},
      {"failed", std::nullopt, "Recharge fails, check the network connection"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppTestContext app;
    FastTiming timing;
    // This id reappears as userId in the expected request text below.
    ShareUserInfo::sharedManager().userIdNum = 1002;
    if (row.answer) {
      app.web().Script(32, *row.answer);
    } else {
      app.web().ScriptFailure(32);
    }
    int reloads = 0;
    QObject::connect(&app.events(), &AppEvents::reloadMoney, [&] { ++reloads; });
    Recharge r(app);
    r.number->setText("CARD0002");
    r.password->setText("cardpass2");
    r.button->click();
    // The button is locked from the press until the answer arrives.
    EXPECT_FALSE(r.button->isEnabled());
    Settle(app.web());
    EXPECT_EQ(RequestTexts(app.web()), std::vector<std::string>{"cmd=32&sid=CARD0002&pass=cardpass2&userId=1002"});
    EXPECT_EQ(r.info->text(), row.text);
    EXPECT_TRUE(r.button->isEnabled());
    ZvSaveScreenshot(*r.window(), std::string("account_recharge_") + row.name);
    // The refusal text was shown under the default notice time. An empty-number press now replaces
    // it with the local refusal under a 1 ms notice, so the field empties fast.
    Timing::current().notice = std::chrono::milliseconds(1);
    r.number->clear();
    r.button->click();  // restarts the notice with the short time
    QTRY_VERIFY_WITH_TIMEOUT(r.info->text().isEmpty(), 15000);
    EXPECT_FALSE(r.gone());
    // No refusal, including a failed request, may ask for the balance to be reloaded.
    EXPECT_EQ(reloads, 0);
  }
}

// "200": the text for the notice's time, then "reloadMoney" just before
// the window closes; a second press meanwhile sends nothing.
TEST(Recharge, SuccessReloadsMoneyThenCloses) {
  // The answer is delivered by ticket rather than scripted, so the second press happens while the
  // first request is still unanswered.
  AppTestContext app;
  FastTiming timing;
  ShareUserInfo::sharedManager().userIdNum = 1001;
  Recharge r(app);
  std::vector<std::string> order;
  QObject::connect(&app.events(), &AppEvents::reloadMoney, [&] {
    order.push_back(std::string("reloadMoney, info[") + r.info->text().toStdString() + "]" +
                    (r.gone() ? " closed" : " open"));
  });
  r.number->setText("CARD0001");
  r.password->setText("cardpass1");
  r.button->click();
  r.button->click();  // disabled: no second request
  EXPECT_EQ(app.web().Requests().size(), 1u);
  const uint64_t ticket = app.web().Requests().back().ticket;
  // A "200" body for command 32 goes to the one pending request.
  app.web().Answer(ticket, 32, 0, std::string(R"({"return":"200"})"));
  Settle(app.web());
  EXPECT_EQ(r.info->text(), "Successful Recharge");
  // After success the button stays disabled until the window closes.
  EXPECT_FALSE(r.button->isEnabled());
  EXPECT_TRUE(order.empty()) << "not before the notice's time";
  ZvSaveScreenshot(*r.window(), "account_recharge_success");
}

// With a 20 ms notice the whole success path runs out. Each reloadMoney records the info text and
// whether the window was still up at that moment.
TEST(Recharge, SuccessEndsInReloadAndClose) {
  AppTestContext app;
  FastTiming timing;
  Timing::current().notice = std::chrono::milliseconds(20);
  ShareUserInfo::sharedManager().userIdNum = 1001;
  app.web().Script(32, {0, R"({"return":"200"})"});
  Recharge r(app);
  std::vector<std::string> order;
  QObject::connect(&app.events(), &AppEvents::reloadMoney, [&] {
    order.push_back(std::string("info[") + r.info->text().toStdString() + "]" + (r.gone() ? " closed" : " open"));
  });
  r.number->setText("CARD0001");
  r.password->setText("cardpass1");
  r.button->click();
  Settle(app.web());
  QTRY_VERIFY_WITH_TIMEOUT(r.gone(), 15000);
  EXPECT_EQ(order, std::vector<std::string>{"info[] open"}) << "posted once, emptied, right before the close";
}

TEST(Recharge, CancelClosesAndLogsNoCardPassword) {
  ZvLogCapture log;
  AppTestContext app;
  FastTiming timing;
  // A "407" answer makes the window reach its callback and log, which lets the test check that the
  // log omits the card password.
  app.web().Script(32, {0, R"({"return":"407"})"});
  Recharge r(app);
  r.number->setText("CARD0001");
  r.password->setText("Card-Secret-5");
  r.button->click();
  Settle(app.web());
  EXPECT_TRUE(log.Contains("UserFeeRecharge Callback"));
  EXPECT_FALSE(log.Contains("Card-Secret-5"));
  r.cancel->click();
  // No wait is needed, because cancel hides or destroys the window at once.
  EXPECT_TRUE(r.gone());
}
