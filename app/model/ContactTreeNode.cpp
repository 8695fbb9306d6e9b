/*
 * Keeps the tree's parent links: appendChild sets the child's parent before storing it, and row()
 * relies on that link to find its index by scanning.
 */
#include "app/model/ContactTreeNode.h"

#include <utility>

ContactTreeNode::ContactTreeNode(ContactNodeData data) : data_(std::move(data)) {}

ContactTreeNode* ContactTreeNode::childAt(std::size_t row) const {
  return row < children_.size() ? children_[row].get() : nullptr;
}

std::size_t ContactTreeNode::row() const {
  if (parent_ == nullptr) return 0;
  for (std::size_t i = 0; i < parent_->children_.size(); ++i) {
    if (parent_->children_[i].get() == this) return i;
  }
  return 0;
}

ContactTreeNode* ContactTreeNode::appendChild(std::unique_ptr<ContactTreeNode> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}
