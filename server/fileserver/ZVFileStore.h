// The file server's storage folder.  Every name a client sends is turned
// into a path below the folder or refused; files are opened by walking the
// path one component at a time from the folder's own descriptor, never
// following a symbolic link, so nothing a client names can reach outside
// the folder, whatever the folder already holds.
//
// Thread safety: after Open, the store only reads its folder descriptor, so
// any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ZVFileStore {
 public:
  static constexpr size_t kMaxPath = 1012;
  static constexpr size_t kMaxComponent = 255;
  static constexpr int kMaxDepth = 16;

  ZVFileStore() = default;
  ~ZVFileStore();
  ZVFileStore(const ZVFileStore&) = delete;
  ZVFileStore& operator=(const ZVFileStore&) = delete;

  // Creates the folder (0700) when missing and holds it open.  False when
  // it cannot be made or opened, or is a symbolic link.
  bool Open(const std::string& root);
  void Close();
  const std::string& Root() const { return root_; }

  // The relative path of a client's name: backslashes become slashes and
  // one leading separator is dropped (the clients send both forms).
  // Refused (nothing): empty, longer than kMaxPath, a NUL or any control
  // byte, a space, "..", an absolute path after the one drop, an empty or
  // "." component, a component longer than kMaxComponent, deeper than
  // kMaxDepth.
  static std::optional<std::string> NormalisePath(std::string_view name);

  // A descriptor of a regular file below the folder, or -1 with one log
  // line.  Write: missing folders are made (0700), the file is created or
  // truncated (0600).  Read: the file must exist and be a regular file.
  // The caller closes the descriptor.
  int OpenForWrite(const std::string& relative);
  int OpenForRead(const std::string& relative);
  // Puts the bytes under the name whole: they are written under a
  // temporary name in the same folder and renamed into place, so a reader
  // meanwhile finds the name missing or its earlier file, never part of
  // these bytes.  Missing folders are made (0700); false with one log line.
  bool WriteWhole(const std::string& relative, const uint8_t* data, size_t size);
  // Removes the regular file (an upload that failed); false when it is not
  // there or cannot be removed.
  bool Remove(const std::string& relative);

 private:
  // The descriptor of the folder that holds the path's last component
  // (made when create is set), and that component; -1 on failure.
  int OpenParent(const std::string& relative, bool create, std::string* leaf);

  std::string root_;
  int root_fd_ = -1;
};
