// Under Xvfb: two members of the local meeting server show the same
// document page, and a stroke drawn on one appears on the other.  Bob is
// the SDK object with the Qt view factory; Alice a core record with a page
// view of her own on the Qt factory, and the speaker.  Both have the pages
// in their temporary folders, as the file server's download leaves them
// (the download itself is the file server's part).  Alice turns to page 2:
// Bob's page view shows its picture; her red stroke over it is drawn in
// Bob's overlay at half alpha.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeVideoRender.h"
#include "MediaRoomSupport.h"
#include "VideoRoomSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/qt/ZVEWBGraphsView.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"

namespace {

using videoroom::kAlice;
using videoroom::kLobby;
constexpr uint32_t kDocument = 7;
constexpr int kWaitMs = 20000;

// Pages 1 (blue) and 2 (yellow) of the Lobby's document "doc", 200 x 150
// pixels, in a temporary folder.
void WritePages(const std::string& temp) {
  std::filesystem::create_directories(temp + "101");
  const Qt::GlobalColor colours[] = {Qt::blue, Qt::yellow};
  for (int n = 1; n <= 2; ++n) {
    QImage page(200, 150, QImage::Format_RGB32);
    page.fill(colours[n - 1]);
    ASSERT_TRUE(page.save(QString::fromStdString(temp + "101/doc_" + std::to_string(n) + ".jpg"), "JPG", 95));
  }
}

bool Near(QColor c, int r, int g, int b, int tolerance) {
  return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
         std::abs(c.blue() - b) <= tolerance;
}

TEST(EWBTwoClients, TheSamePageAndAStrokeDrawnOnTheOther) {
  ZvLogCapture log;
  ProgramDir program;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZVQtViewFactory views;
  {
    MediaRoomBob<> bob(server);
    ASSERT_TRUE(bob.Enter(&views, kLobby));
    ZVEWBView* bob_view = bob.sdk.EWBViewCreate();
    ASSERT_NE(bob_view, nullptr);
    bob.sdk.EWBViewSetFrame(ZVRect{0, 0, 400, 300});
    ASSERT_NO_FATAL_FAILURE(WritePages(bob.sdk.Global()->temp_dir));
    auto* bob_widget = static_cast<QWidget*>(bob_view->NativeView());
    bob_widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bob_widget, kWaitMs));

    videoroom::Member alice;
    ASSERT_NO_FATAL_FAILURE(videoroom::VideoRoomEnter(server, alice, "alice", "alice123", FakeVideoRender::Row()));
    ASSERT_TRUE(bob.Sees(kAlice));
    ASSERT_TRUE(ZvWaitUntil([&] { return videoroom::VideoRoomLists(alice.g.get(), videoroom::kBob); }, 60000));
    ASSERT_NO_FATAL_FAILURE(WritePages(alice.g->temp_dir));

    // Alice's page view shows the document's first page, then, as speaker,
    // she turns to the second.
    ZVQtViewFactory alice_views;
    {
      ZVEWBView alice_view(alice_views, ZVRect{0, 0, 400, 300}, alice.g.get());
      const std::vector<uint8_t> record = ZVEWBPackPageChange(0, kDocument, "101/doc_1.acz");
      alice.g->ewb_receiver->ParseRecord(kAlice, record.data(), record.size(), false);
      I_GraphDraw shown;
      shown.type = kEWBPageChange;
      shown.document_id = kDocument;
      shown.page_count = 2;
      snprintf(shown.page_name, sizeof shown.page_name, "101/doc_1.acz");
      alice_view.GraphDraw(&shown);
      {
        std::scoped_lock lock(ZVMStatus_SessionLock(alice.g->status));
        alice.g->status->MyUserInfo.dwStatus |= ST_SPEAKER;
      }
      alice_view.PageDown();
      ASSERT_EQ(alice_view.CurImagePage(), 1);
      ASSERT_TRUE(bob.Pump([&] { return bob_view->CurDir() == kDocument && bob_view->CurPage() == 1; }));
      EXPECT_EQ(bob_view->CurImagePage(), 1);
      QImage shot = bob_widget->grab().toImage();
      EXPECT_TRUE(Near(shot.pixelColor(200, 150), 255, 255, 0, 24)) << "page 2 (yellow) at Bob's";

      // Alice's red stroke across the middle of her page.
      ZVEWBGraphsOverlay& pen = alice_view.GraphView();
      pen.SetColor(1.0, 0.0, 0.0, 1.0);
      pen.SetLine(12);
      pen.DrawGraphStart(40, 150);
      for (int x = 80; x <= 360; x += 40) pen.DrawGraphMove(x, 150);
      pen.DrawGraphEnd(380, 150);
      ASSERT_TRUE(bob.Pump([&] {
        CGlobal* g = bob.sdk.Global();
        int mine = 0;
        (void)CGlobal_EWB_ReadBoard(g, [&mine](const ZVEWBGraphList& list) {
          list.ForEachOnPage(kDocument, 1, 0, [&mine](const CZVEWBGraph_C& graph, uint64_t) {
            mine += graph.owner == kAlice;
            return true;
          });
        });
        return mine >= 2;
      }));
      // Every graph of the stroke is in Bob's list: the next paint that
      // ends with the page drawn shows them all (a paint draws one frame's
      // budget, which a busy machine may need several of).  Paints come
      // from Qt's event loop, not the SDK's queue.
      auto* bob_graphs = dynamic_cast<ZVEWBGraphsView*>(&bob_view->GraphView());
      ASSERT_NE(bob_graphs, nullptr);
      const int paints = bob_graphs->Paints();
      bob_graphs->setNeedsDisplay();
      ASSERT_TRUE(QTest::qWaitFor([&] { return bob_graphs->Paints() > paints && bob_graphs->Drawn(); }, kWaitMs));
      shot = bob_widget->grab().toImage();
      ZvSaveScreenshot(*bob_widget, "EWBTwoClients_TheSamePageAndAStrokeDrawnOnTheOther");
      // Red at half alpha over yellow (away from the points where one graph
      // of the chain ends and the next begins, which overlap).
      EXPECT_TRUE(Near(shot.pixelColor(120, 150), 255, 127, 0, 30)) << "stroke at Bob's";
      EXPECT_TRUE(Near(shot.pixelColor(200, 60), 255, 255, 0, 24)) << "page away from the stroke";
    }
  }
  server.Stop();
  SZVProtocolAM_SetLoginKey(nullptr, 0);
}

}  // namespace
