// The SDK object of Bob (an attendee) on the local meeting server, with a
// headless main queue and the login through the core: the login messages
// and one room entry arrive on the main queue; the chair Alice entering and
// leaving, and her admin mode; a forged admin mode from an attendee is
// dropped; an automatic entry whose password differs in case shows the
// room list.  Then Bob's login through the SDK object's own operations and
// handlers, seen at a recording delegate: room list and room entry, the
// core's room refusals, copies of user and room records, a wrong password,
// the strings that start nothing, the default masters, the chair's chat
// and kick-out; a reconnection that comes back, and one that ends with one
// login error; a second client of Bob's account that takes his place once;
// a chair's kick-out made while his link is down holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "FacadeTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvLoopbackHost.h"
#include "ZvWait.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVTimer.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/IZVSDKFacade.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kBoard = 102;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kDave = 1004;
constexpr auto kLongWait = std::chrono::milliseconds(60000);

struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};
using Record = std::unique_ptr<CGlobal, RecordDeleter>;

// The local meeting server, Bob's SDK object (of type SDK) and Alice.
template <class SDK>
class OnServer : public ::testing::Test {
 protected:
  // The server's users and rooms; a fixture may add its own.
  virtual ZVMeetingServerOptions ServerOptions() { return ZVMeetingServerOptions{}; }
  void SetUp() override {
    ASSERT_TRUE(server_.Start(ServerOptions()));
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    // Bob's settings folder before the SDK makes it: a direct link to the
    // server, no tunnel detection.
    std::filesystem::create_directories(home_.ConfigDir());
    chmod(home_.ConfigDir().c_str(), 0700);
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    sdk_.SetPlatform(&queue_, &center_, &store_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, nullptr));
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    sdk_.UnInitSDK();
    alice_.reset();
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  // The login string through the core, as the SDK's login will hand it on.
  void LogInBob(uint32_t room, const std::string& class_pwd = "") {
    ZVLoginString s;
    s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
    s.Add("Password", "bob123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", room);
    if (!class_pwd.empty()) s.Add("ClassPwd", class_pwd);
    ASSERT_EQ(CGlobal_AnalyseParam(sdk_.Global(), s.Text().c_str(), '&', 0), 1);
    CGlobal_LoginServer(sdk_.Global());
  }
  // Alice, the chair, on a core record of her own, in the Lobby.
  void EnterAlice() {
    ASSERT_NO_FATAL_FAILURE(EnterMember(alice_, alice_dir_, alice_store_, "alice", "alice123"));
    ASSERT_TRUE(ZvWaitUntil([&] { return CGlobal_IsMeTeacher(alice_.get()) == 1; }, 60000));
  }
  // A member on a core record of his own, in the Lobby: his room commands
  // reach the room once his room login is answered (his user list then
  // holds Bob).  facade: where his record hands received chat, if anywhere.
  // host: the server's address it talks to (and so, with ZvLoopbackHosts,
  // its own).
  void EnterMember(Record& record, ZvTempDir& dir, ZVMemorySecretStore& store, const std::string& name,
                   const std::string& password, IZVSDKFacade* facade = nullptr, const char* host = "127.0.0.1") {
    WriteFile(dir.Sub("netcfg.dat"), std::string("[NETWORK]\nServerListenIP=") + host +
                                         "\nServerListenPort=" + std::to_string(server_.MasterPort()) +
                                         "\nUsername=" + name + "\nServerUTF8=1\nHttpTunnel=0\n");
    char block[128] = {};
    const size_t n = ZVBase64_Encode(password.data(), password.size(), block, sizeof block);
    ASSERT_EQ(store.Write(kCGlobalSecretPassword, std::string(block, n)), ZVSecretStatus::kOk);
    record.reset(CGlobal_Create(dir.path().c_str(), dir.Sub("tmp").c_str(), nullptr, &store));
    ASSERT_NE(record, nullptr);
    record->facade = facade;
    CGlobal_RegisterTutorChannels(record.get());
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(record->status));
      record->param->bWantMemberList = 1;
    }
    const uint32_t own_id = name == "alice" ? kAlice : kBob;
    ASSERT_EQ(SZVProtocolAM_LoginServer(record->protocol), 1);
    ASSERT_TRUE(ZvWaitUntil(
        [&] {
          std::scoped_lock lock(ZVMStatus_SessionLock(record->status));
          return CRoomList_Find(record->status->pRoomList, kLobby) != nullptr;
        },
        60000));
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(record->status));
      lobby = *CRoomList_Find(record->status->pRoomList, kLobby);
    }
    LoginRoom(record->protocol, &lobby);
    ASSERT_TRUE(ZvWaitUntil(
        [&] {
          const auto members = server_.RoomMembers(kLobby);
          return std::find(members.begin(), members.end(), own_id) != members.end();
        },
        60000));
    const uint32_t other = own_id == kBob ? kAlice : kBob;
    ASSERT_TRUE(ZvWaitUntil(
        [&] {
          std::scoped_lock lock(ZVMStatus_SessionLock(record->status));
          const ZV_USERINFO* u = CUserList_Find(record->status->pUserList, other);
          return u != nullptr && u->bOnline != 0;
        },
        60000));
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  ZvTempDir alice_dir_;
  ZVMemorySecretStore alice_store_;
  Record alice_;
  SDK sdk_;
};

// Bob's object writes down the messages its handlers were called with.
class SDKOnServer : public OnServer<RecordingSDK> {
 protected:
  bool RunUntilCall(const std::string& call) {
    return queue_.RunUntil([&] { return sdk_.Has(call); }, kLongWait);
  }
  size_t CallsOf(const std::string& call) {
    const auto calls = sdk_.Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
};

TEST_F(SDKOnServer, RoomEntryMembersAndModesArriveOnTheMainQueue) {
  LogInBob(kLobby);
  ASSERT_TRUE(RunUntilCall("OnLoginRoomOKAndInitMainView()"));
  ASSERT_TRUE(RunUntilCall("ResLoginMaster(0)"));
  EXPECT_TRUE(sdk_.Has("ResLoginRoom(0)"));
  EXPECT_FALSE(sdk_.Has("OnShowRoomListView()"));  // the automatic room was entered

  EnterAlice();
  ASSERT_TRUE(RunUntilCall("OnUserLogin(1001)"));

  // The chair's admin mode reaches Bob's main thread.
  CGlobal_SendRoomMode(alice_.get(), kCGlobalModeAdmin, 1, 0, 0);
  ASSERT_TRUE(RunUntilCall("OnAdminModeChanged()"));
  EXPECT_EQ(sdk_.Global()->room.AdminMode.load(), 1);
  const size_t admin_changes = CallsOf("OnAdminModeChanged()");

  // An attendee's admin mode is dropped at Bob's.
  server_.AddPhantomMember(kLobby, kDave, "dave", 2);
  ASSERT_TRUE(RunUntilCall("OnUserLogin(1004)"));
  ASSERT_TRUE(server_.InjectRoomData(kBob, kDave, kCGlobalModeAdmin, 0, {}, ZVServerTransport::kTcp));
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("admin mode from user[1004] without the right dropped"); }));
  queue_.RunPending();
  EXPECT_EQ(CallsOf("OnAdminModeChanged()"), admin_changes);
  EXPECT_EQ(sdk_.Global()->room.AdminMode.load(), 1);

  // Alice leaves.
  CGlobal_LogoutServer(alice_.get());
  ASSERT_TRUE(RunUntilCall("OnUserLogout(1001)"));
  // One room entry for the one room login.
  EXPECT_EQ(CallsOf("OnLoginRoomOKAndInitMainView()"), 1u);
}

TEST_F(SDKOnServer, AnAutomaticEntryWithAPasswordDifferingInCaseShowsTheRoomList) {
  LogInBob(kBoard, "BOARD");
  // The two events come on different threads: either may be first.
  ASSERT_TRUE(RunUntilCall("OnShowRoomListView()"));
  ASSERT_TRUE(RunUntilCall("ResLoginMaster(0)"));
  EXPECT_FALSE(sdk_.Has("ResLoginRoom(0)"));
  EXPECT_TRUE(log_.Contains("automatic entry of room[102] refused [9]"));
  const auto members = server_.RoomMembers(kBoard);
  EXPECT_EQ(std::find(members.begin(), members.end(), kBob), members.end());
}

// A delegate that writes down what it was told (main thread).
class RecordingDelegate : public dARazaravARADelegate {
 public:
  ~RecordingDelegate() override { DetachFromSDK(); }
  void OnLoginError(int32_t code) override { Add("OnLoginError(" + std::to_string(code) + ")"); }
  void OnLoginRoomOK() override { Add("OnLoginRoomOK"); }
  void OnRoomList() override { Add("OnRoomList"); }
  void OnUserLogin(uint32_t user_id) override { Add("OnUserLogin(" + std::to_string(user_id) + ")"); }
  void OnUserLogout(uint32_t user_id) override { Add("OnUserLogout(" + std::to_string(user_id) + ")"); }
  void ExitMeeting(int32_t code) override { Add("ExitMeeting(" + std::to_string(code) + ")"); }
  void OnKickedOut(uint32_t reason) override { Add("OnKickedOut(" + std::to_string(reason) + ")"); }
  void OnRcvChat(const I_ChatFrame* frame) override {
    Add("OnRcvChat(" + std::to_string(frame->sender) + "," +
        std::string(frame->text, static_cast<size_t>(frame->length)) + ")");
  }

  bool Has(const std::string& call) {
    std::scoped_lock lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }
  bool HasLoginError() {
    std::scoped_lock lock(mutex_);
    return std::any_of(calls_.begin(), calls_.end(),
                       [](const std::string& c) { return c.starts_with("OnLoginError("); });
  }
  std::vector<std::string> Calls() {
    std::scoped_lock lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    calls_.clear();
  }

 private:
  void Add(std::string call) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Bob's own SDK object with its login operations and a recording delegate.
class SDKLogin : public OnServer<dARazaravARA> {
 protected:
  void SetUp() override {
    OnServer<dARazaravARA>::SetUp();
    sdk_.SetDelegate(&delegate_);
  }
  void TearDown() override {
    sdk_.SetDelegate(nullptr);
    OnServer<dARazaravARA>::TearDown();
  }
  std::string BobString(int64_t room, const std::string& password = "bob123") {
    ZVLoginString s;
    s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
    s.Add("Password", password).Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", room);
    return s.Text();
  }
  bool RunUntilDelegate(const std::string& call) {
    return queue_.RunUntil([&] { return delegate_.Has(call); }, kLongWait);
  }
  std::string Joined() {
    std::string all;
    for (const std::string& c : delegate_.Calls()) all += c + " ";
    return all;
  }
  // Bob's object has ended the meeting (ExitMeeting(0)) because another
  // client of his account took his place: it was told so first, and over
  // the seconds in which a client that came back would have re-attached
  // (its link check runs every second) or logged in again (at once),
  // nothing of it returns; the server still lists Bob, the other client.
  void ExpectPutOutForGood(int reattaches_before) {
    const std::vector<std::string> calls = delegate_.Calls();
    const auto told =
        std::find(calls.begin(), calls.end(), "OnKickedOut(" + std::to_string(kCGlobalKickoutSignedInElsewhere) + ")");
    ASSERT_NE(told, calls.end()) << Joined();
    EXPECT_LT(told - calls.begin(), std::find(calls.begin(), calls.end(), "ExitMeeting(0)") - calls.begin());
    queue_.RunUntil([] { return false; }, std::chrono::milliseconds(3000));
    EXPECT_EQ(server_.Reattaches(kBob), reattaches_before);
    const std::vector<std::string> later = delegate_.Calls();
    EXPECT_EQ(std::count(later.begin(), later.end(), std::string("OnLoginRoomOK")), 1) << Joined();
    EXPECT_EQ(CGlobal_GetLoginState(sdk_.Global()), CGlobalLoginState::kIdle);
    EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));
  }
  RecordingDelegate delegate_;
};

TEST_F(SDKLogin, RoomListThenRoomEntryThroughTheSDKObject) {
  ASSERT_TRUE(sdk_.LoginServer(BobString(0)));
  ASSERT_TRUE(RunUntilDelegate("OnRoomList")) << Joined();
  std::vector<ZVSDK_Room> rooms;
  sdk_.GetAllRoomInfo(rooms);
  ASSERT_GE(rooms.size(), 2u);
  EXPECT_EQ(rooms[0].pRoom.dwRoomID, kLobby);
  const std::optional<ZVSDK_RoomInfo> board = sdk_.GetRoomInfo(kBoard);
  ASSERT_TRUE(board.has_value());
  EXPECT_TRUE(sdk_.VerifyRoomPassword(board->szPassword, "board"));
  EXPECT_FALSE(sdk_.VerifyRoomPassword(board->szPassword, "BOARD"));
  EXPECT_FALSE(sdk_.GetRoomInfo(9999).has_value());

  // The core's refusals reach the delegate.
  sdk_.LoginRoom(9999);
  EXPECT_TRUE(delegate_.Has("OnLoginError(11)")) << Joined();
  sdk_.LoginRoom(kBoard);  // no room password given
  EXPECT_TRUE(delegate_.Has("OnLoginError(9)")) << Joined();

  sdk_.LoginRoom(kLobby);
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  EXPECT_EQ(sdk_.GetCurRoomInfo()->dwRoomID, kLobby);
  EXPECT_EQ(sdk_.GetMeInfo()->dwUserID, kBob);
  EXPECT_TRUE(sdk_.IsServerUTF8());

  // Alice comes and goes: the copy taken while she was there stays whole.
  EnterAlice();
  ASSERT_TRUE(queue_.RunUntil([&] { return sdk_.GetUserInfo(kAlice).has_value(); }, kLongWait));
  std::vector<ZVSDK_User> users;
  sdk_.GetAllUserInfo(users);
  ASSERT_TRUE(std::any_of(users.begin(), users.end(), [](const ZVSDK_User& u) { return u.pUser.dwUserID == kAlice; }));
  const std::optional<ZVSDK_UserInfo> alice = sdk_.GetUserInfo(kAlice);
  ASSERT_TRUE(RunUntilDelegate("OnUserLogin(1001)")) << Joined();
  CGlobal_LogoutServer(alice_.get());
  ASSERT_TRUE(RunUntilDelegate("OnUserLogout(1001)")) << Joined();
  ASSERT_TRUE(queue_.RunUntil(
      [&] {
        const auto now = sdk_.GetUserInfo(kAlice);
        return !now || now->bOnline == 0;
      },
      kLongWait));
  EXPECT_STREQ(alice->szUserName, "alice");
  EXPECT_FALSE(delegate_.Has("OnUserLogin(1002)"));  // never for myself

  // The application's own leave: stop everything, then ExitMeeting 2; the
  // automatic room is cleared.
  sdk_.LogoutServer();
  EXPECT_TRUE(delegate_.Has("ExitMeeting(2)")) << Joined();
  EXPECT_EQ(sdk_.Global()->param->m_nAutoLoginRoomID, 0);
}

TEST_F(SDKLogin, ARoomIDWithItsPasswordEntersWithoutTheRoomList) {
  ZVLoginString s;
  s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
  s.Add("Password", "bob123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kBoard);
  s.Add("Classpwd", "board");
  ASSERT_TRUE(sdk_.LoginServer(s.Text()));
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  EXPECT_FALSE(delegate_.Has("OnRoomList"));
  EXPECT_EQ(sdk_.GetCurRoomInfo()->dwRoomID, kBoard);

  // After LogoutServer a string without RoomID ends at the room list.
  sdk_.LogoutServer();
  delegate_.Clear();
  ZVLoginString again;
  again.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
  again.Add("Password", "bob123").Add("MultiPort", 0);
  ASSERT_TRUE(sdk_.LoginServer(again.Text()));
  ASSERT_TRUE(RunUntilDelegate("OnRoomList")) << Joined();
  EXPECT_FALSE(delegate_.Has("OnLoginRoomOK"));
}

TEST_F(SDKLogin, AWrongPasswordEndsAtOnLoginError) {
  ASSERT_TRUE(sdk_.LoginServer(BobString(kLobby, "wrong")));
  ASSERT_TRUE(queue_.RunUntil([&] { return delegate_.HasLoginError(); }, kLongWait));
  // The refusal the client's table calls "Incorrect username or password".
  EXPECT_TRUE(delegate_.Has("OnLoginError(1)")) << Joined();
  EXPECT_FALSE(delegate_.Has("OnRoomList"));
  EXPECT_FALSE(delegate_.Has("OnLoginRoomOK"));
}

// The server logs Bob out of his room: the core logs in again at once and
// the room comes back (OnLoginRoomOK again, no login error), also when the
// first re-login meets a server fault.  Then a logout whose re-login the
// master refuses for good: the delegate hears of it once, as a login error
// with the refusal, and nothing more is tried.
TEST_F(SDKLogin, AReconnectionComesBackOrEndsWithOneLoginError) {
  ASSERT_TRUE(sdk_.LoginServer(BobString(kLobby)));
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  const auto master_closed = [&](size_t count) {
    return ZvWaitUntil(
        [&] {
          const auto lines = log_.Lines();
          return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return l.find("CntAckLoginRoom logout Master") != std::string::npos;
                 })) >= count;
        },
        static_cast<int>(kLongWait.count()));
  };
  ASSERT_TRUE(master_closed(1));
  delegate_.Clear();
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  EXPECT_FALSE(delegate_.HasLoginError()) << Joined();

  // A re-login that meets a server fault is tried again after its wait,
  // without a word to the delegate until the room is back.
  ASSERT_TRUE(master_closed(2));
  CGlobal_SetReconnectIntervals(sdk_.Global(), {200, 30000});
  delegate_.Clear();
  server_.SetLoginResult(8);
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("re-login failed [8]"); }));
  server_.SetLoginResult(-1);
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  EXPECT_FALSE(delegate_.HasLoginError()) << Joined();

  ASSERT_TRUE(master_closed(3));
  delegate_.Clear();
  server_.SetLoginResult(9);
  server_.SendServerLogout(kBob);
  ASSERT_TRUE(queue_.RunUntil([&] { return delegate_.HasLoginError(); }, kLongWait)) << Joined();
  ASSERT_TRUE(ZvWaitUntil([&] { return !CGlobal_IsReconnecting(sdk_.Global()); }));
  queue_.RunPending();
  EXPECT_EQ(delegate_.Calls(), std::vector<std::string>{"OnLoginError(9)"});
  EXPECT_EQ(CGlobal_GetLoginState(sdk_.Global()), CGlobalLoginState::kIdle);
  EXPECT_EQ(CGlobal_ReconnectNextTryMs(sdk_.Global()), -1);
}

TEST_F(SDKLogin, StringsThatStartNoLogin) {
  // A server address shorter than 3 characters.
  ZVLoginString short_address;
  short_address.Add("SrvIP", "ab").Add("UserName", "bob");
  EXPECT_FALSE(sdk_.LoginServer(short_address.Text()));
  // SrvIP in any case is refused by LoginUMXServer.
  EXPECT_FALSE(sdk_.LoginUMXServer("UserName=bob&sRvIp=127.0.0.1"));
  EXPECT_TRUE(log_.Contains("Param error!  \"SrvIP\" is exist! "));
  // No default master configured.
  EXPECT_FALSE(sdk_.LoginUMXServer("UserName=bob"));
  // Text that is not UTF-8 cannot be converted to GB 18030.
  EXPECT_FALSE(sdk_.LoginServer("SrvIP=127.0.0.1&UserName=b\xff\xfeob", false));
  EXPECT_EQ(CGlobal_GetLoginState(sdk_.Global()), CGlobalLoginState::kIdle);
  queue_.RunPending();
  EXPECT_TRUE(delegate_.Calls().empty()) << Joined();
}

TEST_F(SDKLogin, LoginUMXServerPutsTheDefaultMastersFirst) {
  WriteFile(home_.ConfigDir() + "ZVSDKConfig.dat", "[UMXMaster]\nMaster0=127.0.0.1\n");
  ZVLoginString rest;
  rest.Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob").Add("Password", "bob123");
  rest.Add("MultiPort", 0).Add("MultiMaster", 0);
  ASSERT_TRUE(sdk_.LoginUMXServer(rest.Text()));
  ASSERT_TRUE(RunUntilDelegate("OnRoomList")) << Joined();
}

TEST_F(SDKLogin, TheChairsChatArrivesAndHisKickOutEndsTheMeeting) {
  ASSERT_TRUE(sdk_.LoginServer(BobString(kLobby)));
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  EnterAlice();
  ASSERT_TRUE(queue_.RunUntil([&] { return sdk_.GetUserInfo(kAlice).has_value(); }, kLongWait));

  CGlobal_SendChatData(alice_.get(), 1, 0, "hello & <b>bob</b>");
  ASSERT_TRUE(RunUntilDelegate("OnRcvChat(1001,hello & <b>bob</b>)")) << Joined();

  CZOvaDWordArray_C ids;
  ids.Add(kBob);
  CGlobal_KickOutUser(alice_.get(), &ids, 0);
  ASSERT_TRUE(RunUntilDelegate("ExitMeeting(0)")) << Joined();
  EXPECT_EQ(sdk_.Global()->param->m_nAutoLoginRoomID, 0);
}

// Where a member's core record hands the chat it receives: the lines, in
// order, with their senders.
class ChatLines final : public IZVSDKFacade {
 public:
  void SendMsg_EWBData(I_GraphDraw*) override {}
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME*) override {}
  void SendMsg_ChatData(I_ChatFrame* frame) override {
    std::scoped_lock lock(mutex_);
    lines_.push_back(std::to_string(frame->sender) + ":" +
                     std::string(frame->text, static_cast<size_t>(frame->length)));
  }
  void SendMsg_DownloadOK(const char*, void*, uint32_t, const char*) override {}
  uint8_t IsCastVideo(int32_t) override { return 0; }
  uint8_t SVideoIsPreview() override { return 0; }
  bool IsCanRcvNewVideo(uint32_t, int32_t, int32_t) override { return false; }
  void CreateRVideoView() override {}
  void OnStartRcvVideo(uint32_t, int32_t, int32_t) override {}
  void OnStopRcvVideo(uint32_t, int32_t, int32_t) override {}
  std::vector<std::string> Lines() {
    std::scoped_lock lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Bob is in the Lobby with Alice when a second client signs in as Bob and
// enters too.  It takes his place once: Bob's first client hears why
// (signed in elsewhere), the meeting ends there and it does not come back,
// so neither client takes the link from the other (no re-attach at all
// over the seconds that follow).  Alice and the new client exchange every
// chat line.
TEST_F(SDKLogin, ASecondSignInOfTheAccountTakesThePlaceOnce) {
  ASSERT_TRUE(sdk_.LoginServer(BobString(kLobby)));
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  ChatLines alice_lines;
  ASSERT_NO_FATAL_FAILURE(EnterMember(alice_, alice_dir_, alice_store_, "alice", "alice123", &alice_lines));
  ZvTempDir second_dir;
  ZVMemorySecretStore second_store;
  ChatLines second_lines;
  Record second;
  ASSERT_NO_FATAL_FAILURE(EnterMember(second, second_dir, second_store, "bob", "bob123", &second_lines));

  ASSERT_TRUE(RunUntilDelegate("ExitMeeting(0)")) << Joined();
  ASSERT_NO_FATAL_FAILURE(ExpectPutOutForGood(0));

  constexpr int kLines = 8;
  std::vector<std::string> to_alice;
  std::vector<std::string> to_bob;
  for (int i = 1; i <= kLines; ++i) {
    const std::string from_bob = "from bob " + std::to_string(i);
    const std::string from_alice = "from alice " + std::to_string(i);
    CGlobal_SendChatData(second.get(), 1, 0, from_bob.c_str());
    CGlobal_SendChatData(alice_.get(), 1, 0, from_alice.c_str());
    to_alice.push_back(std::to_string(kBob) + ":" + from_bob);
    to_bob.push_back(std::to_string(kAlice) + ":" + from_alice);
  }
  EXPECT_TRUE(ZvWaitUntil([&] { return alice_lines.Lines().size() >= kLines; }, 60000));
  EXPECT_TRUE(ZvWaitUntil([&] { return second_lines.Lines().size() >= kLines; }, 60000));
  EXPECT_EQ(alice_lines.Lines(), to_alice);
  EXPECT_EQ(second_lines.Lines(), to_bob);
  EXPECT_EQ(server_.Reattaches(kBob), 0);
  second.reset();
}

// The server on every loopback address, with a short re-attach grace, for
// clients on hosts of their own.
class SDKLoginTwoHosts : public SDKLogin {
 protected:
  static constexpr uint32_t kGraceMs = 300;
  static constexpr const char* kFirstHost = "127.0.0.141";
  static constexpr const char* kSecondHost = "127.0.0.142";
  ZVMeetingServerOptions ServerOptions() override {
    ZVMeetingServerOptions options;
    options.bind_address = "0.0.0.0";
    options.fixture.reattach_grace_ms = kGraceMs;
    return options;
  }
};

// One account, one place, on two hosts.  Bob is in the Lobby with Alice on
// the first host when his account signs in on the second, while his first
// client is connected or while its link is down.  The second client keeps
// the place; the first hears why (signed in elsewhere), ends the meeting
// and stays out: its re-attach, within the re-attach grace or long after,
// and the automatic login it makes when its re-attach is refused, are each
// told the same, and no re-attach or login of it takes the place back.
TEST_F(SDKLoginTwoHosts, ATakenPlaceIsNotTakenBack) {
  std::string why;
  if (!ZvLoopbackHosts({kFirstHost, kSecondHost}, &why)) GTEST_SKIP() << why;
  enum class Back { kConnected, kReattach, kReattachPastGrace, kRelogin };
  struct Row {
    const char* name;
    Back back;
  };
  const Row rows[] = {
      {"first client connected at the takeover", Back::kConnected},
      {"first client cut off, re-attaching within the grace", Back::kReattach},
      {"first client cut off, re-attaching past the grace", Back::kReattachPastGrace},
      {"first client cut off, its re-attach refused: the automatic login", Back::kRelogin},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    delegate_.Clear();
    ZVLoginString login;
    login.Add("SrvIP", kFirstHost).Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
    login.Add("Password", "bob123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    ASSERT_TRUE(sdk_.LoginServer(login.Text()));
    ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
    if (!alice_) {
      ASSERT_NO_FATAL_FAILURE(EnterAlice());
    }
    const int reattaches = server_.Reattaches(kBob);
    ZvTempDir second_dir;
    ZVMemorySecretStore second_store;
    ChatLines second_lines;
    Record second;
    if (r.back == Back::kConnected) {
      ASSERT_NO_FATAL_FAILURE(
          EnterMember(second, second_dir, second_store, "bob", "bob123", &second_lines, kSecondHost));
    } else {
      // The first client's link goes down and it does not notice before
      // the second has taken the place: its link check waits for its
      // timer, which the test holds.
      ZVTimer* timer = ZVBaseProtocol_Timer(sdk_.Global()->protocol->dispatcher);
      ASSERT_NE(timer, nullptr);
      std::unique_lock held(timer->lock);
      server_.CloseCommandConnection(kBob);
      ASSERT_NO_FATAL_FAILURE(
          EnterMember(second, second_dir, second_store, "bob", "bob123", &second_lines, kSecondHost));
      if (r.back == Back::kReattachPastGrace) std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGraceMs));
      if (r.back == Back::kRelogin) server_.SetReattachResult(0);
    }
    ASSERT_TRUE(RunUntilDelegate("ExitMeeting(0)")) << Joined();
    server_.SetReattachResult(-1);
    ASSERT_NO_FATAL_FAILURE(ExpectPutOutForGood(reattaches));
    // The second client has the place: Alice's chat reaches it.
    const std::string line = std::string("to the second client, ") + r.name;
    CGlobal_SendChatData(alice_.get(), 1, 0, line.c_str());
    EXPECT_TRUE(ZvWaitUntil(
        [&] {
          const std::vector<std::string> got = second_lines.Lines();
          return std::find(got.begin(), got.end(), std::to_string(kAlice) + ":" + line) != got.end();
        },
        60000));
    second.reset();
    ASSERT_TRUE(ZvWaitUntil([&] { return server_.RoomMembers(kLobby) == std::vector<uint32_t>{kAlice}; }, 60000));
  }
}

// A chair's kick-out says it was the chair's, whatever limit time he gave:
// 15, the value a sign-in elsewhere carries, included.  Only the server's
// mark makes a kick-out a sign-in elsewhere.
TEST_F(SDKLogin, AChairsKickOutIsToldAsOneWhateverItsLimit) {
  for (const uint32_t limit : {0u, 60u, kCGlobalKickoutSignedInElsewhere}) {
    SCOPED_TRACE(limit);
    delegate_.Clear();
    ASSERT_TRUE(sdk_.LoginServer(BobString(kLobby)));
    ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
    if (!alice_) {
      ASSERT_NO_FATAL_FAILURE(EnterAlice());
    }
    ASSERT_TRUE(ZvWaitUntil([&] {
      std::scoped_lock lock(ZVMStatus_SessionLock(alice_->status));
      const ZV_USERINFO* u = CUserList_Find(alice_->status->pUserList, kBob);
      return u != nullptr && u->bOnline != 0;
    }));
    CZOvaDWordArray_C ids;
    ids.Add(kBob);
    CGlobal_KickOutUser(alice_.get(), &ids, limit);
    ASSERT_TRUE(RunUntilDelegate("ExitMeeting(0)")) << Joined();
    EXPECT_TRUE(delegate_.Has("OnKickedOut(" + std::to_string(kCGlobalKickoutByChair) + ")")) << Joined();
    EXPECT_FALSE(delegate_.Has("OnKickedOut(" + std::to_string(kCGlobalKickoutSignedInElsewhere) + ")")) << Joined();
  }
}

// Alice kicks Bob out while his link is down: his client's re-attach, or,
// when the server leaves that unanswered, the automatic login that follows,
// is told the chair's kick-out.  The client says so (the chair's reason,
// never a sign-in elsewhere), ends the meeting and logs in no more: the
// server lists Alice alone, and Bob's object entered the room once.
TEST_F(SDKLogin, AChairsKickOutHoldsAcrossALostLink) {
  struct Row {
    const char* name;
    bool reattach_unanswered;
  };
  const Row rows[] = {
      {"its re-attach is told", false},
      {"its re-attach unanswered, its automatic login is told", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    delegate_.Clear();
    ASSERT_TRUE(sdk_.LoginServer(BobString(kLobby)));
    ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
    if (!alice_) {
      ASSERT_NO_FATAL_FAILURE(EnterAlice());
    }
    ASSERT_TRUE(ZvWaitUntil([&] {
      std::scoped_lock lock(ZVMStatus_SessionLock(alice_->status));
      const ZV_USERINFO* u = CUserList_Find(alice_->status->pUserList, kBob);
      return u != nullptr && u->bOnline != 0;
    }));
    {
      // Bob's link goes down and the kick-out is made before his client
      // notices: its link check waits for its timer, which the test holds.
      ZVTimer* timer = ZVBaseProtocol_Timer(sdk_.Global()->protocol->dispatcher);
      ASSERT_NE(timer, nullptr);
      std::unique_lock held(timer->lock);
      server_.CloseCommandConnection(kBob);
      server_.SetIgnoreReattach(r.reattach_unanswered);
      CZOvaDWordArray_C ids;
      ids.Add(kBob);
      CGlobal_KickOutUser(alice_.get(), &ids, 0);
      ASSERT_TRUE(ZvWaitUntil([&] { return server_.RoomMembers(kLobby) == std::vector<uint32_t>{kAlice}; }));
    }
    ASSERT_TRUE(RunUntilDelegate("ExitMeeting(0)")) << Joined();
    server_.SetIgnoreReattach(false);
    const std::vector<std::string> calls = delegate_.Calls();
    const auto told =
        std::find(calls.begin(), calls.end(), "OnKickedOut(" + std::to_string(kCGlobalKickoutByChair) + ")");
    ASSERT_NE(told, calls.end()) << Joined();
    EXPECT_LT(told - calls.begin(), std::find(calls.begin(), calls.end(), "ExitMeeting(0)") - calls.begin());
    EXPECT_FALSE(delegate_.Has("OnKickedOut(" + std::to_string(kCGlobalKickoutSignedInElsewhere) + ")")) << Joined();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("OnLoginRoomOK")), 1) << Joined();
    EXPECT_EQ(CGlobal_GetLoginState(sdk_.Global()), CGlobalLoginState::kIdle);
    EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice}));
  }
}

// A user whose login name the server stores in GB 18030 ("\u5f20san").
class SDKLoginGB18030 : public SDKLogin {
 protected:
  ZVMeetingServerOptions ServerOptions() override {
    ZVMeetingServerOptions options;
    options.fixture.users.push_back({1005, "\xd5\xc5san", "Zhang", "zhang123", 2});
    return options;
  }
};

TEST_F(SDKLoginGB18030, AUserStoredInGB18030LogsInWithTheFlagFalse) {
  ZVLoginString s;
  s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "\xe5\xbc\xa0san");
  s.Add("Password", "zhang123").Add("MultiPort", 0).Add("RoomID", kLobby);
  ASSERT_TRUE(sdk_.LoginServer(s.Text(), false));
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  EXPECT_EQ(sdk_.GetMeInfo()->dwUserID, 1005u);
}

// The receive-transport notice leaves through the SDK object and reaches
// the server as the room command's bytes: command word, my id, the code of
// the kind (0 all, -4 video, -5 voice, -6 screen) and the transport, any
// value other than 0 sent as 1.  Refused calls send nothing: a type outside
// 0 to 3, and a kick-out by Bob, an attendee.  They go first on the same
// command connection, so once the first notice is in, they would be too.
TEST_F(SDKLogin, ReceiveTransportReachesTheServerAndRefusedCallsSendNothing) {
  ASSERT_TRUE(sdk_.LoginServer(BobString(kLobby)));
  ASSERT_TRUE(RunUntilDelegate("OnLoginRoomOK")) << Joined();
  server_.SetTap(kBob, true);
  EXPECT_TRUE(sdk_.KickOutUser(kAlice, 0));
  sdk_.SetNetRcvProtocol(4, 1);

  constexpr uint32_t kNoticeWord = 0x02312E00;  // session command 0x2E
  std::vector<std::vector<uint8_t>> from_bob;
  auto seen = [&](const std::vector<uint8_t>& packet) {
    for (ZVServerTapRecord& r : server_.TakeTap(kBob)) {
      if (!r.to_member) from_bob.push_back(std::move(r.packet));
    }
    return std::find(from_bob.begin(), from_bob.end(), packet) != from_bob.end();
  };
  struct Row {
    const char* name;
    int32_t type, protocol;
    int32_t code;
    uint8_t sent;
  };
  const Row rows[] = {
      {"all by UDP", 0, 1, 0, 1},
      {"video by TCP", 1, 0, -4, 0},
      {"voice, 5 taken as UDP", 2, 5, -5, 1},
      {"screen by TCP", 3, 0, -6, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk_.SetNetRcvProtocol(r.type, r.protocol);
    const std::vector<uint8_t> notice = LeBytes().U32s({kNoticeWord, kBob, static_cast<uint32_t>(r.code)}).U8(r.sent).b;
    ASSERT_TRUE(ZvWaitUntil([&] { return seen(notice); }, 60000));
    EXPECT_EQ(sdk_.GetNetRcvProtocol(r.type), r.sent);
  }
  auto word_is = [](uint32_t word) {
    return [word](const std::vector<uint8_t>& p) {
      return p.size() >= 4 && ZVByteReader::U32At(p.data(), p.size(), 0) == word;
    };
  };
  EXPECT_EQ(std::count_if(from_bob.begin(), from_bob.end(), word_is(kNoticeWord)), 4);
  EXPECT_EQ(std::count_if(from_bob.begin(), from_bob.end(), word_is(kCGlobalCmdKickOut)), 0);
}

}  // namespace
