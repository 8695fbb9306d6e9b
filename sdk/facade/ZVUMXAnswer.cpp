/*
 * Parses one JSON answer text from the service with json-c and reads typed values and record lists
 * from it. The constructor keeps the root only when it is an object and holds one reference, which
 * the destructor releases. Every accessor goes through Member, which accepts a null root or a
 * non-object. Missing members therefore yield 0, 0.0 or "(null)" instead of failing, and the list
 * readers walk array members through Items, building one struct per object entry.
 */
#include "sdk/facade/ZVUMXAnswer.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>

#include <strings.h>

namespace {

// Member names are matched ignoring case, as the service's answers are read
// everywhere else; an exact match wins over one that differs only in case.
json_object* Member(json_object* o, const char* name) {
  json_object* v = nullptr;
  // A null or non-object parent gives null, so nested lookups under a missing member stay null all
  // the way down.
  if (o == nullptr || !json_object_is_type(o, json_type_object)) return nullptr;
  if (json_object_object_get_ex(o, name, &v)) return v;
  json_object_object_foreach(o, key, value) {
    if (strcasecmp(key, name) == 0) return value;
  }
  return nullptr;
}

// Missing members and arrays or objects read as 0; true reads as 1.
double RealOf(json_object* v) {
  if (v == nullptr) return 0;
  switch (json_object_get_type(v)) {
    case json_type_int:
      return static_cast<double>(json_object_get_int64(v));
    case json_type_double:
      return json_object_get_double(v);
    case json_type_boolean:
      return json_object_get_boolean(v) ? 1 : 0;
    case json_type_string:
      // strtod reads a leading number: "12.5abc" gives 12.5 and "abc" gives 0.
      return strtod(json_object_get_string(v), nullptr);
    default:
      return 0;
  }
}

int64_t NumberOf(json_object* v) {
  if (v == nullptr) return 0;
  switch (json_object_get_type(v)) {
    case json_type_int:
      return json_object_get_int64(v);
    case json_type_string:
      // Base 10 and stops at the first non-digit, so "42" gives 42 and "3.9" gives 3.
      return strtoll(json_object_get_string(v), nullptr, 10);
    default: {
      // Doubles and booleans go through RealOf and truncate toward zero: 3.9 gives 3, -3.9 gives
      // -3, true gives 1.
      const double d = RealOf(v);
      // Out of range or not a number: 0 rather than undefined behaviour.
      if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
      return static_cast<int64_t>(d);
    }
  }
}

std::string TextOf(json_object* v) {
  // A missing member reads as the text "(null)", not as an empty string.
  if (v == nullptr) return "(null)";
  // json-c also returns the JSON text of numbers, booleans and containers here.
  const char* s = json_object_get_string(v);
  return s != nullptr ? s : "(null)";
}

// The items of an array member; none when it is missing or no array.
std::vector<json_object*> Items(json_object* o, const char* name) {
  std::vector<json_object*> items;
  json_object* a = Member(o, name);
  if (a == nullptr || !json_object_is_type(a, json_type_array)) return items;
  const size_t n = json_object_array_length(a);
  for (size_t i = 0; i < n; ++i) {
    json_object* item = json_object_array_get_idx(a, i);
    // Entries that are not objects are skipped, so a result's position need not match its index in
    // the array.
    if (item != nullptr && json_object_is_type(item, json_type_object)) items.push_back(item);
  }
  return items;
}

}  // namespace

ZVUMXAnswer::ZVUMXAnswer(const char* text) {
  if (text == nullptr) return;
  json_object* o = json_tokener_parse(text);
  // An array or scalar at the top level is released, so root_ is either an object or null.
  if (o != nullptr && !json_object_is_type(o, json_type_object)) {
    json_object_put(o);
    o = nullptr;
  }
  root_ = o;
}

ZVUMXAnswer::~ZVUMXAnswer() { json_object_put(root_); }

std::string ZVUMXAnswer::Return() const {
  json_object* v = Member(root_, "return");
  // A missing "return" gives an empty string, unlike Text, which gives "(null)".
  if (v == nullptr) return {};
  if (json_object_is_type(v, json_type_int)) return std::to_string(json_object_get_int64(v));
  if (json_object_is_type(v, json_type_double)) {
    const double d = json_object_get_double(v);
    // A whole double prints as an integer, so 2.0 gives "2"; 2.5, strings and other values fall
    // through to TextOf.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
      return std::to_string(static_cast<int64_t>(d));
    }
  }
  return TextOf(v);
}

int64_t ZVUMXAnswer::Number(const char* member) const { return NumberOf(Member(root_, member)); }
double ZVUMXAnswer::Real(const char* member) const { return RealOf(Member(root_, member)); }
std::string ZVUMXAnswer::Text(const char* member) const { return TextOf(Member(root_, member)); }

std::string ZVUMXAnswer::Json() const {
  // Nothing parsed, or the top level was not an object.
  if (root_ == nullptr) return {};
  const char* text = json_object_to_json_string_ext(root_, JSON_C_TO_STRING_PLAIN);
  return text != nullptr ? text : std::string();
}

std::optional<ZVUMXLoginInfo> ZVUMXAnswer::LoginInfo() const {
  // Empty only without a root; a missing loginInfo still yields a value whose fields are 0 and
  // "(null)".
  if (root_ == nullptr) return std::nullopt;
  json_object* o = Member(root_, "loginInfo");
  ZVUMXLoginInfo r;
  r.userId = NumberOf(Member(o, "userId"));
  r.username = TextOf(Member(o, "username"));
  r.password = TextOf(Member(o, "password"));
  r.mphone = TextOf(Member(o, "mphone"));
  r.nickname = TextOf(Member(o, "nickname"));
  return r;
}

std::optional<ZVUMXFee> ZVUMXAnswer::FeeInfo() const {
  // As with LoginInfo, missing fee members read as 0.0.
  if (root_ == nullptr) return std::nullopt;
  json_object* o = Member(root_, "feeInfo");
  return ZVUMXFee{RealOf(Member(o, "userBalance")), RealOf(Member(o, "currentFee")),
                  RealOf(Member(o, "afterFeeBalance"))};
}

std::vector<ZVUMXRoomInfo> ZVUMXAnswer::Rooms() const {
  std::vector<ZVUMXRoomInfo> rooms;
  // A missing roomInfo array, or one with no objects, gives an empty list.
  for (json_object* o : Items(root_, "roomInfo")) {
    ZVUMXRoomInfo r;
    r.roomId = NumberOf(Member(o, "roomId"));
    r.roomName = TextOf(Member(o, "roomName"));
    r.roomPass = TextOf(Member(o, "roomPass"));
    r.roomSubject = TextOf(Member(o, "roomSubject"));
    r.startTime = TextOf(Member(o, "startTime"));
    r.endTime = TextOf(Member(o, "endTime"));
    r.isDefaultRoom = NumberOf(Member(o, "isDefaultRoom"));
    rooms.push_back(std::move(r));
  }
  return rooms;
}

std::vector<ZVUMXContactGroup> ZVUMXAnswer::ContactGroups() const {
  std::vector<ZVUMXContactGroup> groups;
  for (json_object* o : Items(root_, "contacts")) {
    ZVUMXContactGroup g;
    g.ID = NumberOf(Member(o, "ID"));
    g.NAME = TextOf(Member(o, "NAME"));
    g.GRADE = NumberOf(Member(o, "GRADE"));
    for (json_object* c : Items(o, "CONTACT_LIST")) {
      ZVUMXContact k;
      k.ID = NumberOf(Member(c, "ID"));
      k.NAME = TextOf(Member(c, "NAME"));
      k.MPHONE = TextOf(Member(c, "MPHONE"));
      k.MEMO = TextOf(Member(c, "MEMO"));
      // MEMO's text alone cannot show whether it was present, since a missing member also reads as
      // "(null)"; this flag records presence.
      k.has_memo = Member(c, "MEMO") != nullptr;
      g.CONTACT_LIST.push_back(std::move(k));
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

std::vector<ZVUMXDept> ZVUMXAnswer::Departments() const {
  std::vector<ZVUMXDept> depts;
  for (json_object* o : Items(root_, "deptInfoList")) {
    ZVUMXDept d;
    d.id = NumberOf(Member(o, "id"));
    d.pid = NumberOf(Member(o, "pid"));
    d.name = TextOf(Member(o, "name"));
    // Only the presence of grade is recorded; its value is not read.
    d.has_grade = Member(o, "grade") != nullptr;
    depts.push_back(std::move(d));
  }
  return depts;
}

std::vector<ZVUMXPerson> ZVUMXAnswer::Persons() const {
  std::vector<ZVUMXPerson> persons;
  for (json_object* o : Items(root_, "userInfoList")) {
    ZVUMXPerson p;
    p.id = NumberOf(Member(o, "id"));
    p.username = TextOf(Member(o, "username"));
    // As with MEMO, the flag tells a missing username from a text that reads "(null)".
    p.has_username = Member(o, "username") != nullptr;
    p.nickname = TextOf(Member(o, "nickname"));
    p.name = TextOf(Member(o, "name"));
    p.mphone = TextOf(Member(o, "mphone"));
    p.mail = TextOf(Member(o, "mail"));
    p.truename = TextOf(Member(o, "truename"));
    persons.push_back(std::move(p));
  }
  return persons;
}
