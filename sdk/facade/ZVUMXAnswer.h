// The reader of web API answers: "return" and the members the windows read,
// with the records the answers carry (login, room, contact group, contact,
// department, person, fee).  Numbers come from JSON numbers, numeric texts
// or booleans (0 when missing); texts read "(null)" when missing, as the
// windows show them; missing arrays are empty.
//
// Threads: a plain value; any thread (the delegates read answers on the
// session timer thread).  A body that is no JSON object gives an answer
// without records whose "return" matches no code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct json_object;

struct ZVUMXLoginInfo {
  int64_t userId = 0;
  std::string username, password, mphone, nickname;
};

struct ZVUMXRoomInfo {
  int64_t roomId = 0;
  std::string roomName, roomPass, roomSubject, startTime, endTime;
  int64_t isDefaultRoom = 0;
  // "2020-01-01 00:00" as the end marks a room without end.
  bool IsPermanent() const { return endTime == "2020-01-01 00:00"; }
};

struct ZVUMXContact {
  int64_t ID = 0;
  std::string NAME, MPHONE, MEMO;
  bool has_memo = false;  // an item with "MEMO" is a contact, one without a group
};

struct ZVUMXContactGroup {
  int64_t ID = 0;
  std::string NAME;
  int64_t GRADE = 0;  // 9998 and 9999: the two fixed groups
  std::vector<ZVUMXContact> CONTACT_LIST;
  bool IsFixed() const { return GRADE == 9998 || GRADE == 9999; }
};

struct ZVUMXDept {
  int64_t id = 0, pid = 0;
  std::string name;
  bool has_grade = false;  // a department that can be opened
};

struct ZVUMXPerson {
  int64_t id = 0;
  std::string username, nickname, name, mphone, mail, truename;
  bool has_username = false;
  // "nickname", or "name" when it is missing.
  std::string DisplayName() const { return nickname != "(null)" ? nickname : name; }
};

struct ZVUMXFee {
  double userBalance = 0, currentFee = 0, afterFeeBalance = 0;
};

class ZVUMXAnswer {
 public:
  // Parses the answer text (null: no answer).
  explicit ZVUMXAnswer(const char* text);
  ~ZVUMXAnswer();
  ZVUMXAnswer(const ZVUMXAnswer&) = delete;
  ZVUMXAnswer& operator=(const ZVUMXAnswer&) = delete;

  bool IsObject() const { return root_ != nullptr; }
  // "return" as the decimal text of a number, or its text; empty when there
  // is none, so it equals no code.
  std::string Return() const;
  bool Is(const char* code) const { return IsObject() && Return() == code; }

  int64_t Number(const char* member) const;
  double Real(const char* member) const;
  std::string Text(const char* member) const;
  // The whole answer as plain JSON text, for readers that keep every
  // member; empty without a JSON object.
  std::string Json() const;

  // Records; nullopt without a JSON object.
  std::optional<ZVUMXLoginInfo> LoginInfo() const;
  std::optional<ZVUMXFee> FeeInfo() const;
  std::vector<ZVUMXRoomInfo> Rooms() const;              // "roomInfo"
  std::vector<ZVUMXContactGroup> ContactGroups() const;  // "contacts"
  std::vector<ZVUMXDept> Departments() const;            // "deptInfoList"
  std::vector<ZVUMXPerson> Persons() const;              // "userInfoList"

 private:
  json_object* root_ = nullptr;
};
