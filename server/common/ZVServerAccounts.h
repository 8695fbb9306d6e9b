// Accounts signed up at the local web API service, shared with the local
// meeting server when the two run together (scripts/local-servers.sh): the
// web service appends each new account to one file and reads it back when
// it starts (so its ids go on after a restart); the meeting server takes in
// the lines appended since its last look when a login names a user it does
// not know.  So an account made by sign-up can enter rooms, as with the
// real service.
//
// One account a line, fields separated by tabs: "id", the meeting login
// name, the nickname and the lower-case MD5 digest of the password (the
// form the master login compares; the typed password itself is never
// written).  The file is made 0600; a line is appended with one write, so a
// reader sees whole lines only, and always starts on a line of its own, so
// a line cut short by a crash is never joined to the next account.
//
// Everything here runs on the calling server's loop thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "av_com/comHelper/ZVKeyedHash.h"
#include "server/common/ZVServerFixture.h"

// Whether the account can be written as one line: an id, a name, and no
// tab, CR, LF or NUL in the name or the nickname.
bool ZVServerAccounts_CanShare(const ZVServerUser& user);

// Appends the account (its password as the digest); false, with one log
// line, when it cannot be shared (above) or the file cannot be written.  A
// write cut short is taken back, so the file never keeps half a line of it.
bool ZVServerAccounts_Append(const std::string& path, const ZVServerUser& user);

// Every well-formed whole line of the file as a user whose password_md5 is
// set (password empty); malformed lines are skipped with one log line
// each.  A missing file is no accounts.
std::vector<ZVServerUser> ZVServerAccounts_Read(const std::string& path);

// The file as its writer reads it when it starts: as above, and a last
// line without its end (a write cut short by the writer's end) counts as
// well, since the next append ends it.  nullopt, with one log line, when
// the file is there but cannot be read.
std::optional<std::vector<ZVServerUser>> ZVServerAccounts_ReadAtStart(const std::string& path);

// The accounts file as the meeting server follows it, indexed by login
// name (ignoring ASCII case) and id.  Accounts whose name or id a fixture
// user, or an earlier line, has already are left out.
class ZVServerAccountsFile {
 public:
  // fixture: the users the server knows without the file.
  ZVServerAccountsFile(std::string path, const std::vector<ZVServerUser>& fixture);
  const std::string& Path() const { return path_; }

  // The account of this login name; when none is known yet, the lines
  // appended since the last look are taken in first (the file is read from
  // where the last look ended, never again from its start, unless it was
  // replaced or cut).  nullptr when none.  The pointer stays valid for the
  // object's life.
  const ZVServerUser* Find(const std::string& name);

  // Takes in the lines appended since the last look; the number of
  // accounts added.
  size_t Refresh();

  size_t Count() const { return accounts_.size(); }

 private:
  void Take(ZVServerUser user, int line_number);

  std::string path_;
  std::deque<ZVServerUser> accounts_;  // a deque: pointers handed out stay valid
  // Lower-case name and id to the account; nullptr: a fixture user's.
  // Sign-ups choose their names.
  std::unordered_map<std::string, const ZVServerUser*, ZVKeyedHasher> by_name_;
  std::unordered_map<uint32_t, const ZVServerUser*> by_id_;
  // The file as last seen, and the bytes of it taken in (whole lines).
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = -1;
  int64_t mtime_ns_ = -1;
  int64_t taken_ = 0;
  int lines_ = 0;
};
