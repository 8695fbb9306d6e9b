// The main window's joins, web answers, search and notifications with
// FakeSdk and FakeWebApi: each way into a room (double click, pane button,
// other-room pane, number), the IP build's strings, every answer of the
// room check, a join that cannot be sent, the dispatch table's rows, the
// search of rooms and contacts, and the room window's notifications.
#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <string>

#include "MainWindowTestSupport.h"
#include "app/ZVLogViewController.h"
#include "app/JoinService.h"
#include "app/windows/main/HostInfoViewController.h"
#include "app/windows/main/JoinInfoLastViewController.h"
#include "app/windows/main/JoinInfoViewController.h"
#include "app/windows/main/LastCellViews.h"
#include "av_com/comHelper/ZVParamList.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// The fixture records every SDK login string and web request through the fakes, and counts the
// join windows the main window opens.
class MainJoinTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // Each hand-over to the login window builds a bare widget that deletes itself on close.
    // joinWindows_ then shows how many joins reached the point of opening a room window.
    ctx_.windows().login = [this](const LoginHandOver&) -> QWidget* {
      ++joinWindows_;
      auto* w = new QWidget();
      w->setAttribute(Qt::WA_DeleteOnClose);
      return w;
    };
  }
  // The last login string's value of a key, or nullopt.
  std::optional<std::string> LoginValue(const char* key) {
    // Only the newest string is read, so a test checks the join it has just made. With no login at
    // all, every key reads as absent.
    if (ctx_.sdk().logins.empty()) return std::nullopt;
    const std::string& text = ctx_.sdk().logins.back();
    // The string is split into keys at '&'. The unique_ptr frees the list on every return path,
    // and a list that fails to parse yields nullopt.
    std::unique_ptr<ZVParamList, void (*)(ZVParamList*)> list(ZVParamList_Create(text.c_str(), text.size(), '&'),
                                                              &ZVParamList_Destroy);
    const char* value = list ? ZVParamList_GetString(list.get(), key) : nullptr;
    if (value == nullptr) return std::nullopt;
    // Values are written percent-encoded.
    return QByteArray::fromPercentEncoding(QByteArray(value)).toStdString();
  }
  // Scans all recorded requests and keeps the last one with this command number. Returns nullopt
  // if the command was never sent.
  std::optional<FakeWebApi::Request> Last(int cmd) {
    std::optional<FakeWebApi::Request> last;
    for (const auto& r : ctx_.web().Requests()) {
      if (r.cmd == cmd) last = r;
    }
    return last;
  }
  size_t CountOf(int cmd) {
    size_t n = 0;
    // The comparison adds 1 for each matching request and 0 otherwise.
    for (const auto& r : ctx_.web().Requests()) n += r.cmd == cmd;
    return n;
  }
  // Found by object name, so it returns null once the alert has been destroyed.
  QMessageBox* Alert() { return window_->findChild<QMessageBox*>("joinMeetingAlert"); }
  void DismissAlert() {
    QMessageBox* box = Alert();
    ASSERT_NE(box, nullptr);
    // Clicks the first button, then runs pending deferred deletes. This lets a box removed through
    // deleteLater disappear before the next Alert() check.
    box->buttons().front()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Answers on the main window's own web ticket with status 0. A null body is passed as an answer
  // with no body.
  void Answer(int cmd, const char* body) {
    ctx_.web().Answer(window_->webDelegate()->Ticket(), cmd, 0,
                      body != nullptr ? std::optional<std::string>(body) : std::nullopt);
  }
  // Answers the last request of the command on its own ticket.
  void AnswerRequest(int cmd, const char* body) {
    // Tests that send the same command twice rely on answering the newest ticket, not the
    // window's.
    const auto request = Last(cmd);
    ASSERT_TRUE(request.has_value());
    ctx_.web().Answer(request->ticket, cmd, 0, std::string(body));
  }
  void Deliver() {
    ctx_.web().WaitDelivered();
    // Two event passes let events posted while the first pass ran, such as the join that follows
    // an answer, be handled before the checks.
    QApplication::processEvents();
    QApplication::processEvents();
  }

  int joinWindows_ = 0;
};

TEST_F(MainJoinTest, ListJoinsByDoubleClickAndPaneButton) {
  MainViewController& w = Open(PersonalHandover());
  // Double click on demo room 1: a personal user's guest join.
  PickRoom(0);
  // With the personal hand-over, row 0 of the middle list is demo room 1275, "Demo Hall".
  const QModelIndex demo = w.rightModel()->index(0, 0);
  emit w.RightTableView->doubleClicked(demo);
  ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
  EXPECT_EQ(LoginValue("AnonymousUser"), "1");
  EXPECT_EQ(LoginValue("UserName"), "bob");
  EXPECT_EQ(LoginValue("RoomID"), "1275");
  // The join service remembers the name of the room it joined.
  EXPECT_EQ(AppContext::current().join->giveRoom(), "Demo Hall");
  EXPECT_EQ(joinWindows_, 1);
  EXPECT_NE(w.winc(), nullptr);

  // The pane's button on the 10-digit room: a guest join with all digits.
  PickRoom(4);
  // Row 4's number exceeds the 32-bit range, and the expected RoomID is 4294967297 in full. So the
  // number travels as text, not as a wrapped integer.
  w.JoinInfoView->join->click();
  ASSERT_EQ(ctx_.sdk().logins.size(), 2u);
  EXPECT_EQ(LoginValue("RoomID"), "4294967297");
  EXPECT_EQ(joinWindows_, 2);

  // The own room of the host list: the own-room join, no room password.
  w.selectLeftRow(1);
  // Row 1 of the left list is the host list, whose first row is the user's own room 555.
  PickRoom(0);
  w.joinMeeting();
  // The own-room string uses the lower-case keys roomId and password, unlike the guest strings'
  // RoomID, and has no Classpwd key at all.
  EXPECT_EQ(LoginValue("roomId"), "555");
  EXPECT_EQ(LoginValue("password"), "bobpass");
  EXPECT_EQ(LoginValue("Classpwd"), std::nullopt);
  // No web request for a listed room.
  EXPECT_EQ(CountOf(29), 0u);
}

// For the company account, middle row 1 is a demo room (guest join) and row 3 is room 102 with
// password "board" (member join with EnterpriseName).
TEST_F(MainJoinTest, CompanyMemberJoinsAsMemberButDemoRoomsAsGuest) {
  MainViewController& w = Open(CompanyHandover());
  PickRoom(1);
  w.joinMeeting();
  EXPECT_EQ(LoginValue("AnonymousUser"), "1");
  EXPECT_EQ(LoginValue("UserName"), "alice");
  PickRoom(3);
  w.joinMeeting();
  EXPECT_EQ(LoginValue("EnterpriseName"), "acme");
  EXPECT_EQ(LoginValue("RoomID"), "102");
  EXPECT_EQ(LoginValue("Classpwd"), "board");
}

TEST_F(MainJoinTest, OtherRoomPaneJoinsAsGuest) {
  MainViewController& w = Open(PersonalHandover());
  // The last cell opens the pane for a room that is not in the list.
  w.joinLastCell->clicked();
  ASSERT_TRUE(w.JoinInfoLastView->isVisible());
  w.JoinInfoLastView->roomId->setText("0077");
  w.JoinInfoLastView->roomPass->setText("pw");
  w.JoinInfoLastView->join->click();
  // "0077" is sent as 77, so leading zeros are dropped. The pane joins directly as a guest, with
  // no number check.
  EXPECT_EQ(LoginValue("RoomID"), "77");
  EXPECT_EQ(LoginValue("Classpwd"), "pw");
  EXPECT_EQ(LoginValue("AnonymousUser"), "1");
  EXPECT_EQ(joinWindows_, 1);
  EXPECT_EQ(CountOf(29), 0u);
}

// Enter in the other-room pane's fields joins as its button does; Enter
// elsewhere in the main window never presses the pane's button.
TEST_F(MainJoinTest, EnterInTheOtherRoomPaneJoins) {
  struct Row {
    const char* name;
    const char* field;
    int joins;
  };
  const Row rows[] = {
      {"the number field", "roomId", 1},
      {"the password field", "roomPass", 1},
      {"the search field, outside the pane", "searchField", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row opens a fresh window and clears the counters, so the expected join count belongs to
    // that row alone.
    joinWindows_ = 0;
    ctx_.sdk().logins.clear();
    MainViewController& w = Open(PersonalHandover());
    w.joinLastCell->clicked();
    ASSERT_TRUE(w.JoinInfoLastView->isVisible());
    w.JoinInfoLastView->roomId->setText("0077");
    w.JoinInfoLastView->roomPass->setText("pw");
    // The pane's own fields: other panes have controls of these names.
    QWidget* field = std::string(r.field) == "roomId"     ? w.JoinInfoLastView->roomId
                     : std::string(r.field) == "roomPass" ? w.JoinInfoLastView->roomPass
                                                          : w.findChild<QWidget*>(r.field);
    ASSERT_NE(field, nullptr);
    // The field takes focus before Return is pressed, so the key goes where a user's would.
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(joinWindows_, r.joins);
    if (r.joins > 0) {
      EXPECT_EQ(LoginValue("RoomID"), "77");
      EXPECT_EQ(LoginValue("Classpwd"), "pw");
    }
  }
}

TEST_F(MainJoinTest, AJoinThatCannotBeSentIsRefusedWithoutAWindow) {
  // With the fake SDK's masters cleared, the join cannot be sent. No window opens, and the shared
  // controller shows the refusal text for code 1000.
  ctx_.sdk().masters.clear();
  MainViewController& w = Open(PersonalHandover());
  PickRoom(2);
  w.joinMeeting();
  EXPECT_EQ(joinWindows_, 0);
  ZVLogViewController& shared = ZVLogViewController::getCurrentMeetingSDK();
  ASSERT_NE(shared.refusalSheet(), nullptr);
  EXPECT_EQ(shared.refusalSheet()->informativeText(), JoinService::refusalText(1000));
}

TEST_F(MainJoinTest, NumberJoinChecksTheNumberThenJoinsByRoomLoginMode) {
  MainViewController& w = Open(PersonalHandover());
  // Empty number: nothing.
  w.addMeetingNumGoodBtn->click();
  // An empty number field sends no check.
  EXPECT_EQ(CountOf(29), 0u);

  w.addMeetingNumBtn->setText("8888");
  w.addMeetingNumGoodBtn->click();
  const auto request = Last(29);
  ASSERT_TRUE(request.has_value());
  // The typed number is sent as roomKey. Nothing is joined until the answer arrives.
  EXPECT_NE(request->text.find("roomKey=8888"), std::string::npos) << request->text;
  EXPECT_EQ(ctx_.sdk().logins.size(), 0u);
  // The refresh count is taken before the answer, so exactly one added command-24 request can be
  // checked.
  const size_t refreshes = CountOf(24);
  // Here "return" is the string "200". The second answer below uses the number 200 and the mode
  // "1" as a string, so both forms are accepted.
  AnswerRequest(29, R"({"return":"200","roomLoginMode":2})");
  Deliver();
  // First the lists again, then the guest join with the typed number, the
  // empty password and the account's display name.
  EXPECT_EQ(CountOf(24), refreshes + 1);
  // The answer asks only command 24 again. Commands 23 and 20 stay at the one request made on
  // opening.
  EXPECT_EQ(CountOf(23), 1u);
  EXPECT_EQ(CountOf(20), 1u);
  ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
  EXPECT_EQ(LoginValue("RoomID"), "8888");
  const std::string& login = ctx_.sdk().logins.back();
  // The raw string is searched to show that the Classpwd key is present with an empty value. The
  // password field was never filled.
  EXPECT_NE(login.find("&Classpwd=&"), std::string::npos) << login;
  EXPECT_EQ(LoginValue("NickName"), "Bob");
  EXPECT_EQ(LoginValue("AnonymousUser"), "1");
  EXPECT_EQ(joinWindows_, 1);

  // Mode 1: the personal user's own room.
  w.addMeetingNumGoodBtn->click();
  // The second click sends the same number again because the field still holds "8888".
  AnswerRequest(29, R"({"return":200,"roomLoginMode":"1"})");
  Deliver();
  EXPECT_EQ(LoginValue("roomId"), "8888");
  // The personal account's company part "umx" still goes into EnterpriseName for the own-room
  // join.
  EXPECT_EQ(LoginValue("EnterpriseName"), "umx");
}

TEST_F(MainJoinTest, HostMeetingChecksTheSelectedRoomLikeANumber) {
  MainViewController& w = Open(CompanyHandover());
  w.selectLeftRow(1);
  PickRoom(0);
  // Hosting room 555 goes through the same check as a typed number, sending the room's own
  // password "own".
  emit w.HostInfoView->hostMeeting(w.HostInfoView);
  const auto request = Last(29);
  ASSERT_TRUE(request.has_value());
  EXPECT_NE(request->text.find("roomKey=555"), std::string::npos) << request->text;
  // Mode 1 for a company member then gives a member join with that room password.
  EXPECT_NE(request->text.find("roompass=own"), std::string::npos) << request->text;
  AnswerRequest(29, R"({"return":"200","roomLoginMode":1})");
  Deliver();
  EXPECT_EQ(LoginValue("EnterpriseName"), "acme");
  EXPECT_EQ(LoginValue("RoomID"), "555");
  EXPECT_EQ(LoginValue("Classpwd"), "own");
}

TEST_F(MainJoinTest, TheNumberAndPasswordSentAreTheOnesJoined) {
  MainViewController& w = Open(CompanyHandover());
  w.addMeetingNumBtn->setText("0042");
  w.addMeetingPwdBtn->setText("x&cmd=5&roompass=y");
  // Pressing Return in the password field starts the check, just as the button does.
  emit w.addMeetingPwdBtn->returnPressed();
  const auto request = Last(29);
  ASSERT_TRUE(request.has_value());
  // The password cannot add or change a parameter.
  std::unique_ptr<ZVParamList, void (*)(ZVParamList*)> list(
      ZVParamList_Create(request->text.c_str(), request->text.size(), '&'), &ZVParamList_Destroy);
  ASSERT_NE(list, nullptr);
  // Parsing the request shows cmd still 29 and the whole password as a single roompass value, so
  // '&' and '=' were encoded.
  EXPECT_STREQ(ZVParamList_GetString(list.get(), "cmd"), "29");
  EXPECT_STREQ(ZVParamList_GetString(list.get(), "roomKey"), "0042");
  EXPECT_STREQ(ZVParamList_GetString(list.get(), "roompass"), "x&cmd=5&roompass=y");
  // The fields change before the answer comes.
  w.addMeetingNumBtn->setText("9999");
  // The join must use the number and password saved when the request was sent, not the fields'
  // later text.
  w.addMeetingPwdBtn->setText("other");
  AnswerRequest(29, R"({"return":"200","roomLoginMode":1})");
  Deliver();
  EXPECT_EQ(LoginValue("EnterpriseName"), "acme");
  // The saved "0042" is joined as 42.
  EXPECT_EQ(LoginValue("RoomID"), "42");
  EXPECT_EQ(LoginValue("Classpwd"), "x&cmd=5&roompass=y");
  // Neither the request nor the join logged a password.
  for (const std::string& line : log_.Lines()) {
    // "cmd=5" appears only inside the password, so finding it in a log line would mean the
    // password was logged.
    EXPECT_EQ(line.find("cmd=5"), std::string::npos) << line;
    EXPECT_EQ(line.find("alice123"), std::string::npos) << line;
  }
}

// Each row scripts the next answer to command 29. A row whose code is kFailure scripts a transport
// failure with no body instead.
TEST_F(MainJoinTest, EveryRefusalOfTheNumberShowsItsNotice) {
  struct Row {
    const char* name;
    std::optional<std::string> body;
    uint32_t code;
    const char* text;
  };
  const Row rows[] = {
      {"400", R"({"return":"400"})", 0, "Conference does not exist"},
      {"405", R"({"return":405})", 0, "Incorrect Password"},
      {"another code", R"({"return":"500"})", 0, "Failure to join the meeting"},
      {"no JSON", "not json", 0, "Failure to join the meeting"},
      {"no address answered", std::nullopt, FakeWebApi::kFailure, "Failure to join the meeting"},
  };
  // One window serves every row. Each row dismisses its alert so the next row's Alert() finds a
  // fresh box.
  MainViewController& w = Open(PersonalHandover());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // ScriptFailure makes the fake report that no address answered. Script returns status 0 with
    // the row's body.
    if (r.code == FakeWebApi::kFailure) {
      ctx_.web().ScriptFailure(29);
    } else {
      ctx_.web().Script(29, {0, r.body});
    }
    w.addMeetingNumBtn->setText("123");
    w.addMeetingPwdBtn->setText("pw");
    w.addMeetingNumGoodBtn->click();
    Deliver();
    ASSERT_NE(Alert(), nullptr);
    EXPECT_EQ(Alert()->text(), QString::fromUtf8(r.text));
    EXPECT_EQ(Alert()->property("imageName").toString(), QString::fromUtf8("通讯录详情_u147"));
    // A screenshot is saved only for the wrong-password row.
    if (std::string(r.name) == "405") ZvSaveScreenshot(*Alert(), "main_join_failure_sheet");
    // The fields keep their text; no join.
    EXPECT_EQ(w.addMeetingNumBtn->text(), "123");
    // A refused number leaves the fields as typed and sends no login string.
    EXPECT_TRUE(ctx_.sdk().logins.empty());
    DismissAlert();
    EXPECT_EQ(Alert(), nullptr);
  }
}

TEST_F(MainJoinTest, IpBuildWritesItsOwnStringsWithoutWindowOrWebRequest) {
  MainViewController& w = Open(IpHandover());
  // Waiting for the requests made on opening first means the baseline count includes them. Any
  // later request would then show up as a difference.
  ctx_.web().WaitDelivered();
  const size_t requests = ctx_.web().Requests().size();
  ZVLogViewController& shared = ZVLogViewController::getCurrentMeetingSDK();
  PickRoom(1);
  w.joinMeeting();
  ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
  EXPECT_EQ(ctx_.sdk().logins[0],
            "SrvIP=127.0.0.1&UserName=alice&Password=alice123&RoomID=102&serverUTF8=0&NameEncType=2");
  // The string with the encoding keys is sent with LoginServer(ServerUTF8=NO). The number join's
  // shorter string below uses plain LoginServer.
  EXPECT_EQ(ctx_.sdk().calls.back(), "LoginServer(ServerUTF8=NO)");
  EXPECT_EQ(ctx_.sdk().delegate, &ctx_.delegate());
  EXPECT_TRUE(shared.takesAnswers()) << "no room-join window: the shared controller answers";
  // The joined room is kept as an unsigned number.
  EXPECT_EQ(AppContext::current().join->joinedRoom(), 102u);

  w.addMeetingNumBtn->setText("0012");
  // In the IP build, a number join skips the web check and joins at once, with "0012" becoming 12.
  w.addMeetingByNum();
  ASSERT_EQ(ctx_.sdk().logins.size(), 2u);
  EXPECT_EQ(ctx_.sdk().logins[1], "SrvIP=127.0.0.1&UserName=alice&Password=alice123&RoomID=12");
  EXPECT_EQ(ctx_.sdk().calls.back(), "LoginServer");

  // The other-room call also joins directly. Its room password "pw" does not appear in the
  // expected string.
  w.LastjoinMeeting(w.JoinInfoLastView, "77", "pw");
  EXPECT_EQ(ctx_.sdk().logins.back(), "SrvIP=127.0.0.1&UserName=alice&Password=alice123&RoomID=77");
  EXPECT_EQ(joinWindows_, 0);
  EXPECT_EQ(ctx_.web().Requests().size(), requests);
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("alice123"), std::string::npos) << line;

  // A string the SDK refuses: the refusal of a link that failed.
  ctx_.sdk().login_result = false;
  // When the fake SDK refuses the string, the refusal shown is the same code-1000 text as for a
  // join that cannot be sent.
  w.addMeetingByNum();
  ASSERT_NE(shared.refusalSheet(), nullptr);
  EXPECT_EQ(shared.refusalSheet()->informativeText(), JoinService::refusalText(1000));
}

// The room window's miniwindow event minimises the main window, and zoomwindow restores it.
TEST_F(MainJoinTest, TheRoomWindowMinimisesAndRestoresTheMainWindow) {
  MainViewController& w = Open(PersonalHandover());
  ASSERT_TRUE(MainWaitFor([&] { return w.isVisible(); }));
  emit ctx_.events().miniwindow();
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
  emit ctx_.events().zoomwindow();
  EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
}

TEST_F(MainJoinTest, DispatchTable) {
  MainViewController& w = Open(PersonalHandover());
  Deliver();
  // 16: the balance as the answer's "return", a blank and "YUAN".
  Answer(16, R"({"return":88.5})");
  Deliver();
  // The shown text is the number as given, followed by " YUAN".
  EXPECT_EQ(w.money->text(), "88.5 YUAN");
  // 39: may call meetings.
  Answer(39, R"({"return":"200","canMt":true})");
  Deliver();
  EXPECT_TRUE(w.companyUserCanMt());

  // 23 while the host list shows: the join list is replaced, the middle
  // list is not.
  w.selectLeftRow(1);
  // The host list's rows are kept to show that a join-list answer leaves the shown list alone.
  const QStringList hostRows = Rows();
  Answer(23, R"({"return":"200","roomInfo":[{"roomId":"7","roomName":"New","roomPass":"np"}]})");
  Deliver();
  EXPECT_EQ(Rows(), hostRows);
  // The stored join list becomes four entries: the two demo rooms first, then the answered room 7,
  // then a final entry with an empty number. The middle list shows only the first three.
  ASSERT_EQ(w.joinInfoArray().size(), 4u);
  EXPECT_EQ(w.joinInfoArray()[0].roomId, "1275");
  EXPECT_EQ(w.joinInfoArray()[2].roomName, "New");
  EXPECT_EQ(w.joinInfoArray()[3].roomId, "");
  w.selectLeftRow(0);
  EXPECT_EQ(Rows(), (QStringList{"Demo Hall", "HD Meeting Room", "New"}));

  // 24 while the host list shows: replaced with its placeholder.
  w.selectLeftRow(1);
  // A numeric roomId is accepted as well as a string one.
  Answer(24, R"({"return":"200","roomInfo":[{"roomId":8,"roomName":"H1"},{"roomId":9,"roomName":"H2"}]})");
  Deliver();
  EXPECT_EQ(Rows(), (QStringList{"H1", "H2"}));

  // 20: the contacts the outline and the search start from.
  int changes = 0;
  QObject::connect(&w, &MainViewController::dataContactsChanged, [&] { ++changes; });
  // A copy of the shared pointer is kept to check that the contacts answer fills the same list in
  // place.
  const SharedContactList shared = w.contactInfoArray();
  Answer(
      20,
      R"({"return":"200","contacts":[{"ID":1,"NAME":"Friends","GRADE":9999,"CONTACT_LIST":[{"ID":5,"NAME":"Zed","MPHONE":"1","MEMO":""}]}]})");
  Deliver();
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(w.dataContactInfoArray()->size(), 1);
  EXPECT_EQ(w.contactInfoArray(), shared);  // replaced in place
  EXPECT_EQ(shared->front().toMap().value("CONTACT_LIST").toList().front().toMap().value("NAME"), "Zed");

  // A failure, no body, or another "return" changes nothing.
  const RoomList before = w.joinInfoArray();
  // These answers are, in order, a transport failure, one with no body, one with "return" 500, and
  // a balance with no body. None may change the lists, the balance or the change count.
  ctx_.web().Answer(w.webDelegate()->Ticket(), 23, FakeWebApi::kFailure, std::nullopt);
  Answer(23, nullptr);
  Answer(23, R"({"return":"500","roomInfo":[]})");
  Answer(16, nullptr);
  Deliver();
  EXPECT_EQ(w.joinInfoArray(), before);
  EXPECT_EQ(w.money->text(), "88.5 YUAN");
  EXPECT_EQ(changes, 1);

  // 27, 28, 35, 36 and 41 go to the contacts part; a successful change
  // asks the lists again.
  std::vector<int> hooked;
  for (int cmd : {27, 28, 35, 36, 41}) {
    // Each hook records its command, so the order in which the answers reached the contacts part
    // can be checked.
    w.contactsHooks.answers[cmd] = [&hooked, cmd](const ZVUMXAnswer&) { hooked.push_back(cmd); };
  }
  const size_t refreshes = CountOf(24);
  Answer(27, R"({"return":"200"})");
  Answer(28, R"({"return":"404"})");
  Answer(35, R"({"return":"200"})");
  Answer(36, R"({"return":"500"})");
  Answer(41, R"({"return":"200","userInfoList":[]})");
  Deliver();
  EXPECT_EQ(hooked, (std::vector<int>{27, 28, 35, 36, 41}));
  // Three of these answers carry "200", yet the refresh count rises by exactly two.
  EXPECT_EQ(CountOf(24), refreshes + 2);
  // The room passwords of the lists never reach the log.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("\"np\""), std::string::npos) << line;
}

TEST_F(MainJoinTest, ACompanyRefreshRebuildsTheDepartmentTreeWithItsFillers) {
  MainViewController& w = Open(CompanyHandover());
  int fillers = 0;
  // The hook runs once per tree rebuild. Each run appends a dashed filler row to the top level.
  w.contactsHooks.addZeroInDeptInfoList = [&fillers](QVariantList& tree) {
    ++fillers;
    tree.append(QVariantMap{{"nickname", "--------------------"}});
  };
  const SharedContactList shared = w.contactInfoArray();
  emit ctx_.events().reload();
  // A company reload asks for command 40. Departments are linked by pid, so "Sales" (pid 10) nests
  // under "Demo Company" (id 10).
  Answer(40, R"({"return":"200","deptInfoList":[{"id":10,"pid":0,"name":"Demo Company"},)"
             R"({"id":11,"pid":10,"name":"Sales"}]})");
  Deliver();
  EXPECT_EQ(fillers, 1);
  EXPECT_EQ(w.contactInfoArray(), shared);
  // The two top-level entries are the root department and the appended filler.
  ASSERT_EQ(shared->size(), 2);
  EXPECT_EQ(shared->front().toMap().value("name"), "Demo Company");
  EXPECT_EQ(shared->front().toMap().value("deptInfoList").toList().front().toMap().value("name"), "Sales");
  EXPECT_EQ(w.dataContactInfoArray(), shared);
  // The search starts from the new tree.
  const int row = w.addLeftEntry({"contacts", "", "", "", ""}, MainViewController::kStyleContacts);
  // The search then starts from the rebuilt tree, which holds no "Carol", so the result is empty.
  w.selectLeftRow(row);
  w.searchField->setText("Carol");
  EXPECT_TRUE(w.dataContactInfoArray()->isEmpty());
}

TEST_F(MainJoinTest, ReloadNotificationsAskTheListsAgain) {
  Open(PersonalHandover());
  ctx_.web().WaitDelivered();
  emit ctx_.events().reload();
  emit ctx_.events().reloadMoney();
  const auto r23 = Last(23);
  ASSERT_TRUE(r23.has_value());
  // The join-list request carries the personal account's user id and mobile number.
  EXPECT_NE(r23->text.find("userId=1002"), std::string::npos) << r23->text;
  EXPECT_NE(r23->text.find("mobiles=13800000002"), std::string::npos) << r23->text;
  // A reload sends commands 20, 23 and 24 once each. Command 16 reaches two because one was sent
  // on opening and reloadMoney sends another.
  EXPECT_EQ(CountOf(20), 1u);
  EXPECT_EQ(CountOf(24), 1u);
  EXPECT_EQ(CountOf(16), 2u);
  // The first window is destroyed before the company window opens, so the following counts come
  // from the fresh window only.
  window_.reset();
  // A company member's outline is his department tree.
  Open(CompanyHandover());
  emit ctx_.events().reload();
  // For a company member, the reload asks for the department tree instead of sending a second
  // contacts request.
  EXPECT_EQ(CountOf(40), 1u);
  EXPECT_EQ(CountOf(20), 1u);
}

TEST_F(MainJoinTest, SearchRoomsAndContacts) {
  MainViewController& w = Open(PersonalHandover());
  // "12" matches the numbers 1275 and 1276 as substrings.
  w.searchField->setText("12");
  EXPECT_EQ(Rows(), (QStringList{"Demo Hall", "HD Meeting Room"}));
  w.searchField->setText("Lo");
  EXPECT_EQ(Rows(), QStringList{"Lobby"});
  ZvSaveScreenshot(w, "main_search_result");
  w.searchField->setText("");
  // Empty text restores all five rows of the personal join list.
  EXPECT_EQ(Rows().size(), 5);
  w.searchField->setText("nothing");
  EXPECT_TRUE(Rows().isEmpty());
  // On the host list, a search with no match shows no rows, and a match by name still works.
  w.selectLeftRow(1);
  w.searchField->setText("nothing");
  EXPECT_TRUE(Rows().isEmpty());
  w.searchField->setText("Bob");
  EXPECT_EQ(Rows(), QStringList{"Bob's room"});

  // Contacts, from an entry the contacts part adds.
  const int row = w.addLeftEntry({"contacts", "通讯录", "通讯录 ENG", "通讯录-按下", "通讯录 按下 ENG"},
                                 MainViewController::kStyleContacts);
  // The contacts entry is added after the two existing left rows.
  EXPECT_EQ(row, 2);
  w.selectLeftRow(row);
  EXPECT_EQ(w.leftTableViewStyle(), MainViewController::kStyleContacts);
  EXPECT_TRUE(w.OutlineScrollView->isVisible());
  EXPECT_FALSE(w.midScrollView->isVisible());
  // "139" matches a contact's phone. Clearing the text below makes the search result the full
  // contacts list again, as the same shared pointer.
  w.searchField->setText("139");
  ASSERT_EQ(w.dataContactInfoArray()->size(), 1);
  EXPECT_EQ(w.dataContactInfoArray()->front().toMap().value("NAME"), "Erin");
  w.searchField->setText("");
  EXPECT_EQ(w.dataContactInfoArray(), w.contactInfoArray());
}

}  // namespace
