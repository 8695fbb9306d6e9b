// The meeting room window with the real SDK object on the local meeting
// server: Alice, the chair, sits in the window; Bob is a headless member
// on an SDK object of his own.  Chat goes both ways (Bob gets the fragments
// to all and to him alone with Alice's text escaped), her voice cast, "Free Mode" chosen in the window reaches Bob,
// a picture size chosen in the options pane reads back from the engine,
// and Bob sees Alice leave when the window closes.  Lines lost in an
// outage: Alice's line into a link gone silent is marked and goes when she
// clicks it (with and without a return of the server); Bob gets what she
// sent him while his link was down or while he re-attached; a received
// line shows its sender as he was when it came.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppText.h"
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
#include "av_com/protocol/ZVChatWire.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalChatDelivery.h"
#include "sdk/core/CGlobalRecords.h"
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
  void OnLoginRoomOK() override { Add("OnLoginRoomOK"); }
  // Whether a line holding text came.
  bool Got(const std::string& text) {
    std::scoped_lock lock(mutex_);
    return std::any_of(calls_.begin(), calls_.end(), [&](const std::string& c) {
      return c.rfind("OnRcvChat(", 0) == 0 && c.find(text) != std::string::npos;
    });
  }
  size_t Count(const std::string& call) {
    std::scoped_lock lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
  }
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
  virtual ZVMeetingServerOptions ServerOptions() { return ZVMeetingServerOptions{}; }
  void SetUp() override {
    Timing::current() = Timing{};
    ASSERT_TRUE(server_.Start(ServerOptions()));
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

// A member on an SDK object of his own, signed in as a guest of the Lobby.
struct ChatGuest {
  explicit ChatGuest(std::string guest_name) : name(std::move(guest_name)) {}
  ~ChatGuest() { sdk.UnInitSDK(); }
  bool Start(uint16_t port) {
    sdk.SetPlatform(&queue, &center, &store);
    if (!sdk.InitSDK(kZVAppTypeDesktop, &ears)) return false;
    ZVLoginString s;
    s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", port).Add("AnonymousUser", 1).Add("UserName", name.c_str());
    s.Add("Classpwd", "").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    if (CGlobal_AnalyseParam(sdk.Global(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(sdk.Global());
    return true;
  }
  uint32_t Id() {
    const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
    return me ? me->dwUserID : 0;
  }
  void Say(const std::string& text) {
    const QByteArray html = ChatHtmlToAll(Id(), QString::fromStdString(name), QString::fromStdString(text)).toUtf8();
    sdk.SendChatData(std::string_view(html.constData(), static_cast<size_t>(html.size())));
  }
  const std::string name;
  HeadlessMainQueue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  BobDelegate ears;
  dARazaravARA sdk;
};

bool Listed(dARazaravARA& sdk, uint32_t user_id) { return CGlobal_GetUserInfo(sdk.Global(), user_id).has_value(); }

// A line is shown with its sender as the room listed him when it came, not
// as he is listed when the window gets to it: here the window is held
// back while another guest of his name comes and he leaves.
TEST_F(RoomOnServer, AReceivedLineShowsItsSenderAsHeWasWhenItCame) {
  ASSERT_TRUE(LogIn(sdk_, server_.MasterPort(), "alice", "alice123"));
  ASSERT_TRUE(Pump([&] { return entry_.entered; }));
  QPointer<MeetingRoomWindow> w = qobject_cast<MeetingRoomWindow*>(windows_.goodgo(GoodgoHandOver{}));
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));
  auto sam = std::make_unique<ChatGuest>("Sam");
  ASSERT_TRUE(sam->Start(server_.MasterPort()));
  // Only the guests' queues run while Alice's window is held back.
  const auto guests = [&](const std::function<bool()>& done, std::vector<ChatGuest*> who) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      for (ChatGuest* g : who) g->queue.RunPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(guests([&] { return sam->ears.Count("OnLoginRoomOK") > 0 && Listed(sdk_, sam->Id()); }, {sam.get()}));
  ASSERT_TRUE(Pump([&] { return w->chat()->comboBox()->findText("Sam (guest)") > 0; }));
  const uint32_t sam_id = sam->Id();

  // Held back from here.  Sam alone of his name; then another Sam comes,
  // Sam speaks again and leaves.  Each line is handed on by Alice's
  // session before the room events that follow it on the same worker.
  sam->Say("first");
  auto other = std::make_unique<ChatGuest>("Sam");
  ASSERT_TRUE(other->Start(server_.MasterPort()));
  ASSERT_TRUE(guests([&] { return other->ears.Count("OnLoginRoomOK") > 0 && Listed(sdk_, other->Id()); },
                     {sam.get(), other.get()}));
  sam->Say("second");
  ASSERT_TRUE(guests([&] { return other->ears.Got("second"); }, {sam.get(), other.get()}));
  // His leave told to Alice's session and to the other Sam: Alice's list
  // drops him once her window takes the news, which comes before the
  // lines (room events are never held behind chat lines).
  sam.reset();
  const auto leaves = [&] {
    size_t n = 0;
    for (const std::string& l : log_.Lines()) n += l.find("UserLogout:[Sam]") != std::string::npos ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(guests([&] { return leaves() >= 2; }, {other.get()}));
  EXPECT_GT(sdk_.QueuedHandOffs(), 0u);

  const QString first = QStringLiteral("Sam (guest): first");
  const QString second = QStringLiteral("Sam (guest, ID %1): second").arg(sam_id);
  ASSERT_TRUE(Pump([&] {
    other->queue.RunPending();
    return w->chat()->textAry().contains(first) && w->chat()->textAry().contains(second);
  })) << w->chat()->textAry().join(u'\n').toStdString();
  ZvSaveScreenshot(*w, "room_chat_sender_as_when_it_came");
}

// The room as before, with a link interval that finds a silent link lost
// within seconds.
class ChatOutageOnServer : public RoomOnServer {
 protected:
  ZVMeetingServerOptions ServerOptions() override {
    ZVMeetingServerOptions options;
    options.fixture.link_interval_ms = 1500;
    return options;
  }
  // Alice in her room window, Bob headless; Bob chosen as her target.
  QPointer<MeetingRoomWindow> EnterBoth() {
    if (!LogIn(sdk_, server_.MasterPort(), "alice", "alice123") || !Pump([&] { return entry_.entered; })) return {};
    if (!LogIn(bob_, server_.MasterPort(), "bob", "bob123")) return {};
    if (!Pump([&] { return Online(sdk_, kBob) && Online(bob_, kAlice); })) return {};
    QPointer<MeetingRoomWindow> w = qobject_cast<MeetingRoomWindow*>(windows_.goodgo(GoodgoHandOver{}));
    if (!w) return {};
    w->show();
    if (!QTest::qWaitForWindowExposed(w, 60000)) return {};
    QComboBox* targets = w->findChild<QComboBox*>("comboBox");
    if (!Pump([&] { return targets->findText("Bob") > 0; })) return {};
    const int bob_item = targets->findText("Bob");
    targets->setCurrentIndex(bob_item);
    emit targets->activated(bob_item);
    return w;
  }
  static void Type(MeetingRoomWindow& w, const std::string& text) {
    w.chat()->chatView()->setText(QString::fromStdString(text));
    QTest::keyClick(w.chat()->chatView(), Qt::Key_Return);
  }
  static int RowOf(MeetingRoomWindow& w, const QString& line) {
    return static_cast<int>(w.chat()->textAry().lastIndexOf(line));
  }
  static void Click(MeetingRoomWindow& w, int row) {
    QListWidget* list = w.chat()->chatTableView();
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
  }
  // Both in the room, on links that work.
  bool BothBack(MeetingRoomWindow& w) {
    return !w.reconnectNotice()->isVisible() && !sdk_.Global()->link_down.load() && !bob_.Global()->link_down.load() &&
           CGlobal_GetLoginState(sdk_.Global()) == CGlobalLoginState::kInRoom &&
           CGlobal_GetLoginState(bob_.Global()) == CGlobalLoginState::kInRoom && Online(sdk_, kBob) &&
           Online(bob_, kAlice) && server_.HasDataConnection(kAlice) && server_.HasDataConnection(kBob);
  }
};

// A private line into Alice's link gone silent (with a mere re-attach, and
// with a return of the server) reaches nobody: it is marked not delivered
// once the link is found lost, and goes to Bob when she clicks it.
TEST_F(ChatOutageOnServer, ALineIntoASilentLinkIsMarkedAndGoesWhenClickedAgain) {
  QPointer<MeetingRoomWindow> w = EnterBoth();
  ASSERT_TRUE(w);
  for (const bool server_return : {false, true}) {
    SCOPED_TRACE(server_return ? "the server returns" : "a re-attach");
    const std::string tag = server_return ? " (return)" : " (re-attach)";
    // A line that goes: the server is known to give receipts.
    Type(*w, "before" + tag);
    ASSERT_TRUE(Pump([&] {
      return bob_ears_.Got("before" + tag) && sdk_.Global()->chat_delivery->ReceiptsSeen() &&
             sdk_.Global()->chat_delivery->Pending() == 0;
    }));

    server_.SetDeafLink(kAlice);
    const std::string lost = "into the silence" + tag;
    Type(*w, lost);
    const QString line = QString::fromStdString("Alice==>Bob: " + lost);
    ASSERT_GE(RowOf(*w, line), 0);
    if (server_return) {
      server_.Stop();
      ASSERT_TRUE(server_.StartAgain(ZVMeetingServer::RoomPorts::kKeep));
    }
    ASSERT_TRUE(Pump([&] {
      const int row = RowOf(*w, line);
      return row >= 0 && w->chat()->marks()[row] == LibText(MeetingChat::kLostMark);
    })) << w->chat()->textAry().join(u'\n').toStdString();
    ASSERT_TRUE(Pump([&] { return BothBack(*w); }));
    EXPECT_FALSE(bob_ears_.Got(lost));
    ZvSaveScreenshot(*w, server_return ? "room_chat_lost_in_a_return" : "room_chat_lost_in_a_silent_link");

    Click(*w, RowOf(*w, line));
    ASSERT_TRUE(Pump([&] { return bob_ears_.Got(lost); }));
    const int row = static_cast<int>(w->chat()->textAry().indexOf(line));
    EXPECT_EQ(w->chat()->marks()[row], LibText(MeetingChat::kSentAgainMark));
    EXPECT_EQ(w->chat()->textAry().lastIndexOf(line), RowOf(*w, line));
    EXPECT_NE(w->chat()->textAry().lastIndexOf(line), row);
    ASSERT_TRUE(Pump([&] { return sdk_.Global()->chat_delivery->Pending() == 0; }));
    EXPECT_TRUE(w->chat()->marks()[RowOf(*w, line)].isEmpty());
    if (server_return) {
      EXPECT_TRUE(w->chat()->textAry().contains(
          LibText("(Chat lines sent to you while your connection was lost may be missing)")));
    }
  }
}

// Bob's link down while Alice writes to him: cut (his re-attach held at
// the server), mending (his data connection not bound yet after his
// re-attach), and silent (the server relays into it; his client finds it
// silent and re-attaches).  Each way the line reaches him, once, and is
// not marked; a line he had before, brought again by a re-attach, is
// shown once.
TEST_F(ChatOutageOnServer, WhatAliceSendsBobWhileHisLinkIsDownReachesHim) {
  QPointer<MeetingRoomWindow> w = EnterBoth();
  ASSERT_TRUE(w);
  ASSERT_TRUE(Pump([&] { return BothBack(*w); }));
  enum class Down { kCut, kMending, kSilent };
  struct Row {
    const char* name;
    Down down;
    std::string text;
  };
  const Row rows[] = {
      {"his link cut", Down::kCut, "while you were away"},
      {"his re-attach under way", Down::kMending, "while you came back"},
      {"his link silent", Down::kSilent, "into your silent link"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string& text = r.text;
    const int reattaches = server_.Reattaches(kBob);
    if (r.down == Down::kCut) {
      // Alice writes at once: his client waits only so long for the answer
      // to its re-attach before it logs in anew, so the re-attach is held
      // for no longer than it takes the server to keep her line.
      server_.SetHoldReattach(true);
      server_.CutLink(kBob);
    } else if (r.down == Down::kMending) {
      server_.SetHoldDataConnections(true);
      server_.CloseCommandConnection(kBob);
      ASSERT_TRUE(Pump([&] { return server_.Reattaches(kBob) > reattaches && server_.HeldDataConnections() > 0; }));
    } else {
      server_.SetDeafLink(kBob);
    }
    Type(*w, text);
    if (r.down == Down::kCut) {
      ASSERT_TRUE(Pump([&] { return server_.KeptChatLines(kBob) == 1; }));
      server_.SetHoldReattach(false);
    }
    ASSERT_TRUE(Pump([&] { return bob_ears_.Got(text); })) << bob_ears_.Joined();
    if (r.down == Down::kMending) server_.SetHoldDataConnections(false);
    if (r.down == Down::kSilent) {
      EXPECT_GT(server_.Reattaches(kBob), reattaches);
    }
    ASSERT_TRUE(Pump([&] { return BothBack(*w); }));
    // Once: a marker after it finds no second copy before it.
    Type(*w, "marker, " + text);
    ASSERT_TRUE(Pump([&] { return bob_ears_.Got("marker, " + text); }));
    EXPECT_EQ(server_.KeptChatLines(kBob), 0u);
    const int row = RowOf(*w, QString::fromStdString("Alice==>Bob: " + text));
    ASSERT_GE(row, 0);
    EXPECT_TRUE(w->chat()->marks()[row].isEmpty());
  }
  // Each re-attach brought again what was relayed to him lately: every
  // line shown once.
  for (const Row& r : rows) {
    for (const std::string& text : {r.text, "marker, " + r.text}) {
      const std::string html = ChatHtmlToUser(kAlice, "Alice", "Bob", QString::fromStdString(text)).toStdString();
      EXPECT_EQ(bob_ears_.Count("OnRcvChat(1001," + html + ")"), 1u) << text;
    }
  }
}

// Alice's re-attach is refused while the server still holds her place, so
// her client logs in anew and takes the place back.  What Bob sent to the
// room meanwhile comes then, and the pane says how many lines could not be
// kept, if any; it does not say that lines may be missing.
TEST_F(ChatOutageOnServer, ANewLoginBackToTheHeldPlaceBringsWhatWasKept) {
  struct Row {
    const char* name;
    int lines;  // Bob sends while Alice is away
    int kept;   // as many as the server keeps for her
  };
  // The room keeps a sender's newest lines, as many as a client remembers
  // of him.
  constexpr int kKept = static_cast<int>(kZVChatResentPerSender);
  const Row rows[] = {
      {"a line", 1, 1},
      {"more lines than are kept", kKept + 6, kKept},
  };
  QPointer<MeetingRoomWindow> w = EnterBoth();
  ASSERT_TRUE(w);
  ASSERT_TRUE(Pump([&] { return BothBack(*w); }));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const qsizetype before = w->chat()->textAry().size();
    const uint64_t room_logins = server_.Tally().logins[kAlice].room;
    // Her re-attach waits at the server until Bob's lines are kept, and is
    // then refused.
    server_.SetHoldReattach(true);
    server_.CutLink(kAlice);
    const std::string tag = std::string(" (") + r.name + ")";
    for (int i = 0; i < r.lines; ++i) {
      const QByteArray html =
          ChatHtmlToAll(kBob, "Bob", QString::fromStdString("while you were away " + std::to_string(i) + tag)).toUtf8();
      bob_.SendChatData(std::string_view(html.constData(), static_cast<size_t>(html.size())));
    }
    ASSERT_TRUE(Pump([&] { return server_.KeptChatLines(kAlice) == static_cast<size_t>(r.kept); }));
    server_.SetReattachResult(5);
    server_.SetHoldReattach(false);
    ASSERT_TRUE(Pump([&] { return server_.Tally().logins[kAlice].room > room_logins && BothBack(*w); }));
    server_.SetReattachResult(-1);
    // The newest are kept; the oldest went to make room.
    const QString first = QString::fromStdString("Bob: while you were away " + std::to_string(r.lines - r.kept) + tag);
    const QString last = QString::fromStdString("Bob: while you were away " + std::to_string(r.lines - 1) + tag);
    ASSERT_TRUE(Pump([&] { return w->chat()->textAry().contains(last); }))
        << w->chat()->textAry().mid(before).join(u'\n').toStdString();
    EXPECT_TRUE(w->chat()->textAry().contains(first));
    if (r.lines > r.kept) {
      EXPECT_FALSE(w->chat()->textAry().contains(QString::fromStdString("Bob: while you were away 0" + tag)));
    }
    const QStringList added = w->chat()->textAry().mid(before);
    EXPECT_FALSE(added.contains(LibText("(Chat lines sent to you while your connection was lost may be missing)")))
        << added.join(u'\n').toStdString();
    // At least the lines pushed out; the server cannot tell whether the
    // first row's line, relayed to her in the silent-link window, reached
    // her before her link went, so it may count too.
    const auto not_kept = [&](int n) {
      return added.contains(
          LibText("(%1 chat lines sent to you while your connection was lost could not be kept)").arg(n));
    };
    const int pushed_out = r.lines - r.kept;
    EXPECT_EQ(not_kept(pushed_out) || not_kept(pushed_out + 1), r.lines > r.kept) << added.join(u'\n').toStdString();
    EXPECT_EQ(server_.KeptChatLines(kAlice), 0u);
    ZvSaveScreenshot(*w, r.lines > r.kept ? "room_chat_back_by_login_some_not_kept" : "room_chat_back_by_login");
  }
}

}  // namespace
