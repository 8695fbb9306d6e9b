// The meeting room window with the real SDK object on the local meeting
// server: Alice, the chair, sits in the window; Bob is a headless member
// on an SDK object of his own.  Chat goes both ways (Bob gets the fragments
// to all and to him alone with Alice's text escaped), her voice cast, "Free Mode" chosen in the window reaches Bob,
// a picture size chosen in the options pane reads back from the engine,
// and Bob sees Alice leave when the window closes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/SdkSeams.h"
#include "app/Settings.h"
#include "app/Timing.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/WindowFactory.h"
#include "app/windows/room/ChatMessage.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/ZVOptions.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/SZVAVParam.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr auto kWait = std::chrono::milliseconds(60000);

// Bob's ears: what his SDK object tells its delegate (his main thread is
// the test's, running his headless queue).
class BobDelegate : public dARazaravARADelegate {
 public:
  ~BobDelegate() override { DetachFromSDK(); }
  void OnRcvChat(const I_ChatFrame* frame) override {
    Add("OnRcvChat(" + std::to_string(frame->sender) + "," +
        std::string(frame->text, static_cast<size_t>(frame->length)) + ")");
  }
  void OnSpeakFreeModeChanged(uint8_t on) override { Add("OnSpeakFreeModeChanged(" + std::to_string(on) + ")"); }
  void OnAdminModeChanged(uint8_t on) override { Add("OnAdminModeChanged(" + std::to_string(on) + ")"); }
  void OnUserLogout(uint32_t user) override { Add("OnUserLogout(" + std::to_string(user) + ")"); }
  bool Has(const std::string& call) {
    std::scoped_lock lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }
  std::string Joined() {
    std::scoped_lock lock(mutex_);
    std::string out;
    for (const std::string& c : calls_) out += c + "\n";
    return out;
  }

 private:
  void Add(std::string call) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Alice's room entry, as her application's SDK delegate passes it on.
struct EntryWatch {
  void Watch(AppEvents& events) {
    QObject::connect(&events, &AppEvents::OnLoginRoomOK, [this] { entered = true; });
  }
  bool entered = false;
};

class RoomOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    std::filesystem::create_directories(home_.ConfigDir());
    chmod(home_.ConfigDir().c_str(), 0700);
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    settings_.emplace(*Settings::Open());

    sdk_.SetPlatform(&queue_, &center_, &store_, &views_);
    entry_.Watch(events_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, &app_delegate_));
    bob_.SetPlatform(&bob_queue_, &bob_center_, &bob_store_);
    ASSERT_TRUE(bob_.InitSDK(kZVAppTypeDesktop, &bob_ears_));

    context_.sdk = &seam_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    context_.settings = &*settings_;
    AppContext::install(&context_);
    QObject::connect(&events_, &AppEvents::zoomwindow, [this] { ++zooms_; });
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail << "\nBob was told:\n" << bob_ears_.Joined();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bob_.UnInitSDK();
    sdk_.UnInitSDK();
    AppContext::install(nullptr);
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  static bool LogIn(dARazaravARA& sdk, uint16_t port, const char* user, const char* password) {
    ZVLoginString s;
    s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", port).Add("UserName", user);
    s.Add("Password", password).Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    if (CGlobal_AnalyseParam(sdk.Global(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(sdk.Global());
    return true;
  }
  static bool Online(dARazaravARA& sdk, uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(sdk.Global()->status));
    const ZV_USERINFO* u = CUserList_Find(sdk.Global()->status->pUserList, user_id);
    return u != nullptr && u->bOnline != 0;
  }
  // Runs both main threads' work (Alice's Qt loop, Bob's queue) in short
  // turns until done holds.
  bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (bob_queue_.RunUntil(done, std::chrono::milliseconds(20))) return true;
    }
    return done();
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
  EntryWatch entry_;
  dARazaravARA sdk_;
  SdkSeam seam_{sdk_};
  HeadlessMainQueue bob_queue_;
  ZVNotificationCenter bob_center_;
  ZVMemorySecretStore bob_store_;
  BobDelegate bob_ears_;
  dARazaravARA bob_;
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  AppDelegate app_delegate_{context_, AboutSettings{}};
  int zooms_ = 0;
};

TEST_F(RoomOnServer, ChatModesOptionsAndLeaving) {
  ASSERT_TRUE(LogIn(sdk_, server_.MasterPort(), "alice", "alice123"));
  ASSERT_TRUE(Pump([&] { return entry_.entered; }));
  ASSERT_TRUE(LogIn(bob_, server_.MasterPort(), "bob", "bob123"));
  ASSERT_TRUE(Pump([&] { return Online(sdk_, kBob) && Online(bob_, kAlice); }));
  ASSERT_TRUE(Pump([&] { return CGlobal_IsMeTeacher(sdk_.Global()) == 1; }));

  QPointer<MeetingRoomWindow> w = qobject_cast<MeetingRoomWindow*>(windows_.goodgo(GoodgoHandOver{}));
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));

  // Alice to the room: Bob gets the fragment with her text escaped.
  const QString text = QStringLiteral("x < y & \"z\" 你好");
  auto* field = w->findChild<QLineEdit*>("chatView");
  ASSERT_NE(field, nullptr);
  field->setText(text);
  QTest::keyClick(field, Qt::Key_Return);
  const std::string sent = ChatHtmlToAll(kAlice, "Alice", text).toStdString();
  EXPECT_NE(sent.find("x &lt; y &amp; &quot;z&quot;"), std::string::npos);
  ASSERT_TRUE(Pump([&] { return bob_ears_.Has("OnRcvChat(1001," + sent + ")"); }));

  // Alice to Bob alone, chosen by the member list's item.
  ASSERT_TRUE(Pump([&] { return w->findChild<QComboBox*>("comboBox")->findText("Bob") > 0; }));
  auto* targets = w->findChild<QComboBox*>("comboBox");
  const int bob_item = targets->findText("Bob");
  targets->setCurrentIndex(bob_item);
  emit targets->activated(bob_item);
  field->setText("<i>just you</i>");
  QTest::keyClick(field, Qt::Key_Return);
  const std::string whisper = ChatHtmlToUser(kAlice, "Alice", "Bob", "<i>just you</i>").toStdString();
  ASSERT_TRUE(Pump([&] { return bob_ears_.Has("OnRcvChat(1001," + whisper + ")"); }));
  targets->setCurrentIndex(0);
  emit targets->activated(0);

  // Bob to the room: Alice's window lists his line as plain text.
  const QByteArray from_bob = ChatHtmlToAll(kBob, "Bob", "1<2 & <b>").toUtf8();
  bob_.SendChatData(std::string_view(from_bob.constData(), static_cast<size_t>(from_bob.size())));
  ASSERT_TRUE(Pump([&] { return w->chat()->textAry().contains("Bob: 1<2 & <b>"); }));
  ZvSaveScreenshot(*w, "room_window_chat_on_server");

  // "Free Mode": admin mode off, then speak-free on, at Bob's.
  w->findChild<QAbstractButton*>("mainSegmented1")->click();
  ASSERT_TRUE(Pump([&] { return bob_ears_.Has("OnSpeakFreeModeChanged(1)"); }));
  EXPECT_TRUE(sdk_.IsSpeakFreeMode());
  EXPECT_FALSE(sdk_.IsAdminMode());

  // Alice casts her voice: the button shows what the engine does, and the
  // room server has her voice bit.
  ASSERT_TRUE(Pump([&] { return w->modes()->shareMyVoiceBtn()->isEnabled(); }));
  w->modes()->shareMyVoiceBtn()->click();
  EXPECT_EQ(w->modes()->shareMyVoiceBtn()->isChecked(), sdk_.IsCastAudio());
  EXPECT_TRUE(sdk_.IsCastAudio());
  ASSERT_TRUE(Pump([&] { return (server_.UserStatus(kAlice) & 0x4) != 0; }));

  // A picture size from the options pane reads back from the engine.
  w->modes()->optionsBtn()->click();
  ZVOptions* options = w->modes()->options();
  ASSERT_NE(options, nullptr);
  auto* size = options->findChild<QComboBox*>("size");
  size->setCurrentIndex(2);
  emit size->activated(2);
  SZVAVParam read{};
  read.dwMask = kZVAVVideoSize;
  sdk_.ConfigAVParam(&read, false);
  EXPECT_EQ(read.nVideoWidth, 1280);
  EXPECT_EQ(read.nVideoHeight, 720);
  ZvSaveScreenshot(*options, "room_options_on_server");

  // Alice closes the window: Bob sees her leave; "zoomwindow" follows.
  w->close();
  ASSERT_TRUE(Pump([&] { return bob_ears_.Has("OnUserLogout(1001)"); }));
  ASSERT_TRUE(Pump([&] { return zooms_ == 1; }));
  const auto members = server_.RoomMembers(kLobby);
  EXPECT_EQ(std::find(members.begin(), members.end(), kAlice), members.end());
}

}  // namespace
