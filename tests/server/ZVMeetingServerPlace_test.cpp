// One account, one place, and what speaks for a member, at the local
// meeting server with raw clients on hosts of their own (127.0.0.141 and
// 127.0.0.142): a room login of the account from another host takes the
// place, and the client that held it, connected or cut off, is put out
// whatever it tries afterwards (its re-attach or its automatic room login,
// from its own host, within the re-attach grace or long after); a process
// on a member's host without his proof re-attaches nobody and speaks for
// nobody.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kLobby = 101;
constexpr const char* kFirstHost = "127.0.0.141";
constexpr const char* kSecondHost = "127.0.0.142";
constexpr uint32_t kUserRelay = 0x02120000;
constexpr uint32_t kGroupRelay = 0x02230000;
constexpr uint32_t kTakenOverKickout = 0x02311800 | kZVKickoutTakenOver;
constexpr uint32_t kReattachAnswer = 0x02315201;
constexpr uint32_t kRoomLoginAnswer = 0x02310400;
// Short, so a row can wait it out.
constexpr uint32_t kGraceMs = 300;

// A relayed command from one member to another, told apart by a tag.
Bytes ToUser(uint32_t from, uint32_t to, uint32_t tag) {
  return Pkt(kUserRelay).U32(to).U32(from).U32(0x02340F04).U32(from).U32(tag).b;
}

// A chat line to the whole room as `from` sends it.
Bytes ChatToRoom(uint32_t from, const std::string& text) {
  Pkt p(kGroupRelay);
  p.U32(0xFFFFFFFD).U32(from).U32(0x02143100).U32(0).U8(0).U32(static_cast<uint32_t>(text.size()));
  p.Raw(text.data(), text.size()).U8(0);
  return p.b;
}

// The tag of the next user relay that reaches the member, or 0.
uint32_t NextTag(RawTcp& member) {
  auto got = member.ReadWord(kUserRelay);
  return got ? LE32(*got, 20) : 0;
}

// The connection was told that another client of the account took its
// place, with nothing else first, and closed.
::testing::AssertionResult PutOut(RawTcp& c, uint32_t other_word) {
  auto told = c.Read();
  if (!told) return ::testing::AssertionFailure() << "nothing came";
  if (LE32(*told, 0) != kTakenOverKickout) {
    return ::testing::AssertionFailure() << "word " << std::hex << LE32(*told, 0) << " came instead";
  }
  if (LE32(*told, 4) != kZVKickoutSignedInElsewhere) return ::testing::AssertionFailure() << "another reason";
  if (c.ReadWord(other_word, 200).has_value()) return ::testing::AssertionFailure() << "answered as well";
  if (!c.ClosedByPeer()) return ::testing::AssertionFailure() << "not closed";
  return ::testing::AssertionSuccess();
}

// Alice's account signs in on the second host while her client on the
// first holds the place, connected or cut off.  The second client keeps
// the place; the first is told and closed, and whatever it tries after,
// from its own host, within the grace or long past it, is told the same and
// takes nothing back: its re-attach with the proof of its place, and the
// automatic room login a client makes when its re-attach fails, which
// carries that proof too.
TEST(MeetingServerOnePlace, ATakenPlaceStaysTakenOnEveryHostAndAfterTheGrace) {
  struct Row {
    const char* name;
    bool cut_off;     // the first client's link is down at the takeover
    bool past_grace;  // it tries only once the re-attach grace is over
  };
  const Row rows[] = {
      {"first connected at the takeover, back at once", false, false},
      {"first connected at the takeover, back past the grace", false, true},
      {"first cut off, back within the grace", true, false},
      {"first cut off, back past the grace", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVMeetingServerOptions options;
    options.fixture.reattach_grace_ms = kGraceMs;
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(options));
    ZvRawRoomMember bob(kBob, "bob", "bob123");
    ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    ZvRawRoomMember first(kAlice, "alice", "alice123", kFirstHost);
    ASSERT_TRUE(first.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    if (r.cut_off) {
      server.CloseCommandConnection(kAlice);
      EXPECT_TRUE(first.cmd().ClosedByPeer());
    }
    ZvRawRoomMember second(kAlice, "alice", "alice123", kSecondHost);
    ASSERT_TRUE(second.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    if (!r.cut_off) {
      EXPECT_TRUE(PutOut(first.cmd(), kReattachAnswer));
    }
    // However long the first client was away: its place is not waiting.
    if (r.past_grace) std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGraceMs));

    // Its re-attach, from its own host with its own proof.
    RawTcp again;
    ASSERT_TRUE(again.Connect(server.RoomPort(0), kFirstHost));
    again.Send(ZvProofPacket(0x02315200, kAlice, first.proof()));
    EXPECT_TRUE(PutOut(again, kReattachAnswer));
    // Its automatic room login after a master login of its own.
    RawTcp master;
    ASSERT_TRUE(master.Connect(server.MasterPort(), kFirstHost));
    master.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
    ASSERT_TRUE(master.ReadWord(0x02318300).has_value());
    master.Send(ZvRoomRequest(kAlice, kLobby));
    ASSERT_TRUE(master.ReadWord(0x02318800).has_value());
    RawTcp relogin;
    ASSERT_TRUE(relogin.Connect(server.RoomPort(0), kFirstHost));
    // The room login, and behind it the proof of the place it held.
    Bytes back = ZvRoomLogin(kAlice, kLobby, "alice", first.udp().Port());
    for (int i = 0; i < 8; ++i) back.push_back(static_cast<uint8_t>(first.proof() >> (8 * i)));
    relogin.Send(back);
    EXPECT_TRUE(PutOut(relogin, kRoomLoginAnswer));

    EXPECT_EQ(server.Reattaches(kAlice), 0);
    EXPECT_EQ(server.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));
    // The second client holds the place: what is meant for Alice reaches
    // it, and what it sends reaches Bob.
    ASSERT_TRUE(bob.cmd().Send(ToUser(kBob, kAlice, 7)));
    EXPECT_EQ(NextTag(second.cmd()), 7u);
    ASSERT_TRUE(second.cmd().Send(ToUser(kAlice, kBob, 8)));
    EXPECT_EQ(NextTag(bob.cmd()), 8u);
    EXPECT_FALSE(second.cmd().ReadWord(0x02311800 | kZVKickoutTakenOver, 200).has_value());
    server.Stop();
  }
}

// A process with no login on Alice's host names her: it re-attaches
// nothing, binds no data connection, and what it sends as her reaches
// nobody.  Her own connection stays hers, and her own data socket binds
// her UDP address only with the proof of her place.
TEST(MeetingServerOnePlace, AStrangerOnAMembersHostSpeaksForNobody) {
  ZvLogCapture log;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZvRawRoomMember alice(kAlice, "alice", "alice123", kFirstHost);
  ZvRawRoomMember bob(kBob, "bob", "bob123", kSecondHost);
  ASSERT_TRUE(alice.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  ASSERT_TRUE(alice.cmd().ReadWord(0x02310300).has_value());

  enum class Expect { kReattachRefused, kClosed };
  struct Row {
    const char* name;
    Bytes first;  // the stranger's first packet
    Expect expect;
  };
  const Row rows[] = {
      {"re-attach naming her", ZvProofPacket(0x02315200, kAlice, 0), Expect::kReattachRefused},
      {"re-attach naming her with a made-up proof", ZvProofPacket(0x02315200, kAlice, 0x1234567890ABCDEFull),
       Expect::kReattachRefused},
      {"data connection naming her", ZvProofPacket(0x02311E00, kAlice, 0), Expect::kClosed},
      {"a chat as her first", ChatToRoom(kAlice, "I am alice"), Expect::kClosed},
      {"a heartbeat naming her first", ZvProofPacket(0x02211101, kAlice, 0), Expect::kClosed},
  };
  uint32_t tag = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RawTcp stranger;
    ASSERT_TRUE(stranger.Connect(server.RoomPort(0), kFirstHost));
    ASSERT_TRUE(stranger.Send(r.first));
    // Behind it, a chat as her, as a process would send once it thinks it
    // speaks for her.
    stranger.Send(ChatToRoom(kAlice, "still alice"));
    if (r.expect == Expect::kReattachRefused) {
      auto answer = stranger.ReadWord(kReattachAnswer);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ((*answer)[4], 0);
    }
    EXPECT_TRUE(stranger.ClosedByPeer());
    EXPECT_EQ(server.Reattaches(kAlice), 0);
    EXPECT_FALSE(server.HasDataConnection(kAlice));
    // Her own connection is still hers, both ways, and nothing of the
    // stranger's came before her own relay.
    ASSERT_TRUE(alice.cmd().Send(ToUser(kAlice, kBob, ++tag)));
    EXPECT_EQ(NextTag(bob.cmd()), tag);
    ASSERT_TRUE(bob.cmd().Send(ToUser(kBob, kAlice, ++tag)));
    EXPECT_EQ(NextTag(alice.cmd()), tag);
  }
  EXPECT_FALSE(bob.cmd().ReadWord(kGroupRelay, 200).has_value());

  // Her own data socket, without the proof: no answer; with it, bound.
  RawUdp& own = alice.udp();
  own.SendTo(server.RoomPort(0), ZvUdpProbe(kAlice, own.Port()));
  own.SendTo(server.RoomPort(0), Bytes{'C', 'C', 0, 0, 1});
  EXPECT_EQ(own.Read(), (Bytes{'D', 'C', 0, 0, 1}));
  EXPECT_TRUE(log.Contains("refused: without the proof of the member's place"));
  EXPECT_FALSE(server.InjectPacket(kAlice, Pkt(0x02311200).U32(0).b, ZVServerTransport::kUdp));
  ASSERT_TRUE(alice.ProbeUdp(server.RoomPort(0)));
  EXPECT_TRUE(server.InjectPacket(kAlice, Pkt(0x02311200).U32(0).b, ZVServerTransport::kUdp));
  server.Stop();
}

}  // namespace
