// The meeting server driven by hand-built packets over loopback.
#include "server/ZVMeetingServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "ZvDescriptorCeiling.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"

namespace {

constexpr uint32_t kAlice = 1001;  // chair
constexpr uint32_t kBob = 1002;    // attendee
constexpr uint32_t kCarol = 1003;  // assistant chair
constexpr uint32_t kLobby = 101;
constexpr uint32_t kBoard = 102;

// The demo fixture's login key (fixture data shared with the server).
const std::string kLoginKey = "zvdemokey";

Bytes DesBlock(const std::string& password) {
  uint8_t plain[32] = {};
  memcpy(plain, password.data(), password.size());
  Bytes block(32);
  ZVDES_Crypt(block.data(), plain, 32, kLoginKey.data(), kLoginKey.size(), 0);
  return block;
}

class MeetingServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{})); }

  // Master login with the MD5 form; the connection stays open.
  std::unique_ptr<RawTcp> Master(const std::string& name, const std::string& password) {
    auto m = std::make_unique<RawTcp>();
    EXPECT_TRUE(m->Connect(server_.MasterPort()));
    m->Send(ZvMasterLogin(name, 0, ZvMd5Block(password)));
    auto ack = m->ReadWord(0x02318300);
    EXPECT_TRUE(ack.has_value());
    if (ack) {
      EXPECT_EQ((*ack)[4], 0) << name;
    }
    return m;
  }

  // Master login, room request, room login: the command connection.
  // udp_port: the data socket the room login declares.
  std::unique_ptr<RawTcp> Enter(uint32_t uid, const std::string& name, const std::string& password,
                                uint32_t room = kLobby, uint16_t udp_port = 5000) {
    auto m = Master(name, password);
    m->Send(ZvRoomRequest(uid, room));
    EXPECT_TRUE(m->ReadWord(0x02318800).has_value());
    auto c = std::make_unique<RawTcp>();
    EXPECT_TRUE(c->Connect(server_.RoomPort(0)));
    c->Send(ZvRoomLogin(uid, room, name, udp_port));
    auto ack = c->ReadWord(0x02310400);
    EXPECT_TRUE(ack.has_value()) << name;
    if (ack) proofs_[uid] = ZvPlaceProof(*ack);
    masters_.push_back(std::move(m));
    return c;
  }

  // The re-attach request of the member's client: his id and the proof of
  // his last room login's place.
  Bytes Reattach(uint32_t uid) { return ZvProofPacket(0x02315200, uid, proofs_[uid]); }
  // The binding of his data connection, with the same proof.
  Bytes OpenData(uint32_t uid) { return ZvProofPacket(0x02311E00, uid, proofs_[uid]); }

  ZVMeetingServer server_;
  std::vector<std::unique_ptr<RawTcp>> masters_;
  std::map<uint32_t, uint64_t> proofs_;
};

TEST_F(MeetingServerTest, MasterLoginJudgesBothPasswordForms) {
  struct Row {
    const char* name;
    std::string user;
    uint8_t mode;
    Bytes block;
    bool utf8;
    uint8_t result;
  };
  const Row rows[] = {
      {"MD5 form, right password", "alice", 0, ZvMd5Block("alice123"), true, 0},
      {"MD5 form, name in other case", "ALICE", 0, ZvMd5Block("alice123"), true, 0},
      {"MD5 form, wrong password", "alice", 0, ZvMd5Block("alice124"), true, kZVSrvLoginBadPassword},
      {"DES form, right password", "bob", 1, DesBlock("bob123"), true, 0},
      {"DES form, wrong password", "bob", 1, DesBlock("bob12"), true, kZVSrvLoginBadPassword},
      {"DES form, 32-byte names", "bob", 1, DesBlock("bob123"), false, 0},
      {"unknown user", "zed", 0, ZvMd5Block("x"), true, kZVSrvLoginUnknownUser},
      {"stored block mode", "bob", 2, DesBlock("bob123"), true, kZVSrvLoginBadPassword},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RawTcp m;
    ASSERT_TRUE(m.Connect(server_.MasterPort()));
    m.Send(ZvMasterLogin(r.user, r.mode, r.block, r.utf8));
    auto ack = m.Read();
    ASSERT_TRUE(ack.has_value());
    // Word 0x02318300, result, update size, link interval.
    ASSERT_GE(ack->size(), 25u);
    EXPECT_EQ(Bytes(ack->begin(), ack->begin() + 5), (Bytes{0x00, 0x83, 0x31, 0x02, r.result}));
    EXPECT_EQ(LE32(*ack, 9), 20000u);
    if (r.result != 0) continue;
    // The own user record, fixed names of the login's width.
    const int width = r.utf8 ? 128 : 32;
    const uint32_t record_length = LE32(*ack, 21);
    EXPECT_EQ(record_length, 4u + 2 * width + kZVUserWireTail);
    ZV_USERINFO user{};
    size_t pos = 25;
    ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(ack->data(), ack->size(), &pos, &user, width, true, r.utf8));
    EXPECT_EQ(user.dwUserID, r.user == "bob" ? kBob : kAlice);
    // Outside address 127.0.0.1, one file-server record size, no servers,
    // update value 0, empty update address, the DB-call address.
    EXPECT_EQ(LE32(*ack, pos), 0x0100007Fu);
    EXPECT_EQ(LE32(*ack, pos + 8), 106u);
    EXPECT_EQ(LE32(*ack, pos + 12), 0u);
    EXPECT_EQ(LE32(*ack, pos + 20), 0u);
    const uint32_t d = LE32(*ack, pos + 25);
    EXPECT_EQ(std::string(ack->begin() + pos + 29, ack->begin() + pos + 29 + d), "http://CONST_SERVER/dbcall");
  }
}

TEST_F(MeetingServerTest, LoginSwitchesForceAResultOrSilence) {
  server_.SetLoginResult(40);
  {
    RawTcp m;
    ASSERT_TRUE(m.Connect(server_.MasterPort()));
    m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
    auto ack = m.Read();
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ((*ack)[4], 40);
  }
  server_.SetLoginResult(-1);
  server_.SetSilentMasterLogin(true);
  RawTcp m;
  ASSERT_TRUE(m.Connect(server_.MasterPort()));
  m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  EXPECT_FALSE(m.Read(300).has_value());
}

TEST_F(MeetingServerTest, RoomListCarriesBothRoomsWithEncipheredPassword) {
  auto m = Master("alice", "alice123");
  m->Send(ZvRoomListRequest(kAlice));
  auto list = m->ReadWord(0x02318600);
  ASSERT_TRUE(list.has_value());
  const uint32_t size = LE32(*list, 4);
  EXPECT_EQ(size, 128u + 861u);
  ASSERT_EQ(LE32(*list, 8), 2u);
  ASSERT_EQ(list->size(), 12u + 2 * size);
  ZV_SROOM rooms[2] = {};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(SZVProtocolAM_ReadRoomRecord(&rooms[i], list->data() + 12 + i * size, size, 128, true),
              static_cast<int>(size));
  }
  EXPECT_EQ(rooms[0].dwRoomID, kLobby);
  EXPECT_STREQ(rooms[0].szRoomName, "Lobby");
  EXPECT_EQ(rooms[0].nValueK, 0);
  EXPECT_EQ(rooms[0].nUserType, 1);
  EXPECT_EQ(rooms[1].dwRoomID, kBoard);
  EXPECT_NE(rooms[1].nValueK, 0);
  char plain[33] = {};
  ASSERT_EQ(ZVDES_Crypt(plain, rooms[1].szPassword, 32, "zvdemoroomkey15", 15, 1), 1);
  EXPECT_STREQ(plain, "board");
}

TEST_F(MeetingServerTest, RoomRequestAssignsTheRoomServer) {
  auto m = Master("alice", "alice123");
  m->Send(ZvRoomRequest(kAlice, kLobby));
  auto ack = m->ReadWord(0x02318800);
  ASSERT_TRUE(ack.has_value());
  const uint16_t port = server_.RoomPort(0);
  const Bytes golden = {0x00,
                        0x88,
                        0x31,
                        0x02,  // word
                        0x65,
                        0x00,
                        0x00,
                        0x00,  // room 101
                        0x00,  // result
                        0x7F,
                        0x00,
                        0x00,
                        0x01,
                        0x00,
                        0x00,
                        0x00,
                        0x00,  // 127.0.0.1
                        static_cast<uint8_t>(port >> 8),
                        static_cast<uint8_t>(port)};  // network order
  ASSERT_GE(ack->size(), golden.size() + 24 + 12);
  EXPECT_EQ(Bytes(ack->begin(), ack->begin() + golden.size()), golden);

  m->Send(ZvRoomRequest(kAlice, 999));
  auto refused = m->ReadWord(0x02318800);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)[8], kZVSrvRoomUnknown);
}

TEST_F(MeetingServerTest, RoomLoginNeedsTheMastersAssignment) {
  auto m = Master("bob", "bob123");
  m->Send(ZvRoomRequest(kBob, kLobby));
  ASSERT_TRUE(m->ReadWord(0x02318800).has_value());
  struct Row {
    const char* name;
    uint32_t uid;
    uint32_t room;
    uint8_t result;
  };
  const Row rows[] = {
      {"room not assigned", kBob, kBoard, kZVSrvRoomNotAssigned},
      {"user not logged in at the master", kCarol, kLobby, kZVSrvRoomNotLoggedIn},
      {"assigned room", kBob, kLobby, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RawTcp c;
    ASSERT_TRUE(c.Connect(server_.RoomPort(0)));
    c.Send(ZvRoomLogin(r.uid, r.room, "bob"));
    auto ack = c.ReadWord(0x02310400 | r.result);
    ASSERT_TRUE(ack.has_value());
    // An accepted login also gives the proof of the place and asks for
    // sealed datagrams.
    ASSERT_EQ(ack->size(), r.result == 0 ? 32u : 20u);
    EXPECT_EQ(LE32(*ack, 4), r.room);
    if (r.result == 0) {
      const uint16_t port = server_.RoomPort(0);
      EXPECT_EQ((*ack)[8], port >> 8);
      EXPECT_EQ((*ack)[9], port & 0xFF);
      EXPECT_EQ(LE16(*ack, 10), LE16(*ack, 8));
      EXPECT_EQ(LE32(*ack, 12), 0x0100007Fu);
      EXPECT_NE(ZvPlaceProof(*ack), 0u);
      EXPECT_EQ(LE32(*ack, 28), 1u);
    } else {
      EXPECT_TRUE(c.ClosedByPeer());
    }
  }
  EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kBob}));
}

TEST_F(MeetingServerTest, UserListInTwoStepsAndEntryNotices) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  // Alice hears of Bob's entry with his record.
  auto in = alice->ReadWord(0x02310300);
  ASSERT_TRUE(in.has_value());
  ZV_USERINFO rec{};
  size_t pos = 4;
  ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(in->data(), in->size(), &pos, &rec, 128, true, true));
  EXPECT_EQ(rec.dwUserID, kBob);

  // Step 1: the ids.
  bob->Send(Pkt(0x02310C01).U32(kBob).U32(kLobby));
  auto ids = bob->ReadWord(0x02310D01);
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(ids->size(), 4u + 28u);
  EXPECT_EQ(LE32(*ids, 8), 1u);  // mode
  EXPECT_EQ(LE32(*ids, 20), 2u);
  EXPECT_EQ(LE32(*ids, 24), kAlice);
  EXPECT_EQ(LE32(*ids, 28), kBob);

  // Step 2: the records, compact (mode 3) and fixed (mode 2).
  struct Row {
    const char* name;
    uint8_t mode;
    bool fixed;
  };
  for (const Row& r : {Row{"compact names", 3, false}, Row{"fixed names", 2, true}}) {
    SCOPED_TRACE(r.name);
    bob->Send(Pkt(0x02310C00u | r.mode).U32(kBob).U32(kLobby).U32(0xABCD0001).U32(2).U32(kAlice).U32(kBob));
    auto recs = bob->ReadWord(0x02310D00u | r.mode);
    ASSERT_TRUE(recs.has_value());
    EXPECT_EQ(LE32(*recs, 8), r.mode);
    EXPECT_EQ(LE32(*recs, 12), 0xABCD0001u);  // stamp echoed
    EXPECT_EQ(LE32(*recs, 16), r.mode);       // encoding
    const uint32_t size = LE32(*recs, 20);
    ASSERT_EQ(LE32(*recs, 24), 2u);
    size_t at = 28;
    for (uint32_t want : {kAlice, kBob}) {
      ZV_USERINFO u{};
      const size_t start = at;
      ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(recs->data(), recs->size(), &at, &u, 128, r.fixed, true));
      EXPECT_EQ(u.dwUserID, want);
      if (r.fixed) {
        EXPECT_EQ(at - start, size);
      }
    }
    EXPECT_EQ(at, recs->size());
  }

  // Leaving: Alice hears of it.
  bob->Send(Pkt(0x02310200).U32(kBob));
  auto out = alice->ReadWord(0x02310500);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(LE32(*out, 4), kBob);
}

// A member shows in the room under the nickname his room login carries
// (a guest's display name among them); an empty one keeps his record's.
TEST_F(MeetingServerTest, TheRoomShowsTheNicknameOfTheRoomLogin) {
  auto alice = Enter(kAlice, "alice", "alice123");
  struct Row {
    const char* name;
    const char* sent;
    std::string shown;
  };
  const Row rows[] = {
      {"a nickname", "Bobby B", "Bobby B"},
      {"no nickname: the demo fixture's", "", "Bob"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto m = Master("bob", "bob123");
    m->Send(ZvRoomRequest(kBob, kLobby));
    ASSERT_TRUE(m->ReadWord(0x02318800).has_value());
    RawTcp bob;
    ASSERT_TRUE(bob.Connect(server_.RoomPort(0)));
    bob.Send(ZvRoomLogin(kBob, kLobby, "bob", 5000, r.sent));
    ASSERT_TRUE(bob.ReadWord(0x02310400).has_value());
    auto in = alice->ReadWord(0x02310300);
    ASSERT_TRUE(in.has_value());
    ZV_USERINFO rec{};
    size_t pos = 4;
    ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(in->data(), in->size(), &pos, &rec, 128, true, true));
    EXPECT_EQ(rec.dwUserID, kBob);
    EXPECT_EQ(std::string(rec.szNickName), r.shown);
    // His user list record says the same.
    bob.Send(Pkt(0x02310C02).U32(kBob).U32(kLobby).U32(1).U32(1).U32(kBob));
    auto recs = bob.ReadWord(0x02310D02);
    ASSERT_TRUE(recs.has_value());
    ASSERT_EQ(LE32(*recs, 24), 1u);
    ZV_USERINFO listed{};
    size_t at = 28;
    ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(recs->data(), recs->size(), &at, &listed, 128, true, true));
    EXPECT_EQ(std::string(listed.szNickName), r.shown);
    bob.Send(Pkt(0x02310200).U32(kBob));
    ASSERT_TRUE(alice->ReadWord(0x02310500).has_value());
  }
}

TEST_F(MeetingServerTest, UserListSwitchesDropAndStaleStamp) {
  auto bob = Enter(kBob, "bob", "bob123");
  server_.DropUserListAnswer(1);
  bob->Send(Pkt(0x02310C01).U32(kBob).U32(kLobby));
  EXPECT_FALSE(bob->ReadWord(0x02310D01, 300).has_value());
  bob->Send(Pkt(0x02310C01).U32(kBob).U32(kLobby));
  EXPECT_TRUE(bob->ReadWord(0x02310D01).has_value());
  server_.SetStaleStamp(true);
  bob->Send(Pkt(0x02310C03).U32(kBob).U32(kLobby).U32(77).U32(1).U32(kBob));
  auto recs = bob->ReadWord(0x02310D03);
  ASSERT_TRUE(recs.has_value());
  EXPECT_NE(LE32(*recs, 12), 77u);
}

TEST_F(MeetingServerTest, PhantomMembersAndHeldUserLists) {
  auto bob = Enter(kBob, "bob", "bob123");
  server_.AddPhantomMember(kLobby, 5000, "ghost", 1);
  auto in = bob->ReadWord(0x02310300);
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(LE32(*in, 4), 5000u);
  EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kBob, 5000}));

  // Records of a phantom come like any member's; held answers wait.
  server_.SetHoldUserListAnswers(true);
  bob->Send(Pkt(0x02310C03).U32(kBob).U32(kLobby).U32(9).U32(1).U32(5000));
  EXPECT_FALSE(bob->ReadWord(0x02310D03, 300).has_value());
  EXPECT_EQ(server_.HeldUserListAnswers(), 1);
  server_.SetHoldUserListAnswers(false);
  auto recs = bob->ReadWord(0x02310D03);
  ASSERT_TRUE(recs.has_value());
  ASSERT_EQ(LE32(*recs, 24), 1u);
  ZV_USERINFO u{};
  size_t at = 28;
  ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(recs->data(), recs->size(), &at, &u, 128, false, true));
  EXPECT_EQ(u.dwUserID, 5000u);
  EXPECT_STREQ(u.szUserName, "ghost");
  EXPECT_EQ(u.nUserType, 1);

  server_.RemovePhantomMember(5000);
  auto out = bob->ReadWord(0x02310500);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(LE32(*out, 4), 5000u);
  EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kBob}));
  // A member with a connection is not removed as a phantom.
  server_.RemovePhantomMember(kBob);
  EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kBob}));
}

TEST_F(MeetingServerTest, RelaysReachTheirTargetsOnlyFromTheirOwnSender) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  auto carol = Enter(kCarol, "carol", "carol123");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());  // bob in
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());  // carol in
  ASSERT_TRUE(bob->ReadWord(0x02310300).has_value());    // carol in

  // A chat text from Alice to Bob: user relay, inner word 0x02143100.
  const Bytes chat =
      Pkt(0x00020000 | 0x02100000).U32(kBob).U32(kAlice).U32(0x02143100).U32(kAlice).U32(0).U8(0).U32(3).Raw("hi", 3).b;
  alice->Send(chat);
  auto got = bob->ReadWord(0x02120000);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, chat);

  // The same with a forged sender id goes nowhere.
  const Bytes forged = Pkt(0x02120000).U32(kBob).U32(kCarol).U32(0x02143100).U32(kCarol).U32(0).b;
  alice->Send(forged);
  EXPECT_FALSE(bob->ReadWord(0x02120000, 300).has_value());

  // A group relay to the whole room reaches Bob and Carol, not Alice.
  const Bytes room = Pkt(0x02230000).U32(0xFFFFFFFD).U32(kAlice).U32(0x02342B00).U32(kAlice).U8(23).U8(2).b;
  alice->Send(room);
  for (RawTcp* peer : {bob.get(), carol.get()}) {
    auto r = peer->ReadWord(0x02230000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, room);
  }
  EXPECT_FALSE(alice->ReadWord(0x02230000, 200).has_value());

  // A relay group with Carol alone.
  alice->Send(Pkt(0x02210600).U32(7).U32(1).U32(kCarol));
  const Bytes to_group = Pkt(0x02230000).U32(7).U32(kAlice).U32(0x02342B00).U32(kAlice).U8(1).U8(1).b;
  alice->Send(to_group);
  auto g = carol->ReadWord(0x02230000);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(*g, to_group);
  EXPECT_FALSE(bob->ReadWord(0x02230000, 300).has_value());
}

TEST_F(MeetingServerTest, KickOutObeyedOnlyFromAChairOrAssistant) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());

  // Bob, an attendee, asks to kick Alice out: refused.
  bob->Send(Pkt(0x02311801).U32(0).U32(1).U32(kAlice));
  EXPECT_FALSE(alice->ReadWord(0x02311800, 300).has_value());
  EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));

  // Alice, the chair, kicks Bob out.
  alice->Send(Pkt(0x02311801).U32(60).U32(1).U32(kBob));
  auto kicked = bob->ReadWord(0x02311800);
  ASSERT_TRUE(kicked.has_value());
  EXPECT_EQ(LE32(*kicked, 4), 60u);
  EXPECT_TRUE(bob->ClosedByPeer());
  auto out = alice->ReadWord(0x02310500);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(LE32(*out, 4), kBob);
  EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice}));
}

// A second client of Alice's account enters the room: it takes her place
// once.  The first client is told why (signed in elsewhere) and closed; its
// re-attach, whether it was connected at the takeover or already cut off,
// is answered the same way and takes nothing back.  Bob keeps hearing
// Alice's new client, and she him.
TEST_F(MeetingServerTest, ASecondSignInTakesThePlaceOnceAndTellsTheFirst) {
  enum class First { kConnected, kCutOff };
  struct Row {
    const char* name;
    First first;
  };
  const Row rows[] = {
      {"first client connected at the takeover", First::kConnected},
      {"first client cut off and re-attaching after it", First::kCutOff},
  };
  auto bob = Enter(kBob, "bob", "bob123");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto first = Enter(kAlice, "alice", "alice123");
    const uint64_t first_proof = proofs_[kAlice];
    ASSERT_TRUE(bob->ReadWord(0x02310300).has_value());
    if (r.first == First::kCutOff) {
      server_.CloseCommandConnection(kAlice);
      EXPECT_TRUE(first->ClosedByPeer());
    }
    auto second = Enter(kAlice, "alice", "alice123", kLobby, 5002);
    if (r.first == First::kConnected) {
      auto told = first->ReadWord(0x0231180F);
      ASSERT_TRUE(told.has_value());
      EXPECT_EQ(LE32(*told, 4), kZVKickoutSignedInElsewhere);
      EXPECT_TRUE(first->ClosedByPeer());
    }
    // The first client's re-attach (one that missed the notice, or was cut
    // off before): told again, and closed.
    for (int i = 0; i < 3; ++i) {
      RawTcp again;
      ASSERT_TRUE(again.Connect(server_.RoomPort(0)));
      again.Send(ZvProofPacket(0x02315200, kAlice, first_proof));
      auto told = again.ReadWord(0x0231180F);
      ASSERT_TRUE(told.has_value());
      EXPECT_EQ(LE32(*told, 4), kZVKickoutSignedInElsewhere);
      EXPECT_FALSE(again.ReadWord(0x02315201, 200).has_value());
      EXPECT_TRUE(again.ClosedByPeer());
    }
    EXPECT_EQ(server_.Reattaches(kAlice), 0);
    EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));
    // The place is the second client's.
    const Bytes to_alice = Pkt(0x02120000).U32(kAlice).U32(kBob).U32(0x02340F04).U32(kBob).U32(0).b;
    bob->Send(to_alice);
    EXPECT_EQ(second->ReadWord(0x02120000), to_alice);
    const Bytes to_bob = Pkt(0x02120000).U32(kBob).U32(kAlice).U32(0x02340F04).U32(kAlice).U32(0).b;
    second->Send(to_bob);
    EXPECT_EQ(bob->ReadWord(0x02120000), to_bob);
    // She leaves; the next row starts over.
    second->Send(Pkt(0x02310200).U32(kAlice));
    ASSERT_TRUE(ZvWaitUntil([&] { return server_.RoomMembers(kLobby) == std::vector<uint32_t>{kBob}; }));
  }
}

TEST_F(MeetingServerTest, StatusBitsRoomStatusAndNicknameAreShared) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());

  const Bytes status = Pkt(0x02311400).U32(0x100000).U8(1).U32(1).U32(kAlice).b;
  alice->Send(status);
  auto fwd = bob->ReadWord(0x02311400);
  ASSERT_TRUE(fwd.has_value());
  EXPECT_EQ(*fwd, status);
  EXPECT_TRUE(server_.UserStatus(kAlice) & 0x100000);

  alice->Send(Pkt(0x02311C01).U32(kLobby).U32(kAlice).U32(0).U32(0x80000010).U8(0).U32(0));
  auto room = bob->ReadWord(0x02311C00);
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(LE32(*room, 16), 0x80000010u);
  EXPECT_EQ(server_.RoomStatus(kLobby), 0x80000010u);

  bob->Send(Pkt(0x02313200).U32(kLobby).U32(kBob).Text("Bobby", 32));
  auto nick = alice->ReadWord(0x02313200);
  ASSERT_TRUE(nick.has_value());
  EXPECT_EQ(nick->size(), 44u);
  EXPECT_EQ(server_.UserNick(kBob), "Bobby");
}

TEST_F(MeetingServerTest, LinkDetectionComesWithinTheLinkInterval) {
  server_.SetLinkInterval(200);
  auto alice = Enter(kAlice, "alice", "alice123");
  for (int i = 0; i < 3; ++i) {
    auto link = alice->ReadWord(0x02311200, 400);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->size(), 8u);
  }
  server_.SetSilentLink(true);
  alice->Read(200);  // one may be on its way
  EXPECT_FALSE(alice->ReadWord(0x02311200, 400).has_value());
}

TEST_F(MeetingServerTest, DataConnectionAndReattach) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());

  // Bob's data connection, bound by its first packet, carries relays to him.
  RawTcp data;
  ASSERT_TRUE(data.Connect(server_.RoomPort(0)));
  data.Send(OpenData(kBob));
  data.Send(Pkt(0x02211101).U32(kBob));  // heartbeat on the data connection
  // The loop may not have accepted the connection yet; relays sent before
  // the binding would still go to Bob's command connection.
  for (int i = 0; i < 1500 && !server_.HasDataConnection(kBob); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(server_.HasDataConnection(kBob));
  const Bytes to_bob = Pkt(0x02120000).U32(kBob).U32(kAlice).U32(0x02340F04).U32(kAlice).U32(0).b;
  alice->Send(to_bob);
  auto got = data.ReadWord(0x02120000);
  ASSERT_TRUE(got.has_value());

  // The server drops Alice's command connection; she re-attaches.
  server_.CloseCommandConnection(kAlice);
  EXPECT_TRUE(alice->ClosedByPeer());
  EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));
  RawTcp again;
  ASSERT_TRUE(again.Connect(server_.RoomPort(0)));
  again.Send(Reattach(kAlice));
  auto res = again.ReadWord(0x02315201);
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->size(), 5u);
  EXPECT_EQ((*res)[4], 1);

  // An unknown user's re-attach is refused.
  RawTcp stranger;
  ASSERT_TRUE(stranger.Connect(server_.RoomPort(0)));
  stranger.Send(Pkt(0x02315200).U32(4242));
  auto no = stranger.ReadWord(0x02315201);
  ASSERT_TRUE(no.has_value());
  EXPECT_EQ((*no)[4], 0);
}

// A data connection and a re-attach name their member by id alone: from
// another host than his room login's they take nothing over.  The data
// connection is closed, the re-attach refused, and the members' own
// connections keep carrying what is meant for them.
TEST_F(MeetingServerTest, ConnectionsFromAnotherHostTakeNoMembersPaths) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());

  RawTcp data;
  ASSERT_TRUE(data.Connect(server_.RoomPort(0), "127.0.0.2"));
  data.Send(OpenData(kBob));
  EXPECT_TRUE(data.ClosedByPeer());
  EXPECT_FALSE(server_.HasDataConnection(kBob));

  RawTcp again;
  ASSERT_TRUE(again.Connect(server_.RoomPort(0), "127.0.0.2"));
  again.Send(Reattach(kAlice));
  auto res = again.ReadWord(0x02315201);
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->size(), 5u);
  EXPECT_EQ((*res)[4], 0);
  EXPECT_EQ(server_.Reattaches(kAlice), 0);

  const Bytes to_bob = Pkt(0x02120000).U32(kBob).U32(kAlice).U32(0x02340F04).U32(kAlice).U32(0).b;
  alice->Send(to_bob);
  EXPECT_EQ(bob->ReadWord(0x02120000), to_bob);
  const Bytes to_alice = Pkt(0x02120000).U32(kAlice).U32(kBob).U32(0x02340F04).U32(kBob).U32(0).b;
  bob->Send(to_alice);
  EXPECT_EQ(alice->ReadWord(0x02120000), to_alice);
}

// The room login carries no secret, so only the master login vouches for
// it: a room login from a host that never logged in at the master takes
// nobody's place.  It is refused and closed with one log line, the member
// it names keeps his command connection, his room and his host, and a
// chair's kick-out sent behind it does nothing.
TEST_F(MeetingServerTest, AnOutsidersRoomLoginTakesNobodysPlace) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());
  struct Row {
    const char* name;
    uint32_t naming;
    const char* naming_name;
    bool kicks_bob_out;
  };
  const Row rows[] = {
      {"naming bob", kBob, "bob", false},
      {"naming alice, the chair, then kicking bob out", kAlice, "alice", true},
  };
  uint32_t tag = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    RawTcp outsider;
    ASSERT_TRUE(outsider.Connect(server_.RoomPort(0), "127.0.0.2"));
    outsider.Send(ZvRoomLogin(r.naming, kLobby, r.naming_name));
    if (r.kicks_bob_out) outsider.Send(Pkt(0x02311801).U32(60).U32(1).U32(kBob));
    auto refused = outsider.ReadWord(0x02310400 | kZVSrvRoomNotLoggedIn);
    if (!refused) {
      ADD_FAILURE() << "the outsider's room login was not refused";
      continue;
    }
    EXPECT_EQ(LE32(*refused, 4), kLobby);
    EXPECT_TRUE(outsider.ClosedByPeer());
    const std::string line =
        "room login of user[" + std::to_string(r.naming) + "] to room[" + std::to_string(kLobby) + "] from 127.0.0.2:";
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1);
    EXPECT_EQ(server_.RoomMembers(kLobby), (std::vector<uint32_t>{kAlice, kBob}));
    // Both members' own connections still carry what is meant for them.
    ++tag;
    const Bytes to_bob = Pkt(0x02120000).U32(kBob).U32(kAlice).U32(0x02340F04).U32(kAlice).U32(tag).b;
    alice->Send(to_bob);
    EXPECT_EQ(bob->ReadWord(0x02120000), to_bob);
    const Bytes to_alice = Pkt(0x02120000).U32(kAlice).U32(kBob).U32(0x02340F04).U32(kBob).U32(tag).b;
    bob->Send(to_alice);
    EXPECT_EQ(alice->ReadWord(0x02120000), to_alice);
    // The outsider's host did not become the member's: his probe naming
    // the member's declared port is not answered.
    RawUdp outsider_udp("127.0.0.2");
    outsider_udp.SendTo(server_.RoomPort(0), ZvUdpProbe(r.naming, 5000));
    outsider_udp.SendTo(server_.RoomPort(0), Bytes{'C', 'C', 0, 0, static_cast<uint8_t>(tag)});
    EXPECT_EQ(outsider_udp.Read(), (Bytes{'D', 'C', 0, 0, static_cast<uint8_t>(tag)}));
  }
}

// A room login is tied to the user's master login: it comes from that
// login's host, while the login is open or, once, within the room
// assignment it made (a master connection lost in between).  Repeated
// after the master login has ended and its assignment was used, or after
// the assignment has expired, it is refused and the member keeps his place.
TEST(MeetingServerRoomLogin, TiedToTheMasterLoginsHostAndTime) {
  enum class Master { kOpen, kGoodbye, kClosed };
  struct Row {
    const char* name;
    const char* from;
    bool entered_before;  // a first room login used the assignment
    Master master;        // the master login when the room login comes
    uint32_t window_ms;
    uint8_t result;
  };
  const Row rows[] = {
      {"master login open", "127.0.0.1", false, Master::kOpen, 10000, 0},
      {"master login open, from another host", "127.0.0.2", false, Master::kOpen, 10000, kZVSrvRoomNotLoggedIn},
      {"master connection lost, assignment unused", "127.0.0.1", false, Master::kClosed, 600000, 0},
      {"master connection lost, assignment expired", "127.0.0.1", false, Master::kClosed, 0, kZVSrvRoomNotLoggedIn},
      {"repeated while the master login is open", "127.0.0.1", true, Master::kOpen, 10000, 0},
      {"replayed after the goodbye to the master", "127.0.0.1", true, Master::kGoodbye, 600000, kZVSrvRoomNotLoggedIn},
      {"replayed after the master connection closed", "127.0.0.1", true, Master::kClosed, 600000,
       kZVSrvRoomNotLoggedIn},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVMeetingServerOptions options;
    options.assignment_window_ms = r.window_ms;
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(options));
    RawTcp master;
    ASSERT_TRUE(master.Connect(server.MasterPort()));
    master.Send(ZvMasterLogin("bob", 0, ZvMd5Block("bob123")));
    ASSERT_TRUE(master.ReadWord(0x02318300).has_value());
    master.Send(ZvRoomRequest(kBob, kLobby));
    ASSERT_TRUE(master.ReadWord(0x02318800).has_value());
    RawTcp first;
    if (r.entered_before) {
      ASSERT_TRUE(first.Connect(server.RoomPort(0)));
      first.Send(ZvRoomLogin(kBob, kLobby, "bob"));
      ASSERT_TRUE(first.ReadWord(0x02310400).has_value());
    }
    if (r.master == Master::kGoodbye) master.Send(Pkt(0x02318900).U32(kBob));
    if (r.master == Master::kClosed) master.Close();
    if (r.master != Master::kOpen) {
      ASSERT_TRUE(ZvWaitUntil([&] { return !server.MasterLoginOpen(kBob); }));
    }

    RawTcp again;
    ASSERT_TRUE(again.Connect(server.RoomPort(0), r.from));
    again.Send(ZvRoomLogin(kBob, kLobby, "bob"));
    auto ack = again.ReadWord(0x02310400 | r.result);
    if (!ack) {
      ADD_FAILURE() << "no room login answer with result " << static_cast<int>(r.result);
      continue;
    }
    EXPECT_EQ(LE32(*ack, 4), kLobby);
    const bool accepted = r.result == 0;
    EXPECT_EQ(server.RoomMembers(kLobby),
              accepted || r.entered_before ? std::vector<uint32_t>{kBob} : std::vector<uint32_t>{});
    if (!accepted) {
      EXPECT_TRUE(again.ClosedByPeer());
    }
    if (r.entered_before) {
      // The first command connection is his still, unless a room login
      // was accepted in its place.
      RawTcp& his = accepted ? again : first;
      const int before = server.Heartbeats(kBob, 0);
      his.Send(Pkt(0x02211100).U32(kBob));
      EXPECT_TRUE(ZvWaitUntil([&] { return server.Heartbeats(kBob, 0) > before; }));
      if (accepted) {
        EXPECT_TRUE(first.ClosedByPeer());
      }
    }
  }
}

// After an accepted re-attach the member hears of the users who came and
// went while he was cut off; the switches refuse, ignore or shut out a
// re-attach.
TEST_F(MeetingServerTest, ReattachBringsTheMemberUpToDateAndItsSwitches) {
  auto alice = Enter(kAlice, "alice", "alice123");
  server_.AddPhantomMember(kLobby, 7001, "early");
  auto early = alice->ReadWord(0x02310300);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(LE32(*early, 4), 7001u);

  server_.CloseCommandConnection(kAlice);
  EXPECT_TRUE(alice->ClosedByPeer());
  server_.AddPhantomMember(kLobby, 7002, "late");
  server_.RemovePhantomMember(7001);

  server_.SetRoomPortsClosed(true);
  RawTcp shut_out;
  EXPECT_FALSE(shut_out.Connect(server_.RoomPort(0)));
  server_.SetRoomPortsClosed(false);

  server_.SetIgnoreReattach(true);
  RawTcp ignored;
  ASSERT_TRUE(ignored.Connect(server_.RoomPort(0)));
  ignored.Send(Reattach(kAlice));
  EXPECT_FALSE(ignored.ReadWord(0x02315201, 500).has_value());
  server_.SetIgnoreReattach(false);

  server_.SetReattachResult(5);
  RawTcp refused;
  ASSERT_TRUE(refused.Connect(server_.RoomPort(0)));
  refused.Send(Reattach(kAlice));
  auto no = refused.ReadWord(0x02315201);
  ASSERT_TRUE(no.has_value());
  EXPECT_EQ((*no)[4], 5);
  EXPECT_TRUE(refused.ClosedByPeer());
  EXPECT_EQ(server_.Reattaches(kAlice), 0);
  server_.SetReattachResult(-1);

  RawTcp again;
  ASSERT_TRUE(again.Connect(server_.RoomPort(0)));
  again.Send(Reattach(kAlice));
  auto res = again.ReadWord(0x02315201);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ((*res)[4], 1);
  auto came = again.ReadWord(0x02310300);
  ASSERT_TRUE(came.has_value());
  EXPECT_EQ(LE32(*came, 4), 7002u);
  auto went = again.ReadWord(0x02310500);
  ASSERT_TRUE(went.has_value());
  EXPECT_EQ(LE32(*went, 4), 7001u);
  EXPECT_EQ(server_.Reattaches(kAlice), 1);
  server_.RemovePhantomMember(7002);
}

// A server that repeats no presence news at a re-attach: what a member
// learns then comes from what changed since he was last told.
class MeetingServerNoRetellTest : public MeetingServerTest {
 protected:
  void SetUp() override {
    ZVMeetingServerOptions options;
    options.retell_window_ms = 0;
    ASSERT_TRUE(server_.Start(options));
  }
};

// Status changes made while a member's link is down reach him with his
// re-attach: another member's bits set and cleared, and his own bits that
// the chair changed.
TEST_F(MeetingServerNoRetellTest, ReattachBringsTheStatusChangesMissed) {
  auto alice = Enter(kAlice, "alice", "alice123");
  auto bob = Enter(kBob, "bob", "bob123");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());
  bob->Send(Pkt(0x02310C01).U32(kBob).U32(kLobby));
  ASSERT_TRUE(bob->ReadWord(0x02310D01).has_value());
  const auto status = [](uint32_t bits, uint8_t set, uint32_t id) {
    return Pkt(0x02311400).U32(bits).U8(set).U32(1).U32(id).b;
  };
  // Alice's camera cast reaches bob while he is there.
  alice->Send(status(0x8, 1, kAlice));
  ASSERT_TRUE(alice->ReadWord(0x02311400).has_value());
  auto live = bob->ReadWord(0x02311400);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(*live, status(0x8, 1, kAlice));

  server_.CloseCommandConnection(kBob);
  EXPECT_TRUE(bob->ClosedByPeer());
  const Bytes missed[] = {status(0x8, 0, kAlice), status(0x4, 1, kAlice), status(0x400000, 1, kBob)};
  for (const Bytes& change : missed) {
    alice->Send(change);
    ASSERT_TRUE(alice->ReadWord(0x02311400).has_value());
  }

  RawTcp again;
  ASSERT_TRUE(again.Connect(server_.RoomPort(0)));
  again.Send(Reattach(kBob));
  auto res = again.ReadWord(0x02315201);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ((*res)[4], 1);
  // By member, the bits set before the bits cleared.
  for (const Bytes& want : {status(0x4, 1, kAlice), status(0x8, 0, kAlice), status(0x400000, 1, kBob)}) {
    auto got = again.ReadWord(0x02311400);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
  }
}

// A member who left and came back while another's link was down is told
// anew with that one's re-attach (his record may have changed with his new
// login); one who came and went meanwhile is not told at all.
TEST_F(MeetingServerNoRetellTest, ReattachTellsAnewWhoLeftAndCameBackMeanwhile) {
  auto alice = Enter(kAlice, "alice", "alice123");
  server_.AddPhantomMember(kLobby, 7001, "away");
  ASSERT_TRUE(alice->ReadWord(0x02310300).has_value());
  server_.CloseCommandConnection(kAlice);
  EXPECT_TRUE(alice->ClosedByPeer());
  server_.RemovePhantomMember(7001);
  server_.AddPhantomMember(kLobby, 7001, "back");
  server_.AddPhantomMember(kLobby, 7002, "passing");
  server_.RemovePhantomMember(7002);

  RawTcp again;
  ASSERT_TRUE(again.Connect(server_.RoomPort(0)));
  again.Send(Reattach(kAlice));
  auto res = again.ReadWord(0x02315201);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ((*res)[4], 1);
  // Everything of the re-attach has gone before this.
  const Bytes marker = Pkt(0x02316123).U32(kAlice).U32(1).b;
  ASSERT_TRUE(server_.InjectPacket(kAlice, marker, ZVServerTransport::kTcp));
  std::vector<uint32_t> came;
  std::vector<uint32_t> went;
  for (auto p = again.Read(); p && *p != marker; p = again.Read()) {
    if (LE32(*p, 0) == 0x02310300) came.push_back(LE32(*p, 4));
    if (LE32(*p, 0) == 0x02310500) went.push_back(LE32(*p, 4));
  }
  EXPECT_EQ(came, (std::vector<uint32_t>{7001}));
  EXPECT_TRUE(went.empty());
  server_.RemovePhantomMember(7001);
}

TEST_F(MeetingServerTest, ServerLogoutAndRedirect) {
  server_.SetRedirect(true);
  auto m = Master("alice", "alice123");
  m->Send(ZvRoomRequest(kAlice, kLobby));
  ASSERT_TRUE(m->ReadWord(0x02318800).has_value());
  RawTcp first;
  ASSERT_TRUE(first.Connect(server_.RoomPort(0)));
  first.Send(ZvRoomLogin(kAlice, kLobby, "alice"));
  auto redirect = first.ReadWord(0x02315202);
  ASSERT_TRUE(redirect.has_value());
  ASSERT_EQ(redirect->size(), 4u + 38u);
  EXPECT_EQ(LE32(*redirect, 4), kLobby);
  EXPECT_EQ(LE32(*redirect, 8), 0x0100007Fu);
  const uint16_t port2 = server_.RoomPort(1);
  EXPECT_EQ((*redirect)[16], port2 >> 8);
  EXPECT_EQ((*redirect)[17], port2 & 0xFF);

  RawTcp second;
  ASSERT_TRUE(second.Connect(port2));
  second.Send(ZvRoomLogin(kAlice, kLobby, "alice"));
  ASSERT_TRUE(second.ReadWord(0x02310400).has_value());

  server_.SendServerLogout(kAlice);
  EXPECT_TRUE(second.ReadWord(0x02311300).has_value());
  EXPECT_TRUE(second.ClosedByPeer());
  EXPECT_TRUE(server_.RoomMembers(kLobby).empty());
}

TEST_F(MeetingServerTest, RefusedRoomConnectionsAreClosed) {
  server_.SetRefuseRoomConnections(true);
  RawTcp c;
  ASSERT_TRUE(c.Connect(server_.RoomPort(0)));
  EXPECT_TRUE(c.ClosedByPeer());
}

// A socket of this type bound to 127.0.0.1:port as any program binds one
// (without SO_REUSEADDR), as the system hands a free number to a connect or
// a bind to port 0 of another client; -1 when the number is not free.
int TakePort(uint16_t port, int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// A server taken down and brought back on its ports gets them back, though
// another socket asks for one of the numbers while it is down; meanwhile a
// connection is refused as by any server that is down.  The switch that
// closes the room ports gets them back the same way.
TEST_F(MeetingServerTest, ARestartGetsItsPortsBackThoughAnotherSocketAsksForThem) {
  enum class Port { kMaster, kRoom };
  enum class Down { kStopped, kRoomPortsClosed };
  struct Row {
    const char* name;
    Down down;
    Port port;
    int type;
    ZVMeetingServer::RoomPorts room_ports;
  };
  const Row rows[] = {
      {"the master's port, room ports kept", Down::kStopped, Port::kMaster, SOCK_STREAM,
       ZVMeetingServer::RoomPorts::kKeep},
      {"the master's port, room ports changed", Down::kStopped, Port::kMaster, SOCK_STREAM,
       ZVMeetingServer::RoomPorts::kChange},
      {"a room port", Down::kStopped, Port::kRoom, SOCK_STREAM, ZVMeetingServer::RoomPorts::kKeep},
      {"a room's data port", Down::kStopped, Port::kRoom, SOCK_DGRAM, ZVMeetingServer::RoomPorts::kKeep},
      {"a room port closed by the switch", Down::kRoomPortsClosed, Port::kRoom, SOCK_STREAM,
       ZVMeetingServer::RoomPorts::kKeep},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint16_t master = server_.MasterPort();
    const uint16_t room = server_.RoomPort(0);
    const uint16_t wanted = r.port == Port::kMaster ? master : room;
    if (r.down == Down::kStopped) {
      server_.Stop();
    } else {
      server_.SetRoomPortsClosed(true);
    }
    RawTcp refused;
    EXPECT_FALSE(refused.Connect(wanted)) << "a connection to the server that is down was taken";
    const int other = TakePort(wanted, r.type);
    EXPECT_LT(other, 0) << "another socket took port " << wanted << " while the server was down";
    if (r.down == Down::kStopped) {
      EXPECT_TRUE(server_.StartAgain(r.room_ports));
    } else {
      server_.SetRoomPortsClosed(false);
    }
    if (other >= 0) close(other);
    EXPECT_EQ(server_.MasterPort(), master);
    if (r.room_ports == ZVMeetingServer::RoomPorts::kKeep) {
      EXPECT_EQ(server_.RoomPort(0), room);
    }
    // Back, the server lets a member in on the ports it has.
    if (server_.MasterPort() == 0) {
      ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
      continue;
    }
    const std::unique_ptr<RawTcp> member = Enter(kAlice, "alice", "alice123");
    EXPECT_TRUE(server_.RoomMembers(kLobby) == std::vector<uint32_t>{kAlice});
    // The data port answers its keep-alive.
    RawUdp udp;
    udp.SendTo(server_.RoomPort(0), Bytes{'C', 'C', 0, 0, 0});
    EXPECT_EQ(udp.Read(), (Bytes{'D', 'C', 0, 0, 0}));
  }
}

TEST_F(MeetingServerTest, UdpProbesKeepAlivesAndLossProbes) {
  RawUdp udp;
  auto alice = Enter(kAlice, "alice", "alice123", kLobby, udp.Port());
  const uint16_t port = server_.RoomPort(0);

  // 'A' from the data socket of her room login, with the prober's id in
  // slot 0 and that socket's port in slot 5, sealed by her place: 'B' with
  // the address and port seen.
  ZvSealer seal(kAlice, proofs_[kAlice]);
  // Whatever the server sends her data socket comes sealed by it for her
  // place: sender 0, the next sequence number, the tag under the key of
  // its own way (not hers).
  uint64_t sequence = 0;
  const auto sealed_by_server = [&](std::optional<Bytes> datagram) -> std::optional<Bytes> {
    if (!datagram) return std::nullopt;
    ZVSealed parts;
    if (!ZVSeal_Parse(datagram->data(), datagram->size(), &parts)) return std::nullopt;
    EXPECT_EQ(parts.sender, 0u);
    EXPECT_EQ(parts.sequence, ++sequence);
    EXPECT_TRUE(
        ZVSeal_TagHolds(ZVPlaceProof_RoomSealKey(proofs_[kAlice]), datagram->data(), datagram->size(), parts.tag));
    EXPECT_FALSE(ZVSeal_TagHolds(ZVPlaceProof_SealKey(proofs_[kAlice]), datagram->data(), datagram->size(), parts.tag));
    return Bytes(parts.inner, parts.inner + parts.inner_length);
  };
  const Bytes probe = ZvUdpProbe(kAlice, udp.Port(), proofs_[kAlice]);
  udp.SendTo(port, seal(probe));
  auto b = sealed_by_server(udp.Read());
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->size(), 49u);
  EXPECT_EQ((*b)[0], 'B');
  EXPECT_EQ(LE32(*b, 1), kAlice);
  EXPECT_EQ(LE32(*b, 17), 0x0100007Fu);
  EXPECT_EQ(LE32(*b, 25), htons(udp.Port()));

  // An unsealed keep-alive carries nothing of anybody: echoed as it came.
  // Hers, sealed, is echoed sealed.
  udp.SendTo(port, Bytes{'C', 'C', 0, 0, 0});
  EXPECT_EQ(udp.Read(), (Bytes{'D', 'C', 0, 0, 0}));
  udp.SendTo(port, seal(Bytes{'C', 'C', 0, 0, 2}));
  EXPECT_EQ(sealed_by_server(udp.Read()), (Bytes{'D', 'C', 0, 0, 2}));

  // With the blocking switch the probe goes unanswered; the keep-alive not.
  server_.SetBlockUdpProbes(true);
  udp.SendTo(port, seal(probe));
  udp.SendTo(port, Bytes{'C', 'C', 0, 0, 1});
  EXPECT_EQ(udp.Read(), (Bytes{'D', 'C', 0, 0, 1}));
  server_.SetBlockUdpProbes(false);

  // Loss probes: 132 bytes, group 2 word 0x02215204; probe 1 is lost.
  server_.SetLostProbes({1});
  for (uint32_t n : {0u, 1u, 2u}) {
    udp.SendTo(
        port,
        seal(SingleFrame(Pkt(0x02215204).U32(n).U32(0).U32(0).U32(100).U32(kAlice).U32(kLobby).U32(100).Zeros(100).b)));
  }
  std::vector<std::pair<uint32_t, uint32_t>> answers;
  for (int i = 0; i < 2; ++i) {
    auto a = sealed_by_server(udp.Read());
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->size(), 9u + 12u);
    const Bytes p(a->begin() + 9, a->end());
    EXPECT_EQ(LE32(p, 0), 0x02315205u);
    answers.emplace_back(LE32(p, 4), LE32(p, 8));
  }
  EXPECT_EQ(answers, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {2, 1}}));

  // Reliable UDP: a mode-2 data message gets its receipt, twice; a
  // round-trip probe its answer.
  Bytes rudp = {'U', 'D', 2, 9, 8, 7, 6, 5, 4, 3, 2};
  const Bytes frame = SingleFrame(Pkt(0x02340F00).U32(kAlice).b);
  rudp.insert(rudp.end(), frame.begin(), frame.end());
  udp.SendTo(port, seal(rudp));
  const Bytes receipt = {'U', 'R', 1, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2};
  EXPECT_EQ(sealed_by_server(udp.Read()), receipt);
  EXPECT_EQ(sealed_by_server(udp.Read()), receipt);
  udp.SendTo(port, seal(Bytes{'U', 'S', 1}));
  EXPECT_EQ(sealed_by_server(udp.Read()), (Bytes{'U', 'S', 2}));
  // Relayed in-room data, too.
  ASSERT_TRUE(server_.InjectRoomData(kAlice, 5000, 49, 0, {1, 2, 3}, ZVServerTransport::kUdp));
  auto relayed = sealed_by_server(udp.Read());
  ASSERT_TRUE(relayed.has_value());
  EXPECT_EQ(LE16(*relayed, 0), 0xADCBu);
}

TEST_F(MeetingServerTest, ServerMessagesOnSwitch) {
  auto alice = Enter(kAlice, "alice", "alice123");
  server_.SendTransport(kAlice, 2, 1);
  auto t = alice->ReadWord(0x02315203);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, (Bytes{0x03, 0x52, 0x31, 0x02, 2, 1}));
  const Bytes moulds = {0, 0, 0, 0, 1, 0, 5, 1, 0, 2, 0, 3, 0, 1, 9, 0x40, 1, 0xF0, 0, 0x80, 0};
  server_.SendMoulds(kAlice, moulds);
  auto m = alice->ReadWord(0x02315209);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(Bytes(m->begin() + 4, m->end()), moulds);
  server_.SendMouldDeleted(kAlice, 5);
  auto del = alice->ReadWord(0x02315207);
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(*del, (Bytes{0x07, 0x52, 0x31, 0x02, 0, 0, 0, 0, 5}));
}

TEST_F(MeetingServerTest, BadFramesAreSkippedAndLargeAnswersFragmented) {
  auto m = std::make_unique<RawTcp>();
  ASSERT_TRUE(m->Connect(server_.MasterPort()));
  // Garbage, a header with length 0, a frame with a wrong check: all skipped.
  m->SendRaw(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  m->SendRaw(Bytes{0xCB, 0xAD, 0, 0, 0, 0, 0, 0});
  Bytes bad = TcpFrame(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  bad[10] ^= 0xFF;
  m->SendRaw(bad);
  m->Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  auto ack = m->ReadWord(0x02318300);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ((*ack)[4], 0);
  // The room list (2 x 989 bytes) travels as fragments, each in its own frame.
  m->Send(ZvRoomListRequest(kAlice));
  auto list = m->ReadWord(0x02318600);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 12u + 2 * 989u);
}

TEST_F(MeetingServerTest, LogsNeverCarryPasswords) {
  // Every packet logged, as when asked for.
  ZVMeetingServerOptions options;
  options.log_packets = true;
  ASSERT_TRUE(server_.Start(options));
  ZvLogCapture log;
  {
    RawTcp m;
    ASSERT_TRUE(m.Connect(server_.MasterPort()));
    m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
    ASSERT_TRUE(m.Read().has_value());
  }
  server_.Stop();
  const Bytes md5 = ZvMd5Block("alice123");
  const std::string hex(md5.begin(), md5.end());
  EXPECT_TRUE(log.Contains("passwd[set]"));
  EXPECT_TRUE(log.Contains("Recv conn["));
  EXPECT_TRUE(log.Contains("Send conn["));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("alice123"), std::string::npos) << line;
    EXPECT_EQ(line.find(hex), std::string::npos) << line;
    EXPECT_EQ(line.find(kLoginKey), std::string::npos) << line;
  }
}

TEST_F(MeetingServerTest, LoggedLoginNamesHaveControlCharactersEscaped) {
  struct Row {
    const char* name;
    std::string user;
    std::string logged;
  };
  const Row rows[] = {
      {"CR LF cannot forge a line", "zed\r\nMeetingServer: forged", "zed\\r\\nMeetingServer: forged"},
      {"escape and delete bytes", "zed\x1b[2J\x7f", "zed\\x1B[2J\\x7F"},
      {"backslash doubled", "zed\\n", "zed\\\\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    {
      RawTcp m;
      ASSERT_TRUE(m.Connect(server_.MasterPort()));
      m.Send(ZvMasterLogin(r.user, 0, ZvMd5Block("x")));
      ASSERT_TRUE(m.Read().has_value());
    }
    // The refusal is logged after it is sent.
    EXPECT_TRUE(ZvWaitUntil([&] { return log.Contains("master login of [" + r.logged + "] refused"); }));
    EXPECT_TRUE(log.Contains("master login user[" + r.logged + "]"));
    for (const std::string& line : log.Lines()) {
      // Only the line's own end may be a line break.
      const std::string body = line.substr(0, line.find_last_not_of("\r\n") + 1);
      EXPECT_EQ(body.find_first_of("\r\n\x1b\x7f"), std::string::npos) << line;
    }
  }
}

// Packets are counted, the counts logged once a window, unless a line per
// packet is asked for: a room of hundreds used to write a line for every
// packet it sent (147 MB of log in one run of 500 members).
TEST(MeetingServerPacketLog, PacketsAreLoggedByCountUnlessAsked) {
  struct Row {
    const char* name;
    bool log_packets;
    bool lines;  // "Send conn[" and "Recv conn[" lines
    bool counts;
  };
  const Row rows[] = {
      {"by count", false, false, true},
      {"a line each, as asked", true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVMeetingServerOptions options;
    options.log_packets = r.log_packets;
    options.packet_log_window_ms = 100;
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(options));
    ZvLogCapture log;
    for (int i = 0; i < 3; ++i) {
      RawTcp m;
      ASSERT_TRUE(m.Connect(server.MasterPort()));
      m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
      ASSERT_TRUE(m.Read().has_value());
    }
    const std::string count_line = "packets (";
    if (r.counts) {
      EXPECT_TRUE(ZvWaitUntil([&] { return log.Contains(count_line); }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    server.Stop();
    EXPECT_EQ(log.Contains("Send conn["), r.lines);
    EXPECT_EQ(log.Contains("Recv conn["), r.lines);
    EXPECT_EQ(log.Contains(count_line), r.counts);
  }
}

// A connection that logs in to neither the master nor a room within the
// bound is closed: idle connections cannot hold the descriptors for ever.
TEST(MeetingServerIdle, ConnectionsWithoutALoginAreClosed) {
  ZVMeetingServerOptions options;
  options.login_timeout_ms = 200;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(options));
  RawTcp master_idle;
  RawTcp room_idle;
  ASSERT_TRUE(master_idle.Connect(server.MasterPort()));
  ASSERT_TRUE(room_idle.Connect(server.RoomPort(0)));
  EXPECT_TRUE(master_idle.ClosedByPeer(10000));
  EXPECT_TRUE(room_idle.ClosedByPeer(10000));
}

// Out of descriptors, the oldest connection that has not logged in makes
// room for a new one, which can log in.
TEST(MeetingServerIdle, OutOfDescriptorsTheOldestIdleConnectionMakesRoom) {
  ZvLogCapture log;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  RawTcp idle[3];
  for (RawTcp& c : idle) ASSERT_TRUE(c.Connect(server.MasterPort()));
  ASSERT_TRUE(ZvWaitUntil([&] { return log.Contains("conn[3] accepted"); }));
  const int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    ZvDescriptorCeiling ceiling;
    ASSERT_TRUE(ceiling.Set());
    ASSERT_TRUE(ZvConnectLoopback(fresh, server.MasterPort()));
    EXPECT_TRUE(idle[0].ClosedByPeer(10000));
  }
  RawTcp login;
  login.Adopt(fresh);
  login.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  const auto ack = login.ReadWord(0x02318300);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ((*ack)[4], 0);
  EXPECT_FALSE(idle[1].ClosedByPeer(0));
}

TEST(MeetingServerFileServers, LoginAnswerNamesTheFixturesFileServers) {
  ZVMeetingServerOptions options;
  options.fixture.file_servers = {{7, "127.0.0.2", 4321}, {8, "", 4322}};
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(options));
  RawTcp m;
  ASSERT_TRUE(m.Connect(server.MasterPort()));
  m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  auto ack = m.Read();
  ASSERT_TRUE(ack.has_value());
  ASSERT_EQ((*ack)[4], 0);
  size_t pos = 25 + LE32(*ack, 21) + 8;
  EXPECT_EQ(LE32(*ack, pos), 106u);
  ASSERT_EQ(LE32(*ack, pos + 4), 2u);
  pos += 8;
  struct Row {
    uint32_t id;
    uint64_t address;
    uint16_t port;
  };
  const Row rows[] = {{7, 0x0200007F, 4321}, {8, 0, 4322}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    ASSERT_LE(pos + 106, ack->size());
    ZV_FILESRVINFO rec{};
    ASSERT_EQ(SZVProtocolAM_ReadFileSrvRecord(&rec, ack->data() + pos, 106), 106);
    EXPECT_EQ(rec.dwServerID, r.id);
    EXPECT_EQ(rec.llAddress1, r.address);
    EXPECT_EQ(rec.wPort, htons(r.port));  // network order on the wire
    EXPECT_EQ(rec.llAddress2 | rec.llAddress3 | rec.llAddress4, 0u);
    pos += 106;
  }
  // The update value and the DB-call address follow the records.
  EXPECT_EQ(LE32(*ack, pos), 0u);
  const uint32_t d = LE32(*ack, pos + 9);
  EXPECT_EQ(std::string(ack->begin() + static_cast<std::ptrdiff_t>(pos + 13),
                        ack->begin() + static_cast<std::ptrdiff_t>(pos + 13 + d)),
            "http://CONST_SERVER/dbcall");
}

// A sweep of the data port with probes naming nobody: the log tells the
// first refusals one by one and the rest as counts, and every probe is
// accounted for, whether by its line or in a count.
TEST(MeetingServerLog, RefusedProbesAreLoggedAtABoundedRateWithACount) {
  ZvLogCapture log;
  ZVMeetingServerOptions options;
  options.refusal_log_window_ms = 2000;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(options));
  constexpr uint64_t kProbes = 200;
  RawUdp udp;
  const auto refusal_lines = [&log] {
    uint64_t lines = 0;
    uint64_t counted = 0;
    for (const std::string& line : log.Lines()) {
      if (line.find("udp probe naming user[") != std::string::npos && line.find("refused") != std::string::npos) {
        ++lines;
      }
      const size_t at = line.find(" more udp probes refused");
      if (at != std::string::npos) {
        const size_t start = line.rfind(' ', at - 1);
        counted += std::stoull(line.substr(start + 1, at - start - 1));
      }
    }
    return std::pair<uint64_t, uint64_t>{lines, counted};
  };
  for (uint64_t i = 0; i < kProbes; ++i) {
    udp.SendTo(server.RoomPort(0), ZvUdpProbe(static_cast<uint32_t>(900000 + i), udp.Port()));
    // Now and then a keep-alive answered: the server keeps up, so no
    // datagram is lost to a full socket buffer.
    if (i % 20 == 19) {
      udp.SendTo(server.RoomPort(0), Bytes{'C', 'C', 0, 0, static_cast<uint8_t>(i)});
      ASSERT_EQ(udp.Read(), (Bytes{'D', 'C', 0, 0, static_cast<uint8_t>(i)}));
    }
  }
  // The last window's count comes when it has ended.
  ASSERT_TRUE(ZvWaitUntil(
      [&] {
        const auto [lines, counted] = refusal_lines();
        return lines + counted == kProbes;
      },
      60000))
      << refusal_lines().first << " lines, " << refusal_lines().second << " counted";
  const auto [lines, counted] = refusal_lines();
  EXPECT_GE(lines, kZVProbeRefusalLines);
  EXPECT_LT(lines, kProbes) << "not one line per probe";
  EXPECT_GT(counted, 0u);
  server.Stop();
}

// The tally counts the connections of members the server closed on its
// own, not those the members closed, and each user's accepted logins.
TEST(MeetingServerTally, CountsTheServersClosesOfMembersAndEachUsersLogins) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZvRawRoomMember alice(kAlice, "alice", "alice123");
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ZvRawRoomMember carol(kCarol, "carol", "carol123");
  ASSERT_TRUE(alice.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  ASSERT_TRUE(carol.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  // Alice leaves and comes back: her own close, and a second room login.
  ASSERT_TRUE(alice.LeaveRoom());
  ASSERT_TRUE(alice.EnterRoom(server.RoomPort(0), kLobby));
  // Carol's master connection closes at her end.
  carol.master().Close();
  // Bob's room connection is cut by the server.
  server.CutLink(kBob);
  ASSERT_TRUE(bob.cmd().ClosedByPeer());
  ASSERT_TRUE(ZvWaitUntil([&] { return !server.MasterLoginOpen(kCarol); }));

  const ZVMeetingServerTally tally = server.Tally();
  EXPECT_EQ(tally.closed, (std::map<std::string, uint64_t>{{"link cut by switch", 1}}));
  ASSERT_EQ(tally.logins.size(), 3u);
  EXPECT_EQ(tally.logins.at(kAlice).master, 1u);
  EXPECT_EQ(tally.logins.at(kAlice).room, 2u);
  EXPECT_EQ(tally.logins.at(kBob).room, 1u);
  EXPECT_EQ(tally.logins.at(kCarol).reattach, 0u);
  EXPECT_EQ(ZVMeetingServerTallyText(tally),
            "closed 1 (link cut by switch 1); logins 1001 1/2/0, 1002 1/1/0, 1003 1/1/0");
  EXPECT_EQ(ZVMeetingServerTallyText(ZVMeetingServerTally{}), "closed 0; logins");
  server.Stop();
}

}  // namespace
