/*
 * Filters the room lists and walks the contact trees that the main window's search field works on.
 * Rooms are filtered in one pass and then closed with an extra entry. Contacts are collected
 * recursively into one output list that every level appends to, so matches keep their tree order.
 */
#include "app/windows/main/MainSearch.h"

#include <QVariantMap>

namespace {

// A missing key reads as an empty string, so it matches no non-empty text.
bool Holds(const QVariantMap& entry, const char* key, const QString& text) {
  return entry.value(QLatin1String(key)).toString().contains(text, Qt::CaseSensitive);
}

void SearchPersonal(const QVariantList& entries, const QString& text, QVariantList& out) {
  for (const QVariant& item : entries) {
    const QVariantMap entry = item.toMap();
    // Contacts are told from groups by whether MEMO is present, whatever its value.
    if (entry.contains(QStringLiteral("MEMO"))) {
      if (Holds(entry, "NAME", text) || Holds(entry, "MPHONE", text)) out.append(item);
    } else {
      SearchPersonal(entry.value(QStringLiteral("CONTACT_LIST")).toList(), text, out);
    }
  }
}

void SearchCompany(const QVariantList& entries, const QString& text, QVariantList& out) {
  for (const QVariant& item : entries) {
    const QVariantMap entry = item.toMap();
    const auto nick = entry.constFind(QStringLiteral("nickname"));
    // A department or filler entry is never matched itself; only its own list is searched, which
    // may be empty.
    if (nick == entry.constEnd() || nick->toString() == QLatin1String(kDeptFillerName)) {
      SearchCompany(entry.value(QStringLiteral("deptInfoList")).toList(), text, out);
    } else if (Holds(entry, "nickname", text) || Holds(entry, "mphone", text)) {
      out.append(item);
    }
  }
}

}  // namespace

RoomList SearchRooms(const RoomList& rooms, const QString& text, bool joinList) {
  RoomList result;
  for (const RoomEntry& room : rooms) {
    if (room.roomName.contains(text, Qt::CaseSensitive) || room.roomId.contains(text, Qt::CaseSensitive)) {
      result.push_back(room);
    }
  }
  // For example, with rooms A, B and a closer, the text matching B gives B then A, and the middle
  // list shows B alone. A join search with no match still gets the list's first entry, which the
  // middle list hides.
  if (joinList) {
    if (!rooms.empty()) result.push_back(rooms.front());
  } else if (!result.empty()) {
    result.push_back(result.front());
  }
  return result;
}

QVariantList SearchContacts(const QVariantList& contacts, const QString& text, int logInStyle) {
  QVariantList out;
  if (logInStyle == 1) SearchPersonal(contacts, text, out);
  if (logInStyle == 0) SearchCompany(contacts, text, out);
  return out;
}
