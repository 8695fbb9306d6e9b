// The file server against the project's own file-transfer client: a
// document uploaded with the uploader is converted, and the downloader
// brings every page back; downloads follow the server's busy answers and
// its redirect to the second instance.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "ZvTempDir.h"
#include "av_com/files/CZVFileDownload_C.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVDownloadPath.h"
#include "av_com/files/ZVMtDownloadFile.h"
#include "av_com/net/IZVSocketManagerInterface.h"
#include "server/fileserver/ZVFileServer.h"
#include "server/fileserver/ZVPageConverter.h"

namespace {

namespace fs = std::filesystem;

// Polls every 10 ms for up to 15 s, then checks once more after the deadline so a condition met at
// the very end still counts.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A file that cannot be opened reads as an empty string, so a missing download fails the
// comparison rather than the test run.
std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every downloaded file is expected to end with the 8 bytes of kZVDownloadMarker after its
// content.
std::string WithMarker(std::string bytes) { return bytes + std::string(kZVDownloadMarker, 8); }

// The downloader calls Done through a plain function pointer with this object as user data; the
// mutex guards the vectors against Count running on the test thread at the same time.
struct Arrivals {
  static void Done(const char* local_path, void* user, uint32_t type, const char*) {
    auto* self = static_cast<Arrivals*>(user);
    std::scoped_lock lock(self->mutex);
    self->paths.push_back(local_path);
    self->types.push_back(type);
  }
  size_t Count() {
    std::scoped_lock lock(mutex);
    return paths.size();
  }
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<uint32_t> types;
};

// Records every result code in order, and the remote name only from a result that reports the
// upload as done.
struct Uploads {
  static void Result(int32_t result, ZVUploadItem* item, void* user) {
    auto* self = static_cast<Uploads*>(user);
    std::scoped_lock lock(self->mutex);
    self->results.push_back(result);
    if (result == kZVUploadDone && item != nullptr) self->remote_name = item->remote_name;
  }
  std::mutex mutex;
  std::vector<int32_t> results;
  std::string remote_name;
};

class FileServerWithClient : public ::testing::Test {
 protected:
  // The server stores under a temporary folder; list_ holds a pointer to record_, which points at
  // instance 0's port, so both must stay alive as long as downloads_. folder_ ends in a slash
  // because relative paths are appended to it directly.
  void SetUp() override {
    ZVFileServerOptions options;
    options.storage_dir = tmp_.Sub("store");
    ASSERT_TRUE(server_.Start(options));
    void* out = nullptr;
    CZVSocketManager_C_CreateInstance(nullptr, CLSID_ZVSocketManager, &out);
    sockets_ = ZVComPtr<IZVSocketManagerInterface>::Adopt(static_cast<IZVSocketManagerInterface*>(out));
    ASSERT_TRUE(sockets_);
    std::memset(&record_, 0, sizeof record_);
    record_.dwServerID = 1;
    record_.llAddress1 = inet_addr("127.0.0.1");
    record_.wPort = server_.Port(0);
    list_.Add(&record_, 0);
    folder_ = tmp_.Sub("download") + "/";
    downloads_ = std::make_unique<ZVMtDownloadFile>(sockets_.get(), folder_.c_str());
    downloads_->SetCallback(&Arrivals::Done, &arrivals_);
    downloads_->SetFileSrvList(&list_);
    // Short retry and sleep times keep the busy and connect retries within WaitUntil's 15 s.
    ZVDownloadTimings t;
    t.connect_retry_ms = 20;
    t.busy_sleep_ms = 5;
    t.empty_read_sleep_ms = 5;
    downloads_->Downloader()->SetTimings(t);
  }
  // The downloader is destroyed before the server is stopped, the reverse of the order SetUp built
  // them in.
  void TearDown() override {
    downloads_.reset();
    server_.Stop();
  }

  // At rest means at least done files finished, none in progress and the downloader thread no
  // longer running.
  bool DownloadsAtRest(size_t done) {
    return WaitUntil([&] {
      return downloads_->DoneList().size() >= done && downloads_->InProgressList().empty() &&
             !downloads_->Downloader()->Running();
    });
  }

  ZvTempDir tmp_;
  ZVFileServer server_;
  ZVComPtr<IZVSocketManagerInterface> sockets_;
  ZV_FILESRVINFO record_;
  CZOvaPtrArray_C list_;
  std::string folder_;
  Arrivals arrivals_;
  std::unique_ptr<ZVMtDownloadFile> downloads_;
};

TEST_F(FileServerWithClient, UploadedDocumentComesBackAsEveryPage) {
  const std::string source = tmp_.Sub("deck.txt");
  // Four parts split by form feeds; the checks below expect the conversion to give four pages.
  std::ofstream(source, std::ios::binary) << "one\ftwo\fthree\ffour";
  Uploads uploads;
  CZVFileUpload upload(sockets_.get());
  ZVUploadTimings t;
  t.connect_retry_ms = 20;
  t.convert_sleep_ms = 10;
  upload.SetTimings(t);
  upload.SetParam(1001, 88, 0, 0, &list_);
  upload.SetCallback(&Uploads::Result, &uploads);
  upload.AddFile(source.c_str(), kZVUploadDocument, nullptr, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !upload.Running(); }));
  std::string remote;
  {
    std::scoped_lock lock(uploads.mutex);
    // A document upload reports creation and then completion, and nothing else.
    EXPECT_EQ(uploads.results, (std::vector<int32_t>{kZVUploadCreated, kZVUploadDone}));
    remote = uploads.remote_name;
  }
  // "88\temp\T\T_4_1.jpg": the name of page 1 after the conversion.
  ASSERT_GT(remote.size(), 12u);
  EXPECT_EQ(remote.substr(0, 8), "88\\temp\\");
  EXPECT_EQ(remote.substr(remote.size() - 8), "_4_1.jpg");
  // From "88\temp\T\T_4_1.jpg", rfind('_') points at "_1.jpg"; two more characters drop "_4",
  // leaving "88\temp\T\T", which gets ".txt", and the backslashes become slashes for the local
  // store.
  std::string document = remote.substr(0, remote.rfind('_') - 2) + ".txt";
  for (char& c : document) c = c == '\\' ? '/' : c;
  EXPECT_EQ(ReadWhole(tmp_.Sub("store") + "/" + document), "one\ftwo\fthree\ffour");

  // The 4 asks for every page of the converted document, and each page arrives as its own file.
  downloads_->StartDownloadFile(remote, 4);
  ASSERT_TRUE(DownloadsAtRest(4));
  ASSERT_EQ(arrivals_.Count(), 4u);
  std::string relative;
  ASSERT_TRUE(ZVDownload_RelativePath(remote, &relative));
  // Page i's local file is stem + i + ".jpg", derived from page 1's relative path.
  const std::string stem = relative.substr(0, relative.size() - 5);  // without "1.jpg"
  for (uint32_t i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    // The expected bytes are rendered again here, so the check compares the page's content and not
    // only its name.
    const std::vector<uint8_t> page = ZVPageConverter::RenderPage(i, 4);
    EXPECT_EQ(ReadWhole(folder_ + stem + std::to_string(i) + ".jpg"),
              WithMarker(std::string(page.begin(), page.end())));
  }
  // One open per page shows that no page was fetched twice.
  EXPECT_EQ(server_.CommandCount(zvfs::Cmd::kOpen), 4);
  EXPECT_GE(server_.CommandCount(zvfs::Cmd::kConvert), 1);
}

TEST_F(FileServerWithClient, DownloadsFollowBusyAnswersAndTheRedirect) {
  std::string content(30000, 0);
  // Multiplying by 7 and truncating to char gives a repeating but non-uniform pattern, so a wrong
  // offset shows in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  fs::create_directories(tmp_.Sub("store") + "/5/temp");
  std::ofstream(tmp_.Sub("store") + "/5/temp/busy.bin", std::ios::binary) << content;
  std::ofstream(tmp_.Sub("store") + "/5/temp/moved.bin", std::ios::binary) << content.substr(0, 999);

  // Three opens are answered busy and the fourth succeeds, which is why instance 0 counts four
  // opens.
  server_.SetBusyOpens(3);
  downloads_->StartDownloadFile("5\\temp\\busy.bin", 0);
  ASSERT_TRUE(DownloadsAtRest(1));
  EXPECT_EQ(ReadWhole(folder_ + "5/temp/busy.bin"), WithMarker(content));
  EXPECT_EQ(server_.CommandCount(zvfs::Cmd::kOpen, 0), 4);

  // The open is now redirected to the second instance, which gets exactly one open and serves the
  // first 999 bytes.
  server_.SetRedirectOpens(true);
  downloads_->StartDownloadFile("5\\temp\\moved.bin", 0);
  ASSERT_TRUE(DownloadsAtRest(2));
  EXPECT_EQ(ReadWhole(folder_ + "5/temp/moved.bin"), WithMarker(content.substr(0, 999)));
  EXPECT_EQ(server_.CommandCount(zvfs::Cmd::kOpen, 1), 1);
  // One arrival per finished download: the busy file and the redirected one.
  EXPECT_EQ(arrivals_.Count(), 2u);
}

}  // namespace
