// What the local meeting server serves: its users, rooms, keys and timings.
//
// A fixture is test data: the login key and the passwords in it are shared
// with the tests and the demo set-up, never the keys of a real deployment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZVServerUser {
  uint32_t id = 0;
  std::string name;  // login name, matched ignoring case
  std::string nick;
  std::string password;  // plain text of the fixture
  int32_t type = 2;      // 1 chair, 2 attendee, 3 assistant chair, 15 special
  // The lower-case MD5 digest of the password where only that is known (an
  // account signed up at the web service); password is then empty.
  std::string password_md5{};
};

struct ZVServerRoom {
  uint32_t id = 0;
  std::string name;
  std::string password;  // empty: an open room
  std::string note;
  uint32_t status = 0;
};

// A file server that the master's login answer names.
struct ZVServerFileServer {
  uint32_t id = 0;
  std::string address;  // IPv4 text; empty: the clients take the master's address
  uint16_t port = 0;
};

struct ZVServerFixture {
  // 9 bytes: the two-key triple DES key of the login password block.
  std::string login_key;
  // 15 characters: the key of the room passwords as the room list shows them.
  std::string room_key;
  // Where the master listens unless the program is told otherwise; 0: an
  // ephemeral port.  A fixture for clients whose login strings name no
  // port says 11010, the port such a string goes to.
  uint16_t master_port = 0;
  uint32_t link_interval_ms = 20000;
  // How long a room member whose command connection broke may re-attach.
  uint32_t reattach_grace_ms = 15000;
  bool allow_anonymous = true;
  std::string update_address;
  std::string dbcall_address;
  std::vector<ZVServerUser> users;
  std::vector<ZVServerRoom> rooms;
  std::vector<ZVServerFileServer> file_servers;

  const ZVServerUser* FindUser(const std::string& name) const;
  const ZVServerUser* FindUserById(uint32_t id) const;
  const ZVServerRoom* FindRoom(uint32_t id) const;
};

// Whether a DB-call address can go into the login answer as it stands: at
// most 255 bytes of printable text without blanks (the client keeps 256
// bytes, its terminator included, and builds request lines from it).
bool ZVServerDbcallAddressValid(const std::string& address);

// Two rooms (one with a password) and four users: a chair, an assistant
// chair and two attendees.
ZVServerFixture ZVServerFixture_Demo();

// Reads an ini fixture ([Server], [User1..n], [Room1..n], [FileServer1..n]; see
// server/fixtures/demo.ini).  A [Server] without LoginKey or RoomKey takes
// [Keys] LoginKey or RoomPasswordKey, the names a client's ZVSDKConfig.dat
// gives them, so one [Keys] section serves the servers and the clients
// (server/fixtures/desktop.ini).  Missing file, no users, no rooms or a
// MasterPort above 65535: nothing, with one log line.
std::optional<ZVServerFixture> ZVServerFixture_Load(const std::string& path);
