// What the meeting server keeps for members away, and what a slow receiver
// costs the others:
//   KeepLine/PerMember/N  the baseline: a 250 kB line kept for N members
//                         away, each in a keep of his own (as the server
//                         kept them before one keep per room)
//   KeepLine/Room/N       the room's keep (ZVChatKeep): one copy, a place
//                         per member away
//   ChatLine/slow:S       alice's line to the room, as carol reads it
//                         through a local server, in a room with (S = 1)
//                         or without (S = 0, the baseline) a member who
//                         reads nothing while another's video tops him up
//                         past his relay mark (the line meets his backlog)
// Counters: kept_bytes (what is kept for the members away), per line.
//   build/rel/bench/server/server_away_bench
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ZvRawRoomMember.h"
#include "ZvRoomEar.h"
#include "ZvRoomRecords.h"
#include "ZvWait.h"
#include "server/ZVChatKeep.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr size_t kLine = 250000;

// The keep as it was: each member's lines in a list of his own.
class PerMemberKeep {
 public:
  void Keep(uint32_t member, const std::vector<uint8_t>& line) {
    Member& m = members_[member];
    m.bytes += line.size();
    m.lines.push_back(line);
  }
  size_t Bytes() const {
    size_t n = 0;
    for (const auto& [id, m] : members_) n += m.bytes;
    return n;
  }

 private:
  struct Member {
    std::deque<std::vector<uint8_t>> lines;
    size_t bytes = 0;
  };
  std::unordered_map<uint32_t, Member> members_;
};

void KeepLinePerMember(benchmark::State& state) {
  const auto away = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> line(kLine, 'w');
  size_t kept = 0;
  for (auto _ : state) {
    PerMemberKeep keep;
    for (uint32_t m = 0; m < away; ++m) keep.Keep(1000 + m, line);
    kept = keep.Bytes();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept_bytes"] = static_cast<double>(kept);
}

void KeepLineRoom(benchmark::State& state) {
  const auto away = static_cast<uint32_t>(state.range(0));
  const auto line = std::make_shared<const std::vector<uint8_t>>(kLine, 'w');
  size_t kept = 0;
  for (auto _ : state) {
    ZVChatKeep keep({}, 1);
    for (uint32_t m = 0; m < away; ++m) keep.Owe({1000 + m, m + 1}, keep.Next(), keep.Next());
    ZVChatKeep::Line l;
    l.number = keep.Number();
    l.sender = {1, 1};
    l.to_room = true;
    l.stays = away + 1;
    l.packet = line;
    keep.Keep(std::move(l));
    kept = keep.Bytes();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept_bytes"] = static_cast<double>(kept);
}

// A local server with alice, carol and bob in its Lobby; with a slow room,
// bob reads nothing and dave's video (by datagrams) keeps him past his mark.
class SlowRoom {
 public:
  bool Start(bool slow) {
    ZVMeetingServerOptions options;
    options.behind_limit_ms = 600000;
    if (!server_.Start(options)) return false;
    for (ZvRawRoomMember* m : {&alice_, &carol_, &bob_, &dave_}) {
      if (!m->Enter(server_.MasterPort(), server_.RoomPort(0), 101)) return false;
    }
    ZvSmallReceiveBuffer(bob_.cmd());
    if (!dave_.ProbeUdp(server_.RoomPort(0))) return false;
    at_alice_ = std::make_unique<ZvRoomEar>(alice_.cmd());
    at_dave_ = std::make_unique<ZvRoomEar>(dave_.cmd());
    if (!slow) return true;
    filler_ = std::jthread([this](const std::stop_token& stop) {
      for (uint8_t tag = 0; !stop.stop_requested(); ++tag) {
        dave_.SendUdp(server_.RoomPort(0), SingleFrame(ZvToRoom(dave_.id(), 0x02040200, Bytes(900, tag))));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    return ZvWaitUntil([this] { return server_.OutputWaiting(bob_.id()) > (4u << 20); }, 60000);
  }
  // Alice's line to the room, as carol reads it; false when it did not
  // come within 10 s (dave's video keeps coming meanwhile).
  bool Line(uint64_t i) {
    const std::string text = "line " + std::to_string(i) + ".";
    if (!alice_.cmd().Send(ZvChatToRoom(alice_.id(), text))) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      const std::optional<Bytes> p = carol_.cmd().Read(1000);
      if (!p) continue;
      const std::optional<ZvChatLine> line = ZvChatOf(*p);
      if (line && line->text == text) return true;
    }
    return false;
  }

 private:
  ZVMeetingServer server_;
  ZvRawRoomMember alice_{1001, "alice", "alice123"};
  ZvRawRoomMember bob_{1002, "bob", "bob123"};
  ZvRawRoomMember carol_{1003, "carol", "carol123"};
  ZvRawRoomMember dave_{1004, "dave", "dave123"};
  std::unique_ptr<ZvRoomEar> at_alice_;
  std::unique_ptr<ZvRoomEar> at_dave_;
  std::jthread filler_;  // last: stopped before the members it uses go
};

void ChatLine(benchmark::State& state) {
  SlowRoom room;
  if (!room.Start(state.range(0) != 0)) {
    state.SkipWithError("the room did not come up");
    return;
  }
  uint64_t i = 0;
  for (auto _ : state) {
    if (!room.Line(++i)) {
      state.SkipWithError("a line did not come");
      return;
    }
  }
}

BENCHMARK(KeepLinePerMember)->Name("KeepLine/PerMember")->Arg(1)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(KeepLineRoom)->Name("KeepLine/Room")->Arg(1)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(ChatLine)->ArgName("slow")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
