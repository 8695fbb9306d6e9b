// The SDK object's login strings: the writers' texts, built with
// ZVLoginString from values that hold the reader's special characters or
// non-ASCII text, reach the core's fields unchanged through both LoginServer
// forms (UTF-8, and GB 18030 after the facade's conversion); a second login
// during a running one replaces it.  The master is a loopback listener that
// takes the connection and never answers, so a login stays under way.
// Room control: the answers to the rights questions for the roles and room
// modes, the kick-out right checked before anything is sent, the network
// protocol settings, and the handlers' delegate calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "FacadeTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"

namespace {

// A TCP listener on loopback that never accepts: the kernel completes the
// connection and the login waits for an answer.
class SilentMaster {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; if any step
  // fails port_ stays 0 and the fixture's SetUp assertion stops the test.
  SilentMaster() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A backlog of 8 lets the kernel finish the handshakes of several logins even though accept is
    // never called.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return;
    socklen_t len = sizeof addr;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  }
  ~SilentMaster() {
    if (fd_ >= 0) close(fd_);
  }
  SilentMaster(const SilentMaster&) = delete;
  SilentMaster& operator=(const SilentMaster&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Each test gets a fresh SDK object with the file audio backend, so no sound device is needed, and
// no delegate is set.
class SDKLoginString : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(master_.port(), 0);
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    sdk_.SetPlatform(&queue_, &center_, &store_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, nullptr));
  }
  void TearDown() override {
    sdk_.UnInitSDK();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  // The fields the core stored, read under the session lock.
  struct Stored {
    std::string user_name, password, class_pwd, nick_name;
    int32_t room_id;
  };
  // The session lock is held while copying, since the core's login thread may write these fields
  // at the same time.
  Stored Read() {
    CGlobal* g = sdk_.Global();
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    return Stored{g->param->UserName, CGlobal_OwnPasswordText(g->status->MyUserInfo), g->param->ClassPwd,
                  g->param->m_szNickName, g->param->m_nAutoLoginRoomID};
  }

  SilentMaster master_;
  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  RecordingSDK sdk_;
};

TEST_F(SDKLoginString, WritersValuesReachTheCoreUnchanged) {
  struct Row {
    const char* name;
    std::string user, password, class_pwd, nick;
    int64_t room;
    bool utf8;
    // The stored texts when they differ from the values (GB 18030).
    std::string want_user, want_nick;
  };
  // The first four rows log in with UTF-8 text; the last uses the second LoginServer form, whose
  // values come out converted, so its user and nick are checked against want_user and want_nick.
  const Row rows[] = {
      {"percent followed by hex digits", "bo%41b", "p%26w", "c%3Dd", "n%", 101, true, "", ""},
      {"ampersand and equals", "a&RoomID=7", "x=y&z", "&Password=no", "=&=", 102, true, "", ""},
      {"quotes", "\"bob\"", "'pw'", "\"a&b\"", "'q", 103, true, "", ""},
      {"UTF-8 text", "Jos\xc3\xa9", "p\xc3\xa4ss", "\xe5\xbc\xa0", "\xe5\xbc\xa0 Z", 104, true, "", ""},
      {"GB 18030 text", "\xe5\xbc\xa0%&", "pw", "x", "\xe5\xbc\xa0", 105, false, "\xd5\xc5%&", "\xd5\xc5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZVLoginString s;
    s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", master_.port()).Add("UserName", row.user);
    s.Add("Password", row.password).Add("RoomID", row.room).Add("Classpwd", row.class_pwd);
    s.Add("NickName", row.nick).Add("MultiPort", 0);
    // Each row replaces the login of the row before it.
    ASSERT_TRUE(row.utf8 ? sdk_.LoginServer(s.Text()) : sdk_.LoginServer(s.Text(), false));
    const Stored got = Read();
    EXPECT_EQ(got.user_name, row.want_user.empty() ? row.user : row.want_user);
    EXPECT_EQ(got.nick_name, row.want_nick.empty() ? row.nick : row.want_nick);
    EXPECT_EQ(got.class_pwd, row.class_pwd);
    EXPECT_EQ(got.room_id, row.room);
    // The password is compared only in the UTF-8 rows.
    if (row.utf8) {
      EXPECT_EQ(got.password, row.password);
    }
  }
  // Secrets never reach the log as they stand.
  EXPECT_FALSE(log_.Contains("p%26w"));
  EXPECT_TRUE(log_.Contains("CommandLine "));
}

// CanTakeLoginParams is false while the first login waits, so the second LoginServer call
// exercises replacing a login under way.
TEST_F(SDKLoginString, ASecondLoginDuringALoginReplacesIt) {
  ZVLoginString first;
  first.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", master_.port()).Add("UserName", "first").Add("MultiPort", 0);
  ASSERT_TRUE(sdk_.LoginServer(first.Text()));
  ASSERT_FALSE(CGlobal_CanTakeLoginParams(sdk_.Global()));  // the master never answers
  ZVLoginString second;
  second.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", master_.port()).Add("UserName", "second").Add("MultiPort", 0);
  ASSERT_TRUE(sdk_.LoginServer(second.Text()));
  EXPECT_EQ(Read().user_name, "second");
}

// ---------------------------------------------------------------- room control

// A delegate that writes down the room events it was told.
class RoomDelegate : public dARazaravARADelegate {
 public:
  // Detaching in the destructor keeps the SDK from calling a delegate that is being destroyed.
  ~RoomDelegate() override { DetachFromSDK(); }
  void OnAdminModeChanged(uint8_t on) override { calls.push_back("OnAdminModeChanged(" + std::to_string(on) + ")"); }
  void OnSpeakFreeModeChanged(uint8_t on) override {
    calls.push_back("OnSpeakFreeModeChanged(" + std::to_string(on) + ")");
  }
  void OnStatusChanged(uint32_t bits, uint8_t set) override {
    calls.push_back("OnStatusChanged(" + std::to_string(bits) + "," + std::to_string(set) + ")");
  }
  void OnSetAsSpeaker(uint8_t on) override { calls.push_back("OnSetAsSpeaker(" + std::to_string(on) + ")"); }
  void OnUserStatusChanged(uint32_t user, uint32_t bits, uint8_t set) override {
    calls.push_back("OnUserStatusChanged(" + std::to_string(user) + "," + std::to_string(bits) + "," +
                    std::to_string(set) + ")");
  }
  void OnRcvChat(const I_ChatFrame* frame) override {
    calls.push_back("OnRcvChat(" + std::to_string(frame->sender) + "," +
                    std::string(frame->text, static_cast<size_t>(frame->length)) + ")");
  }
  // Written only from handlers run on the main queue, and read by the test on that same thread
  // after the queue is pumped.
  std::vector<std::string> calls;  // main thread
};

// A plain SDK object (its own handlers) in a made-up room.
class SDKRoomControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    sdk_.SetPlatform(&queue_, &center_, &store_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, &delegate_));
  }
  void TearDown() override {
    sdk_.UnInitSDK();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  // Identity and status are written under the session lock; the two room modes are atomics and are
  // stored outside it.
  void Become(int32_t type, uint32_t status, uint8_t admin, uint8_t speak_free) {
    CGlobal* g = sdk_.Global();
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      g->status->MyUserInfo.dwUserID = 1002;
      g->status->MyUserInfo.nUserType = type;
      g->status->MyUserInfo.dwStatus = status;
    }
    g->room.AdminMode.store(admin);
    g->room.SpeakFreeMode.store(speak_free);
  }

  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  RoomDelegate delegate_;
  dARazaravARA sdk_;
};

TEST_F(SDKRoomControl, RightsFollowRoleAndRoomMode) {
  struct Row {
    const char* name;
    int32_t type;
    uint32_t status;
    uint8_t admin, speak_free;
    std::function<bool(dARazaravARA&)> ask;
    bool want;
  };
  // Each row sets role, status and both modes itself, so no row depends on an earlier one.
  const Row rows[] = {
      {"chair, admin mode off: no casting my video", 1, 0, 0, 0,
       [](dARazaravARA& s) { return s.IsHavePowerCastMyVideo(); }, false},
      {"chair, admin mode on", 1, 0, 1, 0, [](dARazaravARA& s) { return s.IsHavePowerCastMyVideo(); }, true},
      {"speaker, admin mode on: casts users' video", 2, ST_SPEAKER, 1, 0,
       [](dARazaravARA& s) { return s.IsHavePowerCastUserVideo(); }, true},
      {"attendee, admin mode on", 2, 0, 1, 0, [](dARazaravARA& s) { return s.IsHavePowerCastMyVideo(); }, false},
      {"attendee, speak-free: casts my audio", 2, 0, 0, 1, [](dARazaravARA& s) { return s.IsHavePowerCastMyAudio(); },
       true},
      {"attendee, not speak-free", 2, 0, 0, 0, [](dARazaravARA& s) { return s.IsHavePowerCastMyAudio(); }, false},
      {"attendee, speak-free: not users' audio", 2, 0, 0, 1,
       [](dARazaravARA& s) { return s.IsHavePowerCastUserAudio(); }, false},
      {"assistant is teacher", 3, 0, 0, 0, [](dARazaravARA& s) { return s.IsMeTeacher(); }, true},
      {"speaker bit", 2, ST_SPEAKER, 0, 0, [](dARazaravARA& s) { return s.IsMeSpeaker(); }, true},
      {"unknown user is no speaker", 1, ST_SPEAKER, 0, 0, [](dARazaravARA& s) { return s.IsUserSpeaker(4242); }, false},
      {"unknown user casts no audio", 1, 0, 0, 0, [](dARazaravARA& s) { return s.IsCastUserAudio(4242); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Become(row.type, row.status, row.admin, row.speak_free);
    EXPECT_EQ(row.ask(sdk_), row.want);
  }
}

TEST_F(SDKRoomControl, KickOutNeedsTheRightBeforeAnythingIsSent) {
  CoreRecordingSink sink(sdk_.Global());
  Become(2, 0, 0, 0);
  // Without the right, KickOutUser still returns true, but it logs the refusal and sends no packet
  // at all.
  EXPECT_TRUE(sdk_.KickOutUser(1004, 0));
  EXPECT_TRUE(sink.Packets().empty());
  EXPECT_TRUE(log_.Contains("You have not the power of kick out user!"));
  Become(1, 0, 0, 0);  // the chair
  // As chair (type 1), the same call sends packets through the recording sink.
  sdk_.KickOutUser(1004, 0);
  EXPECT_FALSE(sink.Packets().empty());
}

TEST_F(SDKRoomControl, NetworkProtocols) {
  // Type 7 and type -1 are out of range and read as -1; the values 5 and 9 set below both read
  // back as 1.
  EXPECT_EQ(sdk_.GetNetSendProtocol(7), -1);
  EXPECT_EQ(sdk_.GetNetRcvProtocol(-1), -1);
  sdk_.SetNetRcvProtocol(1, 5);
  EXPECT_EQ(sdk_.GetNetRcvProtocol(1), 1);
  sdk_.SetNetSendProtocol(0, 0);
  for (int32_t type : {0, 1, 2, 3}) EXPECT_EQ(sdk_.GetNetSendProtocol(type), 0) << type;
  sdk_.SetNetSendProtocol(2, 9);
  EXPECT_EQ(sdk_.GetNetSendProtocol(2), 1);
  EXPECT_EQ(sdk_.GetNetSendProtocol(1), 0);
}

TEST_F(SDKRoomControl, HandlersTellTheDelegate) {
  Become(2, 0x800, 1, 0);
  char text[] = "hi there";
  // The frame's text is not terminated inside its length; the handler is expected to use the 8
  // bytes given, not to search for an end.
  I_ChatFrame chat{0, text, 8, 1001};
  sdk_.SendMsg_ChatData(&chat);  // waits until the main thread handled it
  // The messages are posted from another thread, as an engine thread would; only the main queue
  // turns them into delegate calls, in posting order.
  std::thread engine([&] {
    sdk_.PostMessageAndNotify(2010, 0, 0);
    sdk_.PostMessageAndNotify(2011, 0, 0);
    sdk_.PostMessageAndNotify(2014, 0x800, 1);
    sdk_.PostMessageAndNotify(2017, 0, 1);
    sdk_.PostMessageAndNotify(2027, 4242, 0x4);  // unknown user: nothing
  });
  // Five calls are expected: the chat plus four from the posted messages; the post for unknown
  // user 4242 adds none.
  ASSERT_TRUE(queue_.RunUntil([&] { return delegate_.calls.size() >= 5; }, std::chrono::milliseconds(15000)));
  engine.join();
  // After the join, all five posts are queued, so running what is left makes sure the 4242 message
  // was handled and still added no call.
  queue_.RunPending();
  const std::vector<std::string> want = {"OnRcvChat(1001,hi there)", "OnAdminModeChanged(1)",
                                         "OnSpeakFreeModeChanged(0)", "OnStatusChanged(2048,1)", "OnSetAsSpeaker(1)"};
  EXPECT_EQ(delegate_.calls, want);
  // The line says who and how long, never what.
  EXPECT_TRUE(log_.Contains("RcvChatData from user[1001], 8 bytes"));
  EXPECT_FALSE(log_.Contains("hi there"));
  // The status bits set in Become, 0x800 (2048), are the ones written to the log on this line.
  EXPECT_TRUE(log_.Contains("MyStatus ST_WB 1"));
}

// Chat words reach the log only when the user asked for a verbose one;
// private lines arrive the same way and are kept out the same.
TEST_F(SDKRoomControl, ChatWordsAreLoggedOnlyWhenVerbose) {
  struct Row {
    const char* name;
    bool verbose;
    int32_t flags;
    std::string text;
    std::string line;
    bool words;
  };
  // The private line is 32 bytes and "secret plan" 11; the cut flag adds ", cut" to the line, and
  // only the verbose row adds the words after a colon.
  const Row rows[] = {
      {"to all", false, 0, "meet at noon", "RcvChatData from user[1001], 12 bytes", false},
      {"private", false, 0, "<a>Ann==>Bob: </a>my pin is 4711", "RcvChatData from user[1001], 32 bytes", false},
      {"cut", false, kZVChatFrameCut, "secret plan", "RcvChatData from user[1001], 11 bytes, cut", false},
      {"verbose", true, 0, "meet at noon", "RcvChatData from user[1001], 12 bytes: meet at noon", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Verbose logging is turned back off right after each row's line is seen, so the words of one
    // row cannot leak into the next.
    ZVLog_SetVerbose(r.verbose);
    log_.Clear();
    // The text is copied into a mutable string because the frame holds a non-const char pointer.
    std::string text = r.text;
    I_ChatFrame chat{r.flags, text.data(), static_cast<int32_t>(text.size()), 1001};
    sdk_.SendMsg_ChatData(&chat);
    EXPECT_TRUE(queue_.RunUntil([&] { return log_.Contains(r.line); }, std::chrono::milliseconds(15000)));
    ZVLog_SetVerbose(false);
    // Only the words that appear in the row's own text are checked, so each row asks about its own
    // secret.
    for (const char* word : {"noon", "4711", "plan"}) {
      if (r.text.find(word) != std::string::npos) {
        EXPECT_EQ(log_.Contains(word), r.words) << word;
      }
    }
  }
}

// ---------------------------------------------------------------- login handlers and records

// A delegate that writes down the login events it was told.
class LoginDelegate : public dARazaravARADelegate {
 public:
  ~LoginDelegate() override { DetachFromSDK(); }
  void OnLoginError(int32_t code) override { calls.push_back("OnLoginError(" + std::to_string(code) + ")"); }
  void OnRoomList() override { calls.push_back("OnRoomList"); }
  std::vector<std::string> calls;  // main thread
};

class SDKLoginHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    sdk_.SetPlatform(&queue_, &center_, &store_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, &delegate_));
  }
  void TearDown() override {
    sdk_.UnInitSDK();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  // Posting then running the pending queue makes each handler finish before the next Handle call.
  void Handle(int32_t msg, intptr_t wparam) {
    sdk_.PostMessageAndNotify(msg, wparam, 0);
    queue_.RunPending();
  }

  SilentMaster master_;
  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  LoginDelegate delegate_;
  dARazaravARA sdk_;
};

TEST_F(SDKLoginHandlers, ResultsAndAnEmptyRoomListReachTheDelegate) {
  // A refused master login ends the login before the delegate hears of it.
  ZVLoginString s;
  s.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", master_.port()).Add("UserName", "bob").Add("MultiPort", 0);
  // A login must be under way for the refusal to have something to end.
  ASSERT_TRUE(sdk_.LoginServer(s.Text()));
  // A code of 0 for this message tells the delegate nothing; the nonzero code 3 ends the login,
  // leaving the state idle, and is passed on.
  Handle(1004, 0);
  EXPECT_TRUE(delegate_.calls.empty());
  Handle(1004, 3);
  EXPECT_EQ(CGlobal_GetLoginState(sdk_.Global()), CGlobalLoginState::kIdle);
  Handle(1005, 0);
  Handle(1005, 7);
  // Of the three posts from here, the zero code again makes no call, 7 is passed on, and an empty
  // room list reaches the delegate as error 11.
  Handle(1006, 0);  // no rooms listed
  const std::vector<std::string> want = {"OnLoginError(3)", "OnLoginError(7)", "OnLoginError(11)"};
  EXPECT_EQ(delegate_.calls, want);
}

TEST_F(SDKLoginHandlers, AllUsersLeavesOutHiddenTypesAndOfflineUsers) {
  struct Row {
    uint32_t id;
    int32_t type;
    uint8_t online;
  };
  // Types 4, 15 and 32 are left out and user 6 is offline, so only users 1, 2 and 7 come back, in
  // the order they were added.
  const Row rows[] = {{1, 1, 1}, {2, 2, 1}, {3, 4, 1}, {4, 15, 1}, {5, 32, 1}, {6, 2, 0}, {7, 3, 1}};
  CGlobal* g = sdk_.Global();
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    for (const Row& row : rows) {
      ZV_USERINFO* user = ZV_USERINFO_New();
      user->dwUserID = row.id;
      user->nUserType = row.type;
      user->bOnline = row.online;
      CUserList_Add(g->status->pUserList, user);
    }
  }
  std::vector<ZVSDK_User> users;
  sdk_.GetAllUserInfo(users);
  std::vector<uint32_t> ids;
  for (const ZVSDK_User& u : users) ids.push_back(u.pUser.dwUserID);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 7}));
  // User 7 has type 3, which the rights test also counts as teacher, while type 2 is not.
  EXPECT_TRUE(sdk_.IsUserTeacher(7));
  EXPECT_FALSE(sdk_.IsUserTeacher(2));
}

TEST_F(SDKLoginHandlers, AnEmptyStoredRoomPasswordAcceptsAnyCandidate) {
  const uint8_t empty[32] = {};
  EXPECT_TRUE(sdk_.VerifyRoomPassword(empty, "anything"));
  // A stored value of 251 bytes is refused, here with an empty candidate.
  const std::vector<uint8_t> too_long(251, 0);
  EXPECT_FALSE(sdk_.VerifyRoomPassword(too_long, ""));
}

}  // namespace
