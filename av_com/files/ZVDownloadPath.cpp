/*
 * Turns remote names into checked relative paths and opens them below the download folder one
 * component at a time with openat, so no link below the folder is followed.
 * ZVDownload_RelativePath normalizes and checks a name. ZVDownloadDir::Open walks that path's
 * folders, keeping a descriptor of the last folder and the final name as leaf. OpenFile, Rename
 * and Remove then act on leaf plus a suffix, relative to that descriptor. ZVDownload_IsComplete
 * uses Open without create and then looks for the trailing marker.
 */
#include "av_com/files/ZVDownloadPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"

bool ZVDownload_RelativePath(std::string_view remote, std::string* out) {
  // This first bound allows one extra byte for a leading slash that is stripped below; the real
  // bound is checked again after stripping.
  if (remote.size() > kZVDownloadNameMax + 1) return false;
  std::string path(remote);
  // Names from outside with a space or ".." anywhere are refused outright,
  // like every path built from outside text, not only climbing components.
  if (path.find("..") != std::string::npos) return false;
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ') return false;
    // Backslashes become '/', so "\docs\a.txt" turns into "/docs/a.txt" before the leading slash
    // is removed.
    if (c == '\\') c = '/';
  }
  const size_t first = path.find_first_not_of('/');
  // A name of slashes only leaves nothing and is refused.
  if (first == std::string::npos) return false;
  path.erase(0, first);
  if (path.size() > kZVDownloadNameMax) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view part(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
    // A doubled or trailing slash shows up as an empty part, so "docs//a" and "docs/" are refused.
    if (part.empty() || part == "." || part == ".." || part.size() > kZVDownloadComponentMax) return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // out is written only on success.
  if (out != nullptr) *out = std::move(path);
  return true;
}

ZVDownloadDir::~ZVDownloadDir() {
  if (fd_ >= 0) ::close(fd_);
}

ZVDownloadDir::ZVDownloadDir(ZVDownloadDir&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), leaf_(std::move(other.leaf_)) {}

ZVDownloadDir& ZVDownloadDir::operator=(ZVDownloadDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    leaf_ = std::move(other.leaf_);
  }
  return *this;
}

bool ZVDownloadDir::Open(const std::string& root, const std::string& relative, bool create) {
  // What was held before is dropped first, so a failed Open leaves the object closed.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  leaf_.clear();
  std::string checked;
  if (!ZVDownload_RelativePath(relative, &checked) || root.empty()) return false;
  // The folder itself is the user's setting and may be reached through a
  // link; below it nothing is.
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == ENOENT && create && ZVCreateDirectory_C(root.c_str(), 0700) == 1) {
    dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) return false;
  size_t start = 0;
  // Only the parts before a slash are folders: "docs/img/a.png" opens docs, then img, and "a.png"
  // becomes the leaf.
  for (size_t slash = checked.find('/'); slash != std::string::npos; slash = checked.find('/', start)) {
    const std::string part = checked.substr(start, slash - start);
    start = slash + 1;
    // O_NOFOLLOW fails on a link and O_DIRECTORY fails on anything but a folder.
    int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST covers a folder made by someone else since the openat; the reopen still refuses it
      // if it is a link.
      if (::mkdirat(dir, part.c_str(), 0700) == 0 || errno == EEXIST) {
        next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    ::close(dir);
    if (next < 0) return false;
    dir = next;
  }
  fd_ = dir;
  leaf_ = checked.substr(start);
  return true;
}

int ZVDownloadDir::OpenFile(const std::string& suffix, bool create) const {
  if (fd_ < 0) return -1;
  const std::string name = leaf_ + suffix;
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
  const int fd = ::openat(fd_, name.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // A folder, device or FIFO opened above is closed again, so only a plain file is returned.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Non-blocking only so that opening a FIFO planted there cannot hang.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ZVDownloadDir::Rename(const std::string& from_suffix) const {
  if (fd_ < 0) return false;
  const std::string from = leaf_ + from_suffix;
  // Both names resolve against the same folder descriptor, so the rename stays inside that folder.
  return ::renameat(fd_, from.c_str(), fd_, leaf_.c_str()) == 0;
}

bool ZVDownloadDir::Remove(const std::string& suffix) const {
  if (fd_ < 0) return false;
  const std::string name = leaf_ + suffix;
  return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool ZVDownload_IsComplete(const std::string& root, const std::string& relative) {
  ZVDownloadDir dir;
  if (!dir.Open(root, relative, false)) return false;
  const int fd = ::openat(dir.fd(), dir.leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool complete = false;
  // The size check also keeps the read offset from going negative.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8) {
    char tail[8];
    complete =
        ::pread(fd, tail, sizeof(tail), st.st_size - 8) == 8 && std::memcmp(tail, kZVDownloadMarker, sizeof(tail)) == 0;
  }
  ::close(fd);
  return complete;
}
