/*
 * Converts web answers into QVariant maps and lists and answers questions about contact groups and
 * department trees. contactGroupsFromAnswer and membersFromAnswer copy each answer entry into a
 * map and leave out text members the reader reported as absent; readDeptMembers checks the size
 * limits before doing the latter. idText turns ids held as string, byte array or number into text,
 * so ids from different sources compare equal. addZeroInDeptInfoList puts a filler entry into
 * every empty child list of a department tree.
 */
#include "app/windows/contacts/ContactData.h"

#include <QSet>

#include "app/model/DeptMemberMerge.h"
#include "app/model/WebLoginFlow.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

const QString kDeptInfoList = QStringLiteral("deptInfoList");
const QString kContactList = QStringLiteral("CONTACT_LIST");
// The answer reader's text for a member the answer lacks.
constexpr const char* kAbsent = "(null)";

// Only an exact QVariantMap counts; a QVariantHash or other convertible type is skipped by every
// caller.
bool isMap(const QVariant& v) { return v.metaType().id() == QMetaType::QVariantMap; }

void addZero(QVariantList& depts, int depth) {
  // Deeper than any organisation: malformed data, left as it is.
  constexpr int kMaxDepth = 256;
  if (depth > kMaxDepth) return;
  for (QVariant& entry : depts) {
    if (!isMap(entry)) continue;
    // toMap returns a copy, so each changed department is written back into the list through
    // entry.
    QVariantMap dept = entry.toMap();
    // Members and fillers have no list of their own.
    if (!dept.contains(kDeptInfoList)) continue;
    QVariantList children = dept.value(kDeptInfoList).toList();
    // Only leaves get a filler: a non-empty list is recursed into instead, down to a depth of 256.
    if (children.isEmpty()) {
      children.append(fillerEntry());
    } else {
      addZero(children, depth + 1);
    }
    dept.insert(kDeptInfoList, children);
    entry = dept;
  }
}

void putText(QVariantMap& map, const char* key, const std::string& text) {
  // The key is left out entirely, so a missing member differs from an empty string.
  if (text != kAbsent) map.insert(QString::fromLatin1(key), QString::fromStdString(text));
}

}  // namespace

// Twenty hyphens; contactOrGroupFor recognises company-login filler items by this exact nickname.
QString fillerName() { return QString(20, u'-'); }

QVariantMap fillerEntry() {
  return {{"name", fillerName()}, {"id", QString()}, {"orgId", QString()}, {"pid", QString()}};
}

void addZeroInDeptInfoList(QVariantList& depts) { addZero(depts, 0); }

QString childListKey(int logInStyle) { return logInStyle == kPersonalLogIn ? kContactList : kDeptInfoList; }

std::optional<int> contactOrGroupFor(int logInStyle, const QVariant& item) {
  if (!isMap(item)) return std::nullopt;
  const QVariantMap map = item.toMap();
  if (logInStyle == kPersonalLogIn) {
    // Personal login: an item without GRADE gives 1, GRADE 9998 or 9999 gives 2, any other grade
    // gives 0. Company login: no nickname or the filler's nickname gives 0, otherwise 1. Non-maps
    // and other styles give nullopt.
    if (!map.contains("GRADE")) return 1;
    const qint64 grade = ZVApp_IdValue(map.value("GRADE"));
    return grade == 9998 || grade == 9999 ? 2 : 0;
  }
  if (logInStyle == kCompanyLogIn) {
    if (!map.contains("nickname")) return 0;
    return map.value("nickname").toString() == fillerName() ? 0 : 1;
  }
  return std::nullopt;
}

QString idText(const QVariant& id) {
  switch (id.metaType().id()) {
    case QMetaType::QString:
      return id.toString();
    case QMetaType::QByteArray:
      return QString::fromUtf8(id.toByteArray());
    default:
      return id.isValid() ? QString::number(ZVApp_IdValue(id)) : QString();
  }
}

std::optional<QString> getTheGroupsID(const QVariantList& groups, const QString& contactId) {
  std::optional<QString> found;
  for (const QVariant& g : groups) {
    if (!isMap(g)) continue;
    const QVariantMap group = g.toMap();
    for (const QVariant& c : group.value(kContactList).toList()) {
      // The last group holding the contact wins; if that is group "0", the result is nullopt even
      // when an earlier group also holds it.
      if (isMap(c) && idText(c.toMap().value("ID")) == contactId) found = idText(group.value("ID"));
    }
  }
  if (found && *found == QLatin1String("0")) return std::nullopt;
  return found;
}

QVariantList contactsOnlyIn(const QVariantList& groups, const QVariantMap& group) {
  const QString gid = idText(group.value("ID"));
  QSet<QString> elsewhere;
  for (const QVariant& g : groups) {
    if (!isMap(g) || idText(g.toMap().value("ID")) == gid) continue;
    for (const QVariant& c : g.toMap().value(kContactList).toList()) {
      if (isMap(c)) elsewhere.insert(idText(c.toMap().value("ID")));
    }
  }
  QVariantList only;
  for (const QVariant& c : group.value(kContactList).toList()) {
    // Duplicates inside the group itself are kept; only ids found in other groups are dropped.
    if (isMap(c) && !elsewhere.contains(idText(c.toMap().value("ID")))) only.append(c);
  }
  return only;
}

QVariantList contactGroupsFromAnswer(const ZVUMXAnswer& answer) {
  QVariantList groups;
  for (const ZVUMXContactGroup& g : answer.ContactGroups()) {
    QVariantList contacts;
    for (const ZVUMXContact& c : g.CONTACT_LIST) {
      QVariantMap contact{{"ID", qlonglong(c.ID)}};
      putText(contact, "NAME", c.NAME);
      putText(contact, "MPHONE", c.MPHONE);
      // When has_memo is set, MEMO is always present, as an empty string if the reader reported it
      // absent.
      if (c.has_memo) contact.insert("MEMO", c.MEMO == kAbsent ? QString() : QString::fromStdString(c.MEMO));
      contacts.append(contact);
    }
    QVariantMap group{{"ID", qlonglong(g.ID)}, {"GRADE", qlonglong(g.GRADE)}, {"CONTACT_LIST", contacts}};
    putText(group, "NAME", g.NAME);
    groups.append(group);
  }
  return groups;
}

QVariantList membersFromAnswer(const ZVUMXAnswer& answer) {
  QVariantList members;
  for (const ZVUMXPerson& p : answer.Persons()) {
    // Every entry of the list is a member: "username" marks it as one even
    // when the service left the name out.
    QVariantMap member{
        {"id", qlonglong(p.id)},
        {"username", p.has_username && p.username != kAbsent ? QString::fromStdString(p.username) : QString()}};
    putText(member, "nickname", p.nickname);
    putText(member, "name", p.name);
    putText(member, "mphone", p.mphone);
    putText(member, "mail", p.mail);
    putText(member, "truename", p.truename);
    members.append(member);
  }
  return members;
}

DeptMembersRead readDeptMembers(uint32_t code, const ZVUMXAnswer& answer) {
  DeptMembersRead read;
  if (code != 0 || !answer.Is("200")) return read;
  const std::vector<ZVUMXPerson> persons = answer.Persons();
  // The count is checked before any conversion; a refusal leaves taken false and members empty.
  if (std::ssize(persons) > kWebListMaxEntries) {
    read.refusal = "too many members";
    return read;
  }
  for (const ZVUMXPerson& p : persons) {
    for (const std::string* text : {&p.username, &p.nickname, &p.name, &p.mphone, &p.mail, &p.truename}) {
      // The limit is checked against std::string sizes, which are UTF-8 bytes rather than
      // characters.
      if (std::ssize(*text) > kWebTextMaxChars) {
        read.refusal = "a text too long";
        return read;
      }
    }
  }
  read.taken = true;
  read.dept = answer.Number("deptId");
  read.members = membersFromAnswer(answer);
  return read;
}
