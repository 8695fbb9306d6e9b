// A guest turns the whiteboard to a new document in every record: 400 page
// changes, each naming the first page of a document of 999 pages that no
// file server holds, sent as fast as the local meeting server takes them,
// then a chat line.  Bob, the desktop client under its script driver,
// shows the line, stays in the room he entered once and keeps his
// session.  Then Alice (zvdemo) joins: the server replays the page changes
// to her, she gets in and shows the guest's next line.  The guest is a raw
// member (tests/support/ZvRawRoomMember.h).  Waits are generous and nothing
// is timed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriverSteps.h"
#include "ZvAppDriverProcess.h"
#include "ZvChildProcess.h"
#include "ZvDemoMember.h"
#include "ZvDesktopServers.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"
#include "ZvTempDir.h"

namespace {

constexpr const char* kAddress = "127.0.0.151";
constexpr uint32_t kLobby = 101;
constexpr int kPageChanges = 400;
// Login, the room entry and a joiner's start run the SDK and the windows
// under the sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

struct Client {
  std::string name;
  std::unique_ptr<ZvAppDriverProcess> driver;
};

std::string Transcript(const Client& c) { return OutDir() + "/" + c.name + ".log"; }

// The client's output lines that start with the text.
size_t Lines(const Client& c, const std::string& start) {
  const ZvChildProcess& p = c.driver->Process();
  size_t n = 0;
  for (size_t i = 0; i < p.LineCount(); ++i) n += p.Line(i).rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

// A page change to page 1 of a new document of 999 pages.
Bytes NewDocument(uint32_t from, uint32_t document) {
  const std::string name = std::to_string(kLobby) + "/" + std::to_string(document) + "_999_1.jpg";
  return ZvBoardToRoom(from, ZvBoardRecord(0, 0, 0, document, kZvBoardPageChange, ZvPageChangeBody(document, name)));
}

using AppPageFlood = ZvDriverTest;

TEST_F(AppPageFlood, PageChangesNamingNewDocumentsHoldNoOneUp) {
  std::filesystem::create_directories(OutDir());
  ZvDesktopServers servers(kAddress, OutDir());
  std::string why;
  ASSERT_TRUE(servers.Start(&why)) << why;
  const std::optional<uint16_t> master = servers.MeetingPort("master ");
  const std::optional<uint16_t> room = servers.MeetingPort("room ");
  ASSERT_TRUE(master && room) << servers.MeetingPorts();

  ZvTempDir configs;
  const std::string folder = configs.Sub("client");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(servers.WriteClientConfig(folder));
  Client bob{"bob-pages", nullptr};
  bob.driver = std::make_unique<ZvAppDriverProcess>(
      std::vector<std::string>{"--config", folder + "/ZVSDKConfig.dat", "--camera", "synthetic", "--audio-in",
                               "tone:440", "--audio-out", OutDir() + "/bob-pages.wav"},
      Transcript(bob));
  ASSERT_TRUE(bob.driver->Started());
  ZV_DRIVE(bob, "login company demo bob bob123", kSlowMs);
  const size_t entered = bob.driver->Mark();
  ZV_DRIVE(bob, "join number 101", kSlowMs);
  ASSERT_TRUE(bob.driver->WaitEventHolding("member-in ", "Bob", kSlowMs, entered).has_value()) << Transcript(bob);

  ZvRawRoomMember guest(0, "pages", "unused");
  ASSERT_TRUE(guest.EnterAsGuest(*master, *room, kLobby, kAddress));
  const size_t before = bob.driver->Mark();
  for (int i = 0; i < kPageChanges; ++i) {
    ASSERT_TRUE(guest.cmd().Send(NewDocument(guest.id(), 5000 + static_cast<uint32_t>(i)))) << "page change " << i;
  }
  ASSERT_TRUE(guest.cmd().Send(ZvChatToRoom(guest.id(), "after the pages")));
  EXPECT_TRUE(bob.driver->WaitEventHolding("chat ", "after the pages", kSlowMs, before).has_value())
      << "bob did not show the line sent after the page changes; " << Transcript(bob);

  // Alice joins; the server replays the page changes to her.
  ZvDemoMember alice(ZvDemoLogin{kAddress, "demo|alice", "alice123", kLobby, folder + "/ZVSDKConfig.dat",
                                 OutDir() + "/alice-pages.log"});
  const std::optional<size_t> in = alice.WaitEntered(kSlowMs);
  ASSERT_TRUE(in.has_value()) << "alice did not get in: " << alice.Output();
  ASSERT_TRUE(guest.cmd().Send(ZvChatToRoom(guest.id(), "after the joiner")));
  EXPECT_TRUE(alice.process()
                  .WaitForLine(
                      *in,
                      [](size_t, const std::string& l) {
                        return l.find("delegate OnRcvChat") != std::string::npos &&
                               l.find("after the joiner") != std::string::npos;
                      },
                      kSlowMs)
                  .has_value())
      << "alice did not show the line sent after she came in: " << alice.Output();
  EXPECT_TRUE(alice.Quit(kSlowMs)) << alice.Output();

  EXPECT_EQ(Lines(bob, "event notice "), 0u) << "bob lost the session; " << Transcript(bob);
  EXPECT_EQ(Lines(bob, "event window-shown meeting"), 1u) << "bob entered the room again; " << Transcript(bob);
  ZV_DRIVE(bob, "quit", kSlowMs);
}

}  // namespace
