/*
 * Tests for the path helpers: splitting a path into folder and name with either slash, in-place
 * slash conversion, folder creation at every level, copying with an optional mode, deleting and
 * size checks on files, and the module folder with its override. File tests each work inside their
 * own ZvTempDir. ModuleDirOverride sets the override back to null at its end, so any later caller
 * sees the executable's folder again.
 */
#include "av_com/comHelper/ZVPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ZvLogCapture.h"
#include "ZvTempDir.h"

namespace fs = std::filesystem;

namespace {

// Both '/' and '\\' count as separators: "a/b\\c.txt" splits after the backslash. The folder keeps
// its trailing separator, and a path ending in one has an empty name.
TEST(ZVPath, DirAndNameOfPaths) {
  struct Row {
    const char* path;
    const char* dir;
    const char* name;
  };
  const Row rows[] = {
      {"a/b\\c.txt", "a/b\\", "c.txt"},
      {"bare.txt", "", "bare.txt"},
      {"/abs/dir/", "/abs/dir/", ""},
      {"", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // The "junk" fill shows that an empty result is still written, as a terminator.
    char dir[256] = "junk";
    char name[256] = "junk";
    ZVGetFileDir_C(r.path, dir);
    ZVGetFileName_C(r.path, name);
    EXPECT_STREQ(dir, r.dir);
    EXPECT_STREQ(name, r.name);
  }
}

TEST(ZVPath, DirAndNameNeverWritePastTheOutput) {
  char small[5];
  // With 5 bytes of room, 4 characters and the terminator fit, so the folder "abcdefgh/" comes
  // back as "abcd".
  ZVGetFileDir_C("abcdefgh/ij", small, sizeof(small));
  EXPECT_STREQ(small, "abcd");
  ZVGetFileName_C("x/abcdefgh", small, sizeof(small));
  EXPECT_STREQ(small, "abcd");
}

TEST(ZVPath, ConvertSlashInPlace) {
  char path[] = "a\\b\\c/d";
  ZVConvertSlash_C(path);
  EXPECT_STREQ(path, "a/b/c/d");
}

TEST(ZVPath, CreateDirectoryMakesEveryLevel) {
  ZvTempDir tmp;
  // Backslashes in the target still create real levels, as the check for "x/y/z" below shows.
  const std::string target = tmp.Sub("x\\y\\z");
  EXPECT_EQ(ZVCreateDirectory_C(target.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "x/y/z"));
  struct stat st {};
  ASSERT_EQ(stat((tmp.path() / "x").c_str(), &st), 0);
  // An intermediate level, not only the last one, must come out owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Existing folders are fine the second time.
  EXPECT_EQ(ZVCreateDirectory_C(target.c_str()), 1);
}

TEST(ZVPath, CreateDirectoryReportsFailure) {
  ZvTempDir tmp;
  // The temporary stream writes and closes within this statement, so the file exists before the
  // rows are built.
  std::ofstream(tmp.Sub("file")) << "x";
  struct Row {
    const char* name;
    std::string path;
  };
  // A regular file where a folder is needed, a 300-character component and an empty path must each
  // return 0.
  const Row rows[] = {
      {"a file in the way", tmp.Sub("file/sub")},
      {"too long", tmp.Sub(std::string(300, 'a'))},
      {"empty", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVCreateDirectory_C(r.path.c_str()), 0);
  }
}

TEST(ZVPath, CreateDirectorySkipsPrefixesEndingInDot) {
  ZvTempDir tmp;
  // "d." is never made on its own; the full path still is, by its last level.
  const std::string target = tmp.Sub("d./e");
  // The return value is not checked here; only the missing "d." level matters.
  ZVCreateDirectory_C(target.c_str());
  EXPECT_FALSE(fs::exists(tmp.path() / "d."));
}

TEST(ZVPath, CopyDeleteAndHasData) {
  ZvTempDir tmp;
  const std::string src = tmp.Sub("src.bin");
  std::string payload(5000, '\0');
  // Bytes of i*7 cut to char include zero (i=0), so a copy that stops at a NUL or changes bytes
  // fails the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::ofstream(src, std::ios::binary) << payload;
  const std::string dst = tmp.Sub("dst.bin");
  EXPECT_EQ(ZVCopyFile_C(src.c_str(), dst.c_str()), 1);
  std::ifstream in(dst, std::ios::binary);
  std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copied, payload);
  EXPECT_EQ(ZVFileHasData_C(dst.c_str()), 1);
  // An empty file and a missing one both count as having no data.
  std::ofstream(tmp.Sub("empty"));
  EXPECT_EQ(ZVFileHasData_C(tmp.Sub("empty").c_str()), 0);
  EXPECT_EQ(ZVFileHasData_C(tmp.Sub("missing").c_str()), 0);
  // A separate copy goes through data(), so dst stays unchanged for the existence check after the
  // delete.
  std::string del = dst;
  EXPECT_EQ(ZVDeleteFile_C(del.data()), 1);
  EXPECT_FALSE(fs::exists(dst));
}

TEST(ZVPath, CopyOfAMissingSourceLogsAndFails) {
  ZvTempDir tmp;
  ZvLogCapture log;
  const std::string missing = tmp.Sub("missing");
  // The failure is also logged, with the source path quoted in the message.
  EXPECT_EQ(ZVCopyFile_C(missing.c_str(), tmp.Sub("out").c_str()), 0);
  EXPECT_TRUE(log.Contains("The file '" + missing + "' can not be opened!"));
}

TEST(ZVPath, ModuleDirEndsWithSlashAndRespectsSize) {
  char dir[256] = {};
  ZVGetModuleDir_C(dir, sizeof(dir));
  ASSERT_GT(strlen(dir), 0u);
  EXPECT_EQ(dir[strlen(dir) - 1], '/');
  EXPECT_TRUE(fs::is_directory(dir));
  // Too small a buffer leaves the earlier contents in place.
  char tiny[4] = "old";
  ZVGetModuleDir_C(tiny, sizeof(tiny));
  EXPECT_STREQ(tiny, "old");  // too small: left as it was
}

TEST(ZVPath, CopyWithAModeSetsItOnNewAndExistingFiles) {
  ZvTempDir tmp;
  const std::string src = tmp.Sub("src");
  std::ofstream(src) << "secret=1\n";
  // A fixed umask of 022 makes the plain copy predictable: 0666 & ~022 = 0644.
  const mode_t old_mask = umask(022);
  struct Row {
    const char* name;
    bool existing;
  };
  for (const Row row : {Row{"new destination", false}, Row{"existing 0644 destination", true}}) {
    SCOPED_TRACE(row.name);
    const std::string dst = tmp.Sub(row.existing ? "old" : "new");
    if (row.existing) {
      std::ofstream(dst) << "x";
      ASSERT_EQ(chmod(dst.c_str(), 0644), 0);
    }
    EXPECT_EQ(ZVCopyFile_C(src.c_str(), dst.c_str(), 0600), 1);
    struct stat st {};
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // "secret=1\n" is 9 bytes, so the content is copied whole under the new mode as well.
    EXPECT_EQ(st.st_size, 9);
  }
  // Without a mode a new copy follows the umask as before.
  const std::string plain = tmp.Sub("plain");
  EXPECT_EQ(ZVCopyFile_C(src.c_str(), plain.c_str()), 1);
  struct stat st {};
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(old_mask);
}

TEST(ZVPath, ModuleDirOverride) {
  char dir[256] = {};
  ZVGetModuleDir_C(dir, sizeof dir);
  const std::string real = dir;
  struct Row {
    const char* set;
    const char* expect;  // null: the executable's folder
  };
  const Row rows[] = {
      {"/tmp/zvprog", "/tmp/zvprog/"}, {"/tmp/zvprog2/", "/tmp/zvprog2/"}, {"", nullptr}, {nullptr, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set != nullptr ? row.set : "(null)");
    ZVSetModuleDir_C(row.set);
    char out[256] = {};
    ZVGetModuleDir_C(out, sizeof out);
    EXPECT_EQ(std::string(out), row.expect != nullptr ? std::string(row.expect) : real);
  }
  ZVSetModuleDir_C("/tmp/zvprog");
  // "/tmp/zvprog/" needs 13 bytes with its terminator, more than 8, so tiny must stay "old".
  char tiny[8] = "old";
  ZVGetModuleDir_C(tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "old");
  // Clears the override so later tests see the real folder.
  ZVSetModuleDir_C(nullptr);
}

}  // namespace
