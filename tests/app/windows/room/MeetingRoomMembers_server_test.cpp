// The member list of the chair's meeting room window with the real SDK
// object on the local meeting server, beside a headless attendee (the
// zvdemo program as a child process): his entry and exit reach the list,
// the rights menu's "Chat Permissions" bans his text chat (his own status
// callback reports it) and "Kick Out" ends his meeting.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvChildProcess.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/SdkSeams.h"
#include "app/Timing.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/WindowFactory.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/MemberList.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;  // the demo fixture's chair
constexpr uint32_t kBob = 1002;    // an attendee
constexpr int kWaitMs = 60000;

// The room login as the application's SDK delegate passes it on; the room
// window opens after it.
struct EntryWatch {
  // Watch is called in SetUp before InitSDK, so the login signals are already connected when the
  // SDK starts reporting.
  void Watch(AppEvents& events) {
    QObject::connect(&events, &AppEvents::OnLoginRoomOK, [this] { entered = true; });
    QObject::connect(&events, &AppEvents::OnLoginError, [this](int32_t code) { error = code; });
  }
  bool entered = false;
  // Holds the code of a failed room login; EnterAsChair stops waiting as soon as either this or
  // entered is set.
  std::optional<int32_t> error;
};

class RoomMembersOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restores default timings so that overrides made by an earlier test do not carry over into
    // this one.
    Timing::current() = Timing{};
    // The server has to be running before the login, because the login reads its MasterPort.
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    ZVAudioBackendSettings audio;
    // Selects the file audio backend for the process; TearDown puts the default settings back.
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    std::filesystem::create_directories(home_.ConfigDir());
    // The config directory is restricted to its owner before netcfg.dat is written into it, and
    // both happen before InitSDK runs.
    chmod(home_.ConfigDir().c_str(), 0700);
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    // The platform pieces are handed to the SDK before InitSDK; the context is installed globally
    // so that the windows find the seam, the events and the window factory, and TearDown
    // uninstalls it.
    sdk_.SetPlatform(&queue_, &center_, &store_, &views_);
    context_.sdk = &seam_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    AppContext::install(&context_);
    entry_.Watch(events_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, &app_delegate_));
    // Bob's password goes into a file under demo_home_, whose path is passed to the child process
    // as --password-file.
    std::ofstream(password_) << "bob123\n";
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      // Takes at most the last 60 log lines: with 100 lines the loop starts at index 40, and with
      // 30 lines it starts at 0.
      for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    // Windows marked WA_DeleteOnClose are destroyed here, before the logout and the SDK's uninit
    // that follow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sdk_.LogoutServer();
    sdk_.UnInitSDK();
    AppContext::install(nullptr);
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  // Alice, the chair, enters the Lobby; then her room window opens.
  MeetingRoomWindow* EnterAsChair() {
    ZVLoginString login;
    login.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort());
    login.Add("UserName", "alice").Add("Password", "alice123").Add("NickName", "alice");
    login.Add("RoomID", static_cast<int64_t>(kLobby));
    if (!sdk_.LoginServer(login.Text())) return nullptr;
    // Returns null when the wait times out or when the login reports an error instead of entering
    // the room.
    if (!QTest::qWaitFor([&] { return entry_.entered || entry_.error.has_value(); }, kWaitMs) || !entry_.entered) {
      return nullptr;
    }
    // The window is created only after the room login succeeded, and it deletes itself when
    // closed.
    auto* w = new MeetingRoomWindow;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    return QTest::qWaitForWindowExposed(w, kWaitMs) ? w : nullptr;
  }
  // Bob in the Lobby, headless.
  std::unique_ptr<ZvChildProcess> StartBob() {
    // Bob gets his own XDG config and cache directories, so his files stay apart from the chair's
    // home.
    return std::make_unique<ZvChildProcess>(
        ZVDEMO_PROGRAM,
        std::vector<std::string>{"--password-file", password_, "--port", std::to_string(server_.MasterPort()), "--room",
                                 std::to_string(kLobby), "--config", ZVDEMO_CONFIG},
        std::map<std::string, std::optional<std::string>>{{"XDG_CONFIG_HOME", demo_home_.Sub("config")},
                                                          {"XDG_CACHE_HOME", demo_home_.Sub("cache")}});
  }
  // Checks the full member list, while RowOf only looks at the rows the list currently shows.
  static bool Lists(MemberList* list, uint32_t id) {
    const auto& users = list->users();
    return std::any_of(users.begin(), users.end(), [id](const ZVSDK_User& u) { return u.pUser.dwUserID == id; });
  }
  // The row that shows the member, or -1.
  static int RowOf(MemberList* list, uint32_t id) {
    const auto& shown = list->shownUsers();
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].pUser.dwUserID == id) return static_cast<int>(i);
    }
    return -1;
  }
  // Chooses a rights-menu item on the member's row, as the chair does.
  static bool Choose(MemberList* list, uint32_t id, const char* item) {
    const int row = RowOf(list, id);
    if (row < 0) return false;
    QListView* table = list->contactTableView();
    // Opens the rights menu at the centre of the member's row, the way a click on that row would.
    list->openMenuAt(table->visualRect(table->model()->index(row, 0)).center(), false);
    // The menu item is looked up by its object name, such as "bantext" or "kickOut", not by its
    // visible text.
    QAction* action = list->menu() != nullptr ? list->menu()->findChild<QAction*>(item) : nullptr;
    if (action == nullptr) return false;
    action->trigger();
    return true;
  }

  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  ZvTempDir demo_home_;
  // demo_home_ must be declared above this member, because the password path is built from it
  // during construction.
  std::string password_ = demo_home_.Sub("password");
  ZVMeetingServer server_;
  QtMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  ZVQtViewFactory views_;
  EntryWatch entry_;
  dARazaravARA sdk_;
  // seam_ wraps sdk_, and app_delegate_ uses context_, so each of them is declared after the
  // object it uses.
  SdkSeam seam_{sdk_};
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  AppDelegate app_delegate_{context_, AboutSettings{}};
};

TEST_F(RoomMembersOnServer, TheChairSeesAnAttendeeAndManagesHim) {
  QPointer<MeetingRoomWindow> w = EnterAsChair();
  ASSERT_TRUE(w);
  MemberList* list = w->memberList();
  ASSERT_TRUE(Lists(list, kAlice));
  EXPECT_EQ(list->portraitView()->property("imageName").toString(), "user_t");

  std::unique_ptr<ZvChildProcess> bob = StartBob();
  // Bob's own output must report his room login before the chair's list is checked for him.
  ASSERT_TRUE(bob->WaitFor("delegate OnLoginRoomOK", nullptr, kWaitMs)) << bob->Output();
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(list, kBob) >= 0; }, kWaitMs));
  ZvSaveScreenshot(*w, "room_members_on_server_chair_and_attendee");

  // "Chat Permissions" is on while he may chat: choosing it bans him.
  ASSERT_TRUE(Choose(list, kBob, "bantext"));
  // Bob's status callback output has to show the change before the chair's row is checked.
  ASSERT_TRUE(bob->WaitFor("0x400000", nullptr, kWaitMs)) << bob->Output();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const int row = RowOf(list, kBob);
        // The ban only counts once the ST_BANTEXT bit is set on the row that shows Bob.
        return row >= 0 && (list->shownUsers()[static_cast<size_t>(row)].pUser.dwStatus & ST_BANTEXT) != 0;
      },
      kWaitMs));

  ASSERT_TRUE(Choose(list, kBob, "kickOut"));
  // Kick Out is confirmed from three sides: Bob's delegate reports ExitMeeting(0), the chair's
  // list drops him, and the server's member list for the room no longer holds his id.
  ASSERT_TRUE(bob->WaitFor("delegate ExitMeeting(0)", nullptr, kWaitMs)) << bob->Output();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Lists(list, kBob); }, kWaitMs));
  EXPECT_EQ(RowOf(list, kBob), -1);
  const auto members = server_.RoomMembers(kLobby);
  EXPECT_EQ(std::count(members.begin(), members.end(), kBob), 0);
}

}  // namespace
