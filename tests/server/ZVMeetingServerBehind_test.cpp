// The meeting server and the members it cannot send to at once: a receiver
// whose output fell past the relay mark, one whose link went silent, and
// members whose links are down while their places are kept.  Raw room
// members over loopback; slow readers read their sockets by hand.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomEar.h"
#include "ZvRoomRecords.h"
#include "ZvWait.h"
#include "av_com/protocol/ZVChatWire.h"
#include "server/ZVMeetingServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kCarol = 1003;
constexpr uint32_t kDave = 1004;
constexpr uint32_t kLobby = 101;
// The server's relay mark: what waits for a receiver beyond it is his.
constexpr size_t kRelayMark = 4u << 20;
// A line is relayed in milliseconds on an idle machine; a loaded 2-core
// one running the sanitizers takes up to a second or two.  A line held
// back for a slow receiver came tens of seconds late, or never.
constexpr int kLineMs = 10000;

// A member's video of `size` bytes to the room.
Bytes Video(uint32_t from, size_t size, uint8_t tag) {
  Bytes body(size, tag);
  return ZvToRoom(from, 0x02040200, body);
}

// A whiteboard graph of the sender's: page 0, his sequence, a two-point
// line.
Bytes Graph(uint32_t from, uint32_t sequence) {
  return ZvBoardToRoom(from, ZvBoardRecord(0, from, sequence, 0, kZvBoardFreehand,
                                           ZvFreehandBody(0xFF0000, 2, {ZvBoardPoint(10, 10), ZvBoardPoint(20, 20)})));
}

// A server of its own with the members named in its Lobby.
struct Lobby {
  bool Start(const ZVMeetingServerOptions& options, std::initializer_list<ZvRawRoomMember*> members) {
    if (!server.Start(options)) return false;
    for (ZvRawRoomMember* m : members) {
      if (!m->Enter(server.MasterPort(), server.RoomPort(0), kLobby)) {
        ADD_FAILURE() << "user " << m->id() << " did not enter";
        return false;
      }
    }
    return true;
  }
  ZVMeetingServer server;
};

// A guest who reads 64 kB every 2 s, topped up past his mark by another
// member's video (sent by datagrams, or by TCP), holds nobody back: two
// members chatting have each other's lines at once, 30 of 30, and one who
// quits loses none of what he sent and is seen to leave.  The slow one is
// cut once he has stayed past his mark for the stated time, though he
// reads.  The server used to stop reading every member whose packet met
// the slow one's backlog, until it fell to half the mark: the chatters'
// lines came many seconds late or never, and a quit went unread.
TEST(MeetingServerBehind, ASlowReceiverToppedUpHoldsNoOtherMemberBack) {
  struct Row {
    const char* name;
    bool by_datagrams;
  };
  for (const Row& r : {Row{"topped up by datagrams", true}, Row{"topped up by TCP", false}}) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    ZVMeetingServerOptions options;
    options.behind_limit_ms = 8000;
    ZvRawRoomMember alice(kAlice, "alice", "alice123");
    ZvRawRoomMember bob(kBob, "bob", "bob123");
    ZvRawRoomMember carol(kCarol, "carol", "carol123");
    ZvRawRoomMember dave(kDave, "dave", "dave123");
    Lobby room;
    ASSERT_TRUE(room.Start(options, {&alice, &carol, &dave}));
    ASSERT_TRUE(bob.Enter(room.server.MasterPort(), room.server.RoomPort(0), kLobby));
    ZvSmallReceiveBuffer(bob.cmd());
    ZvSlowReader slow(bob.cmd());
    ZvRoomEar at_alice(alice.cmd());
    ZvRoomEar at_carol(carol.cmd());
    ZvRoomEar at_dave(dave.cmd());
    if (r.by_datagrams) {
      ASSERT_TRUE(dave.ProbeUdp(room.server.RoomPort(0)));
    }
    // Dave's video goes on until the row ends; it reaches bob by TCP (the
    // server knows no datagram address of his).
    std::jthread filler([&](const std::stop_token& stop) {
      for (uint8_t tag = 0; !stop.stop_requested(); ++tag) {
        if (r.by_datagrams) {
          dave.SendUdp(room.server.RoomPort(0), SingleFrame(Video(kDave, 900, tag)));
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
          if (!dave.cmd().Send(Video(kDave, 32000, tag))) return;
          std::this_thread::sleep_for(milliseconds(5));
        }
      }
    });
    ASSERT_TRUE(ZvWaitUntil([&] { return room.server.OutputWaiting(kBob) > kRelayMark; }, 60000))
        << "bob's backlog did not pass the mark";

    // Alice and carol chat while bob is past his mark.
    int late = 0;
    for (int i = 0; i < 30; ++i) {
      const std::string from_alice = "alice " + std::to_string(i);
      const std::string from_carol = "carol " + std::to_string(i);
      const Clock::time_point sent = Clock::now();
      ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, from_alice)));
      ASSERT_TRUE(carol.cmd().Send(ZvChatToRoom(kCarol, from_carol)));
      const std::optional<Clock::time_point> at_c = at_carol.Came(from_alice, kLineMs);
      const std::optional<Clock::time_point> at_a = at_alice.Came(from_carol, kLineMs);
      for (const auto& at : {at_c, at_a}) {
        if (!at || *at - sent > milliseconds(kLineMs)) ++late;
      }
      if (!at_c || !at_a) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(late, 0) << "lines came late or not at all while bob was behind";

    // Alice says her last lines and quits: carol has them all and sees her go.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, "last " + std::to_string(i))));
    ASSERT_TRUE(alice.cmd().Send(Pkt(ZvSessionWord(0x02)).U32(kAlice)));
    alice.cmd().ShutdownWrite();
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(at_carol.Came("last " + std::to_string(i), kLineMs)) << "alice's last line " << i;
    EXPECT_TRUE(at_carol.ToldGone(kAlice, kLineMs)) << "carol was not told alice left";

    // Bob reads on, a little at a time, and is cut all the same.
    EXPECT_TRUE(ZvWaitUntil([&] { return slow.Closed(); }, static_cast<int>(options.behind_limit_ms) + 30000))
        << "bob, past his mark, was not cut";
    EXPECT_TRUE(log.Contains("user[1002] stayed past the relay mark"));
    EXPECT_FALSE(log.Contains("] held back:"));
    filler.request_stop();
    filler.join();
    room.server.Stop();
  }
}

// A member who asks without reading the answers (the room's member list,
// 8 kB each in a room of 2,000) is held back once they pass his mark: his
// own backlog, nobody else's.  The others are read as before.  He used to
// be read on until his backlog closed his connection.
TEST(MeetingServerBehind, AMemberIsHeldBackForHisOwnBacklogOnly) {
  ZvLogCapture log;
  ZVMeetingServerOptions options;
  options.behind_limit_ms = 60000;
  ZvRawRoomMember alice(kAlice, "alice", "alice123");
  ZvRawRoomMember carol(kCarol, "carol", "carol123");
  ZvRawRoomMember dave(kDave, "dave", "dave123");
  Lobby room;
  ASSERT_TRUE(room.Start(options, {&alice, &carol}));
  for (uint32_t i = 0; i < 2000; ++i) room.server.AddPhantomMember(kLobby, 5000 + i, "p" + std::to_string(i));
  ASSERT_TRUE(dave.Enter(room.server.MasterPort(), room.server.RoomPort(0), kLobby));
  ZvSmallReceiveBuffer(dave.cmd());
  ZvRoomEar at_alice(alice.cmd());
  ZvRoomEar at_carol(carol.cmd());
  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    while (!stop.load()) {
      if (!dave.cmd().Send(Pkt(ZvSessionWord(0x0C, 1)).U32(kDave).U32(kLobby))) return;
    }
  });
  EXPECT_TRUE(ZvWaitUntil([&] { return log.Contains("user[1004] held back"); }, 60000))
      << "dave was not held back for his own backlog";
  // Carol's line still reaches alice.
  ASSERT_TRUE(carol.cmd().Send(ZvChatToRoom(kCarol, "while dave floods")));
  EXPECT_TRUE(at_alice.Came("while dave floods", kLineMs));
  EXPECT_FALSE(log.Contains("output backed up"));
  stop.store(true);
  // A send blocked on the held connection ends.
  shutdown(dave.cmd().Fd(), SHUT_RDWR);
  flooder.join();
  room.server.Stop();
}

// A receiver who reads nothing while another member sends him far more
// than his mark holds no sender back: the sender's video past the mark is
// dropped, and what the receiver is owed of the room's chat and board is
// held for him and brought when he reads again: every line, and every
// whiteboard record in the order drawn.
TEST(MeetingServerBehind, AReceiverPastHisMarkIsBroughtUpToDateWhenHeCatchesUp) {
  ZvLogCapture log;
  ZVMeetingServerOptions options;
  options.behind_limit_ms = 120000;
  ZvRawRoomMember alice(kAlice, "alice", "alice123");
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  ZvRawRoomMember carol(kCarol, "carol", "carol123");
  Lobby room;
  ASSERT_TRUE(room.Start(options, {&alice, &carol}));
  ASSERT_TRUE(bob.Enter(room.server.MasterPort(), room.server.RoomPort(0), kLobby));
  ZvSmallReceiveBuffer(bob.cmd());
  ZvRoomEar at_alice(alice.cmd());
  ZvRoomEar at_carol(carol.cmd());
  constexpr int kGraphs = 50;
  constexpr int kLines = 20;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (int i = 0; i < 400; ++i) {
      if (!alice.cmd().Send(Video(kAlice, 32000, static_cast<uint8_t>(i)))) return;
    }
    for (int i = 0; i < kGraphs; ++i) {
      if (!alice.cmd().Send(Graph(kAlice, static_cast<uint32_t>(i + 1)))) return;
      if (i < kLines && !alice.cmd().Send(ZvChatToRoom(kAlice, "line " + std::to_string(i)))) return;
    }
    if (!alice.cmd().Send(ZvChatToUser(kAlice, kBob, "to bob alone"))) return;
    sent.store(true);
  });
  // All of it is taken while bob reads nothing: carol has the last line.
  EXPECT_TRUE(at_carol.Came("line " + std::to_string(kLines - 1), 60000)) << "alice was held back for bob";
  EXPECT_TRUE(ZvWaitUntil([&] { return sent.load(); }, 60000)) << "alice could not send all while bob read nothing";
  EXPECT_GT(room.server.OutputWaiting(kBob), kRelayMark / 2);
  sender.join();

  // Bob reads again: each line (once by its number) and each record, in order.
  ZvRoomEar at_bob(bob.cmd());
  ASSERT_TRUE(at_bob.Came("to bob alone", 60000));
  ASSERT_TRUE(ZvWaitUntil([&] { return at_bob.Board().size() >= kGraphs; }, 60000))
      << at_bob.Board().size() << " records of " << kGraphs;
  std::vector<Bytes> drawn;
  for (int i = 0; i < kGraphs; ++i) {
    const Bytes g = Graph(kAlice, static_cast<uint32_t>(i + 1));
    drawn.emplace_back(g.begin() + 20, g.end());
  }
  EXPECT_EQ(at_bob.Board(), drawn);
  std::map<std::string, std::set<uint32_t>> numbers;
  for (const ZvChatLine& line : at_bob.Lines()) {
    ASSERT_TRUE(line.number.has_value()) << line.text;
    numbers[line.text].insert(*line.number);
  }
  for (int i = 0; i < kLines; ++i) {
    const std::string text = "line " + std::to_string(i);
    EXPECT_EQ(numbers[text].size(), 1u) << text << ": one number, however often it came";
  }
  EXPECT_FALSE(log.Contains("] held back:"));
  room.server.Stop();
}

// A line relayed into a link that has gone silent without a word is lost
// with it; the member's re-attach brings again what was relayed to him in
// the time his link may have been silently down, each line with the
// number it first came with, so his client takes each once.
TEST(MeetingServerBehind, AChatLineRelayedIntoASilentLinkComesWithTheReattach) {
  ZvLogCapture log;
  ZvRawRoomMember alice(kAlice, "alice", "alice123");
  ZvRawRoomMember bob(kBob, "bob", "bob123");
  Lobby room;
  ASSERT_TRUE(room.Start(ZVMeetingServerOptions{}, {&alice, &bob}));
  ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, "before")));
  std::optional<ZvChatLine> before;
  while (!before) {
    const std::optional<Bytes> p = bob.cmd().Read();
    ASSERT_TRUE(p.has_value()) << "bob did not get the first line";
    before = ZvChatOf(*p);
  }
  ASSERT_TRUE(before->number.has_value()) << "a relayed line carries the room's number";

  room.server.SetDeafLink(kBob);
  Bytes asked = ZvChatBody("to bob, asked");
  ZVChat_AppendReceiptAsk(&asked, 5);
  ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, "into the silence")));
  ASSERT_TRUE(alice.cmd().Send(ZvToUser(kAlice, kBob, kZvChatWord, asked)));
  const std::optional<Bytes> receipt = alice.cmd().ReadWord(ZvSessionWord(0x52, 12));
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(ZVChat_ReadReceipt(receipt->data() + 4, receipt->size() - 4)->result, ZVChatResult::kRelayed);

  // His client finds the link silent and re-attaches.
  RawTcp again;
  ASSERT_TRUE(again.Connect(room.server.RoomPort(0)));
  ASSERT_TRUE(again.Send(ZvProofPacket(0x02315200, kBob, bob.proof())));
  const std::optional<Bytes> answer = again.ReadWord(0x02315201);
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ((*answer)[4], 1);
  ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, "after")));
  std::vector<ZvChatLine> got;
  while (got.empty() || got.back().text != "after") {
    const std::optional<Bytes> p = again.Read();
    ASSERT_TRUE(p.has_value()) << "after " << got.size() << " lines";
    if (std::optional<ZvChatLine> line = ZvChatOf(*p)) got.push_back(*line);
  }
  std::map<std::string, uint32_t> by_text;
  for (const ZvChatLine& line : got) {
    ASSERT_TRUE(line.number.has_value()) << line.text;
    EXPECT_EQ(by_text.emplace(line.text, *line.number).first->second, *line.number) << line.text;
  }
  EXPECT_EQ(by_text.count("into the silence"), 1u);
  EXPECT_EQ(by_text.count("to bob, asked"), 1u);
  // The line he had before comes again, under the number it came with.
  ASSERT_EQ(by_text.count("before"), 1u);
  EXPECT_EQ(by_text["before"], *before->number);
  std::set<uint32_t> distinct;
  for (const auto& [text, number] : by_text) distinct.insert(number);
  EXPECT_EQ(distinct.size(), by_text.size()) << "two lines under one number";
  room.server.Stop();
}

// What the server keeps for members whose link is down is kept once for
// the room: many guests away cost the server what one does.  The server
// used to copy every whiteboard packet and chat line into each one's own
// keep (100 guests and a 10 MB drawing: about 1 GB).
TEST(MeetingServerBehind, WhatMembersAwayAreOwedIsKeptOnceForTheRoom) {
  struct Row {
    const char* name;
    int guests;
    bool drawing;  // else a chat line of 250 kB
  };
  const Row rows[] = {
      {"100 away guests and a 10 MB drawing", 100, true},
      {"2,000 away guests and a 250 kB line", 2000, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    size_t kept[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int guests = k == 0 ? 1 : r.guests;
      ZVMeetingServerOptions options;
      // The guests stay away, their places kept, for the whole row.
      options.fixture.reattach_grace_ms = 600000;
      Lobby room;
      ZvRawRoomMember alice(kAlice, "alice", "alice123");
      ASSERT_TRUE(room.Start(options, {&alice}));
      ZvRoomEar at_alice(alice.cmd());
      for (int i = 0; i < guests; ++i) {
        ZvRawRoomMember guest(0, "guest" + std::to_string(i), "x");
        ASSERT_TRUE(guest.EnterAsGuest(room.server.MasterPort(), room.server.RoomPort(0), kLobby)) << i;
        room.server.CutLink(guest.id());
      }
      size_t payload = 0;
      if (r.drawing) {
        // 160 records of 60,000 bytes: about 10 MB, within what a room's
        // board keeps.
        for (uint32_t i = 0; i < 160; ++i) {
          const Bytes record =
              ZvBoardRecord(0, kAlice, i + 1, 0, kZvBoardFreehand, Bytes(60000 - 24, static_cast<uint8_t>(i)));
          payload += record.size();
          ASSERT_TRUE(alice.cmd().Send(ZvBoardToRoom(kAlice, record)));
        }
      } else {
        const std::string text(250000, 'w');
        payload = text.size();
        ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, text)));
      }
      // A heartbeat behind them: once it is counted, all were taken in.
      ASSERT_TRUE(alice.cmd().Send(Pkt(0x02211100).U32(kAlice)));
      ASSERT_TRUE(ZvWaitUntil([&] { return room.server.Heartbeats(kAlice, 0) > 0; }, 120000));
      kept[k] = room.server.KeptForMembersAway();
      EXPECT_GE(kept[k], payload) << guests << " guests away are owed it";
      room.server.Stop();
    }
    EXPECT_LT(kept[1], kept[0] * 3 / 2) << "one guest away: " << kept[0] << " bytes kept; " << r.guests << ": "
                                        << kept[1];
  }
}

}  // namespace
