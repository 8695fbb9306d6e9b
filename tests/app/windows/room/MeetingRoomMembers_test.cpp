// The member list inside the meeting room window with FakeSdk: loaded with
// the window, kept by the SDK's member callbacks and refilled by the
// refresh timer; a kick-out's notice closes the window, our own leave shows
// none, a sign-in of the same account elsewhere is told as such in each
// language; a remote view whose stream stopped stays hidden through a swap
// until its next stream starts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QHelpEvent>
#include <QToolTip>

#include <string>
#include <thread>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/LanguageProvider.h"
#include "app/Timing.h"
#include "app/widgets/FitLabel.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/ZVMeetingContactCellView.h"
#include "app/windows/room/MemberList.h"
#include "app/windows/room/SmallFrame.h"
#include "sdk/core/CGlobalEvents.h"

namespace {

constexpr int kWaitMs = 30000;

// The tool tip a user gets on the label: the whole text, or nothing of
// the label's own.
QString TipOf(QLabel& label) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, label.rect().center(), label.mapToGlobal(label.rect().center()));
  QApplication::sendEvent(&label, &help);
  const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return tip;
}

class RoomMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    ZVSDK_RoomInfo room{};
    room.dwRoomID = 101;
    std::snprintf(room.szRoomName, sizeof room.szRoomName, "Lobby");
    sdk().current_room = room;
    sdk().me_id = 10;
    sdk().AddUser(10, "Chair", 1);
    sdk().AddUser(11, "Ann", 2, 0, '3');
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<MeetingRoomWindow*>(w) != nullptr && w->isVisible()) {
        ZvSaveScreenshot(
            *w, std::string("room_window_members_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        w->close();
      }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Timing::current() = Timing{};
  }
  FakeSdk& sdk() { return ctx_.sdk(); }

  MeetingRoomWindow* Open() {
    auto* w = new MeetingRoomWindow;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    if (!QTest::qWaitForWindowExposed(w, kWaitMs)) return nullptr;
    return w;
  }
  // The room window's exit notice once it shows, or null when none shows
  // in time (or the window went).
  static QMessageBox* WaitForExitNotice(const QPointer<MeetingRoomWindow>& w) {
    QPointer<QMessageBox> notice;
    const bool shown = QTest::qWaitFor(
        [&] {
          notice = w ? w->findChild<QMessageBox*>("exitMeetingNotice") : nullptr;
          return notice && notice->isVisible();
        },
        kWaitMs);
    return shown ? notice.data() : nullptr;
  }
  static std::vector<uint32_t> Ids(const std::vector<ZVSDK_User>& users) {
    std::vector<uint32_t> ids;
    for (const ZVSDK_User& u : users) ids.push_back(u.pUser.dwUserID);
    return ids;
  }

  AppTestContext ctx_;
};

TEST_F(RoomMembers, TheListFollowsTheCallbacksAndTheRefresh) {
  Timing::current().roomRefresh = std::chrono::milliseconds(50);
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  MemberList* list = w->memberList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(w->memberArea()->isAncestorOf(list->contactTableView()));
  EXPECT_EQ(Ids(list->users()), (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(list->portraitView()->property("imageName").toString(), "user_t");

  sdk().AddUser(12, "Jane");
  sdk().FireUserLogin(12);
  EXPECT_EQ(Ids(list->users()), (std::vector<uint32_t>{10, 11, 12}));
  sdk().RemoveUser(11);
  sdk().FireUserLogout(11);
  EXPECT_EQ(Ids(list->users()), (std::vector<uint32_t>{10, 12}));
  // A status change refreshes at once, which reads the SDK's list again.
  sdk().AddUser(13, "Dan");
  sdk().FireUserStatusChanged(12, ST_HANDUP, true);
  EXPECT_EQ(Ids(list->users()), (std::vector<uint32_t>{10, 12, 13}));
  // The refresh timer's slot refills the list.
  sdk().RemoveUser(12);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Ids(list->users()) == std::vector<uint32_t>{10, 13}; }, kWaitMs));
  ZvSaveScreenshot(*w, "room_window_member_list");
}

// A long name, an e-mail address, in a room window 800 pixels wide: the
// member's row and my own name in the control row end it in "…" inside
// their places (never under the row's buttons) and give the whole name as
// the tool tip a user gets on it.
TEST_F(RoomMembers, ALongEMailNameEndsInAnEllipsisWithTheWholeNameAsItsTip) {
  const std::string mine = "chair.with.a.very.long.address@example-company.com";
  const std::string theirs = "alexander.maximilian.longname@example-company.com";
  sdk().User(10)->szNickName[0] = '\0';
  std::snprintf(sdk().User(10)->szNickName, sizeof sdk().User(10)->szNickName, "%s", mine.c_str());
  sdk().AddUser(12, theirs);
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  w->resize(800, 600);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == QSize(800, 600); }, kWaitMs));
  sdk().FireUserStatusChanged(12, ST_HANDUP, true);
  QCoreApplication::processEvents();

  ZVMeetingContactCellView* row = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto* cell : w->findChildren<ZVMeetingContactCellView*>()) {
          if (cell->dwID() == 12 && cell->isVisible()) row = cell;
        }
        return row != nullptr;
      },
      kWaitMs));
  auto* name = qobject_cast<FitLabel*>(row->Name);
  ASSERT_NE(name, nullptr) << "the row's name fits itself to its place";
  EXPECT_EQ(name->text(), QString::fromStdString(theirs));
  EXPECT_LT(name->geometry().right(), row->voice->geometry().left());
  EXPECT_TRUE(name->isShortened());
  for (const QString& line : name->shownLines()) {
    EXPECT_LE(name->fontMetrics().horizontalAdvance(line), name->contentsRect().width()) << line.toStdString();
  }
  EXPECT_EQ(TipOf(*name), QString::fromStdString(theirs));

  auto* own = qobject_cast<FitLabel*>(w->modes()->userName());
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return own->text() == QString::fromStdString(mine); }, kWaitMs));
  EXPECT_TRUE(w->controlArea()->rect().contains(own->geometry()));
  for (const QString& line : own->shownLines()) {
    EXPECT_LE(own->fontMetrics().horizontalAdvance(line), own->contentsRect().width()) << line.toStdString();
  }
  EXPECT_EQ(TipOf(*own), own->isShortened() ? QString::fromStdString(mine) : QString());
  ZvSaveScreenshot(*w, "room_window_long_email_names");
}

// My own name in the control row shows whole wherever the row has room
// for it, in a window of 1100 pixels (the default) and of 800, in either
// language (the controls' words, and so the room they leave, differ): it
// is given its full width, on a line of its own where the line it would
// join is full, never only "…".  The controls stay whole in the area.
TEST_F(RoomMembers, MyNameInTheControlRowShowsWholeWhereItFits) {
  struct Row {
    const char* language;
    int width;
    const char* name;
  };
  const char* const kLong = "chair.with.a.long.address@example.com";
  const Row rows[] = {
      {"en-US", 1100, "Alice"},  {"en-US", 800, "Alice"}, {"zh-Hans", 1100, "Alice"},
      {"zh-Hans", 800, "Alice"}, {"en-US", 1100, kLong},  {"zh-Hans", 1100, kLong},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.language) + " " + std::to_string(r.width) + " " + r.name);
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    std::snprintf(sdk().User(10)->szNickName, sizeof sdk().User(10)->szNickName, "%s", r.name);
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    const QSize size(r.width, 720);
    w->resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == size; }, kWaitMs));
    auto* own = qobject_cast<FitLabel*>(w->modes()->userName());
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return own->text() == QString::fromUtf8(r.name); }, kWaitMs));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(own->isShortened()) << own->width() << " pixels for " << own->sizeHint().width();
    EXPECT_EQ(own->shownLines(), QStringList{QString::fromUtf8(r.name)});
    for (QWidget* control : w->controlArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!control->isVisible()) continue;
      SCOPED_TRACE(control->objectName().toStdString());
      EXPECT_TRUE(w->controlArea()->rect().contains(control->geometry()));
      if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width());
      }
    }
    if (std::string(r.name) == "Alice") {
      ZvSaveScreenshot(*w, std::string("room_window_own_name_") + r.language + "_" + std::to_string(r.width));
    }
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(RoomMembers, AKickOutShowsTheNoticeThenCloses) {
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  // Our own leave: nothing.
  sdk().FireExitMeeting(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->findChild<QMessageBox*>("exitMeetingNotice"), nullptr);

  // From an engine thread, as a kick-out can come.
  std::thread engine([this] { sdk().FireExitMeeting(0); });
  engine.join();
  QPointer<QMessageBox> notice = WaitForExitNotice(w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text(), "The chair removed you from the meeting.");
  EXPECT_EQ(notice->windowModality(), Qt::WindowModal);
  // The server's log-out after the kick-out adds no second notice.
  sdk().FireExitMeeting(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->findChildren<QMessageBox*>("exitMeetingNotice").size(), 1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(notice, kWaitMs));
  ZvSaveScreenshot(*notice, "room_window_kicked_out_notice");
  notice->buttons().front()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w);
}

// Another client of the same account took the place: the notice says so
// in the interface language, and dismissing it closes the window.  A
// chair's kick-out says that the chair removed the user, in words.
TEST_F(RoomMembers, ASignInElsewhereSaysWhyInEachLanguage) {
  struct Row {
    const char* language;
    uint32_t reason;
    const char* text;
  };
  const Row rows[] = {
      {"en-US", kCGlobalKickoutSignedInElsewhere, "Your account signed in elsewhere; the meeting has ended here."},
      {"zh-Hans", kCGlobalKickoutSignedInElsewhere, "您的账号已在别处登录，此处的会议已结束。"},
      {"en-US", kCGlobalKickoutByChair, "The chair removed you from the meeting."},
      {"zh-Hans", kCGlobalKickoutByChair, "主持人已将您移出会议。"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.language) + " reason " + std::to_string(r.reason));
    const LanguageProvider provider(QStringList{QString::fromLatin1(r.language)});
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    // From an engine thread, as the SDK tells it: the reason, then the end.
    std::thread engine([this, &r] {
      sdk().FireKickedOut(r.reason);
      sdk().FireExitMeeting(0);
    });
    engine.join();
    QPointer<QMessageBox> notice = WaitForExitNotice(w);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text().toStdString(), r.text);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice, kWaitMs));
    if (r.reason == kCGlobalKickoutSignedInElsewhere) {
      ZvSaveScreenshot(*notice, std::string("room_window_signed_in_elsewhere_") + r.language);
    }
    notice->buttons().front()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
  }
}

TEST_F(RoomMembers, AStoppedViewStaysHiddenThroughASwapUntilItsNextStream) {
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  dARazaravARADelegate* delegate = sdk().delegate;
  ASSERT_EQ(delegate, &ctx_.delegate());
  std::thread worker([delegate] { delegate->OnStartRcvVideo(1000, 0, 0); });
  worker.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sdk().remote_views.empty() && w->subVedioView(1)->children().size() > 0; },
                              kWaitMs));
  auto* view = static_cast<QWidget*>(sdk().remote_views[0]->NativeView());
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, kWaitMs));

  w->OnStopRcvVideo(1000, 0, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isHidden(); }, kWaitMs));
  EXPECT_EQ(view->parentWidget(), w->subVedioView(1));
  // A swap moves it into the big view: still hidden.
  w->subVedioView(1)->swapWithBigView();
  EXPECT_NE(view->parentWidget(), w->subVedioView(1));
  EXPECT_TRUE(view->isHidden());

  std::thread again([delegate] { delegate->OnStartRcvVideo(1000, 0, 0); });
  again.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, kWaitMs));
}

}  // namespace
