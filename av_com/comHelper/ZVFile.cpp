#include "av_com/comHelper/ZVFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "av_com/comHelper/ZVPath.h"

int ZVFile::Open(char* path, int access, int disposition) {
  if (stream_ != nullptr || path == nullptr) {
    printf("error 1\n");
    return 0;
  }
  ZVConvertSlash_C(path);

  int flags = 0;
  const char* mode = nullptr;
  if (access == kZVFileRead) {
    flags = O_RDONLY;
    mode = "r";
  } else if ((access & kZVFileWrite) == 0) {
    printf("error 2\n");
    return 0;
  } else {
    switch (disposition) {
      // Create-new and create-always open for writing only.
      case kZVCreateNew:
        flags = O_WRONLY | O_CREAT | O_EXCL;
        mode = "w";
        break;
      case kZVCreateAlways:
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        mode = "w";
        break;
      case kZVOpenExisting:
        flags = O_RDWR;
        mode = "r+";
        break;
      case kZVOpenAlways:
        flags = O_RDWR | O_CREAT;
        mode = "r+";
        break;
      case kZVTruncate:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        mode = "w+";
        break;
      default:
        break;
    }
  }
  if (mode == nullptr) {
    printf("error 3\n");
    return 0;
  }
  // Files made here hold recordings of meetings: readable by their owner only.
  const int fd = ::open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) {
    // An exclusive create over an existing file and an open of a missing
    // one are ordinary answers, not errors worth a message.
    const bool quiet =
        (disposition == kZVCreateNew && errno == EEXIST) || (disposition == kZVOpenExisting && errno == ENOENT);
    if (!quiet || access == kZVFileRead) printf("error 3\n");
    return 0;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    printf("error 3\n");
    return 0;
  }
  stream_ = fdopen(fd, mode);
  if (stream_ == nullptr) {
    ::close(fd);
    printf("error 3\n");
    return 0;
  }
  // Without a stdio buffer a write reaches the file at once, so Write's count
  // says what the file holds (a full disk shows at the write, not at a later
  // flush or close).
  if (access != kZVFileRead) setvbuf(stream_, nullptr, _IONBF, 0);
  size_ = static_cast<int64_t>(st.st_size);
  return 1;
}

int ZVFile::Close() {
  if (stream_ == nullptr) return 0;
  fclose(stream_);
  stream_ = nullptr;
  size_ = 0;
  return 1;
}

int ZVFile::Truncate(int64_t length) {
  if (stream_ == nullptr || length < 0) return -1;
  if (fflush(stream_) != 0 || ftruncate(fileno(stream_), static_cast<off_t>(length)) != 0) return -1;
  return fseeko(stream_, static_cast<off_t>(length), SEEK_SET);
}

int64_t ZVFile::Tell() const { return stream_ != nullptr ? static_cast<int64_t>(ftello(stream_)) : 0; }

int ZVFile::Seek(int64_t offset, int origin) {
  if (stream_ == nullptr) return -1;
  return fseeko(stream_, static_cast<off_t>(offset), origin);
}

uint32_t ZVFile::Read(void* buffer, uint32_t length) {
  if (stream_ == nullptr || buffer == nullptr) return 0;
  return static_cast<uint32_t>(fread(buffer, 1, length, stream_));
}

uint32_t ZVFile::Write(const void* data, uint32_t length) {
  if (stream_ == nullptr || data == nullptr) return 0;
  return static_cast<uint32_t>(fwrite(data, 1, length, stream_));
}
