/*
 * Holds a descriptor of the storage folder and reaches every file through it. OpenParent walks a
 * normalised path one folder at a time with openat, starting from a copy of that descriptor, and
 * returns the last folder with the leaf name. OpenForWrite, OpenForRead, WriteWhole and Remove
 * each do their final step relative to that folder and then close it. Open must succeed first;
 * until then OpenParent returns -1 and they all fail.
 */
#include "server/fileserver/ZVFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVLog.h"

ZVFileStore::~ZVFileStore() { Close(); }

bool ZVFileStore::Open(const std::string& root) {
  Close();
  if (root.empty()) return false;
  // EEXIST is accepted because the open below, with O_NOFOLLOW and O_DIRECTORY, refuses whatever
  // holds the name if it is a link or a file. root_ is set only after that succeeds.
  if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    ZVLog_Printf(0, "FileServer: cannot make storage folder [%s] (errno %d)", root.c_str(), errno);
    return false;
  }
  root_fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd_ < 0) {
    ZVLog_Printf(0, "FileServer: cannot open storage folder [%s] (errno %d)", root.c_str(), errno);
    return false;
  }
  root_ = root;
  return true;
}

void ZVFileStore::Close() {
  if (root_fd_ >= 0) close(root_fd_);
  root_fd_ = -1;
  root_.clear();
}

std::optional<std::string> ZVFileStore::NormalisePath(std::string_view name) {
  if (name.empty() || name.size() > kMaxPath) return std::nullopt;
  std::string path(name);
  for (char& c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ' ') return std::nullopt;
    // For example, "\docs\a.txt" becomes "/docs/a.txt" here and "docs/a.txt" once the leading
    // slash is dropped. The ".." test below is a plain substring search, so "a..b" is refused as
    // well.
    if (c == '\\') c = '/';
  }
  if (path.find("..") != std::string::npos) return std::nullopt;
  if (path[0] == '/') path.erase(0, 1);
  // Only one leading slash is dropped, so "//x" leaves "/x" and is refused.
  if (path.empty() || path[0] == '/') return std::nullopt;
  int depth = 0;
  size_t start = 0;
  // Using <= lets a trailing slash produce a last, empty component: "a/" yields "a" then "" and is
  // refused. A path of 17 components fails the depth test.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part.size() > kMaxComponent) return std::nullopt;
    if (++depth > kMaxDepth) return std::nullopt;
    start = end + 1;
  }
  return path;
}

int ZVFileStore::OpenParent(const std::string& relative, bool create, std::string* leaf) {
  if (root_fd_ < 0) return -1;
  // The relative path is already normalised: components are separated by
  // single slashes and none is empty, "." or "..".
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = relative.find('/', start);
    parts.emplace_back(relative.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  *leaf = parts.back();
  parts.pop_back();
  // The walk works on a copy, so closing each folder along the way never closes root_fd_. For a
  // one-component path, the copy itself is returned as the parent.
  int dir = dup(root_fd_);
  if (dir < 0) return -1;
  for (const std::string& part : parts) {
    if (create && mkdirat(dir, part.c_str(), 0700) != 0 && errno != EEXIST) {
      ZVLog_Printf(0, "FileServer: cannot make folder [%s] of [%s] (errno %d)", part.c_str(), relative.c_str(), errno);
      close(dir);
      return -1;
    }
    // O_NOFOLLOW refuses a link planted in place of a folder; O_DIRECTORY
    // refuses a file.
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) {
      ZVLog_Printf(0, "FileServer: folder [%s] of [%s] refused (errno %d)", part.c_str(), relative.c_str(), errno);
      return -1;
    }
    dir = next;
  }
  return dir;
}

int ZVFileStore::OpenForWrite(const std::string& relative) {
  std::string leaf;
  const int dir = OpenParent(relative, true, &leaf);
  if (dir < 0) return -1;
  // O_NONBLOCK: a FIFO planted under the name must not stall the loop.
  int fd = openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  close(dir);
  if (fd < 0) {
    ZVLog_Printf(0, "FileServer: cannot write [%s] (errno %d)", relative.c_str(), errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    ZVLog_Printf(0, "FileServer: [%s] is not a regular file, refused", relative.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

bool ZVFileStore::WriteWhole(const std::string& relative, const uint8_t* data, size_t size) {
  std::string leaf;
  const int dir = OpenParent(relative, true, &leaf);
  if (dir < 0) return false;
  // The temporary name is short whatever the leaf's length, taken only if
  // nothing holds it yet, and not one a client can guess: a client may
  // upload any name into this folder, and names planted ahead would stop
  // the writing.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string part;
  int fd = -1;
  // At most 8 names are tried. O_EXCL makes a name held by anything count as taken, and any error
  // other than EEXIST ends the tries at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    part = ".zvpart-" + std::to_string(random());
    fd = openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ZVLog_Printf(0, "FileServer: cannot write [%s] (errno %d)", relative.c_str(), errno);
    close(dir);
    return false;
  }
  bool ok = true;
  while (ok && size > 0) {
    const ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so a file that stops taking bytes cannot keep the loop
    // spinning; an error from close below fails the write too.
    ok = w > 0;
    if (ok) {
      data += w;
      size -= static_cast<size_t>(w);
    }
  }
  ok = close(fd) == 0 && ok;
  // A folder in the name's place stays: the rename refuses to replace it.
  if (!ok || renameat(dir, part.c_str(), dir, leaf.c_str()) != 0) {
    ZVLog_Printf(0, "FileServer: [%s] not written (errno %d)", relative.c_str(), errno);
    unlinkat(dir, part.c_str(), 0);
    close(dir);
    return false;
  }
  close(dir);
  return true;
}

bool ZVFileStore::Remove(const std::string& relative) {
  std::string leaf;
  const int dir = OpenParent(relative, false, &leaf);
  if (dir < 0) return false;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW stats a link itself, so a link under the name is not regular and stays in
  // place; its target is never judged or removed.
  const bool removed = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                       unlinkat(dir, leaf.c_str(), 0) == 0;
  if (!removed) ZVLog_Printf(0, "FileServer: cannot remove [%s] (errno %d)", ZVLog_Escape(relative).c_str(), errno);
  close(dir);
  return removed;
}

int ZVFileStore::OpenForRead(const std::string& relative) {
  std::string leaf;
  const int dir = OpenParent(relative, false, &leaf);
  if (dir < 0) return -1;
  // O_NONBLOCK keeps a FIFO under the name from stalling the open; the fstat test then refuses it.
  int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  close(dir);
  if (fd < 0) {
    ZVLog_Printf(0, "FileServer: cannot read [%s] (errno %d)", relative.c_str(), errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ZVLog_Printf(0, "FileServer: [%s] is not a regular file, refused", relative.c_str());
    close(fd);
    return -1;
  }
  return fd;
}
