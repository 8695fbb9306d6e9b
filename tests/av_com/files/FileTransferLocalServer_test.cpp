// The connection, the upload and the download against the local file
// server of server/fileserver, end to end on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeFileServer.h"
#include "TransferTestSupport.h"
#include "ZvTempDir.h"
#include "av_com/files/CZVCntFileSrv_C.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVDownloadPath.h"
#include "av_com/files/ZVMtDownloadFile.h"
#include "server/fileserver/ZVFileServer.h"

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file yields an empty vector, which the tests' non-empty checks catch.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Missing parent directories are created first; write errors are not checked.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each downloaded file is expected to equal the served bytes followed by the first 8 bytes of
// kZVDownloadMarker.
std::vector<uint8_t> WithMarker(std::vector<uint8_t> bytes) {
  bytes.insert(bytes.end(), kZVDownloadMarker, kZVDownloadMarker + 8);
  return bytes;
}

struct Done {
  // Records every call's path, whatever its type or text, so Count is the number of callbacks from
  // any thread.
  static void Callback(const char* local_path, void* user, uint32_t type, const char* text) {
    auto* self = static_cast<Done*>(user);
    std::scoped_lock lock(self->mutex);
    self->paths.push_back(local_path);
  }
  size_t Count() {
    std::scoped_lock lock(mutex);
    return paths.size();
  }
  std::mutex mutex;
  std::vector<std::string> paths;
};

struct Rig {
  // storage_dir is always replaced with the temp directory, whatever the caller passed.
  explicit Rig(ZVFileServerOptions options = {}) {
    options.storage_dir = dir.Sub("storage");
    started = server.Start(options);
    std::memset(&record, 0, sizeof(record));
    record.dwServerID = 1;
    // The list holds one record: server id 1, on loopback, at the port Port(0) returns.
    record.wPort = server.Port(0);
    record.llAddress1 = inet_addr("127.0.0.1");
    list.Add(&record, 0);
    // The trailing slash lets the tests use folder as a plain prefix, as in folder +
    // "7/temp/f.bin".
    folder = dir.Sub("download") + "/";
    downloads = std::make_unique<ZVMtDownloadFile>(sockets.get(), folder.c_str());
    downloads->SetCallback(&Done::Callback, &done);
    downloads->SetFileSrvList(&list);
  }
  ~Rig() {
    // The downloader goes first, before the server stops and before the done and list members it
    // points to are destroyed.
    downloads.reset();
    server.Stop();
  }
  bool WaitDone(size_t n) {
    // Finished means at least n items are done, none are in progress and the downloader is idle,
    // checked within the default 15 s.
    return FakeFileServer::WaitUntil([&] {
      return downloads->DoneList().size() >= n && downloads->InProgressList().empty() &&
             !downloads->Downloader()->Running();
    });
  }
  ZvTempDir dir;
  ZVFileServer server;
  bool started = false;
  ZVComPtr<IZVSocketManagerInterface> sockets = MakeManager();
  ZV_FILESRVINFO record;
  CZOvaPtrArray_C list;
  std::string folder;
  Done done;
  std::unique_ptr<ZVMtDownloadFile> downloads;
};

TEST(FileTransferLocalServer, LoginKeepAliveAndLogout) {
  ZVFileServerOptions options;
  options.keepalive_interval_ms = 0;  // the client keeps at least 1 s
  Rig rig(options);
  ASSERT_TRUE(rig.started);
  CZVCntFileSrv_C connection(rig.sockets.get());
  ASSERT_EQ(connection.ConnectFileServer(&rig.list, nullptr, nullptr, 0, 0, -1), 1);
  EXPECT_EQ(connection.KeepAliveInterval(), 1000u);
  EXPECT_NE(connection.GetSessionID(), 0u);
  EXPECT_TRUE(FakeFileServer::WaitUntil([&] { return rig.server.LoggedInCount() == 1; }));
  // At the 1 s interval, two keep-alives should arrive well inside the default wait.
  EXPECT_TRUE(FakeFileServer::WaitUntil([&] { return rig.server.CommandCount(zvfs::Cmd::kKeepAlive) >= 2; }));
  connection.Disconnect();
  EXPECT_TRUE(FakeFileServer::WaitUntil([&] { return rig.server.CommandCount(zvfs::Cmd::kLogout) == 1; }));
  EXPECT_TRUE(FakeFileServer::WaitUntil([&] { return rig.server.LoggedInCount() == 0; }));
}

TEST(FileTransferLocalServer, UploadedDocumentIsConvertedAndEveryPageComesBack) {
  ZVFileServerOptions options;
  options.convert_pages = 4;
  options.convert_delay_ms = 1500;  // the first poll (after 1 s) is answered "not yet"
  Rig rig(options);
  ASSERT_TRUE(rig.started);
  const std::vector<uint8_t> document = Bytes(3 * 1024 * 1024 + 11, 40);
  const std::string source = rig.dir.Sub("report.pdf");
  WriteAll(source, document);
  struct Uploaded {
    static void Callback(int32_t result, ZVUploadItem* item, void* user) {
      auto* rig = static_cast<Rig*>(user);
      // Each finished upload starts the download of its remote name straight from the upload
      // callback.
      if (result == kZVUploadDone && item != nullptr) rig->downloads->StartDownloadFile(item->remote_name, 4);
    }
  };
  CZVFileUpload upload(rig.sockets.get());
  upload.SetParam(1001, 321, 0, 0, &rig.list);
  upload.SetCallback(&Uploaded::Callback, &rig);
  upload.AddFile(source.c_str(), kZVUploadDocument, "Report", 0, 0);
  // Four completion callbacks are awaited, one per page, with a 60 s allowance for upload,
  // conversion and download.
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return !upload.Running() && rig.done.Count() == 4; }, 60000));
  ASSERT_TRUE(rig.WaitDone(4));
  // At least two convert polls are expected, because the first is answered "not yet".
  EXPECT_GE(rig.server.CommandCount(zvfs::Cmd::kConvert), 2);
  // The document on the server is the file sent; each page here is the
  // server's page plus the marker.
  std::vector<fs::path> pages;
  for (const auto& e : fs::recursive_directory_iterator(rig.folder)) {
    if (e.is_regular_file()) pages.push_back(fs::relative(e.path(), rig.folder));
  }
  std::sort(pages.begin(), pages.end());
  ASSERT_EQ(pages.size(), 4u);
  const fs::path storage = rig.server.StorageRoot();
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i].string());
    // Example: "report_4_2.jpg" gives "_4_2.jpg"; after sorting, index i holds page i+1 because
    // the names differ only in the last digit.
    EXPECT_EQ(pages[i].filename().string().substr(pages[i].filename().string().find('_')),
              "_4_" + std::to_string(i + 1) + ".jpg");
    const std::vector<uint8_t> served = ReadAll(storage / pages[i]);
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(ReadAll(rig.folder / pages[i]), WithMarker(served));
  }
  // The original is expected in the pages' directory, named after that directory; for a directory
  // "d" that is "d/d.pdf".
  const fs::path original = storage / pages[0].parent_path() / (pages[0].parent_path().filename().string() + ".pdf");
  EXPECT_EQ(ReadAll(original), document);
}

TEST(FileTransferLocalServer, BusyRedirectAndDroppedLink) {
  struct Row {
    const char* name;
    std::function<void(ZVFileServer&)> setup;
    // A lower bound on the opens the server sees; for example, three busy answers plus the open
    // that succeeds give 4.
    int min_opens;
  };
  const Row rows[] = {
      {"busy three times", [](ZVFileServer& s) { s.SetBusyOpens(3); }, 4},
      {"redirected to the second instance", [](ZVFileServer& s) { s.SetRedirectOpens(true); }, 2},
      {"the link drops at the third read", [](ZVFileServer& s) { s.DropOn(zvfs::Cmd::kRead, 3); }, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh rig per row keeps counters and switches from carrying over into the next row.
    Rig rig;
    ASSERT_TRUE(rig.started);
    // Short sleeps keep the busy retries and the reconnects quick.
    rig.downloads->Downloader()->SetTimings([] {
      ZVDownloadTimings t;
      t.busy_sleep_ms = 5;
      t.connect_retry_ms = 20;
      return t;
    }());
    const std::vector<uint8_t> data = Bytes(150000, 41);
    WriteAll(fs::path(rig.server.StorageRoot()) / "7/temp/f.bin", data);
    r.setup(rig.server);
    // The remote name uses backslashes, while the local copy is checked under the same path with
    // '/'.
    rig.downloads->StartDownloadFile("7\\temp\\f.bin", 0);
    ASSERT_TRUE(rig.WaitDone(1));
    EXPECT_EQ(ReadAll(rig.folder + "7/temp/f.bin"), WithMarker(data));
    EXPECT_GE(rig.server.CommandCount(zvfs::Cmd::kOpen), r.min_opens);
    // Exactly one callback despite the retries, the redirect or the reconnect.
    EXPECT_EQ(rig.done.Count(), 1u);
  }
}

}  // namespace
