/*
 * Uploads queued local files to the room's file servers on one worker thread. AddFile queues a
 * file, skipping a path already queued (compared without case), and starts the worker. The worker
 * waits for work, connects with retries, and then drains the queue: for each file it builds a
 * remote name, sends FILE_CREATE, streams the data in chunks paced to the configured speed, sends
 * the end packet, and for documents polls FILE_CONVERT until the pages are ready. The receive
 * thread's OnAnswer stores each answer under the waiter's lock and wakes the worker's wait. A
 * failed file goes back to the queue, and a timeout or lost link makes the worker reconnect.
 */
#include "av_com/files/CZVFileUpload.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/files/ZVFileSrvWire.h"

namespace {

// The local file name after the last '/' or '\'.
const char* FileNameOf(const std::string& path) {
  // Both separators count, so "C:\docs\a.pdf" and "docs/a.pdf" both give "a.pdf"; a path without
  // one is returned whole.
  const size_t at = path.find_last_of("/\\");
  return path.c_str() + (at == std::string::npos ? 0 : at + 1);
}

}  // namespace

// Milliseconds one chunk should take at speed_kbps: (length + 20) bytes times 8000, divided by the
// speed and shifted right by 10. For 1004 bytes at 64: 1024 * 8000 / 64 = 128000, and 128000 >> 10
// = 125 ms. The product is formed in 64 bits because it overflows 32 bits for large lengths. A
// speed of 0 turns pacing off.
uint32_t ZVUploadChunkMs(uint32_t length, uint32_t speed_kbps) {
  if (speed_kbps == 0) return 0;
  return static_cast<uint32_t>(((static_cast<uint64_t>(length) + 20) * 8000 / speed_kbps) >> 10);
}

CZVFileUpload::CZVFileUpload(IZVSocketManagerInterface* manager) : connection_(manager) {}

CZVFileUpload::~CZVFileUpload() { Stop(); }

void CZVFileUpload::SetParam(uint32_t user_id, uint32_t room_id, uint8_t multicast, uint32_t speed_kbps,
                             const CZOvaPtrArray_C* list) {
  // This is the lock ConnectWithRetries copies servers_ under, so a connect never sees a
  // half-replaced list.
  std::scoped_lock lock(queue_lock_);
  user_id_ = user_id;
  room_id_ = room_id;
  multicast_ = multicast;
  speed_kbps_ = speed_kbps;
  servers_ = ZVFileSrv_CopyList(list);
}

void CZVFileUpload::SetCallback(ZVUploadCallback callback, void* user) {
  // Called on the worker with each file's result, and with kZVUploadNoServer and a null item when
  // no server can be reached.
  callback_ = callback;
  callback_user_ = user;
}

void CZVFileUpload::SetProgressCallback(ZVFileProgressCallback callback, void* user) {
  progress_ = callback;
  progress_user_ = user;
}

void CZVFileUpload::AddFile(const char* local_path, uint32_t file_type, const char* display_name,
                            uint32_t notify_target, uint8_t target_is_user) {
  // A null path queues nothing and does not start the worker.
  if (local_path == nullptr) return;
  ZVLog_Printf(0, "CZVFileUpload_AddFile [%s]", local_path);
  // A callback of the worker may add files; it must not wait for the outer
  // lock that a Stop joining this very worker holds.
  const bool on_worker = worker_id_.load() == std::this_thread::get_id();
  // The outer lock orders this against a Stop from another thread, which joins the worker while
  // holding it.
  std::unique_lock outer(outer_lock_, std::defer_lock);
  if (!on_worker) outer.lock();
  // A worker stopped from its own callback has ended or is ending; it is
  // joined before the flags below are set, so its end cannot clear them.
  if (!on_worker && worker_.joinable() && worker_.get_stop_token().stop_requested()) ZVStopThread(&worker_);
  {
    std::scoped_lock lock(queue_lock_);
    bool queued = false;
    // The whole queue is scanned, so the same path queued twice under different case is kept once,
    // with the first call's type, name and target.
    for (const auto& item : queue_) queued |= strcasecmp(item->local_path.c_str(), local_path) == 0;
    if (!queued) {
      auto item = std::make_unique<ZVUploadItem>();
      item->local_path = local_path;
      item->file_type = file_type;
      item->display_name = display_name != nullptr ? display_name : "";
      item->notify_target = notify_target;
      item->target_is_user = target_is_user;
      queue_.push_back(std::move(item));
    }
    // Even a file queued already wakes the worker: after "no server" it
    // tries again with the whole queue.
    work_.Added();
  }
  // Notify is called outside queue_lock_; the work count was raised under it, so a worker about to
  // wait still sees the work.
  work_.Notify();
  // The worker itself, or one that runs, takes the file.
  if (on_worker || worker_.joinable()) return;
  // A previous worker's stop callback left the waiter stopped and the connection cancelled;
  // without these resets the new worker's waits and connects would end at once.
  waiter_.Restart();
  connection_.ClearCancel();
  if (!ZVStartThread(&worker_, [this](std::stop_token stop) { ThreadSendFile(stop); })) {
    ZVLog_Printf(0, "CZVFileUpload_AddFile: the upload thread did not start");
    std::scoped_lock lock(queue_lock_);
    // Undoes the Added above, so the signal shows no work that no thread will take. The file
    // itself stays queued for the next AddFile.
    work_.Idle();
  }
}

void CZVFileUpload::Stop() {
  // The stop callback set up in ThreadSendFile wakes the worker's waits and cancels its connect,
  // so the worker returns soon after the callback does.
  if (worker_id_.load() == std::this_thread::get_id()) {
    // From a callback: the worker ends once it returns; it cannot join
    // itself.  The next AddFile, Stop or the destructor joins it.
    worker_.request_stop();
    return;
  }
  std::scoped_lock outer(outer_lock_);
  // The worker is joined before the queue is cleared, so a failed file it re-queues cannot survive
  // the clear.
  ZVStopThread(&worker_);
  {
    std::scoped_lock lock(queue_lock_);
    queue_.clear();
    work_.Idle();
  }
  connection_.Disconnect();
}

std::string CZVFileUpload::DisplayName() {
  std::scoped_lock lock(name_lock_);
  return display_name_;
}

size_t CZVFileUpload::QueuedCount() {
  std::scoped_lock lock(queue_lock_);
  return queue_.size();
}

void CZVFileUpload::SetDisplayName(const std::string& name) {
  std::scoped_lock lock(name_lock_);
  // The display name is capped at 255 characters.
  display_name_ = name.substr(0, 255);
}

void CZVFileUpload::Report(const ZVUploadItem* item, int64_t bytes_done, int32_t pages_done, int32_t pages_total) {
  // Does nothing without a progress callback. bytes_total is always the size announced in
  // FILE_CREATE.
  if (progress_ == nullptr) return;
  ZVFileProgress p;
  p.remote_name = item->remote_name;
  p.bytes_done = bytes_done;
  p.bytes_total = item->file_size;
  p.pages_done = pages_done;
  p.pages_total = pages_total;
  progress_(&p, progress_user_);
}

void CZVFileUpload::OnReceive(const uint8_t* data, int32_t length, int32_t, void* user) {
  static_cast<CZVFileUpload*>(user)->OnAnswer(data, length);
}

void CZVFileUpload::OnAnswer(const uint8_t* data, int32_t length) {
  // An empty or null delivery means the link dropped. The waiter reports it to a pending wait as
  // kDropped, and create_result_ is set to a timeout only when some wait was under way.
  if (data == nullptr || length <= 0) {
    waiter_.Drop([this](bool awaiting) ZV_REQUIRES(waiter_.Lock()) {
      if (awaiting) create_result_ = kZVUploadTimeout;
    });
    return;
  }
  const size_t size = static_cast<size_t>(length);
  const uint8_t param = ZVFileWordParam(ZVFileSrv_Word(data, size));
  // Login acknowledgements share this channel and are ignored.
  if (ZVFileIsLoginAck(ZVFileSrv_Word(data, size))) return;
  if (param == kZVFileAnswerCreate) {
    ZVFileCreateAnswer answer;
    if (!ZVFileSrv_ReadCreateAnswer(data, size, &answer)) {
      ZVLog_Printf(0, "UploadFile: FILE_CREATE answer of %d bytes dropped", length);
      return;
    }
    // Answer returns false when the worker is not waiting for a create answer, for example a late
    // answer after a timeout; then the fields stay untouched and nothing is logged.
    const bool taken = waiter_.Answer(Awaited::kCreate, [&]() ZV_REQUIRES(waiter_.Lock()) {
      create_result_ = answer.result;
      answer_file_id_ = answer.file_id;
      return true;
    });
    if (!taken) return;
    ZVLog_Printf(0, "UploadFile: FILE_CREATE Res[%d]", answer.result);
    if (answer.result == 0) ZVLog_Printf(0, "UploadFile: FILE_CREATE_OK ID[%u]", answer.file_id);
  } else if (param == kZVFileAnswerSendOK) {
    if (!waiter_.Answer(Awaited::kSendOK, [] { return true; })) return;
    ZVLog_Printf(0, "UploadFile: SendOK");
  } else if (param == kZVFileAnswerConvert) {
    ZVFileConvertAnswer answer;
    if (!ZVFileSrv_ReadConvertAnswer(data, size, &answer)) {
      ZVLog_Printf(0, "UploadFile: FILE_CONVERT answer of %d bytes dropped", length);
      return;
    }
    const bool taken = waiter_.Answer(Awaited::kConvert, [&]() ZV_REQUIRES(waiter_.Lock()) {
      converted_ = answer.converted;
      page_count_ = answer.page_count;
      return true;
    });
    if (!taken) return;
    ZVLog_Printf(0, "UploadFile: FileConvert[%d/%d]", static_cast<int32_t>(answer.converted),
                 static_cast<int32_t>(answer.page_count));
  }
}

// Tries connect_attempts times, pausing connect_retry_ms between tries; a Stop ends the pause and
// returns false.
bool CZVFileUpload::ConnectWithRetries() {
  for (int32_t attempt = 0; attempt < timings_.connect_attempts; ++attempt) {
    if (Stopping()) return false;
    if (attempt > 0 && !Pause(timings_.connect_retry_ms)) return false;
    ZVLog_Printf(0, "CZVFileUpload_ThreadSendFile, CZVCntFileSrv_C_ConnectFileServer !");
    // The list is copied so that the connect, which may take long, runs without holding
    // queue_lock_.
    std::vector<ZV_FILESRVINFO> servers;
    {
      std::scoped_lock lock(queue_lock_);
      servers = servers_;
    }
    // A non-zero result means connected; a Stop that lands during the connect still counts as
    // failure.
    if (connection_.ConnectFileServer(servers, &CZVFileUpload::OnReceive, this, preferred_address_, preferred_port_,
                                      preferred_server_id_) != 0) {
      return !Stopping();
    }
    ZVLog_Printf(0, "CZVFileUpload_ThreadSendFile, CZVCntFileSrv_C_ConnectFileServer Error!");
  }
  return false;
}

void CZVFileUpload::ThreadSendFile(std::stop_token stop) {
  // Recorded so AddFile and Stop can tell when they are called from one of this thread's
  // callbacks.
  worker_id_ = std::this_thread::get_id();
  // A stop ends the waits for answers and a connect under way at once.
  std::stop_callback wake(stop, [this] {
    waiter_.Stop();
    connection_.Cancel();
  });
  while (WaitForWork(stop)) {
    // SendQueue returns true after a timeout or lost link, which reconnects and goes on with the
    // queue; false means the queue is drained or a stop came.
    do {
      state_ = kZVUploadStateConnecting;
      if (!ConnectWithRetries()) {
        ZVLog_Printf(0, "CZVFileUpload_ThreadSendFile, ConnnectError!");
        if (callback_ != nullptr) callback_(kZVUploadNoServer, nullptr, callback_user_);
        // The queue stays for the next AddFile.
        state_ = kZVUploadStateFailed;
        // The worker goes idle until the next AddFile hands work in again, and that call retries
        // the queue that was kept.
        GoIdle();
        break;
      }
    } while (SendQueue());
  }
  GoIdle();
  worker_id_ = std::thread::id();
}

bool CZVFileUpload::WaitForWork(std::stop_token stop) {
  std::unique_lock lock(queue_lock_);
  return work_.Wait(lock, stop);
}

void CZVFileUpload::GoIdle() {
  std::scoped_lock lock(queue_lock_);
  work_.Idle();
}

std::unique_ptr<ZVUploadItem> CZVFileUpload::NextFile() {
  // Read before the lock is taken; once a stop has come, no further file is handed out.
  const bool stopping = Stopping();
  std::unique_lock lock(queue_lock_);
  auto take = [&]() ZV_REQUIRES(queue_lock_) {
    std::unique_ptr<ZVUploadItem> item;
    if (!queue_.empty() && !stopping) {
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    return item;
  };
  // Taken twice: a file queued while the end was being logged is still sent rather than left
  // waiting.
  if (auto item = take()) return item;
  // The end is logged before Running() turns false, for whoever waits for
  // that, and outside the lock; a file added meanwhile is taken still.
  lock.unlock();
  ZVLog_Printf(0, "CZVFileUpload_ThreadSendFile End !");
  lock.lock();
  if (auto item = take()) return item;
  // Decided under the lock AddFile queues under: a file added after this
  // hands work in again and wakes the idle worker.
  state_ = stopping ? kZVUploadStateFailed : kZVUploadStateQueueDone;
  work_.Idle();
  return nullptr;
}

bool CZVFileUpload::SendQueue() {
  for (;;) {
    std::unique_ptr<ZVUploadItem> item = NextFile();
    if (!item) return false;
    state_ = kZVUploadStateSending;
    const int32_t result = SendOneFile(item.get());
    // The callback sees every result, including stopped and failed ones, before any re-queue.
    if (callback_ != nullptr) callback_(result, item.get(), callback_user_);
    // A stopped file is not tried again: Stop empties the queue anyway.
    if (result != kZVUploadDone && result != kZVUploadStopped && item->retry_count <= 2) {
      ZVLog_Printf(0, "CZVFileUpload_AddSendErrorFile [%s]", item->local_path.c_str());
      ++item->retry_count;
      std::scoped_lock lock(queue_lock_);
      queue_.push_back(std::move(item));
    }
    // Only these two results reconnect; a local-file or refused failure goes straight on to the
    // next file.
    if (result == kZVUploadTimeout || result == kZVUploadLinkLost) return true;
  }
}

bool CZVFileUpload::MakeRemoteName(ZVUploadItem* item) {
  int n = 0;
  // Documents get a unique remote name built from the tick count. In room 7 at tick 12345, "a.ppt"
  // becomes "7\temp\12345\12345.ppt"; other files keep their own name, as in "7\temp\a.pdf". A
  // document path without a dot is refused.
  if (item->file_type == kZVUploadDocument) {
    const uint32_t t = ZVGetTickCount_C();
    const size_t dot = item->local_path.rfind('.');
    if (dot == std::string::npos) {
      ZVLog_Printf(0, "UploadFile: LocalFileOpenFailed %s", item->local_path.c_str());
      return false;
    }
    n = std::snprintf(item->remote_name, sizeof(item->remote_name), "%u\\temp\\%u\\%u%s", file_room_, t, t,
                      item->local_path.c_str() + dot);
  } else {
    n = std::snprintf(item->remote_name, sizeof(item->remote_name), "%u\\temp\\%s", file_room_,
                      FileNameOf(item->local_path));
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof(item->remote_name)) {
    // A cut name would name another file on the server.
    ZVLog_Printf(0, "UploadFile: remote name too long for %s", item->local_path.c_str());
    item->remote_name[0] = '\0';
    return false;
  }
  return true;
}

int32_t CZVFileUpload::SendOneFile(ZVUploadItem* item) {
  ZVLog_Printf(0, "CZVFileUpload_SendOneFile [%s]", item->local_path.c_str());
  // One room for every packet of the file, whatever SetParam does meanwhile.
  file_room_ = room_id_;
  if (!MakeRemoteName(item)) return kZVUploadLocalFile;
  SetDisplayName(item->display_name.empty() ? FileNameOf(item->local_path) : item->display_name);
  item->percentage = 0;
  percentage_ = 0;

  ZVFile file;
  // Open is given a writable copy of the path with its terminating NUL.
  std::vector<char> path(item->local_path.begin(), item->local_path.end());
  path.push_back('\0');
  // The local file is tried open_attempts times, open_retry_ms apart; Open returning 1 means it
  // opened.
  for (int32_t attempt = 0; attempt < timings_.open_attempts; ++attempt) {
    if (attempt > 0 && !Pause(timings_.open_retry_ms)) return kZVUploadStopped;
    if (file.Open(path.data(), kZVFileRead, kZVOpenExisting) == 1) break;
  }
  if (!file.IsOpen()) {
    ZVLog_Printf(0, "UploadFile: LocalFileOpenFailed %s", item->local_path.c_str());
    return kZVUploadLocalFile;
  }
  if (file.GetSize() < 0 || file.GetSize() > static_cast<int64_t>(UINT32_MAX)) {
    // Sizes and offsets travel in 32 bits.
    ZVLog_Printf(0, "UploadFile: LocalFileTooLarge %s", item->local_path.c_str());
    return kZVUploadLocalFile;
  }
  item->file_size = static_cast<uint32_t>(file.GetSize());
  ZVLog_Printf(0, "UploadFile: size[%u]: %s", item->file_size, item->local_path.c_str());

  // Armed before the packet is sent, so an answer that arrives at once is still accepted.
  waiter_.Arm(Awaited::kCreate);
  uint32_t version = version_;
  const size_t create =
      ZVFileSrv_PackCreate(send_buffer_, sizeof(send_buffer_), version, file_room_, item->remote_name,
                           std::strlen(item->remote_name), item->file_size, multicast_.load(),
                           static_cast<uint8_t>(item->file_type), reserved64_, reserved16_, user_id_.load());
  connection_.SendData(send_buffer_, static_cast<int32_t>(create));
  // A dropped link counts as a timeout here; SendQueue reconnects for both.
  switch (waiter_.Wait(timings_.create_wait_ms)) {
    case Outcome::kTimedOut:
      ZVLog_Printf(0, "UploadFile: FILE_CREATE TimeOut[%s]", item->remote_name);
      return kZVUploadTimeout;
    case Outcome::kDropped:
      return kZVUploadTimeout;
    case Outcome::kStopped:
      return kZVUploadStopped;
    case Outcome::kAnswered:
      break;
  }
  uint8_t create_result = 0;
  {
    std::scoped_lock lock(waiter_.Lock());
    create_result = create_result_;
    file_id_ = answer_file_id_;
  }
  // A non-zero create result is the server's refusal; the file is re-queued like other failures.
  if (create_result != 0) {
    ZVLog_Printf(0, "UploadFile: ServerCreateError[%d][%s]", create_result, item->remote_name);
    return kZVUploadRefused;
  }
  if (callback_ != nullptr) callback_(kZVUploadCreated, item, callback_user_);
  Report(item, 0, 0, 0);
  return SendChunks(item, &file);
}

int32_t CZVFileUpload::SendChunks(ZVUploadItem* item, ZVFile* file) {
  const uint32_t size = item->file_size;
  uint32_t offset = 0;
  uint8_t chunk[kZVFileChunk];
  while (!Stopping()) {
    // Back-pressure: while more than 10 packets wait to be sent, it pauses in 10 ms steps. After
    // queue_wait_ms, or once logged out, the link counts as lost.
    for (uint32_t waited = 0; connection_.GetSendQueueCount() > 10; waited += 10) {
      if (waited >= timings_.queue_wait_ms || !connection_.IsLoggedIn()) {
        ZVLog_Printf(0, "UploadFile: CheckSendStatus Disconnect[%s]", item->remote_name);
        return kZVUploadLinkLost;
      }
      if (!Pause(10)) return kZVUploadStopped;
    }
    const uint32_t start = ZVGetTickCount_C();
    // Never more than the size announced, even if the file grew since.
    const uint32_t want = std::min<uint32_t>(kZVFileChunk, size - offset);
    const uint32_t n = want == 0 ? 0 : file->Read(chunk, want);
    if (n > 0) {
      if (!connection_.IsLoggedIn()) {
        int32_t checks = 0;
        // A logout mid-file is given relogin_checks pauses of relogin_step_ms to come back before
        // the file fails with a lost link.
        while (checks < timings_.relogin_checks && !connection_.IsLoggedIn()) {
          if (!Pause(timings_.relogin_step_ms)) return kZVUploadStopped;
          ++checks;
        }
        if (!connection_.IsLoggedIn()) {
          ZVLog_Printf(0, "UploadFile: Server Disconnect [%s]", item->remote_name);
          return kZVUploadLinkLost;
        }
      }
      const size_t packet =
          ZVFileSrv_PackSendData(send_buffer_, sizeof(send_buffer_), version_, file_room_, file_id_, offset, chunk, n);
      connection_.SendData(send_buffer_, static_cast<int32_t>(packet));
      offset += n;
      // For 150000 of 300000 bytes this is 50. Progress is reported only when the whole percent
      // changes.
      const int32_t percent = static_cast<int32_t>(static_cast<double>(offset) / size * 100);
      const bool changed = percent != item->percentage;
      item->percentage = percent;
      percentage_ = percent;
      if (changed) Report(item, offset, 0, 0);
      const uint32_t chunk_ms = ZVUploadChunkMs(n, speed_kbps_);
      const uint32_t spent = ZVGetTickCount_C() - start;
      // Sleeps what is left of the chunk's time, minus 2 ms: for chunk_ms 125 and 20 ms spent it
      // sleeps 103 ms. No sleep is made when less than 3 ms remain.
      if (chunk_ms > spent + 2 && !Pause(chunk_ms - spent - 2)) return kZVUploadStopped;
      continue;
    }
    if (offset < size) {
      // The file shrank or could not be read: the server would keep a
      // short file that we called done.
      ZVLog_Printf(0, "UploadFile: LocalFileReadFailed %s", item->local_path.c_str());
      return kZVUploadLocalFile;
    }
    waiter_.Arm(Awaited::kSendOK);
    const size_t end = ZVFileSrv_PackSendEnd(send_buffer_, sizeof(send_buffer_), version_, file_room_, file_id_);
    connection_.SendData(send_buffer_, static_cast<int32_t>(end));
    item->percentage = 100;
    percentage_ = 100;
    // Marked before the wait, so a document that gets its SendOK goes on to the conversion
    // polling.
    if (item->file_type == kZVUploadDocument) item->convert_pending = 1;
    switch (waiter_.Wait(timings_.end_wait_ms)) {
      case Outcome::kTimedOut:
        ZVLog_Printf(0, "UploadFile: FILE_SEND_OK TimeOut ID[%u] [%s]", file_id_, item->remote_name);
        return kZVUploadTimeout;
      case Outcome::kDropped:
        return kZVUploadLinkLost;
      case Outcome::kStopped:
        return kZVUploadStopped;
      case Outcome::kAnswered:
        break;
    }
    Report(item, size, 0, 0);
    return item->convert_pending != 0 ? AwaitConversion(item) : kZVUploadDone;
  }
  return kZVUploadStopped;
}

// Polls for the server's conversion, sleeping convert_sleep_ms before each request and arming the
// waiter before each send.
int32_t CZVFileUpload::AwaitConversion(ZVUploadItem* item) {
  state_ = kZVUploadStateConverting;
  uint32_t last_answer = ZVGetTickCount_C();
  while (item->convert_pending != 0) {
    if (!Pause(timings_.convert_sleep_ms)) return kZVUploadStopped;
    waiter_.Arm(Awaited::kConvert);
    const size_t packet = ZVFileSrv_PackConvert(send_buffer_, sizeof(send_buffer_), version_, file_room_, file_id_);
    connection_.SendData(send_buffer_, static_cast<int32_t>(packet));
    const Outcome outcome = waiter_.Wait(timings_.convert_wait_ms);
    if (outcome == Outcome::kStopped) return kZVUploadStopped;
    if (outcome == Outcome::kDropped) return kZVUploadLinkLost;
    // A missed answer is tolerated until convert_silence_ms + 1 ms have passed since the last
    // answer of any kind.
    if (outcome == Outcome::kTimedOut) {
      // Only silence ends the polling: a server that answers "not yet" is
      // converting, and Stop ends it otherwise.
      if (!ZVTickElapsed(ZVGetTickCount_C(), last_answer, timings_.convert_silence_ms + 1)) continue;
      ZVLog_Printf(0, "UploadFile: FILE_CONVERT TimeOut ID[%u] [%s]", file_id_, item->remote_name);
      return kZVUploadTimeout;
    }
    last_answer = ZVGetTickCount_C();
    uint32_t converted = 0;
    uint32_t pages = 0;
    {
      std::scoped_lock lock(waiter_.Lock());
      converted = converted_;
      pages = page_count_;
    }
    item->page_count = static_cast<int32_t>(pages);
    if (converted != 0) {
      // The extension is replaced by the page suffix, so "7\temp\12345\12345.ppt" with 12 pages
      // becomes "7\temp\12345\12345_12_1.jpg". A name without a dot gets the suffix appended.
      char* dot = std::strrchr(item->remote_name, '.');
      const size_t at = dot != nullptr ? static_cast<size_t>(dot - item->remote_name) : std::strlen(item->remote_name);
      std::snprintf(item->remote_name + at, sizeof(item->remote_name) - at, "_%d_1.jpg", item->page_count);
      item->convert_pending = 0;
    }
    // Until conversion ends, pages_done is 0 and pages_total carries the latest page count.
    Report(item, item->file_size, converted != 0 ? item->page_count : 0, item->page_count);
  }
  return kZVUploadDone;
}

CZVFileUpload* CZVFileUpload_Create(IZVSocketManagerInterface* manager) { return new CZVFileUpload(manager); }
void CZVFileUpload_Destroy(CZVFileUpload* upload) { delete upload; }
void CZVFileUpload_SetParam(CZVFileUpload* upload, uint32_t user_id, uint32_t room_id, uint8_t multicast,
                            uint32_t speed_kbps, const CZOvaPtrArray_C* list) {
  upload->SetParam(user_id, room_id, multicast, speed_kbps, list);
}
void CZVFileUpload_SetCallback(CZVFileUpload* upload, ZVUploadCallback callback, void* user) {
  upload->SetCallback(callback, user);
}
void CZVFileUpload_AddFile(CZVFileUpload* upload, const char* local_path, uint32_t file_type, const char* display_name,
                           uint32_t notify_target, uint8_t target_is_user) {
  upload->AddFile(local_path, file_type, display_name, notify_target, target_is_user);
}
// The same as AddFile with no notify target.
void CZVFileUpload_QueueFile(CZVFileUpload* upload, const char* local_path, uint32_t file_type,
                             const char* display_name) {
  upload->AddFile(local_path, file_type, display_name, 0, 0);
}
void CZVFileUpload_Stop(CZVFileUpload* upload) { upload->Stop(); }
