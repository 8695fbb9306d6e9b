// The main window's lists and panes with FakeSdk and FakeWebApi: the
// set-up for each kind of user, the demo rooms and placeholders, the
// pictures and the bold row as model roles, the two lists' layouts, the
// panes' fields and buttons, the new-meeting window's hand-over, and the
// screenshots of each list and pane in English and Chinese.
#include <QDir>
#include <QFont>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "MainWindowTestSupport.h"
#include "app/BuildConfig.h"
#include "app/LanguageProvider.h"
#include "app/widgets/FitLabel.h"
#include "app/windows/main/HostInfoViewController.h"
#include "app/windows/main/JoinInfoLastViewController.h"
#include "app/windows/main/JoinInfoViewController.h"
#include "app/windows/main/LastCellViews.h"

namespace {

using mainwin::ImageNameRole;

// Each row opens a fresh window from one kind of login hand-over and checks the lists, side bar,
// buttons and the web requests that opening alone sends.
TEST_F(MainWindowTest, SetUpForEachKindOfUser) {
  // name labels the row in SCOPED_TRACE output; leftRows is the left list's row count, rows the
  // middle list's names in order, and commands the web command numbers this opening sends, in
  // order.
  struct Row {
    const char* name;
    MainWindowHandover handover;
    int leftRows;
    QStringList rows;
    bool balanceShown;
    bool addMeetingEnabled;
    const char* title;
    std::vector<int> commands;
  };
  // The two web rows show two demo rooms ahead of the hand-over's three rooms. The IP row has no
  // demo rooms and one left row, the join entry only.
  const Row rows[] = {
      {"web personal",
       PersonalHandover(),
       2,
       {"Demo Hall", "HD Meeting Room", "Lobby", "Board", "Big id room"},
       true,
       true,
       "Bob",
       {39, 16}},
      {"web company",
       CompanyHandover(),
       2,
       {"Demo Hall", "HD Meeting Room", "Lobby", "Board", "Big id room"},
       false,
       false,
       "Alice",
       {39, 16}},
      // Every room of the server shows: the list ends with a placeholder.
      {"IP build", IpHandover(), 1, {"Lobby", "Board"}, false, false, "", {39}},
  };
  // Every opening's first web request must carry userId=1002, checked below; TearDown sets it back
  // to 0.
  ShareUserInfo::sharedManager().userIdNum = 1002;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The web fake keeps requests across the loop's openings, so the count before this Open marks
    // where this row's own requests start.
    const size_t before = ctx_.web().Requests().size();
    MainViewController& w = Open(r.handover);
    EXPECT_EQ(w.leftModel()->rowCount(), r.leftRows);
    EXPECT_EQ(Rows(), r.rows);
    EXPECT_EQ(w.leftTableViewStyle(), MainViewController::kStyleJoin);
    // The balance label and its amount show for the personal row only.
    EXPECT_EQ(w.yu_e->isVisible(), r.balanceShown);
    EXPECT_EQ(w.money->isVisible(), r.balanceShown);
    EXPECT_FALSE(w.mainAddButton->isVisible());
    EXPECT_EQ(w.mainAddMeetingButton->isEnabled(), r.addMeetingEnabled);
    EXPECT_EQ(w.hostLastCell->creatMeetingBtn->isEnabled(), r.addMeetingEnabled);
    // A button the kind of user turns off says why.
    const char* why = std::string(r.name) == "web company" ? "Company accounts cannot create meetings here"
                      : std::string(r.name) == "IP build"  ? "Not available when signed in by server address"
                                                           : "";
    EXPECT_EQ(w.mainAddMeetingButton->toolTip(), why);
    EXPECT_EQ(w.hostLastCell->creatMeetingBtn->toolTip(), why);
    // A disabled button always carries a tooltip and an enabled one never does, so the tooltip is
    // empty exactly when the button is enabled.
    EXPECT_EQ(w.mainAddMeetingButton->toolTip().isEmpty(), r.addMeetingEnabled);
    EXPECT_EQ(w.mainTitleUsername->isVisible(), std::strlen(r.title) > 0);
    if (std::strlen(r.title) > 0) {
      EXPECT_EQ(w.mainTitleUsername->text(), QString::fromUtf8(r.title));
    }
    EXPECT_EQ(w.size(), QSize(800, 500));
    // The window never takes the SDK's delegate place.
    EXPECT_EQ(ctx_.sdk().delegate, &ctx_.delegate());
    EXPECT_EQ(ctx_.sdk().Count("SetDelegate"), 0u);
    // Waits for the web fake to deliver, so the requests this opening queued are all recorded
    // before they are counted.
    ctx_.web().WaitDelivered();
    std::vector<int> cmds = Commands();
    // Drops the requests earlier rows sent. For example, if 2 were recorded before this row, the
    // first 2 entries are erased and only this row's commands, such as {39, 16}, remain.
    cmds.erase(cmds.begin(), cmds.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(cmds, r.commands);
    const std::string first = ctx_.web().Requests().at(before).text;
    EXPECT_NE(first.find("userId=1002"), std::string::npos) << first;
    // The join list ends with an entry that is no row; the host list too.
    EXPECT_EQ(w.rightTableViewArray().size(), static_cast<size_t>(r.rows.size()) + 1);
    // The host list also ends in a placeholder, marked by its empty roomId.
    EXPECT_EQ(w.hostInfoArray().back().roomId, "");
    // Open builds the new window before the unique_ptr drops the old one, so the old window is
    // destroyed here first.
    window_.reset();
  }
}

// The two demo rooms are ids 1275 and 1276. With no settings file their passwords are empty; the
// second shares the first's subject and carries the permanent end time.
TEST_F(MainWindowTest, DemoRoomsTakeTheirPasswordsFromTheSettingsEmptyByDefault) {
  {
    MainViewController& w = Open(PersonalHandover());
    EXPECT_EQ(w.joinInfoArray()[0].roomId, "1275");
    EXPECT_EQ(w.joinInfoArray()[0].roomPass, "");
    EXPECT_EQ(w.joinInfoArray()[1].roomId, "1276");
    EXPECT_EQ(w.joinInfoArray()[1].roomSubject, w.joinInfoArray()[0].roomSubject);
    EXPECT_EQ(w.joinInfoArray()[1].endTime, "2020-01-01 00:00");
  }
  // QSettings cannot write app.ini unless its directory exists.
  QDir().mkpath(QString::fromStdString(ctx_.config().ConfigDir()));
  {
    // The inner scope destroys the QSettings, which writes the values to disk before the next
    // window reads them.
    QSettings ini(QString::fromStdString(ctx_.config().ConfigDir()) + "app.ini", QSettings::IniFormat);
    ini.setValue("DemoRooms/Password1275", "abc123");
    ini.setValue("DemoRooms/Password1276", "def456");
  }
  // A second opening reads the passwords the settings now hold.
  MainViewController& w = Open(PersonalHandover());
  EXPECT_EQ(w.joinInfoArray()[0].roomPass, "abc123");
  EXPECT_EQ(w.joinInfoArray()[1].roomPass, "def456");
}

// A set.ini saying IsThereIP=YES makes BuildConfig report an IP build, so the title comes from the
// SDK's own user record, not the hand-over's "Bob".
TEST_F(MainWindowTest, AnIpBuildTitleIsTheOwnRecordsNameInGb18030) {
  QFile set(QString::fromStdString(ctx_.config().dir().Sub("set.ini")));
  ASSERT_TRUE(set.open(QIODevice::WriteOnly));
  set.write("IsThereIP=YES\n");
  set.close();
  // BuildConfig reads this file until the source is reset below.
  BuildConfig::setSourceForTesting(set.fileName());
  ZVSDK_UserInfo me{};
  const char gb[] = "\xD5\xC5\xC8\xFD";  // 张三
  // sizeof gb counts the terminating NUL, so szNickName holds a terminated string.
  std::memcpy(me.szNickName, gb, sizeof gb);
  ctx_.sdk().me = me;
  MainViewController& w = Open(PersonalHandover());
  // Resets the source right after opening, so later tests see the normal build config.
  BuildConfig::setSourceForTesting({});
  EXPECT_EQ(w.mainTitleUsername->text(), QString::fromUtf8("张三"));
}

// A long name in the side bar, an e-mail address in one word: wrapped
// inside the word where it must, every line inside the side bar, the
// whole name on screen.
TEST_F(MainWindowTest, ALongEMailNameInTheSideBarShowsWhole) {
  // The name has no spaces, so it can fit only if the label breaks inside the word.
  const QString name = QStringLiteral("alexander.maximilian.longname@example-company.com");
  MainWindowHandover h = PersonalHandover();
  h.userInfoDic.insert("nickname", name);
  MainViewController& w = Open(h);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The check fails if mainTitleUsername is not a FitLabel.
  auto* title = qobject_cast<FitLabel*>(w.mainTitleUsername);
  ASSERT_NE(title, nullptr) << "the side bar's name fits itself to its place";
  EXPECT_EQ(title->text(), name);
  // The title's geometry is in its parent's coordinates and must lie inside personalView's own
  // rectangle.
  EXPECT_TRUE(w.personalView->rect().contains(title->geometry()));
  EXPECT_FALSE(title->isShortened());
  // Joined back together, the shown lines equal the name, so wrapping drops no character and adds
  // no ellipsis.
  EXPECT_EQ(title->shownLines().join(QString()), name);
  // At least two lines prove the name did wrap.
  EXPECT_GE(title->shownLines().size(), 2);
  for (const QString& line : title->shownLines()) {
    // Each shown line's pixel width must fit the label's content width.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(line), title->contentsRect().width()) << line.toStdString();
  }
  ZvSaveScreenshot(w, "main_window_long_email_name");
}

// Checks the item picture names exposed through ImageNameRole, and the pane buttons' imageName
// property, in each language, and saves screenshots of every list and pane.
TEST_F(MainWindowTest, PicturesByRoleInEnglishAndChinese) {
  struct Row {
    const char* name;
    const char* language;
    bool eng;
    const char *room0, *room1;
    const char *join, *joinPressed, *host, *hostPressed;
    const char *joinButton, *hostButton;
  };
  const Row rows[] = {
      {"Chinese", "zh-Hans", false, "标清演示大厅", "高清演示大厅", "参加会议", "参加会议-按下", "发起会议-正常",
       "发起会议-按下", "参加会议-1", "开始会议-1"},
      {"English", "en", true, "普通房间", "普通房间", "参加会议 正常 ENG", "参加会议 按下和经过 (1) ENG",
       "发起会议 正常 ENG", "发起会议 按下 和经过 状态 (1) ENG", "参加会议 ENG", "开始会议 ENG"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The provider lives for this iteration only, so each row builds its window under its own
    // language.
    const LanguageProvider language({r.language});
    ShareUserInfo::sharedManager().ENG = r.eng;
    MainViewController& w = Open(PersonalHandover());
    const QAbstractItemModel& left = *w.leftModel();
    const QAbstractItemModel& mid = *w.rightModel();
    // The join list is chosen at opening.
    EXPECT_EQ(left.index(0, 0).data(ImageNameRole).toString(), QString::fromUtf8(r.joinPressed));
    EXPECT_EQ(left.index(1, 0).data(ImageNameRole).toString(), QString::fromUtf8(r.host));
    // The two demo rooms have their own pictures in Chinese and the generic one in English. Row 2,
    // the first handed-over room, always has the generic picture.
    EXPECT_EQ(mid.index(0, 0).data(ImageNameRole).toString(), QString::fromUtf8(r.room0));
    EXPECT_EQ(mid.index(1, 0).data(ImageNameRole).toString(), QString::fromUtf8(r.room1));
    EXPECT_EQ(mid.index(2, 0).data(ImageNameRole).toString(), QString::fromUtf8("普通房间"));
    EXPECT_EQ(w.JoinInfoView->join->property("imageName").toString(), QString::fromUtf8(r.joinButton));
    EXPECT_EQ(w.HostInfoView->host->property("imageName").toString(), QString::fromUtf8(r.hostButton));
    PickRoom(0);
    ZvSaveScreenshot(w, std::string("main_join_list_") + r.language);
    // Row 2 is Lobby, so the join pane is filled before its screenshot.
    PickRoom(2);
    ZvSaveScreenshot(*w.JoinInfoView, std::string("main_join_pane_") + r.language);
    // Switching to the host list swaps the pressed picture from join to host.
    w.selectLeftRow(1);
    EXPECT_EQ(left.index(0, 0).data(ImageNameRole).toString(), QString::fromUtf8(r.join));
    EXPECT_EQ(left.index(1, 0).data(ImageNameRole).toString(), QString::fromUtf8(r.hostPressed));
    // The demo pictures belong to the join list.
    EXPECT_EQ(mid.index(0, 0).data(ImageNameRole).toString(), QString::fromUtf8("普通房间"));
    PickRoom(0);
    ZvSaveScreenshot(w, std::string("main_host_list_") + r.language);
    ZvSaveScreenshot(*w.HostInfoView, std::string("main_host_pane_") + r.language);
    // Back on the join list, joinLastCustomViewAdd brings up the pane for typing another room's
    // number.
    w.selectLeftRow(0);
    w.joinLastCustomViewAdd();
    ZvSaveScreenshot(*w.JoinInfoLastView, std::string("main_other_room_pane_") + r.language);
    ZvSaveScreenshot(w, std::string("main_other_room_") + r.language);
    window_.reset();
  }
}

// The search text typed before switching lists must be cleared by the switch, so the host list
// shows its room unfiltered.
TEST_F(MainWindowTest, LeftSelectionSwitchesListsAndLayouts) {
  MainViewController& w = Open(PersonalHandover());
  w.searchField->setText("Lo");
  w.selectLeftRow(1);
  EXPECT_EQ(w.leftTableViewStyle(), MainViewController::kStyleHost);
  EXPECT_EQ(Rows(), QStringList{"Bob's room"});
  // The host layout starts the list at y=52 with height 448. The join layout starts it at y=160
  // with height 340, leaving 108 px above for the add-meeting controls. Both end at the window's
  // 500 px height.
  EXPECT_EQ(w.midScrollView->geometry(), QRect(0, 52, 250, 448));
  // Every add-meeting control of the join layout is hidden in the host layout.
  for (QWidget* c : std::initializer_list<QWidget*>{w.addMeetingNumBtn, w.addMeetingPwdBtn, w.addMeetingNumGoodBtn,
                                                    w.addMeetingImage, w.horizontalLine1, w.horizontalLine2,
                                                    w.horizontalLine3, w.mainAddMeetingButton}) {
    EXPECT_FALSE(c->isVisible()) << c->objectName().toStdString();
  }
  EXPECT_TRUE(w.hostLastCell->isVisible());
  EXPECT_FALSE(w.joinLastCell->isVisible());
  EXPECT_EQ(w.searchField->text(), "");
  // Focus can be checked only while the window is active, so an inactive window passes.
  EXPECT_TRUE(w.searchField->hasFocus() || !w.isActiveWindow());

  w.selectLeftRow(0);
  EXPECT_EQ(w.leftTableViewStyle(), MainViewController::kStyleJoin);
  EXPECT_EQ(w.midScrollView->geometry(), QRect(0, 160, 250, 340));
  EXPECT_TRUE(w.addMeetingNumBtn->isVisible());
  EXPECT_TRUE(w.joinLastCell->isVisible());
  EXPECT_EQ(Rows().size(), 5);
  // The middle list shows the join array itself, not a copy: the addresses match.
  EXPECT_EQ(&w.rightTableViewArray(), &w.joinInfoArray());
}

// A host list replaced by a refresh has no placeholder until the host list is selected; repeated
// selections must not add a second one.
TEST_F(MainWindowTest, AHostListWithoutPlaceholderGetsOneOnSelection) {
  MainViewController& w = Open(PersonalHandover());
  // A refresh replaced the host list while the join list showed.
  ctx_.web().Answer(
      w.webDelegate()->Ticket(), 24, 0,
      R"({"return":"200","roomInfo":[{"roomId":555,"roomName":"Bob's room"},{"roomId":556,"roomName":"Two"}]})");
  // A last entry of 556 means the refreshed list ends without a placeholder.
  ASSERT_TRUE(MainWaitFor([&] { return w.hostInfoArray().back().roomId == "556"; }));
  w.selectLeftRow(1);
  // The two rooms plus the placeholder added on selection make 3.
  EXPECT_EQ(w.hostInfoArray().size(), 3u);
  EXPECT_EQ(Rows(), (QStringList{"Bob's room", "Two"}));
  w.selectLeftRow(0);
  w.selectLeftRow(1);
  // Switching away and back leaves the size at 3.
  EXPECT_EQ(w.hostInfoArray().size(), 3u);
}

TEST_F(MainWindowTest, SelectedRoomIsBoldAndFillsThePane) {
  MainViewController& w = Open(PersonalHandover());
  // Row 2 is Lobby, the first room after the two demo rooms.
  PickRoom(2);
  EXPECT_EQ(w.clickRow(), 2);
  // Only the selected row's FontRole font is bold.
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(w.rightModel()->index(r, 0).data(Qt::FontRole).value<QFont>().bold(), r == 2) << r;
  }
  // Lobby: permanent in the invited-room pane.
  ASSERT_TRUE(w.JoinInfoView->isVisible());
  EXPECT_FALSE(w.HostInfoView->isVisible());
  EXPECT_EQ(w.JoinInfoView->roomName->text(), "Lobby");
  EXPECT_EQ(w.JoinInfoView->roomId->text(), "Meeting NO.:101");
  EXPECT_EQ(w.JoinInfoView->roomSubject->text(), "Lobby subject");
  // Lobby's end time is 2020-01-01 00:00, which the join pane shows as the permanent text instead
  // of a time range.
  EXPECT_EQ(w.JoinInfoView->roomTime->text(), QString::fromUtf8("永久会议室"));
  EXPECT_EQ(w.JoinInfoView->geometry(), QRect(0, 0, 450, 450));
  for (QLabel* hidden : {w.JoinInfoView->roomPeople, w.JoinInfoView->roomPeopleLabel, w.JoinInfoView->roomType,
                         w.JoinInfoView->roomTypeLabel}) {
    EXPECT_FALSE(hidden->isVisible());
  }
  // The people label is hidden but still holds the placeholder text.
  EXPECT_EQ(w.JoinInfoView->roomPeople->text(), QString::fromUtf8("暂无SDK"));
  PickRoom(3);
  // Board has ordinary times, shown as "start to end".
  EXPECT_EQ(w.JoinInfoView->roomTime->text(), "2026-01-05 09:00 to 2026-12-31 18:00");
  EXPECT_EQ(w.JoinInfoView->roomId->text(), "Meeting NO.:102");

  // The hosted-room pane shows the times even with the permanent end.
  w.selectLeftRow(1);
  // Switching lists hides the right pane until a room is picked.
  EXPECT_FALSE(w.VeryRightCustomView->isVisible());
  PickRoom(0);
  ASSERT_TRUE(w.HostInfoView->isVisible());
  // Bob's room ends at the permanent end time, yet the host pane still shows both times.
  EXPECT_EQ(w.HostInfoView->roomTime->text(), "2026-01-05 09:00 to 2020-01-01 00:00");

  // No selection: the pane is emptied.
  PickRoom(-1);
  EXPECT_EQ(w.clickRow(), -1);
  EXPECT_FALSE(w.HostInfoView->isVisible());
  EXPECT_FALSE(w.JoinInfoView->isVisible());
}

TEST_F(MainWindowTest, HostedRoomWithoutTimesIsPermanentAndIpRoomsHaveNoTime) {
  MainWindowHandover h = PersonalHandover();
  // A hosted room with no startTime or endTime.
  h.hostInfoArray = {QVariantMap{{"roomId", 7}, {"roomName", "Timeless"}}};
  MainViewController& w = Open(h);
  w.selectLeftRow(1);
  PickRoom(0);
  EXPECT_EQ(w.HostInfoView->roomTime->text(), QString::fromUtf8("永久会议室"));
  window_.reset();

  MainViewController& ip = Open(IpHandover());
  PickRoom(1);
  // IP rooms show the people label's placeholder text instead of their times, although
  // MainTestRoom gave them times.
  EXPECT_EQ(ip.JoinInfoView->roomTime->text(), QString::fromUtf8("暂无SDK"));
  EXPECT_EQ(ip.JoinInfoView->roomName->text(), "Board");
}

TEST_F(MainWindowTest, PaneButtonsFollowTheRoomWindow) {
  MainViewController& w = Open(PersonalHandover());
  PickRoom(2);
  EXPECT_TRUE(w.JoinInfoView->join->isEnabled());
  // Entering a room disables every pane's join or host button.
  emit ctx_.events().loginRoomOK();
  EXPECT_TRUE(w.meetingLoginState());
  EXPECT_FALSE(w.JoinInfoView->join->isEnabled());
  EXPECT_FALSE(w.HostInfoView->host->isEnabled());
  EXPECT_FALSE(w.JoinInfoLastView->join->isEnabled());
  // A pane shown while in a room keeps its button disabled.
  PickRoom(3);
  EXPECT_FALSE(w.JoinInfoView->join->isEnabled());
  // Leaving the room enables the buttons again.
  emit ctx_.events().logoutRoomOK();
  EXPECT_FALSE(w.meetingLoginState());
  EXPECT_TRUE(w.JoinInfoView->join->isEnabled());
  EXPECT_TRUE(w.HostInfoView->host->isEnabled());
}

// The panes alone, without a main window: what each button emits and when it stays enabled.
TEST(MainPanes, ButtonsAndTheOtherRoomPane) {
  JoinInfoViewController join;
  int joins = 0;
  QObject::connect(&join, &JoinInfoViewController::joinMeeting, [&](JoinInfoViewController* pane) {
    // Disabled before the delegate hears of it.
    EXPECT_FALSE(pane->join->isEnabled());
    ++joins;
  });
  join.join->click();
  EXPECT_EQ(joins, 1);

  HostInfoViewController host;
  int hosts = 0;
  QObject::connect(&host, &HostInfoViewController::joinMeeting, [&] { ++hosts; });
  host.host->click();
  EXPECT_EQ(hosts, 1);
  // The host pane's button stays enabled after its click, unlike the join pane's.
  EXPECT_TRUE(host.host->isEnabled());

  struct Row {
    const char* name;
    const char* id;
    const char* pass;
    bool sent;
    const char* sentId;
  };
  // The other-room pane sends only when both fields are filled. The number "0012" loses its
  // leading zeros and is sent as "12"; the password, "&" included, is sent as typed.
  const Row rows[] = {
      {"empty number", "", "pw", false, ""},
      {"empty password", "12", "", false, ""},
      {"both filled; leading zeros dropped", "0012", "p&w", true, "12"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JoinInfoLastViewController last;
    QString gotId, gotPass;
    int sent = 0;
    QObject::connect(&last, &JoinInfoLastViewController::LastjoinMeeting,
                     [&](JoinInfoLastViewController*, const QString& id, const QString& pass) {
                       gotId = id;
                       gotPass = pass;
                       ++sent;
                     });
    last.roomId->setText(r.id);
    last.roomPass->setText(r.pass);
    last.join->click();
    EXPECT_EQ(sent, r.sent ? 1 : 0);
    // The button ends disabled after every click, even when nothing was sent.
    EXPECT_FALSE(last.join->isEnabled());
    if (r.sent) {
      EXPECT_EQ(gotId, r.sentId);
      EXPECT_EQ(gotPass, r.pass);
    }
  }
}

TEST_F(MainWindowTest, NewMeetingOpensTheCreateWindowWithTheSharedContacts) {
  // With no create-meeting factory, the host list's create button is hidden.
  ctx_.windows().createMeeting = nullptr;
  {
    MainViewController& w = Open(PersonalHandover());
    // No create-meeting window: the host list's button is hidden.
    w.selectLeftRow(1);
    EXPECT_FALSE(w.hostLastCell->creatMeetingBtn->isVisible());
    // addButtonAct is called with no factory set; the test needs only that it returns.
    w.addButtonAct();
    window_.reset();
  }
  std::optional<CreateMeetingHandOver> got;
  // The factory records the hand-over and returns no window.
  ctx_.windows().createMeeting = [&](const CreateMeetingHandOver& h) -> QWidget* {
    got = h;
    return nullptr;
  };
  const MainWindowHandover h = PersonalHandover();
  MainViewController& w = Open(h);
  w.selectLeftRow(1);
  ASSERT_TRUE(w.hostLastCell->creatMeetingBtn->isVisible());
  w.hostLastCell->creatMeetingBtn->click();
  ASSERT_TRUE(got.has_value());
  // contactInfoArray is a shared_ptr, so EXPECT_EQ compares pointers: the create window gets the
  // login's contact list object itself.
  EXPECT_EQ(got->contactInfoArray, h.contactInfoArray);  // the same object
  EXPECT_EQ(got->logInStyle, 1);
}

TEST_F(MainWindowTest, RechargeAndSwitchUserShowWhenTheirWindowsExist) {
  // With both factories unset, neither button shows.
  ctx_.windows().recharge = nullptr;
  ctx_.windows().changeUser = nullptr;
  {
    MainViewController& w = Open(PersonalHandover());
    EXPECT_FALSE(w.rechargeButton->isVisible());
    EXPECT_FALSE(w.switchUserButton->isVisible());
    window_.reset();
  }
  int recharges = 0, switches = 0;
  // Each factory counts its calls, so one click must make exactly one call.
  ctx_.windows().recharge = [&]() -> QWidget* {
    ++recharges;
    return nullptr;
  };
  ctx_.windows().changeUser = [&]() -> QWidget* {
    ++switches;
    return nullptr;
  };
  {
    MainViewController& w = Open(PersonalHandover());
    ASSERT_TRUE(w.rechargeButton->isVisible());
    ASSERT_TRUE(w.switchUserButton->isVisible());
    w.rechargeButton->click();
    w.switchUserButton->click();
    EXPECT_EQ(recharges, 1);
    EXPECT_EQ(switches, 1);
    window_.reset();
  }
  // Recharging is a personal user's.
  MainViewController& w = Open(CompanyHandover());
  EXPECT_FALSE(w.rechargeButton->isVisible());
  EXPECT_TRUE(w.switchUserButton->isVisible());
}

// The refresh's list answers come from a server the client cannot vouch
// for: each is read on a worker with the login's bounds, and one that
// breaks them leaves its list as it was, however large; a good one still
// replaces it.  The GUI thread's longest stall while each answer is taken
// is printed for the record.
TEST_F(MainWindowTest, HostileRefreshAnswersAreRefusedOffTheGuiThread) {
  // Builds a room-list answer with n rooms, ids from 700, each named name followed by its index.
  auto rooms = [](int n, const std::string& name) {
    std::string json = R"({"return":"200","roomInfo":[)";
    for (int i = 0; i < n; ++i) {
      json += (i != 0 ? "," : "") + std::string(R"({"roomId":)") + std::to_string(700 + i) + R"(,"roomName":")" + name +
              std::to_string(i) + "\"}";
    }
    return json + "]}";
  };
  // 100,000 departments listed from 100000 down, each pid the id one lower, so every department's
  // parent is the next entry and the tree is 100,000 deep.
  std::string chain = R"({"return":"200","deptInfoList":[)";
  for (int i = 100000; i > 0; --i) {
    chain += (i != 100000 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"pid":)" +
             std::to_string(i - 1) + R"(,"name":"D)" + std::to_string(i) + "\"}";
  }
  chain += "]}";
  struct Row {
    const char* name;
    int cmd;
    std::string body;
    bool taken;
  };
  // The first three answers break the login's bounds by count, by one name's size and by depth;
  // the last is ordinary and must replace the join list.
  const Row rows[] = {
      {"200 000 rooms to join", 23, rooms(200000, "R"), false},
      {"a 9 MB room name", 24, rooms(1, std::string(9 * 1024 * 1024, 'N')), false},
      {"departments 100 000 deep", 40, chain, false},
      {"two rooms to join", 23, rooms(2, "Room "), true},
  };
  MainViewController& w = Open(CompanyHandover());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Snapshots of all three lists, compared after a refused answer.
    const size_t rooms_before = w.joinInfoArray().size();
    const size_t hosts_before = w.hostInfoArray().size();
    const QVariantList contacts_before = *w.contactInfoArray();
    // Clearing the log keeps an earlier answer's message from matching this row's mark.
    log_.Clear();
    ctx_.web().Answer(w.webDelegate()->Ticket(), r.cmd, 0, r.body);
    // A taken answer logs its rooms; a refused one logs its command number.
    const std::string mark =
        r.taken ? "NewJoinRoomGet rooms" : "MainViewController: answer " + std::to_string(r.cmd) + " refused";
    // gap.restart() returns the time since the last predicate check, so the largest value is the
    // longest time the GUI thread went without returning to the loop.
    QElapsedTimer gap;
    gap.start();
    qint64 longest = 0;
    const bool handled = MainWaitFor(
        [&] {
          longest = std::max(longest, gap.restart());
          return log_.Contains(mark);
        },
        // A worker under ThreadSanitizer on a loaded machine reads 200,000
        // rooms in over a minute.
        180000);
    // Printed before the assert, so the stall is on record even when the row fails.
    std::printf("%-28s GUI thread's longest stall %lld ms\n", r.name, static_cast<long long>(longest));
    ASSERT_TRUE(handled) << mark;
    if (r.taken) {
      // "Room 1" is the second room of the two-room answer.
      EXPECT_TRUE(std::any_of(w.joinInfoArray().begin(), w.joinInfoArray().end(),
                              [](const RoomEntry& e) { return e.roomName == QStringLiteral("Room 1"); }));
      continue;
    }
    // A refused answer leaves the join, host and contact lists as they were.
    EXPECT_EQ(w.joinInfoArray().size(), rooms_before);
    EXPECT_EQ(w.hostInfoArray().size(), hosts_before);
    EXPECT_EQ(*w.contactInfoArray(), contacts_before);
  }
}

}  // namespace
