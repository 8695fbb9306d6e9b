/*
 * Checks ZVFile, whose Open takes an access mode and a disposition and returns 1 on success and 0
 * on failure, including when the handle is already open. Read, Write, Seek, Tell, Truncate and
 * GetSize act on the open file. Close returns the handle to the closed state, where Read and Write
 * do nothing. The tests cover the size taken at opening, which dispositions can read back,
 * owner-only modes, truncation, sizes through a symlink and backslash paths.
 */
#include "av_com/comHelper/ZVFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ZvTempDir.h"

namespace {

TEST(ZVFile, DispositionsOnExistingAndMissingFiles) {
  struct Row {
    const char* name;
    int access;
    int disposition;
    bool exists;
    int result;
    int64_t size;  // size taken at opening
  };
  // Each row starts in a fresh folder, with or without the 5-byte "hello". Truncating dispositions
  // and failed opens report size 0. Access 1 without the write bit and unknown disposition 9 are
  // refused.
  const Row rows[] = {
      {"read existing", kZVFileRead, kZVOpenExisting, true, 1, 5},
      {"read missing", kZVFileRead, kZVOpenExisting, false, 0, 0},
      {"create new on existing", kZVFileWrite, kZVCreateNew, true, 0, 0},
      {"create new on missing", kZVFileWrite, kZVCreateNew, false, 1, 0},
      {"create always truncates", kZVFileWrite, kZVCreateAlways, true, 1, 0},
      {"open existing keeps data", kZVFileWrite, kZVOpenExisting, true, 1, 5},
      {"open existing on missing", kZVFileWrite, kZVOpenExisting, false, 0, 0},
      {"open always on existing", kZVFileWrite, kZVOpenAlways, true, 1, 5},
      {"open always on missing", kZVFileWrite, kZVOpenAlways, false, 1, 0},
      {"truncate", kZVFileWrite, kZVTruncate, true, 1, 0},
      {"write access without write bit", 1, kZVCreateAlways, true, 0, 0},
      {"unknown disposition", kZVFileWrite, 9, true, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    std::string path = tmp.Sub("f.bin");
    // The temporary ofstream closes at the end of this statement, so the text is on disk before
    // Open runs.
    if (r.exists) std::ofstream(path) << "hello";
    ZVFile file;
    EXPECT_EQ(file.Open(path.data(), r.access, r.disposition), r.result);
    EXPECT_EQ(file.IsOpen(), r.result == 1);
    EXPECT_EQ(file.GetSize(), r.size);
  }
}

// Create-new and create-always give a write-only file; the other write
// dispositions can read back what was written.
TEST(ZVFile, WriteDispositionsThatCanReadBack) {
  struct Row {
    const char* name;
    int disposition;
    uint32_t read_back;
  };
  const Row rows[] = {
      {"create new", kZVCreateNew, 0},
      {"create always", kZVCreateAlways, 0},
      {"open always", kZVOpenAlways, 3},
      {"truncate", kZVTruncate, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    std::string path = tmp.Sub("f.bin");
    ZVFile file;
    ASSERT_EQ(file.Open(path.data(), kZVFileWrite, r.disposition), 1);
    EXPECT_EQ(file.Write("abc", 3), 3u);
    ASSERT_EQ(file.Seek(0, SEEK_SET), 0);
    char buf[4] = {};
    // Read returns the bytes read, which is 0 on the write-only files.
    EXPECT_EQ(file.Read(buf, 3), r.read_back);
  }
}

// Files made through ZVFile hold recordings: owner only, whatever the umask.
TEST(ZVFile, CreatedFilesAreOwnerOnly) {
  ZvTempDir tmp;
  // A 022 umask alone would still allow 0644, so 0600 shows a mode set by the open itself. The old
  // mask is restored after the loop.
  const mode_t old_mask = umask(022);
  for (int disposition : {kZVCreateNew, kZVCreateAlways, kZVOpenAlways, kZVTruncate}) {
    SCOPED_TRACE(disposition);
    std::string path = tmp.Sub("f" + std::to_string(disposition));
    ZVFile file;
    ASSERT_EQ(file.Open(path.data(), kZVFileWrite, disposition), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  umask(old_mask);
}

// A record that reached the file only in part is taken back.
TEST(ZVFile, TruncateCutsAndContinuesAtTheCut) {
  ZvTempDir tmp;
  std::string path = tmp.Sub("t.bin");
  ZVFile file;
  EXPECT_EQ(file.Truncate(0), -1);  // closed
  ASSERT_EQ(file.Open(path.data(), kZVFileWrite, kZVCreateNew), 1);
  EXPECT_EQ(file.Write("abcdef", 6), 6u);
  // Truncate moves the position to the cut, so "abcdef" becomes "ab" and the next write gives
  // "abXY".
  EXPECT_EQ(file.Truncate(2), 0);
  EXPECT_EQ(file.Tell(), 2);
  EXPECT_EQ(file.Write("XY", 2), 2u);
  file.Close();
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "abXY");
}

TEST(ZVFile, SizeIsThatOfTheFileNotOfALinkToIt) {
  ZvTempDir tmp;
  const std::string target = tmp.Sub("target.bin");
  std::ofstream(target) << std::string(1234, 'x');
  std::string link = tmp.Sub("link.bin");
  // The link is far smaller than 1234 bytes, so a size of 1234 shows the target's size is
  // reported.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ZVFile file;
  ASSERT_EQ(file.Open(link.data(), kZVFileRead, kZVOpenExisting), 1);
  EXPECT_EQ(file.GetSize(), 1234);
}

TEST(ZVFile, WriteSeekReadTellAndClose) {
  ZvTempDir tmp;
  // Backslashes act as separators, so this path passes through a folder "dir" that does not exist.
  std::string path = tmp.Sub("dir\\..\\rw.bin");  // backslashes are accepted
  ZVFile file;
  // On a closed handle, Read returns 0 and Close returns 0.
  EXPECT_EQ(file.Read(nullptr, 4), 0u);
  EXPECT_EQ(file.Close(), 0);
  ASSERT_EQ(file.Open(path.data(), kZVFileWrite, kZVTruncate), 0);  // "dir" does not exist
  path = tmp.Sub("rw.bin");
  ASSERT_EQ(file.Open(path.data(), kZVFileWrite, kZVTruncate), 1);
  EXPECT_EQ(file.Open(path.data(), kZVFileWrite, kZVTruncate), 0);  // already open
  EXPECT_EQ(file.Write("abcdef", 6), 6u);
  EXPECT_EQ(file.Tell(), 6);
  EXPECT_EQ(file.Seek(2, SEEK_SET), 0);
  char buf[8] = {};
  EXPECT_EQ(file.Read(buf, 3), 3u);
  EXPECT_STREQ(buf, "cde");
  // Close returns 1 only when a file was open. Afterwards Tell is 0 and Write writes nothing.
  EXPECT_EQ(file.Close(), 1);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Write("x", 1), 0u);
}

}  // namespace
