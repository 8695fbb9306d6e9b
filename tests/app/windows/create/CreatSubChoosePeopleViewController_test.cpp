// The invitee chooser with FakeWebApi: ticking through the outline's check
// boxes, removal from the chosen list, confirming within and beyond the
// number of people, restoring a names text; members asked per department
// by the expanded node's own id, once, merged into the shared data and
// shown with the choice still ticked; no request for a personal user; the
// SDK delegate left alone.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QtTest/QTest>

#include <functional>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "CreateTestSupport.h"
#include "ZvGuiTest.h"
#include "app/model/ContectOutlineView.h"
#include "app/windows/create/ChoosePeopleOutlineModel.h"
#include "app/windows/create/CreatSubChoosePeopleViewController.h"

namespace {

// Upper bound for every QTRY wait on delivered answers and queued updates.
constexpr int kWaitMs = 15000;

QVariantMap Member(qint64 id, const QString& nickname) {
  return {{"id", id}, {"username", nickname.toLower()}, {"nickname", nickname}};
}
QVariantMap Filler() { return {{"name", QString(20, QLatin1Char('-'))}, {"id", ""}, {"orgId", ""}, {"pid", ""}}; }
QVariantMap Dept(qint64 id, const QString& name, const QVariantList& entries) {
  return {{"id", id}, {"name", name}, {"grade", 1}, {"deptInfoList", entries}};
}

class Form : public QObject, public CreatSubChoosePeopleViewControllerDelegate {
 public:
  void backThecreateNamesWithComma(QWidget*, const QString& names) override { returned.push_back(names.toStdString()); }
  std::vector<std::string> returned;
};

class Chooser : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllWindows(); }

  // The data is written into the shared list before the chooser gets it, so merged members show up
  // in data_ later; an ASSERT failure here returns from Open alone.
  void Open(QVariantList data, bool company, int64_t number, const QString& names = {}) {
    *data_ = std::move(data);
    chooser_ = new CreatSubChoosePeopleViewController();
    chooser_->setContactInfoArray(data_);
    chooser_->setCompany(company);
    chooser_->setDelegate(&form_, &form_);
    chooser_->setCreateNamesWithComma(names);
    chooser_->setNumber(number);
    chooser_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser_));
  }
  ChoosePeopleOutlineModel& Model() { return *chooser_->outlineModel(); }
  // The outline row of this name, searched depth first.
  QModelIndex Row(const QString& name, const QModelIndex& parent = {}) {
    // Only the first match is returned, so duplicate names such as the two Sales rows need NthRow.
    for (int r = 0; r < Model().rowCount(parent); ++r) {
      const QModelIndex i = Model().index(r, ChoosePeopleOutlineModel::kName, parent);
      if (i.data().toString() == name) return i;
      const QModelIndex below = Row(name, i);
      if (below.isValid()) return below;
    }
    return {};
  }
  // The n-th row of this name (0 first).
  QModelIndex NthRow(const QString& name, int n) {
    std::vector<QModelIndex> found;
    // std::function is used because the lambda has to call itself.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int r = 0; r < Model().rowCount(parent); ++r) {
        const QModelIndex i = Model().index(r, ChoosePeopleOutlineModel::kName, parent);
        if (i.data().toString() == name) found.push_back(i);
        walk(i);
      }
    };
    walk({});
    // An n past the matches gives an invalid index, which the model calls then treat as the root.
    return n < static_cast<int>(found.size()) ? found[static_cast<size_t>(n)] : QModelIndex();
  }
  // A click on the row's check box, as the outline reports it.
  void Click(const QString& name) {
    // Reads the current check state and writes the opposite through setData, the same path a check
    // box click takes, so a second Click unticks.
    const QModelIndex row = Row(name);
    ASSERT_TRUE(row.isValid()) << name.toStdString();
    const QModelIndex check = row.siblingAtColumn(ChoosePeopleOutlineModel::kCheck);
    const bool ticked = check.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    Model().setData(check, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }
  bool Ticked(const QString& name) {
    return Row(name).siblingAtColumn(ChoosePeopleOutlineModel::kCheck).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  std::vector<std::string> ChosenList() {
    std::vector<std::string> names;
    QTableWidget* table = chooser_->tableView();
    for (int r = 0; r < table->rowCount(); ++r) {
      // The chosen list shows each name in a QLabel called "name" inside the row's cell widget;
      // "?" marks a row without one.
      auto* label = table->cellWidget(r, 0)->findChild<QLabel*>("name");
      names.push_back(label != nullptr ? label->text().toStdString() : "?");
    }
    return names;
  }
  std::vector<std::string> RequestTexts() {
    std::vector<std::string> texts;
    for (const auto& r : ctx_.web().Requests()) texts.push_back(r.text);
    return texts;
  }

  AppTestContext ctx_;
  // Shared with the chooser through setContactInfoArray; members the chooser merges in can be read
  // back here.
  SharedContactList data_ = std::make_shared<QVariantList>();
  Form form_;
  // QPointer turns null once the chooser is deleted, which the confirm test uses to tell that the
  // window closed.
  QPointer<CreatSubChoosePeopleViewController> chooser_;
};

// Dee is a member directly under Demo Co next to its departments, so the top department mixes
// people and departments.
QVariantList Company() {
  return {
      Dept(10, "Demo Co",
           {Dept(11, "Sales", {Member(101, "Ann"), Member(102, "Bob")}),
            Dept(12, "Labs", {Dept(13, "Tools", {Member(103, "Cid")}), Dept(14, "Empty", {})}), Member(104, "Dee")})};
}

}  // namespace

TEST_F(Chooser, ConfirmsWithinTheNumberOfPeople) {
  struct Row {
    const char* name;
    std::vector<const char*> clicks;
    int64_t number;
    std::vector<std::string> returned;
    bool alert;
  };
  const Row rows[] = {
      {"three of three, in the order ticked", {"Cid", "Ann", "Dee"}, 3, {"Cid,Ann,Dee"}, false},
      {"four of three", {"Cid", "Ann", "Dee", "Bob"}, 3, {}, true},
      {"a department's members", {"Sales"}, 3, {"Ann,Bob"}, false},
      {"sub-departments, not their members", {"Labs"}, 3, {"Tools,Empty"}, false},
      {"a name twice counts twice", {"Ann", "Sales"}, 2, {}, true},
      {"any choice with no people number", {"Ann"}, 0, {}, true},
      {"nothing chosen", {}, 3, {}, false},
  };
  // Ann plus Sales gives three entries against a limit of two and raises the alert; a number of
  // zero alerts on any choice; an empty choice neither returns nor alerts and leaves the window
  // open.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    form_.returned.clear();
    Open(Company(), true, r.number);
    // Member requests for command 41 are scripted to fail, so expanding the departments never
    // brings in members.
    ctx_.web().ScriptFailure(41);  // members are not what this is about
    chooser_->outlineView()->expandAll();
    for (const char* click : r.clicks) Click(click);
    chooser_->Confirm();
    // Runs the pending deferred deletes so a chooser closed by Confirm is really gone before
    // chooser_ is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form_.returned, r.returned);
    EXPECT_EQ(chooser_.isNull(), !r.returned.empty()) << "closed exactly when names were returned";
    if (chooser_) {
      EXPECT_EQ(chooser_->alert() != nullptr, r.alert);
      if (r.alert) {
        EXPECT_EQ(chooser_->alert()->text(), "Too many people in meeting");
        EXPECT_EQ(chooser_->alert()->property("imageName").toString(), "关闭 正常");
        ZvSaveScreenshot(*chooser_, "create_chooser_too_many");
      }
    }
    // Each row opens a new chooser, so the previous one is closed first.
    CloseAllWindows();
  }
}

TEST_F(Chooser, TicksShowInTheOutlineAndTheChosenList) {
  Open(Company(), true, 5);
  ctx_.web().ScriptFailure(41);
  chooser_->outlineView()->expandAll();
  Click("Sales");
  Click("Cid");
  EXPECT_TRUE(Ticked("Sales"));
  EXPECT_TRUE(Ticked("Ann"));
  EXPECT_TRUE(Ticked("Bob"));
  EXPECT_EQ(ChosenList(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
  ZvSaveScreenshot(*chooser_, "create_chooser_ticked");

  // Selecting the second row of the chosen list removes Bob.
  chooser_->tableView()->selectRow(1);
  // The removal after the row is selected is waited for rather than checked at once.
  QTRY_COMPARE_WITH_TIMEOUT(chooser_->tableView()->rowCount(), 2, kWaitMs);
  EXPECT_EQ(ChosenList(), (std::vector<std::string>{"Ann", "Cid"}));
  EXPECT_FALSE(Ticked("Bob"));
  EXPECT_TRUE(Ticked("Ann"));

  // Unticking the department removes its members.
  Click("Sales");
  EXPECT_EQ(ChosenList(), std::vector<std::string>{"Cid"});
  EXPECT_FALSE(Ticked("Ann"));
}

TEST_F(Chooser, RestoresTheNamesHandedIn) {
  // The restored list follows the text's order, Dee before Ann, not the tree's order.
  Open(Company(), true, 5, "Dee,Ann");
  chooser_->outlineView()->expandAll();
  EXPECT_EQ(ChosenList(), (std::vector<std::string>{"Dee", "Ann"}));
  EXPECT_TRUE(Ticked("Dee"));
  EXPECT_TRUE(Ticked("Ann"));
  EXPECT_FALSE(Ticked("Bob"));
  chooser_->Confirm();
  EXPECT_EQ(form_.returned, std::vector<std::string>{"Dee,Ann"});
}

TEST_F(Chooser, MembersAreAskedByTheExpandedDepartmentsOwnId) {
  // Two departments named Sales with the filler alone: members not loaded.
  Open({Dept(20, "Acme", {Dept(21, "Sales", {Filler()}), Dept(22, "Sales", {Filler()}), Dept(23, "Empty", {})})}, true,
       5);
  // Acme already holds entries, yet expanding it still asks for its members with its own id 20 and
  // orgId 0.
  ContectOutlineView* outline = chooser_->outlineView();
  outline->expand(Row("Acme"));
  ASSERT_EQ(RequestTexts(), std::vector<std::string>{"cmd=41&deptId=20&orgId=0"});
  EXPECT_FALSE(outline->isEnabled()) << "disabled while the members are asked";
  // The ticket of the recorded request is what Answer uses to deliver the reply to it.
  const uint64_t acme = ctx_.web().Requests()[0].ticket;
  ctx_.web().Answer(acme, 41, 0, std::string(R"({"return":"200","deptId":20,"userInfoList":[]})"));
  QTRY_VERIFY_WITH_TIMEOUT(outline->isEnabled(), kWaitMs);
  // The answer rebuilds the outline, and the test requires Acme to stay expanded across that
  // rebuild.
  EXPECT_TRUE(outline->isExpanded(Row("Acme"))) << "the rebuilt outline keeps the opened rows";

  // A leaf department chosen before the members arrive stays chosen.
  Click("Empty");
  // NthRow 1 is the second Sales, id 22; asking by name would have chosen 21.
  outline->expand(NthRow("Sales", 1));
  ASSERT_EQ(RequestTexts().size(), 2u);
  EXPECT_EQ(RequestTexts()[1], "cmd=41&deptId=22&orgId=0") << "the second Sales, not the first of the name";
  // Opening it again while asked sends nothing more.
  outline->collapse(NthRow("Sales", 1));
  outline->expand(NthRow("Sales", 1));
  EXPECT_EQ(RequestTexts().size(), 2u);
  const std::string members =
      R"({"return":"200","deptId":22,"userInfoList":[{"id":301,"username":"gus","nickname":"Gus"},)"
      R"({"id":302,"username":"hal","nickname":"Hal"}]})";
  ctx_.web().Answer(ctx_.web().Requests()[1].ticket, 41, 0, members);
  // The same answer twice appends nothing more.
  ctx_.web().Answer(ctx_.web().Requests()[1].ticket, 41, 0, members);
  ctx_.web().WaitDelivered();
  QTRY_VERIFY_WITH_TIMEOUT(Row("Hal").isValid(), kWaitMs);
  QCoreApplication::processEvents();
  EXPECT_EQ(Model().rowCount(NthRow("Sales", 1)), 3) << "the filler and two members";
  EXPECT_EQ(Model().rowCount(NthRow("Sales", 0)), 1);
  EXPECT_TRUE(Ticked("Empty")) << "the choice is ticked again in the rebuilt outline";
  EXPECT_EQ(ChosenList(), std::vector<std::string>{"Empty"});
  // Kept in the shared data.
  const QVariantList sales22 = (*data_)[0].toMap()["deptInfoList"].toList()[1].toMap()["deptInfoList"].toList();
  ASSERT_EQ(sales22.size(), 3);
  EXPECT_EQ(sales22[2].toMap()["nickname"].toString(), "Hal");

  // Loaded: opening the department again asks nothing.
  outline->collapse(NthRow("Sales", 1));
  // Sales 22 now has its members, so expanding it again sends nothing.
  outline->expand(NthRow("Sales", 1));
  EXPECT_EQ(RequestTexts().size(), 2u);
  Click("Gus");
  EXPECT_EQ(ChosenList(), (std::vector<std::string>{"Empty", "Gus"}));
  ZvSaveScreenshot(*chooser_, "create_chooser_members");

  // The first Sales is asked with its own id.
  outline->expand(NthRow("Sales", 0));
  ASSERT_EQ(RequestTexts().size(), 3u);
  EXPECT_EQ(RequestTexts()[2], "cmd=41&deptId=21&orgId=0");
  EXPECT_EQ(ctx_.sdk().Count("SetDelegate"), 0u) << "the chooser never takes the SDK delegate";
}

// A failed request re-enables the outline and leaves the department unloaded, so the next expand
// sends the same request again; a "500" reply likewise re-enables the outline and leaves only the
// filler row.
TEST_F(Chooser, AnUnansweredRequestEnablesTheOutlineAndIsSentAgain) {
  Open({Dept(30, "Ops", {Filler()})}, true, 5);
  ctx_.web().ScriptFailure(41);
  ContectOutlineView* outline = chooser_->outlineView();
  outline->expand(Row("Ops"));
  ctx_.web().WaitDelivered();
  QTRY_VERIFY_WITH_TIMEOUT(outline->isEnabled(), kWaitMs);
  outline->collapse(Row("Ops"));
  ctx_.web().Script(41, {0, std::string(R"({"return":"500"})")});
  outline->expand(Row("Ops"));
  ctx_.web().WaitDelivered();
  QTRY_VERIFY_WITH_TIMEOUT(outline->isEnabled(), kWaitMs);
  EXPECT_EQ(RequestTexts(), (std::vector<std::string>{"cmd=41&deptId=30&orgId=0", "cmd=41&deptId=30&orgId=0"}));
  EXPECT_EQ(Model().rowCount(Row("Ops")), 1) << "a refusal changes nothing";
}

// Personal groups load no members: ticking Friends adds Erin and Frank, and no web request or SDK
// delegate call is made.
TEST_F(Chooser, APersonalUserSendsNoRequest) {
  Open({QVariantMap{{"NAME", "Friends"},
                    {"CONTACT_LIST", QVariantList{QVariantMap{{"NAME", "Erin"}}, QVariantMap{{"NAME", "Frank"}}}}},
        QVariantMap{{"NAME", "Project"}, {"CONTACT_LIST", QVariantList{}}}},
       false, 5);
  chooser_->outlineView()->expandAll();
  Click("Friends");
  EXPECT_EQ(ChosenList(), (std::vector<std::string>{"Erin", "Frank"}));
  ZvSaveScreenshot(*chooser_, "create_chooser_personal");
  EXPECT_TRUE(ctx_.web().Requests().empty());
  EXPECT_EQ(ctx_.sdk().Count("SetDelegate"), 0u);
}
