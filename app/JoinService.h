// The room joins, as a service of the application context: it starts the
// SDK object at application start with the application's one delegate,
// builds and sends the login string of a join (the three join operations),
// remembers the room a join asks for, and gives the refusal texts.  It
// shows nothing: the room-join controller (ZVLogViewController) and the
// windows show what comes of a join.
//
// GUI thread only.  The SDK must outlive the service.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "app/JoinRefusals.h"

class ISdk;
class ZVLoginString;
class dARazaravARADelegate;

class JoinService {
 public:
  // The refusal code of a join that could not even be sent.
  static constexpr int32_t kCannotLink = kZVAppCannotLink;
  // The company a personal account's own-room join logs in under: its login
  // name is this, "|" and the account's address.
  static constexpr const char* kPersonalCompany = "umx";

  explicit JoinService(ISdk& sdk);
  JoinService(const JoinService&) = delete;
  JoinService& operator=(const JoinService&) = delete;

  // Calls InitSDK with the desktop's application type and the delegate.
  // An SDK started before keeps its first delegate, so this run's delegate
  // takes the place.  Once: later calls only return whether it started.
  bool Start(dARazaravARADelegate* delegate);

  // The joins: the default master list, then the pairs in this order, sent
  // with LoginServer as UTF-8.  The room id goes as the caller gives it and
  // becomes the joined room.  False (one log line) when no default master
  // is configured or the login was not started: the caller then opens no
  // window and shows the refusal kCannotLink.
  // A guest's display name (nickName), when given, goes last as NickName:
  // a signed-in user entering as a guest shows under his account's name.
  // Names the server's name field cannot carry are shortened to it (whole
  // symbols, ZVApp_FitName); shortenedName() then says what the others see.
  bool UMXMeeting_JoinUserRoom(const QString& userName, const QString& roomId, const QString& roomPassword,
                               const QString& nickName = QString());
  // The name the others see when the last join's guest name was shortened
  // for the server; none otherwise.  The room window tells the user.
  [[nodiscard]] const std::optional<QString>& shortenedName() const { return shortenedName_; }
  // Without a room password (nullopt) no Classpwd pair is written; an empty
  // one writes it empty.
  bool UMXMeeting_JoinEnterpriseRoom(const QString& enterpriseName, const QString& userName, const QString& password,
                                     const QString& roomId, const std::optional<QString>& roomPassword);
  // The own room, keys "password" and "roomId" in lower case, company "umx".
  bool UMXMeeting_JoinMyRoom(const QString& userName, const QString& password, const QString& roomId);

  // The name of the room being joined, for the room window's title.
  void getRoomInfo(const QString& name);
  QString giveRoom() const { return roomName_; }
  // The room a join asks for, checked against the room list when the SDK
  // answers with it; IP-mode callers, who write their own string, set it.
  void setJoinedRoom(uint32_t roomId) { joinedRoom_ = roomId; }
  uint32_t joinedRoom() const { return joinedRoom_; }

  // 255 is the empty text, not looked up; codes outside the table are
  // "Unknow Error".
  static QString refusalText(int32_t code);

 private:
  bool Send(const char* operation, const ZVLoginString& text, const QString& roomId, const char* logPrefix);

  ISdk& sdk_;
  bool started_ = false;
  QString roomName_;
  uint32_t joinedRoom_ = 0;
  std::optional<QString> shortenedName_;
};
