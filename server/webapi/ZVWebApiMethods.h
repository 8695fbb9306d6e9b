// The web API methods the local server answers, one row each, and the JSON
// answer text with the members the client's windows read.
//
// Called only on the server's loop thread, after the request's signature
// was found good.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/ZVServerFixture.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiForm.h"

// The accounts and rooms answered from.  Requests change them: sign-ups
// add users, password changes and recharges change them, meetings are
// created and removed.
struct ZVWebApiState {
  ZVServerFixture meeting;  // users and rooms with their passwords
  ZVWebApiFixture web;      // their web data
  // Where sign-ups are shared with the meeting server (empty: nowhere).
  std::string accounts_path;
  uint32_t next_user_id = 5001;
  uint32_t next_room_id = 5001;
  // Cards already used for a recharge.
  std::vector<std::string> used_cards;
};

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
