#include "server/common/ZVServerAccounts.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMD5.h"

namespace {

bool FieldFits(const std::string& s) {
  for (const char ch : s) {
    if (ch == '\t' || ch == '\n' || ch == '\r' || ch == '\0') return false;
  }
  return true;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool IsDigest(std::string_view s) {
  if (s.size() != 32) return false;
  for (const char ch : s) {
    if (!isdigit(static_cast<unsigned char>(ch)) && (ch < 'a' || ch > 'f')) return false;
  }
  return true;
}

bool ParseId(std::string_view s, uint32_t* id) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (const char ch : s) {
    if (!isdigit(static_cast<unsigned char>(ch))) return false;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (v == 0 || v > UINT32_MAX) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ZVServerAccounts_Append(const std::string& path, const ZVServerUser& user) {
  if (user.id == 0 || user.name.empty() || !FieldFits(user.name) || !FieldFits(user.nick)) {
    ZVLog_Printf(0, "Server accounts [%s]: account %u [%s] not shareable (empty or with a tab or line break)",
                 path.c_str(), user.id, ZVLog_Escape(user.name).c_str());
    return false;
  }
  char digest[33] = {};
  if (!user.password_md5.empty()) {
    snprintf(digest, sizeof digest, "%s", user.password_md5.c_str());
  } else {
    ZVMD5_HexDigest(user.password.data(), user.password.size(), digest, 32);
  }
  for (char& ch : digest) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  const std::string line =
      std::to_string(user.id) + "\t" + user.name + "\t" + user.nick + "\t" + std::string(digest, 32) + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZVLog_Printf(0, "Server accounts [%s]: cannot open to append (%s)", path.c_str(), strerror(errno));
    return false;
  }
  // One write: a reader in the other server never sees half a line.
  const ssize_t written = write(fd, line.data(), line.size());
  const bool ok = written == static_cast<ssize_t>(line.size());
  if (!ok) ZVLog_Printf(0, "Server accounts [%s]: account %u not written (%s)", path.c_str(), user.id, strerror(errno));
  close(fd);
  return ok;
}

std::vector<ZVServerUser> ZVServerAccounts_Read(const std::string& path) {
  std::vector<ZVServerUser> users;
  std::ifstream in(path, std::ios::binary);
  if (!in) return users;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  int line_number = 0;
  // A line still without its end is being written: it is read next time.
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    ++line_number;
    const std::vector<std::string_view> f = SplitTabs(std::string_view(text).substr(start, end - start));
    ZVServerUser u;
    if (f.size() != 4 || !ParseId(f[0], &u.id) || f[1].empty() || !IsDigest(f[3])) {
      ZVLog_Printf(0, "Server accounts [%s]: line %d is no account, skipped", path.c_str(), line_number);
      continue;
    }
    u.name = std::string(f[1]);
    u.nick = std::string(f[2]);
    u.password_md5 = std::string(f[3]);
    users.push_back(std::move(u));
  }
  return users;
}

size_t ZVServerAccountsFile::Refresh(std::vector<ZVServerUser>* users) {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) return 0;
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (st.st_size == size_ && mtime_ns == mtime_ns_) return 0;
  size_ = st.st_size;
  mtime_ns_ = mtime_ns;
  size_t added = 0;
  for (ZVServerUser& u : ZVServerAccounts_Read(path_)) {
    bool known = false;
    for (const ZVServerUser& have : *users) {
      if (have.id == u.id || strcasecmp(have.name.c_str(), u.name.c_str()) == 0) {
        known = true;
        break;
      }
    }
    if (known) continue;
    users->push_back(std::move(u));
    ++added;
  }
  if (added > 0) ZVLog_Printf(0, "Server accounts [%s]: %zu signed-up accounts added", path_.c_str(), added);
  return added;
}
