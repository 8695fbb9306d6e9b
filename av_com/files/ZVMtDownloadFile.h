// The download manager: three lists of remote names (needed, in progress,
// done), the page siblings of a converted document, and the notice to the
// SDK core when a file has arrived.  It owns the downloader.
//
// Names come from other members (page changes, file notices), so what one
// request may cost is bounded: a caller only leaves a small request behind
// (the newest page of a document replaces an older one still waiting) and
// the manager's own thread does the rest.  That thread queues the page
// asked for ahead of everything else, hands the downloader a few names at
// a time, and only when nothing asked for waits does it fetch a page's
// neighbours, the next and the previous pages first, a few on each side of
// the page shown, for the few documents shown last.  Every list has a
// bound; what goes past one is dropped and counted, and logged by count.
//
// Threads: the SDK core's threads call StartDownloadFile, DownloadNextFile,
// Reset and the setters; the manager's thread takes up the requests; the
// downloader's thread calls the done notification, which moves the name
// to the done list and hands the downloader the next names before its run
// can end (so one run, on one link, goes on while there is work), then
// runs the file-done callback.  The lists are kept under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/files/CZVFileDownload_C.h"

class IZVSocketManagerInterface;

// (local path, user, file type, text); on the download thread, the path
// valid only during the call.
using ZVDownloadDoneCallback = void (*)(const char* local_path, void* user, uint32_t type, const char* text);

// Page counts taken from a name are kept at or below this.
inline constexpr int32_t kZVDownloadMaxPages = 999;
// The neighbours of a page shown that are fetched: this many on each side.
inline constexpr int32_t kZVDownloadPageRadius = 5;
// The documents whose neighbours are fetched: those shown last.
inline constexpr size_t kZVDownloadDocuments = 8;
// Names asked for and not yet handed to the downloader; past it the
// oldest goes.
inline constexpr size_t kZVDownloadQueued = 64;
// Names with the downloader at once.
inline constexpr size_t kZVDownloadHandOff = 2;
// Requests waiting for the manager's thread, one per document; past it the
// oldest goes.
inline constexpr size_t kZVDownloadRequests = 64;
// Names kept on the done list; past it the one done longest ago goes.
inline constexpr size_t kZVDownloadDoneKept = 1024;

// The page count and index of a page name ("base_<count>_<index>.ext",
// taken from the first '_' on); false when it is not one.
bool ZVDownload_ParsePageName(std::string_view queued, int32_t* count, int32_t* index);

// What the manager did, for tests, benchmarks and the log.
struct ZVDownloadCounts {
  uint64_t requests = 0;          // names taken by StartDownloadFile
  uint64_t folded = 0;            // replaced by a newer page of their document while waiting
  uint64_t requests_dropped = 0;  // waiting requests pushed out by newer documents
  uint64_t applied = 0;           // requests the manager's thread took up
  uint64_t already = 0;           // asked for while waiting or in progress
  uint64_t names_dropped = 0;     // waiting names pushed out by newer ones
  uint64_t found_on_disk = 0;     // complete already: done without a transfer
  uint64_t handed = 0;            // names handed to the downloader
  // Entries of the manager's lists and indexes visited: by
  // StartDownloadFile on its callers' threads, and by the manager's thread.
  uint64_t caller_visits = 0;
  uint64_t visits = 0;
  size_t most_queued = 0;       // the need list at its longest
  size_t most_in_progress = 0;  // the in-progress list at its longest
};

class ZVMtDownloadFile {
 public:
  ZVMtDownloadFile(IZVSocketManagerInterface* manager, const char* directory);
  ~ZVMtDownloadFile();
  ZVMtDownloadFile(const ZVMtDownloadFile&) = delete;
  ZVMtDownloadFile& operator=(const ZVMtDownloadFile&) = delete;

  // Stops the downloader, forgets every name and request and makes a new
  // downloader; returns once done.  Not on the download thread.
  void Reset(IZVSocketManagerInterface* manager);
  void SetCallback(ZVDownloadDoneCallback callback, void* user);
  void SetProgressCallback(ZVFileProgressCallback callback, void* user);
  void SetFileSrvList(const CZOvaPtrArray_C* list);
  // Leaves a request for a file and its page siblings with the manager's
  // thread and returns.  A name that cannot become a path under the folder
  // is refused with a log line.
  void StartDownloadFile(std::string_view remote_name, uint32_t type);
  // Asks the manager's thread to hand the downloader what waits.
  void DownloadNextFile();

  // Copies of the lists: need in the order they will be handed, in
  // progress in the order they were, done from the oldest.
  std::vector<ZVDownName> NeedList();
  std::vector<ZVDownName> InProgressList();
  std::vector<ZVDownName> DoneList();
  ZVDownloadCounts Counts();
  // No request or notice waits for the manager's thread.
  bool Settled();
  // Tests: while held, the manager's thread takes up nothing but a reset,
  // so requests wait (and fold and drop) as they do when it is behind.
  void Hold(bool held);
  const std::string& Directory() const { return directory_; }
  // The downloader until the next Reset.
  CZVFileDownload_C* Downloader();

 private:
  // A request as the caller leaves it.
  struct Request {
    std::string key;     // its document, or the name itself
    std::string queued;  // "/" + the name, '\' turned into '/'
    uint32_t type = 0;
    int32_t count = 0;  // pages; 0 when not a page name
    int32_t index = 0;
  };
  // A document a page was shown of: where its neighbours are fetched from.
  struct Document {
    std::string key;
    std::string head;  // the name up to and including its second '_'
    std::string tail;  // from the '.' after the index on
    uint32_t type = 0;
    int32_t count = 0;
    int32_t shown = 0;
    int32_t step = 0;    // neighbours tried since the page was shown
    bool ready = false;  // the page shown is here: its neighbours may come
  };
  using Documents = std::list<Document>;

  static void OnFileDone(int32_t success, const char* remote_name, void* user, uint32_t type, const char* text);
  void Hook() ZV_REQUIRES(downloader_lock_);
  void Run(std::stop_token stop);
  // The manager's thread: takes up what was left for it.
  void Apply(const Request& r);
  // The download thread: a name it is done with.
  void Finished(const ZVDownName& name, bool success);
  // Either thread: hands the downloader what goes next, up to the
  // hand-off bound.
  void Pump();
  void ResetDownloader(IZVSocketManagerInterface* manager);
  // Any thread, no lock held: one line of the log budget; false when the
  // line is only counted.
  bool TakeLogLine();
  // When a count of lines not written is due, and writing it then.
  std::optional<std::chrono::steady_clock::time_point> LogDue();
  void FlushLog();
  void LogNotWritten(uint64_t lines);
  // Either thread, the lists' lock held.
  void Queue(const std::string& queued, uint32_t type) ZV_REQUIRES(lock_);
  void AddDone(const ZVDownName& name) ZV_REQUIRES(lock_);
  // A done name that failed, or one forgotten (also after a success).
  void NoteFailed(const std::string& queued) ZV_REQUIRES(lock_);
  void ForgetFailed(const std::string& queued) ZV_REQUIRES(lock_);
  // The document's pages that failed leave done_, so they are tried again.
  void RetryFailed(const std::string& key) ZV_REQUIRES(lock_);
  bool Known(const std::string& queued) const ZV_REQUIRES(lock_);
  bool NextName(ZVDownName* out) ZV_REQUIRES(lock_);
  bool NextSibling(ZVDownName* out) ZV_REQUIRES(lock_);
  // The page shown of its document has come: its neighbours may follow.
  void ShownHere(const std::string& queued) ZV_REQUIRES(lock_);

  const std::string directory_;

  // What callers leave for the manager's thread.
  ZVMutex inbox_lock_;
  std::condition_variable_any wake_;
  std::list<Request> requests_ ZV_GUARDED_BY(inbox_lock_);
  std::map<std::string, std::list<Request>::iterator, std::less<>> request_index_ ZV_GUARDED_BY(inbox_lock_);
  bool pump_ ZV_GUARDED_BY(inbox_lock_) = false;
  bool held_ ZV_GUARDED_BY(inbox_lock_) = false;
  bool busy_ ZV_GUARDED_BY(inbox_lock_) = false;  // the thread is taking something up
  IZVSocketManagerInterface* reset_to_ ZV_GUARDED_BY(inbox_lock_) = nullptr;
  uint64_t resets_asked_ ZV_GUARDED_BY(inbox_lock_) = 0;
  uint64_t resets_done_ ZV_GUARDED_BY(inbox_lock_) = 0;
  uint64_t request_count_ ZV_GUARDED_BY(inbox_lock_) = 0;
  uint64_t folded_ ZV_GUARDED_BY(inbox_lock_) = 0;
  uint64_t requests_dropped_ ZV_GUARDED_BY(inbox_lock_) = 0;
  uint64_t caller_visits_ ZV_GUARDED_BY(inbox_lock_) = 0;

  // The lists; others than the two threads read copies.
  ZVMutex lock_;
  std::list<ZVDownName> need_ ZV_GUARDED_BY(lock_);  // newest last, handed from the back
  std::map<std::string, std::list<ZVDownName>::iterator, std::less<>> need_index_ ZV_GUARDED_BY(lock_);
  std::vector<ZVDownName> in_progress_ ZV_GUARDED_BY(lock_);  // at most a few
  std::list<ZVDownName> done_ ZV_GUARDED_BY(lock_);           // oldest first
  std::map<std::string, std::list<ZVDownName>::iterator, std::less<>> done_index_ ZV_GUARDED_BY(lock_);
  // Pages in done_ that did not come (not on the server yet: a document
  // still being converted), by document: asked for again, the document's
  // pages are tried again.  A subset of done_, a few pages a document.
  std::map<std::string, std::set<std::string>, std::less<>> failed_ ZV_GUARDED_BY(lock_);
  Documents documents_ ZV_GUARDED_BY(lock_);  // shown last first
  std::map<std::string, Documents::iterator, std::less<>> document_index_ ZV_GUARDED_BY(lock_);
  ZVDownloadCounts counts_ ZV_GUARDED_BY(lock_);

  // The log budget, lines per second.
  ZVMutex log_lock_;
  std::chrono::steady_clock::time_point log_window_ ZV_GUARDED_BY(log_lock_){};
  int32_t logged_in_window_ ZV_GUARDED_BY(log_lock_) = 0;
  uint64_t not_logged_ ZV_GUARDED_BY(log_lock_) = 0;

  ZVDownloadDoneCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  ZVMutex downloader_lock_;
  ZVFileProgressCallback progress_ ZV_GUARDED_BY(downloader_lock_) = nullptr;
  void* progress_user_ ZV_GUARDED_BY(downloader_lock_) = nullptr;
  // After the lists: it is stopped, and its notifications end, before
  // they go.
  std::unique_ptr<CZVFileDownload_C> downloader_ ZV_GUARDED_BY(downloader_lock_);
  std::jthread thread_;  // last: stopped and joined before the members it uses die
};

ZVMtDownloadFile* ZVMtDownloadFile_Create(IZVSocketManagerInterface* manager, const char* directory);
void ZVMtDownloadFile_Reset(ZVMtDownloadFile* manager, IZVSocketManagerInterface* socket_manager);
void ZVMtDownloadFile_Destroy(ZVMtDownloadFile* manager);
void ZVMtDownloadFile_SetCallback(ZVMtDownloadFile* manager, ZVDownloadDoneCallback callback, void* user);
void ZVMtDownloadFile_SetFileSrvList(ZVMtDownloadFile* manager, const CZOvaPtrArray_C* list);
void StartDownloadFile(ZVMtDownloadFile* manager, const char* remote_name, uint32_t type);
void DownloadNextFile(ZVMtDownloadFile* manager);
