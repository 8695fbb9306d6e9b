// What the local web API server answers with, besides the meeting server's
// users and rooms: the signing keys it shares with the client's settings,
// and the account data the web API carries that the meeting fixture has
// not (mobile numbers, rooms' hosts and times, departments, contact groups,
// recharge cards, balances).
//
// A fixture is test data: the signing prefix and key in it are shared with
// the tests and the demo set-up, never those of a real deployment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Web data of one user of the meeting fixture (by id).
struct ZVWebApiUserInfo {
  uint32_t id = 0;
  std::string mphone;
  std::string email;
  uint32_t dept_id = 0;
  bool can_meet = false;  // a company user who may create meetings
  int64_t balance = 0;
};

// Web data of one room of the meeting fixture (by id).
struct ZVWebApiRoomInfo {
  uint32_t id = 0;
  uint32_t host_id = 0;  // the user who hosts it; 0: nobody
  std::string subject;
  std::string start_time;  // "YYYY-MM-DD hh:mm"
  std::string end_time;    // "2020-01-01 00:00": a permanent room
  bool is_default = false;
  // false: left out of the room lists (rooms the client lists by itself).
  bool listed = true;
};

struct ZVWebApiDept {
  uint32_t id = 0;
  uint32_t parent_id = 0;
  std::string name;
  bool can_open = true;  // answered with "grade"
};

struct ZVWebApiContact {
  uint32_t id = 0;
  std::string name;
  std::string mphone;
  std::string memo;
};

struct ZVWebApiContactGroup {
  uint32_t id = 0;
  std::string name;
  uint32_t grade = 0;  // 9998 and 9999: the two fixed groups
  std::vector<ZVWebApiContact> contacts;
  uint32_t owner = 0;  // the user whose group it is
};

struct ZVWebApiCard {
  std::string sid;
  std::string password;
  int64_t value = 0;
  bool expired = false;
};

struct ZVWebApiFixture {
  // 11 and 20 printable characters; the client reads the same values from
  // ZVSDKConfig.dat [Keys] WebSignPrefix and WebSignKey.
  std::string sign_prefix;
  std::string sign_key;
  std::string verify_code;   // answered by umx.user.verifycode.get
  std::string dynamic_pass;  // answered by umx.user.send.dynamicpass
  std::string upgrade_url;   // answered by umx.get.upgrade.url
  int64_t seat_fee = 1;      // fee of one seat of a meeting
  std::vector<ZVWebApiUserInfo> users;
  std::vector<ZVWebApiRoomInfo> rooms;
  std::vector<ZVWebApiDept> depts;
  std::vector<ZVWebApiContactGroup> groups;
  std::vector<ZVWebApiCard> cards;
};

// Reads a web fixture ([Keys], [Web], [WebUser1..n], [WebRoom1..n],
// [Dept1..n], [Group1..n] with "Owner=" user id and
// "Contacts=id|name|mphone|memo;...", [Card1..n]; see
// server/fixtures/webapi.ini).  A group without an owner is the first web
// user's, as the contacts of older fixtures were shown to him.  A missing file: nothing,
// with one log line.  Keys are not checked here.
std::optional<ZVWebApiFixture> ZVWebApiFixture_Load(const std::string& path);

// The [Keys] WebSignPrefix and WebSignKey of a settings file (such as the
// client's ZVSDKConfig.dat) into prefix and key; false when either is
// missing.
bool ZVWebApiFixture_LoadKeys(const std::string& path, std::string* prefix, std::string* key);
