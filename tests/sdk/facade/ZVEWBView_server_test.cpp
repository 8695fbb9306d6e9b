// The whiteboard between two members of the local meeting server: Alice
// (a core record with a page view of her own on a headless factory) shows
// a document and, as speaker, turns its page; Bob's SDK object's page view
// follows through messages 2004 on his main queue.  A stroke Alice draws
// reaches Bob's graph list and his overlay.  The page files themselves
// come from the file server, which is not part of this test: Bob's view
// takes the page and its base name and would show the file once there.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "FakeVideoRender.h"
#include "MediaRoomSupport.h"
#include "VideoRoomSupport.h"
#include "ZvLogCapture.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"

namespace {

using videoroom::kAlice;
using videoroom::kLobby;

class EWBOnServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{})); }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    bob_.reset();
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }
  // Bob's graphs drawn by Alice.
  int AlicesGraphsAtBob() {
    CGlobal* g = bob_->sdk.Global();
    int n = 0;
    (void)CGlobal_EWB_ReadBoard(g, [&n](const ZVEWBGraphList& list) {
      list.ForEach([&n](const CZVEWBGraph_C& graph) { n += graph.owner == kAlice; });
    });
    return n;
  }

  ZvLogCapture log_;
  ProgramDir program_;
  ZVMeetingServer server_;
  ZVHeadlessViewFactory views_{FakeVideoRender::Row()};
  std::unique_ptr<MediaRoomBob<>> bob_ = std::make_unique<MediaRoomBob<>>(server_);
};

TEST_F(EWBOnServer, TheSpeakersPageTurnsAndStrokesReachTheAttendee) {
  ASSERT_TRUE(bob_->Enter(&views_, kLobby));
  ZVEWBView* bob_view = bob_->sdk.EWBViewCreate();
  ASSERT_NE(bob_view, nullptr);
  videoroom::Member alice;
  ASSERT_NO_FATAL_FAILURE(videoroom::VideoRoomEnter(server_, alice, "alice", "alice123", FakeVideoRender::Row()));
  ASSERT_TRUE(bob_->Sees(kAlice));
  ASSERT_TRUE(ZvWaitUntil([&] { return videoroom::VideoRoomLists(alice.g.get(), videoroom::kBob); }, 60000));

  ZVHeadlessViewFactory alice_views;
  ZVEWBView alice_view(alice_views, ZVRect{0, 0, 800, 600}, alice.g.get());
  I_GraphDraw shown;
  shown.type = kEWBPageChange;
  shown.document_id = 7;
  shown.page = 0;
  shown.page_count = 5;
  // Page files lie in the room's folder (the Lobby's id).
  snprintf(shown.page_name, sizeof shown.page_name, "101/doc_1.acz");
  alice_view.GraphDraw(&shown);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(alice.g->status));
    alice.g->status->MyUserInfo.dwStatus |= ST_SPEAKER;
  }

  alice_view.PageDown();
  EXPECT_EQ(alice_view.CurPage(), 1);
  ASSERT_TRUE(bob_->Pump([&] { return bob_view->CurDir() == 7 && bob_view->CurPage() == 1; }));
  EXPECT_EQ(bob_view->CurFileBase(), "101/doc");

  // A stroke on Alice's overlay: a chain of graphs at Bob's.
  ZVEWBGraphsOverlay& pen = alice_view.GraphView();
  pen.DrawGraphStart(10, 10);
  for (int i = 1; i <= 6; ++i) pen.DrawGraphMove(10 + 10 * i, 10 + 5 * i);
  pen.DrawGraphEnd(80, 50);
  ASSERT_TRUE(bob_->Pump([&] { return AlicesGraphsAtBob() >= 2; }));
}

}  // namespace
