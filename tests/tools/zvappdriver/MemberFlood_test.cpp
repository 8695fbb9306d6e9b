// One member floods the room through the local meeting server, one row per
// kind of record a member sends without any right: chat, whiteboard
// records, the room-state and video requests other clients act on.  The
// flooder is a raw member who entered as a guest (tests/support/
// ZvRawRoomMember.h, records from ZvRoomRecords.h); Bob is the desktop
// client under its script driver.  For every row Bob must
//   - answer within a second throughout: the longest stall of his window's
//     event loop over the row, as his driver's stall watcher measured it;
//   - keep his session: no "connection lost" notice, no second entry;
//   - keep his own memory (RssAnon) within kMaxGrowthMb of what it was at
//     the row's start;
//   - show a chat line sent after the flood;
//   - see a joiner (zvdemo, as alice) enter the room while the flood runs
//     and leave again, and the joiner must be gone within 5 s of being
//     told to quit (Bob quits within 5 s at the end).
// A row sends its records as fast as Bob's client takes them in (see
// Pacer), for at most its count or its time, whichever ends first.  One
// server and one Bob serve all rows: the rows run in an order where none
// needs what another leaves (the board rows last, on a board of their
// own), each row's last record undoes what its flood switched on, and a
// Bob left out of the room is taken back in before the next row, so each
// row's failure reads alone.  Each row prints one line of figures.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "DriverSteps.h"
#include "ZvAppDriverProcess.h"
#include "ZvChildProcess.h"
#include "ZvDesktopServers.h"
#include "ZvProcMemory.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"
#include "ZvTempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kAddress = "127.0.0.130";
constexpr uint32_t kBob = 1002;
constexpr uint32_t kLobby = 101;
// Login, the room entry and the joiner's start run the SDK and the
// windows under the sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;
// A client that freezes for tens of seconds still gets to show its
// figures: every wait for the flood to be taken in and shown is this long.
constexpr int kCatchUpMs = 120000;
// What the rows assert.
constexpr int64_t kMaxStallMs = 1000;
constexpr int kQuitMs = 5000;
// Growth of Bob's own memory (RssAnon) over the row's start.  The
// sanitizer keeps up to 256 MB of freed blocks in quarantine before it
// reuses them; beyond that, what a row leaves is the queues and copies
// its flood built up.
constexpr double kMaxGrowthMb = 300;

// The large board: this many small graphs, drawn before Bob enters.
constexpr int kBoardGraphs = 50000;
// Whiteboard pages: the board shows document 0, page 0, where the graphs
// of the rows go; page changes go to document 7 and come back.
constexpr uint32_t kHomeDocument = 0;
constexpr uint32_t kOtherDocument = 7;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

struct Client {
  std::string name;
  std::unique_ptr<ZvAppDriverProcess> driver;
};

std::string Transcript(const Client& c) { return OutDir() + "/" + c.name + ".log"; }

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

// ---------------------------------------------------------------- records

// What a row's records are made of: who sends, to whom, a random source
// seeded per row, and the graph sequences, which stay new across rows (a
// graph sent again with its sequence would be taken for the same graph).
struct FloodContext {
  uint32_t from = 0;
  std::mt19937 random;
  uint32_t next_sequence = 1;
};

Bytes Graph(FloodContext& c, uint32_t document, uint32_t page, std::vector<uint32_t> points) {
  return ZvBoardToRoom(c.from, ZvBoardRecord(page, c.from, c.next_sequence++, document, kZvBoardFreehand,
                                             ZvFreehandBody(0xFF0000, 2, points)));
}

// A short stroke of two points at a random place of the page.
Bytes SmallGraph(FloodContext& c, uint32_t document, uint32_t page) {
  std::uniform_int_distribution<int> at(20, 600);
  const auto x = static_cast<uint16_t>(at(c.random));
  const auto y = static_cast<uint16_t>(at(c.random));
  return Graph(c, document, page, {ZvBoardPoint(x, y), ZvBoardPoint(static_cast<uint16_t>(x + 3), y)});
}

Bytes PageChange(const FloodContext& c, uint32_t document, uint32_t page) {
  const std::string name = std::to_string(kLobby) + "/" + std::to_string(document) + "_3_" + std::to_string(page) + ".jpg";
  return ZvBoardToRoom(c.from, ZvBoardRecord(page, 0, 0, document, kZvBoardPageChange, ZvPageChangeBody(document, name)));
}

Bytes ToRoom(const FloodContext& c, uint8_t channel, uint8_t sub, const Bytes& body = {}) {
  return ZvToRoom(c.from, ZvDataWord(channel, sub), body);
}

Bytes ToBob(const FloodContext& c, uint8_t channel, uint8_t sub, const Bytes& body = {}) {
  return ZvToUser(c.from, kBob, ZvDataWord(channel, sub), body);
}

// A video cast stop for every channel of the sender: what a flood of
// casts or views leaves is undone.
Bytes AllCastsEnd(const FloodContext& c) { return ToRoom(c, kZvVideoCastChannel, 0, ZvU32Body(0xFFFFFFFFu)); }

// ---------------------------------------------------------------- pacing

// Sends records as fast as Bob's client takes them in.  After every
// kProbeRecords records or kProbeBytes bytes comes a version request to
// Bob, which his client answers once it has read and handled everything
// before it (one receive worker takes a connection's packets in order);
// no more than kProbesAhead go unanswered.  So the server never holds
// more than a few hundred KB for him (it closes a member's connection
// whose backlog passes 16 MB), whatever his client then does with what it
// took in: the flood runs at the rate the server relays and his client
// reads, without his connection being closed for backlog.
class Pacer {
 public:
  static constexpr size_t kProbeRecords = 256;
  static constexpr size_t kProbeBytes = 64 * 1024;
  static constexpr size_t kProbesAhead = 4;

  // sample: called while waiting (the row watches Bob's memory).
  Pacer(ZvRawRoomMember& member, std::function<void()> sample) : member_(member), sample_(std::move(sample)) {}

  // Sends one record that draws `answers` version answers from Bob;
  // false when the connection took it not, or Bob fell behind for longer
  // than the wait.
  bool Send(const Bytes& packet, int answers = 0) {
    if (!member_.cmd().Send(packet)) return false;
    ++records_;
    bytes_ += packet.size();
    expected_ += static_cast<size_t>(answers);
    since_probe_records_ += 1;
    since_probe_bytes_ += packet.size();
    if (since_probe_records_ < kProbeRecords && since_probe_bytes_ < kProbeBytes) return true;
    return Probe() && WaitAnswers(kProbesAhead, Clock::now() + milliseconds(kCatchUpMs));
  }

  // Waits until Bob's client answered every probe: it has taken in every
  // record sent so far.
  bool Drain(int timeout_ms) { return Probe() && WaitAnswers(0, Clock::now() + milliseconds(timeout_ms)); }

  size_t records() const { return records_; }
  size_t bytes() const { return bytes_; }

 private:
  bool Probe() {
    since_probe_records_ = 0;
    since_probe_bytes_ = 0;
    ++expected_;
    return member_.cmd().Send(ZvToUser(member_.id(), kBob, ZvDataWord(kZvOtherModeChannel),
                                       Bytes{kZvOtherModeVersion, 1}));
  }

  // Reads what comes (Bob's answers and anything else sent to the
  // flooder, which must be read or the server would close him) until at
  // most `open` answers are still to come.
  bool WaitAnswers(size_t open, Clock::time_point end) {
    while (answered_ + open < expected_) {
      if (Clock::now() >= end) return false;
      const std::optional<Bytes> p = member_.cmd().Read(100);
      if (sample_) sample_();
      if (p && IsBobsVersion(*p)) ++answered_;
    }
    return true;
  }

  // A relay from Bob to the flooder on channel 43 with operation 16.
  static bool IsBobsVersion(const Bytes& p) {
    return p.size() > 21 && ((LE32(p, 0) >> 16) & 0xF) == 2 && LE32(p, 8) == kBob &&
           LE32(p, 12) == ZvDataWord(kZvOtherModeChannel) && p[20] == kZvOtherModeVersion && p[21] == 0;
  }

  ZvRawRoomMember& member_;
  std::function<void()> sample_;
  size_t records_ = 0;
  size_t bytes_ = 0;
  size_t expected_ = 0;
  size_t answered_ = 0;
  size_t since_probe_records_ = 0;
  size_t since_probe_bytes_ = 0;
};

// ---------------------------------------------------------------- the table

// What a row expects of the whiteboard page Bob shows.
enum class PageGraphs {
  kNotChecked,
  kEachRecordAdds,    // every record adds one graph
  kUnchanged,         // the row's records add or take none
  kEachRecordTakes,   // every record takes `taken` graphs away
};

struct FloodRow {
  const char* name;
  int count;               // the most records sent
  milliseconds time;       // the longest time they are sent for
  int answers;             // version answers Bob sends per record
  std::function<Bytes(FloodContext&, int i)> record;
  // Sent after the flood: what undoes the state the flood switched on.
  std::function<Bytes(FloodContext&)> last = nullptr;
  PageGraphs graphs = PageGraphs::kNotChecked;
  int taken = 0;
};

constexpr milliseconds kFloodTime{2000};

std::vector<FloodRow> RoomRows() {
  return {
      {"chat to the room", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvChatToRoom(c.from, "flood line " + std::to_string(i)); }},
      {"private chat", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvChatToUser(c.from, kBob, "private line " + std::to_string(i)); }},
      {"user status (hand up, hand down)", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvSetUserStatus(0x20, i % 2 == 0, {c.from}); },
       [](FloodContext& c) { return ZvSetUserStatus(0x20, false, {c.from}); }},
      {"nickname changes", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvNickName(kLobby, c.from, "flooder " + std::to_string(i)); },
       [](FloodContext& c) { return ZvNickName(kLobby, c.from, "flooder"); }},
      {"other mode: version requests", 30000, kFloodTime, 1,
       [](FloodContext& c, int) { return ToRoom(c, kZvOtherModeChannel, 0, {kZvOtherModeVersion, 1}); }},
      {"other mode: room state requests", 30000, kFloodTime, 0,
       [](FloodContext& c, int) { return ToRoom(c, kZvOtherModeChannel, 0, {kZvOtherModeRestore, 3}); }},
      {"other mode: video devices", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         return ToRoom(c, kZvOtherModeChannel, 0, ZvVideoDevicesBody(static_cast<uint32_t>(i & 1), 0, 1));
       }},
      {"video cast notices", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, kZvVideoCastChannel, 1, ZvU32Body(static_cast<uint32_t>(i))); },
       AllCastsEnd},
      {"video cast ends", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, kZvVideoCastChannel, 0, ZvU32Body(static_cast<uint32_t>(i & 3))); }},
      {"view requests", 30000, kFloodTime, 0,
       [](FloodContext& c, int) { return ToBob(c, kZvMonitorVideoChannel, 1, ZvViewSizeBody(320, 240)); },
       [](FloodContext& c) { return ToBob(c, kZvMonitorVideoChannel, 0); }},
      {"view ends", 30000, kFloodTime, 0,
       [](FloodContext& c, int) { return ToBob(c, kZvMonitorVideoChannel, 0); }},
      {"stream moves", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto channel = static_cast<uint32_t>(i);
         return ToBob(c, kZvMonitorVideoChannel, 6, ZvChannelMoveBody(2, channel, channel + 1));
       },
       AllCastsEnd},
      {"data view switches", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, 10, static_cast<uint8_t>(i & 1)); },
       [](FloodContext& c) { return ToRoom(c, 10, 0); }},
      {"whiteboard rotations", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, 1, 7, {0, static_cast<uint8_t>(i & 3)}); },
       [](FloodContext& c) { return ToRoom(c, 1, 7, {0, 0}); }},
      {"class started", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, 37, static_cast<uint8_t>(i & 1)); },
       [](FloodContext& c) { return ToRoom(c, 37, 0); }},
      {"pointer", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto x = static_cast<uint16_t>(20 + i % 600);
         return ZvBoardToRoom(c.from, ZvBoardRecord(0, c.from, 0, kHomeDocument, kZvBoardPointer, ZvPointerBody(x, x)));
       },
       nullptr, PageGraphs::kUnchanged},
      {"whiteboard graphs", 30000, kFloodTime, 0,
       [](FloodContext& c, int) { return SmallGraph(c, kHomeDocument, 0); }, nullptr, PageGraphs::kEachRecordAdds},
      {"long strokes (1,000 random points)", 40, milliseconds(10000), 0,
       [](FloodContext& c, int) {
         std::uniform_int_distribution<int> at(0, 1000);
         std::vector<uint32_t> points;
         for (int p = 0; p < 1000; ++p) {
           points.push_back(ZvBoardPoint(static_cast<uint16_t>(at(c.random)), static_cast<uint16_t>(at(c.random))));
         }
         return Graph(c, kHomeDocument, 0, std::move(points));
       },
       nullptr, PageGraphs::kEachRecordAdds},
      {"page changes", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) { return PageChange(c, kOtherDocument, static_cast<uint32_t>(i % 3 + 1)); },
       [](FloodContext& c) { return PageChange(c, kHomeDocument, 0); }},
      {"page changes alternating with graphs", 30000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto page = static_cast<uint32_t>((i / 2) % 3 + 1);
         return i % 2 == 0 ? PageChange(c, kOtherDocument, page) : SmallGraph(c, kOtherDocument, page);
       },
       [](FloodContext& c) { return PageChange(c, kHomeDocument, 0); }},
  };
}

// The rows over the large board: its graphs (owner: the board's drawer)
// have the sequences 1 to kBoardGraphs.  Deletes take them from the first
// on, one by one, then kManyAtOnce at a time.
constexpr int kDeletesOfOne = 5000;
constexpr int kManyAtOnce = 500;

std::vector<FloodRow> BoardRows() {
  return {
      {"clear of a page", 30000, kFloodTime, 0,
       [](FloodContext& c, int) {
         // Another page of the shown document: the board itself stays.
         return ZvBoardToRoom(c.from, ZvBoardRecord(1, 0, 0, kHomeDocument, kZvBoardClear, ZvClearBody(0)));
       },
       nullptr, PageGraphs::kUnchanged},
      {"delete of one graph", kDeletesOfOne, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto sequence = static_cast<uint32_t>(1 + i);
         return ZvBoardToRoom(c.from, ZvBoardRecord(0, c.from, sequence, kHomeDocument, kZvBoardDelete,
                                                    ZvDeleteBody({{c.from, sequence}})));
       },
       nullptr, PageGraphs::kEachRecordTakes, 1},
      {"delete of many graphs", (kBoardGraphs - kDeletesOfOne) / kManyAtOnce / 2, kFloodTime, 0,
       [](FloodContext& c, int i) {
         std::vector<std::pair<uint32_t, uint32_t>> graphs;
         for (int k = 0; k < kManyAtOnce; ++k) {
           graphs.emplace_back(c.from, static_cast<uint32_t>(1 + kDeletesOfOne + i * kManyAtOnce + k));
         }
         return ZvBoardToRoom(c.from, ZvBoardRecord(0, 0, 0, kHomeDocument, kZvBoardDelete, ZvDeleteBody(graphs)));
       },
       nullptr, PageGraphs::kEachRecordTakes, kManyAtOnce},
  };
}

// ---------------------------------------------------------------- the joiner

// Alice through the command-line client on the SDK object (zvdemo): she
// enters the room while a row floods it and leaves when told.
class Joiner {
 public:
  Joiner(const std::string& config, const std::string& transcript) {
    for (const char* sub : {"home", "config", "cache"}) std::filesystem::create_directories(home_.Sub(sub));
    ZvChildOptions options;
    options.environment = {{"HOME", home_.Sub("home")},
                           {"XDG_CONFIG_HOME", home_.Sub("config")},
                           {"XDG_CACHE_HOME", home_.Sub("cache")},
                           {"ZVDEMO_PASSWORD", std::string("alice123")}};
    options.merge_stderr = true;
    options.transcript = transcript;
    process_ = std::make_unique<ZvChildProcess>(
        ZVDEMO_PROGRAM,
        std::vector<std::string>{"--server", kAddress, "--user", "demo|alice", "--room", std::to_string(kLobby),
                                 "--config", config},
        options);
  }

  bool Entered(int timeout_ms) { return process_->WaitFor("delegate OnLoginRoomOK", nullptr, timeout_ms); }

  // Ctrl-C, as a user leaves it; the time it took to end, or nothing
  // when it did not end in time (it is killed then).
  std::optional<int64_t> Quit(int timeout_ms) {
    const Clock::time_point asked = Clock::now();
    kill(process_->Pid(), SIGINT);
    const std::optional<int> status = process_->WaitExitFor(timeout_ms);
    if (!status) {
      process_->Stop(SIGKILL);
      return std::nullopt;
    }
    return MsSince(asked);
  }

  std::string Output() const { return process_->Output(); }

 private:
  ZvTempDir home_;  // first: the child's folders outlive it
  std::unique_ptr<ZvChildProcess> process_;
};

// ---------------------------------------------------------------- the fixture

class AppMemberFlood : public ZvDriverTest {
 protected:
  void SetUp() override {
    ZvDriverTest::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(OutDir());
    servers_ = std::make_unique<ZvDesktopServers>(kAddress, OutDir());
    std::string why;
    ASSERT_TRUE(servers_->Start(&why)) << why;
    master_ = servers_->MeetingPort("master ").value_or(0);
    room_ = servers_->MeetingPort("room ").value_or(0);
    ASSERT_TRUE(master_ != 0 && room_ != 0) << servers_->MeetingPorts();
    const std::string folder = configs_.Sub("client");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(servers_->WriteClientConfig(folder));
    config_ = folder + "/ZVSDKConfig.dat";
  }

  void StartBob() {
    bob_.name = "bob-member-flood";
    bob_.driver = std::make_unique<ZvAppDriverProcess>(
        std::vector<std::string>{"--config", config_, "--camera", "synthetic", "--audio-in", "tone:440"},
        Transcript(bob_));
    ASSERT_TRUE(bob_.driver->Started());
    ZV_DRIVE(bob_, "login company demo bob bob123", kSlowMs);
  }

  void BobJoins() {
    ZV_DRIVE(bob_, "join number " + std::to_string(kLobby), kSlowMs);
    // The room window shows the whiteboard at once; its graph view exists
    // once the room is entered.
  }

  // A guest who floods; he is in the room once this returns.
  std::unique_ptr<ZvRawRoomMember> EnterFlooder(const std::string& name) {
    auto m = std::make_unique<ZvRawRoomMember>(0, name, "unused");
    if (!m->EnterAsGuest(master_, room_, kLobby, kAddress)) return nullptr;
    return m;
  }

  // Bob's own memory now, in MB.
  double BobAnonMb() const {
    return ZvProcMb(bob_.driver->Process().Pid(), "status", "RssAnon:").value_or(0);
  }

  std::optional<int64_t> Stall() {
    const std::optional<std::string> answer = bob_.driver->Command("stall", kCatchUpMs);
    if (!answer || answer->rfind("ok stall ", 0) != 0) return std::nullopt;
    return std::stoll(answer->substr(9));
  }

  std::optional<long> Graphs() {
    const std::optional<std::string> answer = bob_.driver->Command("graphs", kCatchUpMs);
    if (!answer || answer->rfind("ok graphs ", 0) != 0) return std::nullopt;
    return std::stol(answer->substr(10));
  }

  // How many of Bob's output lines since mark start with the text.
  size_t BobLines(const std::string& start, size_t mark) const {
    const ZvChildProcess& p = bob_.driver->Process();
    size_t n = 0;
    for (size_t i = mark; i < p.LineCount(); ++i) n += p.Line(i).rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }

  // Waits for Bob's chat line holding `text`, watching his memory.
  bool WaitChatShown(const std::string& text, size_t mark, const std::function<void()>& sample) {
    const Clock::time_point end = Clock::now() + milliseconds(kCatchUpMs);
    while (Clock::now() < end) {
      if (bob_.driver->WaitEventHolding("chat ", text, 250, mark)) return true;
      sample();
    }
    return false;
  }

  // One row: the flood (or, for the board's replay, Bob's entry: `enter`),
  // then what each row checks.  Figures go to the test's output.
  void RunRow(const FloodRow* row, ZvRawRoomMember& flooder, FloodContext& context, int index,
              const std::function<void()>& enter = nullptr);

  std::unique_ptr<ZvDesktopServers> servers_;
  uint16_t master_ = 0;
  uint16_t room_ = 0;
  ZvTempDir configs_;
  std::string config_;
  Client bob_;
};

void AppMemberFlood::RunRow(const FloodRow* row, ZvRawRoomMember& flooder, FloodContext& context, int index,
                            const std::function<void()>& enter) {
  const std::string name = row != nullptr ? row->name : "board replay of a large board for a joiner";
  SCOPED_TRACE(name);
  const std::optional<long> graphs_before = row != nullptr && row->graphs != PageGraphs::kNotChecked
                                                ? Graphs()
                                                : std::nullopt;
  const size_t mark = bob_.driver->Mark();
  ASSERT_TRUE(Stall().has_value()) << "bob did not answer before the row; " << Transcript(bob_);
  const double anon_start = BobAnonMb();
  double anon_most = anon_start;
  auto sample = [&] { anon_most = std::max(anon_most, BobAnonMb()); };

  Joiner joiner(config_, OutDir() + "/joiner-" + std::to_string(index) + ".log");
  const Clock::time_point start = Clock::now();
  Pacer pacer(flooder, sample);
  bool sent = true;
  if (enter) {
    enter();
  } else {
    context.random.seed(static_cast<uint32_t>(index));
    for (int i = 0; i < row->count && sent && Clock::now() - start < row->time; ++i) {
      sent = pacer.Send(row->record(context, i), row->answers);
    }
    if (sent && row->last) sent = pacer.Send(row->last(context));
  }
  const int64_t sent_ms = MsSince(start);
  EXPECT_TRUE(sent) << "bob's client stopped taking the flood in after " << pacer.records() << " records; "
                    << Transcript(bob_);
  const bool drained = pacer.Drain(kCatchUpMs);
  EXPECT_TRUE(drained) << "bob's client did not take in the flood's " << pacer.records() << " records within "
                       << kCatchUpMs << " ms; " << Transcript(bob_);
  const int64_t drained_ms = MsSince(start);

  const std::string after = "after " + name;
  ASSERT_TRUE(flooder.cmd().Send(ZvChatToRoom(flooder.id(), after)));
  const bool shown = WaitChatShown(after, mark, sample);
  EXPECT_TRUE(shown) << "bob did not show the chat line sent after the flood; " << Transcript(bob_);
  const int64_t shown_ms = MsSince(start);
  const std::optional<int64_t> stall = Stall();
  sample();
  EXPECT_TRUE(stall.has_value()) << "bob's driver did not answer; " << Transcript(bob_);
  EXPECT_LE(stall.value_or(-1), kMaxStallMs) << "bob's window stalled; " << Transcript(bob_);
  EXPECT_LE(anon_most - anon_start, kMaxGrowthMb) << "bob's memory grew from " << anon_start << " MB";

  if (row != nullptr && row->graphs != PageGraphs::kNotChecked) {
    const std::optional<long> graphs_after = Graphs();
    ASSERT_TRUE(graphs_before && graphs_after);
    // The records counted include the last one, which changes no graph.
    const auto own = static_cast<long>(pacer.records()) - (row->last ? 1 : 0);
    long expected = *graphs_before;
    if (row->graphs == PageGraphs::kEachRecordAdds) expected += own;
    if (row->graphs == PageGraphs::kEachRecordTakes) expected -= own * row->taken;
    EXPECT_EQ(*graphs_after, expected) << "the page's graphs after " << own << " records";
  }

  // The joiner came in while the flood ran (or after it), Bob saw her,
  // and she leaves in time.
  const bool joined = joiner.Entered(kSlowMs);
  EXPECT_TRUE(joined) << "the joiner did not enter the room: " << joiner.Output();
  const int64_t joined_ms = MsSince(start);
  const bool seen = bob_.driver->WaitEventHolding("member-in ", "alice", kSlowMs, mark).has_value();
  EXPECT_TRUE(seen) << "bob did not see the joiner come in; " << Transcript(bob_);
  const std::optional<int64_t> quit_ms = joiner.Quit(kQuitMs);
  EXPECT_TRUE(quit_ms.has_value()) << "the joiner did not end within " << kQuitMs << " ms: " << joiner.Output();
  EXPECT_TRUE(bob_.driver->WaitEventHolding("member-out ", "alice", kSlowMs, mark).has_value())
      << "bob did not see the joiner leave; " << Transcript(bob_);

  EXPECT_EQ(BobLines("event notice ", mark), 0u) << "bob lost the session; " << Transcript(bob_);
  EXPECT_EQ(BobLines("event window-shown meeting", mark), enter ? 1u : 0u)
      << "bob entered the room again; " << Transcript(bob_);
  std::string shot_why;
  EXPECT_TRUE(bob_.driver->Ok("grab meeting " + OutDir() + "/row-" + std::to_string(index) + ".png", &shot_why))
      << shot_why;
  printf("[flood] row %2d %-40s records %6zu (%7zu bytes) sent %5lld ms, taken in %6lld ms, shown %6lld ms, "
         "longest stall %6lld ms, RssAnon %.0f MB +%.0f MB, joiner in %6lld ms, out in %lld ms\n",
         index, name.c_str(), pacer.records(), pacer.bytes(), static_cast<long long>(sent_ms),
         static_cast<long long>(drained_ms), static_cast<long long>(shown_ms),
         static_cast<long long>(stall.value_or(-1)), anon_start, anon_most - anon_start,
         static_cast<long long>(joined_ms), static_cast<long long>(quit_ms.value_or(-1)));
  fflush(stdout);
}

TEST_F(AppMemberFlood, NoKindOfRecordFromAMemberFreezesDropsOrLocksOutAnother) {
  StartBob();
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<ZvRawRoomMember> flooder = EnterFlooder("flooder");
  ASSERT_NE(flooder, nullptr);
  BobJoins();
  ASSERT_FALSE(HasFatalFailure());
  ZV_EVENT(bob_, "member-in flooder-nick", kSlowMs);
  FloodContext context;
  context.from = flooder->id();
  int index = 0;
  for (const FloodRow& row : RoomRows()) RunRow(&row, *flooder, context, ++index);

  // The large board: Bob and the flooder leave, so the room forgets its
  // board, and a new drawer draws kBoardGraphs graphs before Bob comes back
  // and gets them all as the room's board.
  ZV_DRIVE(bob_, "close meeting");
  ASSERT_TRUE(bob_.driver->WaitEvent("window-hidden meeting", kSlowMs)) << Transcript(bob_);
  ASSERT_TRUE(flooder->cmd().Send(Pkt(ZvSessionWord(0x02)).U32(flooder->id())));
  flooder.reset();
  std::unique_ptr<ZvRawRoomMember> drawer = EnterFlooder("drawer");
  ASSERT_NE(drawer, nullptr);
  FloodContext board;
  board.from = drawer->id();
  for (int i = 0; i < kBoardGraphs; ++i) ASSERT_TRUE(drawer->cmd().Send(SmallGraph(board, kHomeDocument, 0)));
  // The server answers in order: once the user list comes, it holds every
  // graph.
  ASSERT_TRUE(drawer->cmd().Send(Pkt(ZvSessionWord(0x0C, 1)).U32(drawer->id()).U32(kLobby)));
  ASSERT_TRUE(drawer->cmd().ReadWord(ZvSessionWord(0x0D, 1), kSlowMs).has_value());
  RunRow(nullptr, *drawer, board, ++index, [&] { BobJoins(); });
  const std::optional<long> shown = Graphs();
  EXPECT_EQ(shown.value_or(-1), kBoardGraphs) << "the board bob shows after the replay";
  for (const FloodRow& row : BoardRows()) RunRow(&row, *drawer, board, ++index);

  const Clock::time_point quit = Clock::now();
  std::string why;
  EXPECT_EQ(bob_.driver->Quit(&why, kQuitMs), 0) << why << "; " << Transcript(bob_);
  EXPECT_LE(MsSince(quit), kQuitMs);
}

}  // namespace
