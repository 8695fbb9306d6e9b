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
//
// Who drew what holds across returns: after the server's return hands a
// guest's id to another guest, the other's undo and clear take nothing the
// first drew, and one without the whiteboard right takes nothing at all;
// no member's record draws, changes or takes off another's graph.  A
// stroke taken back while a member was cut off, silently or not, stays
// gone when the server restarts later or the room empties while he is
// away again; an undo that went into a link found dead a moment later
// reaches the room after the return.  A clear that one member missed holds
// after a server's return that forgot it, while a member who saw it, or
// entered after it, is in the room.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "CoreSendSink.h"
#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvRawRoomMember.h"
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
#include "sdk/core/CGlobalRecords.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalStatus.h"
#include "sdk/core/CGlobalStatusWords.h"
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
  // A guest of the room when guest (the password is not asked).
  Member(const std::string& name, const std::string& password, bool guest = false)
      : name_(name), password_(password), guest_(guest) {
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
    s.Add("SrvIP", address).Add("SrvTCPPort", master).Add("UserName", name_);
    if (guest_) {
      s.Add("AnonymousUser", 1).Add("Classpwd", "");
    } else {
      s.Add("Password", password_);
    }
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
  uint32_t Id() { return CGlobal_OwnUserID(g()); }
  // The own status bits, as the room last told them.
  uint32_t Bits() {
    const std::optional<CGlobalUserInfo> me = CGlobal_GetMeInfo(g());
    return me ? me->dwStatus : 0;
  }
  // The member's bits as this member's user list holds them.
  uint32_t BitsOf(uint32_t user_id) {
    const std::optional<CGlobalUserInfo> u = CGlobal_GetUserInfo(g(), user_id);
    return u ? u->dwStatus : 0;
  }
  std::unique_ptr<CZVEWBGraph_C> Undo() { return CGlobal_EWB_Undo(g()); }
  void Clear() {
    uint32_t document = 0;
    int32_t page = 0;
    CGlobal_EWB_GetCurPage(g(), &document, &page);
    CGlobal_EWB_FlushAll(g(), document, page);
  }
  // Owner, sequence and points of a graph as a board lists it.
  using Graph = std::tuple<uint32_t, uint32_t, std::vector<uint32_t>>;
  // The graph last drawn.
  Graph Last() {
    const CZVEWBGraph_C* graph = CGlobal_EWB_GetCurGraph(g());
    if (graph == nullptr) return {};
    return {graph->owner, graph->sequence,
            std::vector<uint32_t>(graph->points.Data(), graph->points.Data() + graph->points.GetSize())};
  }
  // Each graph the board holds, sorted.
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
  bool guest_ = false;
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
    Adjust(options);
    ASSERT_TRUE(server_.Start(options));
  }
  virtual void Adjust(ZVMeetingServerOptions&) {}
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 150);
    members_.clear();
    server_.Stop();
  }
  Member& Enter(const std::string& name, const std::string& password, bool guest = false) {
    members_.push_back(std::make_unique<Member>(name, password, guest));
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
  // Until both hold the same board; its graphs.
  std::vector<Member::Graph> Agreed(Member& a, Member& b) {
    EXPECT_TRUE(ZvWaitUntil([&] { return a.Board() == b.Board(); }, kLongWaitMs))
        << Show(a.Board()) << " against " << Show(b.Board());
    return a.Board();
  }
  // Until the member holds the whiteboard right (or not), as he and the
  // other see it.
  bool Right(Member& m, Member& other, bool held) {
    return ZvWaitUntil(
        [&] { return ((m.Bits() & ST_WB) != 0) == held && ((other.BitsOf(m.Id()) & ST_WB) != 0) == held; },
        kLongWaitMs);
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
  // Once she knows (an undo in the moment before is sent again after the
  // return: AnUndoSentIntoALinkFoundDeadReachesTheRoomAfterTheReturn).
  ASSERT_TRUE(ZvWaitUntil([&] { return !CGlobal_EWB_CanReachRoom(alice.g()); }, kLongWaitMs));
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

// Two guests draw; the server comes back and Jay, back first, is handed
// Ivy's old id, while Ivy comes back as a new client.  Jay's undo and his
// clear take nothing Ivy drew, nor what he drew before the return (nobody
// can tell that it was he), and the core says so, for him to be told why;
// what he draws now he takes back alone.  Once the chair has withdrawn his
// whiteboard right he takes off nothing.  The chair, Ivy and a joiner keep
// every drawing but his undone one.
TEST_F(BoardGiveBackServerTest, AGuestsUndoAndClearTakeOnlyWhatHeDrewAcrossTheServersReturn) {
  Member& alice = Enter("alice", "alice123");
  Member* ivy = &Enter("Ivy", "", true);
  Member& jay = Enter("Jay", "", true);
  ASSERT_FALSE(HasFailure());
  const uint32_t ivy_before = ivy->Id();
  for (Member* m : {ivy, &jay}) {
    CGlobal_SetUserPower(alice.g(), m->Id(), ST_WB, 1);
    ASSERT_TRUE(Right(*m, alice, true));
  }
  ivy->Draw(kEWBLine, {{10, 10}, {40, 40}});
  const Member::Graph ivys = ivy->Last();
  jay.Draw(kEWBLine, {{50, 10}, {80, 40}});
  const Member::Graph jays = jay.Last();
  ASSERT_TRUE(ZvWaitUntil([&] { return alice.Board().size() == 2; }, kLongWaitMs)) << Show(alice.Board());

  // Ivy's client is gone while the server is down; Jay comes back first.
  ASSERT_TRUE(StopServer(3));
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->get() == ivy) {
      members_.erase(it);
      break;
    }
  }
  ASSERT_TRUE(server_.StartAgain(ZVMeetingServer::RoomPorts::kKeep));
  ASSERT_TRUE(jay.ReadyTimes(2));
  ASSERT_TRUE(alice.ReadyTimes(2));
  ASSERT_EQ(jay.Id(), ivy_before) << "the server handed out another id";
  ivy = &Enter("Ivy", "", true);
  ASSERT_TRUE(ZvWaitUntil([&] { return CGlobal_EWB_CanReachRoom(jay.g()); }, kLongWaitMs));
  CGlobal_SetUserPower(alice.g(), jay.Id(), ST_WB, 1);
  ASSERT_TRUE(Right(jay, alice, true));
  const std::vector<Member::Graph> both = Agreed(alice, jay);
  ASSERT_EQ(both, (std::vector<Member::Graph>{std::min(ivys, jays), std::max(ivys, jays)}));

  EXPECT_FALSE(CGlobal_EWB_OnlyOwnBeforeReturn(ivy->g())) << "Ivy, back as a new client, drew nothing";
  EXPECT_EQ(jay.Undo(), nullptr);
  jay.Clear();
  EXPECT_TRUE(CGlobal_EWB_OnlyOwnBeforeReturn(jay.g())) << "his line from before the return stays: he is to be told";
  jay.Draw(kEWBLine, {{5, 90}, {90, 5}});
  EXPECT_FALSE(CGlobal_EWB_OnlyOwnBeforeReturn(jay.g())) << "he has a line of his own to take off";
  const Member::Graph now = jay.Last();
  ASSERT_TRUE(ZvWaitUntil([&] { return alice.Board().size() == 3; }, kLongWaitMs)) << Show(alice.Board());
  const std::unique_ptr<CZVEWBGraph_C> undone = jay.Undo();
  ASSERT_NE(undone, nullptr);
  EXPECT_EQ(undone->sequence, std::get<1>(now));
  EXPECT_EQ(Agreed(alice, jay), both);

  // Without the right: nothing, his own new line included.
  CGlobal_SetUserPower(alice.g(), jay.Id(), ST_WB, 0);
  ASSERT_TRUE(Right(jay, alice, false));
  jay.Draw(kEWBLine, {{7, 7}, {9, 9}});
  std::vector<Member::Graph> last = both;
  last.push_back(jay.Last());
  std::sort(last.begin(), last.end());
  ExpectBoard(alice, last, "alice");
  EXPECT_EQ(jay.Undo(), nullptr);
  jay.Clear();
  EXPECT_EQ(Agreed(alice, jay), last);
  ExpectBoard(*ivy, last, "Ivy, back as a new client");
  Member& dave = Enter("dave", "dave123");
  ExpectBoard(dave, last, "dave, who entered afterwards");
}

// A member speaks for himself alone: a raw member's records that draw
// under the chair's name, add to her graph, take it off, clear the page
// without the chair's powers or give back her graph changed reach no
// member's board nor the board a joiner gets.
TEST_F(BoardGiveBackServerTest, NoMembersRecordDrawsChangesOrTakesOffAnothersGraph) {
  constexpr uint32_t kWholeRoom = 0xFFFFFFFD;
  Member& alice = Enter("alice", "alice123");
  Member& bob = Enter("bob", "bob123");
  ZvRawRoomMember dave(1004, "dave", "dave123", Address());
  ASSERT_TRUE(dave.Enter(server_.MasterPort(), server_.RoomPort(0), kLobby, Address()));
  alice.Draw(kEWBLine, {{10, 10}, {40, 40}});
  const CZVEWBGraph_C* drawn = CGlobal_EWB_GetCurGraph(alice.g());
  ASSERT_NE(drawn, nullptr);
  CZVEWBGraph_C line(drawn->type, drawn->document_id, drawn->sequence, drawn->owner, drawn->page);
  line.SetStyle(drawn->colour, drawn->fill_colour, drawn->pen_width, drawn->style, drawn->fill_mode, 0);
  for (int i = 0; i < drawn->points.GetSize(); ++i) line.points.Add(drawn->points.GetAt(i));
  const std::vector<Member::Graph> board = Agreed(alice, bob);
  ASSERT_EQ(board.size(), 1u);
  // Dave even holds the whiteboard right.
  CGlobal_SetUserPower(alice.g(), dave.id(), ST_WB, 1);
  ASSERT_TRUE(ZvWaitUntil([&] { return (bob.BitsOf(dave.id()) & ST_WB) != 0; }, kLongWaitMs));

  const auto to_room = [&](uint32_t word, const std::vector<uint8_t>& body) {
    LeBytes b;
    b.U32s({0x02230000u, kWholeRoom, dave.id(), word, dave.id()});
    b.b.insert(b.b.end(), body.begin(), body.end());
    return b.b;
  };
  const auto list = [](const std::vector<std::vector<uint8_t>>& records) {
    LeBytes b;
    b.U32(static_cast<uint32_t>(records.size()));
    for (const std::vector<uint8_t>& r : records) {
      b.U32(static_cast<uint32_t>(r.size()));
      b.b.insert(b.b.end(), r.begin(), r.end());
    }
    b.U32(0);
    return b.b;
  };
  const auto with = [&line](uint32_t sequence, std::initializer_list<uint32_t> more) {
    CZVEWBGraph_C g(line.type, line.document_id, sequence, line.owner, line.page);
    g.SetStyle(line.colour, line.fill_colour, line.pen_width, line.style, line.fill_mode, 0);
    for (uint32_t p : more) g.points.Add(p);
    return ZVEWBPackGraphRecord(g);
  };
  const std::vector<uint8_t> del = ZVEWBPackDelete(line.page, line.owner, line.sequence, line.document_id);
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
  };
  const Row rows[] = {
      {"a graph under the chair's name", to_room(kCGlobalCmdWhiteboard, with(line.sequence + 1000, {1, 2}))},
      {"points added to her line", to_room(kCGlobalCmdWhiteboard, with(line.sequence, {ZVEWBPoint(99, 99)}))},
      {"her line taken off", to_room(kCGlobalCmdWhiteboard, del)},
      {"a clear of the page", to_room(kCGlobalCmdWhiteboard, ZVEWBPackClear(line.page, line.document_id, 0))},
      {"a give-back of her line changed, then taken off",
       to_room(kCGlobalCmdWhiteboardList, list({with(line.sequence, {ZVEWBPoint(99, 99)}), del}))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(dave.cmd().Send(r.packet));
  }
  // A line of his own behind them: once it is there, so were they.
  CZVEWBGraph_C own(kEWBLine, line.document_id, 1, dave.id(), line.page);
  own.points.Add(ZVEWBPoint(1, 1));
  own.points.Add(ZVEWBPoint(2, 2));
  ASSERT_TRUE(dave.cmd().Send(to_room(kCGlobalCmdWhiteboard, ZVEWBPackGraphRecord(own))));
  std::vector<Member::Graph> expected = board;
  expected.emplace_back(dave.id(), 1u, std::vector<uint32_t>{ZVEWBPoint(1, 1), ZVEWBPoint(2, 2)});
  std::sort(expected.begin(), expected.end());
  ExpectBoard(bob, expected, "bob");
  ExpectBoard(alice, expected, "alice");
  Member& carol = Enter("carol", "carol123");
  ExpectBoard(carol, expected, "carol, who entered afterwards");
}

// The tests below cut a member off and let the link's checks notice: a
// short link interval and re-attach grace, on an address of their own.
class BoardAwayServerTest : public BoardReturnServerTest {
 protected:
  const char* Address() const override { return "127.0.0.121"; }
  void Adjust(ZVMeetingServerOptions& options) override {
    options.fixture.link_interval_ms = 2000;
    options.fixture.reattach_grace_ms = 4000;
  }
  // A new server for the next row, as the last one left off.
  void Again() {
    if (members_.empty()) return;
    members_.clear();
    server_.Stop();
    ASSERT_TRUE(server_.StartAgain(ZVMeetingServer::RoomPorts::kChange));
  }
};

// The chair takes back a stroke while Bob is cut off, for less than the
// re-attach grace: with his connection closed, or gone silent.  His
// re-attach brings the stroke's going; later the server restarts, or the
// room empties while he is away again, and after every member's give-back
// the stroke stays gone for everyone and for whoever enters.
TEST_F(BoardAwayServerTest, AStrokeTakenBackWhileAMemberWasAwayStaysGone) {
  enum class Cut { kClosed, kSilent };
  enum class Then { kRestart, kRoomEmpties };
  struct Row {
    const char* name;
    Cut cut;
    Then then;
  };
  const Row rows[] = {
      {"closed, then the server restarts", Cut::kClosed, Then::kRestart},
      {"closed, then the room empties while he is away again", Cut::kClosed, Then::kRoomEmpties},
      {"gone silent, then the server restarts", Cut::kSilent, Then::kRestart},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Again();
    Member& alice = Enter("alice", "alice123");
    Member& bob = Enter("bob", "bob123");
    Member& carol = Enter("carol", "carol123");
    ASSERT_FALSE(HasFailure());
    alice.Draw(kEWBLine, {{10, 10}, {40, 40}});
    const std::vector<Member::Graph> line = alice.Board();
    alice.Drag(100, 100, 4);
    ASSERT_TRUE(ZvWaitUntil([&] { return bob.Board().size() == 5 && carol.Board().size() == 5; }, kLongWaitMs));

    const int reattaches = server_.Reattaches(bob.Id());
    if (r.cut == Cut::kClosed) {
      server_.SetRoomPortsClosed(true);
      server_.CloseCommandConnection(bob.Id());
    } else {
      server_.SetDeafLink(bob.Id());
    }
    ASSERT_NE(alice.Undo(), nullptr);
    ExpectBoard(carol, line, "carol");
    server_.SetRoomPortsClosed(false);
    ASSERT_TRUE(ZvWaitUntil([&] { return server_.Reattaches(bob.Id()) > reattaches; }, kLongWaitMs));
    ExpectBoard(bob, line, "bob, re-attached");

    if (r.then == Then::kRestart) {
      ASSERT_TRUE(RestartServer(3));
      for (Member* m : {&alice, &bob, &carol}) ASSERT_TRUE(m->ReadyTimes(2));
    } else {
      server_.SetRoomPortsClosed(true);
      server_.CloseCommandConnection(bob.Id());
      CGlobal_LogoutServer(alice.g());
      CGlobal_LogoutServer(carol.g());
      ASSERT_TRUE(ZvWaitUntil([&] { return server_.RoomMembers(kLobby).empty(); }, kLongWaitMs));
      server_.SetRoomPortsClosed(false);
      ASSERT_TRUE(bob.ReadyTimes(2));
    }
    ExpectBoard(bob, line, "bob, back in the room");
    Member& dave = Enter("dave", "dave123");
    ExpectBoard(dave, line, "dave, who entered afterwards");
    if (r.then == Then::kRestart) {
      ExpectBoard(alice, line, "alice");
      ExpectBoard(carol, line, "carol");
    }
  }
}

// Alice takes back a drag in the moment her link has gone silent, before
// her client can know: the undo is shown at once and its delete lost on
// the way.  Once her link is re-attached, or the server has come back, the
// delete reaches the room: the drag is gone for Bob and for a joiner.
TEST_F(BoardAwayServerTest, AnUndoSentIntoALinkFoundDeadReachesTheRoomAfterTheReturn) {
  struct Row {
    const char* name;
    bool restart;
  };
  const Row rows[] = {{"the link is re-attached", false}, {"the server comes back", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Again();
    Member& alice = Enter("alice", "alice123");
    Member& bob = Enter("bob", "bob123");
    ASSERT_FALSE(HasFailure());
    alice.Draw(kEWBLine, {{10, 10}, {40, 40}});
    const std::vector<Member::Graph> line = alice.Board();
    alice.Drag(100, 100, 4);
    const std::vector<Member::Graph> before = Agreed(alice, bob);
    ASSERT_EQ(before.size(), 5u);

    server_.SetDeafLink(alice.Id());
    // Her link checks need two link intervals of silence to tell; should
    // they have told already, the undo is refused and nothing changes.
    const bool undone = alice.Undo() != nullptr;
    const std::vector<Member::Graph>& expected = undone ? line : before;
    if (r.restart) {
      ASSERT_TRUE(RestartServer(2));
      ASSERT_TRUE(alice.ReadyTimes(2));
      ASSERT_TRUE(bob.ReadyTimes(2));
    }
    ExpectBoard(bob, expected, "bob");
    ExpectBoard(alice, expected, "alice");
    Member& carol = Enter("carol", "carol123");
    ExpectBoard(carol, expected, "carol, who entered afterwards");
  }
}

// The chair clears the page while Bob is away (his re-attach waits
// unanswered), draws a new line and leaves; then the server restarts and
// forgets that the page was cleared.  Bob gives back the line he missed
// the clear of; Carol, an assistant who saw it go or entered only after
// the clear, gives back its going.  Whichever comes first, the cleared
// line stays gone for Bob, Carol and a joiner, and the new line stays.
TEST_F(BoardAwayServerTest, AClearMissedByOneMemberHoldsAfterTheServerForgotIt) {
  struct Row {
    const char* name;
    bool enters_after_the_clear;
  };
  const Row rows[] = {{"Carol saw it go", false}, {"Carol entered after the clear", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Again();
    Member& alice = Enter("alice", "alice123");
    Member& bob = Enter("bob", "bob123");
    Member* carol = r.enters_after_the_clear ? nullptr : &Enter("carol", "carol123");
    ASSERT_FALSE(HasFailure());
    alice.Draw(kEWBLine, {{10, 10}, {40, 40}});
    ASSERT_TRUE(ZvWaitUntil([&] { return bob.Board() == alice.Board() && bob.Board().size() == 1; }, kLongWaitMs));

    server_.SetHoldReattach(true);
    server_.CloseCommandConnection(bob.Id());
    ASSERT_TRUE(ZvWaitUntil([&] { return server_.HeldReattaches() > 0; }, kLongWaitMs));
    alice.Clear();
    alice.Draw(kEWBLine, {{5, 90}, {90, 5}});
    const std::vector<Member::Graph> after = alice.Board();
    ASSERT_EQ(after.size(), 1u);
    if (carol == nullptr) carol = &Enter("carol", "carol123");
    ExpectBoard(*carol, after, "carol, before the restart");
    CGlobal_LogoutServer(alice.g());
    ASSERT_TRUE(ZvWaitUntil([&] { return server_.RoomMembers(kLobby).size() == 2; }, kLongWaitMs));

    ASSERT_TRUE(RestartServer(3));
    ASSERT_TRUE(bob.ReadyTimes(2));
    ASSERT_TRUE(carol->ReadyTimes(2));
    ExpectBoard(bob, after, "bob, who missed the clear");
    ExpectBoard(*carol, after, "carol");
    Member& joiner = Enter("joiner", "", true);
    ExpectBoard(joiner, after, "a guest who entered afterwards");
  }
}

}  // namespace
