// The member list inside the meeting room window with FakeSdk: loaded with
// the window, kept by the SDK's member callbacks and refilled by the
// refresh timer; the list, its rows in view (only those have row widgets)
// and the chat's targets right through a table of changes, entries and
// exits, with namesakes and a search; a room of 500 whose window makes and
// asks the SDK about the rows in view only, also through a wave of status
// changes; a kick-out's notice closes the window, our own leave shows
// none, a sign-in of the same account elsewhere is told as such in each
// language; a remote view whose stream stopped stays hidden through a swap
// until its next stream starts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/LanguageProvider.h"
#include "app/Timing.h"
#include "app/widgets/FitLabel.h"
#include "app/windows/room/MeetingChat.h"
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

// What the member list and the chat's targets must show of the SDK's
// members, worked out here by brute force, and the rows on screen.
class RoomRows {
 public:
  RoomRows(FakeSdk& sdk, MeetingRoomWindow& window) : sdk_(sdk), window_(window) {}

  // Everything the window was given to do (layouts, row widgets) done.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
  }

  // A member's name as the room must show it: guests marked, members
  // who share a display name with another given their ids.
  std::string Label(const ZVSDK_UserInfo& u) const {
    bool namesake = false;
    for (const ZVSDK_UserInfo& other : sdk_.users) {
      namesake = namesake || (other.dwUserID != u.dwUserID && std::strcmp(other.szNickName, u.szNickName) == 0);
    }
    const bool guest = (u.bFlagsHigh & kCGlobalUserFlagGuest) != 0;
    const std::string id = std::to_string(u.dwUserID);
    if (guest) return std::string(u.szNickName) + (namesake ? " (guest, ID " + id + ")" : " (guest)");
    return std::string(u.szNickName) + (namesake ? " (ID " + id + ")" : "");
  }

  MemberList& list() const { return *window_.memberList(); }
  QListView& table() const { return *list().contactTableView(); }

  // The rows the table shows on screen now, by their places.
  std::vector<int> OnScreen() const {
    std::vector<int> rows;
    const QRect port = table().viewport()->rect();
    for (int row = 0; row < table().model()->rowCount(); ++row) {
      if (table().visualRect(table().model()->index(row, 0)).intersects(port)) rows.push_back(row);
    }
    return rows;
  }

  // The list, the rows on screen and the targets against the SDK's
  // members and the search text.
  void Check() const {
    std::vector<uint32_t> all, shown;
    std::vector<std::string> targets{"All Users"};
    const QString search = list().searchField()->text();
    for (const ZVSDK_UserInfo& u : sdk_.users) {
      all.push_back(u.dwUserID);
      if (QString::fromUtf8(u.szNickName).contains(search, Qt::CaseSensitive)) shown.push_back(u.dwUserID);
      targets.push_back(Label(u));
    }
    std::vector<uint32_t> listed, listed_shown;
    for (const ZVSDK_User& u : list().users()) listed.push_back(u.pUser.dwUserID);
    for (const ZVSDK_User& u : list().shownUsers()) listed_shown.push_back(u.pUser.dwUserID);
    EXPECT_EQ(listed, all) << "the members, in the SDK's order";
    ASSERT_EQ(listed_shown, shown) << "the members the search shows";
    ASSERT_EQ(table().model()->rowCount(), static_cast<int>(shown.size()));

    const std::vector<int> on_screen = OnScreen();
    EXPECT_FALSE(on_screen.empty());
    for (int row = 0; row < table().model()->rowCount(); ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const bool in_view = std::find(on_screen.begin(), on_screen.end(), row) != on_screen.end();
      ZVMeetingContactCellView* cell = list().rowWidget(row);
      EXPECT_EQ(cell != nullptr, in_view) << "a row has a widget when, and only when, it is in view";
      if (cell == nullptr) continue;
      const std::optional<ZVSDK_UserInfo> member = sdk_.GetUserInfo(shown[static_cast<size_t>(row)]);
      ASSERT_TRUE(member.has_value());
      const ZVSDK_UserInfo& u = *member;
      EXPECT_EQ(cell->dwID(), u.dwUserID);
      EXPECT_EQ(cell->Name->text().toStdString(), Label(u));
      const char* voice = (u.dwStatus & ST_HANDUP) != 0      ? "handup"
                          : (u.dwStatus & ST_VOICECAST) != 0 ? "voiceOn"
                                                             : "voiceOff";
      EXPECT_EQ(cell->voice->property("imageName").toString().toStdString(), voice);
      EXPECT_EQ(cell->castVideo->property("imageName").toString().toStdString(),
                (u.dwStatus & ST_VIDEOCAST) != 0 ? "videoOn" : "videoOff");
      EXPECT_TRUE(cell->isVisible());
      EXPECT_EQ(cell->geometry().top(), table().visualRect(table().model()->index(row, 0)).top());
    }
    std::vector<std::string> items;
    QComboBox* box = window_.chat()->comboBox();
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
    EXPECT_EQ(items, targets) << "the chat's targets";
  }

  // The place of the member's row, or -1.
  int RowOf(uint32_t id) const {
    const std::vector<ZVSDK_User>& shown = list().shownUsers();
    for (size_t row = 0; row < shown.size(); ++row) {
      if (shown[row].pUser.dwUserID == id) return static_cast<int>(row);
    }
    return -1;
  }

  void ScrollTo(uint32_t id) const {
    table().scrollTo(table().model()->index(RowOf(id), 0), QAbstractItemView::PositionAtCenter);
  }

 private:
  FakeSdk& sdk_;
  MeetingRoomWindow& window_;
};

// The SDK's status bits of a member changed as the room reports it.
void SetStatus(FakeSdk& sdk, uint32_t id, uint32_t bits, bool set) {
  ZVSDK_UserInfo* u = sdk.User(id);
  if (u != nullptr) u->dwStatus = set ? (u->dwStatus | bits) : (u->dwStatus & ~bits);
  sdk.FireUserStatusChanged(id, bits, set);
}

// Sixty members, more than the table shows at once, among them guests
// and namesakes: through a table of status changes, entries and exits,
// refills, scrolls and a search, the list holds the SDK's members in its
// order, the table shows those the search finds, every row in view (and
// none out of view) has a widget showing its member's label, hand, voice
// and video, and the chat's targets are every member's label in order.
// The window asks the SDK about the rows it configures only: a status
// change reloads the table at most twice (the change, then the refresh).
TEST_F(RoomMembers, TheListAndTheTargetsStayRightThroughChangesEntriesAndExits) {
  for (uint32_t id = 12; id < 70; ++id) {
    ZVSDK_UserInfo& u = sdk().AddUser(id, "M" + std::to_string(id), id % 7 == 0 ? 3 : 2, 0, id % 5 == 0 ? '3' : 0);
    if (id % 11 == 0) u.bFlagsHigh = kCGlobalUserFlagGuest;
  }
  sdk().AddUser(900001, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
  sdk().AddUser(900002, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
  sdk().AddUser(71, "M40");
  // The refresh runs where a step runs it: a tick of its timer would ask
  // about the rows in view once more within a step on a busy machine.
  Timing::current().roomTimerStart = std::chrono::hours(1);
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  RoomRows rows(sdk(), *w);
  RoomRows::Settle();
  ASSERT_LT(rows.OnScreen().size(), sdk().users.size() / 2) << "the table shows part of the room";

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"loaded", [] {}},
      {"a hand up in view", [&] { SetStatus(sdk(), 12, ST_HANDUP, true); }},
      {"a hand up out of view", [&] { SetStatus(sdk(), 60, ST_HANDUP, true); }},
      {"scrolled to the end", [&] { rows.table().scrollToBottom(); }},
      {"voice and video cast in view", [&] { SetStatus(sdk(), 60, ST_VOICECAST | ST_VIDEOCAST, true); }},
      {"a hand down in view", [&] { SetStatus(sdk(), 60, ST_HANDUP, false); }},
      {"a namesake of a member in view enters",
       [&] {
         sdk().AddUser(900003, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
         sdk().FireUserLogin(900003);
       }},
      {"a member in view leaves",
       [&] {
         sdk().RemoveUser(900002);
         sdk().FireUserLogout(900002);
       }},
      {"scrolled back to the top", [&] { rows.table().scrollToTop(); }},
      {"a member above the rows in view leaves, the rows move up",
       [&] {
         rows.ScrollTo(40);
         RoomRows::Settle();
         sdk().RemoveUser(13);
         sdk().FireUserLogout(13);
       }},
      {"the namesake of a member in view leaves",
       [&] {
         sdk().RemoveUser(71);
         sdk().FireUserLogout(71);
       }},
      {"a namesake enters again",
       [&] {
         sdk().AddUser(72, "M40");
         sdk().FireUserLogin(72);
       }},
      {"a search", [&] { rows.list().searchField()->setText("Sam"); }},
      {"a Sam enters while searching",
       [&] {
         sdk().AddUser(900004, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
         sdk().FireUserLogin(900004);
       }},
      {"a hand up while searching", [&] { SetStatus(sdk(), 900004, ST_HANDUP, true); }},
      {"a Sam leaves while searching",
       [&] {
         sdk().RemoveUser(900001);
         sdk().FireUserLogout(900001);
       }},
      {"a member the search hides enters",
       [&] {
         sdk().AddUser(73, "Zed");
         sdk().FireUserLogin(73);
       }},
      {"the search cleared", [&] { rows.list().searchField()->clear(); }},
      {"scrolled to the new member", [&] { rows.ScrollTo(73); }},
      {"the SDK lists the room in another order",
       [&] {
         std::reverse(sdk().users.begin(), sdk().users.end());
         SetStatus(sdk(), 20, ST_HANDUP, true);
       }},
      {"members come and go unannounced, the refresh finds them",
       [&] {
         sdk().RemoveUser(900003);
         sdk().AddUser(74, "M20");
         SetStatus(sdk(), 12, ST_HANDUP, false);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    sdk().view_questions = 0;
    step.change();
    RoomRows::Settle();
    rows.Check();
    EXPECT_LE(sdk().view_questions, 2 * rows.OnScreen().size() + 2)
        << "the SDK is asked about the rows configured, not the room";
    if (HasFailure()) {
      ZvSaveScreenshot(*w, "room_window_member_rows_failed");
      break;
    }
  }
  ZvSaveScreenshot(*w, "room_window_member_rows");

  // The chair's menu on a row scrolled into view carries that member's
  // rights.
  SetStatus(sdk(), 65, ST_WB, true);
  rows.ScrollTo(65);
  RoomRows::Settle();
  const int row = rows.RowOf(65);
  ASSERT_NE(rows.list().rowWidget(row), nullptr);
  rows.list().openMenuAt(rows.table().visualRect(rows.table().model()->index(row, 0)).center(), false);
  ASSERT_NE(rows.list().menu(), nullptr);
  EXPECT_EQ(rows.list().controlUserID(), 65u);
  auto* wb = rows.list().menu()->findChild<QAction*>("wb");
  ASSERT_NE(wb, nullptr);
  EXPECT_TRUE(wb->isChecked());
}

// A room of 500: the window makes widgets for the rows in view only, as it
// opens and through a wave of 500 raised hands, each of which reloads the
// table at once; the wave shows in the rows in view, the targets hold
// every member, and the idle refresh asks the SDK about the rows in view,
// not the room.
TEST_F(RoomMembers, ARoomOfFiveHundredMakesAndAsksAboutTheRowsInViewOnly) {
  constexpr uint32_t kFirst = 1000;
  constexpr uint32_t kCount = 498;
  for (uint32_t id = kFirst; id < kFirst + kCount; ++id) sdk().AddUser(id, "guest " + std::to_string(id));
  Timing::current().roomRefresh = std::chrono::milliseconds(200);
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  RoomRows rows(sdk(), *w);
  RoomRows::Settle();
  const size_t in_view = rows.OnScreen().size();
  ASSERT_GT(in_view, 0u);
  EXPECT_LE(w->findChildren<ZVMeetingContactCellView*>().size(), in_view) << "row widgets as the room opens";

  sdk().view_questions = 0;
  for (uint32_t id = kFirst; id < kFirst + kCount; ++id) SetStatus(sdk(), id, ST_HANDUP, true);
  RoomRows::Settle();
  EXPECT_LE(sdk().view_questions, kCount * in_view + in_view) << "the wave asks about the rows in view";
  EXPECT_LE(w->findChildren<ZVMeetingContactCellView*>().size(), in_view) << "row widgets after the wave";
  rows.Check();
  rows.table().scrollToBottom();
  RoomRows::Settle();
  rows.Check();
  ZvSaveScreenshot(*w, "room_window_500_members_hands_up");

  // The refresh of a room where nothing changes: the rows in view.
  sdk().view_questions = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return sdk().view_questions > 0; }, kWaitMs));
  EXPECT_LE(sdk().view_questions, in_view);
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
