// Settings-file reader and rewriter.  Input: section NUL key NUL value NUL
// file text.  The text is parsed from an exact-size heap copy so any
// overread shows; a composed rewrite must read back the value written; every
// 16th input also goes through the file functions.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

std::string g_dir;
std::string g_file;

// Drops log text so the library's console output does not flood the fuzzer's.
void Quiet(const char*, size_t) {}

// Returns the bytes from p up to the next NUL or the end and moves p past that NUL; with no NUL
// left p becomes end, so later fields come out empty, e.g. "a\0b" yields "a", then "b", then "".
std::string_view NextField(const uint8_t*& p, const uint8_t* end) {
  const auto* start = reinterpret_cast<const char*>(p);
  const void* nul = memchr(p, 0, static_cast<size_t>(end - p));
  const uint8_t* stop = nul ? static_cast<const uint8_t*>(nul) : end;
  p = stop < end ? stop + 1 : end;
  return std::string_view(start, static_cast<size_t>(stop - reinterpret_cast<const uint8_t*>(start)));
}

// Every offset must lie in 0..size. A found key needs key_start <= key_end < value_start <=
// line_end, while a miss must leave key_start, value_start and line_end at -1. section_start and
// body_start are both set or both negative, and a found key needs a section.
void CheckPositions(const inifile::ParsePositions& p, int found, size_t size) {
  const auto in = [size](ptrdiff_t v) { return v >= 0 && static_cast<size_t>(v) <= size; };
  if (found) {
    if (!in(p.key_start) || !in(p.key_end) || !in(p.value_start) || !in(p.line_end)) abort();
    if (!(p.key_start <= p.key_end && p.key_end < p.value_start && p.value_start <= p.line_end)) abort();
  } else if (p.key_start != -1 || p.value_start != -1 || p.line_end != -1) {
    abort();
  }
  if ((p.section_start < 0) != (p.body_start < 0)) abort();
  if (p.section_start >= 0 && (!in(p.section_start) || !in(p.body_start))) abort();
  if (found && p.section_start < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZVLog_SetConsoleHook(&Quiet);
  // tmpfs where there is one: each rewrite syncs its file.
  char dir[] = "/dev/shm/zv-ini-fuzz-XXXXXX";
  char fallback[] = "/tmp/zv-ini-fuzz-XXXXXX";
  const char* made = mkdtemp(dir);
  if (made == nullptr) made = mkdtemp(fallback);
  if (made == nullptr) abort();
  g_dir = made;
  g_file = g_dir + "/t.dat";
  // The lambda captures nothing, so it converts to the plain function pointer atexit takes; it
  // removes the file and then the now empty directory.
  atexit([] {
    unlink(g_file.c_str());
    rmdir(g_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  // The input splits into three NUL-ended fields, then the file text, which is whatever is left.
  const std::string section(NextField(p, end));
  const std::string key(NextField(p, end));
  const std::string value(NextField(p, end));
  const size_t text_size = static_cast<size_t>(end - p);
  // Texts of MAX_FILE_SIZE or more are skipped, and a rewrite must stay under the same limit.
  if (text_size >= MAX_FILE_SIZE) return 0;
  // A buffer of exactly text_size bytes with no terminator, so any read past the text shows; new
  // char[0] is valid for empty text.
  std::unique_ptr<char[]> text(new char[text_size]);
  if (text_size > 0) memcpy(text.get(), p, text_size);
  const std::string_view old_text(text.get(), text_size);

  inifile::ParsePositions pos;
  const int found = inifile::parse_file(section.c_str(), key.c_str(), old_text, &pos);
  CheckPositions(pos, found, text_size);

  std::string new_text;
  // Only a return of 1 is checked: the rewritten text must parse back with the key found and hold
  // exactly the value.
  if (inifile::compose_profile_text(section.c_str(), key.c_str(), value.c_str(), old_text, &new_text) == 1) {
    if (new_text.size() >= MAX_FILE_SIZE) abort();
    std::unique_ptr<char[]> copy(new char[new_text.size()]);
    memcpy(copy.get(), new_text.data(), new_text.size());
    inifile::ParsePositions np;
    if (inifile::parse_file(section.c_str(), key.c_str(), std::string_view(copy.get(), new_text.size()), &np) != 1)
      abort();
    if (new_text.substr(static_cast<size_t>(np.value_start), static_cast<size_t>(np.line_end - np.value_start)) !=
        value)
      abort();
    // Everything but the one change stays as it was.
    std::string want;
    // Three expected shapes: a found key has its value replaced in place; a section without the
    // key gets key=value inserted at its body start; with no section, one is appended, after a
    // newline only when the old text is not empty, e.g. empty text, section s, key k and value v
    // give "[s]\nk=v\n".
    if (found) {
      want.append(old_text.substr(0, static_cast<size_t>(pos.value_start))).append(value);
      want.append(old_text.substr(static_cast<size_t>(pos.line_end)));
    } else if (pos.body_start >= 0) {
      want.append(old_text.substr(0, static_cast<size_t>(pos.body_start)));
      want.append(key).append("=").append(value).append("\n");
      want.append(old_text.substr(static_cast<size_t>(pos.body_start)));
    } else {
      want.append(old_text).append(old_text.empty() ? "" : "\n");
      want.append("[").append(section).append("]\n").append(key).append("=").append(value).append("\n");
    }
    if (want != new_text) abort();
  }

  // Only inputs whose first byte is a multiple of 16 go through the file functions, which are
  // slower because each rewrite syncs its file.
  if (size > 0 && data[0] % 16 == 0 && value.find('\0') == std::string::npos) {
    FILE* f = fopen(g_file.c_str(), "wb");
    if (f == nullptr) abort();
    if (text_size > 0) fwrite(text.get(), 1, text_size, f);
    fclose(f);
    const int wrote = ZVWritePrivateProfileString_C(section.c_str(), key.c_str(), value.c_str(), g_file.c_str());
    // With 64 bytes, only the first 63 characters of the value can come back, so the comparison
    // covers only that many.
    char out[64];
    const int read =
        ZVGetPrivateProfileString_C(section.c_str(), key.c_str(), nullptr, out, sizeof out, g_file.c_str());
    // The read-back is only required when the write reported 1.
    if (wrote == 1 && (read != 1 || value.compare(0, sizeof out - 1, out) != 0)) abort();
    (void)ZVGetPrivateProfileInt_C(section.c_str(), key.c_str(), 0, g_file.c_str());
  }
  return 0;
}
