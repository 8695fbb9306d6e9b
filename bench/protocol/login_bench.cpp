// Room login round trips against the local meeting server on loopback.
// One member stays in the Lobby; each iteration a second member logs in to
// the master, then into the Lobby, and the times are taken:
//   room_ms:      room request sent -> in the room (event 4)
//   user_list_ms: in the room -> user list complete: the member already
//                 in the room is known
// The baseline is a request and its answer over a plain loopback TCP pair
// in the same run (base_rtt_ms): the protocol's exchanges are a few such
// round trips, so the times should be small multiples of it.
// Run inside a loopback-only namespace:
//   unshare -rn bash -c 'ip link set lo up; build/rel/bench/protocol/protocol_login_bench'
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "SessionTestSupport.h"
#include "TcpTestSupport.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "server/ZVMeetingServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLobby = 101;
// The demo fixture's login key, shared with the local server.
constexpr char kLoginKey[] = "zvdemokey";

// Polls without sleeping, so the times are not rounded up to a sleep.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 15000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Member {
  bool LoginServer(uint16_t master_port, const char* name, const char* password) {
    owner.Attach(h.am);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
      ZVMParam* p = h.am->m_pAMParam;
      p->HttpTunnel = 0;
      p->ServerUTF8 = 1;
      std::strcpy(p->ServerListenIP, "127.0.0.1");
      p->ServerListenPort = master_port;
      std::strncpy(p->Password, password, sizeof p->Password - 1);
      p->MD5Pass = 1;
      p->m_nAutoLoginRoomID = -1;
      std::strcpy(h.am->status->MyUserInfo.szUserName, name);
      std::strcpy(h.am->status->MyUserInfo.szNickName, name);
    }
    return SZVProtocolAM_LoginServer(h.am) == 1 && owner.WaitFor(kZVEventRoomList);
  }
  bool Lobby(ZV_SROOM* out) {
    std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
    const ZV_SROOM* listed = CRoomList_Find(h.am->status->pRoomList, kLobby);
    if (listed == nullptr) return false;
    *out = *listed;
    return true;
  }
  bool Knows(uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
    const ZV_USERINFO* user = CUserList_Find(h.am->status->pUserList, user_id);
    return user != nullptr && user->bOnline != 0;
  }
  ~Member() {
    if (h.am != nullptr) SZVProtocolAM_LogoutServer(h.am);
  }
  ProtocolHolder h;
  FakeOwner owner;
};

// A 64-byte request and its answer over plain loopback TCP.
double PlainRoundTripMs() {
  PlainListener listener;
  const int a = PlainConnect(listener.port());
  const int b = listener.Accept();
  const int one = 1;
  ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint8_t buffer[64] = {};
  constexpr int kRounds = 200;
  const auto t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    WriteAll(a, buffer, sizeof buffer);
    ::recv(b, buffer, sizeof buffer, MSG_WAITALL);
    WriteAll(b, buffer, sizeof buffer);
    ::recv(a, buffer, sizeof buffer, MSG_WAITALL);
  }
  const double ms = Ms(Clock::now() - t0) / kRounds;
  ::close(a);
  ::close(b);
  return ms;
}

void BM_RoomLogin(benchmark::State& state) {
  ZvLogCapture log;
  SZVProtocolAM_SetLoginKey(kLoginKey, std::strlen(kLoginKey));
  ZVMeetingServer server;
  if (!server.Start(ZVMeetingServerOptions{})) {
    state.SkipWithError("server did not start");
    return;
  }
  auto alice = std::make_unique<Member>();
  ZV_SROOM lobby{};
  if (!alice->LoginServer(server.MasterPort(), "alice", "alice123") || !alice->Lobby(&lobby)) {
    state.SkipWithError("alice not logged in");
    return;
  }
  LoginRoom(alice->h.am, &lobby);
  if (!alice->owner.WaitFor(kZVEventRoomLogin)) {
    state.SkipWithError("alice not in the room");
    return;
  }
  const uint32_t alice_id = alice->h.am->status->MyUserInfo.dwUserID;
  double room_ms = 0;
  double list_ms = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bob = std::make_unique<Member>();
    const bool in_master = bob->LoginServer(server.MasterPort(), "bob", "bob123") && bob->Lobby(&lobby);
    state.ResumeTiming();
    if (!in_master) {
      state.SkipWithError("bob not logged in");
      break;
    }
    const auto t0 = Clock::now();
    LoginRoom(bob->h.am, &lobby);
    const bool in_room = bob->owner.WaitFor(kZVEventRoomLogin);
    const auto t1 = Clock::now();
    const bool listed = in_room && SpinUntil([&] { return bob->Knows(alice_id); });
    const auto t2 = Clock::now();
    if (!listed) {
      state.SkipWithError("bob's user list did not complete");
      break;
    }
    room_ms += Ms(t1 - t0);
    list_ms += Ms(t2 - t1);
    ++runs;
    state.PauseTiming();
    bob.reset();
    state.ResumeTiming();
  }
  const double base = PlainRoundTripMs();
  if (runs > 0) {
    state.counters["room_ms"] = room_ms / static_cast<double>(runs);
    state.counters["user_list_ms"] = list_ms / static_cast<double>(runs);
  }
  state.counters["base_rtt_ms"] = base;
  alice.reset();
  server.Stop();
  SZVProtocolAM_SetLoginKey(nullptr, 0);
}
BENCHMARK(BM_RoomLogin)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
