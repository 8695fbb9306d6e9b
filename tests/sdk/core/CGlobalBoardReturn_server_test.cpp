// The room's whiteboard across a restart of the local meeting server: two
// members have drawn, the server stops and starts again with an empty
// store, both come back into the room, and one draws a stroke.  Every
// member keeps all the drawings and gets the stroke, each graph once, and
// a member who enters afterwards is sent the same board.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "sdk/core/CGlobal.h"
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
    CGlobal_EWB_LockGraphs(g(), 1);
    if (const ZVEWBGraphList* list = CGlobal_EWB_GetGraphList(g())) {
      list->ForEach([&out](const CZVEWBGraph_C& graph) {
        out.emplace_back(graph.owner, graph.sequence,
                         std::vector<uint32_t>(graph.points.Data(), graph.points.Data() + graph.points.GetSize()));
      });
    }
    CGlobal_EWB_LockGraphs(g(), 0);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static int Forward(uint32_t code, void*, uint32_t, void* user, int32_t answer) {
    auto* self = static_cast<Member*>(user);
    if ((code & 0xFFFF) == kZVEventRoomList) CGlobal_AutoEnterRoom(self->g_.get());
    if ((code & 0xFFFF) == kCGlobalEventRoomReady) {
      std::scoped_lock lock(self->mutex_);
      ++self->ready_;
    }
    return answer;
  }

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
    options.bind_address = kAddress;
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
    EXPECT_TRUE(m.LogIn(kAddress, server_.MasterPort()));
    EXPECT_TRUE(m.ReadyTimes(1)) << name << " did not enter";
    return m;
  }
  // Until the member's board is the one expected.
  void ExpectBoard(Member& m, const std::vector<Member::Graph>& expected, const char* who) {
    EXPECT_TRUE(ZvWaitUntil([&] { return m.Board() == expected; }, kLongWaitMs))
        << who << " holds " << Show(m.Board()) << "; expected " << Show(expected);
  }

  static constexpr const char* kAddress = "127.0.0.73";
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

}  // namespace
