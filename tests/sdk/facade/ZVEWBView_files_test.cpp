// The whiteboard's document pages between two members of the local meeting
// server and the local file server: the chair Alice (a core record with a
// page view of her own on a headless factory) uploads a document through
// her record's uploader; the file server turns it into pages, and the room
// is told.  As speaker she shows its first page and turns to the next;
// Bob's SDK object downloads the pages into his temporary folder and his
// page view shows each page file once the page and the file are both there
// (the headless factory records the files it was asked to show).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ComHelperTestHooks.h"
#include "EWBDocumentSupport.h"
#include "FakeVideoRender.h"
#include "MediaRoomSupport.h"
#include "VideoRoomSupport.h"
#include "ZvLogCapture.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVDownloadPath.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "server/fileserver/ZVFileServer.h"

namespace fs = std::filesystem;

namespace {

using videoroom::kAlice;
using videoroom::kLobby;
constexpr uint32_t kPages = 3;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The clock's offset: a document's id is the uploader's tick count, and
// half of the time that is above 2^31.
class EWBFilesOnServers : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ZVTime_SetTickOffset(GetParam());
    ZVFileServerOptions files;
    files.storage_dir = storage_.Sub("files");
    files.convert_pages = kPages;
    ASSERT_TRUE(files_.Start(files));
    ZVMeetingServerOptions meeting;
    meeting.fixture.file_servers = {{1, "127.0.0.1", files_.Port(0)}};
    ASSERT_TRUE(server_.Start(meeting));
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    bob_.reset();
    server_.Stop();
    files_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
    ZVTime_SetTickOffset(0);
  }
  // Whether Bob's view was handed this page file and the file is the
  // stored page, whole (a downloaded file ends with the completion marker).
  bool BobShows(const fs::path& file, const std::vector<uint8_t>& page) {
    const std::vector<std::string> shown = views_.ImageFiles();
    if (std::find(shown.begin(), shown.end(), file.string()) == shown.end()) return false;
    std::vector<uint8_t> whole = page;
    whole.insert(whole.end(), kZVDownloadMarker, kZVDownloadMarker + sizeof kZVDownloadMarker);
    return ReadAll(file) == whole;
  }

  ZvLogCapture log_;
  ProgramDir program_;
  ZvTempDir storage_;
  ZVFileServer files_;
  ZVMeetingServer server_;
  ZVHeadlessViewFactory views_{FakeVideoRender::Row()};
  std::unique_ptr<MediaRoomBob<>> bob_ = std::make_unique<MediaRoomBob<>>(server_);
};

TEST_P(EWBFilesOnServers, TheChairsDocumentPageIsDownloadedAndShownAtTheAttendee) {
  ASSERT_TRUE(bob_->Enter(&views_, kLobby));
  ZVEWBView* bob_view = bob_->sdk.EWBViewCreate();
  ASSERT_NE(bob_view, nullptr);
  videoroom::Member alice;
  ASSERT_NO_FATAL_FAILURE(videoroom::VideoRoomEnter(server_, alice, "alice", "alice123", FakeVideoRender::Row()));
  ASSERT_TRUE(bob_->Sees(kAlice));
  ASSERT_TRUE(ZvWaitUntil([&] { return videoroom::VideoRoomLists(alice.g.get(), videoroom::kBob); }, 60000));
  ZVUploadTimings timings;
  timings.convert_sleep_ms = 50;
  timings.convert_silence_ms = 120000;  // outlasts the held answers below
  alice.g->uploader->SetTimings(timings);

  // Alice's document goes up.  The file server holds its answers to the
  // conversion polls, so the room hears of the pages only when the test
  // lets it: the page is shown before any member has its file.  Bob's main
  // queue runs throughout, as his downloads report there.
  ewbdoc::UploadHeldReport(files_, alice);
  ASSERT_TRUE(bob_->Pump([&] { return files_.CommandCount(zvfs::Cmd::kConvert) > 0; }));
  const std::string id = ewbdoc::StoredDocumentId(files_);
  ASSERT_FALSE(id.empty());
  const std::string base = "101/temp/" + id + "/" + id + "_" + std::to_string(kPages);

  // The chair shows the document's first page as speaker: her page view
  // sends it to the room, under the page's name there.
  ZVHeadlessViewFactory alice_views;
  ZVEWBView alice_view(alice_views, ZVRect{0, 0, 800, 600}, alice.g.get());
  ewbdoc::MakeSpeaker(alice.g.get());
  I_GraphDraw shown = ewbdoc::FirstPageRecord(id, kPages);
  alice_view.GraphDraw(&shown);
  alice_view.SetPage(0);

  // Bob's view is on the page, without its file yet.
  ASSERT_TRUE(bob_->Pump([&] { return bob_view->CurDir() == shown.document_id && bob_view->CurPage() == 0; }));
  EXPECT_EQ(bob_view->PageCount(), static_cast<int32_t>(kPages));
  EXPECT_TRUE(views_.ImageFiles().empty());

  // The pages are announced: Bob's downloader fetches them into his
  // temporary folder, and his view shows the first one as its download is
  // reported; the second is shown when Alice turns to it.  Each file holds
  // the page's bytes as the file server made them.
  files_.SetSilent(zvfs::Cmd::kConvert, false);
  const fs::path bob_temp = fs::path(bob_->sdk.Global()->temp_dir);
  for (int32_t page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    const std::string name = base + "_" + std::to_string(page + 1) + ".jpg";
    const fs::path file = bob_temp / name;
    std::vector<uint8_t> stored;
    ASSERT_TRUE(bob_->Pump([&] {
      stored = ReadAll(fs::path(files_.StorageRoot()) / name);
      return !stored.empty() && BobShows(file, stored);
    }));
    const fs::path inside = fs::weakly_canonical(file).lexically_relative(fs::weakly_canonical(bob_temp));
    EXPECT_FALSE(inside.empty());
    EXPECT_NE(*inside.begin(), "..");
    if (page == 0) {
      // Shown on its download's report: the page was already turned to.
      EXPECT_TRUE(log_.Contains("EWB ShowImage File[" + file.string() + "]"));
    }
    alice_view.PageDown();
    ASSERT_TRUE(bob_->Pump([&] { return bob_view->CurPage() == page + 1; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Ids, EWBFilesOnServers, ::testing::Values(0u, 0x80000000u),
                         [](const ::testing::TestParamInfo<uint32_t>& row) {
                           return row.param == 0 ? std::string("TickFromBoot") : std::string("TickAbove2To31");
                         });

}  // namespace
