/*
 * Checks the profile functions, which read and write a key's value in a section of a text file
 * named by path. A read returns 1 with the value when the key is found; otherwise it returns 0
 * with the default. A write replaces the value in place, inserts the key into the section or
 * appends a new section, and refuses input that could add lines, keys or sections. Further tests
 * cover integers, output bounds, the MAX_FILE_SIZE limit, file modes, backslash paths, links,
 * failed writes that keep the old file, and parse positions.
 */
#include "av_com/comHelper/ZVIniFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ZvLogCapture.h"
#include "ZvTempDir.h"

namespace {

// Binary read, so CR and CR LF line ends compare exactly.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary write, so no line-end translation takes place.
void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Permission bits including the setuid, setgid and sticky bits; a failed stat is reported and
// gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Counts folder entries so tests can show that a write left no temporary file behind.
size_t FilesIn(const ZvTempDir& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  return n;
}

constexpr const char* kMissing = nullptr;  // the file does not exist

enum class Op { kRead, kWrite };

// One table for the file rules: a file text and an operation give a result
// and either the text read (kRead) or the file's exact new text (kWrite;
// null: the file must be as before, or still missing).
struct IniRow {
  const char* name;
  const char* file;
  Op op;
  const char* section;
  const char* key;
  const char* value;  // the default of a read, the value of a write
  int result;
  const char* expected;
};

// For reads, section and key match exactly, with no case folding or trimming. A key counts only at
// the start of a line, a comment line never matches, and a line starting with [ ends the body. The
// first match over all same-named sections wins, and the value is taken raw up to the line end.
// For writes, the whole rest of the found line is replaced. A new key goes into the first
// same-named section, after any blank lines, with an LF end. A missing section is appended.
const IniRow kIniRows[] = {
    // Reading: exact matching.
    {"key found", "[A]\nPort=80\n", Op::kRead, "A", "Port", "d", 1, "80"},
    {"case counts in the key", "[A]\nPort=80\n", Op::kRead, "A", "port", "d", 0, "d"},
    {"case counts in the section", "[a]\nPort=80\n", Op::kRead, "A", "Port", "d", 0, "d"},
    {"blank before the key", "[A]\n Port=80\n", Op::kRead, "A", "Port", "d", 0, "d"},
    {"blank before the key, later line", "[A]\nx=1\n\tPort=80\n", Op::kRead, "A", "Port", "d", 0, "d"},
    {"blank lines before the first key", "[A]\n\n\r\nPort=80\n", Op::kRead, "A", "Port", "d", 1, "80"},
    {"blank between key and =", "[A]\nPort =1\n", Op::kRead, "A", "Port", "d", 0, "d"},
    {"section name is not trimmed", "[ A ]\nk=1\n", Op::kRead, "A", "k", "d", 0, "d"},
    {"section name with its blanks", "[ A ]\nk=1\n", Op::kRead, " A ", "k", "d", 1, "1"},
    {"key in another section only", "[B]\nk=1\n[A]\nj=2\n", Op::kRead, "A", "k", "d", 0, "d"},
    {"header not at line start", "x[A]\nk=1\n", Op::kRead, "A", "k", "d", 0, "d"},
    {"header without ]", "[A\nk=1\n", Op::kRead, "A", "k", "d", 0, "d"},
    {"comment line is never a key", "[A]\n;k=1\n", Op::kRead, "A", "k", "d", 0, "d"},
    {"empty lines and comments skipped", "[A]\n\n;c\nk=1\n", Op::kRead, "A", "k", "d", 1, "1"},
    {"a line beginning with [ ends the body", "[A]\n[junk\nk=1\n", Op::kRead, "A", "k", "d", 0, "d"},
    {"second section of the name found", "[A]\nx=1\n[B]\ny=5\n[A]\ny=2\n", Op::kRead, "A", "y", "d", 1, "2"},
    {"first match wins", "[A]\nx=1\n[A]\nx=2\n", Op::kRead, "A", "x", "d", 1, "1"},
    {"value keeps its blanks", "[A]\nName= a b  \n", Op::kRead, "A", "Name", "d", 1, " a b  "},
    {"empty value counts as found", "[A]\nName=\n", Op::kRead, "A", "Name", "d", 1, ""},
    {"only the first = counts", "[A]\nk=a=b\n", Op::kRead, "A", "k", "d", 1, "a=b"},
    {"quotes have no meaning", "[A]\nk=\"q\"\n", Op::kRead, "A", "k", "d", 1, "\"q\""},
    {"CR LF line ends", "[A]\r\nk=v\r\nj=w\r\n", Op::kRead, "A", "j", "d", 1, "w"},
    {"CR line ends", "[A]\rk=v\rj=w", Op::kRead, "A", "j", "d", 1, "w"},
    {"last line without a line end", "[A]\nk=v", Op::kRead, "A", "k", "d", 1, "v"},
    {"body starts on the header line", "[A] k=1\n", Op::kRead, "A", "k", "d", 1, "1"},
    {"missing file gives the default", kMissing, Op::kRead, "A", "k", "dflt", 0, "dflt"},
    {"empty file", "", Op::kRead, "A", "k", "d", 0, "d"},

    // Writing: replace, insert, append.
    {"replace: rest of the line goes", "[A]\nk=old ; note\nj=2\n", Op::kWrite, "A", "k", "new", 1, "[A]\nk=new\nj=2\n"},
    {"insert as the first body line, % kept", "[A]\nx=1\n[B]\ny=%d %s\n", Op::kWrite, "A", "z", "3", 1,
     "[A]\nz=3\nx=1\n[B]\ny=%d %s\n"},
    {"insert before an indented first line", "[A]\n  x=1\n", Op::kWrite, "A", "z", "3", 1, "[A]\nz=3\n  x=1\n"},
    {"insert after blank lines", "[A]\n\nx=1\n", Op::kWrite, "A", "z", "3", 1, "[A]\n\nz=3\nx=1\n"},
    {"missing file is created", kMissing, Op::kWrite, "S", "k", "v", 1, "[S]\nk=v\n"},
    {"empty file", "", Op::kWrite, "S", "k", "v", 1, "[S]\nk=v\n"},
    {"missing section appended", "[A]\nx=1\n", Op::kWrite, "B", "k", "v", 1, "[A]\nx=1\n\n[B]\nk=v\n"},
    {"appended to a last line without end", "[A]\nx=1", Op::kWrite, "B", "k", "v", 1, "[A]\nx=1\n[B]\nk=v\n"},
    {"replace in the second section of a name", "[A]\nx=1\n[A]\ny=2\n", Op::kWrite, "A", "y", "9", 1,
     "[A]\nx=1\n[A]\ny=9\n"},
    {"insert into the first section of a name", "[A]\nx=1\n[A]\ny=2\n", Op::kWrite, "A", "z", "3", 1,
     "[A]\nz=3\nx=1\n[A]\ny=2\n"},
    {"CR LF kept on replace", "[A]\r\nk=1\r\nj=2\r\n", Op::kWrite, "A", "k", "22", 1, "[A]\r\nk=22\r\nj=2\r\n"},
    {"inserted line ends in LF", "[A]\r\nk=1\r\n", Op::kWrite, "A", "j", "5", 1, "[A]\r\nj=5\nk=1\r\n"},
    {"header at the end of the file", "[A]", Op::kWrite, "A", "k", "v", 1, "[A]k=v\n"},
    {"value blanks written as they are", "[A]\nk=1\n", Op::kWrite, "A", "k", " a b ", 1, "[A]\nk= a b \n"},
    {"empty value", "[A]\nk=1\n", Op::kWrite, "A", "k", "", 1, "[A]\nk=\n"},
    {"comment line is not replaced", "[A]\n;k=1\n", Op::kWrite, "A", "k", "2", 1, "[A]\nk=2\n;k=1\n"},
    {"replace the last line without end", "[A]\nk=1", Op::kWrite, "A", "k", "2", 1, "[A]\nk=2"},

    // Writing: refused, file untouched.
    {"LF in the value cannot add a key", "[A]\nk=1\n", Op::kWrite, "A", "User", "bob\nPassword=x", 0, nullptr},
    {"CR in the value", "[A]\nk=1\n", Op::kWrite, "A", "User", "bob\r[B]", 0, nullptr},
    {"LF in the key", "[A]\nk=1\n", Op::kWrite, "A", "a\nb", "1", 0, nullptr},
    {"= in the key", "[A]\nk=1\n", Op::kWrite, "A", "a=b", "1", 0, nullptr},
    {"key beginning with [", "[A]\nk=1\n", Op::kWrite, "A", "[B]x", "1", 0, nullptr},
    {"key beginning with ;", "[A]\nk=1\n", Op::kWrite, "A", ";k", "1", 0, nullptr},
    {"key beginning with a blank", "[A]", Op::kWrite, "A", " k", "1", 0, nullptr},
    {"key beginning with a tab", "[A]\nk=1\n", Op::kWrite, "A", "\tk", "1", 0, nullptr},
    {"] in the section", "[A]\nk=1\n", Op::kWrite, "A]x", "k", "1", 0, nullptr},
    {"LF in the section", "[A]\nk=1\n", Op::kWrite, "A\n[B", "k", "1", 0, nullptr},
    {"empty section", "[A]\nk=1\n", Op::kWrite, "", "k", "1", 0, nullptr},
    {"empty key", "[A]\nk=1\n", Op::kWrite, "A", "", "1", 0, nullptr},
    {"null value", "[A]\nk=1\n", Op::kWrite, "A", "k", nullptr, 0, nullptr},
    {"refused write creates no file", kMissing, Op::kWrite, "A", "k", "a\nb", 0, nullptr},
};

// Each row gets a fresh folder. A successful write must read back, and the folder holds one file
// only if a file existed or the write succeeded.
TEST(ZVIniFile, FileRulesTable) {
  for (const IniRow& row : kIniRows) {
    SCOPED_TRACE(row.name);
    ZvTempDir dir;
    const std::string path = dir.Sub("t.dat");
    if (row.file != kMissing) Spit(path, row.file);
    if (row.op == Op::kRead) {
      // The "untouched" preset shows that the default really is copied into out on a miss.
      char out[64] = "untouched";
      EXPECT_EQ(ZVGetPrivateProfileString_C(row.section, row.key, row.value, out, sizeof out, path.c_str()),
                row.result);
      EXPECT_STREQ(out, row.expected);
    } else {
      EXPECT_EQ(ZVWritePrivateProfileString_C(row.section, row.key, row.value, path.c_str()), row.result);
      if (row.expected != nullptr) {
        EXPECT_EQ(Slurp(path), row.expected);
        // What was written reads back.
        char out[64] = "";
        // The empty default means a found empty value differs from a miss only by the return value
        // 1.
        EXPECT_EQ(ZVGetPrivateProfileString_C(row.section, row.key, "", out, sizeof out, path.c_str()), 1);
        EXPECT_STREQ(out, row.value);
      } else if (row.file != kMissing) {
        EXPECT_EQ(Slurp(path), row.file);
      } else {
        EXPECT_FALSE(std::filesystem::exists(path));
      }
      EXPECT_EQ(FilesIn(dir), row.file != kMissing || row.result == 1 ? 1u : 0u);  // no temporary file left
    }
  }
}

TEST(ZVIniFile, TextOutputsStayWithinTheirSize) {
  struct Row {
    const char* name;
    const char* file;
    const char* key;
    const char* default_value;
    size_t out_size;
    int result;
    const char* out;  // null: out untouched
  };
  // Text is cut to out_size - 1 characters plus a NUL. A null default on a miss leaves out
  // untouched. With out_size 0 nothing is written, but a found key still returns 1.
  const Row rows[] = {
      {"value cut to out_size - 1", "[A]\nk=abcdef\n", "k", "d", 4, 1, "abc"},
      {"value that just fits", "[A]\nk=abc\n", "k", "d", 4, 1, "abc"},
      {"default cut and terminated", "[A]\n", "k", "abcdef", 4, 0, "abc"},
      {"default of exactly out_size", "[A]\n", "k", "abcd", 4, 0, "abc"},
      {"null default leaves out untouched", "[A]\n", "k", nullptr, 4, 0, nullptr},
      {"out_size 1 gives the empty text", "[A]\nk=abc\n", "k", "d", 1, 1, ""},
      {"out_size 0 writes nothing", "[A]\nk=abc\n", "k", "d", 0, 1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZvTempDir dir;
    const std::string path = dir.Sub("t.dat");
    Spit(path, row.file);
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(ZVGetPrivateProfileString_C("A", row.key, row.default_value, out, row.out_size, path.c_str()),
              row.result);
    if (row.out == nullptr) {
      for (char c : out) EXPECT_EQ(c, '#');
    } else {
      EXPECT_STREQ(out, row.out);
      // Bytes after the NUL must stay '#', so nothing is written past it.
      for (size_t i = strlen(row.out) + 1; i < sizeof out; ++i) EXPECT_EQ(out[i], '#');
    }
  }
}

TEST(ZVIniFile, IntegersReadAsDecimal) {
  struct Row {
    const char* name;
    const char* value;  // null: key missing
    int result;
  };
  // Leading blanks are skipped and parsing stops at the first non-digit. No digits give 0, and
  // out-of-range values clamp to INT_MAX or INT_MIN. Only a missing key gives the default -99.
  const Row rows[] = {
      {"plain", "42", 42},
      {"leading blanks, trailing text", "  42abc", 42},
      {"negative", "-7", -7},
      {"empty value gives 0", "", 0},
      {"no digits gives 0", "x1", 0},
      {"too large clamps", "99999999999", INT_MAX},
      {"too small clamps", "-99999999999", INT_MIN},
      {"missing key gives the default", nullptr, -99},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZvTempDir dir;
    const std::string path = dir.Sub("t.dat");
    Spit(path, row.value ? std::string("[A]\nn=") + row.value + "\n" : std::string("[A]\n"));
    EXPECT_EQ(ZVGetPrivateProfileInt_C("A", "n", -99, path.c_str()), row.result);
  }
  ZvTempDir dir;
  const std::string path = dir.Sub("t.dat");
  // Stores the decimal text, creating the file and the section.
  ASSERT_EQ(ZVWritePrivateProfileInt_C("A", "n", -12345, path.c_str()), 1);
  EXPECT_EQ(Slurp(path), "[A]\nn=-12345\n");
  EXPECT_EQ(ZVGetPrivateProfileInt_C("A", "n", 0, path.c_str()), -12345);
}

// The file size must stay below MAX_FILE_SIZE. At MAX_FILE_SIZE - 1 bytes a file is read and
// rewritten. A rewrite that would reach the limit is refused with one log line. A file of exactly
// the limit reads as missing and is never rewritten.
TEST(ZVIniFile, SizeLimitIsRefusedNotOverflowed) {
  ZvTempDir dir;
  const std::string path = dir.Sub("big.dat");
  const std::string head = "[A]\nk=1\n";
  char out[16];

  // One byte under the limit: read and rewritten.
  Spit(path, head + std::string(MAX_FILE_SIZE - 1 - head.size() - 1, 'x') + "\n");
  ASSERT_EQ(std::filesystem::file_size(path), MAX_FILE_SIZE - 1);
  EXPECT_EQ(ZVGetPrivateProfileString_C("A", "k", "d", out, sizeof out, path.c_str()), 1);
  EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "2", path.c_str()), 1);
  EXPECT_EQ(std::filesystem::file_size(path), MAX_FILE_SIZE - 1);

  // A new text that would reach the limit: refused, file kept.
  const std::string before = Slurp(path);
  {
    ZvLogCapture log;
    EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "22", path.c_str()), 0);
    EXPECT_EQ(log.Lines().size(), 1u);
  }
  EXPECT_TRUE(Slurp(path) == before);

  // A file of the limit itself: read as missing, never rewritten.
  Spit(path, head + std::string(MAX_FILE_SIZE - head.size(), 'x'));
  ASSERT_EQ(std::filesystem::file_size(path), MAX_FILE_SIZE);
  {
    ZvLogCapture log;
    EXPECT_EQ(ZVGetPrivateProfileString_C("A", "k", "d", out, sizeof out, path.c_str()), 0);
    EXPECT_STREQ(out, "d");
    EXPECT_EQ(ZVGetPrivateProfileInt_C("A", "k", 5, path.c_str()), 5);
    EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "2", path.c_str()), 0);
    EXPECT_TRUE(log.Contains("refused"));
  }
  EXPECT_EQ(std::filesystem::file_size(path), MAX_FILE_SIZE);
  // Only big.dat remains, so the refused writes left no temporary file.
  EXPECT_EQ(FilesIn(dir), 1u);
}

// With umask 0, any mode the write asked for would pass through, so 0600 on the new file comes
// from the write itself. A rewrite keeps the existing mode, checked for 0644, 0640 and 0600.
TEST(ZVIniFile, NewFilesAre0600AndRewritesKeepTheMode) {
  ZvTempDir dir;
  const std::string fresh = dir.Sub("netcfg.dat");
  const mode_t old_umask = umask(0);
  EXPECT_EQ(ZVWritePrivateProfileString_C("Proxy", "User", "bob", fresh.c_str()), 1);
  umask(old_umask);
  EXPECT_EQ(ModeOf(fresh), 0600u);

  for (mode_t mode : {0644u, 0640u, 0600u}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.Sub("kept.dat");
    Spit(path, "[A]\nk=1\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "2", path.c_str()), 1);
    EXPECT_EQ(ModeOf(path), mode);
  }
}

TEST(ZVIniFile, BackslashesAndLinks) {
  ZvTempDir dir;
  const std::string sub = dir.Sub("cfg");
  std::filesystem::create_directory(sub);
  // The backslashes after the temp folder act as separators, so the write reaches cfg/a.dat.
  const std::string windows_style = dir.path().string() + "\\cfg\\a.dat";
  EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "1", windows_style.c_str()), 1);
  EXPECT_EQ(Slurp(sub + "/a.dat"), "[A]\nk=1\n");

  // Through a link the file it points to is rewritten; the link stays.
  const std::string link = dir.Sub("link.dat");
  std::filesystem::create_symlink(sub + "/a.dat", link);
  // The write goes through the link into a.dat and does not replace the link with a regular file.
  EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "2", link.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Slurp(sub + "/a.dat"), "[A]\nk=2\n");
}

TEST(ZVIniFile, FailedWriteKeepsTheOldFile) {
  ZvTempDir dir;
  // No such folder: nothing can be created.
  EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "1", dir.Sub("none/a.dat").c_str()), 0);
  // A folder in place of the file cannot be read as one.
  std::filesystem::create_directory(dir.Sub("d.dat"));
  // A folder in place of the file makes the write return 0.
  EXPECT_EQ(ZVWritePrivateProfileString_C("A", "k", "1", dir.Sub("d.dat").c_str()), 0);

  // A write that fails half-way (file size limit): 0, old text kept, no
  // temporary file left.
  const std::string path = dir.Sub("a.dat");
  Spit(path, "[A]\nk=1\n");
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // A 32-byte file size limit makes the 107-byte new text fail part-way. SIGXFSZ is ignored so the
  // write fails with an error instead of the process being stopped. The limit and the handler are
  // restored before any check.
  small.rlim_cur = 32;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = ZVWritePrivateProfileString_C("A", "k", std::string(100, 'v').c_str(), path.c_str());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Slurp(path), "[A]\nk=1\n");
  EXPECT_EQ(FilesIn(dir), 2u);  // a.dat and d.dat
}

TEST(ZVIniFile, ParsePositions) {
  const std::string text = "[B]\nq=0\n[A]\n  x=1\r\nkey=val\nz=2\n";
  // Offsets into text. section_start 9 is the first character of the name, just after the [ at 8.
  // body_start 12 is the indented line. key_start 19 and key_end 22 enclose the key, with 22 being
  // the =. value_start is 23, and line_end 26 is the LF after the value.
  inifile::ParsePositions p;
  ASSERT_EQ(inifile::parse_file("A", "key", text, &p), 1);
  EXPECT_EQ(p.section_start, 9);
  EXPECT_EQ(p.body_start, 12);  // the start of the indented line
  EXPECT_EQ(p.key_start, 19);
  EXPECT_EQ(p.key_end, 22);
  EXPECT_EQ(p.value_start, 23);
  EXPECT_EQ(p.line_end, 26);

  // With no such key, the section fields are still set but key_start and value_start are -1.
  EXPECT_EQ(inifile::parse_file("A", "none", text, &p), 0);
  EXPECT_EQ(p.section_start, 9);
  EXPECT_EQ(p.body_start, 12);
  EXPECT_EQ(p.key_start, -1);
  EXPECT_EQ(p.value_start, -1);

  // With no such section, the section fields are -1 as well.
  EXPECT_EQ(inifile::parse_file("C", "key", text, &p), 0);
  EXPECT_EQ(p.section_start, -1);
  EXPECT_EQ(p.body_start, -1);
}

}  // namespace
