// The local meeting server out of file descriptors, in a program of its
// own: the ceiling on descriptors holds for the whole process while it lasts.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <vector>

#include "ZvDescriptorCeiling.h"
#include "ZvLogCapture.h"
#include "ZvRawPeer.h"
#include "ZvRawRoomMember.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVMD5.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kAlice = 1001;
// Answers come at once; a loaded machine may hold the server back for seconds.
constexpr int kAnswerMs = 30000;

// Out of descriptors with no idle connection to close, the server carries
// on: a member logs in and her requests are answered (reading and answering
// need no new descriptor), a newcomer is turned away with a log line rather
// than left waiting, and once descriptors are free again a newcomer logs in.
TEST(MeetingServerExhaustion, MembersAreServedAndNewcomersTurnedAway) {
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZvLogCapture log;
  // Connected before, but her first frame comes when no descriptor is
  // left: the server's first read and answer of a frame happen then.
  auto alice = std::make_unique<RawTcp>();
  ASSERT_TRUE(alice->Connect(server.MasterPort()));
  ASSERT_TRUE(ZvWaitUntil([&] { return log.Contains("conn[1] accepted"); }));
  const int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fresh, 0);
  RawTcp newcomer;
  // Judged once the descriptors are back: a failure's message needs them.
  bool logged_in = false;
  bool served_before = false;
  bool connected = false;
  bool turned_away = false;
  bool logged = false;
  bool served_after = false;
  {
    ZvDescriptorCeiling ceiling;
    ASSERT_TRUE(ceiling.Set());
    alice->Send(ZvMasterLogin("alice", 0, ZvMd5Block("alice123")));
    const auto ack = alice->ReadWord(0x02318300, kAnswerMs);
    logged_in = ack.has_value() && (*ack)[4] == 0;
    alice->Send(ZvRoomListRequest(kAlice));
    served_before = alice->ReadWord(0x02318600, kAnswerMs).has_value();
    connected = ZvConnectLoopback(fresh, server.MasterPort());
    newcomer.Adopt(fresh);
    if (connected) {
      newcomer.Send(ZvMasterLogin("bob", 0, ZvMd5Block("bob123")));
      turned_away = newcomer.ClosedByPeer(kAnswerMs);
      logged = ZvWaitUntil([&] { return log.Contains("turned away"); });
    }
    alice->Send(ZvRoomListRequest(kAlice));
    served_after = alice->ReadWord(0x02318600, kAnswerMs).has_value();
  }
  EXPECT_TRUE(logged_in);
  EXPECT_TRUE(served_before);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(turned_away);
  EXPECT_TRUE(logged);
  EXPECT_TRUE(served_after);
  RawTcp bob;
  ASSERT_TRUE(bob.Connect(server.MasterPort()));
  bob.Send(ZvMasterLogin("bob", 0, ZvMd5Block("bob123")));
  const auto bob_ack = bob.ReadWord(0x02318300, kAnswerMs);
  ASSERT_TRUE(bob_ack.has_value());
  EXPECT_EQ((*bob_ack)[4], 0);
  alice->Send(ZvRoomListRequest(kAlice));
  EXPECT_TRUE(alice->ReadWord(0x02318600, kAnswerMs).has_value());
}

}  // namespace
