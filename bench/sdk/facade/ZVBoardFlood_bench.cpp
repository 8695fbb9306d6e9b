// What a flood of whiteboard records does to a client whose window is
// busy: the SDK object (Bob, headless main queue, the whiteboard page view
// with an overlay that takes the window's time for each repaint) in the
// Lobby of the local meeting server, and a member made by hand (Alice)
// who sends page changes alternating with clears of the page (repaints),
// then one last page change.
//
//  - BM_PageFlood/<records>/<per second>/<repaint µs>: one run of the
//    flood, Alice sending at most so many records a second (0: as fast as
//    she can).  Counters:
//    rss_start_mb (VmRSS of /proc/self/status once both are in the room),
//    rss_peak_mb (VmHWM after clear_refs reset it at the start: the
//    highest resident size during the flood), growth_mb (peak - start),
//    records_per_s (records sent per second until Bob's window shows the
//    last page), queued_peak (the most events queued for Bob's main
//    thread, looked at every 5 ms), in_room (1 when the server still lists
//    Bob in the Lobby at the end and his session never lost its link or
//    logged in again), link_losses (OnLinkDown and OnReconnecting calls).
//
// The server and Alice run in this process too, so the figures are an
// upper bound of Bob's own: the server keeps at most 16 MB of output per
// connection.  Run it from a Release build (docs/building.md, "Other
// builds") inside a loopback-only network namespace, as the network tests
// run:
//   unshare -n -- bash -c 'ip link set lo up; exec build/bench/bench/sdk/facade/facade_board_flood_bench'
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ZvRawRoomMember.h"
#include "ZvTempDir.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/ZVEWBGraphsOverlay.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "server/ZVMeetingServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The benchmark's own loopback address.
constexpr char kAddress[] = "127.0.0.112";
constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kDocument = 7;
constexpr int32_t kLastPage = 99;
// Records per write of Alice's: fewer system calls, the same stream.
constexpr size_t kRecordsPerWrite = 512;

// A resident size of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    double kb = 0;
    fields >> kb;
    return kb / 1024.0;
  }
  return 0;
}

// The high-water mark starts again from the present size.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The window's repaint: busy for its time, as a board painted under a
// display is.
class SlowOverlay final : public ZVEWBGraphsOverlay {
 public:
  SlowOverlay(CGlobal* global, std::chrono::microseconds cost) : ZVEWBGraphsOverlay(global), cost_(cost) {}
  void SetFrame(const ZVRect&) override {}
  void setNeedsDisplay() override {
    const auto end = Clock::now() + cost_;
    while (Clock::now() < end) {
    }
  }
  void* NativeView() override { return this; }

 private:
  std::chrono::microseconds cost_;
};

// The headless factory, with the slow overlay for the whiteboard.
class BusyWindowViews final : public IZVViewFactory {
 public:
  explicit BusyWindowViews(std::chrono::microseconds repaint) : repaint_(repaint) {}
  std::unique_ptr<IZVImagePlatformView> CreateImageView(const char* name) override {
    return inner_.CreateImageView(name);
  }
  std::unique_ptr<IZVPlatformView> CreateRVideoView(int32_t index) override { return inner_.CreateRVideoView(index); }
  ZVComBuiltInProvider RendererComponent() override { return inner_.RendererComponent(); }
  std::unique_ptr<IZVCameraSource> CreateCameraSource() override { return inner_.CreateCameraSource(); }
  std::unique_ptr<ZVEWBGraphsOverlay> CreateEWBGraphsView(IZVImagePlatformView&, CGlobal* global) override {
    return std::make_unique<SlowOverlay>(global, repaint_);
  }
  std::shared_ptr<const ZVImage> LoadImageFile(const std::string& path) override { return inner_.LoadImageFile(path); }

 private:
  std::chrono::microseconds repaint_;
  ZVHeadlessViewFactory inner_;
};

// Counts what tells of a lost session.
class FloodDelegate final : public dARazaravARADelegate {
 public:
  ~FloodDelegate() override { DetachFromSDK(); }
  void OnLoginRoomOK() override { room_ok.store(true); }
  void OnLinkDown() override { losses.fetch_add(1); }
  void OnReconnecting(int32_t) override { losses.fetch_add(1); }
  void ExitMeeting(int32_t) override { losses.fetch_add(1); }
  std::atomic<bool> room_ok{false};
  std::atomic<int> losses{0};
};

// The program folder (the test keys) and a home of its own.
class Folders {
 public:
  Folders() {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
    setenv("HOME", home_.path().c_str(), 1);
    std::filesystem::copy_file(ZV_TEST_DATA_DIR "/sdk/core/data/program/ZVSDKConfig.dat",
                               program_.Sub("ZVSDKConfig.dat"));
    ZVSetModuleDir_C(program_.path().c_str());
    const std::string config = home_.Sub(".config/zvmeeting");
    std::filesystem::create_directories(config);
    chmod(config.c_str(), 0700);
    std::ofstream(config + "/netcfg.dat") << "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n";
  }
  ~Folders() { ZVSetModuleDir_C(nullptr); }

 private:
  ZvTempDir program_;
  ZvTempDir home_;
};

// A whiteboard record of Alice's to the whole room, framed for her command
// connection.
Bytes ToRoom(const std::vector<uint8_t>& record) {
  return TcpFrame(Pkt(0x02230000)
                      .U32(kZVRelayWholeRoom)
                      .U32(kAlice)
                      .U32(ZVDataWord(1, 0))
                      .U32(kAlice)
                      .Raw(record.data(), record.size())
                      .b);
}

// Alice's records, framed for her command connection: page changes of the
// document's two pages alternating with clears of the page (a repaint that
// leaves the board model as it is: pointer moves would also measure the
// model, whose pointer keeps every point it was sent).
Bytes FloodWrite(uint32_t first, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t n = first + static_cast<uint32_t>(i);
    std::vector<uint8_t> record;
    if (n % 2 == 0) {
      const uint32_t page = (n / 2) % 2;
      record = ZVEWBPackPageChange(page, kDocument, "101\\temp\\7\\7_2_" + std::to_string(page + 1) + ".acz");
    } else {
      record = ZVEWBPackClear((n / 2) % 2, kDocument, 0);
    }
    const Bytes wire = ToRoom(record);
    out.insert(out.end(), wire.begin(), wire.end());
  }
  return out;
}

Bytes LastPage() {
  return ToRoom(
      ZVEWBPackPageChange(kLastPage, kDocument + 1, "101\\temp\\8\\8_100_" + std::to_string(kLastPage + 1) + ".acz"));
}

void BM_PageFlood(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto rate = static_cast<double>(state.range(1));
  const std::chrono::microseconds repaint(state.range(2));
  // Only the lines that tell how the session fares go to the terminal.
  ZVLog_SetConsoleHook([](const char* line, size_t length) {
    const std::string_view text(line, length);
    for (const char* word : {"reading held", "output backed up", "Disconnect sktCmd", "re-attach"}) {
      if (text.find(word) != std::string_view::npos) {
        fwrite(line, 1, length, stderr);
        return;
      }
    }
  });
  ZVAudioBackendSettings audio;
  audio.kind = ZVAudioBackendKind::kFile;
  ZVSetAudioBackendSettings(audio);
  for (auto _ : state) {
    Folders folders;
    ZVMeetingServer server;
    ZVMeetingServerOptions options;
    options.bind_address = kAddress;
    if (!server.Start(options)) {
      state.SkipWithError("the meeting server did not start");
      break;
    }
    HeadlessMainQueue queue;
    ZVNotificationCenter center;
    ZVMemorySecretStore store;
    BusyWindowViews views(repaint);
    FloodDelegate delegate;
    auto sdk = std::make_unique<dARazaravARA>();
    sdk->SetPlatform(&queue, &center, &store, &views);
    ZVEWBView* board = nullptr;
    bool entered = sdk->InitSDK(kZVAppTypeDesktop, &delegate);
    if (entered) {
      board = sdk->EWBViewCreate();
      ZVLoginString s;
      s.Add("SrvIP", kAddress).Add("SrvTCPPort", server.MasterPort()).Add("UserName", "bob");
      s.Add("Password", "bob123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
      entered = CGlobal_AnalyseParam(sdk->Global(), s.Text().c_str(), '&', 0) == 1;
      if (entered) CGlobal_LoginServer(sdk->Global());
      entered = entered && queue.RunUntil([&] { return delegate.room_ok.load(); }, std::chrono::seconds(60));
    }
    ZvRawRoomMember alice(kAlice, "alice", "alice123");
    if (!entered || !alice.Enter(server.MasterPort(), server.RoomPort(0), kLobby, kAddress)) {
      state.SkipWithError("Bob or Alice did not enter the room");
      sdk.reset();
      break;
    }
    // What the entries raise (Alice's arrival among it) is taken up
    // before the figures start.
    queue.RunUntil([] { return false; }, std::chrono::milliseconds(500));

    ResetPeak();
    const double start_mb = StatusMb("VmRSS");
    std::atomic<bool> sent{false};
    const auto started = Clock::now();
    std::thread flooder([&] {
      for (uint32_t first = 0; first < records; first += kRecordsPerWrite) {
        const size_t count = std::min<size_t>(kRecordsPerWrite, records - first);
        if (!alice.cmd().SendRaw(FloodWrite(first, count))) break;
        if (rate > 0) std::this_thread::sleep_until(started + std::chrono::duration<double>((first + count) / rate));
      }
      alice.cmd().SendRaw(LastPage());
      sent.store(true);
    });
    // The main thread runs its queue in long turns: the queue's size is
    // looked at from a thread of its own.
    std::atomic<size_t> queued_peak{0};
    std::atomic<bool> measuring{true};
    std::thread sampler([&] {
      while (measuring.load()) {
        const size_t queued = sdk->QueuedHandOffs();
        if (queued > queued_peak.load()) queued_peak.store(queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto deadline = started + std::chrono::minutes(5);
    bool shown = false;
    while (Clock::now() < deadline) {
      queue.RunUntil([] { return false; }, std::chrono::milliseconds(20));
      if (sent.load() && board->CurPage() == kLastPage && sdk->QueuedHandOffs() == 0) {
        shown = true;
        break;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    flooder.join();
    measuring.store(false);
    sampler.join();
    const double peak_mb = StatusMb("VmHWM");
    const auto members = server.RoomMembers(kLobby);
    const bool listed = std::find(members.begin(), members.end(), kBob) != members.end();
    state.counters["rss_start_mb"] = start_mb;
    state.counters["rss_peak_mb"] = peak_mb;
    state.counters["growth_mb"] = peak_mb - start_mb;
    state.counters["records_per_s"] = shown ? records / seconds : 0;
    state.counters["queued_peak"] = static_cast<double>(queued_peak.load());
    state.counters["in_room"] = shown && listed && delegate.losses.load() == 0 ? 1 : 0;
    state.counters["link_losses"] = delegate.losses.load();
    sdk->UnInitSDK();
    sdk.reset();
    server.Stop();
  }
  ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  ZVLog_SetConsoleHook(nullptr);
}
// A flood seen in a meeting: a million pairs of a page change and a
// repaint in 38 s (52,600 records a second), and a million records at
// that pace; then a million sent as fast as the server relays them, faster
// than the receive worker takes them.
BENCHMARK(BM_PageFlood)
    ->Args({1000000, 52600, 100})
    ->Args({2000000, 52600, 100})
    ->Args({1000000, 0, 100})
    ->ArgNames({"records", "per_s", "repaint_us"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
