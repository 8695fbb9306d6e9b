// What a meeting costs the desktop client, end to end: two scripted
// clients (tools/zvappdriver, each the whole application in a process of its
// own, with a synthetic camera and a tone as microphone) on the local
// servers of the desktop fixture.
//
//  - BM_JoinToFirstRemotePicture: alice sits in the Lobby casting her
//    camera.  Each iteration bob double-clicks the Lobby in his main window,
//    asks for alice's video as soon as his room window shows, and the time
//    from the double-click until her picture shows in his room window is the
//    iteration's time (manual time); he then closes the room window, and
//    the next iteration joins again.  Before the first, untimed, bob is in
//    the room when alice starts her camera and leaves once her picture
//    shows, so every timed join finds her cast running.
//  - BM_ClientCpu: what each client process costs in one state, over 20 s:
//    CPU (user plus system time from /proc/<pid>/stat, as a share of one
//    core), wake-ups per second (voluntary plus involuntary context
//    switches of all its threads, /proc/<pid>/task/*/status: each is one
//    time the thread was put on a processor again) and resident memory
//    (VmRSS of /proc/<pid>/status, MB) at the end, and its private
//    anonymous part (RssAnon: the heaps, stacks and buffers of the
//    process itself, without the pages of the libraries it maps, such as
//    the software OpenGL's compiler under Xvfb), the pages of files it
//    maps (RssFile: mostly libraries, shared with other processes) and
//    its proportional share (Pss of /proc/<pid>/smaps_rollup: each shared
//    page divided among the processes that map it).  The states, each the
//    baseline of the next in the same run: idle at the main window (logged
//    in, no room), in the room without casts, and a two-party call, both
//    casting camera and voice (alice as chair, bob as the speaker she
//    makes him) and viewing each other.  The room and the call are
//    measured twice: with drawn views (the remote videos drawn by OpenGL
//    under the display) and with headless ones (zvappdriver --views
//    headless: no picture is drawn, as with a peer's null display:
//    remote videos are decoded and the camera's preview converted, not
//    painted); the room with headless views is also measured with the
//    camera off (the client started without one), so no preview of its
//    own runs.
//    Channel 0's capture size is 640x480 for every client here, set in the
//    engine configuration (aclient.dat [Format] VideoWidth0/VideoHeight0,
//    the program folder's default that the SDK copies to the client's
//    settings folder at its first start).
//  - BM_ServerBackToBothInRoom: alice and bob in the Lobby; each iteration
//    stops the meeting server, waits until both room windows say the
//    connection is lost, starts the server again 10 s after the stop (its
//    room ports change)
//    and times from its start until both room windows are in the room again
//    (their notice gone): "server back -> both in the room".  The baseline
//    in the same run, counter join_both_in_room_s: the time from the first
//    join click until both room windows list the other.
//
// Figures are counters; the clients' and servers' output is kept in a
// temporary folder while the program runs.  Needs a display and a session
// bus: scripts/desktop-session.sh build/bench/bench/app/app_meeting_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZvAppDriverProcess.h"
#include "ZvClientConfig.h"
#include "ZvDesktopServers.h"
#include "ZvProcMemory.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVIniFile.h"

namespace {

// The benchmark's own loopback address: 127.0.0.1 is scripts/run.sh's and
// the tests' servers each bind the master port on theirs.
constexpr char kAddress[] = "127.0.0.22";
constexpr int kWaitMs = 120000;
// How long a view that opens by itself may take before it is asked for.
constexpr int kOwnViewMs = 60000;
constexpr auto kCpuWindow = std::chrono::seconds(20);
// How long the meeting server stays away in BM_ServerBackToBothInRoom.
constexpr auto kOutage = std::chrono::seconds(10);

std::string FixtureValue(const char* section, const char* key) {
  char value[128] = {};
  ZVGetPrivateProfileString_C(section, key, "", value, sizeof value, ZvDesktopFixturePath().c_str());
  return value;
}

// A fixture user: his company login, password and the name his member row
// shows.
struct User {
  std::string company;
  std::string login;
  std::string password;
  std::string nick;
};
User FixtureUser(const char* section) {
  // "company|user": the login window takes the two apart.
  const std::string name = FixtureValue(section, "Name");
  const size_t bar = name.find('|');
  if (bar == std::string::npos) return {};
  return {name.substr(0, bar), name.substr(bar + 1), FixtureValue(section, "Password"), FixtureValue(section, "Nick")};
}

// Whether the clients draw their remote videos.
enum class Views { kDrawn, kHeadless };

// The servers, and the program folder every client shares (its
// ZVSDKConfig.dat for these servers, the defaults shipped beside the
// program and the 640x480 aclient.dat).  Started once for the whole run.
class Stage {
 public:
  // The one stage; nothing, with the reason, when it could not start.
  static Stage* Get(std::string* why) {
    static Stage stage;
    static std::string failure;
    static const bool started = stage.Start(&failure);
    if (!started) *why = failure;
    return started ? &stage : nullptr;
  }

  // A client that has logged in as user and shows its main window.
  // Without a camera the client has none at all (the machine has no
  // device), so nothing is captured or previewed.
  std::unique_ptr<ZvAppDriverProcess> LoggedIn(const User& user, const char* tone, Views views, bool camera,
                                               std::string* why) {
    const std::string name = user.login;
    std::vector<std::string> args{
        "--config",    program_.Sub("ZVSDKConfig.dat"), "--audio-in", tone,
        "--audio-out", logs_.Sub(name + ".wav"),        "--views",    views == Views::kHeadless ? "headless" : "drawn"};
    if (camera) args.insert(args.end(), {"--camera", "synthetic"});
    auto client = std::make_unique<ZvAppDriverProcess>(args, logs_.Sub(name + ".out"));
    if (!client->Started()) {
      *why = "zvappdriver did not start";
      return nullptr;
    }
    if (!client->Ok("login company " + user.company + " " + user.login + " " + user.password, why, kWaitMs)) {
      return nullptr;
    }
    return client;
  }

  ZvDesktopServers& servers() { return servers_; }

 private:
  Stage() : servers_(kAddress, logs_.path().string()) {}

  bool Start(std::string* why) {
    if (!servers_.Start(why)) return false;
    if (!servers_.WriteClientConfig(program_.path().string())) {
      *why = "cannot write the clients' ZVSDKConfig.dat";
      return false;
    }
    const std::string app = std::string(ZV_BUILD_DIR) + "/app/";
    for (const char* file : {"netcfg.dat", "app.ini"}) {
      std::ifstream in(app + file, std::ios::binary);
      std::ofstream out(program_.Sub(file), std::ios::binary);
      if (!in || !(out << in.rdbuf())) {
        *why = std::string("cannot copy ") + app + file;
        return false;
      }
    }
    std::ofstream aclient(program_.Sub("aclient.dat"), std::ios::binary);
    aclient << "[Format]\nVideoWidth0=640\nVideoHeight0=480\n";
    if (!aclient.flush()) {
      *why = "cannot write aclient.dat";
      return false;
    }
    return true;
  }

  ZvTempDir logs_;
  ZvTempDir program_;
  ZvDesktopServers servers_;
};

// Context switches of every thread of a process so far (each one a time a
// thread was woken or preempted and run again); nothing when the process
// is gone.  Threads that ended meanwhile drop out of the sum, so a window
// is measured only between two reads of the same threads' counters.
std::optional<uint64_t> ContextSwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  std::filesystem::directory_iterator it(tasks, error);
  if (error) return std::nullopt;
  uint64_t total = 0;
  for (const auto& task : it) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// The client's last answers and events, for a failure's message.
std::string Trail(const ZvAppDriverProcess& client) {
  std::istringstream all(client.Output());
  std::vector<std::string> kept;
  for (std::string line; std::getline(all, line);) {
    if (line.rfind("ok ", 0) == 0 || line.rfind("error ", 0) == 0 || line.rfind("event ", 0) == 0) {
      kept.push_back(line);
    }
  }
  std::string text;
  for (size_t i = kept.size() > 12 ? kept.size() - 12 : 0; i < kept.size(); ++i) text += " | " + kept[i];
  return text;
}

// Both join the Lobby from their main windows; true once each room window
// shows the other's row.
bool BothInLobby(ZvAppDriverProcess& a, const User& alice, ZvAppDriverProcess& b, const User& bob, std::string* why) {
  for (ZvAppDriverProcess* c : {&a, &b}) {
    if (!c->Ok("join list Lobby", why, kWaitMs)) return false;
    if (!c->WaitEvent("window-shown meeting", kWaitMs)) {
      *why = "no room window";
      return false;
    }
  }
  if (!a.WaitEvent("member-in " + bob.nick, kWaitMs) || !b.WaitEvent("member-in " + alice.nick, kWaitMs)) {
    *why = "no row of the other";
    return false;
  }
  return true;
}

// Waits for the first picture of other's camera in viewer's room window;
// asks for the view when none has come after a while.
bool SeesPicture(ZvAppDriverProcess& viewer, const std::string& other, std::string* why) {
  if (viewer.WaitEventPrefix("picture ", kOwnViewMs)) return true;
  if (!viewer.Ok("row " + other + " viewVideo", why, kWaitMs)) return false;
  if (viewer.WaitEventPrefix("picture ", kWaitMs)) return true;
  *why = "no picture of " + other + ":" + Trail(viewer);
  return false;
}

// The member closes his room window; true once the other has seen him go.
bool Leaves(ZvAppDriverProcess& member, ZvAppDriverProcess& other, const std::string& name, std::string* why) {
  if (!member.Ok("close meeting", why, kWaitMs)) return false;
  if (!member.WaitEvent("window-hidden meeting", kWaitMs) || !other.WaitEvent("member-out " + name, kWaitMs)) {
    *why = name + " did not leave the room";
    return false;
  }
  return true;
}

// Alice and bob, each logged in on a client of his own (alice's voice a
// 440 Hz tone, bob's 660 Hz); false, with the reason, when either is not.
struct Pair {
  User alice = FixtureUser("User1");
  User bob = FixtureUser("User2");
  std::unique_ptr<ZvAppDriverProcess> a;
  std::unique_ptr<ZvAppDriverProcess> b;

  bool LogIn(std::string* why, Views views = Views::kDrawn, bool camera = true) {
    Stage* stage = Stage::Get(why);
    if (stage != nullptr) a = stage->LoggedIn(alice, "tone:440", views, camera, why);
    if (a != nullptr) b = stage->LoggedIn(bob, "tone:660", views, camera, why);
    return b != nullptr;
  }
};

void BM_JoinToFirstRemotePicture(benchmark::State& state) {
  std::string why;
  Pair pair;
  const bool in = pair.LogIn(&why);
  const User& alice = pair.alice;
  const User& bob = pair.bob;
  std::unique_ptr<ZvAppDriverProcess>& a = pair.a;
  std::unique_ptr<ZvAppDriverProcess>& b = pair.b;
  // Untimed, once: bob is in the room when alice starts her camera, so
  // her cast is announced and his picture of her proves it runs; then he
  // leaves.  A join racing the cast's announcement would open his view by
  // itself, and the timed click would close it again.
  const bool ready = in && BothInLobby(*a, alice, *b, bob, &why) &&
                     a->Ok("click meeting/shareMyVideoBtn", &why, kWaitMs) && SeesPicture(*b, alice.nick, &why) &&
                     Leaves(*b, *a, bob.nick, &why);
  if (!ready) {
    state.SkipWithError(("set-up: " + why).c_str());
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!b->Ok("join list Lobby", &why, kWaitMs)) break;
    if (!b->WaitEvent("window-shown meeting", kWaitMs)) {
      why = "no room window";
      break;
    }
    if (!b->Ok("row " + alice.nick + " viewVideo", &why, kWaitMs)) break;
    if (!b->WaitEventPrefix("picture ", kWaitMs)) {
      why = "no picture of " + alice.nick + ":" + Trail(*b);
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!Leaves(*b, *a, bob.nick, &why)) break;
  }
  if (!why.empty()) state.SkipWithError(why.c_str());
  a->Quit();
  b->Quit();
}

enum class ClientState { kMainWindow, kRoomNoCasts, kCall };

void BM_ClientCpu(benchmark::State& state, ClientState where, Views views) {
  std::string why;
  Pair pair;
  // In the room with headless views the camera is off too: what is left
  // is the room's own cost.
  const bool camera = where != ClientState::kRoomNoCasts || views == Views::kDrawn;
  const bool in = pair.LogIn(&why, views, camera);
  const User& alice = pair.alice;
  const User& bob = pair.bob;
  std::unique_ptr<ZvAppDriverProcess>& a = pair.a;
  std::unique_ptr<ZvAppDriverProcess>& b = pair.b;
  bool ready = in && (where == ClientState::kMainWindow || BothInLobby(*a, alice, *b, bob, &why));
  if (ready && where == ClientState::kCall) {
    // Alice chairs and casts with her own buttons; bob attends, and the
    // chair's speaker button on his row has him cast camera and voice.  A
    // cast that starts while the other is in the room opens its view there
    // by itself (a click on the row's video button would close it again),
    // so each waits for the other's picture; only a view that has not
    // opened is asked for.
    ready = a->Ok("click meeting/shareMyVideoBtn", &why, kWaitMs) &&
            a->Ok("click meeting/shareMyVoiceBtn", &why, kWaitMs) && SeesPicture(*b, alice.nick, &why) &&
            a->Ok("row " + bob.nick + " speaker", &why, kWaitMs) && SeesPicture(*a, bob.nick, &why);
  }
  if (!ready) {
    state.SkipWithError(("set-up: " + why).c_str());
    return;
  }
  double share[2] = {0, 0};
  double wakeups[2] = {0, 0};
  double resident[2] = {0, 0};
  double resident_anon[2] = {0, 0};
  double resident_file[2] = {0, 0};
  double proportional[2] = {0, 0};
  for (auto _ : state) {
    const pid_t pids[2] = {a->Process().Pid(), b->Process().Pid()};
    const std::optional<double> cpu_before[2] = {ZvProcCpuSeconds(pids[0]), ZvProcCpuSeconds(pids[1])};
    const std::optional<uint64_t> switches_before[2] = {ContextSwitches(pids[0]), ContextSwitches(pids[1])};
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kCpuWindow);
    const std::optional<double> cpu_after[2] = {ZvProcCpuSeconds(pids[0]), ZvProcCpuSeconds(pids[1])};
    const std::optional<uint64_t> switches_after[2] = {ContextSwitches(pids[0]), ContextSwitches(pids[1])};
    const std::optional<double> rss[2] = {ZvProcMb(pids[0], "status", "VmRSS:"), ZvProcMb(pids[1], "status", "VmRSS:")};
    const std::optional<double> anon[2] = {ZvProcMb(pids[0], "status", "RssAnon:"),
                                           ZvProcMb(pids[1], "status", "RssAnon:")};
    const std::optional<double> file[2] = {ZvProcMb(pids[0], "status", "RssFile:"),
                                           ZvProcMb(pids[1], "status", "RssFile:")};
    const std::optional<double> pss[2] = {ZvProcMb(pids[0], "smaps_rollup", "Pss:"),
                                          ZvProcMb(pids[1], "smaps_rollup", "Pss:")};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    for (int i = 0; i < 2; ++i) {
      if (!cpu_before[i] || !cpu_after[i] || !switches_before[i] || !switches_after[i] || !rss[i] || !anon[i] ||
          !file[i] || !pss[i]) {
        why = "a client's /proc files could not be read";
        break;
      }
      share[i] += (*cpu_after[i] - *cpu_before[i]) / seconds;
      // A thread that ended inside the window can make the sum go down.
      if (*switches_after[i] > *switches_before[i]) {
        wakeups[i] += static_cast<double>(*switches_after[i] - *switches_before[i]) / seconds;
      }
      resident[i] += *rss[i];
      resident_anon[i] += *anon[i];
      resident_file[i] += *file[i];
      proportional[i] += *pss[i];
    }
  }
  if (!why.empty()) state.SkipWithError(why.c_str());
  // Averaged over the iterations: shares of one core, wake-ups per second,
  // MB resident.
  const char* names[2] = {"alice", "bob"};
  for (int i = 0; i < 2; ++i) {
    const std::string name = names[i];
    state.counters[name + "_cpu"] = benchmark::Counter(share[i], benchmark::Counter::kAvgIterations);
    state.counters[name + "_wakeups_per_s"] = benchmark::Counter(wakeups[i], benchmark::Counter::kAvgIterations);
    state.counters[name + "_rss_mb"] = benchmark::Counter(resident[i], benchmark::Counter::kAvgIterations);
    state.counters[name + "_rss_anon_mb"] = benchmark::Counter(resident_anon[i], benchmark::Counter::kAvgIterations);
    state.counters[name + "_rss_file_mb"] = benchmark::Counter(resident_file[i], benchmark::Counter::kAvgIterations);
    state.counters[name + "_pss_mb"] = benchmark::Counter(proportional[i], benchmark::Counter::kAvgIterations);
  }
  a->Quit();
  b->Quit();
}

void BM_ServerBackToBothInRoom(benchmark::State& state) {
  std::string why;
  Pair pair;
  Stage* stage = Stage::Get(&why);
  const bool in = stage != nullptr && pair.LogIn(&why);
  const auto joined = std::chrono::steady_clock::now();
  if (!in || !BothInLobby(*pair.a, pair.alice, *pair.b, pair.bob, &why)) {
    state.SkipWithError(("set-up: " + why).c_str());
    return;
  }
  const double join_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - joined).count();
  ZvAppDriverProcess* clients[2] = {pair.a.get(), pair.b.get()};
  double shortest = 1e9;
  double longest = 0;
  for (auto _ : state) {
    const size_t marks[2] = {clients[0]->Mark(), clients[1]->Mark()};
    const auto stopped = std::chrono::steady_clock::now();
    stage->servers().StopMeeting();
    for (int i = 0; i < 2 && why.empty(); ++i) {
      if (!clients[i]->WaitEventPrefix("notice ", kWaitMs, marks[i])) why = "no notice:" + Trail(*clients[i]);
    }
    if (!why.empty()) break;
    std::this_thread::sleep_until(stopped + kOutage);
    if (!stage->servers().StartMeeting(&why)) break;
    const auto back = std::chrono::steady_clock::now();
    for (int i = 0; i < 2 && why.empty(); ++i) {
      if (!clients[i]->WaitEvent("notice-gone", kWaitMs, marks[i])) why = "not back in the room:" + Trail(*clients[i]);
    }
    if (!why.empty()) break;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    state.SetIterationTime(seconds);
    shortest = std::min(shortest, seconds);
    longest = std::max(longest, seconds);
  }
  if (!why.empty()) state.SkipWithError(why.c_str());
  state.counters["join_both_in_room_s"] = join_s;
  state.counters["back_shortest_s"] = shortest;
  state.counters["back_longest_s"] = longest;
  pair.a->Quit();
  pair.b->Quit();
}

}  // namespace

BENCHMARK(BM_JoinToFirstRemotePicture)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ClientCpu, idle_main_window, ClientState::kMainWindow, Views::kDrawn)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ClientCpu, in_room_no_casts, ClientState::kRoomNoCasts, Views::kDrawn)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ClientCpu, in_room_no_casts_headless, ClientState::kRoomNoCasts, Views::kHeadless)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ClientCpu, call_640x480_camera_voice, ClientState::kCall, Views::kDrawn)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ClientCpu, call_640x480_camera_voice_headless, ClientState::kCall, Views::kHeadless)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// Last: it restarts the meeting server the others share.
BENCHMARK(BM_ServerBackToBothInRoom)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
