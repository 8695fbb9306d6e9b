// The zvdemo program on the SDK object against the local meeting server: it
// logs in with LoginServer, enters the room (by name from the room list, or
// by id without it), prints the delegate callbacks, the users and the users
// who come and go, is taken into the same room again by the engine after a
// lost link, and leaves on SIGINT (or SIGTERM) with exit code 0; a room with
// a password it cannot give is not entered.  Its configuration and cache
// folders are those of a temporary XDG home.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvRawRoomMember.h"
#include "ZvTempDir.h"
#include "ZvUdpForger.h"
#include "ZvWait.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "server/ZVMeetingServer.h"

namespace {

// The demo fixture's password of bob, in a file of a temporary folder.
class PasswordFile {
 public:
  PasswordFile() { std::ofstream(path_) << "bob123\n"; }
  const std::string& Path() const { return path_; }

 private:
  ZvTempDir dir_;
  std::string path_ = dir_.Sub("password");
};

// The XDG folders of every demo this program starts.
std::map<std::string, std::optional<std::string>> XdgHome() {
  static const ZvTempDir home;
  return {{"XDG_CONFIG_HOME", home.Sub("config")}, {"XDG_CACHE_HOME", home.Sub("cache")}};
}

// The demo program with these arguments; the password file comes first
// unless with_password is false (a --password given later wins over it).
class DemoProcess : public ZvChildProcess {
 public:
  explicit DemoProcess(std::vector<std::string> args, bool with_password = true)
      : ZvChildProcess(std::string(ZV_BUILD_DIR) + "/tools/zvdemo/zvdemo", WithPassword(std::move(args), with_password),
                       XdgHome()) {}

 private:
  static std::vector<std::string> WithPassword(std::vector<std::string> args, bool with_password) {
    static const PasswordFile file;
    if (with_password) args.insert(args.begin(), {"--password-file", file.Path()});
    return args;
  }
};

std::string Config() { return std::string(ZV_TEST_DATA_DIR) + "/../tools/zvdemo/ZVSDKConfig.dat"; }

TEST(ZvDemoProgram, EntersTheRoomPrintsUsersAndLeavesOnSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
    server.AddPhantomMember(101, 5000, "ghost", 1);
    DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--config", Config()});
    ASSERT_TRUE(demo.WaitFor("delegate OnRoomList")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("entering room 101 Lobby")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("users in Lobby: 2")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("5000 ghost (ghost) chair")) << demo.Output();
    server.AddPhantomMember(101, 7000, "late");
    ASSERT_TRUE(demo.WaitFor("user in: 7000 late")) << demo.Output();
    // A room event reaches the delegate: the chair's admin mode.
    ASSERT_TRUE(server.InjectRoomData(1002, 5000, 20, 1, {}, ZVServerTransport::kTcp));
    ASSERT_TRUE(demo.WaitFor("delegate OnAdminModeChanged(1)")) << demo.Output();
    server.RemovePhantomMember(5000);
    ASSERT_TRUE(demo.WaitFor("user out: 5000 ghost")) << demo.Output();
    EXPECT_EQ(demo.Stop(sig), 0);
    // The demo left: only the phantom stays in the room.
    EXPECT_EQ(server.RoomMembers(101), std::vector<uint32_t>{7000});
  }
}

TEST(ZvDemoProgram, RoomPasswordAndWrongLogin) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* room_env;  // ZVDEMO_ROOM_PASSWORD, or unset
    const char* expected;
  };
  const std::string port = std::to_string(server.MasterPort());
  const ZvTempDir dir;
  const std::string room_file = dir.Sub("room");
  std::ofstream(room_file) << "board\n";
  const Row rows[] = {
      {"room password missing", {"--room", "Board"}, nullptr, "needs its password"},
      {"room password given", {"--room", "Board", "--room-password", "board"}, nullptr, "delegate OnLoginRoomOK"},
      {"room password from a file",
       {"--room", "Board", "--room-password-file", room_file},
       nullptr,
       "delegate OnLoginRoomOK"},
      {"room password from the environment", {"--room", "Board"}, "board", "delegate OnLoginRoomOK"},
      {"wrong password", {"--password", "nope"}, nullptr, "delegate OnLoginError(1)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args{"--port", port, "--config", Config()};
    args.insert(args.end(), r.args.begin(), r.args.end());
    if (r.room_env != nullptr) setenv("ZVDEMO_ROOM_PASSWORD", r.room_env, 1);
    DemoProcess demo(args);
    unsetenv("ZVDEMO_ROOM_PASSWORD");
    EXPECT_TRUE(demo.WaitFor(r.expected)) << demo.Output();
    EXPECT_EQ(demo.Stop(SIGINT), 0);
  }
  // A room password file that cannot be read stops the demo before it
  // logs in.
  DemoProcess unreadable({"--port", port, "--config", Config(), "--room-password-file", dir.Sub("missing")});
  EXPECT_EQ(unreadable.WaitExit(), 2) << unreadable.Output();
}

TEST(ZvDemoProgram, RoomByIdAndTheDefaultPort) {
  ZVMeetingServer server;
  ZVMeetingServerOptions options;
  options.master_port = 11010;  // the network namespace of the tests has it free
  ASSERT_TRUE(server.Start(options));
  {
    // No --port: the login string names none, so the master's default.
    DemoProcess demo({"--room", "101", "--config", Config()});
    ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("users in Lobby: 1")) << demo.Output();
    EXPECT_EQ(demo.Stop(SIGINT), 0);
    // The room id entered the room without the room list.
    EXPECT_EQ(demo.Output().find("delegate OnRoomList"), std::string::npos) << demo.Output();
  }
  {
    DemoProcess demo({"--port", "11010", "--room", "102", "--room-password", "board", "--config", Config()});
    ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("users in Board: 1")) << demo.Output();
    EXPECT_EQ(demo.Stop(SIGINT), 0);
  }
}

// Room passwords compare case-sensitively.
TEST(ZvDemoProgram, RoomPasswordInOtherCaseIsRefused) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--room", "Board", "--room-password", "BOARD",
                    "--config", Config()});
  EXPECT_TRUE(demo.WaitFor("needs its password")) << demo.Output();
  EXPECT_EQ(demo.Stop(SIGINT), 0);
}

// A link the re-attach cannot mend: the engine logs in again and enters the
// same room, which the demo's delegate hears as a second room entry.
TEST(ZvDemoProgram, LostLinkReentersTheSameRoom) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--room", "Board", "--room-password", "board",
                    "--config", Config()});
  ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
  ASSERT_TRUE(demo.WaitFor("users in Board: 1")) << demo.Output();
  server.SetReattachResult(0);
  server.CloseCommandConnection(1002);
  ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK", nullptr, 60000)) << demo.Output();
  ASSERT_TRUE(demo.WaitFor("users in Board: 1", nullptr, 60000)) << demo.Output();
  EXPECT_EQ(server.RoomMembers(102), std::vector<uint32_t>{1002});
  EXPECT_EQ(demo.Stop(SIGINT), 0);
  EXPECT_TRUE(server.RoomMembers(102).empty());
}

// A lost session is no departure of everyone: while the engine brings it
// back the demo tells nobody out, itself included; once the room is
// entered again, a member who did not come back (as a guest whose own
// reconnection gave up) is told out as any departure is, and one who came
// meanwhile is told in.  The meeting server stops and starts again
// without the member who is gone.
TEST(ZvDemoProgram, AfterALostSessionWhoDidNotComeBackIsToldOut) {
  ZVMeetingServer server;
  ZVMeetingServerOptions options;
  options.bind_address = "127.0.0.162";
  ASSERT_TRUE(server.Start(options));
  server.AddPhantomMember(101, 5000, "gone");
  DemoProcess demo({"--server", "127.0.0.162", "--port", std::to_string(server.MasterPort()), "--config", Config()});
  ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
  ASSERT_TRUE(demo.WaitFor("users in Lobby: 2")) << demo.Output();
  server.Stop();
  // Away for a wait between attempts, long enough for the demo's own
  // reads of the room's list to come round meanwhile.
  ASSERT_TRUE(demo.WaitFor("delegate OnReconnectWait", nullptr, 60000)) << demo.Output();
  ASSERT_TRUE(server.StartAgain(ZVMeetingServer::RoomPorts::kKeep));
  server.AddPhantomMember(101, 7000, "new");
  ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK", nullptr, 60000)) << demo.Output();
  // After the room was entered again, not at the loss.
  ASSERT_TRUE(demo.WaitFor("user out: 5000 gone", nullptr, 60000)) << demo.Output();
  // Told with the return, or by the next read if he came after it.
  ASSERT_TRUE(ZvWaitUntil([&] { return demo.Output().find("user in: 7000 new") != std::string::npos; }, 60000))
      << demo.Output();
  EXPECT_EQ(demo.Stop(SIGINT), 0);
  const std::string out = demo.Output();
  EXPECT_EQ(out.find("user out: 1002"), std::string::npos) << "the demo itself never left: " << out;
  EXPECT_EQ(out.find("user out: 5000 gone"), out.rfind("user out: 5000 gone")) << "told once: " << out;
}

// Put out of the room, the demo says why: another client of its account
// signed in, or the chair removed it (with a limit time of 15, the number a
// sign-in elsewhere also carries), also while its link was down: then its
// return (the re-attach, or the automatic login when that gives up) is
// told.  It logs in no more.
TEST(ZvDemoProgram, SaysWhyItWasPutOut) {
  enum class By { kSecondSignIn, kChair, kChairWhileCutOff };
  struct Row {
    const char* name;
    By by;
    const char* line;
  };
  const Row rows[] = {
      {"a second sign-in of its account", By::kSecondSignIn,
       "your account signed in elsewhere; the meeting has ended here"},
      {"the chair's kick-out with limit 15", By::kChair, "the chair removed you from the room"},
      {"the chair's kick-out while its link is down", By::kChairWhileCutOff, "the chair removed you from the room"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
    DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--config", Config()});
    ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
    const bool chair = r.by != By::kSecondSignIn;
    ZvRawRoomMember other(chair ? 1001 : 1002, chair ? "alice" : "bob", chair ? "alice123" : "bob123");
    ASSERT_TRUE(other.Enter(server.MasterPort(), server.RoomPort(0), 101));
    if (r.by == By::kChairWhileCutOff) {
      // The demo's link goes down, and nothing of it reaches the room
      // server until the kick-out is made.
      server.SetRoomPortsClosed(true);
      server.CloseCommandConnection(1002);
    }
    if (chair) {
      ASSERT_TRUE(other.cmd().Send(Pkt(0x02311801).U32(15).U32(1).U32(1002)));
    }
    if (r.by == By::kChairWhileCutOff) {
      ASSERT_TRUE(ZvWaitUntil([&] { return server.RoomMembers(101) == std::vector<uint32_t>{1001}; }, 60000));
      server.SetRoomPortsClosed(false);
    }
    // The reason comes first, and is said once the meeting has ended.
    EXPECT_TRUE(demo.WaitFor("delegate OnKickedOut(", nullptr, 60000)) << demo.Output();
    EXPECT_TRUE(demo.WaitFor("delegate ExitMeeting(0)")) << demo.Output();
    EXPECT_TRUE(demo.WaitFor(r.line)) << demo.Output();
    EXPECT_EQ(demo.Stop(SIGINT), 0);
    // One room entry: it did not come back.
    const std::string out = demo.Output();
    EXPECT_EQ(out.find("delegate OnLoginRoomOK"), out.rfind("delegate OnLoginRoomOK")) << out;
    server.Stop();
  }
}

// A member drew a board of 400,000 small records (16 bytes each, 8 MB,
// under the server's cap); a joiner receives it as the server's status
// lists.  He applies it, stays in the room (a room event sent after the
// board reaches him without a reconnection), and quits on Ctrl-C.
TEST(ZvDemoProgram, AJoinerOfALargeBoardStaysAndQuits) {
  constexpr uint32_t kRecords = 400000;
  constexpr uint32_t kLists = 4;
  constexpr uint8_t kBoardChannel = 1;
  constexpr uint8_t kStatusList = 2;
  constexpr uint32_t kEmptyGraph = 15;  // a graph type without a body
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  server.AddPhantomMember(101, 5000, "ghost", 1);
  DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--config", Config()});
  ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
  auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (uint32_t list = 0; list < kLists; ++list) {
    // A count, each record behind its length (page, owner, sequence,
    // type), and a closing word.
    std::vector<uint8_t> payload;
    payload.reserve(8 + kRecords / kLists * 20);
    u32(payload, kRecords / kLists);
    for (uint32_t i = 0; i < kRecords / kLists; ++i) {
      u32(payload, 16);
      u32(payload, 0);
      u32(payload, 5000);
      u32(payload, list * (kRecords / kLists) + i);
      u32(payload, kEmptyGraph);
    }
    u32(payload, 0);
    ASSERT_TRUE(
        server.InjectRoomData(1002, 0, kBoardChannel, kStatusList, std::move(payload), ZVServerTransport::kTcp));
  }
  // Behind the board on the same connection: the chair's admin mode.
  ASSERT_TRUE(server.InjectRoomData(1002, 5000, 20, 1, {}, ZVServerTransport::kTcp));
  EXPECT_TRUE(demo.WaitFor("delegate OnAdminModeChanged(1)", nullptr, 120000)) << demo.Output();
  const std::string seen = demo.Output();
  EXPECT_EQ(seen.find("delegate OnLoginRoomOK"), seen.rfind("delegate OnLoginRoomOK")) << "entered the room again";
  std::vector<uint32_t> members = server.RoomMembers(101);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<uint32_t>{1002, 5000}));
  // Ctrl-C ends the program, whatever is left of the board's work.
  ASSERT_EQ(kill(demo.Pid(), SIGINT), 0);
  const std::optional<int> status = demo.WaitExitFor(60000);
  ASSERT_TRUE(status.has_value()) << "still running a minute after Ctrl-C\n" << demo.Output();
  EXPECT_EQ(*status, 0);
}

// A chat line of the data-channel layout the room relays: four bytes, 0,
// the text's length and the text.
std::vector<uint8_t> ChatLine(const std::string& text) {
  std::vector<uint8_t> b = {0, 0, 0, 0, 0};
  const auto n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// What the server sends a member as in-room data of the source's: the data
// word (channel, sub-command), the source, the payload.
Bytes RoomData(uint8_t channel, uint8_t sub_command, uint32_t source, const Bytes& payload) {
  return Pkt(0x02340000u | static_cast<uint32_t>(channel) << 8 | sub_command)
      .U32(source)
      .Raw(payload.data(), payload.size())
      .b;
}

// The demo's own count of the datagrams it refused as not the room
// server's (SIGUSR1), once it has reached at least `at_least`.
std::optional<unsigned long long> RefusedAtLeast(DemoProcess& demo, unsigned long long at_least) {
  constexpr std::string_view kSaid = "zvdemo: datagrams refused as not the room server's: ";
  std::optional<unsigned long long> refused;
  ZvWaitUntil(
      [&] {
        const size_t mark = demo.LineCount();
        if (kill(demo.Pid(), SIGUSR1) != 0) return true;
        const std::optional<size_t> at = demo.WaitForLine(
            mark, [&](size_t, const std::string& l) { return l.starts_with(kSaid); }, 15000);
        if (!at) return true;
        refused = std::stoull(demo.Line(*at).substr(kSaid.size()));
        return *refused >= at_least;
      },
      120000);
  return refused;
}

// A process with no login forges datagrams with the room server's address
// and data port as their source (a raw socket) and sends them to the
// demo's data socket: chat lines and the admin mode as the chair's,
// unsealed, under another key, cut short, as reliable-UDP data, the
// server's own sealed line again and its inside without the seal.  The
// demo shows none of them and obeys none: it refuses and counts each one
// of the million; the server's own lines, sealed, show once each.
TEST(ZvDemoProgram, TakesFromTheServersAddressOnlyWhatTheServerSealed) {
  ZvUdpForger forger("127.0.0.1");
  if (!forger.Usable()) GTEST_SKIP() << "forging a source address takes a raw socket (CAP_NET_RAW)";
  constexpr uint32_t kChair = 5000;
  constexpr size_t kForged = 1000000;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  server.AddPhantomMember(101, kChair, "chair", 1);
  DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--config", Config()});
  ASSERT_TRUE(demo.WaitFor("delegate OnLoginRoomOK")) << demo.Output();
  // Its probe, answered before the room login is told, bound the data
  // socket its room login declared.
  const std::optional<ZV_USERINFO> record = server.UserRecord(1002);
  ASSERT_TRUE(record.has_value());
  const auto demo_port = static_cast<uint16_t>(record->localport);
  const uint16_t server_port = server.RoomPort(0);
  std::vector<uint8_t> genuine;
  {
    ZvUdpSniffer to_demo(server_port, demo_port);
    ASSERT_TRUE(to_demo.Usable());
    ASSERT_TRUE(server.InjectRoomData(1002, kChair, 49, 0, ChatLine("the chair's line"), ZVServerTransport::kUdp));
    ASSERT_TRUE(demo.WaitFor("delegate OnRcvChat(5000, \"the chair's line\")")) << demo.Output();
    std::optional<std::vector<uint8_t>> sent = to_demo.Next();
    ASSERT_TRUE(sent.has_value());
    genuine = *sent;
  }
  ASSERT_GT(genuine.size(), kZVSealHeaderSize);
  ASSERT_EQ(genuine[0], kZVUDPSealed) << "the server seals what it sends the demo";
  std::vector<std::vector<uint8_t>> kinds =
      ZvForgedWays(SingleFrame(RoomData(49, 0, kChair, ChatLine("a forged line"))), genuine);
  kinds.push_back(SingleFrame(RoomData(20, 1, kChair, {})));  // the chair's admin mode on
  const std::optional<unsigned long long> before = RefusedAtLeast(demo, 0);
  ASSERT_TRUE(before.has_value()) << demo.Output();
  ASSERT_EQ(ZvForgeFlood(forger, server_port, "127.0.0.1", demo_port, kinds, kForged), kForged)
      << "the demo stopped reading its data socket";
  const std::optional<unsigned long long> after = RefusedAtLeast(demo, *before + kForged);
  ASSERT_TRUE(after.has_value()) << demo.Output();
  EXPECT_EQ(*after - *before, kForged);

  ASSERT_TRUE(server.InjectRoomData(1002, kChair, 49, 0, ChatLine("the chair's next line"), ZVServerTransport::kUdp));
  ASSERT_TRUE(demo.WaitFor("delegate OnRcvChat(5000, \"the chair's next line\")")) << demo.Output();
  EXPECT_EQ(demo.Stop(SIGINT), 0);
  const std::string out = demo.Output();
  EXPECT_EQ(out.find("forged"), std::string::npos) << out;
  EXPECT_EQ(out.find("OnAdminModeChanged"), std::string::npos) << out;
  EXPECT_EQ(out.find("the chair's line"), out.rfind("the chair's line")) << "shown once: " << out;
}

// No password is built in: without one the program stops at once; the
// environment can give it, so it need not show in the process list.
TEST(ZvDemoProgram, PasswordFromTheEnvironmentAndNoneBuiltIn) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  const std::string port = std::to_string(server.MasterPort());
  {
    unsetenv("ZVDEMO_PASSWORD");
    DemoProcess demo({"--port", port, "--config", Config()}, false);
    EXPECT_FALSE(demo.WaitFor("logging in")) << demo.Output();
    EXPECT_EQ(demo.Stop(SIGINT), 2);
  }
  {
    setenv("ZVDEMO_PASSWORD", "bob123", 1);
    DemoProcess demo({"--port", port, "--config", Config()}, false);
    EXPECT_TRUE(demo.WaitFor("delegate OnRoomList")) << demo.Output();
    EXPECT_EQ(demo.Stop(SIGINT), 0);
    unsetenv("ZVDEMO_PASSWORD");
  }
}

TEST(ZvDemoProgram, LogFileIsOwnerOnly) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZvTempDir dir;
  const std::string log = dir.Sub("demo.log");
  const mode_t old_mask = umask(022);
  DemoProcess demo({"--port", std::to_string(server.MasterPort()), "--config", Config(), "--log", log});
  umask(old_mask);
  ASSERT_TRUE(demo.WaitFor("delegate OnRoomList")) << demo.Output();
  EXPECT_EQ(demo.Stop(SIGINT), 0);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
}

}  // namespace

// Audio files that cannot serve stop the program before it logs in (exit
// code 2), rather than leaving it without capture or playback.
TEST(ZvDemoProgram, UnusableAudioFilesAreRefused) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZvTempDir dir;
  const std::string raw = std::string(ZV_TEST_DATA_DIR) + "/av_com/audcodec/data/speech_8k.s16";
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"input missing", {"--audio-in", dir.Sub("none.wav")}},
      {"input not a WAV file", {"--audio-in", raw}},
      {"output in a missing folder", {"--audio-out", dir.Sub("no/such/folder.wav")}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args{"--port", std::to_string(server.MasterPort()), "--config", Config()};
    args.insert(args.end(), r.args.begin(), r.args.end());
    DemoProcess demo(args);
    EXPECT_EQ(demo.WaitExit(), 2) << demo.Output();
  }
}
