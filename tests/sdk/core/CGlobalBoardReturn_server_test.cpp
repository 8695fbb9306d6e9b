// The room's whiteboard across a restart of the local meeting server: two
// members have drawn, the server stops and starts again with an empty
// store, both come back into the room, and one draws a stroke.  Every
// member keeps all the drawings and gets the stroke, each graph once, and
// a member who enters afterwards is sent the same board.  A large board
// goes back in lists, also through a send queue that is full after each
// list, and the server counts the graphs given back twice rather than
// logging each.  An undo or a clear while the room cannot be reached
// changes nothing, so nothing comes back after the return; an undo takes
// back a whole drag drawn as a chain of graphs, for every member.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "ZvWait.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalBoardReturn.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatus.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/ZVLoginString.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr int kLongWaitMs = 60000;

// A member's record that enters the room from its login string, and again
// after every loss; counts the room's ready events.
class Member {
 public:
  Member(const std::string& name, const std::string& password) : name_(name), password_(password) {
    WriteFile(work_.Sub("netcfg.dat"), "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    g_.reset(CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr));
    if (!g_) return;
    CGlobal_SetProtocolStatusCallback(g_.get(), &Member::Forward, this);
    CGlobal_SetReconnectIntervals(g_.get(), {200, 30000});
    // The in-room channels, as the facade registers them once.
    CGlobal_RegisterTutorChannels(g_.get());
    (void)CGlobal_CreateEWBDataRcv(g_.get());
  }
  CGlobal* g() { return g_.get(); }
  // Logs in with the room in the login string.
  bool LogIn(const std::string& address, uint16_t master) {
    ZVLoginString s;
    s.Add("SrvIP", address).Add("SrvTCPPort", master).Add("UserName", name_).Add("Password", password_);
    s.Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    if (CGlobal_AnalyseParam(g_.get(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(g_.get());
    return true;
  }
  bool ReadyTimes(size_t count) {
    return ZvWaitUntil(
        [&] {
          std::scoped_lock lock(mutex_);
          return ready_ >= count;
        },
        kLongWaitMs);
  }
  void Draw(uint32_t type, std::initializer_list<std::pair<uint32_t, uint32_t>> points) {
    auto p = points.begin();
    CGlobal_EWB_BeginGraph(g(), type, p->first, p->second);
    for (++p; p != points.end(); ++p) CGlobal_EWB_AddPoint(g(), p->first, p->second);
    CGlobal_EWB_EndGraph(g());
  }
  // Owner, sequence and points of each graph the board holds, sorted.
  using Graph = std::tuple<uint32_t, uint32_t, std::vector<uint32_t>>;
  std::vector<Graph> Board() {
    std::vector<Graph> out;
    (void)CGlobal_EWB_ReadBoard(g(), [&out](const ZVEWBGraphList& list) {
      list.ForEach([&out](const CZVEWBGraph_C& graph) {
        out.emplace_back(graph.owner, graph.sequence,
                         std::vector<uint32_t>(graph.points.Data(), graph.points.Data() + graph.points.GetSize()));
      });
    });
    std::sort(out.begin(), out.end());
    return out;
  }

  // From the next room entry until the room is ready (the give-back runs
  // between), the command socket's send queue holds at most this many
  // frames; 0 leaves it as it is.
  void BoundSendQueueAtEntry(int32_t frames) { queue_bound_.store(frames); }
  // Draws a drag as the overlay sends one: a chain of graphs of five
  // points, each starting where the one before ended, one stroke.
  void Drag(uint32_t x, uint32_t y, int graphs) {
    CGlobal_EWB_BeginStroke(g());
    for (int i = 0; i < graphs; ++i) {
      CGlobal_EWB_BeginGraph(g(), kEWBFreehand2, x, y);
      for (int p = 0; p < 4; ++p) CGlobal_EWB_AddPoint(g(), ++x, y += 2);
      CGlobal_EWB_EndGraph(g());
    }
    CGlobal_EWB_EndStroke(g());
  }

 private:
  void SetQueueBound(int32_t frames) {
    if (g_->protocol == nullptr) return;
    if (ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(g_->protocol, &SZVProtocolAM::m_sktCmd)) {
      cmd->SetMaxSendQueue(frames);
    }
  }
  static int Forward(uint32_t code, void*, uint32_t, void* user, int32_t answer) {
    auto* self = static_cast<Member*>(user);
    if ((code & 0xFFFF) == kZVEventRoomList) CGlobal_AutoEnterRoom(self->g_.get());
    if ((code & 0xFFFF) == kZVEventRoomLogin && self->queue_bound_.load() > 0) {
      self->SetQueueBound(self->queue_bound_.load());
    }
    if ((code & 0xFFFF) == kCGlobalEventRoomReady && self->queue_bound_.exchange(0) > 0) {
      self->SetQueueBound(kDefaultSendQueue);
    }
    if ((code & 0xFFFF) == kCGlobalEventRoomReady) {
      std::scoped_lock lock(self->mutex_);
      ++self->ready_;
    }
    return answer;
  }

  static constexpr int32_t kDefaultSendQueue = 100;
  std::atomic<int32_t> queue_bound_{0};
  std::string name_;
  std::string password_;
  ZvTempDir work_;
  std::mutex mutex_;
  size_t ready_ = 0;
  Record g_;
};

std::string Show(const std::vector<Member::Graph>& board) {
  std::string out;
  for (const auto& [owner, sequence, points] : board) {
    out += "[" + std::to_string(owner) + "/" + std::to_string(sequence) + ": " + std::to_string(points.size()) + "] ";
  }
  return out;
}

class BoardReturnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVMeetingServerOptions options;
    options.bind_address = Address();
    ASSERT_TRUE(server_.Start(options));
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 150);
    members_.clear();
    server_.Stop();
  }
  Member& Enter(const std::string& name, const std::string& password) {
    members_.push_back(std::make_unique<Member>(name, password));
    Member& m = *members_.back();
    EXPECT_NE(m.g(), nullptr);
    EXPECT_TRUE(m.LogIn(Address(), server_.MasterPort()));
    EXPECT_TRUE(m.ReadyTimes(1)) << name << " did not enter";
    return m;
  }
  // Until the member's board is the one expected.
  void ExpectBoard(Member& m, const std::vector<Member::Graph>& expected, const char* who) {
    EXPECT_TRUE(ZvWaitUntil([&] { return m.Board() == expected; }, kLongWaitMs))
        << who << " holds " << Show(m.Board()) << "; expected " << Show(expected);
  }

  virtual const char* Address() const { return "127.0.0.73"; }
  // The server stops once every member has handed the master connection
  // back (so the stop is a lost link for each); true once a member has
  // seen the loss.
  bool StopServer(size_t members) {
    if (!ZvWaitUntil([&] { return LogLinesWith(log_, "CntAckLoginRoom logout Master") >= members; }, kLongWaitMs)) {
      return false;
    }
    const size_t tries = LogLinesWith(log_, "ReattachCmdSocket: try 1 of 15");
    server_.Stop();
    return ZvWaitUntil([&] { return LogLinesWith(log_, "ReattachCmdSocket: try 1 of 15") >= tries + 1; }, kLongWaitMs);
  }
  bool RestartServer(size_t members) {
    return StopServer(members) && server_.StartAgain(ZVMeetingServer::RoomPorts::kKeep);
  }
  ZvLogCapture log_;
  ProgramDir program_;
  ZVMeetingServer server_;
  std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(BoardReturnServerTest, AStrokeAfterTheServersReturnKeepsEveryDrawingForEveryMember) {
  Member& alice = Enter("alice", "alice123");
  Member& bob = Enter("bob", "bob123");
  ASSERT_FALSE(HasFailure());
  alice.Draw(kEWBLine, {{10, 10}, {40, 40}});
  alice.Draw(kEWBFreehand, {{50, 50}, {60, 55}, {70, 65}});
  bob.Draw(kEWBLine, {{100, 20}, {20, 100}});
  ASSERT_TRUE(ZvWaitUntil([&] { return alice.Board().size() == 3 && alice.Board() == bob.Board(); }, kLongWaitMs))
      << "alice " << Show(alice.Board()) << ", bob " << Show(bob.Board());
  const std::vector<Member::Graph> before = alice.Board();

  // Both have handed the master connection back: the stop is a lost link
  // for each.
  ASSERT_TRUE(ZvWaitUntil([&] { return LogLinesWith(log_, "CntAckLoginRoom logout Master") >= 2; }, kLongWaitMs));
  const size_t tries = LogLinesWith(log_, "ReattachCmdSocket: try 1 of 15");
  server_.Stop();
  ASSERT_TRUE(
      ZvWaitUntil([&] { return LogLinesWith(log_, "ReattachCmdSocket: try 1 of 15") >= tries + 1; }, kLongWaitMs));
  ASSERT_TRUE(server_.StartAgain(ZVMeetingServer::RoomPorts::kKeep));
  ASSERT_TRUE(alice.ReadyTimes(2));
  ASSERT_TRUE(bob.ReadyTimes(2));
  // Still there while the room is entered again.
  EXPECT_EQ(alice.Board(), before);
  EXPECT_EQ(bob.Board(), before);

  bob.Draw(kEWBLine, {{5, 90}, {90, 5}});
  std::vector<Member::Graph> after = before;
  {
    const CZVEWBGraph_C* stroke = CGlobal_EWB_GetCurGraph(bob.g());
    ASSERT_NE(stroke, nullptr);
    after.emplace_back(stroke->owner, stroke->sequence,
                       std::vector<uint32_t>(stroke->points.Data(), stroke->points.Data() + stroke->points.GetSize()));
    std::sort(after.begin(), after.end());
  }
  ExpectBoard(bob, after, "bob");
  ExpectBoard(alice, after, "alice");

  Member& carol = Enter("carol", "carol123");
  ExpectBoard(carol, after, "carol, who entered after the return");
  // Nothing came twice meanwhile.
  EXPECT_EQ(alice.Board(), after);
  EXPECT_EQ(bob.Board(), after);
}

// The tests below run on an address of their own.
class BoardGiveBackServerTest : public BoardReturnServerTest {
 protected:
  const char* Address() const override { return "127.0.0.120"; }
};

// A board of thousands of graphs: after the server's return each of three
// members gives it back in a few lists, through a send queue that takes
// one list and is full until it has drained; every member and a member
// who enters afterwards hold every drawing once.  The server logs the
// graphs given back twice as counts, not a line each.
TEST_F(BoardGiveBackServerTest, ALargeBoardComesBackOnceForEveryMemberThroughAFullSendQueue) {
  constexpr int kGraphs = 2000;
  Member& alice = Enter("alice", "alice123");
  Member& bob = Enter("bob", "bob123");
  Member& carol = Enter("carol", "carol123");
  ASSERT_FALSE(HasFailure());
  for (int i = 0; i < kGraphs; ++i) {
    const auto x = static_cast<uint32_t>(i % 1000);
    const auto y = static_cast<uint32_t>(i / 1000 * 10);
    alice.Draw(kEWBLine, {{x, y}, {x + 3, y + 5}});
  }
  ASSERT_TRUE(
      ZvWaitUntil([&] { return bob.Board().size() == kGraphs && carol.Board().size() == kGraphs; }, kLongWaitMs));
  const std::vector<Member::Graph> before = alice.Board();
  ASSERT_EQ(bob.Board(), before);
  ASSERT_EQ(carol.Board(), before);
  const size_t lists = CGlobal_EWB_BoardLists(CGlobal_EWB_BoardRecords(*CGlobal_CreateEWBDataRcv(alice.g()))).size();
  ASSERT_GT(lists, 1u);
  ASSERT_LT(lists, static_cast<size_t>(kGraphs) / 50);

  for (Member* m : {&alice, &bob, &carol}) m->BoundSendQueueAtEntry(1);
  ASSERT_TRUE(RestartServer(3));
  ASSERT_TRUE(alice.ReadyTimes(2));
  ASSERT_TRUE(bob.ReadyTimes(2));
  ASSERT_TRUE(carol.ReadyTimes(2));
  const std::string given = std::to_string(kGraphs) + " of " + std::to_string(kGraphs) +
                            " graphs given back to the room in " + std::to_string(lists) + " lists";
  EXPECT_TRUE(ZvWaitUntil([&] { return LogLinesWith(log_, given) == 3; }, kLongWaitMs)) << given;
  EXPECT_EQ(LogLinesWith(log_, "graphs not given back"), 0u);

  Member& dave = Enter("dave", "dave123");
  ExpectBoard(dave, before, "dave, who entered after the return");
  EXPECT_EQ(alice.Board(), before);
  EXPECT_EQ(bob.Board(), before);
  EXPECT_EQ(carol.Board(), before);
  // Two members gave back what the first had given: counted in a few
  // lines, however many graphs.
  EXPECT_TRUE(ZvWaitUntil([&] { return LogLinesWith(log_, "board graphs sent again") > 0; }, kLongWaitMs));
  EXPECT_LE(LogLinesWith(log_, "board graph"), 10u);
}

// While the room cannot be reached, an undo and a clear change nothing
// and send nothing: after the return the board is the same for everyone,
// and nothing that was taken back comes back.  Then an undo takes back the
// whole last drag, a chain of graphs, for both members at one press.
TEST_F(BoardGiveBackServerTest, UndoAndClearWaitForTheRoomAndAnUndoTakesTheWholeDragForEveryone) {
  Member& alice = Enter("alice", "alice123");
  Member& bob = Enter("bob", "bob123");
  ASSERT_FALSE(HasFailure());
  alice.Draw(kEWBLine, {{10, 10}, {40, 40}});
  alice.Drag(100, 100, 6);
  ASSERT_TRUE(ZvWaitUntil([&] { return bob.Board().size() == 7; }, kLongWaitMs)) << Show(bob.Board());
  const std::vector<Member::Graph> before = alice.Board();
  ASSERT_EQ(bob.Board(), before);

  ASSERT_TRUE(StopServer(2));
  EXPECT_EQ(CGlobal_EWB_Undo(alice.g()), nullptr);
  uint32_t document = 0;
  int32_t page = 0;
  CGlobal_EWB_GetCurPage(alice.g(), &document, &page);
  CGlobal_EWB_FlushAll(alice.g(), document, page);
  EXPECT_EQ(alice.Board(), before);
  ASSERT_TRUE(server_.StartAgain(ZVMeetingServer::RoomPorts::kKeep));

  ASSERT_TRUE(alice.ReadyTimes(2));
  ASSERT_TRUE(bob.ReadyTimes(2));
  ASSERT_TRUE(ZvWaitUntil([&] { return CGlobal_EWB_CanReachRoom(alice.g()); }, kLongWaitMs));
  EXPECT_EQ(alice.Board(), before);
  EXPECT_EQ(bob.Board(), before);

  // One press: the six graphs of the drag go, here and at bob's.
  ASSERT_NE(CGlobal_EWB_Undo(alice.g()), nullptr);
  const std::vector<Member::Graph> line(before.begin(), before.begin() + 1);
  ExpectBoard(alice, line, "alice");
  ExpectBoard(bob, line, "bob");
  Member& carol = Enter("carol", "carol123");
  ExpectBoard(carol, line, "carol, who entered after the undo");
}

}  // namespace
