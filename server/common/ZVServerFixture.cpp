/*
 * Gives the meeting server its fixed users, rooms, file servers, keys and addresses, either built
 * in for a demo or loaded from an INI file. Load requires [Server] UserCount, checks the master
 * port and DBCall address, and reads up to 10000 User and Room sections and up to 255 FileServer
 * sections. Entries without an id are skipped, as are users without a name and file servers whose
 * port is outside 1..65535. A fixture with no users or no rooms is refused. The Find methods
 * search these vectors linearly and return pointers into them, valid while the vectors are not
 * changed.
 */
#include "server/common/ZVServerFixture.h"

#include <strings.h>

#include <algorithm>

#include "av_com/comHelper/ZVFile.h"
#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVLog.h"

const ZVServerUser* ZVServerFixture::FindUser(const std::string& name) const {
  for (const ZVServerUser& u : users) {
    // Names match ignoring ASCII case; the first user listed wins.
    if (strcasecmp(u.name.c_str(), name.c_str()) == 0) return &u;
  }
  return nullptr;
}

const ZVServerUser* ZVServerFixture::FindUserById(uint32_t id) const {
  for (const ZVServerUser& u : users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

const ZVServerRoom* ZVServerFixture::FindRoom(uint32_t id) const {
  for (const ZVServerRoom& r : rooms) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

bool ZVServerDbcallAddressValid(const std::string& address) {
  // At most 255 bytes of printable ASCII other than space; bytes of 0x80 and above fail either way
  // char is signed, and an empty address passes.
  if (address.size() > 255) return false;
  return std::all_of(address.begin(), address.end(), [](char ch) { return ch > 0x20 && ch < 0x7F; });
}

ZVServerFixture ZVServerFixture_Demo() {
  ZVServerFixture f;
  f.login_key = "zvdemokey";
  f.room_key = "zvdemoroomkey15";
  f.dbcall_address = "http://CONST_SERVER/dbcall";
  // Fields in member order: id, name, nick, password, type.
  f.users = {
      {1001, "alice", "Alice", "alice123", 1},
      {1002, "bob", "Bob", "bob123", 2},
      {1003, "carol", "Carol", "carol123", 3},
      {1004, "dave", "Dave", "dave123", 2},
  };
  f.rooms = {
      {101, "Lobby", "", "Open demo room", 0},
      {102, "Board", "board", "Demo room with a password", 0},
  };
  return f;
}

namespace {

std::string ReadText(const char* section, const char* key, const std::string& path) {
  // The value goes into a 512-byte buffer; a missing key gives the empty default.
  char value[512] = {};
  ZVGetPrivateProfileString_C(section, key, "", value, sizeof(value), path.c_str());
  return value;
}

}  // namespace

std::optional<ZVServerFixture> ZVServerFixture_Load(const std::string& path) {
  const char* p = path.c_str();
  // The default -1 tells a missing UserCount from a count of 0, which still fails later for want
  // of users.
  if (ZVGetPrivateProfileInt_C("Server", "UserCount", -1, p) < 0) {
    ZVLog_Printf(0, "Server fixture [%s]: no [Server] UserCount", p);
    return std::nullopt;
  }
  ZVServerFixture f;
  f.login_key = ReadText("Server", "LoginKey", path);
  // [Server] LoginKey wins; [Keys] LoginKey is read only when it is empty.
  if (f.login_key.empty()) f.login_key = ReadText("Keys", "LoginKey", path);
  f.room_key = ReadText("Server", "RoomKey", path);
  // Here the fallback key in [Keys] is named RoomPasswordKey.
  if (f.room_key.empty()) f.room_key = ReadText("Keys", "RoomPasswordKey", path);
  const int master_port = ZVGetPrivateProfileInt_C("Server", "MasterPort", 0, p);
  // A missing MasterPort reads as 0 and is accepted.
  if (master_port < 0 || master_port > 65535) {
    ZVLog_Printf(0, "Server fixture [%s]: MasterPort %d is no port", p, master_port);
    return std::nullopt;
  }
  f.master_port = static_cast<uint16_t>(master_port);
  f.link_interval_ms = static_cast<uint32_t>(ZVGetPrivateProfileInt_C("Server", "LinkInterval", 20000, p));
  f.reattach_grace_ms = static_cast<uint32_t>(ZVGetPrivateProfileInt_C("Server", "ReattachGrace", 15000, p));
  f.allow_anonymous = ZVGetPrivateProfileInt_C("Server", "AllowAnonymous", 1, p) != 0;
  f.update_address = ReadText("Server", "UpdateAddress", path);
  f.dbcall_address = ReadText("Server", "DBCallAddress", path);
  if (!ZVServerDbcallAddressValid(f.dbcall_address)) {
    ZVLog_Printf(0, "Server fixture [%s]: DBCallAddress of %zu bytes is not a usable address", p,
                 f.dbcall_address.size());
    return std::nullopt;
  }
  const int users = ZVGetPrivateProfileInt_C("Server", "UserCount", 0, p);
  const int rooms = ZVGetPrivateProfileInt_C("Server", "RoomCount", 0, p);
  // Sections are numbered from 1: UserCount 3 reads User1, User2 and User3, never above User10000.
  for (int i = 1; i <= users && i <= 10000; ++i) {
    const std::string s = "User" + std::to_string(i);
    ZVServerUser u;
    u.id = static_cast<uint32_t>(ZVGetPrivateProfileInt_C(s.c_str(), "ID", 0, p));
    u.name = ReadText(s.c_str(), "Name", path);
    u.nick = ReadText(s.c_str(), "Nick", path);
    u.password = ReadText(s.c_str(), "Password", path);
    u.type = ZVGetPrivateProfileInt_C(s.c_str(), "Type", 2, p);
    // Unnamed users or ones with id 0 are dropped without a log line, so the loaded count can be
    // below UserCount.
    if (u.id == 0 || u.name.empty()) continue;
    f.users.push_back(u);
  }
  for (int i = 1; i <= rooms && i <= 10000; ++i) {
    const std::string s = "Room" + std::to_string(i);
    ZVServerRoom r;
    r.id = static_cast<uint32_t>(ZVGetPrivateProfileInt_C(s.c_str(), "ID", 0, p));
    r.name = ReadText(s.c_str(), "Name", path);
    r.password = ReadText(s.c_str(), "Password", path);
    r.note = ReadText(s.c_str(), "Note", path);
    r.status = static_cast<uint32_t>(ZVGetPrivateProfileInt_C(s.c_str(), "Status", 0, p));
    if (r.id == 0) continue;
    f.rooms.push_back(r);
  }
  const int file_servers = ZVGetPrivateProfileInt_C("Server", "FileServerCount", 0, p);
  for (int i = 1; i <= file_servers && i <= 255; ++i) {
    const std::string s = "FileServer" + std::to_string(i);
    ZVServerFileServer fs;
    // The ID defaults to the section's number, so FileServer2 without an ID gets id 2.
    fs.id = static_cast<uint32_t>(ZVGetPrivateProfileInt_C(s.c_str(), "ID", i, p));
    fs.address = ReadText(s.c_str(), "Address", path);
    const int port = ZVGetPrivateProfileInt_C(s.c_str(), "Port", 0, p);
    if (port <= 0 || port > 65535) continue;
    fs.port = static_cast<uint16_t>(port);
    f.file_servers.push_back(fs);
  }
  // Checked after the loops, so a section that was skipped counts as missing.
  if (f.users.empty() || f.rooms.empty()) {
    ZVLog_Printf(0, "Server fixture [%s]: %zu users, %zu rooms; both are needed", p, f.users.size(), f.rooms.size());
    return std::nullopt;
  }
  // The keys are logged only as set or empty, never their values.
  ZVLog_Printf(0,
               "Server fixture [%s]: %zu users, %zu rooms, %zu file servers, master port %u, LoginKey[%s] RoomKey[%s]",
               p, f.users.size(), f.rooms.size(), f.file_servers.size(), f.master_port,
               f.login_key.empty() ? "empty" : "set", f.room_key.empty() ? "empty" : "set");
  return f;
}
