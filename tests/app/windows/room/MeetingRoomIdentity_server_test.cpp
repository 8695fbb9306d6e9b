// Who a member is, in the meeting room window on the local meeting server:
// Alice, the chair, sits in the window; guests Ivy and Jay, and a guest who
// calls himself "Alice", are headless clients on SDK objects of their own.
// The member list and the chat's target box mark the guests and tell the
// two "Alice"s apart, and the impostor's chat line shows him as a guest.
// Then the meeting server stops and starts again, and the guests come
// back in another order, so Ivy's old id goes to another guest: Alice's
// private line for Ivy is refused with a notice that Ivy, listed once, may
// now be another (not sent to the id's new holder), and once she chooses
// Ivy again it reaches Ivy alone.
//
// Two guests "Sam" beside Alice (on 127.0.0.150): what she aims at the
// second reaches him alone; then the server comes back and the first
// Sam's old id goes to the second, the second's to a new Sam.  Every item
// of a rights menu she opened before, every row button of a row that
// still showed him and her private line are refused with words, and
// nothing reaches either Sam; chosen again, the Sam chosen gets her line.
//
// Guests whose names a server's name fields cannot carry whole (on
// 127.0.0.161), some signed in with 32-byte fields (a server that does not
// use UTF-8): each is known to the room by the shortened form, and his chat
// lines, written with his own record's name as the desktop client writes
// them, show him once under that name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
#include "sdk/core/CGlobalStatusWords.h"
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
constexpr uint32_t kAlice = 1001;
constexpr auto kWait = std::chrono::milliseconds(60000);

// What a guest's SDK object tells its delegate (his main thread is the
// test's, running his headless queue).
class GuestEars : public dARazaravARADelegate {
 public:
  ~GuestEars() override { DetachFromSDK(); }
  void OnLoginRoomOK() override { in_room = true; }
  void OnRcvChat(const I_ChatFrame* frame) override {
    std::scoped_lock lock(mutex_);
    chats_.push_back(std::to_string(frame->sender) + ":" +
                     std::string(frame->text, static_cast<size_t>(frame->length)));
  }
  // What others asked of his camera, voice and floor, and a kick-out.
  void OnUserViewMyVideo(uint32_t, int32_t, uint8_t view) override { Tell("view my video " + std::to_string(view)); }
  void OnUserCastMyVideo(uint32_t, int32_t, uint8_t cast) override { Tell("cast my video " + std::to_string(cast)); }
  void OnUserCastMyAudio(uint32_t, uint8_t cast) override { Tell("cast my voice " + std::to_string(cast)); }
  void OnSetAsSpeaker(uint8_t speaker) override { Tell("speaker " + std::to_string(speaker)); }
  void OnKickedOut(uint32_t reason) override { Tell("kicked out " + std::to_string(reason)); }
  std::vector<std::string> Told() {
    std::scoped_lock lock(mutex_);
    return told_;
  }
  bool Got(const std::string& part) {
    std::scoped_lock lock(mutex_);
    return std::any_of(chats_.begin(), chats_.end(),
                       [&](const std::string& c) { return c.find(part) != std::string::npos; });
  }
  std::string Joined() {
    std::scoped_lock lock(mutex_);
    std::string out;
    for (const std::string& c : chats_) out += c + "\n";
    return out;
  }
  bool in_room = false;

 private:
  void Tell(const std::string& what) {
    std::scoped_lock lock(mutex_);
    told_.push_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> chats_;
  std::vector<std::string> told_;
};

// A guest of the Lobby: login name and, when given, another display name;
// the name fields of 128 bytes (UTF-8) or of 32 (a server that does not
// use UTF-8) when said, else as netcfg.dat has it.
struct Guest {
  Guest(std::string login_name, std::string display_name, std::optional<bool> utf8_fields = std::nullopt)
      : login(std::move(login_name)), nick(std::move(display_name)), utf8(utf8_fields) {}
  ~Guest() { sdk.UnInitSDK(); }
  bool Start(const std::string& address, uint16_t port) {
    sdk.SetPlatform(&queue, &center, &store);
    if (!sdk.InitSDK(kZVAppTypeDesktop, &ears)) return false;
    ZVLoginString s;
    s.Add("SrvIP", address.c_str()).Add("SrvTCPPort", port).Add("AnonymousUser", 1).Add("UserName", login.c_str());
    s.Add("Classpwd", "").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    if (utf8) s.Add("ServerUTF8", *utf8 ? 1 : 0);
    if (!nick.empty()) s.Add("NickName", nick.c_str());
    if (CGlobal_AnalyseParam(sdk.Global(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(sdk.Global());
    return true;
  }
  uint32_t Id() {
    const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
    return me ? me->dwUserID : 0;
  }
  uint32_t Status() {
    const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
    return me ? me->dwStatus : 0;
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
  const std::optional<bool> utf8;
  HeadlessMainQueue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  GuestEars ears;
  dARazaravARA sdk;
};

struct EntryWatch {
  void Watch(AppEvents& events) {
    QObject::connect(&events, &AppEvents::OnLoginRoomOK, [this] { ++entries; });
  }
  int entries = 0;
};

class IdentityOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    ZVMeetingServerOptions options;
    options.bind_address = address_;
    ASSERT_TRUE(server_.Start(options));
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
      std::string told;
      for (const auto& g : guests_) {
        if (g) told += g->login + " got:\n" + g->ears.Joined();
      }
      ADD_FAILURE() << "last log lines:\n" << tail << "\n" << told;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto& g : guests_) g.reset();
    sdk_.UnInitSDK();
    AppContext::install(nullptr);
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  bool LogInAlice() {
    ZVLoginString s;
    s.Add("SrvIP", address_.c_str()).Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "alice");
    s.Add("Password", "alice123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    if (CGlobal_AnalyseParam(sdk_.Global(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(sdk_.Global());
    return true;
  }
  Guest* AddGuest(size_t slot, const std::string& login, const std::string& nick = "",
                  std::optional<bool> utf8_fields = std::nullopt) {
    guests_[slot] = std::make_unique<Guest>(login, nick, utf8_fields);
    if (!guests_[slot]->Start(address_, server_.MasterPort())) return nullptr;
    Guest* g = guests_[slot].get();
    if (!Pump([g] { return g->ears.in_room; })) return nullptr;
    return g;
  }
  // Runs every main thread's work (Alice's Qt loop, the guests' queues)
  // in short turns until done holds.
  bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      size_t ran = 0;
      for (auto& g : guests_) {
        if (g) ran += g->queue.RunPending();
      }
      if (done()) return true;
      if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  static std::vector<std::string> Targets(const MeetingRoomWindow& w) {
    std::vector<std::string> out;
    const QComboBox* box = w.chat()->comboBox();
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
  }
  static std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += "[" + item + "]";
    return out;
  }
  static bool Lists(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  }
  // The names the member list's rows show.
  static std::vector<std::string> Rows(MeetingRoomWindow& w) {
    std::vector<std::string> out;
    MemberList* list = w.memberList();
    for (int row = 0; row < list->contactTableView()->model()->rowCount(); ++row) {
      if (ZVMeetingContactCellView* cell = list->rowWidget(row)) out.push_back(cell->Name->text().toStdString());
    }
    return out;
  }
  static void Choose(MeetingRoomWindow& w, int index) {
    QComboBox* box = w.chat()->comboBox();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  static void Type(MeetingRoomWindow& w, const QString& text) {
    w.chat()->chatView()->setText(text);
    QTest::keyClick(w.chat()->chatView(), Qt::Key_Return);
  }

  // The meeting server's and the clients' address.
  std::string address_ = "127.0.0.1";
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
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  AppDelegate app_delegate_{context_, AboutSettings{}};
  // Ivy, Jay and the guest who calls himself Alice.
  std::unique_ptr<Guest> guests_[3];
};

TEST_F(IdentityOnServer, GuestsMarkedAndAPrivateLineReachesOnlyTheMemberChosenAfterAReturn) {
  ASSERT_TRUE(LogInAlice());
  ASSERT_TRUE(Pump([&] { return entry_.entries == 1; }));
  ASSERT_TRUE(Pump([&] { return CGlobal_IsMeTeacher(sdk_.Global()) == 1; }));
  Guest* ivy = AddGuest(0, "Ivy");
  ASSERT_NE(ivy, nullptr);
  Guest* jay = AddGuest(1, "Jay");
  ASSERT_NE(jay, nullptr);
  Guest* impostor = AddGuest(2, "visitor", "Alice");
  ASSERT_NE(impostor, nullptr);
  const uint32_t ivy_before = ivy->Id();

  QPointer<MeetingRoomWindow> w = qobject_cast<MeetingRoomWindow*>(windows_.goodgo(GoodgoHandOver{}));
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));

  // The guests are marked in the list and the box, and the two "Alice"s
  // differ.
  const std::string fake_alice = "Alice (guest, ID " + std::to_string(impostor->Id()) + ")";
  for (const std::string& name : {std::string("Ivy (guest)"), std::string("Jay (guest)"), fake_alice}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Pump([&] { return Lists(Targets(*w), name) && Lists(Rows(*w), name); }))
        << "box: " << Joined(Targets(*w)) << "\nlist: " << Joined(Rows(*w));
  }
  EXPECT_FALSE(Lists(Rows(*w), "Alice"));
  EXPECT_FALSE(Lists(Targets(*w), "Alice"));
  // The impostor's line to the room shows him as the guest he is.
  const QByteArray claim = ChatHtmlToAll(impostor->Id(), "Alice", "it is me").toUtf8();
  impostor->sdk.SendChatData(std::string_view(claim.constData(), static_cast<size_t>(claim.size())));
  ASSERT_TRUE(Pump([&] { return w->chat()->textAry().contains(QString::fromStdString(fake_alice + ": it is me")); }));

  // Alice chooses Ivy.
  Choose(*w, w->chat()->comboBox()->findText("Ivy (guest)"));
  ASSERT_EQ(w->chat()->megNub(), ivy_before);
  ZvSaveScreenshot(*w, "room_identity_guests_marked");

  // The server goes down; Ivy closes her client meanwhile and comes back
  // after the others, so another guest now has her old id.
  server_.Stop();
  guests_[0].reset();
  ASSERT_TRUE(Pump([&] { return w->findChild<QLabel*>("reconnectNotice")->isVisible(); }));
  ASSERT_TRUE(server_.StartAgain(ZVMeetingServer::RoomPorts::kKeep));
  ASSERT_TRUE(Pump([&] { return entry_.entries == 2 && server_.RoomMembers(kLobby).size() == 3; }));
  ivy = AddGuest(0, "Ivy");
  ASSERT_NE(ivy, nullptr);
  ASSERT_NE(ivy->Id(), ivy_before);
  ASSERT_TRUE(jay->Id() == ivy_before || impostor->Id() == ivy_before);
  const uint32_t ivy_now = ivy->Id();
  ASSERT_TRUE(Pump([&] {
    const auto& users = w->memberList()->users();
    return !w->findChild<QLabel*>("reconnectNotice")->isVisible() &&
           std::any_of(users.begin(), users.end(), [&](const ZVSDK_User& u) { return u.pUser.dwUserID == ivy_now; });
  }));

  // The line for Ivy is refused, not sent to whoever has her old id nor to
  // the guest Ivy now listed, who may be another: she is listed once, the
  // box asks for the recipient again and the text stays typed.
  Type(*w, "for Ivy only");
  EXPECT_EQ(w->chat()->textAry().last().toStdString(),
            "Not sent: Ivy (guest) may now be another member of that name. Choose the recipient again.");
  EXPECT_EQ(w->chat()->comboBox()->currentIndex(), -1);
  EXPECT_EQ(w->chat()->comboBox()->placeholderText().toStdString(), "Choose the recipient again");
  const std::vector<std::string> targets = Targets(*w);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "Ivy (guest)"), 1) << Joined(targets);
  EXPECT_FALSE(Lists(targets, "Ivy (guest) (no longer in the meeting)")) << Joined(targets);
  EXPECT_EQ(w->chat()->chatView()->text().toStdString(), "for Ivy only");
  ZvSaveScreenshot(*w, "room_identity_private_line_refused");

  // Chosen again, Ivy gets it.
  const int ivy_item = w->chat()->comboBox()->findText("Ivy (guest)");
  ASSERT_GT(ivy_item, 0);
  Choose(*w, ivy_item);
  ASSERT_EQ(w->chat()->megNub(), ivy_now);
  QTest::keyClick(w->chat()->chatView(), Qt::Key_Return);
  const std::string whisper = ChatHtmlToUser(kAlice, "Alice", "Ivy", "for Ivy only").toStdString();
  ASSERT_TRUE(Pump([&] { return ivy->ears.Got(std::to_string(kAlice) + ":" + whisper); }));

  // A line to the room after it: once the others have it, they would have
  // had the private line before it.
  Choose(*w, 0);
  Type(*w, "to everyone");
  ASSERT_TRUE(Pump([&] { return jay->ears.Got("to everyone") && impostor->ears.Got("to everyone"); }));
  EXPECT_FALSE(jay->ears.Got("for Ivy only"));
  EXPECT_FALSE(impostor->ears.Got("for Ivy only"));
}

// The same room on an address of its own, for two guests "Sam".
class IdentityReturnOnServer : public IdentityOnServer {
 protected:
  IdentityReturnOnServer() { address_ = "127.0.0.150"; }

  // The row that shows this label, or -1.
  static int RowOf(MeetingRoomWindow& w, const std::string& label) {
    const std::vector<std::string> rows = Rows(w);
    const auto at = std::find(rows.begin(), rows.end(), label);
    return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
  }
  static QPoint RowCentre(MeetingRoomWindow& w, int row) {
    QListView* table = w.memberList()->contactTableView();
    return table->visualRect(table->model()->index(row, 0)).center();
  }
  // A line to the room; once both have it, whatever Alice sent them before
  // it has reached them too (the server relays in order).
  bool Marker(MeetingRoomWindow& w, Guest* a, Guest* b, const std::string& text) {
    Choose(w, 0);
    Type(w, QString::fromStdString(text));
    return Pump([&] { return a->ears.Got(text) && b->ears.Got(text); });
  }
};

TEST_F(IdentityReturnOnServer, WhatAliceChoseBeforeAReturnReachesNoOtherGuest) {
  ASSERT_TRUE(LogInAlice());
  ASSERT_TRUE(Pump([&] { return entry_.entries == 1; }));
  ASSERT_TRUE(Pump([&] { return CGlobal_IsMeTeacher(sdk_.Global()) == 1; }));
  Guest* first = AddGuest(0, "Sam");
  ASSERT_NE(first, nullptr);
  Guest* second = AddGuest(1, "Sam");
  ASSERT_NE(second, nullptr);
  const uint32_t first_id = first->Id();
  const uint32_t second_id = second->Id();
  const std::string second_label = "Sam (guest, ID " + std::to_string(second_id) + ")";

  QPointer<MeetingRoomWindow> w = qobject_cast<MeetingRoomWindow*>(windows_.goodgo(GoodgoHandOver{}));
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));
  ASSERT_TRUE(Pump([&] { return RowOf(*w, second_label) >= 0 && Lists(Targets(*w), second_label); }))
      << Joined(Rows(*w));

  // Namesakes: what Alice aims at the second Sam reaches him alone.
  Choose(*w, w->chat()->comboBox()->findText(QString::fromStdString(second_label)));
  Type(*w, "for the second Sam");
  MemberList* list = w->memberList();
  list->openMenuAt(RowCentre(*w, RowOf(*w, second_label)), false);
  ASSERT_NE(list->menu(), nullptr);
  list->menu()->findChild<QAction*>("wb")->trigger();
  ASSERT_TRUE(Pump([&] { return (second->Status() & ST_WB) != 0 && second->ears.Got("for the second Sam"); }));
  ASSERT_TRUE(Marker(*w, first, second, "to the room"));
  EXPECT_EQ(first->Status() & ST_WB, 0u);
  EXPECT_FALSE(first->ears.Got("for the second Sam"));

  // Chosen before the loss: the chat's target, a menu open on his row and
  // the row as it shows him (a click on it still carries him until the
  // rows are shown anew).
  Choose(*w, w->chat()->comboBox()->findText(QString::fromStdString(second_label)));
  list->openMenuAt(RowCentre(*w, RowOf(*w, second_label)), true);
  QPointer<QMenu> menu = list->menu();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->isVisible());
  ZVMeetingContactCellView* cell = list->rowWidget(RowOf(*w, second_label));
  ASSERT_NE(cell, nullptr);
  const QVariantMap row_click{{"Button", QVariant::fromValue<QObject*>(cell->voice)},
                              {"dwID", QVariant::fromValue<uint>(cell->dwID())},
                              {"nMainVidCap", QVariant::fromValue<int>(cell->nMainVidCap())},
                              {"presence", QVariant::fromValue<qulonglong>(cell->presence())}};
  ZvSaveScreenshot(*w, "room_identity_menu_before_the_return");

  // The server goes down; the first Sam closes his client meanwhile.  The
  // second comes back first and gets the first's old id, and a new Sam
  // the id the second had.
  server_.Stop();
  guests_[0].reset();
  first = nullptr;
  ASSERT_TRUE(Pump([&] { return w->findChild<QLabel*>("reconnectNotice")->isVisible(); }));
  EXPECT_FALSE(menu && menu->isVisible()) << "the menu closes at the loss";
  ASSERT_TRUE(server_.StartAgain(ZVMeetingServer::RoomPorts::kKeep));
  ASSERT_TRUE(Pump([&] { return entry_.entries == 2 && server_.RoomMembers(kLobby).size() == 2; }));
  ASSERT_EQ(second->Id(), first_id);
  Guest* newcomer = AddGuest(0, "Sam");
  ASSERT_NE(newcomer, nullptr);
  ASSERT_EQ(newcomer->Id(), second_id);
  ASSERT_TRUE(Pump([&] {
    const auto& users = w->memberList()->users();
    return !w->findChild<QLabel*>("reconnectNotice")->isVisible() &&
           std::any_of(users.begin(), users.end(), [&](const ZVSDK_User& u) { return u.pUser.dwUserID == second_id; });
  }));

  // Every action chosen before is refused with words; nothing is sent.
  const std::string refused =
      "Not done: " + second_label + " may now be another member of that name. Choose the member again.";
  struct Row {
    const char* name;
    std::function<void()> act;
  };
  auto item = [&](const char* name) {
    return [&menu, name] {
      ASSERT_TRUE(menu);
      QAction* action = menu->findChild<QAction*>(name);
      ASSERT_NE(action, nullptr);
      action->trigger();
    };
  };
  const Row rows[] = {
      {"Audio Status", item("shareSounds")},
      {"Broadcast Video", item("shareVideo")},
      {"Whiteboard Permissions", item("wb")},
      {"Chat Permissions", item("bantext")},
      {"Whisper Permissions", item("banp2p")},
      {"Kick Out", item("kickOut")},
      {"the voice button", [&] { emit events_.clickVoiceBtn(row_click); }},
      {"the video cast button", [&] { emit events_.clickCastVideoBtn(row_click); }},
      {"the view video button", [&] { emit events_.clickViewVideoBtn(row_click); }},
      {"the speaker button", [&] { emit events_.clickSpeakerBtn(row_click); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.act();
    QMessageBox* notice = list->notDoneNotice();
    EXPECT_NE(notice, nullptr);
    if (notice == nullptr) continue;
    EXPECT_EQ(notice->text().toStdString(), refused);
    if (std::string(r.name) == "Kick Out") ZvSaveScreenshot(*w, "room_identity_kick_out_refused");
    notice->close();
  }
  Type(*w, "a whisper chosen before");
  EXPECT_EQ(w->chat()->textAry().last().toStdString(),
            "Not sent: " + second_label + " may now be another member of that name. Choose the recipient again.");
  EXPECT_EQ(w->chat()->comboBox()->currentIndex(), -1);
  w->chat()->chatView()->clear();

  ASSERT_TRUE(Marker(*w, second, newcomer, "to the room again"));
  EXPECT_EQ(server_.RoomMembers(kLobby).size(), 3u) << "nobody kicked out";
  for (Guest* sam : {second, newcomer}) {
    SCOPED_TRACE(sam->Id());
    EXPECT_EQ(sam->Status() & (ST_WB | ST_BANTEXT | ST_BANP2P | ST_VOICECAST | ST_SPEAKER), 0u);
    EXPECT_TRUE(sam->ears.Told().empty()) << sam->ears.Told().front();
    EXPECT_FALSE(sam->ears.Got("a whisper chosen before"));
  }

  // Chosen again, the second Sam (now under the first's old id) gets it.
  const std::string now_label = "Sam (guest, ID " + std::to_string(first_id) + ")";
  Choose(*w, w->chat()->comboBox()->findText(QString::fromStdString(now_label)));
  Type(*w, "chosen again");
  ASSERT_TRUE(Pump([&] { return second->ears.Got("chosen again"); }));
  ASSERT_TRUE(Marker(*w, second, newcomer, "to the room at last"));
  EXPECT_FALSE(newcomer->ears.Got("chosen again"));
}

// The same room on an address of its own, for guests whose names the
// server's fields cannot carry whole.
class GuestsOnServer : public IdentityOnServer {
 protected:
  GuestsOnServer() { address_ = "127.0.0.161"; }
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
  ASSERT_TRUE(LogInAlice());
  ASSERT_TRUE(Pump([&] { return entry_.entries == 1; }));
  QPointer<MeetingRoomWindow> w = qobject_cast<MeetingRoomWindow*>(windows_.goodgo(GoodgoHandOver{}));
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Guest* guest = AddGuest(0, r.guest, r.nick, r.utf8_fields);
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
