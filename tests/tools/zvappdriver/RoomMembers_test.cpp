// What the members of one room see of each other, through the whole desktop
// application (each client a script driver) on the three local servers of
// the desktop fixture: every member list shows the same voice and video
// cast badges of the casting member, members who come after the cast
// started included, and a member shows under the same name whichever way he
// entered.
//
// Each step waits for what a user would see (the drivers' event lines),
// with generous deadlines and nothing timed.  The room windows are grabbed
// into the build folder for review, beside the drivers' and servers'
// transcripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriverSteps.h"
#include "ZvDriverRoom.h"

namespace {

// The room list shows a member by his nickname: the fixture's Nick.
constexpr const char* kAliceName = "Alice";
constexpr const char* kBobName = "Bob";

// Login and the room entry start the SDK and the windows under the
// sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

using Client = ZvDriverClient;

// The badges of a member's row ("badges <name>: <voice> <castVideo> ..."
// of the driver), up to the two cast badges.
std::string CastBadges(const std::string& member, bool voice, bool video) {
  return std::string("badges ") + member + ": " + (voice ? "voiceOn" : "voiceOff") + " " +
         (video ? "videoOn" : "videoOff");
}

// The last badge line of a member's row the client printed ("badges
// <name>: ..."), empty when none.
std::string LastBadges(Client& c, const std::string& member) {
  const std::string start = "event badges " + member + ": ";
  const ZvChildProcess& p = c.driver->Process();
  for (size_t i = p.LineCount(); i > 0; --i) {
    const std::string line = p.Line(i - 1);
    if (line.rfind(start, 0) == 0) return line.substr(std::string("event ").size());
  }
  return {};
}

class AppRoomMembers : public ZvDriverTest {
 protected:
  // The three servers on the address, their transcripts in out.
  bool StartServers(const char* address, const std::string& out) {
    room_.emplace(address, out);
    std::string why;
    if (!room_->Start(&why)) {
      ADD_FAILURE() << why;
      return false;
    }
    return true;
  }

  // A client of the servers: its own ZVSDKConfig.dat, synthetic camera, a
  // tone as microphone, the played voice into the output folder; no
  // driver when it did not start.
  Client StartClient(const std::string& name) {
    Client c = room_->StartClient(name);
    if (c.driver && !c.driver->Started()) c.driver.reset();
    return c;
  }

  void Grab(Client& c, const std::string& step) {
    std::string why;
    EXPECT_TRUE(c.driver->Ok("grab meeting " + room_->out() + "/" + step + "-" + c.name + ".png", &why)) << why;
  }

  std::optional<ZvDriverRoom> room_;
};

// Alice (chair) casts camera and voice in the room Board before anyone else
// is there.  Bob comes from the room list and carol as a guest (with the
// room's password): the first row each of them shows for alice already has
// both cast badges on (as painted, on buttons they may not click), and her
// picture comes without a click.  She turns the room to its main mode:
// every list still shows both casts.  Alice stops both: every list, hers
// too, shows both off.  She casts voice again with
// both present: every list shows it.  She makes bob speaker: every list
// shows his casts.  She leaves for the Lobby while casting voice: no list
// there shows a cast of hers.
TEST_F(AppRoomMembers, EveryListShowsWhoIsCasting) {
  ASSERT_TRUE(StartServers("127.0.0.83", OutDir() + "/casting"));
  Client alice = StartClient("alice-casting");
  Client bob = StartClient("bob-casting");
  Client carol = StartClient("carol-casting");
  ASSERT_TRUE(alice.driver && bob.driver && carol.driver);

  ZV_DRIVE(alice, "login company demo alice alice123", kSlowMs);
  ZV_DRIVE(alice, "join list Board", kSlowMs);
  ZV_DRIVE(alice, "click meeting/shareMyVideoBtn");
  ZV_DRIVE(alice, "click meeting/shareMyVoiceBtn");
  ASSERT_TRUE(alice.driver->WaitEventPrefix(CastBadges(kAliceName, true, true), kSlowMs)) << Transcript(alice);

  // The late joiners: the first look at alice's row shows her casts.
  ZV_DRIVE(bob, "login company demo bob bob123", kSlowMs);
  ZV_DRIVE(bob, "join list Board", kSlowMs);
  ZV_DRIVE(carol, "login anonymous Carol 102 board", kSlowMs);
  for (Client* c : {&bob, &carol}) {
    ZV_EVENT(*c, std::string("member-in ") + kAliceName, kSlowMs);
    const std::optional<std::string> first =
        c->driver->WaitEventPrefix(std::string("badges ") + kAliceName + ": ", kSlowMs);
    ASSERT_TRUE(first) << c->name << "; " << Transcript(*c);
    EXPECT_EQ(first->rfind("voiceOn videoOn", 0), 0U) << c->name << ": " << *first;
    // Her camera's picture comes without a click of theirs.
    EXPECT_TRUE(c->driver->WaitEventPrefix("picture ", kSlowMs)) << c->name << "; " << Transcript(*c);
    Grab(*c, "1-late-joiner");
  }
  ZV_EVENT(alice, "member-in Carol", kSlowMs);
  ZV_EVENT(bob, "member-in Carol", kSlowMs);

  // Alice turns the room to its main mode, where no attendee may click
  // another member's voice or cast badge (the buttons are disabled, and a
  // disabled badge must still show its state); she stops both casts, casts
  // voice again and turns the room back to free speech: every list follows.
  struct Step {
    const char* clicks[2];
    int mode;  // the mode a step turns the room to, or -1
    bool voice;
    bool video;
  };
  const Step steps[] = {{{"mode 0", nullptr}, 0, true, true},
                        {{"click meeting/shareMyVideoBtn", "click meeting/shareMyVoiceBtn"}, -1, false, false},
                        {{"click meeting/shareMyVoiceBtn", nullptr}, -1, true, false},
                        {{"mode 1", nullptr}, 1, true, false}};
  int step_no = 2;
  for (const Step& step : steps) {
    SCOPED_TRACE(step_no);
    const size_t marks[3] = {alice.driver->Mark(), bob.driver->Mark(), carol.driver->Mark()};
    for (const char* click : step.clicks) {
      if (click != nullptr) ZV_DRIVE(alice, click);
    }
    const std::string wanted = CastBadges(kAliceName, step.voice, step.video);
    int i = 0;
    for (Client* c : {&alice, &bob, &carol}) {
      const size_t mark = marks[i++];
      if (step.mode >= 0) {
        // The refresh that shows the new mode sets the rows too, and the
        // driver tells a row's new look before the mode: the row as it is
        // once the mode shows (a row that looks the same tells nothing).
        ZV_EVENT(*c, "mode " + std::to_string(step.mode), kSlowMs, mark);
        EXPECT_EQ(LastBadges(*c, kAliceName).rfind(wanted, 0), 0U) << c->name << "; " << Transcript(*c);
      } else {
        EXPECT_TRUE(c->driver->WaitEventPrefix(wanted, kSlowMs, mark))
            << c->name << " saw no \"" << wanted << "\"; " << Transcript(*c);
      }
      Grab(*c, std::to_string(step_no) + "-casts");
    }
    ++step_no;
  }

  // Alice makes bob speaker, which casts his voice and camera: every list
  // shows both his badges on.
  {
    const size_t marks[3] = {alice.driver->Mark(), bob.driver->Mark(), carol.driver->Mark()};
    ZV_DRIVE(alice, std::string("row ") + kBobName + " speaker");
    const std::string wanted = CastBadges(kBobName, true, true);
    int i = 0;
    for (Client* c : {&alice, &bob, &carol}) {
      EXPECT_TRUE(c->driver->WaitEventPrefix(wanted, kSlowMs, marks[i++]))
          << c->name << " saw no \"" << wanted << "\"; " << Transcript(*c);
      Grab(*c, "4-speaker");
    }
  }

  // Alice leaves while casting voice and enters the Lobby, where bob waits:
  // a cast does not go with her into another room, so no list there shows
  // one.
  {
    ZV_DRIVE(bob, "close meeting");
    ASSERT_TRUE(bob.driver->WaitEvent("window-hidden meeting", kSlowMs)) << Transcript(bob);
    const size_t bob_mark = bob.driver->Mark();
    ZV_DRIVE(bob, "join list Lobby", kSlowMs);
    ZV_EVENT(bob, std::string("member-in ") + kBobName, kSlowMs, bob_mark);
    ZV_DRIVE(alice, "close meeting");
    ASSERT_TRUE(alice.driver->WaitEvent("window-hidden meeting", kSlowMs)) << Transcript(alice);
    const size_t alice_mark = alice.driver->Mark();
    ZV_DRIVE(alice, "join list Lobby", kSlowMs);
    ZV_EVENT(bob, std::string("member-in ") + kAliceName, kSlowMs, bob_mark);
    const std::string row = std::string("badges ") + kAliceName + ": ";
    for (auto [c, mark] : {std::pair{&alice, alice_mark}, std::pair{&bob, bob_mark}}) {
      const std::optional<std::string> first = c->driver->WaitEventPrefix(row, kSlowMs, mark);
      ASSERT_TRUE(first) << c->name << "; " << Transcript(*c);
      EXPECT_EQ(first->rfind("voiceOff videoOff", 0), 0U) << c->name << ": " << *first;
      Grab(*c, "5-other-room");
    }
  }

  std::string why;
  for (Client* c : {&alice, &bob, &carol}) EXPECT_EQ(c->driver->Quit(&why), 0) << c->name << ": " << why;
}

// Bob enters each room from the room list and by its number (the room with
// a password by number as a guest, as the web service answers): alice's
// list and his own show him under one name, his record's, every time.
TEST_F(AppRoomMembers, OneMemberOneNameWhicheverWayHeEntered) {
  ASSERT_TRUE(StartServers("127.0.0.84", OutDir() + "/names"));
  Client alice = StartClient("alice-names");
  Client bob = StartClient("bob-names");
  ASSERT_TRUE(alice.driver && bob.driver);
  ZV_DRIVE(alice, "login company demo alice alice123", kSlowMs);
  ZV_DRIVE(bob, "login company demo bob bob123", kSlowMs);

  struct Room {
    const char* name;
    const char* number;  // with the password, if any
  };
  for (const Room& room : {Room{"Lobby", "101"}, Room{"Board", "102 board"}}) {
    const size_t entered = alice.driver->Mark();
    ZV_DRIVE(alice, std::string("join list ") + room.name, kSlowMs);
    ZV_EVENT(alice, std::string("member-in ") + kAliceName, kSlowMs, entered);
    for (const std::string& join : {std::string("join list ") + room.name, std::string("join number ") + room.number}) {
      SCOPED_TRACE(join);
      const size_t alice_mark = alice.driver->Mark();
      const size_t bob_mark = bob.driver->Mark();
      ZV_DRIVE(bob, join, kSlowMs);
      const std::optional<std::string> seen = alice.driver->WaitEventPrefix("member-in ", kSlowMs, alice_mark);
      ASSERT_TRUE(seen) << Transcript(alice);
      EXPECT_EQ(*seen, kBobName) << "in alice's list";
      // Bob's own list: alice and himself.
      std::vector<std::string> names;
      for (int i = 0; i < 2; ++i) {
        const std::optional<std::string> name = bob.driver->WaitEventPrefix("member-in ", kSlowMs, bob_mark);
        ASSERT_TRUE(name) << Transcript(bob);
        names.push_back(*name);
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{kAliceName, kBobName})) << "in bob's list";
      Grab(bob, room.name + std::string("-") + join.substr(5, 6));
      ZV_DRIVE(bob, "close meeting");
      ZV_EVENT(alice, "member-out " + *seen, kSlowMs, alice_mark);
      ASSERT_TRUE(bob.driver->WaitEvent("window-hidden meeting", kSlowMs, bob_mark)) << Transcript(bob);
    }
    ZV_DRIVE(alice, "close meeting");
    ASSERT_TRUE(alice.driver->WaitEvent("window-hidden meeting", kSlowMs)) << Transcript(alice);
  }
  std::string why;
  for (Client* c : {&alice, &bob}) EXPECT_EQ(c->driver->Quit(&why), 0) << c->name << ": " << why;
}

}  // namespace
