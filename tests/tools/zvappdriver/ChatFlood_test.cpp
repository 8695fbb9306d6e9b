// One member floods the room with chat: 30,000 short lines to the whole
// room as fast as the connection takes them, through the local meeting
// server.  Bob, the desktop client under its script driver, stays in the
// room (no "connection lost" notice, no second entry), answers his driver
// while the lines arrive, and shows one line saying how many were not
// shown.  What the client promises in a flood: another member's lines come
// through while the flooder's backlog is dropped, during the flood and
// after it, and the flooder's own lines once his backlog is gone.  Alice,
// the flooder, and Carol, a guest who talks, are raw members
// (tests/support/ZvRawRoomMember.h): clients that only send.  Waits are
// generous and nothing is timed; the room window is grabbed into the build
// folder for review.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DriverSteps.h"
#include "ZvDriverRoom.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"

namespace {

constexpr const char* kAddress = "127.0.0.51";
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kLobby = 101;
constexpr int kLines = 30000;
// Login and the room entry start the SDK and the windows under the
// sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

// The client's output lines that start with the text.
size_t Lines(const ZvDriverClient& c, const std::string& start) {
  const ZvChildProcess& p = c.driver->Process();
  size_t n = 0;
  for (size_t i = 0; i < p.LineCount(); ++i) n += p.Line(i).rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

// Asks for the room's member list on the member's command connection and
// waits for the answer: the server reads a connection in order, so by then
// it has taken in, and relayed, every line the member sent before.
bool AllRelayed(ZvRawRoomMember& m) {
  if (!m.cmd().Send(Pkt(ZvSessionWord(0x0C, 1)).U32(m.id()).U32(kLobby))) return false;
  return m.cmd().ReadWord(ZvSessionWord(0x0D, 1), kSlowMs).has_value();
}

using AppChatFlood = ZvDriverTest;

TEST_F(AppChatFlood, AMemberFloodingChatCostsTheOthersNothing) {
  ZvDriverRoom stage(kAddress, OutDir());
  std::string why;
  ASSERT_TRUE(stage.Start(&why)) << why;
  const std::optional<uint16_t> master = stage.servers().MeetingPort("master ");
  const std::optional<uint16_t> room = stage.servers().MeetingPort("room ");
  ASSERT_TRUE(master && room) << stage.servers().MeetingPorts();

  ZvDriverClient bob = stage.StartClient("bob-flood");
  ASSERT_TRUE(bob.driver && bob.driver->Started());
  ZV_DRIVE(bob, "login company demo bob bob123", kSlowMs);
  ZV_DRIVE(bob, "join number 101", kSlowMs);

  ZvRawRoomMember alice(kAlice, "demo|alice", "alice123");
  ASSERT_TRUE(alice.Enter(*master, *room, kLobby, kAddress));
  // The raw member's room login names her by her login name.
  ZV_EVENT(bob, "member-in demo|alice-nick", kSlowMs);
  ZvRawRoomMember carol(0, "carol", "unused");
  ASSERT_TRUE(carol.EnterAsGuest(*master, *room, kLobby, kAddress));
  // Alice's flood comes to Carol too: she reads it, as a client does.
  const ZvRawReader carol_reads(carol.cmd());
  ASSERT_TRUE(bob.driver->WaitEventHolding("member-in ", "carol", kSlowMs)) << Transcript(bob);

  const auto flood = [&alice](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (!alice.cmd().Send(ZvChatToRoom(kAlice, "flood line " + std::to_string(i)))) return false;
    }
    return true;
  };
  ASSERT_TRUE(flood(0, kLines / 2));
  // Carol speaks while bob's client is behind with the flood: her line
  // comes through.  Alice waits for it, so that it is still in the list
  // when the driver looks.
  ASSERT_TRUE(carol.cmd().Send(ZvChatToRoom(carol.id(), "carol during the flood")));
  EXPECT_TRUE(bob.driver->WaitEventHolding("chat ", "carol during the flood", kSlowMs).has_value())
      << "bob did not show carol's line sent during the flood; " << Transcript(bob);
  ASSERT_TRUE(flood(kLines / 2, kLines));
  // While the lines come in, bob's window answers.
  ZV_DRIVE(bob, "state meeting", kSlowMs);
  // The lines the window could not take up are counted in one line.
  const std::optional<std::string> count = bob.driver->WaitEventPrefix("chat (", kSlowMs);
  ASSERT_TRUE(count.has_value()) << "no line counts the chat not shown; " << Transcript(bob);
  EXPECT_NE(count->find("chat lines not shown)"), std::string::npos) << *count;

  // Once the server has relayed the whole flood, Carol's next line follows
  // every line of it to bob: it comes through.
  ASSERT_TRUE(AllRelayed(alice)) << "the server did not answer alice";
  ASSERT_TRUE(carol.cmd().Send(ZvChatToRoom(carol.id(), "carol after the flood")));
  EXPECT_TRUE(bob.driver->WaitEventHolding("chat ", "carol after the flood", kSlowMs).has_value())
      << "bob did not show carol's line sent after the flood; " << Transcript(bob);
  // With her line shown, bob's client has shown or dropped every line of
  // the flood before it: Alice's backlog is gone, and her next line comes
  // through as any other.
  ASSERT_TRUE(alice.cmd().Send(ZvChatToRoom(kAlice, "after the flood")));
  ZV_EVENT(bob, "chat after the flood", kSlowMs);
  // The count stands above the list, however many newer lines filled it.
  const std::optional<std::string> notice = bob.driver->Command("text meeting/chatDroppedNotice");
  ASSERT_TRUE(notice.has_value()) << Transcript(bob);
  EXPECT_NE(notice->find("chat lines not shown)"), std::string::npos) << *notice;
  ZV_DRIVE(bob, "state meeting", kSlowMs);
  std::string shot_why;
  EXPECT_TRUE(bob.driver->Ok("grab meeting " + OutDir() + "/flood-bob.png", &shot_why)) << shot_why;
  EXPECT_EQ(Lines(bob, "event notice "), 0u) << "bob lost the session; " << Transcript(bob);
  EXPECT_EQ(Lines(bob, "event window-shown meeting"), 1u) << "bob entered the room again; " << Transcript(bob);
  ZV_DRIVE(bob, "quit", kSlowMs);
}

}  // namespace
