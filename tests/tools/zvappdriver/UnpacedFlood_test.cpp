// One member floods the room as fast as the local meeting server relays,
// not paced by any receiver, while Bob (the desktop client under its
// script driver) and alice (the command-line client zvdemo on the SDK
// object) sit in the room:
//  - a guest raises and lowers his hand for a minute while another guest
//    sends a chat line every few seconds;
//  - a guest grows one whiteboard graph by 20,000 points a record.
// Neither may cost the others their session or a line: no "connection
// lost" and no second entry at Bob, one login and no lost link at alice,
// no connection of theirs closed by the server, and every chat line sent
// during and after the flood shown at both.  The flooder and the chatter
// are raw members (tests/support/ZvRawRoomMember.h) that read everything
// the server sends them on a thread of their own, as a client does, so
// the server holds back only whom it must.  Waits are generous and nothing
// is timed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DriverSteps.h"
#include "ZvAppDriverProcess.h"
#include "ZvChildProcess.h"
#include "ZvDemoMember.h"
#include "ZvDesktopServers.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"
#include "ZvTempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kLobby = 101;
// Login, the room entry and zvdemo's start run the SDK and the windows
// under the sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;
// A line sent during or after a flood is shown once the clients have taken
// in what came before it.
constexpr int kShownMs = 120000;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

struct Client {
  std::string name;
  std::unique_ptr<ZvAppDriverProcess> driver;
};

std::string Transcript(const Client& c) { return OutDir() + "/" + c.name + ".log"; }

// Reads all that comes to a raw member's command connection until told to
// stop, so the server never holds anything back for him.
class Reader {
 public:
  explicit Reader(ZvRawRoomMember& m)
      : thread_([this, &m](std::stop_token st) {
          while (!st.stop_requested()) {
            if (m.cmd().Read(200)) packets_.fetch_add(1);
          }
        }) {}

 private:
  std::atomic<uint64_t> packets_{0};
  std::jthread thread_;
};

// alice on zvdemo: she enters the room and stays until told to quit.
class Alice {
 public:
  Alice(const std::string& address, const std::string& config, const std::string& transcript)
      : member_(ZvDemoLogin{address, "demo|alice", "alice123", kLobby, config, transcript}) {}

  bool Entered(int timeout_ms) { return member_.WaitEntered(timeout_ms).has_value(); }
  // Her line for a chat text; every wait starts at her first line.
  bool ShowsChat(const std::string& text, int timeout_ms) {
    const std::string part = "\"" + text + "\")";
    return member_.process()
        .WaitForLine(
            0, [&part](size_t, const std::string& l) { return l.find(part) != std::string::npos; }, timeout_ms)
        .has_value();
  }
  size_t Count(const std::string& part) const {
    const ZvChildProcess& p = member_.process();
    size_t n = 0;
    for (size_t i = 0; i < p.LineCount(); ++i) n += p.Line(i).find(part) != std::string::npos;
    return n;
  }
  // How many lines of her SDK's log hold the text.
  size_t LogCount(const std::string& part) const {
    std::ifstream in(member_.LogPath());
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }
  void Quit() { (void)member_.Quit(10000); }
  std::string Output() const { return member_.Output(); }

 private:
  ZvDemoMember member_;
};

// The servers, Bob and alice in the Lobby, and a flooder and a chatter,
// guests who read all the server sends them.
class AppUnpacedFlood : public ZvDriverTest {
 protected:
  // address: the servers' own loopback address.
  void Enter(const char* address) {
    std::filesystem::create_directories(OutDir());
    servers_ = std::make_unique<ZvDesktopServers>(address, OutDir());
    std::string why;
    ASSERT_TRUE(servers_->Start(&why)) << why;
    master_ = servers_->MeetingPort("master ").value_or(0);
    room_port_ = servers_->MeetingPort("room ").value_or(0);
    ASSERT_TRUE(master_ != 0 && room_port_ != 0) << servers_->MeetingPorts();
    const std::string folder = configs_.Sub("client");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(servers_->WriteClientConfig(folder));
    const std::string config = folder + "/ZVSDKConfig.dat";

    alice_ = std::make_unique<Alice>(address, config, OutDir() + "/" + name_ + "-alice.log");
    bob_.name = name_ + "-bob";
    bob_.driver = std::make_unique<ZvAppDriverProcess>(
        std::vector<std::string>{"--config", config, "--camera", "synthetic", "--audio-in", "tone:440"},
        Transcript(bob_));
    ASSERT_TRUE(bob_.driver->Started());
    ZV_DRIVE(bob_, "login company demo bob bob123", kSlowMs);
    ZV_DRIVE(bob_, "join number " + std::to_string(kLobby), kSlowMs);
    ASSERT_TRUE(bob_.driver->WaitEventHolding("member-in ", "Bob", kSlowMs).has_value()) << Transcript(bob_);
    ASSERT_TRUE(alice_->Entered(kSlowMs)) << alice_->Output();
    flooder_ = Guest("flooder");
    chatter_ = Guest("chatter");
    ASSERT_TRUE(flooder_ && chatter_);
    flooder_reader_ = std::make_unique<Reader>(*flooder_);
    chatter_reader_ = std::make_unique<Reader>(*chatter_);
    ASSERT_TRUE(bob_.driver->WaitEventHolding("member-in ", "chatter", kSlowMs).has_value()) << Transcript(bob_);
    mark_ = bob_.driver->Mark();
  }

  void TearDown() override {
    flooder_reader_.reset();
    chatter_reader_.reset();
    if (alice_) alice_->Quit();
    if (bob_.driver) {
      std::string why;
      EXPECT_EQ(bob_.driver->Quit(&why, 30000), 0) << why;
    }
  }

  std::unique_ptr<ZvRawRoomMember> Guest(const std::string& name) {
    auto m = std::make_unique<ZvRawRoomMember>(0, name, "unused");
    if (!m->EnterAsGuest(master_, room_port_, kLobby, servers_->Address().c_str())) return nullptr;
    return m;
  }

  // The chatter's line reaches Bob and alice.
  void ExpectShown(const std::string& text) {
    EXPECT_TRUE(bob_.driver->WaitEventHolding("chat ", text, kShownMs, mark_).has_value())
        << "bob did not show \"" << text << "\"; " << Transcript(bob_);
    EXPECT_TRUE(alice_->ShowsChat(text, kShownMs)) << "alice did not show \"" << text << "\"";
  }

  // Nobody lost his session: no notice and no second entry at Bob, one
  // login and no lost link at alice, nobody's connection closed by the
  // server for what waited for him.
  void ExpectSessionsKept() {
    size_t notices = 0;
    size_t entries = 0;
    const ZvChildProcess& p = bob_.driver->Process();
    for (size_t i = 0; i < p.LineCount(); ++i) {
      notices += p.Line(i).rfind("event notice ", 0) == 0;
      entries += p.Line(i) == "event window-shown meeting";
    }
    EXPECT_EQ(notices, 0u) << "bob lost the session; " << Transcript(bob_);
    EXPECT_EQ(entries, 1u) << "bob entered the room again; " << Transcript(bob_);
    EXPECT_EQ(alice_->Count("delegate OnLoginRoomOK"), 1u) << "alice logged in again";
    EXPECT_EQ(alice_->LogCount("OnTimer: Disconnect"), 0u) << "alice took her link for lost";
    const std::string server = servers_->Output();
    for (const char* cut : {"(output backed up)", "(takes none of its output)"}) {
      EXPECT_EQ(server.find(cut), std::string::npos) << "the server closed a member's connection " << cut;
    }
  }

  std::string name_;
  ZvTempDir configs_;
  std::unique_ptr<ZvDesktopServers> servers_;
  uint16_t master_ = 0;
  uint16_t room_port_ = 0;
  Client bob_;
  std::unique_ptr<Alice> alice_;
  std::unique_ptr<ZvRawRoomMember> flooder_;
  std::unique_ptr<ZvRawRoomMember> chatter_;
  std::unique_ptr<Reader> flooder_reader_;
  std::unique_ptr<Reader> chatter_reader_;
  size_t mark_ = 0;
};

// A hand raised and lowered for a minute, as fast as the server relays,
// with a chat line every few seconds: the receivers' link checks used to
// wait behind the flood, they took the link for lost and logged in again,
// and lines sent meanwhile were lost.
TEST_F(AppUnpacedFlood, ARoomEventFloodCostsNoSessionAndNoChatLine) {
  name_ = "unpaced-hands";
  ASSERT_NO_FATAL_FAILURE(Enter("127.0.0.135"));
  constexpr auto kFloodTime = std::chrono::seconds(60);
  constexpr auto kChatEvery = std::chrono::seconds(4);
  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> sent{0};
  std::jthread flood([&] {
    for (uint64_t i = 0; flooding.load(); ++i) {
      if (!flooder_->cmd().Send(ZvSetUserStatus(0x20, i % 2 == 0, {flooder_->id()}))) return;
      sent.store(i + 1);
    }
  });
  std::vector<std::string> lines;
  const Clock::time_point end = Clock::now() + kFloodTime;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(kChatEvery);
    lines.push_back("during the hands " + std::to_string(lines.size()));
    ASSERT_TRUE(chatter_->cmd().Send(ZvChatToRoom(chatter_->id(), lines.back())));
  }
  flooding.store(false);
  flood.join();
  // What the flooder got into the kernel's buffers ahead of the server
  // (megabytes) would go on for a minute more: his connection ends with
  // a reset, so the server throws it away.
  flooder_reader_.reset();
  flooder_->cmd().Abort();
  lines.push_back("after the hands");
  ASSERT_TRUE(chatter_->cmd().Send(ZvChatToRoom(chatter_->id(), lines.back())));
  for (const std::string& text : lines) ExpectShown(text);
  ExpectSessionsKept();
  printf("[flood] hands: %llu status changes sent in %lld s, %zu chat lines\n",
         static_cast<unsigned long long>(sent.load()),
         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kFloodTime).count()), lines.size());
}

// One graph grown by 20,000 points a record, as fast as the server takes
// them: the receivers' queues used to hold their sockets, the server cut
// them once 16 MB waited, and the line sent after was lost.
TEST_F(AppUnpacedFlood, OneGraphGrownByTwentyThousandPointsARecordCutsNobody) {
  name_ = "unpaced-graph";
  ASSERT_NO_FATAL_FAILURE(Enter("127.0.0.136"));
  constexpr int kRecords = 600;
  constexpr int kPointsEach = 20000;
  std::mt19937 random(136);
  std::uniform_int_distribution<int> at(0, 1000);
  uint64_t bytes = 0;
  for (int i = 0; i < kRecords; ++i) {
    std::vector<uint32_t> points;
    points.reserve(kPointsEach);
    for (int k = 0; k < kPointsEach; ++k) {
      points.push_back(ZvBoardPoint(static_cast<uint16_t>(at(random)), static_cast<uint16_t>(at(random))));
    }
    // One graph: the same owner and sequence every time, so each record
    // adds its points to it.
    const Bytes record = ZvBoardToRoom(
        flooder_->id(), ZvBoardRecord(0, flooder_->id(), 1, 0, kZvBoardFreehand, ZvFreehandBody(0xFF0000, 2, points)));
    ASSERT_TRUE(flooder_->cmd().Send(record)) << "record " << i;
    bytes += record.size();
  }
  ASSERT_TRUE(chatter_->cmd().Send(ZvChatToRoom(chatter_->id(), "after the graph")));
  ExpectShown("after the graph");
  // Sent by the flooder himself: his own line is not what his flood costs.
  ASSERT_TRUE(flooder_->cmd().Send(ZvChatToRoom(flooder_->id(), "the flooder's own line")));
  ExpectShown("the flooder's own line");
  ExpectSessionsKept();
  printf("[flood] graph: %d records of %d points, %llu bytes\n", kRecords, kPointsEach,
         static_cast<unsigned long long>(bytes));
}

}  // namespace
