// The department tree from a flat list: the root marked at each build,
// children gathered depth first in reverse list order, orphans left out,
// members kept, and long chains taken once each.
#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <vector>

#include "app/model/DeptTree.h"

namespace {

// An entry as the web answer gives it: numbers as JSON numbers (doubles),
// or as texts when text is set.
QVariant Dept(const char* name, double id, double pid, bool text = false) {
  QVariantMap m;
  m.insert("name", name);
  m.insert("id", text ? QVariant(QString::number(id)) : QVariant(id));
  m.insert("pid", text ? QVariant(QString::number(pid)) : QVariant(pid));
  m.insert("grade", 1);
  return m;
}

// "a(b c(d)) e": names, each with its children in brackets.
std::string Render(const QVariantList& list) {
  std::string out;
  for (const QVariant& item : list) {
    const QVariantMap m = item.toMap();
    if (!out.empty()) out += ' ';
    out += m.value("name").toString().toStdString();
    const QVariantList children = m.value("deptInfoList").toList();
    if (!children.isEmpty()) out += "(" + Render(children) + ")";
  }
  return out;
}

TEST(DeptTree, BuildsTheTreeAsTheRulesSay) {
  struct Row {
    const char* name;
    QVariantList list;
    std::string tree;
    qsizetype leftOut;
  };
  const Row rows[] = {
      {"no root: the parent-0 departments are the top, in reverse order",
       {Dept("a", 1, 0), Dept("b", 2, 0), Dept("a1", 3, 1), Dept("a2", 4, 1)},
       "b a(a2 a1)",
       0},
      {"the id-0 department nearest the end is the root, every parent-0 one under it",
       {Dept("early0", 0, 7), Dept("x", 1, 0), Dept("root", 0, 5), Dept("y", 2, 0)},
       "root(y x)",
       1},
      {"ids and parents as texts",
       {Dept("root", 0, 9, true), Dept("x", 1, 0, true), Dept("x1", 2, 1, true)},
       "root(x(x1))",
       0},
      {"an orphan and its children are left out",
       {Dept("a", 1, 0), Dept("orphan", 2, 42), Dept("orphan1", 3, 2)},
       "a",
       2},
      {"a child listed before its parent is found", {Dept("c", 3, 2), Dept("b", 2, 1), Dept("a", 1, 0)}, "a(b(c))", 0},
      {"a cycle off the root is left out", {Dept("p", 5, 6), Dept("q", 6, 5), Dept("a", 1, 0)}, "a", 2},
      {"empty list", {}, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const DeptTree tree = buildDeptTree(r.list);
    EXPECT_EQ(Render(tree.tops), r.tree);
    EXPECT_EQ(tree.leftOut, r.leftOut);
    EXPECT_FALSE(tree.depthCut);
  }
}

TEST(DeptTree, TheRootGetsTheTextMinusOneAndEveryMemberIsKept) {
  QVariantMap extra = Dept("root", 0, 3).toMap();
  extra.insert("orgId", 77);
  const DeptTree tree = buildDeptTree({Dept("x", 1, 0), extra});
  ASSERT_EQ(tree.tops.size(), 1);
  const QVariantMap root = tree.tops[0].toMap();
  EXPECT_EQ(root.value("pid").typeId(), QMetaType::QString);
  EXPECT_EQ(root.value("pid").toString().toStdString(), "-1");
  EXPECT_EQ(root.value("orgId").toInt(), 77);
  EXPECT_EQ(root.value("grade").toInt(), 1);
  EXPECT_EQ(root.value("deptInfoList").typeId(), QMetaType::QVariantList);
  const QVariantMap x = root.value("deptInfoList").toList().at(0).toMap();
  EXPECT_EQ(x.value("deptInfoList").toList().size(), 0) << "a leaf has an empty list for its members later";
}

TEST(DeptTree, TwoBuildsMarkTheRootEachTime) {
  const QVariantList list = {Dept("x", 1, 0), Dept("root", 0, 3)};
  const DeptTree first = buildDeptTree(list);
  const DeptTree second = buildDeptTree(list);
  EXPECT_EQ(Render(first.tops), "root(x)");
  EXPECT_EQ(Render(second.tops), "root(x)");
  EXPECT_EQ(list[1].toMap().value("pid").toInt(), 3) << "the caller's list is not changed";
}

TEST(DeptTree, DeepChainsTakeEachEntryOnceAndStopAtTheBound) {
  // A chain listed from its deepest end: every gathering step walks the
  // entries that are left; taken ones are never visited again.
  auto chain = [](int n) {
    QVariantList list;
    for (int i = n; i >= 1; --i) list.append(Dept(std::to_string(i).c_str(), i, i - 1));
    return list;
  };
  const int within = kDeptTreeMaxDepth;
  const DeptTree tree = buildDeptTree(chain(within));
  EXPECT_EQ(tree.leftOut, 0);
  EXPECT_FALSE(tree.depthCut);
  EXPECT_EQ(tree.steps, within + 1) << "one step for the top and one per department";
  int depth = 0;
  for (QVariantList level = tree.tops; !level.isEmpty(); level = level[0].toMap().value("deptInfoList").toList()) {
    ASSERT_EQ(level.size(), 1);
    ++depth;
  }
  EXPECT_EQ(depth, within);

  const DeptTree cut = buildDeptTree(chain(within + 50));
  EXPECT_TRUE(cut.depthCut);
  EXPECT_EQ(cut.leftOut, 50);
}

}  // namespace

// Hostile lists: departments in a cycle (two that name each other, one its
// own parent) never reach the top and are left out; a chain 100 000 deep
// is cut at the bound with the rest left out; 10 000 siblings all come.
TEST(DeptTree, CyclesAreLeftOutAndHugeListsStayBounded) {
  QVariantList cycles{Dept("top", 1, 0), Dept("a", 2, 3), Dept("b", 3, 2), Dept("self", 4, 4), Dept("under", 5, 1)};
  const DeptTree withCycles = buildDeptTree(cycles);
  EXPECT_EQ(Render(withCycles.tops), "top(under)");
  EXPECT_EQ(withCycles.leftOut, 3);

  QVariantList chain;
  for (int i = 100000; i >= 1; --i) chain.append(Dept("c", i, i - 1));
  const DeptTree deep = buildDeptTree(chain);
  EXPECT_TRUE(deep.depthCut);
  EXPECT_EQ(deep.leftOut, 100000 - kDeptTreeMaxDepth);

  QVariantList flat;
  for (int i = 1; i <= 10000; ++i) flat.append(Dept("s", i, 0));
  const DeptTree wide = buildDeptTree(flat);
  ASSERT_EQ(wide.tops.size(), 10000);
  EXPECT_EQ(wide.tops[0].toMap().value("id").toInt(), 10000) << "the list's order reversed";
  EXPECT_EQ(wide.leftOut, 0);
  EXPECT_EQ(wide.steps, 10001);
}
