/*
 * Shows the shared contact data as a tree of Nodes built lazily, each holding only its row path
 * into shown_, a copy of the data; every read walks that path again. A node's children are made
 * the first time the view asks for its row count or an index under it. For a company login,
 * canFetchMore and fetchMore ask for a department's members through membersWanted, tracked in
 * inFlight_, loaded_ and failed_; addSubContact merges the answer, and syncRows adds rows for what
 * was appended, or resets the model when a list shrank.
 */
#include "app/windows/contacts/ContactOutlineModel.h"

#include <QSize>

#include "app/model/DeptMemberMerge.h"
#include "app/windows/contacts/ContactData.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The height of every row; the width -1 in the size hint leaves the width to the view.
constexpr int kRowHeight = 20;

// Only an exact QVariantMap counts; any other value is treated as a leaf with no fields.
bool isMap(const QVariant& v) { return v.metaType().id() == QMetaType::QVariantMap; }

}  // namespace

ContactOutlineModel::ContactOutlineModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

ContactOutlineModel::~ContactOutlineModel() = default;

void ContactOutlineModel::setContactData(SharedContactList data, int logInStyle) {
  beginResetModel();
  data_ = std::move(data);
  // A null list shows no rows.
  shown_ = data_ ? *data_ : QVariantList();
  logInStyle_ = logInStyle;
  // Dropping every node invalidates every index; it happens inside the reset, which tells views to
  // drop their indexes.
  root_ = std::make_unique<Node>();
  // A refresh brings a tree without members: its departments are asked
  // anew.  Requests under way still end (their answers merge into the new
  // data).
  loaded_.clear();
  failed_.clear();
  endResetModel();
}

QVariant ContactOutlineModel::itemAt(const QModelIndex& index) const {
  const Node* node = nodeOf(index);
  if (node == nullptr || node == root_.get()) return {};
  return entryAt(node->path);
}

QVariant ContactOutlineModel::entryAt(const QList<int>& path) const {
  if (path.isEmpty()) return {};
  const QString key = childListKey(logInStyle_);
  // Each step goes one level down through the login style's child list, e.g. path [2, 0] reads
  // shown_[2], then row 0 of its child list.
  QVariantList list = shown_;
  for (qsizetype i = 0; i < path.size(); ++i) {
    const int row = path[i];
    if (row < 0 || row >= list.size()) return {};
    // The last step returns the entry whatever its type; only the steps above it must be maps.
    if (i + 1 == path.size()) return list[row];
    if (!isMap(list[row])) return {};
    list = list[row].toMap().value(key).toList();
  }
  return {};
}

int ContactOutlineModel::childCountInData(const Node& node) const {
  // An unknown login style shows no rows at all, not even at the top level.
  if (logInStyle_ != kCompanyLogIn && logInStyle_ != kPersonalLogIn) return 0;
  if (&node == root_.get()) return static_cast<int>(shown_.size());
  const QVariant entry = entryAt(node.path);
  if (!isMap(entry)) return 0;
  return static_cast<int>(entry.toMap().value(childListKey(logInStyle_)).toList().size());
}

void ContactOutlineModel::appendChildren(Node& node, int from, int to) const {
  for (int row = from; row < to; ++row) {
    auto child = std::make_unique<Node>();
    child->parent = &node;
    // Row and path let indexOf and entryAt find the entry again; a parent at [1] gives its row 3
    // the path [1, 3].
    child->row = row;
    child->path = node.path;
    child->path.append(row);
    node.children.push_back(std::move(child));
  }
}

void ContactOutlineModel::build(Node& node) const {
  // Built once; later growth reaches a node only through syncNode.
  if (node.built) return;
  node.built = true;
  appendChildren(node, 0, childCountInData(node));
}

ContactOutlineModel::Node* ContactOutlineModel::nodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return root_.get();
  if (index.model() != this) return nullptr;
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex ContactOutlineModel::indexOf(Node& node) const {
  if (&node == root_.get()) return {};
  return createIndex(node.row, 0, &node);
}

QModelIndex ContactOutlineModel::index(int row, int column, const QModelIndex& parent) const {
  Node* node = nodeOf(parent);
  if (node == nullptr || column != 0 || row < 0) return {};
  build(*node);
  if (row >= static_cast<int>(node->children.size())) return {};
  // The internal pointer is the child Node, owned by root_ and valid until the next reset.
  return createIndex(row, 0, node->children[static_cast<size_t>(row)].get());
}

QModelIndex ContactOutlineModel::parent(const QModelIndex& child) const {
  Node* node = nodeOf(child);
  if (node == nullptr || node == root_.get() || node->parent == nullptr) return {};
  return indexOf(*node->parent);
}

int ContactOutlineModel::rowCount(const QModelIndex& parent) const {
  Node* node = nodeOf(parent);
  // Only column 0 has children, as Qt's tree models expect.
  if (node == nullptr || parent.column() > 0) return 0;
  build(*node);
  return static_cast<int>(node->children.size());
}

int ContactOutlineModel::columnCount(const QModelIndex&) const { return 1; }

bool ContactOutlineModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return rowCount(parent) > 0;
  // A row can be opened by what it is, not by how many children it has
  // yet: a group by "GRADE", a department by "grade".
  const QVariant item = itemAt(parent);
  if (!isMap(item)) return false;
  const QVariantMap map = item.toMap();
  // An entry with an empty child list still gets an expander, so that opening it lets the view
  // call fetchMore.
  if (logInStyle_ == kPersonalLogIn) return map.contains("GRADE");
  if (logInStyle_ == kCompanyLogIn) return map.contains("grade");
  return false;
}

QVariant ContactOutlineModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::SizeHintRole) return QSize(-1, kRowHeight);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const QVariant item = itemAt(index);
  if (!isMap(item)) return {};
  const QVariantMap map = item.toMap();
  if (logInStyle_ == kPersonalLogIn) return map.value("NAME").toString();
  // Members carry "nickname"; departments and the filler show "name".
  if (logInStyle_ == kCompanyLogIn) return map.value(map.contains("nickname") ? "nickname" : "name").toString();
  return {};
}

Qt::ItemFlags ContactOutlineModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

std::optional<qint64> ContactOutlineModel::wantedDept(const QModelIndex& parent) const {
  if (logInStyle_ != kCompanyLogIn || !parent.isValid()) return std::nullopt;
  const QVariant item = itemAt(parent);
  if (!isMap(item)) return std::nullopt;
  const QVariantMap dept = item.toMap();
  // Members and the filler have no children to list; a department without
  // an id cannot be asked for.
  if (!dept.contains("grade") || !dept.contains("id") || idText(dept.value("id")).isEmpty()) return std::nullopt;
  // Members already in the data (merged earlier or part of a search result) need no request.
  if (ZVApp_DeptHasMembers(dept)) return std::nullopt;
  const qint64 id = ZVApp_IdValue(dept.value("id"));
  // Each department is asked at most once at a time; a failed one waits for expansionChanged to
  // clear its mark.
  if (loaded_.count(id) != 0 || inFlight_.count(id) != 0 || failed_.count(id) != 0) return std::nullopt;
  return id;
}

bool ContactOutlineModel::canFetchMore(const QModelIndex& parent) const { return wantedDept(parent).has_value(); }

void ContactOutlineModel::fetchMore(const QModelIndex& parent) {
  const std::optional<qint64> id = wantedDept(parent);
  if (!id) return;
  // Marked before the signal, so canFetchMore is already false should the view ask again, and an
  // answer handled at once finds the id in flight.
  inFlight_.insert(*id);
  ZVLog_Printf(0, "ContactOutline: asking the members of department %lld", static_cast<long long>(*id));
  emit membersWanted(*id);
}

void ContactOutlineModel::addSubContact(qint64 deptId, const QVariantList& members) {
  inFlight_.erase(deptId);
  failed_.erase(deptId);
  // Even an empty answer marks the department loaded, including one whose request began before a
  // reset.
  loaded_.insert(deptId);
  if (!data_) return;
  ZVApp_MergeDeptMembers(*data_, deptId, members);
  syncRows();
}

void ContactOutlineModel::membersRequestEnded(qint64 deptId) {
  // Only a request still in flight turns into a failure; e.g. membersRequestEnded(7) after
  // addSubContact(7) finds nothing to erase, and 7 stays loaded.
  if (inFlight_.erase(deptId) != 0) failed_.insert(deptId);
}

void ContactOutlineModel::expansionChanged(const QModelIndex& index, bool expanded) {
  const QVariant item = itemAt(index);
  if (!isMap(item) || !item.toMap().contains("id")) return;
  // Opening or closing clears the failure mark; only opening asks at once.
  if (failed_.erase(ZVApp_IdValue(item.toMap().value("id"))) == 0) return;
  if (expanded && canFetchMore(index)) fetchMore(index);
}

void ContactOutlineModel::syncRows() {
  // The new copy comes first, so the node counts below read the grown data.
  shown_ = data_ ? *data_ : QVariantList();
  if (!syncNode(*root_)) {
    beginResetModel();
    root_ = std::make_unique<Node>();
    endResetModel();
  }
}

bool ContactOutlineModel::syncNode(Node& node) {
  // A node never built has no rows to update; it reads the data when first built.
  if (!node.built) return true;
  const int known = static_cast<int>(node.children.size());
  const int now = childCountInData(node);
  // Rows can only be appended, which assumes existing entries keep their places; a shorter list
  // makes syncRows reset the whole model.
  if (now < known) return false;
  if (now > known) {
    // E.g. 2 known rows and 5 in the data insert rows 2 to 4.
    beginInsertRows(indexOf(node), known, now - 1);
    appendChildren(node, known, now);
    endInsertRows();
  }
  for (auto& child : node.children) {
    if (!syncNode(*child)) return false;
  }
  return true;
}
