// The tree node: children owned in order, each knowing its parent and row.
#include <gtest/gtest.h>

#include <memory>

#include "app/model/ContactTreeNode.h"
#include "app/model/ContectOutlineView.h"

namespace {

// appendChild takes the child over and returns a plain pointer to it. childAt past the end gives
// nullptr, and row is the index within the parent, so Design is 1.
TEST(ContactTreeNode, HoldsChildrenInOrderWithTheirParent) {
  ContactTreeNode root(ContactNodeData("Company"));
  ContactTreeNode* sales = root.appendChild(std::make_unique<ContactTreeNode>(ContactNodeData("Sales")));
  ContactTreeNode* design = root.appendChild(std::make_unique<ContactTreeNode>(ContactNodeData("Design")));
  ContactTreeNode* anna = sales->appendChild(std::make_unique<ContactTreeNode>(ContactNodeData("Anna")));

  EXPECT_EQ(root.childCount(), 2u);
  EXPECT_EQ(root.childAt(0), sales);
  EXPECT_EQ(root.childAt(1), design);
  EXPECT_EQ(root.childAt(2), nullptr);
  EXPECT_EQ(design->row(), 1u);
  EXPECT_EQ(anna->parentNode(), sales);
  EXPECT_EQ(sales->parentNode(), &root);
  EXPECT_EQ(root.parentNode(), nullptr);
  EXPECT_TRUE(anna->isLeaf());
  EXPECT_FALSE(sales->isLeaf());
  EXPECT_EQ(anna->representedObject().name(), "Anna");
  // representedObject gives a reference to the stored data, so a change made through anna shows
  // through sales->childAt(0).
  anna->representedObject().setSelectable(true);
  EXPECT_TRUE(sales->childAt(0)->representedObject().isSelectable());
}

// The view is only checked to be a QTreeView, through qobject_cast.
TEST(ContectOutlineView, IsAPlainTreeView) {
  ContectOutlineView view;
  EXPECT_NE(qobject_cast<QTreeView*>(&view), nullptr);
}

}  // namespace
