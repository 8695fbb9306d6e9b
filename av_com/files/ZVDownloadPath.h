// Where a downloaded file goes.  Remote names come from other members and
// from file servers, so a name becomes a local path only through these
// functions: the path always stays under the download folder, folders made
// on the way are 0700, and no link inside the folder is ever followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The 8 bytes at the end of a complete local file.
inline constexpr char kZVDownloadMarker[8] = {'Z', 'V', 'E', 'D', 'A', 'A', 'A', 'A'};

// Longest remote name taken (the FILE_OPEN path limit) and longest component.
inline constexpr size_t kZVDownloadNameMax = 1012;
inline constexpr size_t kZVDownloadComponentMax = 255;

// The remote name as a path relative to the download folder: '\' becomes
// '/', leading slashes go, and the name is refused (false, out untouched)
// when it is empty, longer than kZVDownloadNameMax, holds a NUL or another
// control character, a space or ".." anywhere, or has an empty or "."
// component or one longer than kZVDownloadComponentMax.
bool ZVDownload_RelativePath(std::string_view remote, std::string* out);

// A folder opened without following links, and the last component of a
// relative path inside it.  Moves only.
class ZVDownloadDir {
 public:
  ZVDownloadDir() = default;
  ~ZVDownloadDir();
  ZVDownloadDir(ZVDownloadDir&& other) noexcept;
  ZVDownloadDir& operator=(ZVDownloadDir&& other) noexcept;
  ZVDownloadDir(const ZVDownloadDir&) = delete;
  ZVDownloadDir& operator=(const ZVDownloadDir&) = delete;

  // Opens the folder that holds relative (a ZVDownload_RelativePath result)
  // under root.  With create, missing folders (root included) are made 0700;
  // a component that is a link or not a folder fails.
  bool Open(const std::string& root, const std::string& relative, bool create);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& leaf() const { return leaf_; }

  // The leaf with suffix opened for reading and writing, created 0600 when
  // missing, refused when it is a link or not a plain file; -1 on failure.
  int OpenFile(const std::string& suffix, bool create) const;
  // Renames leaf + from_suffix to leaf; the rename replaces whatever entry
  // is there (a link is replaced, never followed).
  bool Rename(const std::string& from_suffix) const;
  bool Remove(const std::string& suffix) const;

 private:
  int fd_ = -1;
  std::string leaf_;
};

// Whether the local file of relative under root is complete: a plain file
// (not a link) whose last 8 bytes are the marker.
bool ZVDownload_IsComplete(const std::string& root, const std::string& relative);
