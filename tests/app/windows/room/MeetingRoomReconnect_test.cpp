// The meeting room window while the SDK brings a lost session back, with
// FakeSdk: the notice bar over the video area with the time of the next
// attempt, the member list kept greyed while the SDK's lists are empty,
// my own casts resumed when the room is entered again, and the window's
// end, with the reason handed on, when the attempts end or the window
// gives up waiting.  A guest, who has no main window, is told in the room
// the name the others see when his was too long for the server, and why
// the meeting ended before the window closes; each in both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/LanguageProvider.h"
#include "app/Timing.h"
#include "app/windows/room/BigVideoView.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/MemberList.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalRecords.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr uint32_t kMe = 1234;
constexpr uint32_t kBob = 7;

class RoomReconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    // Refreshes come fast, so one that would empty the list cannot hide.
    Timing::current().roomTimerStart = std::chrono::milliseconds(1);
    Timing::current().roomRefresh = std::chrono::milliseconds(5);
    sdk().AddUser(kMe, "Ann", 1);
    sdk().AddUser(kBob, "Bob");
    sdk().me_id = kMe;
    ZVSDK_RoomInfo room{};
    room.dwRoomID = 101;
    sdk().current_room = room;
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<MeetingRoomWindow*>(w) != nullptr) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Timing::current() = Timing{};
  }
  FakeSdk& sdk() { return ctx_.sdk(); }
  MeetingRoomWindow* Open() {
    auto* w = qobject_cast<MeetingRoomWindow*>(ctx_.windows().goodgo(GoodgoHandOver{}));
    if (w == nullptr) return nullptr;
    w->show();
    if (!QTest::qWaitForWindowExposed(w, kWaitMs)) return nullptr;
    return w;
  }
  // The names the member table shows.
  static std::vector<std::string> Shown(const MeetingRoomWindow& w) {
    std::vector<std::string> names;
    for (const ZVSDK_User& u : w.memberList()->shownUsers()) names.emplace_back(u.pUser.szNickName);
    return names;
  }
  // Lets the window's refresh run a few times.
  void Refreshes() { QTest::qWait(60); }
  // The session as the SDK holds it after the loss: no room, no members,
  // no casts.
  void EmptySession() {
    sdk().users.clear();
    sdk().audio_casting.clear();
    sdk().video_casting.clear();
  }

  AppTestContext ctx_;
};

// Stands in for a remote video's view: a native window in a container,
// blue all over.
class NativeBlue final : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::blue); }
};

TEST_F(RoomReconnect, TheNoticeShowsAboveANativeVideoInTheBigView) {
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  auto* video = new NativeBlue;
  QWidget* container = QWidget::createWindowContainer(video, w->bigVedioView());
  container->setGeometry(w->bigVedioView()->rect());
  container->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(video, kWaitMs));
  sdk().FireReconnecting(1);
  QLabel* notice = w->reconnectNotice();
  ASSERT_TRUE(notice->isVisible());
  // What the screen shows inside the notice's margin (no text there).
  const QPoint at = notice->mapTo(w, QPoint(3, 3));
  QColor got;
  const bool amber = QTest::qWaitFor(
      [&] {
        got = w->screen()->grabWindow(w->winId(), at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
        return got == QColor(255, 204, 0);
      },
      kWaitMs);
  ZvSaveScreenshot(*w, "RoomReconnect_TheNoticeShowsAboveANativeVideoInTheBigView");
  EXPECT_TRUE(amber) << "the screen shows (" << got.red() << ", " << got.green() << ", " << got.blue() << ")";
}

TEST_F(RoomReconnect, AwayShowsTheNoticeAndKeepsTheMembersGreyed) {
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->reconnectNotice()->isVisible());
  sdk().calls.clear();
  sdk().FireReconnecting(1);
  EXPECT_TRUE(w->away());
  // The old session's pictures end, once.
  sdk().FireReconnecting(1);
  EXPECT_EQ(sdk().Count("StopAllRVideo"), 1U);
  ASSERT_TRUE(w->reconnectNotice()->isVisible());
  EXPECT_EQ(w->reconnectNotice()->text(), "Connection lost — reconnecting…");
  // Over the video area's top, above the big view.
  EXPECT_EQ(w->reconnectNotice()->parentWidget(), w->veryBigvIEW());
  EXPECT_EQ(w->reconnectNotice()->geometry().top(), 0);
  EXPECT_EQ(w->reconnectNotice()->width(), w->veryBigvIEW()->width());

  // The SDK's lists empty and the members are reported gone: the list
  // keeps all of them, me too, greyed.
  EmptySession();
  sdk().FireUserLogout(kBob);
  sdk().FireUserLogout(kMe);
  Refreshes();
  EXPECT_EQ(Shown(*w), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_FALSE(w->memberList()->contactTableView()->isEnabled());

  // A failed attempt: the next one's clock time is shown.
  sdk().FireReconnectWait(4000, 1000);
  EXPECT_TRUE(w->reconnectNotice()->text().startsWith("Connection lost — reconnecting… Next try at "))
      << w->reconnectNotice()->text().toStdString();
  ZvSaveScreenshot(*w, "room_window_reconnecting");
}

TEST_F(RoomReconnect, BackInTheRoomResumesMyCastsAndTheList) {
  // Both my casts run before the loss; a row of each kind: the SDK stops
  // them for the loss, or it keeps them running.
  struct Row {
    const char* name;
    bool still_running;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"stopped by the loss", false, {"StartCastAudio(1)", "StartCastVideo(1,0)"}},
      {"still running", true, {"StartCastAudio(0)", "StartCastAudio(1)", "StartCastVideo(0,0)", "StartCastVideo(1,0)"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().audio_casting = {kMe};
    sdk().video_casting = {{kMe, 0}};
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    Refreshes();
    sdk().FireReconnecting(1);
    const auto casts = sdk().audio_casting;
    const auto videos = sdk().video_casting;
    EmptySession();
    if (r.still_running) {
      sdk().audio_casting = casts;
      sdk().video_casting = videos;
    }
    Refreshes();
    sdk().controls.clear();
    // The new session: Bob is back, Cy came meanwhile.
    sdk().AddUser(kMe, "Ann", 1);
    sdk().AddUser(kBob, "Bob");
    sdk().AddUser(8, "Cy");
    sdk().FireLoginRoomOK();
    EXPECT_FALSE(w->away());
    EXPECT_FALSE(w->reconnectNotice()->isVisible());
    EXPECT_TRUE(w->memberList()->contactTableView()->isEnabled());
    EXPECT_EQ(Shown(*w), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(sdk().controls, r.expected);
    // A second room-entry report changes nothing more.
    sdk().controls.clear();
    sdk().FireLoginRoomOK();
    EXPECT_TRUE(sdk().controls.empty());
    ZvSaveScreenshot(*w, "room_window_back");
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sdk().users.clear();
    sdk().AddUser(kMe, "Ann", 1);
    sdk().AddUser(kBob, "Bob");
  }
}

// The session re-attaches a lost link before any re-login is reported: the
// window turns away at once.  A link that comes back that way ends the
// loss with the session as it was (nothing resumed); one that does not
// becomes a re-login, which only the room's entry ends.
TEST_F(RoomReconnect, AReattachedLinkEndsTheLossQuietly) {
  sdk().audio_casting = {kMe};
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  Refreshes();
  sdk().FireLinkDown();
  EXPECT_TRUE(w->away());
  EXPECT_TRUE(w->reconnectNotice()->isVisible());
  EXPECT_EQ(w->reconnectNotice()->text(), "Connection lost — reconnecting…");
  sdk().controls.clear();
  sdk().FireLinkBack();
  EXPECT_FALSE(w->away());
  EXPECT_FALSE(w->reconnectNotice()->isVisible());
  EXPECT_TRUE(sdk().controls.empty());
  EXPECT_EQ(sdk().Count("StopAllRVideo"), 0U);

  sdk().FireLinkDown();
  sdk().FireReconnecting(1);
  // A link-back report after the re-login began ends nothing.
  sdk().FireLinkBack();
  EXPECT_TRUE(w->away());
  sdk().FireLoginRoomOK();
  EXPECT_FALSE(w->away());
  EXPECT_EQ(sdk().controls, (std::vector<std::string>{"StartCastAudio(0)", "StartCastAudio(1)"}));
}

// A kick-out that comes while the session is away ends the loss: behind
// the removal box neither the reconnecting notice nor the greyed list
// stays, and no later report of the loss brings them back.
TEST_F(RoomReconnect, ARemovalWhileAwayEndsTheLoss) {
  struct Row {
    const char* name;
    std::function<void(FakeSdk&)> loss;
  };
  const Row rows[] = {
      {"the link down", [](FakeSdk& s) { s.FireLinkDown(); }},
      {"a re-login", [](FakeSdk& s) { s.FireReconnecting(1); }},
      {"a failed attempt", [](FakeSdk& s) { s.FireReconnectWait(4000, 1000); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    Refreshes();
    r.loss(sdk());
    ASSERT_TRUE(w->reconnectNotice()->isVisible());
    ASSERT_FALSE(w->memberList()->contactTableView()->isEnabled());
    sdk().FireKickedOut(kCGlobalKickoutByChair);
    sdk().FireExitMeeting(0);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (box = w->findChild<QMessageBox*>("exitMeetingNotice")) != nullptr; }, kWaitMs));
    EXPECT_EQ(box->text(), "The chair removed you from the meeting.");
    EXPECT_FALSE(w->away());
    EXPECT_FALSE(w->reconnectNotice()->isVisible());
    EXPECT_TRUE(w->memberList()->contactTableView()->isEnabled());
    // Reports of the loss that come after it change nothing.
    sdk().FireLinkDown();
    sdk().FireReconnecting(1);
    sdk().FireReconnectWait(4000, 1000);
    QTest::qWait(100);
    EXPECT_FALSE(w->reconnectNotice()->isVisible());
    EXPECT_FALSE(w->away());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, kWaitMs));
    ZvSaveScreenshot(*w, "room_removed_while_away");
    box->buttons().front()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, kWaitMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The chat says what may have been missed while the session was away only
// when it may have been: a server that took the place back (by a re-attach,
// or by a new login) tells how many lines it could not keep, and nothing
// when there were none; after a new login that no server told about, what
// was sent meanwhile is not known.
TEST_F(RoomReconnect, TheChatTellsMissedLinesOnlyWhenSomeMayBeMissing) {
  const QString unknown = "(Chat lines sent to you while your connection was lost may be missing)";
  const auto not_kept = [](int n) {
    return QString("(%1 chat lines sent to you while your connection was lost could not be kept)").arg(n);
  };
  struct Row {
    const char* name;
    std::function<void(FakeSdk&)> loss_and_return;
    QStringList told;  // the lines the return adds
  };
  const Row rows[] = {
      {"a re-attach, nothing missed",
       [](FakeSdk& s) {
         s.FireLinkDown();
         s.FireLinkBack();
       },
       {}},
      {"a re-attach, three lines not kept",
       [](FakeSdk& s) {
         s.FireLinkDown();
         s.FireLinkBack();
         s.FireChatLinesMissed(3);
       },
       {not_kept(3)}},
      {"a new login to the place kept, nothing missed",
       [](FakeSdk& s) {
         s.FireLinkDown();
         s.FireReconnecting(1);
         s.FireChatLinesMissed(0);
         s.FireLoginRoomOK();
       },
       {}},
      {"a new login to the place kept, two lines not kept",
       [](FakeSdk& s) {
         s.FireReconnecting(1);
         s.FireChatLinesMissed(2);
         s.FireLoginRoomOK();
       },
       {not_kept(2)}},
      {"a new login nobody told about",
       [](FakeSdk& s) {
         s.FireLinkDown();
         s.FireReconnecting(1);
         s.FireLoginRoomOK();
       },
       {unknown}},
      {"a count before an earlier loss ended tells nothing of this one",
       [](FakeSdk& s) {
         s.FireLinkDown();
         s.FireLinkBack();
         s.FireChatLinesMissed(0);
         s.FireReconnecting(1);
         s.FireLoginRoomOK();
       },
       {unknown}},
  };
  int index = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    Refreshes();
    const qsizetype before = w->chat()->textAry().size();
    r.loss_and_return(sdk());
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->away());
    EXPECT_EQ(w->chat()->textAry().mid(before), r.told);
    ZvSaveScreenshot(*w, "room_missed_lines_" + std::to_string(++index));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(RoomReconnect, CastsOffBeforeTheLossStayOff) {
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  Refreshes();
  sdk().FireReconnecting(1);
  sdk().controls.clear();
  sdk().FireLoginRoomOK();
  EXPECT_TRUE(sdk().controls.empty());
}

TEST_F(RoomReconnect, TheAttemptsEndedCloseTheWindowWithTheReason) {
  std::vector<int32_t> lost;
  QObject::connect(&ctx_.events(), &AppEvents::roomLost, [&lost](int32_t code) { lost.push_back(code); });
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  // A refusal while the room is well is no end of it.
  sdk().FireLoginError(9);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(lost.empty());
  sdk().FireReconnecting(1);
  sdk().calls.clear();
  sdk().FireLoginError(9);
  EXPECT_EQ(lost, std::vector<int32_t>{9});
  // The window closed and left the room, which ends any attempt too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, kWaitMs));
  EXPECT_EQ(sdk().Count("LogoutServer"), 1U);
}

// The SDK alone decides when the attempts end: however long the session
// stays away and however many attempts fail, the window waits for the SDK's
// login error and then reports that code.
TEST_F(RoomReconnect, OnlyTheSdksEndClosesTheWindow) {
  std::vector<int32_t> lost;
  const QMetaObject::Connection c =
      QObject::connect(&ctx_.events(), &AppEvents::roomLost, [&lost](int32_t code) { lost.push_back(code); });
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  sdk().calls.clear();
  sdk().FireReconnecting(1);
  for (const int32_t code : {255, 1000, 6}) sdk().FireReconnectWait(30000, code);
  QTest::qWait(300);
  EXPECT_TRUE(w && w->isVisible());
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(sdk().Count("LogoutServer"), 0U);
  sdk().FireLoginError(1000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, kWaitMs));
  EXPECT_EQ(lost, std::vector<int32_t>{1000});
  QObject::disconnect(c);
}

// The room as a guest has it: his own record marks him a guest, and no
// main window says what becomes of his session.
class GuestRoom : public RoomReconnect {
 protected:
  void SetUp() override {
    RoomReconnect::SetUp();
    for (ZVSDK_UserInfo& u : sdk().users) {
      if (u.dwUserID == kMe) u.bFlagsHigh = kCGlobalUserFlagGuest;
    }
  }
  // The room window's sheet of that name once it shows, or null (also
  // when the window goes first).
  static QMessageBox* Sheet(const QPointer<MeetingRoomWindow>& w, const char* name) {
    QMessageBox* box = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          if (!w) return true;
          box = w->findChild<QMessageBox*>(name);
          return box != nullptr && box->isVisible();
        },
        kWaitMs);
    return shown && w ? box : nullptr;
  }
};

// A guest's join with a name of 15 CJK characters to a server whose name
// field carries 31 bytes: the room window, once open, says the name the
// others see.  A name that fits opens the room without a notice.
TEST_F(GuestRoom, TheRoomTellsAGuestTheShortenedNameTheOthersSee) {
  struct Row {
    const char* name;
    const char* language;
    const char* guest;
    const char* text;         // null: no notice
    const char* informative;  // the name seen, in the language's words
  };
  const Row rows[] = {
      {"English", "en-US", "一二三四五六七八九十甲乙丙丁戊", "Your name is too long for this server",
       "The others see you as \"一二三四五六七八九十\"."},
      {"Chinese", "zh-Hans", "一二三四五六七八九十甲乙丙丁戊", "您的名字对此服务器过长",
       "其他人看到的您的名字是“一二三四五六七八九十”。"},
      {"a name that fits", "en-US", "Ann", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    sdk().server_utf8 = false;
    ASSERT_TRUE(ctx_.context().join->UMXMeeting_JoinUserRoom(QString::fromUtf8(r.guest), "101", ""));
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    if (r.text == nullptr) {
      QTest::qWait(100);
      EXPECT_EQ(w->findChild<QMessageBox*>("nameShortenedNotice"), nullptr);
    } else {
      QMessageBox* box = Sheet(w, "nameShortenedNotice");
      ASSERT_NE(box, nullptr) << "the room does not say the name seen";
      EXPECT_EQ(box->text().toStdString(), r.text);
      EXPECT_EQ(box->informativeText().toStdString(), r.informative);
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box, kWaitMs));
      ZvSaveScreenshot(*w, std::string("room_guest_name_shortened_") + r.language);
      ZvSaveScreenshot(*box, std::string("room_guest_name_shortened_notice_") + r.language);
      box->buttons().front()->click();
      EXPECT_TRUE(w->isVisible()) << "the room stays";
    }
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The SDK gives a guest's lost session up: the room window says the
// meeting was left and why, and closes (leaving the room) only when he
// dismisses the notice.  The main window is told as before.
TEST_F(GuestRoom, AGuestIsToldWhenHisLostSessionIsGivenUp) {
  struct Row {
    const char* name;
    const char* language;
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {"server not reached, English", "en-US", 1000, "Left the meeting: Cannot connect to the server"},
      {"server not reached, Chinese", "zh-Hans", 1000, "已离开会议：无法连接服务器"},
      {"no answer (255), English", "en-US", 255, "Left the meeting: Cannot connect to the server"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    std::vector<int32_t> lost;
    const QMetaObject::Connection c =
        QObject::connect(&ctx_.events(), &AppEvents::roomLost, [&lost](int32_t code) { lost.push_back(code); });
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    QCoreApplication::processEvents();
    sdk().FireReconnecting(1);
    sdk().calls.clear();
    sdk().FireLoginError(r.code);
    EXPECT_EQ(lost, std::vector<int32_t>{r.code});
    QMessageBox* box = Sheet(w, "sessionEndedNotice");
    ASSERT_NE(box, nullptr) << "the guest's room closed without a word";
    EXPECT_EQ(box->text().toStdString(), r.text);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->reconnectNotice()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, kWaitMs));
    ZvSaveScreenshot(*w, std::string("room_guest_session_ended_") + r.language);
    ZvSaveScreenshot(*box, std::string("room_guest_session_ended_notice_") + r.language);
    box->buttons().front()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, kWaitMs));
    EXPECT_EQ(sdk().Count("LogoutServer"), 1U);
    QObject::disconnect(c);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
