// What follows departures from the local meeting server: a room whose last
// chair, assistant chair and special user have gone is handed back to free
// speaking; guests' sessions, room news and resend ids that nobody can use
// any more are freed, so the server's memory follows who is there and not
// how many ever came.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

namespace {

// The in-room data channels of the room modes a chair switches: admin mode
// (sub-command 1 on, 0 off) and free speaking (1 on, 0 off).
constexpr uint8_t kAdminModeChannel = 20;
constexpr uint8_t kSpeakFreeChannel = 39;

// How often the sweep for what is gone runs: often enough that a freed
// session follows its grace closely, rarely enough that its walk over every
// session and note costs nothing worth counting.
constexpr uint32_t kReleaseEveryMs = 250;

}  // namespace

void ZVMeetingServer::Impl::AfterLeave(Room& room, uint32_t room_id, const Session& left) {
  if (!MayGovern(left)) return;
  const bool governed = std::any_of(room.members.begin(), room.members.end(), [&](uint32_t id) {
    const Session* o = FindSession(id);
    return o != nullptr && MayGovern(*o);
  });
  if (!governed) HandBackFreeSpeaking(room, room_id);
}

void ZVMeetingServer::Impl::HandBackFreeSpeaking(Room& room, uint32_t room_id) {
  // Without a chair, an assistant or a special user nobody may switch the
  // mode back (the clients give the chair's powers to nobody): a room left
  // in Main Mode would keep everyone silent until a chair came back.
  constexpr uint32_t kMainMode = kRoomAdminMode | kRoomNoFreeSpeaking;
  if ((room.status & kRoomStatusValid) == 0 || (room.status & kMainMode) == 0) return;
  const uint32_t old_status = room.status;
  room.status &= ~kMainMode;
  ZVLog_Printf(0,
               "MeetingServer: room[%u] has no chair, assistant or special user left; handed back to free speaking "
               "(status %08X, was %08X), %zu members told",
               room_id, room.status, old_status, room.members.size());
  // What a chair's Free Mode sends: admin mode off and free speaking on to
  // the whole room, here from no member (source 0, the server), and the
  // saved status as its save is passed on to the others.
  PacketOut admin_off(ZVDataWord(kAdminModeChannel, 0));
  admin_off.U32(0);
  PacketOut speak_free(ZVDataWord(kSpeakFreeChannel, 1));
  speak_free.U32(0);
  PacketOut saved(ZVSessionCmdWord(CNT_SET_CLASS_STATUS, 0));
  saved.U32(room_id);
  saved.U32(0);  // saved by no member
  saved.U32(0);
  saved.U32(room.status);
  saved.U8(0);
  saved.U32(0);
  for (uint32_t id : room.members) {
    SendUser(id, admin_off.b, true);
    SendUser(id, speak_free.b, true);
    SendUser(id, saved.b);
  }
}

bool ZVMeetingServer::Impl::HasOpenConnection(const Session& s, const std::set<uint32_t>& users_with_connections) {
  if (users_with_connections.count(s.user_id) != 0) return true;
  for (uint32_t id : {s.master_conn, s.cmd_conn, s.data_conn}) {
    const Conn* c = id != 0 ? FindConn(id) : nullptr;
    if (c != nullptr && !c->dead) return true;
  }
  return false;
}

void ZVMeetingServer::Impl::ReleaseGone() {
  const uint32_t now = ZVGetTickCount_C();
  if (now - last_release < kReleaseEveryMs) return;
  last_release = now;

  std::set<uint32_t> users_with_connections;
  for (const auto& [id, c] : conns) {
    if (!c->dead && c->user_id != 0) users_with_connections.insert(c->user_id);
  }
  std::vector<uint32_t> gone;
  for (auto& [id, s] : sessions) {
    if (!s.guest) continue;
    if (HasOpenConnection(s, users_with_connections)) {
      s.unbound = false;
      continue;
    }
    if (!s.unbound) {
      s.unbound = true;
      s.unbound_since = now;
    }
    // A guest still in a room is detached: the link detection takes him
    // out when the same grace is over, and he is freed after that.
    if (s.room_id == 0 && now - s.unbound_since > fixture.reattach_grace_ms) gone.push_back(id);
  }
  for (uint32_t id : gone) sessions.erase(id);

  // News older than a member cut off can come back brings nothing to a
  // re-attach (BringUpToDate).
  ForgetOldNews(now);

  // Chat lines past the silent-link window that no member is owed.
  const uint64_t window_start = NowMs() - std::min<uint64_t>(NowMs(), SilentLinkWindowMs());
  for (auto& [id, room] : rooms) room.chat.Trim(window_start);

  // Resend ids are kept per member address; an address no member has any
  // more is only a stranger's, whose datagrams are not relayed.
  std::set<std::pair<uint32_t, uint16_t>> bound;
  for (const auto& [id, s] : sessions) {
    if (s.udp_known) bound.insert({s.udp.sin_addr.s_addr, s.udp.sin_port});
  }
  const size_t addresses = std::erase_if(rudp_recent, [&](const auto& e) { return bound.count(e.first) == 0; });

  if (!gone.empty() || addresses != 0) {
    ZVLog_Printf(0, "MeetingServer: %zu guest sessions freed, %zu resend lists forgotten", gone.size(), addresses);
  }
}
