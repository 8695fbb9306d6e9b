// The invitee chooser's tree: built from the user's contact data (a
// company's departments with their members, or a personal user's contact
// groups with their contacts) and the look-ups the chooser makes in it and
// in the data.
//
// Contact data: a list of maps.  Company: "id", "name", "deptInfoList" (the
// sub-departments and, once loaded, the members, recognised by
// "username" and shown by "nickname").  Personal: "NAME", "CONTACT_LIST".
//
// GUI thread only (the tree's node data); pure functions otherwise.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/model/ContactTreeNode.h"

struct ChoosePeopleTree {
  std::unique_ptr<ContactTreeNode> root;
  // The id of the department each expandable node was built from, so a
  // member request names that department even when another one shares its
  // name.  Personal users' groups have none.
  std::map<const ContactTreeNode*, QVariant> deptIds;
};

// A row's position: the child rows from the root down.
using ChooseTreePath = std::vector<std::size_t>;

// rootName heads the tree (the localised "Contacts").  An entry whose list
// holds at least one entry becomes a container node built the same way;
// any other entry a leaf named by "nickname" (company, when present), else
// by the text of "name" (company) or "NAME" (personal).
ChoosePeopleTree ChoosePeopleTree_Build(const QVariantList& contacts, bool company, const QString& rootName);

// Depth first, in row order: the first node without children named so.
ContactTreeNode* ChoosePeopleTree_FirstLeafNamed(ContactTreeNode& root, const QString& name);
ChooseTreePath ChoosePeopleTree_PathOf(const ContactTreeNode& node);
// Null when the path leads nowhere.
ContactTreeNode* ChoosePeopleTree_AtPath(ContactTreeNode& root, const ChooseTreePath& path);

// The department with this id (compared as integers), depth first in list
// order; nullopt when none.
std::optional<QVariantMap> ChoosePeopleTree_FindDept(const QVariantList& contacts, qint64 id);
