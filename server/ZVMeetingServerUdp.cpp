// The local meeting server's UDP data ports: probes, keep-alives, reliable
// UDP receipts, loss probes and data from members.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

void ZVMeetingServer::Impl::SendUdpRaw(int instance, const sockaddr_in& to, const void* data, size_t n) {
  sendto(udp_fd[instance], data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

ZVMeetingServer::Impl::Session* ZVMeetingServer::Impl::SessionAtUdp(const sockaddr_in& from) {
  for (auto& [id, s] : sessions) {
    if (s.udp_known && s.udp.sin_addr.s_addr == from.sin_addr.s_addr && s.udp.sin_port == from.sin_port) return &s;
  }
  return nullptr;
}

void ZVMeetingServer::Impl::SendUdp(int instance, const sockaddr_in& to, const std::vector<uint8_t>& packet,
                                    uint32_t user_id) {
  IZVMemCellInterface_C* cell = packer->Pack(packet.data(), static_cast<int32_t>(packet.size()), allocator.get());
  if (cell == nullptr) {
    ZVLog_Printf(0, "MeetingServer: udp packet of %zu bytes to %s cannot be packed, dropped", packet.size(),
                 ZVServerPeerText(to).c_str());
    return;
  }
  ZVLog_Printf(0, "Send udp %s len[%zu] to %s", CommandName(ZVByteReader::U32At(packet.data(), packet.size(), 0)),
               packet.size(), ZVServerPeerText(to).c_str());
  TapPacket(user_id, true, ZVServerTransport::kUdp, packet.data(), packet.size());
  for (int32_t off = 0; off < cell->GetLength(); off += kMtu) {
    SendUdpRaw(instance, to, cell->GetData() + off, static_cast<size_t>(std::min(kMtu, cell->GetLength() - off)));
  }
  cell->Release();
}

void ZVMeetingServer::Impl::ReadUdp(int instance) {
  uint8_t buf[4128];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = recvfrom(udp_fd[instance], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got <= 0) return;
    HandleDatagram(instance, from, buf, static_cast<size_t>(got));
  }
}

void ZVMeetingServer::Impl::HandleDatagram(int instance, const sockaddr_in& from, uint8_t* b, size_t n) {
  switch (b[0]) {
    case 'A': {
      if (n != 49) return;
      if (sw.block_udp) {
        ZVLog_Printf(0, "MeetingServer: udp probe from %s left unanswered by switch", ZVServerPeerText(from).c_str());
        return;
      }
      const uint32_t id = ZVByteReader::U32At(b, n, 1);
      Session* s = FindSession(id);
      if (const char* why = ProbeRefusal(s, from, b, n)) {
        LogProbeRefusal(id, from, why);
        return;
      }
      b[0] = 'B';
      // This server's sender id is 0: it tells the prober how it sees him.
      ZVByteWriter seen(b + 17, 12);
      seen.PutU32(from.sin_addr.s_addr);
      seen.PutZeros(4);
      seen.PutU32(from.sin_port);
      s->udp = from;
      s->udp_known = true;
      ZVLog_Printf(0, "MeetingServer: udp probe of id[%u] from %s answered", id, ZVServerPeerText(from).c_str());
      SendUdpRaw(instance, from, b, n);
      return;
    }
    case 'C':
      if (n > 64) return;
      b[0] = 'D';
      SendUdpRaw(instance, from, b, n);
      return;
    case 'U':
      HandleReliable(instance, from, b, n);
      return;
    default:
      HandleUdpFrame(instance, from, b, n);
      return;
  }
}

const char* ZVMeetingServer::Impl::ProbeRefusal(const Session* s, const sockaddr_in& from, const uint8_t* b, size_t n) {
  // The id in the probe is only a claim, and so is the data port in it:
  // every member is told every other member's data port.  The address a
  // probe binds receives the member's media and vouches for what comes
  // from it, so it must be the very socket his room login declared: his
  // login host, and the declared port as the datagram's source (the client
  // probes from its data socket) as well as in the probe.  Only that one
  // address can pass, so a passing probe rebinds nothing but the member's
  // own socket, whoever probed first.
  if (s == nullptr || s->room_id == 0) return "no member of a room has that id";
  if (s->place.host != from.sin_addr.s_addr) return "not from the member's host";
  const uint32_t own_port = ZVByteReader::U32At(b, n, 41);
  if (s->declared_udp_port == 0 || own_port != htons(s->declared_udp_port)) {
    return "not the data port of the member's room login";
  }
  if (from.sin_port != htons(s->declared_udp_port)) return "not sent from the data port it names";
  // His client's socket tags its probe with the low half of his place's
  // proof: a socket on his host that knows his port still lacks it.
  if (!ZVPlace_ProbeTagged(s->place, ZVByteReader::U32At(b, n, 9))) {
    return "without the proof of the member's place";
  }
  return nullptr;
}

namespace {

void LogLeftOut(uint64_t count, uint32_t window_ms) {
  ZVLog_Printf(0, "MeetingServer: %llu more udp probes refused (%u lines in %u ms at most)",
               static_cast<unsigned long long>(count), kZVProbeRefusalLines, window_ms);
}

}  // namespace

void ZVMeetingServer::Impl::LogProbeRefusal(uint32_t id, const sockaddr_in& from, const char* why) {
  const ZVServerLogRate::Verdict v = probe_refusals.Admit(ZVServerLogRate::Clock::now());
  if (v.suppressed > 0) LogLeftOut(v.suppressed, options.refusal_log_window_ms);
  if (v.log) {
    ZVLog_Printf(0, "MeetingServer: udp probe naming user[%u] from %s refused: %s", id, ZVServerPeerText(from).c_str(),
                 why);
  }
}

void ZVMeetingServer::Impl::FlushProbeRefusals() {
  if (const uint64_t left_out = probe_refusals.Flush(ZVServerLogRate::Clock::now())) {
    LogLeftOut(left_out, options.refusal_log_window_ms);
  }
}

void ZVMeetingServer::Impl::HandleReliable(int instance, const sockaddr_in& from, uint8_t* b, size_t n) {
  if (n < 2) return;
  if ((b[1] == 'D' || b[1] == 'M') && n >= 11) {
    if (b[2] == 2) {
      // Receipts go twice, as the reliable-UDP peers send them.
      uint8_t receipt[14] = {};
      ZVByteWriter w(receipt, sizeof receipt);
      w.PutU8('U');
      w.PutU8('R');
      w.PutU32(1);
      w.PutBytes(b + 3, 8);
      SendUdpRaw(instance, from, receipt, sizeof receipt);
      SendUdpRaw(instance, from, receipt, sizeof receipt);
    }
    // Only members' addresses are remembered, so strangers cannot grow the
    // table; what they send is dropped further on anyway.
    const uint64_t id = ZVByteReader::U32At(b, n, 3) | static_cast<uint64_t>(ZVByteReader::U32At(b, n, 7)) << 32;
    if (SessionAtUdp(from) != nullptr && !FirstArrival(from, id)) {
      ZVLog_Printf(0, "MeetingServer: reliable udp id %016llx from %s again, not relayed",
                   static_cast<unsigned long long>(id), ZVServerPeerText(from).c_str());
      return;
    }
    HandleUdpFrame(instance, from, b + 11, n - 11);
  } else if (b[1] == 'S' && n >= 3 && b[2] == 1) {
    const uint8_t answer[3] = {'U', 'S', 2};
    SendUdpRaw(instance, from, answer, sizeof answer);
  }
}

bool ZVMeetingServer::Impl::FirstArrival(const sockaddr_in& from, uint64_t id) {
  RecentIds& recent = rudp_recent[{from.sin_addr.s_addr, from.sin_port}];
  if (!recent.ids.insert(id).second) return false;
  recent.order.push_back(id);
  if (recent.order.size() > kRecentIds) {
    recent.ids.erase(recent.order.front());
    recent.order.pop_front();
  }
  return true;
}

void ZVMeetingServer::Impl::HandleUdpFrame(int instance, const sockaddr_in& from, const uint8_t* b, size_t n) {
  if (n < 10 || ZVByteReader::U16At(b, n, 0) != kZVFrameMagic) return;
  if (b[4] == kZVFrameSingle) {
    HandleUdpPacket(instance, from, b + kZVSingleHeader, n - kZVSingleHeader);
  } else if (b[4] == kZVFrameFragment) {
    uint8_t source[16] = {};
    memcpy(source, &from, std::min(sizeof source, sizeof from));
    ZVPackEntry* e = packer->AddFragment(b + 5, static_cast<int32_t>(n - 5), source, &udp_pending, allocator.get());
    if (e != nullptr) {
      std::vector<uint8_t> payload(e->data->GetData(), e->data->GetData() + e->data->GetLength());
      ZVPackEntry_RemoveFromList(&udp_pending, e->packet_id);
      HandleUdpPacket(instance, from, payload.data(), payload.size());
    }
  }
}

void ZVMeetingServer::Impl::HandleUdpPacket(int instance, const sockaddr_in& from, const uint8_t* p, size_t n) {
  if (n < 4) return;
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  ZVLog_Printf(0, "Recv udp %s d[%u] len[%zu] from %s", CommandName(word), ZVCmdWord_Param(word), n,
               ZVServerPeerText(from).c_str());
  if (const Session* t = SessionAtUdp(from)) TapPacket(t->user_id, false, ZVServerTransport::kUdp, p, n);
  const uint8_t kind = ZVCmdWord_Kind(word);
  if (kind == kZVKindCommand && ZVCmdWord_Command(word) == CNT_MULTI_CMD && ZVCmdWord_Param(word) == kZVMultiProbe) {
    LossProbe(instance, from, p, n);
    return;
  }
  if (kind == kZVKindData || kind == kZVKindUserRelay || kind == kZVKindGroupRelay) {
    const size_t at = kind == kZVKindData ? 4 : 8;
    if (n < at + 4) return;
    const uint32_t sender = ZVByteReader::U32At(p, n, at);
    Session* s = FindSession(sender);
    // Only a member whose address this port has seen may send here.
    if (s == nullptr || !s->udp_known || s->udp.sin_addr.s_addr != from.sin_addr.s_addr ||
        s->udp.sin_port != from.sin_port) {
      ZVLog_Printf(0, "MeetingServer: udp data from unknown %s dropped", ZVServerPeerText(from).c_str());
      return;
    }
    Relay(sender, p, n, true);
  }
}

void ZVMeetingServer::Impl::LossProbe(int instance, const sockaddr_in& from, const uint8_t* p, size_t n) {
  if (n < 28) return;
  ++loss_probes_received;
  const uint32_t number = ZVByteReader::U32At(p, n, 4);
  const uint32_t user_id = ZVByteReader::U32At(p, n, 20);
  Session* s = FindSession(user_id);
  if (s == nullptr || s->room_id == 0) return;
  if (number == 0 || number < s->last_probe) s->probe_answers = 0;  // a new burst
  s->last_probe = number;
  if (sw.lost_probes.count(number) != 0) {
    ZVLog_Printf(0, "MeetingServer: loss probe %u of user[%u] lost by switch", number, user_id);
    return;
  }
  PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiProbeAnswer));
  a.U32(number);
  const uint32_t answer = s->probe_answers++;
  a.U32(answer);
  // The answer is counted as sent but lost on its way back.
  if (sw.lost_probe_answers.count(answer) != 0) {
    ZVLog_Printf(0, "MeetingServer: answer %u to loss probe %u of user[%u] lost by switch", answer, number, user_id);
    return;
  }
  SendUdp(instance, from, a.b, user_id);
}
