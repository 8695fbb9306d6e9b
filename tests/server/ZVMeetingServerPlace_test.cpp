// One account, one place, and what speaks for a member, at the local
// meeting server with raw clients on hosts of their own (127.0.0.141 and
// 127.0.0.142): a room login of the account from another host takes the
// place, and the client that held it, connected or cut off, is put out
// whatever it tries afterwards (its re-attach or its automatic room login,
// from its own host, within the re-attach grace or long after), however
// often the new holder entered since, and its master login changes nothing
// of the holder's; a member a chair kicked out while his link was down is
// told so whenever his client comes back; a process on a member's host
// without his proof re-attaches nobody and speaks for nobody, nor does
// anybody who sends datagrams from a member's own address without the seal
// of his place.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvWait.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;  // chair
constexpr uint32_t kBob = 1002;
constexpr uint32_t kDave = 1004;
constexpr uint32_t kLobby = 101;
constexpr const char* kFirstHost = "127.0.0.141";
constexpr const char* kSecondHost = "127.0.0.142";
constexpr uint32_t kUserRelay = 0x02120000;
constexpr uint32_t kGroupRelay = 0x02230000;
constexpr uint32_t kTakenOverKickout = 0x02311800 | kZVKickoutTakenOver;
constexpr uint32_t kChairsKickout = 0x02311800;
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
// place (or, given the chair's kick-out word and his limit, that a chair
// put it out), with nothing else first, and closed.
::testing::AssertionResult PutOut(RawTcp& c, uint32_t other_word, uint32_t word = kTakenOverKickout,
                                  uint32_t reason = kZVKickoutSignedInElsewhere) {
  auto told = c.Read();
  if (!told) return ::testing::AssertionFailure() << "nothing came";
  if (LE32(*told, 0) != word) {
    return ::testing::AssertionFailure() << "word " << std::hex << LE32(*told, 0) << " came instead";
  }
  if (LE32(*told, 4) != reason) return ::testing::AssertionFailure() << "another reason: " << LE32(*told, 4);
  if (c.ReadWord(other_word, 200).has_value()) return ::testing::AssertionFailure() << "answered as well";
  if (!c.ClosedByPeer()) return ::testing::AssertionFailure() << "not closed";
  return ::testing::AssertionSuccess();
}

// A client that lost its link logs in again as its session does: a master
// login of its own from its host (a guest's hands it a new id), the room
// request, and a room login (naming its data port) carrying the proof of
// the place it held.
class AutomaticLogin {
 public:
  // True when the master login and the room request were answered and the
  // room login went out on room().
  bool Start(ZVMeetingServer& server, const char* host, const std::string& name, const std::string& password,
             uint32_t id, uint64_t held, bool guest = false, uint16_t udp_port = 5000) {
    if (!master_.Connect(server.MasterPort(), host)) return false;
    master_.Send(ZvMasterLogin(name, 0, ZvMd5Block(password), true, guest ? 1 : 0));
    auto ack = master_.ReadWord(0x02318300);
    if (!ack || ack->size() < 29 || (*ack)[4] != 0) return false;
    id_ = guest ? LE32(*ack, 25) : id;
    master_.Send(ZvRoomRequest(id_, kLobby));
    if (!master_.ReadWord(0x02318800).has_value()) return false;
    if (!room_.Connect(server.RoomPort(0), host)) return false;
    Bytes login = ZvRoomLogin(id_, kLobby, name, udp_port);
    for (int i = 0; i < 8; ++i) login.push_back(static_cast<uint8_t>(held >> (8 * i)));
    return room_.Send(login);
  }
  RawTcp& master() { return master_; }
  RawTcp& room() { return room_; }
  uint32_t id() const { return id_; }

 private:
  RawTcp master_;
  RawTcp room_;
  uint32_t id_ = 0;
};

// Enters a member into the lobby of the server's first room.
bool EnterLobby(ZVMeetingServer& server, ZvRawRoomMember& member) {
  return member.Enter(server.MasterPort(), server.RoomPort(0), kLobby);
}

// The room most rows start from: the server started, Bob in the lobby, and
// Alice's first client in it from the first host, holding her place.
struct HeldPlace {
  ZVMeetingServer server;
  ZvRawRoomMember bob{kBob, "bob", "bob123"};
  ZvRawRoomMember first{kAlice, "alice", "alice123", kFirstHost};

  ::testing::AssertionResult Start(const ZVMeetingServerOptions& options) {
    if (!server.Start(options)) return ::testing::AssertionFailure() << "the server did not start";
    if (!EnterLobby(server, bob)) return ::testing::AssertionFailure() << "Bob did not enter";
    if (!EnterLobby(server, first)) return ::testing::AssertionFailure() << "Alice's first client did not enter";
    return ::testing::AssertionSuccess();
  }
  // The server closes the first client's command connection, as when its
  // link goes down.
  ::testing::AssertionResult CutFirstOff() {
    server.CloseCommandConnection(kAlice);
    if (!first.cmd().ClosedByPeer()) return ::testing::AssertionFailure() << "the first client stayed connected";
    return ::testing::AssertionSuccess();
  }
};

// A client's re-attach on a new connection from the first host, with the
// proof of the place it held.
bool SendReattach(RawTcp& c, ZVMeetingServer& server, uint32_t id, uint64_t proof) {
  return c.Connect(server.RoomPort(0), kFirstHost) && c.Send(ZvProofPacket(0x02315200, id, proof));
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
    HeldPlace place;
    ASSERT_TRUE(place.Start(options));
    ZVMeetingServer& server = place.server;
    ZvRawRoomMember& bob = place.bob;
    ZvRawRoomMember& first = place.first;
    if (r.cut_off) {
      EXPECT_TRUE(place.CutFirstOff());
    }
    ZvRawRoomMember second(kAlice, "alice", "alice123", kSecondHost);
    ASSERT_TRUE(EnterLobby(server, second));
    if (!r.cut_off) {
      EXPECT_TRUE(PutOut(first.cmd(), kReattachAnswer));
    }
    // However long the first client was away: its place is not waiting.
    if (r.past_grace) std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGraceMs));

    // Its re-attach, from its own host with its own proof.
    RawTcp again;
    ASSERT_TRUE(SendReattach(again, server, kAlice, first.proof()));
    EXPECT_TRUE(PutOut(again, kReattachAnswer));
    // Its automatic room login after a master login of its own.
    AutomaticLogin back;
    ASSERT_TRUE(back.Start(server, kFirstHost, "alice", "alice123", kAlice, first.proof(), false, first.udp().Port()));
    EXPECT_TRUE(PutOut(back.room(), kRoomLoginAnswer));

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
  ASSERT_TRUE(EnterLobby(server, alice));
  ASSERT_TRUE(EnterLobby(server, bob));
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

// What the room knows of a member: the fields of his record a stale
// client's master login once reset.
struct Known {
  std::string nick;
  uint32_t status = 0;
  uint64_t address = 0;
  int32_t type = 0;
  bool operator==(const Known&) const = default;
};
void PrintTo(const Known& k, std::ostream* out) {
  *out << "nick \"" << k.nick << "\" status 0x" << std::hex << k.status << " address 0x" << k.address << std::dec
       << " type " << k.type;
}
std::optional<Known> KnownOf(ZVMeetingServer& server, uint32_t id) {
  const std::optional<ZV_USERINFO> rec = server.UserRecord(id);
  if (!rec) return std::nullopt;
  return Known{rec->szNickName, rec->dwStatus, rec->llIP, rec->nUserType};
}

// Alice's first client (on the first host) is cut off when her account
// signs in on the second host, and that client's place is taken.  The new
// holder then enters forty times more (more than any window of remembered
// places could hold): leaving the room and entering it again, or signing in
// anew each time.  The first client's automatic login still takes nothing:
// its master login leaves the holder's record (nickname, status bits,
// address) as it was, and its room login is told its place was taken.
TEST(MeetingServerOnePlace, AStaleClientStaysOutHoweverOftenTheHolderEntered) {
  enum class Again { kLeaveAndEnter, kSignInAnew };
  struct Row {
    const char* name;
    Again again;
  };
  const Row rows[] = {
      {"the holder leaves the room and enters again", Again::kLeaveAndEnter},
      {"the holder signs in anew", Again::kSignInAnew},
  };
  constexpr int kEntries = 40;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HeldPlace place;
    ASSERT_TRUE(place.Start(ZVMeetingServerOptions{}));
    ZVMeetingServer& server = place.server;
    ZvRawRoomMember& bob = place.bob;
    EXPECT_TRUE(place.CutFirstOff());
    auto holder = std::make_unique<ZvRawRoomMember>(kAlice, "alice", "alice123", kSecondHost);
    ASSERT_TRUE(EnterLobby(server, *holder));
    for (int i = 0; i < kEntries; ++i) {
      if (r.again == Again::kLeaveAndEnter) {
        ASSERT_TRUE(holder->LeaveRoom());
        ASSERT_TRUE(holder->EnterRoom(server.RoomPort(0), kLobby)) << i;
      } else {
        auto next = std::make_unique<ZvRawRoomMember>(kAlice, "alice", "alice123", kSecondHost);
        ASSERT_TRUE(EnterLobby(server, *next)) << i;
        holder = std::move(next);
      }
    }
    // The holder raises her hand: a status bit of her own.
    ASSERT_TRUE(holder->cmd().Send(Pkt(0x02311400).U32(0x20).U8(1).U32(1).U32(kAlice)));
    ASSERT_TRUE(ZvWaitUntil([&] { return (server.UserStatus(kAlice) & 0x20) != 0; }, 10000));
    const std::optional<Known> before = KnownOf(server, kAlice);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->nick, "alice-nick");

    AutomaticLogin back;
    ASSERT_TRUE(back.Start(server, kFirstHost, "alice", "alice123", kAlice, place.first.proof()));
    EXPECT_TRUE(PutOut(back.room(), kRoomLoginAnswer));
    EXPECT_EQ(KnownOf(server, kAlice), before) << "its master login changed the holder's record";
    EXPECT_EQ(server.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));
    // The holder's connection is still hers, both ways.
    ASSERT_TRUE(bob.cmd().Send(ToUser(kBob, kAlice, 7)));
    EXPECT_EQ(NextTag(holder->cmd()), 7u);
    ASSERT_TRUE(holder->cmd().Send(ToUser(kAlice, kBob, 8)));
    EXPECT_EQ(NextTag(bob.cmd()), 8u);
    server.Stop();
  }
}

// Alice's first client is cut off; her second signs in on the other host,
// and the re-attach grace of the first client's place ends between the
// second's room request and its room login (as on a slow machine).  The
// assignment is the second client's own: its room login takes the place,
// and the first client coming back is told its place was taken.
TEST(MeetingServerOnePlace, AGraceEndingBeforeANewClientsRoomLoginLeavesItsAssignment) {
  ZVMeetingServerOptions options;
  options.fixture.reattach_grace_ms = kGraceMs;
  HeldPlace place;
  ASSERT_TRUE(place.Start(options));
  ZVMeetingServer& server = place.server;
  EXPECT_TRUE(place.CutFirstOff());

  RawTcp master;
  ASSERT_TRUE(master.Connect(server.MasterPort(), kSecondHost));
  master.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  ASSERT_TRUE(master.ReadWord(0x02318300).has_value());
  master.Send(ZvRoomRequest(kAlice, kLobby));
  ASSERT_TRUE(master.ReadWord(0x02318800).has_value());
  // The first client's place is given up once the grace is over.
  ASSERT_TRUE(ZvWaitUntil([&] { return server.RoomMembers(kLobby) == std::vector<uint32_t>{kBob}; }, 10000));
  RawTcp room;
  ASSERT_TRUE(room.Connect(server.RoomPort(0), kSecondHost));
  room.Send(ZvRoomLogin(kAlice, kLobby, "alice", 5000));
  auto answer = room.Read(10000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(LE32(*answer, 0), kRoomLoginAnswer) << "refused with " << (LE32(*answer, 0) & 0xFF);
  EXPECT_EQ(server.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));

  AutomaticLogin back;
  ASSERT_TRUE(back.Start(server, kFirstHost, "alice", "alice123", kAlice, place.first.proof()));
  EXPECT_TRUE(PutOut(back.room(), kRoomLoginAnswer));
  EXPECT_EQ(server.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));
  server.Stop();
}

// A chair's kick-out holds however the member's client comes back: its
// re-attach and its automatic room login are each told the chair's
// kick-out (parameter 0, the chair's limit time) and take no place, whether
// its link was up or down at the kick-out, within the re-attach grace or
// past it; a guest's automatic login, under the new id his master login
// hands him, too.
TEST(MeetingServerOnePlace, AChairsKickOutHoldsWhateverTheMemberTriesAfter) {
  struct Row {
    const char* name;
    bool guest;
    bool cut_off;     // his link is down at the kick-out
    bool past_grace;  // he tries only once the re-attach grace is over
  };
  const Row rows[] = {
      {"connected at the kick-out", false, false, false},
      {"cut off, back within the grace", false, true, false},
      {"cut off, back past the grace", false, true, true},
      {"a guest cut off, back within the grace", true, true, false},
      {"a guest cut off, back past the grace", true, true, true},
  };
  constexpr uint32_t kLimit = 60;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVMeetingServerOptions options;
    options.fixture.reattach_grace_ms = kGraceMs;
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(options));
    ZvRawRoomMember alice(kAlice, "alice", "alice123");
    ASSERT_TRUE(EnterLobby(server, alice));
    ZvRawRoomMember member(kBob, r.guest ? "visitor" : "bob", "bob123", kFirstHost);
    if (r.guest) {
      ASSERT_TRUE(member.EnterAsGuest(server.MasterPort(), server.RoomPort(0), kLobby));
    } else {
      ASSERT_TRUE(EnterLobby(server, member));
    }
    if (r.cut_off) {
      server.CloseCommandConnection(member.id());
      EXPECT_TRUE(member.cmd().ClosedByPeer());
    }
    ASSERT_TRUE(alice.cmd().Send(Pkt(0x02311801).U32(kLimit).U32(1).U32(member.id())));
    ASSERT_TRUE(ZvWaitUntil([&] { return server.RoomMembers(kLobby) == std::vector<uint32_t>{kAlice}; }, 10000));
    if (!r.cut_off) {
      EXPECT_TRUE(PutOut(member.cmd(), kReattachAnswer, kChairsKickout, kLimit));
    }
    // However long he was away: his place is not waiting.
    if (r.past_grace) std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGraceMs));

    RawTcp again;
    ASSERT_TRUE(SendReattach(again, server, member.id(), member.proof()));
    EXPECT_TRUE(PutOut(again, kReattachAnswer, kChairsKickout, kLimit)) << "its re-attach";
    AutomaticLogin back;
    ASSERT_TRUE(
        back.Start(server, kFirstHost, r.guest ? "visitor" : "bob", "bob123", member.id(), member.proof(), r.guest));
    EXPECT_TRUE(PutOut(back.room(), kRoomLoginAnswer, kChairsKickout, kLimit)) << "its automatic login";
    EXPECT_EQ(server.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice}));
    EXPECT_EQ(server.Reattaches(member.id()), 0);
    server.Stop();
  }
}

// A datagram sealed by hand: the header with the tag given, then inner.
Bytes SealedWith(uint64_t tag, uint32_t sender, uint64_t sequence, const Bytes& inner) {
  Bytes b = {kZVUDPSealed};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(tag >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(sender >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(sequence >> (8 * i)));
  b.insert(b.end(), inner.begin(), inner.end());
  return b;
}

// A chat line to the whole room as `from`'s client sends it, both sender
// fields his.
Bytes ChatLine(uint32_t from, const std::string& text) {
  Pkt p(kGroupRelay);
  p.U32(0xFFFFFFFD).U32(from).U32(0x02143100).U32(from).U8(0).U32(static_cast<uint32_t>(text.size()));
  p.Raw(text.data(), text.size()).U8(0);
  return p.b;
}

// The chair's admin mode (room command 20, on) to the whole room, and a
// whiteboard record (a line of the sender's) as in-room data to the room.
Bytes AdminModeToRoom(uint32_t from, uint8_t tag) {
  return Pkt(kGroupRelay).U32(0xFFFFFFFD).U32(from).U32(0x02341401).U32(from).U8(tag).b;
}
Bytes BoardLine(uint32_t from, uint32_t sequence) {
  return Pkt(0x02140100).U32(from).U32(0).U32(from).U32(sequence).U32(1).U32(10).U32(20).U32(30).U32(40).b;
}

// Sends the datagrams from fd to the room server's data port in batches of
// 64, with at most two batches the server has not read yet (well within
// what its receive buffer holds), so none is lost before the server judged
// it; waits until it has read them all.
void Flood(ZVMeetingServer& server, int fd, uint16_t port, const std::vector<Bytes>& datagrams) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr size_t kBatch = 64;
  const uint64_t start = server.UdpDatagrams().received;
  // Polled more often than ZvWaitUntil does: the server reads a batch in
  // far less than its 2 ms, and a million datagrams make many batches.
  const auto read_at_least = [&](uint64_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.UdpDatagrams().received - start < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  };
  for (size_t at = 0; at < datagrams.size(); at += kBatch) {
    const size_t n = std::min(kBatch, datagrams.size() - at);
    ASSERT_TRUE(read_at_least(at > kBatch ? at - kBatch : 0)) << "the server did not read batch " << at / kBatch;
    mmsghdr messages[kBatch] = {};
    iovec parts[kBatch] = {};
    for (size_t i = 0; i < n; ++i) {
      parts[i].iov_base = const_cast<uint8_t*>(datagrams[at + i].data());
      parts[i].iov_len = datagrams[at + i].size();
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &to;
      messages[i].msg_hdr.msg_namelen = sizeof to;
    }
    size_t sent = 0;
    while (sent < n) {
      const int got = sendmmsg(fd, messages + sent, static_cast<unsigned>(n - sent), 0);
      ASSERT_GT(got, 0) << "sendmmsg";
      sent += static_cast<size_t>(got);
    }
  }
  ASSERT_TRUE(read_at_least(datagrams.size())) << "the server did not read them all";
}

// Nothing speaks for a member from his own address without the seal of his
// place.  A million datagrams sent from Bob's and Alice's (the chair's) own
// data sockets, as fast as the server reads them: chat lines, whiteboard
// records and room-mode commands, unsealed as before, and sealed with
// chosen tags (0, all ones, the tag of Bob's own datagram on another
// sequence number or another line), under another place's key, Bob's own
// datagram again, and random tags and sequence numbers.  The server refuses
// every one; Dave, who receives the room's relays on his command
// connection, gets Bob's and Alice's own sealed datagrams sent after the
// flood and nothing forged before them.
TEST(MeetingServerOnePlace, AMillionForgedDatagramsFromMembersAddressesAreRefused) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  const uint16_t port = server.RoomPort(0);
  ZvRawRoomMember alice(kAlice, "alice", "alice123");
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ZvRawRoomMember dave(kDave, "dave", "dave123");
  for (ZvRawRoomMember* m : {&alice, &bob, &dave}) {
    ASSERT_TRUE(EnterLobby(server, *m));
  }
  ASSERT_TRUE(alice.ProbeUdp(port));
  ASSERT_TRUE(bob.ProbeUdp(port));
  // Bob's own sealed line: what a forger could have seen of his.
  const Bytes own = bob.sealer()(SingleFrame(ChatLine(kBob, "bob's own line")));
  bob.udp().SendTo(port, own);
  ASSERT_TRUE(dave.cmd().ReadWord(kGroupRelay).has_value());
  const uint64_t own_tag = LE32(own, 1) | static_cast<uint64_t>(LE32(own, 5)) << 32;
  const uint64_t own_sequence = bob.sealer().LastSequence();

  const Bytes chat = SingleFrame(ChatLine(kBob, "forged line"));
  const Bytes board = SingleFrame(BoardLine(kBob, 99));
  const Bytes mode = SingleFrame(AdminModeToRoom(kAlice, 0xF0));
  ZvSealer other_place(kBob, bob.proof() ^ 1);
  std::mt19937_64 random(20240611);
  struct Row {
    const char* name;
    ZvRawRoomMember* from;
    size_t count;
    std::function<Bytes(size_t)> make;
  };
  const std::vector<Row> rows = {
      {"unsealed chat as bob", &bob, 10000, [&](size_t) { return chat; }},
      {"unsealed board record as bob", &bob, 10000, [&](size_t) { return board; }},
      {"unsealed admin mode as the chair", &alice, 10000, [&](size_t) { return mode; }},
      {"tag 0", &bob, 10000, [&](size_t i) { return SealedWith(0, kBob, own_sequence + 1 + i, chat); }},
      {"every tag bit set", &alice, 10000, [&](size_t i) { return SealedWith(~0ull, kAlice, 1000 + i, mode); }},
      {"bob's tag on later sequence numbers", &bob, 10000,
       [&](size_t i) { return SealedWith(own_tag, kBob, own_sequence + 1 + i, chat); }},
      {"bob's tag and sequence number on another line", &bob, 10000,
       [&](size_t) { return SealedWith(own_tag, kBob, own_sequence, board); }},
      {"bob's own datagram again", &bob, 10000, [&](size_t) { return own; }},
      {"under another place's key", &bob, 10000, [&](size_t) { return other_place(chat); }},
      {"random tags and sequence numbers as bob", &bob, 455000,
       [&](size_t i) { return SealedWith(random(), kBob, random(), i % 2 == 0 ? chat : board); }},
      {"random tags and sequence numbers as the chair", &alice, 455000,
       [&](size_t) { return SealedWith(random(), kAlice, random(), mode); }},
  };
  size_t total = 0;
  const ZVMeetingServer::UdpCounts start = server.UdpDatagrams();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Bytes> datagrams;
    datagrams.reserve(r.count);
    for (size_t i = 0; i < r.count; ++i) datagrams.push_back(r.make(i));
    ASSERT_NO_FATAL_FAILURE(Flood(server, r.from->udp().fd(), port, datagrams));
    total += r.count;
    const ZVMeetingServer::UdpCounts now = server.UdpDatagrams();
    EXPECT_EQ(now.refused - start.refused, total)
        << "accepted: " << (now.received - now.refused) - (start.received - start.refused);
  }
  EXPECT_EQ(total, 1000000u);

  // Their own, sealed, after the flood: all that Dave gets up to them is
  // theirs.
  const Bytes bob_after = ChatLine(kBob, "bob after the flood");
  bob.SendUdp(port, SingleFrame(bob_after));
  const Bytes alice_after = AdminModeToRoom(kAlice, 0x0F);
  alice.SendUdp(port, SingleFrame(alice_after));
  std::vector<Bytes> got;
  while (got.size() < 100000 && (got.empty() || got.back() != alice_after)) {
    auto p = dave.cmd().Read(60000);
    ASSERT_TRUE(p.has_value()) << got.size() << " packets, then nothing";
    if (LE32(*p, 0) != 0x02311200) got.push_back(*p);  // link detections aside
  }
  EXPECT_EQ(got, (std::vector<Bytes>{bob_after, alice_after})) << got.size() << " packets before Alice's own";
  server.Stop();
}

}  // namespace
