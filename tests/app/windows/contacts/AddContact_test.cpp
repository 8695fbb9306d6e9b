// The add-contact window: its groups loaded on every show, the boxes'
// visibility states, the checks before sending, the groups text, and the
// answers (reload and close, or the failure sheet).
#include "app/windows/contacts/AddContactViewController.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/LanguageProvider.h"
#include "app/ShareUserInfo.h"
#include "app/Timing.h"

namespace {

// Four groups answer the groups load (cmd 20), in this order with IDs 1 to 4. Tests expect all
// four to be offered regardless of GRADE, and the first to be chosen. Expected requests derive
// their groups list from these IDs; for example, Family, Colleagues and Project give
// "groups=4,2,3".
const std::string kGroups = R"({"return":"200","contacts":[{"ID":1,"NAME":"Friends","GRADE":9999,"CONTACT_LIST":[]},)"
                            R"({"ID":2,"NAME":"Colleagues","GRADE":9998,"CONTACT_LIST":[]},)"
                            R"({"ID":3,"NAME":"Project","GRADE":1,"CONTACT_LIST":[]},)"
                            R"({"ID":4,"NAME":"Family","GRADE":1,"CONTACT_LIST":[]}]})";

// Each test gets a fresh AppTestContext. The window is held through a QPointer, so once a close
// deletes it, window_ reads null; tests rely on that to see the window gone.
class AddContact : public ::testing::Test {
 protected:
  // userIdNum 1001 appears as userId=1001 in every expected request. Scripting cmd 20 here gives
  // every Open() the four groups unless a test scripts another answer before opening.
  void SetUp() override {
    ShareUserInfo::sharedManager().userIdNum = 1001;
    app_.web().Script(20, {0, kGroups});
  }
  // Flushing DeferredDelete destroys a window deleted on close within the test, rather than
  // leaving it pending in the queue.
  void TearDown() override {
    if (window_) window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The window as the create-or-add window opens it, shown, its groups in.
  AddContactViewController* Open() {
    // qobject_cast yields null if the window is of another type. The EXPECT records that, and the
    // early return lets each caller's ASSERT_NE stop the test.
    QWidget* w = app_.windows().addContact();
    window_ = qobject_cast<AddContactViewController*>(w);
    EXPECT_NE(window_, nullptr);
    if (window_ == nullptr) return nullptr;
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    // Showing the window sends a groups request, so the wait must come after show() or it could
    // time out.
    WaitGroups();
    return window_;
  }
  // Waits for the cmd 20 count to pass the count from the previous wait, so each show waits for
  // its own request. For example, after the first Open groupsSeen_ is 1, and a second show waits
  // for 2. It then waits for delivery and drains events so the answer has filled the boxes before
  // any check.
  void WaitGroups() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Sent(20) > groupsSeen_; }, 15000));
    groupsSeen_ = Sent(20);
    app_.web().WaitDelivered();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
  // Counts over every request of the whole test; the count is not reset between table rows, which
  // is why callers compare against a count taken earlier.
  size_t Sent(int cmd) {
    size_t n = 0;
    for (const auto& r : app_.web().Requests()) n += r.cmd == cmd ? 1 : 0;
    return n;
  }
  // Every request except the groups load, in order: contact adds (cmd 27) and group adds (cmd 35)
  // both land here.
  std::vector<std::string> Adds() {
    std::vector<std::string> out;
    for (const auto& r : app_.web().Requests()) {
      if (r.cmd != 20) out.push_back(r.text);
    }
    return out;
  }
  // What a press of Add (or Enter) did: with no refusal, the request sent;
  // with one, the refusal shown (a screenshot of it when named), nothing
  // sent, and the line empty again after the notice time.
  void ExpectAdd(AddContactViewController* w, size_t before, const std::string& request, const QString& refusal,
                 const char* screenshot = nullptr) {
    // With no refusal expected, it waits for a request beyond the count taken before the press and
    // compares only the latest one.
    if (refusal.isEmpty()) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return Adds().size() > before; }, 15000));
      EXPECT_EQ(Adds().back(), request);
      return;
    }
    // The refusal is read right after the press, so the window must set it without waiting on the
    // event loop.
    EXPECT_EQ(w->info->text(), refusal);
    // Running queued events first lets any deferred send show up before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(Adds().size(), before);
    if (screenshot != nullptr) ZvSaveScreenshot(*w, screenshot);
    // The notice clears after Timing's notice time; tests that call this set it to 30 ms so the
    // wait is short.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->info->text().isEmpty(); }, 15000));
  }
  static QStringList Items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
  // findText gives -1 for a name not offered, and setting index -1 leaves the box with no choice.
  static void Pick(QComboBox* box, const QString& name) { box->setCurrentIndex(box->findText(name)); }

  AppTestContext app_;
  QPointer<AddContactViewController> window_;
  // Count of groups requests already waited for; WaitGroups moves it forward.
  size_t groupsSeen_ = 0;
};

TEST_F(AddContact, OpensFixedWithTwoTabsAndLoadsTheGroupsOnEveryShow) {
  AddContactViewController* w = Open();
  ASSERT_NE(w, nullptr);
  // min equal to max means the window cannot be resized; only close and minimise are offered.
  EXPECT_EQ(w->size(), QSize(400, 300));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  ASSERT_EQ(w->tabView->count(), 2);
  EXPECT_EQ(w->tabView->widget(0)->objectName(), "contact");
  EXPECT_EQ(w->tabView->widget(1)->objectName(), "group");
  // The first request of the test is the groups load, carrying only the user id.
  EXPECT_EQ(app_.web().Requests()[0].text, "cmd=20&userId=1001");
  // Every group is offered, the first of them chosen.
  EXPECT_EQ(Items(w->firstComboBox), (QStringList{"Friends", "Colleagues", "Project", "Family"}));
  EXPECT_EQ(w->firstComboBox->currentText(), "Friends");
  // firstID follows the chosen item: "1" is the ID of Friends in kGroups.
  EXPECT_EQ(w->firstID, "1");
  EXPECT_EQ(Items(w->thirdComboBOX), (QStringList{"Friends", "Colleagues", "Project", "Family"}));
  ZvSaveScreenshot(*w, "contacts_add_contact_tab");

  // Shown again: asked again, offered once.
  w->hide();
  // A second show asks for the groups again; the boxes then hold four items, not eight, so a
  // reload replaces rather than appends.
  w->show();
  WaitGroups();
  EXPECT_EQ(Sent(20), 2u);
  EXPECT_EQ(Items(w->firstComboBox), (QStringList{"Friends", "Colleagues", "Project", "Family"}));
  EXPECT_EQ(w->comboBoxArray().size(), 4);

  w->tabView->setCurrentIndex(1);
  ZvSaveScreenshot(*w, "contacts_add_group_tab");
}

// A new user's only group is offered and taken; without a group to offer,
// an add, by the button or by Enter in the group box, says why in the
// interface's language and sends nothing.
TEST_F(AddContact, FewOrNoGroupsOrAFailedLoad) {
  // A short notice time makes each refused row's message clear quickly; it is set back to 2000 ms
  // after the loop.
  Timing::current().notice = std::chrono::milliseconds(30);
  struct Row {
    const char* name;
    // The web API's answer: its code, and its body (none: nullptr).  Plain
    // fields: GCC 12 under ThreadSanitizer warns that an array of rows
    // holding optionals may be uninitialised.
    uint32_t code;
    const char* body;
    const char* language;
    bool enter;  // Enter in the group box, else the Add button
    QStringList offered;
    const char* info;  // empty: sent
    std::string request;
  };
  const Row rows[] = {
      {"one group",
       0,
       R"({"return":"200","contacts":[{"ID":1,"NAME":"Friends","GRADE":9999}]})",
       "en-US",
       false,
       {"Friends"},
       "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=1"},
      {"one group, Enter",
       0,
       R"({"return":"200","contacts":[{"ID":1,"NAME":"Friends","GRADE":9999}]})",
       "en-US",
       true,
       {"Friends"},
       "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=1"},
      {"no group", 0, R"({"return":"200","contacts":[]})", "en-US", false, {}, "Select at least one group", ""},
      {"no group, Enter", 0, R"({"return":"200","contacts":[]})", "en-US", true, {}, "Select at least one group", ""},
      {"no group, Enter, Chinese",
       0,
       R"({"return":"200","contacts":[]})",
       "zh-Hans",
       true,
       {},
       "请至少选择一个分组",
       ""},
      {"refused", 0, R"({"return":"400"})", "en-US", true, {}, "Select at least one group", ""},
      {"no address answered", FakeWebApi::kFailure, nullptr, "en-US", false, {}, "Select at least one group", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The language holds for this row only and is dropped at the end of the iteration.
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    // A row with no body leaves body as nullopt, so that row's groups load gets the failure code
    // alone. Scripting before Open makes this row's load use it.
    FakeWebApi::Scripted answer{r.code, std::nullopt};
    if (r.body != nullptr) answer.body = r.body;
    app_.web().Script(20, answer);
    // groupsSeen_ carries over from the previous row, so Open waits for this row's own groups
    // request.
    AddContactViewController* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Items(w->firstComboBox), r.offered);
    EXPECT_TRUE(w->isVisible());
    const size_t before = Adds().size();
    w->contactName->setText("Hal");
    w->contactMphone->setText("13900000009");
    if (r.enter) {
      // Enter is sent to whichever widget actually took focus, since an editable box may hand
      // focus to its line edit; it falls back to the box itself.
      w->firstComboBox->setFocus(Qt::TabFocusReason);
      QTest::keyClick(w->focusWidget() != nullptr ? w->focusWidget() : w->firstComboBox, Qt::Key_Return);
    } else {
      w->addButton->click();
    }
    ASSERT_NO_FATAL_FAILURE(
        ExpectAdd(w, before, r.request, QString::fromUtf8(r.info),
                  std::string(r.name) == "no group, Enter" ? "contacts_add_contact_no_group" : nullptr));
    w->close();
    // The window is closed and its deletion flushed so the next row opens a new window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Timing::current().notice = std::chrono::milliseconds(2000);
}

TEST_F(AddContact, TheGroupBoxesShowAndHideInSteps) {
  AddContactViewController* w = Open();
  ASSERT_NE(w, nullptr);
  // The tuple holds the second and third boxes' visibility, whether the second add button is
  // shown, and both add buttons' icon names.
  auto state = [&] {
    return std::make_tuple(w->secondComboBox->isVisible(), w->thirdComboBOX->isVisible(),
                           w->secondAddButton->isVisible(), w->firstAddButton->property("imageName").toString(),
                           w->secondAddButton->property("imageName").toString());
  };
  using S = decltype(state());
  const QString add = "NSAddTemplate", minus = "NSMenuMixedStateTemplate";
  // At first only the first box shows, and both buttons carry the add icon.
  EXPECT_EQ(state(), S(false, false, false, add, add));
  // The first button opens the second box and its button; the first button's icon turns to minus.
  w->firstAddButton->click();
  EXPECT_EQ(state(), S(true, false, true, minus, add));
  w->secondAddButton->click();
  EXPECT_EQ(state(), S(true, true, true, minus, minus));
  ZvSaveScreenshot(*w, "contacts_add_contact_three_groups");
  // The second button toggles the third box: a second press hides it again.
  w->secondAddButton->click();
  EXPECT_EQ(state(), S(true, false, true, minus, add));
  // This press reopens the third box, so the next check shows that hiding the second box takes the
  // third with it.
  w->secondAddButton->click();
  // Hiding the second box hides the third with it.
  w->firstAddButton->click();
  EXPECT_EQ(state(), S(false, false, false, add, add));
  // Reopening the second box does not bring back the third.
  w->firstAddButton->click();
  EXPECT_EQ(state(), S(true, false, true, minus, add));
}

TEST_F(AddContact, TypingAGroupsNamePicksIt) {
  AddContactViewController* w = Open();
  ASSERT_NE(w, nullptr);
  // The lookup matches the exact, case-sensitive text and returns its index in the offered order.
  EXPECT_EQ(w->indexOfItemWithStringValue("Project"), 2);
  EXPECT_EQ(w->indexOfItemWithStringValue("project"), -1);
  EXPECT_EQ(w->indexOfItemWithStringValue("Friends"), 0) << "the first group is offered too";
  w->firstComboBox->setFocus();
  w->firstComboBox->lineEdit()->clear();
  QTest::keyClicks(w->firstComboBox->lineEdit(), "Family");
  QTest::keyClick(w->firstComboBox->lineEdit(), Qt::Key_Return);
  // Typing a full name and pressing Return selects it: Family is index 3, and firstID becomes 4,
  // its ID.
  EXPECT_EQ(w->firstComboBox->currentIndex(), 3);
  EXPECT_EQ(w->firstID, "4");
}

TEST_F(AddContact, ChecksAndTheGroupsSent) {
  // The notice time is shortened for the refused rows and restored after the loop.
  Timing::current().notice = std::chrono::milliseconds(30);
  struct Row {
    const char* name;
    QString contact, phone;
    QStringList picks;  // names for the shown boxes, in order
    int boxes;          // boxes shown
    QString info;       // empty: sent
    std::string request;
  };
  // The phone check looks only at length: 10 and 12 characters are refused, while any 11
  // characters pass, letters included. An empty name or number is refused first.
  const Row rows[] = {
      {"empty name", "", "13900000009", {"Project"}, 1, "Username or Phonenumber can not be empty", ""},
      {"empty number", "Hal", "", {"Project"}, 1, "Username or Phonenumber can not be empty", ""},
      {"10 characters", "Hal", "1390000000", {"Project"}, 1, "Wrong Phone number", ""},
      {"12 characters", "Hal", "139000000099", {"Project"}, 1, "Wrong Phone number", ""},
      // The first box starts on the first group offered.
      {"no group picked: the first offered",
       "Hal",
       "13900000009",
       {},
       1,
       "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=1"},
      {"first box alone",
       "Hal",
       "13900000009",
       {"Project"},
       1,
       "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=3"},
      {"any 11 characters",
       "Hal",
       "abcdefghijk",
       {"Project"},
       1,
       "",
       "cmd=27&name=Hal&mphone=abcdefghijk&userId=1001&id=0&groups=3"},
      {"three boxes in order",
       "Hal",
       "13900000009",
       {"Family", "Colleagues", "Project"},
       3,
       "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=4,2,3"},
      {"a shown box left empty adds nothing",
       "Hal",
       "13900000009",
       {"Family"},
       3,
       "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=4"},
      {"a hidden box's pick is not sent",
       "Hal",
       "13900000009",
       {"Family", "Colleagues"},
       -1,
       "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=4"},
  };
  // Every row opens a new window, which starts with only the first box shown.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AddContactViewController* w = Open();
    ASSERT_NE(w, nullptr);
    const size_t before = Adds().size();
    w->contactName->setText(r.contact);
    w->contactMphone->setText(r.phone);
    // boxes values: 1 keeps the first box alone; 3 and -1 open the second box; 3 also opens the
    // third.
    if (r.boxes != 1) w->firstAddButton->click();
    if (r.boxes == 3) w->secondAddButton->click();
    QComboBox* boxes[] = {w->firstComboBox, w->secondComboBox, w->thirdComboBOX};
    // Picks go to the boxes in order. A shown box that is given no pick adds nothing, as the "left
    // empty" row expects groups=4 only.
    for (int i = 0; i < r.picks.size(); ++i) Pick(boxes[i], r.picks[i]);
    // For -1, Family and Colleagues are picked and then the second box is hidden, so only Family's
    // 4 is sent.
    if (r.boxes == -1) w->firstAddButton->click();  // picked, then hidden
    w->addButton->click();
    ASSERT_NO_FATAL_FAILURE(
        ExpectAdd(w, before, r.request, r.info,
                  std::string(r.name) == "10 characters" ? "contacts_add_contact_wrong_number" : nullptr));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Timing::current().notice = std::chrono::milliseconds(2000);
}

TEST_F(AddContact, AGroupsTextOfZeroSendsNoGroups) {
  // These groups carry no GRADE and are still offered. Picking the one with ID 0 sets firstID to
  // "0".
  app_.web().Script(20, {0, R"({"return":"200","contacts":[{"ID":1,"NAME":"Friends"},{"ID":0,"NAME":"Default"}]})"});
  AddContactViewController* w = Open();
  ASSERT_NE(w, nullptr);
  w->contactName->setText("Hal");
  w->contactMphone->setText("13900000009");
  Pick(w->firstComboBox, "Default");
  EXPECT_EQ(w->firstID, "0");
  w->addButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Adds().empty(); }, 15000));
  // With group text "0" the request has no groups field at all.
  EXPECT_EQ(Adds().back(), "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0");
}

TEST_F(AddContact, TheGroupTab) {
  Timing::current().notice = std::chrono::milliseconds(30);
  AddContactViewController* w = Open();
  ASSERT_NE(w, nullptr);
  w->tabView->setCurrentIndex(1);
  w->addButton->click();
  // An empty group name is refused on the spot and nothing is sent.
  EXPECT_EQ(w->info->text(), "Groupname can not be empty");
  EXPECT_TRUE(Adds().empty());
  w->groupName->setText("Book club");
  w->addButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Adds().empty(); }, 15000));
  // The group add is cmd 35 with gid=0, and the name appears in the recorded text with its space
  // unescaped.
  EXPECT_EQ(Adds().back(), "cmd=35&gid=0&userId=1001&name=Book club");
  Timing::current().notice = std::chrono::milliseconds(2000);
}

// Enter submits the form on either tab, as the Add button does, from the
// field the user typed last, in either interface language: a complete
// form is sent, an incomplete one says why in that language.
TEST_F(AddContact, EnterAddsOnEitherTab) {
  Timing::current().notice = std::chrono::milliseconds(30);
  struct Row {
    const char* name;
    const char* language;
    int tab;
    // The focus field is looked up by object name among the window's children.
    const char* focus;  // where Enter is pressed
    const char* contact;
    const char* phone;
    const char* group;
    const char* info;  // empty: sent
    std::string request;
  };
  const Row rows[] = {
      {"contact, Enter in the mobile field", "en-US", 0, "contactMphone", "Hal", "13900000009", "", "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=1"},
      {"contact, Enter in the name field", "zh-Hans", 0, "contactName", "Hal", "13900000009", "", "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=1"},
      {"contact, Enter in the group box", "en-US", 0, "firstComboBox", "Hal", "13900000009", "", "",
       "cmd=27&name=Hal&mphone=13900000009&userId=1001&id=0&groups=1"},
      {"contact, no name", "en-US", 0, "contactMphone", "", "13900000009", "",
       "Username or Phonenumber can not be empty", ""},
      {"contact, no name, Chinese", "zh-Hans", 0, "contactMphone", "", "13900000009", "", "用户名或手机号不能为空", ""},
      {"group, Enter in the group name", "en-US", 1, "groupName", "", "", "Book club", "",
       "cmd=35&gid=0&userId=1001&name=Book club"},
      {"group, no name, Chinese", "zh-Hans", 1, "groupName", "", "", "", "分组名称不能为空", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    AddContactViewController* w = Open();
    ASSERT_NE(w, nullptr);
    const size_t before = Adds().size();
    w->tabView->setCurrentIndex(r.tab);
    w->contactName->setText(QString::fromUtf8(r.contact));
    w->contactMphone->setText(QString::fromUtf8(r.phone));
    // All three fields are filled on every row; on the contact tab the group name is left empty,
    // and it does not affect the contact request.
    w->groupName->setText(QString::fromUtf8(r.group));
    auto* field = w->findChild<QWidget*>(r.focus);
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::TabFocusReason);
    // As in the earlier test, Enter goes to the widget that really holds focus, falling back to
    // the named field.
    QTest::keyClick(w->focusWidget() != nullptr ? w->focusWidget() : field, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(ExpectAdd(w, before, r.request, QString::fromUtf8(r.info)));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Timing::current().notice = std::chrono::milliseconds(2000);
}

TEST_F(AddContact, AnAcceptedAddReloadsThenCloses) {
  // Both add kinds are run: 27 for a contact and 35 for a group, each scripted to succeed.
  for (int cmd : {27, 35}) {
    SCOPED_TRACE(cmd);
    app_.web().Script(cmd, {0, R"({"return":"200"})"});
    AddContactViewController* w = Open();
    ASSERT_NE(w, nullptr);
    bool openAtReload = false;
    int reloads = 0;
    // The connection uses w as its context, so it ends when the window is deleted. openAtReload
    // records whether the window was still shown when reload fired, which shows that reload comes
    // before close.
    QObject::connect(&app_.events(), &AppEvents::reload, w, [&] {
      ++reloads;
      openAtReload = window_ && window_->isVisible();
    });
    if (cmd == 27) {
      w->contactName->setText("Hal");
      w->contactMphone->setText("13900000009");
      Pick(w->firstComboBox, "Project");
    } else {
      w->tabView->setCurrentIndex(1);
      w->groupName->setText("Book club");
    }
    w->addButton->click();
    // Waits for the window to be deleted, not just hidden.
    QTRY_VERIFY_WITH_TIMEOUT(window_.isNull(), 15000);
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(openAtReload);
  }
}

TEST_F(AddContact, AFailedAddKeepsTheWindowWithTheSheet) {
  struct Row {
    const char* name;
    int cmd;
    FakeWebApi::Scripted answer;
  };
  // A refusal ("return" 400) and an unanswered request both lead to the sheet, for each add kind.
  const Row rows[] = {
      {"27 refused", 27, {0, R"({"return":"400"})"}},
      {"27 unanswered", 27, {FakeWebApi::kFailure, std::nullopt}},
      {"35 refused", 35, {0, R"({"return":"400"})"}},
      {"35 unanswered", 35, {FakeWebApi::kFailure, std::nullopt}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app_.web().Script(r.cmd, r.answer);
    AddContactViewController* w = Open();
    ASSERT_NE(w, nullptr);
    QSignalSpy reload(&app_.events(), &AppEvents::reload);
    if (r.cmd == 27) {
      w->contactName->setText("Hal");
      w->contactMphone->setText("13900000009");
      Pick(w->firstComboBox, "Project");
    } else {
      w->tabView->setCurrentIndex(1);
      w->groupName->setText("Book club");
    }
    w->addButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->failureSheet() != nullptr, 15000);
    QMessageBox* sheet = w->failureSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // All four rows expect the same title and informative text, whichever tab sent the add.
    EXPECT_EQ(sheet->text(), "Add Failed");
    EXPECT_EQ(sheet->informativeText(), "Select at least one group");
    ASSERT_EQ(sheet->buttons().size(), 1);
    EXPECT_EQ(sheet->buttons()[0]->text(), "Cancel");
    // The sheet is modal to this window only; its single Cancel button is the only way the test
    // dismisses it.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    if (r.cmd == 27 && r.answer.code == 0) ZvSaveScreenshot(*w, "contacts_add_failed_sheet");
    sheet->buttons()[0]->click();
    QTRY_VERIFY(w->failureSheet() == nullptr);
    // Dismissing the sheet leaves the window open, and the failure never triggers a reload.
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(reload.isEmpty());
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(AddContact, CancelCloses) {
  AddContactViewController* w = Open();
  ASSERT_NE(w, nullptr);
  w->cancelButton->click();
  // Cancel closes, and flushing deletion then destroys the window. Only the initial groups request
  // was ever sent.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
  EXPECT_EQ(Sent(20), 1u);
  EXPECT_TRUE(Adds().empty());
}

}  // namespace
