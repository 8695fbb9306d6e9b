// An in-memory file store behind a FakeFileServer: it takes uploads
// (create, data, end), converts a document into numbered page files after a
// few polls, and serves open, read and close, with switches for busy
// answers, redirects, refusals and dropped links.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeFileServer.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/files/ZVFileSrvWire.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"

// Keeps an in-memory map from path to bytes and answers the file commands a FakeFileServer passes
// on, with all state guarded by one mutex. The constructor installs Handle as the server's handler
// and the destructor clears it. An upload gets a zero-filled buffer in uploads_, data chunks are
// copied into it by offset, and the end command copies it into files_ under a normalized key. A
// convert poll adds the page files once enough polls have come in. Opens hand out handles that
// reads and closes use, and answers are built under the lock but sent, and links dropped, only
// after it is released.
class FakeFileStore {
 public:
  explicit FakeFileStore(FakeFileServer* server) : server_(server) {
    server_->SetHandler([this](FakeFileServer& s, int link, const std::vector<uint8_t>& p) { Handle(s, link, p); });
  }
  // Clearing the handler waits until no Handle call is still running, so the store can go away
  // while the server keeps running.
  ~FakeFileStore() { server_->SetHandler(nullptr); }

  // Path keys use '/' and no leading slash.
  void Put(const std::string& path, std::vector<uint8_t> bytes) {
    std::scoped_lock lock(mutex_);
    files_[path] = std::move(bytes);
  }
  bool Has(const std::string& path) {
    std::scoped_lock lock(mutex_);
    return files_.count(path) != 0;
  }
  std::vector<uint8_t> Get(const std::string& path) {
    std::scoped_lock lock(mutex_);
    // Returns a copy, and an unknown path gives an empty vector, the same as a stored empty file.
    return files_.count(path) != 0 ? files_[path] : std::vector<uint8_t>();
  }
  std::vector<std::string> Paths() {
    std::scoped_lock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [k, v] : files_) out.push_back(k);
    return out;
  }
  // Every page of a converted document: "page <i> of <n> " repeated.
  static std::vector<uint8_t> PageBytes(int i, int n, size_t size) {
    // Example: i=2, n=4 gives the 12-byte "page 2 of 4 ", repeated and cut at size bytes, so the
    // last repeat may be partial.
    const std::string text = "page " + std::to_string(i) + " of " + std::to_string(n) + " ";
    std::vector<uint8_t> out(size);
    for (size_t k = 0; k < size; ++k) out[k] = static_cast<uint8_t>(text[k % text.size()]);
    return out;
  }

  // Switches.
  void SetCreateResult(uint8_t result) {
    std::scoped_lock lock(mutex_);
    create_result_ = result;
  }
  // polls_before_done is how many convert polls are answered "not done" before the one that writes
  // the pages; with 1, the first poll says 0 and the second says 1.
  void SetPages(int pages, int polls_before_done) {
    std::scoped_lock lock(mutex_);
    pages_ = pages;
    polls_before_done_ = polls_before_done;
  }
  void SetPageSize(size_t size) {
    std::scoped_lock lock(mutex_);
    page_size_ = size;
  }
  void SetSilentConvert(bool silent) {
    std::scoped_lock lock(mutex_);
    silent_convert_ = silent;
  }
  void SetSilentEnd(bool silent) {
    std::scoped_lock lock(mutex_);
    silent_end_ = silent;
  }
  // Busy answers come before any redirect or lookup, one for each of the next `answers` opens.
  void SetBusy(int answers) {
    std::scoped_lock lock(mutex_);
    busy_left_ = answers;
  }
  // The redirect answers a single open only, because the open branch switches it off again.
  void SetRedirect(const ZV_FILESRVINFO& record) {
    std::scoped_lock lock(mutex_);
    redirect_ = record;
    redirect_on_ = true;
  }
  // The link drops after this many more read answers (0: never).
  void DropAfterReads(int reads) {
    std::scoped_lock lock(mutex_);
    drop_after_reads_ = reads;
  }
  // Works like DropAfterReads but counts upload data chunks; the chunk is stored before the link
  // drops, and chunks get no answer.
  void DropAfterChunks(int chunks) {
    std::scoped_lock lock(mutex_);
    drop_after_chunks_ = chunks;
  }
  // A nonzero length overrides both the request and the file's end, and bytes past the end are
  // sent as zeros.
  void SetReadLength(uint32_t n) {  // 0: what was asked
    std::scoped_lock lock(mutex_);
    read_length_ = n;
  }
  // These counters are atomics, so they can be read without the mutex while Handle runs.
  int Converts() { return converts_; }
  int Opens() { return opens_; }
  int Reads() { return reads_; }
  std::vector<uint64_t> ReadOffsets() {
    std::scoped_lock lock(mutex_);
    return read_offsets_;
  }

 private:
  struct Upload {
    std::string name;
    std::vector<uint8_t> data;
    int polls = 0;
  };

  // Example: "\\7\\temp\\f.bin" becomes "7/temp/f.bin", which is the form the stored keys use.
  static std::string Key(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name[0] == '/') name.erase(0, 1);
    return name;
  }

  // Only the header word is built here; callers append the status and payload bytes.
  static std::vector<uint8_t> Answer(uint32_t word_bits) {
    std::vector<uint8_t> out(4);
    ZVByteWriter w(out.data(), out.size());
    w.PutU32(ZVFileWord(word_bits, 2));
    return out;
  }
  // Appends lowest byte first; used for every payload field after the header.
  static void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static void Put64(std::vector<uint8_t>* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  void Handle(FakeFileServer& s, int link, const std::vector<uint8_t>& p) {
    ZVByteReader r(p.data(), p.size());
    // Only the low 24 bits pick the command, as in FakeFileServer::CountWord.
    const uint32_t bits = r.GetU32() & 0xFFFFFF;
    std::vector<uint8_t> answer;
    bool drop = false;
    {
      std::scoped_lock lock(mutex_);
      if (bits == FILE_CREATE) {
        // Skips a 32-bit field the store does not use.
        r.GetU32();
        const uint32_t n = r.GetU32();
        std::string name(n, '\0');
        r.GetBytes(name.data(), n);
        const uint32_t size = r.GetU32();
        answer = Answer(FILE_CREATE);
        answer.push_back(create_result_);
        // Only a zero result creates an upload and appends its id; any other result sends just the
        // header and that byte.
        if (create_result_ == 0) {
          const uint32_t id = next_id_++;
          // The buffer is the announced size from the start, so chunks may arrive in any order and
          // the stored file is exactly that size.
          uploads_[id] = {name, std::vector<uint8_t>(size), 0};
          Put32(&answer, id);
        }
      } else if (bits == FILE_SEND_DATA) {
        r.GetU32();
        const uint32_t id = r.GetU32();
        const uint32_t offset = r.GetU32();
        const uint32_t n = r.GetU32();
        const uint8_t* chunk = r.GetView(n);
        auto it = uploads_.find(id);
        // Unknown ids, short packets and chunks that run past the buffer are ignored. Example:
        // size 10, offset 8, n 4 gives 12 > 10, so nothing is copied. The 64-bit sum cannot wrap.
        if (r.Ok() && it != uploads_.end() && static_cast<uint64_t>(offset) + n <= it->second.data.size()) {
          std::copy(chunk, chunk + n, it->second.data.begin() + offset);
        }
        // Counts only while the switch is nonzero; reaching zero drops the link once and leaves
        // the switch off.
        if (drop_after_chunks_ > 0 && --drop_after_chunks_ == 0) drop = true;
      } else if (bits == FILE_SEND_END) {
        r.GetU32();
        const uint32_t id = r.GetU32();
        // The upload stays in uploads_, so a later convert for the same id still finds its name.
        if (uploads_.count(id) != 0) files_[Key(uploads_[id].name)] = uploads_[id].data;
        if (!silent_end_) answer = Answer(FILE_SEND_END);
      } else if (bits == FILE_CONVERT) {
        r.GetU32();
        const uint32_t id = r.GetU32();
        // Counted even when silent or when the id is unknown, and both of those cases send no
        // answer.
        ++converts_;
        if (!silent_convert_ && uploads_.count(id) != 0) {
          Upload& u = uploads_[id];
          // Polls are counted per upload. With polls_before_done_ 1, the first poll gives 1 > 1,
          // false, and the second gives 2 > 1, true.
          const bool done = ++u.polls > polls_before_done_;
          answer = Answer(FILE_CONVERT);
          Put32(&answer, done ? 1 : 0);
          Put32(&answer, static_cast<uint32_t>(pages_));
          if (done) {
            const std::string key = Key(u.name);
            // Example: "7/temp/report.pdf" with 4 pages yields "7/temp/report_4_1.jpg" through
            // "_4_4.jpg"; each later done poll writes the same pages again.
            const std::string base = key.substr(0, key.rfind('.'));
            for (int i = 1; i <= pages_; ++i) {
              files_[base + "_" + std::to_string(pages_) + "_" + std::to_string(i) + ".jpg"] =
                  PageBytes(i, pages_, page_size_);
            }
          }
        }
      } else if (bits == FILE_OPEN) {
        r.GetU32();
        const uint32_t n = r.GetU32();
        std::string path(n, '\0');
        r.GetBytes(path.data(), n);
        ++opens_;
        answer = Answer(FILE_OPEN);
        // Order of checks: busy, then redirect, then lookup, then failure code 1.
        if (busy_left_ > 0) {
          --busy_left_;
          answer.push_back(kZVFileOpenBusy);
        } else if (redirect_on_) {
          redirect_on_ = false;
          answer.push_back(kZVFileOpenRedirect);
          Put32(&answer, 0);
          std::vector<uint8_t> record(kZVFileSrvRecordSize);
          ZVFileSrv_WriteServerRecord(record.data(), record.size(), redirect_);
          answer.insert(answer.end(), record.begin(), record.end());
        } else if (files_.count(Key(path)) != 0) {
          answer.push_back(kZVFileOpenOK);
          // Handles count up from 100 and are never reused, so every open gets a new one, even for
          // the same path.
          const uint32_t handle = next_handle_++;
          handles_[handle] = Key(path);
          Put32(&answer, handle);
          // The size is taken at open time; a later Put of the same path changes what reads
          // return.
          Put64(&answer, files_[Key(path)].size());
        } else {
          answer.push_back(1);
        }
      } else if (bits == FILE_READ) {
        r.GetU32();
        const uint32_t handle = r.GetU32();
        const uint64_t offset = r.GetU64();
        const uint32_t wanted = r.GetU32();
        ++reads_;
        // Offsets are recorded before the handle check, so reads on unknown handles appear here
        // too.
        read_offsets_.push_back(offset);
        answer = Answer(FILE_READ);
        if (handles_.count(handle) == 0) {
          answer.push_back(0);
        } else {
          const std::vector<uint8_t>& f = files_[handles_[handle]];
          // Clamping start keeps f.size() - start from underflowing. Example: a 100-byte file,
          // offset 150 and wanted 50 give start 100 and n 0, while the answer still echoes offset
          // 150.
          const uint64_t start = std::min<uint64_t>(offset, f.size());
          const uint32_t n =
              read_length_ != 0 ? read_length_ : static_cast<uint32_t>(std::min<uint64_t>(wanted, f.size() - start));
          answer.push_back(1);
          Put64(&answer, offset);
          Put32(&answer, n);
          for (uint32_t k = 0; k < n; ++k) answer.push_back(start + k < f.size() ? f[start + k] : 0);
        }
        // The read that reaches the count is still answered, and only then is the link shut.
        if (drop_after_reads_ > 0 && --drop_after_reads_ == 0) drop = true;
      } else if (bits == FILE_CLOSE) {
        r.GetU32();
        // Erasing an unknown handle does nothing, and a close never gets an answer.
        handles_.erase(r.GetU32());
      }
    }
    // Send and Drop take the server's own mutex, which is why they run after the store's lock is
    // released.
    if (!answer.empty()) s.Send(link, answer);
    if (drop) s.Drop(link);
  }

  FakeFileServer* server_;
  std::mutex mutex_;
  std::map<std::string, std::vector<uint8_t>> files_;
  std::map<uint32_t, Upload> uploads_;
  std::map<uint32_t, std::string> handles_;
  uint32_t next_id_ = 1;
  uint32_t next_handle_ = 100;
  uint8_t create_result_ = 0;
  int pages_ = 3;
  int polls_before_done_ = 1;
  size_t page_size_ = 20000;
  bool silent_convert_ = false;
  bool silent_end_ = false;
  int busy_left_ = 0;
  bool redirect_on_ = false;
  ZV_FILESRVINFO redirect_{};
  int drop_after_reads_ = 0;
  int drop_after_chunks_ = 0;
  uint32_t read_length_ = 0;
  std::atomic<int> converts_{0};
  std::atomic<int> opens_{0};
  std::atomic<int> reads_{0};
  std::vector<uint64_t> read_offsets_;
};
