// The web API methods the local server answers, one row each, and the JSON
// answer text with the members the client's windows read.
//
// Called only on the server's loop thread, after the request's signature
// was found good.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "av_com/comHelper/ZVKeyedHash.h"
#include "server/common/ZVServerFixture.h"
#include "server/webapi/ZVWebApiContacts.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiForm.h"

// The accounts and rooms answered from.  Requests change them: sign-ups
// add users, password changes and recharges change them, meetings are
// created and removed, each user's contacts change.
struct ZVWebApiState {
  ZVServerFixture meeting;  // users and rooms with their passwords
  ZVWebApiFixture web;      // their web data
  // Where sign-ups are shared with the meeting server (empty: nowhere).
  std::string accounts_path;
  // The next sign-up's id; 0: none left.
  uint32_t next_user_id = 5001;
  uint32_t next_room_id = 5001;
  // Cards already used for a recharge.
  std::vector<std::string> used_cards;
  // Each user's contacts (from web.groups at the start).
  ZVWebApiContactBook contacts;

  // Look-ups beside meeting.users and web.users, which only ever grow, so
  // positions stay: the position of a user id, and the users (positions in
  // meeting.users) a name can mean: "n" and the lower-case login name, "m"
  // and a mobile number, "e" and the lower-case e-mail address.
  std::unordered_map<uint32_t, size_t> user_at;
  std::unordered_map<uint32_t, size_t> web_user_at;
  std::unordered_map<std::string, std::set<size_t>, ZVKeyedHasher> users_by_name;  // sign-ups choose them
};

// Makes the look-ups, takes the accounts file's accounts (so sign-up ids go
// on after the highest in it) and the fixture's contacts.  False, with one
// log line, when the accounts file is there but cannot be read.
bool ZVWebApiMethods_Prepare(ZVWebApiState& state, const ZVWebApiContactLimits& limits);

struct ZVWebApiJsonPut {
  void operator()(json_object* o) const { json_object_put(o); }
};
using ZVWebApiJson = std::unique_ptr<json_object, ZVWebApiJsonPut>;

struct ZVWebApiAnswer {
  std::string code;                                // the value of "return": "200", "405", or a balance
  ZVWebApiJson members{json_object_new_object()};  // answered after "return"
};

// Answers a request of this method; false when the method is unknown.
bool ZVWebApiMethods_Answer(ZVWebApiState& state, std::string_view method, const std::vector<ZVWebApiPair>& pairs,
                            ZVWebApiAnswer* answer);

// The JSON text: "return" first, as a text or, with return_number and a
// decimal code, as a number; then the members.
std::string ZVWebApiMethods_Text(const ZVWebApiAnswer& answer, bool return_number);

// The method names answered, in table order.
std::vector<std::string> ZVWebApiMethods_Names();
