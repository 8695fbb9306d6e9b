// The meeting creation form with FakeWebApi: a new form's values, the
// people box typed and chosen, the fee request's text, every fee answer
// (a request no address answered included), the summary's values, the
// chooser's names coming back, a second notice keeping its full time, and
// the create-or-add window's two buttons.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

#include <chrono>
#include <string>

#include "AppTestContext.h"
#include "CreateTestSupport.h"
#include "ZvGuiTest.h"
#include "app/ShareUserInfo.h"
#include "app/Timing.h"
#include "app/model/ContectOutlineView.h"
#include "app/widgets/WindowKeys.h"
#include "app/windows/create/ChoosePeopleOutlineModel.h"
#include "app/windows/create/CreatSubChoosePeopleViewController.h"
#include "app/windows/create/CreateInfoShowViewController.h"
#include "app/windows/create/CreateSubViewController.h"
#include "app/windows/create/addContactAndCreateMettingViewController.h"

namespace {

// This is the upper bound for the QTRY wait on the notice clearing.
constexpr int kWaitMs = 15000;

class CreateForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // User 42 shows up as userId=42 in the fee request and in the summary's info.
    ShareUserInfo::sharedManager().userIdNum = 42;
    form_ = new CreateSubViewController();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_));
  }
  void TearDown() override {
    CloseAllWindows();
    // The Timing values are restored, since the notice test shortens the notice time.
    Timing::current() = saved_;
  }
  QComboBox* People() { return Control<QComboBox>(*form_, "numberOfPeopleComboBox"); }
  QLabel* Info() { return Control<QLabel>(*form_, "info"); }
  // The line edit is cleared before typing, and Return commits the text as the box's value.
  void Type(const QString& text) {
    QLineEdit* edit = People()->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // Presses "Create" and waits for the fee request's answer to be handled.
  void Create() {
    const size_t before = ctx_.web().Requests().size();
    form_->creatTheMeeting();
    // Exactly one new request, counted from before the press; an ASSERT stops the helper if the
    // press sent nothing.
    ASSERT_EQ(ctx_.web().Requests().size(), before + 1);
    ctx_.web().WaitDelivered();
    // WaitDelivered is followed by processEvents, so the answer's handling runs before the caller
    // checks.
    QCoreApplication::processEvents();
  }

  AppTestContext ctx_;
  // This is copied when the fixture is built, before any test changes Timing::current().
  Timing saved_ = Timing::current();
  // A QPointer is used because tests close the form and set a new one here.
  QPointer<CreateSubViewController> form_;
};

}  // namespace

// A new form starts on type 2 and rank 384, the codes behind the first items, with 10 people.
TEST_F(CreateForm, ANewFormShowsItsFirstItems) {
  EXPECT_EQ(Control<QComboBox>(*form_, "typeComboBox")->currentText(), "Video Conference");
  EXPECT_EQ(Control<QComboBox>(*form_, "RankComboBox")->currentText(), "SD");
  EXPECT_EQ(form_->Type(), 2);
  EXPECT_EQ(form_->Rank(), 384);
  // The people box starts at its first number, under a label that says
  // what it counts; the create button and the empty invitee line say what
  // Create waits for.
  EXPECT_EQ(form_->NumberOfPeople(), 10);
  EXPECT_EQ(People()->currentText(), "10");
  auto* label = Control<QLabel>(*form_, "numberOfPeopleLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Number of people");
  EXPECT_EQ(label->buddy(), People());
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(Control<QPushButton>(*form_, "createButton")->toolTip(), "Choose the invitees first");
  EXPECT_EQ(Control<QLineEdit>(*form_, "createNames")->placeholderText(), "Choose the invitees first");
  const QDateTime start = Control<QDateTimeEdit>(*form_, "startTime")->dateTime();
  const QDateTime end = Control<QDateTimeEdit>(*form_, "endTime")->dateTime();
  // 10800 seconds is three hours from start to end.
  EXPECT_EQ(start.secsTo(end), 10800);
  // Create stays disabled until the invitees are chosen.
  EXPECT_FALSE(Control<QPushButton>(*form_, "createButton")->isEnabled());
  EXPECT_EQ(Info()->text(), "");
  ZvSaveScreenshot(*form_, "create_form_new");
}

TEST_F(CreateForm, ThePeopleBoxTypedOrChosen) {
  struct Row {
    const char* name;
    const char* typed;  // null: the list item below is chosen
    int item;
    const char* shown;
    int people;
    int index;
  };
  // The rows run in order on the same form. "1a5" drops the letter and gives 15, and letters alone
  // leave the text empty and the count 0. "99999999999" keeps its text but saturates at the int
  // maximum. Typing 30 selects the list item at index 2.
  const Row rows[] = {
      {"letters are dropped", "1a5", -1, "15", 15, -1},
      {"no upper bound", "120", -1, "120", 120, -1},
      {"a typed list value selects its item", "30", -1, "30", 30, 2},
      {"only letters", "abc", -1, "", 0, -1},
      {"beyond 32 bits saturates", "99999999999", -1, "99999999999", 2147483647, -1},
      {"the list item 30", nullptr, 2, "30", 30, 2},
      {"the list item 50", nullptr, 4, "50", 50, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.typed != nullptr) {
      Type(r.typed);
    } else {
      People()->setCurrentIndex(r.item);
      // setCurrentIndex does not emit activated, which Qt sends only on a user's choice, so the
      // signal is emitted here by hand.
      emit People()->activated(r.item);
    }
    EXPECT_EQ(People()->currentText().toStdString(), r.shown);
    EXPECT_EQ(People()->currentIndex(), r.index);
    EXPECT_EQ(form_->NumberOfPeople(), r.people);
  }
}

TEST_F(CreateForm, TheFeeRequestCarriesTypeQualityAndPeople) {
  // Index 1 in both boxes gives type 5 and rank 768, which the fee request carries.
  Control<QComboBox>(*form_, "typeComboBox")->setCurrentIndex(1);
  Control<QComboBox>(*form_, "RankComboBox")->setCurrentIndex(1);
  Type("15");
  form_->creatTheMeeting();
  ASSERT_EQ(ctx_.web().Requests().size(), 1u);
  EXPECT_EQ(ctx_.web().Requests()[0].text, "cmd=10&userId=42&roomType=5&roomStd=768&roomUCount=15");
  EXPECT_EQ(form_->Type(), 5);
  EXPECT_EQ(form_->Rank(), 768);
}

// Each row scripts cmd 10 either as a failure or with a body; a null body means a success answer
// from FeeAnswer. A 404 return, as a string or a number, asks for the necessary information. Every
// other code, a body that is not JSON, and a failure all ask the user to check the network.
TEST_F(CreateForm, EveryFeeAnswer) {
  struct Row {
    const char* name;
    bool failure;
    const char* body;
    bool summary;
    const char* info;
  };
  const Row rows[] = {
      {"200 opens the summary", false, nullptr, true, ""},
      {"404", false, R"({"return":"404"})", false, "Need necessary information"},
      {"a number 404", false, R"({"return":404})", false, "Need necessary information"},
      {"another code", false, R"({"return":"500"})", false, "Check the network connection"},
      {"no JSON", false, "<html>", false, "Check the network connection"},
      {"no address answered", true, nullptr, false, "Check the network connection"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.failure) {
      ctx_.web().ScriptFailure(10);
    } else {
      ctx_.web().Script(10, {0, r.body != nullptr ? std::string(r.body) : FeeAnswer("100", "30", "70")});
    }
    Create();
    EXPECT_EQ(OpenWindows<CreateInfoShowViewController>().size(), r.summary ? 1u : 0u);
    EXPECT_EQ(Info()->text().toStdString(), r.info);
    EXPECT_TRUE(form_->isVisible()) << "the form stays open";
    if (!r.summary && r.info[0] != 0)
      ZvSaveScreenshot(*form_, std::string("create_form_notice_") + (r.failure ? "failure" : "refusal"));
    // Every window is closed and a new form opened, so each row starts from a fresh form with no
    // summary.
    CloseAllWindows();
    form_ = new CreateSubViewController();
    form_->show();
  }
}

TEST_F(CreateForm, TheSummaryGetsTheFormsValues) {
  Control<QLineEdit>(*form_, "meetingName")->setText("Review");
  Type("3");
  // The names are handed back as the chooser would hand them; a non-empty list enables Create.
  form_->backThecreateNamesWithComma(nullptr, "Alpha,Beta");
  EXPECT_EQ(Control<QLineEdit>(*form_, "createNames")->text(), "Alpha,Beta");
  EXPECT_TRUE(Control<QPushButton>(*form_, "createButton")->isEnabled());
  ctx_.web().Script(10, {0, FeeAnswer("100", "30", "70.5")});
  Create();
  ASSERT_NE(form_->summary(), nullptr);
  const MeetingInfo& m = form_->summary()->meetingInfo();
  EXPECT_EQ(m.meetingName, "Review");
  EXPECT_EQ(m.type, "2");
  EXPECT_EQ(m.rank, "384");
  // The summary's values are strings: the people count 3 becomes "3", and type and rank are their
  // codes.
  EXPECT_EQ(m.people, "3");
  EXPECT_EQ(m.sub, "") << "an empty subject";
  EXPECT_EQ(m.userMoney, "100");
  EXPECT_EQ(m.meetingNeedMoney, "30");
  EXPECT_EQ(m.leftMoney, "70.5");
  EXPECT_EQ(m.names, "Alpha,Beta");
  EXPECT_EQ(m.userId, 42);
  // The times use the format shown and must parse back, three hours apart.
  const QDateTime start = QDateTime::fromString(m.startTime, "yyyy-MM-dd HH:mm:ss");
  const QDateTime end = QDateTime::fromString(m.endTime, "yyyy-MM-dd HH:mm:ss");
  ASSERT_TRUE(start.isValid());
  EXPECT_EQ(start.secsTo(end), 10800);
  EXPECT_EQ(m.startTime, Control<QDateTimeEdit>(*form_, "startTime")->dateTime().toString("yyyy-MM-dd HH:mm:ss"))
      << "local time, as the picker shows it";

  // Names cleared by the chooser disable "Create" again.
  form_->backThecreateNamesWithComma(nullptr, "");
  EXPECT_FALSE(Control<QPushButton>(*form_, "createButton")->isEnabled());
}

// With the application's window keys, Enter in the form creates as the
// Create button does: nothing before the invitees are chosen, the fee
// request after.
TEST_F(CreateForm, EnterCreatesOnceTheInviteesAreChosen) {
  // This installs the application's window keys on the form, with an empty second argument.
  ZVInstallWindowKeys(*form_, {});
  auto* name = Control<QLineEdit>(*form_, "meetingName");
  name->setText("Review");
  const size_t before = ctx_.web().Requests().size();
  Type("3");
  // The focus goes to the name field, so Return is handled from there.
  name->setFocus(Qt::TabFocusReason);
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(ctx_.web().Requests().size(), before) << "no invitees yet";
  form_->backThecreateNamesWithComma(nullptr, "Alpha,Beta");
  ctx_.web().Script(10, {0, FeeAnswer("100", "30", "70.5")});
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_EQ(ctx_.web().Requests().size(), before + 1);
  EXPECT_EQ(ctx_.web().Requests().back().cmd, 10);
  ctx_.web().WaitDelivered();
  QCoreApplication::processEvents();
}

TEST_F(CreateForm, ASecondNoticeKeepsItsFullTime) {
  using Clock = std::chrono::steady_clock;
  // With a 600 ms notice, the second notice arrives 300 ms after the first. It must restart the
  // timer, so the text clears at least 570 ms (95%) after the second notice and therefore later
  // than 600 ms after the first.
  constexpr auto kNotice = std::chrono::milliseconds(600);
  Timing::current().notice = kNotice;
  ctx_.web().ScriptFailure(10);
  Create();
  const auto first = Clock::now();
  ASSERT_EQ(Info()->text(), "Check the network connection");
  // Half the time later, a second notice.
  QTest::qWait(300);
  ctx_.web().Script(10, {0, std::string(R"({"return":"404"})")});
  const auto second = Clock::now();
  Create();
  EXPECT_EQ(Info()->text(), "Need necessary information");
  QTRY_COMPARE_WITH_TIMEOUT(Info()->text(), QString(), kWaitMs);
  // Cleared no earlier than a whole notice after the second (Qt's coarse
  // timers may fire 5% early), so later than the first one's end.
  EXPECT_GE(Clock::now() - second, kNotice * 95 / 100);
  EXPECT_GT(Clock::now() - first, kNotice);
}

// A new form, untouched: one invitee chosen is within the number of people,
// comes back to the form and enables Create.
TEST_F(CreateForm, ANewFormTakesOneInvitee) {
  // There is one group holding one contact, Erin, who has no ID.
  form_->setContactInfoArray(std::make_shared<QVariantList>(QVariantList{QVariantMap{
      {"NAME", "Friends"}, {"GRADE", 9999}, {"CONTACT_LIST", QVariantList{QVariantMap{{"NAME", "Erin"}}}}}}));
  form_->setLogInStyle(1);
  form_->addButtonAct();
  QPointer<CreatSubChoosePeopleViewController> chooser = form_->chooser();
  ASSERT_FALSE(chooser.isNull());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
  // The chooser's number is the form's people count, still at its first value of 10.
  EXPECT_EQ(chooser->number(), 10);
  chooser->outlineView()->expandAll();
  ChoosePeopleOutlineModel& model = *chooser->outlineModel();
  const QModelIndex friends = model.index(0, ChoosePeopleOutlineModel::kName, {});
  const QModelIndex erin = model.index(0, ChoosePeopleOutlineModel::kCheck, friends);
  ASSERT_EQ(erin.siblingAtColumn(ChoosePeopleOutlineModel::kName).data().toString(), "Erin");
  model.setData(erin, Qt::Checked, Qt::CheckStateRole);
  // One name is within the limit of 10, so Confirm closes the chooser and sends the name back.
  chooser->Confirm();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(chooser.isNull()) << "no refusal: the chooser closed with the name";
  EXPECT_EQ(Control<QLineEdit>(*form_, "createNames")->text(), "Erin");
  EXPECT_TRUE(Control<QPushButton>(*form_, "createButton")->isEnabled());
}

TEST_F(CreateForm, TheStartBoundsTheEnd) {
  auto* start = Control<QDateTimeEdit>(*form_, "startTime");
  auto* end = Control<QDateTimeEdit>(*form_, "endTime");
  // Moving the start two days later raises the end's minimum to the new start and keeps the end at
  // or after it.
  start->setDateTime(start->dateTime().addDays(2));
  EXPECT_EQ(end->minimumDateTime(), start->dateTime());
  EXPECT_GE(end->dateTime(), start->dateTime());
}

TEST(CreateOrAdd, OpensTheFormWithTheSharedDataAndTheAddContactWindow) {
  AppTestContext ctx;
  CreateMeetingHandOver h;
  h.contactInfoArray = std::make_shared<QVariantList>(QVariantList{QVariantMap{{"NAME", "Friends"}}});
  h.logInStyle = 1;
  QWidget* made = ctx.windows().createMeeting(h);
  auto* window = qobject_cast<addContactAndCreateMettingViewController*>(made);
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ZvSaveScreenshot(*window, "create_or_add");

  // Without an add-contact window in the build nothing opens.
  ctx.windows().addContact = nullptr;
  QTest::mouseClick(Control<QPushButton>(*window, "addContact"), Qt::LeftButton);
  int added = 0;
  // The counter shows that the factory function is called once for each press; it returns null, so
  // no window opens.
  ctx.windows().addContact = [&]() -> QWidget* {
    ++added;
    return nullptr;
  };
  QTest::mouseClick(Control<QPushButton>(*window, "addContact"), Qt::LeftButton);
  EXPECT_EQ(added, 1);

  // The choice made, the form takes the window's place.
  QPointer<addContactAndCreateMettingViewController> chooser = window;
  QTest::mouseClick(Control<QPushButton>(*window, "createMeeting"), Qt::LeftButton);
  QPointer<CreateSubViewController> form = window->form();
  ASSERT_FALSE(form.isNull());
  // The create-or-add window is hidden at once and deleted only when deferred deletions are
  // flushed.
  EXPECT_FALSE(window->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(chooser.isNull());
  ASSERT_FALSE(form.isNull());
  EXPECT_TRUE(form->isVisible());
  // The pointers are compared, so the form and then its chooser get the same shared list.
  EXPECT_EQ(form->contactInfoArray(), h.contactInfoArray) << "the same object, not a copy";
  form->addButtonAct();
  ASSERT_NE(form->chooser(), nullptr);
  EXPECT_EQ(form->chooser()->contactInfoArray(), h.contactInfoArray);
  CloseAllWindows();
}
