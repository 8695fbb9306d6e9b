// The invitee chooser's choice: one list of the chosen names, each with the
// outline node it was ticked on (or none), so that a name and its node can
// never come apart.  The names keep the order in which they were chosen; a
// name may be chosen twice.  A node's tick is its node data's selectable
// flag.
//
// GUI thread only.  The nodes belong to the chooser's tree; after the tree
// is built anew, Rebind points the entries at the new nodes before any
// other call.
#pragma once

#include <cstddef>
#include <vector>

#include <QString>

#include "app/windows/create/ChoosePeopleTree.h"

class InviteeChoice {
 public:
  struct Entry {
    QString name;
    ContactTreeNode* node = nullptr;
  };

  // The check box of a row was clicked.  Ticked before: the row's children
  // (one level down), or the row itself when it has none, are unticked and
  // every entry of their names leaves the list.  Not ticked: they are
  // ticked and appended.  Then the row's own tick flips.
  void Toggle(ContactTreeNode& row);
  // A row of the chosen list was selected: its node is unticked and the
  // entry removed.  False when there is no such row.
  bool RemoveAt(std::size_t index);
  // The names text handed in ("A,B"): one entry per name in the text's
  // order, each on the first leaf of that name, ticked; a name no leaf has
  // is kept without a node.
  void Restore(const QString& namesText, ContactTreeNode& root);

  // Before the tree is built anew: where each entry's node is.
  [[nodiscard]] std::vector<ChooseTreePath> Paths() const;
  // After: each entry takes the node at its old place when that node still
  // has its name, else the first leaf of its name, else none; the nodes
  // taken are ticked.
  void Rebind(ContactTreeNode& root, const std::vector<ChooseTreePath>& paths);

  // The names in order joined with ","; empty when none.
  [[nodiscard]] QString NamesText() const;
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  void RemoveName(const QString& name);

  std::vector<Entry> entries_;
};
