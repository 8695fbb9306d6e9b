// The contact data as the contact outline reads it: the personal user's
// contact groups ("ID", "NAME", "GRADE", "CONTACT_LIST" of contacts with
// "ID", "NAME", "MPHONE", "MEMO") or the company's department tree ("id",
// "name", "grade", "deptInfoList" of sub-departments, the filler entry and
// members with "id", "username", "nickname", "mphone", "mail",
// "truename"), with the rules the outline and its pane apply to it and the
// conversion of the web answers that carry it.
//
// Pure functions; the GUI thread, where the data lives.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class ZVUMXAnswer;

// How the user signed in: the two kinds the contact data comes in.
inline constexpr int kCompanyLogIn = 0;
inline constexpr int kPersonalLogIn = 1;

// The name of the filler entry: 20 hyphens.
QString fillerName();
// A new filler entry: "name" fillerName(), "id", "orgId" and "pid" empty.
QVariantMap fillerEntry();

// Gives every leaf department (empty "deptInfoList") one filler entry, so
// that the outline lists its children, and so asks for its members, when
// the user opens it.  A department that has entries is descended into;
// entries without a "deptInfoList" (members, fillers) are left alone, so a
// second run adds nothing.
void addZeroInDeptInfoList(QVariantList& depts);

// The list of children of an entry: "deptInfoList" for a company user,
// "CONTACT_LIST" for a personal user.
QString childListKey(int logInStyle);

// What the contact pane shows for an outline entry (the pane's
// `contactOrGroup`): 1 a contact or member; 0 a group, department or
// filler; 2 one of a personal user's two fixed groups; nullopt when the
// entry is not a map or logInStyle is neither kind.
std::optional<int> contactOrGroupFor(int logInStyle, const QVariant& item);

// An id's text as the requests carry it: the whole decimal number, or the
// text as the service sent it.
QString idText(const QVariant& id);

// The group ("ID" text) whose "CONTACT_LIST" holds the contact whose "ID"
// text is contactId; the last such group when several do; nullopt when no
// group does or the group's id is "0".
std::optional<QString> getTheGroupsID(const QVariantList& groups, const QString& contactId);

// The contacts of group (a personal user's group entry) that no other
// group of groups holds, in the group's order: those that would be left in
// no group, out of the user's reach, were the group removed alone.
QVariantList contactsOnlyIn(const QVariantList& groups, const QVariantMap& group);

// The "contacts" of a contact-list answer as outline data.
QVariantList contactGroupsFromAnswer(const ZVUMXAnswer& answer);
// The "userInfoList" of a department-members answer as member entries.
QVariantList membersFromAnswer(const ZVUMXAnswer& answer);

// A department-members answer as the pane takes it (read off the GUI
// thread): taken when the request succeeded with "200" and the answer
// keeps the web lists' bounds (at most kWebListMaxEntries members, no text
// over kWebTextMaxChars); refused whole otherwise, as no outline could
// show it.  Any thread.
struct DeptMembersRead {
  bool taken = false;
  qint64 dept = 0;
  QVariantList members;
  const char* refusal = nullptr;  // why a "200" answer was not taken
};
DeptMembersRead readDeptMembers(uint32_t code, const ZVUMXAnswer& answer);
