// The contact outline: rows, texts and expandability for both kinds of
// users, and a company department's members loaded when it is opened.
#include <gtest/gtest.h>

#include "ContactsHarness.h"
#include "ContactsTestData.h"
#include "app/windows/contacts/ContactData.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// Text of the filler row: twenty dashes. A company leaf department lists it as its only child
// until members load, and member rows are added after it.
const QString kFiller = QString(20, u'-');

// Each row shows one log-in style with its data, walks to a row by its texts, then compares the
// texts of its children and whether it can be opened. An empty path means the top level, whose
// children are the outline's first rows.
TEST(ContactOutline, RowsTextsAndExpandability) {
  struct Row {
    const char* name;
    int style;
    QVariantList data;
    QStringList path;  // a row
    QStringList children;
    bool expandable;
  };
  // Engineering's row lists the filler yet reports no children, so the view offers no way to open
  // it; the filler itself is a leaf. Style 2, another style, leaves the outline empty.
  const Row rows[] = {
      {"personal: the groups", kPersonalLogIn, PersonalData(), {}, {"Friends", "Colleagues", "Project"}, true},
      {"personal: a group's contacts", kPersonalLogIn, PersonalData(), {"Friends"}, {"Erin", "Frank"}, true},
      {"personal: a contact", kPersonalLogIn, PersonalData(), {"Friends", "Erin"}, {}, false},
      {"personal: a search result", kPersonalLogIn, {TestContact(10002, "Frank", "1", "")}, {"Frank"}, {}, false},
      {"company: the top", kCompanyLogIn, CompanyData(), {}, {"Demo Company"}, true},
      {"company: departments",
       kCompanyLogIn,
       CompanyData(),
       {"Demo Company"},
       {"Sales", "Engineering", "Support"},
       true},
      {"company: a leaf lists its filler", kCompanyLogIn, CompanyData(), {"Demo Company", "Sales"}, {kFiller}, true},
      {"company: without grade", kCompanyLogIn, CompanyData(), {"Demo Company", "Engineering"}, {kFiller}, false},
      {"company: the filler", kCompanyLogIn, CompanyData(), {"Demo Company", "Sales", kFiller}, {}, false},
      {"another style shows nothing", 2, PersonalData(), {}, {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ContactsHarness h;
    h.Show(r.data, r.style);
    const QModelIndex row = h.Row(r.path);
    // An empty path stands for the root, which Row returns as an invalid index. Any other path
    // must resolve, or the checks below would silently run against the top level instead.
    ASSERT_TRUE(r.path.isEmpty() || row.isValid());
    EXPECT_EQ(h.Children(row), r.children);
    // Only real rows have a size hint and a place on screen. The height of 20 is checked twice,
    // once as the model's hint and once as the laid-out row, so the view must not override it.
    if (row.isValid()) {
      EXPECT_EQ(h.model().hasChildren(row), r.expandable);
      EXPECT_EQ(h.model().data(row, Qt::SizeHintRole).toSize().height(), 20);
      h.outline().scrollTo(row);  // opens the rows above it
      h.Settle();
      EXPECT_EQ(h.outline().visualRect(row).height(), 20);
    }
  }
}

// A member's row text is its nickname when it has one (Ann, whose name x is ignored) and otherwise
// its name (Bob). The username is shown in neither case.
TEST(ContactOutline, AMemberShowsItsNicknameElseItsName) {
  ContactsHarness h;
  QVariantList data = CompanyData();
  QVariantMap top = data[0].toMap();
  top.insert("deptInfoList", QVariantList{QVariantMap{{"id", 1}, {"username", "a"}, {"nickname", "Ann"}, {"name", "x"}},
                                          QVariantMap{{"id", 2}, {"username", "b"}, {"name", "Bob"}}});
  data[0] = top;
  h.Show(data, kCompanyLogIn);
  EXPECT_EQ(h.Children(h.Row({"Demo Company"})), (QStringList{"Ann", "Bob"}));
}

// Every test starts with the company shown and opened, which already sends the first member
// request, for the company's id 10. Sent counts every request the fake has recorded, answered or
// not.
class MemberLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.Show(CompanyData(), kCompanyLogIn);
    h_.outline().expand(h_.Row({"Demo Company"}));
    h_.Settle();
  }
  void Open(const QStringList& path) {
    h_.outline().expand(h_.Row(path));
    h_.Settle();
  }
  void Close(const QStringList& path) {
    h_.outline().collapse(h_.Row(path));
    h_.Settle();
  }
  size_t Sent() { return h_.web().Requests().size(); }

  ContactsHarness h_;
};

TEST_F(MemberLoad, OpeningALeafAsksOnceAndListsTheMembersAfterTheFiller) {
  // Opening the company lists its departments, none of which is open yet:
  // the company itself was asked for.
  ASSERT_EQ(h_.WaitRequest(1), "cmd=41&deptId=10&orgId=0");
  EXPECT_FALSE(h_.outline().isEnabled()) << "disabled until the answer";
  h_.AnswerRequest(1, 0, MembersAnswer(10, ""));
  EXPECT_TRUE(h_.outline().isEnabled());

  // Opening Sales sends the second request, for department 11, and disables the outline again.
  // Until the answer comes, Sales lists only its filler.
  Open({"Demo Company", "Sales"});
  ASSERT_EQ(h_.WaitRequest(2), "cmd=41&deptId=11&orgId=0");
  EXPECT_FALSE(h_.outline().isEnabled());
  EXPECT_EQ(h_.Children(h_.Row({"Demo Company", "Sales"})), QStringList{kFiller});
  ZvSaveScreenshot(h_.window(), "contacts_outline_loading_members");

  // The two members are appended after the filler rather than replacing it.
  h_.AnswerRequest(2, 0, MembersAnswer(11, Member(1001, "alice") + "," + Member(1002, "bob")));
  EXPECT_TRUE(h_.outline().isEnabled());
  EXPECT_EQ(h_.Children(h_.Row({"Demo Company", "Sales"})), (QStringList{kFiller, "alice", "bob"}));
  EXPECT_TRUE(h_.outline().isExpanded(h_.Row({"Demo Company", "Sales"}))) << "the open row stays open";
  // The shared data holds them, for every window.
  const QVariantList sales =
      h_.shared()->at(0).toMap().value("deptInfoList").toList()[0].toMap().value("deptInfoList").toList();
  // Three entries, as many as the rows now under Sales.
  EXPECT_EQ(sales.size(), 3);
  ZvSaveScreenshot(h_.window(), "contacts_outline_members_loaded");

  Close({"Demo Company", "Sales"});
  Open({"Demo Company", "Sales"});
  EXPECT_EQ(Sent(), 2u) << "opening again sends nothing";
  // The same answer once more adds nobody twice.
  h_.pane().orgDeptGetUserAnswer(0, ZVUMXAnswer(MembersAnswer(11, Member(1001, "alice")).c_str()));
  EXPECT_EQ(h_.Children(h_.Row({"Demo Company", "Sales"})), (QStringList{kFiller, "alice", "bob"}));
}

// An answer with no members still counts as loaded: the company lists only its departments, and
// closing and reopening it leaves the count at one.
TEST_F(MemberLoad, AnEmptyAnswerIsNotAskedAgain) {
  ASSERT_EQ(h_.WaitRequest(1), "cmd=41&deptId=10&orgId=0");
  h_.AnswerRequest(1, 0, MembersAnswer(10, ""));
  EXPECT_EQ(h_.Children(h_.Row({"Demo Company"})), (QStringList{"Sales", "Engineering", "Support"}));
  Close({"Demo Company"});
  Open({"Demo Company"});
  EXPECT_EQ(Sent(), 1u);
}

// Opening, closing and opening Support before any answer sends one request for 13, not two. The
// member lands after Support's sub-department Helpdesk, and Support shows no filler.
TEST_F(MemberLoad, TwoQuickOpeningsSendOnce) {
  h_.WaitRequest(1);
  h_.AnswerRequest(1, 0, MembersAnswer(10, ""));
  Open({"Demo Company", "Support"});
  Close({"Demo Company", "Support"});
  Open({"Demo Company", "Support"});
  EXPECT_EQ(h_.WaitRequest(2), "cmd=41&deptId=13&orgId=0");
  EXPECT_EQ(Sent(), 2u);
  h_.AnswerRequest(2, 0, MembersAnswer(13, Member(1003, "carol")));
  EXPECT_EQ(h_.Children(h_.Row({"Demo Company", "Support"})), (QStringList{"Helpdesk", "carol"}));
}

// These are three ways a member request can end without members: no answer (the fake's failure
// code, no body), a refused return, and a body that is not JSON. Each re-enables the outline and
// leaves only the filler. The next opening asks again, while a relayout of the still-open row does
// not.
TEST_F(MemberLoad, AFailedOrRefusedRequestIsAskedAgainOnTheNextOpening) {
  struct Row {
    const char* name;
    uint32_t code;
    std::optional<std::string> body;
  };
  const Row rows[] = {
      {"no address answered", FakeWebApi::kFailure, std::nullopt},
      {"refused", 0, R"({"return":"500"})"},
      {"not json", 0, "<html>"},
  };
  h_.WaitRequest(1);
  h_.AnswerRequest(1, 0, MembersAnswer(10, ""));
  size_t sent = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Open({"Demo Company", "Sales"});
    ASSERT_EQ(h_.WaitRequest(++sent), "cmd=41&deptId=11&orgId=0");
    h_.AnswerRequest(sent, r.code, r.body);
    EXPECT_TRUE(h_.outline().isEnabled());
    EXPECT_EQ(h_.Children(h_.Row({"Demo Company", "Sales"})), QStringList{kFiller});
    // Still open: laying it out again does not ask.
    h_.Settle();
    EXPECT_EQ(Sent(), sent);
    Close({"Demo Company", "Sales"});
  }
  // After three failures, a good answer still fills Sales, with its member after the filler.
  Open({"Demo Company", "Sales"});
  ASSERT_EQ(h_.WaitRequest(++sent), "cmd=41&deptId=11&orgId=0");
  h_.AnswerRequest(sent, 0, MembersAnswer(11, Member(1001, "alice")));
  EXPECT_EQ(h_.Children(h_.Row({"Demo Company", "Sales"})), (QStringList{kFiller, "alice"}));
}

// Expanding every row of a personal outline records no request at all.
TEST(ContactOutlineMembers, APersonalOutlineNeverAsks) {
  ContactsHarness h;
  h.Show(PersonalData(), kPersonalLogIn);
  h.outline().expandAll();
  h.Settle();
  EXPECT_TRUE(h.web().Requests().empty());
  ZvSaveScreenshot(h.window(), "contacts_outline_personal");
}

}  // namespace
