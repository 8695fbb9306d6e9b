/*
 * Merges department members into a nested department tree. ZVApp_MergeDeptMembers starts a
 * recursive walk that matches departments by the ZVApp_IdValue of their id, appends member maps
 * that pass a duplicate check, and stops descending at a match. Each department map is copied out
 * of its QVariant, edited, and written back into the list, because toMap and toList return copies.
 */
#include "app/model/DeptMemberMerge.h"

#include <limits>

namespace {

const QString kDeptInfoList = QStringLiteral("deptInfoList");
const QString kUsername = QStringLiteral("username");
const QString kId = QStringLiteral("id");

bool isMember(const QVariant& entry) {
  return entry.metaType().id() == QMetaType::QVariantMap && entry.toMap().contains(kUsername);
}

// Whether `list` already holds `member`: the same "id" text, or the equal
// map when the member has no id.
bool alreadyListed(const QVariantList& list, const QVariantMap& member) {
  const bool hasId = member.contains(kId);
  const QString id = member.value(kId).toString();
  for (const QVariant& entry : list) {
    if (!isMember(entry)) continue;
    const QVariantMap known = entry.toMap();
    // Ids are compared as text, so an id given as 7 and one given as "7" match, while a member
    // without an id must equal a listed member in every key.
    if (hasId ? (known.contains(kId) && known.value(kId).toString() == id) : known == member) return true;
  }
  return false;
}

int mergeInto(QVariantList& tree, qint64 deptId, const QVariantList& members, int depth) {
  // The tree comes from the web service: a list nested deeper than any
  // organisation is treated as malformed rather than followed down.
  constexpr int kMaxDepth = 256;
  // Past this depth the branch counts as no match and its lists are left unchanged.
  if (depth > kMaxDepth) return 0;
  int matched = 0;
  for (QVariant& entry : tree) {
    if (entry.metaType().id() != QMetaType::QVariantMap) continue;
    QVariantMap dept = entry.toMap();
    QVariantList children = dept.value(kDeptInfoList).toList();
    // The comparison is numeric, so a department id "12abc" matches deptId 12.
    if (dept.contains(kId) && ZVApp_IdValue(dept.value(kId)) == deptId) {
      ++matched;
      for (const QVariant& member : members) {
        if (member.metaType().id() != QMetaType::QVariantMap) continue;
        const QVariantMap map = member.toMap();
        if (!alreadyListed(children, map)) children.append(map);
      }
    } else {
      const int below = mergeInto(children, deptId, members, depth + 1);
      // A branch with no match is not written back, which leaves departments with no match
      // untouched.
      if (below == 0) continue;
      matched += below;
    }
    // Writing back is needed, because the edits so far apply only to the local copies dept and
    // children.
    dept.insert(kDeptInfoList, children);
    entry = dept;
  }
  return matched;
}

}  // namespace

qint64 ZVApp_IdValue(const QVariant& id) {
  switch (id.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray: {
      const QString text = id.toString().trimmed();
      qsizetype end = 0;
      if (end < text.size() && (text[end] == u'-' || text[end] == u'+')) ++end;
      const qsizetype digitsFrom = end;
      while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128) ++end;
      if (end == digitsFrom) return 0;
      bool ok = false;
      const qint64 value = text.left(end).toLongLong(&ok);
      if (ok) return value;
      // Too many digits for 64 bits: the nearest end of the range.
      return text.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double value = id.toDouble();
      // NaN is the only value that is unequal to itself.
      if (!(value == value)) return 0;
      // 9.2e18 lies just below 2^63 (about 9.223e18), so values near or past the range clamp
      // before the cast; 1e19, for example, gives the maximum.
      if (value >= 9.2e18) return std::numeric_limits<qint64>::max();
      if (value <= -9.2e18) return std::numeric_limits<qint64>::min();
      return static_cast<qint64>(value);
    }
    case QMetaType::ULongLong: {
      const qulonglong value = id.toULongLong();
      // Values above the qint64 maximum clamp to it instead of wrapping to a negative number.
      return value > static_cast<qulonglong>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                 : static_cast<qint64>(value);
    }
    default:
      // Other types go through QVariant::toLongLong, which gives 0 when no conversion exists.
      return id.toLongLong();
  }
}

bool ZVApp_DeptHasMembers(const QVariantMap& dept) {
  const QVariantList children = dept.value(kDeptInfoList).toList();
  for (const QVariant& entry : children) {
    if (isMember(entry)) return true;
  }
  return false;
}

int ZVApp_MergeDeptMembers(QVariantList& tree, qint64 deptId, const QVariantList& members) {
  return mergeInto(tree, deptId, members, 0);
}
