// The local meeting server's sockets and TCP connections: set-up, accept,
// framing in both directions and the first dispatch of each packet.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/CZVTCPSocket_C.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

const char* ZVMeetingServer::Impl::CommandName(uint32_t word) {
  const uint8_t kind = ZVCmdWord_Kind(word);
  if (kind == kZVKindUserRelay) return "USER_RELAY";
  if (kind == kZVKindGroupRelay) return "GROUP_RELAY";
  if (kind == kZVKindData) return "ROOM_DATA";
  // The network probe is the one multi command sent in group 2, which the
  // shared table does not list there.
  if (ZVCmdWord_Group(word) == kZVGroupLink && ZVCmdWord_Command(word) == CNT_MULTI_CMD &&
      ZVCmdWord_Param(word) == kZVMultiProbe) {
    return "CNT_MULTI_CMD";
  }
  return ZVSessionCommand_Name(ZVCmdWord_Group(word), ZVCmdWord_Command(word));
}

int ZVMeetingServer::Impl::MakeListen(uint16_t port, int type, uint16_t* bound) {
  return ZVServerListen(bind_addr, port, type, bound, "MeetingServer");
}

bool ZVMeetingServer::Impl::Open() {
  if (inet_pton(AF_INET, options.bind_address.c_str(), &bind_addr) != 1) {
    ZVLog_Printf(0, "MeetingServer: bad bind address [%s]", options.bind_address.c_str());
    return false;
  }
  if (!options.accounts_path.empty()) accounts.emplace(options.accounts_path, fixture.users);
  probe_refusals = ZVServerLogRate(kZVProbeRefusalLines, std::chrono::milliseconds(options.refusal_log_window_ms));
  datagram_refusals = ZVServerLogRate(kZVProbeRefusalLines, std::chrono::milliseconds(options.refusal_log_window_ms));
  CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
  CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, packer.OutPtr());
  if (allocator.get() == nullptr || packer.get() == nullptr) return false;
  packer->SetMTU(kMtu);
  master_fd = MakeListen(options.master_port, SOCK_STREAM, &master_port);
  if (master_fd < 0) return false;
  const uint16_t wanted[2] = {options.room_port, options.room_port2};
  for (int i = 0; i < 2; ++i) {
    // The UDP data port has the number of its instance's TCP port; an
    // ephemeral TCP port whose UDP twin is taken is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      room_fd[i] = MakeListen(wanted[i], SOCK_STREAM, &room_port[i]);
      if (room_fd[i] < 0) return false;
      uint16_t udp_port = 0;
      udp_fd[i] = MakeListen(room_port[i], SOCK_DGRAM, &udp_port);
      if (udp_fd[i] >= 0) break;
      close(room_fd[i]);
      room_fd[i] = -1;
      if (wanted[i] != 0) return false;
    }
    if (udp_fd[i] < 0) return false;
  }
  if (!loop.Open()) return false;
  for (const ZVServerRoom& r : fixture.rooms) rooms[r.id].status = r.status;
  return true;
}

void ZVMeetingServer::Impl::SetRoomPortsClosed(bool closed) {
  for (int i = 0; i < 2; ++i) {
    if (room_fd[i] < 0) continue;
    int replacement = -1;
    if (closed) {
      replacement = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    } else {
      uint16_t bound = 0;
      replacement = MakeListen(room_port[i], SOCK_STREAM, &bound);
    }
    if (replacement < 0 || dup2(replacement, room_fd[i]) < 0) {
      ZVLog_Printf(0, "MeetingServer: room port %u not %s", room_port[i], closed ? "closed" : "reopened");
    }
    if (replacement >= 0) close(replacement);
    // Closed, the number stays the server's, so the listener can come back
    // on it.
    if (closed) {
      (void)closed_ports.Hold(bind_addr, room_port[i], SOCK_STREAM, "MeetingServer");
    } else {
      closed_ports.Release(room_port[i]);
    }
  }
  ZVLog_Printf(0, "MeetingServer: room ports %s", closed ? "closed" : "open");
}

void ZVMeetingServer::Impl::CloseAll() {
  // Every member sees his connections close, as when a server goes down.
  for (auto& [id, c] : conns) {
    if (c->fd < 0) continue;
    shutdown(c->fd, SHUT_RDWR);
    close(c->fd);
    c->fd = -1;
  }
  conns.clear();
  for (int* fd : {&master_fd, &room_fd[0], &room_fd[1], &udp_fd[0], &udp_fd[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  loop.Close();
}

ZVServerLoop::Handlers ZVMeetingServer::Impl::LoopHandlers() {
  ZVServerLoop::Handlers h;
  h.inputs = {{master_fd, [this] { Accept(master_fd, 0); }},
              {room_fd[0], [this] { Accept(room_fd[0], 1); }},
              {room_fd[1], [this] { Accept(room_fd[1], 2); }},
              {udp_fd[0], [this] { ReadUdp(0); }},
              {udp_fd[1], [this] { ReadUdp(1); }}};
  ZVServerWatchConnections(
      &h, conns, [this](Conn* c) { ReadConn(c); }, [this](Conn* c) { Flush(c); });
  h.connections = [this, list = std::move(h.connections)](std::vector<ZVServerLoop::Watch>* w) {
    round_listed_at = ZVGetTickCount_C();
    list(w);
  };
  h.round_done = [this] {
    Periodic();
    FlushProbeRefusals();
    FlushBoardRepeats();
    FlushPacketCounts();
    CloseLateLogins();
    ReviewRelayBudget();
    Reap();
    ReleaseGone();
  };
  return h;
}

ZVMeetingServer::Impl::Session* ZVMeetingServer::Impl::FindSession(uint32_t user_id) {
  auto it = sessions.find(user_id);
  return it == sessions.end() ? nullptr : &it->second;
}

void ZVMeetingServer::Impl::Accept(int listen_fd, int listener) {
  ZVServerAcceptAll(
      listen_fd, conns, &next_conn_id,
      [&](const sockaddr_in& peer) {
        if (listener == 0 || !sw.refuse_room) return false;
        ZVLog_Printf(0, "MeetingServer: room connection from %s refused by switch", ZVServerPeerText(peer).c_str());
        return true;
      },
      [&](Conn* c) {
        c->listener = listener;
        c->accepted_at = ZVGetTickCount_C();
        ZVLog_Printf(0, "MeetingServer: conn[%u] accepted on %s from %s", c->id, listener == 0 ? "master" : "room",
                     ZVServerPeerText(c->peer).c_str());
      },
      // Out of descriptors, the oldest connection that has not logged in
      // makes room: a flood of idle connections cannot keep a login out.
      [&] {
        return ZVServerCloseOldest(
            conns, [](const Conn* c) { return c->kind == ConnKind::kNew; },
            [this](Conn* c, const char* why) { Kill(c, why); }, "out of descriptors, not logged in");
      },
      accept_reserve, loop);
}

void ZVMeetingServer::Impl::CloseLateLogins() {
  // Late only when the bound had run out before a round that watched the
  // connection began: what it sent by then was read in that round.
  for (auto& [id, c] : conns) {
    const auto waited = static_cast<int32_t>(round_listed_at - c->accepted_at);
    if (!c->dead && c->kind == ConnKind::kNew && waited > 0 &&
        static_cast<uint32_t>(waited) > options.login_timeout_ms) {
      Kill(c.get(), "no login in time");
    }
  }
}

void ZVMeetingServer::Impl::Kill(Conn* c, const char* why) {
  if (c->dead) return;
  c->dead = true;
  ZVLog_Printf(0, "MeetingServer: conn[%u] closed (%s) user[%u]", c->id, why, c->user_id);
  // The member's own doing (he closed, his end broke, or a new login of
  // his took the connection's place) is not the server's.
  const std::string_view reason = why;
  const bool his_own = reason == "peer closed" || reason == "receive error" || reason == "send error" ||
                       reason.starts_with("replaced by ") || reason.ends_with("whose place was taken");
  if (c->user_id != 0 && !his_own) ++tally.closed[std::string(reason)];
  Session* s = FindSession(c->user_id);
  if (s == nullptr) return;
  if (s->master_conn == c->id) s->master_conn = 0;
  if (s->data_conn == c->id) s->data_conn = 0;
  if (s->cmd_conn == c->id) {
    s->cmd_conn = 0;
    if (s->room_id != 0) {
      // Kept for a while: the client may re-attach a new connection.
      s->detached = true;
      s->detached_at = ZVGetTickCount_C();
      NoteAway(*s);
    }
  }
}

void ZVMeetingServer::Impl::CountPacket(bool sent, size_t bytes) {
  if (packet_counts.sent == 0 && packet_counts.received == 0) packet_counts_since = ZVGetTickCount_C();
  if (sent) {
    ++packet_counts.sent;
    packet_counts.sent_bytes += bytes;
  } else {
    ++packet_counts.received;
    packet_counts.received_bytes += bytes;
  }
}

void ZVMeetingServer::Impl::FlushPacketCounts() {
  if (packet_counts.sent == 0 && packet_counts.received == 0) return;
  const uint32_t window = ZVGetTickCount_C() - packet_counts_since;
  if (window < options.packet_log_window_ms) return;
  ZVLog_Printf(0, "MeetingServer: %llu packets (%llu bytes) received and %llu (%llu bytes) sent in %u ms",
               static_cast<unsigned long long>(packet_counts.received),
               static_cast<unsigned long long>(packet_counts.received_bytes),
               static_cast<unsigned long long>(packet_counts.sent),
               static_cast<unsigned long long>(packet_counts.sent_bytes), window);
  packet_counts = PacketCounts{};
}

void ZVMeetingServer::Impl::TapPacket(uint32_t user_id, bool to_member, ZVServerTransport transport, const uint8_t* p,
                                      size_t n) {
  Session* s = FindSession(user_id);
  if (s == nullptr || !s->tap || s->tapped.size() >= kMaxTapped) return;
  s->tapped.push_back(ZVServerTapRecord{to_member, transport, std::vector<uint8_t>(p, p + n)});
}

void ZVMeetingServer::Impl::Reap() {
  ZVServerReap(conns, [this](Conn* c, const char* why) { Kill(c, why); });
}

// Hands what the frame reader cuts out of one connection's stream to the
// server; stops the reader once the connection was closed meanwhile.
class ZVMeetingServer::Impl::FrameSink final : public ZVTcpFrameSink {
 public:
  FrameSink(Impl* impl, Conn* c) : impl_(impl), c_(c) {}
  bool OnFrameBody(const uint8_t* body, int32_t length) override {
    ++c_->frames_read;
    impl_->HandleFrame(c_, body, length);
    return !c_->dead;
  }
  // The HTTP tunnel's opening (and a CONNECT sent to us as if we were the
  // proxy) comes where a frame header would: it is answered, and frames go
  // on after it.  An answer from the client is no request and is passed by.
  bool OnHttpHeader(const char* text, int32_t text_length, bool answer_required) override {
    if (answer_required) impl_->AnswerHttp(c_, std::string(text, static_cast<size_t>(text_length)));
    return !c_->dead;
  }

 private:
  Impl* impl_;
  Conn* c_;
};

void ZVMeetingServer::Impl::ReadConn(Conn* c) {
  FrameSink sink(this, c);
  // What the packets read now make the server send is charged to c.
  reading = c;
  charged = c->user_id;
  size_t taken = 0;
  const uint64_t frames_before = c->frames_read;
  const ZVServerReadEnd end = c->ReadAvailable(
      [&](const uint8_t* p, size_t n) {
        taken += n;
        if (!c->reader.Feed(p, n, sink)) return false;
        // The reader keeps no more of an opening than its first line, but one
        // that never ends is no tunnel request.
        if (c->reader.InHttpLineMode() && c->reader.HttpHeaderBytes() > kMaxHttpHeader) {
          ZVLog_Printf(0, "MeetingServer: conn[%u] HTTP opening longer than %zu bytes", c->id, kMaxHttpHeader);
          Kill(c, "HTTP opening too long");
          return false;
        }
        // Held back by the relay budget, or its share of the round read: the
        // rest waits in the kernel.  A member who sends without pause is read
        // in turns with the others, so the round's own work (the link
        // detection every member's client watches) and the others' packets
        // never wait behind him.
        return !c->read_held && taken < kReadPerRound && c->frames_read - frames_before < kFramesPerRound;
      },
      kReadChunk);
  reading = nullptr;
  charged = 0;
  if (const char* why = ZVServerReadEndReason(end)) Kill(c, why);
}

void ZVMeetingServer::Impl::AnswerHttp(Conn* c, const std::string& opening) {
  // The method alone goes to the log (an opening can carry credentials),
  // escaped: it is the client's text.
  const std::string method = ZVLog_Escape(opening.substr(0, opening.find(' ')));
  const uint32_t size = c->reader.HttpHeaderBytes();
  if (sw.silent_tunnel) {
    ZVLog_Printf(0, "MeetingServer: conn[%u] HTTP %s of %u bytes left unanswered by switch", c->id, method.c_str(),
                 size);
    return;
  }
  const int status = sw.tunnel_status;
  const char* reason = status == 200 ? "OK" : status == 407 ? "Proxy Authentication Required" : "Refused";
  const std::string answer = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n\r\n";
  ZVLog_Printf(0, "MeetingServer: conn[%u] HTTP %s of %u bytes answered %d", c->id, method.c_str(), size, status);
  if (!c->QueueOutput(std::vector<uint8_t>(answer.begin(), answer.end()), kMaxOutput)) {
    Kill(c, "output backed up");
    return;
  }
  NoteQueued(c, answer.size());
  // Only a tunnel answer leads on to frames.
  if (status != 200) c->close_when_sent = true;
  Flush(c);
}

void ZVMeetingServer::Impl::HandleFrame(Conn* c, const uint8_t* body, int32_t length) {
  if (c->deaf) return;
  if (length < 10 || !ZVFrameCheckValid(body, length)) {
    ZVLog_Printf(0, "MeetingServer: conn[%u] bad frame of %d bytes dropped", c->id, length);
    return;
  }
  if (body[4] == kZVFrameSingle) {
    HandlePacket(c, body + kZVSingleHeader, static_cast<size_t>(length - kZVSingleHeader));
  } else if (body[4] == kZVFrameFragment) {
    const uint8_t zero[16] = {};
    ZVPackEntry* e = packer->AddFragment(body + 5, length - 5, zero, &c->pending, allocator.get());
    if (e != nullptr) {
      const uint32_t id = e->packet_id;
      std::vector<uint8_t> payload(e->data->GetData(), e->data->GetData() + e->data->GetLength());
      ZVPackEntry_RemoveFromList(&c->pending, id);
      HandlePacket(c, payload.data(), payload.size());
    }
  }
}

std::optional<std::vector<uint8_t>> ZVMeetingServer::Impl::FrameForTcp(const uint8_t* data, size_t length) {
  if (length > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  std::vector<ZVTcpFrame> frames;
  if (!ZVTcpMakeFrames(packer.get(), allocator.get(), data, static_cast<int32_t>(length), 1, &frames, true)) {
    return std::nullopt;
  }
  std::vector<uint8_t> wire;
  for (const ZVTcpFrame& f : frames) wire.insert(wire.end(), f.bytes, f.bytes + f.length);
  return wire;
}

void ZVMeetingServer::Impl::SendConn(Conn* c, const std::vector<uint8_t>& packet) {
  if (c == nullptr || c->dead || c->deaf || packet.size() < 4) return;
  const uint32_t word = ZVByteReader::U32At(packet.data(), packet.size(), 0);
  if (options.log_packets) {
    ZVLog_Printf(0, "Send conn[%u] %s d[%u] len[%zu] user[%u]", c->id, CommandName(word), ZVCmdWord_Param(word),
                 packet.size(), c->user_id);
  } else {
    CountPacket(true, packet.size());
  }
  const std::optional<std::vector<uint8_t>> wire = FrameForTcp(packet.data(), packet.size());
  if (!wire) {
    ZVLog_Printf(0, "MeetingServer: conn[%u] %s of %zu bytes cannot be packed; the connection is closed", c->id,
                 CommandName(word), packet.size());
    Kill(c, "packing failed");
    return;
  }
  TapPacket(c->user_id, true, ZVServerTransport::kTcp, packet.data(), packet.size());
  if (!c->QueueOutput(*wire, kMaxOutput)) {
    Kill(c, "output backed up");
    return;
  }
  NoteQueued(c, wire->size());
  Flush(c);
  if (!c->dead) NoteBacklog(c);
}

void ZVMeetingServer::Impl::Flush(Conn* c) {
  const size_t before = c->Queued();
  if (!c->FlushOutput()) {
    Kill(c, "send error");
    return;
  }
  NoteTaken(c, before - c->Queued());
}

void ZVMeetingServer::Impl::NoteQueued(Conn* c, size_t queued) {
  c->queued_total += queued;
  if (!c->runs.empty() && c->runs.back().from == charged) {
    c->runs.back().end = c->queued_total;
  } else {
    c->runs.push_back(Conn::Run{charged, c->queued_total});
  }
  c->waiting_from[charged] += queued;
}

void ZVMeetingServer::Impl::NoteBacklog(Conn* c) {
  if (c->Queued() <= kRelayMark) return;
  if (!c->behind) {
    c->behind = true;
    c->behind_since = ZVGetTickCount_C();
    if (++behinds % 1000 == 1) {
      ZVLog_Printf(0, "MeetingServer: conn[%u] user[%u] past the relay mark: %zu bytes waiting (%llu times so far)",
                   c->id, c->user_id, c->Queued(), static_cast<unsigned long long>(behinds));
    }
  }
  // Only his own backlog holds a member back: c is his, and what his own
  // packets made the server send him is at least half the mark.  Others'
  // traffic is his to drop (Admits).
  Conn* sender = reading;
  if (sender == nullptr || sender->dead || sender->read_held) return;
  if (sender != c && (sender->user_id == 0 || sender->user_id != c->user_id)) return;
  const auto own = c->waiting_from.find(charged);
  if (own == c->waiting_from.end() || own->second <= kRelayMark / 2) return;
  sender->read_held = true;
  sender->held_for = c->id;
  // The first and then one in 1000: a flood held back again and again
  // does not flood the log.
  if (++holds % 1000 == 1) {
    ZVLog_Printf(0,
                 "MeetingServer: conn[%u] user[%u] held back: his conn[%u] has %zu bytes waiting (%llu holds so far)",
                 sender->id, sender->user_id, c->id, c->Queued(), static_cast<unsigned long long>(holds));
  }
}

void ZVMeetingServer::Impl::NoteTaken(Conn* c, size_t taken) {
  c->sent_total += taken;
  while (!c->runs.empty() && c->runs.front().end <= c->sent_total) {
    const Conn::Run run = c->runs.front();
    c->runs.pop_front();
    auto it = c->waiting_from.find(run.from);
    if (it != c->waiting_from.end()) {
      const size_t bytes = static_cast<size_t>(run.end - c->runs_begin);
      it->second -= std::min(it->second, bytes);
      if (it->second == 0) c->waiting_from.erase(it);
    }
    c->runs_begin = run.end;
  }
}

bool ZVMeetingServer::Impl::Admits(const Conn* c, uint32_t from, size_t bytes) const {
  if (c == nullptr || !c->behind) return true;
  // Shares of the mark among those whose traffic waits for him, the
  // newcomer counted: a member who holds little always has room.
  const auto own = c->waiting_from.find(from);
  const size_t holders = c->waiting_from.size() + (own == c->waiting_from.end() ? 1 : 0);
  const size_t held = own == c->waiting_from.end() ? 0 : own->second;
  return held + bytes <= kRelayMark / holders;
}

void ZVMeetingServer::Impl::NoteDropped(uint32_t to, uint32_t from) {
  if (++relays_dropped % 1000 == 1) {
    ZVLog_Printf(0,
                 "MeetingServer: relay of user[%u] for user[%u], past his share of the relay mark, dropped (%llu so "
                 "far)",
                 from, to, static_cast<unsigned long long>(relays_dropped));
  }
}

void ZVMeetingServer::Impl::ReviewRelayBudget() {
  const uint32_t now = ZVGetTickCount_C();
  std::set<uint32_t> caught_up;
  for (auto& [id, c] : conns) {
    if (c->dead || !c->behind) continue;
    if (c->Queued() + KernelWaiting(*c) <= kRelayResume) {
      c->behind = false;
      if (c->user_id != 0) caught_up.insert(c->user_id);
    } else if (now - c->behind_since > options.behind_limit_ms) {
      ZVLog_Printf(0, "MeetingServer: conn[%u] user[%u] stayed past the relay mark for %u ms (%zu bytes waiting)",
                   c->id, c->user_id, options.behind_limit_ms, c->Queued() + KernelWaiting(*c));
      // Cut, not closed: what the socket still holds for him is dropped at
      // once rather than trickled out to a reader this slow.
      const linger reset{1, 0};
      setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      Kill(c.get(), "stays behind its output");
    }
  }
  for (auto& [id, c] : conns) {
    if (c->dead || !c->read_held) continue;
    const Conn* receiver = FindConn(c->held_for);
    if (receiver == nullptr || receiver->dead || receiver->Queued() <= kRelayResume) c->read_held = false;
  }
  // Members owed what was held back from them, who are behind no more
  // (also those whose connection that was behind has closed).
  for (auto& [room_id, room] : rooms) {
    for (const auto& [member, place] : room.chat.Places()) caught_up.insert(member);
    for (const auto& [member, from] : room.board_places) caught_up.insert(member);
  }
  for (uint32_t id : caught_up) {
    Session* s = FindSession(id);
    if (s != nullptr && s->room_id != 0 && Reachable(*s) && !Behind(*s)) CatchUp(*s);
  }
}

size_t ZVMeetingServer::Impl::KernelWaiting(const Conn& c) {
  int unsent = 0;
  if (c.fd < 0 || ioctl(c.fd, SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
  return static_cast<size_t>(unsent);
}

bool ZVMeetingServer::Impl::Behind(const Session& s) {
  for (uint32_t id : {s.cmd_conn, s.data_conn}) {
    const Conn* c = id != 0 ? FindConn(id) : nullptr;
    if (c != nullptr && !c->dead && c->behind) return true;
  }
  return false;
}

void ZVMeetingServer::Impl::CatchUp(Session& s) {
  CatchUpChat(s);
  GiveOwedBoard(s);
}

void ZVMeetingServer::Impl::NoteAway(Session& s) {
  auto it = rooms.find(s.room_id);
  if (it == rooms.end()) return;
  Room& room = it->second;
  // What went into his link in the time it may have been silently down
  // before it was found gone, and everything from now on.
  const uint64_t since = NowMs() - std::min<uint64_t>(NowMs(), SilentLinkWindowMs());
  room.chat.Owe(ChatMember(s), room.chat.FirstSince(since), room.chat.Next());
  room.board_places.try_emplace(s.user_id, room.board_next);
}

uint64_t ZVMeetingServer::Impl::NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void ZVMeetingServer::Impl::SendUser(uint32_t user_id, const std::vector<uint8_t>& packet, bool prefer_data) {
  Session* s = FindSession(user_id);
  if (s == nullptr) return;
  SendConn(UserConn(*s, prefer_data), packet);
}

ZVMeetingServer::Impl::Conn* ZVMeetingServer::Impl::UserConn(const Session& s, bool prefer_data) {
  Conn* c = nullptr;
  if (prefer_data && s.data_conn != 0) c = FindConn(s.data_conn);
  if (c == nullptr && s.cmd_conn != 0) c = FindConn(s.cmd_conn);
  return c;
}

void ZVMeetingServer::Impl::HandlePacket(Conn* c, const uint8_t* p, size_t n) {
  if (n < 4 || n > kZVMaxSessionPacket) return;
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  if (options.log_packets) {
    ZVLog_Printf(0, "Recv conn[%u] %s d[%u] len[%zu] user[%u]", c->id, CommandName(word), ZVCmdWord_Param(word), n,
                 c->user_id);
  } else {
    CountPacket(false, n);
  }
  TapPacket(c->user_id, false, ZVServerTransport::kTcp, p, n);
  const uint8_t kind = ZVCmdWord_Kind(word);
  if (kind == kZVKindUserRelay || kind == kZVKindGroupRelay || kind == kZVKindData) {
    if (c->kind == ConnKind::kNew && c->listener != 0) AdoptSendConn(c, p, n);
    if (c->kind == ConnKind::kCmd || c->kind == ConnKind::kData || c->kind == ConnKind::kSend) {
      Relay(c->user_id, p, n, false);
    }
    return;
  }
  if (kind != kZVKindCommand) return;
  const uint8_t cmd = ZVCmdWord_Command(word);
  const uint8_t d = ZVCmdWord_Param(word);
  switch (c->kind) {
    case ConnKind::kNew:
      if (c->listener == 0) {
        if (cmd == CNT_SRV_C2M_LOGIN || cmd == CNT_SRV_C2M_LOGIN_UTF8) MasterLogin(c, p, n);
      } else if (cmd == CNT_LOGINCLS) {
        RoomLogin(c, p, n);
      } else if (cmd == CNT_OPEN_DATA_TCP) {
        BindData(c, p, n);
      } else if (cmd == CNT_HEARTBEAT && d == 1 && n >= 8) {
        AdoptSendConn(c, p, n);
      } else if (cmd == CNT_MULTI_CMD && d == kZVMultiReattach) {
        Reattach(c, p, n);
      }
      return;
    case ConnKind::kMaster:
      if (cmd == CNT_SRV_C2M_LOGIN || cmd == CNT_SRV_C2M_LOGIN_UTF8) MasterLogin(c, p, n);
      if (cmd == CNT_SRV_C2M_ASK_CLASSLIST) RoomList(c, p, n);
      if (cmd == CNT_SRV_C2M_LOGINCLASS) RoomRequest(c, p, n);
      if (cmd == CNT_SRV_C2M_LOGOUT) {
        ZVLog_Printf(0, "MeetingServer: user[%u] left the master", c->user_id);
        NoteMasterGoodbye(*c);
      }
      return;
    case ConnKind::kCmd:
    case ConnKind::kData:
      RoomCommand(c, word, p, n);
      return;
    case ConnKind::kSend:
      return;
  }
}
