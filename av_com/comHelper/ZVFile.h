// File object used by the recorder, the document transfers and the SDK core.
#pragma once

#include <cstdint>
#include <cstdio>

// Access: 0 read; any other value must carry kZVFileWrite.
inline constexpr int kZVFileRead = 0;
inline constexpr int kZVFileWrite = 2;

// Dispositions of ZVFile::Open.
enum ZVFileDisposition : int {
  kZVCreateNew = 0,     // exclusive create, write only: fails when the path exists
  kZVCreateAlways = 1,  // create or truncate, write only
  kZVOpenExisting = 2,  // fails when the path does not exist
  kZVOpenAlways = 3,    // open, or create when missing
  kZVTruncate = 4,      // create or truncate, read and write
};

class ZVFile {
 public:
  ZVFile() = default;
  ~ZVFile() { Close(); }
  ZVFile(const ZVFile&) = delete;
  ZVFile& operator=(const ZVFile&) = delete;

  // 1 when opened.  Backslashes in path are turned into slashes (in place,
  // as every file function of the engine does).  Prints "error 1" when the
  // object is already open, "error 2" for a write access without the write
  // bit and "error 3" when nothing could be opened.
  // A file it creates is readable and writable by its owner only (0600).
  // Written data is not buffered: Write's count is what the file holds.
  int Open(char* path, int access, int disposition);
  int Close();
  bool IsOpen() const { return stream_ != nullptr; }
  // The size of the opened file, taken from the open descriptor at Open.
  int64_t GetSize() const { return size_; }
  int64_t Tell() const;
  // 0 on success; origin as for fseek.
  int Seek(int64_t offset, int origin);
  uint32_t Read(void* buffer, uint32_t length);
  uint32_t Write(const void* data, uint32_t length);
  // Cuts the file at length and continues writing there; 0 on success.  A
  // writer uses it to take back a record that reached the file only in part.
  int Truncate(int64_t length);

 private:
  FILE* stream_ = nullptr;
  int64_t size_ = 0;
};
