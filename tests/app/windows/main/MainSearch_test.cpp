// The search: rooms by name or number as a plain substring, with the
// closing entry the middle list does not show; contacts depth first for
// both account kinds.
#include <gtest/gtest.h>

#include <QStringList>

#include "app/windows/main/MainSearch.h"

namespace {

RoomEntry Room(const char* id, const char* name) {
  RoomEntry e;
  e.roomId = QString::fromUtf8(id);
  e.roomName = QString::fromUtf8(name);
  return e;
}

// The rows the middle list shows: all entries but the last.
QStringList Shown(const RoomList& rooms) {
  QStringList ids;
  // "i + 1 < size" skips the final entry and cannot underflow when the list is empty.
  for (size_t i = 0; i + 1 < rooms.size(); ++i) ids << rooms[i].roomId + ":" + rooms[i].roomName;
  return ids;
}

// The join list ends with its placeholder entry, which has an empty number. The host list ends
// with "New Meeting".
TEST(MainSearch, Rooms) {
  const RoomList join = {Room("1275", "Demo Hall"), Room("1276", "HD Meeting Room"), Room("101", "Lobby"),
                         Room("512", "Room 12"),    Room("9", "lobby small"),        Room("", "Join Other Room")};
  const RoomList host = {Room("101", "Lobby"), Room("312", "Board"), Room("", "New Meeting")};
  struct Row {
    const char* name;
    const RoomList* list;
    bool joinList;
    const char* text;
    QStringList shown;
  };
  // "12" matches 1275 and 1276 by number, matches 512 by number, and matches "Room 12" by name,
  // all in list order. "Lobby" matches only the upper-case name. The placeholder's own name
  // matches as well.
  const Row rows[] = {
      {"12 in name or number, in list order",
       &join,
       true,
       "12",
       {"1275:Demo Hall", "1276:HD Meeting Room", "512:Room 12"}},
      {"a demo room's number", &join, true, "1275", {"1275:Demo Hall"}},
      {"case matters", &join, true, "Lobby", {"101:Lobby"}},
      {"no match in the join list shows no row", &join, true, "zzz", {}},
      {"no match in the host list shows no row", &host, false, "zzz", {}},
      {"host list match", &host, false, "Bo", {"312:Board"}},
      {"the placeholder's name matches too", &join, true, "Other", {":Join Other Room"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The third argument tells the search whether it is working on the join list.
    const RoomList result = SearchRooms(*r.list, QString::fromUtf8(r.text), r.joinList);
    // Separately from these rows, a host-list search with no match returns a list that is fully
    // empty, not just a single hidden entry.
    EXPECT_EQ(Shown(result), r.shown);
  }
  EXPECT_TRUE(SearchRooms(host, "zzz", false).empty());
}

QVariantMap Contact(const char* name, const char* phone) {
  return {{"NAME", QString::fromUtf8(name)}, {"MPHONE", QString::fromUtf8(phone)}, {"MEMO", QString()}};
}

QVariantMap Member(const char* nick, const char* phone) {
  return {{"nickname", QString::fromUtf8(nick)}, {"mphone", QString::fromUtf8(phone)}};
}

QStringList Names(const QVariantList& list, const char* key) {
  QStringList names;
  for (const QVariant& v : list) names << v.toMap().value(QString::fromUtf8(key)).toString();
  return names;
}

// With kind 1, contacts are found by NAME or MPHONE inside each group's CONTACT_LIST. A group's
// own name never matches.
TEST(MainSearch, Contacts) {
  const QVariantList groups = {
      QVariantMap{{"NAME", "Friends"},
                  {"CONTACT_LIST", QVariantList{Contact("Erin", "139001"), Contact("Frank", "139002")}}},
      QVariantMap{{"NAME", "Colleagues"}, {"CONTACT_LIST", QVariantList{Contact("Grace", "139003")}}},
  };
  EXPECT_EQ(Names(SearchContacts(groups, "139", 1), "NAME"), (QStringList{"Erin", "Frank", "Grace"}));
  EXPECT_EQ(Names(SearchContacts(groups, "Gr", 1), "NAME"), (QStringList{"Grace"}));
  // A group's own name is no match.
  EXPECT_TRUE(SearchContacts(groups, "Friends", 1).isEmpty());

  // With kind 0, departments nest through deptInfoList and members are matched by nickname or
  // mphone. The tree starts with a dashed filler row.
  const QVariantList tree = {QVariantMap{
      {"name", "Demo Company"},
      {"deptInfoList",
       QVariantList{QVariantMap{{"name", "Sales"},
                                {"deptInfoList", QVariantList{Member("--------------------", ""),
                                                              Member("Alice", "138001"), Member("Bob", "138002")}}},
                    Member("Carol", "138003")}}}};
  // Results come depth first: Alice and Bob inside Sales, then Carol at the department's own
  // level.
  EXPECT_EQ(Names(SearchContacts(tree, "138", 0), "nickname"), (QStringList{"Alice", "Bob", "Carol"}));
  // The filler row is never returned, even though its nickname contains "---".
  EXPECT_EQ(Names(SearchContacts(tree, "---", 0), "nickname"), QStringList{});
  // A kind other than 0 or 1 finds nothing.
  EXPECT_TRUE(SearchContacts(tree, "138", 7).isEmpty());
}

}  // namespace
