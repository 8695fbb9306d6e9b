/*
 * Turns variant maps, web answers and built-in values into room entries, and formats entries for
 * the log. FromVariant and FromAnswer map each source's missing members to empty text and set the
 * two time flags; ZVMain_WholeNumber underlies both id normalisation and the numeric accessors.
 * The demo rooms and placeholders share one maker that marks them non-permanent with both times
 * present.
 */
#include "app/windows/main/RoomEntry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <limits>

#include "app/AppLog.h"
#include "app/AppText.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// The reader's text for a member the answer did not carry.
constexpr const char* kMissing = "(null)";

// present is false both for an absent key and for a null value; the text is empty only for an
// absent key, otherwise it is what toString gives.
QString Member(const QVariantMap& map, const char* key, bool* present = nullptr) {
  const auto it = map.constFind(QLatin1String(key));
  if (present != nullptr) *present = it != map.constEnd() && !it->isNull();
  return it == map.constEnd() ? QString() : it->toString();
}

// The answer carries absent text as the exact text kMissing, which maps to empty and not present;
// any other text, empty text included, counts as present.
QString AnswerText(const std::string& text, bool* present = nullptr) {
  const bool there = text != kMissing;
  if (present != nullptr) *present = there;
  return there ? QString::fromStdString(text) : QString();
}

// Both time flags are set even when the times are empty, as for the placeholders.
RoomEntry Made(const QString& id, const QString& name, const QString& pass, const QString& start, const QString& end,
               const QString& subject) {
  RoomEntry e;
  e.roomId = id;
  e.roomName = name;
  e.roomPass = pass;
  e.startTime = start;
  e.endTime = end;
  e.roomSubject = subject;
  e.isPermRoom = QStringLiteral("0");
  e.hasStartTime = true;
  e.hasEndTime = true;
  return e;
}

}  // namespace

int64_t ZVMain_WholeNumber(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Accumulated negatively so the lowest value fits; digits past the limit
  // saturate, as the scanner's do.
  int64_t value = 0;
  bool saturated = false;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i].unicode() - u'0';
    // Overflow test: value*10-digit would pass kMin exactly when value < (kMin+digit)/10. With
    // value -922337203685477580, digit 8 gives (kMin+8)/10 = -922337203685477580, not lower, and
    // lands on kMin exactly; digit 9 gives -922337203685477579 after truncation toward zero, so
    // value is lower and saturates.
    if (saturated || value < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // "+42" accumulates -42 and returns 42, and text with no digits returns 0. An unsigned
  // "9223372036854775808" reaches kMin, which has no positive counterpart, so it becomes the
  // maximum.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

// Integer variants print directly, and a double is truncated toward zero by the cast. Any other
// type is read as text: "  0042abc" gives "42", text without leading digits gives "0", and blank
// text stays empty.
QString ZVMain_IdText(const QVariant& id) {
  if (!id.isValid() || id.isNull()) return QString();
  switch (id.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return QString::number(id.toLongLong());
    case QMetaType::Double:
      return QString::number(static_cast<int64_t>(id.toDouble()));
    default:
      break;
  }
  const QString text = id.toString();
  if (text.trimmed().isEmpty()) return QString();
  return QString::number(ZVMain_WholeNumber(text));
}

// Only the two times get presence flags; a missing isPermRoom or isDefaultRoom stays empty, and
// DefaultRoomValue then reads it as 0.
RoomEntry RoomEntry::FromVariant(const QVariantMap& map) {
  RoomEntry e;
  e.roomId = ZVMain_IdText(map.value(QStringLiteral("roomId")));
  e.roomName = Member(map, "roomName");
  e.roomPass = Member(map, "roomPass");
  e.roomSubject = Member(map, "roomSubject");
  e.startTime = Member(map, "startTime", &e.hasStartTime);
  e.endTime = Member(map, "endTime", &e.hasEndTime);
  e.isPermRoom = Member(map, "isPermRoom");
  e.isDefaultRoom = Member(map, "isDefaultRoom");
  return e;
}

// isPermRoom is never set from an answer and stays empty; roomId and isDefaultRoom are printed
// from numbers, so they are never empty.
RoomEntry RoomEntry::FromAnswer(const ZVUMXRoomInfo& room) {
  RoomEntry e;
  e.roomId = QString::number(room.roomId);
  e.roomName = AnswerText(room.roomName);
  e.roomPass = AnswerText(room.roomPass);
  e.roomSubject = AnswerText(room.roomSubject);
  e.startTime = AnswerText(room.startTime, &e.hasStartTime);
  e.endTime = AnswerText(room.endTime, &e.hasEndTime);
  e.isDefaultRoom = QString::number(room.isDefaultRoom);
  return e;
}

int64_t RoomEntry::RoomIdValue() const { return ZVMain_WholeNumber(roomId); }

int64_t RoomEntry::DefaultRoomValue() const { return ZVMain_WholeNumber(isDefaultRoom); }

RoomList RoomEntriesFromVariant(const QVariantList& list) {
  RoomList rooms;
  rooms.reserve(static_cast<size_t>(list.size()));
  for (const QVariant& item : list) rooms.push_back(RoomEntry::FromVariant(item.toMap()));
  return rooms;
}

RoomList RoomEntriesFromAnswer(const std::vector<ZVUMXRoomInfo>& answer) {
  RoomList rooms;
  rooms.reserve(answer.size());
  for (const ZVUMXRoomInfo& room : answer) rooms.push_back(RoomEntry::FromAnswer(room));
  return rooms;
}

// A missing file or key gives an empty password.
DemoRoomPasswords DemoRoomPasswords::Read(const QString& iniPath) {
  const QSettings ini(iniPath, QSettings::IniFormat);
  return {ini.value(QStringLiteral("DemoRooms/Password1275")).toString(),
          ini.value(QStringLiteral("DemoRooms/Password1276")).toString()};
}

RoomEntry DemoRoom1(const QString& password) {
  return Made(QString::number(kDemoRoom1), CodeText("Demo Hall"), password, QStringLiteral("2000-01-01 00:00"),
              QLatin1String(kPermanentEnd), CodeText("Demo Hall"));
}

RoomEntry DemoRoom2(const QString& password) {
  // The second demo room carries the first one's subject.
  return Made(QString::number(kDemoRoom2), CodeText("HD Meeting Room"), password, QStringLiteral("2000-01-01 00:00"),
              QLatin1String(kPermanentEnd), CodeText("Demo Hall"));
}

// The placeholders' empty roomId reads as 0 through RoomIdValue.
RoomEntry JoinPlaceholder() { return Made({}, CodeText("Join Other Room"), {}, {}, {}, {}); }

RoomEntry HostPlaceholder() { return Made({}, CodeText("New Meeting"), {}, {}, {}, {}); }

// The second insert goes to index 1, after the first went to 0, so n rooms become demo room 1,
// demo room 2, the n rooms, then the join placeholder: n+3 entries.
void AddDemoRoomsAndPlaceholder(RoomList& rooms, const DemoRoomPasswords& passwords) {
  rooms.insert(rooms.begin(), DemoRoom1(passwords.room1));
  rooms.insert(rooms.begin() + 1, DemoRoom2(passwords.room2));
  rooms.push_back(JoinPlaceholder());
}

// isPermRoom, isDefaultRoom and the time flags are left out; the compact JSON passes through
// ZVApp_LoggableText before it is returned.
std::string RoomsLogText(const RoomList& rooms) {
  QJsonArray array;
  for (const RoomEntry& e : rooms) {
    array.append(QJsonObject{{QStringLiteral("roomId"), e.roomId},
                             {QStringLiteral("roomName"), e.roomName},
                             {QStringLiteral("roomPass"), e.roomPass},
                             {QStringLiteral("roomSubject"), e.roomSubject},
                             {QStringLiteral("startTime"), e.startTime},
                             {QStringLiteral("endTime"), e.endTime}});
  }
  return ZVApp_LoggableText(QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString());
}
