// The contacts in the main window: the third left-list entry shows the
// outline in the middle column, a selected row its pane in the right
// column, accepted changes refresh the window's lists, and a refresh or a
// search replaces what the outline shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "AppTestContext.h"
#include "ContactsTestData.h"
#include "ZvGuiTest.h"
#include "app/ShareUserInfo.h"
#include "app/model/ContectOutlineView.h"
#include "app/windows/contacts/ContactData.h"
#include "app/windows/contacts/ContactInfoViewController.h"
#include "app/windows/contacts/ContactOutlineModel.h"
#include "app/windows/contacts/ContactsPane.h"
#include "app/windows/main/MainViewController.h"

namespace {

// Builds a real main window over the test context's fake services. Each test opens it with its own
// contacts, and TearDown undoes the global state it set.
class ContactsInMainWindow : public ::testing::Test {
 protected:
  void SetUp() override { ctx_.delegate().applicationDidFinishLaunching(); }
  // Order matters here: the window goes first and its deferred deletions are flushed, then pending
  // fake answers are delivered and handled. The SDK delegate is cleared, and the user id that Open
  // set is put back to 0, because the shared manager outlives the test.
  void TearDown() override {
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx_.web().WaitDelivered();
    QApplication::processEvents();
    ctx_.sdk().delegate = nullptr;
    ShareUserInfo::sharedManager().userIdNum = 0;
  }
  // Hands the window what a log-in would: the user's info, the contacts as a shared list, and the
  // log-in style. The same user id is set on the shared manager.
  MainViewController& Open(const QVariantList& contacts, int style) {
    MainWindowHandover h;
    h.userInfoDic = {{"nickname", "Alice"}, {"userId", 1001}, {"mphone", "13800000001"}};
    h.contactInfoArray = std::make_shared<QVariantList>(contacts);
    h.logInStyle = style;
    ShareUserInfo::sharedManager().userIdNum = 1001;
    window_ = std::make_unique<MainViewController>(h);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }
  // The contacts pane lives inside the outline column; findChild gives null if the window built
  // none.
  ContactsPane* Pane() { return window_->OutlineScrollView->findChild<ContactsPane*>(); }
  // Unlike the harness's Row, this keeps the last matching row at each level rather than the
  // first.
  QModelIndex Row(const QStringList& texts) {
    ContactOutlineModel* model = Pane()->outlineModel();
    QModelIndex parent;
    for (const QString& text : texts) {
      QModelIndex found;
      for (int r = 0; r < model->rowCount(parent); ++r) {
        if (model->index(r, 0, parent).data().toString() == text) found = model->index(r, 0, parent);
      }
      if (!found.isValid()) return {};
      parent = found;
    }
    return parent;
  }
  // Counts the recorded requests with the given command, answered or not.
  size_t Count(int cmd) {
    size_t n = 0;
    for (const auto& r : ctx_.web().Requests()) n += r.cmd == cmd ? 1 : 0;
    return n;
  }

  AppTestContext ctx_;
  std::unique_ptr<MainViewController> window_;
};

// The left list has three entries, and the third (index 2) switches the window to contacts: the
// outline column shows and the middle column hides. Selecting Erin parents her card in the right
// column.
TEST_F(ContactsInMainWindow, TheThirdEntryShowsTheOutlineAndItsPane) {
  MainViewController& w = Open(PersonalData(), kPersonalLogIn);
  ASSERT_EQ(w.leftModel()->rowCount(), 3);
  ASSERT_NE(Pane(), nullptr);
  EXPECT_TRUE(w.OutlineScrollView->isHidden());
  w.selectLeftRow(2);
  EXPECT_EQ(w.leftTableViewStyle(), MainViewController::kStyleContacts);
  EXPECT_TRUE(w.OutlineScrollView->isVisible());
  EXPECT_TRUE(w.midScrollView->isHidden());

  ContectOutlineView* outline = Pane()->outlineView();
  outline->expandAll();
  const QModelIndex erin = Row({"Friends", "Erin"});
  ASSERT_TRUE(erin.isValid());
  outline->selectionModel()->select(erin, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ContactInfoViewController* pane = Pane()->contactInfoView();
  EXPECT_EQ(pane->parentWidget(), w.VeryRightCustomView);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(pane->username->text(), "Erin");
  ZvSaveScreenshot(w, "contacts_main_window_personal");

  // An accepted edit asks for the lists again.
  ctx_.web().Script(27, {0, std::string(R"({"return":"200"})")});
  // Two clicks of the toggle enter and leave the edit, which sends the scripted command 27. Its
  // accepted answer makes the window ask for commands 20, 24 and 23, once each.
  pane->changeInfoButton->click();
  pane->username->setText("Erin B");
  pane->changeInfoButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count(20) == 1; }, 15000));
  EXPECT_EQ(Count(27), 1u);
  EXPECT_EQ(Count(24), 1u);
  EXPECT_EQ(Count(23), 1u);

  // Its answer replaces the outline's rows.
  const auto requests = ctx_.web().Requests();
  // Only command 20's answer is supplied: one group, Renamed, with no contacts, which replaces the
  // outline's rows.
  for (const auto& r : requests) {
    if (r.cmd != 20) continue;
    ctx_.web().Answer(
        r.ticket, 20, 0,
        std::string(R"({"return":"200","contacts":[{"ID":3,"NAME":"Renamed","GRADE":1,"CONTACT_LIST":[]}]})"));
  }
  ctx_.web().WaitDelivered();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Row({"Renamed"}).isValid(); }, 15000));

  // A search shows its flat result; an empty text the contacts again.
  w.searchFieldChange("Ren");
  EXPECT_EQ(Pane()->outlineModel()->rowCount(), 0) << "groups are not matched, only contacts";
  w.searchFieldChange("");
  EXPECT_TRUE(Row({"Renamed"}).isValid());
}

// A delete in the main window, through the refresh it brings (the window
// replaces the list every window shares in place): the groups the user
// opened stay open, and nothing is selected, neither the entry that moved
// up into the deleted one's place (whose Delete would then be on) nor a
// group shown closed.
TEST_F(ContactsInMainWindow, ADeleteLeavesTheOutlineAsTheUserHadItLessTheEntry) {
  // Each case deletes one entry through the pane's delete sheet, with its command (28 for a
  // contact, 36 for a group) scripted as accepted. It then feeds the refreshed contacts to the
  // window's command 20 request.
  struct Case {
    const char* name;
    QStringList select;
    int cmd;
    const char* refreshed;  // the contacts after the delete
  };
  const Case rows[] = {
      {"the first contact of a group",
       {"Work", "Erin"},
       28,
       R"([{"ID":3,"NAME":"Work","GRADE":1,"CONTACT_LIST":[{"ID":10002,"NAME":"Frank","MPHONE":"13900000002"}]},)"
       R"({"ID":4,"NAME":"Band","GRADE":1,"CONTACT_LIST":[{"ID":10003,"NAME":"Grace","MPHONE":"13900000003"}]},)"
       R"({"ID":5,"NAME":"Club","GRADE":1,"CONTACT_LIST":[]}])"},
      {"the first group, open, before another open one",
       {"Work"},
       36,
       R"([{"ID":4,"NAME":"Band","GRADE":1,"CONTACT_LIST":[{"ID":10003,"NAME":"Grace","MPHONE":"13900000003"}]},)"
       R"({"ID":5,"NAME":"Club","GRADE":1,"CONTACT_LIST":[]}])"},
  };
  // Groups of the user's own, which he may delete; he opened two.
  const QVariantList groups = {
      TestGroup(3, "Work", 1,
                {TestContact(10001, "Erin", "13900000001", ""), TestContact(10002, "Frank", "13900000002", "")}),
      TestGroup(4, "Band", 1, {TestContact(10003, "Grace", "13900000003", "")}), TestGroup(5, "Club", 1, {})};
  // Every case opens a fresh window on the same three groups and ends by destroying it.
  for (const Case& r : rows) {
    SCOPED_TRACE(r.name);
    MainViewController& w = Open(groups, kPersonalLogIn);
    w.selectLeftRow(2);
    ContectOutlineView* outline = Pane()->outlineView();
    outline->expand(Row({"Work"}));
    outline->expand(Row({"Band"}));
    const QModelIndex chosen = Row(r.select);
    ASSERT_TRUE(chosen.isValid());
    outline->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ContactInfoViewController* pane = Pane()->contactInfoView();
    ASSERT_TRUE(pane->isVisible());
    ASSERT_TRUE(pane->deleteButton->isEnabled());

    ctx_.web().Script(r.cmd, {0, std::string(R"({"return":"200"})")});
    // The number of refresh requests before the delete, so that the wait below sees the one the
    // delete brings.
    const size_t refreshes = Count(20);
    pane->deleteButton->click();
    QMessageBox* sheet = Pane()->deleteSheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* ok = nullptr;
    for (QAbstractButton* b : sheet->buttons()) {
      if (b->text() == "OK") ok = b;
    }
    ASSERT_NE(ok, nullptr);
    ok->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(20) > refreshes; }, 15000));
    // Answers each command 20 request recorded so far with the refreshed list.
    for (const auto& q : ctx_.web().Requests()) {
      if (q.cmd != 20) continue;
      ctx_.web().Answer(q.ticket, 20, 0, std::string(R"({"return":"200","contacts":)") + r.refreshed + "}");
    }
    ctx_.web().WaitDelivered();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Row(r.select).isValid(); }, 15000)) << "the entry is gone";
    QCoreApplication::processEvents();

    // A group the refresh removed (Work in the second case) is skipped. Every other opened group
    // must still be open, and Club, never opened, must be closed.
    for (const char* open : {"Work", "Band"}) {
      if (Row({open}).isValid()) {
        EXPECT_TRUE(outline->isExpanded(Row({open}))) << open;
      }
    }
    EXPECT_FALSE(outline->isExpanded(Row({"Club"})));
    EXPECT_TRUE(outline->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(pane->isVisible()) << "no card, and no Delete, for an entry not chosen";
    ZvSaveScreenshot(w, std::string("contacts_main_window_after_delete_") + std::to_string(r.cmd));
    // The window is destroyed and its deletions flushed inside the loop, so that Pane() in the
    // next case searches the new window.
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// With a company log-in, each leaf department gets the twenty-dash filler as its only row. The
// refresh's flat department list is rebuilt into a tree by pid (Ops, pid 10, under New Co, id 10),
// with a filler under Ops.
TEST_F(ContactsInMainWindow, ACompanyTreeGetsItsFillersAndIsRebuiltByARefresh) {
  MainViewController& w = Open(CompanyData(), kCompanyLogIn);
  w.selectLeftRow(2);
  EXPECT_EQ(Pane()->outlineModel()->rowCount(Row({"Demo Company", "Sales"})), 1);
  EXPECT_TRUE(Row({"Demo Company", "Sales", QString(20, u'-')}).isValid());

  // getNewContact asks with command 40, whose answer is supplied by hand below.
  w.getNewContact();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count(40) == 1; }, 15000));
  for (const auto& r : ctx_.web().Requests()) {
    if (r.cmd != 40) continue;
    ctx_.web().Answer(r.ticket, 40, 0,
                      std::string(R"({"return":"200","deptInfoList":[{"id":10,"pid":0,"name":"New Co","grade":1},)"
                                  R"({"id":11,"pid":10,"name":"Ops","grade":1}]})"));
  }
  ctx_.web().WaitDelivered();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Row({"New Co", "Ops", QString(20, u'-')}).isValid(); }, 15000));
  // The list every window shares holds the new tree.
  EXPECT_EQ(w.contactInfoArray()->at(0).toMap().value("name").toString(), "New Co");
  ZvSaveScreenshot(w, "contacts_main_window_company");
}

}  // namespace
