/*
 * Tests the download manager end to end against an in-process fake file server and store. Each
 * test builds a Rig, which wires a socket manager, the fake server and store, one server record, a
 * temporary download folder and the manager with its callbacks. It then calls StartDownloadFile
 * and polls the manager's lists, counts and callbacks until the manager settles. Every
 * file-content check compares against the served bytes followed by the 8-byte download marker.
 * StalledRig gives the manager an empty server list, so names handed to the downloader stay in
 * progress and the tests can read the queue the manager built.
 */
#include "av_com/files/ZVMtDownloadFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeFileServer.h"
#include "TransferTestSupport.h"
#include "FakeFileStore.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVDownloadPath.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A missing file cannot be opened, so the iterator range is empty
// and the result is an empty vector, which fails content checks instead of throwing.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A finished file is expected to end with the 8-byte marker, so the expected content is the
// payload plus those bytes. An empty payload gives the marker alone.
std::vector<uint8_t> WithMarker(std::vector<uint8_t> bytes) {
  bytes.insert(bytes.end(), kZVDownloadMarker, kZVDownloadMarker + 8);
  return bytes;
}

// Keeps list order, so comparing the result checks the order of the names as well as which names
// are present.
std::vector<std::string> Names(const std::vector<ZVDownName>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.name);
  return out;
}

// Waits that hold on a loaded machine under the sanitizers.
constexpr int kLongWaitMs = 60000;

// Shortens the retry, busy and empty-read sleeps to a few milliseconds, so retry loops finish
// quickly. Every other timing keeps its default.
ZVDownloadTimings Quick() {
  ZVDownloadTimings t;
  t.connect_retry_ms = 20;
  t.busy_sleep_ms = 5;
  t.empty_read_sleep_ms = 5;
  return t;
}

// The file-done callbacks.
struct Done {
  // Runs on the manager's side for each finished file. texts_empty starts true and stays true only
  // while every call passes a non-null empty text; a single null or non-empty text clears it for
  // good.
  static void Callback(const char* local_path, void* user, uint32_t type, const char* text) {
    auto* self = static_cast<Done*>(user);
    std::scoped_lock lock(self->mutex);
    self->paths.push_back(local_path);
    self->types.push_back(type);
    self->texts_empty &= text != nullptr && text[0] == '\0';
  }
  // Keeps only the latest progress snapshot plus a count of calls, so tests can check the final
  // report.
  static void Progress(const ZVFileProgress* p, void* user) {
    auto* self = static_cast<Done*>(user);
    std::scoped_lock lock(self->mutex);
    self->last_progress = *p;
    ++self->progress_calls;
  }
  // Locks because callbacks arrive from the download thread while the test thread reads.
  size_t Count() {
    std::scoped_lock lock(mutex);
    return paths.size();
  }
  // Guards every field below. Tests that read the fields directly take this lock first.
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<uint32_t> types;
  bool texts_empty = true;
  ZVFileProgress last_progress;
  int progress_calls = 0;
};

struct Rig {
  // Members are built in declaration order, so server already exists when store and record take
  // its address and port. The record names server 1 on that port.
  Rig() : store(&server), record(Record(1, server.port())) {
    // The server list holds only this one record, so every download goes to the fake server unless
    // a test replaces the list.
    list.Add(&record, 0);
    // Ends with a slash because tests append relative paths straight onto it.
    folder = dir.Sub("download") + "/";
    // The manager is created after the callback target, the list and the folder it will use.
    manager = std::make_unique<ZVMtDownloadFile>(sockets.get(), folder.c_str());
    manager->SetCallback(&Done::Callback, &done);
    manager->SetProgressCallback(&Done::Progress, &done);
    manager->SetFileSrvList(&list);
    // Applies the short sleeps before any request, so retries in the tests stay fast.
    manager->Downloader()->SetTimings(Quick());
  }
  // Resets the manager before any other member is destroyed. Its thread is then stopped while the
  // callback target, the list and the server it points at are still alive.
  ~Rig() { manager.reset(); }
  // Every listed name finished (done list), the manager and the download
  // thread at rest.
  bool WaitDone(size_t n) {
    // Succeeds once at least n names are done, nothing is in progress, the manager is settled and
    // the downloader thread has stopped. A file that failed also ends on the done list, so it
    // counts toward n.
    return FakeFileServer::WaitUntil(
        [&] {
          return manager->DoneList().size() >= n && manager->InProgressList().empty() && manager->Settled() &&
                 !manager->Downloader()->Running();
        },
        kLongWaitMs);
  }
  // The manager has taken up every request (the downloader may be busy).
  bool WaitSettled() {
    // Settled only means every request has been taken up. A download may still be running
    // afterwards.
    return FakeFileServer::WaitUntil([&] { return manager->Settled(); }, kLongWaitMs);
  }
  // Declared first, so it outlives every member and the manager built from it.
  ZVComPtr<IZVSocketManagerInterface> sockets = MakeManager();
  FakeFileServer server;
  FakeFileStore store;
  ZV_FILESRVINFO record;
  CZOvaPtrArray_C list;
  ZvTempDir dir;
  std::string folder;
  Done done;
  std::unique_ptr<ZVMtDownloadFile> manager;
};

// Checks how a remote name maps to a path under the folder. Backslashes become slashes and leading
// slashes are dropped. Any ".." sequence, a space, a NUL, a line feed, an empty or "." component,
// a trailing slash, a component over 255 bytes or a 1013-byte name is refused.
TEST(DownloadNames, RemoteNamesBecomePathsOnlyInsideTheFolder) {
  struct Row {
    const char* name;
    std::string remote;
    const char* relative;  // null: refused
  };
  const Row rows[] = {
      {"page name with backslashes", "/1\\temp\\5\\5_3_1.jpg", "1/temp/5/5_3_1.jpg"},
      {"leading slashes go", "///a/b.jpg", "a/b.jpg"},
      {"single dots inside a name are fine", "/a.b/c.d.jpg", "a.b/c.d.jpg"},
      {"two dots anywhere", "/a..b/c.jpg", nullptr},
      {"space", "/my doc/page 1.jpg", nullptr},
      {"parent component", "/../../x", nullptr},
      {"parent in the middle", "/a/../../x", nullptr},
      {"backslash parent", "/a\\..\\..\\x", nullptr},
      {"dot component", "/a/./b", nullptr},
      {"empty component", "/a//b", nullptr},
      {"trailing slash", "/a/b/", nullptr},
      {"only slashes", "///", nullptr},
      {"empty", "", nullptr},
      {"NUL inside", std::string("/a\0b", 4), nullptr},
      {"line feed", "/a\nb", nullptr},
      {"component of 256", "/" + std::string(256, 'c'), nullptr},
      {"component of 255", "/" + std::string(255, 'c'), "ccc"},
      {"name of 1013", "/" + std::string(1013, 'd'), nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The sentinel shows that a refused name leaves the output string exactly as it was.
    std::string out = "untouched";
    const bool ok = ZVDownload_RelativePath(r.remote, &out);
    EXPECT_EQ(ok, r.relative != nullptr);
    if (r.relative == nullptr) {
      EXPECT_EQ(out, "untouched");
    } else if (std::string(r.relative) == "ccc") {
      EXPECT_EQ(out, std::string(255, 'c'));
    } else {
      EXPECT_EQ(out, r.relative);
    }
  }
}

// A page name has the form <doc>_<count>_<index>.jpg. A count above 999 is clamped to 999, e.g.
// 5000 gives 999 and so does 999999999. The ten-digit count 1234567890 is refused. So are a
// missing count, an empty count, a non-numeric count and a name without ".jpg".
TEST(DownloadNames, PageNamesAndTheirCount) {
  struct Row {
    const char* queued;
    bool page;
    int32_t count;
    int32_t index;
  };
  const Row rows[] = {
      {"/1/temp/5/5_3_1.jpg", true, 3, 1},
      {"/1/temp/5/5_12_7.jpg", true, 12, 7},
      {"/1/temp/5/5_5000_2.jpg", true, 999, 2},
      {"/1/temp/5/5_999999999_2.jpg", true, 999, 2},
      {"/1/temp/5/5_1234567890_2.jpg", false, 0, 0},
      {"/1/temp/5/5.jpg", false, 0, 0},
      {"/1/temp/5/5_3.jpg", false, 0, 0},
      {"/1/temp/5/5_x_1.jpg", false, 0, 0},
      {"/1/temp/5/5_3_1", false, 0, 0},
      {"/1/temp/5/5__1.jpg", false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.queued);
    int32_t count = 0;
    int32_t index = 0;
    // Count and index are only compared for rows expected to parse as page names.
    EXPECT_EQ(ZVDownload_ParsePageName(r.queued, &count, &index), r.page);
    if (r.page) {
      EXPECT_EQ(count, r.count);
      EXPECT_EQ(index, r.index);
    }
  }
}

// One request for page 1 of a 3-page document with type 4 brings all three pages in page order.
// Files land complete, no .tmp file remains, the callbacks report each file and new folders are
// 0700. A second request for a page already on disk fetches nothing and adds no callback.
TEST(DocumentDownload, EveryPageOfADocumentArrivesComplete) {
  Rig rig;
  ZvLogCapture log;
  rig.store.SetPageSize(50000);
  for (int i = 1; i <= 3; ++i) {
    rig.store.Put("1/temp/5/5_3_" + std::to_string(i) + ".jpg", FakeFileStore::PageBytes(i, 3, 50000));
  }
  // Given with backslashes, as a page change names it. The queued and done names use slashes with
  // a leading one.
  rig.manager->StartDownloadFile("1\\temp\\5\\5_3_1.jpg", 4);
  // The name and its two siblings, in that order.
  const std::vector<std::string> expected = {"/1/temp/5/5_3_1.jpg", "/1/temp/5/5_3_2.jpg", "/1/temp/5/5_3_3.jpg"};
  ASSERT_TRUE(rig.WaitDone(3));
  std::vector<std::string> done = Names(rig.manager->DoneList());
  EXPECT_EQ(done, expected);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const fs::path file = rig.folder + "1/temp/5/5_3_" + std::to_string(i) + ".jpg";
    EXPECT_EQ(ReadAll(file), WithMarker(FakeFileStore::PageBytes(i, 3, 50000)));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  }
  {
    std::scoped_lock lock(rig.done.mutex);
    EXPECT_EQ(rig.done.paths.size(), 3u);
    EXPECT_EQ(rig.done.paths[0], rig.folder + "1/temp/5/5_3_1.jpg");
    EXPECT_EQ(rig.done.types, (std::vector<uint32_t>{4, 4, 4}));
    EXPECT_TRUE(rig.done.texts_empty);
    // The last snapshot covers the last page, 50000 of 50000 bytes. At that point 2 of the 3 pages
    // had been counted done.
    EXPECT_EQ(rig.done.last_progress.bytes_done, 50000);
    EXPECT_EQ(rig.done.last_progress.bytes_total, 50000);
    EXPECT_EQ(rig.done.last_progress.pages_total, 3);
    EXPECT_EQ(rig.done.last_progress.pages_done, 2);
  }
  // New folders are 0700.
  for (const char* sub : {"1", "1/temp", "1/temp/5"}) {
    SCOPED_TRACE(sub);
    struct stat st {};
    // Checks each created level in turn; the mode is masked with 0777 so only the permission bits
    // are compared.
    ASSERT_EQ(::stat((rig.folder + sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(log.Contains("Open DownloadFile OK Len[50000]"));
  EXPECT_TRUE(log.Contains("complete 50000  total: 50000 Read:"));
  // Asked again: complete on disk, so nothing moves; the done list names
  // each file once.
  const int opens = rig.store.Opens();
  rig.manager->StartDownloadFile("1\\temp\\5\\5_3_2.jpg", 4);
  ASSERT_TRUE(rig.WaitSettled());
  EXPECT_TRUE(rig.manager->NeedList().empty());
  EXPECT_TRUE(rig.manager->InProgressList().empty());
  EXPECT_EQ(rig.manager->DoneList().size(), 3u);
  EXPECT_EQ(rig.store.Opens(), opens);
  EXPECT_EQ(rig.done.Count(), 3u);
}

// The uploader's own round trip: a document goes up, is converted, and
// its finished name (page 1) brings every page down, as the SDK core does
// with file type 4 when an upload reports done.
TEST(DocumentDownload, UploadedDocumentComesBackAsEveryPage) {
  // Uploads a 2 MiB + 5 byte document through CZVFileUpload. When the upload reports done, its
  // remote name is passed back to StartDownloadFile with type 4. The test then expects five
  // converted pages, each with its marker, under folder 88/temp/<base>/.
  Rig rig;
  rig.store.SetPages(5, 1);
  rig.store.SetPageSize(70000);
  const std::string source = rig.dir.Sub("deck.pdf");
  const std::vector<uint8_t> document = Bytes(2 * 1024 * 1024 + 5, 30);
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(document.data()), static_cast<std::streamsize>(document.size()));
  struct Uploaded {
    // Runs from the uploader. Only a done result with an item starts the download of that item's
    // remote name.
    static void Callback(int32_t result, ZVUploadItem* item, void* user) {
      auto* rig = static_cast<Rig*>(user);
      if (result == kZVUploadDone && item != nullptr) rig->manager->StartDownloadFile(item->remote_name, 4);
    }
  };
  CZVFileUpload upload(rig.sockets.get());
  ZVUploadTimings t;
  t.convert_sleep_ms = 5;
  upload.SetTimings(t);
  upload.SetParam(1001, 88, 0, 0, &rig.list);
  upload.SetCallback(&Uploaded::Callback, &rig);
  upload.AddFile(source.c_str(), kZVUploadDocument, nullptr, 0, 0);
  // Both conditions are needed: the uploader has stopped and all five pages have raised their
  // file-done callback.
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return !upload.Running() && rig.done.Count() == 5; }));
  ASSERT_TRUE(rig.WaitDone(5));
  std::vector<std::string> pages;
  for (const auto& e : fs::recursive_directory_iterator(rig.folder)) {
    if (e.is_regular_file()) pages.push_back(e.path().filename());
  }
  std::sort(pages.begin(), pages.end());
  ASSERT_EQ(pages.size(), 5u);
  // The document part of the name is everything before the first underscore. Sorting puts page 1
  // first, and every other page must share that base.
  const std::string base = pages[0].substr(0, pages[0].find('_'));
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const std::string name = base + "_5_" + std::to_string(i) + ".jpg";
    EXPECT_EQ(pages[static_cast<size_t>(i - 1)], name);
    EXPECT_EQ(ReadAll(rig.folder + "88/temp/" + base + "/" + name), WithMarker(FakeFileStore::PageBytes(i, 5, 70000)));
  }
  std::scoped_lock lock(rig.done.mutex);
  EXPECT_EQ(rig.done.types, (std::vector<uint32_t>(5, 4)));
}

// Each row uses a fresh Rig. The request is waited on with WaitDone(1) even when the row expects
// failure, since failed files also end as done. Every row must leave no .tmp file, and only
// arriving files may raise the callback.
TEST(DocumentDownload, EmptyAndOddReadsAndFailures) {
  struct Row {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string remote;
    bool arrives;
    std::vector<uint8_t> content;  // without the marker
  };
  const std::vector<uint8_t> small = Bytes(3000, 9);
  const Row rows[] = {
      {"an empty remote file becomes the marker alone",
       [](Rig& r) { r.store.Put("e/zero.bin", {}); },
       "e\\zero.bin",
       true,
       {}},
      {"busy three times, then served",
       [&](Rig& r) {
         r.store.Put("b/f.bin", small);
         r.store.SetBusy(3);
       },
       "b\\f.bin", true, small},
      {"busy ten times: given up",
       [&](Rig& r) {
         r.store.Put("b/g.bin", small);
         r.store.SetBusy(10);
       },
       "b\\g.bin",
       false,
       {}},
      {"not on the server", [](Rig&) {}, "n\\none.bin", false, {}},
      {"a read answer longer than the buffer ends the file after the time-out",
       [&](Rig& r) {
         r.store.Put("l/f.bin", small);
         // 9217 is one byte more than the 9216-byte read step seen in ResumesAfterADroppedLink.
         // With a 200 ms read wait, the bad answer times out quickly.
         r.store.SetReadLength(9217);
         ZVDownloadTimings t = Quick();
         t.read_wait_ms = 200;
         r.manager->Downloader()->SetTimings(t);
       },
       "l\\f.bin",
       false,
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    r.setup(rig);
    rig.manager->StartDownloadFile(r.remote, 0);
    ASSERT_TRUE(rig.WaitDone(1));
    std::string relative;
    // Recomputes the local path with the same helper the manager uses, so the checked location
    // matches its mapping.
    ASSERT_TRUE(ZVDownload_RelativePath(r.remote, &relative));
    const fs::path file = rig.folder + relative;
    EXPECT_EQ(fs::exists(file), r.arrives);
    if (r.arrives) {
      EXPECT_EQ(ReadAll(file), WithMarker(r.content));
    }
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(rig.done.Count(), r.arrives ? 1u : 0u);
  }
}

// The store drops the link after five reads. The manager opens a second link and continues, and
// the finished file must still match byte for byte.
TEST(DocumentDownload, ResumesAfterADroppedLink) {
  Rig rig;
  const std::vector<uint8_t> data = Bytes(200000, 11);
  rig.store.Put("r/big.bin", data);
  rig.store.DropAfterReads(5);
  rig.manager->StartDownloadFile("r\\big.bin", 0);
  ASSERT_TRUE(rig.WaitDone(1));
  EXPECT_EQ(ReadAll(rig.folder + "r/big.bin"), WithMarker(data));
  EXPECT_EQ(rig.server.Links(), 2);
  // The second link went on from where the first stopped: the offsets
  // rise chunk by chunk and only the read lost with the link is asked again.
  const std::vector<uint64_t> offsets = rig.store.ReadOffsets();
  ASSERT_GT(offsets.size(), 6u);
  int repeats = 0;
  for (size_t i = 1; i < offsets.size(); ++i) {
    SCOPED_TRACE(i);
    // The subtraction is unsigned. An offset that went backwards would wrap to a huge step and
    // fail the check instead of passing.
    const uint64_t step = offsets[i] - offsets[i - 1];
    EXPECT_TRUE(step == 9216 || step == 0);
    repeats += step == 0 ? 1 : 0;
  }
  // A repeated offset is the single read lost with the dropped link. More than one repeat would
  // mean data was asked for again.
  EXPECT_LE(repeats, 1);
}

// A .tmp file left by an earlier run is continued from its length when it holds at least 1024
// bytes. A shorter one, or one longer than the remote file, is started again from offset 0.
TEST(DocumentDownload, ContinuesAPartialFileOfAnEarlierRun) {
  struct Row {
    const char* name;
    size_t partial;
    uint64_t first_offset;
  };
  const Row rows[] = {{"1024 bytes or more: continued", 5000, 5000},
                      {"below 1024: begun again", 1000, 0},
                      {"longer than the file: begun again", 60000, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    const std::vector<uint8_t> data = Bytes(50000, 12);
    rig.store.Put("p/f.bin", data);
    fs::create_directories(rig.folder + "p");
    // Takes the real prefix and pads with 0xEE. For the 60000-byte row that gives all 50000 real
    // bytes plus 10000 padding bytes, and the finished file must not contain the padding.
    std::vector<uint8_t> partial(data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min(r.partial, data.size())));
    partial.resize(r.partial, 0xEE);
    std::ofstream(rig.folder + "p/f.bin.tmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(partial.data()), static_cast<std::streamsize>(partial.size()));
    rig.manager->StartDownloadFile("p\\f.bin", 0);
    ASSERT_TRUE(rig.WaitDone(1));
    EXPECT_EQ(ReadAll(rig.folder + "p/f.bin"), WithMarker(data));
    ASSERT_FALSE(rig.store.ReadOffsets().empty());
    EXPECT_EQ(rig.store.ReadOffsets().front(), r.first_offset);
  }
}

// The first server answers with a redirect to server 77. The file comes from the second store, and
// the downloader remembers that record. A later request then opens only on the second store,
// leaving the first store's open count at 1.
TEST(DocumentDownload, RedirectFetchesFromTheNamedServer) {
  Rig rig;
  ZvLogCapture log;
  FakeFileServer second;
  FakeFileStore second_store(&second);
  const std::vector<uint8_t> data = Bytes(30000, 13);
  second_store.Put("d/f.bin", data);
  rig.store.SetRedirect(Record(77, second.port()));
  rig.manager->StartDownloadFile("d\\f.bin", 0);
  ASSERT_TRUE(rig.WaitDone(1));
  EXPECT_EQ(ReadAll(rig.folder + "d/f.bin"), WithMarker(data));
  EXPECT_EQ(rig.manager->Downloader()->RedirectRecord().dwServerID, 77u);
  EXPECT_EQ(second_store.Opens(), 1);
  EXPECT_TRUE(log.Contains("redirect file server!"));
  // A later run starts with the redirect target.
  second_store.Put("d/g.bin", data);
  rig.manager->StartDownloadFile("d\\g.bin", 0);
  ASSERT_TRUE(rig.WaitDone(2));
  EXPECT_EQ(second_store.Opens(), 2);
  EXPECT_EQ(rig.store.Opens(), 1);
}

// A folder symlink and a file symlink inside the download folder both point outside it. The test
// checks that no download writes through either link and that refused names never reach the need
// or in-progress lists.
TEST(DocumentDownload, HostileNamesWriteNothingOutsideTheFolder) {
  Rig rig;
  ZvLogCapture log;
  const fs::path outside = rig.dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(rig.folder);
  // A link inside the folder that leads out of it, as a folder and as a file.
  fs::create_directory_symlink(outside, rig.folder + "evil");
  std::ofstream(outside / "victim.jpg") << "keep";
  fs::create_symlink(outside / "victim.jpg", rig.folder + "link.jpg");
  rig.store.Put("evil/x.jpg", Bytes(2000, 14));
  rig.store.Put("link.jpg", Bytes(2000, 15));
  rig.store.Put("x", Bytes(2000, 16));
  const std::vector<std::string> refused = {
      "../../x", "..\\..\\x", "a/../../x", "/etc/x", "\\x", std::string("a\0/../x", 7), std::string(1100, 'a')};
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    rig.manager->StartDownloadFile(name, 0);
    EXPECT_TRUE(rig.manager->NeedList().empty());
    EXPECT_TRUE(rig.manager->InProgressList().empty());
  }
  // The refusal is logged by byte count, not by the name's text.
  EXPECT_TRUE(log.Contains("StartDownloadFile refused a remote name of 7 bytes"));
  rig.manager->StartDownloadFile("evil\\x.jpg", 0);
  rig.manager->StartDownloadFile("link.jpg", 0);
  ASSERT_TRUE(rig.WaitDone(2));
  // The folder link was not followed; the file link was replaced, not written through.
  EXPECT_FALSE(fs::exists(outside / "x.jpg"));
  EXPECT_FALSE(fs::exists(outside / "x.jpg.tmp"));
  EXPECT_EQ(ReadAll(outside / "victim.jpg"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::is_symlink(rig.folder + "link.jpg"));
  EXPECT_EQ(ReadAll(rig.folder + "link.jpg"), WithMarker(Bytes(2000, 15)));
  std::vector<std::string> outside_files;
  for (const auto& e : fs::recursive_directory_iterator(outside)) outside_files.push_back(e.path().filename());
  EXPECT_EQ(outside_files, (std::vector<std::string>{"victim.jpg"}));
  // "x" is also on the store, so a write escaping to the parent of the folder would show up here.
  EXPECT_FALSE(fs::exists(rig.dir.path() / "x"));
}

// When a download fails, the existing file keeps its old content and no callback is raised. Only a
// later complete download replaces it.
TEST(DocumentDownload, OldFileIsReplacedOnlyByACompleteOne) {
  Rig rig;
  fs::create_directories(rig.folder + "o");
  std::ofstream(rig.folder + "o/f.bin") << "old content";
  rig.store.Put("o/f.bin", Bytes(20000, 17));
  rig.store.SetReadLength(9217);  // every read answer too long: the file fails
  ZVDownloadTimings t = Quick();
  t.read_wait_ms = 200;
  rig.manager->Downloader()->SetTimings(t);
  rig.manager->StartDownloadFile("o\\f.bin", 0);
  ASSERT_TRUE(rig.WaitDone(1));
  EXPECT_EQ(ReadAll(rig.folder + "o/f.bin"),
            (std::vector<uint8_t>{'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
  EXPECT_EQ(rig.done.Count(), 0u);
  // Asked again with a good server: replaced by the complete file.
  rig.store.SetReadLength(0);
  // After SetReadLength(0), this second request is expected to succeed. The wait below first sees
  // the callback, then checks that the done list still names the file only once.
  rig.manager->StartDownloadFile("o\\f.bin", 0);
  // The done list names it once; the file-done callback tells it came.
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return rig.done.Count() == 1; }, kLongWaitMs));
  ASSERT_TRUE(rig.WaitDone(1));
  EXPECT_EQ(ReadAll(rig.folder + "o/f.bin"), WithMarker(Bytes(20000, 17)));
}

// Two threads queue the odd and the even names at the same time. Every one of the 40 must arrive,
// including names that come in just as the download thread is ending.
TEST(DocumentDownload, NamesArrivingWhileTheThreadEndsAreNotStranded) {
  Rig rig;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) rig.store.Put("s/" + std::to_string(i) + ".bin", Bytes(100 + i, 20 + i));
  std::thread other([&] {
    for (int i = 1; i < kFiles; i += 2) rig.manager->StartDownloadFile("s\\" + std::to_string(i) + ".bin", 0);
  });
  for (int i = 0; i < kFiles; i += 2) rig.manager->StartDownloadFile("s\\" + std::to_string(i) + ".bin", 0);
  other.join();
  ASSERT_TRUE(rig.WaitDone(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ReadAll(rig.folder + "s/" + std::to_string(i) + ".bin"), WithMarker(Bytes(100 + i, 20 + i)));
  }
  EXPECT_EQ(rig.done.Count(), static_cast<size_t>(kFiles));
}

// With an empty server list, each connect attempt fails and is logged. The name stays in progress
// until Reset clears it, and no folder is created for it.
TEST(DocumentDownload, NoServerNotifiesAndStopEndsTheRetries) {
  Rig rig;
  CZOvaPtrArray_C empty;
  rig.manager->SetFileSrvList(&empty);
  rig.manager->Downloader()->SetTimings(Quick());
  ZvLogCapture log;
  rig.manager->StartDownloadFile("q\\f.bin", 0);
  // Waits for seven logged connect failures, proving the downloader keeps retrying rather than
  // giving up.
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] {
    int errors = 0;
    for (const auto& line : log.Lines()) errors += line.find("ConnectFileServer Error!") != std::string::npos;
    return errors >= 7;
  }));
  EXPECT_EQ(Names(rig.manager->InProgressList()), (std::vector<std::string>{"/q/f.bin"}));
  rig.manager->Reset(rig.sockets.get());
  EXPECT_TRUE(rig.manager->InProgressList().empty());
  EXPECT_FALSE(fs::exists(rig.folder + "q"));
}

// ---------------------------------------------------------------- what a page change costs

// Page <page> of a document of <count> pages, as a page change names it and
// as the manager queues it.
std::string PageName(int document, int count, int page) {
  // For example, PageName(7, 20, 10) gives 1\temp\7\7_20_10.jpg.
  const std::string d = std::to_string(document);
  return "1\\temp\\" + d + "\\" + d + "_" + std::to_string(count) + "_" + std::to_string(page) + ".jpg";
}
// For example, QueuedPage(7, 20, 10) gives /1/temp/7/7_20_10.jpg, matching the names in the
// manager's lists.
std::string QueuedPage(int document, int count, int page) {
  std::string q = "/" + PageName(document, count, page);
  std::replace(q.begin(), q.end(), '\\', '/');
  return q;
}
// The document of a queued page name.
int DocumentOf(const std::string& queued) { return std::stoi(queued.substr(std::string("/1/temp/").size())); }
// Stores the page under its queued name without the leading slash. The content is 300 + page bytes
// long, so each page differs.
void PutPage(Rig& rig, int document, int count, int page) {
  rig.store.Put(QueuedPage(document, count, page).substr(1), Bytes(300 + page, static_cast<uint8_t>(page)));
}

// A manager whose downloader never reaches a server: what is handed to it
// stays in progress, so the lists show what the manager did with the rest.
struct StalledRig : Rig {
  // empty is a member of StalledRig, so it is built before this constructor body runs, and its
  // address is valid when handed to the manager.
  StalledRig() { manager->SetFileSrvList(&empty); }
  CZOvaPtrArray_C empty;
};

// The page shown comes first. Its neighbours then follow in alternating order (+1, -1, +2, -2) up
// to five on each side, clipped at the document's ends. Pages missing from the server still count
// as done, and each fetched page costs exactly one open. If the page shown is missing, none of its
// neighbours are tried.
TEST(DocumentDownload, ThePageShownFirstThenItsNeighbours) {
  struct Row {
    const char* name;
    int count;
    int shown;
    std::vector<int> on_server;  // empty: every page
    std::vector<int> missing;
    std::vector<int> fetched;  // in this order, and nothing else
  };
  const Row rows[] = {
      {"the page shown, then the next and the previous ones, five on each side",
       20,
       10,
       {},
       {},
       {10, 11, 9, 12, 8, 13, 7, 14, 6, 15, 5}},
      {"the first page: the five after it", 20, 1, {}, {}, {1, 2, 3, 4, 5, 6}},
      {"the last page: the five before it", 20, 20, {}, {}, {20, 19, 18, 17, 16, 15}},
      {"a short document: every page", 3, 2, {}, {}, {2, 3, 1}},
      {"a document of 999 pages: eleven of them",
       999,
       500,
       {495, 496, 497, 498, 499, 500, 501, 502, 503, 504, 505},
       {},
       {500, 501, 499, 502, 498, 503, 497, 504, 496, 505, 495}},
      {"the page shown is not on the server: none of its neighbours either", 20, 10, {}, {10}, {10}},
      {"a neighbour not on the server ends as done, the others come",
       20,
       10,
       {},
       {11, 9},
       {10, 11, 9, 12, 8, 13, 7, 14, 6, 15, 5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    // An empty on_server list means every page of the document is on the server.
    std::vector<int> pages = r.on_server;
    if (pages.empty()) {
      for (int i = 1; i <= r.count; ++i) pages.push_back(i);
    }
    for (int page : pages) {
      if (std::find(r.missing.begin(), r.missing.end(), page) == r.missing.end()) PutPage(rig, 7, r.count, page);
    }
    rig.manager->StartDownloadFile(PageName(7, r.count, r.shown), 0);
    ASSERT_TRUE(rig.WaitDone(r.fetched.size()));
    std::vector<std::string> expected;
    for (int page : r.fetched) expected.push_back(QueuedPage(7, r.count, page));
    EXPECT_EQ(Names(rig.manager->DoneList()), expected);
    // Missing pages are opened too, so the open count equals the number of pages fetched.
    EXPECT_EQ(rig.store.Opens(), static_cast<int>(r.fetched.size()));
    size_t arrived = 0;
    // Only pages that were actually on the server raise the file-done callback.
    for (int page : r.fetched) arrived += std::count(r.missing.begin(), r.missing.end(), page) == 0 ? 1 : 0;
    EXPECT_EQ(rig.done.Count(), arrived);
  }
}

// A document still being converted: its pages come to the file server one
// by one, and a member who turned to its first page tried the next ones
// too soon.  Once the document is asked for again (its pages announced,
// another page turned to), the pages that did not come are tried again,
// and only those: what came is not fetched twice.
TEST(DocumentDownload, PagesNotOnTheServerYetAreTriedAgainWhenTheDocumentIsAskedForAgain) {
  // The first request finds only page 1 on the server, so 3 opens but 1 callback. Once pages 2 and
  // 3 appear, asking again costs exactly 2 more opens. A third request with nothing missing costs
  // none.
  Rig rig;
  PutPage(rig, 7, 3, 1);
  rig.manager->StartDownloadFile(PageName(7, 3, 1), 0);
  ASSERT_TRUE(rig.WaitDone(3));
  EXPECT_EQ(rig.done.Count(), 1u);
  EXPECT_EQ(rig.store.Opens(), 3);

  PutPage(rig, 7, 3, 2);
  PutPage(rig, 7, 3, 3);
  rig.manager->StartDownloadFile(PageName(7, 3, 1), 0);
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return rig.done.Count() == 3; }, kLongWaitMs));
  ASSERT_TRUE(rig.WaitDone(3));
  EXPECT_EQ(rig.store.Opens(), 5) << "pages 2 and 3 once more, page 1 not again";

  // Asked for again with nothing missing: nothing is fetched.
  rig.manager->StartDownloadFile(PageName(7, 3, 2), 0);
  ASSERT_TRUE(rig.WaitDone(3));
  EXPECT_EQ(rig.store.Opens(), 5);
  EXPECT_EQ(rig.done.Count(), 3u);
}

// Twelve documents shown in a row: every page shown comes, the one shown
// last first, and then the neighbours of the eight shown last only.
TEST(DocumentDownload, NeighboursOnlyOfTheDocumentsShownLast) {
  // Hold(true) keeps the manager from taking up requests, so all twelve are waiting at once. After
  // release, the shown pages come newest document first, then neighbours only for the
  // kZVDownloadDocuments newest documents.
  Rig rig;
  constexpr int kDocuments = 12;
  for (int d = 1; d <= kDocuments; ++d) {
    for (int page = 1; page <= 20; ++page) PutPage(rig, d, 20, page);
  }
  rig.manager->Hold(true);
  for (int d = 1; d <= kDocuments; ++d) rig.manager->StartDownloadFile(PageName(d, 20, 10), 0);
  rig.manager->Hold(false);
  std::vector<std::string> expected;
  for (int d = kDocuments; d >= 1; --d) expected.push_back(QueuedPage(d, 20, 10));
  // Counts down from the newest document over kZVDownloadDocuments of them, each with its ten
  // neighbours in the alternating order.
  for (int d = kDocuments; d > kDocuments - static_cast<int>(kZVDownloadDocuments); --d) {
    for (int page : {11, 9, 12, 8, 13, 7, 14, 6, 15, 5}) expected.push_back(QueuedPage(d, 20, page));
  }
  ASSERT_TRUE(rig.WaitDone(expected.size()));
  EXPECT_EQ(Names(rig.manager->DoneList()), expected);
  EXPECT_EQ(rig.store.Opens(), static_cast<int>(expected.size()));
  const ZVDownloadCounts c = rig.manager->Counts();
  EXPECT_LE(c.most_in_progress, kZVDownloadHandOff);
  EXPECT_EQ(c.handed, expected.size());
}

// A member names a new document of 999 pages a thousand times in a row.
// What waits is bounded, the page named last goes first, no page of those
// documents is queued beyond the one named, and the log counts rather
// than naming every page.
TEST(DocumentDownload, AThousandNewDocumentsInARow) {
  // Each request names page 1 of a new 999-page document. Both with and without a held manager,
  // the queue stays within its bound, the newest page goes first and no neighbour is queued. Every
  // request is counted as applied, dropped or folded.
  struct Row {
    const char* name;
    bool held;  // the manager's thread is behind the member
  };
  const Row rows[] = {{"the manager keeps up", false}, {"the manager is behind", true}};
  constexpr int kDocuments = 1000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StalledRig rig;
    ZvLogCapture log;
    rig.manager->Hold(r.held);
    for (int d = 1; d <= kDocuments; ++d) rig.manager->StartDownloadFile(PageName(d, 999, 1), 0);
    rig.manager->Hold(false);
    ASSERT_TRUE(rig.WaitSettled());
    // The stalled downloader keeps what it was handed, so the in-progress list fills exactly to
    // kZVDownloadHandOff.
    ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return rig.manager->InProgressList().size() == kZVDownloadHandOff; },
                                          kLongWaitMs));
    const std::vector<ZVDownName> need = rig.manager->NeedList();
    const std::vector<ZVDownName> in_progress = rig.manager->InProgressList();
    EXPECT_LE(need.size(), kZVDownloadQueued);
    EXPECT_TRUE(rig.manager->DoneList().empty());
    // The page named last is with the downloader or next to go.
    const std::string last = QueuedPage(kDocuments, 999, 1);
    const bool last_first =
        (!need.empty() && need.front().name == last) ||
        std::any_of(in_progress.begin(), in_progress.end(), [&](const ZVDownName& n) { return n.name == last; });
    EXPECT_TRUE(last_first);
    // Newest first, one page a document: the page named.
    for (size_t i = 0; i < need.size(); ++i) {
      SCOPED_TRACE(need[i].name);
      int count = 0;
      int page = 0;
      ASSERT_TRUE(ZVDownload_ParsePageName(need[i].name, &count, &page));
      EXPECT_EQ(page, 1);
      if (i > 0) {
        EXPECT_GT(DocumentOf(need[i - 1].name), DocumentOf(need[i].name));
      }
    }
    const ZVDownloadCounts c = rig.manager->Counts();
    EXPECT_EQ(c.requests, static_cast<uint64_t>(kDocuments));
    EXPECT_EQ(c.applied + c.requests_dropped + c.folded, static_cast<uint64_t>(kDocuments));
    EXPECT_LE(c.most_queued, kZVDownloadQueued);
    EXPECT_LE(c.most_in_progress, kZVDownloadHandOff);
    EXPECT_EQ(c.handed, kZVDownloadHandOff);
    if (r.held) {
      // Behind, the manager took up the newest requests only.
      EXPECT_EQ(c.requests_dropped, static_cast<uint64_t>(kDocuments) - kZVDownloadRequests);
      std::vector<std::string> names;
      for (const auto& n : in_progress) names.push_back(n.name);
      // Documents 1000 and 999 went to the downloader. Since the in-progress list was already
      // waited to reach kZVDownloadHandOff, this row also requires that bound to be two.
      EXPECT_EQ(names, (std::vector<std::string>{QueuedPage(kDocuments, 999, 1), QueuedPage(kDocuments - 1, 999, 1)}));
      ASSERT_EQ(need.size(), kZVDownloadRequests - kZVDownloadHandOff);
      EXPECT_EQ(need.front().name, QueuedPage(kDocuments - 2, 999, 1));
      EXPECT_EQ(need.back().name, QueuedPage(kDocuments - static_cast<int>(kZVDownloadRequests) + 1, 999, 1));
    }
    // Lines about the requests and the pages: a few, not one a page.
    size_t lines = 0;
    for (const std::string& line : log.Lines()) {
      lines += line.find("StartDownloadFile") != std::string::npos ||
               line.find("DownloadFile Add") != std::string::npos || line.find("DownloadNextFile") != std::string::npos;
    }
    // For 1000 requests, at most 250 log lines may mention requests or pages.
    EXPECT_LE(lines, static_cast<size_t>(kDocuments) / 4);
    // A reset forgets them all, and a request still waiting.
    rig.manager->Hold(true);
    rig.manager->StartDownloadFile(PageName(kDocuments + 1, 999, 1), 0);
    rig.manager->Reset(rig.sockets.get());
    rig.manager->Hold(false);
    ASSERT_TRUE(rig.WaitSettled());
    EXPECT_TRUE(rig.manager->NeedList().empty());
    EXPECT_TRUE(rig.manager->InProgressList().empty());
    EXPECT_TRUE(rig.manager->DoneList().empty());
  }
}

// What a page change costs does not grow with the documents and pages
// that came before it: the caller leaves a request in a few steps, and the
// manager's thread takes each up in a few more.
TEST(DocumentDownload, WorkPerPageChangeDoesNotGrowWithWhatCameBefore) {
  // caller_visits bounds the work done inside StartDownloadFile, and visits bounds the work done
  // by the manager's thread. Both must stay within a fixed multiple of the request count however
  // many came before.
  struct Row {
    const char* name;
    int documents;
    bool same_document;  // pages of one document instead of new ones
  };
  const Row rows[] = {
      {"ten new documents", 10, false},
      {"a hundred new documents", 100, false},
      {"two thousand new documents", 2000, false},
      {"two thousand pages of one document", 2000, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StalledRig rig;
    for (int i = 1; i <= r.documents; ++i) {
      // In the same-document row, the page cycles through the document: i = 1 gives page 2, i =
      // 998 gives page 999 and i = 999 gives page 1.
      rig.manager->StartDownloadFile(r.same_document ? PageName(3, 999, i % 999 + 1) : PageName(i, 999, 1), 0);
    }
    ASSERT_TRUE(rig.WaitSettled());
    const ZVDownloadCounts c = rig.manager->Counts();
    const uint64_t n = static_cast<uint64_t>(r.documents);
    EXPECT_EQ(c.requests, n);
    EXPECT_LE(c.caller_visits, 3 * n);
    EXPECT_LE(c.visits, 8 * n);
  }
}

TEST(DocumentDownload, RepeatsFoldAndTheNewestGoesFirst) {
  {
    // While the manager is held, 500 requests for one page collapse into one applied request and
    // 499 folded ones.
    SCOPED_TRACE("one page asked for 500 times while the manager is behind: taken up once");
    StalledRig rig;
    rig.manager->Hold(true);
    for (int i = 0; i < 500; ++i) rig.manager->StartDownloadFile(PageName(4, 999, 17), 0);
    rig.manager->Hold(false);
    ASSERT_TRUE(rig.WaitSettled());
    const ZVDownloadCounts c = rig.manager->Counts();
    EXPECT_EQ(c.folded, 499u);
    EXPECT_EQ(c.applied, 1u);
    EXPECT_EQ(Names(rig.manager->InProgressList()), (std::vector<std::string>{QueuedPage(4, 999, 17)}));
    EXPECT_TRUE(rig.manager->NeedList().empty());
  }
  {
    SCOPED_TRACE("pages of one document: the newest replaces the one still waiting");
    StalledRig rig;
    rig.manager->Hold(true);
    // Thirty pages of one document while held: each newer page replaces the waiting one, which
    // makes 29 folds. The plain file of type 2 is unaffected.
    for (int page = 1; page <= 30; ++page) rig.manager->StartDownloadFile(PageName(4, 999, page), 0);
    rig.manager->StartDownloadFile("x\\plain.bin", 2);
    rig.manager->Hold(false);
    ASSERT_TRUE(rig.WaitSettled());
    EXPECT_EQ(rig.manager->Counts().folded, 29u);
    std::vector<std::string> in_progress = Names(rig.manager->InProgressList());
    std::sort(in_progress.begin(), in_progress.end());
    EXPECT_EQ(in_progress, (std::vector<std::string>{QueuedPage(4, 999, 30), "/x/plain.bin"}));
  }
  {
    SCOPED_TRACE("asked for again while waiting: it goes next; while in progress: nothing changes");
    StalledRig rig;
    for (int d : {1, 2}) rig.manager->StartDownloadFile(PageName(d, 5, 1), 0);
    ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return rig.manager->InProgressList().size() == 2; }, kLongWaitMs));
    for (int d : {3, 4, 5}) {
      rig.manager->StartDownloadFile(PageName(d, 5, 1), 0);
      // Waits after each request so it is applied separately instead of folding into the next.
      ASSERT_TRUE(rig.WaitSettled());
    }
    EXPECT_EQ(Names(rig.manager->NeedList()),
              (std::vector<std::string>{QueuedPage(5, 5, 1), QueuedPage(4, 5, 1), QueuedPage(3, 5, 1)}));
    // Asking again for document 3, which is waiting, moves it to the front. Asking again for
    // document 1, which is in progress, changes no list. Both repeats end up in the already count
    // of 2.
    rig.manager->StartDownloadFile(PageName(3, 5, 1), 0);
    rig.manager->StartDownloadFile(PageName(1, 5, 1), 0);
    ASSERT_TRUE(rig.WaitSettled());
    EXPECT_EQ(Names(rig.manager->NeedList()),
              (std::vector<std::string>{QueuedPage(3, 5, 1), QueuedPage(5, 5, 1), QueuedPage(4, 5, 1)}));
    std::vector<std::string> in_progress = Names(rig.manager->InProgressList());
    std::sort(in_progress.begin(), in_progress.end());
    EXPECT_EQ(in_progress, (std::vector<std::string>{QueuedPage(1, 5, 1), QueuedPage(2, 5, 1)}));
    EXPECT_EQ(rig.manager->Counts().already, 2u);
  }
}

// The done list keeps the names done last; one done again moves to its end.
TEST(DocumentDownload, TheDoneListIsBounded) {
  // A file that holds only the marker counts as complete on disk. Such files are done without an
  // open or a callback, and the done list keeps only the newest kZVDownloadDoneKept names.
  Rig rig;
  constexpr int kFiles = static_cast<int>(kZVDownloadDoneKept) + 100;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = rig.folder + "k/" + std::to_string(i) + ".bin";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(kZVDownloadMarker, 8);
  }
  for (int i = 0; i < kFiles; ++i) {
    rig.manager->StartDownloadFile("k\\" + std::to_string(i) + ".bin", 0);
    // In steps the manager keeps up with: none of them is dropped waiting.
    if (i % 32 == 31) {
      ASSERT_TRUE(rig.WaitSettled());
    }
  }
  ASSERT_TRUE(rig.WaitSettled());
  // File 5 has been pushed off the done list. It is still complete on disk, so it is done again
  // and re-enters at the end.
  rig.manager->StartDownloadFile("k\\5.bin", 0);  // gone from the list: on disk, so done again
  ASSERT_TRUE(rig.WaitSettled());
  // File 200 is still on the list, so it moves to the end instead of being listed twice.
  rig.manager->StartDownloadFile("k\\200.bin", 0);  // on the list: moves to its end
  ASSERT_TRUE(rig.WaitSettled());
  const std::vector<std::string> done = Names(rig.manager->DoneList());
  ASSERT_EQ(done.size(), kZVDownloadDoneKept);
  EXPECT_EQ(done[done.size() - 2], "/k/5.bin");
  EXPECT_EQ(done.back(), "/k/200.bin");
  auto listed = [&](int i) { return std::count(done.begin(), done.end(), "/k/" + std::to_string(i) + ".bin"); };
  // Taken up 32 at a time: the first 32 went (but the one done again), the
  // last 32 stayed.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(listed(i), i == 5 ? 1 : 0) << i;
  for (int i = kFiles - 32; i < kFiles; ++i) EXPECT_EQ(listed(i), 1) << i;
  // Each of the kFiles names was found on disk once, plus one more each for the two repeat
  // requests.
  EXPECT_EQ(rig.manager->Counts().found_on_disk, static_cast<uint64_t>(kFiles) + 2);
  EXPECT_EQ(rig.store.Opens(), 0);
  EXPECT_EQ(rig.done.Count(), 0u);
}

}  // namespace
