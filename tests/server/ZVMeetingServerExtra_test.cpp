// The members' extra data connections at the local meeting server: a new
// room-server connection that opens with the data link's heartbeat naming
// a member in a room and carrying the proof of his place, from his own
// address, carries his relays; one from another address, without the
// proof, opened by a relay (whose ids prove nothing), or naming a member in
// no room, is closed and relays nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kDave = 1004;
constexpr uint32_t kLobby = 101;
constexpr uint32_t kUserRelay = 0x02120000;

class ExtraConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{})); }

  // Master login, room request, room login: the command connection.
  std::unique_ptr<RawTcp> Enter(uint32_t uid, const std::string& name, const std::string& password) {
    auto m = std::make_unique<RawTcp>();
    EXPECT_TRUE(m->Connect(server_.MasterPort()));
    m->Send(ZvMasterLogin(name, 0, ZvMd5Block(password)));
    EXPECT_TRUE(m->ReadWord(0x02318300).has_value());
    m->Send(ZvRoomRequest(uid, kLobby));
    EXPECT_TRUE(m->ReadWord(0x02318800).has_value());
    auto c = std::make_unique<RawTcp>();
    EXPECT_TRUE(c->Connect(server_.RoomPort(0)));
    c->Send(ZvRoomLogin(uid, kLobby, name));
    auto ack = c->ReadWord(0x02310400);
    EXPECT_TRUE(ack.has_value()) << name;
    if (ack) proofs_[uid] = ZvPlaceProof(*ack);
    masters_.push_back(std::move(m));
    return c;
  }
  // The heartbeat that opens an extra connection of the member.
  Bytes Opening(uint32_t uid) { return ZvProofPacket(0x02211101, uid, proofs_[uid]); }
  // A connection to the room server from a loopback address of choice.
  std::unique_ptr<RawTcp> From(const char* source) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_.RoomPort(0));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto c = std::make_unique<RawTcp>();
    c->Adopt(fd);
    return c;
  }
  // A relayed command from one member to another, told apart by a tag.
  static Bytes ToUser(uint32_t from, uint32_t to, uint32_t tag) {
    return Pkt(kUserRelay).U32(to).U32(from).U32(0x02340F04).U32(from).U32(tag).b;
  }
  // The tag of the next relay that reaches the member, or 0.
  static uint32_t NextTag(RawTcp& member) {
    auto got = member.ReadWord(kUserRelay);
    return got && got->size() >= 24 ? ZVByteReader::U32At(got->data(), got->size(), 20) : 0;
  }

  ZVMeetingServer server_;
  std::vector<std::unique_ptr<RawTcp>> masters_;
  std::map<uint32_t, uint64_t> proofs_;
};

TEST_F(ExtraConnectionTest, CarriesTheRelaysOfItsMember) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  uint32_t tag = 10;
  for (int i = 0; i < 2; ++i) {
    auto extra = From("127.0.0.1");
    ASSERT_TRUE(extra->Send(Opening(kAlice)));
    ASSERT_TRUE(extra->Send(ToUser(kAlice, kBob, ++tag)));
    EXPECT_EQ(NextTag(*bob), tag);
  }
  // Alice's command connection still carries hers.
  ASSERT_TRUE(alice->Send(ToUser(kAlice, kBob, 99)));
  EXPECT_EQ(NextTag(*bob), 99u);
}

TEST_F(ExtraConnectionTest, AStrangerIsClosed) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  struct Row {
    const char* name;
    const char* source;
    uint32_t sender;
    Bytes opening;  // sent before the relay; none: the relay opens it
  };
  const Row rows[] = {
      {"her proof, from another address", "127.0.0.2", kAlice, Opening(kAlice)},
      {"a user in no room", "127.0.0.1", kDave, ZvProofPacket(0x02211101, kDave, proofs_[kAlice])},
      {"her address, opened by a relay naming her", "127.0.0.1", kAlice, {}},
      {"her address, a heartbeat without her proof", "127.0.0.1", kAlice, ZvProofPacket(0x02211101, kAlice, 0)},
  };
  uint32_t tag = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto extra = From(r.source);
    if (!r.opening.empty()) {
      ASSERT_TRUE(extra->Send(r.opening));
    }
    ASSERT_TRUE(extra->Send(ToUser(r.sender, kBob, 1000 + ++tag)));
    EXPECT_TRUE(extra->ClosedByPeer());
    // What reaches Bob next is Alice's own relay, not the stranger's.
    ASSERT_TRUE(alice->Send(ToUser(kAlice, kBob, tag)));
    EXPECT_EQ(NextTag(*bob), tag);
  }
}

}  // namespace
