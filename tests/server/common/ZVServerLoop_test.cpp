#include "server/common/ZVServerLoop.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "ZvDescriptorCeiling.h"

namespace {

ZVServerLoop::Handlers CountingHandlers(std::atomic<int>* rounds) {
  ZVServerLoop::Handlers h;
  h.connections = [](std::vector<ZVServerLoop::Watch>*) {};
  h.connection_ready = [](uint32_t, bool, bool) {};
  h.round_done = [rounds] { ++*rounds; };
  return h;
}

TEST(ZVServerLoop, PostedWorkRunsOnTheLoopThreadInOrder) {
  ZVServerLoop loop;
  ASSERT_TRUE(loop.Open());
  std::atomic<int> rounds{0};
  ASSERT_TRUE(loop.Start(CountingHandlers(&rounds)));
  std::vector<int> order;
  std::thread::id ran_on;
  for (int i = 0; i < 5; ++i) loop.Post([&order, i] { order.push_back(i); });
  loop.RunAndWait([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // A round calls round_done after its posted work, so the work above may
  // have run while that round is still going.  Work posted now runs in the
  // next round, after the first one's round_done.
  loop.RunAndWait([] {});
  EXPECT_GE(rounds.load(), 1);
  loop.Stop();
}

// Stop wakes a loop asleep in its poll and still runs what was posted
// before it; the loop can be started again afterwards.
TEST(ZVServerLoop, StopRunsWhatWasPostedAndTheLoopStartsAgain) {
  ZVServerLoop loop;
  ASSERT_TRUE(loop.Open());
  std::atomic<int> rounds{0};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(loop.Start(CountingHandlers(&rounds)));
    std::atomic<bool> ran{false};
    loop.Post([&] { ran = true; });
    loop.Stop();
    EXPECT_TRUE(ran.load());
  }
}

struct TestConn : ZVServerConn {};

// Whether the peer ended the connection within the wait.
bool EndedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return false;
  uint8_t b[16];
  return recv(fd, b, sizeof b, 0) <= 0;
}

// Out of descriptors, a waiting connection can be neither accepted nor
// left: it is accepted on the reserve descriptor and closed, and the
// listener rests rather than waking every round.
TEST(ZVServerAccept, OutOfDescriptorsWaitingConnectionsAreTurnedAway) {
  uint16_t port = 0;
  const int listen_fd = ZVServerListen(in_addr{htonl(INADDR_LOOPBACK)}, 0, SOCK_STREAM, &port, "test");
  ASSERT_GE(listen_fd, 0);
  std::map<uint32_t, std::unique_ptr<TestConn>> conns;
  uint32_t next_id = 1;
  ZVServerAcceptReserve reserve("test");
  ZVServerLoop loop;
  ASSERT_TRUE(loop.Open());
  std::atomic<int> rounds{0};
  std::atomic<bool> rested{false};
  ZVServerLoop::Handlers h = CountingHandlers(&rounds);
  h.inputs = {{listen_fd, [&] {
                 ZVServerAcceptAll(
                     listen_fd, conns, &next_id, [](const sockaddr_in&) { return false; }, [](TestConn*) {},
                     [] { return false; }, reserve, loop);
                 if (loop.InputResting(listen_fd)) rested = true;
               }}};
  ASSERT_TRUE(loop.Start(h));
  const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    ZvDescriptorCeiling ceiling;
    ASSERT_TRUE(ceiling.Set());
    ASSERT_TRUE(ZvConnectLoopback(first, port));
    EXPECT_TRUE(EndedByPeer(first));
    ASSERT_TRUE(ZvConnectLoopback(second, port));
    EXPECT_TRUE(EndedByPeer(second));
  }
  loop.Stop();
  EXPECT_TRUE(rested.load());
  EXPECT_TRUE(conns.empty());
  // With descriptors back, connections are accepted again.
  const int third = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(ZvConnectLoopback(third, port));
  ZVServerAcceptAll(
      listen_fd, conns, &next_id, [](const sockaddr_in&) { return false; }, [](TestConn*) {}, [] { return false; },
      reserve, loop);
  EXPECT_EQ(conns.size(), 1u);
  for (auto& [id, c] : conns) close(c->fd);
  for (int fd : {first, second, third, listen_fd}) close(fd);
  loop.Close();
}

}  // namespace
