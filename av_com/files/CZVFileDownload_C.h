// Fetches remote files from the room's file servers on a download thread:
// FILE_OPEN (following busy answers and redirects), FILE_READ chunk by
// chunk into "<local path>.tmp", FILE_CLOSE, and a rename to the local path
// once the file is complete and ends with the completion marker.
//
// Threads: the download manager calls DownloadFile, Stop and the setters;
// the download thread runs the transfers and the notifications; the
// connection's receive thread runs the answer handler.  The download thread
// starts with the first DownloadFile and runs until Stop or destruction,
// idle between runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/files/CZVCntFileSrv_C.h"
#include "av_com/files/ZVFileAnswerWaiter.h"
#include "av_com/files/ZVFileProgress.h"
#include "av_com/files/ZVFileWorkSignal.h"
#include "av_com/comHelper/ZVMutex.h"

class IZVSocketManagerInterface;

// A remote name and the caller's file type.
struct ZVDownName {
  std::string name;
  uint32_t type = 0;
  bool operator==(const ZVDownName& other) const = default;
};

// (success flag, remote name or null, user, file type, text); on the
// download thread.
using ZVDownloadNotify = void (*)(int32_t success, const char* remote_name, void* user, uint32_t type,
                                  const char* text);

// Results of one file.
inline constexpr int32_t kZVDownloadOK = 0;
inline constexpr int32_t kZVDownloadFailed = 1;   // the open result before an answer
inline constexpr int32_t kZVDownloadBusy = 2;     // also: the local file could not be made
inline constexpr int32_t kZVDownloadTimeout = 4;  // or the link dropped: reconnect and try again
inline constexpr int32_t kZVDownloadRedirect = 5;

// Waits and retries; tests shorten them.
struct ZVDownloadTimings {
  int32_t connect_attempts = 6;
  uint32_t connect_retry_ms = 1000;
  int32_t open_attempts = 10;
  uint32_t open_wait_ms = 5000;
  uint32_t busy_sleep_ms = 100;
  uint32_t read_wait_ms = 15000;
  uint32_t empty_read_sleep_ms = 500;
};

class CZVFileDownload_C {
 public:
  explicit CZVFileDownload_C(IZVSocketManagerInterface* manager);
  ~CZVFileDownload_C();  // stops
  CZVFileDownload_C(const CZVFileDownload_C&) = delete;
  CZVFileDownload_C& operator=(const CZVFileDownload_C&) = delete;

  // The records are copied.
  void SetFileSrvList(const CZOvaPtrArray_C* list);
  void SetVersion(uint32_t version);
  void SetCallback(ZVDownloadNotify notify, void* user);
  void SetProgressCallback(ZVFileProgressCallback callback, void* user);
  // The receive buffer's capacity, which is also the length each FILE_READ
  // asks for; refused (false) while the thread runs.
  bool SetBufferSize(uint32_t capacity);
  // Queues the names (a run under way takes those not yet pending; else a
  // new run starts for them, into directory) and starts the thread when it
  // is not running; without own_thread the run goes on the caller's thread
  // (the download thread, if any, is stopped first).  1, or 0 when no
  // thread could be started.
  int32_t DownloadFile(const std::vector<ZVDownName>& names, const char* directory, bool own_thread);
  // Stops the thread (waking its waits), joins it and disconnects.
  void Stop();

  // Whether a run is under way: from DownloadFile until its names are done
  // or it was stopped.
  bool Running() const { return work_.Busy(); }
  ZV_FILESRVINFO RedirectRecord();
  void SetResume(bool resume) { resume_ = resume; }
  void SetTimings(const ZVDownloadTimings& timings) { timings_ = timings; }
  CZVCntFileSrv_C& Connection() { return connection_; }

 private:
  enum class Awaited { kNone, kOpen, kRead };
  using Outcome = ZVFileAnswerWaiter<Awaited>::Outcome;

  static void OnReceive(const uint8_t* data, int32_t length, int32_t reserved, void* user);
  void OnServerAnswer(const uint8_t* data, int32_t length);
  void DownloadThread(std::stop_token stop);
  // Download thread: waits until DownloadFile brings a run; false when
  // stopped.
  bool WaitForWork(std::stop_token stop);
  // One run, on the download thread or the caller's.
  void RunDownloads();
  bool Stopping() { return waiter_.Stopped(); }
  void Connect(const std::vector<ZV_FILESRVINFO>& servers);
  int32_t DownloadAFile(const ZVDownName& item);
  int32_t OpenRemoteFile(const std::string& remote_path);
  // Clears the answer fields of what is about to be asked, and expects it.
  void Arm(Awaited what);
  bool Pause(uint32_t ms) { return waiter_.Pause(ms); }
  void Notify(int32_t success, const char* name, uint32_t type);
  // Moves what the pending list holds to the back of work; when both are
  // empty or the run is stopped, ends the run under the same lock and
  // returns false.
  bool TakePending(std::deque<ZVDownName>* work);
  // Ends the run (Running() turns false).
  void EndRun();

  ZVMutex list_lock_;
  std::vector<ZV_FILESRVINFO> servers_ ZV_GUARDED_BY(list_lock_);
  ZV_FILESRVINFO redirect_ ZV_GUARDED_BY(waiter_.Lock()){};
  ZVMutex pending_lock_;
  std::vector<ZVDownName> pending_ ZV_GUARDED_BY(pending_lock_);
  ZVFileWorkSignal work_;  // a run for the thread; under pending_lock_
  std::string directory_;  // set with a new run, read by it
  std::atomic<uint32_t> version_{2};
  std::atomic<bool> resume_{true};
  uint32_t handle_ = 0;
  uint64_t remote_length_ = 0;
  // Serialises starting and stopping the thread (never taken on it).
  ZVMutex control_lock_;
  std::atomic<std::thread::id> thread_id_{};
  CZVCntFileSrv_C connection_;

  // The answer the thread waits for; its lock guards the fields below it
  // (and the redirect record above).  The buffer itself keeps its size: the
  // receive thread fills it under the lock and the thread reads it after
  // its wait has seen the answer.
  ZVFileAnswerWaiter<Awaited> waiter_;
  int32_t open_result_ ZV_GUARDED_BY(waiter_.Lock()) = kZVDownloadFailed;
  uint8_t read_success_ ZV_GUARDED_BY(waiter_.Lock()) = 0;
  std::vector<uint8_t> buffer_;
  uint32_t received_ ZV_GUARDED_BY(waiter_.Lock()) = 0;

  ZVDownloadNotify notify_ = nullptr;
  void* notify_user_ = nullptr;
  ZVFileProgressCallback progress_ = nullptr;
  void* progress_user_ = nullptr;
  int32_t files_done_ = 0;
  int32_t files_left_ = 0;
  ZVDownloadTimings timings_;
  std::jthread thread_;  // last: stopped and joined before the members it uses die
};

CZVFileDownload_C* CZVFileDownload_C_Create(IZVSocketManagerInterface* manager);
void CZVFileDownload_C_Destroy(CZVFileDownload_C* downloader);
void CZVFileDownload_C_Stop(CZVFileDownload_C* downloader);
void CZVFileDownload_C_SetFileSrvList(CZVFileDownload_C* downloader, const CZOvaPtrArray_C* list);
void CZVFileDownload_C_SetVersion(CZVFileDownload_C* downloader, uint32_t version);
void CZVFileDownload_C_SetCallback(CZVFileDownload_C* downloader, ZVDownloadNotify notify, void* user);
void CZVFileDownload_C_SetBufferSize(CZVFileDownload_C* downloader, uint32_t capacity);
int32_t CZVFileDownload_C_DownloadFile(CZVFileDownload_C* downloader, const std::vector<ZVDownName>& names,
                                       const char* directory, bool own_thread);
