// A process with no login forges datagrams with the room server's address
// and data port as their source (a raw socket) and sends them to the data
// socket of Bob, the desktop client under its script driver, while Alice (a
// raw member, the chair) talks to the room by UDP through the local meeting
// server: chat lines as the chair's and as a member who is not in the room,
// the chair's admin mode, unsealed, under another key, cut short, as
// reliable-UDP data, the server's own sealed datagram again and its inside
// without the seal.  Bob shows none of them and obeys none: his client
// refuses and counts each one of the million (the driver's "sealdrops"),
// and shows each of Alice's lines, which the server relays sealed, once.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "DriverSteps.h"
#include "ZvDriverRoom.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"
#include "ZvUdpForger.h"
#include "ZvWait.h"
#include "av_com/net/ZVDatagramSeal.h"

namespace {

constexpr const char* kAddress = "127.0.0.57";
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kLobby = 101;
constexpr size_t kForged = 1000000;
// Login and the room entry start the SDK and the windows under the
// sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

// The driver's "sealdrops": the datagrams refused as not the room
// server's, and the port of the data socket they came to.
struct SealDrops {
  unsigned long long refused = 0;
  unsigned port = 0;
};
std::optional<SealDrops> ReadSealDrops(ZvDriverClient& c) {
  const std::optional<std::string> answer = c.driver->Command("sealdrops", kSlowMs);
  SealDrops d;
  if (!answer || std::sscanf(answer->c_str(), "ok sealdrops %llu %u", &d.refused, &d.port) != 2) return std::nullopt;
  return d;
}

// The client's event lines from output line `from` on that hold the text.
size_t EventsHolding(const ZvDriverClient& c, const std::string& text, size_t from = 0) {
  const ZvChildProcess& p = c.driver->Process();
  size_t n = 0;
  for (size_t i = from; i < p.LineCount(); ++i) {
    const std::string line = p.Line(i);
    n += line.rfind("event ", 0) == 0 && line.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

using AppForgedDatagrams = ZvDriverTest;

TEST_F(AppForgedDatagrams, NothingForgedWithTheServersAddressIsTheRooms) {
  ZvUdpForger forger(kAddress);
  if (!forger.Usable()) GTEST_SKIP() << "forging a source address takes a raw socket (CAP_NET_RAW)";
  ZvDriverRoom stage(kAddress, OutDir());
  std::string why;
  ASSERT_TRUE(stage.Start(&why)) << why;
  const std::optional<uint16_t> master = stage.servers().MeetingPort("master ");
  const std::optional<uint16_t> room = stage.servers().MeetingPort("room ");
  ASSERT_TRUE(master && room) << stage.servers().MeetingPorts();

  ZvDriverClient bob = stage.StartClient("bob-forged");
  ASSERT_TRUE(bob.driver && bob.driver->Started());
  ZV_DRIVE(bob, "login company demo bob bob123", kSlowMs);
  ZV_DRIVE(bob, "join number 101", kSlowMs);
  ZvRawRoomMember alice(kAlice, "demo|alice", "alice123", kAddress);
  ASSERT_TRUE(alice.Enter(*master, *room, kLobby, kAddress));
  ZV_EVENT(bob, "member-in demo|alice-nick", kSlowMs);
  ASSERT_TRUE(alice.ProbeUdp(*room));
  const std::optional<SealDrops> start = ReadSealDrops(bob);
  ASSERT_TRUE(start.has_value()) << Transcript(bob);
  ASSERT_NE(start->port, 0u) << "bob has no data socket";
  const auto bob_port = static_cast<uint16_t>(start->port);

  // Alice's line by UDP: the server relays it to Bob's data socket, sealed.
  std::vector<uint8_t> genuine;
  {
    ZvUdpSniffer to_bob(*room, bob_port);
    ASSERT_TRUE(to_bob.Usable());
    alice.SendUdp(*room, SingleFrame(ZvChatToRoom(kAlice, "alice's own line")));
    ASSERT_TRUE(bob.driver->WaitEventHolding("chat", "alice's own line", kSlowMs).has_value()) << Transcript(bob);
    std::optional<std::vector<uint8_t>> sent = to_bob.Next(30000);
    ASSERT_TRUE(sent.has_value()) << "the server did not relay her line to bob by UDP";
    genuine = *sent;
  }
  ZVSealed parts;
  std::vector<uint8_t> opened = genuine;
  ASSERT_TRUE(ZVSeal_Parse(opened.data(), opened.size(), &parts)) << "the server seals what it sends bob";

  std::vector<std::vector<uint8_t>> kinds =
      ZvForgedWays(SingleFrame(ZvChatToRoom(kAlice, "a line forged as the chair's")), genuine);
  kinds.push_back(SingleFrame(ZvChatToRoom(4242, "a line forged as nobody in the room")));
  kinds.push_back(SingleFrame(ZvToRoom(kAlice, ZvDataWord(20, 1), {})));  // the chair's admin mode on
  const size_t flood_start = bob.driver->Process().LineCount();
  ASSERT_EQ(ZvForgeFlood(forger, *room, kAddress, bob_port, kinds, kForged), kForged)
      << "bob's client stopped reading its data socket";
  std::optional<SealDrops> end;
  ASSERT_TRUE(ZvWaitUntil(
      [&] {
        end = ReadSealDrops(bob);
        return end && end->refused - start->refused >= kForged;
      },
      kSlowMs))
      << (end ? end->refused - start->refused : 0) << " of " << kForged << " refused; " << Transcript(bob);
  EXPECT_EQ(end->refused - start->refused, kForged);

  // Her next line comes through; nothing forged ever showed.
  alice.SendUdp(*room, SingleFrame(ZvChatToRoom(kAlice, "alice's next line")));
  ASSERT_TRUE(bob.driver->WaitEventHolding("chat", "alice's next line", kSlowMs).has_value()) << Transcript(bob);
  ZV_DRIVE(bob, "state meeting", kSlowMs);
  std::string shot_why;
  EXPECT_TRUE(bob.driver->Ok("grab meeting " + OutDir() + "/forged-bob.png", &shot_why)) << shot_why;
  EXPECT_EQ(EventsHolding(bob, "alice's own line"), 1u) << Transcript(bob);
  EXPECT_EQ(EventsHolding(bob, "forged"), 0u) << Transcript(bob);
  EXPECT_EQ(EventsHolding(bob, "event mode ", flood_start), 0u) << "the room's mode changed; " << Transcript(bob);
  EXPECT_EQ(EventsHolding(bob, "event notice "), 0u) << "bob lost the session; " << Transcript(bob);
  ZV_DRIVE(bob, "quit", kSlowMs);
}

}  // namespace
