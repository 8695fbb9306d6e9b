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

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> WithMarker(std::vector<uint8_t> bytes) {
  bytes.insert(bytes.end(), kZVDownloadMarker, kZVDownloadMarker + 8);
  return bytes;
}

std::vector<std::string> Names(const std::vector<ZVDownName>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.name);
  return out;
}

ZVDownloadTimings Quick() {
  ZVDownloadTimings t;
  t.connect_retry_ms = 20;
  t.busy_sleep_ms = 5;
  t.empty_read_sleep_ms = 5;
  return t;
}

// The file-done callbacks.
struct Done {
  static void Callback(const char* local_path, void* user, uint32_t type, const char* text) {
    auto* self = static_cast<Done*>(user);
    std::scoped_lock lock(self->mutex);
    self->paths.push_back(local_path);
    self->types.push_back(type);
    self->texts_empty &= text != nullptr && text[0] == '\0';
  }
  static void Progress(const ZVFileProgress* p, void* user) {
    auto* self = static_cast<Done*>(user);
    std::scoped_lock lock(self->mutex);
    self->last_progress = *p;
    ++self->progress_calls;
  }
  size_t Count() {
    std::scoped_lock lock(mutex);
    return paths.size();
  }
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<uint32_t> types;
  bool texts_empty = true;
  ZVFileProgress last_progress;
  int progress_calls = 0;
};

struct Rig {
  Rig() : store(&server), record(Record(1, server.port())) {
    list.Add(&record, 0);
    folder = dir.Sub("download") + "/";
    manager = std::make_unique<ZVMtDownloadFile>(sockets.get(), folder.c_str());
    manager->SetCallback(&Done::Callback, &done);
    manager->SetProgressCallback(&Done::Progress, &done);
    manager->SetFileSrvList(&list);
    manager->Downloader()->SetTimings(Quick());
  }
  ~Rig() { manager.reset(); }
  // Every listed name finished (done list) and the thread at rest.
  bool WaitDone(size_t n) {
    return FakeFileServer::WaitUntil([&] {
      return manager->DoneList().size() >= n && manager->InProgressList().empty() && !manager->Downloader()->Running();
    });
  }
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
    EXPECT_EQ(ZVDownload_ParsePageName(r.queued, &count, &index), r.page);
    if (r.page) {
      EXPECT_EQ(count, r.count);
      EXPECT_EQ(index, r.index);
    }
  }
}

TEST(DocumentDownload, EveryPageOfADocumentArrivesComplete) {
  Rig rig;
  ZvLogCapture log;
  rig.store.SetPageSize(50000);
  for (int i = 1; i <= 3; ++i) {
    rig.store.Put("1/temp/5/5_3_" + std::to_string(i) + ".jpg", FakeFileStore::PageBytes(i, 3, 50000));
  }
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
    EXPECT_EQ(rig.done.last_progress.bytes_done, 50000);
    EXPECT_EQ(rig.done.last_progress.bytes_total, 50000);
    EXPECT_EQ(rig.done.last_progress.pages_total, 3);
    EXPECT_EQ(rig.done.last_progress.pages_done, 2);
  }
  // New folders are 0700.
  for (const char* sub : {"1", "1/temp", "1/temp/5"}) {
    SCOPED_TRACE(sub);
    struct stat st {};
    ASSERT_EQ(::stat((rig.folder + sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(log.Contains("Open DownloadFile OK Len[50000]"));
  EXPECT_TRUE(log.Contains("complete 50000  total: 50000 Read:"));
  // Asked again: in the done list and complete on disk, so nothing moves.
  const int opens = rig.store.Opens();
  rig.manager->StartDownloadFile("1\\temp\\5\\5_3_2.jpg", 4);
  EXPECT_TRUE(rig.manager->NeedList().empty());
  EXPECT_TRUE(rig.manager->InProgressList().empty());
  EXPECT_EQ(rig.manager->DoneList().size(), 6u);
  EXPECT_EQ(rig.store.Opens(), opens);
  EXPECT_EQ(rig.done.Count(), 3u);
}

// The uploader's own round trip: a document goes up, is converted, and
// its finished name (page 1) brings every page down, as the SDK core does
// with file type 4 when an upload reports done.
TEST(DocumentDownload, UploadedDocumentComesBackAsEveryPage) {
  Rig rig;
  rig.store.SetPages(5, 1);
  rig.store.SetPageSize(70000);
  const std::string source = rig.dir.Sub("deck.pdf");
  const std::vector<uint8_t> document = Bytes(2 * 1024 * 1024 + 5, 30);
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(document.data()), static_cast<std::streamsize>(document.size()));
  struct Uploaded {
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
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return !upload.Running() && rig.done.Count() == 5; }));
  ASSERT_TRUE(rig.WaitDone(5));
  std::vector<std::string> pages;
  for (const auto& e : fs::recursive_directory_iterator(rig.folder)) {
    if (e.is_regular_file()) pages.push_back(e.path().filename());
  }
  std::sort(pages.begin(), pages.end());
  ASSERT_EQ(pages.size(), 5u);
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
    const uint64_t step = offsets[i] - offsets[i - 1];
    EXPECT_TRUE(step == 9216 || step == 0);
    repeats += step == 0 ? 1 : 0;
  }
  EXPECT_LE(repeats, 1);
}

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
  EXPECT_FALSE(fs::exists(rig.dir.path() / "x"));
}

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
  rig.manager->StartDownloadFile("o\\f.bin", 0);
  ASSERT_TRUE(rig.WaitDone(2));
  EXPECT_EQ(ReadAll(rig.folder + "o/f.bin"), WithMarker(Bytes(20000, 17)));
}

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

TEST(DocumentDownload, NoServerNotifiesAndStopEndsTheRetries) {
  Rig rig;
  CZOvaPtrArray_C empty;
  rig.manager->SetFileSrvList(&empty);
  rig.manager->Downloader()->SetTimings(Quick());
  ZvLogCapture log;
  rig.manager->StartDownloadFile("q\\f.bin", 0);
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

}  // namespace
