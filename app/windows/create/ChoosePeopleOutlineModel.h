// The invitee chooser's outline: the tree of ChoosePeopleTree as a Qt item
// model with the columns "name" (the node data's name) and "check" (its
// tick, a check box).  A click on a check box does not change the tick
// here: it is reported with checkClicked, and the chooser changes the
// choice and calls reloadData.
//
// GUI thread only.
#pragma once

#include <QAbstractItemModel>

#include "app/windows/create/ChoosePeopleTree.h"

class ChoosePeopleOutlineModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { kName = 0, kCheck = 1 };

  explicit ChoosePeopleOutlineModel(QObject* parent = nullptr);
  ~ChoosePeopleOutlineModel() override;

  // Shows a new tree (the views lose their expanded rows and selection).
  void setTree(ChoosePeopleTree tree);
  const ChoosePeopleTree& tree() const { return tree_; }
  // Null for the invisible root's index.
  ContactTreeNode* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOf(const ContactTreeNode* node, int column = kName) const;
  // Every row shown again, rows and expansion kept.
  void reloadData();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  void checkClicked(ContactTreeNode* node);

 private:
  void ChangedBelow(const QModelIndex& parent);

  ChoosePeopleTree tree_;
};
