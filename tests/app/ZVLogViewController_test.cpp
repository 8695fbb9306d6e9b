// The room-join controller with FakeSdk: the three joins' strings read back
// by the core, the refusal sheet and its one "OnloginRoomFail", the
// success opening "goodgo" before the window closes, the order of the
// steps when the window comes on screen, a join that cannot be sent, the
// room list as the answer of a room not entered, and a window closed
// before any answer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "app/JoinService.h"
#include "app/LanguageProvider.h"
#include "app/windows/login/ViewController.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/platform/ZVMemorySecretStore.h"

namespace {

constexpr const char* kMasters = "SrvIP=m1.example.net&MasterIP_0=m2.example.net&MasterIP_1=m3.example.net&";

struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};

// What the core stored from a login string.
struct Stored {
  std::string server, user_name, enterprise, password, class_pwd;
  int32_t room_id = 0;
  int anonymous = 0;
  std::string nick;
};

// Reads a login string into a fresh core record, as the SDK object does.
std::optional<Stored> ParseBack(const std::string& text) {
  ZvTempDir dir;
  ZVMemorySecretStore store;
  std::unique_ptr<CGlobal, RecordDeleter> g(
      CGlobal_Create(dir.path().c_str(), dir.Sub("tmp").c_str(), nullptr, &store));
  if (g == nullptr || CGlobal_AnalyseParam(g.get(), text.c_str(), '&', 0) != 1) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZVMParam* p = g->param;
  return Stored{
      p->ServerListenIP, p->UserName,           p->EnterpriseName, CGlobal_OwnPasswordText(g->status->MyUserInfo),
      p->ClassPwd,       p->m_nAutoLoginRoomID, p->AnonymousUser,  p->m_szNickName};
}

// The names of the pairs after the master list, in order.
std::vector<std::string> KeysAfterMasters(const std::string& text) {
  std::vector<std::string> keys;
  size_t at = std::string(kMasters).size();
  while (at < text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    keys.push_back(pair.substr(0, pair.find('=')));
    at = end + 1;
  }
  return keys;
}

class RoomJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    QObject::connect(&ctx_.events(), &AppEvents::loginRoomFail, [this] { ++fails_; });
  }
  void TearDown() override {
    // Windows of a test are gone before the context.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx_.sdk().delegate = nullptr;
  }

  ZVLogViewController& Shared() { return ZVLogViewController::getCurrentMeetingSDK(); }
  JoinService& Join() { return *ctx_.context().join; }
  // The room-join window as the main window opens it, on screen.
  ZVLogViewController* ShowWindow() {
    auto* w = qobject_cast<ZVLogViewController*>(ctx_.windows().login(LoginHandOver{}));
    EXPECT_NE(w, nullptr);
    if (w == nullptr) return nullptr;
    w->show();
    return w;
  }
  // Ends the refusal sheet with its button, as the user does, and lets a
  // closed window go.
  static void DismissSheet(ZVLogViewController& c) {
    QMessageBox* sheet = c.refusalSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_FALSE(sheet->buttons().isEmpty());
    sheet->buttons().front()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ZvLogCapture log_;
  AppTestContext ctx_;
  int fails_ = 0;
};

TEST_F(RoomJoin, EachJoinWritesItsPairsAfterTheMastersAndTheCoreReadsThemBack) {
  const QString user = QString::fromUtf8("张 \"a&b=c\" 100%");
  const QString password = QString::fromUtf8("pw&Password=x%27'\"秘");
  const QString room_pwd = QString::fromUtf8("c&Classpwd=d%");
  const QString room = "1234567890";
  struct Row {
    const char* name;
    std::function<bool(JoinService&)> join;
    std::vector<std::string> keys;
    Stored want;
  };
  const std::string u = user.toStdString(), p = password.toStdString(), rp = room_pwd.toStdString();
  const Row rows[] = {
      {"guest",
       [&](JoinService& c) { return c.UMXMeeting_JoinUserRoom(user, room, room_pwd); },
       {"AnonymousUser", "UserName", "RoomID", "Classpwd"},
       // A guest's own password text is the room password.
       {"m1.example.net", u, "", rp, rp, 1234567890, 1, ""}},
      {"guest with his account's display name",
       [&](JoinService& c) { return c.UMXMeeting_JoinUserRoom(user, room, room_pwd, "Bob&NickName=x"); },
       {"AnonymousUser", "UserName", "RoomID", "Classpwd", "NickName"},
       {"m1.example.net", u, "", rp, rp, 1234567890, 1, "Bob&NickName=x"}},
      {"company member with a room password",
       [&](JoinService& c) {
         return c.UMXMeeting_JoinEnterpriseRoom(QString::fromUtf8("公司&Co"), user, password, room, room_pwd);
       },
       {"EnterpriseName", "UserName", "Password", "RoomID", "Classpwd"},
       {"m1.example.net", "公司&Co|" + u, "公司&Co", p, rp, 1234567890, 0, ""}},
      {"company member without a room password",
       [&](JoinService& c) { return c.UMXMeeting_JoinEnterpriseRoom("acme", user, password, room, std::nullopt); },
       {"EnterpriseName", "UserName", "Password", "RoomID"},
       {"m1.example.net", "acme|" + u, "acme", p, "", 1234567890, 0, ""}},
      {"company member with an empty room password",
       [&](JoinService& c) { return c.UMXMeeting_JoinEnterpriseRoom("acme", user, password, room, QString("")); },
       {"EnterpriseName", "UserName", "Password", "RoomID", "Classpwd"},
       {"m1.example.net", "acme|" + u, "acme", p, "", 1234567890, 0, ""}},
      {"own room, lower-case keys",
       [&](JoinService& c) { return c.UMXMeeting_JoinMyRoom(user, password, room); },
       {"EnterpriseName", "UserName", "password", "roomId"},
       {"m1.example.net", "umx|" + u, "umx", p, "", 1234567890, 0, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ctx_.sdk().logins.clear();
    ASSERT_TRUE(row.join(Join()));
    ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
    const std::string& text = ctx_.sdk().logins[0];
    ASSERT_EQ(text.rfind(kMasters, 0), 0u) << text;
    EXPECT_EQ(KeysAfterMasters(text), row.keys) << text;
    const std::optional<Stored> got = ParseBack(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(got->server, row.want.server);
    EXPECT_EQ(got->user_name, row.want.user_name);
    EXPECT_EQ(got->enterprise, row.want.enterprise);
    EXPECT_EQ(got->password, row.want.password);
    EXPECT_EQ(got->class_pwd, row.want.class_pwd);
    EXPECT_EQ(got->room_id, row.want.room_id);
    EXPECT_EQ(got->anonymous, row.want.anonymous);
    EXPECT_EQ(got->nick, row.want.nick);
    EXPECT_EQ(Join().joinedRoom(), 1234567890u);
  }
  // The company and own-room strings are logged, with every password masked.
  EXPECT_TRUE(log_.Contains("urlaha"));
  EXPECT_TRUE(log_.Contains("csParam:"));
  for (const std::string& line : log_.Lines()) {
    for (const std::string& secret : {p, rp, std::string("pw%26Password"), std::string("c%26Classpwd")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(RoomJoin, AnEmptyRoomPasswordEndsTheCompanyStringWithAnEmptyClasspwd) {
  ASSERT_TRUE(Join().UMXMeeting_JoinEnterpriseRoom("acme", "bob", "pw", "102", QString("")));
  ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
  const std::string& text = ctx_.sdk().logins[0];
  EXPECT_EQ(text.substr(text.size() - 10), "&Classpwd=") << text;
}

TEST_F(RoomJoin, TheLaunchStartsTheSdkOnceAndTheSharedInstanceIsMadeOnce) {
  ZVLogViewController& first = Shared();
  EXPECT_EQ(ctx_.sdk().Count("InitSDK(2)"), 0u) << "getting the shared instance starts nothing";
  ctx_.delegate().applicationDidFinishLaunching();
  ctx_.delegate().applicationDidFinishLaunching();
  ZVLogViewController& second = Shared();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(ctx_.sdk().Count("InitSDK(2)"), 1u);
  // The SDK's delegate is the application's, never the controller.
  EXPECT_EQ(ctx_.sdk().delegate, &ctx_.delegate());
  EXPECT_EQ(ctx_.sdk().Count("SetDelegate"), 0u);
}

// One table of refusal texts: the room-join window and the login window
// say the same for every code, 0 (success, which the login window never
// shows) and 255 (each window's own) apart.
TEST(RefusalTexts, TheRoomJoinAndTheLoginWindowSayTheSameForEveryCode) {
  for (int32_t code = -2; code <= 1200; ++code) {
    if (code == 0 || code == 255) continue;
    SCOPED_TRACE(code);
    EXPECT_EQ(JoinService::refusalText(code), ViewController::loginErrorText(code));
  }
}

TEST_F(RoomJoin, TheRefusalSheetShowsTheCodesTextAndItsEndReportsOnceAndCloses) {
  struct Row {
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {0, "Success"},
      {1, "Incorrect username or password"},
      {9, "Wrong Password"},
      {11, "Meetingroom can not be used"},
      {21, "Max Rooms"},
      {22, "busy"},
      {25, "maybe two side all set be"},
      {1100, "The name is too long for this server"},
      {255, ""},
      {1000, "Can not link server"},
      {26, "Unknow Error"},
      {999, "Unknow Error"},
      {-1, "Unknow Error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(JoinService::refusalText(row.code), QString::fromUtf8(row.text));
    fails_ = 0;
    QPointer<ZVLogViewController> w = ShowWindow();
    ASSERT_TRUE(w);
    ctx_.sdk().FireLoginError(row.code);
    QMessageBox* sheet = w->refusalSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Log in Failed");
    EXPECT_EQ(sheet->informativeText(), QString::fromUtf8(row.text));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), w.data());
    EXPECT_EQ(fails_, 0) << "reported only when the sheet ends";
    if (row.code == 9) ZvSaveScreenshot(*sheet, "room_join_refusal_sheet_fake");
    ASSERT_NO_FATAL_FAILURE(DismissSheet(*w));
    EXPECT_EQ(fails_, 1);
    EXPECT_FALSE(w) << "the window closes and goes";
  }
  EXPECT_EQ(ctx_.sdk().Count("LogoutServer"), 0u);
}

// A wrong room password is told under the program's name, as the other
// alerts are, in the interface's language.
TEST_F(RoomJoin, TheWrongPasswordAlertSaysTheProgramsName) {
  struct Row {
    const char* language;
    const char* title;
    const char* text;
  };
  const Row rows[] = {
      {"en-US", "zvmeeting", "Wrong Password"},
      {"zh-Hans", "视频会议", "密码错误"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    const LanguageProvider language(QStringList{QString::fromLatin1(row.language)});
    QPointer<ZVLogViewController> w = ShowWindow();
    ASSERT_TRUE(w);
    ctx_.sdk().FireLoginError(9);
    QMessageBox* sheet = w->refusalSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle().toStdString(), row.title);
    EXPECT_EQ(sheet->informativeText().toStdString(), row.text);
    ASSERT_NO_FATAL_FAILURE(DismissSheet(*w));
  }
}

TEST_F(RoomJoin, SuccessOpensTheMeetingRoomBeforeTheWindowCloses) {
  bool window_was_visible = false;
  ZVLogViewController* sender = nullptr;
  QPointer<QWidget> room;
  ctx_.windows().goodgo = [&](const GoodgoHandOver& h) -> QWidget* {
    sender = h.sender;
    window_was_visible = h.sender != nullptr && h.sender->isVisible();
    auto* w = new QWidget();
    w->setAttribute(Qt::WA_DeleteOnClose);
    room = w;
    return w;
  };
  QPointer<ZVLogViewController> w = ShowWindow();
  ASSERT_TRUE(w);
  ZVLogViewController* shown = w.data();
  ctx_.sdk().FireLoginRoomOK();
  EXPECT_EQ(sender, shown);
  EXPECT_TRUE(window_was_visible);
  ASSERT_TRUE(room);
  EXPECT_TRUE(room->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w);
  // A closed window after success neither logs out nor reports a refusal.
  EXPECT_EQ(ctx_.sdk().Count("LogoutServer"), 0u);
  EXPECT_EQ(fails_, 0);
  room->close();
}

TEST_F(RoomJoin, TheWindowOnScreenTakesTheAnswersThenMakesTheViewsInOrder) {
  Shared();
  ctx_.sdk().calls.clear();
  ZVLogViewController* w = ShowWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ctx_.sdk().calls, (std::vector<std::string>{"RVideoCreate(0)", "RVideoCreate(1)", "RVideoCreate(2)",
                                                        "RVideoCreate(3)", "EWBViewCreate", "ScreenViewCreate"}));
  EXPECT_EQ(ctx_.sdk().delegate, &ctx_.delegate()) << "the delegate place is never the window's";
  EXPECT_TRUE(w->takesAnswers());
  EXPECT_FALSE(Shared().takesAnswers());
  auto* bar = w->findChild<QProgressBar*>("chrysanthemum");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum(), 0) << "busy";
  ZvSaveScreenshot(*w, "room_join_waiting");
  // Shown again: the steps are not repeated.
  w->hide();
  w->show();
  EXPECT_EQ(ctx_.sdk().Count("RVideoCreate(0)"), 1u);
  // The shared instance is never shown and never takes these steps.
  EXPECT_FALSE(Shared().isVisible());
}

TEST_F(RoomJoin, AJoinThatCannotBeSentAnswersFalseAndTheRefusalIsCanNotLinkServer) {
  struct Row {
    const char* name;
    std::vector<std::string> masters;
    bool login_result;
    size_t logins;
  };
  const Row rows[] = {
      {"no default master", {}, true, 0},
      {"empty first master", {"", "m2"}, true, 0},
      {"LoginServer answers false", {"m1"}, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ctx_.sdk().masters = row.masters;
    ctx_.sdk().login_result = row.login_result;
    ctx_.sdk().logins.clear();
    fails_ = 0;
    EXPECT_FALSE(Join().UMXMeeting_JoinUserRoom("guest", "101", ""));
    EXPECT_FALSE(Join().UMXMeeting_JoinEnterpriseRoom("acme", "bob", "pw", "101", std::nullopt));
    EXPECT_FALSE(Join().UMXMeeting_JoinMyRoom("bob", "pw", "101"));
    EXPECT_EQ(ctx_.sdk().logins.size(), row.logins * 3);
    // The caller opens no window and refuses on the shared instance.
    Shared().refuse(1000);
    QMessageBox* sheet = Shared().refusalSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), "Can not link server");
    EXPECT_EQ(sheet->windowModality(), Qt::ApplicationModal) << "no active window";
    ASSERT_NO_FATAL_FAILURE(DismissSheet(Shared()));
    EXPECT_EQ(fails_, 1);
    EXPECT_EQ(Shared().refusalSheet(), nullptr);
  }
  EXPECT_TRUE(log_.Contains("no default master"));
  EXPECT_TRUE(log_.Contains("the login was not started"));
}

TEST_F(RoomJoin, TheRoomListEndsTheLoginWithWrongPasswordOrAnUnusableRoom) {
  struct Row {
    const char* name;
    bool window;
    std::vector<uint32_t> rooms;
    const char* text;
  };
  const Row rows[] = {
      {"window, room listed", true, {101, 102}, "Wrong Password"},
      {"window, room not listed", true, {101}, "Meetingroom can not be used"},
      {"shared instance, room listed", false, {102}, "Wrong Password"},
      {"shared instance, no rooms", false, {}, "Meetingroom can not be used"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ctx_.sdk().rooms.clear();
    for (uint32_t id : row.rooms) ctx_.sdk().AddRoom(id);
    ctx_.sdk().calls.clear();
    fails_ = 0;
    ASSERT_TRUE(Join().UMXMeeting_JoinEnterpriseRoom("acme", "bob", "pw", "102", QString("wrong")));
    QPointer<ZVLogViewController> w;
    if (row.window) {
      w = ShowWindow();
    } else {
      // IP mode: the shared instance takes the answers of its own join.
      Shared().awaitJoinAnswer();
    }
    ctx_.sdk().calls.clear();
    ctx_.sdk().FireRoomList();
    EXPECT_EQ(ctx_.sdk().calls, (std::vector<std::string>{"GetAllRoomInfo", "LogoutServer"}));
    ZVLogViewController& answered = row.window ? *w : Shared();
    QMessageBox* sheet = answered.refusalSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), row.text);
    ASSERT_NO_FATAL_FAILURE(DismissSheet(answered));
    EXPECT_EQ(fails_, 1);
    if (row.window) {
      EXPECT_FALSE(w);
    }
    EXPECT_FALSE(Shared().takesAnswers()) << "one answer ends the wait";
  }
}

TEST_F(RoomJoin, ClosingBeforeAnAnswerLogsOutAndReportsOnce) {
  struct Row {
    const char* name;
    std::function<void(ZVLogViewController&)> close;
  };
  const Row rows[] = {
      {"gotoMeeting", [](ZVLogViewController& c) { c.gotoMeeting(); }},
      {"title bar", [](ZVLogViewController& c) { c.close(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ctx_.sdk().calls.clear();
    fails_ = 0;
    QPointer<ZVLogViewController> w = ShowWindow();
    ASSERT_TRUE(w);
    row.close(*w);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
    EXPECT_EQ(ctx_.sdk().Count("LogoutServer"), 1u);
    EXPECT_EQ(fails_, 1);
  }
  // Closed over an open refusal sheet: reported once, no log-out.
  ctx_.sdk().calls.clear();
  fails_ = 0;
  QPointer<ZVLogViewController> w = ShowWindow();
  ASSERT_TRUE(w);
  ctx_.sdk().FireLoginError(9);
  ASSERT_NE(w->refusalSheet(), nullptr);
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w);
  EXPECT_EQ(fails_, 1);
  EXPECT_EQ(ctx_.sdk().Count("LogoutServer"), 0u);
}

// One answer reaches one role: the room-join window while it is on screen,
// the shared controller only for a join it was told to wait for, nobody
// otherwise.
TEST_F(RoomJoin, AnAnswerReachesOnlyTheControllerWaitingForIt) {
  // Nobody waits: no refusal anywhere.
  ctx_.sdk().FireLoginError(1);
  EXPECT_EQ(Shared().refusalSheet(), nullptr);
  EXPECT_FALSE(Shared().takesAnswers());

  // The shared controller waits, then a room-join window comes on screen
  // and takes over.
  Shared().awaitJoinAnswer();
  QPointer<ZVLogViewController> w = ShowWindow();
  ASSERT_TRUE(w);
  EXPECT_FALSE(Shared().takesAnswers());
  ctx_.sdk().FireLoginError(1);
  EXPECT_EQ(Shared().refusalSheet(), nullptr);
  ASSERT_NE(w->refusalSheet(), nullptr);
  ASSERT_NO_FATAL_FAILURE(DismissSheet(*w));
  EXPECT_FALSE(w);
  EXPECT_EQ(fails_, 1);

  // A closed window hears nothing more; the shared controller answers the
  // join it waits for, once.
  Shared().awaitJoinAnswer();
  ctx_.sdk().FireLoginError(1);
  ASSERT_NE(Shared().refusalSheet(), nullptr);
  ASSERT_NO_FATAL_FAILURE(DismissSheet(Shared()));
  EXPECT_EQ(fails_, 2);
  ctx_.sdk().FireLoginError(1);
  EXPECT_EQ(Shared().refusalSheet(), nullptr);
}

}  // namespace
