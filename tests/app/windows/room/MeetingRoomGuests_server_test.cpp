// Guests in the meeting room window on the local meeting server: Alice,
// the chair, sits in the window; a guest is a headless client on an SDK
// object of his own, signed in with 32-byte name fields (a server that
// does not use UTF-8).  A guest whose name those fields cannot carry is
// known to the room by its shortened form, and his chat lines, written
// with his own record's name as the desktop client writes them, show him
// once under that name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/SdkSeams.h"
#include "app/Settings.h"
#include "app/Timing.h"
#include "app/WindowFactory.h"
#include "app/windows/room/ChatMessage.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/MemberList.h"
#include "app/windows/room/MemberNames.h"
#include "app/windows/room/ZVMeetingContactCellView.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr auto kWait = std::chrono::milliseconds(60000);
constexpr const char* kAddress = "127.0.0.161";

class GuestEars : public dARazaravARADelegate {
 public:
  ~GuestEars() override { DetachFromSDK(); }
  void OnLoginRoomOK() override { in_room = true; }
  bool in_room = false;
};

// A guest of the Lobby with 32-byte name fields.
struct Guest {
  Guest(std::string login_name, std::string display_name, bool utf8_fields)
      : login(std::move(login_name)), nick(std::move(display_name)), utf8(utf8_fields) {}
  ~Guest() { sdk.UnInitSDK(); }
  bool Start(uint16_t port) {
    sdk.SetPlatform(&queue, &center, &store);
    if (!sdk.InitSDK(kZVAppTypeDesktop, &ears)) return false;
    ZVLoginString s;
    s.Add("SrvIP", kAddress).Add("SrvTCPPort", port).Add("ServerUTF8", utf8 ? 1 : 0).Add("AnonymousUser", 1);
    s.Add("UserName", login.c_str()).Add("Classpwd", "").Add("WantMemberlist", 1).Add("MultiPort", 0);
    s.Add("RoomID", kLobby);
    if (!nick.empty()) s.Add("NickName", nick.c_str());
    if (CGlobal_AnalyseParam(sdk.Global(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(sdk.Global());
    return true;
  }
  // A line to the room as the desktop client writes it: the sender's name
  // as his own record holds it.
  void Say(const QString& text) {
    const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
    ASSERT_TRUE(me.has_value());
    const QByteArray html = ChatHtmlToAll(me->dwUserID, MemberName(*me), text).toUtf8();
    sdk.SendChatData(std::string_view(html.constData(), static_cast<size_t>(html.size())));
  }

  const std::string login;
  const std::string nick;
  const bool utf8;
  HeadlessMainQueue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  GuestEars ears;
  dARazaravARA sdk;
};

class GuestsOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    ZVMeetingServerOptions options;
    options.bind_address = kAddress;
    ASSERT_TRUE(server_.Start(options));
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    std::filesystem::create_directories(home_.ConfigDir());
    chmod(home_.ConfigDir().c_str(), 0700);
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    settings_.emplace(*Settings::Open());
    sdk_.SetPlatform(&queue_, &center_, &store_, &views_);
    QObject::connect(&events_, &AppEvents::OnLoginRoomOK, [this] { ++entries_; });
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, &app_delegate_));
    context_.sdk = &seam_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    context_.settings = &*settings_;
    AppContext::install(&context_);
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    guest_.reset();
    sdk_.UnInitSDK();
    AppContext::install(nullptr);
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  bool LogInAlice() {
    ZVLoginString s;
    s.Add("SrvIP", kAddress).Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "alice");
    s.Add("Password", "alice123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    if (CGlobal_AnalyseParam(sdk_.Global(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(sdk_.Global());
    return true;
  }
  Guest* AddGuest(const std::string& login, const std::string& nick, bool utf8_fields) {
    guest_ = std::make_unique<Guest>(login, nick, utf8_fields);
    if (!guest_->Start(server_.MasterPort())) return nullptr;
    Guest* g = guest_.get();
    if (!Pump([g] { return g->ears.in_room; })) return nullptr;
    return g;
  }
  // Alice's Qt loop and the guest's queue in short turns until done holds.
  bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      const size_t ran = guest_ ? guest_->queue.RunPending() : 0;
      if (done()) return true;
      if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  static std::vector<std::string> Rows(MeetingRoomWindow& w) {
    std::vector<std::string> out;
    MemberList* list = w.memberList();
    for (int row = 0; row < list->contactTableView()->model()->rowCount(); ++row) {
      if (ZVMeetingContactCellView* cell = list->rowWidget(row)) out.push_back(cell->Name->text().toStdString());
    }
    return out;
  }
  static std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += "[" + item + "]";
    return out;
  }
  MeetingRoomWindow* OpenRoom() {
    if (!LogInAlice() || !Pump([&] { return entries_ == 1; })) return nullptr;
    auto* w = qobject_cast<MeetingRoomWindow*>(windows_.goodgo(GoodgoHandOver{}));
    if (w == nullptr) return nullptr;
    w->show();
    if (!QTest::qWaitForWindowExposed(w, 60000)) return nullptr;
    return w;
  }

  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  ZVMeetingServer server_;
  std::optional<Settings> settings_;
  QtMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  ZVQtViewFactory views_;
  dARazaravARA sdk_;
  SdkSeam seam_{sdk_};
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  AppDelegate app_delegate_{context_, AboutSettings{}};
  int entries_ = 0;
  std::unique_ptr<Guest> guest_;
};

// A guest whose name the server's fields cannot carry is the room's by
// its shortened form; the line he sends, with his own record's name,
// shows that name once, marked as a guest's.
TEST_F(GuestsOnServer, ACutGuestsLinesShowHisNameOnce) {
  struct Row {
    const char* name;
    bool utf8_fields;
    std::string guest;
    std::string nick;  // a signed-in user's name as a guest; empty: none
    std::string seen;
  };
  const std::string ten = "一二三四五六七八九十";
  const Row rows[] = {
      {"15 CJK characters in 32-byte fields", false, ten + "甲乙丙丁戊", "", ten},
      {"50 CJK characters in 128-byte fields", true, ten + ten + ten + ten + ten, "", ten + ten + ten + ten + "一二"},
      {"a display name of 15 CJK characters in 32-byte fields", false, "visitor", ten + "甲乙丙丁戊", ten},
  };
  QPointer<MeetingRoomWindow> w = OpenRoom();
  ASSERT_TRUE(w);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Guest* guest = AddGuest(r.guest, r.nick, r.utf8_fields);
    ASSERT_NE(guest, nullptr);
    const std::string label = r.seen + " (guest)";
    ASSERT_TRUE(Pump([&] {
      const auto rows_now = Rows(*w);
      return std::find(rows_now.begin(), rows_now.end(), label) != rows_now.end();
    })) << Joined(Rows(*w));
    const qsizetype lines = w->chat()->textAry().size();
    guest->Say("hello");
    ASSERT_TRUE(Pump([&] { return w->chat()->textAry().size() > lines; }));
    EXPECT_EQ(w->chat()->textAry().last().toStdString(), label + ": hello");
    const std::optional<ZVSDK_UserInfo> me = guest->sdk.GetMeInfo();
    ASSERT_TRUE(me.has_value());
    EXPECT_EQ(MemberName(*me).toStdString(), r.seen) << "his own record holds the name the room has";
    ZvSaveScreenshot(*w, std::string("room_guest_cut_name_once_") + (r.utf8_fields ? "utf8" : "local"));
    // He leaves, so the next row's namesake is no namesake.
    guest->sdk.LogoutServer();
    ASSERT_TRUE(Pump([&] {
      const auto rows_now = Rows(*w);
      return std::find(rows_now.begin(), rows_now.end(), label) == rows_now.end();
    }));
  }
}

}  // namespace
