// The rules on the contact data: filler entries, what the pane shows for an
// entry, the contact's group, and the answers read into outline data.
#include "app/windows/contacts/ContactData.h"

#include <gtest/gtest.h>

#include <string>

#include "ContactsTestData.h"
#include "app/model/WebLoginFlow.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// Gives a department's child entries under "deptInfoList"; a non-map entry or a missing key gives
// an empty list.
QVariantList ChildrenOf(const QVariant& entry) { return entry.toMap().value("deptInfoList").toList(); }

TEST(ContactData, OneFillerUnderEachLeafDepartment) {
  // In CompanyData the top entry has three children: the first two are leaves, and the third holds
  // one leaf of its own.
  QVariantList tree = CompanyData();
  addZeroInDeptInfoList(tree);
  const QVariantList top = ChildrenOf(tree[0]);
  ASSERT_EQ(top.size(), 3);
  for (const QVariant& leaf : {top[0], top[1], ChildrenOf(top[2])[0]}) {
    SCOPED_TRACE(leaf.toMap().value("name").toString().toStdString());
    ASSERT_EQ(ChildrenOf(leaf).size(), 1);
    // Each leaf gets exactly one child, equal to fillerEntry(); fillerName() is twenty dashes.
    EXPECT_EQ(ChildrenOf(leaf)[0].toMap(), fillerEntry());
  }
  EXPECT_EQ(ChildrenOf(top[2]).size(), 1) << "a department with entries gets no filler";
  EXPECT_EQ(fillerName(), QString("--------------------"));

  // Set-up and a refresh may both run it: a second run adds nothing.
  const QVariantList once = tree;
  // The second run adds no filler where one already sits, so the tree compares equal to the saved
  // copy.
  addZeroInDeptInfoList(tree);
  EXPECT_EQ(tree, once);
}

TEST(ContactData, ContactOrGroupTable) {
  struct Row {
    const char* name;
    int style;
    QVariant item;
    std::optional<int> kind;
  };
  // Kinds: 1 for a contact or member, 0 for a group, department or filler, and 2 for GRADE 9998 or
  // 9999, even when the grade is text. A company entry whose nickname is twenty dashes counts as a
  // filler. A non-map item or an unknown style (2) gives no kind.
  const Row rows[] = {
      {"personal contact", kPersonalLogIn, TestContact(10001, "Erin", "1", "m"), 1},
      {"personal group", kPersonalLogIn, TestGroup(3, "Project", 1, {}), 0},
      {"fixed group 9998", kPersonalLogIn, TestGroup(8, "Colleagues", 9998, {}), 2},
      {"fixed group 9999 as text", kPersonalLogIn, QVariantMap{{"NAME", "F"}, {"GRADE", "9999"}}, 2},
      {"company member", kCompanyLogIn, QVariantMap{{"nickname", "ann"}, {"username", "ann"}}, 1},
      {"company department", kCompanyLogIn, TestDept(11, "Sales", {}), 0},
      {"company filler", kCompanyLogIn, fillerEntry(), 0},
      {"filler as nickname", kCompanyLogIn, QVariantMap{{"nickname", QString(20, u'-')}}, 0},
      {"not a map", kPersonalLogIn, QVariant(3), std::nullopt},
      {"another log-in style", 2, TestContact(1, "x", "y", "z"), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(contactOrGroupFor(r.style, r.item), r.kind);
  }
}

TEST(ContactData, TheContactsGroupIsTheLastThatHoldsIt) {
  const QVariantList data = PersonalData();
  EXPECT_EQ(getTheGroupsID(data, "10001"), std::optional<QString>("3"));
  EXPECT_EQ(getTheGroupsID(data, "10003"), std::optional<QString>("8"));
  EXPECT_EQ(getTheGroupsID(data, "77"), std::nullopt);
  const QVariantList zero{TestGroup(0, "Default", 1, {TestContact(10005, "Hal", "1", "")})};
  // A contact held only by the group with ID 0 gets no group, the same result as a contact no
  // group holds.
  EXPECT_EQ(getTheGroupsID(zero, "10005"), std::nullopt) << "group id 0 counts as none";
}

// The contacts a group's removal would leave in no group.
TEST(ContactData, ContactsOnlyInAGroupAreThoseNoOtherGroupHolds) {
  const QVariantMap hal = TestContact(10001, "Hal", "1", "");
  const QVariantMap ivy = TestContact(10002, "Ivy", "2", "");
  const QVariantMap jo = TestContact(10003, "Jo", "3", "");
  const QVariantMap work = TestGroup(3, "Work", 1, {hal, ivy, jo});
  struct Row {
    const char* name;
    QVariantList groups;
    QVariantList only;
  };
  // The group asked about is always the first in the list. A contact that any other group holds is
  // left out, fixed groups included, so "all in other groups" and an empty group both give an
  // empty list.
  const Row rows[] = {
      {"the only group", {work}, {hal, ivy, jo}},
      {"Ivy also in another group", {work, TestGroup(4, "Band", 1, {ivy})}, {hal, jo}},
      {"all in other groups", {work, TestGroup(4, "Band", 1, {hal, ivy}), TestGroup(9999, "Fixed", 9999, {jo})}, {}},
      {"an empty group", {TestGroup(5, "Empty", 1, {}), work}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QVariantMap group = r.groups.front().toMap();
    EXPECT_EQ(contactsOnlyIn(r.groups, group), r.only);
  }
}

TEST(ContactData, IdTextIsTheWholeNumber) {
  // Whole numbers print in full, with no exponent, even past 32 bits; a double holding a whole
  // number prints without a fraction; text is kept as is, leading zeros included; a null value
  // gives empty text.
  EXPECT_EQ(idText(QVariant(qlonglong(4294967296))), "4294967296");
  EXPECT_EQ(idText(QVariant(10001.0)), "10001");
  EXPECT_EQ(idText(QVariant(QString("0042"))), "0042");
  EXPECT_EQ(idText(QVariant()), "");
}

TEST(ContactData, AnswersBecomeOutlineData) {
  const ZVUMXAnswer contacts(R"({"return":"200","contacts":[{"ID":3,"NAME":"Project","GRADE":1,"CONTACT_LIST":[)"
                             R"({"ID":10001,"NAME":"Erin","MPHONE":"139","MEMO":"m"},{"ID":10002,"NAME":"Frank"}]}]})");
  const QVariantList groups = contactGroupsFromAnswer(contacts);
  ASSERT_EQ(groups.size(), 1);
  const QVariantMap group = groups[0].toMap();
  EXPECT_EQ(group.value("NAME").toString(), "Project");
  EXPECT_EQ(group.value("GRADE").toLongLong(), 1);
  const QVariantList list = group.value("CONTACT_LIST").toList();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].toMap(), TestContact(10001, "Erin", "139", "m"));
  // A field missing from the answer stays missing in the map rather than becoming empty text.
  EXPECT_FALSE(list[1].toMap().contains("MEMO"));
  EXPECT_FALSE(list[1].toMap().contains("MPHONE"));

  const ZVUMXAnswer members(MembersAnswer(11, Member(1001, "alice") + R"(,{"id":1002,"name":"Bob"})").c_str());
  const QVariantList got = membersFromAnswer(members);
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0].toMap().value("nickname").toString(), "alice");
  EXPECT_EQ(got[0].toMap().value("truename").toString(), "alice True");
  // An entry without "nickname" still comes back, with an empty username, no nickname key, and its
  // "name" kept.
  EXPECT_EQ(got[1].toMap().value("username").toString(), "") << "every listed person is a member";
  EXPECT_FALSE(got[1].toMap().contains("nickname"));
  EXPECT_EQ(got[1].toMap().value("name").toString(), "Bob");

  // Text that is not JSON, or no text at all, gives an empty list.
  EXPECT_TRUE(contactGroupsFromAnswer(ZVUMXAnswer("not json")).isEmpty());
  EXPECT_TRUE(membersFromAnswer(ZVUMXAnswer(nullptr)).isEmpty());
}

// A department-members answer is taken only whole and within the web
// lists' bounds: a failed or refused request, too many members or a text
// no outline could show leave the department without members.
TEST(ContactData, DepartmentMembersAreTakenWithinTheBounds) {
  std::string many;
  // The loop runs from 0 through kWebListMaxEntries inclusive, so it builds one member over the
  // limit.
  for (int i = 0; i <= kWebListMaxEntries; ++i) many += (i != 0 ? "," : "") + Member(2000 + i, "m");
  struct Row {
    const char* name;
    uint32_t code;
    std::string answer;
    bool taken;
    int members;
    const char* refusal;
  };
  const Row rows[] = {
      {"two members", 0, MembersAnswer(11, Member(1001, "alice") + "," + Member(1002, "bob")), true, 2, nullptr},
      {"no members", 0, MembersAnswer(11, ""), true, 0, nullptr},
      {"a failed request", 4294967295u, "", false, 0, nullptr},
      {"another code", 0, R"({"return":"400"})", false, 0, nullptr},
      {"one member too many", 0, MembersAnswer(11, many), false, 0, "too many members"},
      {"a nickname too long", 0, MembersAnswer(11, Member(1001, std::string(kWebTextMaxChars + 1, 'n'))), false, 0,
       "a text too long"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A failed request is code 4294967295; any answer whose "return" is not 200 is not taken
    // either.
    const DeptMembersRead read = readDeptMembers(r.code, ZVUMXAnswer(r.answer.c_str()));
    EXPECT_EQ(read.taken, r.taken);
    EXPECT_EQ(read.members.size(), r.members);
    // The department ID is checked only when the answer was taken.
    EXPECT_EQ(read.taken ? read.dept : 11, 11);
    // A null refusal is compared as empty text, so rows without a reason expect none.
    EXPECT_STREQ(read.refusal == nullptr ? "" : read.refusal, r.refusal == nullptr ? "" : r.refusal);
  }
}

}  // namespace
