/*
 * Drives CZVFileUpload against FakeFileServer and FakeFileStore. AddFile queues files, and a
 * worker thread creates each one on the server, sends it in chunks and ends it; for documents it
 * then waits for conversion into page images. Rig wires one upload to a one-entry server list, the
 * values 1001 and 1234, and short timings. Calls records every result and progress report under a
 * mutex, because both arrive on the worker thread. Cases wait through WaitResults, then compare
 * result codes, stored contents, server packets and log lines, covering retries, reconnects, stops
 * and files added as the queue empties.
 */
#include "av_com/files/CZVFileUpload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "FakeFileServer.h"
#include "TransferTestSupport.h"
#include "FakeFileStore.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVThread.h"

namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Shortens retry and conversion waits so failure paths that repeat four times finish quickly.
// convert_wait_ms stays at 1000 for conversions that do answer.
ZVUploadTimings Quick() {
  ZVUploadTimings t;
  t.connect_retry_ms = 20;
  t.open_retry_ms = 5;
  t.convert_sleep_ms = 5;
  t.convert_wait_ms = 1000;
  t.relogin_step_ms = 20;
  return t;
}

// What the upload reported.
struct Calls {
  // Runs on the worker thread. A null item is recorded with an empty name, and pages keeps the
  // page_count of the latest non-null item.
  static void Callback(int32_t result, ZVUploadItem* item, void* user) {
    auto* self = static_cast<Calls*>(user);
    std::scoped_lock lock(self->mutex);
    self->results.push_back(result);
    self->names.push_back(item != nullptr ? item->remote_name : "");
    if (item != nullptr) self->pages = item->page_count;
  }
  static void Progress(const ZVFileProgress* p, void* user) {
    auto* self = static_cast<Calls*>(user);
    std::scoped_lock lock(self->mutex);
    self->progress.push_back(*p);
    self->progress_names.push_back(p->remote_name);
  }
  // Returns a copy so the test thread never reads the vector while the worker appends to it.
  std::vector<int32_t> Results() {
    std::scoped_lock lock(mutex);
    return results;
  }
  std::mutex mutex;
  std::vector<int32_t> results;
  std::vector<std::string> names;
  std::vector<ZVFileProgress> progress;
  std::vector<std::string> progress_names;
  int32_t pages = 0;
};

struct Rig {
  Rig() : store(&server), list_record(Record(1, server.port())) {
    list.Add(&list_record, 0);
    upload = std::make_unique<CZVFileUpload>(manager.get());
    upload->SetTimings(Quick());
    upload->SetParam(1001, 1234, 1, 0, &list);
    upload->SetCallback(&Calls::Callback, &calls);
    upload->SetProgressCallback(&Calls::Progress, &calls);
  }
  // Resetting the upload first stops its worker before calls, list and server, which its callbacks
  // and connections use, are destroyed.
  ~Rig() { upload.reset(); }
  bool WaitResults(size_t n) {
    // Results can arrive while the worker still runs, so both conditions are needed to keep a test
    // from reading state mid-upload.
    return FakeFileServer::WaitUntil([&] { return calls.Results().size() >= n && !upload->Running(); });
  }
  ZVComPtr<IZVSocketManagerInterface> manager = MakeManager();
  FakeFileServer server;
  FakeFileStore store;
  ZV_FILESRVINFO list_record;
  CZOvaPtrArray_C list;
  Calls calls;
  ZvTempDir dir;
  std::unique_ptr<CZVFileUpload> upload;
};

TEST(FileUpload, ChunkPacing) {
  struct Row {
    uint32_t length;
    uint32_t speed;
    uint32_t ms;
  };
  // Each row gives a chunk length, a speed and the expected pause before the next chunk; a zero
  // length or zero speed gives no pause.
  const Row rows[] = {{4096, 1024, 31}, {4096, 0, 0}, {0, 1024, 0}, {4096, 64, 502}, {1, 1, 164}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.length) + " at " + std::to_string(r.speed));
    EXPECT_EQ(ZVUploadChunkMs(r.length, r.speed), r.ms);
  }
}

TEST(FileUpload, MultiMegabyteDocumentIsSentAndConverted) {
  Rig rig;
  ZvLogCapture log;
  rig.store.SetPages(12, 2);
  // 3 MiB plus 777 bytes is 768 full 4096-byte chunks and one chunk of 777, so 769 FILE_SEND_DATA
  // packets are expected.
  const std::vector<uint8_t> document = Bytes(3 * 1024 * 1024 + 777, 1);
  const std::string path = rig.dir.Sub("slides.ppt");
  WriteFile(path, document);
  CZVFileUpload_AddFile(rig.upload.get(), path.c_str(), kZVUploadDocument, "Slides", 55, 1);
  ASSERT_TRUE(rig.WaitResults(2));
  EXPECT_EQ(rig.calls.Results(), (std::vector<int32_t>{kZVUploadCreated, kZVUploadDone}));
  // Created as room\temp\T\T.ppt, then named after page 1 of 12.
  const std::string created = rig.calls.names[0];
  ASSERT_EQ(created.rfind("1234\\temp\\", 0), 0u) << created;
  // "1234\temp\" is 10 characters, and the digits after it up to the next backslash name both the
  // folder and the file. The converted name appends the page total and the page number, here
  // _12_1.jpg.
  const std::string tick = created.substr(10, created.find('\\', 10) - 10);
  ASSERT_FALSE(tick.empty());
  EXPECT_EQ(tick.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(created, "1234\\temp\\" + tick + "\\" + tick + ".ppt");
  EXPECT_EQ(rig.calls.names[1], "1234\\temp\\" + tick + "\\" + tick + "_12_1.jpg");
  EXPECT_EQ(rig.calls.pages, 12);
  // Store keys use forward slashes where reported names use backslashes.
  const std::string key = "1234/temp/" + tick + "/" + tick;
  EXPECT_EQ(rig.store.Get(key + ".ppt"), document);
  EXPECT_TRUE(rig.store.Has(key + "_12_12.jpg"));
  EXPECT_EQ(rig.store.Converts(), 3);
  EXPECT_EQ(rig.upload->Percentage(), 100);
  EXPECT_EQ(rig.upload->State(), kZVUploadStateQueueDone);
  EXPECT_EQ(rig.upload->DisplayName(), "Slides");
  // Chunks of 4096 bytes at rising offsets, after the create.
  size_t chunks = 0;
  uint32_t expected_offset = 0;
  for (const auto& p : rig.server.Received()) {
    // The create payload after the 4-byte word is: 1234, a length-prefixed name, the file size, 1,
    // 255, a zero 64-bit field, a zero 16-bit field and 1001, with nothing after.
    if ((p.Word() & 0xFFFFFF) == FILE_CREATE) {
      ZVByteReader r(p.bytes.data() + 4, p.bytes.size() - 4);
      EXPECT_EQ(r.GetU32(), 1234u);
      const uint32_t n = r.GetU32();
      r.Skip(n);
      EXPECT_EQ(r.GetU32(), document.size());
      EXPECT_EQ(r.GetU8(), 1);  // multicast
      EXPECT_EQ(r.GetU8(), 255);
      EXPECT_EQ(r.GetU64(), 0u);
      EXPECT_EQ(r.GetU16(), 0u);
      EXPECT_EQ(r.GetU32(), 1001u);
      EXPECT_EQ(r.Remaining(), 0u);
    }
    if ((p.Word() & 0xFFFFFF) != FILE_SEND_DATA) continue;
    // A data packet is 12 leading bytes, then a 32-bit offset and a 32-bit length, then the chunk,
    // so it totals 20 bytes plus the chunk. Offsets must follow on with no gaps.
    ZVByteReader r(p.bytes.data() + 12, p.bytes.size() - 12);
    EXPECT_EQ(r.GetU32(), expected_offset);
    const uint32_t n = r.GetU32();
    EXPECT_LE(n, 4096u);
    EXPECT_EQ(p.bytes.size(), n + 20u);
    expected_offset += n;
    ++chunks;
  }
  EXPECT_EQ(chunks, (document.size() + 4095) / 4096);
  // Progress: bytes rising to the whole file, then the pages.
  std::scoped_lock lock(rig.calls.mutex);
  // With 769 chunks at least 100 reports are required. bytes_done never falls, bytes_total stays
  // the document size, and the last report shows 12 of 12 pages.
  ASSERT_GE(rig.calls.progress.size(), 100u);
  int64_t last = -1;
  for (const auto& p : rig.calls.progress) {
    EXPECT_GE(p.bytes_done, last);
    last = p.bytes_done;
    EXPECT_EQ(p.bytes_total, static_cast<int64_t>(document.size()));
  }
  EXPECT_EQ(rig.calls.progress.back().pages_done, 12);
  EXPECT_EQ(rig.calls.progress.back().pages_total, 12);
  EXPECT_TRUE(log.Contains("UploadFile: FileConvert[0/12]"));
  EXPECT_TRUE(log.Contains("UploadFile: FileConvert[1/12]"));
  EXPECT_TRUE(log.Contains("CZVFileUpload_ThreadSendFile End !"));
}

TEST(FileUpload, PlainFilesKeepTheirNames) {
  Rig rig;
  struct Row {
    const char* name;
    size_t size;
  };
  // Three type-3 files, one of 0 bytes and one without an extension, are each stored under their
  // own name with no conversion, and each reports 2 then 0.
  const Row rows[] = {{"notes.txt", 10000}, {"empty.bin", 0}, {"noextension", 4096}};
  for (const Row& r : rows) {
    WriteFile(rig.dir.Sub(r.name), Bytes(r.size, 2));
    rig.upload->AddFile(rig.dir.Sub(r.name).c_str(), 3, nullptr, 0, 0);
  }
  ASSERT_TRUE(rig.WaitResults(6));
  EXPECT_EQ(rig.calls.Results(), (std::vector<int32_t>{2, 0, 2, 0, 2, 0}));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(rig.store.Get(std::string("1234/temp/") + r.name), Bytes(r.size, 2));
  }
  EXPECT_EQ(rig.store.Converts(), 0);
  // The empty file: its create is followed by the end at once.
  const auto packets = rig.server.Received();
  // For the empty file, the packet right after its create must be FILE_SEND_END, with no data
  // packet between them.
  for (size_t i = 0; i + 1 < packets.size(); ++i) {
    if ((packets[i].Word() & 0xFFFFFF) != FILE_CREATE) continue;
    if (std::string(packets[i].bytes.begin() + 12, packets[i].bytes.end()).find("empty.bin") == std::string::npos) {
      continue;
    }
    EXPECT_EQ(packets[i + 1].Word() & 0xFFFFFF, FILE_SEND_END);
  }
}

TEST(FileUpload, FailuresAreReportedAndRetried) {
  struct Row {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string file;  // empty: a path that does not exist
    uint32_t type;
    std::vector<int32_t> results;
  };
  // Each row repeats one failure. Every try reports the same codes, four tries are made, and the
  // item is then dropped so the queue ends empty. With a silent end or a silent conversion, each
  // try reports 2 for the create and then 4, and the file is created anew on the next try.
  const Row rows[] = {
      {"the server refuses every create: four tries",
       [](Rig& r) { r.store.SetCreateResult(6); },
       "a.txt",
       3,
       {6, 6, 6, 6}},
      {"a missing local file", [](Rig&) {}, "", 3, {3, 3, 3, 3}},
      {"a document without an extension", [](Rig&) {}, "doc", kZVUploadDocument, {3, 3, 3, 3}},
      {"no end answer: time-out, then the file again after a reconnect",
       [](Rig& r) {
         r.store.SetSilentEnd(true);
         ZVUploadTimings t = Quick();
         t.end_wait_ms = 100;
         r.upload->SetTimings(t);
       },
       "b.txt",
       3,
       {2, 4, 2, 4, 2, 4, 2, 4}},
      {"the conversion never answers",
       [](Rig& r) {
         r.store.SetSilentConvert(true);
         ZVUploadTimings t = Quick();
         t.convert_wait_ms = 20;
         t.convert_silence_ms = 150;
         r.upload->SetTimings(t);
       },
       "c.doc",
       kZVUploadDocument,
       {2, 4, 2, 4, 2, 4, 2, 4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    r.setup(rig);
    // An empty file name maps to missing.txt, which is never written, so AddFile queues a path
    // that does not exist.
    std::string path = rig.dir.Sub(r.file.empty() ? "missing.txt" : r.file);
    if (!r.file.empty()) WriteFile(path, Bytes(5000, 3));
    rig.upload->AddFile(path.c_str(), r.type, nullptr, 0, 0);
    ASSERT_TRUE(rig.WaitResults(r.results.size()));
    EXPECT_EQ(rig.calls.Results(), r.results);
    EXPECT_EQ(rig.upload->QueuedCount(), 0u);
  }
}

TEST(FileUpload, DroppedLinkResendsTheFileAfterAReconnect) {
  Rig rig;
  // The link drops after 20 chunks (81920 of 400000 bytes). The file is created again over a
  // second link, then ends complete with 2 and then 0.
  rig.store.DropAfterChunks(20);
  const std::vector<uint8_t> data = Bytes(400000, 4);
  WriteFile(rig.dir.Sub("big.bin"), data);
  rig.upload->AddFile(rig.dir.Sub("big.bin").c_str(), 3, nullptr, 0, 0);
  ASSERT_TRUE(rig.WaitResults(4));
  EXPECT_EQ(rig.calls.Results(), (std::vector<int32_t>{2, kZVUploadLinkLost, 2, 0}));
  EXPECT_EQ(rig.store.Get("1234/temp/big.bin"), data);
  EXPECT_EQ(rig.server.Links(), 2);
}

TEST(FileUpload, NoServerReportsOnceAndKeepsTheQueue) {
  Rig rig;
  CZOvaPtrArray_C empty;
  // An empty server list makes the first try report kZVUploadNoServer once and mark the state
  // failed, while the file stays queued.
  rig.upload->SetParam(1001, 1234, 0, 0, &empty);
  ZvLogCapture log;
  WriteFile(rig.dir.Sub("A.txt"), Bytes(10, 5));
  rig.upload->AddFile(rig.dir.Sub("A.txt").c_str(), 3, nullptr, 0, 0);
  ASSERT_TRUE(rig.WaitResults(1));
  EXPECT_EQ(rig.calls.Results(), (std::vector<int32_t>{kZVUploadNoServer}));
  EXPECT_EQ(rig.upload->State(), kZVUploadStateFailed);
  EXPECT_TRUE(log.Contains("CZVFileUpload_ThreadSendFile, ConnnectError!"));
  // The same path in other letters is not queued twice.
  rig.upload->AddFile(rig.dir.Sub("a.TXT").c_str(), 3, nullptr, 0, 0);
  ASSERT_TRUE(rig.WaitResults(2));
  EXPECT_EQ(rig.upload->QueuedCount(), 1u);
  // With the server back, the queue goes out.
  rig.upload->SetParam(1001, 1234, 0, 0, &rig.list);
  WriteFile(rig.dir.Sub("B.txt"), Bytes(10, 6));
  rig.upload->AddFile(rig.dir.Sub("B.txt").c_str(), 3, nullptr, 0, 0);
  ASSERT_TRUE(rig.WaitResults(6));
  EXPECT_EQ(rig.calls.Results(), (std::vector<int32_t>{1, 1, 2, 0, 2, 0}));
}

// Each file is added just as the worker reports the one before done and
// finds its queue empty: from that very callback, or from another thread
// that sees the report.  None may wait for a worker that went idle.
TEST(FileUpload, FilesAddedAsTheQueueRunsOutAreAllSent) {
  // In the callback mode, the Done report for file i adds file i+1 on the worker thread. Otherwise
  // the test thread adds file i once 2*i results are in. Either way AddFile arrives just as the
  // worker finds nothing left, and every file must still be sent.
  constexpr int kFiles = 25;
  struct Chain {
    static void Callback(int32_t result, ZVUploadItem* item, void* user) {
      auto* self = static_cast<Chain*>(user);
      Calls::Callback(result, item, &self->rig->calls);
      // Forwards to Calls first, so the result is recorded before the next add can produce more.
      if (self->from_callback && result == kZVUploadDone && self->next < kFiles) self->Add(self->next++);
    }
    void Add(int i) {
      const std::string path = rig->dir.Sub("f" + std::to_string(i) + ".bin");
      rig->upload->AddFile(path.c_str(), 3, nullptr, 0, 0);
    }
    Rig* rig = nullptr;
    bool from_callback = false;
    int next = 1;
  };
  for (const bool from_callback : {true, false}) {
    SCOPED_TRACE(from_callback ? "added by the callback of the file before" : "added by another thread");
    Rig rig;
    Chain chain;
    chain.rig = &rig;
    chain.from_callback = from_callback;
    rig.upload->SetCallback(&Chain::Callback, &chain);
    // File i holds 100 + i bytes of value 30 + i, so a mix-up between files shows up in the stored
    // contents.
    for (int i = 0; i < kFiles; ++i) WriteFile(rig.dir.Sub("f" + std::to_string(i) + ".bin"), Bytes(100 + i, 30 + i));
    chain.Add(0);
    if (!from_callback) {
      for (int i = 1; i < kFiles; ++i) {
        ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return rig.calls.Results().size() >= 2u * i; }));
        chain.Add(i);
      }
    }
    ASSERT_TRUE(rig.WaitResults(2 * kFiles));
    std::vector<int32_t> expected;
    for (int i = 0; i < kFiles; ++i) expected.insert(expected.end(), {kZVUploadCreated, kZVUploadDone});
    EXPECT_EQ(rig.calls.Results(), expected);
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rig.store.Get("1234/temp/f" + std::to_string(i) + ".bin"), Bytes(100 + i, 30 + i));
    }
    EXPECT_EQ(rig.upload->QueuedCount(), 0u);
    EXPECT_EQ(rig.upload->State(), kZVUploadStateQueueDone);
  }
}

// Stop from the worker's own callback ends it without a self-join; the next
// AddFile joins it and starts a new one that sends what is queued.
TEST(FileUpload, StopFromTheCallbackThenAddStartsAgain) {
  struct Stopper {
    static void Callback(int32_t result, ZVUploadItem* item, void* user) {
      auto* self = static_cast<Stopper*>(user);
      Calls::Callback(result, item, &self->rig->calls);
      // exchange lets only the first Done stop the upload, so Dones from the restarted worker pass
      // through.
      if (result == kZVUploadDone && !self->stopped.exchange(true)) self->rig->upload->Stop();
    }
    Rig* rig = nullptr;
    std::atomic<bool> stopped{false};
  };
  Rig rig;
  Stopper stopper;
  stopper.rig = &rig;
  rig.upload->SetCallback(&Stopper::Callback, &stopper);
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    WriteFile(rig.dir.Sub(name), Bytes(3000, 9));
    rig.upload->AddFile(rig.dir.Sub(name).c_str(), 3, nullptr, 0, 0);
  }
  // The stop after a.bin leaves b.bin and c.bin queued, unsent.
  ASSERT_TRUE(rig.WaitResults(2));
  EXPECT_EQ(rig.calls.Results(), (std::vector<int32_t>{kZVUploadCreated, kZVUploadDone}));
  EXPECT_FALSE(rig.store.Has("1234/temp/b.bin"));
  WriteFile(rig.dir.Sub("d.bin"), Bytes(3000, 9));
  // This AddFile must join the worker that stopped itself and start a new one, which sends b, c
  // and d: six more results, eight in all.
  rig.upload->AddFile(rig.dir.Sub("d.bin").c_str(), 3, nullptr, 0, 0);
  ASSERT_TRUE(rig.WaitResults(8));
  for (const char* key : {"1234/temp/b.bin", "1234/temp/c.bin", "1234/temp/d.bin"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(rig.store.Get(key), Bytes(3000, 9));
  }
}

TEST(FileUpload, StopReportsTheUnfinishedFileAsStopped) {
  struct Row {
    const char* name;
    std::function<void(Rig&)> setup;
    uint32_t type;
    int state_before_stop;
  };
  // Each row keeps the worker busy with one file, either sending with no end answer or converting,
  // so Stop hits a file still in progress.
  const Row rows[] = {
      {"waiting for the end answer", [](Rig& r) { r.store.SetSilentEnd(true); }, 3, kZVUploadStateSending},
      {"a conversion that never finishes", [](Rig& r) { r.store.SetPages(4, 1000000); }, kZVUploadDocument,
       kZVUploadStateConverting},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    r.setup(rig);
    WriteFile(rig.dir.Sub("x.doc"), Bytes(9000, 7));
    rig.upload->AddFile(rig.dir.Sub("x.doc").c_str(), r.type, nullptr, 0, 0);
    // Waiting for the single FILE_SEND_END, and for documents at least three conversion polls,
    // makes Stop land after the whole file has gone out.
    ASSERT_TRUE(FakeFileServer::WaitUntil([&] {
      return rig.upload->State() == r.state_before_stop && (r.type != kZVUploadDocument || rig.store.Converts() >= 3) &&
             rig.server.CountWord(FILE_SEND_END) == 1;
    }));
    rig.upload->Stop();
    // Stop from the test thread returns with the worker gone; the unfinished file is reported as
    // stopped and removed from the queue.
    EXPECT_FALSE(rig.upload->Running());
    EXPECT_EQ(rig.calls.Results(), (std::vector<int32_t>{kZVUploadCreated, kZVUploadStopped}));
    EXPECT_EQ(rig.upload->QueuedCount(), 0u);
    // Nothing polls after the stop.
    const int converts = rig.store.Converts();
    ZVSleep_C(50);
    EXPECT_EQ(rig.store.Converts(), converts);
  }
}

}  // namespace
