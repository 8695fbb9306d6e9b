// The meeting server's relays, rights, tap, injection and HTTP openings,
// driven by raw room members over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"
#include "av_com/comHelper/CZVMemAllocator_C.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/CZVTCPSocket_C.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;  // chair
constexpr uint32_t kBob = 1002;    // attendee
constexpr uint32_t kCarol = 1003;  // assistant chair
constexpr uint32_t kDave = 1004;   // attendee
constexpr uint32_t kSam = 1005;    // special user (type 15)
constexpr uint32_t kLobby = 101;
constexpr uint32_t kAudioGroup = 0xFFFFFFFB;

bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A group relay from `from`: header, inner word, body.
Bytes GroupRelay(uint32_t from, uint32_t group, uint32_t inner, const Bytes& body) {
  return Pkt(0x02230000).U32(group).U32(from).U32(inner).U32(from).Raw(body.data(), body.size()).b;
}

// Voice of channel 3 (sequence 1) and video of channel 0 (channel 2).
Bytes Voice(uint32_t from, uint8_t tag) { return GroupRelay(from, kAudioGroup, 0x02140301, {0x0E, tag, 0x55}); }
Bytes Video(uint32_t from, uint32_t group, uint8_t tag) { return GroupRelay(from, group, 0x02040200, {3, tag}); }
// A whole-room marker: once a member has it, he has had what was sent
// before it on the same path.
Bytes Marker(uint32_t from, uint8_t tag) { return GroupRelay(from, 0xFFFFFFFD, 0x02342B00, {'m', tag}); }

// The packets read on c up to and including the marker.
std::vector<Bytes> UntilMarker(RawTcp& c, const Bytes& marker) {
  std::vector<Bytes> got;
  for (;;) {
    auto p = c.Read();
    if (!p) {
      ADD_FAILURE() << "marker did not come";
      return got;
    }
    got.push_back(*p);
    if (*p == marker) return got;
  }
}

// A packet as a member's packer with the given MTU sends it on TCP: with a
// larger MTU than the server's, its fragments carry more than the server's
// packer can put into one packet for a receiver.
Bytes FramedWithMtu(const Bytes& packet, int32_t mtu) {
  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  ZVComPtr<IZVSocketPackerInterface> packer;
  CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
  CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, packer.OutPtr());
  if (allocator.get() == nullptr || packer.get() == nullptr) return {};
  packer->SetMTU(mtu);
  std::vector<ZVTcpFrame> frames;
  if (!ZVTcpMakeFrames(packer.get(), allocator.get(), packet.data(), static_cast<int32_t>(packet.size()), 1, &frames,
                       true)) {
    return {};
  }
  Bytes wire;
  for (const ZVTcpFrame& f : frames) wire.insert(wire.end(), f.bytes, f.bytes + f.length);
  return wire;
}

bool Has(const std::vector<Bytes>& got, const Bytes& packet) {
  return std::find(got.begin(), got.end(), packet) != got.end();
}

class MeetingServerRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVMeetingServerOptions options;
    options.fixture.users.push_back(ZVServerUser{kSam, "sam", "Sam", "sam123", 15});
    ASSERT_TRUE(server_.Start(options));
  }

  // A member in the Lobby whose UDP address the server knows.
  ZvRawRoomMember& Enter(uint32_t id, const std::string& name) {
    auto m = std::make_unique<ZvRawRoomMember>(id, name, name + "123");
    EXPECT_TRUE(m->Enter(server_.MasterPort(), server_.RoomPort(0), kLobby)) << name;
    EXPECT_TRUE(m->ProbeUdp(server_.RoomPort(0))) << name;
    members_[id] = std::move(m);
    return *members_[id];
  }

  // Waits until the server has handled all that m sent on his command
  // connection before: a heartbeat behind it is counted.
  void Sync(ZvRawRoomMember& m) {
    const int before = server_.Heartbeats(m.id(), 0);
    m.cmd().Send(Pkt(0x02211100).U32(m.id()));
    ASSERT_TRUE(WaitUntil([&] { return server_.Heartbeats(m.id(), 0) > before; }));
  }

  void SendUdp(ZvRawRoomMember& m, const Bytes& packet) { m.SendUdp(server_.RoomPort(0), SingleFrame(packet)); }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  std::map<uint32_t, std::unique_ptr<ZvRawRoomMember>> members_;
};

TEST_F(MeetingServerRelayTest, AudioGroupReachesEveryOtherMemberByUdpAndTcp) {
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  ZvRawRoomMember& carol = Enter(kCarol, "carol");
  const Bytes golden = {0x00, 0x00, 0x23, 0x02, 0xFB, 0xFF, 0xFF, 0xFF, 0xE9, 0x03, 0x00, 0x00,
                        0x01, 0x03, 0x14, 0x02, 0xE9, 0x03, 0x00, 0x00, 0x0E, 0x01, 0x55};
  ASSERT_EQ(Voice(kAlice, 1), golden);

  SendUdp(alice, Voice(kAlice, 1));
  for (ZvRawRoomMember* m : {&bob, &carol}) {
    auto got = m->ReadUdpWord(0x02230000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, golden);
  }
  alice.cmd().Send(Voice(kAlice, 2));
  alice.cmd().Send(Marker(kAlice, 2));
  for (ZvRawRoomMember* m : {&bob, &carol}) {
    const std::vector<Bytes> got = UntilMarker(m->cmd(), Marker(kAlice, 2));
    EXPECT_TRUE(Has(got, Voice(kAlice, 2)));
  }
  // The sender hears neither: Bob's markers, sent after Bob had both,
  // are the first relays to reach her on each path.
  SendUdp(bob, Marker(kBob, 3));
  auto first = alice.ReadUdpWord(0x02230000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Marker(kBob, 3));
  bob.cmd().Send(Marker(kBob, 4));
  EXPECT_FALSE(Has(UntilMarker(alice.cmd(), Marker(kBob, 4)), Voice(kAlice, 2)));
}

// A UDP probe binds a member's data address only when it comes from his
// command connection's host, names the data port of his room login, and
// his address of that login is not known yet.  Strangers that never logged
// in get no answer and take nothing over: the members' voice still reaches
// them, none of it reaches the strangers, and a relay naming a member as
// its sender is not relayed from any other address.
TEST_F(MeetingServerRelayTest, StrangersProbesBindNoMembersAddress) {
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  // Carol has entered but not probed yet.
  members_[kCarol] = std::make_unique<ZvRawRoomMember>(kCarol, "carol", "carol123");
  ZvRawRoomMember& carol = *members_[kCarol];
  ASSERT_TRUE(carol.Enter(server_.MasterPort(), server_.RoomPort(0), kLobby));
  RawUdp stranger;
  RawUdp elsewhere("127.0.0.2");
  const uint16_t port = server_.RoomPort(0);

  struct Row {
    const char* name;
    RawUdp* from;
    uint32_t naming;
    uint16_t data_port;
  };
  const Row rows[] = {
      {"naming bob, bound already", &stranger, kBob, bob.udp().Port()},
      {"naming alice, bound already", &stranger, kAlice, alice.udp().Port()},
      {"naming carol from another host", &elsewhere, kCarol, carol.udp().Port()},
      {"naming carol without her data port", &stranger, kCarol, stranger.Port()},
      {"naming a user in no room", &stranger, 4242, stranger.Port()},
  };
  uint8_t tag = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log_.Clear();
    r.from->SendTo(port, ZvUdpProbe(r.naming, r.data_port));
    // The keep-alive is echoed after the probe was handled: an answer to
    // the probe would come first.
    r.from->SendTo(port, Bytes{'C', 'C', 0, 0, ++tag});
    EXPECT_EQ(r.from->Read(), (Bytes{'D', 'C', 0, 0, tag}));
    EXPECT_TRUE(log_.Contains("udp probe naming user[" + std::to_string(r.naming) + "] from 127.0.0."));
  }
  ASSERT_TRUE(carol.ProbeUdp(port));

  // Voice goes where the members' own probes said.
  log_.Clear();
  SendUdp(alice, Voice(kAlice, 1));
  for (ZvRawRoomMember* m : {&bob, &carol}) {
    auto got = m->ReadUdpWord(0x02230000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Voice(kAlice, 1));
  }
  EXPECT_FALSE(log_.Contains("udp data from unknown"));
  for (RawUdp* s : {&stranger, &elsewhere}) {
    s->SendTo(port, Bytes{'C', 'C', 0, 0, ++tag});
    EXPECT_EQ(s->Read(), (Bytes{'D', 'C', 0, 0, tag})) << "nothing of the voice before the echo";
  }

  // A relay naming a member as its sender, from a stranger: the member's
  // own marker, sent after it, is the first relay the others get.
  const std::pair<ZvRawRoomMember*, ZvRawRoomMember*> victims[] = {{&bob, &alice}, {&alice, &bob}};
  for (const auto& [victim, reader] : victims) {
    SCOPED_TRACE(victim->id());
    stranger.SendTo(port, SingleFrame(Marker(victim->id(), ++tag)));
    SendUdp(*victim, Marker(victim->id(), ++tag));
    auto first = reader->ReadUdpWord(0x02230000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, Marker(victim->id(), tag));
  }
}

// The room's whiteboard: the records its members drew for the whole room
// come to whoever enters as one status list (in-room data of channel 1,
// sub-command 2, from no member): a count, each record behind its length,
// a closing word.  Records for fewer than the whole room and other
// sub-commands are not the board.  Once the last member has left, the
// board is gone: the next to enter is sent none.
TEST_F(MeetingServerRelayTest, AJoinerIsSentTheRoomsBoardUntilTheRoomEmpties) {
  constexpr uint32_t kWholeRoom = 0xFFFFFFFD;
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  alice.cmd().Send(GroupRelay(kAlice, kWholeRoom, 0x02240100, {1, 2, 3, 4}));
  alice.cmd().Send(GroupRelay(kAlice, kAudioGroup, 0x02240100, {7}));
  alice.cmd().Send(GroupRelay(kAlice, kWholeRoom, 0x02240103, {8}));
  alice.cmd().Send(Pkt(0x02340100).U32(kAlice).U8(5).U8(6).b);  // direct in-room data
  Sync(alice);

  ZvRawRoomMember& bob = Enter(kBob, "bob");
  const Bytes board = Pkt(0x02240102).U32(0).U32(2).U32(4).U8(1).U8(2).U8(3).U8(4).U32(2).U8(5).U8(6).U32(0).b;
  const std::optional<Bytes> got = bob.cmd().ReadWord(0x02240102);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, board);
  // Alice, there before anything was drawn, is not sent it again.
  alice.cmd().Send(Marker(kAlice, 1));
  bob.cmd().Send(Marker(kBob, 1));
  for (const Bytes& p : UntilMarker(alice.cmd(), Marker(kBob, 1))) EXPECT_NE(p, board);

  for (ZvRawRoomMember* m : {&alice, &bob}) {
    m->cmd().Send(Pkt(0x02310200).U32(m->id()));
    Sync(*m);
  }
  ZvRawRoomMember& carol = Enter(kCarol, "carol");
  ZvRawRoomMember& dave = Enter(kDave, "dave");
  dave.cmd().Send(Marker(kDave, 2));
  for (const Bytes& p : UntilMarker(carol.cmd(), Marker(kDave, 2))) {
    EXPECT_NE(ZVByteReader::U32At(p.data(), p.size(), 0), 0x02240102u) << "carol was sent a board";
  }
}

// After the server's return its members give their boards back: a graph
// record identical to one the room's board holds is neither kept nor
// relayed, so the board and every member hold each graph once.  A record
// speaks only for its sender: one that draws or adds to another member's
// graph, and a clear without the chair's powers, reach nobody and are not
// kept.  The chair's clear is relayed and takes the page off the board,
// and a graph taken off does not come back, from its own drawer either.
// A joiner gets each drawer's graphs from the drawer's id.
TEST_F(MeetingServerRelayTest, AGraphTheBoardHoldsIsNeitherKeptNorRelayedAgain) {
  constexpr uint32_t kWholeRoom = 0xFFFFFFFD;
  // Records as the SDK core writes them: page, owner, sequence, 0xFFFF,
  // document, type, then the body.
  const auto record = [](uint32_t owner, uint32_t sequence, uint32_t type) {
    return Pkt(0).U32(owner).U32(sequence).U32(0xFFFF).U32(0).U32(type);
  };
  const Bytes line = record(kAlice, 5, 3).U32(0xFF0000).U8(2).U8(0).U32(2).U32(0x000A000A).U32(0x00280028).b;
  const Bytes longer = record(kAlice, 5, 3).U32(0xFF0000).U8(2).U8(0).U32(1).U32(0x00300030).b;
  const Bytes bobs = record(kBob, 5, 3).U32(0xFF00).U8(2).U8(0).U32(1).U32(0x00300030).b;
  const Bytes clear = record(0, 0, 11).U8(0).b;
  const auto to_room = [](uint32_t from, const Bytes& r) { return GroupRelay(from, kWholeRoom, 0x02240100, r); };
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  alice.cmd().Send(to_room(kAlice, line));
  alice.cmd().Send(to_room(kAlice, line));
  alice.cmd().Send(Marker(kAlice, 1));
  const std::vector<Bytes> at_bob = UntilMarker(bob.cmd(), Marker(kAlice, 1));
  EXPECT_EQ(std::count(at_bob.begin(), at_bob.end(), to_room(kAlice, line)), 1) << "the graph held came again";
  // Bob gives back what he holds, adds to Alice's line, clears, and draws
  // his own.
  bob.cmd().Send(to_room(kBob, line));
  bob.cmd().Send(to_room(kBob, longer));
  bob.cmd().Send(to_room(kBob, clear));
  bob.cmd().Send(to_room(kBob, bobs));
  bob.cmd().Send(Marker(kBob, 1));
  const std::vector<Bytes> at_alice = UntilMarker(alice.cmd(), Marker(kBob, 1));
  EXPECT_FALSE(Has(at_alice, to_room(kBob, line))) << "a graph of Alice's came from Bob";
  EXPECT_FALSE(Has(at_alice, to_room(kBob, longer))) << "Bob added to Alice's graph";
  EXPECT_FALSE(Has(at_alice, to_room(kBob, clear))) << "Bob, no chair, cleared the page";
  EXPECT_TRUE(Has(at_alice, to_room(kBob, bobs)));

  ZvRawRoomMember& carol = Enter(kCarol, "carol");
  const auto list_from = [](uint32_t source, const Bytes& r) {
    return Pkt(0x02240102).U32(source).U32(1).U32(static_cast<uint32_t>(r.size())).Raw(r.data(), r.size()).U32(0).b;
  };
  std::optional<Bytes> got = carol.cmd().ReadWord(0x02240102);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, list_from(kAlice, line));
  got = carol.cmd().ReadWord(0x02240102);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, list_from(kBob, bobs));

  // The chair clears the page; what it took off stays off.
  alice.cmd().Send(to_room(kAlice, clear));
  alice.cmd().Send(Marker(kAlice, 2));
  EXPECT_TRUE(Has(UntilMarker(bob.cmd(), Marker(kAlice, 2)), to_room(kAlice, clear)));
  bob.cmd().Send(to_room(kBob, bobs));
  alice.cmd().Send(to_room(kAlice, line));
  bob.cmd().Send(Marker(kBob, 2));
  const std::vector<Bytes> at_carol = UntilMarker(carol.cmd(), Marker(kBob, 2));
  EXPECT_FALSE(Has(at_carol, to_room(kBob, bobs)));
  EXPECT_FALSE(Has(at_carol, to_room(kAlice, line)));
  ZvRawRoomMember& dave = Enter(kDave, "dave");
  dave.cmd().Send(Marker(kDave, 1));
  for (const Bytes& p : UntilMarker(carol.cmd(), Marker(kDave, 1))) {
    EXPECT_NE(ZVByteReader::U32At(p.data(), p.size(), 0), 0x02240102u) << "a board after the clear";
  }
}

// A member's board given back as a status list (sub-command 2 to the whole
// room) is the board too, record by record: what the board holds already
// goes out of the list, the rest is kept and relayed as a list of its own,
// and a list of nothing new is not relayed.  The graphs left out are
// logged as one count for the room, not a line each.
TEST(MeetingServerBoard, AGivenBackListKeepsAndRelaysOnlyWhatIsNewAndCountsTheRest) {
  constexpr uint32_t kWholeRoom = 0xFFFFFFFD;
  constexpr uint32_t kHeld = 300;
  ZvLogCapture log;
  ZVMeetingServer server;
  ZVMeetingServerOptions options;
  options.bind_address = "127.0.0.121";
  options.board_repeat_log_window_ms = 1000;
  ASSERT_TRUE(server.Start(options));
  const auto graph = [](uint32_t owner, uint32_t sequence) {
    return Pkt(0).U32(owner).U32(sequence).U32(0xFFFF).U32(0).U32(3).U32(0xFF0000).U8(2).U8(0).U32(1).U32(sequence).b;
  };
  const auto list = [](const std::vector<Bytes>& records) {
    Pkt p(0);
    p.b.clear();
    p.U32(static_cast<uint32_t>(records.size()));
    for (const Bytes& r : records) p.U32(static_cast<uint32_t>(r.size())).Raw(r.data(), r.size());
    p.U32(0);
    return p.b;
  };
  ZvRawRoomMember alice(kAlice, "alice", "alice123");
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ASSERT_TRUE(alice.Enter(server.MasterPort(), server.RoomPort(0), kLobby, "127.0.0.121"));
  ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby, "127.0.0.121"));
  std::vector<Bytes> held;
  for (uint32_t i = 0; i < kHeld; ++i) held.push_back(graph(kAlice, i));
  alice.cmd().Send(GroupRelay(kAlice, kWholeRoom, 0x02240102, list(held)));
  const std::optional<Bytes> first = bob.cmd().ReadWord(0x02230000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, GroupRelay(kAlice, kWholeRoom, 0x02240102, list(held)));

  // Bob gives back the same board and one graph of his own; then all of
  // it again.
  const Bytes mine = graph(kBob, 7);
  std::vector<Bytes> given = held;
  given.insert(given.begin() + 100, mine);
  bob.cmd().Send(GroupRelay(kBob, kWholeRoom, 0x02240102, list(given)));
  bob.cmd().Send(GroupRelay(kBob, kWholeRoom, 0x02240102, list(given)));
  bob.cmd().Send(Marker(kBob, 1));
  std::vector<Bytes> lists_at_alice;
  for (const Bytes& p : UntilMarker(alice.cmd(), Marker(kBob, 1))) {
    if (ZVByteReader::U32At(p.data(), p.size(), 12) == 0x02240102) lists_at_alice.push_back(p);
  }
  ASSERT_EQ(lists_at_alice.size(), 1u);
  EXPECT_EQ(lists_at_alice[0], GroupRelay(kBob, kWholeRoom, 0x02240102, list({mine})));

  // A joiner holds each graph once, each drawer's from his id.
  ZvRawRoomMember carol(kCarol, "carol", "carol123");
  ASSERT_TRUE(carol.Enter(server.MasterPort(), server.RoomPort(0), kLobby, "127.0.0.121"));
  for (const auto& [source, records] : {std::pair{kAlice, held}, std::pair{kBob, std::vector<Bytes>{mine}}}) {
    const std::optional<Bytes> board = carol.cmd().ReadWord(0x02240102);
    ASSERT_TRUE(board.has_value());
    Pkt whole(0x02240102);
    whole.U32(source);
    const Bytes body = list(records);
    whole.Raw(body.data(), body.size());
    EXPECT_EQ(*board, whole.b);
  }

  // The 300 graphs held and, the second time, his own as well: counted,
  // not one line each.
  const std::string count_line = "room[101] " + std::to_string(2 * kHeld + 1) + " board graphs sent again";
  EXPECT_TRUE(WaitUntil([&] { return log.Contains(count_line); })) << count_line;
  size_t lines = 0;
  for (const std::string& line : log.Lines()) lines += line.find("board graph") != std::string::npos ? 1 : 0;
  EXPECT_LE(lines, 2u);
  server.Stop();
}

// A board larger than one packet of the server's packer (4,096 fragments
// of 1,005 bytes) reaches a joiner as several status lists in a row, each
// at most one packet, the records in the order drawn, from their drawer;
// his connection stays open.  The client applies each list's records as drawn records, so the
// lists add up.
TEST(MeetingServerBoard, AJoinerGetsABoardOfAnySizeInListsOfOnePacketEach) {
  constexpr uint32_t kWholeRoom = 0xFFFFFFFD;
  constexpr size_t kPacket = 4096 * 1005;  // what one packet carries
  constexpr size_t kFrame = 16;            // word, source, count, closing word
  constexpr size_t kRecord = 60000;
  // 68 records of 60,000 bytes fill a list to 4,080,288 bytes; a last record
  // of this size fills it to its last byte.
  constexpr size_t kLast = kPacket - kFrame - 68 * (kRecord + 4) - 4;
  struct Row {
    const char* name;
    std::vector<size_t> records;  // sizes, in the order drawn
    size_t lists;
  };
  auto sizes = [](size_t count, size_t size, std::vector<size_t> more = {}) {
    std::vector<size_t> out(count, size);
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  const Row rows[] = {
      {"68 records of 60,000 bytes: one list", sizes(68, kRecord), 1},
      {"a list filled to its last byte: one list", sizes(68, kRecord, {kLast}), 1},
      {"a point past what a list holds: two lists", sizes(68, kRecord, {kLast + 4}), 2},
      {"69 records of 60,000 bytes, past the old limit: two lists", sizes(69, kRecord), 2},
      {"170 records of 60,000 bytes, about 10 MB: three lists", sizes(170, kRecord), 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    ZVMeetingServer server;
    ZVMeetingServerOptions options;
    // All of one member's: past what a member keeps by default.
    options.board_bounds.member_bytes = options.board_bounds.room_bytes;
    ASSERT_TRUE(server.Start(options));
    ZvRawRoomMember alice(kAlice, "alice", "alice123");
    ASSERT_TRUE(alice.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    std::vector<Bytes> drawn;
    for (size_t i = 0; i < r.records.size(); ++i) {
      // Alice's graphs of points alone (type 12): page, owner, a sequence
      // of their own, the type, the count and the points.
      Pkt record(static_cast<uint32_t>(i));
      record.U32(kAlice).U32(static_cast<uint32_t>(i)).U32(12);
      const size_t points = (r.records[i] - 20) / 4;
      record.U32(static_cast<uint32_t>(points));
      for (size_t p = 0; p < points; ++p) record.U32(static_cast<uint32_t>(i * 7 + p));
      ASSERT_EQ(record.b.size(), r.records[i]);
      ASSERT_TRUE(alice.cmd().Send(GroupRelay(kAlice, kWholeRoom, 0x02240100, record.b)));
      drawn.push_back(std::move(record.b));
    }
    // A heartbeat behind the records: once it is counted, all are kept.
    alice.cmd().Send(Pkt(0x02211100).U32(kAlice));
    ASSERT_TRUE(WaitUntil([&] { return server.Heartbeats(kAlice, 0) > 0; }, 60000));

    ZvRawRoomMember bob(kBob, "bob", "bob123");
    ASSERT_TRUE(bob.Enter(server.MasterPort(), server.RoomPort(0), kLobby));
    std::vector<Bytes> received;
    size_t lists = 0;
    while (received.size() < drawn.size()) {
      const std::optional<Bytes> list = bob.cmd().ReadWord(0x02240102, 60000);
      ASSERT_TRUE(list.has_value()) << "after " << lists << " lists of " << received.size() << " records";
      ++lists;
      EXPECT_LE(list->size(), kPacket);
      ZVByteReader in(list->data(), list->size());
      in.Skip(4);
      EXPECT_EQ(in.GetU32(), kAlice) << "the source is the drawer";
      const uint32_t count = in.GetU32();
      for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        const uint32_t length = in.GetU32();
        const uint8_t* at = in.GetView(length);
        if (in.Ok()) received.emplace_back(at, at + length);
      }
      EXPECT_EQ(in.GetU32(), 0u) << "the closing word";
      ASSERT_TRUE(in.Ok());
      EXPECT_EQ(in.Remaining(), 0u);
    }
    EXPECT_EQ(lists, r.lists);
    EXPECT_TRUE(received == drawn) << "the records, in the order drawn";
    // Still connected: a packet sent after the board reaches him.
    const Bytes after = Pkt(0x02316123).U32(kBob).U32(9).b;
    ASSERT_TRUE(server.InjectPacket(kBob, after, ZVServerTransport::kTcp));
    const std::optional<Bytes> got = bob.cmd().ReadWord(0x02316123);
    ASSERT_TRUE(got.has_value()) << "his connection was closed";
    EXPECT_EQ(*got, after);
    EXPECT_FALSE(log.Contains("cannot be packed"));
  }
}

TEST_F(MeetingServerRelayTest, ARelayTooLargeForOnePacketReachesNobodyAndClosesNothing) {
  constexpr size_t kPacket = 4096 * 1005;  // what one packet of ours carries
  ZvLogCapture log;
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  const Bytes huge = GroupRelay(kAlice, 0xFFFFFFFD, 0x02342B00, Bytes(kPacket, 0x5A));
  ASSERT_GT(huge.size(), kPacket);
  const Bytes wire = FramedWithMtu(huge, 1500);
  ASSERT_FALSE(wire.empty());
  ASSERT_TRUE(alice.cmd().SendRaw(wire));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("larger than one packet to a member; dropped"); }, 60000));
  // Bob is still connected and the room still carries what fits.
  ASSERT_TRUE(alice.cmd().Send(Marker(kAlice, 1)));
  for (const Bytes& p : UntilMarker(bob.cmd(), Marker(kAlice, 1))) EXPECT_NE(p.size(), huge.size());
  EXPECT_FALSE(log.Contains("cannot be packed"));
}

// The members enter the Lobby of a server of their own, one by one.
bool EnterLobby(ZVMeetingServer& server, std::initializer_list<ZvRawRoomMember*> members) {
  for (ZvRawRoomMember* m : members) {
    if (!m->Enter(server.MasterPort(), server.RoomPort(0), kLobby)) {
      ADD_FAILURE() << "user " << m->id() << " did not enter";
      return false;
    }
  }
  return true;
}

// Alice raises and lowers her hand without pause, from a thread of her own,
// and what the server sends her and carol is read away by two more, so
// that bob's reading is left to the test.  Stop(), or the end of this
// object, ends the three threads and waits for them.
class HandFlood {
 public:
  HandFlood(ZvRawRoomMember& alice, ZvRawRoomMember& carol)
      : alice_reader_([this, &alice] { Drain(alice); }),
        carol_reader_([this, &carol] { Drain(carol); }),
        flooder_([this, &alice] {
          for (uint64_t i = 0; !done_.load(); ++i) {
            if (!alice.cmd().Send(Pkt(0x02311400).U32(0x20).U8(i % 2 == 0 ? 1 : 0).U32(1).U32(kAlice).b)) return;
            sent_.store(i + 1);
          }
        }) {}
  HandFlood(const HandFlood&) = delete;
  HandFlood& operator=(const HandFlood&) = delete;
  ~HandFlood() { Stop(); }

  void Stop() {
    done_.store(true);
    for (std::thread* t : {&flooder_, &alice_reader_, &carol_reader_}) {
      if (t->joinable()) t->join();
    }
  }
  bool Stopped() const { return done_.load(); }
  // The packets alice has sent so far.
  uint64_t Sent() const { return sent_.load(); }

 private:
  void Drain(ZvRawRoomMember& m) {
    while (!done_.load()) (void)m.cmd().Read(100);
  }

  std::atomic<bool> done_{false};
  std::atomic<uint64_t> sent_{0};
  // Last: they use the members above.
  std::thread alice_reader_;
  std::thread carol_reader_;
  std::thread flooder_;
};

// A server of its own with alice, bob and carol in its Lobby.
struct LobbyOfThree {
  // Starts the server with the options given and brings the three in.
  bool Start(const ZVMeetingServerOptions& options) {
    if (!server.Start(options)) {
      ADD_FAILURE() << "the server did not start";
      return false;
    }
    return EnterLobby(server, {&alice, &bob, &carol});
  }

  ZVMeetingServer server;
  ZvRawRoomMember alice{kAlice, "alice", "alice123"};
  ZvRawRoomMember bob{kBob, "bob", "bob123"};
  ZvRawRoomMember carol{kCarol, "carol", "carol123"};
};

// One member floods the room with 40 MB of in-room data while another
// reads late or not at all.  The server used to stop reading the flooder
// while a receiver of his was past the relay mark; a slow receiver is his
// own problem now: the flooder is read on, what a receiver past his mark
// is sent of the flood beyond his share is dropped (he keeps what he gets,
// in order, and his connection while he reads), and one who stays past
// his mark is cut.  The room goes on without him.
TEST(MeetingServerRelayBudget, TheFlooderIsNeverHeldBackAndAReceiverWhoStaysBehindIsCut) {
  constexpr uint32_t kPackets = 1250;
  constexpr size_t kBody = 32000;
  struct Row {
    const char* name;
    bool never_reads;  // bob never reads (else he starts once alice is done)
  };
  for (const Row& r : {Row{"a receiver that reads late", false}, Row{"a receiver that never reads", true}}) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    ZVMeetingServerOptions options;
    // Long enough for bob to catch up, short enough for the test; where
    // bob never reads, long enough that dave and carol, who read all on a
    // loaded machine, are not the ones cut.
    options.behind_limit_ms = r.never_reads ? 5000 : 60000;
    LobbyOfThree room;
    ASSERT_TRUE(room.Start(options));
    ZvRawRoomMember dave(kDave, "dave", "dave123");
    ASSERT_TRUE(EnterLobby(room.server, {&dave}));
    // Each receiver reads alice's packets (counting them, and whether they
    // came in order) up to dave's last word.
    struct Heard {
      std::atomic<uint32_t> packets{0};
      std::atomic<bool> in_order{true};
      std::atomic<bool> closed{false};
    };
    const Bytes end = ZvChatToRoom(kDave, "end");
    const auto read_all = [&](ZvRawRoomMember& m, Heard* heard) {
      uint32_t last = 0;
      for (;;) {
        const std::optional<Bytes> p = m.cmd().Read(60000);
        if (!p) {
          heard->closed.store(true);
          return;
        }
        if (p->size() >= 12 && LE32(*p, 0) == ZVDataWord(5, 0) && LE32(*p, 4) == kAlice) {
          const uint32_t seq = LE32(*p, 8);
          if (heard->packets.fetch_add(1) > 0 && seq <= last) heard->in_order.store(false);
          last = seq;
        } else if (p->size() > end.size() - 8 && std::equal(end.begin() + 20, end.end(), p->begin() + 20)) {
          return;
        }
      }
    };
    Heard at_carol;
    Heard at_bob;
    std::thread carol_reader([&] { read_all(room.carol, &at_carol); });
    // Dave reads all, the flood included.
    std::atomic<bool> done{false};
    std::thread dave_reader([&] {
      while (!done.load()) (void)dave.cmd().Read(100);
    });
    std::atomic<uint32_t> sent{0};
    std::thread flooder([&] {
      for (uint32_t seq = 0; seq < kPackets; ++seq) {
        if (!room.alice.cmd().Send(Pkt(ZVDataWord(5, 0)).U32(kAlice).U32(seq).Zeros(kBody).b)) return;
        sent.store(seq + 1);
      }
    });
    // All of it is read while bob reads nothing.
    EXPECT_TRUE(WaitUntil([&] { return sent.load() == kPackets; }, 120000))
        << "alice was held back; she sent " << sent.load();
    flooder.join();
    std::thread bob_reader;
    if (r.never_reads) {
      EXPECT_TRUE(WaitUntil([&] { return log.Contains("user[1002] stayed past the relay mark"); }, 60000))
          << "bob was not cut";
      EXPECT_TRUE(room.bob.cmd().ClosedByPeer(60000));
    } else {
      bob_reader = std::thread([&] { read_all(room.bob, &at_bob); });
    }
    EXPECT_TRUE(dave.cmd().Send(end));
    carol_reader.join();
    if (bob_reader.joinable()) bob_reader.join();
    done.store(true);
    dave_reader.join();
    EXPECT_GT(at_carol.packets.load(), 0u);
    EXPECT_TRUE(at_carol.in_order.load());
    EXPECT_FALSE(at_carol.closed.load());
    if (!r.never_reads) {
      EXPECT_GT(at_bob.packets.load(), 0u);
      EXPECT_LT(at_bob.packets.load(), kPackets) << "nothing was dropped for bob";
      EXPECT_TRUE(at_bob.in_order.load());
      EXPECT_FALSE(at_bob.closed.load());
    }
    EXPECT_FALSE(log.Contains("output backed up"));
    EXPECT_FALSE(log.Contains("] held back:"));
    room.server.Stop();
  }
}

// A member who sends without pause used to be read until his socket was
// empty, which it never was: the server's round never ended, so it sent no
// link detection, read no other member, and every client took its link
// for lost.  Now each connection is read for its share of a round.
TEST(MeetingServerRelayBudget, AMemberWhoSendsWithoutPauseIsReadInTurns) {
  ZvLogCapture log;
  ZVMeetingServerOptions options;
  options.fixture.link_interval_ms = 1000;
  LobbyOfThree room;
  ASSERT_TRUE(room.Start(options));
  // Alice raises and lowers her hand without pause until bob has what the
  // row waits for; what the server sends her and carol is read away.
  HandFlood flood(room.alice, room.carol);
  // Bob reads what comes while the flood goes on: the link detection, and
  // carol's line, sent once the flood is well under way.
  const Bytes line = Marker(kCarol, 7);
  bool link = false;
  bool chat = false;
  uint64_t statuses = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((!link || !chat) && std::chrono::steady_clock::now() < end) {
    const std::optional<Bytes> p = room.bob.cmd().Read(1000);
    if (!p) continue;
    if (LE32(*p, 0) == 0x02311400 && ++statuses == 1000) {
      EXPECT_TRUE(room.carol.cmd().Send(line));
    }
    link = link || (statuses > 0 && LE32(*p, 0) == 0x02311200);
    chat = chat || *p == line;
  }
  const uint64_t sent_when_done = flood.Sent();
  flood.Stop();
  EXPECT_TRUE(link) << "no link detection reached bob during the flood";
  EXPECT_TRUE(chat) << "carol's line did not reach bob during the flood";
  EXPECT_GT(sent_when_done, 1000u);
  room.server.Stop();
}

// A member who raises and lowers his hand without pause sends his share
// of a round as thousands of packets, each relayed to every other member.
// Read by bytes alone, one round took longer than the login bound, and a
// connection accepted at its start was closed for a late login before it
// was ever read, its login waiting unread: a guest joining such a room was
// turned away each time.
TEST(MeetingServerRelayBudget, ALoginSentDuringAFloodOfSmallPacketsIsAnswered) {
  ZVMeetingServerOptions options;
  // Far less than one round of the flood took when read by bytes alone.
  options.login_timeout_ms = 50;
  LobbyOfThree room;
  ASSERT_TRUE(room.Start(options));
  HandFlood flood(room.alice, room.carol);
  std::atomic<uint64_t> relayed{0};
  std::thread bob_reader([&] {
    while (!flood.Stopped()) {
      if (room.bob.cmd().Read(100)) relayed.fetch_add(1);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return relayed.load() > 1000; }, 60000));
  // Dave logs in to the master again and again while the flood goes on.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    RawTcp dave;
    ASSERT_TRUE(dave.Connect(room.server.MasterPort()));
    dave.Send(ZvMasterLogin("dave", 0, ZvMd5Block("dave123")));
    const std::optional<Bytes> ack = dave.ReadWord(0x02318300, 60000);
    ASSERT_TRUE(ack.has_value()) << "no answer to dave's login during the flood";
    EXPECT_EQ((*ack)[4], 0);
  }
  flood.Stop();
  bob_reader.join();
  room.server.Stop();
}

TEST_F(MeetingServerRelayTest, TwoCastersUnderOneGroupIdKeepTheirOwnViewers) {
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  ZvRawRoomMember& carol = Enter(kCarol, "carol");
  ZvRawRoomMember& dave = Enter(kDave, "dave");
  // Both casters' video group for channel 0 is 0 (user ids below 65536).
  alice.cmd().Send(Pkt(0x02210600).U32(0).U32(1).U32(kBob));
  carol.cmd().Send(Pkt(0x02210600).U32(0).U32(1).U32(kDave));
  Sync(alice);
  Sync(carol);
  EXPECT_EQ(server_.GroupMembers(kLobby, 0, kAlice), (std::vector<uint32_t>{kBob}));
  EXPECT_EQ(server_.GroupMembers(kLobby, 0, kCarol), (std::vector<uint32_t>{kDave}));

  struct Row {
    const char* name;
    ZvRawRoomMember* caster;
    bool bob_gets;
    bool dave_gets;
  };
  uint8_t tag = 0;
  auto check = [&](const Row& r) {
    SCOPED_TRACE(r.name);
    ++tag;
    r.caster->cmd().Send(Video(r.caster->id(), 0, tag));
    r.caster->cmd().Send(Marker(r.caster->id(), tag));
    EXPECT_EQ(Has(UntilMarker(bob.cmd(), Marker(r.caster->id(), tag)), Video(r.caster->id(), 0, tag)), r.bob_gets);
    EXPECT_EQ(Has(UntilMarker(dave.cmd(), Marker(r.caster->id(), tag)), Video(r.caster->id(), 0, tag)), r.dave_gets);
  };
  check({"Alice casts to Bob", &alice, true, false});
  check({"Carol casts to Dave", &carol, false, true});

  // Alice's deletion leaves Carol's group as it was.
  alice.cmd().Send(Pkt(0x02210700).U32(0));
  Sync(alice);
  EXPECT_TRUE(server_.GroupMembers(kLobby, 0, kAlice).empty());
  EXPECT_EQ(server_.GroupMembers(kLobby, 0, kCarol), (std::vector<uint32_t>{kDave}));
  check({"Carol still casts to Dave", &carol, false, true});
}

TEST_F(MeetingServerRelayTest, DiscussionGroupIsSharedByItsMembers) {
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  ZvRawRoomMember& dave = Enter(kDave, "dave");
  constexpr uint32_t kDiscussion = 500;
  bob.cmd().Send(Pkt(0x02210800).U32(kDiscussion).U32(1).U32(kBob));
  dave.cmd().Send(Pkt(0x02210800).U32(kDiscussion).U32(1).U32(kDave));
  Sync(bob);
  Sync(dave);
  EXPECT_EQ(server_.GroupMembers(kLobby, kDiscussion, 0), (std::vector<uint32_t>{kBob, kDave}));

  const Bytes voice = GroupRelay(kBob, kDiscussion, 0x02140301, {0x0E, 7});
  bob.cmd().Send(voice);
  bob.cmd().Send(Marker(kBob, 7));
  EXPECT_TRUE(Has(UntilMarker(dave.cmd(), Marker(kBob, 7)), voice));
  EXPECT_FALSE(Has(UntilMarker(alice.cmd(), Marker(kBob, 7)), voice));

  // Dave leaves the group; Bob's next voice reaches nobody.
  dave.cmd().Send(Pkt(0x02210900).U32(kDiscussion).U32(1).U32(kDave));
  Sync(dave);
  EXPECT_EQ(server_.GroupMembers(kLobby, kDiscussion, 0), (std::vector<uint32_t>{kBob}));
}

TEST_F(MeetingServerRelayTest, ReceiveTransportNoticeMovesOneKindOfData) {
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  // Without a notice data goes back the way it came: UDP.
  SendUdp(alice, Voice(kAlice, 1));
  auto by_udp = bob.ReadUdpWord(0x02230000);
  ASSERT_TRUE(by_udp.has_value());
  EXPECT_EQ(*by_udp, Voice(kAlice, 1));

  // Bob wants voice by TCP: word 0x02312E00, own id, kind -5, transport 0.
  bob.cmd().Send(Pkt(0x02312E00).U32(kBob).U32(kAudioGroup).U8(0));
  Sync(bob);
  SendUdp(alice, Voice(kAlice, 2));
  SendUdp(alice, Video(kAlice, 0xFFFFFFFD, 2));
  auto voice = bob.cmd().ReadWord(0x02230000);
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(*voice, Voice(kAlice, 2));
  // Video has no notice of its own: still UDP.
  auto video = bob.ReadUdpWord(0x02230000);
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(*video, Video(kAlice, 0xFFFFFFFD, 2));

  // A notice for all kinds (0) asking for UDP moves video that came by
  // TCP to UDP.
  bob.cmd().Send(Pkt(0x02312E00).U32(kBob).U32(0).U8(1));
  Sync(bob);
  alice.cmd().Send(Video(kAlice, 0xFFFFFFFD, 3));
  auto moved = bob.ReadUdpWord(0x02230000);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, Video(kAlice, 0xFFFFFFFD, 3));
}

TEST_F(MeetingServerRelayTest, StatusChangesOfOthersNeedTheRight) {
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  ZvRawRoomMember& carol = Enter(kCarol, "carol");
  ZvRawRoomMember& sam = Enter(kSam, "sam");
  ZvRawRoomMember& dave = Enter(kDave, "dave");
  // In order: each row starts from the bits the rows before left.  A
  // member changes on himself only his own casts, hand and camera, gives
  // rights up and takes bans on, and follows the room's status word for
  // the room-wide rights, unless a chair decided them for him in person
  // since the word last changed them.
  struct Row {
    const char* name;
    uint32_t room_status;  // saved by the special user first; 0: none
    ZvRawRoomMember* sender;
    uint32_t target;
    uint32_t bit;
    bool set;
    bool obeyed;
  };
  const Row rows[] = {
      {"attendee on another", 0, &bob, kAlice, 0x20, true, false},
      {"attendee on himself", 0, &bob, kBob, 0x20, true, true},
      {"chair on an attendee", 0, &alice, kBob, 0x800, true, true},
      {"assistant on an attendee", 0, &carol, kBob, 0x100000, true, true},
      {"special user on an attendee", 0, &sam, kBob, 0x400000, true, true},
      {"attendee on himself and another", 0, &bob, kDave, 0x8000000, true, false},
      {"attendee clears his own text ban", 0, &bob, kBob, 0x400000, false, false},
      {"attendee casts his voice", 0, &bob, kBob, 0x4, true, true},
      {"attendee gives the whiteboard right back", 0, &bob, kBob, 0x800, false, true},
      {"attendee takes the whiteboard right", 0, &bob, kBob, 0x800, true, false},
      {"attendee takes a chair's power", 0, &bob, kBob, 0x8000, true, false},
      {"attendee gives the speaker right back", 0, &bob, kBob, 0x100000, false, true},
      {"attendee makes himself speaker beside the chair", 0, &bob, kBob, 0x100000, true, false},
      {"attendee follows the room's whiteboard right", 0x80000800, &bob, kBob, 0x800, true, true},
      {"attendee banned in person, the room bans nothing", 0x80000800, &bob, kBob, 0x400000, false, false},
      {"attendee follows the room's text ban", 0x80400800, &bob, kBob, 0x400000, true, true},
      {"attendee follows the room lifting its text ban", 0x80000800, &bob, kBob, 0x400000, false, true},
      {"chair clears his own text ban", 0x80400800, &alice, kAlice, 0x400000, false, true},
  };
  uint8_t tag = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.room_status != 0) {
      sam.cmd().Send(Pkt(0x02311C01).U32(kLobby).U32(kSam).U32(0).U32(r.room_status).U8(0).U32(0));
      Sync(sam);
    }
    const bool before = (server_.UserStatus(r.target) & r.bit) != 0;
    log_.Clear();
    Pkt change(0x02311400);
    change.U32(r.bit).U8(r.set ? 1 : 0);
    if (r.target == kDave && r.sender == &bob) {
      change.U32(2).U32(kBob).U32(kDave);
    } else {
      change.U32(1).U32(r.target);
    }
    r.sender->cmd().Send(change);
    Sync(*r.sender);
    EXPECT_EQ((server_.UserStatus(r.target) & r.bit) != 0, r.obeyed ? r.set : before);
    EXPECT_EQ(log_.Contains("MeetingServer: status bits"), !r.obeyed);
    // Dave hears of what was obeyed, and only of that.
    const Bytes marker = Marker(r.sender->id(), ++tag);
    r.sender->cmd().Send(marker);
    EXPECT_EQ(Has(UntilMarker(dave.cmd(), marker), change.b), r.obeyed);
  }

  // The saved room status: from an attendee dropped, from a special user kept.
  const uint32_t before = server_.RoomStatus(kLobby);
  bob.cmd().Send(Pkt(0x02311C01).U32(kLobby).U32(kBob).U32(0).U32(0x80000030).U8(0).U32(0));
  Sync(bob);
  EXPECT_EQ(server_.RoomStatus(kLobby), before);
  sam.cmd().Send(Pkt(0x02311C01).U32(kLobby).U32(kSam).U32(0).U32(0x80000030).U8(0).U32(0));
  Sync(sam);
  EXPECT_EQ(server_.RoomStatus(kLobby), 0x80000030u);
}

TEST_F(MeetingServerRelayTest, TapHoldsWhatWasSentAndReceived) {
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  server_.SetTap(kBob, true);
  const Bytes chat = Pkt(0x02120000).U32(kAlice).U32(kBob).U32(0x02143100).U32(kBob).U32(0).U8(0).U32(2).Raw("x", 2).b;
  bob.cmd().Send(chat);
  ASSERT_TRUE(alice.cmd().ReadWord(0x02120000).has_value());
  SendUdp(alice, Voice(kAlice, 4));
  ASSERT_TRUE(bob.ReadUdpWord(0x02230000).has_value());
  SendUdp(bob, Voice(kBob, 5));
  ASSERT_TRUE(alice.ReadUdpWord(0x02230000).has_value());

  const std::vector<ZVServerTapRecord> tap = server_.TakeTap(kBob);
  auto has = [&](bool to_member, ZVServerTransport t, const Bytes& p) {
    return std::any_of(tap.begin(), tap.end(), [&](const ZVServerTapRecord& r) {
      return r.to_member == to_member && r.transport == t && r.packet == p;
    });
  };
  EXPECT_TRUE(has(false, ZVServerTransport::kTcp, chat));
  EXPECT_TRUE(has(true, ZVServerTransport::kUdp, Voice(kAlice, 4)));
  EXPECT_TRUE(has(false, ZVServerTransport::kUdp, Voice(kBob, 5)));
  EXPECT_TRUE(server_.TakeTap(kBob).empty());
  server_.SetTap(kBob, false);
}

TEST_F(MeetingServerRelayTest, InjectedPacketsArriveOnTheChosenTransport) {
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  // The service command 0x61 d 35, and a relayed key-frame request.
  const Bytes service = Pkt(0x02316123).U32(kBob).U32(7).b;
  const Bytes key_frame = Pkt(0x02120000).U32(kBob).U32(kAlice).U32(0x0221520B).U32(kAlice).U32(kBob).U32(0).b;
  struct Row {
    const char* name;
    Bytes packet;
    ZVServerTransport transport;
  };
  const Row rows[] = {
      {"service command by TCP", service, ZVServerTransport::kTcp},
      {"service command by UDP", service, ZVServerTransport::kUdp},
      {"key-frame request by TCP", key_frame, ZVServerTransport::kTcp},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(server_.InjectPacket(kBob, r.packet, r.transport));
    const uint32_t word = LE32(r.packet, 0);
    auto got = r.transport == ZVServerTransport::kTcp ? bob.cmd().ReadWord(word) : bob.ReadUdpWord(word);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.packet);
  }
  // In-room data of the combined stream (source 0xFFFFFFF0) on channel 2.
  ASSERT_TRUE(server_.InjectRoomData(kBob, 0xFFFFFFF0, 2, 0, {3, 9}, ZVServerTransport::kUdp));
  auto video = bob.ReadUdpWord(0x02340200);
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(*video, (Bytes{0x00, 0x02, 0x34, 0x02, 0xF0, 0xFF, 0xFF, 0xFF, 3, 9}));
  ASSERT_TRUE(bob.OpenData(server_.RoomPort(0)));
  ASSERT_TRUE(WaitUntil([&] { return server_.HasDataConnection(kBob); }));
  ASSERT_TRUE(server_.InjectRoomData(kBob, 0xFFFFFFF0, 2, 0, {3, 10}, ZVServerTransport::kTcp));
  auto on_data = bob.data().ReadWord(0x02340200);
  ASSERT_TRUE(on_data.has_value());
  EXPECT_EQ(*on_data, (Bytes{0x00, 0x02, 0x34, 0x02, 0xF0, 0xFF, 0xFF, 0xFF, 3, 10}));
  // Nobody of that id: nothing to send on.
  EXPECT_FALSE(server_.InjectPacket(4242, service, ZVServerTransport::kTcp));
}

TEST_F(MeetingServerRelayTest, APacketThatCannotBePackedClosesTheConnection) {
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  // More fragments than a receiver takes: the packer refuses it.
  Pkt huge(0x02316123);
  huge.Zeros(5u << 20);
  ASSERT_TRUE(server_.InjectPacket(kBob, huge.b, ZVServerTransport::kTcp));
  EXPECT_TRUE(bob.cmd().ClosedByPeer());
  EXPECT_TRUE(log_.Contains("cannot be packed; the connection is closed"));
}

TEST_F(MeetingServerRelayTest, NetworkProbeHasItsNameInTheLog) {
  // Each packet has a line of its own only when asked.
  ZVMeetingServerOptions options;
  options.log_packets = true;
  ASSERT_TRUE(server_.Start(options));
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  SendUdp(bob, Pkt(0x02215204).U32(0).U32(0).U32(0).U32(100).U32(kBob).U32(kLobby).U32(100).Zeros(100).b);
  ASSERT_TRUE(bob.ReadUdpWord(0x02315205).has_value());
  EXPECT_TRUE(log_.Contains("Recv udp CNT_MULTI_CMD d[4]"));
  EXPECT_FALSE(log_.Contains("Recv udp CNT_UNKNOWN"));
}

TEST_F(MeetingServerRelayTest, HttpOpeningsAreAnsweredAsTheSwitchesSay) {
  const std::string port = std::to_string(server_.MasterPort());
  const std::string get =
      "GET HTTP://127.0.0.1:" + port + "/ HTTP/1.1\r\nhost: 127.0.0.1:" + port + "/\r\nConnection: Keep-Alive\r\n\r\n";
  const std::string connect = "CONNECT 127.0.0.1:" + port + "/ HTTP/1.0\r\nhost: 127.0.0.1:" + port + "/\r\n\r\n";
  const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  struct Row {
    const char* name;
    std::string opening;
    int status;
    bool silent;
    std::string answer;  // empty: none
    bool frames_follow;
  };
  const Row rows[] = {
      {"tunnel request", get, 200, false, ok, true},
      {"CONNECT, then the tunnel request", connect + get, 200, false, ok + ok, true},
      {"another status", get, 407, false, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", false},
      {"silence", get, 200, true, "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server_.SetTunnelStatus(r.status);
    server_.SetSilentTunnel(r.silent);
    RawTcp m;
    ASSERT_TRUE(m.Connect(server_.MasterPort()));
    ASSERT_TRUE(m.SendRaw(text(r.opening)));
    if (r.answer.empty()) {
      EXPECT_FALSE(m.ReadBytes(1, 300).has_value());
      continue;
    }
    EXPECT_EQ(m.ReadBytes(r.answer.size()), text(r.answer));
    if (!r.frames_follow) {
      EXPECT_TRUE(m.ClosedByPeer());
      continue;
    }
    m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
    auto ack = m.ReadWord(0x02318300);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ((*ack)[4], 0);
  }
  server_.SetTunnelStatus(200);
  server_.SetSilentTunnel(false);

  // An opening without its blank line within 4 KiB is no tunnel request.
  RawTcp longer;
  ASSERT_TRUE(longer.Connect(server_.RoomPort(0)));
  ASSERT_TRUE(longer.SendRaw(text("GET / HTTP/1.1\r\nX: " + std::string(5000, 'a'))));
  EXPECT_TRUE(longer.ClosedByPeer());
  EXPECT_TRUE(log_.Contains("HTTP opening longer than 4096 bytes"));
}

TEST(MeetingServerDbcall, AddressIsSettableAndChecked) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  const std::string address = "http://|CONST_SERVER|127.0.0.2|/dbcall.asp;note";
  ASSERT_TRUE(server.SetDbcallAddress(address));
  EXPECT_FALSE(server.SetDbcallAddress("http://a b/"));
  EXPECT_FALSE(server.SetDbcallAddress(std::string(256, 'a')));
  RawTcp m;
  ASSERT_TRUE(m.Connect(server.MasterPort()));
  m.Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
  auto ack = m.ReadWord(0x02318300);
  ASSERT_TRUE(ack.has_value());
  ASSERT_EQ((*ack)[4], 0);
  // After the record: outside address, file-server size and count, update
  // value, update text length, a byte, then the DB-call text.
  const size_t pos = 25 + LE32(*ack, 21);
  const uint32_t length = LE32(*ack, pos + 25);
  ASSERT_EQ(length, address.size());
  EXPECT_EQ(std::string(ack->begin() + static_cast<std::ptrdiff_t>(pos + 29), ack->end()), address);
}

// A give-back names, behind the graphs, the keys its sender's board saw
// go, also of other drawers' graphs: after a server's return a member who
// was away may give such a graph back, and only those who saw it go can
// tell.  The server takes a key so named off only where no member holds
// the graph (a copy given back by another than its drawer is held for
// nobody), tells the room in its own name, and answers a member who gives
// back a graph taken off with its going.  A chair's clear is told the
// same way, to the chair too, and a joiner learns every key taken off.
TEST_F(MeetingServerRelayTest, AGraphGoneStaysGoneByTheWordOfThoseWhoSawItGo) {
  constexpr uint32_t kWholeRoom = 0xFFFFFFFD;
  constexpr uint32_t kListWord = 0x02240102;
  const auto graph = [](uint32_t owner, uint32_t sequence) {
    return Pkt(0).U32(owner).U32(sequence).U32(0xFFFF).U32(0).U32(3).U32(0xFF0000).U8(2).U8(0).U32(1).U32(sequence).b;
  };
  const auto deletes = [](std::vector<std::pair<uint32_t, uint32_t>> keys) {
    Pkt p(0);
    p.U32(keys.back().first).U32(keys.back().second).U32(0xFFFF).U32(0).U32(9).U32(static_cast<uint32_t>(keys.size()));
    for (const auto& [owner, sequence] : keys) p.U32(owner).U32(sequence);
    return p.b;
  };
  const Bytes clear = Pkt(0).U32(0).U32(0).U32(0xFFFF).U32(0).U32(11).U8(0).b;
  const auto list = [](const std::vector<Bytes>& records) {
    Pkt p(0);
    p.b.clear();
    p.U32(static_cast<uint32_t>(records.size()));
    for (const Bytes& r : records) p.U32(static_cast<uint32_t>(r.size())).Raw(r.data(), r.size());
    p.U32(0);
    return p.b;
  };
  const auto give_back = [&](uint32_t from, const std::vector<Bytes>& records) {
    return GroupRelay(from, kWholeRoom, kListWord, list(records));
  };
  const auto live = [](uint32_t from, const Bytes& r) { return GroupRelay(from, kWholeRoom, 0x02240100, r); };
  // What the server says in its own name: a list from source 0.
  const auto servers = [&](const Bytes& record) {
    const Bytes body = list({record});
    return Pkt(kListWord).U32(0).Raw(body.data(), body.size()).b;
  };
  ZvRawRoomMember& alice = Enter(kAlice, "alice");
  ZvRawRoomMember& bob = Enter(kBob, "bob");
  ZvRawRoomMember& dave = Enter(kDave, "dave");
  // Bob holds the whiteboard right; Dave does not.
  alice.cmd().Send(Pkt(0x02311400).U32(0x800).U8(1).U32(1).U32(kBob));
  Sync(alice);
  ASSERT_NE(server_.UserStatus(kBob) & 0x800, 0u);

  // Alice's graph 1 comes back from Dave, held for nobody; her graph 2 is
  // drawn by her, held for her.
  dave.cmd().Send(give_back(kDave, {graph(kAlice, 1)}));
  alice.cmd().Send(live(kAlice, graph(kAlice, 2)));
  Sync(dave);
  Sync(alice);
  uint8_t tag = 0;

  struct Row {
    const char* name;
    ZvRawRoomMember* from;
    Bytes packet;
    ZvRawRoomMember* watcher;
    std::vector<Bytes> told;      // the watcher gets these from the server
    std::vector<Bytes> not_told;  // and not these
  };
  const Row rows[] = {
      {"a live delete of another's graph takes nothing",
       &bob,
       live(kBob, deletes({{kAlice, 1}})),
       &dave,
       {},
       {servers(deletes({{kAlice, 1}})), live(kBob, deletes({{kAlice, 1}}))}},
      {"without the right a give-back takes nothing",
       &dave,
       give_back(kDave, {deletes({{kAlice, 1}})}),
       &alice,
       {},
       {servers(deletes({{kAlice, 1}}))}},
      {"a graph held for its drawer stays",
       &bob,
       give_back(kBob, {deletes({{kAlice, 2}})}),
       &dave,
       {},
       {servers(deletes({{kAlice, 2}}))}},
      {"a graph held for nobody goes, for everyone",
       &bob,
       give_back(kBob, {deletes({{kAlice, 1}})}),
       &dave,
       {servers(deletes({{kAlice, 1}}))},
       {}},
      {"a key named before the graph came stays gone",
       &bob,
       give_back(kBob, {deletes({{kAlice, 3}})}),
       &alice,
       {servers(deletes({{kAlice, 3}}))},
       {}},
      {"named again: told once",
       &bob,
       give_back(kBob, {deletes({{kAlice, 1}, {kAlice, 3}})}),
       &alice,
       {},
       {servers(deletes({{kAlice, 1}})), servers(deletes({{kAlice, 3}}))}},
      {"given back after it went: its giver is told",
       &dave,
       give_back(kDave, {graph(kAlice, 3)}),
       &dave,
       {servers(deletes({{kAlice, 3}}))},
       {}},
      {"the chair's clear is told to the chair too",
       &alice,
       live(kAlice, clear),
       &alice,
       {servers(deletes({{kAlice, 2}}))},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.from->cmd().Send(r.packet);
    const Bytes marker = Marker(r.from->id(), ++tag);
    r.from->cmd().Send(marker);
    // The sender's own marker never comes back to him: the watcher who
    // sent reads up to a marker of another member, sent once the server
    // has taken in the sender's packet (the two come on different
    // connections, which the server reads in no set order).
    const Bytes until = r.watcher == r.from ? Marker(kBob, ++tag) : marker;
    if (r.watcher == r.from) {
      Sync(*r.from);
      bob.cmd().Send(until);
    }
    const std::vector<Bytes> got = UntilMarker(r.watcher->cmd(), until);
    for (const Bytes& p : r.told) EXPECT_TRUE(Has(got, p)) << "not told";
    for (const Bytes& p : r.not_told) EXPECT_FALSE(Has(got, p)) << "told";
  }

  // A joiner holds nothing of Alice's and learns each key taken off.
  ZvRawRoomMember& carol = Enter(kCarol, "carol");
  const std::optional<Bytes> joined = carol.cmd().ReadWord(kListWord);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, servers(deletes({{kAlice, 1}, {kAlice, 2}, {kAlice, 3}})));
}

}  // namespace
