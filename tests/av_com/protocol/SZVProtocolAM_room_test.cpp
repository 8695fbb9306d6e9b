// Room-level operations end to end: two or three protocol objects log in to
// the local meeting server with their own login and share the Lobby; what
// one member does (kick-out, status bits, relay groups, other mode, the
// transport notice, the chair's file-server list) is checked at the server
// and at the other members, and the server's own notices (moulds,
// transports, MCU view) in the status block of the member they go to.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;  // chair
constexpr uint32_t kBob = 1002;    // attendee
constexpr uint32_t kCarol = 1003;  // assistant chair
constexpr uint32_t kDave = 1004;   // attendee
constexpr uint32_t kLobby = 101;
// The demo fixture's login key, shared with the local server.
constexpr char kLoginKey[] = "zvdemokey";
// An in-room channel no module of the session uses, for the tests' own data.
constexpr uint8_t kTestChannel = 60;
// The channel of the chair's file-server announcement.
constexpr uint8_t kFileServerChannel = 247;

// One member: a protocol object with its owner and a recorder of in-room
// data on the channels the tests use.
class Member {
 public:
  Member(const char* name, const char* password, uint32_t id) : name_(name), password_(password), id_(id) {
    am = h_.am;
    owner.Attach(am);
    for (int channel : {int{kTestChannel}, int{kZVOtherModeChannel}}) {
      SZVProtocolAM_RegisterTutorCallback(am, kZVTutorOwnerCore, channel, &TutorRecorder::Callback, rec.User(channel));
    }
  }
  ~Member() {
    if (am != nullptr) SZVProtocolAM_LogoutServer(am);
    h_.Destroy();
  }

  // The object's own login: master login, room list, room request, room
  // login, and the user list asked for.
  void Enter(uint16_t master_port) {
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
      ZVMParam* p = am->m_pAMParam;
      p->HttpTunnel = 0;
      p->ServerUTF8 = 1;
      std::strcpy(p->ServerListenIP, "127.0.0.1");
      p->ServerListenPort = master_port;
      std::strncpy(p->Password, password_, sizeof p->Password - 1);
      p->MD5Pass = 1;
      p->m_nAutoLoginRoomID = -1;
      std::strcpy(am->status->MyUserInfo.szUserName, name_);
      std::strcpy(am->status->MyUserInfo.szNickName, name_);
    }
    ASSERT_EQ(SZVProtocolAM_LoginServer(am), 1);
    ASSERT_TRUE(owner.WaitFor(kZVEventRoomList)) << name_;
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
      const ZV_SROOM* listed = CRoomList_Find(am->status->pRoomList, kLobby);
      ASSERT_NE(listed, nullptr);
      lobby = *listed;
    }
    LoginRoom(am, &lobby);
    ASSERT_TRUE(owner.WaitFor(kZVEventRoomLogin)) << name_;
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    ASSERT_EQ(am->status->nResult, 0) << name_;
    ASSERT_EQ(am->status->MyUserInfo.dwUserID, id_);
  }

  // Whether this member's user list has the user, online.
  bool Knows(uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    const ZV_USERINFO* user = CUserList_Find(am->status->pUserList, user_id);
    return user != nullptr && user->bOnline != 0;
  }

  // In-room data on a channel (sub-command 0), in arrival order.
  std::vector<Bytes> Got(uint8_t channel) {
    std::vector<Bytes> out;
    for (const auto& d : rec.Got()) {
      if (d.channel == channel) out.push_back(d.bytes);
    }
    return out;
  }
  bool WaitGot(uint8_t channel, const Bytes& bytes) {
    return WaitUntil([&] {
      for (const Bytes& b : Got(channel)) {
        if (b == bytes) return true;
      }
      return false;
    });
  }

  // In-room data to a relay group (or the whole room) on the data path.
  void SendToGroup(uint32_t group, uint8_t channel, const Bytes& data) {
    uint8_t buffer[kZVGroupHeadSize + 16];
    size_t position = 0;
    ASSERT_TRUE(SZVProtocolAM_PackGroupHead(buffer, sizeof buffer, &position, id_, ZVDataWord(channel, 0), group));
    ASSERT_LE(position + data.size(), sizeof buffer);
    std::memcpy(buffer + position, data.data(), data.size());
    position += data.size();
    EXPECT_GT(SZVProtocolAM_SendData(am, buffer, static_cast<int32_t>(position), 1, 0, 1, 1), 0);
  }

  uint32_t id() const { return id_; }

  ProtocolHolder h_;
  SZVProtocolAM* am = nullptr;
  FakeOwner owner;
  TutorRecorder rec;

 private:
  const char* name_;
  const char* password_;
  uint32_t id_;
};

class RoomServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SZVProtocolAM_SetLoginKey(kLoginKey, std::strlen(kLoginKey));
    ZVMeetingServerOptions options;
    options.fixture.file_servers = {{7, "127.0.0.7", 8088}, {8, "", 2121}};
    ASSERT_TRUE(server_.Start(options));
  }
  void TearDown() override {
    if (HasFailure()) {
      // The log's tail tells which member stopped where.
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 120 ? lines.size() - 120 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    members_.clear();
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  Member& Enter(const char* name, const char* password, uint32_t id) {
    members_.push_back(std::make_unique<Member>(name, password, id));
    Member& m = *members_.back();
    m.Enter(server_.MasterPort());
    return m;
  }
  // Every member named is in the Lobby at the server, and every member
  // entered has the others' records (a user who leaves before his record
  // has come is not reported).
  bool InLobby(std::vector<uint32_t> ids) {
    return WaitUntil([&] {
      const std::vector<uint32_t> now = server_.RoomMembers(kLobby);
      for (uint32_t id : ids) {
        if (std::find(now.begin(), now.end(), id) == now.end()) return false;
      }
      for (const auto& m : members_) {
        for (uint32_t id : ids) {
          if (id != m->id() && !m->Knows(id)) return false;
        }
      }
      return true;
    });
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  std::vector<std::unique_ptr<Member>> members_;
};

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST_F(RoomServerTest, TheChairKicksAMemberOutAndAnAttendeeCannot) {
  Member& alice = Enter("alice", "alice123", kAlice);
  Member& bob = Enter("bob", "bob123", kBob);
  Member& dave = Enter("dave", "dave123", kDave);
  ASSERT_TRUE(InLobby({kAlice, kBob, kDave}));
  const Bytes kick = Pkt(ZVSessionCmdWord(CNT_KICKOUT, 0)).U32(60).U32(1).U32(kBob).b;

  // An attendee's kick-out is refused by the server; Bob stays.
  ASSERT_GT(SZVProtocolAM_SendCmd(dave.am, kick.data(), static_cast<int32_t>(kick.size()), 1, 0, 2, 1), 0);
  ASSERT_TRUE(WaitForLine(log_, "MeetingServer: kick-out from user[1004] of type 2 refused"));
  EXPECT_TRUE(bob.owner.With(kZVEventKickout).empty());
  EXPECT_EQ(SZVProtocolAM_GetLoginState(bob.am), kZVLoginStateServer);

  // The chair's: Bob gets event 24 with the limit time, after his session
  // has ended; the others see him leave.
  alice.owner.Clear();
  dave.owner.Clear();
  ASSERT_GT(SZVProtocolAM_SendCmd(alice.am, kick.data(), static_cast<int32_t>(kick.size()), 1, 0, 2, 1), 0);
  ASSERT_TRUE(bob.owner.WaitFor(kZVEventKickout));
  const auto kicked = bob.owner.With(kZVEventKickout);
  ASSERT_EQ(kicked.size(), 1u);
  EXPECT_EQ(kicked[0].data, Le32(60));
  EXPECT_TRUE(log_.Contains("SZVProtocolAM_Kickout"));
  EXPECT_EQ(SZVProtocolAM_GetLoginState(bob.am), kZVLoginStateIdle);
  EXPECT_FALSE(SZVProtocolAM_ShareTcp(bob.am, &SZVProtocolAM::m_sktCmd));
  EXPECT_FALSE(SZVProtocolAM_ShareTcp(bob.am, &SZVProtocolAM::m_sktCntMaster));
  EXPECT_FALSE(SZVProtocolAM_ShareUdp(bob.am));
  EXPECT_EQ(SZVProtocolAM_MulticastCount(bob.am), 0);
  const std::vector<uint32_t> left = server_.RoomMembers(kLobby);
  EXPECT_EQ(std::find(left.begin(), left.end(), kBob), left.end());
  for (Member* m : {&alice, &dave}) {
    ASSERT_TRUE(m->owner.WaitFor(kZVEventUserOut));
    EXPECT_TRUE(m->owner.With(kZVEventKickout).empty());
  }
  EXPECT_EQ(SZVProtocolAM_GetLoginState(alice.am), kZVLoginStateServer);
}

TEST_F(RoomServerTest, StatusBitsReachTheServerAndTheOtherMembers) {
  Member& alice = Enter("alice", "alice123", kAlice);
  Member& bob = Enter("bob", "bob123", kBob);
  Member& carol = Enter("carol", "carol123", kCarol);
  ASSERT_TRUE(InLobby({kAlice, kBob, kCarol}));
  constexpr uint32_t kBit = 0x100000;
  const uint32_t code = 0x14;  // CNT_SET_USER_STATUS, d = 0
  for (Member* m : {&alice, &bob, &carol}) m->owner.Clear();

  // One user: the server keeps the bit, every member is told.
  SZVProtocolAM_SetUserStatus(alice.am, kBob, kBit, 1);
  ASSERT_TRUE(WaitUntil([&] { return (server_.UserStatus(kBob) & kBit) != 0; }));
  EXPECT_EQ(server_.UserStatus(kCarol) & kBit, 0u);
  const Bytes one = Pkt(kBit).U8(1).U32(1).U32(kBob).b;
  for (Member* m : {&bob, &carol}) {
    ASSERT_TRUE(m->owner.WaitFor(code));
    EXPECT_EQ(m->owner.With(code)[0].data, one);
  }

  // Several users, clearing.
  SZVProtocolAM_SetUserStatus(alice.am, kCarol, kBit, 1);
  ASSERT_TRUE(WaitUntil([&] { return (server_.UserStatus(kCarol) & kBit) != 0; }));
  const uint32_t both[] = {kBob, kCarol};
  SZVProtocolAM_SetUsersStatus(alice.am, both, 2, kBit, 0);
  ASSERT_TRUE(WaitUntil([&] { return ((server_.UserStatus(kBob) | server_.UserStatus(kCarol)) & kBit) == 0; }));
  const Bytes cleared = Pkt(kBit).U8(0).U32(2).U32(kBob).U32(kCarol).b;
  ASSERT_TRUE(bob.owner.WaitFor(code, 3));
  EXPECT_EQ(bob.owner.With(code)[2].data, cleared);
  // Still in the room: the other status bits are untouched.
  EXPECT_NE(server_.UserStatus(kBob) & kZVUserStatusInRoom, 0u);

  // Id 0 sends nothing: the next change is the next one the members see.
  SZVProtocolAM_SetUserStatus(alice.am, 0, kBit, 1);
  SZVProtocolAM_SetUserStatus(alice.am, kAlice, 0x8, 1);
  ASSERT_TRUE(carol.owner.WaitFor(code, 4));
  const auto seen = carol.owner.With(code);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].data, Pkt(0x8).U8(1).U32(1).U32(kAlice).b);
}

TEST_F(RoomServerTest, OtherModeToOneUserAndToTheRoom) {
  Member& alice = Enter("alice", "alice123", kAlice);
  Member& bob = Enter("bob", "bob123", kBob);
  Member& carol = Enter("carol", "carol123", kCarol);
  ASSERT_TRUE(InLobby({kAlice, kBob, kCarol}));

  SZVProtocolAM_SendOtherMode(alice.am, kZVOtherModeRestore, kZVOtherModeAskUser, kBob);
  SZVProtocolAM_SendOtherMode(alice.am, kZVOtherModeRestore, kZVOtherModeAskRoom, 0);
  const Bytes to_bob{kZVOtherModeRestore, kZVOtherModeAskUser};
  const Bytes to_room{kZVOtherModeRestore, kZVOtherModeAskRoom};
  ASSERT_TRUE(bob.WaitGot(kZVOtherModeChannel, to_room));
  ASSERT_TRUE(carol.WaitGot(kZVOtherModeChannel, to_room));
  // The whole-room message came after the one to Bob on the same path, so
  // Carol has had every chance to see Bob's.
  EXPECT_EQ(bob.Got(kZVOtherModeChannel), (std::vector<Bytes>{to_bob, to_room}));
  EXPECT_EQ(carol.Got(kZVOtherModeChannel), (std::vector<Bytes>{to_room}));
  for (const auto& d : bob.rec.Got()) EXPECT_EQ(d.source, kAlice);
  EXPECT_TRUE(alice.Got(kZVOtherModeChannel).empty()) << "the sender is not sent its own";
}

TEST_F(RoomServerTest, RelayGroupsReachOnlyTheirMembers) {
  Member& alice = Enter("alice", "alice123", kAlice);
  Member& bob = Enter("bob", "bob123", kBob);
  Member& carol = Enter("carol", "carol123", kCarol);
  ASSERT_TRUE(InLobby({kAlice, kBob, kCarol}));
  constexpr uint32_t kGroup = 77;
  const uint32_t bob_only[] = {kBob};
  const uint32_t carol_only[] = {kCarol};

  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<uint32_t> members;  // at the server afterwards
    bool bob_gets;
    bool carol_gets;
  };
  const Step steps[] = {
      {"created with Bob", [&] { SZVProtocolAM_CreateGroup(alice.am, kGroup, bob_only, 1); }, {kBob}, true, false},
      {"Carol added",
       [&] { SZVProtocolAM_AddGroupMembers(alice.am, kGroup, carol_only, 1); },
       {kBob, kCarol},
       true,
       true},
      {"Bob removed", [&] { SZVProtocolAM_RemoveGroupMembers(alice.am, kGroup, bob_only, 1); }, {kCarol}, false, true},
      {"deleted", [&] { SZVProtocolAM_DeleteGroup(alice.am, kGroup); }, {}, false, false},
  };
  uint8_t tag = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    // The command and the data may travel different connections of
    // Alice's: the data goes once the server has the change.
    ASSERT_TRUE(WaitUntil([&] { return server_.GroupMembers(kLobby, kGroup) == s.members; }));
    // Group data, then a whole-room marker on the same path: once a member
    // has the marker, he has had the group data too if it was his.
    const Bytes data{'g', ++tag};
    const Bytes marker{'m', tag};
    alice.SendToGroup(kGroup, kTestChannel, data);
    alice.SendToGroup(kZVRelayWholeRoom, kTestChannel, marker);
    for (Member* m : {&bob, &carol}) {
      ASSERT_TRUE(m->WaitGot(kTestChannel, marker));
      const std::vector<Bytes> got = m->Got(kTestChannel);
      const bool has = std::find(got.begin(), got.end(), data) != got.end();
      EXPECT_EQ(has, m == &bob ? s.bob_gets : s.carol_gets) << (m == &bob ? "Bob" : "Carol");
    }
  }
  EXPECT_TRUE(log_.Contains("MeetingServer: relay to unknown group[77] dropped"));
}

TEST_F(RoomServerTest, ReceiveTransportNotice) {
  Member& bob = Enter("bob", "bob123", kBob);
  SZVProtocolAM_NotifyRcvProtocol(bob.am, 1, 0x55);
  EXPECT_TRUE(log_.Contains("Notify Server Change RcvProtocol dtp[1]  GID[55]"));
  ASSERT_TRUE(WaitForLine(log_, "MeetingServer: user[1002] receives by transport 1"));
}

TEST_F(RoomServerTest, MouldsTransportsAndMcuViewFromTheServer) {
  Member& bob = Enter("bob", "bob123", kBob);
  ZVMStatus* status = bob.am->status;

  ZV_MOULDINFO* a = ZV_MOULDINFO_New(1);
  a->bMouldID = 1;
  a->pStreams[0] = {4, 640, 360, 300};
  ZV_MOULDINFO* b = ZV_MOULDINFO_New(2);
  b->bMouldID = 2;
  b->wValueA = 11;
  b->pStreams[0] = {5, 320, 180, 100};
  b->pStreams[1] = {6, 1280, 720, 900};
  server_.SendMoulds(kBob, ZVRoomCmd_MouldListPayload({a, b}));
  ZV_MOULDINFO_Free(a);
  ZV_MOULDINFO_Free(b);
  ASSERT_TRUE(bob.owner.WaitFor(kZVEventMultiCmd | (kZVMultiMouldList << 16)));
  struct Row {
    uint8_t mould;
    uint32_t limit;
    int32_t stream;
  };
  for (const Row& r : {Row{1, 0, 4}, Row{2, 0, 6}, Row{2, 1279, 5}, Row{2, 319, -1}, Row{3, 0, -1}}) {
    SCOPED_TRACE(testing::Message() << "mould " << int{r.mould} << " limit " << r.limit);
    EXPECT_EQ(ZVMStatus_GetMouldStream(status, r.mould, r.limit), r.stream);
  }

  server_.SendMouldDeleted(kBob, 2);
  ASSERT_TRUE(bob.owner.WaitFor(kZVEventMultiCmd | (kZVMultiMouldDeleted << 16)));
  EXPECT_EQ(ZVMStatus_GetMouldStream(status, 2, 0), -1);
  EXPECT_EQ(ZVMStatus_GetMouldStream(status, 1, 0), 4);
  EXPECT_TRUE(log_.Contains("Rcv Delete MouldID[2]"));

  server_.SendTransport(kBob, 2, 1);
  ASSERT_TRUE(bob.owner.WaitFor(kZVEventMultiCmd | (kZVMultiTransport << 16)));
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(status));
    EXPECT_EQ(status->MyUserInfo.nRcvProtocol, 2);
    EXPECT_EQ(status->MyUserInfo.nSendProtocol, 1);
  }

  server_.SendMcuView(kBob, 1, 3);
  const uint32_t view = kZVEventMultiCmd | (static_cast<uint32_t>(kZVMultiMcuView) << 16);
  ASSERT_TRUE(bob.owner.WaitFor(view));
  EXPECT_EQ(bob.owner.With(view)[0].data, (Bytes{0, 0, 0, 0, 1, 3}));
  EXPECT_TRUE(log_.Contains("RcvCmd View MCU Video MouldID[1] view[3]"));
  EXPECT_EQ(ZVMStatus_MouldCount(status), 1);
}

// What the SDK core does with the chair's announcement on its channel.
struct FileServerSink {
  SZVProtocolAM* am;
  std::atomic<int> lists{0};
  static int Callback(uint32_t, uint32_t, const uint8_t* data, uint32_t length, void*, void* user) {
    auto* self = static_cast<FileServerSink*>(user);
    SZVProtocolAM_RcvTchFileSrvList(self->am, data, length);
    self->lists.fetch_add(1);
    return 0;
  }
};

TEST_F(RoomServerTest, TheChairsFileServerListReachesTheMembers) {
  Member& alice = Enter("alice", "alice123", kAlice);
  Member& bob = Enter("bob", "bob123", kBob);
  ASSERT_TRUE(InLobby({kAlice, kBob}));
  FileServerSink sink{bob.am};
  SZVProtocolAM_RegisterTutorCallback(bob.am, kZVTutorOwnerCore, kFileServerChannel, &FileServerSink::Callback, &sink);

  // The chair announces the list her master login gave her, records in
  // their wire form (ports back in network order).
  Bytes announcement;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(alice.am->status));
    const CZOvaPtrArray_C* list = alice.am->status->pFileSrvList;
    ASSERT_EQ(list->GetSize(), 2);
    announcement = Pkt(static_cast<uint32_t>(kZVFileSrvWireSize)).U32(2).b;
    for (int i = 0; i < list->GetSize(); ++i) {
      ZV_FILESRVINFO record = *static_cast<const ZV_FILESRVINFO*>(list->GetAt(i));
      record.wPort = htons(record.wPort);
      record.wPort2 = htons(record.wPort2);
      Bytes wire(kZVFileSrvWireSize);
      ASSERT_GT(SZVProtocolAM_WriteFileSrvRecord(wire.data(), wire.size(), &record), 0);
      announcement.insert(announcement.end(), wire.begin(), wire.end());
    }
  }
  uint8_t buffer[kZVGroupHeadSize + 8 + 2 * kZVFileSrvWireSize];
  size_t position = 0;
  ASSERT_TRUE(SZVProtocolAM_PackGroupHead(buffer, sizeof buffer, &position, kAlice, ZVDataWord(kFileServerChannel, 0),
                                          kZVRelayWholeRoom));
  std::memcpy(buffer + position, announcement.data(), announcement.size());
  position += announcement.size();
  ASSERT_GT(SZVProtocolAM_SendData(alice.am, buffer, static_cast<int32_t>(position), 1, 0, 1, 1), 0);

  ASSERT_TRUE(WaitUntil([&] { return sink.lists.load() == 1; }));
  EXPECT_TRUE(log_.Contains("RcvTchFileSrvCount[2]: 127.0.0.7;127.0.0.1;"));
  std::scoped_lock lock(ZVMStatus_SessionLock(bob.am->status));
  const CZOvaPtrArray_C* list = bob.am->status->pFileSrvList;
  ASSERT_EQ(list->GetSize(), 2);
  const auto* first = static_cast<const ZV_FILESRVINFO*>(list->GetAt(0));
  const auto* second = static_cast<const ZV_FILESRVINFO*>(list->GetAt(1));
  EXPECT_EQ(first->dwServerID, 7u);
  EXPECT_STREQ(first->szAddress, "127.0.0.7");
  EXPECT_EQ(first->wPort, 8088);
  EXPECT_EQ(second->dwServerID, 8u);
  EXPECT_STREQ(second->szAddress, "127.0.0.1");
  EXPECT_EQ(second->wPort, 2121);
}

}  // namespace
