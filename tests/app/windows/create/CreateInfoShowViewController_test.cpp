// The meeting summary with FakeWebApi: the balance left read as a decimal
// number, the type and quality texts, the create request's text with empty
// fields left out, success closing the summary and the form and telling
// the main window in order, a refusal logged with the window left open,
// and one request per press while an answer is awaited.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "AppTestContext.h"
#include "CreateTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/windows/create/CreateInfoShowViewController.h"

namespace {

// Upper bound in milliseconds for the QTRY waits; a passing run returns as soon as the condition
// holds.
constexpr int kWaitMs = 15000;

// Builds a summary input with every field filled; each test copies it and overwrites only what its
// rows vary. The money fields agree: 500 minus 100 leaves 400. The userId 1001 is the one that
// appears in the expected create request text.
MeetingInfo Info() {
  MeetingInfo m;
  m.meetingName = "Review";
  m.type = "2";
  m.rank = "384";
  m.people = "10";
  m.startTime = "2026-12-14 09:00:00";
  m.endTime = "2026-12-14 12:00:00";
  m.sub = "Plans";
  m.userMoney = "500";
  m.meetingNeedMoney = "100";
  m.leftMoney = "400";
  m.names = "Ann,Bob";
  m.userId = 1001;
  return m;
}

// Each test gets a fresh AppTestContext, whose fake web API, settings and events the tests read,
// plus a log capture. TearDown closes every window so that summaries left open by one test do not
// reach the next.
class Summary : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllWindows(); }
  // The second argument is the form the summary is tied to; the success test shows that window
  // closing together with the summary. Callers keep the raw pointer in a QPointer, so a window
  // deleted after closing reads as null.
  CreateInfoShowViewController* Open(const MeetingInfo& m, QWidget* form = nullptr) {
    auto* w = new CreateInfoShowViewController(m, form);
    w->show();
    return w;
  }
  QString Field(QWidget* w, const char* name) { return Control<QLineEdit>(*w, name)->text(); }
  QPushButton* ConfirmButton(QWidget* w) { return Control<QPushButton>(*w, "confirmButton"); }

  AppTestContext ctx_;
  ZvLogCapture log_;
};

}  // namespace

// The rows pin down how leftMoney is read. "-5" and "-0.5" are negative, so Confirm is disabled
// and the notice appears. An empty text, "0" and "(null)" leave it enabled. "  -1abc" still counts
// as negative, so leading spaces and trailing letters do not stop the leading number from being
// read.
TEST_F(Summary, TheBalanceLeftDecidesWhetherToGoOn) {
  struct Row {
    const char* left;
    bool enabled;
  };
  // Each row pairs a leftMoney text with whether Confirm should be enabled; the notice text
  // follows the same flag.
  const Row rows[] = {
      {"-5", false}, {"-0.5", false}, {"", true}, {"0", true}, {"70.5", true}, {"  -1abc", false}, {"(null)", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.left);
    MeetingInfo m = Info();
    m.leftMoney = r.left;
    // A new summary is opened for each row, and the previous one is closed at the end of the loop.
    QPointer<CreateInfoShowViewController> w = Open(m);
    EXPECT_EQ(ConfirmButton(w)->isEnabled(), r.enabled);
    EXPECT_EQ(Control<QLabel>(*w, "info")->text(), r.enabled ? "" : "Insufficient Balance");
    // The field shows the raw text unchanged, even when that text is not a number.
    EXPECT_EQ(Field(w, "leftMoney"), r.left);
    if (std::string(r.left) == "-0.5") ZvSaveScreenshot(*w, "create_summary_insufficient");
    // Requests pile up in the same fake across rows, so only the change made by this row's click
    // is counted.
    const size_t before = ctx_.web().Requests().size();
    ConfirmButton(w)->click();
    // QAbstractButton::click() does nothing on a disabled button, so a refused row adds no
    // request.
    EXPECT_EQ(ctx_.web().Requests().size() - before, r.enabled ? 1u : 0u);
    w->close();
  }
}

// Type and rank are codes mapped to texts: 2 gives "Video Conference", 5 gives "Live Meeting", 384
// gives "SD", and 768 gives "HD". Rank 0 also gives "HD", so "SD" is not the text shown for an
// unknown rank.
TEST_F(Summary, TypeAndQualityTexts) {
  struct Row {
    const char* type;
    const char* rank;
    const char* typeText;
    const char* rankText;
  };
  const Row rows[] = {
      {"2", "384", "Video Conference", "SD"},
      {"5", "768", "Live Meeting", "HD"},
      {"5", "0", "Live Meeting", "HD"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + "/" + r.rank);
    MeetingInfo m = Info();
    m.type = r.type;
    m.rank = r.rank;
    QPointer<CreateInfoShowViewController> w = Open(m);
    EXPECT_EQ(Field(w, "meetingType"), r.typeText);
    EXPECT_EQ(Field(w, "meetingRank"), r.rankText);
    // The remaining fields show the info's strings as given, whatever the type row.
    EXPECT_EQ(Field(w, "meetingNumberOfPeople"), "10");
    EXPECT_EQ(Field(w, "meetingStartTime"), "2026-12-14 09:00:00");
    EXPECT_EQ(Field(w, "userMoney"), "500");
    EXPECT_EQ(Field(w, "meetingNeedMoney"), "100");
    w->close();
  }
}

// The expected text is the cmd 9 create request with its keys in a fixed order. An empty name or
// subject drops the roomName or roomSubject key altogether rather than sending an empty value,
// while every other key stays.
TEST_F(Summary, TheRequestLeavesEmptyFieldsOut) {
  struct Row {
    const char* name;
    const char* meeting;
    const char* subject;
    const char* text;
  };
  const Row rows[] = {
      {"all fields", "Review", "Plans",
       "cmd=9&userId=1001&roomName=Review&startTime=2026-12-14 09:00:00&endTime=2026-12-14 12:00:00"
       "&roomType=5&roomStd=768&roomUCount=10&roomSubject=Plans&roomInvites=Ann,Bob"},
      {"no name, no subject", "", "",
       "cmd=9&userId=1001&startTime=2026-12-14 09:00:00&endTime=2026-12-14 12:00:00"
       "&roomType=5&roomStd=768&roomUCount=10&roomInvites=Ann,Bob"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MeetingInfo m = Info();
    m.meetingName = r.meeting;
    m.sub = r.subject;
    // Type and rank are forced to 5 and 768, so both rows expect roomType=5 and roomStd=768.
    m.type = "5";
    m.rank = "768";
    // kTempDeleteAry is seeded before the summary opens; the check further down shows that
    // pressing Confirm removes it.
    ctx_.settings().setValue(Settings::kTempDeleteAry, "x");
    QPointer<CreateInfoShowViewController> w = Open(m);
    ConfirmButton(w)->click();
    // The ASSERT keeps back() from running on an empty list.
    ASSERT_FALSE(ctx_.web().Requests().empty());
    EXPECT_EQ(ctx_.web().Requests().back().text, r.text);
    EXPECT_FALSE(ctx_.settings().contains(Settings::kTempDeleteAry));
    w->close();
  }
}

TEST_F(Summary, SuccessClosesBothWindowsThenTellsTheMainWindow) {
  std::vector<std::string> events;
  QPointer<QWidget> form = new QWidget();
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
  QPointer<QWidget> other = new QWidget();  // the key window need not be the form
  other->show();
  other->activateWindow();
  QPointer<CreateInfoShowViewController> w = Open(Info(), form);
  // Each event records which windows were still visible when it arrived. A bare "reloadMoney" with
  // no suffix therefore proves that both windows had closed before the signal.
  auto note = [&](const char* name) {
    events.push_back(std::string(name) + (w && w->isVisible() ? " summary open" : "") +
                     (form && form->isVisible() ? " form open" : ""));
  };
  QObject::connect(&ctx_.events(), &AppEvents::reloadMoney, [&] { note("reloadMoney"); });
  QObject::connect(&ctx_.events(), &AppEvents::reload, [&] { note("reload"); });
  ZvSaveScreenshot(*w, "create_summary");
  // This scripts the answer to cmd 9. Code 0 means the call itself went through, and the body's
  // return "200" is the success case.
  ctx_.web().Script(9, {0, std::string(R"({"return":"200","roomId":7})")});
  ConfirmButton(w)->click();
  QTRY_COMPARE_WITH_TIMEOUT(events.size(), size_t{2}, kWaitMs);
  // This flushes deferred deletions, so that the QPointers to the closed windows can be checked
  // for null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(events, (std::vector<std::string>{"reloadMoney", "reload"})) << "both windows closed first";
  EXPECT_TRUE(w.isNull());
  EXPECT_TRUE(form.isNull());
  // Success closes the summary and its form only; another active window stays up.
  EXPECT_TRUE(other && other->isVisible());
  EXPECT_TRUE(log_.Contains("创建成功"));
  // other has no WA_DeleteOnClose, so the test deletes it itself.
  delete other;
}

// Each row gives a cmd 9 body and the log text it must produce. Return codes count both as strings
// and as numbers (416 is a number), and a body that is not JSON gives the general failure log.
TEST_F(Summary, ARefusalIsLoggedAndLeavesTheSummaryOpen) {
  struct Row {
    const char* body;
    const char* log;
  };
  const Row rows[] = {
      {R"({"return":"407"})", "会议时间冲突"},
      {R"({"return":"406"})", "余额不足"},
      {R"({"return":416})", "创建会议时间超过允许最长时间"},
      {R"({"return":"415"})", "创建会议时最大用户数超过开通服务的用户数"},
      {"not json", "创建会议失败"},
  };
  // posted counts every reload and reloadMoney across all rows; a refusal must send neither.
  int posted = 0;
  QObject::connect(&ctx_.events(), &AppEvents::reload, [&] { ++posted; });
  QObject::connect(&ctx_.events(), &AppEvents::reloadMoney, [&] { ++posted; });
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    log_.Clear();
    QPointer<CreateInfoShowViewController> w = Open(Info());
    ctx_.web().Script(9, {0, std::string(r.body)});
    ConfirmButton(w)->click();
    // The button is disabled at once by the click, before any answer arrives.
    EXPECT_FALSE(ConfirmButton(w)->isEnabled()) << "while the request runs";
    ctx_.web().WaitDelivered();
    // The answer is handled through the event loop, so the test polls until the button is back.
    QTRY_VERIFY_WITH_TIMEOUT(ConfirmButton(w)->isEnabled(), kWaitMs);
    EXPECT_TRUE(log_.Contains(r.log));
    EXPECT_TRUE(w && w->isVisible());
    // A refusal is only logged; the summary's notice label stays empty.
    EXPECT_EQ(Control<QLabel>(*w, "info")->text(), "");
    w->close();
  }
  EXPECT_EQ(posted, 0);
}

// The test presses in three ways: click(), a real mouse click and a direct confirm() call. Only
// the first press sends a request, so the guard sits in confirm() itself and not only in the
// disabled button.
TEST_F(Summary, OnePressOneRequest) {
  QPointer<CreateInfoShowViewController> w = Open(Info());
  // No answer comes: a second press while waiting sends nothing.
  ConfirmButton(w)->click();
  QTest::mouseClick(ConfirmButton(w), Qt::LeftButton);
  w->confirm();
  EXPECT_EQ(ctx_.web().Requests().size(), 1u);
  // A request no address answered gives the button back.
  ctx_.web().Answer(ctx_.web().Requests()[0].ticket, 9, FakeWebApi::kFailure, std::nullopt);
  QTRY_VERIFY_WITH_TIMEOUT(ConfirmButton(w)->isEnabled(), kWaitMs);
  EXPECT_TRUE(w->isVisible());
  ConfirmButton(w)->click();
  // Once the button is back, a press sends a second request.
  EXPECT_EQ(ctx_.web().Requests().size(), 2u);
}
