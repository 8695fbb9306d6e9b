#include "av_com/comHelper/ZVIniFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

size_t LineEnd(std::string_view text, size_t from) {
  while (from < text.size() && !IsLineBreak(text[from])) ++from;
  return from;
}

// Copies at most out_size - 1 bytes and terminates; nothing for no room.
void CopyTerminated(char* out, size_t out_size, const char* src, size_t n) {
  if (out == nullptr || out_size == 0) return;
  if (n > out_size - 1) n = out_size - 1;
  if (n > 0) memcpy(out, src, n);
  out[n] = '\0';
}

bool HasAny(const char* text, const char* chars) { return strpbrk(text, chars) != nullptr; }

// Why a write is refused, or null.  Line breaks would let a value (a user
// name, say) add keys or sections of its own; '=' in a key or ']' in a
// section would make the written line mean something else when read back,
// a key beginning with '[' or ';' would be read as a header or comment, and
// one beginning with a blank or tab loses it to the body's leading white
// space when it becomes the first line of a section.
const char* RefusalReason(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr) return "null section, key or value";
  if (section[0] == '\0' || key[0] == '\0') return "empty section or key";
  if (HasAny(section, "\r\n]")) return "line break or ']' in the section";
  if (HasAny(key, "\r\n=")) return "line break or '=' in the key";
  if (key[0] == '[' || key[0] == ';' || key[0] == ' ' || key[0] == '\t') {
    return "key begins with '[', ';', a blank or a tab";
  }
  if (HasAny(value, "\r\n")) return "line break in the value";
  return nullptr;
}

std::string PathOf(const char* file) {
  std::string path(file);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace inifile {

int parse_file(const char* section, const char* key, std::string_view text, ParsePositions* positions) {
  ParsePositions found;
  int result = 0;
  if (section != nullptr && key != nullptr) {
    const std::string_view want_section(section);
    const std::string_view want_key(key);
    size_t pos = 0;
    while (pos < text.size() && result == 0) {
      const bool header = text[pos] == '[' && (pos == 0 || IsLineBreak(text[pos - 1]));
      if (!header) {
        ++pos;
        continue;
      }
      const size_t name_start = pos + 1;
      const size_t line_end = LineEnd(text, name_start);
      const size_t close = text.substr(0, line_end).find(']', name_start);
      if (close == std::string_view::npos || text.substr(name_start, close - name_start) != want_section) {
        ++pos;  // go on after this '['
        continue;
      }
      size_t body = close + 1;
      while (body < text.size() && (text[body] == ' ' || text[body] == '\t' || IsLineBreak(text[body]))) ++body;
      // The body starts at the beginning of the line holding its first
      // character, so a blank before a key keeps it from matching on the
      // first line as on any other, and a key inserted there goes before the
      // indentation, not into it.  On the header line itself it stays put.
      for (size_t b = body; b > close + 1; --b) {
        if (IsLineBreak(text[b - 1])) {
          body = b;
          break;
        }
      }
      if (found.section_start < 0) {
        found.section_start = static_cast<ptrdiff_t>(name_start);
        found.body_start = static_cast<ptrdiff_t>(body);
      }
      // Walk the body up to a line that begins with '[', which may be the
      // next header (of this name or another): scanning resumes there.
      size_t line = body;
      while (line < text.size() && text[line] != '[') {
        const size_t end = LineEnd(text, line);
        if (end > line && text[line] != ';') {
          const size_t eq = text.substr(line, end - line).find('=');
          if (eq == want_key.size() && text.substr(line, eq) == want_key) {
            found.key_start = static_cast<ptrdiff_t>(line);
            found.key_end = static_cast<ptrdiff_t>(line + eq);
            found.value_start = static_cast<ptrdiff_t>(line + eq + 1);
            found.line_end = static_cast<ptrdiff_t>(end);
            result = 1;
            break;
          }
        }
        line = end < text.size() ? end + 1 : end;
      }
      pos = line;
    }
  }
  if (positions != nullptr) *positions = found;
  return result;
}

LoadResult load_ini_file(const char* file, std::string* text, mode_t* mode) {
  text->clear();
  if (file == nullptr) return LoadResult::kUnreadable;
  const std::string path = PathOf(file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? LoadResult::kMissing : LoadResult::kUnreadable;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return LoadResult::kUnreadable;
  }
  if (mode != nullptr) *mode = st.st_mode & 07777;
  // Read to the end rather than trusting the size: the file may grow while
  // it is read.  Reaching the limit tells a file that is too big.
  std::string buf;
  buf.reserve(std::min<size_t>(static_cast<size_t>(st.st_size) + 1, MAX_FILE_SIZE));
  char chunk[16384];
  LoadResult result = LoadResult::kLoaded;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = LoadResult::kUnreadable;
      break;
    }
    if (n == 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    if (buf.size() >= MAX_FILE_SIZE) {
      result = LoadResult::kTooLarge;
      break;
    }
  }
  ::close(fd);
  if (result == LoadResult::kTooLarge) {
    ZVLog_Printf(0, "inifile: %s holds %d bytes or more, refused", path.c_str(), static_cast<int>(MAX_FILE_SIZE));
  }
  if (result != LoadResult::kLoaded) return result;
  *text = std::move(buf);
  return LoadResult::kLoaded;
}

int compose_profile_text(const char* section, const char* key, const char* value, std::string_view old_text,
                         std::string* new_text) {
  new_text->clear();
  if (RefusalReason(section, key, value) != nullptr) return 0;
  ParsePositions p;
  std::string out;
  if (parse_file(section, key, old_text, &p) == 1) {
    out.append(old_text.substr(0, static_cast<size_t>(p.value_start)));
    out.append(value);
    out.append(old_text.substr(static_cast<size_t>(p.line_end)));
  } else if (p.body_start >= 0) {
    out.append(old_text.substr(0, static_cast<size_t>(p.body_start)));
    out.append(key).append("=").append(value).append("\n");
    out.append(old_text.substr(static_cast<size_t>(p.body_start)));
  } else {
    out.append(old_text);
    if (!old_text.empty()) out.append("\n");
    out.append("[").append(section).append("]\n").append(key).append("=").append(value).append("\n");
  }
  if (out.size() >= MAX_FILE_SIZE) return 0;
  *new_text = std::move(out);
  return 1;
}

int read_profile_string(const char* section, const char* key, const char* default_value, char* out, size_t out_size,
                        const char* file) {
  std::string text;
  ParsePositions p;
  if (load_ini_file(file, &text, nullptr) == LoadResult::kLoaded && parse_file(section, key, text, &p) == 1) {
    CopyTerminated(out, out_size, text.data() + p.value_start, static_cast<size_t>(p.line_end - p.value_start));
    return 1;
  }
  if (default_value != nullptr) CopyTerminated(out, out_size, default_value, strlen(default_value));
  return 0;
}

int write_profile_string(const char* section, const char* key, const char* value, const char* file) {
  if (file == nullptr || file[0] == '\0') {
    ZVLog_Printf(0, "inifile: write refused, no file name");
    return 0;
  }
  std::string path = PathOf(file);
  if (const char* why = RefusalReason(section, key, value)) {
    // The names are not logged: they may be what carries the line break.
    ZVLog_Printf(0, "inifile: write to %s refused: %s", path.c_str(), why);
    return 0;
  }
  // A link is followed, so the rename replaces the file it points to and
  // not the link itself.
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      ZVLog_Printf(0, "inifile: write refused, %s is a link to nothing", path.c_str());
      return 0;
    }
    path = real;
    free(real);
  }

  std::string old_text;
  mode_t mode = 0600;
  const LoadResult loaded = load_ini_file(path.c_str(), &old_text, &mode);
  if (loaded == LoadResult::kUnreadable || loaded == LoadResult::kTooLarge) {
    if (loaded == LoadResult::kUnreadable) ZVLog_Printf(0, "inifile: cannot read %s, not rewritten", path.c_str());
    return 0;
  }
  std::string new_text;
  if (compose_profile_text(section, key, value, old_text, &new_text) != 1) {
    ZVLog_Printf(0, "inifile: %s would reach %d bytes, not rewritten", path.c_str(), static_cast<int>(MAX_FILE_SIZE));
    return 0;
  }

  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    ZVLog_Printf(0, "inifile: cannot create a temporary file beside %s (errno %d)", path.c_str(), errno);
    return 0;
  }
  bool ok = fchmod(fd, loaded == LoadResult::kLoaded ? mode : 0600) == 0;
  struct stat old_st {};
  if (ok && loaded == LoadResult::kLoaded && stat(path.c_str(), &old_st) == 0) {
    // Keep the owner too where we may (root rewriting a user's file);
    // failing that the file still works, so it is not an error.
    [[maybe_unused]] const int chown_result = fchown(fd, old_st.st_uid, old_st.st_gid);
  }
  ok = ok && WriteAll(fd, new_text) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ZVLog_Printf(0, "inifile: cannot write %s (errno %d), old file kept", path.c_str(), errno);
    unlink(temp.c_str());
    return 0;
  }
  return 1;
}

}  // namespace inifile

int ZVGetPrivateProfileString_C(const char* section, const char* key, const char* default_value, char* out,
                                size_t out_size, const char* file) {
  return inifile::read_profile_string(section, key, default_value, out, out_size, file);
}

int ZVGetPrivateProfileInt_C(const char* section, const char* key, int default_value, const char* file) {
  std::string text;
  inifile::ParsePositions p;
  if (inifile::load_ini_file(file, &text, nullptr) != inifile::LoadResult::kLoaded ||
      inifile::parse_file(section, key, text, &p) != 1) {
    return default_value;
  }
  const std::string value =
      text.substr(static_cast<size_t>(p.value_start), static_cast<size_t>(p.line_end - p.value_start));
  return ZVParseDecimal(value.c_str());
}

int ZVWritePrivateProfileString_C(const char* section, const char* key, const char* value, const char* file) {
  return inifile::write_profile_string(section, key, value, file);
}

int ZVWritePrivateProfileInt_C(const char* section, const char* key, int value, const char* file) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return inifile::write_profile_string(section, key, text, file);
}
