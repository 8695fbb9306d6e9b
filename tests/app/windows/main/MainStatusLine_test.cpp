// The main window's status line with FakeSdk: a lost session said while
// the SDK tries again, cleared when the session is back, and the reason
// when the attempts end, whether the meeting room window was open (it
// closes and hands the reason on) or the link to the master was all there
// was.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "MainWindowTestSupport.h"
#include "app/Timing.h"
#include "app/windows/main/MainStatusLine.h"
#include "app/windows/room/MeetingRoomWindow.h"

namespace {

class MainStatus : public MainWindowTest {
 protected:
  QString Line() const { return window_->statusLine->text(); }
};

TEST_F(MainStatus, TheMasterLinkLostThenBack) {
  MainViewController& w = Open(IpHandover());
  EXPECT_TRUE(Line().isEmpty());
  ctx_.sdk().FireReconnecting(1);
  EXPECT_EQ(Line(), "Connection lost — reconnecting…");
  ctx_.sdk().FireReconnectWait(2000, 1000);
  EXPECT_TRUE(Line().startsWith("Connection lost — reconnecting… Next try at ")) << Line().toStdString();
  // The master's room list: the link is back.
  ctx_.sdk().FireRoomList();
  EXPECT_TRUE(Line().isEmpty());
  // A refusal that ends no lost session is a join's, shown elsewhere.
  ctx_.sdk().FireLoginError(1);
  EXPECT_TRUE(Line().isEmpty());
  // The attempts end: the reason, as the room-join window words it.
  ctx_.sdk().FireReconnecting(1);
  ctx_.sdk().FireLoginError(1);
  EXPECT_EQ(Line(), "Incorrect username or password");
  ZvSaveScreenshot(w, "main_window_session_ended");
}

TEST_F(MainStatus, TheRoomWindowClosesAndTheMainWindowSaysWhy) {
  MainViewController& w = Open(PersonalHandover());
  ctx_.sdk().AddUser(1234, "Ann", 1);
  ctx_.sdk().me_id = 1234;
  ZVSDK_RoomInfo room{};
  room.dwRoomID = 101;
  ctx_.sdk().current_room = room;
  QPointer<QWidget> meeting = ctx_.windows().goodgo(GoodgoHandOver{});
  ASSERT_TRUE(meeting);
  meeting->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(meeting, 15000));
  ctx_.sdk().FireReconnecting(1);
  EXPECT_EQ(Line(), "Connection lost — reconnecting…");
  // Refusal 11: the room is gone.
  ctx_.sdk().FireLoginError(11);
  ASSERT_TRUE(MainWaitFor([&] { return !meeting || !meeting->isVisible(); }));
  // The line says the meeting was left, and why.
  EXPECT_EQ(Line(), "Left the meeting: Meetingroom can not be used");
  // The main window comes back, its joins enabled again.
  ASSERT_TRUE(MainWaitFor([&] { return w.isVisible() && !w.isMinimized(); }));
  EXPECT_FALSE(w.meetingLoginState());
  ZvSaveScreenshot(w, "main_window_room_lost");
}

TEST_F(MainStatus, LeavingTheRoomWhileAwayEndsTheNotice) {
  Open(PersonalHandover());
  ctx_.sdk().AddUser(1234, "Ann", 1);
  ctx_.sdk().me_id = 1234;
  QPointer<QWidget> meeting = ctx_.windows().goodgo(GoodgoHandOver{});
  ASSERT_TRUE(meeting);
  meeting->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(meeting, 15000));
  ctx_.sdk().FireReconnectWait(4000, 1000);
  EXPECT_FALSE(Line().isEmpty());
  meeting->close();
  EXPECT_TRUE(Line().isEmpty());
  EXPECT_EQ(ctx_.sdk().Count("LogoutServer"), 1U);
}

TEST(MainStatusLineText, AnEndIsNeverBlank) {
  struct Row {
    int32_t code;
    const char* text;
  };
  const Row rows[] = {{9, "Wrong Password"},
                      {10, "Had been kick out"},
                      {255, "Can not link server"},
                      {1000, "Can not link server"},
                      {-1, "Unknow Error"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(MainStatusLine::EndText(r.code), r.text);
  }
}

}  // namespace
