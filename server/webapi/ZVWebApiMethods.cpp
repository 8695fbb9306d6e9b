/*
 * Answers each web API method from a ZVWebApiState that holds the meeting fixture's users and
 * rooms, the web fixture's extra data and the contact book. ZVWebApiMethods_Prepare must run
 * first: it builds the id indices user_at and web_user_at and the name index users_by_name that
 * handlers search, reads signed-up accounts, and sets next_user_id. ZVWebApiMethods_Answer looks
 * the method up in kMethods, and its handler sets the answer's code and adds members.
 * ZVWebApiMethods_Text then writes these as JSON, with the code under "return". Handlers change
 * the state in place, so sign-ups, rooms, balances and contacts last for the server's run.
 */
#include "server/webapi/ZVWebApiMethods.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "server/common/ZVServerAccounts.h"

namespace {

using Pairs = std::vector<ZVWebApiPair>;

// ------------------------------------------------------------ parameters

const std::string* Text(const Pairs& pairs, const char* name) { return ZVWebApiForm_Find(pairs, name); }

// A parameter sent with an empty value counts as not given.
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
  // strtoull stops at the first non-digit and the cast keeps the low 32 bits: "12ab" gives 12, "x"
  // gives 0, and "4294967297" gives 1.
  return static_cast<uint32_t>(strtoull(v->c_str(), nullptr, 10));
}

// ------------------------------------------------------------------ JSON

void Add(json_object* o, const char* key, json_object* value) { json_object_object_add(o, key, value); }
// The length is passed explicitly, so the whole value is copied even if it holds a NUL.
json_object* Str(const std::string& s) { return json_object_new_string_len(s.data(), static_cast<int>(s.size())); }
json_object* Int(int64_t v) { return json_object_new_int64(v); }

// --------------------------------------------------------------- records

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
  for (char& ch : out) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The keys a user is found by (ZVWebApiState::users_by_name).
std::vector<std::string> NameKeys(const ZVServerUser& u, const ZVWebApiUserInfo* w) {
  // Each key starts with its kind, so a login name and a mobile number with the same text stay
  // distinct. Names and e-mail addresses are lower-cased so lookup ignores their case, while
  // mobile numbers stay as given. User "Ann" with mobile 123 gets the keys "nann" and "m123".
  std::vector<std::string> keys = {"n" + Lower(u.name)};
  if (w != nullptr && !w->mphone.empty()) keys.push_back("m" + w->mphone);
  if (w != nullptr && !w->email.empty()) keys.push_back("e" + Lower(w->email));
  return keys;
}

// A key whose set becomes empty is dropped; keys absent from the index are passed over.
void Unindex(ZVWebApiState& s, const std::vector<std::string>& keys, size_t at) {
  for (const std::string& k : keys) {
    const auto it = s.users_by_name.find(k);
    if (it == s.users_by_name.end()) continue;
    it->second.erase(at);
    if (it->second.empty()) s.users_by_name.erase(it);
  }
}

void Index(ZVWebApiState& s, const std::vector<std::string>& keys, size_t at) {
  for (const std::string& k : keys) s.users_by_name[k].insert(at);
}

// Goes through web_user_at to the user's position in web.users.
ZVWebApiUserInfo* FindWebUser(ZVWebApiState& s, uint32_t id) {
  const auto it = s.web_user_at.find(id);
  return it == s.web_user_at.end() ? nullptr : &s.web.users[it->second];
}

// Adds a blank entry when the user has none, so callers always get one. push_back can move
// web.users, so a reference from an earlier call must not be held across this one.
ZVWebApiUserInfo& WebUser(ZVWebApiState& s, uint32_t id) {
  if (ZVWebApiUserInfo* w = FindWebUser(s, id)) return *w;
  s.web_user_at.emplace(id, s.web.users.size());
  s.web.users.push_back({});
  s.web.users.back().id = id;
  return s.web.users.back();
}

// A linear search. A room with no web entry gets a blank one: no host, no times, not default, and
// listed.
ZVWebApiRoomInfo& WebRoom(ZVWebApiState& s, uint32_t id) {
  for (ZVWebApiRoomInfo& r : s.web.rooms) {
    if (r.id == id) return r;
  }
  s.web.rooms.push_back({});
  s.web.rooms.back().id = id;
  return s.web.rooms.back();
}

ZVServerUser* FindUser(ZVWebApiState& s, uint32_t id) {
  const auto it = s.user_at.find(id);
  return it == s.user_at.end() ? nullptr : &s.meeting.users[it->second];
}

// A linear search; null when no room has the id.
ZVServerRoom* FindRoom(ZVWebApiState& s, uint32_t id) {
  for (ZVServerRoom& r : s.meeting.rooms) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// A user by login name, mobile number or e-mail address; the first user
// in order when several have it.
ZVServerUser* FindUserByName(ZVWebApiState& s, const std::string& name) {
  if (name.empty()) return nullptr;
  size_t first = SIZE_MAX;
  // The same text is tried as a login name, a mobile number and an e-mail address, and the least
  // position among the keys found wins.
  for (const std::string& key : {"n" + Lower(name), "m" + name, "e" + Lower(name)}) {
    const auto it = s.users_by_name.find(key);
    if (it != s.users_by_name.end() && !it->second.empty()) first = std::min(first, *it->second.begin());
  }
  return first == SIZE_MAX ? nullptr : &s.meeting.users[first];
}

// Adds a user (whose id no user has) with his web data.
void AddUser(ZVWebApiState& s, ZVServerUser u, const std::string& mphone, const std::string& email) {
  // A user's position is his index in meeting.users. user_at and every name key store it, so that
  // vector must not be reordered or have users taken out of the middle.
  const size_t at = s.meeting.users.size();
  s.user_at.emplace(u.id, at);
  s.meeting.users.push_back(std::move(u));
  // An entry the web fixture already had for this id is reused, and its mobile number and e-mail
  // are overwritten.
  ZVWebApiUserInfo& w = WebUser(s, s.meeting.users.back().id);
  w.mphone = mphone;
  w.email = email;
  Index(s, NameKeys(s.meeting.users.back(), &w), at);
}

// Changes a user's mobile number and e-mail address, and how he is found.
void SetContactData(ZVWebApiState& s, const ZVServerUser& u, const std::string* mphone, const std::string* email) {
  // The user is unindexed under his old keys before they change and indexed under the new ones, so
  // an old mobile number or e-mail no longer finds him. user_at.at needs a user already added.
  ZVWebApiUserInfo& w = WebUser(s, u.id);
  const size_t at = s.user_at.at(u.id);
  Unindex(s, NameKeys(u, &w), at);
  if (mphone != nullptr) w.mphone = *mphone;
  if (email != nullptr) w.email = *email;
  Index(s, NameKeys(u, &w), at);
}

// A signed-up account read back from the accounts file knows only the
// digest of its password.
bool PasswordIs(const ZVServerUser& u, const std::string& typed) {
  // When the account holds only password_md5, the typed text is digested and compared in
  // lower-case hex; otherwise the plain passwords are compared.
  if (u.password.empty() && !u.password_md5.empty()) {
    char hex[32];
    ZVMD5_HexDigest(typed.data(), typed.size(), hex, sizeof hex);
    return Lower(std::string_view(hex, sizeof hex)) == u.password_md5;
  }
  return u.password == typed;
}

void SetPassword(ZVServerUser& u, const std::string& password) {
  // The digest is cleared so that PasswordIs compares the new plain password from now on.
  u.password = password;
  u.password_md5.clear();
}

// password: the password to answer (the one the login gave), or none.
json_object* LoginRecord(ZVWebApiState& s, const ZVServerUser& u, const std::string* password) {
  // WebUser may add a blank web entry. "password" is written only when one is passed: Login echoes
  // the typed one, and the user lookups pass none.
  const ZVWebApiUserInfo& w = WebUser(s, u.id);
  json_object* o = json_object_new_object();
  Add(o, "userId", Int(u.id));
  Add(o, "username", Str(u.name));
  if (password != nullptr) Add(o, "password", Str(*password));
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
  // An empty web subject falls back to the meeting room's note.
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
    // Rooms with listed false are never answered. With host_only, a room whose host_id differs
    // from user_id is left out, and with it false every listed room is included.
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

// Sets the code only, with no members.
void Ok(ZVWebApiState&, const Pairs&, Answer* a) { a->code = "200"; }

void RoomInvite(ZVWebApiState& s, const Pairs& p, Answer* a) {
  a->code = FindRoom(s, Number(p, "roomId")) != nullptr ? "200" : "400";
}

// Prefix of a personal account's meeting login name: it enters rooms under
// the personal company "umx", the name its own-room join logs in with.
constexpr char kPersonalCompany[] = "umx|";

// Returns 404 with neither e-mail nor mobile number, 400 when either already finds a user under
// any kind of key, 401 for a name that is too long or cannot be stored, 500 with no id left or a
// failed write, and 200 with the new userId.
void Register(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const std::string email = TextOr(p, "email");
  const std::string mphone = TextOr(p, "mphone");
  if (email.empty() && mphone.empty()) {
    a->code = "404";
    return;
  }
  // An empty value finds nobody, so only the values given are tested.
  if (FindUserByName(s, mphone) != nullptr || FindUserByName(s, email) != nullptr) {
    a->code = "400";
    return;
  }
  ZVServerUser u;
  u.id = s.next_user_id;
  u.name = mphone.empty() ? email : mphone;
  // The meeting login carries the name in a field of at most 128 bytes (with
  // servers that use UTF-8; 32 without), its terminator included: a longer
  // one could sign up but never enter a room.
  const size_t meeting_name = sizeof kPersonalCompany - 1 + u.name.size();
  if (meeting_name > static_cast<size_t>(kZVNameWidthUTF8) - 1) {
    ZVLog_Printf(0, "WebApiServer: sign-up refused: a meeting login name of %zu bytes, the login carries %d",
                 meeting_name, kZVNameWidthUTF8 - 1);
    a->code = "401";
    return;
  }
  u.nick = u.name;
  u.password = TextOr(p, "password");
  // next_user_id is 0 when Prepare found the highest id already taken. This test follows the name
  // tests, so their refusals come first.
  if (u.id == 0) {
    ZVLog_Printf(0, "WebApiServer: no user id left for a sign-up");
    a->code = "500";
    return;
  }
  // The account is written under its meeting name, the personal company prefix followed by the web
  // name, before anything in memory changes. A refused or failed write therefore leaves the state
  // as it was.
  if (!s.accounts_path.empty()) {
    ZVServerUser meeting = u;
    meeting.name = kPersonalCompany + u.name;
    // An account the meeting server would never see is no account: a name
    // that cannot be a line of the file is refused, and so is a sign-up
    // whose line was not written.
    if (!ZVServerAccounts_CanShare(meeting)) {
      ZVLog_Printf(0, "WebApiServer: sign-up of [%s] refused: a tab, line break or NUL in the name",
                   ZVLog_Escape(u.name).c_str());
      a->code = "401";
      return;
    }
    if (!ZVServerAccounts_Append(s.accounts_path, meeting)) {
      a->code = "500";
      return;
    }
  }
  // The id is consumed only after every refusal has passed. AddUser then indexes the name and the
  // given mobile number and e-mail.
  ++s.next_user_id;
  AddUser(s, u, mphone, email);
  a->code = "200";
  Add(a->members.get(), "userId", Int(u.id));
}

void IsRegistered(ZVWebApiState& s, const Pairs& p, Answer* a) {
  if (!Given(p, "username")) {
    a->code = "404";
    return;
  }
  // This inverts the usual codes: 400 means the name is taken, and 200 means it is free.
  a->code = FindUserByName(s, TextOr(p, "username")) != nullptr ? "400" : "200";
}

void NeedMobile(ZVWebApiState&, const Pairs& p, Answer* a) { a->code = Given(p, "mphone") ? "200" : "404"; }

// Returns 404 without a username or password, 400 when no user is found by name, mobile number or
// e-mail, 405 for a wrong password, and on success a record echoing the typed password.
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
  const std::string password = TextOr(p, "password");
  if (!PasswordIs(*u, password)) {
    a->code = "405";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "loginInfo", LoginRecord(s, *u, &password));
}

// The room password must match where the room has one.
const char* RoomPasswordCode(const ZVServerRoom* r, const Pairs& p) {
  // A room without a password lets any request in. 400 means no such room, and 405 means a wrong
  // "roompass".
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
  // A "type" of 1 limits the list to rooms this user hosts.
  Add(a->members.get(), "roomInfo", RoomList(s, user, Number(p, "type") == 1));
}

int64_t Fee(const ZVWebApiState& s, const Pairs& p) {
  // A missing or zero "roomUCount" counts as one seat. With seat_fee 1, roomUCount 5 costs 5, and
  // with none it costs 1.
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
  // Returns 406 when the balance is short; nothing is charged in that case.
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
  // WebRoom finds or adds the new room's web entry, which becomes hosted by the creator and listed
  // by default.
  ZVWebApiRoomInfo& wr = WebRoom(s, r.id);
  wr.host_id = user;
  wr.subject = r.note;
  wr.start_time = TextOr(p, "startTime");
  wr.end_time = TextOr(p, "endTime");
  a->code = "200";
  Add(a->members.get(), "roomId", Int(r.id));
}

// Reports the fee without charging it; afterFeeBalance may be negative. An unknown user gets 404
// here, where RoomCreate answers 400.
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
  // Only a request whose userId equals the room's host_id may change the room. Each field changes
  // only when given non-empty.
  if (r == nullptr || WebRoom(s, r->id).host_id != Number(p, "userId")) {
    a->code = "400";
    return;
  }
  if (Given(p, "roomName")) r->name = TextOr(p, "roomName");
  // The name lives in the meeting room, while the subject and times live in the web entry.
  ZVWebApiRoomInfo& w = WebRoom(s, r->id);
  if (Given(p, "roomSubject")) w.subject = TextOr(p, "roomSubject");
  if (Given(p, "startTime")) w.start_time = TextOr(p, "startTime");
  if (Given(p, "endTime")) w.end_time = TextOr(p, "endTime");
  a->code = "200";
}

void RoomRemove(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // The room id comes from "courseId". Only the meeting room is erased; its web entry stays in
  // web.rooms.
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
  // Each field changes only when given non-empty. SetContactData always runs, with null for what
  // was not given, and re-indexes the user.
  if (Given(p, "nickname")) u->nick = TextOr(p, "nickname");
  if (Given(p, "password")) SetPassword(*u, TextOr(p, "password"));
  SetContactData(s, *u, Given(p, "mphone") ? Text(p, "mphone") : nullptr,
                 Given(p, "email") ? Text(p, "email") : nullptr);
  a->code = "200";
}

// The value of "return" is the balance itself.
void Balance(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  // A balance of 30 gives code "30", which Text writes as the number 30 when numbers are allowed.
  // A negative balance is not all digits, so it stays a string.
  a->code = FindUser(s, user) != nullptr ? std::to_string(WebUser(s, user).balance) : "400";
}

// Always answers a count of 0.
void InviteCount(ZVWebApiState&, const Pairs&, Answer* a) {
  a->code = "200";
  Add(a->members.get(), "count", Int(0));
}

void OnlineUserInfo(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // The lookups go through username, then mphone, then email, and each value is tried as every
  // kind of key.
  ZVServerUser* u = FindUserByName(s, TextOr(p, "username"));
  if (u == nullptr) u = FindUserByName(s, TextOr(p, "mphone"));
  if (u == nullptr) u = FindUserByName(s, TextOr(p, "email"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "userInfo", LoginRecord(s, *u, nullptr));
}

void UserGet(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const ZVServerUser* u = FindUser(s, Number(p, "userId"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "userInfo", LoginRecord(s, *u, nullptr));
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

// The user a contact request is for: refused without a user id, or with
// one the service does not know.
const ZVServerUser* ContactsUser(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // The code is set only on refusal: kMissing for a missing or zero userId, kUnknown for an id no
  // user has. Callers return on null and leave the answer as set.
  const uint32_t user = Number(p, "userId");
  const ZVServerUser* u = user == 0 ? nullptr : FindUser(s, user);
  if (u == nullptr) a->code = user == 0 ? ZVWebApiContactCode::kMissing : ZVWebApiContactCode::kUnknown;
  return u;
}

void ContactsGet(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const ZVServerUser* u = ContactsUser(s, p, a);
  if (u == nullptr) return;
  json_object* groups = json_object_new_array();
  for (const ZVWebApiContactGroup& g : s.contacts.List(u->id)) {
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

// ---- contact and group changes, each user's own, kept for the server's run

// Adds a contact (no "id", or 0: the user's, into the groups given) or
// changes one by its id.  The contact pane changes one with no user id (0):
// the contact's owner's then; a user id other than the owner's is refused.
void ContactsEdit(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // "groups" is passed to the book only when given non-empty, and nullopt otherwise. With an id,
  // the userId goes to EditContact as sent, 0 included, without the ContactsUser check.
  const uint32_t id = Number(p, "id");
  const std::optional<std::string> groups =
      Given(p, "groups") ? std::optional<std::string>(TextOr(p, "groups")) : std::nullopt;
  if (id != 0) {
    a->code = s.contacts.EditContact(Number(p, "userId"), id, TextOr(p, "name"), TextOr(p, "mphone"), groups);
    return;
  }
  const ZVServerUser* u = ContactsUser(s, p, a);
  if (u == nullptr) return;
  a->code = s.contacts.AddContact(u->id, TextOr(p, "name"), TextOr(p, "mphone"), groups);
}

// Removes the contacts of "ids" ("3,4") from every group of their owner;
// the client sends no user id, one given limits it to his own.
void ContactsRemove(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const std::string text = TextOr(p, "ids");
  std::vector<uint32_t> ids;
  size_t start = 0;
  while (start < text.size()) {
    // find gives npos past the last comma, and min turns that into the text's end.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    start = comma + 1;
    // Empty, non-digit or over-9-digit pieces are skipped, so every id kept fits in 32 bits:
    // "3,,x,4" gives 3 and 4.
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 9) continue;
    ids.push_back(static_cast<uint32_t>(strtoul(piece.c_str(), nullptr, 10)));
  }
  a->code = s.contacts.RemoveContacts(Number(p, "userId"), ids);
}

// Makes a group ("gid" 0: the user's new group) or renames one (the pane
// sends no user id, as for contacts).
void GroupEdit(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // An empty name is refused before a group id or user is looked at.
  const std::string name = TextOr(p, "name");
  if (name.empty()) {
    a->code = ZVWebApiContactCode::kMissing;
    return;
  }
  const uint32_t gid = Number(p, "gid");
  if (gid != 0) {
    a->code = s.contacts.RenameGroup(Number(p, "userId"), gid, name);
    return;
  }
  const ZVServerUser* u = ContactsUser(s, p, a);
  if (u == nullptr) return;
  a->code = s.contacts.AddGroup(u->id, name);
}

// Removes a group; its contacts go with it ("isRemoveContact" 1) or stay,
// in the owner's first fixed group when no other group holds them.
void GroupRemove(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // Any nonzero "isRemoveContact" removes the group's contacts along with it.
  a->code = s.contacts.RemoveGroup(Number(p, "userId"), Number(p, "gid"), Number(p, "isRemoveContact") != 0);
}

void GroupsGet(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const ZVServerUser* u = ContactsUser(s, p, a);
  if (u == nullptr) return;
  json_object* groups = json_object_new_array();
  for (const ZVWebApiContactGroup& g : s.contacts.List(u->id)) json_object_array_add(groups, GroupHead(g));
  a->code = "200";
  Add(a->members.get(), "groups", groups);
}

void InvitedRooms(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // Any non-empty mphone lists every listed room, whoever hosts it.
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
  // kHosted true keeps only rooms whose host_id is this user; false lists every listed room.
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
  // The code answered is the fixture's fixed verify_code.
  Add(a->members.get(), "verifycode", Str(s.web.verify_code));
}

// A room number (or key) and its password; guests of a room with a
// password enter with that password (mode 2), others with their account.
void RoomJoinVerifyRt(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // The room is found by "roomKey" read as a number. Login mode 1 means no password, and 2 means
  // the room has one.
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
  // Answers the fixture's fixed dynamic_pass only for a name that finds a user.
  if (FindUserByName(s, TextOr(p, "username")) == nullptr) {
    a->code = "400";
    return;
  }
  a->code = "200";
  Add(a->members.get(), "dynamicPass", Str(s.web.dynamic_pass));
}

void EditPassword(ZVWebApiState& s, const Pairs& p, Answer* a) {
  // The user is looked up before "pass" is checked, so an unknown name gets 400 even with no
  // "pass".
  ZVServerUser* u = FindUserByName(s, TextOr(p, "username"));
  if (u == nullptr) {
    a->code = "400";
    return;
  }
  if (!Given(p, "pass")) {
    a->code = "404";
    return;
  }
  SetPassword(*u, TextOr(p, "pass"));
  a->code = "200";
}

void Recharge(ZVWebApiState& s, const Pairs& p, Answer* a) {
  const uint32_t user = Number(p, "userId");
  const std::string sid = TextOr(p, "sid");
  // An empty sid matches no card.
  const auto card = std::find_if(s.web.cards.begin(), s.web.cards.end(),
                                 [&](const ZVWebApiCard& c) { return !sid.empty() && c.sid == sid; });
  // The checks run in this order: unknown user or card 400, expired 405, already used 406, wrong
  // password 407. Only success records the sid in used_cards, so each card credits once per run.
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
  // Always answers an empty list.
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
  // can_meet comes from the web entry; a user without one gets a blank entry, so false.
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
    // "grade" is present only for departments that can be opened, and then it is 1.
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
    // deptId 0 or absent lists nobody. Each meeting user gets a web entry through WebUser as the
    // loop passes.
    if (WebUser(s, u.id).dept_id == dept && dept != 0) json_object_array_add(list, Person(s, u));
  }
  a->code = "200";
  Add(a->members.get(), "deptId", Int(dept));
  Add(a->members.get(), "userInfoList", list);
}

// A method name is matched exactly against these rows, and each row names its handler.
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

// At most 18 digits, so strtoll cannot overflow; negative or empty codes stay strings.
bool Decimal(const std::string& text) {
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// A linear search by exact name. For an unknown method it returns false and leaves the answer
// untouched.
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

// The code is written as a number when return_number is set and the code is all digits: "200"
// gives "return":200, otherwise "return":"200". Members are added with json_object_get taking a
// reference, since both objects now hold them.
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

// The names come in kMethods order; several names share a handler but no name repeats.
std::vector<std::string> ZVWebApiMethods_Names() {
  std::vector<std::string> names;
  for (const Row& row : kMethods) names.emplace_back(row.method);
  return names;
}

// Returns false only when the accounts file cannot be read, and in that case the contact book is
// not rebuilt.
bool ZVWebApiMethods_Prepare(ZVWebApiState& state, const ZVWebApiContactLimits& limits) {
  ZVWebApiState& s = state;
  s.user_at.clear();
  s.web_user_at.clear();
  s.users_by_name.clear();
  // try_emplace keeps the first position when two entries share an id.
  for (size_t i = 0; i < s.web.users.size(); ++i) s.web_user_at.try_emplace(s.web.users[i].id, i);
  uint32_t highest = 0;
  for (size_t i = 0; i < s.meeting.users.size(); ++i) {
    const ZVServerUser& u = s.meeting.users[i];
    s.user_at.try_emplace(u.id, i);
    // Fixture users are indexed before the accounts are read, so a signed-up account clashing with
    // one of them is left out.
    Index(s, NameKeys(u, FindWebUser(s, u.id)), i);
    highest = std::max(highest, u.id);
  }
  if (!s.accounts_path.empty()) {
    const std::optional<std::vector<ZVServerUser>> accounts = ZVServerAccounts_ReadAtStart(s.accounts_path);
    if (!accounts) return false;
    size_t taken = 0;
    for (ZVServerUser u : *accounts) {
      highest = std::max(highest, u.id);
      // The web name is the meeting name without the personal company; the
      // sign-up took a mobile number or, with none given, an e-mail address.
      if (u.name.rfind(kPersonalCompany, 0) == 0) u.name.erase(0, strlen(kPersonalCompany));
      // An account is left out when its name is empty, its id is taken, or its name already finds
      // a user under any kind of key.
      if (u.name.empty() || FindUser(s, u.id) != nullptr || FindUserByName(s, u.name) != nullptr) {
        ZVLog_Printf(0, "WebApiServer: account %u [%s] of %s names a known user, left out", u.id,
                     ZVLog_Escape(u.name).c_str(), s.accounts_path.c_str());
        continue;
      }
      // A name with '@' is taken as an e-mail address, and any other as a mobile number.
      const bool email = u.name.find('@') != std::string::npos;
      const std::string name = u.name;
      AddUser(s, std::move(u), email ? std::string() : name, email ? name : std::string());
      ++taken;
    }
    ZVLog_Printf(0, "WebApiServer: %zu signed-up accounts taken from %s", taken, s.accounts_path.c_str());
  }
  // Sign-ups go on after every id known, so none is given twice; at the
  // last id, none is left.
  s.next_user_id = highest >= UINT32_MAX ? 0 : std::max<uint32_t>(s.next_user_id, highest + 1);
  // The book is rebuilt with the given limits and loaded from the fixture's groups, replacing
  // contacts changed earlier.
  s.contacts = ZVWebApiContactBook(limits);
  s.contacts.Load(s.web.groups);
  return true;
}
