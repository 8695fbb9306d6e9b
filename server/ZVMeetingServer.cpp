// The local meeting server's public face: start and stop, the switches of
// the tests and the observations they make.  Each call runs its work on the
// loop thread.
#include "server/ZVMeetingServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

ZVMeetingServer::ZVMeetingServer() = default;

// The destructor calls ZVServerStop directly rather than Stop, so a server torn down this way
// places no new port holds in held_.
ZVMeetingServer::~ZVMeetingServer() { ZVServerStop(&impl_); }

bool ZVMeetingServer::Start(const ZVMeetingServerOptions& options) {
  // Stopping first brings down any running server and puts its ports on hold before the new
  // sockets bind, so calling Start twice restarts the server rather than leaving two running.
  Stop();
  // The server's sockets bind beside the numbers held since the last stop;
  // the holds go once they have, or once the start failed.
  const bool started = ZVServerStart(&impl_, options);
  held_.Release();
  if (!started) return false;
  ZVLog_Printf(0, "MeetingServer: master %s:%u, room servers %u and %u (TCP and UDP)", options.bind_address.c_str(),
               impl_->master_port, impl_->room_port[0], impl_->room_port[1]);
  // Only a successful start is remembered, so StartAgain after a failed Start reuses the last
  // start that worked. The ports stored are those actually bound: options asking for port 0 that
  // bound 40123 store 40123, and StartAgain reuses that number.
  last_options_ = options;
  last_ports_[0] = impl_->master_port;
  last_ports_[1] = impl_->room_port[0];
  last_ports_[2] = impl_->room_port[1];
  return true;
}

bool ZVMeetingServer::StartAgain(RoomPorts room_ports) {
  // Without an earlier successful Start this returns false and leaves a running server untouched.
  if (!last_options_) return false;
  Stop();
  ZVMeetingServerOptions options = *last_options_;
  // The master port is always the one bound last, so clients find the restarted master at the same
  // address.
  const uint16_t master = last_ports_[0];
  const uint16_t before[2] = {last_ports_[1], last_ports_[2]};
  options.master_port = master;
  if (room_ports == RoomPorts::kKeep) {
    options.room_port = before[0];
    options.room_port2 = before[1];
    return Start(options);
  }
  // New ephemeral ports; the system may hand out a number it had given
  // before, so such a start is made again.
  options.room_port = 0;
  options.room_port2 = 0;
  // At most 20 tries. A start that cannot bind ends the loop with false at once. A start whose
  // room ports repeat an old number is stopped and tried again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!Start(options)) return false;
    const uint16_t now[2] = {impl_->room_port[0], impl_->room_port[1]};
    // Neither new port may equal either old port. With old ports 50001/50002 and new ports
    // 50002/50007, the first new port equals before[1], so this start is rejected.
    if (now[0] != before[0] && now[0] != before[1] && now[1] != before[0] && now[1] != before[1]) return true;
    // This Stop holds the rejected numbers while the next Start binds, so the system cannot hand
    // out those same numbers on the next try.
    Stop();
  }
  // Reached after 20 rejected tries; the server is left stopped.
  ZVLog_Printf(0, "MeetingServer: no room ports other than %u and %u", before[0], before[1]);
  return false;
}

void ZVMeetingServer::Stop() {
  if (!impl_) return;
  // The address and ports are read before the stop call, because they come from impl_, which that
  // call is handed.
  const in_addr address = impl_->bind_addr;
  const uint16_t tcp[3] = {impl_->master_port, impl_->room_port[0], impl_->room_port[1]};
  ZVServerStop(&impl_);
  // Each TCP port is held on its own and the result is discarded, so a port that cannot be held
  // does not keep the others from being held.
  for (const uint16_t port : tcp) (void)held_.Hold(address, port, SOCK_STREAM, "MeetingServer");
  // UDP holds cover only indexes 1 and 2, the room ports, since each room instance also owns a UDP
  // data port of the same number.
  for (int i = 1; i < 3; ++i) (void)held_.Hold(address, tcp[i], SOCK_DGRAM, "MeetingServer");
}

uint16_t ZVMeetingServer::MasterPort() const { return impl_ ? impl_->master_port : 0; }
uint16_t ZVMeetingServer::RoomPort(int instance) const {
  // Only instances 0 and 1 exist; any other index, or a stopped server, gives 0.
  return impl_ && (instance == 0 || instance == 1) ? impl_->room_port[instance] : 0;
}

void ZVMeetingServer::RunOnLoop(std::function<void()> fn) {
  // With no server running, fn is dropped unrun. Every switch below then does nothing, and every
  // observation returns the value its local held before the call (0, false or empty).
  if (impl_) impl_->loop.RunAndWait(std::move(fn));
}

void ZVMeetingServer::SetLoginResult(int result) {
  RunOnLoop([this, result] { impl_->sw.login_result = result; });
}
void ZVMeetingServer::SetSilentMasterLogin(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_master = silent; });
}
void ZVMeetingServer::SetCloseMasterLogin(bool close) {
  RunOnLoop([this, close] { impl_->sw.close_master = close; });
}
void ZVMeetingServer::SetSilentRoomLogin(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_room = silent; });
}
void ZVMeetingServer::SetSilentLink(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_link = silent; });
}
void ZVMeetingServer::DropUserListAnswer(int n) {
  RunOnLoop([this, n] {
    impl_->sw.drop_user_list = n;
    // The answer count is reset so the n-th is counted from this call: n = 2 drops the second
    // user-list answer sent after it.
    impl_->sw.user_list_answers = 0;
  });
}
void ZVMeetingServer::SetStaleStamp(bool stale) {
  RunOnLoop([this, stale] { impl_->sw.stale_stamp = stale; });
}
void ZVMeetingServer::SetRedirect(bool redirect) {
  RunOnLoop([this, redirect] { impl_->sw.redirect = redirect; });
}
void ZVMeetingServer::SetRefuseRoomConnections(bool refuse) {
  RunOnLoop([this, refuse] { impl_->sw.refuse_room = refuse; });
}
void ZVMeetingServer::SetLostProbes(std::set<uint32_t> numbers) {
  RunOnLoop([this, numbers = std::move(numbers)] { impl_->sw.lost_probes = numbers; });
}
void ZVMeetingServer::SetReattachResult(int result) {
  RunOnLoop([this, result] { impl_->sw.reattach_result = result; });
}
void ZVMeetingServer::SetIgnoreReattach(bool ignore) {
  RunOnLoop([this, ignore] { impl_->sw.ignore_reattach = ignore; });
}
void ZVMeetingServer::SetHoldReattach(bool hold) {
  RunOnLoop([this, hold] {
    impl_->sw.hold_reattach = hold;
    // Turning the hold off also drains the queue on the loop. Each held request is handled in
    // arrival order, but only if its connection still exists and is not dead; requests from closed
    // connections are discarded.
    if (hold) return;
    auto held = std::move(impl_->sw.held_reattaches);
    // The container is cleared after the move because a moved-from standard container is only
    // guaranteed valid, not empty.
    impl_->sw.held_reattaches.clear();
    for (const auto& [conn_id, packet] : held) {
      Impl::Conn* c = impl_->FindConn(conn_id);
      if (c != nullptr && !c->dead) impl_->Reattach(c, packet.data(), packet.size());
    }
  });
}
int ZVMeetingServer::HeldReattaches() {
  int out = 0;
  // Capturing out by reference works because RunOnLoop waits for the lambda before out is read.
  RunOnLoop([&] { out = static_cast<int>(impl_->sw.held_reattaches.size()); });
  return out;
}
void ZVMeetingServer::SetDeafLink(uint32_t user_id) {
  RunOnLoop([this, user_id] {
    int deafened = 0;
    for (auto& [id, c] : impl_->conns) {
      // Dead connections are skipped. The logged count is 0 when the user has no live connection.
      if (c->dead || c->user_id != user_id) continue;
      c->deaf = true;
      ++deafened;
    }
    ZVLog_Printf(0, "MeetingServer: %d connections of user[%u] silent both ways by switch", deafened, user_id);
  });
}
void ZVMeetingServer::CutLink(uint32_t user_id) {
  RunOnLoop([this, user_id] {
    for (auto& [id, c] : impl_->conns) {
      if (!c->dead && c->user_id == user_id && c->listener != 0) impl_->Kill(c.get(), "link cut by switch");
    }
  });
}
void ZVMeetingServer::SetHoldDataConnections(bool hold) {
  RunOnLoop([this, hold] {
    impl_->sw.hold_data = hold;
    if (hold) return;
    // Same drain as for re-attaches: held data connections are bound in arrival order, and those
    // whose connection has died or vanished are discarded.
    auto held = std::move(impl_->sw.held_data);
    impl_->sw.held_data.clear();
    for (const auto& [conn_id, packet] : held) {
      Impl::Conn* c = impl_->FindConn(conn_id);
      if (c != nullptr && !c->dead) impl_->BindData(c, packet.data(), packet.size());
    }
  });
}
int ZVMeetingServer::HeldDataConnections() {
  int out = 0;
  RunOnLoop([&] { out = static_cast<int>(impl_->sw.held_data.size()); });
  return out;
}
void ZVMeetingServer::SetRoomPortsClosed(bool closed) {
  RunOnLoop([this, closed] { impl_->SetRoomPortsClosed(closed); });
}
void ZVMeetingServer::SetLostProbeAnswers(std::set<uint32_t> answer_numbers) {
  RunOnLoop([this, numbers = std::move(answer_numbers)] { impl_->sw.lost_probe_answers = numbers; });
}
uint32_t ZVMeetingServer::LossProbesReceived() {
  uint32_t n = 0;
  RunOnLoop([&] { n = impl_->loss_probes_received; });
  return n;
}

ZVMeetingServer::UdpCounts ZVMeetingServer::UdpDatagrams() {
  UdpCounts counts;
  // Both counters are read in one loop task, so the pair comes from the same moment.
  RunOnLoop([&] { counts = UdpCounts{impl_->udp_received, impl_->udp_refused}; });
  return counts;
}

std::optional<ZV_USERINFO> ZVMeetingServer::UserRecord(uint32_t user_id) {
  std::optional<ZV_USERINFO> rec;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) rec = s->rec;
  });
  return rec;
}
void ZVMeetingServer::SetLinkInterval(uint32_t ms) {
  RunOnLoop([this, ms] { impl_->fixture.link_interval_ms = ms; });
}

void ZVMeetingServer::AddPhantomMember(uint32_t room_id, uint32_t user_id, const std::string& name, int32_t type) {
  // The reference capture of name is only used while RunOnLoop waits, so it stays in scope.
  RunOnLoop([&] { impl_->AddPhantom(room_id, user_id, name, type); });
}
void ZVMeetingServer::RemovePhantomMember(uint32_t user_id) {
  RunOnLoop([&] {
    Impl::Session* s = impl_->FindSession(user_id);
    // Only a session with neither a command nor a master connection is removed, so a real user's
    // session is left alone. The room departure is announced through LeaveRoom before the session
    // is erased.
    if (s == nullptr || s->cmd_conn != 0 || s->master_conn != 0) return;
    impl_->LeaveRoom(*s, true);
    impl_->sessions.erase(user_id);
  });
}
void ZVMeetingServer::SetBlockUdpProbes(bool block) {
  RunOnLoop([this, block] { impl_->sw.block_udp = block; });
}
void ZVMeetingServer::SetHoldUserListAnswers(bool hold) {
  RunOnLoop([this, hold] {
    impl_->sw.hold_user_lists = hold;
    if (hold) return;
    auto held = std::move(impl_->sw.held_user_lists);
    impl_->sw.held_user_lists.clear();
    // Held answers are re-sent by user id rather than by the connection they were meant for.
    for (const auto& [user_id, packet] : held) impl_->SendUser(user_id, packet);
  });
}
int ZVMeetingServer::HeldUserListAnswers() {
  int out = 0;
  RunOnLoop([&] { out = static_cast<int>(impl_->sw.held_user_lists.size()); });
  return out;
}

void ZVMeetingServer::SendServerLogout(uint32_t user_id) {
  RunOnLoop([this, user_id] {
    Impl::Session* s = impl_->FindSession(user_id);
    // Only a user who is in a room (non-zero room_id) is logged out.
    if (s == nullptr || s->room_id == 0) return;
    Impl::PacketOut a(ZVSessionCmdWord(CNT_SRV_LOGOUT, 0));
    a.U32(user_id);
    impl_->SendUser(user_id, a.b);
    // The command connection is marked to close once its output is sent, not killed at once, so
    // the logout packet queued just above still reaches the client.
    if (Impl::Conn* c = impl_->FindConn(s->cmd_conn)) c->close_when_sent = true;
    impl_->LeaveRoom(*s, true);
  });
}

void ZVMeetingServer::CloseCommandConnection(uint32_t user_id) {
  RunOnLoop([this, user_id] {
    Impl::Session* s = impl_->FindSession(user_id);
    if (s == nullptr) return;
    if (Impl::Conn* c = impl_->FindConn(s->cmd_conn)) impl_->Kill(c, "closed by switch");
  });
}

void ZVMeetingServer::SendTransport(uint32_t user_id, uint8_t receive, uint8_t send) {
  RunOnLoop([this, user_id, receive, send] {
    Impl::PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiTransport));
    // After the command word, the payload is two bytes: receive, then send.
    a.U8(receive);
    a.U8(send);
    impl_->SendUser(user_id, a.b);
  });
}

void ZVMeetingServer::SendMoulds(uint32_t user_id, std::vector<uint8_t> payload) {
  RunOnLoop([this, user_id, payload = std::move(payload)] {
    Impl::PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiMouldList));
    a.Bytes(payload.data(), payload.size());
    impl_->SendUser(user_id, a.b);
  });
}

void ZVMeetingServer::SendMouldDeleted(uint32_t user_id, uint8_t mould_id) {
  RunOnLoop([this, user_id, mould_id] {
    Impl::PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiMouldDeleted));
    // A zero 32-bit field precedes the mould id; the MCU view packet below has the same layout,
    // plus the view byte.
    a.U32(0);
    a.U8(mould_id);
    impl_->SendUser(user_id, a.b);
  });
}

void ZVMeetingServer::SendMcuView(uint32_t user_id, uint8_t mould_id, uint8_t view) {
  RunOnLoop([this, user_id, mould_id, view] {
    Impl::PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiMcuView));
    a.U32(0);
    a.U8(mould_id);
    a.U8(view);
    impl_->SendUser(user_id, a.b);
  });
}

bool ZVMeetingServer::SetDbcallAddress(const std::string& address) {
  // The text is checked on the caller's thread. An invalid text returns false with nothing
  // changed. A valid one returns true even on a stopped server, where nothing is stored.
  if (!ZVServerDbcallAddressValid(address)) return false;
  RunOnLoop([&] { impl_->fixture.dbcall_address = address; });
  return true;
}

void ZVMeetingServer::SetTunnelStatus(int status) {
  RunOnLoop([this, status] { impl_->sw.tunnel_status = status; });
}
void ZVMeetingServer::SetSilentTunnel(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_tunnel = silent; });
}

void ZVMeetingServer::SetTap(uint32_t user_id, bool on) {
  RunOnLoop([&] {
    if (Impl::Session* s = impl_->FindSession(user_id)) s->tap = on;
  });
}

std::vector<ZVServerTapRecord> ZVMeetingServer::TakeTap(uint32_t user_id) {
  std::vector<ZVServerTapRecord> out;
  RunOnLoop([&] {
    // The swap hands over the recorded packets and leaves the session's list empty, so each packet
    // is returned by exactly one TakeTap.
    if (Impl::Session* s = impl_->FindSession(user_id)) out.swap(s->tapped);
  });
  return out;
}

bool ZVMeetingServer::InjectPacket(uint32_t user_id, std::vector<uint8_t> packet, ZVServerTransport transport) {
  bool sent = false;
  // The last argument is false for a raw session packet; InjectRoomData passes true for room data.
  RunOnLoop([&] { sent = impl_->Inject(user_id, packet, transport, false); });
  return sent;
}

bool ZVMeetingServer::InjectRoomData(uint32_t user_id, uint32_t source_id, uint8_t channel, uint8_t sub_command,
                                     std::vector<uint8_t> payload, ZVServerTransport transport) {
  // The packet is built on the caller's thread: the data word for channel and sub-command, then
  // source_id as four bytes, then the payload. Only the finished bytes cross to the loop.
  Impl::PacketOut data(ZVDataWord(channel, sub_command));
  data.U32(source_id);
  data.Bytes(payload.data(), payload.size());
  bool sent = false;
  RunOnLoop([&] { sent = impl_->Inject(user_id, data.b, transport, true); });
  return sent;
}

std::vector<uint32_t> ZVMeetingServer::RoomMembers(uint32_t room_id) {
  std::vector<uint32_t> out;
  RunOnLoop([&] { out = impl_->rooms[room_id].members; });
  return out;
}

std::vector<uint32_t> ZVMeetingServer::GroupMembers(uint32_t room_id, uint32_t group_id) {
  std::vector<uint32_t> out;
  RunOnLoop([&] {
    const auto& groups = impl_->rooms[room_id].groups;
    // The room's shared group (owner 0) is tried first. Otherwise the first entry with that id in
    // the map's iteration order is taken.
    auto g = groups.find(Impl::GroupKey{0, group_id});
    if (g == groups.end()) {
      g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first.id == group_id; });
    }
    if (g != groups.end()) out.assign(g->second.begin(), g->second.end());
  });
  return out;
}

std::vector<uint32_t> ZVMeetingServer::GroupMembers(uint32_t room_id, uint32_t group_id, uint32_t owner) {
  std::vector<uint32_t> out;
  RunOnLoop([&] {
    const auto& groups = impl_->rooms[room_id].groups;
    if (auto g = groups.find(Impl::GroupKey{owner, group_id}); g != groups.end()) {
      out.assign(g->second.begin(), g->second.end());
    }
  });
  return out;
}

uint32_t ZVMeetingServer::UserStatus(uint32_t user_id) {
  uint32_t out = 0;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->rec.dwStatus;
  });
  return out;
}

bool ZVMeetingServer::HasDataConnection(uint32_t user_id) {
  bool out = false;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->data_conn != 0;
  });
  return out;
}

int ZVMeetingServer::Heartbeats(uint32_t user_id, uint8_t d) {
  int out = 0;
  RunOnLoop([&] {
    // Any non-zero d reads the data-connection count: d = 2 gives the same result as d = 1.
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->heartbeats[d != 0 ? 1 : 0];
  });
  return out;
}

size_t ZVMeetingServer::KeptChatLines(uint32_t user_id) {
  size_t n = 0;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) {
      if (const auto room = impl_->rooms.find(s->room_id); room != impl_->rooms.end()) {
        n = room->second.chat.KeptFor(user_id);
      }
    }
  });
  return n;
}

size_t ZVMeetingServer::KeptForMembersAway() {
  size_t n = 0;
  RunOnLoop([&] {
    // Sums, over every room, the kept chat bytes and the board log bytes.
    for (const auto& [id, room] : impl_->rooms) n += room.chat.Bytes() + room.board_log_bytes;
  });
  return n;
}

size_t ZVMeetingServer::OutputWaiting(uint32_t user_id) {
  size_t n = 0;
  RunOnLoop([&] {
    for (const auto& [id, c] : impl_->conns) {
      // Adds up the queued output of all the user's live connections, whatever their kind.
      if (!c->dead && c->user_id == user_id) n += c->Queued();
    }
  });
  return n;
}

int ZVMeetingServer::Reattaches(uint32_t user_id) {
  int out = 0;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->reattaches;
  });
  return out;
}

ZVMeetingServerTally ZVMeetingServer::Tally() {
  ZVMeetingServerTally out;
  RunOnLoop([&] { out = impl_->tally; });
  return out;
}

std::string ZVMeetingServerTallyText(const ZVMeetingServerTally& tally) {
  uint64_t closed = 0;
  std::string reasons;
  // Reasons come out in the std::map's key order. For example, {"idle": 2, "slow": 1} with logins
  // {7: 1/1/0} gives "closed 3 (idle 2, slow 1); logins 7 1/1/0". An empty tally gives "closed 0;
  // logins".
  for (const auto& [why, count] : tally.closed) {
    closed += count;
    reasons += (reasons.empty() ? "" : ", ") + why + " " + std::to_string(count);
  }
  std::string text = "closed " + std::to_string(closed);
  if (!reasons.empty()) text += " (" + reasons + ")";
  text += "; logins";
  // The separator starts as a space so the first entry follows "logins " directly, and every later
  // one follows ", ".
  const char* separator = " ";
  for (const auto& [id, logins] : tally.logins) {
    text += separator + std::to_string(id) + " " + std::to_string(logins.master) + "/" + std::to_string(logins.room) +
            "/" + std::to_string(logins.reattach);
    separator = ", ";
  }
  return text;
}

bool ZVMeetingServer::MasterLoginOpen(uint32_t user_id) {
  bool out = false;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = impl_->MasterLoginOpen(*s);
  });
  return out;
}

std::string ZVMeetingServer::UserNick(uint32_t user_id) {
  std::string out;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->rec.szNickName;
  });
  return out;
}

uint32_t ZVMeetingServer::RoomStatus(uint32_t room_id) {
  uint32_t out = 0;
  RunOnLoop([&] { out = impl_->rooms[room_id].status; });
  return out;
}

size_t ZVMeetingServer::SessionCount() {
  size_t out = 0;
  RunOnLoop([&] { out = impl_->sessions.size(); });
  return out;
}

size_t ZVMeetingServer::PresenceNotes() {
  size_t out = 0;
  RunOnLoop([&] {
    // Counts each session's kept status changes plus each room's kept departures; these are
    // entries, not bytes.
    for (const auto& [id, s] : impl_->sessions) out += s.status_changes.size();
    for (const auto& [id, room] : impl_->rooms) out += room.departures.size();
  });
  return out;
}
