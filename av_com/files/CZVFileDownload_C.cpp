/*
 * Downloads files from a file server over one connection, either on a thread of its own or on the
 * caller's thread. DownloadFile queues names in pending_ and starts a run. RunDownloads connects,
 * takes names with TakePending and fetches each through DownloadAFile, which opens the remote
 * file, reads it chunk by chunk into a .tmp file and renames that into place once it is complete.
 * Each request arms waiter_ for one awaited answer; OnServerAnswer, called from the connection's
 * receive callback, fills the shared answer fields under waiter_'s lock and releases the wait.
 * Timeouts and dropped links requeue the name and reconnect, and a redirect answer moves the work
 * to the named server.
 */
#include "av_com/files/CZVFileDownload_C.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/files/ZVDownloadPath.h"
#include "av_com/files/ZVFileSrvWire.h"

namespace {

// Read chunk size in bytes until SetBufferSize changes it while no run is busy.
constexpr uint32_t kDefaultBuffer = 9216;
// Below this a partial file is fetched again from the start.
constexpr int64_t kResumeMinimum = 1024;

// A name safe to put in a log line: no control characters, bounded.
std::string Printable(std::string_view name) {
  // Cut to 300 bytes so one log line stays bounded.
  std::string out(name.substr(0, 300));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// Writes at an explicit offset and loops, because one pwrite may write fewer bytes than asked; a
// return of zero or an error fails the whole write.
bool WriteAll(int fd, const uint8_t* data, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t k = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
    offset += static_cast<uint64_t>(k);
  }
  return true;
}

}  // namespace

CZVFileDownload_C::CZVFileDownload_C(IZVSocketManagerInterface* manager)
    : connection_(manager), buffer_(kDefaultBuffer) {}

// Stop joins the download thread before the members it uses are destroyed.
CZVFileDownload_C::~CZVFileDownload_C() { Stop(); }

// Under list_lock_ because RunDownloads copies servers_ under the same lock from another thread.
void CZVFileDownload_C::SetFileSrvList(const CZOvaPtrArray_C* list) {
  std::scoped_lock lock(list_lock_);
  servers_ = ZVFileSrv_CopyList(list);
}

// Kept here for the packets this class builds, and passed on to the connection for its own
// packets.
void CZVFileDownload_C::SetVersion(uint32_t version) {
  version_ = version;
  connection_.SetVersion(version);
}

void CZVFileDownload_C::SetCallback(ZVDownloadNotify notify, void* user) {
  notify_ = notify;
  notify_user_ = user;
}

void CZVFileDownload_C::SetProgressCallback(ZVFileProgressCallback callback, void* user) {
  progress_ = callback;
  progress_user_ = user;
}

// Refused while a run is busy or for a capacity of zero. The waiter's lock is held because
// OnServerAnswer copies into buffer_ under it.
bool CZVFileDownload_C::SetBufferSize(uint32_t capacity) {
  std::scoped_lock control(control_lock_);
  if (work_.Busy() || capacity == 0) return false;
  std::scoped_lock lock(waiter_.Lock());
  buffer_.assign(capacity, 0);
  return true;
}

ZV_FILESRVINFO CZVFileDownload_C::RedirectRecord() {
  std::scoped_lock lock(waiter_.Lock());
  return redirect_;
}

// Returns 1 when the names were queued or downloaded, and 0 only when the download thread could
// not start. A name already pending is not added twice. With own_thread the names go to the
// download thread; without it the run happens here, before returning.
int32_t CZVFileDownload_C::DownloadFile(const std::vector<ZVDownName>& names, const char* directory, bool own_thread) {
  auto add_new = [&]() ZV_REQUIRES(pending_lock_) {
    for (const auto& n : names) {
      if (std::find(pending_.begin(), pending_.end(), n) == pending_.end()) pending_.push_back(n);
    }
  };
  // From a notification on the download thread: the run under way takes
  // the names before it ends.
  if (thread_id_.load() == std::this_thread::get_id()) {
    std::scoped_lock lock(pending_lock_);
    add_new();
    return 1;
  }
  // The control lock serialises DownloadFile, Stop and SetBufferSize.
  std::scoped_lock control(control_lock_);
  // A thread stopped from its own notification has ended or is ending; it
  // is joined before the flags below are set, so its end cannot clear them.
  if (thread_.joinable() && thread_.get_stop_token().stop_requested()) ZVStopThread(&thread_);
  {
    std::scoped_lock lock(pending_lock_);
    // A run under way picks up new names through TakePending, so queuing them is enough.
    if (work_.Busy()) {
      add_new();
      return 1;
    }
    // A new run starts from an empty queue and the given directory; a null directory becomes
    // empty, so local paths are the relative ones alone.
    pending_.clear();
    directory_ = directory != nullptr ? directory : "";
    add_new();
    // A run on the caller's thread is no work for the download thread.
    if (own_thread) {
      work_.Added();
    } else {
      work_.Taken();
    }
  }
  ZVLog_Printf(0, "CZVFileDownload_C_DownloadFile, Create Download Thread");
  if (!own_thread) {
    // Any idle download thread is joined first, so it cannot run alongside this run on the same
    // connection and waiter.
    ZVStopThread(&thread_);
    waiter_.Restart();
    connection_.ClearCancel();
    // Marking this thread as the download thread sends DownloadFile and Stop calls made from its
    // notifications down their in-run paths.
    thread_id_ = std::this_thread::get_id();
    RunDownloads();
    thread_id_ = std::thread::id();
    return 1;
  }
  // Wakes a download thread that is waiting for work; once one is running, nothing more is needed.
  work_.Notify();
  if (thread_.joinable()) return 1;
  // Restart and ClearCancel undo an earlier Stop before the new thread waits and connects.
  waiter_.Restart();
  connection_.ClearCancel();
  if (!ZVStartThread(&thread_, [this](std::stop_token stop) { DownloadThread(stop); })) {
    ZVLog_Printf(0, "CZVFileDownload_C_DownloadFile: the download thread did not start");
    // With no thread, nothing would take the names, so the run is marked idle and the queue is
    // emptied.
    EndRun();
    std::scoped_lock lock(pending_lock_);
    pending_.clear();
    return 0;
  }
  return 1;
}

void CZVFileDownload_C::Stop() {
  // Ends a run on the caller's thread too, which holds the control lock.
  waiter_.Stop();
  connection_.Cancel();
  if (thread_id_.load() == std::this_thread::get_id()) {
    // From a notification: the thread ends once it returns; the next
    // DownloadFile, Stop or the destructor joins it.
    thread_.request_stop();
    return;
  }
  std::scoped_lock control(control_lock_);
  // Joins the thread, then drops the link; the next run connects again.
  ZVStopThread(&thread_);
  connection_.Disconnect();
}

// Blocks until work is added or a stop is requested; false ends the thread's loop.
bool CZVFileDownload_C::WaitForWork(std::stop_token stop) {
  std::unique_lock lock(pending_lock_);
  return work_.Wait(lock, stop);
}

void CZVFileDownload_C::EndRun() {
  std::scoped_lock lock(pending_lock_);
  work_.Idle();
}

// Names move out of pending_, so each is downloaded once. Returns false, with the run marked idle,
// when nothing is left or a stop is under way.
bool CZVFileDownload_C::TakePending(std::deque<ZVDownName>* work) {
  const bool stopping = Stopping();
  std::scoped_lock lock(pending_lock_);
  for (auto& n : pending_) work->push_back(std::move(n));
  pending_.clear();
  // Decided under the lock that DownloadFile takes: a name added after this
  // finds the run ended and starts a new one.
  if (work->empty() || stopping) {
    work_.Idle();
    return false;
  }
  return true;
}

// With no callback set, nothing is reported; the last argument is always an empty string.
void CZVFileDownload_C::Notify(int32_t success, const char* name, uint32_t type) {
  if (notify_ != nullptr) notify_(success, name, notify_user_, type, "");
}

// Resets the fields for the awaited answer to failure values inside the waiter's lock, before the
// request is sent, so they read as failed unless a fresh answer arrives.
void CZVFileDownload_C::Arm(Awaited what) {
  waiter_.Arm(what, [&]() ZV_REQUIRES(waiter_.Lock()) {
    if (what == Awaited::kOpen) {
      open_result_ = kZVDownloadFailed;
      handle_ = 0;
      remote_length_ = 0;
    } else {
      read_success_ = 0;
      received_ = 0;
    }
  });
}

// Static entry point for the connection: user is the downloader that Connect passes to
// ConnectFileServer.
void CZVFileDownload_C::OnReceive(const uint8_t* data, int32_t length, int32_t, void* user) {
  static_cast<CZVFileDownload_C*>(user)->OnServerAnswer(data, length);
}

void CZVFileDownload_C::OnServerAnswer(const uint8_t* data, int32_t length) {
  // A null or empty delivery is handled as a dropped link; when an answer was awaited, the fields
  // read as a failed read and a timed-out open.
  if (data == nullptr || length <= 0) {
    waiter_.Drop([this](bool awaiting) ZV_REQUIRES(waiter_.Lock()) {
      // An answer already taken stays as it came.
      if (!awaiting) return;
      read_success_ = 0;
      open_result_ = kZVDownloadTimeout;
    });
    return;
  }
  const size_t size = static_cast<size_t>(length);
  const uint32_t word = ZVFileSrv_Word(data, size);
  // Login acknowledgements are not answers to any request made here.
  if (ZVFileIsLoginAck(word)) return;
  const uint8_t param = ZVFileWordParam(word);
  if (param == kZVFileAnswerRead) {
    ZVFileReadAnswer answer;
    if (!ZVFileSrv_ReadReadAnswer(data, size, &answer)) {
      ZVLog_Printf(0, "FILE_READ answer of %d bytes dropped", length);
      return;
    }
    waiter_.Answer(Awaited::kRead, [&]() ZV_REQUIRES(waiter_.Lock()) {
      // An answer longer than buffer_ is never copied.
      if (answer.success != 0 && answer.length > buffer_.size()) {
        // Left unanswered: the reader times out and ends the file.
        read_success_ = 0;
        return false;
      }
      read_success_ = answer.success;
      // A failed read records zero bytes, whatever length it claims.
      received_ = answer.success != 0 ? answer.length : 0;
      if (received_ > 0) std::memcpy(buffer_.data(), answer.bytes, received_);
      return true;
    });
  } else if (param == kZVFileAnswerOpen) {
    ZVFileOpenAnswer answer;
    if (!ZVFileSrv_ReadOpenAnswer(data, size, &answer)) {
      ZVLog_Printf(0, "FILE_OPEN answer of %d bytes dropped", length);
      return;
    }
    const bool taken = waiter_.Answer(Awaited::kOpen, [&]() ZV_REQUIRES(waiter_.Lock()) {
      open_result_ = answer.result;
      if (answer.result == kZVFileOpenRedirect)
        ZVFileSrv_ReadServerRecord(answer.redirect, kZVFileSrvRecordSize, &redirect_);
      if (answer.result == kZVFileOpenOK) {
        handle_ = answer.handle;
        remote_length_ = answer.file_length;
      }
      return true;
    });
    // Logged only when the waiter took the answer, so an open answer that came too late is not
    // reported.
    if (taken && answer.result == kZVFileOpenOK) {
      ZVLog_Printf(0, "Open DownloadFile OK Len[%" PRId64 "]", static_cast<int64_t>(answer.file_length));
    }
  }
}

// Tries up to connect_attempts times and returns at the first success. Each failed try is notified
// with success 0 and no name, then followed by a pause; a pause cut short by a stop also returns.
void CZVFileDownload_C::Connect(const std::vector<ZV_FILESRVINFO>& servers) {
  for (int32_t attempt = 0; attempt < timings_.connect_attempts && !Stopping(); ++attempt) {
    ZVLog_Printf(0, "CZVFileDownload_C_DownloadFile, CZVCntFileSrv_C_ConnectFileServer !");
    // Server id -1: the server last connected first.
    if (connection_.ConnectFileServer(servers, &CZVFileDownload_C::OnReceive, this, 0, 0, -1) != 0) return;
    ZVLog_Printf(0, "CZVFileDownload_C_DownloadFile, CZVCntFileSrv_C_ConnectFileServer Error!");
    Notify(0, nullptr, 0);
    if (!Pause(timings_.connect_retry_ms)) return;
  }
}

void CZVFileDownload_C::DownloadThread(std::stop_token stop) {
  // Recorded so calls made from notifications on this thread are recognised.
  thread_id_ = std::this_thread::get_id();
  // A stop ends the waits for answers and a connect under way at once.
  std::stop_callback wake(stop, [this] {
    waiter_.Stop();
    connection_.Cancel();
  });
  while (WaitForWork(stop)) RunDownloads();
  thread_id_ = std::thread::id();
}

void CZVFileDownload_C::RunDownloads() {
  std::vector<ZV_FILESRVINFO> servers;
  {
    std::scoped_lock lock(list_lock_);
    servers = servers_;
  }
  {
    std::scoped_lock lock(waiter_.Lock());
    // A nonzero server id marks a redirect record as set; that server is tried first.
    if (redirect_.dwServerID != 0) servers.insert(servers.begin(), redirect_);
  }
  std::deque<ZVDownName> work;
  // Counts the files finished in this run, for the progress callback.
  files_done_ = 0;
  bool more = TakePending(&work);
  while (more) {
    Connect(servers);
    // Runs on one connection until a file asks for a reconnect or no work is left.
    for (bool reconnect = false; more && !reconnect;) {
      const ZVDownName item = work.front();
      work.pop_front();
      // Includes the file being fetched, so pages_total in progress is done plus left.
      files_left_ = static_cast<int32_t>(work.size()) + 1;
      const int32_t result = DownloadAFile(item);
      ZVLog_Printf(0, "CZVFileDownload_C_DownloadFile, CZVFileDownload_C_DownloadAFile :%s , nRes=%d!",
                   Printable(item.name).c_str(), result);
      // A timeout, or result 107 or 110, sends the name to the back of the queue and reconnects;
      // the run ends here only on a stop.
      if (result == kZVDownloadTimeout || result == 107 || result == 110) {
        work.push_back(item);
        reconnect = true;
        more = !Stopping();
      } else if (result == kZVDownloadRedirect) {
        // A redirect keeps the name first in line and switches to the redirect server alone.
        work.push_front(item);
        {
          std::scoped_lock lock(waiter_.Lock());
          servers.assign(1, redirect_);
        }
        ZVLog_Printf(0, "redirect file server!");
        reconnect = true;
        more = !Stopping();
      } else {
        // Any other result, success or failure, finishes the name; DownloadAFile has already sent
        // the failure notices.
        ++files_done_;
        more = TakePending(&work);
      }
    }
  }
  EndRun();
}

// Returns the server's open answer, kZVDownloadBusy when every attempt found the server busy, or
// kZVDownloadTimeout on no answer or a stop.
int32_t CZVFileDownload_C::OpenRemoteFile(const std::string& remote_path) {
  ZVLog_Printf(0, "Open Remote file:%s\n", ZVLog_Escape(remote_path).c_str());
  int32_t result = kZVDownloadBusy;
  for (int32_t attempt = 0; attempt < timings_.open_attempts; ++attempt) {
    if (Stopping()) {
      result = kZVDownloadTimeout;
      break;
    }
    Arm(Awaited::kOpen);
    uint8_t packet[kZVFileOpenPathMax + 16];
    const size_t n = ZVFileSrv_PackOpen(packet, sizeof(packet), version_, connection_.GetSessionID(),
                                        remote_path.data(), remote_path.size());
    // Without a live link the open could only time out; say so at once.
    const bool sent = n > 0 && connection_.IsLoggedIn();
    if (sent) connection_.SendData(packet, static_cast<int32_t>(n));
    // A wait of 0 makes a request that was never sent end at once without an answer.
    const Outcome outcome = waiter_.Wait(sent ? timings_.open_wait_ms : 0);
    if (outcome != Outcome::kAnswered) {
      ZVLog_Printf(0, "FILE_OPEN_TIME_OUT csFileURL:%s", ZVLog_Escape(remote_path).c_str());
      result = kZVDownloadTimeout;
      break;
    }
    int32_t answer = 0;
    {
      std::scoped_lock lock(waiter_.Lock());
      answer = open_result_;
    }
    // Only a busy answer is retried, after busy_sleep_ms; any other answer, OK or an error, ends
    // the loop.
    if (answer != kZVFileOpenBusy) {
      result = answer;
      break;
    }
    ZVLog_Printf(0, "FILE_OPEN_TIME_OUT csFileURL:%s", ZVLog_Escape(remote_path).c_str());
    result = kZVDownloadBusy;
    if (!Pause(timings_.busy_sleep_ms)) {
      result = kZVDownloadTimeout;
      break;
    }
  }
  ZVLog_Printf(0, "Open Remote file:%s, nRes=%d", ZVLog_Escape(remote_path).c_str(), result);
  return result;
}

// Returns kZVDownloadTimeout or kZVDownloadRedirect for RunDownloads to retry, or else a final
// result. A name ZVDownload_RelativePath refuses is notified as failed and returns
// kZVDownloadBusy, which RunDownloads counts as finished.
int32_t CZVFileDownload_C::DownloadAFile(const ZVDownName& item) {
  std::string relative;
  if (!ZVDownload_RelativePath(item.name, &relative)) {
    ZVLog_Printf(0, "Refused remote name:%s", Printable(item.name).c_str());
    Notify(0, item.name.c_str(), item.type);
    return kZVDownloadBusy;
  }
  const std::string local = directory_ + relative;
  std::string remote_path;
  // A name containing '//' is fetched by what follows it; otherwise backslashes become slashes.
  // Example: a\b.doc asks the server for a/b.doc.
  const size_t slashes = item.name.find("//");
  if (slashes != std::string::npos) {
    remote_path = item.name.substr(slashes + 2);
  } else {
    remote_path = item.name;
    std::replace(remote_path.begin(), remote_path.end(), '\\', '/');
  }

  const int32_t open = OpenRemoteFile(remote_path);
  if (open == kZVDownloadTimeout || open == kZVDownloadRedirect) return open;
  if (open != kZVDownloadOK) {
    ZVLog_Printf(0, "Open Remote file:%s error!", ZVLog_Escape(remote_path).c_str());
    Notify(0, item.name.c_str(), item.type);
    return open;
  }
  uint32_t handle = 0;
  uint64_t length = 0;
  {
    std::scoped_lock lock(waiter_.Lock());
    handle = handle_;
    length = remote_length_;
  }
  // Every exit after a successful open sends the close for this handle.
  auto send_close = [&] {
    uint8_t packet[12];
    connection_.SendData(packet, static_cast<int32_t>(ZVFileSrv_PackClose(packet, sizeof(packet), version_,
                                                                          connection_.GetSessionID(), handle)));
  };

  ZVLog_Printf(0, "Open Local file:%s", ZVLog_Escape(local).c_str());
  ZVDownloadDir dir;
  // Data goes into a .tmp file beside the target; the target name is changed only by the rename
  // below.
  const int fd = dir.Open(directory_, relative, true) ? dir.OpenFile(".tmp", true) : -1;
  if (fd < 0) {
    Notify(0, item.name.c_str(), item.type);
    ZVLog_Printf(0, "Open Local file:%s error!", ZVLog_Escape(local).c_str());
    send_close();
    return kZVDownloadBusy;
  }
  struct stat st {};
  uint64_t offset = 0;
  // Resumes only when resume_ is set and the partial file holds at least 1024 bytes and no more
  // than the remote file. Example: 500 leftover bytes start again at offset 0 and are overwritten
  // in place.
  if (resume_ && ::fstat(fd, &st) == 0 && st.st_size >= kResumeMinimum && static_cast<uint64_t>(st.st_size) <= length) {
    offset = static_cast<uint64_t>(st.st_size);
  }

  int32_t result = kZVDownloadOK;
  // A zero-length remote file is complete without any read.
  bool complete = length == 0;
  bool keep_partial = false;
  uint32_t last_read = 0;
  while (!complete && !Stopping()) {
    Arm(Awaited::kRead);
    uint8_t packet[24];
    // Each read asks for a full buffer; OnServerAnswer copies the answer into buffer_.
    const uint32_t wanted = static_cast<uint32_t>(buffer_.size());
    // A link lost between two reads is noticed here, not after a read
    // that could only time out.
    const bool linked = connection_.IsLoggedIn();
    if (linked) {
      connection_.SendData(
          packet, static_cast<int32_t>(ZVFileSrv_PackRead(packet, sizeof(packet), version_, connection_.GetSessionID(),
                                                          handle, offset, wanted)));
    }
    Outcome outcome = waiter_.Wait(linked ? timings_.read_wait_ms : 0);
    // A request that was never sent and got no answer counts as a dropped link, so the partial
    // file is kept and the name is retried.
    if (!linked && outcome != Outcome::kAnswered) outcome = Outcome::kDropped;
    // A timeout with the link up fails this file: it is notified and the .tmp is removed below.
    if (outcome == Outcome::kTimedOut) {
      Notify(0, item.name.c_str(), item.type);
      ZVLog_Printf(0, "receive Local file:%s timeout!", ZVLog_Escape(local).c_str());
      break;
    }
    if (outcome == Outcome::kDropped || outcome == Outcome::kStopped) {
      // What arrived stays in the partial file; the next attempt (after a
      // reconnect, or in a later run) continues from its end.
      keep_partial = true;
      if (outcome == Outcome::kDropped) result = kZVDownloadTimeout;
      break;
    }
    uint8_t success = 0;
    uint32_t n = 0;
    {
      std::scoped_lock lock(waiter_.Lock());
      success = read_success_;
      n = received_;
    }
    if (success == 0) {
      Notify(0, item.name.c_str(), item.type);
      ZVLog_Printf(0, "receive Local file:%s m_bReadDataRes = 0!", ZVLog_Escape(local).c_str());
      break;
    }
    // An empty successful read is asked again after a short pause; the loop test ends it on a
    // stop.
    if (n == 0) {
      Pause(timings_.empty_read_sleep_ms);
      continue;
    }
    // A server that sends more than the file holds does not grow it.
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, length - offset));
    if (!WriteAll(fd, buffer_.data(), take, offset)) {
      Notify(0, item.name.c_str(), item.type);
      ZVLog_Printf(0, "write Local file:%s error!", ZVLog_Escape(local).c_str());
      break;
    }
    offset += take;
    last_read = n;
    if (progress_ != nullptr) {
      ZVFileProgress p;
      p.remote_name = item.name.c_str();
      p.bytes_done = static_cast<int64_t>(offset);
      p.bytes_total = static_cast<int64_t>(length);
      p.pages_done = files_done_;
      p.pages_total = files_done_ + files_left_;
      progress_(&p, progress_user_);
    }
    if (offset >= length) {
      ZVLog_Printf(0, "complete %" PRId64 "  total: %" PRId64 " Read:%d", static_cast<int64_t>(offset),
                   static_cast<int64_t>(length), static_cast<int32_t>(last_read));
      complete = true;
    }
  }
  if (complete) {
    // Exactly the file, then the marker: a longer partial file from an
    // earlier run leaves nothing behind.
    complete = ::ftruncate(fd, static_cast<off_t>(length)) == 0 &&
               WriteAll(fd, reinterpret_cast<const uint8_t*>(kZVDownloadMarker), sizeof(kZVDownloadMarker), length);
    if (!complete) Notify(0, item.name.c_str(), item.type);
  }
  send_close();
  ::close(fd);
  if (complete) {
    ZVLog_Printf(0, "complete rename csLocalFile:%s.tmp as csOrgName:%s", ZVLog_Escape(local).c_str(),
                 ZVLog_Escape(local).c_str());
    // The old local file is replaced only here, by a complete one.
    if (dir.Rename(".tmp")) {
      Notify(1, item.name.c_str(), item.type);
    } else {
      ZVLog_Printf(0, "rename Local file:%s error!", ZVLog_Escape(local).c_str());
      Notify(0, item.name.c_str(), item.type);
    }
  } else {
    ZVLog_Printf(0, "Not complete csLocalFile:%s.tmp ", ZVLog_Escape(local).c_str());
    // A stop or a lost link keeps the .tmp for a resume; any other failure deletes it.
    if (!keep_partial) dir.Remove(".tmp");
  }
  return result;
}

// C-style wrappers: the object comes from new and is freed by CZVFileDownload_C_Destroy, whose
// delete runs Stop through the destructor.
CZVFileDownload_C* CZVFileDownload_C_Create(IZVSocketManagerInterface* manager) {
  return new CZVFileDownload_C(manager);
}
void CZVFileDownload_C_Destroy(CZVFileDownload_C* downloader) { delete downloader; }
void CZVFileDownload_C_Stop(CZVFileDownload_C* downloader) { downloader->Stop(); }
void CZVFileDownload_C_SetFileSrvList(CZVFileDownload_C* downloader, const CZOvaPtrArray_C* list) {
  downloader->SetFileSrvList(list);
}
void CZVFileDownload_C_SetVersion(CZVFileDownload_C* downloader, uint32_t version) { downloader->SetVersion(version); }
void CZVFileDownload_C_SetCallback(CZVFileDownload_C* downloader, ZVDownloadNotify notify, void* user) {
  downloader->SetCallback(notify, user);
}
void CZVFileDownload_C_SetBufferSize(CZVFileDownload_C* downloader, uint32_t capacity) {
  downloader->SetBufferSize(capacity);
}
int32_t CZVFileDownload_C_DownloadFile(CZVFileDownload_C* downloader, const std::vector<ZVDownName>& names,
                                       const char* directory, bool own_thread) {
  return downloader->DownloadFile(names, directory, own_thread);
}
