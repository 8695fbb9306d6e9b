/*
 * Members are put into a nested tree of department maps whose children sit under deptInfoList.
 * ZVApp_IdValue turns an id of any variant kind into a 64-bit number. ZVApp_MergeDeptMembers
 * appends members under every department whose id matches and returns how many matched.
 * ZVApp_DeptHasMembers tells whether a department lists members. Ids are compared by value, so 101
 * and "101" are the same member.
 */
#include "app/model/DeptMemberMerge.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// A department with its children under deptInfoList; grade is always 1.
QVariantMap dept(const QVariant& id, const QString& name, const QVariantList& children = {}) {
  return {{"id", id}, {"name", name}, {"grade", 1}, {"deptInfoList", children}};
}
QVariantMap member(const QVariant& id, const QString& nickname) {
  return {{"id", id}, {"username", nickname.toLower()}, {"nickname", nickname}};
}
// A filler entry: a name of 20 dashes and empty ids. Members are appended after it, so it stays
// first.
QVariantMap filler() { return {{"name", QString(20, u'-')}, {"id", ""}, {"orgId", ""}, {"pid", ""}}; }
QVariantList childrenOf(const QVariant& entry) { return entry.toMap().value("deptInfoList").toList(); }
QStringList nicknames(const QVariantList& list) {
  QStringList out;
  // Members show their nickname, while departments and the filler fall back to their name, so one
  // list of labels covers both.
  for (const QVariant& e : list) out << e.toMap().value("nickname", e.toMap().value("name")).toString();
  return out;
}

// Text is read from its leading digits after spaces and stops at the first other character, so "
// 42abc" gives 42. Empty text, letters, an absent value and NaN give 0, and an overlong number is
// capped at the qint64 maximum.
TEST(DeptMemberMerge, IdValueTable) {
  struct Row {
    const char* name;
    QVariant id;
    qint64 value;
  };
  const Row rows[] = {
      {"int", QVariant(12), 12},
      {"long long", QVariant(qlonglong(5000000000)), 5000000000},
      {"double from json", QVariant(7.0), 7},
      {"text", QVariant(QString("42")), 42},
      {"text with tail", QVariant(QString(" 42abc")), 42},
      {"negative text", QVariant(QString("-3")), -3},
      {"empty text", QVariant(QString()), 0},
      {"letters", QVariant(QString("abc")), 0},
      {"too long", QVariant(QString("99999999999999999999999")), std::numeric_limits<qint64>::max()},
      {"absent", QVariant(), 0},
      {"nan", QVariant(std::numeric_limits<double>::quiet_NaN()), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVApp_IdValue(r.id), r.value);
  }
}

TEST(DeptMemberMerge, AppendsAfterFillerAtEveryMatchNotBelowIt) {
  // Department 5 appears twice: at the top and inside department 1.  Inside
  // the top 5 sits another 5, which a match does not descend into.
  QVariantList tree{dept(1, "HQ", {dept(5, "Sales", {filler()})}),
                    dept(5, "Sales too", {dept(5, "inner", {filler()})})};
  const QVariantList members{member(100, "Ann"), member("101", "Bob")};

  // Two matches: the 5 inside HQ and the top 5. The 5 inside the top one is not counted, since a
  // match is not searched below.
  EXPECT_EQ(ZVApp_MergeDeptMembers(tree, 5, members), 2);

  // Members go after the children already there, so the filler stays first.
  EXPECT_EQ(nicknames(childrenOf(childrenOf(tree[0])[0])), (QStringList{QString(20, u'-'), "Ann", "Bob"}));
  EXPECT_EQ(nicknames(childrenOf(tree[1])), (QStringList{"inner", "Ann", "Bob"}));
  EXPECT_EQ(childrenOf(childrenOf(tree[1])[0]).size(), 1);  // not below a match
  // True for a department holding members, false for HQ, whose only child is a department.
  EXPECT_TRUE(ZVApp_DeptHasMembers(childrenOf(tree[0])[0].toMap()));
  EXPECT_FALSE(ZVApp_DeptHasMembers(tree[0].toMap()));
}

// Repeats within one answer and across answers are dropped by id value, so Ann and Bob each appear
// once.
TEST(DeptMemberMerge, NeverListsAMemberTwice) {
  QVariantList tree{dept(QString("8"), "Ops", {filler()})};
  const QVariantList first{member(100, "Ann"), member(101, "Bob"), member(100, "Ann")};
  ASSERT_EQ(ZVApp_MergeDeptMembers(tree, 8, first), 1);
  // A second answer for the same department, the id now as text.
  const QVariantList second{member(QString("101"), "Bob"), member(102, "Cid")};
  ASSERT_EQ(ZVApp_MergeDeptMembers(tree, 8, second), 1);
  EXPECT_EQ(nicknames(childrenOf(tree[0])), (QStringList{QString(20, u'-'), "Ann", "Bob", "Cid"}));
}

TEST(DeptMemberMerge, MalformedInputChangesNothingElse) {
  struct Row {
    const char* name;
    QVariantList tree;
    QVariantList members;
    int matched;
    int childrenAfter;
  };
  // Members that are not maps are skipped, yet their department still counts as a match; an empty
  // answer matches but adds nothing. Tree entries that are not maps are skipped, and an entry
  // without an id matches nothing.
  const Row rows[] = {
      {"no such department", {dept(2, "HQ", {filler()})}, {member(1, "Ann")}, 0, 1},
      {"members not maps", {dept(1, "HQ", {filler()})}, {QVariant(3), QVariant("x")}, 1, 1},
      {"empty answer marks nothing", {dept(1, "HQ", {filler()})}, {}, 1, 1},
      {"tree entries not maps", {QVariant(1), dept(1, "HQ")}, {member(9, "Ann")}, 1, 1},
      {"department without id", {QVariantMap{{"name", "x"}}}, {member(9, "Ann")}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QVariantList tree = r.tree;
    EXPECT_EQ(ZVApp_MergeDeptMembers(tree, 1, r.members), r.matched);
    EXPECT_EQ(childrenOf(tree.back()).size(), r.childrenAfter);
  }
}

TEST(DeptMemberMerge, DeepTreeIsNotFollowedForever) {
  QVariantList tree{dept(1, "leaf", {filler()})};
  for (int i = 0; i < 400; ++i) tree = QVariantList{dept(1000 + i, "level", tree)};
  // Department 1 lies 401 levels down, past where the search stops, so it is not matched, while
  // 1399 at the top is.
  EXPECT_EQ(ZVApp_MergeDeptMembers(tree, 1, {member(9, "Ann")}), 0);
  EXPECT_EQ(ZVApp_MergeDeptMembers(tree, 1399, {member(9, "Ann")}), 1);
}

}  // namespace
