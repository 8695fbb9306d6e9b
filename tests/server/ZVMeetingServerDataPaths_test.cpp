// How a member's in-room data reaches the server besides his command
// connection: extra TCP connections (the SDK's data TCP sockets, the
// screen caster's), which are his only when they open with the data link's
// heartbeat carrying the proof of his place, from his login host; his UDP
// address, which only the data socket his room login declared binds; and
// reliable UDP, whose resends are answered again but relayed once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kBob = 1002;
constexpr uint32_t kCarol = 1003;  // never enters
constexpr uint32_t kDave = 1004;
constexpr uint32_t kLobby = 101;

// A relay of in-room data to the whole room from `from`.
Bytes ToRoom(uint32_t from, uint8_t tag) {
  return Pkt(0x02230000).U32(0xFFFFFFFD).U32(from).U32(0x02342B00).U32(from).U8('s').U8(tag).b;
}

// A TCP connection to port from a loopback address of the test's choosing.
bool ConnectFrom(RawTcp& c, const char* local, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, local, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return false;
  }
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  c.Adopt(fd);
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

TEST(MeetingServerSendConn, InRoomDataOnAnExtraConnection) {
  ZvLogCapture log;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ZvRawRoomMember dave(kDave, "dave", "dave123");
  ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  ASSERT_TRUE(dave.Enter(server.MasterPort(), server.RoomPort(0), kLobby));

  // How the connection opens: the heartbeat with his proof, with a wrong
  // one or none, or straight with in-room data (which proves nothing).
  enum class Opening { kProof, kWrongProof, kNoProof, kData };
  struct Row {
    const char* name;
    const char* local;
    uint32_t named;
    Opening opening;
    bool adopted;
  };
  const Row rows[] = {
      {"his proof, from the member's address", "127.0.0.1", kBob, Opening::kProof, true},
      {"his proof, from another address", "127.0.0.2", kBob, Opening::kProof, false},
      {"a wrong proof, from the member's address", "127.0.0.1", kBob, Opening::kWrongProof, false},
      {"no proof, from the member's address", "127.0.0.1", kBob, Opening::kNoProof, false},
      {"in-room data first, from the member's address", "127.0.0.1", kBob, Opening::kData, false},
      {"naming a user in no room", "127.0.0.1", kCarol, Opening::kProof, false},
  };
  uint8_t tag = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log.Clear();
    RawTcp extra;
    ASSERT_TRUE(ConnectFrom(extra, r.local, server.RoomPort(0)));
    const uint32_t heartbeat = 0x02211101;
    switch (r.opening) {
      case Opening::kProof:
        ASSERT_TRUE(extra.Send(ZvProofPacket(heartbeat, r.named, bob.proof())));
        break;
      case Opening::kWrongProof:
        ASSERT_TRUE(extra.Send(ZvProofPacket(heartbeat, r.named, bob.proof() ^ 1)));
        break;
      case Opening::kNoProof:
        ASSERT_TRUE(extra.Send(ZvProofPacket(heartbeat, r.named, 0)));
        break;
      case Opening::kData:
        break;
    }
    ++tag;
    ASSERT_TRUE(extra.Send(ToRoom(r.named, tag)));
    if (r.adopted) {
      auto got = dave.cmd().ReadWord(0x02230000);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, ToRoom(kBob, tag));
      // Later packets must name him too, and commands are not taken.
      ASSERT_TRUE(extra.Send(ToRoom(kDave, 0x40)));
      ASSERT_TRUE(extra.Send(Pkt(0x02210600).U32(0).U32(1).U32(kDave)));
      ASSERT_TRUE(extra.Send(ToRoom(kBob, 0x41)));
      auto next = dave.cmd().ReadWord(0x02230000);
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(*next, ToRoom(kBob, 0x41));
      EXPECT_TRUE(log.Contains("relay naming another sender than user[1002] dropped"));
      EXPECT_TRUE(server.GroupMembers(kLobby, 0, kBob).empty());
    } else {
      EXPECT_TRUE(extra.ClosedByPeer());
      EXPECT_TRUE(log.Contains("proof of a member's place"));
    }
  }
  // Nothing of the refused connections reached Dave: Bob's marker on his
  // command connection is the next relay he sees.
  ASSERT_TRUE(bob.cmd().Send(ToRoom(kBob, 0x50)));
  auto marker = dave.cmd().ReadWord(0x02230000);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(*marker, ToRoom(kBob, 0x50));
  server.Stop();
}

// Sends keep-alive `tag` from `from` and reads up to its echo: the number
// of answers that came before it (a probe's 'B', sealed or not), or -1
// when the echo did not come.  The server handles one socket's datagrams
// in order, so an answer to anything sent before the keep-alive comes
// before its echo.
int AnswersBeforeEcho(RawUdp& from, uint16_t port, uint8_t tag) {
  const Bytes keep_alive = {'C', 'C', 0, 0, tag};
  from.SendTo(port, keep_alive);
  Bytes echo = keep_alive;
  echo[0] = 'D';
  int answers = 0;
  for (;;) {
    auto got = from.Read(10000);
    if (!got) return -1;
    if (*got == echo) return answers;
    ++answers;
  }
}

// Every member is told every other member's data port, so a port named in
// a probe proves nothing: only a probe sent from that port on the member's
// login host binds his UDP address.  Another socket on his host that claims
// his announced port is not answered, before or after his own probe; his
// own probe binds him even after such a claim came first; and his relays
// are the only ones that go out as his.
TEST(MeetingServerUdpBinding, OnlyTheDeclaredSocketBindsTheAddress) {
  struct Row {
    const char* name;
    bool claim_before;
    bool own_probe;
    bool claim_after;
  };
  const Row rows[] = {
      {"his announced port claimed from another socket", true, false, false},
      {"the race: a claim first, then his own probe", true, true, false},
      {"his announced port claimed once he is bound", false, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
    const uint16_t port = server.RoomPort(0);
    ZvRawRoomMember bob(kBob, "bob", "bob123");
    ZvRawRoomMember dave(kDave, "dave", "dave123");
    ASSERT_TRUE(bob.Enter(server.MasterPort(), port, kLobby));
    ASSERT_TRUE(dave.Enter(server.MasterPort(), port, kLobby));
    ASSERT_TRUE(dave.ProbeUdp(port));
    RawUdp claimer;  // on bob's host, not his data socket
    uint8_t tag = 0;
    const auto claim = [&] {
      log.Clear();
      claimer.SendTo(port, ZvUdpProbe(kBob, bob.udp().Port()));
      EXPECT_EQ(AnswersBeforeEcho(claimer, port, ++tag), 0);
      EXPECT_TRUE(log.Contains("udp probe naming user[" + std::to_string(kBob) + "] from 127.0.0.1:" +
                               std::to_string(claimer.Port()) + " refused: not sent from the data port it names"));
    };
    if (r.claim_before) claim();
    if (r.own_probe) {
      ASSERT_TRUE(bob.ProbeUdp(port));
    }
    if (r.claim_after) claim();

    // A relay naming bob from the claimer goes nowhere; bob's own, sent
    // after it, is the first that dave gets by UDP.
    claimer.SendTo(port, SingleFrame(ToRoom(kBob, 1)));
    EXPECT_EQ(AnswersBeforeEcho(claimer, port, ++tag), 0);
    if (r.own_probe) {
      bob.SendUdp(port, SingleFrame(ToRoom(kBob, 2)));
      auto first = dave.ReadUdpWord(0x02230000);
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(*first, ToRoom(kBob, 2));
      // Dave's relays reach bob's own socket, none the claimer.
      dave.SendUdp(port, SingleFrame(ToRoom(kDave, 3)));
      auto got = bob.ReadUdpWord(0x02230000);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, ToRoom(kDave, 3));
      EXPECT_EQ(AnswersBeforeEcho(claimer, port, ++tag), 0);
      EXPECT_FALSE(claimer.Read(0).has_value());
    } else {
      EXPECT_FALSE(server.InjectPacket(kBob, Pkt(0x02311200).U32(0).b, ZVServerTransport::kUdp));
    }
    server.Stop();
  }
}

// A bounded sweep of data-port claims from one socket on the member's host,
// his announced port among them, binds nothing: not one claim is answered,
// his address stays unknown, and his own probe binds it afterwards.
TEST(MeetingServerUdpBinding, ASweepOfPortClaimsBindsNothing) {
  ZvLogCapture log;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  const uint16_t port = server.RoomPort(0);
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ASSERT_TRUE(bob.Enter(server.MasterPort(), port, kLobby));
  RawUdp sweeper;
  uint8_t tag = 0;
  const uint16_t announced = bob.udp().Port();
  // His announced port claimed from another socket first: the log names
  // the reason while it still writes each refusal (a sweep's refusals are
  // logged at a bounded rate, the rest counted).
  sweeper.SendTo(port, ZvUdpProbe(kBob, announced));
  ASSERT_EQ(AnswersBeforeEcho(sweeper, port, ++tag), 0);
  EXPECT_TRUE(log.Contains("from 127.0.0.1:" + std::to_string(sweeper.Port()) +
                           " refused: not sent from the data port it names"));
  // 1,024 claims in batches that the server's receive buffer holds whole.
  constexpr int kClaims = 1024;
  constexpr int kBatch = 64;
  const int first = std::clamp(static_cast<int>(announced) - kClaims / 2, 1, 65536 - kClaims);
  int answers = 0;
  for (int at = first; at < first + kClaims; at += kBatch) {
    for (int claimed = at; claimed < at + kBatch; ++claimed) {
      sweeper.SendTo(port, ZvUdpProbe(kBob, static_cast<uint16_t>(claimed)));
    }
    const int got = AnswersBeforeEcho(sweeper, port, ++tag);
    ASSERT_GE(got, 0) << "claims from " << at;
    answers += got;
  }
  EXPECT_EQ(answers, 0);
  EXPECT_FALSE(server.InjectPacket(kBob, Pkt(0x02311200).U32(0).b, ZVServerTransport::kUdp));
  ASSERT_TRUE(bob.ProbeUdp(port));
  EXPECT_TRUE(server.InjectPacket(kBob, Pkt(0x02311200).U32(0).b, ZVServerTransport::kUdp));
  server.Stop();
}

// A reliable-UDP data message: 'U', kind ('D' first sending, 'M' resend),
// mode 2 (receipts wanted), the 64-bit id, the packer frame.
Bytes Reliable(char kind, uint64_t id, const Bytes& packet) {
  Bytes b = {'U', static_cast<uint8_t>(kind), 2};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(id >> (8 * i)));
  const Bytes frame = SingleFrame(packet);
  b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

TEST(MeetingServerReliableUdp, ResendsAreAnsweredButRelayedOnce) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ZvRawRoomMember dave(kDave, "dave", "dave123");
  for (ZvRawRoomMember* m : {&bob, &dave}) {
    ASSERT_TRUE(m->Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    ASSERT_TRUE(m->ProbeUdp(server.RoomPort(0)));
  }
  struct Row {
    const char* name;
    char kind;
    uint64_t id;
    uint8_t tag;
  };
  // The resend of id 7 comes after its first copy; id 9's first copy was
  // lost, so its resend is the first arrival.
  const Row rows[] = {
      {"first sending", 'D', 7, 1},
      {"resend after the first copy", 'M', 7, 1},
      {"next sending", 'D', 8, 2},
      {"resend of a lost first copy", 'M', 9, 3},
  };
  for (const Row& r : rows) bob.SendUdp(server.RoomPort(0), Reliable(r.kind, r.id, ToRoom(kBob, r.tag)));

  std::vector<uint8_t> tags;
  while (tags.size() < 3) {
    auto got = dave.ReadUdpWord(0x02230000);
    ASSERT_TRUE(got.has_value()) << tags.size() << " relays";
    tags.push_back(got->back());
  }
  EXPECT_EQ(tags, (std::vector<uint8_t>{1, 2, 3}));
  // Every datagram is answered, twice, the resends included.
  std::map<uint64_t, int> receipts;
  int total = 0;
  while (total < 8) {
    auto answer = bob.ReadUdp(5000);
    ASSERT_TRUE(answer.has_value()) << total << " receipts";
    if (answer->size() == 14 && (*answer)[0] == 'U' && (*answer)[1] == 'R' && LE32(*answer, 2) == 1) {
      ++receipts[LE32(*answer, 6) | static_cast<uint64_t>(LE32(*answer, 10)) << 32];
      ++total;
    }
  }
  EXPECT_EQ(receipts, (std::map<uint64_t, int>{{7, 4}, {8, 2}, {9, 2}}));
  // A marker sent after all of them: nothing more came before it.
  bob.SendUdp(server.RoomPort(0), Reliable('D', 10, ToRoom(kBob, 4)));
  auto marker = dave.ReadUdpWord(0x02230000);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->back(), 4);
  server.Stop();
}

}  // namespace
