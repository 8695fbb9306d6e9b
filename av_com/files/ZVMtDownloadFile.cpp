/*
 * Turns callers' download requests into a stream of names for one CZVFileDownload_C and prefetches
 * the neighbouring pages of paged documents. StartDownloadFile only leaves a keyed request in a
 * bounded inbox and wakes the manager's thread. Run takes the inbox and applies each request to
 * the need, in-progress, done, failed and document lists; Pump then hands names to the downloader,
 * at most kZVDownloadHandOff in progress. OnFileDone records each outcome and pumps again on the
 * downloader's thread. inbox_lock_ guards the inbox, reset tickets and flags, lock_ the lists and
 * counts, downloader_lock_ the downloader and progress callback, and log_lock_ the log budget.
 */
#include "av_com/files/ZVMtDownloadFile.h"

#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/files/ZVDownloadPath.h"

namespace {

// Lines the manager writes per second about what it was asked for; the
// rest are counted and the count is written once the second is over.
constexpr int32_t kLoggedPerSecond = 20;
constexpr auto kLogWindow = std::chrono::seconds(1);

// Digits only, at most nine of them.
bool ParseNumber(std::string_view text, int32_t* out) {
  // Nine digits keep the value below 10^9, inside int32_t, so the loop cannot overflow; "" and
  // "+5" are refused.
  if (text.empty() || text.size() > 9) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Where a page name's index starts and where its tail does; false when it
// is no page name.
bool PageParts(std::string_view queued, size_t* index_at, size_t* tail_at) {
  // ZVDownload_ParsePageName has already confirmed both underscores and the dot. For
  // "/room/doc_12_3.png", second is the '_' before 3, index_at points at 3 and tail_at at ".png".
  if (!ZVDownload_ParsePageName(queued, nullptr, nullptr)) return false;
  const size_t second = queued.find('_', queued.find('_') + 1);
  *index_at = second + 1;
  *tail_at = queued.find('.', second + 1);
  return true;
}

// The key a page name's document goes by: the name without its index.
// Other names go by themselves; the prefixes keep the two apart.
std::string DocumentKey(std::string_view queued, size_t index_at, size_t tail_at) {
  // For the example above the key is "p:/room/doc_12_.png", which every page of that document
  // shares.
  std::string key = "p:";
  key.append(queued.substr(0, index_at));
  key.append(queued.substr(tail_at));
  return key;
}

// The document key of a page name; none for other names.
std::optional<std::string> PageDocumentKey(std::string_view queued) {
  size_t index_at = 0;
  size_t tail_at = 0;
  if (!PageParts(queued, &index_at, &tail_at)) return std::nullopt;
  return DocumentKey(queued, index_at, tail_at);
}

}  // namespace

// The count is the digits between the first and second '_', and the index the digits between the
// second '_' and the next '.'. An underscore anywhere earlier in the path counts as the first.
bool ZVDownload_ParsePageName(std::string_view queued, int32_t* count, int32_t* index) {
  const size_t first = queued.find('_');
  if (first == std::string_view::npos) return false;
  const size_t second = queued.find('_', first + 1);
  if (second == std::string_view::npos) return false;
  const size_t dot = queued.find('.', second + 1);
  if (dot == std::string_view::npos) return false;
  int32_t c = 0;
  int32_t i = 0;
  if (!ParseNumber(queued.substr(first + 1, second - first - 1), &c) ||
      !ParseNumber(queued.substr(second + 1, dot - second - 1), &i)) {
    return false;
  }
  // The count comes from another member: it bounds a loop of names.
  if (count != nullptr) *count = std::min(c, kZVDownloadMaxPages);
  if (index != nullptr) *index = i;
  return true;
}

namespace {

// Cut to 279 characters, then '/' is added unless '/' or '\' already ends it, so a local path is
// directory_ plus a relative name. A null or empty directory stays empty, with no separator.
std::string FolderOf(const char* directory) {
  std::string d = directory != nullptr ? directory : "";
  if (d.size() > 279) d.resize(279);
  if (!d.empty() && d.back() != '/' && d.back() != '\\') d += '/';
  return d;
}

}  // namespace

// The downloader is made and hooked under downloader_lock_ before the thread starts, so the first
// Pump finds it in place.
ZVMtDownloadFile::ZVMtDownloadFile(IZVSocketManagerInterface* manager, const char* directory)
    : directory_(FolderOf(directory)) {
  ZVLog_Printf(0, "DownloadFile Dir[%s]\n", directory_.c_str());
  {
    std::scoped_lock lock(downloader_lock_);
    downloader_ = std::make_unique<CZVFileDownload_C>(manager);
    Hook();
  }
  if (!ZVStartThread(&thread_, [this](std::stop_token stop) { Run(stop); })) {
    ZVLog_Printf(0, "DownloadFile: the manager's thread did not start; nothing will be downloaded");
  }
}

ZVMtDownloadFile::~ZVMtDownloadFile() {
  // The thread first, so that it hands the downloader nothing more; then
  // the downloader, whose thread reports into the lists until it ends.
  ZVStopThread(&thread_);
  std::unique_ptr<CZVFileDownload_C> downloader;
  {
    std::scoped_lock lock(downloader_lock_);
    downloader = std::move(downloader_);
  }
  // Released outside downloader_lock_, because its callbacks run Pump, which takes that lock.
  downloader.reset();
}

// Needs downloader_lock_ held and downloader_ set. The manager is the done callback's user, which
// OnFileDone casts back.
void ZVMtDownloadFile::Hook() {
  downloader_->SetCallback(&ZVMtDownloadFile::OnFileDone, this);
  downloader_->SetProgressCallback(progress_, progress_user_);
}

CZVFileDownload_C* ZVMtDownloadFile::Downloader() {
  std::scoped_lock lock(downloader_lock_);
  return downloader_.get();
}

void ZVMtDownloadFile::Reset(IZVSocketManagerInterface* manager) {
  // With no running thread the reset happens here on the caller's thread, since nothing else would
  // serve a ticket.
  if (!thread_.joinable()) {
    ResetDownloader(manager);
    return;
  }
  // Pending requests and the pump flag go with the old downloader. The caller blocks until Run
  // finishes a reset with this ticket or a later one. If tickets 3 and 4 are taken before Run
  // wakes, one pass uses the last reset_to_ and ticket 4 and releases both waiters.
  std::unique_lock lock(inbox_lock_);
  requests_.clear();
  request_index_.clear();
  pump_ = false;
  reset_to_ = manager;
  const uint64_t ticket = ++resets_asked_;
  // notify_all, because wake_ serves both Run's wait for work and every Reset waiting for its
  // ticket.
  wake_.notify_all();
  wake_.wait(lock, [&]() ZV_REQUIRES(inbox_lock_) { return resets_done_ >= ticket; });
}

void ZVMtDownloadFile::ResetDownloader(IZVSocketManagerInterface* manager) {
  std::unique_ptr<CZVFileDownload_C> old;
  {
    std::scoped_lock lock(downloader_lock_);
    old = std::move(downloader_);
  }
  // Outside the locks: its thread's last notifications still come in,
  // into the lists cleared below.
  old.reset();
  {
    // Every lock_ list is emptied, so names that were in flight with the old downloader are
    // neither in progress nor done and can be queued again.
    std::scoped_lock lock(lock_);
    need_.clear();
    need_index_.clear();
    in_progress_.clear();
    done_.clear();
    done_index_.clear();
    failed_.clear();
    documents_.clear();
    document_index_.clear();
  }
  std::scoped_lock lock(downloader_lock_);
  downloader_ = std::make_unique<CZVFileDownload_C>(manager);
  Hook();
}

void ZVMtDownloadFile::SetCallback(ZVDownloadDoneCallback callback, void* user) {
  callback_ = callback;
  callback_user_ = user;
}

void ZVMtDownloadFile::SetProgressCallback(ZVFileProgressCallback callback, void* user) {
  std::scoped_lock lock(downloader_lock_);
  progress_ = callback;
  progress_user_ = user;
  // The callback is also kept, so Hook passes it on to any downloader a reset makes.
  if (downloader_) downloader_->SetProgressCallback(callback, user);
}

void ZVMtDownloadFile::SetFileSrvList(const CZOvaPtrArray_C* list) {
  std::scoped_lock lock(downloader_lock_);
  if (!downloader_) return;
  downloader_->SetVersion(2);
  downloader_->SetFileSrvList(list);
  // The done notification was hooked when the downloader was made.
}

void ZVMtDownloadFile::StartDownloadFile(std::string_view remote_name, uint32_t type) {
  Request r;
  // Each name is made absolute with '/' and forward slashes before the checks: "room\doc_3_1.png"
  // becomes "/room/doc_3_1.png".
  r.queued = "/";
  r.queued.append(remote_name);
  std::replace(r.queued.begin(), r.queued.end(), '\\', '/');
  // Names are relative to the room's folder on the server; an absolute one
  // is not a name any member sends.
  const bool absolute = !remote_name.empty() && (remote_name[0] == '/' || remote_name[0] == '\\');
  if (absolute || !ZVDownload_RelativePath(r.queued, nullptr)) {
    // Logged by its length only: the text itself may carry anything; past
    // the log budget, counted.
    if (TakeLogLine()) ZVLog_Printf(0, "StartDownloadFile refused a remote name of %zu bytes", remote_name.size());
    return;
  }
  r.type = type;
  size_t index_at = 0;
  size_t tail_at = 0;
  // A page name is keyed by its document, so pages of one document fold into a single request. Any
  // other name is keyed as "f:" plus the name, which never equals a "p:" key.
  if (PageParts(r.queued, &index_at, &tail_at)) {
    ZVDownload_ParsePageName(r.queued, &r.count, &r.index);
    r.key = DocumentKey(r.queued, index_at, tail_at);
  } else {
    r.key = "f:" + r.queued;
  }
  {
    // Only the request is left here: a newer page of a document that
    // waits takes the older one's place.
    std::scoped_lock lock(inbox_lock_);
    ++request_count_;
    ++caller_visits_;
    // request_index_ holds list iterators, which splice keeps valid. A later page of a waiting
    // document replaces the earlier one and moves to the end: "doc_12_3.png" then "doc_12_4.png"
    // leaves only the latter, counted as folded.
    const auto found = request_index_.find(r.key);
    if (found != request_index_.end()) {
      *found->second = std::move(r);
      requests_.splice(requests_.end(), requests_, found->second);
      ++folded_;
    } else {
      std::string key = r.key;
      requests_.push_back(std::move(r));
      request_index_.emplace(std::move(key), std::prev(requests_.end()));
      ++caller_visits_;
      // Past kZVDownloadRequests the oldest waiting request is dropped, its index entry first
      // while its key is still readable.
      if (requests_.size() > kZVDownloadRequests) {
        request_index_.erase(requests_.front().key);
        requests_.pop_front();
        ++requests_dropped_;
        ++caller_visits_;
      }
    }
  }
  // Notified after the lock is released; Run's wait rechecks its condition under the lock.
  wake_.notify_all();
}

void ZVMtDownloadFile::DownloadNextFile() {
  {
    std::scoped_lock lock(inbox_lock_);
    // Only a flag: Run pumps on its next pass even with no requests, unless held.
    pump_ = true;
  }
  wake_.notify_all();
}

void ZVMtDownloadFile::OnFileDone(int32_t success, const char* remote_name, void* user, uint32_t type,
                                  const char* text) {
  // user is the manager that Hook registered with the downloader.
  auto* self = static_cast<ZVMtDownloadFile*>(user);
  if (remote_name == nullptr) return;
  const std::string name = remote_name;
  // Here, before the downloader's run looks for more: what comes next is
  // handed to this run.
  self->Finished({name, type}, success != 0);
  self->Pump();
  // The caller's callback fires only for a success whose name yields a relative path. Finished has
  // already recorded a failure for RetryFailed.
  if (success == 0 || self->callback_ == nullptr) return;
  std::string relative;
  if (!ZVDownload_RelativePath(name, &relative)) return;
  const std::string local = self->directory_ + relative;
  self->callback_(local.c_str(), self->callback_user_, type, text != nullptr ? text : "");
}

// ---------------------------------------------------------------- the manager's thread

void ZVMtDownloadFile::Run(std::stop_token stop) {
  for (;;) {
    std::list<Request> requests;
    IZVSocketManagerInterface* reset_to = nullptr;
    uint64_t reset_ticket = 0;
    const std::optional<std::chrono::steady_clock::time_point> log_due = LogDue();
    {
      std::unique_lock lock(inbox_lock_);
      auto ready = [&]() ZV_REQUIRES(inbox_lock_) {
        // Resets are served even while held; requests and pump are served only when not held.
        return resets_done_ < resets_asked_ || (!held_ && (!requests_.empty() || pump_));
      };
      if (log_due) {
        // A count of lines not written is written once its second is over.
        wake_.wait_until(lock, stop, *log_due, ready);
      } else {
        wake_.wait(lock, stop, ready);
      }
      // A stop ends the loop before anything is taken from the inbox.
      if (stop.stop_requested()) return;
      if (resets_done_ < resets_asked_) {
        reset_to = reset_to_;
        reset_ticket = resets_asked_;
      }
      // While held, requests stay in the inbox for a later pass.
      if (!held_) {
        requests.swap(requests_);
        request_index_.clear();
        pump_ = false;
      }
      // busy_ is set under the same lock that emptied the inbox, so Settled never sees both empty
      // and idle while this pass is running.
      busy_ = true;
    }
    // The reset comes before the requests. Reset emptied the inbox under the same lock as its
    // ticket, so every request taken here is newer and must land in the fresh lists.
    if (reset_ticket != 0) ResetDownloader(reset_to);
    for (const Request& r : requests) Apply(r);
    Pump();
    FlushLog();
    {
      std::scoped_lock lock(inbox_lock_);
      busy_ = false;
      // Set only after the work, so Reset returns once the new downloader is in place.
      if (reset_ticket != 0) resets_done_ = std::max(resets_done_, reset_ticket);
    }
    wake_.notify_all();
  }
}

// Tells whether the caller may write one line. The first call in a new second opens a window and
// writes the previous window's held-back count outside log_lock_. With the limit at 20, the 21st
// call in one window returns false and counts 1.
bool ZVMtDownloadFile::TakeLogLine() {
  const auto now = std::chrono::steady_clock::now();
  uint64_t not_written = 0;
  bool take = false;
  {
    std::scoped_lock lock(log_lock_);
    if (now - log_window_ >= kLogWindow) {
      not_written = std::exchange(not_logged_, 0);
      logged_in_window_ = 0;
      log_window_ = now;
    }
    take = logged_in_window_ < kLoggedPerSecond;
    if (take) {
      ++logged_in_window_;
    } else {
      ++not_logged_;
    }
  }
  if (not_written > 0) LogNotWritten(not_written);
  return take;
}

// None when nothing was held back, so Run waits with no deadline.
std::optional<std::chrono::steady_clock::time_point> ZVMtDownloadFile::LogDue() {
  std::scoped_lock lock(log_lock_);
  if (not_logged_ == 0) return std::nullopt;
  return log_window_ + kLogWindow;
}

// Writes the held-back count once its window is over, even if no further line is asked for; Run
// calls it after every pass.
void ZVMtDownloadFile::FlushLog() {
  const auto now = std::chrono::steady_clock::now();
  uint64_t not_written = 0;
  {
    std::scoped_lock lock(log_lock_);
    if (not_logged_ == 0 || now - log_window_ < kLogWindow) return;
    not_written = std::exchange(not_logged_, 0);
    logged_in_window_ = 0;
    log_window_ = now;
  }
  LogNotWritten(not_written);
}

// Reads Counts, which takes lock_ and inbox_lock_, so callers hold neither.
void ZVMtDownloadFile::LogNotWritten(uint64_t lines) {
  const ZVDownloadCounts c = Counts();
  ZVLog_Printf(0,
               "StartDownloadFile: %" PRIu64 " more lines not written; so far %" PRIu64 " requests, %" PRIu64
               " folded, %" PRIu64 " dropped waiting, %" PRIu64 " already asked for, %" PRIu64
               " names dropped, %" PRIu64 " found on disk, %" PRIu64 " handed",
               lines, c.requests, c.folded, c.requests_dropped, c.already, c.names_dropped, c.found_on_disk, c.handed);
}

void ZVMtDownloadFile::Apply(const Request& r) {
  // The log line is taken before lock_, because a held-back count written here reads Counts, which
  // takes lock_.
  if (TakeLogLine()) {
    ZVLog_Printf(0, "StartDownloadFile szUrl:%s, bFind:%d, nType:%d", ZVLog_Escape(r.queued).c_str(), 0,
                 static_cast<int>(r.type));
  }
  std::scoped_lock lock(lock_);
  ++counts_.applied;
  // Only page names set count, and a page name whose count is 0 is handled like any other name.
  if (r.count > 0) {
    // The document shown last comes first; the one shown longest ago
    // goes past the bound.
    ++counts_.visits;
    auto found = document_index_.find(r.key);
    if (found == document_index_.end()) {
      size_t index_at = 0;
      size_t tail_at = 0;
      PageParts(r.queued, &index_at, &tail_at);
      Document d;
      d.key = r.key;
      d.head = r.queued.substr(0, index_at);
      d.tail = r.queued.substr(tail_at);
      documents_.push_front(std::move(d));
      found = document_index_.emplace(r.key, documents_.begin()).first;
      if (documents_.size() > kZVDownloadDocuments) {
        document_index_.erase(documents_.back().key);
        documents_.pop_back();
        ++counts_.visits;
      }
    } else {
      documents_.splice(documents_.begin(), documents_, found->second);
    }
    // Each request restarts the document's prefetch around the page now shown. step goes back to
    // 0, and the document is not ready until that page itself is done (ShownHere), so the page
    // comes first.
    Document& d = *found->second;
    d.type = r.type;
    d.count = r.count;
    d.shown = r.index;
    d.step = 0;
    d.ready = false;
    // This document's failed pages leave done_, so Queue and NextSibling can ask for them again.
    RetryFailed(r.key);
  }
  Queue(r.queued, r.type);
}

void ZVMtDownloadFile::Queue(const std::string& queued, uint32_t type) {
  counts_.visits += 2;
  const auto waiting = need_index_.find(queued);
  // need_ is taken from the back, and need_index_ holds iterators that splice keeps valid.
  if (waiting != need_index_.end()) {
    // Asked for again: it is what is wanted now, so it goes next.
    need_.splice(need_.end(), need_, waiting->second);
    ++counts_.already;
    return;
  }
  if (std::any_of(in_progress_.begin(), in_progress_.end(), [&](const ZVDownName& n) { return n.name == queued; })) {
    ++counts_.already;
    return;
  }
  // Names already in done_ are queued again; Pump's disk check decides whether they are fetched.
  // Past kZVDownloadQueued the oldest name, at the front, is dropped.
  need_.push_back({queued, type});
  need_index_.emplace(queued, std::prev(need_.end()));
  if (need_.size() > kZVDownloadQueued) {
    need_index_.erase(need_.front().name);
    need_.pop_front();
    ++counts_.names_dropped;
    ++counts_.visits;
  }
  counts_.most_queued = std::max(counts_.most_queued, need_.size());
}

// Only prefetched pages are checked here. A page waiting, in progress or done, failed ones
// included, is not asked for again.
bool ZVMtDownloadFile::Known(const std::string& queued) const {
  return need_index_.count(queued) != 0 || done_index_.count(queued) != 0 ||
         std::any_of(in_progress_.begin(), in_progress_.end(), [&](const ZVDownName& n) { return n.name == queued; });
}

// The newest requested name goes first; neighbouring pages come only when none waits.
bool ZVMtDownloadFile::NextName(ZVDownName* out) {
  if (need_.empty()) return NextSibling(out);
  ++counts_.visits;
  *out = std::move(need_.back());
  need_.pop_back();
  need_index_.erase(out->name);
  return true;
}

bool ZVMtDownloadFile::NextSibling(ZVDownName* out) {
  for (Document& d : documents_) {
    ++counts_.visits;
    if (!d.ready) continue;
    // The next page, the previous one, then two on, two back, and so on.
    while (d.step < 2 * kZVDownloadPageRadius) {
      const int32_t k = d.step++;
      const int32_t distance = k / 2 + 1;
      const int32_t page = k % 2 == 0 ? d.shown + distance : d.shown - distance;
      if (page < 1 || page > d.count) continue;
      ++counts_.visits;
      std::string name = d.head + std::to_string(page) + d.tail;
      if (!ZVDownload_RelativePath(name, nullptr) || Known(name)) continue;
      *out = {std::move(name), d.type};
      return true;
    }
  }
  return false;
}

// A document becomes ready only when the finished page is the one it shows: with page 5 shown,
// page 4 finishing starts nothing.
void ZVMtDownloadFile::ShownHere(const std::string& queued) {
  const std::optional<std::string> key = PageDocumentKey(queued);
  if (!key) return;
  ++counts_.visits;
  const auto found = document_index_.find(*key);
  if (found == document_index_.end()) return;
  int32_t index = 0;
  ZVDownload_ParsePageName(queued, nullptr, &index);
  if (found->second->shown == index) found->second->ready = true;
}

// A name that is done again moves to the newest end with its new type. Past kZVDownloadDoneKept
// the oldest goes, along with its failed record, so failed_ names only pages still in done_.
void ZVMtDownloadFile::AddDone(const ZVDownName& name) {
  counts_.visits += 2;
  const auto found = done_index_.find(name.name);
  if (found != done_index_.end()) {
    found->second->type = name.type;
    done_.splice(done_.end(), done_, found->second);
    return;
  }
  done_.push_back(name);
  done_index_.emplace(name.name, std::prev(done_.end()));
  if (done_.size() > kZVDownloadDoneKept) {
    ForgetFailed(done_.front().name);
    done_index_.erase(done_.front().name);
    done_.pop_front();
    ++counts_.visits;
  }
}

void ZVMtDownloadFile::NoteFailed(const std::string& queued) {
  const std::optional<std::string> key = PageDocumentKey(queued);
  if (!key) return;
  ++counts_.visits;
  // Keyed by document, so RetryFailed can find every failed page of a document from its key.
  failed_[*key].insert(queued);
}

void ZVMtDownloadFile::ForgetFailed(const std::string& queued) {
  const std::optional<std::string> key = PageDocumentKey(queued);
  if (!key) return;
  ++counts_.visits;
  const auto found = failed_.find(*key);
  if (found == failed_.end()) return;
  found->second.erase(queued);
  if (found->second.empty()) failed_.erase(found);
}

void ZVMtDownloadFile::RetryFailed(const std::string& key) {
  ++counts_.visits;
  const auto found = failed_.find(key);
  if (found == failed_.end()) return;
  // A page missing while its document was converted comes later: without
  // this it would stay blank for good once it failed.  Tried again once a
  // request for its document, so a page that never comes costs a try per
  // page shown, not a loop.
  for (const std::string& name : found->second) {
    counts_.visits += 2;
    const auto done = done_index_.find(name);
    if (done == done_index_.end()) continue;
    done_.erase(done->second);
    done_index_.erase(done);
  }
  failed_.erase(found);
}

// A failed name also goes into done_, so prefetch does not try it again at once. It is retried
// only through RetryFailed when its document is requested later.
void ZVMtDownloadFile::Finished(const ZVDownName& name, bool success) {
  std::scoped_lock lock(lock_);
  ++counts_.visits;
  const auto it =
      std::find_if(in_progress_.begin(), in_progress_.end(), [&](const ZVDownName& n) { return n.name == name.name; });
  if (it != in_progress_.end()) in_progress_.erase(it);
  AddDone(name);
  if (success) {
    ForgetFailed(name.name);
    ShownHere(name.name);
  } else {
    NoteFailed(name.name);
  }
}

void ZVMtDownloadFile::Pump() {
  std::vector<ZVDownName> hand;
  int found_on_disk = 0;
  for (;;) {
    ZVDownName next;
    {
      std::scoped_lock lock(lock_);
      // Stops at the hand-off bound or when no name is left, so at most kZVDownloadHandOff names
      // are in progress.
      if (in_progress_.size() >= kZVDownloadHandOff || !NextName(&next)) break;
    }
    // Outside the lock: a look at the disk.
    std::string relative;
    const bool complete = ZVDownload_RelativePath(next.name, &relative) && ZVDownload_IsComplete(directory_, relative);
    std::scoped_lock lock(lock_);
    // A file already complete on disk counts as done without a download. It can make its document
    // ready, so that document's neighbours follow in this same loop.
    if (complete) {
      AddDone(next);
      ShownHere(next.name);
      ++counts_.found_on_disk;
      ++found_on_disk;
      continue;
    }
    in_progress_.push_back(next);
    ++counts_.handed;
    counts_.most_in_progress = std::max(counts_.most_in_progress, in_progress_.size());
    hand.push_back(std::move(next));
  }
  if (found_on_disk > 0 && TakeLogLine()) {
    ZVLog_Printf(0, "DownloadFile Add AlreadyDownArray %d names", found_on_disk);
  }
  if (hand.empty()) return;
  if (TakeLogLine()) {
    ZVLog_Printf(0, "DownloadNextFile, size:%d, m_arrFilesNeedDown[0]=%s", static_cast<int>(hand.size()),
                 ZVLog_Escape(hand.front().name).c_str());
  }
  int32_t taken = 0;
  {
    std::scoped_lock lock(downloader_lock_);
    if (downloader_) taken = downloader_->DownloadFile(hand, directory_.c_str(), true);
  }
  // taken 0 means no downloader took the batch.
  if (taken != 0) return;
  // No downloader thread to take them: they are done with, not stranded.
  std::scoped_lock lock(lock_);
  for (const ZVDownName& n : hand) {
    const auto it = std::find(in_progress_.begin(), in_progress_.end(), n);
    if (it != in_progress_.end()) in_progress_.erase(it);
    // They enter done_ without a failed record, so prefetch skips them; an explicit request still
    // queues them.
    AddDone(n);
  }
}

// ---------------------------------------------------------------- copies

std::vector<ZVDownName> ZVMtDownloadFile::NeedList() {
  std::scoped_lock lock(lock_);
  // Reversed, so the first entry is the name handed out next.
  return std::vector<ZVDownName>(need_.rbegin(), need_.rend());
}

std::vector<ZVDownName> ZVMtDownloadFile::InProgressList() {
  std::scoped_lock lock(lock_);
  return in_progress_;
}

std::vector<ZVDownName> ZVMtDownloadFile::DoneList() {
  std::scoped_lock lock(lock_);
  return std::vector<ZVDownName>(done_.begin(), done_.end());
}

// The two halves are read under each lock in turn, never both at once, so they may come from
// slightly different moments.
ZVDownloadCounts ZVMtDownloadFile::Counts() {
  ZVDownloadCounts c;
  {
    std::scoped_lock lock(lock_);
    c = counts_;
  }
  std::scoped_lock lock(inbox_lock_);
  c.requests = request_count_;
  c.folded = folded_;
  c.requests_dropped = requests_dropped_;
  c.caller_visits = caller_visits_;
  return c;
}

// Covers only the manager's thread having nothing left to take or finish, not downloads under way
// in the downloader.
bool ZVMtDownloadFile::Settled() {
  std::scoped_lock lock(inbox_lock_);
  return requests_.empty() && !pump_ && !busy_ && resets_done_ >= resets_asked_;
}

void ZVMtDownloadFile::Hold(bool held) {
  {
    std::scoped_lock lock(inbox_lock_);
    held_ = held;
  }
  // Notified so that a waiting Run looks again once the hold is lifted.
  wake_.notify_all();
}

// ---------------------------------------------------------------- C interface

ZVMtDownloadFile* ZVMtDownloadFile_Create(IZVSocketManagerInterface* manager, const char* directory) {
  // The caller owns the result and frees it with ZVMtDownloadFile_Destroy.
  return new ZVMtDownloadFile(manager, directory);
}
void ZVMtDownloadFile_Reset(ZVMtDownloadFile* manager, IZVSocketManagerInterface* socket_manager) {
  manager->Reset(socket_manager);
}
void ZVMtDownloadFile_Destroy(ZVMtDownloadFile* manager) { delete manager; }
void ZVMtDownloadFile_SetCallback(ZVMtDownloadFile* manager, ZVDownloadDoneCallback callback, void* user) {
  manager->SetCallback(callback, user);
}
void ZVMtDownloadFile_SetFileSrvList(ZVMtDownloadFile* manager, const CZOvaPtrArray_C* list) {
  manager->SetFileSrvList(list);
}
void StartDownloadFile(ZVMtDownloadFile* manager, const char* remote_name, uint32_t type) {
  // A null name is ignored; any other name is read up to its NUL.
  if (remote_name != nullptr) manager->StartDownloadFile(remote_name, type);
}
void DownloadNextFile(ZVMtDownloadFile* manager) { manager->DownloadNextFile(); }
