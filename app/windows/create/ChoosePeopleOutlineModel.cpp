/*
 * Presents ChoosePeopleTree as a two-column item model whose indexes carry the ContactTreeNode
 * pointer itself, so index and parent walk the tree without lookup tables. setTree swaps the whole
 * tree under a model reset, while reloadData only signals changes so views keep their rows. Tick
 * clicks pass through setData to the chooser instead of being stored.
 */
#include "app/windows/create/ChoosePeopleOutlineModel.h"

#include <utility>

#include <QSize>

#include "app/AppText.h"

ChoosePeopleOutlineModel::ChoosePeopleOutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

ChoosePeopleOutlineModel::~ChoosePeopleOutlineModel() = default;

void ChoosePeopleOutlineModel::setTree(ChoosePeopleTree tree) {
  beginResetModel();
  tree_ = std::move(tree);
  endResetModel();
}

// The internal pointer is the node that index or indexOf put there with createIndex.
ContactTreeNode* ChoosePeopleOutlineModel::nodeAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return static_cast<ContactTreeNode*>(index.internalPointer());
}

// The root has no parent and is the invisible top, so it maps to the invalid index; row() is the
// node's place among its siblings.
QModelIndex ChoosePeopleOutlineModel::indexOf(const ContactTreeNode* node, int column) const {
  if (node == nullptr || node->parentNode() == nullptr) return {};
  return createIndex(static_cast<int>(node->row()), column, const_cast<ContactTreeNode*>(node));
}

void ChoosePeopleOutlineModel::reloadData() { ChangedBelow({}); }

// Visits every node, expanded or not, emitting one dataChanged per level across both columns; e.g.
// a root with 3 groups of 2 members emits 4 signals, and each member's call stops at rows == 0.
void ChoosePeopleOutlineModel::ChangedBelow(const QModelIndex& parent) {
  const int rows = rowCount(parent);
  if (rows == 0) return;
  emit dataChanged(index(0, kName, parent), index(rows - 1, kCheck, parent));
  for (int r = 0; r < rows; ++r) ChangedBelow(index(r, kName, parent));
}

QModelIndex ChoosePeopleOutlineModel::index(int row, int column, const QModelIndex& parent) const {
  // Only columns 0 and 1 exist, matching columnCount's 2.
  if (row < 0 || column < 0 || column > kCheck) return {};
  ContactTreeNode* owner = parent.isValid() ? nodeAt(parent) : tree_.root.get();
  if (owner == nullptr) return {};
  ContactTreeNode* child = owner->childAt(static_cast<std::size_t>(row));
  // A row past the end yields a null child and so an invalid index.
  return child != nullptr ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex ChoosePeopleOutlineModel::parent(const QModelIndex& child) const {
  const ContactTreeNode* node = nodeAt(child);
  if (node == nullptr) return {};
  // Parents are always reported in the name column.
  return indexOf(node->parentNode());
}

int ChoosePeopleOutlineModel::rowCount(const QModelIndex& parent) const {
  // Only name-column cells own children, so check cells never expand.
  if (parent.isValid() && parent.column() != kName) return 0;
  const ContactTreeNode* owner = parent.isValid() ? nodeAt(parent) : tree_.root.get();
  return owner != nullptr ? static_cast<int>(owner->childCount()) : 0;
}

int ChoosePeopleOutlineModel::columnCount(const QModelIndex&) const { return 2; }

bool ChoosePeopleOutlineModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return tree_.root != nullptr && !tree_.root->isLeaf();
  // Expandable exactly when the node data says it is a container.
  const ContactTreeNode* node = nodeAt(parent);
  // Uses isContainer, not childCount, so a container with no children still shows an expander.
  return parent.column() == kName && node != nullptr && node->representedObject().isContainer();
}

QVariant ChoosePeopleOutlineModel::data(const QModelIndex& index, int role) const {
  const ContactTreeNode* node = nodeAt(index);
  if (node == nullptr) return {};
  if (index.column() == kName && (role == Qt::DisplayRole || role == Qt::EditRole)) {
    return node->representedObject().name();
  }
  if (index.column() == kCheck && role == Qt::CheckStateRole) {
    // The tick mirrors isSelectable; there is no separate checked flag.
    return node->representedObject().isSelectable() ? Qt::Checked : Qt::Unchecked;
  }
  // Every column gets 20-pixel rows; -1 leaves the width to the view.
  if (role == Qt::SizeHintRole) return QSize(-1, 20);
  return {};
}

bool ChoosePeopleOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  ContactTreeNode* node = nodeAt(index);
  if (node == nullptr) return false;
  if (index.column() == kName && role == Qt::EditRole) {
    node->representedObject().setName(value.toString());
    emit dataChanged(index, index);
    return true;
  }
  // Nothing is written; returning true marks the click handled while the chooser changes the
  // choice.
  if (index.column() == kCheck && role == Qt::CheckStateRole) {
    emit checkClicked(node);
    return true;
  }
  return false;
}

Qt::ItemFlags ChoosePeopleOutlineModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Without ItemIsEditable, names change only when code calls setData.
  if (index.column() == kCheck) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant ChoosePeopleOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kName) return CodeText("name");
  if (section == kCheck) return CodeText("check");
  return {};
}
