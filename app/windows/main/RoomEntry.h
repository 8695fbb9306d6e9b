// The main window's room entries: the rooms of its join and host lists as
// the web answers (or, in an IP build, the server's room list) give them,
// the two demo rooms and the two placeholders that close a list.  Ids are
// carried as the decimal text of a whole 64-bit number.
//
// Plain values; any thread.  DemoRoomPasswords reads a file (GUI thread).
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <string>
#include <vector>

struct ZVUMXRoomInfo;

struct RoomEntry {
  QString roomId;
  QString roomName;
  QString roomPass;
  QString roomSubject;
  QString startTime;
  QString endTime;
  QString isPermRoom;
  QString isDefaultRoom;
  // Whether the entry carried the two times at all: a hosted room without
  // either is shown as permanent.
  bool hasStartTime = false;
  bool hasEndTime = false;

  // A member missing from the map stays empty.
  static RoomEntry FromVariant(const QVariantMap& map);
  static RoomEntry FromAnswer(const ZVUMXRoomInfo& room);

  // roomId read as a whole number (0 for a placeholder).
  [[nodiscard]] int64_t RoomIdValue() const;
  // isDefaultRoom's integer value, 0 when missing.
  [[nodiscard]] int64_t DefaultRoomValue() const;
  bool operator==(const RoomEntry&) const = default;
};

using RoomList = std::vector<RoomEntry>;

RoomList RoomEntriesFromVariant(const QVariantList& list);
RoomList RoomEntriesFromAnswer(const std::vector<ZVUMXRoomInfo>& rooms);

// A text read as a whole decimal number the way the platform's scanner
// reads one: leading white space, an optional sign, the digits (saturating
// at the 64-bit limits); 0 when no digit follows.
int64_t ZVMain_WholeNumber(const QString& text);
// An id as the decimal text of a whole number; an empty or missing id
// stays empty.
QString ZVMain_IdText(const QVariant& id);

// The demo rooms' numbers.
inline constexpr int64_t kDemoRoom1 = 1275;
inline constexpr int64_t kDemoRoom2 = 1276;
// The end time that marks a room of the invited list as permanent.
inline constexpr const char* kPermanentEnd = "2020-01-01 00:00";

// The demo rooms' passwords: app.ini [DemoRooms] Password1275 and
// Password1276, deployment values, empty unless set.
struct DemoRoomPasswords {
  QString room1;
  QString room2;
  static DemoRoomPasswords Read(const QString& iniPath);
};

// The entries the window makes itself (names looked up in
// "codeLocalizedString", so GUI thread).
RoomEntry DemoRoom1(const QString& password);
RoomEntry DemoRoom2(const QString& password);
RoomEntry JoinPlaceholder();
RoomEntry HostPlaceholder();

// A web-mode join list: the two demo rooms first, the join placeholder
// last.
void AddDemoRoomsAndPlaceholder(RoomList& rooms, const DemoRoomPasswords& passwords);

// The entries as JSON text for the log, their passwords masked.
std::string RoomsLogText(const RoomList& rooms);
