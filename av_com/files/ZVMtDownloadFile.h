// The download manager: three lists of remote names (needed, in progress,
// done), the page siblings of a converted document, and the notice to the
// SDK core when a file has arrived.  It owns the downloader.
//
// Threads: the SDK core's threads call Start, Reset and the setters; the
// downloader's thread calls the done notification, which runs the file-done
// callback while the lock is not held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/files/CZVFileDownload_C.h"

class IZVSocketManagerInterface;

// (local path, user, file type, text); on the download thread, the path
// valid only during the call.
using ZVDownloadDoneCallback = void (*)(const char* local_path, void* user, uint32_t type, const char* text);

// Page counts taken from a name are kept at or below this.
inline constexpr int32_t kZVDownloadMaxPages = 999;

// The page count and index of a page name ("base_<count>_<index>.ext",
// taken from the first '_' on); false when it is not one.
bool ZVDownload_ParsePageName(std::string_view queued, int32_t* count, int32_t* index);

class ZVMtDownloadFile {
 public:
  ZVMtDownloadFile(IZVSocketManagerInterface* manager, const char* directory);
  ~ZVMtDownloadFile();
  ZVMtDownloadFile(const ZVMtDownloadFile&) = delete;
  ZVMtDownloadFile& operator=(const ZVMtDownloadFile&) = delete;

  // Stops the downloader, forgets every name and makes a new downloader.
  void Reset(IZVSocketManagerInterface* manager);
  void SetCallback(ZVDownloadDoneCallback callback, void* user);
  void SetProgressCallback(ZVFileProgressCallback callback, void* user);
  void SetFileSrvList(const CZOvaPtrArray_C* list);
  // Queues a file and its page siblings, then DownloadNextFile.  A name
  // that cannot become a path under the folder is refused with a log line.
  void StartDownloadFile(std::string_view remote_name, uint32_t type);
  void DownloadNextFile();

  // Copies of the lists, for tests and the SDK core's display.
  std::vector<ZVDownName> NeedList();
  std::vector<ZVDownName> InProgressList();
  std::vector<ZVDownName> DoneList();
  const std::string& Directory() const { return directory_; }
  CZVFileDownload_C* Downloader() { return downloader_.get(); }

 private:
  static void OnFileDone(int32_t success, const char* remote_name, void* user, uint32_t type, const char* text);
  // Under the lock: to the done list when complete on disk, else to the
  // need list.
  void AddOne(const std::string& queued, uint32_t type);
  bool Pending(const std::string& queued) const;
  void Hook();

  std::vector<ZVDownName> m_arrFilesNeedDown;
  std::vector<ZVDownName> m_arrFilesInDowning;
  std::vector<ZVDownName> m_arrFilesAlreadyDown;
  std::unique_ptr<CZVFileDownload_C> downloader_;
  CZVLocker_C lock_;
  std::string directory_;
  ZVDownloadDoneCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  ZVFileProgressCallback progress_ = nullptr;
  void* progress_user_ = nullptr;
};

ZVMtDownloadFile* ZVMtDownloadFile_Create(IZVSocketManagerInterface* manager, const char* directory);
void ZVMtDownloadFile_Reset(ZVMtDownloadFile* manager, IZVSocketManagerInterface* socket_manager);
void ZVMtDownloadFile_Destroy(ZVMtDownloadFile* manager);
void ZVMtDownloadFile_SetCallback(ZVMtDownloadFile* manager, ZVDownloadDoneCallback callback, void* user);
void ZVMtDownloadFile_SetFileSrvList(ZVMtDownloadFile* manager, const CZOvaPtrArray_C* list);
void StartDownloadFile(ZVMtDownloadFile* manager, const char* remote_name, uint32_t type);
void DownloadNextFile(ZVMtDownloadFile* manager);
