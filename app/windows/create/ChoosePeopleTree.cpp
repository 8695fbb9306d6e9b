/*
 * Turns the contact data, a list of maps, into a tree of ContactTreeNode rows, and answers the
 * chooser's look-ups in that tree and in the raw data. ChoosePeopleTree_Build wraps the list in a
 * root map and hands it to the recursive NodeFor, which records each company container's "id" in
 * tree.deptIds. PathOf and AtPath convert between a node and its row path, so a position taken in
 * one tree can be found again in a rebuilt one.
 */
#include "app/windows/create/ChoosePeopleTree.h"

#include <utility>

#include "app/model/DeptMemberMerge.h"

namespace {

const char* NameKey(bool company) { return company ? "name" : "NAME"; }
const char* ListKey(bool company) { return company ? "deptInfoList" : "CONTACT_LIST"; }

// The text form of a member: a missing one reads "(null)", as the service's
// other texts do when they are shown.
QString TextOf(const QVariantMap& entry, const char* key) {
  const auto it = entry.constFind(QString::fromLatin1(key));
  if (it == entry.constEnd() || it->isNull()) return QStringLiteral("(null)");
  return it->toString();
}

// Recursive. An entry whose own list is non-empty becomes a container built by the same call, and
// anything else becomes a leaf. So a department whose list is empty or missing shows as a leaf and
// gets no deptIds entry. The map key is the node's address, which stays put when the unique_ptr
// moves into its parent.
std::unique_ptr<ContactTreeNode> NodeFor(const QVariantMap& dict, bool company, ChoosePeopleTree& tree) {
  ContactNodeData data(TextOf(dict, NameKey(company)));
  auto node = std::make_unique<ContactTreeNode>(std::move(data));
  if (company && dict.contains(QStringLiteral("id"))) tree.deptIds[node.get()] = dict.value(QStringLiteral("id"));
  const QVariantList entries = dict.value(QString::fromLatin1(ListKey(company))).toList();
  for (const QVariant& item : entries) {
    const QVariantMap entry = item.toMap();
    if (!entry.value(QString::fromLatin1(ListKey(company))).toList().isEmpty()) {
      node->appendChild(NodeFor(entry, company, tree));
      continue;
    }
    QString name;
    // A company entry with a "nickname" key takes it even when its value is null, so such a leaf
    // reads "(null)" rather than falling back to "name".
    if (company && entry.contains(QStringLiteral("nickname"))) {
      name = TextOf(entry, "nickname");
    } else {
      name = TextOf(entry, NameKey(company));
    }
    ContactNodeData leaf(name);
    leaf.setContainer(false);
    node->appendChild(std::make_unique<ContactTreeNode>(std::move(leaf)));
  }
  return node;
}

}  // namespace

// The root map carries no "id", so the root never lands in deptIds.
ChoosePeopleTree ChoosePeopleTree_Build(const QVariantList& contacts, bool company, const QString& rootName) {
  QVariantMap root;
  root.insert(QString::fromLatin1(NameKey(company)), rootName);
  root.insert(QString::fromLatin1(ListKey(company)), contacts);
  ChoosePeopleTree tree;
  tree.root = NodeFor(root, company, tree);
  return tree;
}

ContactTreeNode* ChoosePeopleTree_FirstLeafNamed(ContactTreeNode& root, const QString& name) {
  if (root.isLeaf()) return root.representedObject().name() == name ? &root : nullptr;
  for (std::size_t i = 0; i < root.childCount(); ++i) {
    if (ContactTreeNode* found = ChoosePeopleTree_FirstLeafNamed(*root.childAt(i), name)) return found;
  }
  return nullptr;
}

ChooseTreePath ChoosePeopleTree_PathOf(const ContactTreeNode& node) {
  ChooseTreePath path;
  // Walks up to the parentless root, inserting each row at the front. Row 2 under row 0 of the
  // root gives {0, 2}, and the root itself gives an empty path.
  for (const ContactTreeNode* n = &node; n->parentNode() != nullptr; n = n->parentNode()) {
    path.insert(path.begin(), n->row());
  }
  return path;
}

ContactTreeNode* ChoosePeopleTree_AtPath(ContactTreeNode& root, const ChooseTreePath& path) {
  ContactTreeNode* node = &root;
  for (std::size_t row : path) {
    node = node->childAt(row);
    if (node == nullptr) return nullptr;
  }
  return node;
}

std::optional<QVariantMap> ChoosePeopleTree_FindDept(const QVariantList& contacts, qint64 id) {
  for (const QVariant& item : contacts) {
    const QVariantMap dept = item.toMap();
    if (dept.contains(QStringLiteral("username"))) continue;  // a member, not a department
    if (dept.contains(QStringLiteral("id")) && ZVApp_IdValue(dept.value(QStringLiteral("id"))) == id) return dept;
    if (auto found = ChoosePeopleTree_FindDept(dept.value(QStringLiteral("deptInfoList")).toList(), id)) return found;
  }
  return std::nullopt;
}
