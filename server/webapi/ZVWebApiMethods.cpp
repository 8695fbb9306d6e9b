#include "server/webapi/ZVWebApiMethods.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "server/common/ZVServerAccounts.h"

namespace {

using Pairs = std::vector<ZVWebApiPair>;

// ------------------------------------------------------------ parameters

const std::string* Text(const Pairs& pairs, const char* name) { return ZVWebApiForm_Find(pairs, name); }

bool Given(const Pairs& pairs, const char* name) {
  const std::string* v = Text(pairs, name);
  return v != nullptr && !v->empty();
}

std::string TextOr(const Pairs& pairs, const char* name) {
  const std::string* v = Text(pairs, name);
  return v != nullptr ? *v : std::string();
}

// An unsigned decimal parameter as the service reads it: leading digits,
// 0 when absent or not a number.
uint32_t Number(const Pairs& pairs, const char* name) {
  const std::string* v = Text(pairs, name);
  if (v == nullptr) return 0;
  return static_cast<uint32_t>(strtoull(v->c_str(), nullptr, 10));
}

// ------------------------------------------------------------------ JSON

void Add(json_object* o, const char* key, json_object* value) { json_object_object_add(o, key, value); }
json_object* Str(const std::string& s) { return json_object_new_string_len(s.data(), static_cast<int>(s.size())); }
json_object* Int(int64_t v) { return json_object_new_int64(v); }

// --------------------------------------------------------------- records

ZVWebApiUserInfo& WebUser(ZVWebApiState& s, uint32_t id) {
  for (ZVWebApiUserInfo& u : s.web.users) {
    if (u.id == id) return u;
  }
  s.web.users.push_back({});
  s.web.users.back().id = id;
  return s.web.users.back();
}

ZVWebApiRoomInfo& WebRoom(ZVWebApiState& s, uint32_t id) {
  for (ZVWebApiRoomInfo& r : s.web.rooms) {
    if (r.id == id) return r;
  }
  s.web.rooms.push_back({});
  s.web.rooms.back().id = id;
  return s.web.rooms.back();
}

ZVServerUser* FindUser(ZVWebApiState& s, uint32_t id) {
  for (ZVServerUser& u : s.meeting.users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

ZVServerRoom* FindRoom(ZVWebApiState& s, uint32_t id) {
  for (ZVServerRoom& r : s.meeting.rooms) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// A user by login name, mobile number or e-mail address.
ZVServerUser* FindUserByName(ZVWebApiState& s, const std::string& name) {
  if (name.empty()) return nullptr;
  for (ZVServerUser& u : s.meeting.users) {
    if (strcasecmp(u.name.c_str(), name.c_str()) == 0) return &u;
    const ZVWebApiUserInfo& w = WebUser(s, u.id);
    if (w.mphone == name || (!w.email.empty() && strcasecmp(w.email.c_str(), name.c_str()) == 0)) return &u;
  }
  return nullptr;
}

json_object* LoginRecord(ZVWebApiState& s, const ZVServerUser& u, bool with_password) {
  const ZVWebApiUserInfo& w = WebUser(s, u.id);
  json_object* o = json_object_new_object();
  Add(o, "userId", Int(u.id));
  Add(o, "username", Str(u.name));
  if (with_password) Add(o, "password", Str(u.password));
  Add(o, "mphone", Str(w.mphone));
  Add(o, "nickname", Str(u.nick));
  Add(o, "email", Str(w.email));
  return o;
}

json_object* RoomRecord(ZVWebApiState& s, const ZVServerRoom& r) {
  const ZVWebApiRoomInfo& w = WebRoom(s, r.id);
  json_object* o = json_object_new_object();
  Add(o, "roomId", Int(r.id));
  Add(o, "roomName", Str(r.name));
  Add(o, "roomPass", Str(r.password));
  Add(o, "roomSubject", Str(w.subject.empty() ? r.note : w.subject));
  Add(o, "startTime", Str(w.start_time));
  Add(o, "endTime", Str(w.end_time));
  Add(o, "isDefaultRoom", Int(w.is_default ? 1 : 0));
  return o;
}

// Rooms hosted by the user (host_only) or all rooms.
json_object* RoomList(ZVWebApiState& s, uint32_t user_id, bool host_only) {
  json_object* list = json_object_new_array();
  for (const ZVServerRoom& r : s.meeting.rooms) {
    const ZVWebApiRoomInfo& w = WebRoom(s, r.id);
    if (!w.listed || (host_only && w.host_id != user_id)) continue;
    json_object_array_add(list, RoomRecord(s, r));
  }
  return list;
}

json_object* Person(ZVWebApiState& s, const ZVServerUser& u) {
  const ZVWebApiUserInfo& w = WebUser(s, u.id);
  json_object* o = json_object_new_object();
  Add(o, "id", Int(u.id));
  Add(o, "username", Str(u.name));
  Add(o, "nickname", Str(u.nick));
  Add(o, "name", Str(u.nick));
  Add(o, "mphone", Str(w.mphone));
  Add(o, "mail", Str(w.email));
  Add(o, "truename", Str(u.nick));
  return o;
}

// ------------------------------------------------------------- handlers

using Answer = ZVWebApiAnswer;
using Handler = void (*)(ZVWebApiState&, const Pairs&, Answer*);

void Ok(ZVWebApiState&, const Pairs&, Answer* a) { a->code = "200"; }

void RoomInvite(ZVWebApiState& s, const Pairs& p, Answer* a) {
  a->code = FindRoom(s, Number(p, "roomId")) != nullptr ? "200" : "400";
}

void Register(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const std::string email = TextOr(p, "email");
  const std::string mphone = TextOr(p, "mphone");
  if (email.empty() && mphone.empty()) {
    a->code = "404";
    return;
  }
  if (FindUserByName(s, mphone) != nullptr || FindUserByName(s, email) != nullptr) {
    a->code = "400";
    return;
  }
  ZVServerUser u;
  u.id = s.next_user_id++;
  u.name = mphone.empty() ? email : mphone;
  u.nick = u.name;
  u.password = TextOr(p, "password");
  s.meeting.users.push_back(u);
  ZVWebApiUserInfo& w = WebUser(s, u.id);
  w.mphone = mphone;
  w.email = email;
  if (!s.accounts_path.empty()) {
    // A personal account enters rooms under the personal company "umx",
    // the name its own-room join logs in with.
    ZVServerUser meeting = u;
    meeting.name = "umx|" + u.name;
    ZVServerAccounts_Append(s.accounts_path, meeting);
  }
  a->code = "200";
  Add(a->members.get(), "userId", Int(u.id));
}

void IsRegistered(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (!Given(p, "username")) {
    a->code = "404";
    return;
  }
  a->code = FindUserByName(s, TextOr(p, "username")) != nullptr ? "400" : "200";
}

void NeedMobile(ZVWebApiState&, const Pairs& p, Answer* a) { a->code = Given(p, "mphone") ? "200" : "404"; }

void Login(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (!Given(p, "username") || !Given(p, "password")) {
    a->code = "404";
    return;
  }
  const ZVServerUser* u = FindUserByName(s, TextOr(p, "username"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  if (u->password != TextOr(p, "password")) {
    a->code = "405";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "loginInfo", LoginRecord(s, *u, true));
}

// The room password must match where the room has one.
const char* RoomPasswordCode(const ZVServerRoom* r, const Pairs& p) {
  if (r == nullptr) return "400";
  if (!r->password.empty() && r->password != TextOr(p, "roompass")) return "405";
  return "200";
}

void RoomJoinVerify(ZVWebApiState& s, const Pairs& p, Answer* a) {
  a->code = RoomPasswordCode(FindRoom(s, Number(p, "roomId")), p);
}

void RoomGet(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  if (FindUser(s, user) == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "roomInfo", RoomList(s, user, Number(p, "type") == 1));
}

int64_t Fee(const ZVWebApiState& s, const Pairs& p) {
  return s.web.seat_fee * std::max<int64_t>(1, Number(p, "roomUCount"));
}

void RoomCreate(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  if (FindUser(s, user) == nullptr) {
    a->code = "400";
    return;
  }
  ZVWebApiUserInfo& w = WebUser(s, user);
  const int64_t fee = Fee(s, p);
  if (w.balance < fee) {
    a->code = "406";
    return;
  }
  w.balance -= fee;
  ZVServerRoom r;
  r.id = s.next_room_id++;
  r.name = TextOr(p, "roomName");
  r.note = TextOr(p, "roomSubject");
  s.meeting.rooms.push_back(r);
  ZVWebApiRoomInfo& wr = WebRoom(s, r.id);
  wr.host_id = user;
  wr.subject = r.note;
  wr.start_time = TextOr(p, "startTime");
  wr.end_time = TextOr(p, "endTime");
  a->code = "200";
  Add(a->members.get(), "roomId", Int(r.id));
}

void RoomCreateFee(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  if (FindUser(s, user) == nullptr) {
    a->code = "404";
    return;
  }
  const int64_t balance = WebUser(s, user).balance;
  const int64_t fee = Fee(s, p);
  json_object* info = json_object_new_object();
  Add(info, "userBalance", Int(balance));
  Add(info, "currentFee", Int(fee));
  Add(info, "afterFeeBalance", Int(balance - fee));
  a->code = "200";
  Add(a->members.get(), "feeInfo", info);
}

void RoomEdit(ZVWebApiState& s, const Pairs& p, Answer* a) {
  ZVServerRoom* r = FindRoom(s, Number(p, "roomId"));
  if (r == nullptr || WebRoom(s, r->id).host_id != Number(p, "userId")) {
    a->code = "400";
    return;
  }
  if (Given(p, "roomName")) r->name = TextOr(p, "roomName");
  ZVWebApiRoomInfo& w = WebRoom(s, r->id);
  if (Given(p, "roomSubject")) w.subject = TextOr(p, "roomSubject");
  if (Given(p, "startTime")) w.start_time = TextOr(p, "startTime");
  if (Given(p, "endTime")) w.end_time = TextOr(p, "endTime");
  a->code = "200";
}

void RoomRemove(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t id = Number(p, "courseId");
  auto& rooms = s.meeting.rooms;
  const auto it = std::find_if(rooms.begin(), rooms.end(), [&](const ZVServerRoom& r) {
    return r.id == id && WebRoom(s, r.id).host_id == Number(p, "userId");
  });
  if (it == rooms.end()) {
    a->code = "400";
    return;
  }
  rooms.erase(it);
  a->code = "200";
}

void UserKnown(ZVWebApiState& s, const Pairs& p, Answer* a) {
  a->code = FindUser(s, Number(p, "userId")) != nullptr ? "200" : "400";
}

void UserEdit(ZVWebApiState& s, const Pairs& p, Answer* a) {
  ZVServerUser* u = FindUser(s, Number(p, "userId"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  ZVWebApiUserInfo& w = WebUser(s, u->id);
  if (Given(p, "nickname")) u->nick = TextOr(p, "nickname");
  if (Given(p, "password")) u->password = TextOr(p, "password");
  if (Given(p, "mphone")) w.mphone = TextOr(p, "mphone");
  if (Given(p, "email")) w.email = TextOr(p, "email");
  a->code = "200";
}

// The value of "return" is the balance itself.
void Balance(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  a->code = FindUser(s, user) != nullptr ? std::to_string(WebUser(s, user).balance) : "400";
}

void InviteCount(ZVWebApiState&, const Pairs&, Answer* a) {
  a->code = "200";
  Add(a->members.get(), "count", Int(0));
}

void OnlineUserInfo(ZVWebApiState& s, const Pairs& p, Answer* a) {
  ZVServerUser* u = FindUserByName(s, TextOr(p, "username"));
  if (u == nullptr) u = FindUserByName(s, TextOr(p, "mphone"));
  if (u == nullptr) u = FindUserByName(s, TextOr(p, "email"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "userInfo", LoginRecord(s, *u, false));
}

void UserGet(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const ZVServerUser* u = FindUser(s, Number(p, "userId"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "userInfo", LoginRecord(s, *u, false));
}

// A contact group's own members, the head of both the contact and the group
// answers.
json_object* GroupHead(const ZVWebApiContactGroup& g) {
  json_object* group = json_object_new_object();
  Add(group, "ID", Int(g.id));
  Add(group, "NAME", Str(g.name));
  Add(group, "GRADE", Int(g.grade));
  return group;
}

void ContactsGet(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (FindUser(s, Number(p, "userId")) == nullptr) {
    a->code = "400";
    return;
  }
  json_object* groups = json_object_new_array();
  for (const ZVWebApiContactGroup& g : s.web.groups) {
    json_object* group = GroupHead(g);
    json_object* list = json_object_new_array();
    for (const ZVWebApiContact& c : g.contacts) {
      json_object* contact = json_object_new_object();
      Add(contact, "ID", Int(c.id));
      Add(contact, "NAME", Str(c.name));
      Add(contact, "MPHONE", Str(c.mphone));
      Add(contact, "MEMO", Str(c.memo));
      json_object_array_add(list, contact);
    }
    Add(group, "CONTACT_LIST", list);
    json_object_array_add(groups, group);
  }
  a->code = "200";
  Add(a->members.get(), "contacts", groups);
}

// ---- contact and group changes, kept for the server's run

ZVWebApiContactGroup* FindGroup(ZVWebApiState& s, uint32_t id) {
  for (ZVWebApiContactGroup& g : s.web.groups) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

bool FixedGroup(const ZVWebApiContactGroup& g) { return g.grade == 9998 || g.grade == 9999; }

// The group ids of a "groups" text ("1,3"); nullopt when one is no number
// or names no group.
std::optional<std::vector<uint32_t>> GroupIds(ZVWebApiState& s, const std::string& text) {
  std::vector<uint32_t> ids;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 9) {
      return std::nullopt;
    }
    const uint32_t id = static_cast<uint32_t>(strtoul(piece.c_str(), nullptr, 10));
    if (FindGroup(s, id) == nullptr) return std::nullopt;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    start = comma + 1;
  }
  return ids;
}

uint32_t NextContactId(const ZVWebApiState& s) {
  uint32_t last = 0;
  for (const ZVWebApiContactGroup& g : s.web.groups) {
    for (const ZVWebApiContact& c : g.contacts) last = std::max(last, c.id);
  }
  return last + 1;
}

// Adds a contact (no "id", or 0: the user's, into the groups given) or
// changes one by its id (no user id needed, as the contact pane sends it).
void ContactsEdit(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t id = Number(p, "id");
  const std::string name = TextOr(p, "name");
  std::optional<std::vector<uint32_t>> groups;
  if (Given(p, "groups")) {
    groups = GroupIds(s, TextOr(p, "groups"));
    if (!groups) {
      a->code = "400";
      return;
    }
  }
  if (name.empty()) {
    a->code = "404";
    return;
  }
  ZVWebApiContact contact;
  if (id == 0) {
    if (FindUser(s, Number(p, "userId")) == nullptr || !groups || groups->empty()) {
      a->code = "400";
      return;
    }
    contact.id = NextContactId(s);
  } else {
    bool found = false;
    std::vector<uint32_t> now_in;
    for (const ZVWebApiContactGroup& g : s.web.groups) {
      for (const ZVWebApiContact& c : g.contacts) {
        if (c.id != id) continue;
        contact = c;
        found = true;
        now_in.push_back(g.id);
      }
    }
    if (!found) {
      a->code = "400";
      return;
    }
    // The groups given are added to those that hold it already: an edit
    // names one of them, and loses none.
    if (groups) {
      for (const uint32_t g : *groups) {
        if (std::find(now_in.begin(), now_in.end(), g) == now_in.end()) now_in.push_back(g);
      }
    }
    groups = now_in;
  }
  contact.name = name;
  contact.mphone = TextOr(p, "mphone");
  for (ZVWebApiContactGroup& g : s.web.groups) {
    auto& list = g.contacts;
    const auto at =
        std::find_if(list.begin(), list.end(), [&](const ZVWebApiContact& c) { return c.id == contact.id; });
    const bool wanted = std::find(groups->begin(), groups->end(), g.id) != groups->end();
    if (at != list.end() && wanted) {
      *at = contact;
    } else if (at != list.end()) {
      list.erase(at);
    } else if (wanted) {
      list.push_back(contact);
    }
  }
  a->code = "200";
}

// Removes the contacts of "ids" ("3,4") from every group.
void ContactsRemove(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const std::string text = TextOr(p, "ids");
  size_t removed = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 9) continue;
    const uint32_t id = static_cast<uint32_t>(strtoul(piece.c_str(), nullptr, 10));
    for (ZVWebApiContactGroup& g : s.web.groups) {
      removed += static_cast<size_t>(std::erase_if(g.contacts, [id](const ZVWebApiContact& c) { return c.id == id; }));
    }
  }
  a->code = removed > 0 ? "200" : "400";
}

// Makes a group ("gid" 0: the user's new group) or renames one.
void GroupEdit(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const std::string name = TextOr(p, "name");
  if (name.empty()) {
    a->code = "404";
    return;
  }
  const uint32_t gid = Number(p, "gid");
  if (gid == 0) {
    if (FindUser(s, Number(p, "userId")) == nullptr) {
      a->code = "400";
      return;
    }
    uint32_t last = 0;
    for (const ZVWebApiContactGroup& g : s.web.groups) last = std::max(last, g.id);
    ZVWebApiContactGroup g;
    g.id = last + 1;
    g.name = name;
    g.grade = 1;
    s.web.groups.push_back(g);
    a->code = "200";
    return;
  }
  ZVWebApiContactGroup* g = FindGroup(s, gid);
  if (g == nullptr || FixedGroup(*g)) {
    a->code = "400";
    return;
  }
  g->name = name;
  a->code = "200";
}

// Removes a group; its contacts go with it ("isRemoveContact" 1) or stay,
// in the first fixed group when no other group holds them.
void GroupRemove(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t gid = Number(p, "gid");
  const auto at = std::find_if(s.web.groups.begin(), s.web.groups.end(),
                               [gid](const ZVWebApiContactGroup& g) { return g.id == gid; });
  if (at == s.web.groups.end() || FixedGroup(*at)) {
    a->code = "400";
    return;
  }
  const std::vector<ZVWebApiContact> left = std::move(at->contacts);
  s.web.groups.erase(at);
  if (Number(p, "isRemoveContact") == 0) {
    const auto keeper = std::find_if(s.web.groups.begin(), s.web.groups.end(),
                                     [](const ZVWebApiContactGroup& g) { return FixedGroup(g); });
    for (const ZVWebApiContact& c : left) {
      const bool elsewhere = std::any_of(s.web.groups.begin(), s.web.groups.end(), [&](const ZVWebApiContactGroup& g) {
        return std::any_of(g.contacts.begin(), g.contacts.end(),
                           [&](const ZVWebApiContact& o) { return o.id == c.id; });
      });
      if (!elsewhere && keeper != s.web.groups.end()) keeper->contacts.push_back(c);
    }
  }
  a->code = "200";
}

void GroupsGet(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (FindUser(s, Number(p, "userId")) == nullptr) {
    a->code = "400";
    return;
  }
  json_object* groups = json_object_new_array();
  for (const ZVWebApiContactGroup& g : s.web.groups) {
    json_object* group = GroupHead(g);
    json_object_array_add(groups, group);
  }
  a->code = "200";
  Add(a->members.get(), "groups", groups);
}

void InvitedRooms(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (!Given(p, "mphone")) {
    a->code = "404";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "roomInfo", RoomList(s, 0, false));
}

// The rooms a known user may join, or only those he hosts.
template <bool kHosted>
void UserRooms(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  if (FindUser(s, user) == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "roomInfo", RoomList(s, user, kHosted));
}

void VerifyCode(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (!Given(p, "mphone")) {
    a->code = "404";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "verifycode", Str(s.web.verify_code));
}

// A room number (or key) and its password; guests of a room with a
// password enter with that password (mode 2), others with their account.
void RoomJoinVerifyRt(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const ZVServerRoom* r = FindRoom(s, Number(p, "roomKey"));
  a->code = RoomPasswordCode(r, p);
  if (a->code != "200") return;
  Add(a->members.get(), "roomId", Int(r->id));
  Add(a->members.get(), "roomLoginMode", Int(r->password.empty() ? 1 : 2));
}

void DynamicPass(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (!Given(p, "username")) {
    a->code = "404";
    return;
  }
  if (FindUserByName(s, TextOr(p, "username")) == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "dynamicPass", Str(s.web.dynamic_pass));
}

void EditPassword(ZVWebApiState& s, const Pairs& p, Answer* a) {
  ZVServerUser* u = FindUserByName(s, TextOr(p, "username"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  if (!Given(p, "pass")) {
    a->code = "404";
    return;
  }
  u->password = TextOr(p, "pass");
  a->code = "200";
}

void Recharge(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  const std::string sid = TextOr(p, "sid");
  const auto card = std::find_if(s.web.cards.begin(), s.web.cards.end(),
                                 [&](const ZVWebApiCard& c) { return !sid.empty() && c.sid == sid; });
  if (FindUser(s, user) == nullptr || card == s.web.cards.end()) {
    a->code = "400";
    return;
  }
  if (card->expired) {
    a->code = "405";
    return;
  }
  if (std::find(s.used_cards.begin(), s.used_cards.end(), sid) != s.used_cards.end()) {
    a->code = "406";
    return;
  }
  if (card->password != TextOr(p, "pass")) {
    a->code = "407";
    return;
  }
  s.used_cards.push_back(sid);
  WebUser(s, user).balance += card->value;
  a->code = "200";
}

void RechargeGet(ZVWebApiState&, const Pairs&, Answer* a) {
  a->code = "200";
  Add(a->members.get(), "rechargeList", json_object_new_array());
}

void UpgradeUrl(ZVWebApiState& s, const Pairs&, Answer* a) {
  a->code = "200";
  Add(a->members.get(), "url", Str(s.web.upgrade_url));
}

void CanCallMeeting(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  if (FindUser(s, user) == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "canMt", json_object_new_boolean(WebUser(s, user).can_meet ? 1 : 0));
}

void Departments(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (FindUser(s, Number(p, "userId")) == nullptr) {
    a->code = "400";
    return;
  }
  json_object* list = json_object_new_array();
  for (const ZVWebApiDept& d : s.web.depts) {
    json_object* o = json_object_new_object();
    Add(o, "id", Int(d.id));
    Add(o, "pid", Int(d.parent_id));
    Add(o, "name", Str(d.name));
    if (d.can_open) Add(o, "grade", Int(1));
    json_object_array_add(list, o);
  }
  a->code = "200";
  Add(a->members.get(), "deptInfoList", list);
}

void DepartmentUsers(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t dept = Number(p, "deptId");
  json_object* list = json_object_new_array();
  for (const ZVServerUser& u : s.meeting.users) {
    if (WebUser(s, u.id).dept_id == dept && dept != 0) json_object_array_add(list, Person(s, u));
  }
  a->code = "200";
  Add(a->members.get(), "deptId", Int(dept));
  Add(a->members.get(), "userInfoList", list);
}

struct Row {
  const char* method;
  Handler handler;
};

// Every method the client sends that the service answers.
constexpr Row kMethods[] = {
    {"umx.room.invite", RoomInvite},
    {"umx.user.register", Register},
    {"umx.user.fastregister", NeedMobile},
    {"umx.user.isReg", IsRegistered},
    {"umx.user.send.regpass", NeedMobile},
    {"umx.user.login", Login},
    {"umx.user.regLogin", Login},
    {"umx.room.join.verify", RoomJoinVerify},
    {"umx.room.get", RoomGet},
    {"umx.room.create", RoomCreate},
    {"umx.room.create.fee", RoomCreateFee},
    {"umx.room.edit", RoomEdit},
    {"umx.room.remove", RoomRemove},
    {"umx.user.edit", UserEdit},
    {"umx.room.edit.info", UserKnown},
    {"umx.user.account.balance", Balance},
    {"umx.room.invite.count", InviteCount},
    {"umx.contacts.sync", UserKnown},
    {"umx.online.userinfo", OnlineUserInfo},
    {"umx.contacts.get", ContactsGet},
    {"umx.user.get", UserGet},
    {"umx.mphone.invited.room", InvitedRooms},
    {"umx.join.room.get", UserRooms<false>},
    {"umx.host.room.get", UserRooms<true>},
    {"umx.user.verifycode.get", VerifyCode},
    {"umx.user.register.rt", Register},
    {"umx.contacts.edit", ContactsEdit},
    {"umx.contacts.remove", ContactsRemove},
    {"umx.room.join.verify.rt", RoomJoinVerifyRt},
    {"umx.user.send.dynamicpass", DynamicPass},
    {"umx.user.edit.password", EditPassword},
    {"umx.user.fee.recharge", Recharge},
    {"umx.user.fee.recharge.get", RechargeGet},
    {"umx.contacts.group.get", GroupsGet},
    {"umx.contacts.group.edit", GroupEdit},
    {"umx.contacts.group.remove", GroupRemove},
    {"umx.contacts.groups", Ok},
    {"umx.get.upgrade.url", UpgradeUrl},
    {"umx.org.user.cancmt", CanCallMeeting},
    {"umx.org.user.get.dept", Departments},
    {"umx.org.dept.get.user", DepartmentUsers},
    {"umx.room.get.limits", Ok},
};

bool Decimal(const std::string& text) {
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool ZVWebApiMethods_Answer(ZVWebApiState& state, std::string_view method, const std::vector<ZVWebApiPair>& pairs,
                            ZVWebApiAnswer* answer) {
  for (const Row& row : kMethods) {
    if (method == row.method) {
      row.handler(state, pairs, answer);
      return true;
    }
  }
  return false;
}

std::string ZVWebApiMethods_Text(const ZVWebApiAnswer& answer, bool return_number) {
  ZVWebApiJson out(json_object_new_object());
  if (return_number && Decimal(answer.code)) {
    Add(out.get(), "return", Int(std::strtoll(answer.code.c_str(), nullptr, 10)));
  } else {
    Add(out.get(), "return", Str(answer.code));
  }
  if (answer.members) {
    json_object_object_foreach(answer.members.get(), key, value) { Add(out.get(), key, json_object_get(value)); }
  }
  return json_object_to_json_string_ext(out.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::vector<std::string> ZVWebApiMethods_Names() {
  std::vector<std::string> names;
  for (const Row& row : kMethods) names.emplace_back(row.method);
  return names;
}
