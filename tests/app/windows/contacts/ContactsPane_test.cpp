// The contact detail pane on its own (its two states and what it hands
// on), and with the outline: what each selected row shows, the selection
// held while editing, and the edits and removals it sends.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include "ContactsHarness.h"
#include "ContactsTestData.h"
#include "app/ShareUserInfo.h"
#include "app/windows/contacts/ContactData.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// What a field looks like to the user: editable or not, enabled or not, framed or not.
struct FieldState {
  bool readOnly, enabled, frame;
};
FieldState StateOf(const QLineEdit* f) { return {f->isReadOnly(), f->isEnabled(), f->hasFrame()}; }
// Lets EXPECT_EQ compare field states; PrintTo below makes a mismatch print the three flags by
// name.
bool operator==(const FieldState& a, const FieldState& b) {
  return a.readOnly == b.readOnly && a.enabled == b.enabled && a.frame == b.frame;
}
void PrintTo(const FieldState& s, std::ostream* os) {
  *os << "{readOnly " << s.readOnly << ", enabled " << s.enabled << ", frame " << s.frame << "}";
}
// A shown field is read-only, disabled and frameless; an edited one is the reverse in all three.
const FieldState kShowing{true, false, false};
const FieldState kEditing{false, true, true};

// Runs for a group (0) and a contact (1). The first toggle click enters the edit: the name becomes
// editable for both, the mobile only for a contact, email and remark never, and nothing is sent
// yet. The second click ends the edit and emits the change signal once, with the pane and all four
// values keyed name, mphone, email and remark.
TEST(ContactInfoView, ShowsReadOnlyAndTogglesTheFieldsItEdits) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    ContactInfoViewController pane;
    pane.contactOrGroup = kind;
    for (QLineEdit* f : {pane.username, pane.mphone, pane.email, pane.remark}) EXPECT_EQ(StateOf(f), kShowing);
    for (QFrame* l : {pane.l1, pane.l2, pane.l3, pane.l4}) EXPECT_TRUE(l->isHidden());
    // In the shown state the pane lets the outline change its selection. Editing turns this off,
    // which the selection test below relies on.
    EXPECT_TRUE(pane.shouldSelectOutline);
    EXPECT_FALSE(pane.state);
    pane.username->setText("Erin");
    pane.mphone->setText("139");
    pane.email->setText("e@x");
    pane.remark->setText("memo");
    QSignalSpy saved(&pane, &ContactInfoViewController::backTheTheChangedContactDictionary);

    pane.changeInfoButton->click();
    EXPECT_TRUE(pane.state);
    EXPECT_FALSE(pane.shouldSelectOutline);
    EXPECT_EQ(StateOf(pane.username), kEditing);
    EXPECT_EQ(StateOf(pane.mphone), kind == 0 ? kShowing : kEditing);
    EXPECT_EQ(StateOf(pane.email), kShowing);
    EXPECT_EQ(StateOf(pane.remark), kShowing);
    EXPECT_TRUE(saved.isEmpty());
    if (kind == 1) ZvSaveScreenshot(pane, "contacts_pane_editing_contact");

    pane.username->setText("Erin B");
    pane.changeInfoButton->click();
    EXPECT_FALSE(pane.state);
    EXPECT_TRUE(pane.shouldSelectOutline);
    for (QLineEdit* f : {pane.username, pane.mphone, pane.email, pane.remark}) EXPECT_EQ(StateOf(f), kShowing);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0][0].value<ContactInfoViewController*>(), &pane);
    const QVariantMap values{{"name", "Erin B"}, {"mphone", "139"}, {"email", "e@x"}, {"remark", "memo"}};
    EXPECT_EQ(saved[0][1].toMap(), values) << "every field travels, edited or not";
  }
}

// Delete in the middle of an edit hands the pane on for removal once but does not leave the edit:
// the state, the outline lock and the editable name all stay.
TEST(ContactInfoView, DeleteDuringAnEditKeepsEditing) {
  ContactInfoViewController pane;
  QSignalSpy deleted(&pane, &ContactInfoViewController::backTheContactArray);
  pane.changeInfoButton->click();
  pane.deleteButton->click();
  ASSERT_EQ(deleted.size(), 1);
  EXPECT_EQ(deleted[0][0].value<ContactInfoViewController*>(), &pane);
  EXPECT_TRUE(pane.state);
  EXPECT_FALSE(pane.shouldSelectOutline);
  EXPECT_EQ(StateOf(pane.username), kEditing);
}

// Each row is clicked in a fresh harness, then the card is checked. The checks cover its kind, its
// place filling the 450 by 450 right column in place of what was there, whether edit and delete
// are enabled, the four texts and whether the contact labels show. Only a personal contact or
// group can be changed; the two fixed groups (kind 2) and everything in a company outline cannot.
TEST(ContactsPane, WhatEachRowShows) {
  struct Row {
    const char* name;
    int style;
    QStringList path;
    int kind;
    bool buttons;
    QString username, mphone, email, remark;
    bool labels;
  };
  // The text expected in the personal contact's email field, compared as it stands.
  const QString none = "暂无SDK";
  const Row rows[] = {
      {"personal contact",
       kPersonalLogIn,
       {"Friends", "Erin"},
       1,
       true,
       "Erin",
       "13900000001",
       none,
       "met at the fair",
       true},
      {"personal group", kPersonalLogIn, {"Project"}, 0, true, "Project", "", "", "", false},
      {"fixed group 9999", kPersonalLogIn, {"Friends"}, 2, false, "Friends", "", "", "", false},
      {"fixed group 9998", kPersonalLogIn, {"Colleagues"}, 2, false, "Colleagues", "", "", "", false},
      {"company member",
       kCompanyLogIn,
       {"Demo Company", "alice"},
       1,
       false,
       "alice",
       "13800001001",
       "alice@example.com",
       "alice True",
       true},
      {"company department", kCompanyLogIn, {"Demo Company"}, 0, false, "Demo Company", "", "", "", false},
      {"company filler",
       kCompanyLogIn,
       {"Demo Company", "Sales", QString(20, u'-')},
       0,
       false,
       QString(20, u'-'),
       "",
       "",
       "",
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ContactsHarness h;
    QVariantList data = r.style == kPersonalLogIn ? PersonalData() : CompanyData();
    // Every department opened below is answered without members.
    h.web().Script(41, {0, std::string(R"({"return":"200","deptId":0,"userInfoList":[]})")});
    h.Show(data, r.style);
    // Something else in the right column first: the pane takes its place.
    auto* other = new QLabel("room pane", h.right());
    other->show();
    h.outline().expandAll();
    h.Settle();
    // Opened departments send member requests that disable the outline until answered, and the
    // click below needs it enabled again.
    QTRY_VERIFY_WITH_TIMEOUT(h.outline().isEnabled(), 15000);
    if (r.style == kCompanyLogIn) {
      // Member 1001, alice, is delivered straight to the pane for department 10, so that a member
      // row exists to select.
      h.pane().orgDeptGetUserAnswer(0, ZVUMXAnswer(MembersAnswer(10, Member(1001, "alice")).c_str()));
      h.Settle();
    }
    const QModelIndex row = h.Row(r.path);
    ASSERT_TRUE(row.isValid());
    h.Click(row);
    ASSERT_EQ(h.Selected(), row);
    ContactInfoViewController* pane = h.pane().contactInfoView();
    EXPECT_EQ(pane->contactOrGroup, r.kind);
    EXPECT_EQ(pane->parentWidget(), h.right());
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(other->isHidden());
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 450, 450));
    EXPECT_EQ(pane->changeInfoButton->isEnabled(), r.buttons);
    EXPECT_EQ(pane->deleteButton->isEnabled(), r.buttons);
    EXPECT_EQ(pane->username->text(), r.username);
    EXPECT_EQ(pane->mphone->text(), r.mphone);
    EXPECT_EQ(pane->email->text(), r.email);
    EXPECT_EQ(pane->remark->text(), r.remark);
    // Photo and contact labels show only for a contact or a member; groups, departments and the
    // filler hide them.
    for (QWidget* label : std::initializer_list<QWidget*>{pane->l1, pane->l2, pane->l3, pane->l4, pane->imageView,
                                                          pane->shouji, pane->youxiang, pane->beizhu}) {
      EXPECT_EQ(label->isVisible(), r.labels) << label->objectName().toStdString();
    }
    if (std::string(r.name) == "personal contact") ZvSaveScreenshot(h.window(), "contacts_pane_personal_contact");
    if (std::string(r.name) == "fixed group 9999") ZvSaveScreenshot(h.window(), "contacts_pane_fixed_group");
    if (std::string(r.name) == "company member") ZvSaveScreenshot(h.window(), "contacts_pane_company_member");
  }
}

// A personal outline, fully opened, with two groups added: Edge (id 10000) and Wide (id 20001),
// which holds Ivy (id 2001). The user id 1001 set on the shared manager appears in group requests.
class PersonalPane : public ::testing::Test {
 protected:
  void SetUp() override {
    ShareUserInfo::sharedManager().userIdNum = 1001;
    QVariantList data = PersonalData();
    data.append(TestGroup(10000, "Edge", 1, {}));
    // Ids from the service's own ranges: a contact numbered like a group,
    // a group numbered like a contact.
    data.append(TestGroup(20001, "Wide", 1, {TestContact(2001, "Ivy", "13900000011", "")}));
    h_.Show(data, kPersonalLogIn);
    h_.outline().expandAll();
    h_.Settle();
  }
  void TearDown() override { ShareUserInfo::sharedManager().userIdNum = 0; }
  // Clicks the row as a user would, checks that the click selected it, and returns the pane's
  // card.
  ContactInfoViewController* Select(const QStringList& path) {
    h_.Click(h_.Row(path));
    EXPECT_EQ(h_.Selected(), h_.Row(path));
    return h_.pane().contactInfoView();
  }
  // The delete sheet, opened from the pane.
  QMessageBox* AskDelete(ContactInfoViewController* pane) {
    pane->deleteButton->click();
    QMessageBox* sheet = h_.pane().deleteSheet();
    EXPECT_NE(sheet, nullptr);
    if (sheet != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    }
    return sheet;
  }
  // The sheet button with that text, or null when there is none; callers click the result
  // directly.
  static QAbstractButton* Button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  ContactsHarness h_;
};

// While the card is edited, a click on Frank leaves Erin selected. After the second toggle click
// ends the edit, the same click selects Frank.
TEST_F(PersonalPane, TheSelectionIsHeldWhileEditing) {
  ContactInfoViewController* pane = Select({"Friends", "Erin"});
  pane->changeInfoButton->click();
  h_.Click(h_.Row({"Friends", "Frank"}));
  EXPECT_EQ(h_.Selected(), h_.Row({"Friends", "Erin"}));
  pane->changeInfoButton->click();
  h_.Click(h_.Row({"Friends", "Frank"}));
  EXPECT_EQ(h_.Selected(), h_.Row({"Friends", "Frank"}));
}

// The toggle is clicked twice around a rename to Changed, and each row's request is the next one
// recorded, as all rows share the fixture's fake. A contact sends command 27 with its mobile, its
// id and the group the first row names as the last holding it (3 for Erin). A group sends command
// 35 with the fixture's user id. The entry's kind, not its id's range, picks the command.
TEST_F(PersonalPane, AnEditSendsTheCommandOfTheEntrysKind) {
  struct Row {
    const char* name;
    QStringList path;
    std::string request;
  };
  const Row rows[] = {
      {"contact 10001, last group that holds it",
       {"Friends", "Erin"},
       "cmd=27&name=Changed&mphone=13900000001&userId=0&id=10001"
       "&groups=3"},
      {"contact 10003", {"Colleagues", "Grace"}, "cmd=27&name=Changed&mphone=13900000003&userId=0&id=10003&groups=8"},
      {"group 3", {"Project"}, "cmd=35&gid=3&userId=1001&name=Changed"},
      {"group 10000", {"Edge"}, "cmd=35&gid=10000&userId=1001&name=Changed"},
      {"contact 2001: a contact by its kind, whatever its id",
       {"Wide", "Ivy"},
       "cmd=27&name=Changed&mphone=13900000011&userId=0&id=2001&groups=20001"},
      {"group 20001: a group by its kind, whatever its id", {"Wide"}, "cmd=35&gid=20001&userId=1001&name=Changed"},
  };
  size_t sent = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ContactInfoViewController* pane = Select(r.path);
    pane->changeInfoButton->click();
    pane->username->setText("Changed");
    pane->changeInfoButton->click();
    EXPECT_EQ(h_.WaitRequest(++sent), r.request);
  }
}

// A flat search result holding only Grace replaces the data. Ending the edit unchanged still sends
// command 27, and its group is 8, the Colleagues group, though the result shown holds no group.
TEST_F(PersonalPane, AContactEditedFromASearchKeepsItsGroup) {
  h_.pane().setDataContactInfoArray(
      std::make_shared<QVariantList>(QVariantList{TestContact(10003, "Grace", "13900000003", "desk 4")}));
  ContactInfoViewController* pane = Select({"Grace"});
  pane->changeInfoButton->click();
  pane->changeInfoButton->click();
  EXPECT_EQ(h_.WaitRequest(1), "cmd=27&name=Grace&mphone=13900000003&userId=0&id=10003&groups=8");
}

// Each row edits or deletes an entry and answers the request with the row's code and body. It then
// checks whether the pane asked for a refresh and which failure sheet, if any, it shows. A numeric
// 200 is accepted like the string one, a refused contact delete shows no sheet, and contact and
// group failures use different texts and buttons.
TEST_F(PersonalPane, AnswersToChangesRefreshOrTellTheFailure) {
  struct Row {
    const char* name;
    QStringList path;
    bool remove;  // delete instead of edit
    uint32_t code;
    std::optional<std::string> body;
    bool refresh;
    QString failureText;  // empty: no sheet
    QString failureButton;
  };
  const std::string ok = R"({"return":"200"})";
  const std::string okNumber = R"({"return":200})";
  const std::string no = R"({"return":"500"})";
  const Row rows[] = {
      {"27 accepted", {"Friends", "Erin"}, false, 0, ok, true, "", ""},
      {"27 refused", {"Friends", "Erin"}, false, 0, no, false, "删除失败", "返回"},
      {"27 unanswered", {"Friends", "Erin"}, false, FakeWebApi::kFailure, std::nullopt, false, "删除失败", "返回"},
      {"35 accepted, return a number", {"Project"}, false, 0, okNumber, true, "", ""},
      {"35 refused", {"Project"}, false, 0, no, false, "Delete Failed", "Cancel"},
      {"28 accepted", {"Friends", "Erin"}, true, 0, ok, true, "", ""},
      {"28 refused shows nothing", {"Friends", "Erin"}, true, 0, no, false, "", ""},
      {"36 accepted", {"Project"}, true, 0, ok, true, "", ""},
      {"36 refused", {"Project"}, true, 0, no, false, "Delete Failed", "Cancel"},
      {"36 unanswered", {"Project"}, true, FakeWebApi::kFailure, std::nullopt, false, "Delete Failed", "Cancel"},
  };
  // Requests pile up in the fixture's shared fake, so each row's request is number sent.
  size_t sent = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh spy for each row, so the count holds this row's refreshes only.
    QSignalSpy refresh(&h_.pane(), &ContactsPane::getNewContact);
    ContactInfoViewController* pane = Select(r.path);
    if (r.remove) {
      QMessageBox* sheet = AskDelete(pane);
      ASSERT_NE(sheet, nullptr);
      Button(sheet, "OK")->click();
    } else {
      pane->changeInfoButton->click();
      // Entering and leaving the edit without a change still sends the edit.
      pane->changeInfoButton->click();
    }
    h_.WaitRequest(++sent);
    h_.AnswerRequest(sent, r.code, r.body);
    EXPECT_EQ(refresh.size(), r.refresh ? 1 : 0);
    QMessageBox* failure = h_.pane().failureSheet();
    if (r.failureText.isEmpty()) {
      EXPECT_EQ(failure, nullptr);
      continue;
    }
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(failure));
    EXPECT_EQ(failure->text(), r.failureText);
    // A failure sheet carries one message, no detail and one button, and is modal to its window.
    EXPECT_EQ(failure->informativeText(), "");
    ASSERT_EQ(failure->buttons().size(), 1);
    EXPECT_EQ(failure->buttons()[0]->text(), r.failureButton);
    EXPECT_EQ(failure->windowModality(), Qt::WindowModal);
    // The second row is the first to show a failure sheet.
    if (sent == 2) ZvSaveScreenshot(*failure, "contacts_failure_notice");
    failure->buttons()[0]->click();
    // The pane forgets the sheet once it is dismissed.
    QTRY_VERIFY(h_.pane().failureSheet() == nullptr);
    EXPECT_EQ(h_.web().Requests().size(), sent) << "dismissing sends nothing";
  }
}

// The delete button first shows a modal sheet naming the entry. Only OK sends: command 28 with the
// contact's id, or command 36 with the group's id and isRemoveContact=0. Cancel sends nothing, so
// sent is not advanced.
TEST_F(PersonalPane, DeleteAsksFirstAndSendsByKind) {
  struct Row {
    const char* name;
    QStringList path;
    const char* button;
    std::string request;  // empty: nothing sent
  };
  const Row rows[] = {
      {"contact, OK", {"Friends", "Frank"}, "OK", "cmd=28&ids=10002"},
      {"group, OK", {"Project"}, "OK", "cmd=36&gid=3&isRemoveContact=0"},
      {"contact, Cancel", {"Friends", "Frank"}, "Cancel", ""},
      {"group, Cancel", {"Project"}, "Cancel", ""},
  };
  size_t sent = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ContactInfoViewController* pane = Select(r.path);
    QMessageBox* sheet = AskDelete(pane);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Sure to delete?");
    EXPECT_EQ(sheet->informativeText(), r.path.last());
    EXPECT_EQ(sheet->property("imageName").toString(), "通讯录详情_u147");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    if (sent == 0) ZvSaveScreenshot(h_.window(), "contacts_delete_sheet");
    Button(sheet, r.button)->click();
    QTRY_VERIFY(h_.pane().deleteSheet() == nullptr);
    if (r.request.empty()) {
      // Gives any stray request a chance to be recorded before the count is checked.
      QCoreApplication::processEvents();
      EXPECT_EQ(h_.web().Requests().size(), sent);
    } else {
      EXPECT_EQ(h_.WaitRequest(++sent), r.request);
    }
  }
}

// OK on the sheet during an edit removes the entry being edited, Erin's 10001, and leaves the card
// in its edit.
TEST_F(PersonalPane, DeleteDuringAnEditRemovesTheEditedEntry) {
  ContactInfoViewController* pane = Select({"Friends", "Erin"});
  pane->changeInfoButton->click();
  QMessageBox* sheet = AskDelete(pane);
  ASSERT_NE(sheet, nullptr);
  Button(sheet, "OK")->click();
  EXPECT_EQ(h_.WaitRequest(1), "cmd=28&ids=10001");
  EXPECT_TRUE(pane->state) << "the pane still edits";
}

// New contact data after a change (the main window's refresh) leaves the
// outline as the user had it: the open groups stay open, the selected
// entry stays selected where the new data still holds it, and its card
// shows the entry as the new data has it; the card of an entry the new
// data no longer holds goes, buttons and all.
TEST_F(PersonalPane, ARefreshKeepsTheOpenGroupsAndTheSelection) {
  // Each row selects an entry and may start an edit, then hands the pane refreshed contacts in
  // which that entry is renamed, kept or removed.
  struct Row {
    const char* name;
    QStringList select;
    bool edit;                  // an edit under way when the data comes
    QVariantList data;          // the refreshed contacts
    QStringList selectedAfter;  // empty: nothing selected
    QString cardName;           // empty: no card
  };
  const QVariantMap erinB = TestContact(10001, "Erin B", "13900000001", "met at the fair");
  const QVariantMap frank = TestContact(10002, "Frank", "13900000002", "");
  const QVariantMap grace = TestContact(10003, "Grace", "13900000003", "desk 4");
  const QVariantMap hal = TestContact(10004, "Hal", "13900000004", "");
  const Row rows[] = {
      {"contact renamed",
       {"Friends", "Erin"},
       false,
       {TestGroup(9, "Friends", 9999, {erinB, frank}), TestGroup(8, "Colleagues", 9998, {grace}),
        TestGroup(3, "Project", 1, {erinB})},
       {"Friends", "Erin B"},
       "Erin B"},
      {"contact added elsewhere",
       {"Colleagues", "Grace"},
       false,
       {TestGroup(9, "Friends", 9999, {erinB, frank}), TestGroup(8, "Colleagues", 9998, {hal, grace}),
        TestGroup(3, "Project", 1, {erinB})},
       {"Colleagues", "Grace"},
       "Grace"},
      {"group renamed",
       {"Project"},
       false,
       {TestGroup(9, "Friends", 9999, {erinB, frank}), TestGroup(8, "Colleagues", 9998, {grace}),
        TestGroup(3, "Band", 1, {erinB})},
       {"Band"},
       "Band"},
      {"selected contact deleted",
       {"Friends", "Frank"},
       false,
       {TestGroup(9, "Friends", 9999, {erinB}), TestGroup(8, "Colleagues", 9998, {grace}),
        TestGroup(3, "Project", 1, {erinB})},
       {},
       ""},
      {"selected group deleted",
       {"Project"},
       false,
       {TestGroup(9, "Friends", 9999, {erinB, frank}), TestGroup(8, "Colleagues", 9998, {grace})},
       {},
       ""},
      // The entries below a deleted one move up into its place.
      {"first contact of a group deleted",
       {"Friends", "Erin"},
       false,
       {TestGroup(9, "Friends", 9999, {frank}), TestGroup(8, "Colleagues", 9998, {grace}),
        TestGroup(3, "Project", 1, {})},
       {},
       ""},
      {"an open group deleted before another open one",
       {"Friends"},
       false,
       {TestGroup(8, "Colleagues", 9998, {grace}), TestGroup(3, "Project", 1, {erinB})},
       {},
       ""},
      {"contact deleted while edited",
       {"Friends", "Frank"},
       true,
       {TestGroup(9, "Friends", 9999, {erinB}), TestGroup(8, "Colleagues", 9998, {grace}),
        TestGroup(3, "Project", 1, {erinB})},
       {},
       ""},
  };
  // The main window replaces the shared list in place, then hands it on.
  for (const bool inPlace : {false, true}) {
    // A fresh harness for every row and pass, with Friends and Colleagues opened and Project left
    // closed.
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      SCOPED_TRACE(inPlace ? "the shared list replaced in place" : "a new list");
      ContactsHarness h;
      h.Show(PersonalData(), kPersonalLogIn);
      // The user opened two of the three groups.
      h.outline().expand(h.Row({"Friends"}));
      h.outline().expand(h.Row({"Colleagues"}));
      h.Settle();
      h.Click(h.Row(r.select));
      ASSERT_EQ(h.Selected(), h.Row(r.select));
      ContactInfoViewController* pane = h.pane().contactInfoView();
      ASSERT_TRUE(pane->isVisible());
      if (r.edit) pane->changeInfoButton->click();

      // In place, the pane's own list is overwritten and then handed back, so the list the pane
      // already holds has the new rows; the other pass hands over a new list.
      if (inPlace) {
        const SharedContactList shared = h.pane().dataContactInfoArray();
        *shared = r.data;
        h.pane().setDataContactInfoArray(shared);
      } else {
        h.pane().setDataContactInfoArray(std::make_shared<QVariantList>(r.data));
      }
      h.Settle();
      // The groups the user opened stay open, a closed one stays closed.
      for (const QVariant& group : r.data) {
        const QString name = group.toMap().value("NAME").toString();
        EXPECT_EQ(h.outline().isExpanded(h.Row({name})), name == "Friends" || name == "Colleagues")
            << name.toStdString();
      }
      // The entry stays selected at its new row where the new data has it. Where it is gone,
      // nothing is selected, not even the entry that moved into its place.
      EXPECT_EQ(h.Selected(), r.selectedAfter.isEmpty() ? QModelIndex() : h.Row(r.selectedAfter));
      // A removed entry ends any edit without sending it and gives the outline back its selection,
      // as in the shown state.
      if (r.cardName.isEmpty()) {
        EXPECT_FALSE(pane->isVisible()) << "no card of a removed entry";
        EXPECT_FALSE(pane->state) << "its edit ends unsent";
        EXPECT_TRUE(pane->shouldSelectOutline);
      } else {
        EXPECT_TRUE(pane->isVisible());
        EXPECT_EQ(pane->username->text(), r.cardName);
        EXPECT_TRUE(pane->changeInfoButton->isEnabled());
        EXPECT_TRUE(pane->deleteButton->isEnabled());
      }
      if (std::string(r.name) == "selected contact deleted") ZvSaveScreenshot(h.window(), "contacts_refresh_deleted");
      if (std::string(r.name) == "contact renamed") ZvSaveScreenshot(h.window(), "contacts_refresh_renamed");
      // The outline answers the user as before.
      h.Click(h.Row({"Colleagues", "Grace"}));
      EXPECT_EQ(h.Selected(), h.Row({"Colleagues", "Grace"}));
      EXPECT_EQ(h.web().Requests().size(), 0u) << "nothing sent";
    }
  }
}

// On a company outline, the company's card has edit and delete disabled. Even the pane's signals,
// emitted by hand, produce no request other than department member requests (command 41).
TEST(ContactsPaneCompany, NothingOfTheOrganisationIsChanged) {
  ContactsHarness h;
  h.Show(CompanyData(), kCompanyLogIn);
  h.Settle();
  h.Click(h.Row({"Demo Company"}));
  ContactInfoViewController* pane = h.pane().contactInfoView();
  EXPECT_FALSE(pane->changeInfoButton->isEnabled());
  EXPECT_FALSE(pane->deleteButton->isEnabled());
  // Even when handed on, the pane's requests send nothing.
  emit pane->backTheTheChangedContactDictionary(pane, {{"name", "x"}, {"mphone", "1"}});
  emit pane->backTheContactArray(pane);
  // If a delete sheet shows, its first button is clicked to close it; whichever button that is, no
  // change request may follow.
  if (QMessageBox* sheet = h.pane().deleteSheet()) {
    sheet->buttons()[0]->click();
  }
  QCoreApplication::processEvents();
  for (const auto& r : h.web().Requests()) EXPECT_EQ(r.cmd, 41) << r.text;
}

}  // namespace
