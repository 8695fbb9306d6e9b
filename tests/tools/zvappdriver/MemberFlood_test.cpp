// One member floods the room through the local meeting server, one test
// per kind of record a member sends without any right (the table AllRows()):
// chat, whiteboard records, members' status and comings and goings, voice,
// and the room-state and video requests other clients act on.  The
// flooder is a raw member who entered as a guest (tests/support/
// ZvRawRoomMember.h, records from ZvRoomRecords.h); Bob is the desktop
// client under its script driver.  For every row Bob must
//   - answer within seconds throughout: the longest stall of his window's
//     event loop over the row, as his driver's stall watcher measured it
//     without the time the thread waited for a processor (on a busy
//     machine the scheduler alone keeps it off for seconds; the tight
//     figures are the benchmarks' of the chat pane, the hand-off queue
//     and the whiteboard);
//   - keep his session: no "connection lost" notice, no second entry;
//   - keep his own memory (RssAnon) within kMaxGrowthMb of what it was at
//     the row's start;
//   - show a chat line sent after the flood (one his client dropped fails
//     at once, told by the driver's count of dropped lines);
//   - see a joiner (zvdemo, as alice) come and go: she enters while the
//     flood runs, or after it where the room keeps the flood for later
//     joiners (the whiteboard's rows), within kJoinMs, and is gone within
//     kQuitMs of being told to quit.  Bob quits within kQuitMs once the table is
//     done.
// A paced row sends its records as fast as Bob's client takes them in
// (see Pacer), until its count is sent or its time is up; its unpaced twin
// sends the same records as fast as the server takes them, whatever Bob
// does with them.  Further unpaced rows send chosen records: graph keys
// that pile up under the fixed hash the board's index once used, page
// changes each naming a new 999-page document, text graphs of 780 kB, one
// graph grown by 20,000 points a record, 20 seconds of raised and lowered
// hands with chat lines between, and a member who mixes all of these at
// random (the seed printed; ZV_FLOOD_SEED repeats a run).  Every row also
// asserts
//   - that the server closed no member's connection and took no new login
//     of Bob's and no second one of the joiner's (its tally, asked at the
//     row's start and end);
//   - that a chat line another member (a guest, the talker) sent while
//     the flood ran is shown.  One set of servers
// and one Bob serve all rows (FloodRoom, made by the first row to run);
// FloodRoom::Ready puts them where each row starts: the plain room, a room
// just emptied for each whiteboard row (the server forgets the board, Bob's
// own is cleared), or the room with the large board, drawn before its
// rows.  Each row's last record undoes what its flood switched on, a Bob
// left out of the room is taken back in and one who no longer answers is
// started anew, so each row's failure reads alone and a single row runs
// alone (--gtest_filter).  Each row prints one line of figures ("[flood]
// row").  Groups of their own at the end: MemberWave fills the room with
// 500 guests whose hands go up in a wave while a line is sent, and prints
// its figures ("[flood] wave"); SlowRows() (the slice SlowAndAway) holds
// the members the server cannot send to at once: a slow guest while Bob
// chats, and guests away while the room draws or chats.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "DriverSteps.h"
#include "ZvChildProcess.h"
#include "ZvDemoMember.h"
#include "ZvDriverRoom.h"
#include "ZvProcMemory.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomEar.h"
#include "ZvRoomRecords.h"
#include "ZvTempDir.h"
#include "ZvWait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kAddress = "127.0.0.130";
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kLobby = 101;
// Login, the room entry and the joiner's start run the SDK and the
// windows under the sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;
// A client that freezes for tens of seconds still gets to show its
// figures: every wait for the flood to be taken in and shown is this long
// (and a frozen row still ends within the program's time limit).
constexpr int kCatchUpMs = 60000;
// A look at a client that is still busy with a flood: how long an answer
// is waited for before the row goes on without it.
constexpr int kLookMs = 10000;
// What the rows assert.  Bob's window's longest stall of its own (its
// work and waits, not the time it waited for a processor): a few hundred
// ms on an idle machine, and up to 4 s seen on a loaded 2-core one under
// the sanitizers, where the same work runs slower and the watcher cannot
// tell every wait for a processor; a flood handled in one go freezes it
// for tens of seconds.  The tight figures are the benchmarks' (bench/app
// ChatReceive, bench/sdk/facade ZVHandOff and EWBDraw).
constexpr int64_t kMaxStallMs = 10000;
// A client told to quit ends in well under a second on an idle machine
// and in 2 to 5 s on a busy one under the sanitizers (the leak check at
// its exit included); one that has not ended in this long hangs.
constexpr int kQuitMs = 30000;
// A joiner (zvdemo) enters in about a second on an idle machine, in up to
// a dozen on a busy one under the sanitizers; one kept out this long is
// locked out as a user sees it.
constexpr int64_t kJoinMs = 60000;
// Growth of Bob's own memory (RssAnon) over the row's start, with the
// sanitizer's quarantine cut to 16 MB and its allocation stacks to one
// frame (FloodRoom::StartBob).  A row whose flood is kept within the
// hand-off queue's bounds (8 MB of copies, 1000 events) grows his memory
// by a few tens of MB at most; the first row grows it by up to 50 MB as
// the chat pane and the caches fill.  Under
// ThreadSanitizer (the suite built with it, Bob too) the shadow of every
// page he touches counts in RssAnon as well, three times the bound.
#if defined(__SANITIZE_THREAD__)
#define ZV_FLOOD_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_FLOOD_UNDER_TSAN 1
#endif
#endif
#if defined(ZV_FLOOD_UNDER_TSAN)
constexpr double kMaxGrowthMb = 300;
#else
constexpr double kMaxGrowthMb = 100;
#endif
// After the flood, Bob's client still reads what the server holds for him
// (up to its relay mark, some 90,000 chat lines of a crowd) and takes it
// in at its own pace: a minute's flood in one to three minutes more under
// AddressSanitizer on a loaded machine, and in up to six under
// ThreadSanitizer, which runs the receive worker and the window two to
// three times slower again (the crowd's 28 s flood took 174 s at load 22).
#if defined(ZV_FLOOD_UNDER_TSAN)
constexpr int kDrainPerSent = 6;
#else
constexpr int kDrainPerSent = 3;
#endif

// The large board: this many small graphs, drawn before Bob enters.
constexpr int kBoardGraphs = 50000;
// Whiteboard pages: the board shows document 0, page 0, where the graphs
// of the rows go; page changes go to document 7 and come back.
constexpr uint32_t kHomeDocument = 0;
constexpr uint32_t kOtherDocument = 7;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

using Client = ZvDriverClient;

int64_t MsSince(Clock::time_point t) { return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count(); }

// ---------------------------------------------------------------- records

// What a row's records are made of: who sends, to whom, a random source
// seeded per row, and the graph sequences, which stay new across rows (a
// graph sent again with its sequence would be taken for the same graph).
class FloodRoom;

struct FloodContext {
  uint32_t from = 0;
  std::mt19937 random;
  uint32_t next_sequence = 1;
  // The chosen keys' sequences found so far (ChosenSequence), the one graph
  // a row grows, and the random member's burst: its kind and what is left.
  std::vector<uint32_t> chosen;
  uint32_t grown = 0;
  size_t burst_kind = 0;
  int burst_left = 0;
  // The room, for a flood that more members than the flooder send.
  FloodRoom* room = nullptr;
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

// A page change to a page of a document of `pages` pages.
Bytes PageChange(const FloodContext& c, uint32_t document, uint32_t page, uint32_t pages = 3) {
  const std::string name = std::to_string(kLobby) + "/" + std::to_string(document) + "_" + std::to_string(pages) + "_" +
                           std::to_string(page) + ".jpg";
  return ZvBoardToRoom(c.from,
                       ZvBoardRecord(page, 0, 0, document, kZvBoardPageChange, ZvPageChangeBody(document, name)));
}

Bytes ToRoom(const FloodContext& c, uint8_t channel, uint8_t sub, const Bytes& body = {}) {
  return ZvToRoom(c.from, ZvDataWord(channel, sub), body);
}

Bytes ToBob(const FloodContext& c, uint8_t channel, uint8_t sub, const Bytes& body = {}) {
  return ZvToUser(c.from, kBob, ZvDataWord(channel, sub), body);
}

// The hash the board's index once used for a graph's key (owner, sequence,
// document): fixed and invertible, the same in every process.
uint64_t FixedIndexHash(uint32_t owner, uint32_t sequence, uint32_t document) {
  uint64_t h = ((uint64_t{owner} << 32) | sequence) ^ uint64_t { document } * 0x9E3779B97F4A7C15ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// The i-th of the sender's graph sequences on the home document whose
// fixed hashes have bits 12 to 19 clear: in a linear-probed table of 2^13
// to 2^20 slots they all land in the first 4,096, one run that every
// insert walks to its end.  One in 256 sequences qualifies.
uint32_t ChosenSequence(FloodContext& c, size_t i) {
  uint32_t next = c.chosen.empty() ? 1 : c.chosen.back() + 1;
  while (c.chosen.size() <= i) {
    if ((FixedIndexHash(c.from, next, kHomeDocument) & 0xFF000u) == 0) c.chosen.push_back(next);
    ++next;
  }
  return c.chosen[i];
}

// A short stroke under a chosen key.
Bytes ChosenGraph(FloodContext& c, int i) {
  const auto x = static_cast<uint16_t>(20 + i % 600);
  const std::vector<uint32_t> points{ZvBoardPoint(x, 40), ZvBoardPoint(static_cast<uint16_t>(x + 3), 40)};
  return ZvBoardToRoom(c.from, ZvBoardRecord(0, c.from, ChosenSequence(c, static_cast<size_t>(i)), kHomeDocument,
                                             kZvBoardFreehand, ZvFreehandBody(0x00FF00, 2, points)));
}

// A page change to a page of a new document of 999 pages (ids from 1000
// on, one a record).
Bytes NewDocumentPage(FloodContext& c, int i) {
  std::uniform_int_distribution<uint32_t> page(0, 998);
  return PageChange(c, 1000 + static_cast<uint32_t>(i), page(c.random), 999);
}

// A text graph on the shown page, of `bytes` letters.
Bytes TextGraph(FloodContext& c, size_t bytes) {
  std::uniform_int_distribution<int> at(20, 600);
  const auto x = static_cast<uint16_t>(at(c.random));
  const auto y = static_cast<uint16_t>(at(c.random));
  const std::string text(bytes, static_cast<char>('a' + c.next_sequence % 26));
  return ZvBoardToRoom(
      c.from, ZvBoardRecord(0, c.from, c.next_sequence++, kHomeDocument, kZvBoardText, ZvTextBody(x, y, text)));
}

// `points` random points more for the graph the row grows (made by the
// first such record).
Bytes GrowGraph(FloodContext& c, int points) {
  if (c.grown == 0) c.grown = c.next_sequence++;
  std::uniform_int_distribution<int> at(0, 1000);
  std::vector<uint32_t> more;
  more.reserve(static_cast<size_t>(points));
  for (int k = 0; k < points; ++k) {
    more.push_back(ZvBoardPoint(static_cast<uint16_t>(at(c.random)), static_cast<uint16_t>(at(c.random))));
  }
  return ZvBoardToRoom(
      c.from, ZvBoardRecord(0, c.from, c.grown, kHomeDocument, kZvBoardFreehand, ZvFreehandBody(0x0000FF, 2, more)));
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
// reads, without his connection being closed for backlog.  One pacer
// serves a flooder's connection for all the rows it floods, so an answer
// that comes after its row gave up waiting is still counted.
class Pacer {
 public:
  static constexpr size_t kProbeRecords = 256;
  static constexpr size_t kProbeBytes = 64 * 1024;
  static constexpr size_t kProbesAhead = 4;
  static constexpr int kReprobeMs = 5000;
  static constexpr int kQuietMs = 1000;
  static constexpr size_t kProbeBatch = 64;

  explicit Pacer(ZvRawRoomMember& member) : member_(member) {}

  // A row's start: its records and bytes counted from 0, and sample
  // called while waiting or writing (the row watches Bob's memory); none
  // when null.  unpaced: no probe goes among the row's records, which go
  // as fast as the server takes them.
  void StartRow(std::function<void()> sample, bool unpaced) {
    sample_ = std::move(sample);
    unpaced_ = unpaced;
    records_ = 0;
    bytes_ = 0;
  }

  // The row's end: nothing of it is called any more.
  void EndRow() {
    sample_ = nullptr;
    unpaced_ = false;
  }

  // A new client answers none of the probes sent to the one before.
  void ForgetProbes() {
    expected_ = answered_;
    drawn_ = 0;
  }

  enum class Result { kSent, kBehind, kFailed };

  // Sends one record that draws `answers` version answers from Bob.
  // kBehind: Bob's client fell so far behind that it had not caught up by
  // `end` (the flood stops there); kFailed: the connection took it not.
  Result Send(const Bytes& packet, int answers, Clock::time_point end) {
    if (!Write(packet)) return Result::kFailed;
    return Sent(packet.size(), answers, end);
  }

  // Counts a record sent another way (a visitor's entry) as Send does.
  Result Sent(size_t bytes, int answers, Clock::time_point end) {
    ++records_;
    bytes_ += bytes;
    expected_ += static_cast<size_t>(answers);
    drawn_ += static_cast<size_t>(answers);
    if (unpaced_) return Result::kSent;
    since_probe_records_ += 1;
    since_probe_bytes_ += bytes;
    if (since_probe_records_ < kProbeRecords && since_probe_bytes_ < kProbeBytes) return Result::kSent;
    if (!Probe()) return Result::kFailed;
    return WaitAnswers(kProbesAhead, end) ? Result::kSent : Result::kBehind;
  }

  // Waits until Bob's client answered a probe sent after the last record:
  // it has taken in every record sent so far.  His client may drop a probe
  // (past the flooder's share of its receive queue) or still owe answers
  // to probes sent during the flood, so a new probe goes every
  // kReprobeMs; answers come in the order their probes went, so one more
  // answer than the probes owed before the drain answers a drain probe.
  // Where the flood's own records drew answers, a record he dropped owes
  // one answer that never comes: once nothing came for kQuietMs, as many
  // probes go as answers are still missing (up to kProbeBatch).  Probes
  // left unanswered are forgotten then.
  bool Drain(int timeout_ms) {
    const size_t owed = expected_ - answered_;
    const size_t before = answered_;
    const milliseconds quiet = drawn_ > 0 ? milliseconds(kQuietMs) : std::chrono::hours(24);
    const Clock::time_point end = Clock::now() + milliseconds(timeout_ms);
    size_t batch = 1;
    while (answered_ - before <= owed) {
      for (size_t i = 0; i < batch; ++i) {
        if (!Probe()) return false;
      }
      if (WaitAnswers(0, std::min(end, Clock::now() + milliseconds(kReprobeMs)), quiet)) break;
      if (Clock::now() >= end) return answered_ - before > owed;
      batch = std::min(owed + 1 - (answered_ - before), kProbeBatch);
    }
    ForgetProbes();
    return true;
  }

  size_t records() const { return records_; }
  size_t bytes() const { return bytes_; }

 private:
  bool Probe() {
    since_probe_records_ = 0;
    since_probe_bytes_ = 0;
    ++expected_;
    return Write(ZvToUser(member_.id(), kBob, ZvDataWord(kZvOtherModeChannel), Bytes{kZvOtherModeVersion, 1}));
  }

  // Writes one record whole without blocking: a server that holds the
  // flooder back while a receiver is behind reads nothing of his for a
  // while, and what comes to him meanwhile is read (Bob's answers
  // counted), so he is never the receiver the server waits for.  False
  // when the connection failed or took nothing for kCatchUpMs.
  bool Write(const Bytes& payload) {
    const Bytes frame = TcpFrame(payload);
    const int fd = member_.cmd().Fd();
    size_t at = 0;
    Clock::time_point moved = Clock::now();
    while (at < frame.size()) {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 100) < 0) return false;
      if ((p.revents & POLLIN) != 0) ReadWaiting();
      if ((p.revents & POLLOUT) != 0) {
        const ssize_t n = send(fd, frame.data() + at, frame.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (n > 0) {
          at += static_cast<size_t>(n);
          moved = Clock::now();
        }
      } else if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return false;
      }
      if (MsSince(moved) > kCatchUpMs) return false;
      Sample();
    }
    return true;
  }

  // Reads the packets that wait for the flooder, counting Bob's answers.
  void ReadWaiting() {
    for (int k = 0; k < 256; ++k) {
      pollfd p{member_.cmd().Fd(), POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
      const std::optional<Bytes> packet = member_.cmd().Read(1);
      if (!packet) return;
      if (IsBobsVersion(*packet)) Answered();
    }
  }

  // Bob's memory looked at now and then while records are written.
  void Sample() {
    if (!sample_ || Clock::now() < next_sample_) return;
    sample_();
    next_sample_ = Clock::now() + milliseconds(200);
  }

  // Reads what comes (Bob's answers and anything else sent to the
  // flooder, which must be read or the server would close him) until at
  // most `open` answers are still to come; false at end, or once no
  // answer came for `quiet`.
  bool WaitAnswers(size_t open, Clock::time_point end, milliseconds quiet = std::chrono::hours(24)) {
    Clock::time_point last = Clock::now();
    while (answered_ + open < expected_) {
      if (Clock::now() >= end || Clock::now() - last >= quiet) return false;
      const std::optional<Bytes> p = member_.cmd().Read(100);
      if (sample_) sample_();
      if (p && IsBobsVersion(*p)) {
        Answered();
        last = Clock::now();
      }
    }
    return true;
  }

  // An answer to a forgotten probe (one the drain no longer waited for)
  // counts for none sent since.
  void Answered() {
    if (answered_ < expected_) ++answered_;
  }

  // A relay from Bob to the flooder on channel 43 with operation 16.
  static bool IsBobsVersion(const Bytes& p) {
    return p.size() > 21 && ((LE32(p, 0) >> 16) & 0xF) == 2 && LE32(p, 8) == kBob &&
           LE32(p, 12) == ZvDataWord(kZvOtherModeChannel) && p[20] == kZvOtherModeVersion && p[21] == 0;
  }

  ZvRawRoomMember& member_;
  std::function<void()> sample_;
  Clock::time_point next_sample_;
  bool unpaced_ = false;
  size_t records_ = 0;
  size_t bytes_ = 0;
  size_t expected_ = 0;
  size_t answered_ = 0;
  size_t drawn_ = 0;  // answers the records drew since the probes were last forgotten
  size_t since_probe_records_ = 0;
  size_t since_probe_bytes_ = 0;
};

// ---------------------------------------------------------------- the table

class FloodRoom;
// A visitor (a second guest) enters the room on even steps and leaves it
// on odd ones.
std::optional<size_t> VisitorComesOrGoes(FloodRoom& room, int i);

// A voice packet of the PCM codec (id 4, format 0: one 480-byte frame of
// 16-bit samples), a quiet tone, to the whole room.
Bytes Voice(const FloodContext& c, int i) {
  Pkt p;
  p.U8(4).U8(1).U16(480);
  for (int k = 0; k < 240; ++k) p.U16(static_cast<uint16_t>((k + i) % 64 * 16));
  return ToRoom(c, 3, static_cast<uint8_t>(i & 15), p.b);
}

// Where a row runs.  The whiteboard's rows change what the room keeps for
// later joiners (and what Bob holds), so each gets a room of its own:
// everyone leaves, and the server forgets the room's board.
enum class Stage {
  kRoom,        // the room as Bob entered it; its board stays empty
  kFreshBoard,  // a room just emptied: no board, Bob's own board cleared
  kLargeBoard,  // the room with the large board, which Bob gets as he
                // enters (the replay row) and keeps for the next rows
};

struct FloodRow {
  std::string name;
  Stage stage;
  int count;          // the most records sent
  milliseconds time;  // the longest time they are sent for
  int answers;        // version answers Bob sends per record
  std::function<Bytes(FloodContext&, int i)> record;
  // Sent after the flood: what undoes the state the flood switched on.
  std::function<Bytes(FloodContext&)> last = nullptr;
  // How many graphs each record adds to the page Bob shows (taken away
  // when negative); nothing when the row does not check the page.
  std::optional<int> graphs_each = std::nullopt;
  // The row's flood is Bob's own entry into the room with the large board.
  bool replay = false;
  // In place of record: one step that is no record of the flooder's (a
  // visitor's entry or exit); the bytes it sent, or nothing when it failed.
  std::function<std::optional<size_t>(FloodRoom&, int i)> act = nullptr;
  // Sent as fast as the server takes them, not paced by Bob.
  bool unpaced = false;
  // How often the talker sends a chat line while the flood runs; zero:
  // once, halfway through its count or its time.
  milliseconds chat_every{0};
  // Every record grows one graph: the page gains that one.
  bool one_graph = false;
  // The random member's row: its seed is printed, not the row's number.
  bool randomized = false;
  // Which part of the table and which slice of it (a program run each: a
  // run stays within a few minutes on a busy machine, the table takes
  // many times that).
  enum class Part { kPaced, kUnpaced, kChosen, kCrowd } part = Part::kPaced;
  int slice = 1;
  // Its place in the table, from 1 (AllRows sets it).
  int number = 0;
};

// A row sends its count of records, as fast as Bob's client takes them
// in, or stops when this time is up: a few seconds a row on a loaded
// machine, and a client that falls behind is not waited for to the end.
constexpr milliseconds kFloodTime{4000};

// The large board's graphs (owner: its drawer) have the sequences 1 to
// kBoardGraphs.  Deletes name them from the first on, one by one, then
// kManyAtOnce at a time.  The drawer is a guest with no right to draw, so
// the server takes none of them off: his deletes are refused there and
// Bob's board keeps every graph.
constexpr int kDeletesOfOne = 5000;
constexpr int kManyAtOnce = 500;

std::vector<FloodRow> PacedRows() {
  return {
      {"chat to the room", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvChatToRoom(c.from, "flood line " + std::to_string(i)); }},
      {"private chat", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvChatToUser(c.from, kBob, "private line " + std::to_string(i)); }},
      {"user status: hand up and down", Stage::kRoom, 10'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvSetUserStatus(0x20, i % 2 == 0, {c.from}); },
       [](FloodContext& c) { return ZvSetUserStatus(0x20, false, {c.from}); }},
      {"user status: voice and video casts on and off", Stage::kRoom, 10'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvSetUserStatus(0x4 | 0x8, i % 2 == 0, {c.from}); },
       [](FloodContext& c) { return ZvSetUserStatus(0x4 | 0x8, false, {c.from}); }},
      {"nickname changes", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ZvNickName(kLobby, c.from, "flooder " + std::to_string(i)); },
       [](FloodContext& c) { return ZvNickName(kLobby, c.from, "flooder"); }},
      {"other mode: version requests", Stage::kRoom, 10'000, kFloodTime, 1,
       [](FloodContext& c, int) {
         return ToRoom(c, kZvOtherModeChannel, 0, {kZvOtherModeVersion, 1});
       }},
      {"other mode: room state requests", Stage::kRoom, 6'000, kFloodTime, 0,
       [](FloodContext& c, int) {
         return ToRoom(c, kZvOtherModeChannel, 0, {kZvOtherModeRestore, 3});
       }},
      {"other mode: video devices", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         return ToRoom(c, kZvOtherModeChannel, 0, ZvVideoDevicesBody(static_cast<uint32_t>(i & 1), 0, 1));
       }},
      {"video cast notices", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, kZvVideoCastChannel, 1, ZvU32Body(static_cast<uint32_t>(i))); },
       AllCastsEnd},
      {"video cast ends", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         return ToRoom(c, kZvVideoCastChannel, 0, ZvU32Body(static_cast<uint32_t>(i & 3)));
       }},
      {"view requests", Stage::kRoom, 6'000, kFloodTime, 0,
       [](FloodContext& c, int) { return ToBob(c, kZvMonitorVideoChannel, 1, ZvViewSizeBody(320, 240)); },
       [](FloodContext& c) { return ToBob(c, kZvMonitorVideoChannel, 0); }},
      {"view ends", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int) { return ToBob(c, kZvMonitorVideoChannel, 0); }},
      {"stream moves", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto channel = static_cast<uint32_t>(i);
         return ToBob(c, kZvMonitorVideoChannel, 6, ZvChannelMoveBody(2, channel, channel + 1));
       },
       AllCastsEnd},
      {"data view switches", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, 10, static_cast<uint8_t>(i & 1)); },
       [](FloodContext& c) { return ToRoom(c, 10, 0); }},
      {"whiteboard rotations", Stage::kRoom, 30'000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         return ToRoom(c, 1, 7, {0, static_cast<uint8_t>(i & 3)});
       },
       [](FloodContext& c) {
         return ToRoom(c, 1, 7, {0, 0});
       }},
      {"class started", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return ToRoom(c, 37, static_cast<uint8_t>(i & 1)); },
       [](FloodContext& c) { return ToRoom(c, 37, 0); }},
      {"commands that need a right", Stage::kRoom, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         // A chair's voice and camera commands, admin and speak-free mode,
         // the speaker right, a file-server list: dropped for a guest.
         static constexpr uint8_t kChannels[] = {13, 15, 20, 38, 39, 247};
         const uint8_t channel = kChannels[i % 6];
         return ToRoom(c, channel, static_cast<uint8_t>(i / 6 & 1), channel == 247 ? Bytes(64, 0) : Bytes{});
       }},
      {"voice packets", Stage::kRoom, 20'000, kFloodTime, 0, Voice},
      {"members entering and leaving", Stage::kRoom, 2'000, kFloodTime, 0, nullptr, nullptr, std::nullopt, false,
       VisitorComesOrGoes},
      {"pointer", Stage::kFreshBoard, 10'000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto x = static_cast<uint16_t>(20 + i % 600);
         return ZvBoardToRoom(c.from, ZvBoardRecord(0, c.from, 0, kHomeDocument, kZvBoardPointer, ZvPointerBody(x, x)));
       },
       nullptr, 0},
      {"whiteboard graphs", Stage::kFreshBoard, 20'000, kFloodTime, 0,
       [](FloodContext& c, int) { return SmallGraph(c, kHomeDocument, 0); }, nullptr, 1},
      {"long strokes of 1,000 random points", Stage::kFreshBoard, 40, kFloodTime, 0,
       [](FloodContext& c, int) {
         std::uniform_int_distribution<int> at(0, 1000);
         std::vector<uint32_t> points;
         for (int p = 0; p < 1000; ++p) {
           points.push_back(ZvBoardPoint(static_cast<uint16_t>(at(c.random)), static_cast<uint16_t>(at(c.random))));
         }
         return Graph(c, kHomeDocument, 0, std::move(points));
       },
       nullptr, 1},
      {"board lists from a member: 1,000 graphs a list", Stage::kFreshBoard, 20, kFloodTime, 0,
       [](FloodContext& c, int) {
         // What the server sends a joiner, sent by a member instead: a
         // status list (channel 1, sub-command 2) of short strokes.
         Pkt list(1000);
         for (int k = 0; k < 1000; ++k) {
           const Bytes graph = SmallGraph(c, kHomeDocument, 0);
           // The record without its relay header.
           list.U32(static_cast<uint32_t>(graph.size() - 20)).Raw(graph.data() + 20, graph.size() - 20);
         }
         list.U32(0);
         return ToRoom(c, 1, 2, list.b);
       },
       nullptr, 1000},
      {"page changes", Stage::kFreshBoard, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) { return PageChange(c, kOtherDocument, static_cast<uint32_t>(i % 3 + 1)); },
       [](FloodContext& c) { return PageChange(c, kHomeDocument, 0); }},
      {"page changes alternating with graphs", Stage::kFreshBoard, 20'000, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto page = static_cast<uint32_t>((i / 2) % 3 + 1);
         return i % 2 == 0 ? PageChange(c, kOtherDocument, page) : SmallGraph(c, kOtherDocument, page);
       },
       [](FloodContext& c) { return PageChange(c, kHomeDocument, 0); }},
      {"board replay of a large board for a joiner", Stage::kLargeBoard, 0, kFloodTime, 0, nullptr, nullptr,
       std::nullopt, true},
      {"whiteboard graphs on the large board", Stage::kLargeBoard, 20'000, kFloodTime, 0,
       [](FloodContext& c, int) { return SmallGraph(c, kHomeDocument, 0); }, nullptr, 1},
      {"clear of a page", Stage::kLargeBoard, 10'000, kFloodTime, 0,
       [](FloodContext& c, int) {
         // Another page of the shown document: the board itself stays.
         return ZvBoardToRoom(c.from, ZvBoardRecord(1, 0, 0, kHomeDocument, kZvBoardClear, ZvClearBody(0)));
       },
       nullptr, 0},
      {"delete of one graph", Stage::kLargeBoard, kDeletesOfOne, kFloodTime, 0,
       [](FloodContext& c, int i) {
         const auto sequence = static_cast<uint32_t>(1 + i);
         return ZvBoardToRoom(c.from, ZvBoardRecord(0, c.from, sequence, kHomeDocument, kZvBoardDelete,
                                                    ZvDeleteBody({{c.from, sequence}})));
       },
       nullptr, 0},
      {"delete of many graphs", Stage::kLargeBoard, (kBoardGraphs - kDeletesOfOne) / kManyAtOnce / 2, kFloodTime, 0,
       [](FloodContext& c, int i) {
         std::vector<std::pair<uint32_t, uint32_t>> graphs;
         for (int k = 0; k < kManyAtOnce; ++k) {
           graphs.emplace_back(c.from, static_cast<uint32_t>(1 + kDeletesOfOne + i * kManyAtOnce + k));
         }
         return ZvBoardToRoom(c.from, ZvBoardRecord(0, 0, 0, kHomeDocument, kZvBoardDelete, ZvDeleteBody(graphs)));
       },
       nullptr, 0},
  };
}

// The chosen floods' sizes: each row runs well within two minutes on a
// busy machine under the sanitizers once the client copes, and took
// longer, or cost a member his connection, before.
constexpr int kChosenKeys = 60'000;
constexpr int kNewDocuments = 400;
constexpr size_t kLongText = 780'000;
constexpr int kLongTexts = 200;
constexpr int kPointsEach = 20'000;
constexpr int kGrowths = 600;
constexpr int kNoCount = std::numeric_limits<int>::max();

// A member who mixes every kind of record the table has, at random:
// bursts of one kind, from one record to a thousand, graphs and texts of
// random sizes up to the chosen rows' largest, and after each burst a pause
// of up to 300 ms (none half the time), so the rate goes from a trickle to
// as fast as the server takes them.
FloodRow RandomMember(const std::vector<FloodRow>& table) {
  using Kind = std::function<Bytes(FloodContext&, int i)>;
  std::vector<Kind> kinds;
  for (const FloodRow& row : table) {
    if (row.record) kinds.push_back(row.record);
  }
  kinds.push_back([](FloodContext& c, int i) { return ChosenGraph(c, i); });
  kinds.push_back(NewDocumentPage);
  kinds.push_back([](FloodContext& c, int) {
    std::uniform_int_distribution<int> shift(0, 19);
    std::uniform_int_distribution<size_t> bytes(1, size_t{1} << shift(c.random));
    return TextGraph(c, std::min(bytes(c.random), kLongText));
  });
  kinds.push_back([](FloodContext& c, int) {
    std::uniform_int_distribution<int> shift(0, 14);
    std::uniform_int_distribution<int> points(1, 1 << shift(c.random));
    return GrowGraph(c, std::min(points(c.random), kPointsEach));
  });
  kinds.push_back([](FloodContext& c, int) {
    std::uniform_int_distribution<int> shift(1, 14);
    std::uniform_int_distribution<int> points(2, 1 << shift(c.random));
    std::uniform_int_distribution<int> at(0, 1000);
    std::vector<uint32_t> line;
    const int n = std::min(points(c.random), kPointsEach);
    for (int k = 0; k < n; ++k) {
      line.push_back(ZvBoardPoint(static_cast<uint16_t>(at(c.random)), static_cast<uint16_t>(at(c.random))));
    }
    return Graph(c, kHomeDocument, 0, std::move(line));
  });
  FloodRow row{"a random member mixing every kind, size and rate",
               Stage::kFreshBoard,
               kNoCount,
               milliseconds(20'000),
               0,
               [kinds](FloodContext& c, int i) {
                 if (c.burst_left <= 0) {
                   std::uniform_int_distribution<size_t> kind(0, kinds.size() - 1);
                   std::uniform_int_distribution<int> shift(0, 10);
                   c.burst_kind = kind(c.random);
                   c.burst_left = std::uniform_int_distribution<int>(1, 1 << shift(c.random))(c.random);
                 }
                 --c.burst_left;
                 Bytes record = kinds[c.burst_kind](c, i);
                 if (c.burst_left == 0 && c.random() % 2 == 0) {
                   std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 300)(c.random)));
                 }
                 return record;
               },
               [](FloodContext& c) { return PageChange(c, kHomeDocument, 0); }};
  row.chat_every = milliseconds(5'000);
  row.randomized = true;
  return row;
}

// The rows of chosen records, all sent as fast as the server takes them.
std::vector<FloodRow> ChosenRows(const std::vector<FloodRow>& table) {
  std::vector<FloodRow> rows = {
      {"graph keys chosen to collide under the fixed hash", Stage::kFreshBoard, kChosenKeys, milliseconds(60'000), 0,
       ChosenGraph, nullptr, 1},
      {"page changes each naming a new 999-page document", Stage::kFreshBoard, kNewDocuments, milliseconds(60'000), 0,
       NewDocumentPage, [](FloodContext& c) { return PageChange(c, kHomeDocument, 0); }},
      {"text graphs of 780 kB", Stage::kFreshBoard, kLongTexts, milliseconds(30'000), 0,
       [](FloodContext& c, int) { return TextGraph(c, kLongText); }},
      {"one graph grown by 20,000 points a record", Stage::kFreshBoard, kGrowths, milliseconds(20'000), 0,
       [](FloodContext& c, int) { return GrowGraph(c, kPointsEach); }},
      {"hands up and down for 20 seconds with chat", Stage::kRoom, kNoCount, milliseconds(20'000), 0,
       [](FloodContext& c, int i) { return ZvSetUserStatus(0x20, i % 2 == 0, {c.from}); },
       [](FloodContext& c) { return ZvSetUserStatus(0x20, false, {c.from}); }},
  };
  rows[3].one_graph = true;
  rows[4].chat_every = milliseconds(5'000);
  rows.push_back(RandomMember(table));
  for (FloodRow& row : rows) row.unpaced = true;
  return rows;
}

// ---------------------------------------------------------------- a crowd

// Chat from a crowd: five members flood the room with chat lines as fast as
// the server takes them, four guests and then the flooder, each starting
// kCrowdJoins after the one before and flooding on to the end, while Bob's
// window is busy for the first seconds (kCrowdHold) and the talker, a
// sixth, says a line every half second.  Each of his lines is shown: the
// shares of the window's chat budget once added up past it, those who came
// first kept it full, and his lines were dropped while he held none.
constexpr int kCrowdFlooders = 5;  // the flooder and four guests more
constexpr milliseconds kCrowdJoins{500};
constexpr milliseconds kCrowdTime{20'000};
constexpr int kCrowdLinesAWrite = 32;
// How long Bob's window is busy as the crowd comes.
constexpr milliseconds kCrowdHold{3000};

// The four guests more start (on threads of their own) and stop.
void CrowdStarts(FloodRoom& room);
void CrowdStops(FloodRoom& room);

std::vector<FloodRow> CrowdRows() {
  FloodRow row{"five members flooding chat and a sixth talking",
               Stage::kRoom,
               kNoCount,
               kCrowdTime,
               0,
               [](FloodContext& c, int i) {
                 if (i == 0) {
                   CrowdStarts(*c.room);
                   // The flooder comes last.
                   std::this_thread::sleep_for(kCrowdJoins * (kCrowdFlooders - 1));
                 }
                 return ZvChatToRoom(c.from, "crowd line " + std::to_string(i));
               },
               [](FloodContext& c) {
                 CrowdStops(*c.room);
                 return ZvChatToRoom(c.from, "crowd over");
               }};
  row.unpaced = true;
  row.chat_every = milliseconds(500);
  row.part = FloodRow::Part::kCrowd;
  return {row};
}

// The table: the paced rows, their unpaced twins (but the replay, whose
// flood is the server's own), and the chosen rows.
const std::vector<FloodRow>& AllRows() {
  static const std::vector<FloodRow> rows = [] {
    std::vector<FloodRow> all = PacedRows();
    const size_t paced = all.size();
    for (size_t k = 0; k < paced; ++k) {
      if (all[k].replay) continue;
      FloodRow twin = all[k];
      twin.name = "unpaced: " + twin.name;
      twin.unpaced = true;
      twin.part = FloodRow::Part::kUnpaced;
      all.push_back(std::move(twin));
    }
    for (FloodRow& row : ChosenRows(PacedRows())) {
      row.part = FloodRow::Part::kChosen;
      all.push_back(std::move(row));
    }
    for (FloodRow& row : CrowdRows()) all.push_back(std::move(row));
    // Slices of about ten rows: the paced and unpaced rows in the plain
    // room in two, the whiteboard's in a third (the large board is drawn
    // once for its rows); the chosen rows in two.
    std::map<FloodRow::Part, int> room_rows;
    std::map<FloodRow::Part, int> seen;
    for (const FloodRow& row : all) room_rows[row.part] += row.stage == Stage::kRoom;
    for (FloodRow& row : all) {
      const int place = seen[row.part]++;
      if (row.part == FloodRow::Part::kChosen) {
        row.slice = place < 3 ? 1 : 2;
      } else if (row.stage != Stage::kRoom) {
        row.slice = 3;
      } else {
        row.slice = place < (room_rows[row.part] + 1) / 2 ? 1 : 2;
      }
    }
    for (size_t k = 0; k < all.size(); ++k) all[k].number = static_cast<int>(k + 1);
    return all;
  }();
  return rows;
}

std::vector<FloodRow> RowsOf(FloodRow::Part part, int slice) {
  std::vector<FloodRow> rows;
  for (const FloodRow& row : AllRows()) {
    if (row.part == part && row.slice == slice) rows.push_back(row);
  }
  return rows;
}

// A failing row names itself by its name.
void PrintTo(const FloodRow& row, std::ostream* out) { *out << row.name; }

// A row's name as a test's name: letters and digits, the rest '_'.
std::string TestNameOf(std::string name) {
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

std::string RowTestName(const ::testing::TestParamInfo<FloodRow>& info) { return TestNameOf(info.param.name); }

// ---------------------------------------------------------------- the joiner

// Alice through the command-line client on the SDK object (zvdemo): she
// enters the room while a row floods it and leaves when told.
class Joiner {
 public:
  // transcript: what she prints; her SDK's log goes beside it (".zvlog").
  Joiner(const std::string& config, const std::string& transcript)
      : member_(ZvDemoLogin{kAddress, "demo|alice", "alice123", kLobby, config, transcript}) {}

  // When she was in the room (her line saying so came), waited for.
  std::optional<Clock::time_point> Entered(int timeout_ms) {
    const std::optional<size_t> at = member_.WaitEntered(timeout_ms);
    if (!at) return std::nullopt;
    return member_.process().LineTime(*at);
  }

  // Ctrl-C, as a user leaves it; the time it took to end, or nothing
  // when it did not end in time (it is killed then).
  std::optional<int64_t> Quit(int timeout_ms) {
    const Clock::time_point asked = Clock::now();
    if (!member_.Quit(timeout_ms)) return std::nullopt;
    return MsSince(asked);
  }

  std::string Output() const { return member_.Output(); }

 private:
  ZvDemoMember member_;
};

// ---------------------------------------------------------------- the room

// The events waiting for a client's window and the chat lines it dropped
// so far (the driver's "handoffs"), its answer waited for up to wait_ms.
std::optional<std::pair<uint64_t, uint64_t>> DriverHandOffs(ZvAppDriverProcess& driver, int wait_ms) {
  const std::optional<std::string> answer = driver.Command("handoffs", wait_ms);
  unsigned long long queued = 0;
  unsigned long long dropped = 0;
  if (!answer || sscanf(answer->c_str(), "ok handoffs %llu %llu", &queued, &dropped) != 2) return std::nullopt;
  return std::make_pair(static_cast<uint64_t>(queued), static_cast<uint64_t>(dropped));
}

// How many of a driver's output lines since mark start with the text.
size_t LinesSince(ZvAppDriverProcess& driver, const std::string& start, size_t mark) {
  const ZvChildProcess& p = driver.Process();
  size_t n = 0;
  for (size_t i = mark; i < p.LineCount(); ++i) n += p.Line(i).rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

// The ids a room member's user list names (its id list: word, 0, the
// list's kind, 8 bytes, the count, the ids), or nothing when no list came.
std::optional<std::vector<uint32_t>> RoomMemberIds(ZvRawRoomMember& m) {
  if (!m.cmd().Send(Pkt(ZvSessionWord(0x0C, 1)).U32(m.id()).U32(kLobby))) return std::nullopt;
  const std::optional<Bytes> list = m.cmd().ReadWord(ZvSessionWord(0x0D, 1), kSlowMs);
  if (!list) return std::nullopt;
  const uint32_t count = LE32(*list, 20);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count && 24 + 4 * static_cast<size_t>(i) + 4 <= list->size(); ++i) {
    ids.push_back(LE32(*list, 24 + 4 * i));
  }
  return ids;
}

// Reads all that comes to a raw member's command connection on a thread of
// its own, as a client does, so the server never holds anything back for
// him (nor closes him for what waits).  Sending meanwhile is the owner's.
class Reader {
 public:
  explicit Reader(RawTcp& connection)
      : thread_([&connection](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            // A connection that ended reads nothing at once: no spinning.
            if (!connection.Read(200)) std::this_thread::sleep_for(milliseconds(10));
          }
        }) {}

 private:
  std::jthread thread_;
};

// Bob joins the Lobby: in once his own row shows (the room's user list is
// in).
bool JoinLobby(Client& bob, std::string* why) {
  const size_t mark = bob.driver->Mark();
  if (!bob.driver->Ok("join number " + std::to_string(kLobby), why, kSlowMs)) return false;
  if (!bob.driver->WaitEventHolding("member-in ", "Bob", kSlowMs, mark).has_value()) {
    *why = "bob's room shows no member list";
    return false;
  }
  return true;
}

// Bob closes his room window, when it is shown.
bool CloseRoom(Client& bob, std::string* why) {
  const std::optional<std::string> state = bob.driver->Command("state meeting", kSlowMs);
  if (!state || state->rfind("ok state meeting shown", 0) != 0) return true;
  if (!bob.driver->Ok("close meeting", why, kSlowMs)) return false;
  if (!bob.driver->WaitEvent("window-hidden meeting", kSlowMs)) {
    *why = "bob's room window did not close";
    return false;
  }
  return true;
}

// The servers, Bob and the flooder, made by the first row and kept for the
// rest of the table (Bob's start is the slowest part of a run); Ready puts
// them where the next row needs them.
class FloodRoom {
 public:
  // out: the folder of the servers' and Bob's transcripts.
  explicit FloodRoom(const std::string& out) : stage_(kAddress, out) {}

  // Starts the servers and Bob, who logs in and waits at his main window;
  // false with the reason in *why.
  bool Start(std::string* why) {
    if (!stage_.Start(why)) return false;
    master_ = stage_.servers().MeetingPort("master ").value_or(0);
    room_port_ = stage_.servers().MeetingPort("room ").value_or(0);
    config_ = stage_.WriteConfig("client");
    if (master_ == 0 || room_port_ == 0 || config_.empty()) {
      *why = "no meeting ports, or no client settings: " + stage_.servers().MeetingPorts();
      return false;
    }
    return StartBob(why);
  }

  // Bob answering and in the room the row needs, with a flooder; a Bob who
  // no longer answers (a row froze or ended his client) is started anew.
  bool Ready(const FloodRow& row, std::string* why) {
    // A visitor a row left in the room goes.
    if (visiting_) (void)VisitorStep(1);
    // A row starts on a client with nothing of an earlier row's left to
    // take in or show; one still that far behind is started anew.
    if (!bob_.driver->Command("stall", kAnswerMs).has_value() || !CaughtUp()) {
      bob_.driver.reset();
      if (!StartBob(why)) return false;
      if (pacer_) pacer_->ForgetProbes();
    }
    switch (row.stage) {
      case Stage::kRoom:
        if (board_ != Board::kPlain && (!EmptyRoom(why) || !Refill("flooder", why))) return false;
        return BobInRoom(why);
      case Stage::kFreshBoard:
        if (!EmptyRoom(why) || !Refill("flooder", why)) return false;
        return BobEnters(why);
      case Stage::kLargeBoard:
        if (board_ != Board::kLarge && (!EmptyRoom(why) || !DrawBoard(why))) return false;
        // The replay row's flood is Bob's own entry.
        if (row.replay) return LeaveRoom(why);
        return BobInRoom(why);
    }
    return false;
  }

  bool BobEnters(std::string* why) { return JoinLobby(bob_, why); }

  // Bob's end: quit, within kQuitMs; false with the reason in *why.
  bool QuitBob(std::string* why) {
    // The servers did not start, or Bob was let go: nobody to quit.
    if (bob_.driver == nullptr) return true;
    const Clock::time_point asked = Clock::now();
    if (bob_.driver->Quit(why, kQuitMs) != 0) return false;
    if (MsSince(asked) > kQuitMs) {
      *why = "bob took " + std::to_string(MsSince(asked)) + " ms to quit";
      return false;
    }
    return true;
  }

  // One step of the visitor's: in on even steps, out on odd ones.
  std::optional<size_t> VisitorStep(int i) {
    if (i % 2 == 0) {
      if (visitor_ == nullptr)
        visitor_ = EnterGuest("visitor");
      else if (!visitor_->EnterRoom(room_port_, kLobby, kAddress))
        return std::nullopt;
      if (visitor_ == nullptr) return std::nullopt;
      visiting_ = true;
      return ZvRoomLogin(visitor_->id(), kLobby, "visitor").size();
    }
    visiting_ = false;
    if (!visitor_->LeaveRoom()) return std::nullopt;
    return size_t{8};
  }

  Client& bob() { return bob_; }
  const std::string& config() const { return config_; }
  // A guest of his own for a row, in the room; null when he did not get in.
  std::unique_ptr<ZvRawRoomMember> Guest(const std::string& name) { return EnterGuest(name); }
  uint16_t RoomPort() const { return room_port_; }
  pid_t MeetingPid() { return stage_.servers().MeetingPid(); }
  ZvRawRoomMember& flooder() { return *flooder_; }
  ZvRawRoomMember& talker() { return *talker_; }
  std::optional<ZvDesktopServers::MeetingTally> Tally() { return stage_.Tally(); }
  Pacer& pacer() { return *pacer_; }
  FloodContext& context() { return context_; }

 private:
  // A driver that takes this long to answer is taken for frozen.
  static constexpr int kAnswerMs = 20000;

  // What the room holds now.
  enum class Board { kNobody, kPlain, kLarge };

  bool StartBob(std::string* why) {
    const std::string name = "bob-member-flood" + (starts_ == 0 ? std::string() : "-" + std::to_string(starts_ + 1));
    ++starts_;
    ZvDriverClientOptions options;
    options.config = config_;
    options.keep_voice = false;
    // Bob's own memory must show what his client keeps, not what the
    // sanitizer keeps beside it:
    //  - its quarantine holds up to 256 MB of freed blocks before it reuses
    //    any: 16 MB is enough to catch a use after free;
    //  - it records the stack of every allocation, and keeps each distinct
    //    stack for the life of the process.  The distribution's Qt is built
    //    without frame pointers, so past the allocation's own caller the
    //    fast unwinder reads whatever Qt's frames hold, and nearly every
    //    stack it records under a flood is new: in the crowd row those
    //    records alone grew by 35-50 MB, ten frames deep as well as thirty,
    //    while the heap in use stayed at 9 MB.  One frame, the caller, is
    //    always a true one.  A report's own stack is still whole (it is
    //    unwound from the debug information).
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] =
        (asan != nullptr ? std::string(asan) + ":" : std::string()) + "quarantine_size_mb=16:malloc_context_size=1";
    bob_ = stage_.StartClient(name, options);
    if (!bob_.driver->Started()) {
      *why = "bob's driver did not start";
      return false;
    }
    return bob_.driver->Ok("login company demo bob bob123", why, kSlowMs);
  }

  bool InRoom() {
    const std::optional<std::string> state = bob_.driver->Command("state meeting", kAnswerMs);
    return state && state->rfind("ok state meeting shown", 0) == 0;
  }

  // Whether Bob, in the room, has taken in all the flooder sent and his
  // window has shown it, within kAnswerMs each.
  bool CaughtUp() {
    if (flooder_ == nullptr || !InRoom()) return true;
    if (!pacer_->Drain(kAnswerMs)) return false;
    const Clock::time_point end = Clock::now() + milliseconds(kAnswerMs);
    while (Clock::now() < end) {
      const std::optional<std::pair<uint64_t, uint64_t>> handoffs = DriverHandOffs(*bob_.driver, kAnswerMs);
      if (!handoffs) return false;
      if (handoffs->first == 0) return true;
      std::this_thread::sleep_for(milliseconds(200));
    }
    return false;
  }

  bool BobInRoom(std::string* why) {
    const std::optional<std::string> state = bob_.driver->Command("state meeting", kSlowMs);
    if (state && state->rfind("ok state meeting shown", 0) == 0) return true;
    return BobEnters(why);
  }

  bool LeaveRoom(std::string* why) { return CloseRoom(bob_, why); }

  std::unique_ptr<ZvRawRoomMember> EnterGuest(const std::string& name) {
    auto m = std::make_unique<ZvRawRoomMember>(0, name, "unused");
    if (!m->EnterAsGuest(master_, room_port_, kLobby, kAddress)) return nullptr;
    return m;
  }

  // Everyone leaves, so the server forgets the room's board: Bob first
  // (the flooder asks the room until he is gone), then the flooder, whose
  // goodbye the server has taken before the next guest comes.
  bool EmptyRoom(std::string* why) {
    if (!LeaveRoom(why)) return false;
    if (flooder_ != nullptr) {
      const Clock::time_point end = Clock::now() + milliseconds(kSlowMs);
      for (;;) {
        const std::optional<std::vector<uint32_t>> ids = RoomMemberIds(*flooder_);
        if (!ids) {
          *why = "the flooder got no user list";
          return false;
        }
        if (std::find(ids->begin(), ids->end(), kBob) == ids->end()) break;
        if (Clock::now() > end) {
          *why = "the server kept bob in the room after he left";
          return false;
        }
        std::this_thread::sleep_for(milliseconds(100));
      }
      if (!flooder_->LeaveRoom()) {
        *why = "the server did not take the flooder's goodbye";
        return false;
      }
      pacer_.reset();
      flooder_.reset();
    }
    if (talker_ != nullptr) {
      talker_reader_.reset();
      if (!talker_->LeaveRoom()) {
        *why = "the server did not take the talker's goodbye";
        return false;
      }
      talker_.reset();
    }
    if (!CrowdLeaves(why)) return false;
    board_ = Board::kNobody;
    return true;
  }

  // A new guest floods from now on (his graphs' sequences start anew).
  bool Refill(const std::string& name, std::string* why) {
    flooder_ = EnterGuest(name);
    if (flooder_ == nullptr) {
      *why = "the guest " + name + " did not get in";
      return false;
    }
    pacer_ = std::make_unique<Pacer>(*flooder_);
    context_ = FloodContext{};
    context_.from = flooder_->id();
    context_.room = this;
    talker_ = EnterGuest("talker");
    if (talker_ == nullptr) {
      *why = "the guest talker did not get in";
      return false;
    }
    talker_reader_ = std::make_unique<ZvRawReader>(talker_->cmd());
    board_ = Board::kPlain;
    return true;
  }

  // A drawer draws kBoardGraphs graphs in the empty room and stays as the
  // flooder; the server has them all once it answers his next request.
  bool DrawBoard(std::string* why) {
    if (!Refill("drawer", why)) return false;
    for (int i = 0; i < kBoardGraphs; ++i) {
      if (!flooder_->cmd().Send(SmallGraph(context_, kHomeDocument, 0))) {
        *why = "the drawer's connection refused graph " + std::to_string(i);
        return false;
      }
    }
    if (!RoomMemberIds(*flooder_)) {
      *why = "the server did not take the board in";
      return false;
    }
    board_ = Board::kLarge;
    return true;
  }

  ZvDriverRoom stage_;
  uint16_t master_ = 0;
  uint16_t room_port_ = 0;
  std::string config_;
  Client bob_;
  int starts_ = 0;
  std::unique_ptr<ZvRawRoomMember> flooder_;
  std::unique_ptr<Pacer> pacer_;  // the flooder's
  FloodContext context_;
  // Another guest, who sends chat lines while a flood runs.
  std::unique_ptr<ZvRawRoomMember> talker_;
  std::unique_ptr<ZvRawReader> talker_reader_;  // after talker_: goes first
  Board board_ = Board::kNobody;
  std::unique_ptr<ZvRawRoomMember> visitor_;
  bool visiting_ = false;

 public:
  // The crowd row's guests beside the flooder: each enters (the first
  // time), reads all that comes to him on a thread of his own, and floods
  // the room with chat lines on another, many a write, faster than the
  // flooder's own row, kCrowdJoins after the one before him, the first at
  // once, until kCrowdTime is over; Bob's window is held meanwhile for
  // kCrowdHold.  False when one did not get in.
  bool StartCrowd() {
    StopCrowd();
    while (crowd_.size() < kCrowdFlooders - 1) {
      crowd_.push_back(EnterGuest("crowd" + std::to_string(crowd_.size() + 1)));
      if (crowd_.back() == nullptr) {
        crowd_.pop_back();
        return false;
      }
      crowd_readers_.push_back(std::make_unique<Reader>(crowd_.back()->cmd()));
    }
    // Bob's window is busy while they come, so their lines wait for it.
    (void)bob_.driver->Command("hold " + std::to_string(kCrowdHold.count()), 0);
    const Clock::time_point start = Clock::now();
    for (size_t k = 0; k < crowd_.size(); ++k) {
      ZvRawRoomMember* m = crowd_[k].get();
      const Clock::time_point from = start + kCrowdJoins * static_cast<int>(k);
      crowd_floods_.emplace_back([m, from, end = start + kCrowdTime](const std::stop_token& stop) {
        while (!stop.stop_requested() && Clock::now() < from) std::this_thread::sleep_for(milliseconds(10));
        for (int n = 0; !stop.stop_requested() && Clock::now() < end; n += kCrowdLinesAWrite) {
          Bytes lines;
          for (int j = 0; j < kCrowdLinesAWrite; ++j) {
            const Bytes frame = TcpFrame(ZvChatToRoom(m->id(), "crowd line " + std::to_string(n + j)));
            lines.insert(lines.end(), frame.begin(), frame.end());
          }
          // Whole frames only: the send blocks while the server holds him
          // back, and the reader goes on meanwhile.
          if (!m->cmd().SendRaw(lines)) return;
        }
      });
    }
    return true;
  }
  // Their floods end (they stay in the room).
  void StopCrowd() { crowd_floods_.clear(); }

  // What the crowd wrote faster than the server reads it waits in their
  // connections (some 60,000 lines each) and reaches Bob long after the
  // flooder's last line, as the server reads the guests in turn: Bob has
  // taken in all a guest sent once a probe the guest sends after it is
  // answered.  The guests' drains run at once, each reading his own
  // connection meanwhile and on until all are over; true when every probe
  // was answered within timeout_ms.
  bool DrainCrowd(int timeout_ms) {
    crowd_readers_.clear();
    std::vector<char> taken(crowd_.size(), 0);
    std::latch done(static_cast<std::ptrdiff_t>(crowd_.size()));
    {
      std::vector<std::jthread> drains;
      for (size_t k = 0; k < crowd_.size(); ++k) {
        drains.emplace_back([this, k, timeout_ms, &taken, &done](const std::stop_token& stop) {
          Pacer pacer(*crowd_[k]);
          taken[k] = pacer.Drain(timeout_ms) ? 1 : 0;
          done.count_down();
          while (!stop.stop_requested()) {
            if (!crowd_[k]->cmd().Read(200)) std::this_thread::sleep_for(milliseconds(10));
          }
        });
      }
      done.wait();
    }
    for (const std::unique_ptr<ZvRawRoomMember>& m : crowd_) {
      crowd_readers_.push_back(std::make_unique<Reader>(m->cmd()));
    }
    return std::all_of(taken.begin(), taken.end(), [](char t) { return t != 0; });
  }

 private:
  // The crowd leaves the room with everyone else.
  bool CrowdLeaves(std::string* why) {
    StopCrowd();
    crowd_readers_.clear();
    for (const std::unique_ptr<ZvRawRoomMember>& m : crowd_) {
      if (!m->LeaveRoom()) {
        *why = "the server did not take a crowd guest's goodbye";
        return false;
      }
    }
    crowd_.clear();
    return true;
  }

  std::vector<std::unique_ptr<ZvRawRoomMember>> crowd_;
  std::vector<std::unique_ptr<Reader>> crowd_readers_;  // after crowd_: go first
  std::vector<std::jthread> crowd_floods_;              // last: end first
};

void CrowdStarts(FloodRoom& room) { EXPECT_TRUE(room.StartCrowd()) << "a crowd guest did not get in"; }
void CrowdStops(FloodRoom& room) { room.StopCrowd(); }

std::optional<size_t> VisitorComesOrGoes(FloodRoom& room, int i) { return room.VisitorStep(i); }

// ---------------------------------------------------------------- the rows

// The room a group of rows shares ends with the group: Bob quits, within
// kQuitMs, and the servers go.
void EndSharedRoom(std::unique_ptr<FloodRoom>& room) {
  if (room == nullptr) return;
  std::string why;
  if (!room->QuitBob(&why)) ADD_FAILURE() << "bob did not quit within " << kQuitMs << " ms: " << why;
  room.reset();
}

class AppMemberFlood : public ZvDriverTest, public ::testing::WithParamInterface<FloodRow> {
 protected:
  static void TearDownTestSuite() { EndSharedRoom(room_); }

  void SetUp() override {
    ZvDriverTest::SetUp();
    if (IsSkipped()) return;
    std::string why;
    if (room_ == nullptr) {
      // Each part's servers and Bob keep their transcripts apart: the
      // parts may run at once, each in a network of its own.
      static const char* const kParts[] = {"paced", "unpaced", "chosen", "crowd"};
      room_ = std::make_unique<FloodRoom>(OutDir() + "/" + kParts[static_cast<int>(GetParam().part)]);
      if (!room_->Start(&why)) {
        start_failure_ = why;
      }
    }
    ASSERT_TRUE(start_failure_.empty()) << start_failure_;
    ASSERT_TRUE(room_->Ready(GetParam(), &why)) << why << "; " << Transcript(room_->bob());
  }

  Client& Bob() { return room_->bob(); }

  // Bob's own memory now, in MB.
  double BobAnonMb() { return ZvProcMb(Bob().driver->Process().Pid(), "status", "RssAnon:").value_or(0); }
  double BobRssMb() { return ZvProcMb(Bob().driver->Process().Pid(), "status", "VmRSS:").value_or(0); }

  // The longest stall of Bob's window since the last look, without the
  // waits for a processor (the first figure of the driver's answer).  Each
  // of Bob's answers is waited for up to `wait_ms`.
  std::optional<int64_t> Stall(int wait_ms = kCatchUpMs) { return BobsNumber("stall", wait_ms); }

  std::optional<long> Graphs(int wait_ms = kCatchUpMs) { return BobsNumber("graphs", wait_ms); }

  // The first number of Bob's driver's answer to the verb ("ok VERB N ...").
  std::optional<int64_t> BobsNumber(const std::string& verb, int wait_ms) {
    const std::optional<std::string> answer = Bob().driver->Command(verb, wait_ms);
    const std::string ok = "ok " + verb + " ";
    if (!answer || answer->rfind(ok, 0) != 0) return std::nullopt;
    return std::stoll(answer->substr(ok.size()));
  }

  // Bob's count once it is `expected`, or the last one read when it is not
  // within kCatchUpMs: the chat line after a flood goes ahead of board
  // records still waiting for his window, so the count may come later.
  std::optional<long> GraphsOnce(long expected, int wait_ms) { return GraphsWithin(expected, expected, wait_ms); }
  // The same, for a count anywhere from least to most.
  std::optional<long> GraphsWithin(long least, long most, int wait_ms) {
    const auto end = Clock::now() + milliseconds(kCatchUpMs);
    std::optional<long> n = Graphs(wait_ms);
    while (n && (*n < least || *n > most) && Clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(100));
      n = Graphs(wait_ms);
    }
    return n;
  }

  // The members' room data (not chat) Bob's session dropped so far, past a
  // member's share of its receive queue (the driver's "roomdrops").
  std::optional<int64_t> RoomDrops(int wait_ms = kCatchUpMs) { return BobsNumber("roomdrops", wait_ms); }

  // How many of Bob's output lines since mark start with the text.
  size_t BobLines(const std::string& start, size_t mark) { return LinesSince(*Bob().driver, start, mark); }

  // The events waiting for Bob's window and the chat lines it dropped so
  // far (the driver's "handoffs").
  std::optional<std::pair<uint64_t, uint64_t>> HandOffs(int wait_ms = kCatchUpMs) {
    return DriverHandOffs(*Bob().driver, wait_ms);
  }

  enum class Shown { kShown, kDropped, kLate };

  // Waits for Bob's chat line holding `text`, watching his memory; a line
  // his client dropped (a chat line dropped since `dropped_before`, when
  // the flood had been taken in before the line was sent) ends the wait.
  Shown WaitChatShown(const std::string& text, size_t mark, uint64_t dropped_before,
                      const std::function<void()>& sample) {
    const Clock::time_point end = Clock::now() + milliseconds(kCatchUpMs);
    while (Clock::now() < end) {
      if (Bob().driver->WaitEventHolding("chat ", text, 500, mark)) return Shown::kShown;
      sample();
      // A window busy with the flood answers late; the next look asks again.
      const std::optional<std::pair<uint64_t, uint64_t>> handoffs = HandOffs(kLookMs);
      if (handoffs && handoffs->second > dropped_before) {
        // The count of lines not shown is shown in the line's place.
        return Bob().driver->WaitEventHolding("chat ", text, 2000, mark) ? Shown::kShown : Shown::kDropped;
      }
    }
    return Shown::kLate;
  }

  static std::unique_ptr<FloodRoom> room_;
  static std::string start_failure_;
};

std::unique_ptr<FloodRoom> AppMemberFlood::room_;
std::string AppMemberFlood::start_failure_;

TEST_P(AppMemberFlood, BobStaysResponsiveInTheRoomAndSeesTheJoiner) {
  const FloodRow& row = GetParam();
  const int index = row.number;
  const std::string name = row.name;
  ZvRawRoomMember& flooder = room_->flooder();
  FloodContext& context = room_->context();
  std::optional<long> graphs_before;
  if (row.graphs_each || row.one_graph) graphs_before = Graphs();
  const std::optional<int64_t> drops_before = row.graphs_each ? RoomDrops() : std::nullopt;
  const size_t mark = Bob().driver->Mark();
  ASSERT_TRUE(Stall().has_value()) << "bob did not answer before the row; " << Transcript(Bob());
  const std::optional<ZvDesktopServers::MeetingTally> tally_start = room_->Tally();
  ASSERT_TRUE(tally_start.has_value()) << "the meeting server told no tally";
  const double anon_start = BobAnonMb();
  const double rss_start = BobRssMb();
  double anon_most = anon_start;
  double rss_most = rss_start;

  // The joiner comes in while the flood runs, or, where the room keeps the
  // flood for later joiners (the whiteboard's rows), once it is over.
  std::unique_ptr<Joiner> joiner;
  Clock::time_point joiner_start;
  auto start_joiner = [&] {
    joiner = std::make_unique<Joiner>(room_->config(), OutDir() + "/joiner-" + std::to_string(index) + ".log");
    joiner_start = Clock::now();
  };
  auto sample = [&] {
    anon_most = std::max(anon_most, BobAnonMb());
    rss_most = std::max(rss_most, BobRssMb());
  };
  if (row.stage == Stage::kRoom) start_joiner();
  const Clock::time_point start = Clock::now();
  const Clock::time_point flood_end = start + row.time;
  Pacer& pacer = room_->pacer();
  pacer.StartRow(sample, row.unpaced);
  struct RowEnd {
    Pacer& pacer;
    ~RowEnd() { pacer.EndRow(); }
  } row_end{pacer};
  bool sent = true;
  bool behind = false;
  // The talker's lines while the flood runs.
  std::vector<std::string> during;
  const milliseconds chat_every = row.chat_every.count() > 0 ? row.chat_every : row.time / 2;
  Clock::time_point next_line = start + chat_every;
  auto talk = [&] {
    during.push_back("during " + name + " " + std::to_string(during.size() + 1));
    EXPECT_TRUE(room_->talker().cmd().Send(ZvChatToRoom(room_->talker().id(), during.back())))
        << "the talker's connection failed";
    next_line = Clock::now() + chat_every;
  };
  if (row.replay) {
    std::string why;
    sent = room_->BobEnters(&why);
    EXPECT_TRUE(sent) << why << "; " << Transcript(Bob());
    // His entry is in and the board still coming.
    talk();
  } else {
    uint32_t seed = static_cast<uint32_t>(index);
    if (row.randomized) {
      const char* chosen = std::getenv("ZV_FLOOD_SEED");
      seed = chosen != nullptr ? static_cast<uint32_t>(std::strtoul(chosen, nullptr, 10)) : std::random_device{}();
      printf("[flood] row %2d seed %u (ZV_FLOOD_SEED=%u repeats it)\n", index, seed, seed);
      fflush(stdout);
      RecordProperty("seed", std::to_string(seed));
    }
    context.random.seed(seed);
    for (int i = 0; i < row.count && sent && !behind && Clock::now() < flood_end; ++i) {
      const bool halfway = row.chat_every.count() == 0 && during.empty() && i >= row.count / 2;
      if (halfway || Clock::now() >= next_line) talk();
      Pacer::Result r = Pacer::Result::kFailed;
      if (row.act) {
        const std::optional<size_t> bytes = row.act(*room_, i);
        if (bytes) r = pacer.Sent(*bytes, 0, flood_end);
      } else {
        r = pacer.Send(row.record(context, i), row.answers, flood_end);
      }
      sent = r != Pacer::Result::kFailed;
      behind = r == Pacer::Result::kBehind;
    }
    // A flood that ended before its line went (Bob fell behind) still has one.
    if (during.empty()) talk();
    // What undoes the flood's state goes whether Bob kept up or not.
    if (sent && row.last) {
      sent = pacer.Send(row.last(context), 0, Clock::now() + milliseconds(kCatchUpMs)) != Pacer::Result::kFailed;
    }
    EXPECT_TRUE(sent) << "the flood's connection failed after " << pacer.records() << " records; " << Transcript(Bob());
  }
  const int64_t sent_ms = MsSince(start);
  // A long flood leaves a backlog as long: Bob's client, slowed by the
  // sanitizers on a loaded machine, takes it in at the pace kDrainPerSent
  // says (2 min 20 s for a minute's flood with three floods running at
  // once under AddressSanitizer).
  const int drain_ms = kCatchUpMs + kDrainPerSent * static_cast<int>(sent_ms);
  // A crowd's flood is five members', four of them faster than the
  // flooder, and the server reads them in turn: the flooder's last line
  // reaches Bob amid theirs, and theirs go on coming after it.
  const bool crowd = row.part == FloodRow::Part::kCrowd;
  bool taken = pacer.Drain(crowd ? 2 * drain_ms : drain_ms);
  if (taken && crowd) taken = room_->DrainCrowd(drain_ms);
  EXPECT_TRUE(taken) << "bob's client did not take in the flood's " << pacer.records() << " records"
                     << (crowd ? " and the crowd's" : "") << " within " << MsSince(start) - sent_ms << " ms; "
                     << Transcript(Bob());
  // A client still behind with the flood answers late to everything; the
  // row's looks at him then wait less, so a broken row ends in minutes.
  const int answer_ms = taken ? kCatchUpMs : kLookMs;
  const int64_t taken_ms = MsSince(start);
  if (!joiner) start_joiner();

  // The lines sent while the flood ran are shown.
  for (const std::string& text : during) {
    bool seen = false;
    for (const Clock::time_point end = Clock::now() + milliseconds(answer_ms); !seen && Clock::now() < end;) {
      seen = Bob().driver->WaitEventHolding("chat ", text, 500, mark).has_value();
      sample();
    }
    EXPECT_TRUE(seen) << "bob's client did not show the talker's line \"" << text << "\" sent while the flood ran; "
                      << Transcript(Bob());
  }

  // A line after the flood is shown.  It is the flooder's: while his
  // backlog still waits for Bob's window (the other flooders of a crowd
  // may keep it full a while on a loaded machine), the window's fair share
  // may drop his newest line, so it goes once the window has caught up.
  const std::string after = "after " + name;
  std::optional<std::pair<uint64_t, uint64_t>> handoffs = HandOffs();
  for (const Clock::time_point end = Clock::now() + milliseconds(answer_ms);
       handoffs.has_value() && handoffs->first > 0 && Clock::now() < end;) {
    std::this_thread::sleep_for(milliseconds(200));
    sample();
    handoffs = HandOffs();
  }
  ASSERT_TRUE(handoffs.has_value()) << "bob's driver did not answer; " << Transcript(Bob());
  ASSERT_TRUE(flooder.cmd().Send(ZvChatToRoom(flooder.id(), after)));
  const Shown shown = WaitChatShown(after, mark, handoffs->second, sample);
  EXPECT_TRUE(shown == Shown::kShown) << "bob's client " << (shown == Shown::kDropped ? "dropped" : "did not show")
                                      << " the chat line sent after the flood (" << handoffs->first
                                      << " events were waiting for his window when it was sent); " << Transcript(Bob());
  const int64_t shown_ms = MsSince(start);
  const std::optional<int64_t> stall = Stall(answer_ms);
  sample();
  EXPECT_TRUE(stall.has_value()) << "bob's window did not answer within " << answer_ms << " ms; " << Transcript(Bob());
  if (stall) {
    EXPECT_LE(*stall, kMaxStallMs) << "bob's window stalled; " << Transcript(Bob());
  }
  EXPECT_LE(anon_most - anon_start, kMaxGrowthMb) << "bob's own memory grew from " << anon_start << " MB";

  std::optional<long> graphs_after;
  if (row.replay) {
    graphs_after = GraphsOnce(kBoardGraphs, answer_ms);
    EXPECT_EQ(graphs_after.value_or(-1), kBoardGraphs) << "the board bob shows after the replay";
  } else if (row.graphs_each) {
    ASSERT_TRUE(graphs_before);
    // The last record changes no graph.
    const auto own = static_cast<long>(pacer.records()) - (row.last ? 1 : 0);
    const long expected = *graphs_before + own * *row.graphs_each;
    // A flooder who gets ahead of Bob's session by more than his share of
    // its receive queue (4,096 records) loses his own further records
    // there, by design; on a busy machine the session's worker can fall
    // that far behind a flood of 20,000.  Each record dropped is a graph
    // the page may lack; anything else missing is lost.
    const std::optional<int64_t> drops_after = RoomDrops(answer_ms);
    ASSERT_TRUE(drops_before && drops_after);
    const long dropped = static_cast<long>(*drops_after - *drops_before);
    const long short_by = dropped * *row.graphs_each;
    const long least = std::min(expected, expected - short_by);
    const long most = std::max(expected, expected - short_by);
    graphs_after = GraphsWithin(least, most, answer_ms);
    ASSERT_TRUE(graphs_after);
    if (dropped != 0) printf("[flood] row %2d: bob's session dropped %ld records of the room's data\n", index, dropped);
    EXPECT_TRUE(*graphs_after >= least && *graphs_after <= most)
        << "the page's graphs after " << own << " records: " << *graphs_after << ", not " << expected << " (less "
        << short_by << " for the " << dropped << " records bob's session dropped)";
  } else if (row.one_graph) {
    ASSERT_TRUE(graphs_before);
    graphs_after = GraphsOnce(*graphs_before + 1, answer_ms);
    ASSERT_TRUE(graphs_after);
    EXPECT_EQ(*graphs_after, *graphs_before + 1) << "the page's graphs after growing one";
  }

  // The joiner came in while the flood ran (or after it); Bob saw her come
  // and go, and she went in time.
  std::optional<int64_t> joined_ms;
  if (const std::optional<Clock::time_point> in = joiner->Entered(kSlowMs)) {
    joined_ms = std::chrono::duration_cast<milliseconds>(*in - joiner_start).count();
  }
  EXPECT_TRUE(joined_ms.has_value()) << "the joiner did not enter the room: " << joiner->Output();
  EXPECT_LE(joined_ms.value_or(kSlowMs), kJoinMs) << "the joiner took that long to enter: " << joiner->Output();
  EXPECT_TRUE(Bob().driver->WaitEventHolding("member-in ", "alice", answer_ms, mark).has_value())
      << "bob did not see the joiner come in; " << Transcript(Bob());
  const std::optional<int64_t> quit_ms = joiner->Quit(kQuitMs);
  EXPECT_TRUE(quit_ms.has_value()) << "the joiner did not end within " << kQuitMs << " ms: " << joiner->Output();
  EXPECT_TRUE(Bob().driver->WaitEventHolding("member-out ", "alice", answer_ms, mark).has_value())
      << "bob did not see the joiner leave; " << Transcript(Bob());

  EXPECT_EQ(BobLines("event notice ", mark), 0u) << "bob lost the session; " << Transcript(Bob());
  // The server closed nobody's connection (the flooder's, the talker's,
  // Bob's or the joiner's), Bob logged in nowhere again (but for the
  // replay row's entry) and his link held, and the joiner logged in once
  // (the master, then the room).
  const std::optional<ZvDesktopServers::MeetingTally> tally_end = room_->Tally();
  EXPECT_TRUE(tally_end.has_value()) << "the meeting server told no tally";
  if (tally_end) {
    EXPECT_EQ(tally_end->closed, tally_start->closed) << "the server closed members' connections: before the row "
                                                      << tally_start->text << "; after it " << tally_end->text;
    ZvDesktopServers::MeetingTally::Logins bob = tally_start->Of(kBob);
    if (row.replay) {
      // A room entry is a master login and a room login.
      ++bob.master;
      ++bob.room;
    }
    EXPECT_EQ(tally_end->Of(kBob), bob) << "bob logged in again or re-attached: before the row " << tally_start->text
                                        << "; after it " << tally_end->text;
    ZvDesktopServers::MeetingTally::Logins alice = tally_start->Of(kAlice);
    ++alice.master;
    ++alice.room;
    EXPECT_EQ(tally_end->Of(kAlice), alice) << "the joiner did not log in just once: before the row "
                                            << tally_start->text << "; after it " << tally_end->text;
  }
  EXPECT_EQ(BobLines("event window-shown meeting", mark), row.replay ? 1u : 0u)
      << "bob entered the room again; " << Transcript(Bob());
  std::string why;
  EXPECT_TRUE(Bob().driver->Ok("grab meeting " + OutDir() + "/row-" + std::to_string(index) + ".png", &why, answer_ms))
      << why;
  static const char* const kShown[] = {"shown", "DROPPED", "NOT SHOWN"};
  printf(
      "[flood] row %2d %-42s %6zu records %8zu bytes, sent %5lld ms, taken in %6lld ms, chat after %s at %6lld "
      "ms, %zu during, longest stall %6lld ms, RssAnon %4.0f MB %+5.0f MB, VmRSS %4.0f MB %+5.0f MB, graphs %ld, "
      "joiner in after "
      "%6lld ms, out in %lld ms, "
      "%lld ms in all\n",
      index, name.c_str(), pacer.records(), pacer.bytes(), static_cast<long long>(sent_ms),
      static_cast<long long>(taken_ms), kShown[static_cast<int>(shown)], static_cast<long long>(shown_ms),
      during.size(), static_cast<long long>(stall.value_or(-1)), anon_start, anon_most - anon_start, rss_start,
      rss_most - rss_start, graphs_after.value_or(-1), static_cast<long long>(joined_ms.value_or(-1)),
      static_cast<long long>(quit_ms.value_or(-1)), static_cast<long long>(MsSince(start)));
  fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Paced1, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kPaced, 1)), RowTestName);
INSTANTIATE_TEST_SUITE_P(Paced2, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kPaced, 2)), RowTestName);
INSTANTIATE_TEST_SUITE_P(Paced3, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kPaced, 3)), RowTestName);
INSTANTIATE_TEST_SUITE_P(Unpaced1, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kUnpaced, 1)),
                         RowTestName);
INSTANTIATE_TEST_SUITE_P(Unpaced2, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kUnpaced, 2)),
                         RowTestName);
INSTANTIATE_TEST_SUITE_P(Unpaced3, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kUnpaced, 3)),
                         RowTestName);
INSTANTIATE_TEST_SUITE_P(Chosen1, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kChosen, 1)), RowTestName);
INSTANTIATE_TEST_SUITE_P(Chosen2, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kChosen, 2)), RowTestName);
INSTANTIATE_TEST_SUITE_P(Crowd1, AppMemberFlood, ::testing::ValuesIn(RowsOf(FloodRow::Part::kCrowd, 1)), RowTestName);

// ================================================================ the board's shares
//
// A group of its own, one slice (Shares): members fill the whiteboard in
// every way a member may, so that a board kept first come would keep no
// more: four guests each to his own bound and a filler after them; one
// guest's lists naming owners he made up; one guest over five stays in
// the room; two guests' graphs each on a page of its own; and a guest
// with the whiteboard right naming keys of his own he never drew after
// the chair cleared a graph that an away member then gives back.  Then
// the chair (a raw member) and Bob, an account, draw 20 graphs each on
// the page Bob shows: Bob shows all 40, and again once he has left the
// room and entered it again (a joiner, his board the server's), and no
// notice of Bob's names the chair or him.  The servers and Bob serve every
// row; each row starts in a room just emptied.

constexpr const char* kSharesAddress = "127.0.0.173";
// The floods draw on this page of the home document; Bob shows page 0.
constexpr uint32_t kSharedPage = 7;
// A stroke of some 64 kB: a member's 8 MB of the board in about 130.
constexpr uint32_t kLongPoints = 16000;
constexpr uint32_t kShareStrokes = 140;
constexpr int kEachDraws = 20;
// What Bob takes to take in a row's flood and show: up to a few minutes
// under the sanitizers on a loaded machine.
constexpr int kShownMs = 240000;

// A record of the home document from `owner` with the points given.
Bytes BoardGraph(uint32_t owner, uint32_t sequence, uint32_t page, const std::vector<uint32_t>& points) {
  return ZvBoardRecord(page, owner, sequence, kHomeDocument, kZvBoardFreehand, ZvFreehandBody(0x00FF00, 2, points));
}

// A long stroke on the shared page, drawn to the room.
Bytes LongStroke(uint32_t from, uint32_t sequence) {
  static const std::vector<uint32_t> points = [] {
    std::vector<uint32_t> out;
    for (uint32_t p = 0; p < kLongPoints; ++p) out.push_back(ZvBoardPoint(static_cast<uint16_t>(p % 8), 600));
    return out;
  }();
  return ZvBoardToRoom(from, BoardGraph(from, sequence, kSharedPage, points));
}

// A status list of the records given back to the room.
Bytes GivenBack(uint32_t from, const std::vector<Bytes>& records) {
  Pkt list;
  list.U32(static_cast<uint32_t>(records.size()));
  for (const Bytes& r : records) list.U32(static_cast<uint32_t>(r.size())).Raw(r.data(), r.size());
  list.U32(0);
  return ZvToRoom(from, ZvDataWord(1, 2), list.b);
}

class SharesRoom {
 public:
  explicit SharesRoom(const std::string& out) : stage_(kSharesAddress, out) {}

  bool Start(std::string* why) {
    if (!stage_.Start(why)) return false;
    master_ = stage_.servers().MeetingPort("master ").value_or(0);
    room_port_ = stage_.servers().MeetingPort("room ").value_or(0);
    if (master_ == 0 || room_port_ == 0) {
      *why = "no meeting ports: " + stage_.servers().MeetingPorts();
      return false;
    }
    ZvDriverClientOptions options;
    options.keep_voice = false;
    bob_ = stage_.StartClient("bob-board-shares", options);
    if (!bob_.driver->Started()) {
      *why = "bob's driver did not start";
      return false;
    }
    return bob_.driver->Ok("login company demo bob bob123", why, kSlowMs);
  }

  // A room just emptied (its board forgotten), with Bob in it.
  bool Fresh(std::string* why) {
    if (!BobLeaves(why)) return false;
    for (auto& [m, reader] : raw_) {
      reader.reset();
      if (!m->LeaveRoom()) {
        *why = "the server did not take " + std::to_string(m->id()) + "'s goodbye";
        return false;
      }
    }
    raw_.clear();
    owned_.clear();
    chair_ = nullptr;
    return BobEnters(why);
  }

  bool BobEnters(std::string* why) { return JoinLobby(bob_, why); }
  bool BobLeaves(std::string* why) { return CloseRoom(bob_, why); }

  // A guest in the room, reading all that comes to him; null when he did
  // not get in.
  ZvRawRoomMember* Guest(const std::string& name) {
    auto m = std::make_unique<ZvRawRoomMember>(0, name, "unused");
    if (!m->EnterAsGuest(master_, room_port_, kLobby, kSharesAddress)) return nullptr;
    return Reading(std::move(m));
  }
  // The chair, Alice, in the room.
  ZvRawRoomMember* Chair() {
    if (chair_ != nullptr) return chair_;
    auto m = std::make_unique<ZvRawRoomMember>(kAlice, "demo|alice", "alice123");
    if (!m->Enter(master_, room_port_, kLobby, kSharesAddress)) return nullptr;
    chair_ = Reading(std::move(m));
    return chair_;
  }
  // Whether the server has taken in all m sent so far: it answers his
  // request for the room's members after them.
  bool Taken(ZvRawRoomMember& m) {
    raw_[&m].reset();
    const bool answered = RoomMemberIds(m).has_value();
    raw_[&m] = std::make_unique<Reader>(m.cmd());
    return answered;
  }
  // m leaves the room and enters it again under his id.
  bool Again(ZvRawRoomMember& m) {
    raw_[&m].reset();
    if (!m.LeaveRoom() || !m.EnterRoom(room_port_, kLobby, kSharesAddress)) return false;
    raw_[&m] = std::make_unique<Reader>(m.cmd());
    return true;
  }

  Client& bob() { return bob_; }
  bool QuitBob(std::string* why) { return bob_.driver->Quit(why, kQuitMs) == 0; }

 private:
  ZvRawRoomMember* Reading(std::unique_ptr<ZvRawRoomMember> m) {
    ZvRawRoomMember* raw = m.get();
    owned_.push_back(std::move(m));
    raw_[raw] = std::make_unique<Reader>(raw->cmd());
    return raw;
  }

  ZvDriverRoom stage_;
  uint16_t master_ = 0;
  uint16_t room_port_ = 0;
  Client bob_;
  std::vector<std::unique_ptr<ZvRawRoomMember>> owned_;
  // The raw members in the room, each with the reader of his connection
  // (none while he reads himself).
  std::map<ZvRawRoomMember*, std::unique_ptr<Reader>> raw_;
  ZvRawRoomMember* chair_ = nullptr;
};

struct ShareRow {
  std::string name;
  // Fills the board as the row's members may; false, with the reason in
  // *why, when a step failed.
  std::function<bool(SharesRoom& room, std::string* why)> flood;
};

void PrintTo(const ShareRow& row, std::ostream* out) { *out << row.name; }

std::string ShareRowName(const ::testing::TestParamInfo<ShareRow>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

bool Sent(ZvRawRoomMember& m, const Bytes& packet, std::string* why) {
  if (m.cmd().Send(packet)) return true;
  *why = "member " + std::to_string(m.id()) + "'s connection refused a record";
  return false;
}

// A member's kShareStrokes long strokes from sequence first on, taken in by
// the server.
bool LongStrokes(SharesRoom& room, ZvRawRoomMember& m, uint32_t first, std::string* why) {
  for (uint32_t i = 0; i < kShareStrokes; ++i) {
    if (!Sent(m, LongStroke(m.id(), first + i), why)) return false;
  }
  return room.Taken(m) || (*why = "the server did not take the strokes in", false);
}

// A member's small graphs (one point each, 68 bytes on a board), each a
// record of its own from sequence first on, taken in by the server: what
// fills a board to its last bytes, where a long stroke no longer fits.
bool SmallGraphs(SharesRoom& room, ZvRawRoomMember& m, uint32_t first, std::string* why) {
  for (uint32_t i = 0; i < 3000; ++i) {
    if (!Sent(m, ZvBoardToRoom(m.id(), BoardGraph(m.id(), first + i, kSharedPage, {i})), why)) return false;
  }
  return room.Taken(m) || (*why = "the server did not take the graphs in", false);
}

// A member's lists of 20,000 records each, made by record(i) for i from 0
// on, given back to the room and taken in by the server.
bool Lists(SharesRoom& room, ZvRawRoomMember& m, int lists, const std::function<Bytes(uint32_t i)>& record,
           std::string* why) {
  uint32_t i = 0;
  for (int l = 0; l < lists; ++l) {
    std::vector<Bytes> records;
    for (int k = 0; k < 20000; ++k) records.push_back(record(i++));
    if (!Sent(m, GivenBack(m.id(), records), why)) return false;
  }
  return room.Taken(m) || (*why = "the server did not take the lists in", false);
}

std::vector<ShareRow> ShareRows() {
  return {
      {"four guests and a filler",
       [](SharesRoom& room, std::string* why) {
         ZvRawRoomMember* guest = nullptr;
         for (int g = 0; g < 5; ++g) {
           guest = room.Guest("guest" + std::to_string(g));
           if (guest == nullptr) return (*why = "a guest did not get in", false);
           if (!LongStrokes(room, *guest, 1, why)) return false;
         }
         // The filler draws on in small graphs, to the board's last bytes.
         return SmallGraphs(room, *guest, 1000, why);
       }},
      {"made-up owners in lists given back",
       [](SharesRoom& room, std::string* why) {
         ZvRawRoomMember* guest = room.Guest("giver");
         if (guest == nullptr) return (*why = "the giver did not get in", false);
         // 600,000 one-point graphs of owners nobody is.
         return Lists(
             room, *guest, 30, [](uint32_t i) { return BoardGraph(60000 + i, 1, kSharedPage, {i}); }, why);
       }},
      {"a guest's five stays",
       [](SharesRoom& room, std::string* why) {
         ZvRawRoomMember* guest = room.Guest("stayer");
         if (guest == nullptr) return (*why = "the guest did not get in", false);
         for (uint32_t stay = 0; stay < 5; ++stay) {
           if (stay > 0 && !room.Again(*guest)) return (*why = "the guest did not get in again", false);
           if (!LongStrokes(room, *guest, 1 + stay * 1000, why)) return false;
         }
         // Then small graphs, to the board's last bytes.
         return SmallGraphs(room, *guest, 10000, why);
       }},
      {"graphs each on a page of its own",
       [](SharesRoom& room, std::string* why) {
         // Two guests, each giving back 140,000 graphs each on a page of its
         // own (a page's bytes are three times a small graph's).
         for (int g = 0; g < 2; ++g) {
           ZvRawRoomMember* guest = room.Guest("spreader" + std::to_string(g));
           if (guest == nullptr) return (*why = "a guest did not get in", false);
           const uint32_t id = guest->id();
           const uint32_t first_page = 11 + 200000 * static_cast<uint32_t>(g);
           if (!Lists(
                   room, *guest, 7, [id, first_page](uint32_t i) { return BoardGraph(id, 1 + i, first_page + i, {i}); },
                   why)) {
             return false;
           }
         }
         return true;
       }},
      {"self-named deletes after the chair's clear, then a give-back",
       [](SharesRoom& room, std::string* why) {
         ZvRawRoomMember* chair = room.Chair();
         ZvRawRoomMember* deleter = room.Guest("deleter");
         if (chair == nullptr || deleter == nullptr) return (*why = "the chair or a guest did not get in", false);
         const Bytes cleared = BoardGraph(kAlice, 1, 0, {ZvBoardPoint(30, 30), ZvBoardPoint(90, 60)});
         if (!Sent(*chair, ZvBoardToRoom(kAlice, cleared), why) ||
             !Sent(*chair, ZvBoardToRoom(kAlice, ZvBoardRecord(0, 0, 0, kHomeDocument, kZvBoardClear, ZvClearBody(0))),
                   why) ||
             !Sent(*chair, ZvSetUserStatus(0x800, true, {deleter->id()}), why) || !room.Taken(*chair)) {
           return false;
         }
         // 263,000 keys of his own, more than a board remembers.
         uint32_t sequence = 1;
         for (int r = 0; r < 263; ++r) {
           std::vector<std::pair<uint32_t, uint32_t>> keys;
           for (int k = 0; k < 1000; ++k) keys.emplace_back(deleter->id(), sequence++);
           const Bytes record =
               ZvBoardRecord(0, deleter->id(), sequence - 1, kHomeDocument, kZvBoardDelete, ZvDeleteBody(keys));
           if (!Sent(*deleter, ZvBoardToRoom(deleter->id(), record), why)) return false;
         }
         if (!room.Taken(*deleter)) return (*why = "the server did not take the deletes in", false);
         // A member who was away during the clear gives his board back.
         ZvRawRoomMember* away = room.Guest("away");
         if (away == nullptr) return (*why = "the away member did not get in", false);
         return (Sent(*away, GivenBack(away->id(), {cleared}), why) && room.Taken(*away)) ||
                (*why = "the server did not take the give-back in", false);
       }},
  };
}

class AppBoardShares : public ZvDriverTest, public ::testing::WithParamInterface<ShareRow> {
 protected:
  static void TearDownTestSuite() {
    if (room_ == nullptr) return;
    std::string why;
    if (!room_->QuitBob(&why)) ADD_FAILURE() << "bob did not quit: " << why;
    room_.reset();
  }

  void SetUp() override {
    ZvDriverTest::SetUp();
    if (IsSkipped()) return;
    std::string why;
    if (room_ == nullptr) {
      room_ = std::make_unique<SharesRoom>(OutDir() + "/shares");
      if (!room_->Start(&why)) start_failure_ = why;
    }
    ASSERT_TRUE(start_failure_.empty()) << start_failure_;
    ASSERT_TRUE(room_->Fresh(&why)) << why << "; " << Transcript(room_->bob());
  }

  Client& Bob() { return room_->bob(); }

  // The graphs on the page Bob shows once they are `expected`, or the last
  // count read when they are not within wait_ms.
  std::optional<long> BobShows(long expected, int wait_ms = kShownMs) {
    const Clock::time_point end = Clock::now() + milliseconds(wait_ms);
    std::optional<long> n;
    for (;;) {
      const std::optional<std::string> answer = Bob().driver->Command("graphs", kCatchUpMs);
      if (answer && answer->rfind("ok graphs ", 0) == 0) n = std::stol(answer->substr(10));
      if ((n && *n == expected) || Clock::now() > end) return n;
      std::this_thread::sleep_for(milliseconds(250));
    }
  }

  static std::unique_ptr<SharesRoom> room_;
  static std::string start_failure_;
};

std::unique_ptr<SharesRoom> AppBoardShares::room_;
std::string AppBoardShares::start_failure_;

TEST_P(AppBoardShares, TheChairAndAnAccountStillDrawForEveryMemberAndJoiner) {
  const ShareRow& row = GetParam();
  const size_t mark = Bob().driver->Mark();
  std::string why;
  ASSERT_TRUE(row.flood(*room_, &why)) << why;
  ZvRawRoomMember* chair = room_->Chair();
  ASSERT_NE(chair, nullptr) << "the chair did not get in";
  // The chair's graphs, after all the row's floods (Bob's session takes
  // them in in order).
  for (int i = 0; i < kEachDraws; ++i) {
    const auto x = static_cast<uint16_t>(40 + 20 * i);
    ASSERT_TRUE(chair->cmd().Send(
        ZvBoardToRoom(kAlice, BoardGraph(kAlice, static_cast<uint32_t>(100 + i), 0,
                                         {ZvBoardPoint(x, 300), ZvBoardPoint(static_cast<uint16_t>(x + 10), 320)}))));
  }
  EXPECT_EQ(BobShows(kEachDraws).value_or(-1), kEachDraws) << "bob shows the chair's graphs; " << Transcript(Bob());

  // Bob, given the whiteboard right, draws his own: once his first shows,
  // the rest.
  ASSERT_TRUE(chair->cmd().Send(ZvSetUserStatus(0x800, true, {kBob})));
  const auto drag = [this](int i) {
    const int x = 40 + 20 * i;
    return Bob().driver->Ok("drag meeting/ZVEWBGraphsView " + std::to_string(x) + ",100 " + std::to_string(x + 10) +
                            ",130");
  };
  const Clock::time_point end = Clock::now() + milliseconds(kSlowMs);
  bool first = false;
  while (!first && Clock::now() < end) {
    first = drag(0) && BobShows(kEachDraws + 1, 3000).value_or(-1) == kEachDraws + 1;
    if (!first) std::this_thread::sleep_for(milliseconds(500));
  }
  ASSERT_TRUE(first) << "bob could not draw; " << Transcript(Bob());
  for (int i = 1; i < kEachDraws; ++i) ASSERT_TRUE(drag(i));
  EXPECT_EQ(BobShows(2 * kEachDraws).value_or(-1), 2 * kEachDraws) << Transcript(Bob());

  // A joiner's board is the server's: Bob leaves and enters again.
  ASSERT_TRUE(room_->BobLeaves(&why)) << why;
  ASSERT_TRUE(room_->BobEnters(&why)) << why;
  EXPECT_EQ(BobShows(2 * kEachDraws).value_or(-1), 2 * kEachDraws)
      << "bob, entering again, shows the chair's and his own graphs; " << Transcript(Bob());

  // Whoever the board's bounds refused, it was not the chair or Bob.
  const ZvChildProcess& p = Bob().driver->Process();
  for (size_t i = mark; i < p.LineCount(); ++i) {
    const std::string line = p.Line(i);
    if (line.find("keeps no more of") == std::string::npos) continue;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("alice"), std::string::npos) << line;
    EXPECT_EQ(lower.find("bob"), std::string::npos) << line;
  }
  std::string file = row.name;
  for (char& ch : file) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
  }
  EXPECT_TRUE(Bob().driver->Ok("grab meeting " + OutDir() + "/shares-" + file + ".png", &why, kCatchUpMs)) << why;
}

INSTANTIATE_TEST_SUITE_P(Shares, AppBoardShares, ::testing::ValuesIn(ShareRows()), ShareRowName);

// ---------------------------------------------------------------- a room of 500

// Guests who sit in the room: all the server sends them is read, and
// dropped, on a thread of their own, so the server holds nothing back for
// them (nor closes them for what waits); sending is the test thread's.
class Crowd {
 public:
  Crowd() : thread_([this](const std::stop_token& stop) { Drain(stop); }) {}

  void Add(std::unique_ptr<ZvRawRoomMember> guest) {
    std::scoped_lock lock(lock_);
    guests_.push_back(std::move(guest));
  }
  size_t size() const {
    std::scoped_lock lock(lock_);
    return guests_.size();
  }
  ZvRawRoomMember& at(size_t i) {
    std::scoped_lock lock(lock_);
    return *guests_[i];
  }
  // No more reading: the guests' own reads (their goodbyes) follow.
  void StopReading() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Drain(const std::stop_token& stop) {
    std::vector<pollfd> fds;
    std::vector<uint8_t> scratch(65536);
    while (!stop.stop_requested()) {
      fds.clear();
      {
        std::scoped_lock lock(lock_);
        for (const auto& g : guests_) {
          for (const int fd : {g->cmd().Fd(), g->master().Fd()}) {
            if (fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
          }
        }
      }
      if (fds.empty()) {
        std::this_thread::sleep_for(milliseconds(20));
        continue;
      }
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (const pollfd& p : fds) {
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
          (void)recv(p.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      }
    }
  }

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<ZvRawRoomMember>> guests_;
  std::jthread thread_;  // last: stopped before the guests go
};

// Bob in the room with 500 guests (ZV_WAVE_GUESTS sets another count, to
// compare the figures of rooms of other sizes): he enters it anew (the room's
// member list all at once), then every guest raises his hand within about
// a second while the talker sends a line halfway through, and the guests
// leave.  Bob must show the line and every guest, cut none of them, keep
// his session and answer throughout; the row prints its figures (the
// wave's last change and the line shown after their sending, Bob's
// processor time per change, his window's longest stalls).  The members
// come in order, so the first guest's row is among those Bob's table
// shows: his hand is the wave's last, and its badge says when the wave
// has been shown.
class MemberWave : public ZvDriverTest {
 protected:
  static size_t WaveGuests() {
    const char* chosen = std::getenv("ZV_WAVE_GUESTS");
    const unsigned long n = chosen != nullptr ? std::strtoul(chosen, nullptr, 10) : 0;
    return n > 0 && n <= 2000 ? n : 500;
  }
  const size_t kWaveGuests = WaveGuests();

  void SetUp() override {
    ZvDriverTest::SetUp();
    if (IsSkipped()) return;
    room_ = std::make_unique<FloodRoom>(OutDir() + "/wave");
    std::string why;
    ASSERT_TRUE(room_->Start(&why)) << why;
    const FloodRow plain{"a room of 500", Stage::kRoom, 0, kFloodTime, 0, nullptr};
    ASSERT_TRUE(room_->Ready(plain, &why)) << why << "; " << Transcript(room_->bob());
  }
  void TearDown() override {
    if (room_ == nullptr) return;
    std::string why;
    EXPECT_TRUE(room_->QuitBob(&why)) << "bob did not quit within " << kQuitMs << " ms: " << why;
    room_.reset();
  }

  Client& Bob() { return room_->bob(); }
  // How many of Bob's output lines since mark start with the text.
  size_t BobLines(const std::string& start, size_t mark) {
    const ZvChildProcess& p = Bob().driver->Process();
    size_t n = 0;
    for (size_t i = mark; i < p.LineCount(); ++i) n += p.Line(i).rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }
  // Waits until Bob printed count lines starting with the text since mark.
  bool WaitBobLines(const std::string& start, size_t count, size_t mark) {
    const Clock::time_point end = Clock::now() + milliseconds(kSlowMs);
    while (BobLines(start, mark) < count) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return true;
  }
  // The longest stall of Bob's window since the last look (without waits
  // for a processor).
  std::optional<int64_t> Stall() {
    const std::optional<std::string> answer = Bob().driver->Command("stall", kCatchUpMs);
    if (!answer || answer->rfind("ok stall ", 0) != 0) return std::nullopt;
    return std::stoll(answer->substr(9));
  }

  std::unique_ptr<FloodRoom> room_;
};

TEST_F(MemberWave, BobShowsAWaveOfHandsInARoomOfHundredsAndCutsNobody) {
  const std::string guest_in = "event member-in wave-";
  Crowd crowd;
  size_t mark = Bob().driver->Mark();
  for (size_t i = 0; i < kWaveGuests; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "wave-%03zu", i);
    std::unique_ptr<ZvRawRoomMember> guest = room_->Guest(name);
    ASSERT_TRUE(guest != nullptr) << "guest " << name << " did not get in";
    crowd.Add(std::move(guest));
  }
  ASSERT_TRUE(WaitBobLines(guest_in, kWaveGuests, mark))
      << "bob listed " << BobLines(guest_in, mark) << " of the guests; " << Transcript(Bob());

  // Bob enters the room of 500 anew: its member list comes at once.
  std::string why;
  ASSERT_TRUE(Bob().driver->Ok("close meeting", &why, kSlowMs)) << why;
  ASSERT_TRUE(Bob().driver->WaitEvent("window-hidden meeting", kSlowMs)) << Transcript(Bob());
  ASSERT_TRUE(Stall().has_value());
  mark = Bob().driver->Mark();
  const Clock::time_point join_start = Clock::now();
  ASSERT_TRUE(room_->BobEnters(&why)) << why << "; " << Transcript(Bob());
  ASSERT_TRUE(WaitBobLines(guest_in, kWaveGuests, mark))
      << "bob listed " << BobLines(guest_in, mark) << " of the guests after entering; " << Transcript(Bob());
  const int64_t join_ms = MsSince(join_start);
  const std::optional<int64_t> join_stall = Stall();
  ASSERT_TRUE(join_stall.has_value());
  EXPECT_LE(*join_stall, kMaxStallMs) << "bob's window stalled as he entered; " << Transcript(Bob());

  // The wave: the last guest's hand first, the first guest's last.
  const std::optional<ZvDesktopServers::MeetingTally> tally_start = room_->Tally();
  ASSERT_TRUE(tally_start.has_value()) << "the meeting server told no tally";
  const pid_t pid = Bob().driver->Process().Pid();
  const std::optional<double> cpu_start = ZvProcCpuSeconds(pid);
  mark = Bob().driver->Mark();
  const std::string line = "during the wave of hands";
  Clock::time_point line_sent;
  const Clock::time_point wave_start = Clock::now();
  for (size_t k = 0; k < kWaveGuests; ++k) {
    ZvRawRoomMember& guest = crowd.at(kWaveGuests - 1 - k);
    ASSERT_TRUE(guest.cmd().Send(ZvSetUserStatus(0x20, true, {guest.id()}))) << "guest " << guest.id();
    if (k == kWaveGuests / 2) {
      line_sent = Clock::now();
      ASSERT_TRUE(room_->talker().cmd().Send(ZvChatToRoom(room_->talker().id(), line)));
    }
    // About a second for the whole wave: a tenth of it every 100 ms.
    if ((k + 1) % std::max<size_t>(1, kWaveGuests / 10) == 0) std::this_thread::sleep_for(milliseconds(100));
  }
  const Clock::time_point wave_end = Clock::now();

  const std::optional<std::string> chat = Bob().driver->WaitEventHolding("chat ", line, kCatchUpMs, mark);
  EXPECT_TRUE(chat.has_value()) << "bob's client did not show the line sent during the wave; " << Transcript(Bob());
  const std::optional<std::string> last =
      Bob().driver->WaitEventHolding("badges wave-000-nick: ", "handup", kCatchUpMs, mark);
  EXPECT_TRUE(last.has_value()) << "bob's client did not show the wave's last hand; " << Transcript(Bob());
  const ZvChildProcess& out = Bob().driver->Process();
  auto shown_after = [&](const std::string& start, const std::string& part, Clock::time_point sent) -> int64_t {
    for (size_t i = mark; i < out.LineCount(); ++i) {
      const std::string l = out.Line(i);
      if (l.rfind(start, 0) == 0 && l.find(part) != std::string::npos) {
        return std::chrono::duration_cast<milliseconds>(out.LineTime(i) - sent).count();
      }
    }
    return -1;
  };
  const int64_t line_ms = shown_after("event chat ", line, line_sent);
  const int64_t last_ms = shown_after("event badges wave-000-nick: ", "handup", wave_end);
  // When Bob's session took in the wave's last change (its receive worker
  // logs each status command it takes in): what came after is the window's.
  // And how many rows his window configured meanwhile: the SDK logs each
  // question about a member's video the rows ask.
  int64_t taken_ms = -1;
  size_t row_lines = 0;
  for (size_t i = mark; i < out.LineCount(); ++i) {
    const std::string l = out.Line(i);
    row_lines += l.find("IsViewUserVideo :") != std::string::npos ? 1 : 0;
    if (l.find("RcvConnectCmd : ID[20]") == std::string::npos) continue;
    taken_ms = std::chrono::duration_cast<milliseconds>(out.LineTime(i) - wave_end).count();
  }
  // Each change reloads the table at once, which configures the rows in
  // view (a dozen or so), not the room: 50 a change leaves room for the
  // refresh's own ticks and a taller window.
  EXPECT_LE(row_lines, 50 * kWaveGuests) << "bob's window configured rows out of view in the wave";
  const std::optional<double> cpu_end = ZvProcCpuSeconds(pid);
  const std::optional<int64_t> wave_stall = Stall();
  ASSERT_TRUE(wave_stall.has_value()) << "bob's window did not answer; " << Transcript(Bob());
  EXPECT_LE(*wave_stall, kMaxStallMs) << "bob's window stalled in the wave; " << Transcript(Bob());

  // Nobody was cut: every guest still listed, every connection open, and
  // Bob's session held.
  EXPECT_EQ(BobLines("event member-out ", mark), 0u) << "bob's list lost members in the wave; " << Transcript(Bob());
  EXPECT_EQ(BobLines("event notice ", mark), 0u) << "bob lost the session; " << Transcript(Bob());
  const std::optional<ZvDesktopServers::MeetingTally> tally_end = room_->Tally();
  ASSERT_TRUE(tally_end.has_value()) << "the meeting server told no tally";
  EXPECT_EQ(tally_end->closed, tally_start->closed) << "the server closed members' connections: before the wave "
                                                    << tally_start->text << "; after it " << tally_end->text;
  EXPECT_EQ(tally_end->Of(kBob), tally_start->Of(kBob)) << "bob logged in again or re-attached";
  EXPECT_TRUE(Bob().driver->Ok("grab meeting " + OutDir() + "/wave.png", &why, kCatchUpMs)) << why;

  const double cpu_ms =
      cpu_start && cpu_end ? (*cpu_end - *cpu_start) * 1000.0 / static_cast<double>(kWaveGuests) : -1.0;
  printf(
      "[flood] wave: %zu guests; bob entered their room in %lld ms, longest stall %lld ms; %zu hands up sent in %lld "
      "ms, the last taken in by bob's session %lld ms after and shown %lld ms after, the line sent during it shown "
      "%lld ms after; bob's processor %.2f ms and %.1f rows configured a change, longest stall %lld ms\n",
      kWaveGuests, static_cast<long long>(join_ms), static_cast<long long>(*join_stall), kWaveGuests,
      static_cast<long long>(std::chrono::duration_cast<milliseconds>(wave_end - wave_start).count()),
      static_cast<long long>(taken_ms), static_cast<long long>(last_ms), static_cast<long long>(line_ms), cpu_ms,
      static_cast<double>(row_lines) / static_cast<double>(kWaveGuests), static_cast<long long>(*wave_stall));
  fflush(stdout);

  // The guests leave; Bob sees every one go.
  crowd.StopReading();
  mark = Bob().driver->Mark();
  for (size_t i = 0; i < crowd.size(); ++i) EXPECT_TRUE(crowd.at(i).LeaveRoom()) << "guest " << crowd.at(i).id();
  EXPECT_TRUE(WaitBobLines("event member-out wave-", kWaveGuests, mark))
      << "bob saw " << BobLines("event member-out wave-", mark) << " of the guests leave; " << Transcript(Bob());
}

// ---------------------------------------------------------------- slow and away members

// Members the server cannot send to at once, one test per row (SlowRows()):
// a slow guest (he reads 64 kB every 2 s) topped up past his relay mark by
// another guest's video, by datagrams or by TCP, while Bob and a guest
// chat, the guest quitting at the end; and guests whose links are down
// while the room draws 10 MB or a member sends a 250 kB line.  Bob and
// the chatting guest have each other's lines within kSlowLineMs, 30 of 30,
// and the quitter's last lines and his leave; the slow guest is cut.  The
// drawing or the line costs the server (its own memory) with many guests
// away under 1.5 times what it costs with one, and a little more for what
// relaying churns under the sanitizers.  The server used to stop reading every
// member whose packet met the slow guest's backlog (the chatters' lines
// came a minute late or never, a quit went unread), and copied what the
// room drew or said into every away guest's own keep.
struct SlowRow {
  std::string name;
  enum class Kind { kSlowByDatagrams, kSlowByTcp, kAwayDrawing, kAwayLine } kind;
  int away = 0;  // guests away (the away rows)
  Stage stage = Stage::kRoom;
};

// A line goes in milliseconds on an idle machine and in a second or two on
// a loaded one under the sanitizers; one held back for the slow guest came
// a minute late.
constexpr int64_t kSlowLineMs = 10000;
// Growth of the server's own memory beyond 1.5 times one guest's cost that
// relaying 10 MB churns through the sanitizer's quarantine.
constexpr double kChurnMb = 96;

std::vector<SlowRow> SlowRows() {
  return {
      {"a slow guest topped up by datagrams while bob and a guest chat", SlowRow::Kind::kSlowByDatagrams},
      {"a slow guest topped up by TCP while bob and a guest chat", SlowRow::Kind::kSlowByTcp},
      {"100 guests away and a 10 MB drawing", SlowRow::Kind::kAwayDrawing, 100, Stage::kFreshBoard},
      // An empty board: each guest who enters is sent it.
      {"2,000 guests away and a 250 kB line", SlowRow::Kind::kAwayLine, 2000, Stage::kFreshBoard},
  };
}

void PrintTo(const SlowRow& row, std::ostream* out) { *out << row.name; }

std::string SlowRowName(const ::testing::TestParamInfo<SlowRow>& info) { return TestNameOf(info.param.name); }

class AppSlowAndAwayMembers : public ZvDriverTest, public ::testing::WithParamInterface<SlowRow> {
 protected:
  static void TearDownTestSuite() { EndSharedRoom(room_); }

  void SetUp() override {
    ZvDriverTest::SetUp();
    if (IsSkipped()) return;
    std::string why;
    if (room_ == nullptr) {
      room_ = std::make_unique<FloodRoom>(OutDir() + "/slow-and-away");
      if (!room_->Start(&why)) start_failure_ = why;
    }
    ASSERT_TRUE(start_failure_.empty()) << start_failure_;
    FloodRow stage{};
    stage.stage = GetParam().stage;
    ASSERT_TRUE(room_->Ready(stage, &why)) << why << "; " << Transcript(room_->bob());
  }

  Client& Bob() { return room_->bob(); }
  double ServerMb() { return ZvProcMb(room_->MeetingPid(), "status", "RssAnon:").value_or(0); }

  // Guests who enter and go at once, their places kept (the fixture's
  // re-attach grace): how many entered.
  int GuestsAway(int count) {
    std::atomic<int> entered{0};
    std::vector<std::thread> entering;
    for (int t = 0; t < 4; ++t) {
      entering.emplace_back([&, t] {
        for (int i = t; i < count; i += 4) {
          std::unique_ptr<ZvRawRoomMember> guest = room_->Guest("away" + std::to_string(i));
          if (guest != nullptr) entered.fetch_add(1);
        }
      });
    }
    for (std::thread& t : entering) t.join();
    return entered.load();
  }

  void SlowGuest(bool by_datagrams);
  void GuestsAwayCostOnce(bool drawing, int away);

  static std::unique_ptr<FloodRoom> room_;
  static std::string start_failure_;
};

std::unique_ptr<FloodRoom> AppSlowAndAwayMembers::room_;
std::string AppSlowAndAwayMembers::start_failure_;

void AppSlowAndAwayMembers::SlowGuest(bool by_datagrams) {
  const size_t mark = Bob().driver->Mark();
  const std::optional<ZvDesktopServers::MeetingTally> tally_start = room_->Tally();
  ASSERT_TRUE(tally_start.has_value());
  std::unique_ptr<ZvRawRoomMember> slow = room_->Guest("slow");
  std::unique_ptr<ZvRawRoomMember> filler = room_->Guest("filler");
  std::unique_ptr<ZvRawRoomMember> chatter = room_->Guest("chatter");
  ASSERT_TRUE(slow && filler && chatter);
  ZvSmallReceiveBuffer(slow->cmd());
  ZvSlowReader slow_reader(slow->cmd());
  auto filler_reader = std::make_unique<Reader>(filler->cmd());
  // The flooder, who sends nothing this row, reads the video too.
  Reader flooder_reader(room_->flooder().cmd());
  auto at_chatter = std::make_unique<ZvRoomEar>(chatter->cmd());
  if (by_datagrams) {
    ASSERT_TRUE(filler->ProbeUdp(room_->RoomPort()));
  }
  // About 1 MB/s of video, which the slow guest takes by TCP (the server
  // knows no datagram address of his); bob's client drops it unasked.
  std::jthread topping([&](const std::stop_token& stop) {
    for (uint8_t tag = 0; !stop.stop_requested(); ++tag) {
      if (by_datagrams) {
        filler->SendUdp(room_->RoomPort(), SingleFrame(ZvToRoom(filler->id(), 0x02040200, Bytes(900, tag))));
        std::this_thread::sleep_for(milliseconds(1));
      } else {
        if (!filler->cmd().Send(ZvToRoom(filler->id(), 0x02040200, Bytes(32000, tag)))) return;
        std::this_thread::sleep_for(milliseconds(30));
      }
    }
  });

  // Bob and the chatter say a line each a second for 30 s: before the slow
  // guest passes his mark, while he is past it and after he is cut.
  int64_t slowest = 0;
  int late = 0;
  std::string why;
  for (int i = 0; i < 30; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i) + ".";
    const std::string from_bob = "bob says " + number;
    const std::string from_chatter = "chatter says " + number;
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(Bob().driver->Ok("type meeting/chatView " + from_bob, &why, kSlowMs)) << why;
    ASSERT_TRUE(Bob().driver->Ok("click meeting/sendMesBtn", &why, kSlowMs)) << why;
    ASSERT_TRUE(chatter->cmd().Send(ZvChatToRoom(chatter->id(), from_chatter)));
    const bool at_bob = Bob().driver->WaitEventHolding("chat ", from_chatter, kSlowLineMs, mark).has_value();
    const int64_t bob_ms = MsSince(sent);
    const std::optional<Clock::time_point> at_c = at_chatter->Came(from_bob, kSlowLineMs);
    const int64_t chatter_ms = at_c ? std::chrono::duration_cast<milliseconds>(*at_c - sent).count() : kSlowLineMs + 1;
    late += (!at_bob || bob_ms > kSlowLineMs) + (chatter_ms > kSlowLineMs);
    slowest = std::max({slowest, bob_ms, chatter_ms});
    // A room that holds lines back is not waited for to the end.
    if (late >= 3) break;
    std::this_thread::sleep_for(milliseconds(std::max<int64_t>(0, 1000 - MsSince(sent))));
  }
  EXPECT_EQ(late, 0) << "lines between bob and the chatter came late or not at all while the slow guest was behind";

  // The chatter's last lines and his leave.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(chatter->cmd().Send(ZvChatToRoom(chatter->id(), "last " + std::to_string(i) + ".")));
  // His leave reads the server's answer and closes his connection: his ear
  // stops first.
  at_chatter.reset();
  const Clock::time_point quit = Clock::now();
  EXPECT_TRUE(chatter->LeaveRoom(static_cast<int>(kSlowLineMs))) << "the server did not take the chatter's goodbye";
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(
        Bob().driver->WaitEventHolding("chat ", "last " + std::to_string(i) + ".", kSlowLineMs, mark).has_value())
        << "the chatter's last line " << i;
  }
  EXPECT_TRUE(Bob().driver->WaitEventHolding("member-out ", "chatter", kSlowLineMs, mark).has_value())
      << "bob did not see the chatter leave";
  const int64_t quit_ms = MsSince(quit);

  // The slow guest, who reads on a little at a time, is cut.
  EXPECT_TRUE(ZvWaitUntil([&] { return slow_reader.Closed(); }, 60000)) << "the slow guest was not cut";
  topping.request_stop();
  topping.join();
  const std::optional<ZvDesktopServers::MeetingTally> tally_end = room_->Tally();
  ASSERT_TRUE(tally_end.has_value());
  EXPECT_NE(tally_end->text.find("stays behind its output"), std::string::npos) << tally_end->text;
  EXPECT_EQ(tally_end->Of(kBob), tally_start->Of(kBob)) << "bob logged in again or re-attached: " << tally_end->text;
  EXPECT_EQ(LinesSince(*Bob().driver, "event notice ", mark), 0u) << "bob lost the session; " << Transcript(Bob());
  filler_reader.reset();  // his leave reads the answer and closes the connection
  EXPECT_TRUE(filler->LeaveRoom());
  // The slow guest's place ends with the re-attach grace: the room is as
  // it was for the next row.
  EXPECT_TRUE(Bob().driver->WaitEventHolding("member-out ", "slow", kCatchUpMs, mark).has_value())
      << "bob did not see the slow guest go";
  printf("[flood] %s: slowest line %lld ms, %d late; the quitter's lines and leave in %lld ms\n",
         GetParam().name.c_str(), static_cast<long long>(slowest), late, static_cast<long long>(quit_ms));
  fflush(stdout);
}

void AppSlowAndAwayMembers::GuestsAwayCostOnce(bool drawing, int away) {
  // What the room is sent: the flooder's drawing of text graphs (about
  // 9.6 MB, within what a room's board keeps), or his long line.
  FloodContext& context = room_->context();
  ZvRawRoomMember& flooder = room_->flooder();
  const auto send = [&](int phase) {
    if (drawing) {
      for (int i = 0; i < 160; ++i) {
        if (!flooder.cmd().Send(TextGraph(context, 59000))) return false;
      }
    } else if (!flooder.cmd().Send(ZvChatToRoom(flooder.id(), std::string(250000, static_cast<char>('a' + phase))))) {
      return false;
    }
    // Answered once the server has taken in what came before.
    return RoomMemberIds(flooder).has_value();
  };
  // The members there before the guests: once the guests' places are
  // over (the re-attach grace), the room is as it was.
  const std::optional<std::vector<uint32_t>> members = RoomMemberIds(flooder);
  ASSERT_TRUE(members.has_value());
  const auto guests_gone = [&] {
    return ZvWaitUntil(
        [&] {
          const std::optional<std::vector<uint32_t>> now = RoomMemberIds(flooder);
          return now && now->size() <= members->size();
        },
        kCatchUpMs);
  };
  // The many first: guests who enter later are sent the room's board,
  // which then holds the first drawing.
  double cost[2] = {0, 0};
  int entered[2] = {0, 0};
  for (int phase = 0; phase < 2; ++phase) {
    const int guests = phase == 0 ? away : 1;
    entered[phase] = GuestsAway(guests);
    // What the room's drawing or line costs, the guests' own sessions
    // apart.
    const double before = ServerMb();
    ASSERT_TRUE(send(phase)) << "the server did not take in what the flooder sent";
    cost[phase] = ServerMb() - before;
    EXPECT_TRUE(guests_gone()) << "the guests away stayed past the re-attach grace";
  }
  EXPECT_GE(entered[0], away * 9 / 10) << "guests who did not get in";
  EXPECT_LT(cost[0], 1.5 * cost[1] + kChurnMb)
      << "with one guest away it cost the server " << cost[1] << " MB, with " << entered[0] << " " << cost[0] << " MB";
  printf("[flood] %s: with %d guests away it cost the server %.1f MB, with one %.1f MB\n", GetParam().name.c_str(),
         entered[0], cost[0], cost[1]);
  fflush(stdout);
}

TEST_P(AppSlowAndAwayMembers, NobodyIsHeldBackForThemAndWhatTheyAreOwedIsKeptOnce) {
  switch (GetParam().kind) {
    case SlowRow::Kind::kSlowByDatagrams:
      SlowGuest(true);
      break;
    case SlowRow::Kind::kSlowByTcp:
      SlowGuest(false);
      break;
    case SlowRow::Kind::kAwayDrawing:
      GuestsAwayCostOnce(true, GetParam().away);
      break;
    case SlowRow::Kind::kAwayLine:
      GuestsAwayCostOnce(false, GetParam().away);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(SlowAndAway, AppSlowAndAwayMembers, ::testing::ValuesIn(SlowRows()), SlowRowName);

}  // namespace
