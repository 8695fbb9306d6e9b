// The member list with FakeSdk on the test desktop: loading, the search
// while members enter, leave and change, refills that keep the row
// widgets and leave unchanged rows unpainted, the rights menu at the
// right-click and its actions, the row buttons' SDK calls, and every
// action reaching only the member it was chosen for.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppText.h"
#include "app/windows/room/MemberImages.h"
#include "app/windows/room/MemberList.h"
#include "app/windows/room/ZVMeetingContactCellView.h"
#include "sdk/core/CGlobalRecords.h"

namespace {

constexpr uint32_t kMe = 10;

class MemberListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk().me_id = kMe;
    sdk().AddUser(kMe, "Chair", 1);
    sdk().AddUser(11, "Ann", 2, ST_VOICECAST, '3');
    sdk().AddUser(12, "Jane", 2, 0, ':');
    sdk().AddUser(13, "Dan", 2, ST_SPEAKER);
    sdk().AddUser(14, "ANN", 3);
    host_.resize(300, 480);
    MakeList();
  }
  // A new list in the host, in place of the one made before.
  void MakeList() {
    if (list_) {
      delete list_->contactTableView();
      delete list_->searchField();
      delete list_->portraitView();
      list_.reset();
    }
    list_ = std::make_unique<MemberList>(&host_);
    list_->searchField()->setGeometry(5, 5, 250, 24);
    list_->portraitView()->move(260, 0);
    list_->contactTableView()->setGeometry(5, 35, 260, 440);
  }
  void TearDown() override {
    if (host_.isVisible()) {
      ZvSaveScreenshot(
          host_, std::string("room_member_list_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    list_.reset();
  }

  FakeSdk& sdk() { return ctx_.sdk(); }
  // The window's load steps.
  void Load() {
    list_->load();
    list_->showOwnPortrait();
    list_->observeRowNotifications();
  }
  MemberList& list() { return *list_; }

  void Show() {
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  }

  std::vector<std::string> Shown() const {
    std::vector<std::string> names;
    for (const ZVSDK_User& u : list_->shownUsers()) names.emplace_back(u.pUser.szNickName);
    return names;
  }
  std::vector<std::string> All() const {
    std::vector<std::string> names;
    for (const ZVSDK_User& u : list_->users()) names.emplace_back(u.pUser.szNickName);
    return names;
  }
  // The names the table's row widgets show, in row order.
  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    const int rows = list_->contactTableView()->model()->rowCount();
    for (int row = 0; row < rows; ++row) {
      ZVMeetingContactCellView* cell = list_->rowWidget(row);
      names.push_back(cell != nullptr ? cell->Name->text().toStdString() : "<no widget>");
    }
    return names;
  }
  void Search(const QString& text) { list_->searchField()->setText(text); }

  QPoint RowCentre(int row) const {
    QListView* table = list_->contactTableView();
    return table->visualRect(table->model()->index(row, 0)).center();
  }
  // A right-click as the platform reports it to the table.
  void RightClick(const QPoint& pos) {
    QWidget* viewport = list_->contactTableView()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);
  }
  QAction* Item(const char* name) const {
    return list_->menu() != nullptr ? list_->menu()->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
  }
  std::vector<std::string> ItemTexts() const {
    std::vector<std::string> texts;
    if (list_->menu() == nullptr) return texts;
    for (QAction* a : list_->menu()->actions()) {
      if (a->isSeparator()) continue;
      texts.push_back(a->text().toStdString() + (a->isChecked() ? "[on]" : "") + (a->isEnabled() ? "" : "[off]"));
    }
    return texts;
  }

  AppTestContext ctx_;
  QWidget host_;
  std::unique_ptr<MemberList> list_;
};

using Names = std::vector<std::string>;

TEST_F(MemberListTest, LoadsEveryMemberAndMyPortrait) {
  QSignalSpy changed(&list(), &MemberList::usersChanged);
  Load();
  EXPECT_EQ(All(), (Names{"Chair", "Ann", "Jane", "Dan", "ANN"}));
  EXPECT_EQ(RowNames(), All());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(list().portraitView()->property("imageName").toString(), "user_t");
  EXPECT_EQ(list().contactTableView()->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_EQ(list().contactTableView()->visualRect(list().contactTableView()->model()->index(0, 0)).height(), 50);
  ZVMeetingContactCellView* ann = list().rowWidget(1);
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(ann->dwID(), 11u);
  EXPECT_EQ(ann->HeadPortrait->property("imageName").toString(), "user_iphone");
  EXPECT_EQ(ann->voice->property("imageName").toString(), "voiceOn");
  EXPECT_EQ(list().rowWidget(3)->HeadPortrait->property("imageName").toString(), "user_speaker");
  EXPECT_EQ(list().rowWidget(3)->speaker->property("imageName").toString(), "speakerOn");
  Show();
  ZvSaveScreenshot(host_, "room_member_list");
}

TEST_F(MemberListTest, SearchIsAPlainCaseSensitiveSubstring) {
  Load();
  ZvLogCapture log;
  Search("an");
  EXPECT_EQ(Shown(), (Names{"Jane", "Dan"}));
  EXPECT_EQ(RowNames(), Shown());
  Search("");
  EXPECT_TRUE(log.Contains("退出搜索，用原始数据"));
  EXPECT_EQ(Shown(), All());
  EXPECT_EQ(RowNames(), All());
}

TEST_F(MemberListTest, MembersEnterAndLeaveWhileSearching) {
  Load();
  Search("an");
  QSignalSpy changed(&list(), &MemberList::usersChanged);

  sdk().AddUser(20, "Nat");
  list().OnUserLogin(20);
  EXPECT_EQ(All().back(), "Nat");
  EXPECT_EQ(Shown(), (Names{"Jane", "Dan"}));

  sdk().AddUser(21, "Stan");
  list().OnUserLogin(21);
  EXPECT_EQ(Shown(), (Names{"Jane", "Dan", "Stan"}));
  EXPECT_EQ(RowNames(), Shown());

  sdk().RemoveUser(13);
  EXPECT_EQ(list().OnUserLogout(13), 3);
  EXPECT_EQ(Shown(), (Names{"Jane", "Stan"}));
  EXPECT_EQ(RowNames(), Shown());
  EXPECT_EQ(All(), (Names{"Chair", "Ann", "Jane", "ANN", "Nat", "Stan"}));
  EXPECT_EQ(changed.count(), 3);

  // A status change is shown in the filtered row.
  sdk().User(12)->dwStatus |= ST_VOICECAST;
  list().OnUserStatusChanged(12, ST_VOICECAST);
  EXPECT_EQ(list().rowWidget(0)->voice->property("imageName").toString(), "voiceOn");

  Search("");
  EXPECT_EQ(Shown(), (Names{"Chair", "Ann", "Jane", "ANN", "Nat", "Stan"}));
  EXPECT_EQ(RowNames(), Shown());
}

TEST_F(MemberListTest, EntryAndExitWithoutSearchKeepTheOtherRows) {
  Load();
  ZVMeetingContactCellView* ann = list().rowWidget(1);
  ZVMeetingContactCellView* dan = list().rowWidget(3);
  sdk().AddUser(20, "Nat");
  list().OnUserLogin(20);
  EXPECT_EQ(RowNames(), (Names{"Chair", "Ann", "Jane", "Dan", "ANN", "Nat"}));
  sdk().RemoveUser(12);
  list().OnUserLogout(12);
  EXPECT_EQ(RowNames(), (Names{"Chair", "Ann", "Dan", "ANN", "Nat"}));
  EXPECT_EQ(list().rowWidget(1), ann);
  EXPECT_EQ(list().rowWidget(2), dan);
}

TEST_F(MemberListTest, UnknownAndUnlistedMembersChangeNothing) {
  Load();
  ZvLogCapture log;
  QSignalSpy changed(&list(), &MemberList::usersChanged);
  list().OnUserLogin(999);
  EXPECT_TRUE(log.Contains("user 999"));
  EXPECT_EQ(list().OnUserLogout(999), std::nullopt);
  list().OnUserStatusChanged(999, ST_VOICECAST);
  sdk().AddUser(30, "Recorder", 4);
  list().OnUserLogin(30);
  // Reported twice (a re-attached link): still one row.
  list().OnUserLogin(12);
  EXPECT_EQ(All(), (Names{"Chair", "Ann", "Jane", "Dan", "ANN"}));
  EXPECT_EQ(RowNames(), All());
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(MemberListTest, RefillReusesTheRowsAndSearchesTheNewCopies) {
  Load();
  ZVMeetingContactCellView* first = list().rowWidget(0);
  // The SDK's order changes and a member casts voice.
  std::swap(sdk().users[0], sdk().users[2]);
  sdk().User(12)->dwStatus |= ST_HANDUP;
  list().refill();
  EXPECT_EQ(RowNames(), (Names{"Jane", "Ann", "Chair", "Dan", "ANN"}));
  EXPECT_EQ(list().rowWidget(0), first);
  EXPECT_EQ(first->dwID(), 12u);
  EXPECT_EQ(first->voice->property("imageName").toString(), "handup");

  Search("an");
  sdk().User(13)->dwStatus |= ST_VOICECAST;
  sdk().RemoveUser(12);
  list().refill();
  EXPECT_EQ(Shown(), (Names{"Dan"}));
  EXPECT_EQ(list().rowWidget(0)->voice->property("imageName").toString(), "voiceOn");
}

// Counts what a widget and its children go through that the user could see
// change: paints, shows and hides.
class RepaintCounter : public QObject {
 public:
  explicit RepaintCounter(QWidget* root) {
    root->installEventFilter(this);
    for (QWidget* w : root->findChildren<QWidget*>()) w->installEventFilter(this);
  }
  int seen = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t == QEvent::Paint || t == QEvent::Show || t == QEvent::Hide) ++seen;
    return false;
  }
};

// Everything queued for the widgets (layouts, repaints) done.
void Settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
  }
}

TEST_F(MemberListTest, RefillOfAnUnchangedRoomRepaintsNothing) {
  Load();
  Show();
  Settle();
  QSignalSpy changed(list().contactTableView()->model(), &QAbstractItemModel::dataChanged);
  std::vector<std::unique_ptr<RepaintCounter>> rows;
  for (int row = 0; row < 5; ++row) rows.push_back(std::make_unique<RepaintCounter>(list().rowWidget(row)));
  RepaintCounter table(list().contactTableView()->viewport());
  list().refill();
  Settle();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(table.seen, 0);
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(rows[static_cast<size_t>(row)]->seen, 0);
  }
  // A member raises his hand: his row alone shows it.
  sdk().User(12)->dwStatus |= ST_HANDUP;
  list().refill();
  Settle();
  EXPECT_EQ(changed.count(), 0);  // names and ids stay
  EXPECT_EQ(list().rowWidget(2)->voice->property("imageName").toString(), "handup");
  EXPECT_GT(rows[2]->seen, 0);
  for (int row : {0, 1, 3, 4}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(rows[static_cast<size_t>(row)]->seen, 0);
  }
  // Another name in a row is told to the table's model.
  std::swap(sdk().users[0], sdk().users[1]);
  list().refill();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(RowNames(), (Names{"Ann", "Chair", "Jane", "Dan", "ANN"}));
}

TEST_F(MemberListTest, RightClicksChooseTargetAndMenu) {
  Load();
  Show();
  RightClick(RowCentre(1));
  EXPECT_EQ(list().controlUserID(), 11u);
  ASSERT_NE(list().menu(), nullptr);
  EXPECT_EQ(QApplication::activePopupWidget(), list().menu());
  EXPECT_EQ(ItemTexts(), (Names{"Ann", "Audio Status[on]", "Broadcast Video", "Whiteboard Permissions",
                                "Chat Permissions[on]", "Whisper Permissions[on]", "Kick Out"}));
  ZvSaveScreenshot(*list().menu(), "room_member_menu_chair");
  list().menu()->close();

  RightClick(RowCentre(2));
  EXPECT_EQ(list().controlUserID(), 12u);
  EXPECT_EQ(ItemTexts().front(), "Jane");
  list().menu()->close();

  // My own row: it is the target, but it offers no menu.
  RightClick(RowCentre(0));
  EXPECT_EQ(list().controlUserID(), kMe);
  EXPECT_EQ(list().menu(), nullptr);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  // Beside every row: nothing changes, nothing opens.
  RightClick(QPoint(10, list().contactTableView()->viewport()->height() - 5));
  EXPECT_EQ(list().controlUserID(), kMe);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// A guest is marked as one, and members of one name carry their ids, also
// the row that was there first; the id goes when the namesake leaves.
TEST_F(MemberListTest, GuestsAndNamesakesAreToldApart) {
  Load();
  sdk().AddUser(900001, "Jane").bFlagsHigh = kCGlobalUserFlagGuest;
  list().OnUserLogin(900001);
  EXPECT_EQ(RowNames(), (Names{"Chair", "Ann", "Jane (ID 12)", "Dan", "ANN", "Jane (guest, ID 900001)"}));
  sdk().AddUser(900002, "Ivy").bFlagsHigh = kCGlobalUserFlagGuest;
  list().OnUserLogin(900002);
  EXPECT_EQ(RowNames().back(), "Ivy (guest)");
  Show();
  ZvSaveScreenshot(host_, "room_member_list_guests_and_namesakes");
  sdk().RemoveUser(900001);
  list().OnUserLogout(900001);
  EXPECT_EQ(RowNames(), (Names{"Chair", "Ann", "Jane", "Dan", "ANN", "Ivy (guest)"}));
  // The refresh's refill labels the same.
  list().refill();
  EXPECT_EQ(RowNames(), (Names{"Chair", "Ann", "Jane", "Dan", "ANN", "Ivy (guest)"}));
}

TEST_F(MemberListTest, ANamesakeOfMineGetsHisMenu) {
  sdk().AddUser(40, "Chair", 2);
  Load();
  Show();
  list().openMenuAt(RowCentre(5), false);
  EXPECT_EQ(list().controlUserID(), 40u);
  ASSERT_NE(Item("kickOut"), nullptr);
  Item("kickOut")->trigger();
  EXPECT_EQ(sdk().controls, (Names{"KickOutUser(40,0)"}));
}

TEST_F(MemberListTest, MenuActionsKeepTheirTargetAndState) {
  sdk().User(11)->dwStatus |= ST_BANTEXT;
  Load();
  Show();
  list().openMenuAt(RowCentre(1), false);
  ASSERT_NE(Item("bantext"), nullptr);
  EXPECT_FALSE(Item("bantext")->isChecked());
  QAction* chat = Item("bantext");
  QAction* voice = Item("shareSounds");
  // The room changes before the items are chosen: they act as they were
  // made.
  sdk().User(11)->dwStatus &= ~ST_VOICECAST;
  list().refill();
  chat->trigger();
  voice->trigger();
  Item("shareVideo")->trigger();
  Item("wb")->trigger();
  Item("banp2p")->trigger();
  EXPECT_EQ(sdk().controls, (Names{"SetUserPower(11,4194304,0)", "CastUserAudio(11,0)", "CastUserVideo(11,0,1)",
                                   "SetUserPower(11,2048,1)", "SetUserPower(11,268435456,1)"}));
}

TEST_F(MemberListTest, AttendeeMenus) {
  sdk().me_id = 12;
  Load();
  Show();
  list().openMenuAt(RowCentre(1), false);
  EXPECT_EQ(ItemTexts(), (Names{"Ann[off]", "Broadcast Video"}));
  sdk().admin_mode = true;
  list().openMenuAt(RowCentre(1), false);
  EXPECT_EQ(ItemTexts(), (Names{"Ann[off]"}));
  sdk().admin_mode = false;
  sdk().speak_free = true;
  sdk().viewing.insert({11, 0});
  list().openMenuAt(RowCentre(1), false);
  EXPECT_EQ(ItemTexts(), (Names{"Ann[off]", "View Video[on]"}));
  Item("shareVideo")->trigger();
  EXPECT_EQ(sdk().controls, (Names{"ViewUserVideo(11,0,0)"}));
}

TEST_F(MemberListTest, RowButtonsCallTheSdk) {
  // Jane casts, so her view button is enabled.
  sdk().video_casting.insert({12, 0});
  Load();
  Show();
  QTest::mouseClick(list().rowWidget(1)->voice, Qt::LeftButton);
  QTest::mouseClick(list().rowWidget(0)->voice, Qt::LeftButton);
  QTest::mouseClick(list().rowWidget(3)->speaker, Qt::LeftButton);
  QTest::mouseClick(list().rowWidget(2)->viewVideo, Qt::LeftButton);
  EXPECT_EQ(sdk().controls, (Names{"CastUserAudio(11,1)", "StartCastAudio(1)", "SetUserSpeaker(13,1)",
                                   "CastUserAudio(13,1)", "CastUserVideo(13,0,1)", "ViewUserVideo(12,0,1)"}));
}

// My cast voice waiting for the floor (its voice bit off meanwhile) shows on
// my row as its own state, whose tip says so; nobody else's row changes,
// and my row is as before once my voice goes out again.
TEST_F(MemberListTest, MyVoiceWaitingForTheFloorShowsOnMyRow) {
  struct Row {
    const char* name;
    bool held;
    uint32_t status;  // my status bits
    const char* mine;
  };
  const Row rows[] = {
      {"waiting, bit cleared", true, 0, "voiceHeld"},
      {"waiting, bit not yet cleared", true, ST_VOICECAST, "voiceHeld"},
      {"on air again", false, ST_VOICECAST, "voiceOn"},
      {"not casting", false, 0, "voiceOff"},
  };
  sdk().audio_casting.insert(kMe);
  Load();
  Show();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().voice_held = r.held;
    sdk().User(kMe)->dwStatus = r.status;
    list().refill();
    QToolButton* mine = list().rowWidget(0)->voice;
    EXPECT_EQ(mine->property("imageName").toString(), r.mine);
    EXPECT_EQ(mine->toolTip(), MemberImageTip(QString::fromLatin1(r.mine)));
    EXPECT_EQ(list().rowWidget(1)->voice->property("imageName").toString(), "voiceOn");
    EXPECT_EQ(list().rowWidget(2)->voice->property("imageName").toString(), "voiceOff");
    if (r.held) ZvSaveScreenshot(host_, "room_member_list_voice_held");
  }
  EXPECT_EQ(MemberImageTip(QStringLiteral("voiceHeld")), LibText(kVoiceHeldTip));
}

// The tip of my row's voice button, on screen while the floor comes: it
// takes the words of the new state (and back), never keeps "Waiting for
// the floor" over a badge that says my voice is out.
TEST_F(MemberListTest, TheFloorTipOnScreenFollowsMyRow) {
  sdk().audio_casting.insert(kMe);
  sdk().voice_held = true;
  sdk().User(kMe)->dwStatus = 0;
  Load();
  Show();
  list().refill();
  QToolButton* mine = list().rowWidget(0)->voice;
  ASSERT_EQ(mine->property("imageName").toString(), "voiceHeld");
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, mine->rect().center(), mine->mapToGlobal(mine->rect().center()));
  QApplication::sendEvent(mine, &help);
  ASSERT_TRUE(QToolTip::isVisible());
  ASSERT_EQ(QToolTip::text(), LibText(kVoiceHeldTip));

  sdk().voice_held = false;
  sdk().User(kMe)->dwStatus = ST_VOICECAST;
  list().refill();
  ASSERT_EQ(mine, list().rowWidget(0)->voice);
  EXPECT_EQ(mine->property("imageName").toString(), "voiceOn");
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), MemberImageTip(QStringLiteral("voiceOn")));

  sdk().voice_held = true;
  sdk().User(kMe)->dwStatus = 0;
  list().refill();
  EXPECT_EQ(QToolTip::text(), LibText(kVoiceHeldTip));
  QToolTip::hideText();
}

// The chair acts on the second of two guests "Sam" through every item of
// the rights menu and every row button.  When the server comes back it
// hands the guests' ids out again in the order they return, so the id
// chosen may be the other Sam's (here: both Sams in new stays, alike in id
// and names): the action is refused with words and nothing is sent, also
// from a menu opened before the loss; once the rows show the room anew, a
// click acts on the member each shows.  One who left with his namesake is
// refused as gone.
TEST_F(MemberListTest, EveryActionReachesOnlyTheMemberChosen) {
  constexpr uint32_t kSam1 = 900001;
  constexpr uint32_t kSam2 = 900002;
  constexpr int kSam2Row = 6;
  sdk().AddUser(kSam1, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
  sdk().AddUser(kSam2, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
  sdk().video_casting = {{kSam1, 0}, {kSam2, 0}};
  const std::vector<ZVSDK_UserInfo> room = sdk().users;

  enum class Way { kMenu, kRow };
  struct Action {
    const char* name;  // the menu item's or the row button's object name
    Way way;
    Names calls;  // what it asks of the SDK for the Sam chosen
  };
  const Action actions[] = {
      {"shareSounds", Way::kMenu, {"CastUserAudio(900002,1)"}},
      {"shareVideo", Way::kMenu, {"CastUserVideo(900002,0,1)"}},
      {"wb", Way::kMenu, {"SetUserPower(900002,2048,1)"}},
      {"bantext", Way::kMenu, {"SetUserPower(900002,4194304,1)"}},
      {"banp2p", Way::kMenu, {"SetUserPower(900002,268435456,1)"}},
      {"kickOut", Way::kMenu, {"KickOutUser(900002,0)"}},
      {"voice", Way::kRow, {"CastUserAudio(900002,1)"}},
      // He casts: the click stops it.
      {"castVideo", Way::kRow, {"CastUserVideo(900002,0,0)"}},
      {"viewVideo", Way::kRow, {"ViewUserVideo(900002,0,1)"}},
      {"speaker", Way::kRow, {"SetUserSpeaker(900002,1)", "CastUserAudio(900002,1)", "CastUserVideo(900002,0,1)"}},
  };
  const QString uncertain =
      "Not done: Sam (guest, ID 900002) may now be another member of that name. Choose the member again.";
  const QString gone = "Not done: Sam (guest, ID 900002) is no longer in the meeting. Choose the member again.";
  auto return_of_the_server = [this] {
    sdk().RenewPresence(kSam1);
    sdk().RenewPresence(kSam2);
  };
  struct Scenario {
    const char* name;
    std::function<void()> between;                     // after the choice, before it acts
    std::optional<QString> menu_refusal, row_refusal;  // none: it acts
  };
  const Scenario scenarios[] = {
      {"namesakes, the room as it was", [] {}, std::nullopt, std::nullopt},
      {"their ids swapped by a return, the rows not yet shown anew", return_of_the_server, uncertain, uncertain},
      {"chosen before the loss, the rows shown anew after the return",
       [this, return_of_the_server] {
         list().setAway(true);
         if (list().menu() != nullptr) {
           EXPECT_FALSE(list().menu()->isVisible()) << "the menu closes at the loss";
         }
         return_of_the_server();
         list().setAway(false);
         list().refill();
       },
       uncertain, std::nullopt},
      {"he left with his namesake",
       [this] {
         sdk().RemoveUser(kSam1);
         sdk().RemoveUser(kSam2);
       },
       gone, gone},
  };
  for (const Scenario& scenario : scenarios) {
    for (const Action& action : actions) {
      SCOPED_TRACE(std::string(scenario.name) + ": " + action.name);
      sdk().users = room;
      sdk().controls.clear();
      MakeList();
      Load();
      Show();
      ASSERT_EQ(RowNames().at(kSam2Row), "Sam (guest, ID 900002)");
      QPointer<QAction> item;
      QPointer<QToolButton> button;
      if (action.way == Way::kMenu) {
        list().openMenuAt(RowCentre(kSam2Row), true);
        item = Item(action.name);
        ASSERT_TRUE(item);
      } else {
        button = list().rowWidget(kSam2Row)->findChild<QToolButton*>(action.name);
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isEnabled());
      }
      scenario.between();
      if (action.way == Way::kMenu) {
        item->trigger();
      } else {
        QTest::mouseClick(button, Qt::LeftButton);
      }
      const std::optional<QString>& refusal = action.way == Way::kMenu ? scenario.menu_refusal : scenario.row_refusal;
      if (!refusal) {
        EXPECT_EQ(sdk().controls, action.calls);
        EXPECT_EQ(list().notDoneNotice(), nullptr);
        continue;
      }
      EXPECT_TRUE(sdk().controls.empty()) << sdk().controls.front();
      QMessageBox* notice = list().notDoneNotice();
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->text(), *refusal);
      EXPECT_TRUE(notice->isVisible());
      EXPECT_TRUE(list().menu() == nullptr || !list().menu()->isVisible());
      // The list shows the room as it is now, to choose from again.
      const std::vector<ZVSDK_User>& now = list().users();
      EXPECT_EQ(now.size(), sdk().users.size());
      if (now.size() > static_cast<size_t>(kSam2Row)) {
        EXPECT_EQ(list().rowWidget(kSam2Row)->presence(), sdk().User(kSam2)->presence);
      }
      if (std::string(scenario.name).find("return") != std::string::npos && action.way == Way::kMenu &&
          std::string(action.name) == "kickOut") {
        ZvSaveScreenshot(host_, "room_member_action_refused");
      }
      notice->close();
    }
  }
}

// A menu open on a member closes when he leaves, or when the one under his
// id is now another; a refill of an unchanged room leaves it open.
TEST_F(MemberListTest, AnOpenMenuClosesWhenItsMemberLeavesOrChanges) {
  sdk().AddUser(900001, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
  Load();
  Show();
  struct Row {
    const char* name;
    int row;
    std::function<void()> change;
    bool stays_open;
  };
  const Row rows[] = {
      {"the room as it was", 1, [this] { list().refill(); }, true},
      {"he left", 2,
       [this] {
         sdk().RemoveUser(12);
         list().OnUserLogout(12);
       },
       false},
      {"another guest under his id", 4,
       [this] {
         sdk().RenewPresence(900001);
         list().refill();
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    list().openMenuAt(RowCentre(r.row), true);
    ASSERT_NE(list().menu(), nullptr);
    ASSERT_TRUE(list().menu()->isVisible());
    r.change();
    EXPECT_EQ(list().menu()->isVisible(), r.stays_open);
    list().menu()->close();
  }
}

TEST_F(MemberListTest, CombinedStreamRowsShowOnlyTheVoiceButton) {
  sdk().combine_stream = true;
  Load();
  Show();
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    ZVMeetingContactCellView* cell = list().rowWidget(row);
    EXPECT_TRUE(cell->voice->isVisible());
    EXPECT_EQ(cell->voice->pos(), ZVMeetingContactCellView::kCombinedVoiceOrigin);
    EXPECT_EQ(cell->Name->size(), ZVMeetingContactCellView::kCombinedNameSize);
    EXPECT_FALSE(cell->castVideo->isVisible());
    EXPECT_FALSE(cell->viewVideo->isVisible());
    EXPECT_FALSE(cell->speaker->isVisible());
  }
  ZvSaveScreenshot(host_, "room_member_list_combined_stream");
  // The room changes kind: the rows used again take their usual places.
  sdk().combine_stream = false;
  list().refill();
  EXPECT_EQ(list().rowWidget(1)->voice->geometry(), ZVMeetingContactCellView::kVoiceFrame);
  EXPECT_TRUE(list().rowWidget(1)->castVideo->isVisible());
}

}  // namespace
