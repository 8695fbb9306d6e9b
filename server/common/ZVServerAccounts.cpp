#include "server/common/ZVServerAccounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return out;
}

// One line (without its end) as an account; nullopt when it is none.
std::optional<ZVServerUser> ParseLine(std::string_view line) {
  const std::vector<std::string_view> f = SplitTabs(line);
  ZVServerUser u;
  if (f.size() != 4 || !ParseId(f[0], &u.id) || f[1].empty() || !IsDigest(f[3])) return std::nullopt;
  u.name = std::string(f[1]);
  u.nick = std::string(f[2]);
  u.password_md5 = std::string(f[3]);
  return u;
}

// Calls take(user, line number) for each well-formed line of text, from
// line number first_line + 1 on; a last piece without its end is a line
// only with tail.  The bytes of text the lines used.
template <typename Take>
size_t ParseLines(std::string_view text, bool tail, const std::string& path, int* line_number, Take take) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (!tail) break;
      end = text.size();
    }
    ++*line_number;
    if (std::optional<ZVServerUser> u = ParseLine(text.substr(start, end - start))) {
      take(std::move(*u), *line_number);
    } else {
      ZVLog_Printf(0, "Server accounts [%s]: line %d is no account, skipped", path.c_str(), *line_number);
    }
    start = end + 1;
  }
  return std::min(start, text.size());
}

// The bytes of an open file from offset to its end.
bool ReadFrom(int fd, int64_t offset, std::string* out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool ZVServerAccounts_CanShare(const ZVServerUser& user) {
  return user.id != 0 && !user.name.empty() && FieldFits(user.name) && FieldFits(user.nick);
}

bool ZVServerAccounts_Append(const std::string& path, const ZVServerUser& user) {
  if (!ZVServerAccounts_CanShare(user)) {
    ZVLog_Printf(0, "Server accounts [%s]: account %u [%s] not shareable (empty or with a tab, line break or NUL)",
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
  std::string line =
      std::to_string(user.id) + "\t" + user.name + "\t" + user.nick + "\t" + std::string(digest, 32) + "\n";
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZVLog_Printf(0, "Server accounts [%s]: cannot open to append (%s)", path.c_str(), strerror(errno));
    return false;
  }
  // A last line without its end was cut short (its writer ended mid-way):
  // this account starts on a line of its own instead of finishing it.  The
  // web service is the file's only writer, so nothing appends in between.
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_size > 0) {
    char last = 0;
    ok = pread(fd, &last, 1, st.st_size - 1) == 1;
    if (ok && last != '\n') line.insert(0, 1, '\n');
  }
  ssize_t written = -1;
  if (ok) {
    // One write: a reader in the other server never sees half a line.
    do {
      written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    ok = written == static_cast<ssize_t>(line.size());
  }
  if (!ok) {
    const int error = errno;
    // Half a line would stay until the next append ends it; take it back.
    if (written > 0 && ftruncate(fd, st.st_size) != 0) {
      ZVLog_Printf(0, "Server accounts [%s]: part of account %u left in the file (%s)", path.c_str(), user.id,
                   strerror(errno));
    }
    ZVLog_Printf(0, "Server accounts [%s]: account %u not written (%s)", path.c_str(), user.id,
                 written >= 0 ? "short write" : strerror(error));
  }
  close(fd);
  return ok;
}

std::vector<ZVServerUser> ZVServerAccounts_Read(const std::string& path) {
  std::vector<ZVServerUser> users;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return users;
  std::string text;
  const bool read = ReadFrom(fd, 0, &text);
  close(fd);
  if (!read) return users;
  int line_number = 0;
  // A line still without its end is being written: it is read next time.
  ParseLines(text, false, path, &line_number, [&](ZVServerUser u, int) { users.push_back(std::move(u)); });
  return users;
}

std::optional<std::vector<ZVServerUser>> ZVServerAccounts_ReadAtStart(const std::string& path) {
  std::vector<ZVServerUser> users;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return users;
  std::string text;
  const bool read = fd >= 0 && ReadFrom(fd, 0, &text);
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!read) {
    ZVLog_Printf(0, "Server accounts [%s]: cannot read (%s)", path.c_str(), strerror(error));
    return std::nullopt;
  }
  int line_number = 0;
  ParseLines(text, true, path, &line_number, [&](ZVServerUser u, int) { users.push_back(std::move(u)); });
  return users;
}

ZVServerAccountsFile::ZVServerAccountsFile(std::string path, const std::vector<ZVServerUser>& fixture)
    : path_(std::move(path)) {
  for (const ZVServerUser& u : fixture) {
    by_name_.try_emplace(Lower(u.name), nullptr);
    by_id_.try_emplace(u.id, nullptr);
  }
}

const ZVServerUser* ZVServerAccountsFile::Find(const std::string& name) {
  const std::string key = Lower(name);
  auto it = by_name_.find(key);
  if (it == by_name_.end() && Refresh() > 0) it = by_name_.find(key);
  return it == by_name_.end() ? nullptr : it->second;
}

void ZVServerAccountsFile::Take(ZVServerUser user, int line_number) {
  std::string key = Lower(user.name);
  const auto name = by_name_.find(key);
  const auto id = by_id_.find(user.id);
  if (name != by_name_.end() || id != by_id_.end()) {
    // The same line read again (the file was replaced by a copy) is no news.
    const ZVServerUser* had = name != by_name_.end() ? name->second : id->second;
    const bool same = had != nullptr && had->id == user.id && had->name == user.name;
    if (!same) {
      ZVLog_Printf(0, "Server accounts [%s]: line %d names a known %s, skipped", path_.c_str(), line_number,
                   name != by_name_.end() ? "name" : "id");
    }
    return;
  }
  accounts_.push_back(std::move(user));
  by_name_.emplace(std::move(key), &accounts_.back());
  by_id_.emplace(accounts_.back().id, &accounts_.back());
}

size_t ZVServerAccountsFile::Refresh() {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) return 0;
  if (st.st_size == size_ && MtimeNs(st) == mtime_ns_ && st.st_dev == dev_ && st.st_ino == ino_) return 0;
  // Another file under the name, or one cut shorter than what was taken in:
  // read from its start (the accounts known stay).
  if (st.st_dev != dev_ || st.st_ino != ino_ || st.st_size < taken_) {
    taken_ = 0;
    lines_ = 0;
  }
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  struct stat opened {};
  const bool read = fstat(fd, &opened) == 0 && ReadFrom(fd, taken_, &text);
  close(fd);
  if (!read) {
    ZVLog_Printf(0, "Server accounts [%s]: cannot read (%s)", path_.c_str(), strerror(errno));
    return 0;
  }
  dev_ = opened.st_dev;
  ino_ = opened.st_ino;
  size_ = opened.st_size;
  mtime_ns_ = MtimeNs(opened);
  const size_t before = accounts_.size();
  // A line still without its end is being written: it is read next time.
  taken_ += static_cast<int64_t>(
      ParseLines(text, false, path_, &lines_, [this](ZVServerUser u, int line) { Take(std::move(u), line); }));
  const size_t added = accounts_.size() - before;
  if (added > 0) ZVLog_Printf(0, "Server accounts [%s]: %zu signed-up accounts added", path_.c_str(), added);
  return added;
}
