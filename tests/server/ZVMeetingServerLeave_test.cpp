// What follows departures at the local meeting server, driven by raw
// members and guests over loopback: a room whose last chair, assistant
// chair and special user have left is handed back to free speaking, and
// guests who came and went leave no session and no presence note behind,
// and a room of a thousand costs the server memory in proportion.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZvHeapInUse.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvWait.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;  // chair
constexpr uint32_t kBob = 1002;    // attendee
constexpr uint32_t kCarol = 1003;  // assistant chair
constexpr uint32_t kDave = 1004;   // attendee
constexpr uint32_t kSam = 1005;    // special user (type 15)
constexpr uint32_t kLobby = 101;
constexpr uint32_t kMasterAck = 0x02318300;
constexpr uint32_t kRoomAssigned = 0x02318800;
constexpr uint32_t kRoomLoginAck = 0x02310400;
constexpr uint32_t kLeaveRoom = 0x02310200;
constexpr uint32_t kAskUserList = 0x02310C01;
constexpr uint32_t kSaveRoomStatus = 0x02311C01;
// The chair's Main Mode: admin mode on, free speaking off.
constexpr uint32_t kMainMode = 0x8000000C;
constexpr uint32_t kFreeMode = 0x80000000;

std::string Name(uint32_t id) {
  switch (id) {
    case kAlice:
      return "alice";
    case kBob:
      return "bob";
    case kCarol:
      return "carol";
    case kDave:
      return "dave";
    case kSam:
      return "sam";
    default:
      return "nobody";
  }
}

ZVMeetingServerOptions Options(uint32_t reattach_grace_ms, uint32_t retell_window_ms = 5000) {
  ZVMeetingServerOptions options;
  options.fixture.users.push_back(ZVServerUser{kSam, "sam", "Sam", "sam123", 15});
  options.fixture.reattach_grace_ms = reattach_grace_ms;
  options.retell_window_ms = retell_window_ms;
  return options;
}

// The packets read on c up to and including the marker.
std::vector<Bytes> UntilMarker(RawTcp& c, const Bytes& marker) {
  std::vector<Bytes> got;
  for (;;) {
    auto p = c.Read(10000);
    if (!p) {
      ADD_FAILURE() << "marker did not come";
      return got;
    }
    got.push_back(*p);
    if (*p == marker) return got;
  }
}

// What the server tells the members when it hands a room back: as a
// chair's Free Mode, admin mode off (channel 20, sub-command 0) and free
// speaking on (channel 39, sub-command 1), from no member, then the saved
// status as a chair's save is passed on.
std::vector<Bytes> HandBack(uint32_t status) {
  return {Pkt(0x02341400).U32(0).b, Pkt(0x02342701).U32(0).b,
          Pkt(0x02311C00).U32(kLobby).U32(0).U32(0).U32(status).U8(0).U32(0).b};
}

// The hand-back packets among got, in the order they came.
std::vector<Bytes> HandBackAmong(const std::vector<Bytes>& got) {
  std::vector<Bytes> out;
  for (const Bytes& p : got) {
    const uint32_t word = LE32(p, 0);
    if (word == 0x02341400 || word == 0x02342701 || word == 0x02311C00) out.push_back(p);
  }
  return out;
}

// Bob stays in the Lobby throughout and watches; the others enter before
// him, the mode setter saves the room status, the leavers go in order (by
// leaving the room, or by their connections dropping until the re-attach
// grace is over).  Only the departure of the last chair, assistant or
// special user hands the room back, and only from Main Mode.
TEST(MeetingServerHandBack, TheLastChairToLeaveHandsTheRoomBackToFreeSpeaking) {
  struct Row {
    const char* name;
    std::vector<uint32_t> others;  // in the room besides bob
    uint32_t setter;
    uint32_t saved;
    std::vector<uint32_t> leavers;
    bool dropped;  // the leavers' connections drop instead
    bool handed_back;
  };
  const Row rows[] = {
      {"the chair leaves", {kAlice}, kAlice, kMainMode, {kAlice}, false, true},
      {"the chair leaves, the assistant stays", {kAlice, kCarol}, kAlice, kMainMode, {kAlice}, false, false},
      {"the assistant leaves after the chair", {kAlice, kCarol}, kAlice, kMainMode, {kAlice, kCarol}, false, true},
      {"the special user leaves", {kSam}, kSam, kMainMode, {kSam}, false, true},
      {"an attendee leaves, the chair stays", {kAlice, kDave}, kAlice, kMainMode, {kDave}, false, false},
      {"the chair's connections drop past the grace", {kAlice}, kAlice, kMainMode, {kAlice}, true, true},
      {"the chair leaves a room in Free Mode", {kAlice}, kAlice, kFreeMode, {kAlice}, false, false},
      {"the chair leaves a room in admin mode alone", {kAlice}, kAlice, 0x80000004, {kAlice}, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVMeetingServer server;
    ASSERT_TRUE(server.Start(Options(300)));
    std::vector<std::unique_ptr<ZvRawRoomMember>> members;
    auto find = [&](uint32_t id) -> ZvRawRoomMember& {
      for (auto& m : members) {
        if (m->id() == id) return *m;
      }
      ADD_FAILURE() << "no member " << id;
      return *members.front();
    };
    for (uint32_t id : r.others) {
      members.push_back(std::make_unique<ZvRawRoomMember>(id, Name(id), Name(id) + "123"));
      ASSERT_TRUE(members.back()->Enter(server.MasterPort(), server.RoomPort(0), kLobby)) << Name(id);
    }
    ZvRawRoomMember bob(kBob, "bob", "bob123");
    ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    ZvRawRoomMember& setter = find(r.setter);
    setter.cmd().Send(Pkt(kSaveRoomStatus).U32(kLobby).U32(r.setter).U32(0).U32(r.saved).U8(0).U32(0));
    ASSERT_TRUE(ZvWaitUntil([&] { return server.RoomStatus(kLobby) == r.saved; }));
    // What bob was sent so far (the setter's save among it) is behind him.
    const Bytes before = Pkt(0x02316123).U32(kBob).U32(1).b;
    ASSERT_TRUE(server.InjectPacket(kBob, before, ZVServerTransport::kTcp));
    UntilMarker(bob.cmd(), before);

    for (uint32_t id : r.leavers) {
      ZvRawRoomMember& m = find(id);
      if (r.dropped) {
        m.cmd().Close();
        m.master().Close();
      } else {
        m.cmd().Send(Pkt(kLeaveRoom).U32(id));
      }
      const bool out = ZvWaitUntil([&] {
        const std::vector<uint32_t> in = server.RoomMembers(kLobby);
        return std::find(in.begin(), in.end(), id) == in.end();
      });
      ASSERT_TRUE(out) << Name(id) << " is still in the room";
    }
    const Bytes after = Pkt(0x02316123).U32(kBob).U32(2).b;
    ASSERT_TRUE(server.InjectPacket(kBob, after, ZVServerTransport::kTcp));
    const std::vector<Bytes> told = HandBackAmong(UntilMarker(bob.cmd(), after));
    const uint32_t expected = r.handed_back ? kFreeMode : r.saved;
    EXPECT_EQ(server.RoomStatus(kLobby), expected);
    EXPECT_EQ(told, r.handed_back ? HandBack(kFreeMode) : std::vector<Bytes>{});
  }
}

// With nobody left to tell, the saved status still goes back to free
// speaking: the next to enter finds the room in it (his link detection
// carries the status).
TEST(MeetingServerHandBack, AChairLeavingAnEmptyRoomLeavesItInFreeSpeaking) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(Options(300)));
  {
    ZvRawRoomMember alice(kAlice, "alice", "alice123");
    ASSERT_TRUE(alice.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    alice.cmd().Send(Pkt(kSaveRoomStatus).U32(kLobby).U32(kAlice).U32(0).U32(kMainMode).U8(0).U32(0));
    ASSERT_TRUE(ZvWaitUntil([&] { return server.RoomStatus(kLobby) == kMainMode; }));
    alice.cmd().Send(Pkt(kLeaveRoom).U32(kAlice));
    ASSERT_TRUE(ZvWaitUntil([&] { return server.RoomMembers(kLobby).empty(); }));
  }
  EXPECT_EQ(server.RoomStatus(kLobby), kFreeMode);
  server.SetLinkInterval(200);
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  const std::optional<Bytes> link = bob.cmd().ReadWord(0x02311200, 10000);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(LE32(*link, 4), kFreeMode);
}

// A guest's master login: the id the server gave him, or nothing.
std::optional<uint32_t> GuestLogin(RawTcp& master, uint16_t port, const std::string& name) {
  if (!master.Connect(port)) return std::nullopt;
  master.Send(ZvMasterLogin(name, 0, ZvMd5Block(""), true, 1));
  const std::optional<Bytes> ack = master.ReadWord(kMasterAck, 10000);
  if (!ack || ack->size() < 29 || (*ack)[4] != 0) return std::nullopt;
  // The user record follows its size word at 21; it opens with the id.
  return LE32(*ack, 25);
}

// A guest in the Lobby: master login, room request and room login; the
// master connection stays open, as the client keeps it until after the
// room login.
std::optional<uint32_t> GuestEnters(RawTcp& master, RawTcp& cmd, const ZVMeetingServer& server,
                                    const std::string& name) {
  const std::optional<uint32_t> id = GuestLogin(master, server.MasterPort(), name);
  if (!id) return std::nullopt;
  master.Send(ZvRoomRequest(*id, kLobby));
  const std::optional<Bytes> assigned = master.ReadWord(kRoomAssigned, 10000);
  if (!assigned || assigned->size() < 9 || (*assigned)[8] != 0) return std::nullopt;
  if (!cmd.Connect(server.RoomPort(0))) return std::nullopt;
  cmd.Send(ZvRoomLogin(*id, kLobby, name));
  if (!cmd.ReadWord(kRoomLoginAck, 10000)) return std::nullopt;
  return id;
}

// Thousands of guests log in and go: most only to the master, some into
// the Lobby, where bob stays and is told of each; half of those leave the
// room, half have their connections drop.  Once their connections are
// closed and the re-attach grace is over, the server holds as many
// sessions and presence notes as before they came.  A guest who stays (in
// the room, his master connection closed as the client closes it) keeps
// his.
TEST(MeetingServerGuests, GuestsWhoCameAndWentLeaveNoSessionAndNoNoteBehind) {
  constexpr int kMasterOnly = 3000;
  constexpr int kEntering = 300;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(Options(300, 200)));
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
  RawTcp stayer_master;
  RawTcp stayer;
  const std::optional<uint32_t> stayer_id = GuestEnters(stayer_master, stayer, server, "stayer");
  ASSERT_TRUE(stayer_id.has_value());
  stayer_master.Close();
  const size_t base_sessions = server.SessionCount();
  const size_t base_notes = server.PresenceNotes();
  EXPECT_EQ(base_sessions, 2u) << "bob and the guest who stays";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < kMasterOnly + kEntering; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "only " << i << " guests in time";
    const std::string name = "guest" + std::to_string(i);
    RawTcp master;
    if (i < kMasterOnly) {
      ASSERT_TRUE(GuestLogin(master, server.MasterPort(), name).has_value()) << name;
      continue;
    }
    RawTcp cmd;
    const std::optional<uint32_t> id = GuestEnters(master, cmd, server, name);
    ASSERT_TRUE(id.has_value()) << name;
    if (i % 2 == 0) {
      cmd.Send(Pkt(kLeaveRoom).U32(*id));
      ASSERT_TRUE(ZvWaitUntil([&] {
        const std::vector<uint32_t> in = server.RoomMembers(kLobby);
        return std::find(in.begin(), in.end(), *id) == in.end();
      })) << name;
    }
  }
  const bool back = ZvWaitUntil(
      [&] { return server.SessionCount() == base_sessions && server.PresenceNotes() == base_notes; }, 40000);
  EXPECT_TRUE(back) << "sessions " << server.SessionCount() << " (base " << base_sessions << "), presence notes "
                    << server.PresenceNotes() << " (base " << base_notes << ")";
  // The guest who stayed is still served: in the room and told of the link.
  const std::vector<uint32_t> in = server.RoomMembers(kLobby);
  EXPECT_EQ(in, (std::vector<uint32_t>{kBob, *stayer_id}));
  EXPECT_EQ(server.UserNick(*stayer_id), "stayer-nick");
  EXPECT_TRUE(stayer.ReadWord(0x02311200, 10000).has_value());
}

// Reads and throws away what waits on each connection, as the members'
// clients take in what the server sends them; true when anything came.
bool DrainAll(const std::vector<std::unique_ptr<RawTcp>>& connections) {
  bool any = false;
  uint8_t scratch[65536];
  for (const auto& c : connections) {
    while (recv(c->Fd(), scratch, sizeof scratch, MSG_DONTWAIT) > 0) any = true;
  }
  return any;
}

// A room of a thousand guests costs the server memory in proportion to the
// room: each member's record and connections, nothing for each pair of
// members.  What each member was told of every other used to be kept for
// his re-attach, about 37 bytes a pair: 35 MB at a thousand.  The room's
// own records are what a hundred guests more cost once a hundred are in;
// the next eight hundred may cost eight times that and 10 MB more.  The
// guests read all that comes, so the server holds no output for them.
TEST(MeetingServerGuests, ARoomOfAThousandGuestsCostsTheServerLinearMemory) {
  constexpr int kRoom = 1000;
  constexpr size_t kBeyondTheRecords = 10u << 20;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(Options(15000)));
  std::vector<std::unique_ptr<RawTcp>> guests;
  guests.reserve(kRoom);
  // The heap with the first hundred and with the first two hundred in.
  size_t at[3] = {};
  // Each entry is told to everyone in: the thousand take a few seconds on
  // an idle machine and over a minute and a half under the sanitizers at
  // load 40; the deadline only ends a run that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (int i = 0; i < kRoom; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "only " << i << " guests in time";
    RawTcp master;
    auto cmd = std::make_unique<RawTcp>();
    const std::optional<uint32_t> id = GuestEnters(master, *cmd, server, "guest" + std::to_string(i));
    ASSERT_TRUE(id.has_value()) << i;
    // As a client does once in: the room's user list (its ids).
    ASSERT_TRUE(cmd->Send(Pkt(kAskUserList).U32(*id).U32(kLobby)));
    guests.push_back(std::move(cmd));
    if (i % 50 == 0) DrainAll(guests);
    if (i + 1 == 100 || i + 1 == 200 || i + 1 == kRoom) {
      // Everything the server had to say to them so far taken in.
      while (DrainAll(guests) || server.RoomMembers(kLobby).size() != guests.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      DrainAll(guests);
      at[i + 1 == 100 ? 0 : i + 1 == 200 ? 1 : 2] = ZvHeapInUse();
    }
  }
  ASSERT_GT(at[1], at[0]);
  const size_t each = (at[1] - at[0]) / 100;
  const size_t records = each * (kRoom - 100);
  printf("[room] a hundred guests more cost %zu bytes; the next %d cost %zu\n", each * 100, kRoom - 200, at[2] - at[1]);
  EXPECT_LT(at[2] - at[0], records + kBeyondTheRecords)
      << "a hundred guests more cost " << each * 100 << " bytes; the next " << kRoom - 200 << " cost "
      << (at[2] - at[1]);
}

}  // namespace
