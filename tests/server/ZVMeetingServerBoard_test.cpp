// The board a room of the meeting server keeps for joiners, bounded as a
// fair share between its members and judged in time independent of what
// came before, driven by raw members over loopback:
//   - guests who fill the room's bound, a guest coming back for a second
//     stay and a list naming owners made up cannot crowd out an account's
//     and the chair's later graphs: a joiner gets them all; what is not
//     kept is logged as counts;
//   - one graph grown by 80,000 one-point records costs the server no
//     more than distinct graphs would: a chat line in another room goes
//     through meanwhile;
//   - a member's deletes of keys of his own that he never drew cannot
//     push out the chair's clear: a member who missed it does not bring
//     the cleared graph back.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "server/ZVMeetingServer.h"
#include "server/ZVMeetingServerBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAlice = 1001;  // the chair
constexpr uint32_t kBob = 1002;    // an account, an attendee
constexpr uint32_t kCarol = 1003;
constexpr uint32_t kDave = 1004;
constexpr uint32_t kLobby = 101;
constexpr uint32_t kOther = 103;  // an open room of the test's own
constexpr uint32_t kListWord = 0x02240102;
constexpr uint32_t kFlooded = 7;  // the page the floods draw on
constexpr int kWaitMs = 60000;

bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = kWaitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A graph of `points` points on a page of document 0, as the core writes
// it: the extended header, then the body.
Bytes Stroke(uint32_t owner, uint32_t sequence, uint32_t page, uint32_t points) {
  CZVEWBGraph_C g(kEWBFreehand, 0, sequence, owner, page);
  g.SetStyle(0xFF, 0, 2, 0, 0, 0);
  for (uint32_t p = 0; p < points; ++p) g.points.Add(ZVEWBPoint(p % 4, p % 3));
  return ZVEWBPackGraphRecord(g);
}

// A status list's body: count, each record behind its length, closing word.
Bytes List(const std::vector<Bytes>& records) {
  Pkt p;
  p.U32(static_cast<uint32_t>(records.size()));
  for (const Bytes& r : records) p.U32(static_cast<uint32_t>(r.size())).Raw(r.data(), r.size());
  p.U32(0);
  return p.b;
}

Bytes GiveBack(uint32_t from, const std::vector<Bytes>& records) {
  return ZvToRoom(from, ZvDataWord(1, 2), List(records));
}

// Whether a status list from the server (source 0) deletes the graph.
bool ServerDeletes(const Bytes& packet, uint32_t owner, uint32_t sequence) {
  if (packet.size() < 12 || LE32(packet, 0) != kListWord || LE32(packet, 4) != 0) return false;
  ZVByteReader r(packet.data(), packet.size());
  r.Skip(8);
  const uint32_t count = r.GetU32();
  for (uint32_t i = 0; i < count && r.Ok(); ++i) {
    const uint32_t length = r.GetU32();
    const uint8_t* record = r.GetView(length);
    if (!r.Ok() || ZVByteReader::U32At(record, length, 20) != kEWBDelete) continue;
    ZVByteReader pairs(record + 24, length - 24);
    const uint32_t n = pairs.GetU32();
    for (uint32_t k = 0; k < n && pairs.Ok(); ++k) {
      const uint32_t o = pairs.GetU32();
      const uint32_t s = pairs.GetU32();
      if (pairs.Ok() && o == owner && s == sequence) return true;
    }
  }
  return false;
}

// Reads and drops the bytes that come to a member, as fast as they come
// (every raw member whom a flood or a large board reaches must read, or
// the server holds the flood back or closes him for his backlog); nothing
// more is read on that connection as packets.  Stopped before the
// connection goes.
class Drain {
 public:
  explicit Drain(int fd)
      : thread_([fd](const std::stop_token& stop) {
          std::vector<uint8_t> bytes(1 << 16);
          while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (recv(fd, bytes.data(), bytes.size(), 0) <= 0) return;
          }
        }) {}

 private:
  std::jthread thread_;
};

// The graphs of a joiner's board: by owner, and by the source of the list
// each came in.
struct JoinersBoard {
  std::map<uint32_t, size_t> by_owner;
  std::map<uint32_t, size_t> by_source;
  size_t bytes = 0;
};

class MeetingServerBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVMeetingServerOptions options;
    options.bind_address = "127.0.0.122";
    options.fixture.rooms.push_back(ZVServerRoom{kOther, "Other", "", "", 0});
    options.board_repeat_log_window_ms = 1000;
    ASSERT_TRUE(server_.Start(options));
  }
  void TearDown() override {
    drains_.clear();
    members_.clear();
    server_.Stop();
  }

  ZvRawRoomMember& Account(uint32_t id, const std::string& name, uint32_t room = kLobby) {
    members_.push_back(std::make_unique<ZvRawRoomMember>(id, name, name + "123", kAddress));
    EXPECT_TRUE(members_.back()->Enter(server_.MasterPort(), server_.RoomPort(0), room, kAddress)) << name;
    return *members_.back();
  }
  ZvRawRoomMember& Guest(const std::string& name) {
    members_.push_back(std::make_unique<ZvRawRoomMember>(0, name, "unused", kAddress));
    EXPECT_TRUE(members_.back()->EnterAsGuest(server_.MasterPort(), server_.RoomPort(0), kLobby, kAddress)) << name;
    return *members_.back();
  }
  // Until the server has taken in all m sent before: a heartbeat behind it
  // is counted.
  bool Sync(ZvRawRoomMember& m, int timeout_ms = kWaitMs) {
    const int before = server_.Heartbeats(m.id(), 0);
    m.cmd().Send(Pkt(0x02211100).U32(m.id()));
    return WaitUntil([&] { return server_.Heartbeats(m.id(), 0) > before; }, timeout_ms);
  }
  void Drained(ZvRawRoomMember& m) { drains_[&m] = std::make_unique<Drain>(m.cmd().Fd()); }
  void Undrained(ZvRawRoomMember& m) { drains_.erase(&m); }
  // A member's graphs, each a record of its own, drawn to the room.
  void Draw(ZvRawRoomMember& m, uint32_t first, int count, uint32_t page, uint32_t points) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(m.cmd().Send(ZvBoardToRoom(m.id(), Stroke(m.id(), first + static_cast<uint32_t>(i), page, points))));
    }
  }
  // The board a new member gets: every list up to a marker another member
  // sends once he is in.
  JoinersBoard Join(uint32_t id, const std::string& name, ZvRawRoomMember& marker_from) {
    ZvRawRoomMember& joiner = Account(id, name);
    const Bytes marker = ZvToRoom(marker_from.id(), ZvDataWord(43), Bytes{'m', 1});
    EXPECT_TRUE(marker_from.cmd().Send(marker));
    JoinersBoard board;
    for (;;) {
      const std::optional<Bytes> p = joiner.cmd().Read(kWaitMs);
      if (!p) {
        ADD_FAILURE() << "the marker did not come";
        break;
      }
      if (*p == marker) break;
      if (p->size() < 12 || LE32(*p, 0) != kListWord) continue;
      ZVByteReader r(p->data(), p->size());
      r.Skip(4);
      const uint32_t source = r.GetU32();
      const uint32_t count = r.GetU32();
      for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint32_t length = r.GetU32();
        const uint8_t* record = r.GetView(length);
        if (!r.Ok() || ZVByteReader::U32At(record, length, 20) == kEWBDelete) continue;
        ++board.by_owner[ZVByteReader::U32At(record, length, 4)];
        ++board.by_source[source];
        board.bytes += length;
      }
    }
    return board;
  }
  size_t LinesWith(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : log_.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  static constexpr const char* kAddress = "127.0.0.122";
  ZvLogCapture log_;
  ZVMeetingServer server_;
  std::vector<std::unique_ptr<ZvRawRoomMember>> members_;
  std::map<ZvRawRoomMember*, std::unique_ptr<Drain>> drains_;
};

// Strokes of 16,000 points: some 64 kB a record, a member's 8 MB of the
// board in about 130 of them.
constexpr uint32_t kLongStroke = 16000;
constexpr int kMembersStrokes = 140;

// Four guests fill the room's board to its bound, each within his own,
// and a fifth draws on; then an account and the chair draw 20 graphs
// each.  A joiner gets all 40, and the guests' records the board did not
// keep are logged as a few counts, not a line each.
TEST_F(MeetingServerBoardTest, FourGuestsAndAFillerLeaveRoomForAnAccountAndTheChair) {
  ZvRawRoomMember& bob = Account(kBob, "bob");
  Drained(bob);
  for (int g = 0; g < 5; ++g) {
    ZvRawRoomMember& guest = Guest("guest" + std::to_string(g));
    Drained(guest);  // the board so far comes to him
    Draw(guest, 1, kMembersStrokes, kFlooded, kLongStroke);
    ASSERT_TRUE(Sync(guest));
    Undrained(guest);
    ASSERT_TRUE(guest.LeaveRoom());
  }
  ZvRawRoomMember& alice = Account(kAlice, "alice");
  Drained(alice);
  Draw(alice, 1, 20, 0, 4);
  Draw(bob, 1, 20, 0, 4);
  ASSERT_TRUE(Sync(alice));
  ASSERT_TRUE(Sync(bob));
  JoinersBoard board = Join(kCarol, "carol", bob);
  EXPECT_EQ(board.by_owner[kAlice], 20u);
  EXPECT_EQ(board.by_owner[kBob], 20u);
  EXPECT_EQ(board.by_source[kAlice], 20u);
  EXPECT_EQ(board.by_source[kBob], 20u);
  // Each guest within his 8 MB; the room past its 32 MB only by what the
  // members under their share drew.
  EXPECT_LE(board.bytes, size_t{40} << 20);
  EXPECT_TRUE(WaitUntil([&] { return LinesWith("not kept for joiners") > 0; }));
  EXPECT_LE(LinesWith("not kept"), 6u);
}

// A guest gives back lists naming owners he made up, more than his share:
// they count in his share however many owners they name, and are relayed
// as nobody's naming him as their giver.  An account's graphs are kept
// for a joiner.
TEST_F(MeetingServerBoardTest, AListNamingMadeUpOwnersCountsForItsGiver) {
  ZvRawRoomMember& bob = Account(kBob, "bob");
  ZvRawRoomMember& guest = Guest("giver");
  // 300,000 one-point graphs of made-up owners (about 12 MB of records) in
  // lists of 20,000 (a frame of the raw member's carries under 1 MB).
  uint32_t owner = 50000;
  for (int l = 0; l < 15; ++l) {
    std::vector<Bytes> records;
    for (int i = 0; i < 20000; ++i, ++owner) records.push_back(Stroke(owner, 1, kFlooded, 1));
    ASSERT_TRUE(guest.cmd().Send(GiveBack(guest.id(), records)));
    if (l == 0) {
      const std::optional<Bytes> relayed = bob.cmd().ReadWord(kListWord, kWaitMs);
      ASSERT_TRUE(relayed.has_value());
      EXPECT_EQ(LE32(*relayed, 4), kBoardNobody);
      EXPECT_EQ(LE32(*relayed, relayed->size() - 4), guest.id()) << "the closing word names the giver";
      Drained(bob);
    }
  }
  ASSERT_TRUE(Sync(guest));
  Draw(bob, 1, 20, 0, 4);
  ASSERT_TRUE(Sync(bob));
  JoinersBoard board = Join(kCarol, "carol", guest);
  EXPECT_EQ(board.by_owner[kBob], 20u);
  EXPECT_LE(board.by_source[kBoardNobody], ZVEWBBoardBudget::Bounds{}.member_graphs);
}

// A guest fills his share, leaves the room and enters it again under his
// id, and draws on: his second stay is the same member, whose share is
// full.  An account's graphs are kept for a joiner.
TEST_F(MeetingServerBoardTest, AGuestsSecondStayIsTheSameShare) {
  ZvRawRoomMember& bob = Account(kBob, "bob");
  Drained(bob);
  ZvRawRoomMember& guest = Guest("stayer");
  Draw(guest, 1, kMembersStrokes, kFlooded, kLongStroke);
  ASSERT_TRUE(Sync(guest));
  ASSERT_TRUE(guest.LeaveRoom());
  ASSERT_TRUE(guest.EnterRoom(server_.RoomPort(0), kLobby, kAddress));
  Drained(guest);  // his board comes to him
  Draw(guest, 1000, kMembersStrokes / 2, kFlooded, kLongStroke);
  ASSERT_TRUE(Sync(guest));
  Draw(bob, 1, 20, 0, 4);
  ASSERT_TRUE(Sync(bob));
  JoinersBoard board = Join(kCarol, "carol", bob);
  EXPECT_EQ(board.by_owner[kBob], 20u);
  EXPECT_LE(board.by_owner[guest.id()] * Stroke(guest.id(), 1, kFlooded, kLongStroke).size(),
            ZVEWBBoardBudget::Bounds{}.member_bytes);
}

// One graph grown by 80,000 records of a point each, sent as fast as the
// server takes them: the server judges them as fast as 80,000 graphs of
// their own, and a chat line in another room meanwhile gets through in
// seconds.  (The bounds hold on a loaded machine under the sanitizers;
// the tight figure is server_board_bench's.)
TEST_F(MeetingServerBoardTest, OneGraphGrownBy80000RecordsHoldsUpNoOtherRoom) {
  ZvRawRoomMember& alice = Account(kAlice, "alice", kOther);
  ZvRawRoomMember& bob = Account(kBob, "bob", kOther);
  ZvRawRoomMember& guest = Guest("grower");
  std::jthread flood([&guest] {
    for (uint32_t i = 0; i < 80000; ++i) {
      const Bytes point = ZvFreehandBody(0xFF, 2, {ZvBoardPoint(static_cast<uint16_t>(i % 1000), i / 1000)});
      if (!guest.cmd().Send(ZvBoardToRoom(guest.id(), ZvBoardRecord(0, guest.id(), 1, 0, kZvBoardFreehand, point)))) {
        return;
      }
    }
  });
  // Once the flood is under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point sent = Clock::now();
  const std::string text = "in another room";
  ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, text)));
  bool shown = false;
  while (!shown && Clock::now() - sent < std::chrono::milliseconds(kWaitMs)) {
    const std::optional<Bytes> p = bob.cmd().Read(1000);
    shown = p && std::search(p->begin(), p->end(), text.begin(), text.end()) != p->end();
  }
  ASSERT_TRUE(shown) << "the chat line did not come";
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(20));
  flood.join();
  const Clock::time_point flooded = Clock::now();
  EXPECT_TRUE(Sync(guest, 120000)) << "the server did not take the 80,000 records in";
  EXPECT_LT(Clock::now() - flooded, std::chrono::seconds(60));
}

// The chair's clear took a graph off; then a member with the whiteboard
// right names 263,000 keys of his own that he never drew, more than the
// room remembers.  A member who missed the clear gives the graph back: it
// stays gone, for him (the server tells him) and for a joiner.
TEST_F(MeetingServerBoardTest, SelfNamedDeletesCannotPushOutTheChairsClear) {
  ZvRawRoomMember& alice = Account(kAlice, "alice");
  ZvRawRoomMember& bob = Account(kBob, "bob");
  Drained(alice);
  // Bob holds the whiteboard right.
  ASSERT_TRUE(alice.cmd().Send(ZvSetUserStatus(0x800, true, {kBob})));
  ASSERT_TRUE(WaitUntil([&] { return (server_.UserStatus(kBob) & 0x800) != 0; }));
  const Bytes cleared = Stroke(kAlice, 1, 0, 4);
  ASSERT_TRUE(alice.cmd().Send(ZvBoardToRoom(kAlice, cleared)));
  ASSERT_TRUE(alice.cmd().Send(ZvBoardToRoom(kAlice, ZvBoardRecord(0, 0, 0, 0, kZvBoardClear, ZvClearBody(0)))));
  ASSERT_TRUE(Sync(alice));
  uint32_t sequence = 1;
  while (sequence <= kBoardKeysTakenOff + 1000) {
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (int k = 0; k < 1000; ++k) keys.emplace_back(kBob, sequence++);
    ASSERT_TRUE(bob.cmd().Send(
        ZvBoardToRoom(kBob, ZvBoardRecord(0, kBob, sequence - 1, 0, kZvBoardDelete, ZvDeleteBody(keys)))));
  }
  ASSERT_TRUE(Sync(bob));
  // Dave was away meanwhile; he comes back and gives back his board, which
  // missed the clear.
  ZvRawRoomMember& dave = Account(kDave, "dave");
  ASSERT_TRUE(dave.cmd().Send(GiveBack(kDave, {cleared})));
  ASSERT_TRUE(Sync(dave));
  // He is told it went, in his board as he entered or in answer.
  const Bytes marker = ZvToRoom(kBob, ZvDataWord(43), Bytes{'m', 2});
  ASSERT_TRUE(bob.cmd().Send(marker));
  bool told = false;
  for (;;) {
    const std::optional<Bytes> p = dave.cmd().Read(kWaitMs);
    if (!p || *p == marker) break;
    told = told || ServerDeletes(*p, kAlice, 1);
  }
  EXPECT_TRUE(told) << "the member who gave it back was not told it went";
  JoinersBoard board = Join(kCarol, "carol", bob);
  EXPECT_EQ(board.by_owner[kAlice], 0u);
}

}  // namespace
