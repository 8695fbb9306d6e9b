// Accounts signed up at the local web API service, shared with the local
// meeting server when the two run together (scripts/local-servers.sh): the
// web service appends each new account to one file, the meeting server
// reads it again when a login names a user its fixture does not know.  So
// an account made by sign-up can enter rooms, as with the real service.
//
// One account a line, fields separated by tabs: "id", the meeting login
// name, the nickname and the lower-case MD5 digest of the password (the
// form the master login compares; the typed password itself is never
// written).  The file is made 0600; a line is appended with one write, so a
// reader sees whole lines only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/common/ZVServerFixture.h"

// Appends the account (its password as the digest); false, with one log
// line, when a field holds a tab or a line break, the name is empty or the
// file cannot be written.
bool ZVServerAccounts_Append(const std::string& path, const ZVServerUser& user);

// Every well-formed line of the file as a user whose password_md5 is set
// (password empty); malformed lines are skipped with one log line each.  A
// missing file is no accounts.
std::vector<ZVServerUser> ZVServerAccounts_Read(const std::string& path);

// The accounts file as the meeting server follows it: Refresh adds the
// accounts appended since the last look (file changed in size or time) to
// users, leaving out a name or id users already has.
class ZVServerAccountsFile {
 public:
  explicit ZVServerAccountsFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  // Number of users added.
  size_t Refresh(std::vector<ZVServerUser>* users);

 private:
  std::string path_;
  int64_t size_ = -1;
  int64_t mtime_ns_ = -1;
};
