// One node of the tree of people and groups: its ContactNodeData, its
// parent and its children, which it owns.  The people chooser builds the
// tree from the department list or the contact groups and shows it.
//
// GUI thread only.  A node's parent outlives it (the parent owns it).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "app/model/ContactNodeData.h"

class ContactTreeNode {
 public:
  explicit ContactTreeNode(ContactNodeData data = ContactNodeData());
  ContactTreeNode(const ContactTreeNode&) = delete;
  ContactTreeNode& operator=(const ContactTreeNode&) = delete;

  [[nodiscard]] ContactNodeData& representedObject() { return data_; }
  [[nodiscard]] const ContactNodeData& representedObject() const { return data_; }
  [[nodiscard]] ContactTreeNode* parentNode() const { return parent_; }
  [[nodiscard]] std::size_t childCount() const { return children_.size(); }
  // Null past the last child.
  [[nodiscard]] ContactTreeNode* childAt(std::size_t row) const;
  // The child's row under its parent; 0 for the root.
  [[nodiscard]] std::size_t row() const;
  [[nodiscard]] bool isLeaf() const { return children_.empty(); }

  // Takes the child over, appended last; returns it.
  ContactTreeNode* appendChild(std::unique_ptr<ContactTreeNode> child);

 private:
  ContactNodeData data_;
  ContactTreeNode* parent_ = nullptr;
  std::vector<std::unique_ptr<ContactTreeNode>> children_;
};
