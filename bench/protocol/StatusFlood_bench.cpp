// A member raising and lowering his hand as fast as the local meeting
// server relays it, and what that costs a session in the room: its TCP
// receive worker takes each status command through the receive lanes and
// the packet entry (the command's log line among it) to the session's
// status event, whose owner here only counts it.  Each row floods for
// kFloodSeconds; the counters:
//   status_per_s:  status commands the session's owner was told of a second
//   worker_cores:  the worker's processor time over the flood's time
//   us_per_status: the worker's processor time per command
// The rows: the log as it was before, a line for every command (what a
// verbose log still writes), then the log by count; both write to a file
// and flush each line, as the client's log does.  The worker must stay well
// under half a core by count.
// Run inside a loopback-only namespace:
//   unshare -rn bash -c 'ip link set lo up; build/rel/bench/protocol/protocol_status_flood_bench'
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "SessionTestSupport.h"
#include "ZvRawRoomMember.h"
#include "ZvRoomRecords.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "server/ZVMeetingServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLobby = 101;
// The demo fixture's login key, shared with the local server.
constexpr char kLoginKey[] = "zvdemokey";
constexpr int kFloodSeconds = 3;

// The log file, written and flushed line by line.
FILE* g_log = nullptr;
std::mutex g_log_lock;
void LogToFile(const char* line, size_t length) {
  std::scoped_lock lock(g_log_lock);
  if (g_log == nullptr) return;
  fwrite(line, 1, length, g_log);
  fflush(g_log);
}

// The session's owner: answers the login's questions, tells which events
// came, and counts the status events (the first id, 0x14, of the room's
// forwarded commands).
class CountingOwner {
 public:
  static int Callback(uint32_t code, void*, uint32_t, void* user) {
    auto* self = static_cast<CountingOwner*>(user);
    if ((code & 0xFFFF) == 0x14) {
      self->status_.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    {
      std::scoped_lock lock(self->mutex_);
      self->seen_.insert(code);
    }
    self->cond_.notify_all();
    // Event 1000 (update information): 1 = go on; 1003: yes, use the server.
    return (code & 0xFFFF) == 1000 || (code & 0xFFFF) == 1003 ? 1 : 0;
  }
  bool WaitFor(uint32_t code) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(15), [&] { return seen_.count(code) != 0; });
  }
  uint64_t Status() const { return status_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::set<uint32_t> seen_;
  std::atomic<uint64_t> status_{0};
};

// Bob, a session in the Lobby.
struct Session {
  bool Enter(uint16_t master_port) {
    SZVProtocolAM_SetStatusCallback(h.am, &CountingOwner::Callback, &owner);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
      ZVMParam* p = h.am->m_pAMParam;
      p->HttpTunnel = 0;
      p->ServerUTF8 = 1;
      std::strcpy(p->ServerListenIP, "127.0.0.1");
      p->ServerListenPort = master_port;
      std::strcpy(p->Password, "bob123");
      p->MD5Pass = 1;
      p->m_nAutoLoginRoomID = -1;
      std::strcpy(h.am->status->MyUserInfo.szUserName, "bob");
      std::strcpy(h.am->status->MyUserInfo.szNickName, "bob");
    }
    if (SZVProtocolAM_LoginServer(h.am) != 1 || !owner.WaitFor(kZVEventRoomList)) return false;
    ZV_SROOM lobby{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
      const ZV_SROOM* listed = CRoomList_Find(h.am->status->pRoomList, kLobby);
      if (listed == nullptr) return false;
      lobby = *listed;
    }
    LoginRoom(h.am, &lobby);
    return owner.WaitFor(kZVEventRoomLogin);
  }
  ~Session() {
    if (h.am != nullptr) SZVProtocolAM_LogoutServer(h.am);
  }
  // The processor time the TCP queue's worker has used so far, in seconds.
  double WorkerSeconds() {
    clockid_t clock{};
    if (pthread_getcpuclockid(h.am->dispatcher->queues[0].thread.native_handle(), &clock) != 0) return 0;
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  ProtocolHolder h;
  CountingOwner owner;
};

// A guest who raises and lowers his hand as fast as the server takes it,
// reading all that comes to him meanwhile, until stopped.
class HandFlood {
 public:
  explicit HandFlood(ZvRawRoomMember& m)
      : reader_([&m](const std::stop_token& stop) {
          uint8_t scratch[65536];
          while (!stop.stop_requested()) {
            pollfd p{m.cmd().Fd(), POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && recv(m.cmd().Fd(), scratch, sizeof scratch, 0) <= 0) return;
          }
        }),
        writer_([&m](const std::stop_token& stop) {
          // Many frames a write, so the guest is never what holds the
          // flood back.
          Bytes batch;
          for (int i = 0; i < 256; ++i) {
            const Bytes frame = TcpFrame(ZvSetUserStatus(0x20, i % 2 == 0, {m.id()}));
            batch.insert(batch.end(), frame.begin(), frame.end());
          }
          while (!stop.stop_requested()) {
            if (!m.cmd().SendRaw(batch)) return;
          }
        }) {}

 private:
  std::jthread reader_;
  std::jthread writer_;
};

void BM_HandFlood(benchmark::State& state) {
  const bool every_line = state.range(0) != 0;
  state.SetLabel(every_line ? "a line for every command (before)" : "by count");
  ZvTempDir folder;
  g_log = fopen(folder.Sub("session.log").c_str(), "w");
  ZVLog_SetConsoleHook(&LogToFile);
  ZVLog_SetVerbose(every_line);
  SZVProtocolAM_SetLoginKey(kLoginKey, std::strlen(kLoginKey));
  ZVMeetingServer server;
  if (!server.Start(ZVMeetingServerOptions{})) {
    state.SkipWithError("server did not start");
    return;
  }
  double status = 0;
  double worker = 0;
  double seconds = 0;
  for (auto _ : state) {
    Session bob;
    ZvRawRoomMember guest(0, "flooder", "x");
    if (!bob.Enter(server.MasterPort()) || !guest.EnterAsGuest(server.MasterPort(), server.RoomPort(0), kLobby)) {
      state.SkipWithError("not in the room");
      break;
    }
    const uint64_t status_before = bob.owner.Status();
    const double worker_before = bob.WorkerSeconds();
    const Clock::time_point start = Clock::now();
    {
      HandFlood flood(guest);
      std::this_thread::sleep_for(std::chrono::seconds(kFloodSeconds));
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    worker += bob.WorkerSeconds() - worker_before;
    status += static_cast<double>(bob.owner.Status() - status_before);
  }
  if (seconds > 0 && status > 0) {
    state.counters["status_per_s"] = status / seconds;
    state.counters["worker_cores"] = worker / seconds;
    state.counters["us_per_status"] = worker / status * 1e6;
  }
  server.Stop();
  SZVProtocolAM_SetLoginKey(nullptr, 0);
  ZVLog_SetVerbose(false);
  ZVLog_SetConsoleHook(nullptr);
  std::scoped_lock lock(g_log_lock);
  fclose(g_log);
  g_log = nullptr;
}
BENCHMARK(BM_HandFlood)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
