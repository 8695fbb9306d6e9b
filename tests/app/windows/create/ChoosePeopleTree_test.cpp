// The invitee chooser's tree and choice without a window: the tree built
// from a company's departments and a personal user's groups, and the
// choice's ticking, removal, restore and rebinding after a rebuild.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/windows/create/ChoosePeopleTree.h"
#include "app/windows/create/InviteeChoice.h"

namespace {

// Company member as the chooser reads it: Build names the leaf by the nickname, so Shape prints
// "Ann", while the username is just the lower-cased nickname.
QVariantMap Member(qint64 id, const QString& nickname) {
  return {{"id", id}, {"username", nickname.toLower()}, {"nickname", nickname}};
}
// Filler entry, twenty dashes with empty ids; Support holding only this shows in Shape as a
// container with one dash-named leaf, and in the rebind test it stays ahead of Gus.
QVariantMap Filler() { return {{"name", QString(20, QLatin1Char('-'))}, {"id", ""}, {"orgId", ""}, {"pid", ""}}; }
// Every department here carries grade 1 and keeps sub-departments, members and fillers together in
// the one deptInfoList.
QVariantMap Dept(qint64 id, const QString& name, const QVariantList& entries) {
  return {{"id", id}, {"name", name}, {"grade", 1}, {"deptInfoList", entries}};
}

// Demo Co: Sales (Ann, Bob), Labs (Tools (Cid), Empty (no entries)),
// Support (the filler only).
QVariantList Company() {
  return {Dept(10, "Demo Co",
               {Dept(11, "Sales", {Member(101, "Ann"), Member(102, "Bob")}),
                Dept(12, "Labs", {Dept(13, "Tools", {Member(103, "Cid")}), Dept(14, "Empty", {})}),
                Dept(15, "Support", {Filler()})})};
}

// Personal groups use the upper-case NAME and CONTACT_LIST keys; "Project" with an empty list
// builds as a plain leaf, shown as "Project" with no "*".
QVariantList Personal() {
  return {QVariantMap{{"NAME", "Friends"},
                      {"CONTACT_LIST", QVariantList{QVariantMap{{"NAME", "Erin"}}, QVariantMap{{"NAME", "Frank"}}}}},
          QVariantMap{{"NAME", "Project"}, {"CONTACT_LIST", QVariantList{}}}};
}

// "name(children...)" with "*" for a container and "+" for a tick.
std::string Shape(const ContactTreeNode& n) {
  // Marks are appended in a fixed order, name then "*" then "+", so a ticked department reads
  // "Sales*+" and a ticked person "Ann+".
  std::string s = n.representedObject().name().toStdString();
  if (n.representedObject().isContainer()) s += "*";
  if (n.representedObject().isSelectable()) s += "+";
  // A leaf gets no parentheses, which is why a department without entries ("Empty") prints exactly
  // like a person.
  if (n.isLeaf()) return s;
  s += "(";
  for (size_t i = 0; i < n.childCount(); ++i) s += (i ? " " : "") + Shape(*n.childAt(i));
  return s + ")";
}

// Pre-order depth-first search returning the first node of that name, or nullptr; callers
// dereference the result unchecked, so every click in the tables must name a node that exists.
ContactTreeNode* Find(ContactTreeNode& root, const QString& name) {
  if (root.representedObject().name() == name) return &root;
  for (size_t i = 0; i < root.childCount(); ++i) {
    if (ContactTreeNode* n = Find(*root.childAt(i), name)) return n;
  }
  return nullptr;
}

// "(no node)" marks an entry that Restore could not bind to a leaf, e.g. "Zed" or "Sales" in the
// restore table.
std::vector<std::string> Names(const InviteeChoice& c) {
  std::vector<std::string> names;
  for (const auto& e : c.entries()) {
    names.push_back(e.name.toStdString() + (e.node != nullptr ? "" : "(no node)"));
  }
  return names;
}

}  // namespace

TEST(ChoosePeopleTree, BuildsTheCompanyAndPersonalTrees) {
  // deptIds maps each department node to its id and holds no people, which the two lookups below
  // check from both sides.
  const ChoosePeopleTree company = ChoosePeopleTree_Build(Company(), true, "Contacts");
  EXPECT_EQ(Shape(*company.root),
            "Contacts*(Demo Co*(Sales*(Ann Bob) Labs*(Tools*(Cid) Empty) Support*(--------------------)))")
      << "a department without entries is a leaf like a person";
  EXPECT_EQ(company.deptIds.at(Find(*company.root, "Support")).toLongLong(), 15);
  EXPECT_EQ(company.deptIds.count(Find(*company.root, "Ann")), 0u);

  // With the company flag false the groups become containers, but no ids are recorded, since
  // personal groups never trigger member requests.
  const ChoosePeopleTree personal = ChoosePeopleTree_Build(Personal(), false, "Contacts");
  EXPECT_EQ(Shape(*personal.root), "Contacts*(Friends*(Erin Frank) Project)");
  EXPECT_TRUE(personal.deptIds.empty()) << "groups are never asked for members";
}

TEST(ChoosePeopleTree, FindsADepartmentByIdNotByName) {
  // Two departments share the name "Sales"; only id 22 holds Dan, so getting one entry with
  // nickname Dan proves the search matched the id, and 99 yields an empty optional.
  const QVariantList twins = {Dept(21, "Sales", {Filler()}), Dept(22, "Sales", {Member(201, "Dan")})};
  const auto found = ChoosePeopleTree_FindDept(twins, 22);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->value("deptInfoList").toList().size(), 1);
  EXPECT_EQ(found->value("deptInfoList").toList()[0].toMap().value("nickname").toString(), "Dan");
  EXPECT_FALSE(ChoosePeopleTree_FindDept(twins, 99).has_value());
}

TEST(InviteeChoice, TicksAndUnticks) {
  struct Row {
    const char* name;
    std::vector<const char*> clicks;
    std::vector<std::string> chosen;
    std::string shape;  // of the Demo Co subtree
  };
  const Row rows[] = {
      {"three people in the order ticked",
       {"Cid", "Ann", "Bob"},
       {"Cid", "Ann", "Bob"},
       "Demo Co*(Sales*(Ann+ Bob+) Labs*(Tools*(Cid+) Empty) Support*(--------------------))"},
      {"a department adds its two members",
       {"Sales"},
       {"Ann", "Bob"},
       "Demo Co*(Sales*+(Ann+ Bob+) Labs*(Tools*(Cid) Empty) Support*(--------------------))"},
      {"unticking the department removes both",
       {"Sales", "Sales"},
       {},
       "Demo Co*(Sales*(Ann Bob) Labs*(Tools*(Cid) Empty) Support*(--------------------))"},
      {"sub-departments, not their members",
       {"Labs"},
       {"Tools", "Empty"},
       "Demo Co*(Sales*(Ann Bob) Labs*+(Tools*+(Cid) Empty+) Support*(--------------------))"},
      {"a department without entries is an invitee",
       {"Empty"},
       {"Empty"},
       "Demo Co*(Sales*(Ann Bob) Labs*(Tools*(Cid) Empty+) Support*(--------------------))"},
      {"a member ticked twice over",
       {"Ann", "Sales"},
       {"Ann", "Ann", "Bob"},
       "Demo Co*(Sales*+(Ann+ Bob+) Labs*(Tools*(Cid) Empty) Support*(--------------------))"},
      {"unticking a member removes every entry of its name",
       {"Ann", "Sales", "Ann"},
       {"Bob"},
       "Demo Co*(Sales*+(Ann Bob+) Labs*(Tools*(Cid) Empty) Support*(--------------------))"},
  };
  // Each row builds a fresh tree and choice, so ticks from one row never leak into the next;
  // Toggle on a ticked node unticks it.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ChoosePeopleTree tree = ChoosePeopleTree_Build(Company(), true, "Contacts");
    InviteeChoice choice;
    // Ticking Sales after Ann adds Ann a second time (three entries), and unticking Ann then drops
    // both Ann entries while Sales keeps its tick.
    for (const char* click : r.clicks) choice.Toggle(*Find(*tree.root, click));
    EXPECT_EQ(Names(choice), r.chosen);
    EXPECT_EQ(Shape(*tree.root->childAt(0)), r.shape);
  }
}

// RemoveAt returns false and changes nothing past the end; removing one of Ann's two entries
// leaves her ticked because another entry still points at her node.
TEST(InviteeChoice, RemovesByPosition) {
  struct Row {
    const char* name;
    std::vector<const char*> clicks;
    size_t remove;
    bool removed;
    std::vector<std::string> chosen;
    std::string sales;
  };
  const Row rows[] = {
      {"the second row", {"Ann", "Bob", "Cid"}, 1, true, {"Ann", "Cid"}, "Sales*(Ann+ Bob)"},
      {"past the end", {"Ann"}, 3, false, {"Ann"}, "Sales*(Ann+ Bob)"},
      {"one of two entries of a node keeps its tick", {"Ann", "Sales"}, 0, true, {"Ann", "Bob"}, "Sales*+(Ann+ Bob+)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ChoosePeopleTree tree = ChoosePeopleTree_Build(Company(), true, "Contacts");
    InviteeChoice choice;
    for (const char* click : r.clicks) choice.Toggle(*Find(*tree.root, click));
    EXPECT_EQ(choice.RemoveAt(r.remove), r.removed);
    EXPECT_EQ(Names(choice), r.chosen);
    EXPECT_EQ(Shape(*Find(*tree.root, "Sales")), r.sales);
  }
}

// Restore splits the text on commas and binds each name to a leaf of that name; Sales is a
// container, so it stays unbound, and NamesText joins the names back in their restored order.
TEST(InviteeChoice, RestoresANamesText) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> chosen;
    std::string joined;
  };
  const Row rows[] = {
      {"two names", "Bob,Ann", {"Bob", "Ann"}, "Bob,Ann"},
      {"one name without a comma", "Cid", {"Cid"}, "Cid"},
      {"a name no leaf has", "Ann,Zed", {"Ann", "Zed(no node)"}, "Ann,Zed"},
      {"a department is no leaf", "Sales", {"Sales(no node)"}, "Sales"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ChoosePeopleTree tree = ChoosePeopleTree_Build(Company(), true, "Contacts");
    InviteeChoice choice;
    choice.Restore(r.text, *tree.root);
    EXPECT_EQ(Names(choice), r.chosen);
    EXPECT_EQ(choice.NamesText().toStdString(), r.joined);
    // Every entry that did bind must have ticked its node.
    for (const auto& e : choice.entries()) {
      if (e.node != nullptr) {
        EXPECT_TRUE(e.node->representedObject().isSelectable());
      }
    }
  }
  // Removing a name without a node takes it from the list alone.
  ChoosePeopleTree tree = ChoosePeopleTree_Build(Company(), true, "Contacts");
  InviteeChoice choice;
  choice.Restore("Zed,Ann", *tree.root);
  // Zed has no node, so removing it touches no tick, and Ann stays ticked.
  EXPECT_TRUE(choice.RemoveAt(0));
  EXPECT_EQ(Names(choice), std::vector<std::string>{"Ann"});
  EXPECT_TRUE(Find(*tree.root, "Ann")->representedObject().isSelectable());
}

TEST(InviteeChoice, ARebuiltTreeShowsTheChoiceTickedAgain) {
  QVariantList data = Company();
  ChoosePeopleTree tree = ChoosePeopleTree_Build(data, true, "Contacts");
  InviteeChoice choice;
  // Paths are taken before the rebuild, while Gus is still unbound, so Rebind can later resolve
  // him in the new tree.
  choice.Restore("Bob,Empty,Gus", *tree.root);  // Gus is not loaded yet
  const auto paths = choice.Paths();
  // Support's members arrive: Gus among them.
  QVariantMap co = data[0].toMap();
  QVariantList depts = co["deptInfoList"].toList();
  QVariantMap support = depts[2].toMap();
  support["deptInfoList"] = QVariantList{Filler(), Member(104, "Gus")};
  depts[2] = support;
  co["deptInfoList"] = depts;
  data[0] = co;
  // Assigning the rebuilt tree replaces every node, so entries must be rebound through the saved
  // paths and not through their old node pointers.
  tree = ChoosePeopleTree_Build(data, true, "Contacts");
  choice.Rebind(*tree.root, paths);
  EXPECT_EQ(Names(choice), (std::vector<std::string>{"Bob", "Empty", "Gus"}));
  EXPECT_EQ(Shape(*tree.root->childAt(0)),
            "Demo Co*(Sales*(Ann Bob+) Labs*(Tools*(Cid) Empty+) Support*(-------------------- Gus+))");
  // After Rebind the entry points into the new tree, at the Gus leaf that arrived with Support's
  // members.
  EXPECT_EQ(choice.entries()[2].node, Find(*tree.root, "Gus"));
}
