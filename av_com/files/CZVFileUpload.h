// Sends local files to the room's file server one by one on a worker
// thread: FILE_CREATE, FILE_SEND_DATA chunks of at most 4096 bytes,
// FILE_SEND_END and, for documents (file type 255), FILE_CONVERT polls
// until the server has turned the document into page images.
//
// Threads: the SDK core calls AddFile, Stop and the getters from any thread;
// the worker runs the transfers and the callbacks; the connection's receive
// thread runs the answer handler.  The worker starts with the first AddFile
// and runs until Stop or destruction, idle while the queue is empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVFile.h"
#include "av_com/files/CZVCntFileSrv_C.h"
#include "av_com/files/ZVFileAnswerWaiter.h"
#include "av_com/files/ZVFileProgress.h"
#include "av_com/files/ZVFileWorkSignal.h"
#include "av_com/comHelper/ZVMutex.h"

class IZVSocketManagerInterface;

// File type of a document to be converted into page images.
inline constexpr uint32_t kZVUploadDocument = 255;

// Result codes of one file, as the callback gets them.
inline constexpr int32_t kZVUploadDone = 0;
inline constexpr int32_t kZVUploadNoServer = 1;   // callback without item
inline constexpr int32_t kZVUploadCreated = 2;    // sending begins
inline constexpr int32_t kZVUploadLocalFile = 3;  // cannot be opened, read or named
inline constexpr int32_t kZVUploadTimeout = 4;    // or the link dropped while FILE_CREATE waited
inline constexpr int32_t kZVUploadLinkLost = 5;
inline constexpr int32_t kZVUploadRefused = 6;  // the server refused FILE_CREATE
inline constexpr int32_t kZVUploadStopped = 7;  // Stop came before the file was finished

// States for the progress display.
inline constexpr int32_t kZVUploadStateIdle = 0;
inline constexpr int32_t kZVUploadStateConnecting = 1;
inline constexpr int32_t kZVUploadStateSending = 2;
inline constexpr int32_t kZVUploadStateQueueDone = 3;
inline constexpr int32_t kZVUploadStateFailed = 4;
inline constexpr int32_t kZVUploadStateConverting = 5;

struct ZVUploadItem {
  std::string local_path;
  uint32_t file_type = 0;
  uint32_t retry_count = 0;
  std::string display_name;
  uint32_t file_size = 0;
  char remote_name[256] = {};
  int32_t percentage = 0;
  uint32_t notify_target = 0;
  uint8_t target_is_user = 0;
  uint8_t convert_pending = 0;
  int32_t page_count = 0;
};

// (result code, item or null, user); the item is valid only during the call.
using ZVUploadCallback = void (*)(int32_t result, ZVUploadItem* item, void* user);

// Waits and retries; tests shorten them.
struct ZVUploadTimings {
  int32_t connect_attempts = 6;
  uint32_t connect_retry_ms = 1000;
  int32_t open_attempts = 7;
  uint32_t open_retry_ms = 500;
  uint32_t create_wait_ms = 10000;
  uint32_t end_wait_ms = 20000;
  uint32_t convert_sleep_ms = 1000;
  uint32_t convert_wait_ms = 1000;
  uint32_t convert_silence_ms = 20000;
  uint32_t queue_wait_ms = 5000;
  int32_t relogin_checks = 5;
  uint32_t relogin_step_ms = 1000;
};

// The pause a chunk of length bytes costs at speed_kbps: its 20-byte
// header included, ((length + 20) * 8000 / speed) >> 10 ms; 0 without a speed.
uint32_t ZVUploadChunkMs(uint32_t length, uint32_t speed_kbps);

class CZVFileUpload {
 public:
  explicit CZVFileUpload(IZVSocketManagerInterface* manager);
  ~CZVFileUpload();  // stops
  CZVFileUpload(const CZVFileUpload&) = delete;
  CZVFileUpload& operator=(const CZVFileUpload&) = delete;

  // The records of list are copied.
  void SetParam(uint32_t user_id, uint32_t room_id, uint8_t multicast, uint32_t speed_kbps,
                const CZOvaPtrArray_C* list);
  void SetCallback(ZVUploadCallback callback, void* user);
  void SetProgressCallback(ZVFileProgressCallback callback, void* user);
  void AddFile(const char* local_path, uint32_t file_type, const char* display_name, uint32_t notify_target,
               uint8_t target_is_user);
  void Stop();

  // For the progress display.
  std::string DisplayName();
  int32_t Percentage() const { return percentage_; }
  int32_t State() const { return state_; }
  // Whether files wait or go out: from AddFile until the worker has
  // emptied the queue, found no server or been stopped.
  bool Running() const { return work_.Busy(); }
  size_t QueuedCount();

  CZVCntFileSrv_C& Connection() { return connection_; }
  // The id the file server gave the file in progress (from its create
  // answer on); the upload worker only, as in its callback.
  uint32_t FileId() const { return file_id_; }
  void SetTimings(const ZVUploadTimings& timings) { timings_ = timings; }

 private:
  enum class Awaited { kNone, kCreate, kSendOK, kConvert };
  using Outcome = ZVFileAnswerWaiter<Awaited>::Outcome;

  static void OnReceive(const uint8_t* data, int32_t length, int32_t reserved, void* user);
  void OnAnswer(const uint8_t* data, int32_t length);
  void ThreadSendFile(std::stop_token stop);
  // Worker: waits until AddFile brings work; false when stopped.
  bool WaitForWork(std::stop_token stop);
  // Worker: sends the queue until it is empty or the worker stops (false),
  // or a file lost the link (true: connect again and go on).
  bool SendQueue();
  // Worker: the queue's next file, or null (the worker going idle) when
  // it is empty or the worker stops.
  std::unique_ptr<ZVUploadItem> NextFile();
  // Worker: nothing waits any more (Running() turns false).
  void GoIdle();
  bool Stopping() { return waiter_.Stopped(); }
  bool ConnectWithRetries();
  int32_t SendOneFile(ZVUploadItem* item);
  int32_t SendChunks(ZVUploadItem* item, ZVFile* file);
  int32_t AwaitConversion(ZVUploadItem* item);
  bool MakeRemoteName(ZVUploadItem* item);
  // Sleeps unless Stop comes first; false when stopped.
  bool Pause(uint32_t ms) { return waiter_.Pause(ms); }
  void Report(const ZVUploadItem* item, int64_t bytes_done, int32_t pages_done, int32_t pages_total);
  void SetDisplayName(const std::string& name);

  // Set by SetParam.
  std::vector<ZV_FILESRVINFO> servers_;
  CZOvaPtrArray_C server_list_;
  // Set again at each room login, perhaps while a file is sent.
  std::atomic<uint32_t> room_id_{0};
  std::atomic<uint8_t> multicast_{0};
  uint64_t reserved64_ = 0;  // travels as zero in FILE_CREATE
  uint16_t reserved16_ = 0;
  std::atomic<uint32_t> user_id_{0};
  uint32_t version_ = 2;
  std::atomic<uint32_t> speed_kbps_{0};
  uint64_t preferred_address_ = 0;
  uint16_t preferred_port_ = 0;
  int32_t preferred_server_id_ = 0;

  uint32_t file_room_ = 0;  // the worker's copy for the file in progress
  ZVMutex queue_lock_;
  std::deque<std::unique_ptr<ZVUploadItem>> queue_ ZV_GUARDED_BY(queue_lock_);
  ZVFileWorkSignal work_;  // under queue_lock_
  uint32_t file_id_ = 0;
  ZVUploadCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  ZVFileProgressCallback progress_ = nullptr;
  void* progress_user_ = nullptr;
  std::atomic<std::thread::id> worker_id_{};
  CZVCntFileSrv_C connection_;

  // The answer the worker waits for, filled on the receive thread; its lock
  // guards the fields below it.
  ZVFileAnswerWaiter<Awaited> waiter_;
  uint8_t create_result_ ZV_GUARDED_BY(waiter_.Lock()) = 0;
  uint32_t answer_file_id_ ZV_GUARDED_BY(waiter_.Lock()) = 0;
  uint32_t converted_ ZV_GUARDED_BY(waiter_.Lock()) = 0;
  uint32_t page_count_ ZV_GUARDED_BY(waiter_.Lock()) = 0;

  uint8_t send_buffer_[8192] = {};
  ZVMutex name_lock_;
  std::string display_name_ ZV_GUARDED_BY(name_lock_);
  std::atomic<int32_t> percentage_{0};
  std::atomic<int32_t> state_{kZVUploadStateIdle};
  CZVLocker_C outer_lock_;
  ZVUploadTimings timings_;
  std::jthread worker_;  // last: stopped and joined before the members it uses die
};

// The record-and-function form.
CZVFileUpload* CZVFileUpload_Create(IZVSocketManagerInterface* manager);
void CZVFileUpload_Destroy(CZVFileUpload* upload);
void CZVFileUpload_SetParam(CZVFileUpload* upload, uint32_t user_id, uint32_t room_id, uint8_t multicast,
                            uint32_t speed_kbps, const CZOvaPtrArray_C* list);
void CZVFileUpload_SetCallback(CZVFileUpload* upload, ZVUploadCallback callback, void* user);
void CZVFileUpload_AddFile(CZVFileUpload* upload, const char* local_path, uint32_t file_type, const char* display_name,
                           uint32_t notify_target, uint8_t target_is_user);
void CZVFileUpload_QueueFile(CZVFileUpload* upload, const char* local_path, uint32_t file_type,
                             const char* display_name);
void CZVFileUpload_Stop(CZVFileUpload* upload);
