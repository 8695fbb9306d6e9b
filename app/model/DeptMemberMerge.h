// The members of one department, as the web service lists them for the
// department-members request, merged into the organisation tree that the
// windows share (SharedContactList): the main window's contact outline and
// the invitee chooser both add members through this one function, so a
// department never lists a member twice, whichever window asked.
//
// The tree is a list of department maps: "id", "name", "grade" and
// "deptInfoList" (sub-departments, the filler entry and, once loaded,
// members).  A member is a map with "username".
//
// GUI thread only (the callers' data lives there); pure otherwise.
#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The whole-number value of an id as the service sends it: a number, or
// text whose leading digits (after an optional sign) are read; 0 when there
// are none.
[[nodiscard]] qint64 ZVApp_IdValue(const QVariant& id);

// True when an entry of the department's "deptInfoList" is a member.
[[nodiscard]] bool ZVApp_DeptHasMembers(const QVariantMap& dept);

// Appends each member map of `members`, in order, to the "deptInfoList" of
// every department of `tree` whose "id" has the value `deptId`; the search
// goes down through the "deptInfoList" of every department that does not
// match, not below one that does.  A member whose "id" is already listed
// there (or, without an "id", an equal member) is skipped, as is an entry
// that is not a map.  Returns the number of departments matched.
int ZVApp_MergeDeptMembers(QVariantList& tree, qint64 deptId, const QVariantList& members);
