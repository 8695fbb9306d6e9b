// Under Xvfb: the chair's document page reaches the attendee through the
// local meeting server and the local file server.  Alice (a core record,
// the chair and speaker, with a page view of her own) uploads a document
// through her record's uploader; the file server converts it.  She shows
// its first page before the room hears of the pages; Bob's SDK object on
// the Qt view factory downloads the page and his page view shows the
// picture the file server made.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EWBDocumentSupport.h"
#include "FakeVideoRender.h"
#include "MediaRoomSupport.h"
#include "VideoRoomSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "server/fileserver/ZVFileServer.h"
#include "server/fileserver/ZVPageConverter.h"

namespace fs = std::filesystem;

namespace {

using videoroom::kAlice;
using videoroom::kLobby;
constexpr uint32_t kPages = 2;
constexpr int kWaitMs = 20000;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The share of pixels of shot that differ from page by more than a JPEG
// and a scaling could make them differ.
double Mismatch(const QImage& shot, const QImage& page) {
  if (shot.size() != page.size()) return 1.0;
  int bad = 0;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      bad += std::abs(qGray(shot.pixel(x, y)) - qGray(page.pixel(x, y))) > 48;
    }
  }
  return static_cast<double>(bad) / (page.width() * page.height());
}

TEST(EWBFilesTwoClients, TheChairsPageIsDownloadedAndDrawnAtTheAttendee) {
  ZvLogCapture log;
  ProgramDir program;
  ZvTempDir storage;
  ZVFileServer files;
  ZVFileServerOptions file_options;
  file_options.storage_dir = storage.Sub("files");
  file_options.convert_pages = kPages;
  ASSERT_TRUE(files.Start(file_options));
  ZVMeetingServer server;
  ZVMeetingServerOptions meeting;
  meeting.fixture.file_servers = {{1, "127.0.0.1", files.Port(0)}};
  ASSERT_TRUE(server.Start(meeting));
  ZVQtViewFactory views;
  {
    MediaRoomBob<> bob(server);
    ASSERT_TRUE(bob.Enter(&views, kLobby));
    ZVEWBView* bob_view = bob.sdk.EWBViewCreate();
    ASSERT_NE(bob_view, nullptr);
    // The page's own size: its picture fills the view.
    bob.sdk.EWBViewSetFrame(ZVRect{0, 0, ZVPageConverter::kWidth, ZVPageConverter::kHeight});
    auto* bob_widget = static_cast<QWidget*>(bob_view->NativeView());
    bob_widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bob_widget, kWaitMs));

    videoroom::Member alice;
    ASSERT_NO_FATAL_FAILURE(videoroom::VideoRoomEnter(server, alice, "alice", "alice123", FakeVideoRender::Row()));
    ASSERT_TRUE(bob.Sees(kAlice));
    ASSERT_TRUE(ZvWaitUntil([&] { return videoroom::VideoRoomLists(alice.g.get(), videoroom::kBob); }, 60000));
    ZVUploadTimings timings;
    timings.convert_sleep_ms = 50;
    timings.convert_silence_ms = 120000;  // outlasts the held answers
    alice.g->uploader->SetTimings(timings);

    // The conversion answers are held until Bob's view is on the page.
    ewbdoc::UploadHeldReport(files, alice);
    ASSERT_TRUE(bob.Pump([&] { return files.CommandCount(zvfs::Cmd::kConvert) > 0; }));
    const std::string id = ewbdoc::StoredDocumentId(files);
    ASSERT_FALSE(id.empty());
    const std::string base = "101/temp/" + id + "/" + id + "_" + std::to_string(kPages);

    ZVQtViewFactory alice_views;
    ZVEWBView alice_view(alice_views, ZVRect{0, 0, 400, 300}, alice.g.get());
    ewbdoc::MakeSpeaker(alice.g.get());
    I_GraphDraw shown = ewbdoc::FirstPageRecord(id, kPages);
    alice_view.GraphDraw(&shown);
    alice_view.SetPage(0);
    ASSERT_TRUE(bob.Pump([&] { return bob_view->CurDir() == shown.document_id && bob_view->CurPage() == 0; }));

    // The pages are announced; Bob's view draws page 1 as the file server
    // made it once its download is reported.
    files.SetSilent(zvfs::Cmd::kConvert, false);
    const fs::path page_file = fs::path(files.StorageRoot()) / (base + "_1.jpg");
    QImage page;
    ASSERT_TRUE(bob.Pump([&] {
      const std::vector<uint8_t> bytes = ReadAll(page_file);
      return !bytes.empty() && page.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPG");
    }));
    ASSERT_EQ(page.width(), ZVPageConverter::kWidth);
    double mismatch = 1.0;
    const bool drawn = bob.Pump([&] {
      mismatch = Mismatch(bob_widget->grab().toImage(), page);
      return mismatch < 0.03;
    });
    ZvSaveScreenshot(*bob_widget, "EWBFilesTwoClients_TheChairsPageIsDownloadedAndDrawnAtTheAttendee");
    EXPECT_TRUE(drawn) << "share of pixels unlike the page: " << mismatch;
    const std::string at_bob = (fs::path(bob.sdk.Global()->temp_dir) / (base + "_1.jpg")).string();
    EXPECT_TRUE(log.Contains("EWB ShowImage File[" + at_bob + "]"));
  }
  server.Stop();
  files.Stop();
  SZVProtocolAM_SetLoginKey(nullptr, 0);
}

}  // namespace
