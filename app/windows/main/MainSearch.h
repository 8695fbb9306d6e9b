// The main window's search: a plain substring test (case and width
// matter, no wildcard) on the rooms of the shown list or on the contacts
// handed in at login.
//
// Pure functions; any thread.
#pragma once

#include <QString>
#include <QVariantList>

#include "app/windows/main/RoomEntry.h"

// The rooms whose name or number holds the text, in list order, closed by
// an entry the middle list does not show: the list's first entry for the
// join list, the result's first for the host list (an empty host result
// stays empty).
RoomList SearchRooms(const RoomList& rooms, const QString& text, bool joinList);

// The contacts holding the text, depth first, as one flat list.  Personal
// user (logInStyle 1): an entry with "MEMO" is a contact, matched on
// "NAME" and "MPHONE"; any other is a group whose "CONTACT_LIST" is
// searched.  Company member (0): an entry without "nickname", or with the
// filler's, is a department whose "deptInfoList" is searched; any other is
// a member, matched on "nickname" and "mphone".  Other kinds: nothing.
QVariantList SearchContacts(const QVariantList& contacts, const QString& text, int logInStyle);

// The filler entry's "nickname", under a department whose members are not
// loaded yet.
inline constexpr const char* kDeptFillerName = "--------------------";
