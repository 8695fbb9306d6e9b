/*
 * Keeps entries_ as the one list of chosen names, each paired with the node it was ticked on.
 * Toggle, RemoveAt and Restore change the list from the chooser's clicks and from a handed-in
 * names text, and SetTick writes each node's tick so the outline shows the same choice. Paths is
 * read on the old tree and Rebind applied on the new one, in the same entry order, to carry the
 * choice across a rebuild. NamesText turns the list back into the chooser's result.
 */
#include "app/windows/create/InviteeChoice.h"

#include <algorithm>

namespace {

void SetTick(ContactTreeNode* node, bool ticked) {
  // A null node stands for a name that no leaf has; such an entry simply has nothing to tick.
  if (node != nullptr) node->representedObject().setSelectable(ticked);
}

}  // namespace

void InviteeChoice::Toggle(ContactTreeNode& row) {
  // The row's tick is read before anything changes, so a group whose children A and B are both
  // unticked gets A and B appended and then is ticked itself.
  const bool before = row.representedObject().isSelectable();
  std::vector<ContactTreeNode*> targets;
  if (row.isLeaf()) {
    targets.push_back(&row);
  } else {
    for (std::size_t i = 0; i < row.childCount(); ++i) targets.push_back(row.childAt(i));
  }
  for (ContactTreeNode* target : targets) {
    if (before) {
      SetTick(target, false);
      // Unticking removes every entry with this name, including any chosen twice.
      RemoveName(target->representedObject().name());
    } else {
      SetTick(target, true);
      entries_.push_back({target->representedObject().name(), target});
    }
  }
  SetTick(&row, !before);
}

void InviteeChoice::RemoveName(const QString& name) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->name == name) {
      SetTick(it->node, false);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool InviteeChoice::RemoveAt(std::size_t index) {
  if (index >= entries_.size()) return false;
  ContactTreeNode* node = entries_[index].node;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  // The same node may stand for another entry of the same name: it stays
  // ticked then.
  const bool still = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.node == node; });
  if (!still) SetTick(node, false);
  return true;
}

void InviteeChoice::Restore(const QString& namesText, ContactTreeNode& root) {
  entries_.clear();
  for (const QString& name : namesText.split(QLatin1Char(','))) {
    ContactTreeNode* node = ChoosePeopleTree_FirstLeafNamed(root, name);
    SetTick(node, true);
    entries_.push_back({name, node});
  }
}

std::vector<ChooseTreePath> InviteeChoice::Paths() const {
  std::vector<ChooseTreePath> paths;
  paths.reserve(entries_.size());
  for (const Entry& e : entries_)
    paths.push_back(e.node != nullptr ? ChoosePeopleTree_PathOf(*e.node) : ChooseTreePath{});
  return paths;
}

void InviteeChoice::Rebind(ContactTreeNode& root, const std::vector<ChooseTreePath>& paths) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    ContactTreeNode* node = nullptr;
    // An empty path stands for an entry that had no node; it goes straight to the search by name.
    if (i < paths.size() && !paths[i].empty()) {
      node = ChoosePeopleTree_AtPath(root, paths[i]);
      // A node at the old place that now carries another name is not taken.
      if (node != nullptr && node->representedObject().name() != e.name) node = nullptr;
    }
    if (node == nullptr) node = ChoosePeopleTree_FirstLeafNamed(root, e.name);
    e.node = node;
    SetTick(node, true);
  }
}

QString InviteeChoice::NamesText() const {
  QStringList names;
  for (const Entry& e : entries_) names.push_back(e.name);
  return names.join(QLatin1Char(','));
}
